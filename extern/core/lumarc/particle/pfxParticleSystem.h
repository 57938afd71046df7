#pragma once
// The particle-system body as bodies and their tools see it: attachable at
// a connection point and reflected, bound to a particle-system asset by id,
// owning its list of particle groups (listed as its named children). Only
// that much is here; emitting, updating and drawing particles are not (the
// system draws nothing and reads nothing of its asset).
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "ostrel2/properties/proObject.h"

#include <string>
#include <vector>

class pfxParticleGroup;

class pfxParticleSystem : public gfxBodyBase, public proObject {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTypeTag = assFourCC('P', 'S', 'Y', 'S');

    pfxParticleSystem() = default;
    ~pfxParticleSystem() override;
    pfxParticleSystem(const pfxParticleSystem&) = delete;
    pfxParticleSystem& operator=(const pfxParticleSystem&) = delete;

    uint32_t GetTypeTag() const override { return kTypeTag; }
    matTransform& GetTransform() override { return m_transform; }
    matTransform& EditTransform(uint32_t dirtyBits) override
    {
        Invalidate(dirtyBits);
        return m_transform;
    }
    void Invalidate(uint32_t dirtyBits) override
    {
        if (dirtyBits)
            SetBoundsDirty();
    }

    // 0 when the id names a particle-system asset that the asset manager
    // can serve; otherwise -1 with "Could not bind asset %s." and the system
    // stays unbound (the empty id).
    int BindAsset(const assId& id);
    const assId& GetAssetId() const { return m_assetId; }

    // ---- groups ----
    // Takes the group over: named uniquely among the others ("Name" sent
    // when that changed), owned, drawn through this system's transform,
    // listed as a child under its name.
    void AddGroup(pfxParticleGroup* group);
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
    matTransform m_transform;
    assId m_assetId;
    std::vector<pfxParticleGroup*> m_groups;  // owned
};
