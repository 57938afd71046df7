// Arbitrary text as a map's emitter file, read into the emitter manager with
// a registered set (so set defaults apply): no crash, and every emitter read
// holds finite, in-range distances, times and volume.
#include "client/mv/audio/audioemitter.h"
#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/audio/audioemitterserialization.h"
#include "client/mv/audio/audiomanager.h"
#include "compat/mss/mss.h"
#include "ostrel2/properties/proClass.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct World {
    World()
    {
        proClassRegistry::Initialize();
        mvcompat::mss::UseLoopbackDevice(true);
        audio = new Morvane::AudioManager;
        Morvane::AudioSettings settings;
        settings.redistPath = ".";
        if (!audio->Initialize(settings))
            std::abort();
        AudioCategory category;
        category.id = 1;
        category.is3D = true;
        category.fadeInTime = 500.0f;
        category.fadeOutTime = 1500.0f;
        audio->AddAudioCategory(category);
        audio->AddAudioSet(7, "set", 1, false, 0, 2.0f, 20.0f, 0.0f);
        emitters = new Morvane::AudioEmitterManager;
    }
    Morvane::AudioManager* audio;
    Morvane::AudioEmitterManager* emitters;
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    world.emitters->Clear();
    Morvane::ParseAudioEmitters(std::string(reinterpret_cast<const char*>(data), size));
    for (const Morvane::AudioEmitter* e : world.emitters->GetAudioEmitters()) {
        for (float v : {e->GetMinDistance(), e->GetMaxDistance(), e->GetFadeInTime(), e->GetFadeOutTime(),
                        e->GetMinDelay(), e->GetMaxDelay(), e->GetCountdown()})
            Check(std::isfinite(v) && v >= 0.0f);
        Check(e->GetVolume() >= 0.0f && e->GetVolume() <= 1.0f);
        const matVector3& p = e->GetPosition();
        Check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
    // Every UID once: the reader skips those it holds.
    for (const Morvane::AudioEmitter* e : world.emitters->GetAudioEmitters())
        Check(world.emitters->GetAudioEmitter(e->GetUID()) == e);
    return 0;
}
