#pragma once
// The owner of every placed audio emitter of the loaded map, in creation
// order, stepped once per frame before the audio manager's service.
// Main thread only.
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>
#include <list>
#include <unordered_map>

namespace Morvane {

class AudioEmitter;

class AudioEmitterManager : public Singleton<AudioEmitterManager> {
public:
    AudioEmitterManager() = default;
    virtual ~AudioEmitterManager();
    AudioEmitterManager(const AudioEmitterManager&) = delete;
    AudioEmitterManager& operator=(const AudioEmitterManager&) = delete;

    // A new default emitter with the UID, appended. A UID already present
    // is reported as a broken contract and a second emitter made all the
    // same (the file reader checks first).
    AudioEmitter* CreateAudioEmitter(uint64_t uid);
    // The first emitter in list order with the UID, or null.
    AudioEmitter* GetAudioEmitter(uint64_t uid) const;
    // Stops, unlinks and deletes the first emitter with the UID, if any.
    void DestroyAudioEmitter(uint64_t uid);
    void Clear();
    void Update(uint32_t elapsed);
    const std::list<AudioEmitter*>& GetAudioEmitters() const { return m_emitters; }
    // Emitters GetAudioEmitter examined (one a look-up), for tests that
    // check it stays the same however many there are.
    uint64_t GetLookupSteps() const { return m_lookupSteps; }

private:
    friend class AudioEmitter;
    using Listed = std::list<AudioEmitter*>;

    // A listed emitter's UID was changed (an editor, through its view).
    void OnUIDChanged();

    // The first emitter of each UID in list order, and how many share it: a
    // file of N emitters is read in time linear in N, and a duplicate takes
    // its predecessor's place when that is destroyed.
    struct Filed {
        Listed::iterator first;
        size_t count;
    };

    Listed m_emitters;
    std::unordered_map<uint64_t, Filed> m_byUID;
    mutable uint64_t m_lookupSteps = 0;
};

}  // namespace Morvane
