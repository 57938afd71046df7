#pragma once
// The body container the world scene uses: small bodies inside the world's
// extent are filed in an axis-aligned BSP, the rest kept in a list. Each
// cull gathers the BSP leaves inside the view frustum, drops those the
// camera leaf's potentially visible set rules out, and runs the predicates
// over the objects of the rest, each object once.
#include "client/mv/graphics/bodycontainer.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "ostrel2/memory/utlBlockAllocator.h"
#include "shared/mv/spatial/aabsp.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class gfxBody;
class gfxDisplayList;
class matTransform;
struct gfxPickRecord;

namespace Morvane {

class BitSetRT;
class PVS;
struct PVSBuildParams;
class RepeatedGeoPiece;
class RepeatedOcclusionTestingGeoPiece;
class Serializer;

// The containers' occlusion queries, taken from blocks of 50 with one free
// list for the process: bodies get and drop queries often, and queries are
// small.
class PooledOcclusionQuery : public gfxOcclusionQuery, public utlBlockAllocator<PooledOcclusionQuery, 50, 8> {};

class BodyContainerAABSP : public BodyContainer {
public:
    using BSP = SpatialPartitionAxisAlignedBSP;

    enum Flag : int {
        kFlag_UsePVS = 0,
        kFlag_RenderBSPNodes = 1,
        kFlag_RenderOccludedBSPNodes = 2,
        kFlag_DropEditorObjects = 4,
        kFlag_FreezePVS = 5,
        kFlag_RenderOcclusionTesting = 6,
        kFlag_DisableOcclusion = 7,
        kFlagCount = 8
    };
    // Placement limits: a body is filed when its bounds radius is at most
    // this and each centre coordinate lies strictly inside +-kMaxCoordinate.
    static constexpr float kMaxPartitionRadius = 250.0f;
    static constexpr float kMaxCoordinate = 10000.0f;

    struct Stats {
        std::int32_t startNode = 0;
        matVector3 rootMin{0.0f, 0.0f, 0.0f};
        matVector3 rootMax{0.0f, 0.0f, 0.0f};
        int objectsInBSP = 0;
        int objectsNotInBSP = 0;
        int numNodes = 0;
        int maxDepth = 0;
        int numLeafNodes = 0;
        int frustumNodes = 0;
        int visibleNodes = 0;
        int cameraLeaf = 0;
        int occlusionQueries = 0;
        bool outOfDate = false;
    };

    // The caller's memory of IsOccluded: start node, last leaf and answer,
    // for one segment.
    struct OcclusionCache {
        bool needsStart = true;
        bool visible = true;
        std::int32_t startNode = 0;
        int lastLeaf = -1;
        std::int64_t bspStamp = 0;
        matVector3 a{0.0f, 0.0f, 0.0f};
        matVector3 b{0.0f, 0.0f, 0.0f};
    };

    // A body's or node's query and the frame it was last submitted in.
    struct OcclusionRecord {
        gfxOcclusionQuery* query = nullptr;
        int frame = 0;
    };

    BodyContainerAABSP();
    ~BodyContainerAABSP() override;

    void AddBody(SceneBody* pBody) override;
    bool RemoveBody(SceneBody* body) override;
    void UpdateBody(SceneBody* body) override;
    void Cull(gfxView* view) override;
    int Submit(gfxDisplayList& list) override;

    // False (and nothing visible) while the BSP is missing, locked or a PVS
    // is being built.
    bool CullForView(gfxView* view, BSP::ObjPred* extraPred, BSP::ObjFunc* extraFunc);
    void CullVisibleBodies(gfxView* view, BSP::ObjPred* extraPred, BSP::ObjFunc* extraFunc);

    int GetLeafIndexAtPos(const matVector3& pos);
    bool GetPosAtLeafIndex(int leaf, matVector3& out);
    // Whether the cache's segment cannot be seen from the leaf (negative:
    // the camera leaf). Never true without a BSP, a PVS or a leaf in range.
    bool IsOccluded(OcclusionCache& cache, int leaf);

    // The nearest body the ray (unit direction, length in the record's
    // distance) hits with the mask (255: each body's own), in ray order
    // through the tree, then among the bodies kept outside it; bodies the
    // predicate refuses are skipped.
    bool Pick(gfxPickRecord& query, int mask, BSP::ObjPred* predicate);

    // Hardware occlusion queries. An index from the free stack, or a new
    // query; -1 when none can be made or the top of the stack is still in
    // flight (it goes back on top).
    int GetOcclusionQueryIndex();
    // Queues the box of the body's local bounds (or the node's box) with
    // its query for this frame's occlusion geometry.
    bool SubmitOcclusionQuery(SceneBody* body);
    bool SubmitOcclusionQuery(std::int32_t nodeId);
    OcclusionRecord LookupOcclusionQuery(SceneBody* body) const;
    OcclusionRecord LookupOcclusionQuery(std::int32_t nodeId) const;
    void ReleaseOcclusionQuery(SceneBody* body);
    void ReleaseOcclusionQuery(std::int32_t nodeId);
    void ReleaseAllOcclusionQueries();
    // The queued boxes, drawn without colour unless "Render Occlusion Testing".
    void SubmitOcclusionGeometry(gfxDisplayList& list);
    int GetNumOcclusionRecords() const { return int(m_queries.size()); }
    const std::vector<int>& GetFreeOcclusionQueries() const { return m_freeQueries; }
    // Null until the first box is queued (or while no device exists).
    RepeatedOcclusionTestingGeoPiece* GetOcclusionPiece() const { return m_occlusionPiece; }
    // The red (visible) and green (PVS-culled) node-box pieces of the last
    // submission; null until bits 1 or 2 were first drawn.
    RepeatedGeoPiece* GetNodeBoxPiece(bool culled) const { return culled ? m_culledNodePiece : m_nodePiece; }

