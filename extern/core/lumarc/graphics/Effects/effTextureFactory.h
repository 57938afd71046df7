#pragma once
// The single owner of the texture machinery: makes code textures, registers
// the texture asset type, answers the texture of an asset id (preferring
// "_low" variants when asked), stands in a magenta fallback for missing
// textures, keeps the live instances, rebuilds default-pool textures around a
// device reset and reports what is still alive at shutdown.
#include "lumarc/graphics/Effects/effTexture.h"

#include <unordered_set>

class effTextureFactory {
public:
    effTextureFactory();
    ~effTextureFactory();
    static effTextureFactory* GetInstance() { return s_instance; }
    void Destroy();

    effTextureImpl* CreateTexture(int width, int height, D3DFORMAT format, int depth, uint32_t flags, D3DPOOL pool,
                                  effTextureCallback* callback);
    effTextureImpl* GetTexture(effTextureContext* context, const assId& id, int* result);
    effTextureImpl* CreateFallbackTexture(int reason, const assId& id, effTextureContext* context);
    void RegisterTexture(effTextureImpl* texture);
    void UnregisterTexture(effTextureImpl* texture);
    // A destroyed instance never stays in the set, tracked or not.
    void ForgetTexture(effTextureImpl* texture);
    void OnLostDevice();
    int ReCreateAll();
    void ReportUnreleased();
    void DumpLiveTextures();

    void SetUseLowTextures(bool use) { m_useLowTextures = use; }
    bool GetUseLowTextures() const { return m_useLowTextures; }
    // The largest texture dimension loads may have (0: no limit); a change
    // reads every loaded texture again and evicts the managed resources.
    void SetMaxTextureSize(int size);
    int GetMaxTextureSize() const { return m_maxTextureSize; }
    bool IsTracking() const { return m_trackInstances; }
    size_t GetLiveCount() const { return m_live.size(); }
    bool IsLive(const effTextureImpl* texture) const { return m_live.count(const_cast<effTextureImpl*>(texture)) != 0; }

    // The "_low" name probed for an id; the empty id when there is none.
    static assId LowId(const assId& id);

    effTextureFactory(const effTextureFactory&) = delete;
    effTextureFactory& operator=(const effTextureFactory&) = delete;

private:
    int BindAsset(effTextureAssetHandle& handle, const assId& id, effTextureContext* context);

    std::unordered_set<effTextureImpl*> m_live;
    bool m_trackInstances;
    bool m_useLowTextures;
    bool m_registered;
    int m_maxTextureSize = 0;
    static effTextureFactory* s_instance;
};
