// The walkable-surface cache driven by operations read from the input: adds,
// acquires, releases (also of keys not in use and past zero), state queries
// and collection passes at any interval over a few keys. No crash, no
// surface freed twice or lost (LeakSanitizer sees a lost one).
#include "shared/mv/collision/wscache.h"
#include "shared/mv/util/errorreport.h"

#include "fuzz_support.h"

#include <cstdint>

namespace {

class Quiet : public Morvane::ErrorHandler {
public:
    int Handle(const char*, int, const char*, int, const char*) override { return Morvane::ANSWER_CONTINUE; }
};

Morvane::WalkableSurfaceKey Key(uint8_t b)
{
    Morvane::WalkableSurfaceKey k;
    k.entityId = (b & 3) == 3 ? 0x100000001ull : (b & 3);
    k.nameId = (b >> 2) & 3;
    k.name = (b & 0x10) ? "a" : "b";
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet* quiet = [] {
        auto* q = new Quiet;
        Morvane::AddErrorHandler(q);
        return q;
    }();
    (void)quiet;
    mvfuzz::ByteCursor in{data, data + size};
    Morvane::WalkableSurfaceCache cache;
    for (int op = 0; op < 1024 && in.p < in.end; ++op) {
        const uint8_t code = in.Next<uint8_t>();
        const Morvane::WalkableSurfaceKey key = Key(in.Next<uint8_t>());
        switch (code % 7) {
        case 0: {
            auto* holder = new Morvane::WalkableSurfaceCache::WsHolder;
            holder->surface = new Morvane::WalkableSurface;
            cache.AddWs(key, holder);
            // A holder offered for a key in use stays the caller's.
            if (cache.GetInUseTable().at(key).holder != holder) {
                delete holder->surface;
                delete holder;
            }
            break;
        }
        case 1:
            cache.AcquireWs(key);
            break;
        case 2:
            cache.ReleaseWs(key);
            break;
        case 3: {
            std::int32_t table = 0, count = 0;
            cache.GetWsState(key, table, count);
            cache.HasWs(key);
            break;
        }
        case 4:
            cache.SetCollectionInterval(in.Next<int8_t>());
            break;
        case 5:
            cache.SetCollectionCountdown(in.Next<int8_t>());
            break;
        default:
            cache.CollectReleased();
            break;
        }
    }
    return 0;
}