    void GatherStatistics(BSP::ProgressReporter* progress);
    void ResetBSP();
    // Builds the tree over the filed bodies (and, with bounds, over the
    // whole world box) and gives it an empty PVS.
    void ConstructBSP(const BSP::ConstructionParams& params, BSP::ProgressReporter* progress,
                      const matVector3* worldMin = nullptr, const matVector3* worldMax = nullptr);
    bool LoadFromSerializer(Serializer& s);
    bool SaveToSerializer(Serializer& s);

    // The potentially visible sets computed from the built tree (see
    // bodycontaineraabsp_buildpvs.h); false without a tree or when
    // cancelled. Ordinary culls yield nothing while it runs.
    bool BuildPVS(const PVSBuildParams& params);
    // The visible bodies that are opaque (opacity x fade above 0.99), and
    // the queued occlusion boxes, unlit.
    void SubmitForPVS(gfxDisplayList& list, bool bodies, bool queries);
    // Node queries for the frustum nodes from the cursor on whose leaf is
    // not in `visible` yet, at most `limit`; true once the list's end is reached.
    bool SubmitNodeQueries(const BitSetRT& visible, std::size_t& cursor, int limit);
    // Every node query's answer: more than 13 pixels puts its leaf into
    // `visible`. False at once for a query that is not submitted or does
    // not finish.
    bool CollectNodeQueryResults(BitSetRT& visible);
    int GetNumNodeQueries() const { return int(m_nodeQueries.size()); }
    // Whether the visibility file holds this tree (same shape and bounds)
    // with a PVS; its strictly newer records are taken over on the way.
    bool CompareWithFile(const char* fileName);

    // Bits outside 0..7 are reported and ignored (a test answers false).
    void SetFlag(bool value, int bit);
    bool GetFlag(int bit) const;
    bool IsBSPConstructed() const { return m_bsp.IsBSPConstructed(); }
    BSP& GetBSP() { return m_bsp; }
    PVS* GetPVS() const { return m_pvs.get(); }
    const Stats& GetStats() const { return m_bspStats; }
    void SetStatisticsEnabled(bool on) { m_statistics = on; }
    void SetBuildingPVS(bool on) { m_buildingPVS = on; }
    bool IsBuildingPVS() const { return m_buildingPVS; }
    bool IsModified() const { return m_modified; }
    std::int64_t GetBSPTimeStamp() const { return m_bspTimeStamp; }
    const std::vector<std::int32_t>& GetFrustumNodes() const { return m_frustumNodes; }
    const std::vector<SceneBody*>& GetUnpartitionedBodies() const { return m_unpartitioned.Squeezed(); }
    int GetCameraLeaf() const { return m_cameraLeaf; }
    const BitSetRT* GetCameraPVS() const { return m_cameraPVS; }
    int GetCurrentFrame() const { return m_currentFrame; }
    void SetCurrentFrame(int frame) { m_currentFrame = frame; }

private:
    bool ComputePVS(const PVSBuildParams& params);
    void UpdateCameraLeaf(const matVector3& position);
    // The first leaf a segment touches from the start node, -1 for none.
    int FirstLeafOnSegment(std::int32_t start, const matVector3& a, const matVector3& b);
    bool CanPartition(SceneBody* body);
    // Whether the object's key lies wholly inside a built tree's root box
    // (always, without a tree: construction covers every object).
    bool InsideTree(const iSpatialObject& obj) const;
    void DestroySpatialObject(SceneBody* body);
    // Every body out of the lists, the tree and their queries at once, held
    // (acquired) and in the order of addition, for the paths that put them
    // all back.
    std::vector<SceneBody*> TakeAllBodies();
    void ReleaseOcclusionQueryPvt(int index);
    bool QueueOcclusionBox(int index, const matTransform& xform);
    // The boxes are made on first use: a container that never draws them
    // needs neither a device nor their effects.
    bool MakeOcclusionBody();
    bool MakeNodeBodies();
    void SubmitNodeBoxes(gfxDisplayList& list);

    BSP m_bsp;
    std::int64_t m_bspTimeStamp = 0;
    std::unique_ptr<PVS> m_pvs;
    bool m_modified = false;
    bool m_buildingPVS = false;
    bool m_statistics = true;
    std::vector<std::int32_t> m_frustumNodes;
    std::vector<std::int32_t> m_scratch;
    Stats m_bspStats;
    BSP::ConstructionParams m_params;
    std::uint32_t m_flags = 0;
    // Squeezed by a const look at it.
    mutable BodyList m_unpartitioned;
    const BitSetRT* m_cameraPVS = nullptr;
    int m_cameraLeaf = 0;
    int m_currentFrame = 0;

    std::vector<OcclusionRecord> m_queries; // owns the queries
    std::vector<int> m_freeQueries;
    std::unordered_map<std::int32_t, int> m_nodeQueries{100};
    std::map<SceneBody*, int> m_bodyQueries;
    std::unique_ptr<gfxBody> m_nodeBoxes;
    std::unique_ptr<gfxBody> m_culledNodeBoxes;
    std::unique_ptr<gfxBody> m_occlusionBoxes;
    RepeatedGeoPiece* m_nodePiece = nullptr;
    RepeatedGeoPiece* m_culledNodePiece = nullptr;
    RepeatedOcclusionTestingGeoPiece* m_occlusionPiece = nullptr;
};

}  // namespace Morvane
