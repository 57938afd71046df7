#pragma once
// The particle-system body: one particle effect in the world, bound to a
// particle-system asset whose prototype groups it clones, stepping each of
// its groups once per frame and submitting them for drawing. Unbound, the
// same class is the prototype an asset holds and what 'PSYS' stores. Its
// culling sphere is the body's bounds.
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <string>
#include <vector>

class matTransformAdapter;
class pfxParticleGroup;
class pfxParticleSystemMaster;
class stoChunkReader;
class stoChunkWriter;

class pfxParticleSystem : public gfxBodyBase, public proObject {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTypeTag = assFourCC('P', 'S', 'Y', 'S');
    static constexpr uint32_t kVersion = 4;
    // A lifetime this long or longer never ends.
    static constexpr float kUnbounded = 100000.0f;
    // The most warm-up steps a binding runs, whatever the asset asks.
    static constexpr int kMaxWarmupSteps = 1000;
    // Warm-up also ends once the groups' capacity summed over its steps
    // reaches this: ten thousand particles get every step.
    static constexpr int64_t kWarmupParticleSteps = int64_t(10000) * kMaxWarmupSteps;
    // The most groups a stored system may hold: each added group checks
    // its name against every other, and effects hold a handful.
    static constexpr uint32_t kMaxStoredGroups = 256;

    pfxParticleSystem();
    ~pfxParticleSystem() override;
    pfxParticleSystem(const pfxParticleSystem&) = delete;
    pfxParticleSystem& operator=(const pfxParticleSystem&) = delete;

    // ---- body ----
    uint32_t GetTypeTag() const override { return kTypeTag; }
    matTransform& GetTransform() override { return m_transform; }
    matTransform& EditTransform(uint32_t dirtyBits) override
    {
        Invalidate(dirtyBits);
        return m_transform;
    }
    void Invalidate(uint32_t) override {}
    // The groups in order, then the bounds marker when the tools show
    // particle spheres; attached bodies are not submitted.
    int SubmitGeometry(gfxDisplayList& list) override;
    bool IntersectRay(gfxRayQuery&) override { return false; }

    // ---- binding and frames ----
    // Clears, binds the asset, clones the prototype's groups, copies its
    // settings, warms up and copies its bounds. -1 with "Could not bind
    // asset %s." when there is nothing to bind or lock.
    int BindAsset(const assId& id);
    // The id bound to; the empty id when unbound.
    const assId& GetAssetId() const { return m_assetId; }
    // The asset locked by the binding, or null.
    const pfxParticleSystemMaster* GetMaster() const { return m_locked; }
    // Ages while enabled (disabling itself once past a finite lifetime),
    // steps every group; true while a group is enabled or has particles. A
    // dt of no finite length is a step of 0.
    bool Update(float dt, bool buildGeometry);
    // The system's flag and every group's, each group telling "Enabled".
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    void Restart();
    // Up to kMaxWarmupSteps steps of the warm-up interval without geometry,
    // ending early (reported) once the capacity they cover reaches
    // kWarmupParticleSteps. An interval that is not a finite number of 0 or
    // more runs none (reported).
    void Warmup();
    void ComputeLifetime();
    // Unlocks the asset, destroys the groups and the transform adapter.
    virtual void Clear();
    // A new empty system for editing: the culling sphere of radius 4 at the
    // origin, no warm-up, a transform adapter.
    void ResetDefaults();
    // The bounds become the span of the groups' particles.
    void ComputeParticleBounds();

    float GetLifetime() const { return m_lifetime; }
    float GetElapsedTime() const { return m_elapsedTime; }
    float GetWarmupInterval() const { return m_warmupInterval; }
    void SetWarmupInterval(float interval) { m_warmupInterval = interval; }
    int GetWarmupCount() const { return m_warmupCount; }
    void SetWarmupCount(int count) { m_warmupCount = count; }
    matTransformAdapter* GetTransformAdapter() const { return m_transformAdapter; }

    // ---- culling: the bounds as a sphere; the parent body told ----
    matVector3 GetCullingOrigin();
    float GetCullingRadius();
    float GetCullingOriginX() { return GetCullingOrigin().x; }
    float GetCullingOriginY() { return GetCullingOrigin().y; }
    float GetCullingOriginZ() { return GetCullingOrigin().z; }
    void SetCullingOrigin(const matVector3& origin);
    void SetCullingRadius(float radius);
    void SetCullingOriginX(float x);
    void SetCullingOriginY(float y);
    void SetCullingOriginZ(float z);

    // ---- the 'PSYS' chunk ----
    virtual int Serialize(stoChunkWriter& writer);
    // Groups read before a failure stay.
    virtual int Unserialize(stoChunkReader& reader);

    // ---- groups ----
    // Takes the group over: named uniquely among the others ("Name" sent
    // when that changed), owned, drawn through this system's transform,
    // listed as a child under its name.
    void AddGroup(pfxParticleGroup* group);
    // A default group named uniquely from "Group", inserted at the position
    // (clamped to the list), owned and placed as AddGroup does.
    pfxParticleGroup* NewGroup(int position);
    // Indices without a group (or without the neighbour) change nothing.
    void RemoveGroup(int index);
    void MoveGroupUp(int index);
    void MoveGroupDown(int index);
    // False for an empty name, an index with no group, or a name another
    // group has (reported); otherwise the child is listed under the name.
    bool RenameGroup(int index, const std::string& name);
    // Exact comparison.
    pfxParticleGroup* FindGroup(const std::string& name) const;
    int GetGroupIndex(const pfxParticleGroup* group) const;
    // The base, or base_N, that no group other than `except` has (letter
    // case ignored); an empty base gives Group_N.
    std::string MakeUniqueGroupName(const std::string& base, const pfxParticleGroup* except) const;
    void RenumberGroups();
    int GetGroupCount() const { return int(m_groups.size()); }
    pfxParticleGroup* GetGroup(int index) const
    {
        return index >= 0 && index < GetGroupCount() ? m_groups[size_t(index)] : nullptr;
    }

    proObject* GetReflected() { return this; }
    // The system whose reflected part this is, or null.
    static pfxParticleSystem* FromReflected(proObject* object) { return dynamic_cast<pfxParticleSystem*>(object); }

private:
    void SetSphere(const matVector3& centre, float radius);
    void NewTransformAdapter();
    int ReadGroups(stoChunkReader& reader, bool indexBias);

    assHandle<pfxParticleSystemMaster> m_master;
    pfxParticleSystemMaster* m_locked = nullptr;
    matTransform m_transform;
    matTransformAdapter* m_transformAdapter = nullptr;  // owned
    std::vector<pfxParticleGroup*> m_groups;           // owned
    bool m_enabled = true;
    float m_lifetime = kUnbounded;
    float m_elapsedTime = 0.0f;
    float m_warmupInterval = 0.0f;
    int m_warmupCount = 0;
    assId m_assetId;
};
