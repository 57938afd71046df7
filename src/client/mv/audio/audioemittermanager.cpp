#include "client/mv/audio/audioemittermanager.h"

#include "client/mv/audio/audioemitter.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

namespace {
// Contract reports name this source and a fixed line, as the tools that read
// these reports expect.
const char kSource[] = "src/client/mv/audio/audioemittermanager";
}  // namespace

AudioEmitterManager::~AudioEmitterManager()
{
    Clear();
}

AudioEmitter* AudioEmitterManager::CreateAudioEmitter(uint64_t uid)
{
    if (GetAudioEmitter(uid))
        detail::ContractFailed(kSource, 50, __PRETTY_FUNCTION__, "MV_REQUIRE", "GetAudioEmitter(id) == NULL");
    auto* emitter = new AudioEmitter;
    emitter->SetUID(uid);
    m_emitters.push_back(emitter);
    return emitter;
}

AudioEmitter* AudioEmitterManager::GetAudioEmitter(uint64_t uid) const
{
    for (AudioEmitter* emitter : m_emitters)
        if (emitter->GetUID() == uid)
            return emitter;
    return nullptr;
}

void AudioEmitterManager::DestroyAudioEmitter(uint64_t uid)
{
    for (auto it = m_emitters.begin(); it != m_emitters.end(); ++it) {
        if ((*it)->GetUID() == uid) {
            AudioEmitter* emitter = *it;
            emitter->StopSound();
            m_emitters.erase(it);
            delete emitter;
            return;
        }
    }
}

void AudioEmitterManager::Clear()
{
    std::list<AudioEmitter*> emitters;
    emitters.swap(m_emitters);
    for (AudioEmitter* emitter : emitters)
        delete emitter;
}

void AudioEmitterManager::Update(uint32_t elapsed)
{
    for (AudioEmitter* emitter : m_emitters)
        emitter->Update(elapsed);
}

}  // namespace Morvane
