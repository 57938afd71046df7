#pragma once
// One sound's cached bytes and the audio objects that play from them. The
// entry binds the sound's asset while it loads, keeps the loaded block and
// lets the asset go; freeing the data stops every object using it.
#include "client/mv/audio/audioasset.h"
#include "lumarc/assets/assHandle.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <set>

namespace Morvane {

class AudioBase;

struct AudioByAddress {
    using is_transparent = void;
    bool operator()(const utlRefHandle<AudioBase>& a, const AudioBase* b) const { return a.Get() < b; }
    bool operator()(const AudioBase* a, const utlRefHandle<AudioBase>& b) const { return a < b.Get(); }
    bool operator()(const utlRefHandle<AudioBase>& a, const utlRefHandle<AudioBase>& b) const
    {
        return a.Get() < b.Get();
    }
};

class AudioCacheEntry {
public:
    AudioCacheEntry() = default;
    virtual ~AudioCacheEntry();
    AudioCacheEntry(const AudioCacheEntry&) = delete;
    AudioCacheEntry& operator=(const AudioCacheEntry&) = delete;

    // 0 or more bound (1 to a failure block), negative without a block.
    int Bind(const assId& id);
    bool IsBound() { return m_asset.Base().IsBound(); }
    bool IsLoadInProgress() { return m_asset.Base().IsPending(); }
    void Load() { m_asset.Base().LoadWithPriority(1); }
    // Takes the loaded bytes and lets the asset go; the load status.
    int CompleteAssetLoad();
    void FreeCacheData();
    bool HasData() const { return m_pData.IsValid(); }
    uint32_t GetSize() const;
    const void* GetAudioData(AudioBase* requester) const;
    void AddReference(AudioBase* audio);
    void RemoveReference(AudioBase* audio);
    bool IsReferredBy(AudioBase* audio) const;
    size_t GetReferenceCount() const { return m_referringAudioRequests.size(); }
    // False when an object using the data ranks above the requester.
    bool CanFlushFor(AudioBase* requester) const;
    // Drops the data without stopping anyone (data nobody may count).
    void DropData() { m_pData.Release(); }

private:
    std::set<utlRefHandle<AudioBase>, AudioByAddress> m_referringAudioRequests;
    assHandle<AudioAsset> m_asset;
    utlRefHandle<AudioMemory> m_pData;
};

}  // namespace Morvane
