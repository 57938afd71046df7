#pragma once
// Axis-aligned BSP partition: built once over the registered objects, then
// maintained incrementally; leaves hold object ids, visits use stamps so an
// object stored in several leaves is offered once.
#include "shared/mv/spatial/spatialobject.h"

#include <cstdint>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

namespace Morvane {

class Serializer;

class SpatialPartitionAxisAlignedBSP : public iSpatialPartition {
public:
    enum { InvalidID = -1 };
    enum Heuristic : std::int32_t { kH_FavorObjectDividing = 0, kH_FavorSpaceDividing = 1 };
    enum Axis : std::int32_t { kAxis_X = 0, kAxis_Y = 1, kAxis_Z = 2, kAxis_None = 3 };
    // Trees never grow deeper than this, whatever maxDepth asks (root is 1).
    enum { kDepthCap = 64 };

    struct NodeStats {
        std::int32_t nodeID = -1;
        std::int32_t parentID = -1;
        std::int32_t frontID = -1;
        std::int32_t backID = -1;
        std::int32_t numObjects = 0;
        std::int32_t leafIndex = -1;
        matVector3 boxMax{0.0f, 0.0f, 0.0f};
        matVector3 boxMin{0.0f, 0.0f, 0.0f};
        std::int32_t splitAxis = kAxis_None;
        float splitPlaneD = 0.0f;

        bool operator==(const NodeStats& o) const;
    };

    class NodeData {
    public:
        const NodeStats& GetNodeStats() const { return m_stats; }
        const std::vector<std::int32_t>& GetObjects() const { return m_objectVec; }
        bool IsLeaf() const { return m_stats.frontID == -1; }
        std::int32_t GetStamp() const { return m_stamp; }

        void AddObject(std::int32_t id);
        // Takes the object out (the last one takes its place); false when
        // absent.
        bool RemoveObject(std::int32_t id);
        bool Serialize(Serializer& s) const;
        bool Unserialize(Serializer& s, std::int32_t version);
        // Entries examined by AddObject's and RemoveObject's searches: one a
        // search once the list is indexed. Tests compare it across sizes.
        std::uint64_t GetSearchSteps() const { return m_searchSteps; }

        NodeStats m_stats;
        // Any order; a list written directly is indexed again on its next
        // search (its size no longer matches the index's).
        std::vector<std::int32_t> m_objectVec;
        std::int32_t m_stamp = 0;

    private:
        // Lists this long are searched through the index of places.
        static constexpr std::size_t kIndexedFrom = 16;
        // The place of the id in the list, or the list's size.
        std::size_t Find(std::int32_t id);

        std::unordered_map<std::int32_t, std::uint32_t> m_places;
        std::uint64_t m_searchSteps = 0;
    };

    class ObjectData {
    public:
        iSpatialObject* GetObject() const { return m_object; }
        std::int32_t GetHomeNode() const { return m_homeNode; }
        std::int32_t GetStamp() const { return m_stamp; }

        iSpatialObject* m_object = nullptr;
        std::int32_t m_homeNode = -1;
        std::int32_t m_stamp = 0;
    };

    struct ConstructionParams {
        std::int32_t heuristic = kH_FavorObjectDividing;
        std::int32_t maxObjects = 10;
        matVector3 maxNodeSize{100.0f, 100.0f, 100.0f};
        matVector3 minNodeSize{15.0f, 15.0f, 15.0f};
        std::int32_t maxDepth = 12;

        bool operator==(const ConstructionParams& o) const;
    };

    // a*x + b*y + c*z + d > 0 is in front; a volume's planes face inward.
    struct Plane {
        float a, b, c, d;
    };

    class NodePred {
    public:
        virtual ~NodePred() = default;
        virtual bool operator()(const NodeData& node) = 0;
    };
    class ObjPred {
    public:
        virtual ~ObjPred() = default;
        virtual bool operator()(const iSpatialObject& object) = 0;
    };
    class ObjFunc {
    public:
        virtual ~ObjFunc() = default;
        virtual void operator()(iSpatialObject& object) = 0;
    };
    class ProgressReporter {
    public:
        virtual ~ProgressReporter() = default;
        virtual void ReportProgress(float fraction, const char* text) = 0;
    };

    SpatialPartitionAxisAlignedBSP();
    ~SpatialPartitionAxisAlignedBSP() override;

