/*
 * Keeps one sound's bytes in memory and tracks the audio objects that play from them. Once a bound
 * asset has loaded, the entry holds on to its data block and lets the asset go. Objects must be
 * added as referrers before they ask for the bytes, and give up their sample handle before being
 * removed. Freeing the bytes first finishes or requeues the referrers and releases their handles.
 */
#include "client/mv/audio/audiocache.h"

#include "client/mv/audio/audiobase.h"
#include "client/mv/audio/audiomanager.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"

#include <utility>

namespace {

const char kSource[] = "src/client/mv/audio/audiocache";

}  // namespace

namespace Morvane {

AudioCacheEntry::~AudioCacheEntry()
{
    if (m_pData.IsValid())
        FreeCacheData();
    m_pData.Release();
    m_asset.Release();
    m_referringAudioRequests.clear();
}

int AudioCacheEntry::Bind(const assId& id)
{
    return m_asset.Bind(id);
}

// If the error report returns, a failed load still releases and unloads the asset, and m_pData is
// left unchanged.
int AudioCacheEntry::CompleteAssetLoad()
{
    assHandleBase& base = m_asset.Base();
    const int status = base.Status();
    if (status < 0)
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::AudioCacheEntry::CompleteAssetLoad",
                           "Morvane::AudioCacheEntry::CompleteAssetLoad failed.", kSource, 0);
    // Read before the release below, because the unload still needs it.
    const assId id = base.GetBlock() ? base.GetBlock()->GetLoadId() : assId();
    if (status >= 0) {
        if (AudioAsset* asset = m_asset.Lock())
            m_pData = asset->GetData().Get();
        m_asset.Unlock();
    }
    m_asset.Release();
    // The bytes live on in the entry's block; the asset may go.
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(id);
    return status;
}

void AudioCacheEntry::FreeCacheData()
{
    std::set<utlRefHandle<AudioBase>, AudioByAddress> referring;
    // Emptied first, so a RemoveReference during the loop finds nothing and cannot disturb the
    // iteration; the local set keeps the objects alive meanwhile.
    referring.swap(m_referringAudioRequests);
    for (const utlRefHandle<AudioBase>& pAudio : referring) {
        MV_REQUIRE(pAudio.IsValid());
        if (!pAudio.IsValid())
            continue;
        const AudioBase::State state = pAudio->GetState();
        // A one-shot sound ends here, while a looping one that was playing goes back to waiting as
        // Pending.
        if (!pAudio->IsLooping() && (state == AudioBase::Pending || state == AudioBase::Playing))
            pAudio->SetState(AudioBase::Finished);
        else if (pAudio->IsLooping() && state == AudioBase::Playing)
            pAudio->SetState(AudioBase::Pending);
        pAudio->ReleaseSampleHandle();
        pAudio->ClearCachedAssId();
        MV_ENSURE(!pAudio->HasSampleHandle());
    }
    m_pData.Release();
}

uint32_t AudioCacheEntry::GetSize() const
{
    MV_REQUIRE(m_pData.IsValid() && m_pData->GetPtr());
    return m_pData.IsValid() ? m_pData->GetSize() : 0;
}

const void* AudioCacheEntry::GetAudioData(AudioBase* requester) const
{
    if (!m_pData.IsValid())
        return nullptr;
    // FreeCacheData would pass over an unregistered requester, leaving its handle on bytes that
    // are going away.
    MV_REQUIRE(IsReferredBy(requester));
    return m_pData->GetData();
}

void AudioCacheEntry::AddReference(AudioBase* audio)
{
    m_referringAudioRequests.insert(utlRefHandle<AudioBase>(audio));
}

void AudioCacheEntry::RemoveReference(AudioBase* pAudio)
{
    MV_REQUIRE(!pAudio->HasSampleHandle());
    auto it = m_referringAudioRequests.find(static_cast<const AudioBase*>(pAudio));
    if (it == m_referringAudioRequests.end())
        return;
    // Erased before the reference goes, which may destroy the object and
    // bring it back here.
    utlRefHandle<AudioBase> held = *it;
    m_referringAudioRequests.erase(it);
}

bool AudioCacheEntry::IsReferredBy(AudioBase* audio) const
{
    return m_referringAudioRequests.find(static_cast<const AudioBase*>(audio)) != m_referringAudioRequests.end();
}

// Another referrer blocks the flush only if the requester's rank compares less than its own, so
// equal ranks do not block. Without other referrers the answer is true.
bool AudioCacheEntry::CanFlushFor(AudioBase* requester) const
{
    const AudioRank mine = AudioRank::Of(*requester);
    for (const utlRefHandle<AudioBase>& held : m_referringAudioRequests)
        if (held.Get() != requester && mine < AudioRank::Of(*held))
            return false;
    return true;
}

}  // namespace Morvane
