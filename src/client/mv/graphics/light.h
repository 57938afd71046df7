#pragma once
// A light placed in the world: a body that stands alone or hangs from a
// connection point of another body, holding its kind's implementation
// through a counted handle. It keeps what every kind shares (transforms,
// culling shape, enabled/static/priority, identifier, shadow record) and
// tells its observers what changed. Main thread only.
#include "lumarc/graphics/gfxBodyBase.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <vector>

namespace Morvane {

class LightImpl;
class LightVolume;

class Light : public gfxBodyBase {
public:
    static constexpr uint32_t kTypeTag = 0x4D564C42u; // 'MVLB'
    // A culling sphere this large or larger makes the light global.
    static constexpr float InfiniteRadius = 1000000.0f;

    struct ShadowInfo {
        bool m_casts = false;
        bool m_cubeMap = false;
        bool m_perspective = false;
        float m_cameraFOV = 0.0f;
        float m_range = 0.0f;
        float m_opacity = 1.0f;
        float m_softness = 0.5f;
        int32_t m_quality = 0;
    };

    struct UpdateFlags {
        Light* m_light;
        bool m_bodyTransformChanged;
        bool m_localTransformChanged;
        bool m_cullingShapeChanged;
    };

    enum StateChange {
        kEnabledChanged = 0,
        kCastsShadowsChanged = 1,
        kShadowQualityChanged = 2,
        kIsStaticChanged = 3,
        kPriorityChanged = 4,
    };

    struct AttachInfo {
        Light* m_light;
        gfxBodyBase* m_body;
    };

    struct StateChangeInfo {
        Light* m_light;
        StateChange m_change;
    };

    // Lights do not own their observers.
    class Observer {
    public:
        virtual void OnUpdateWorldState(const UpdateFlags&) {}
        virtual void OnAttach(const AttachInfo&) {}
        virtual void OnDetach(const AttachInfo&) {}
        virtual void OnStateChange(const StateChangeInfo&) {}
        virtual void OnDestroy(Light*) {}

    protected:
        ~Observer() = default;
    };

    enum : uint8_t { INVOKE_NONE = 0, INVOKE_DESTROY = 1, INVOKE_NOTIFY = 2 };

    Light();
    ~Light() override;
    Light(const Light&) = delete;
    Light& operator=(const Light&) = delete;

    // Binds and initialises the implementation (the old one is released).
    void SetImpl(LightImpl* impl);
    bool IsInitialized() const { return m_impl.IsValid(); }
    LightImpl* GetImpl() const { return m_impl.Get(); }

    uint32_t GetLightTypeTag() const;
    const char* GetLightTypeName() const;
    LightVolume* GetLightVolume() const;
    bool SupportsLegacyMode() const;
    int GetRenderMode() const;
    bool SetRenderMode(int mode);

    bool GetEnabled() const { return m_enabled; }
    float GetPriority() const { return m_priority; }
    bool GetIsStatic() const { return m_isStatic; }
    int64_t GetID() const { return m_id; }
    const ShadowInfo& GetShadowInfo() const { return m_shadowInfo; }
    void SetEnabled(bool enabled);
    void SetIsStatic(bool isStatic);
    void SetPriority(float priority);
    void SetID(int64_t id) { m_id = id; }

    // The implementation's answer; every call reaches it, changed or not.
    int SetShadowInfo(const ShadowInfo& info);
    void SetCastsShadows(bool casts);
    void SetShadowOpacity(float opacity);
    void SetShadowSoftness(float softness);
    void SetShadowQuality(int32_t quality);

    // The attach result (negative: the light stays free).
    int AttachToBody(gfxBodyBase* pBody, int32_t socket);
    void DetachFromBody();
    bool IsAttached() const { return m_parent != nullptr; }
    gfxBodyBase* GetParent() const;

    void RegisterObserver(Observer* obs);
    void UnregisterObserver(Observer* obs);
    const std::vector<Observer*>& GetObservers() const { return m_observers; }

    void UpdateWorldState();
    void SetCullingSphere(const matVector3& centre, float radius);
    void SetCullingBox(const matVector3& minimum, const matVector3& maximum);
    const phyBoundingBox& GetCullingShape() { return GetBounds(); }
    bool IsGlobal() { return GetCullingShape().IsEmpty(); }

    matTransform& GetLocalTransform() { return m_localTransform; }
    matTransform& GetWorldTransform() { return m_worldTransform; }

    // gfxBodyBase
    uint32_t GetTypeTag() const override { return kTypeTag; }
    matTransform& GetTransform() override { return m_bodyTransform; }
    matTransform& EditTransform(uint32_t dirtyBits) override;
    void Invalidate(uint32_t) override {}
    void UpdateConnections() override { UpdateWorldState(); }
    int SubmitGeometry(gfxDisplayList& rDispList) override;
    bool IsVisible() override { return false; }
    // The culling shape is the light's own: nothing marks it stale.
    void UpdateBounds() override { SetBoundsClean(true); }

private:
    // The notice state before; registrations and removals made during a
    // walk wait for the outermost one to end.
    uint8_t BeginNotify(uint8_t state);
    void EndNotify(uint8_t previous);
    template <class Call>
    void Notify(Call call);
    void ApplyPendingObservers();

    utlRefHandle<LightImpl> m_impl;
    matTransform m_bodyTransform;
    matTransform m_worldTransform;
    matTransform m_localTransform;
    uint32_t m_lastLocalCounter = 0xDEADBEEFu;
    uint32_t m_lastBodyCounter = 0xDEADBEEFu;
    float m_lastCullingRadius = -13424.1435546875f;
    matVector3 m_lastCullingMin{0.0f, 0.0f, 0.0f};
    float m_priority = 1.0f;
    bool m_enabled = true;
    bool m_isStatic = true;
    uint8_t m_isInvokingObservers = INVOKE_NONE;
    int64_t m_id = 0;
    gfxBodyBase* m_parent = nullptr;
    ShadowInfo m_shadowInfo;
    std::vector<Observer*> m_observers;
    // Registrations (true) and removals (false) made during a walk.
    std::vector<std::pair<Observer*, bool>> m_pendingObservers;
};

} // namespace Morvane