    SpatialPartitionType GetTypeTag() const override { return SPAB; }
    bool ContainsObject(const iSpatialObject* object) const override;
    bool UpdateObject(iSpatialObject* object, const SpatialKey& newKey) override;
    void Query(const matVector3& maxCorner, const matVector3& minCorner, std::vector<iSpatialObject*>& out) override;
    void Clear() override;
    // Every object leaves at once, each detached as its removal would detach
    // it; the tree stays with empty nodes, and object ids start again from 0.
    void RemoveAllObjects();
    // Asked after every add; false rejects the object.
    virtual bool OnObjectAdded(std::int32_t objectID);
    virtual bool OnObjectRemoved(std::int32_t objectID);

    void LockBSP();
    void UnlockBSP();
    bool IsBSPLocked() const { return m_locked; }
    bool IsBSPConstructed() const { return !m_nodeVec.empty(); }
    bool IsBSPOutOfDate() const { return m_outOfDate; }

    void ConstructBSP(const ConstructionParams& params, ProgressReporter* reporter);
    void DestructBSP();

    std::int32_t GetObjectID(const iSpatialObject* pObj) const;
    bool IsValidObjectID(std::int32_t id) const;
    bool IsValidNodeID(std::int32_t id) const;
    const ObjectData& GetObjectData(std::int32_t id) const;
    const NodeData& GetNodeData(std::int32_t id) const;
    const NodeStats& GetNodeStats(std::int32_t id) const;
    int GetNumNodes() const { return static_cast<int>(m_nodeVec.size()); }
    int GetObjectTableSize() const { return static_cast<int>(m_objMap.size()); }
    const ConstructionParams& GetConstructionParams() const { return m_params; }

    // (axis, position); axis kAxis_None means the node is not split.
    std::pair<std::int32_t, float> ShouldSplitNode(const NodeData& node, const ConstructionParams& params) const;

    void GatherNodesInVolume(std::int32_t start, const std::vector<Plane>& planes, std::vector<std::int32_t>& out,
                             NodePred* pred) const;
    void GatherNodesOnSegment(std::int32_t start, const matVector3& a, const matVector3& b,
                              std::vector<std::int32_t>& out, std::int32_t& home, NodePred* pred) const;
    // From the root; answers the home node, -1 without a tree.
    std::int32_t GatherNodesOnSegment(const matVector3& a, const matVector3& b, std::vector<std::int32_t>& out,
                                      NodePred* pred) const;
    std::int32_t FindContainingAncestor(std::int32_t id, const matVector3& a, const matVector3& b) const;
    std::int32_t FindHomeNode(std::int32_t id, const matVector3& a, const matVector3& b) const;
    void PickNodes(const matVector3& origin, const matVector3& dir, NodePred* pred, float nearDistance,
                   float farDistance) const;
    void ForEachObjectInNodes(std::int32_t stamp, const std::vector<std::int32_t>& nodes, ObjFunc& func,
                              ObjPred* objPred, NodePred* nodePred);
    void ForEachObjectInNode(std::int32_t node, ObjFunc& func, ObjPred* objPred, std::int32_t stamp);
    // The next visit stamp (never 0).
    std::int32_t NewStamp();

    bool Serialize(Serializer& s);
    bool Unserialize(Serializer& s);

protected:
    bool DoAddObject(iSpatialObject* object) override;
    bool DoRemoveObject(iSpatialObject* object) override;

private:
    struct Construction;
    class LockScope;

    std::int32_t AddObjToMap(iSpatialObject* object);
    void RemoveObjFromMap(std::int32_t id);
    void ClearObjMap();
    void ClearBSP();
    void ConstructRootNode(Construction& c);
    void SplitNode(std::int32_t nodeID, Construction& c);
    void Report(Construction& c) const;
    bool AddObjectToBSP(std::int32_t oid);
    bool RemoveObjectFromBSP(std::int32_t oid);
    bool DoesNotFillNode(const iSpatialObject& o, const NodeStats& n, bool perAxis[3]) const;
    bool PointInNode(const NodeStats& n, const matVector3& p) const;
    int BoxInVolume(const NodeStats& n, const std::vector<Plane>& planes) const;
    float RayBoxEntry(const matVector3& o, const matVector3& d, const NodeStats& n) const;
    bool PickWalk(std::int32_t id, const matVector3& start, const matVector3& dir, float length, NodePred* pred,
                  int depth) const;
    bool ValidateTree() const;

    std::vector<NodeData> m_nodeVec;
    std::vector<ObjectData> m_objMap;
    std::vector<std::int32_t> m_freeIDs;
    std::vector<std::int32_t> m_scratch1;
    std::vector<std::int32_t> m_scratch2;
    ConstructionParams m_params;
    std::int32_t m_visitCounter = 0;
    bool m_locked = false;
    bool m_outOfDate = false;
};

}  // namespace Morvane
