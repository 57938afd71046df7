/*
 * Keeps the emitter list and an index by UID in step, so a look-up does not walk the list. The
 * index stores list iterators, which stay valid while other emitters are added or erased. Any
 * change to the list or to a listed UID must therefore update both.
 */
#include "client/mv/audio/audioemittermanager.h"

#include "client/mv/audio/audioemitter.h"
#include "shared/mv/util/contract.h"

#include <iterator>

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
    // Set while m_owner is still null, so SetUID does not trigger a rebuild of the index.
    emitter->SetUID(uid);
    emitter->m_owner = this;
    const Listed::iterator at = m_emitters.insert(m_emitters.end(), emitter);
    auto [filed, inserted] = m_byUID.try_emplace(uid, Filed{at, 1});
    if (!inserted)
        ++filed->second.count;  // the older one stays first
    return emitter;
}

AudioEmitter* AudioEmitterManager::GetAudioEmitter(uint64_t uid) const
{
    ++m_lookupSteps;
    auto filed = m_byUID.find(uid);
    return filed == m_byUID.end() ? nullptr : *filed->second.first;
}

void AudioEmitterManager::DestroyAudioEmitter(uint64_t uid)
{
    auto filed = m_byUID.find(uid);
    if (filed == m_byUID.end())
        return;
    const Listed::iterator at = filed->second.first;
    AudioEmitter* emitter = *at;
    emitter->StopSound();
    if (--filed->second.count == 0) {
        m_byUID.erase(filed);
    } else {
        // The next holder of the UID must be found before the erase invalidates the iterator. It
        // lies further on, since the index points at the first and the count is still above zero.
        Listed::iterator next = std::next(at);
        while ((*next)->GetUID() != uid)
            ++next;
        filed->second.first = next;
    }
    m_emitters.erase(at);
    emitter->m_owner = nullptr;
    delete emitter;
}

void AudioEmitterManager::Clear()
{
    Listed emitters;
    // The list and index are emptied before any emitter is deleted, so neither holds a dangling
    // pointer meanwhile.
    emitters.swap(m_emitters);
    m_byUID.clear();
    for (AudioEmitter* emitter : emitters) {
        emitter->m_owner = nullptr;
        delete emitter;
    }
}

void AudioEmitterManager::OnUIDChanged()
{
    // Rare (an editor's change), so the index is made anew.
    m_byUID.clear();
    // Walking in list order makes the earliest emitter the first one filed for a shared UID.
    for (auto at = m_emitters.begin(); at != m_emitters.end(); ++at) {
        auto [filed, inserted] = m_byUID.try_emplace((*at)->GetUID(), Filed{at, 1});
        if (!inserted)
            ++filed->second.count;
    }
}

void AudioEmitterManager::Update(uint32_t elapsed)
{
    for (AudioEmitter* emitter : m_emitters)
        emitter->Update(elapsed);
}

}  // namespace Morvane
