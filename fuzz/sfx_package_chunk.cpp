// Special-effect package chunks, binary or text, after the event kinds are
// registered: what parses writes and reads back unchanged, and its events
// run on a scene body for 300 frames of markers, starts and stops drawn
// from the input, within the bounds on runaway packages.
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client_fuzz_support.h"
#include "fuzz_support.h"

#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxRunEvents = 32;

// False when the form cannot carry what was read (a name with control
// characters has no text form); the binary form always can.
bool Written(const Morvane::SfxPackageMaster& master, int mode, std::string& bytes)
{
    stoFileMemory out(1024);
    {
        stoChunkWriter writer(&out, mode);
        if (master.Serialize(writer) < 0) {
            if (mode == stoChunkBinary)
                std::abort();
            return false;
        }
    }
    bytes.assign(size_t(out.GetLength()), '\0');
    out.Rewind();
    out.Read(bytes.data(), uint32_t(bytes.size()));
    return true;
}

// The events of the package chunk, owned by the caller.
std::vector<Morvane::SfxEvent*> ReadEvents(const std::string& bytes)
{
    std::vector<Morvane::SfxEvent*> events;
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    if (!reader.IsValid() || reader.BeginChunk() < 0)
        return events;
    while (!reader.HasFailed() && !reader.AtChunkEnd()) {
        Morvane::SfxEvent* event = nullptr;
        if (Morvane::SfxEvent::CreateFromChunk(reader, event) < 0) {
            delete event;
            break;
        }
        events.push_back(event);
    }
    reader.EndChunk();
    return events;
}

void Run(const std::vector<Morvane::SfxEvent*>& events, const uint8_t* data, size_t size)
{
    Morvane::SfxManager& sfx = Morvane::SfxManager::GetSingleton();
    Morvane::WorldSceneManager world;
    auto* body = new Morvane::SceneBody;
    body->Acquire();
    body->SetGfxBody(new gfxBody);
    auto* target = new Morvane::SceneBody;
    target->Acquire();
    target->SetGfxBody(new gfxBody);
    {
        utlRefHandle<Morvane::SfxPackage> package(new Morvane::SfxPackage);
        package->LoadEvents(&world, events);
        package->SetPrimaryTarget(body, 0, nullptr);
        package->AddTarget(target, 1);
        package->AddTarget(body, 0);
        package->Start(true);
        size_t at = 0;
        for (int frame = 0; frame < 300; ++frame) {
            const uint8_t pick = size ? data[at++ % size] : 0;
            if (pick < 61 * 3)
                package->OnMarker(pick % 61);
            else if (pick < 220)
                package->Start(pick & 1);
            else
                package->Stop((pick & 3) * 300, pick & 4);
            sfx.Update(16);
            // Timers of one event stay within their bound.
            if (package->GetProducts().size() > Morvane::SfxPackage::kMaxProducts)
                std::abort();
        }
        package->Unload();
    }
    sfx.Update(16);
    body->Destroy();
    target->Destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    mvfuzz::QuietClientReports();
    // The registry is filled by the manager, as in the client.
    static Morvane::SfxManager* manager = new Morvane::SfxManager;
    (void)manager;
    if (size > 16384)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    Morvane::SfxPackageMaster master;
    if (master.Unserialize(reader) != 0)
        return 0;
    // An event chunk is at least its header in either form.
    if (master.GetEvents().size() > size / 8 + 1)
        std::abort();
    std::string binary;
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        std::string once, twice;
        if (!Written(master, mode, once))
            continue;
        if (mode == stoChunkBinary)
            binary = once;
        stoFileMemory again(once.data(), int(once.size()));
        stoChunkReader rereader(&again);
        Morvane::SfxPackageMaster copy;
        if (!rereader.IsValid() || copy.Unserialize(rereader) != 0 || !Written(copy, mode, twice) || twice != once)
            std::abort();
    }
    // Running costs up to every product's update per event per frame.
    if (master.GetEvents().size() <= kMaxRunEvents)
        Run(ReadEvents(binary), data, size);
    return 0;
}
