// Arbitrary sequences of the asset manager's operations over four ids (three
// served, one no resolver has, for which a failure block stands in), two asset
// types (binding an id for the other type displaces its block) and three
// contexts (none, or one of two texts: an entry each per block): bind, lock,
// unlock, release, a copy of a handle, a reference dropped with its lock kept
// (as a loader thread holds one after its requester let go), the kept lock let
// go, an alias to a handle's block, unload, flush and purge, with the clock
// moving on. Whatever the order, a locked block stays alive for its locker and
// the input's end, with every handle and lock let go and two flushes, leaves
// no object and no entry (and the leak checker sees any block lost on the way).
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_assets.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/thread/thrThreading.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

const char* const kNames[] = {"a.txt", "b.txt", "c.txt", "x.txt"};
constexpr size_t kHandles = 6;
constexpr size_t kMaxOps = 256;

int g_alive = 0;
int64_t g_time = 1000;

int64_t Clock() { return g_time; }

class Text : public assBase {
public:
    Text() { ++g_alive; }
    ~Text() override { --g_alive; }
    int Read(stoFile* stream, const assId&, assContextBase*) override
    {
        const int length = stream->GetLength();
        text.resize(size_t(length));
        return length ? stream->Read(text.data(), uint32_t(length)) : 0;
    }
    std::string text;
};
class OtherText : public Text {};

assManager& Assets()
{
    static assManager* manager = [] {
        mvfuzz::QuietEngineReports();
        thrEnableThreading();
        assSetAsyncLoading(false);
        assSetClock(&Clock);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            mvfuzz::MemoryFiles()[name] = name;
        auto* m = new assManager;
        m->AddResolver(new mvfuzz::MemoryResolver);
        return m;
    }();
    return *manager;
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// One slot of each type per index: even slots hold Text, odd ones OtherText.
struct Slots {
    std::array<std::unique_ptr<assHandle<Text>>, kHandles> text;
    std::array<std::unique_ptr<assHandle<OtherText>>, kHandles> other;
    std::vector<assBlock*> kept;  // locks whose handles let go of their reference

    Slots()
    {
        for (auto& h : text)
            h = std::make_unique<assHandle<Text>>();
        for (auto& h : other)
            h = std::make_unique<assHandle<OtherText>>();
    }
};

// A handle copies its context when it binds.
assContextBase* ContextOf(unsigned index)
{
    static assStringContext x("x"), y("y");
    return index == 1 ? &x : index == 2 ? &y : nullptr;
}

template <class T>
void Apply(uint8_t op, std::unique_ptr<assHandle<T>>& h, std::unique_ptr<assHandle<T>>& peer, const assId& id,
           assContextBase* context, std::vector<assBlock*>& kept)
{
    switch (op) {
    case 0:
        h->Release();
        h->Bind(id, context);
        break;
    case 1:
        // Each id's bytes are its name.
        if (h->Base().IsBound() && h->Lock())
            Check(h->Get()->text == h->Base().GetBlock()->GetLoadId().GetNameText());
        break;
    case 2: h->Unlock(); break;
    case 3: h->Release(); break;
    case 4:
        // A copy binds and locks what the peer holds.
        h = std::make_unique<assHandle<T>>(*peer);
        break;
    case 5:
        if (h->Get()) {
            kept.push_back(h->Base().GetBlock());
            h->Base().Reset();
            // The handle still names the object it locked: a fresh one.
            h = std::make_unique<assHandle<T>>();
        }
        break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    assManager& assets = Assets();
    mvfuzz::ByteCursor in{data, data + size};
    {
        Slots slots;
        for (size_t n = 0; n < kMaxOps && in.p != in.end; ++n) {
            const uint8_t op = in.Byte();
            const uint8_t arg = in.Byte();
            const size_t slot = (arg >> 2) % kHandles;
            const size_t peer = (arg >> 5) % kHandles;
            const assId id(kNames[arg & 3]);
            g_time += op >> 6;
            assContextBase* context = ContextOf((op >> 4) & 3);
            switch (op & 15) {
            case 0: case 1: case 2: case 3: case 4: case 5:
                if (slot % 2 == 0)
                    Apply(uint8_t(op & 15), slots.text[slot], slots.text[peer], id, context, slots.kept);
                else
                    Apply(uint8_t(op & 15), slots.other[slot], slots.other[peer], id, context, slots.kept);
                break;
            case 6:
                if (!slots.kept.empty()) {
                    assBlock* block = slots.kept[slot % slots.kept.size()];
                    slots.kept.erase(slots.kept.begin() + ptrdiff_t(slot % slots.kept.size()));
                    block->Unlock();
                }
                break;
            case 7: assets.UnloadAsset(id); break;
            case 8: assets.Flush(0.0f); break;
            case 9: assets.Purge(float(arg & 7)); break;
            case 10: {
                // The alias names another id; its block is a copy of the handle's.
                assHandleBase& base = slot % 2 == 0 ? slots.text[slot]->Base() : slots.other[slot]->Base();
                assets.AddAlias(assId(kNames[(op >> 4) & 3]), base.GetBlock());
                break;
            }
            default: break;
            }
        }
        for (assBlock* block : slots.kept)
            block->Unlock();
    }
    assets.Flush(0.0f);
    assets.Flush(0.0f);
    Check(g_alive == 0);
    for (const char* name : kNames)
        Check(!assets.HasEntry(assId(name)));
    return 0;
}
