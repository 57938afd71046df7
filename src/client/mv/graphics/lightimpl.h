#pragma once
// The kind-specific half of a game light, held by its owner Light through a
// counted handle. It keeps no placement of its own: it writes transforms and
// culling shape into the owner between a lock and an unlock of the world
// state, and the owner tells it afterwards what changed. It embeds the
// light's volume and may own the engine light of the legacy path.
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lighthelper.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <string>

class gfxDisplayList;
class gfxLightImpl;

namespace Morvane {

// A four-character tag, first character in the most significant byte.
constexpr uint32_t LightKindTag(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// Render modes of a light.
enum LightRenderMode : int {
    kLightRenderLegacy = 0,
    kLightRenderDeferred = 1,
    kLightRenderAll = 2,
    kLightRenderNone = 3,
};

class LightImpl : public utlRefCount {
public:
    explicit LightImpl(bool globalLight);
    ~LightImpl() override;
    LightImpl(const LightImpl&) = delete;
    LightImpl& operator=(const LightImpl&) = delete;

    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    virtual const char* GetLightTypeName() const = 0;
    virtual uint32_t GetLightTypeTag() const = 0;
    virtual int SubmitGeometry(gfxDisplayList&) { return 0; }
    virtual bool IsActive() const { return true; }
    virtual void OnUpdateWorldState(const Light::UpdateFlags& flags) = 0;
    virtual int OnShadowInfoChanged(const Light::ShadowInfo&, const Light::ShadowInfo&) { return 0; }
    virtual bool SupportsRenderMode(int) const { return true; }
    // A new engine light for the legacy path, or null.
    virtual gfxLightImpl* CreateLegacyLightImpl() { return nullptr; }
    virtual void OnInitialize() {}

    // Binds to the owner; once per implementation.
    void Initialize(Light* owner);
    bool IsInitialized() const { return m_ownerLight != nullptr; }
    Light* GetOwner() const;

    void LockWorldState() { ++m_worldStateLocks; }
    void UnlockWorldState();
    bool IsWorldStateLocked() const { return m_worldStateLocks > 0; }
    class WorldStateLock {
    public:
        explicit WorldStateLock(LightImpl& impl) : m_impl(impl) { m_impl.LockWorldState(); }
        ~WorldStateLock() { m_impl.UnlockWorldState(); }
        WorldStateLock(const WorldStateLock&) = delete;
        WorldStateLock& operator=(const WorldStateLock&) = delete;

    private:
        LightImpl& m_impl;
    };

    // Writers of the owner's body ("world") and local transforms; they need
    // the lock, and the owner notices them at its next update.
    void SetWorldQuaternion(const matQuaternion& q);
    void SetWorldPosition(const matVector3& p);
    void SetLocalQuaternion(const matQuaternion& q);
    void SetLocalPosition(const matVector3& p);
    // The owner's culling shape; these update the owner at once.
    void SetLocalBSphere(const matVector3& centre, float radius);
    void SetLocalBBox(const matVector3& minimum, const matVector3& maximum);

    matQuaternion GetWorldQuaternion() const;
    matVector3 GetWorldPosition() const;
    matQuaternion GetLocalQuaternion() const;
    matVector3 GetLocalPosition() const;
    const phyBoundingBox& GetLocalBounds() const;
    matVector3 GetLocalBBoxMin() const { return GetLocalBounds().GetMin(); }
    matVector3 GetLocalBBoxMax() const { return GetLocalBounds().GetMax(); }
    float GetLocalBSphereRadius() const { return GetLocalBounds().GetRadius(); }

    int GetRenderMode() const { return m_renderMode; }
    bool IsRenderModeAllowed(int mode) const;
    bool SetRenderMode(int mode);
    int PickDefaultRenderMode() const;

    gfxLightImpl* GetLegacyLightImpl() const { return m_pLegacyLightImpl; }
    bool SupportsLegacyMode() const { return m_supportsLegacy; }
    bool IsGlobalLight() const { return m_globalLight; }
    LightVolume& GetLightVolume() { return m_lightVolume; }
    std::string GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }

    // Settings kept by the owner.
    int64_t GetID() const;
    void SetID(int64_t id);
    float GetPriority() const;
    void SetPriority(float priority);
    bool GetEnabled() const;
    void SetEnabled(bool enabled);
    bool GetIsStatic() const;
    void SetIsStatic(bool isStatic);
    Light::ShadowInfo GetShadowInfo() const;
    void SetShadowInfo(const Light::ShadowInfo& info);
    bool GetCastsShadows() const { return GetShadowInfo().m_casts; }
    void SetCastsShadows(bool casts);
    int32_t GetShadowQuality() const { return GetShadowInfo().m_quality; }
    void SetShadowQuality(int32_t quality);
    float GetShadowOpacity() const { return GetShadowInfo().m_opacity; }
    void SetShadowOpacity(float opacity);
    float GetShadowSoftness() const { return GetShadowInfo().m_softness; }
    void SetShadowSoftness(float softness);

private:
    int32_t m_worldStateLocks = 0;
    Light* m_ownerLight = nullptr;
    gfxLightImpl* m_pLegacyLightImpl = nullptr; // one reference held
    bool m_supportsLegacy = true;
    const bool m_globalLight;
    int32_t m_renderMode = kLightRenderAll;
    std::string m_name;
    LightVolume m_lightVolume;
};

} // namespace Morvane
