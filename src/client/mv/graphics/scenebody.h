#pragma once
// The game's unit of the rendered world: a counted object around one engine
// body, with its animation blender, the particle systems and lights its art
// names at connection points, overlay effects, extra display-list entries
// and the per-body state the scene's containers read while culling.
#include "ostrel2/math/matVector3.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class assId;
class effEffectImpl;
class gfxBody;
class gfxDisplayList;
class gfxView;
struct gfxDisplayListEntry;

namespace Morvane {

class AnimationBlender;
class LightAsset;
class LightMaster;
class WorldSceneManager;

// The current light manager when it is the game's; may be null.
LightMaster* GetCurrentLightMaster();

class SceneBody : public utlRefCount {
public:
    enum Bit : int {
        eBitNoPartition = 2,
        eBitEditorObject = 3,
        eBitTerrainCell = 4,
        eBitCastsShadow = 5,
        eBitActor = 6,
        eBitNoPVS = 7,
        eBitOcclusionTest = 8,
        eBitNumBits = 9
    };

    SceneBody();
    // Reports (and survives) a world, scene-manager data, blender or lights
    // still held.
    ~SceneBody() override;
    SceneBody(const SceneBody&) = delete;
    SceneBody& operator=(const SceneBody&) = delete;

    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Drops the old attachments and blender (the old body is the caller's),
    // then makes the new body's from its art.
    void SetGfxBody(gfxBody* pBody);
    gfxBody* GetGfxBody() const { return m_bDestroyed ? nullptr : m_pGfxBody; }
    // The creator's end: out of the world, attachments and body deleted,
    // its reference dropped. Later calls do nothing.
    void Destroy();
    // Out of the manager's world, then destroyed; the body lives until both
    // are done. A null body or manager is reported.
    static void RemoveFromWorldAndDestroy(SceneBody* body, WorldSceneManager* manager);
    bool IsDestroyed() const { return m_bDestroyed; }

    void SetInWorld(WorldSceneManager* pWorld);
    WorldSceneManager* GetWorld() const { return m_pWorld; }

    // Flags outside 0-8 are reported; tests answer false, writes are ignored.
    bool BitFlagTest(int flag) const;
    void BitFlagSet(int flag, bool value = true);
    void BitFlagClear(int flag);
    void BitFlagCopyFrom(const SceneBody* pBody);

    // Overlay effects, addressed by slot index; empty slots are reused.
    int AddEffect(effEffectImpl* effect);
    void RemoveEffect(int index);
    int GetNumEffectSlots() const { return int(m_effects.size()); }
    // The overlay in the slot, or null for an empty slot or a bad index.
    effEffectImpl* GetEffect(int index) const
    {
        return index >= 0 && std::size_t(index) < m_effects.size() ? m_effects[std::size_t(index)] : nullptr;
    }

    // Extra display-list entries; handles are slot indexes.
    int AddPiece(const gfxDisplayListEntry* entry);
    bool IsPieceHandleValid(int handle) const;
    // Null (reported) for an invalid handle.
    const gfxDisplayListEntry* GetPiece(int handle) const;
    gfxDisplayListEntry* ModifyPiece(int handle);
    void RemovePiece(int handle);
    int GetNumPieceSlots() const { return int(m_pieces.size()); }

    void AddParticleSystemId(int id) { m_particleSystems.push_back(id); }
    void RemoveParticleSystem(int id);
    void RemoveAllParticleSystems();
    const std::vector<int>& GetParticleSystemIds() const { return m_particleSystems; }

    // Null when there is no body, no light master or no template.
    LightAsset* AddLightToCP(const assId& lightTemplate, int cpId);
    void ReleaseLights();
    const std::vector<LightAsset*>& GetLights() const { return m_lights; }

    void CreateAnimationBlender();
    AnimationBlender* GetAnimationBlender(bool create);
    void DestroyAnimationBlender();

    // Only on bodies that have a gfxBody.
    void SetOpacity(float opacity);
    void SetFadeOpacity(float opacity);
    float GetOpacity() const { return m_opacity; }
    float GetFadeOpacity() const { return m_fadeOpacity; }
    // Opacity again, and the blender onto the current body.
    void ApplyToGfxBody();

    // 0, or -1 when the body's own submission failed.
    int Submit(gfxDisplayList& list);
    // At most once a second: relevance from distance and screen share, then
    // the level-of-detail choice.
    void UpdateRelevance(gfxView& view);

    int GetCullingLayerType() const { return m_cullingLayerType; }
    void SetCullingLayerType(int type) { m_cullingLayerType = type; }
    int GetVisibilityStamp() const { return m_visibilityStamp; }
    void SetVisibilityStamp(int stamp) { m_visibilityStamp = stamp; }
    int GetRelevanceStamp() const { return m_relevanceStamp; }
    int GetDimension() const { return m_dimension; }
    void SetDimension(int dimension) { m_dimension = dimension; }
    void* GetSceneManagerData() const { return m_sceneManagerData; }
    void SetSceneManagerData(void* data) { m_sceneManagerData = data; }
    void* GetOwner() const { return m_owner; }
    void SetOwner(void* owner) { m_owner = owner; }
    int GetPickMask() const { return m_pickMask; }
    void SetPickMask(int mask) { m_pickMask = mask; }
    int GetTargetPickMask() const { return m_targetPickMask; }
    bool GetTargetPickOverride() const { return m_targetPickOverride; }
    void SetTargetPickOverride(bool on, int mask)
    {
        m_targetPickOverride = on;
        m_targetPickMask = mask;
    }
    // The target mask under the override, else the pick mask.
    int GetEffectivePickMask() const { return m_targetPickOverride ? m_targetPickMask : m_pickMask; }
    float GetRelevance() const { return m_relevance; }
    float GetRelevanceFactor() const { return m_relevanceFactor; }
    void SetRelevanceFactor(float factor) { m_relevanceFactor = factor; }
    // Culled when out of the world or not stamped in its latest frame.
    bool IsCulled() const;
    // The ground's normal under the body, which its blob shadow lies across.
    const matVector3& GetNormal() const { return m_normal; }
    void SetNormal(const matVector3& normal) { m_normal = normal; }

private:
    void ApplyOpacity();
    void AttachParticleSystemsFromCPs();
    void AttachLightsFromCPs();
    void PlayAnimationsFromCPs();

    bool m_bDestroyed = false;
    gfxBody* m_pGfxBody = nullptr;
    AnimationBlender* m_pAnimController = nullptr;
    uint32_t m_flags = 1u << eBitCastsShadow;
    std::vector<int> m_particleSystems;
    std::vector<effEffectImpl*> m_effects; // one reference each; null slots free
    std::vector<gfxDisplayListEntry*> m_pieces;
    std::vector<LightAsset*> m_lights;
    int m_cullingLayerType = 1;
    int m_visibilityStamp = 0;
    int m_relevanceStamp = 0;
    int m_dimension = -1;
    void* m_sceneManagerData = nullptr;
    void* m_owner = nullptr;
    int m_pickMask = 5;
    int m_targetPickMask = 5;
    bool m_targetPickOverride = false;
    float m_opacity = 1.0f;
    float m_fadeOpacity = 1.0f;
    WorldSceneManager* m_pWorld = nullptr;
    uint32_t m_nextRelevanceTime = 0;
    float m_relevance = 100.0f;
    float m_relevanceFactor = 1.0f;
    matVector3 m_normal{0.0f, 1.0f, 0.0f};
};

} // namespace Morvane
