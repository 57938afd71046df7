#pragma once
// The collision-side body: a skeleton whose bones carry volumes, the body's
// connection points, bodies attached at those points (owned), and free
// attribute records. Stored as 'PBOD'; bound to a physics-body asset by
// copying the asset's master body.
#include "lumarc/assets/assHandle.h"
#include "lumarc/physics/phyBodyRecord.h"
#include "lumarc/physics/phyCPConnection.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class phyBody;
class phyBodyMaster;
class stoChunkReader;
class stoChunkWriter;

using phyBodyConnection = phyCPConnection<phyBody>;


class phyBody {
public:
    phyBody();
    // Skeleton, records and binding copied, group shared; no children.
    phyBody(const phyBody& other);
    phyBody& operator=(const phyBody&) = delete;
    virtual ~phyBody();

    virtual int Serialize(stoChunkWriter& writer) const;
    virtual const phySkeleton& GetSkeleton() const { return m_skeleton; }
    virtual phySkeleton& EditSkeleton(uint32_t dirtyBits);

    phyBody& CopyFrom(const phyBody& source);
    void Reset();
    int Unserialize(stoChunkReader& reader);

    // The bind result (0, or 1 for a fallback) or -1, leaving the body reset.
    int BindAsset(const assId& id);
    bool IsBound() const { return m_master != nullptr; }
    phyBodyMaster* GetMaster() const { return m_master; }

    int GetBoneTransform(int index, matTransform& out) { return m_skeleton.GetBoneTransform(index, out); }
    int FindBoneIndex(const char* name) const { return m_skeleton.FindBoneIndexByName(name); }
    int SetNumBones(int count);

    // 0 or -1. Unknown ids fail without a report; a body attached to itself,
    // to one of its ancestors, or a child already attached elsewhere is
    // refused with a report (the tree would loop or own a body twice).
    int Attach(int32_t socketId, phyBody* child, int32_t plugId);
    phyBody* Detach(phyBody* child);
    phyBody* DetachAt(int32_t socketId);
    int DeleteChildren();
    void UpdateConnections();
    int GetNumChildren() const { return int(m_children.size()); }
    phyBodyConnection* GetChildConnection(int index) const { return m_children[size_t(index)]; }
    phyBodyConnection* FindChildConnection(int32_t socketId) const;
    phyBody* GetParentBody() const { return m_parent; }
    void CollectBodies(std::vector<phyBody*>& out);
    void GetDescendants(std::vector<phyBody*>& out);

    // What a connection asks of the bodies it links.
    phyCPDefinitionGroup& GetConnectionPoints() { return m_points; }
    const phyCPDefinitionGroup& GetConnectionPoints() const { return m_points; }
    matTransform& GetTransform() { return m_skeleton.GetRootTransform(); }
    matTransform& EditTransform(uint32_t dirtyBits) { return EditSkeleton(dirtyBits).GetRootTransform(); }

    std::vector<phyBodyRecord>& GetRecords() { return m_records; }
    const std::vector<phyBodyRecord>& GetRecords() const { return m_records; }
    int32_t GetSpareIndex() const { return m_spareIndex; }

private:
    int DetachConnection(size_t index);

    phySkeleton m_skeleton;
    int32_t m_spareIndex;
    phyCPDefinitionGroup m_points;
    std::vector<phyBodyConnection*> m_children;  // owned, with their child bodies
    std::vector<phyBodyRecord> m_records;
    assHandle<phyBodyMaster> m_asset;
    phyBodyMaster* m_master;
    [[maybe_unused]] int32_t m_spare;
    phyBody* m_parent;  // the body this one is attached to, if any
};

// The physics-body asset: one master body read from the asset's chunks.
class phyBodyMaster : public assSerializedBase {
public:
    phyBodyMaster() = default;
    ~phyBodyMaster() override;
    // 'PYBD' goes through the legacy conversion, anything else as 'PBOD'.
    int Unserialize(stoChunkReader& reader) override;

    // Reason 1 not found, 2 load error; warns and gives an empty body.
    static phyBodyMaster* CreateFallback(const assId& id, int reason);
    static void RegisterFallback();

    phyBody* GetBody() const { return m_body; }

    phyBodyMaster(const phyBodyMaster&) = delete;
    phyBodyMaster& operator=(const phyBodyMaster&) = delete;

private:
    phyBody* m_body = nullptr;
};

template <>
struct assAssetTypeName<phyBodyMaster> {
    static const char* Get() { return "phyBodyMaster"; }
};

using phyBodyMasterHandle = assHandle<phyBodyMaster>;
