#pragma once
// The accessory event ('ACCY'): a mesh hung for a while at a hard point of
// a body (or of a mesh already held there). It plays a start animation, a
// looping one until it is stopped and an end animation, each with its
// marker set, and may carry a package of its own that plays on the mesh
// and fires on the mesh's markers. Each trigger makes one product per
// target, which owns the mesh's scene body, the connection placing it, its
// blender and the nested package.
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"

namespace Morvane {

class SfxAccessoryEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x41434359;  // 'ACCY'
    static constexpr uint32_t kVersion = 7;

    SfxAccessoryEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override;
    void ReleaseCachedAssets() override;

    int32_t location = 0;
    assId mesh;  // required
    int32_t attachCP = 28;  // VFX1
    int32_t accessoryCP = 0;
    bool updateAttachmentEachFrame = false;
    bool inheritScale = false;
    // Start, loop, end.
    assId animations[3];
    assId markers[3];
    assId packageId;
};

class SfxAccessoryProduct : public SfxProduct {
public:
    enum Phase : int32_t { Start = 0, Loop = 1, End = 2 };
    static constexpr float kBlendSeconds = 0.25f;

    // Takes the mesh body.
    SfxAccessoryProduct(SfxPackage* package, gfxBody* parent, gfxBody* mesh, const SfxAccessoryEvent& event);
    ~SfxAccessoryProduct() override;

    const char* GetTypeName() const override { return "SfxAccessoryProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    SceneBody* GetSceneBody() const { return m_sceneBody.Get(); }
    gfxBody* GetParent() const { return m_parent.Get(); }
    const gfxConnection* GetConnection() const { return m_connection; }
    AnimationBlender* GetBlender() const { return m_blender; }
    SfxPackage* GetNested() const { return m_nested.Get(); }
    Phase GetPhase() const { return m_phase; }
    int32_t GetTimer() const { return m_timer; }
    const assId& GetCurrentAnimation() const { return m_current; }

private:
    gfxBody* GetMesh() const;
    void UpdateAttachment(bool force);
    void StartPhase();
    void TakeLength();
    void Hang();
    void Release();

    SfxPackage* m_package;  // the owner, which outlives its products
    WorldSceneManager* m_scene;
    utlRefHandle<SceneBody> m_sceneBody;
    gfxBodySafePtr m_parent;
    gfxConnection* m_connection = nullptr;
    // The body the connection hangs the mesh on: the parent or a mesh it
    // holds, which may go without the parent.
    gfxBodySafePtr m_hangBody;
    int32_t m_attachCP;
    int32_t m_accessoryCP;
    bool m_updateEachFrame;
    bool m_inheritScale;
    AnimationBlender* m_blender = nullptr;
    Phase m_phase = Start;
    assId m_animations[3];
    assId m_markers[3];
    int32_t m_timer = 0;
    bool m_lengthPending = false;
    bool m_releasing = false;
    assId m_current;
    utlRefHandle<SfxPackage> m_nested;
};

}  // namespace Morvane
