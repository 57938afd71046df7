/*
 * Files scene bodies in an axis-aligned BSP, so that culling and picking look only at the nodes a
 * view or ray meets. A body is held either by the tree, through a spatial object stored as its
 * scene manager data, or by a flat list that is tested one by one. A cull finds the camera's leaf,
 * gathers the nodes in the frustum, drops those missing from that leaf's visibility set and puts
 * the remaining bodies in the visible list, which Submit draws before the queued occlusion boxes.
 * Building, loading or resetting the tree takes care to replace the visibility sets and the tree's
 * stamp along with it.
 */
#include "client/mv/graphics/bodycontaineraabsp.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/repeatedgeopiece.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace Morvane {

namespace {

using BSP = SpatialPartitionAxisAlignedBSP;

// The tag decides whether the cast is made; an object with another tag gives null, which callers
// have to handle.
SceneBody* BodyOf(const iSpatialObject& obj)
{
    MV_REQUIRE(obj.GetTypeTag() == SpatialObjectType::SOSCENEBODY);
    return obj.GetTypeTag() == SOSCENEBODY ? static_cast<const SpatialObjectSceneBody&>(obj).GetSceneBody()
                                           : nullptr;
}

// Null means the body has no object in the tree. The cast is unchecked, so nothing but this
// container's spatial object may be stored in that field.
SpatialObjectSceneBody* SpatialOf(SceneBody* body)
{
    return body ? static_cast<SpatialObjectSceneBody*>(body->GetSceneManagerData()) : nullptr;
}

// Passes the nodes whose leaf is in the visibility set and counts them. Without a set every node
// passes; with one, a node that has no leaf index, or one beyond the set's size, is refused. The
// counter is zeroed on construction, so it covers a single walk.
class DropPVSCulledNodes : public BSP::NodePred {
public:
    DropPVSCulledNodes(const BitSetRT* pvs, int* counter) : m_pvs(pvs), m_numVisNodes(counter)
    {
        MV_REQUIRE(m_numVisNodes);
        if (m_numVisNodes)
            *m_numVisNodes = 0;
    }
    bool operator()(const BSP::NodeData& node) override
    {
        const int leaf = node.GetNodeStats().leafIndex;
        const bool accept = !m_pvs || (leaf >= 0 && std::uint32_t(leaf) < m_pvs->size() && m_pvs->Test(std::uint32_t(leaf)));
        if (accept && m_numVisNodes)
            ++*m_numVisNodes;
        return accept;
    }

private:
    const BitSetRT* m_pvs;
    int* m_numVisNodes;
};

class DontAcceptEmptyNodes : public BSP::NodePred {
public:
    bool operator()(const BSP::NodeData& node) override { return !node.GetObjects().empty(); }
};

class OnlySceneBodyObjs : public BSP::ObjPred {
public:
    bool operator()(const iSpatialObject& obj) override { return obj.GetTypeTag() == SOSCENEBODY; }
};

class DropEditorObjs : public BSP::ObjPred {
public:
    bool operator()(const iSpatialObject& obj) override
    {
        SceneBody* body = BodyOf(obj);
        return body && !body->BitFlagTest(SceneBody::eBitEditorObject);
    }
};

class FrustumCullObjs : public BSP::ObjPred {
public:
    explicit FrustumCullObjs(gfxView* view) : m_view(view) {}
    bool operator()(const iSpatialObject& obj) override
    {
        MV_REQUIRE(m_view);
        SceneBody* body = BodyOf(obj);
        gfxBody* g = body ? body->GetGfxBody() : nullptr;
        if (!m_view || !g)
            return false;
        // A body without extent cannot be classified and counts as visible. Written as a negation
        // so that a NaN radius also lands here.
        if (!(g->GetBounds().GetRadius() > 0.0f))
            return true;
        m_view->UpdateFrustum();
        return g->ClassifyAgainstPlanes(m_view->GetWorldPlanes()) != -1;
    }

private:
    gfxView* m_view;
};

class PutBodiesInVec : public BSP::ObjFunc {
public:
    explicit PutBodiesInVec(BodyList& out) : m_out(out) {}
    void operator()(iSpatialObject& obj) override
    {
        SceneBody* body = BodyOf(obj);
        if (!body)
            return;
        if (WorldSceneManager* world = body->GetWorld())
            body->SetVisibilityStamp(world->GetFrameCounter());
        m_out.PushBack(body);
    }

private:
    BodyList& m_out;
};

// The view's frustum as the BSP's inward-facing planes.
std::vector<BSP::Plane> FrustumPlanes(gfxView& view)
{
    view.UpdateFrustum();
    std::vector<BSP::Plane> planes;
    for (const D3DXPLANE& p : view.GetWorldPlanes())
        planes.push_back({p.a, p.b, p.c, p.d});
    return planes;
}

// The stamp of a newly built or loaded tree: the current time, but always
// after every stamp handed out before, so that a caller's occlusion cache
// made for the previous tree is never taken for the new one (two loads can
// fall in the same second). Main thread only, like the container.
std::int64_t NewTreeStamp()
{
    static std::int64_t s_last = 0;
    // If two trees are made at time 1000, the first gets 1000 and the second max(1000, 1001) =
    // 1001. The result is at least 1, so it never equals the 0 that marks a container without a
    // tree.
    s_last = std::max(std::int64_t(std::time(nullptr)), s_last + 1);
    return s_last;
}

// The PVS store as the serializer's framed object.
struct PVSBlock {
    // Holds only a reference, so the store must outlive the block.
    PVS& pvs;
    bool Serialize(Serializer& s) { return pvs.SerializerPut(s); }
    bool Unserialize(Serializer& s) { return pvs.SerializerGet(s); }
};

}  // namespace

// Occlusion starts disabled, and the flag has to be cleared before queries are requested. Without
// a tree, GatherStatistics merely resets the counters.
BodyContainerAABSP::BodyContainerAABSP()
{
    m_flags = 1u << kFlag_DisableOcclusion;
    GatherStatistics(nullptr);
}

// The tree lets go of its objects before they are deleted, so it never holds a dangling pointer. A
// body is not touched after its spatial object is deleted, since that may have been its last
// reference.
BodyContainerAABSP::~BodyContainerAABSP()
{
    ReleaseAllOcclusionQueries();
    m_pvs.reset();
    m_bsp.RemoveAllObjects();
    std::vector<SceneBody*> all;
    m_allBodies.AppendTo(all);
    for (SceneBody* body : all)
        if (SpatialObjectSceneBody* so = SpatialOf(body)) {
            body->SetSceneManagerData(nullptr);
            delete so;
        }
}

// Decides whether the tree can hold the body; one that fails goes to the flat list and is still
// drawn and picked.
bool BodyContainerAABSP::CanPartition(SceneBody* body)
{
    gfxBody* g = body->GetGfxBody();
    if (!g || body->BitFlagTest(SceneBody::eBitNoPartition))
        return false;
    const phyBoundingBox& bounds = g->GetBounds();
    // The negated comparison also turns away a NaN radius, which a plain "greater than" would let
    // through. The coordinate test below does the same for a NaN centre.
    if (bounds.IsEmpty() || !(bounds.GetRadius() <= kMaxPartitionRadius))
        return false;
    const matVector3 c = g->GetTransform().TransformPoint(bounds.GetCentre());
    for (float v : {c.x, c.y, c.z})
        if (!(v > -kMaxCoordinate && v < kMaxCoordinate))
            return false;
    return true;
}

void BodyContainerAABSP::AddBody(SceneBody* pBody)
{
    // A body that already has a spatial object is in this container, and adding it again would
    // overwrite the pointer that removal needs.
    MV_REQUIRE(pBody && pBody->GetSceneManagerData() == NULL);
    if (!pBody || pBody->GetSceneManagerData())
        return;
    if (CanPartition(pBody)) {
        auto* so = new SpatialObjectSceneBody(pBody);
        if (m_bsp.AddObject(so)) {
            // A built tree files a body outside its root box in no leaf, so
            // no cull would find it: it joins the bodies culled by frustum only.
            if (InsideTree(*so)) {
                pBody->SetSceneManagerData(so);
                m_bspStats.objectsInBSP = m_bsp.GetNumObjects();
            } else {
                m_bsp.RemoveObject(so);
                delete so;
            }
        } else {
            delete so;
        }
    }
    // A null pointer here covers each way of not being in the tree: unsuitable, refused by
    // AddObject, or outside the root box. The counter must move together with the flat list.
    if (!pBody->GetSceneManagerData()) {
        m_unpartitioned.PushBack(pBody);
        ++m_bspStats.objectsNotInBSP;
    }
    BodyContainer::AddBody(pBody);
    m_modified = true;
}

// Call it only after the object has left the tree, which would otherwise keep a dangling pointer.
// The body must not be null, but it may lack a spatial object, as deleting null does nothing.
void BodyContainerAABSP::DestroySpatialObject(SceneBody* body)
{
    SpatialObjectSceneBody* so = SpatialOf(body);
    body->SetSceneManagerData(nullptr);
    // The spatial object's reference may be the body's last.
    delete so;
}

// The spatial pointer tells which of the two stores holds the body, and the result comes from that
// store.
bool BodyContainerAABSP::RemoveBody(SceneBody* body)
{
    if (!body)
        return false;
    bool removed = false;
    SpatialObjectSceneBody* so = SpatialOf(body);
    if (so) {
        removed = m_bsp.RemoveObject(so);
        m_bspStats.objectsInBSP = m_bsp.GetNumObjects();
    } else {
        removed = m_unpartitioned.Remove(body);
        if (removed)
            --m_bspStats.objectsNotInBSP;
    }
    // Keeps the body alive through the steps below, since deleting the spatial object may drop its
    // last other reference. After the matching Release the body may be gone.
    body->Acquire();
    ReleaseOcclusionQuery(body);
    BodyContainer::RemoveBody(body);
    DestroySpatialObject(body);
    m_modified = true;
    body->Release();
    return removed;
}

// True only when the whole key box lies in the root box, edges included: with a root from 0 to 100
// on x, an object from 95 to 105 is outside. Before construction there is no root box, so
// everything counts as inside.
bool BodyContainerAABSP::InsideTree(const iSpatialObject& obj) const
{
    if (!m_bsp.IsBSPConstructed())
        return true;
    const BSP::NodeStats& root = m_bsp.GetNodeStats(0);
    const SpatialKey& k = obj.GetKey();
    const auto inside = [&root](const matVector3& p) {
        return root.boxMin.x <= p.x && p.x <= root.boxMax.x && root.boxMin.y <= p.y && p.y <= root.boxMax.y &&
               root.boxMin.z <= p.z && p.z <= root.boxMax.z;
    };
    return inside(k.min) && inside(k.max);
}

// The key is refreshed first because InsideTree reads it. The move to the flat list goes one way:
// coming back inside the root box does not return the body to the tree, which happens only when it
// is added again, as in ResetBSP.
void BodyContainerAABSP::UpdateBody(SceneBody* body)
{
    SpatialObjectSceneBody* so = SpatialOf(body);
    if (so) {
        so->UpdateKey();
        // Likewise a body that has moved out of the root box.
        if (!InsideTree(*so)) {
            // The flat list needs the body after its spatial object, and perhaps its last
            // reference, is gone.
            body->Acquire();
            m_bsp.RemoveObject(so);
            m_bspStats.objectsInBSP = m_bsp.GetNumObjects();
            DestroySpatialObject(body);
            m_unpartitioned.PushBack(body);
            ++m_bspStats.objectsNotInBSP;
            body->Release();
        }
    }
    m_modified = true;
}

// Until a tree is built this is the base class's plain cull over all bodies. While the tree is
// locked or the visibility sets are being computed nothing is visible, and both result lists are
// emptied so that no old frame is drawn.
void BodyContainerAABSP::Cull(gfxView* view)
{
    if (!m_bsp.IsBSPConstructed()) {
        BodyContainer::Cull(view);
        return;
    }
    if (m_bsp.IsBSPLocked() || m_buildingPVS || !view) {
        m_frustumNodes.clear();
        m_visibleBodies.Clear();
        return;
    }
    GraphicsUtil::DistanceCullObjs distance(this, view);
    CullVisibleBodies(view, &distance, nullptr);
}

// Unlike Cull it never falls back on the plain cull: without a usable tree it leaves the results
// empty and returns false. Distance fading is not applied here unless extraPred does it.
bool BodyContainerAABSP::CullForView(gfxView* view, BSP::ObjPred* extraPred, BSP::ObjFunc* extraFunc)
{
    if (m_bsp.IsBSPConstructed() && !m_bsp.IsBSPLocked() && !m_buildingPVS && view) {
        CullVisibleBodies(view, extraPred, extraFunc);
        return true;
    }
    m_frustumNodes.clear();
    m_visibleBodies.Clear();
    return false;
}

// Gives the first leaf in the order the tree lists the nodes, or -1 when there is none. With a
// equal to b it finds the leaf at a point. It overwrites m_scratch, so no caller may keep earlier
// results there.
int BodyContainerAABSP::FirstLeafOnSegment(std::int32_t start, const matVector3& a, const matVector3& b)
{
    m_scratch.clear();
    std::int32_t home = 0;
    m_bsp.GatherNodesOnSegment(start, a, b, m_scratch, home, nullptr);
    for (std::int32_t id : m_scratch)
        if (m_bsp.IsValidNodeID(id) && m_bsp.GetNodeStats(id).leafIndex >= 0)
            return m_bsp.GetNodeStats(id).leafIndex;
    return -1;
}

// Chooses the visibility set for this cull; a null m_cameraPVS means nodes are not filtered by
// one. The recorded leaf is the fallback, used while kFlag_FreezePVS is set and when the position
// lies in no leaf.
void BodyContainerAABSP::UpdateCameraLeaf(const matVector3& position)
{
    m_cameraPVS = nullptr;
    m_cameraLeaf = 0;
    int leaf = m_bspStats.cameraLeaf;
    if (!m_bsp.IsBSPConstructed()) {
        leaf = -1;
    } else if (!GetFlag(kFlag_FreezePVS)) {
        // Starts from the node found last time, climbs until a node contains the position and then
        // descends, which is short when the camera has moved little. An id that is no longer valid
        // falls back to the root.
        std::int32_t start = m_bsp.IsValidNodeID(m_bspStats.startNode) ? m_bspStats.startNode : 0;
        start = m_bsp.FindContainingAncestor(start, position, position);
        start = m_bsp.FindHomeNode(start, position, position);
        m_bspStats.startNode = start;
        const int found = FirstLeafOnSegment(start, position, position);
        if (found >= 0)
            leaf = found;
    }
    if (GetFlag(kFlag_UsePVS) && m_pvs && leaf >= 0) {
        m_cameraLeaf = leaf;
        // This points into m_pvs, so code that replaces the store must also null m_cameraPVS.
        m_cameraPVS = &m_pvs->GetPVS(std::uint32_t(leaf));
    }
    if (m_statistics)
        m_bspStats.cameraLeaf = leaf;
}

// Collects the visible bodies from the tree and the flat list with one shared predicate chain. The
// predicates and functors point at each other as locals, so they must all live until both walks
// are done.
void BodyContainerAABSP::CullVisibleBodies(gfxView* view, BSP::ObjPred* extraPred, BSP::ObjFunc* extraFunc)
{
    MV_REQUIRE(view);
    if (!view)
        return;
    UpdateCameraLeaf(view->GetCamera().GetPosition());
    m_frustumNodes.clear();
    m_visibleBodies.Clear();

    int localCounter = 0;
    // The predicate demands a counter, so with statistics off it counts into a local that is
    // thrown away.
    DropPVSCulledNodes nodePred(m_cameraPVS, m_statistics ? &m_bspStats.visibleNodes : &localCounter);

    OnlySceneBodyObjs onlyBodies;
    DropEditorObjs noEditor;
    FrustumCullObjs frustum(view);
    GraphicsUtil::AlwaysObjs always;
    BSP::ObjPred* extra = extraPred ? extraPred : &always;
    // Read from the outside in, the chain is type tag, editor flag if kFlag_DropEditorObjects is
    // set, frustum, then the caller's predicate. The tag comes first because the later tests take
    // the object for a scene body.
    GraphicsUtil::Pred_AND withFrustum(&frustum, extra);
    GraphicsUtil::Pred_AND editorThen(&noEditor, &withFrustum);
    GraphicsUtil::Pred_AND chain(&onlyBodies, GetFlag(kFlag_DropEditorObjects) ? static_cast<BSP::ObjPred*>(&editorThen)
                                                                             : &withFrustum);

    PutBodiesInVec put(m_visibleBodies);
    GraphicsUtil::Compose2Func both(&put, extraFunc);
    BSP::ObjFunc* func = extraFunc ? static_cast<BSP::ObjFunc*>(&both) : &put;

    if (m_bsp.IsBSPConstructed()) {
        const std::vector<BSP::Plane> planes = FrustumPlanes(*view);
        DontAcceptEmptyNodes nonEmpty;
        // The visibility computation asks about every leaf in view, also
        // those without bodies yet: a body entering one later must not be
        // hidden by a set that never looked at it.
        m_bsp.GatherNodesInVolume(0, planes, m_frustumNodes, m_buildingPVS ? nullptr : &nonEmpty);
    }
    if (m_statistics)
        m_bspStats.frustumNodes = int(m_frustumNodes.size());
    // The fresh stamp lets an object filed in several nodes be handled once in this walk.
    if (m_bsp.IsBSPConstructed())
        m_bsp.ForEachObjectInNodes(m_bsp.NewStamp(), m_frustumNodes, *func, &chain, &nodePred);
    // A temporary wrapper lets these bodies go through the same chain and functor as those in the
    // tree. They belong to no node, so the visibility set does not apply to them.
    m_unpartitioned.ForEach([&](SceneBody* body) {
        SpatialObjectSceneBodyDummy dummy(body);
        if (chain(dummy))
            (*func)(dummy);
    });
}

// The frame number comes from the first body's world and is written into the records of later
// occlusion queries. With no bodies, or no world, the earlier number stays.
int BodyContainerAABSP::Submit(gfxDisplayList& list)
{
    if (WorldSceneManager* world = m_allBodies.Empty() ? nullptr : m_allBodies.Front()->GetWorld())
        m_currentFrame = world->GetFrameCounter();
    const int r = BodyContainer::Submit(list);
    // After the bodies, so each query measures its box against their depth.
    SubmitOcclusionGeometry(list);
    if (GetFlag(kFlag_RenderBSPNodes) || GetFlag(kFlag_RenderOccludedBSPNodes))
        SubmitNodeBoxes(list);
    return r;
}

int BodyContainerAABSP::GetLeafIndexAtPos(const matVector3& pos)
{
    MV_REQUIRE(IsBSPConstructed());
    if (!IsBSPConstructed())
        return -1;
    return FirstLeafOnSegment(0, pos, pos);
}

// Searches all nodes in turn and gives the middle of the leaf's box: a box from 0 to 10 on x gives
// 5. The output is left untouched when the leaf is not found.
bool BodyContainerAABSP::GetPosAtLeafIndex(int leaf, matVector3& out)
{
    MV_REQUIRE(IsBSPConstructed());
    for (int id = 0; id < m_bsp.GetNumNodes(); ++id) {
        const BSP::NodeStats& n = m_bsp.GetNodeStats(id);
        if (n.leafIndex == leaf) {
            out = (n.boxMin + n.boxMax) * 0.5f;
            return true;
        }
    }
    return false;
}

// Tells whether the segment a to b in the cache is hidden from a leaf; a negative leaf means the
// camera's. Without a tree or visibility sets, or for a leaf out of range, nothing counts as
// occluded.
bool BodyContainerAABSP::IsOccluded(OcclusionCache& cache, int leaf)
{
    if (!IsBSPConstructed() || !m_pvs)
        return false;
    // Node ids and leaf numbers belong to one tree, so a cache stamped for another one starts
    // afresh.
    if (cache.bspStamp != m_bspTimeStamp) {
        cache.bspStamp = m_bspTimeStamp;
        cache.needsStart = true;
        cache.visible = true;
        cache.startNode = 0;
        cache.lastLeaf = -1;
    }
    if (leaf < 0)
        leaf = m_cameraLeaf;
    if (leaf >= m_bspStats.numLeafNodes)
        return false;
    // A caller that changes a or b must set needsStart again. Otherwise the old start node is
    // used, and a repeated question about the same leaf returns the old answer without looking at
    // the segment.
    if (cache.needsStart) {
        cache.startNode = m_bsp.FindHomeNode(0, cache.a, cache.b);
        cache.needsStart = false;
    } else if (leaf == cache.lastLeaf) {
        return !cache.visible;
    }
    cache.lastLeaf = leaf;
    const BitSetRT& pvs = m_pvs->GetPVS(std::uint32_t(leaf));
    MV_ENSURE(m_pvs->GetSize() == std::uint32_t(m_bspStats.numLeafNodes));
    cache.visible = false;
    m_scratch.clear();
    std::int32_t home = 0;
    m_bsp.GatherNodesOnSegment(cache.startNode, cache.a, cache.b, m_scratch, home, nullptr);
    // One leaf in the set is enough. If the segment crosses leaves 4 and 7 and the set holds only
    // 7, then 4 fails, 7 makes it visible, and the result is false.
    for (std::int32_t id : m_scratch) {
        const int l = m_bsp.GetNodeStats(id).leafIndex;
        if (l >= 0 && std::uint32_t(l) < pvs.size() && pvs.Test(std::uint32_t(l))) {
            cache.visible = true;
            break;
        }
    }
    return !cache.visible;
}

namespace {

class PickBodies : public BSP::ObjFunc {
public:
    PickBodies(gfxPickRecord& query, int mask) : m_query(query), m_mask(mask) {}
    void operator()(Morvane::iSpatialObject& obj) override
    {
        SceneBody* body = BodyOf(obj);
        gfxBody* g = body ? body->GetGfxBody() : nullptr;
        if (!g)
            return;
        // A mask of 255 stands for the body's own pick mask; other values apply to every body
        // alike.
        const int mask = m_mask == 255 ? body->GetEffectivePickMask() : m_mask;
        if (g->PickDetailed(mask, m_query))
            found = true;
    }
    bool found = false;

private:
    gfxPickRecord& m_query;
    int m_mask;
};

class PickableBodies : public BSP::ObjPred {
public:
    explicit PickableBodies(BSP::ObjPred* extra) : m_extra(extra) {}
    bool operator()(const Morvane::iSpatialObject& obj) override
    {
        return obj.GetTypeTag() == SOSCENEBODY && (!m_extra || (*m_extra)(obj));
    }

private:
    BSP::ObjPred* m_extra;
};

// Per node in ray order: its objects not seen yet; stops once a hit lies
// inside the node (a hit outside it may still lose to one further on).
class PickNodePred : public BSP::NodePred {
public:
    PickNodePred(BSP& bsp, std::int32_t stamp, PickBodies& func, PickableBodies& pred, const gfxPickRecord& query)
        : m_bsp(bsp), m_stamp(stamp), m_func(func), m_pred(pred), m_query(query)
    {
    }
    bool operator()(const BSP::NodeData& node) override
    {
        m_bsp.ForEachObjectInNode(node.GetNodeStats().nodeID, m_func, &m_pred, m_stamp);
        if (!m_func.found)
            return true;
        // The found flag stays set from earlier nodes, so each later node is compared with the
        // current hit. A hit at x = 12 found through a node spanning 0 to 10 does not stop the
        // walk, but the next node, spanning 10 to 20, does.
        const BSP::NodeStats& n = node.GetNodeStats();
        const matVector3& p = m_query.hitPoint;
        const bool inside = p.x >= n.boxMin.x && p.x <= n.boxMax.x && p.y >= n.boxMin.y && p.y <= n.boxMax.y &&
                            p.z >= n.boxMin.z && p.z <= n.boxMax.z;
        return !inside;
    }

private:
    BSP& m_bsp;
    std::int32_t m_stamp;
    PickBodies& m_func;
    PickableBodies& m_pred;
    const gfxPickRecord& m_query;
};

}  // namespace

bool BodyContainerAABSP::Pick(gfxPickRecord& query, int mask, BSP::ObjPred* predicate)
{
    MV_REQUIRE(IsBSPConstructed());
    if (!IsBSPConstructed())
        return false;
    // The hit point must be requested before the walk, because PickNodePred reads it to decide
    // when to stop. The flags stay set in the caller's record.
    query.flags |= gfxPickNearer | gfxPickHitPoint;
    PickBodies func(query, mask);
    PickableBodies pred(predicate);
    PickNodePred nodes(m_bsp, m_bsp.NewStamp(), func, pred, query);
    m_bsp.PickNodes(query.origin, query.direction, &nodes, 0.0f, query.distance);
    // Bodies outside the tree are in the world too: the camera must not pass
    // through them, nor a click miss them. Each keeps a hit only when nearer.
    m_unpartitioned.ForEach([&](SceneBody* body) {
        SpatialObjectSceneBodyDummy dummy(body);
        if (pred(dummy))
            func(dummy);
    });
    return func.found;
}

// Starts from blank statistics, which also resets the camera leaf and start node. Without a tree
// the body counts stay 0, so ResetBSP and LoadFromSerializer call it while the container is empty
// and let AddBody count the bodies again.
void BodyContainerAABSP::GatherStatistics(BSP::ProgressReporter* progress)
{
    if (progress)
        progress->ReportProgress(1.0f, "Gathering BSP Statistics...");
    m_bspStats = Stats();
    if (!m_bsp.IsBSPConstructed())
        return;
    m_params = m_bsp.GetConstructionParams();
    m_bspStats.outOfDate = m_bsp.IsBSPOutOfDate();
    const BSP::NodeStats& root = m_bsp.GetNodeStats(0);
    m_bspStats.rootMin = root.boxMin;
    m_bspStats.rootMax = root.boxMax;
    m_bspStats.objectsInBSP = m_bsp.GetNumObjects();
    m_bspStats.objectsNotInBSP = int(m_unpartitioned.Size());
    // Iterative walk: the tree's links were validated when it was read.
    std::vector<std::pair<std::int32_t, int>> stack{{0, 1}};
    // The bound on the node count ends the walk even if links formed a loop. The root has depth 1,
    // so a root with two leaves gives 3 nodes, 2 leaves and a depth of 2.
    while (!stack.empty() && m_bspStats.numNodes <= m_bsp.GetNumNodes()) {
        auto [id, depth] = stack.back();
        stack.pop_back();
        if (!m_bsp.IsValidNodeID(id))
            continue;
        ++m_bspStats.numNodes;
        m_bspStats.maxDepth = std::max(m_bspStats.maxDepth, depth);
        const BSP::NodeStats& n = m_bsp.GetNodeStats(id);
        if (n.frontID == -1) {
            ++m_bspStats.numLeafNodes;
            continue;
        }
        stack.push_back({n.backID, depth + 1});
        stack.push_back({n.frontID, depth + 1});
    }
}

// Empties the container but leaves a built tree standing, without objects. Each returned body
// carries a reference taken before its spatial object goes; the caller adds the body back and then
// releases it.
std::vector<SceneBody*> BodyContainerAABSP::TakeAllBodies()
{
    std::vector<SceneBody*> snapshot;
    m_allBodies.AppendTo(snapshot);
    for (SceneBody* b : snapshot)
        b->Acquire();
    // In the order of the lists, as removing them one by one would: the
    // queries go back on the free stack in that order.
    for (SceneBody* b : snapshot)
        ReleaseOcclusionQuery(b);
    // A built tree is cleared after this anyway. Without one each removal
    // is O(1), and the object ids freed in this order are those a later
    // construction hands out again.
    if (m_bsp.IsBSPConstructed()) {
        m_bsp.RemoveAllObjects();
    } else {
        for (SceneBody* b : snapshot)
            if (SpatialObjectSceneBody* so = SpatialOf(b))
                m_bsp.RemoveObject(so);
    }
    for (SceneBody* b : snapshot)
        DestroySpatialObject(b);
    m_allBodies.Clear();
    m_visibleBodies.Clear();
    m_unpartitioned.Clear();
    m_bspStats.objectsInBSP = m_bsp.GetNumObjects();
    m_bspStats.objectsNotInBSP = 0;
    m_modified = true;
    return snapshot;
}

// Bodies leave before the tree is cleared and return after it, so AddBody files them as for a tree
// not yet built. The stamp of 0 makes caches filled for the old tree differ from the container's.
void BodyContainerAABSP::ResetBSP()
{
    if (!m_bsp.IsBSPConstructed())
        return;
    std::vector<SceneBody*> snapshot = TakeAllBodies();
    m_pvs.reset();
    m_cameraPVS = nullptr;
    m_bsp.Clear();
    m_bspTimeStamp = 0;
    GatherStatistics(nullptr);
    for (SceneBody* b : snapshot) {
        AddBody(b);
        b->Release();
    }
}

// Builds the tree from the objects already added; bodies in the flat list stay there. The old
// visibility sets go first, since their leaf numbers mean nothing in the new tree.
void BodyContainerAABSP::ConstructBSP(const BSP::ConstructionParams& params, BSP::ProgressReporter* progress,
                                      const matVector3* worldMin, const matVector3* worldMax)
{
    if (progress)
        progress->ReportProgress(0.0f, "Preparing for BSP construction...");
    m_pvs.reset();
    m_cameraPVS = nullptr;
    std::vector<SpatialObjectDummy*> corners;
    if (worldMin && worldMax) {
        const matVector3& lo = *worldMin;
        const matVector3& hi = *worldMax;
        // Point objects stretch the extent of the tree's contents to the given world. A world from
        // (0, 0, 0) to (10, 10, 5) adds those two points, (0, 0, 5) and (10, 10, 0). They are
        // needed only during construction and are removed straight after it.
        for (const matVector3& p : {lo, hi, matVector3(lo.x, lo.y, hi.z), matVector3(hi.x, hi.y, lo.z)}) {
            auto* d = new SpatialObjectDummy(SpatialKey(p, p));
            if (m_bsp.AddObject(d))
                corners.push_back(d);
            else
                delete d;
        }
    }
    m_bsp.ConstructBSP(params, progress);
    for (SpatialObjectDummy* d : corners) {
        m_bsp.RemoveObject(d);
        delete d;
    }
    GatherStatistics(progress);
    // One set per leaf, so the leaves must have been counted by GatherStatistics just before.
    m_pvs = std::make_unique<PVS>(std::uint32_t(m_bspStats.numLeafNodes));
    m_modified = true;
    m_bspStats.startNode = 0;
    m_bspTimeStamp = NewTreeStamp();
}

// Replaces tree and visibility sets with those of the stream while keeping the container's own
// bodies. A stream without a tree is still a valid load. On failure the container ends without a
// tree or sets, yet still with its bodies.
bool BodyContainerAABSP::LoadFromSerializer(Serializer& s)
{
    std::vector<SceneBody*> snapshot = TakeAllBodies();
    if (m_bsp.IsBSPConstructed())
        m_bsp.Clear();
    m_bspStats.startNode = 0;
    m_cameraPVS = nullptr;

    std::int32_t version = 0;
    bool ok = s.ReadInt32(version) && version == 1;
    bool hasBSP = false;
    bool bspRead = false;
    if (ok && s.ReadBool(hasBSP) && hasBSP)
        bspRead = s.ReadObject(m_bsp) && !s.IsFailed();
    bool hasPVS = false;
    if (ok)
        ok = s.ReadBool(hasPVS) != 0;
    m_pvs.reset();
    // The sets are meaningful only with the tree they were made for. They are read into a local
    // store, which becomes the member only once the flag after them has been read too.
    if (ok && bspRead && hasPVS) {
        auto pvs = std::make_unique<PVS>(0);
        PVSBlock block{*pvs};
        bool modified = false;
        if (s.ReadObject(block) && s.ReadBool(modified)) {
            m_modified = modified;
            m_pvs = std::move(pvs);
            SetFlag(true, kFlag_UsePVS);
        }
    }
    ok = ok && !s.IsFailed();
    if (ok) {
        m_bspTimeStamp = NewTreeStamp();
        GatherStatistics(nullptr);
        // A set per leaf, or none: a store of another size could only be
        // indexed out of range.
        if (m_pvs && m_pvs->GetSize() != std::uint32_t(m_bspStats.numLeafNodes))
            ok = false;
    }
    if (!ok) {
        m_pvs.reset();
        SetFlag(false, kFlag_UsePVS);
        if (m_bsp.IsBSPConstructed())
            m_bsp.Clear();
        m_bspTimeStamp = 0;
        GatherStatistics(nullptr);
    }
    // Bodies return only when the tree is settled, because AddBody checks each against the root
    // box. This runs on success and failure alike, and the reference from TakeAllBodies is dropped
    // after the body is back.
    for (SceneBody* b : snapshot) {
        AddBody(b);
        b->Release();
    }
    return ok;
}

// The order must match LoadFromSerializer: version, tree flag, tree, set flag, sets, modified
// flag. The set flag is written even without a tree, since the reader expects it whenever the
// version fits.
bool BodyContainerAABSP::SaveToSerializer(Serializer& s)
{
    const bool hasBSP = m_bsp.IsBSPConstructed();
    bool ok = s.WriteInt32(1) && s.WriteBool(hasBSP);
    if (ok && hasBSP)
        ok = s.WriteObject(m_bsp) != 0;
    const bool hasPVS = hasBSP && m_pvs;
    ok = ok && s.WriteBool(hasPVS);
    if (ok && hasPVS) {
        PVSBlock block{*m_pvs};
        ok = s.WriteObject(block) && s.WriteBool(m_modified);
    }
    return ok && !s.IsFailed();
}

// Loads the file into a temporary container and checks that both trees have the same shape and
// root box. On a match it goes beyond comparing: the file's sets are handed to MergeNewer on this
// container's store, whose result is returned.
bool BodyContainerAABSP::CompareWithFile(const char* fileName)
{
    if (!fileName || !IsBSPConstructed() || !m_pvs)
        return false;
    BodyContainerAABSP other;
    SerializerInFile in(fileName, 0);
    Serializer s;
    if (!s.BeginRead(&in, Serializer::kTagged, 0))
        return false;
    const bool loaded = other.LoadFromSerializer(s);
    const bool ended = s.EndRead() != 0;
    if (!loaded || !ended || !other.m_pvs)
        return false;
    const Stats& a = m_bspStats;
    const Stats& b = other.m_bspStats;
    if (a.numNodes != b.numNodes || a.maxDepth != b.maxDepth || a.numLeafNodes != b.numLeafNodes)
        return false;
    auto close = [](float x, float y) {
        const float d = std::fabs(x - y);
        // The absolute limit serves values near zero, the relative one large ones: at 1000 a
        // difference of 0.0005 passes, as 0.001 is allowed.
        return d <= 1e-6f || d <= 1e-6f * std::max(std::fabs(x), std::fabs(y));
    };
    const float mine[6] = {a.rootMin.x, a.rootMin.y, a.rootMin.z, a.rootMax.x, a.rootMax.y, a.rootMax.z};
    const float theirs[6] = {b.rootMin.x, b.rootMin.y, b.rootMin.z, b.rootMax.x, b.rootMax.y, b.rootMax.z};
    for (int i = 0; i < 6; ++i)
        if (!close(mine[i], theirs[i]))
            return false;
    return m_pvs->MergeNewer(*other.m_pvs);
}

// Disabling occlusion deletes all queries at once, so a query pointer obtained through
// LookupOcclusionQuery must not be kept across this call.
void BodyContainerAABSP::SetFlag(bool value, int bit)
{
    MV_REQUIRE(bit >= 0 && bit < kFlagCount);
    if (bit < 0 || bit >= kFlagCount)
        return;
    if (value)
        m_flags |= 1u << bit;
    else
        m_flags &= ~(1u << bit);
    if (value && bit == kFlag_DisableOcclusion)
        ReleaseAllOcclusionQueries();
}

bool BodyContainerAABSP::GetFlag(int bit) const
{
    MV_REQUIRE(bit >= 0 && bit < kFlagCount);
    return bit >= 0 && bit < kFlagCount && ((m_flags >> bit) & 1u);
}

// ---- occlusion queries and the auxiliary boxes ----

namespace {

// The unit cube's corners; boxes are placed by scaling it to a box's size
// at its minimum corner.
const float kCube[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
// Twelve edges as index pairs: four around z = 0, four around z = 1 and four joining the two.
const std::uint16_t kCubeEdges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
// Two triangles a side, in the order z = 0, x = 0, z = 1, y = 1, x = 1, y = 0.
const std::uint16_t kCubeFaces[36] = {1, 3, 0, 1, 2, 3, 1, 4, 5, 1, 0, 4, 5, 7, 6, 5, 4, 7,
                                      6, 1, 5, 6, 2, 1, 6, 3, 2, 6, 7, 3, 7, 4, 3, 4, 0, 3};

// The count is of indices, while faces is the number of lines or triangles they form: 24 indices
// make 12 lines and 36 make 12 triangles. Without a device it fails, and the callers try again the
// next time they are asked.
bool SetCubeGeometry(gfxGeometryPiece& piece, const std::uint16_t* indices, std::uint32_t count, int faceType,
                     int faces)
{
    if (!gfxDevice::Get())
        return false;
    gfxVertexBuffer stream;
    gfxIndexBuffer index;
    if (stream.Create(effVertexDecl(D3DFVF_XYZ), 8, gfxBufferManaged, nullptr) < 0 ||
        stream.SetData(kCube, 8, sizeof kCube[0]) < 0 || index.Create(count, gfxBufferManaged, nullptr) < 0 ||
        index.SetData(indices, count) < 0)
        return false;
    piece.SetGeometry(stream.Get(), index.Get(), faces, faceType, 0);
    phyBoundingBox bounds;
    bounds.SetMinMax(matVector3(0, 0, 0), matVector3(1, 1, 1));
    piece.SetBounds(bounds);
    return true;
}

void SetMaterial(gfxGeometryPiece& piece, const float ambient[4], const float diffuse[4], const float emissive[4])
{
    piece.SetFlags(gfxPieceRefreshPending);
    piece.GetEffect().SetVector("MatAmbient", ambient);
    piece.GetEffect().SetVector("MatDiffuse", diffuse);
    piece.GetEffect().SetVector("MatEmissive", emissive);
}

// Puts the unit cube's corner (0, 0, 0) at the position and (1, 1, 1) at position plus size.
// Position 2 and size 3 on x cover 2 to 5.
matTransform BoxTransform(const matVector3& position, const matVector3& size)
{
    matTransform t;
    t.SetScale(size.x, size.y, size.z);
    t.SetPosition(position);
    return t;
}

}  // namespace

// Made on first use. The members are set only once the geometry exists, so a failed attempt is
// repeated later. The gfxBody takes over the piece and m_occlusionPiece is a plain pointer to it,
// valid as long as m_occlusionBoxes lives.
bool BodyContainerAABSP::MakeOcclusionBody()
{
    if (m_occlusionPiece)
        return true;
    auto piece = std::make_unique<RepeatedOcclusionTestingGeoPiece>();
    if (!SetCubeGeometry(*piece, kCubeFaces, 36, gfxFaceTriList, 12))
        return false;
    piece->GetEffect().Load(assId("MVOcclusionQuery.fx"));
    const float black[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1};
    SetMaterial(*piece, black, red, red);
    m_occlusionBoxes = std::make_unique<gfxBody>();
    m_occlusionPiece = piece.get();
    m_occlusionBoxes->AddPiece(piece.release());
    return true;
}

bool BodyContainerAABSP::MakeNodeBodies()
{
    if (m_nodePiece)
        return true;
    auto red = std::make_unique<RepeatedGeoPiece>();
    if (!SetCubeGeometry(*red, kCubeEdges, 24, gfxFaceLineList, 12))
        return false;
    red->GetEffect().Load(assId("MVMaterialNoMapStatic.fx"));
    const float black[4] = {0, 0, 0, 1}, redColour[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    SetMaterial(*red, black, black, redColour);
    GraphicsUtil::SetPiecePhase(red->GetEffect(), "Translucent");
    // The piece's bounds are a single unit cube and say nothing about where the listed boxes
    // stand, so culling by them could drop boxes that are in view.
    red->SetFrustumCulling(false);
    std::unique_ptr<RepeatedGeoPiece> greenPiece(static_cast<RepeatedGeoPiece*>(red->Clone()));
    // The clone needs its own effect, or setting green would recolour the red piece as well.
    greenPiece->GetEffect().MakeUnique();
    greenPiece->SetFlags(gfxPieceRefreshPending);
    greenPiece->GetEffect().SetVector("MatEmissive", green);
    m_nodeBoxes = std::make_unique<gfxBody>();
    m_culledNodeBoxes = std::make_unique<gfxBody>();
    m_nodePiece = red.get();
    m_culledNodePiece = greenPiece.get();
    m_nodeBoxes->AddPiece(red.release());
    m_culledNodeBoxes->AddPiece(greenPiece.release());
    return true;
}

// Shows the nodes of the last cull: red for those in the camera leaf's set, green for those
// outside it, each under its own flag. Without a set every node counts as inside. The lists are
// emptied first, so boxes do not pile up over the frames.
void BodyContainerAABSP::SubmitNodeBoxes(gfxDisplayList& list)
{
    if (!MakeNodeBodies())
        return;
    m_nodePiece->m_xforms.clear();
    m_culledNodePiece->m_xforms.clear();
    for (std::int32_t id : m_frustumNodes) {
        if (!m_bsp.IsValidNodeID(id))
            continue;
        const BSP::NodeStats& n = m_bsp.GetNodeStats(id);
        const int leaf = n.leafIndex;
        const bool inSet = !m_cameraPVS ||
                           (leaf >= 0 && std::uint32_t(leaf) < m_cameraPVS->size() && m_cameraPVS->Test(std::uint32_t(leaf)));
        const matTransform t = BoxTransform(n.boxMin, n.boxMax - n.boxMin);
        if (inSet && GetFlag(kFlag_RenderBSPNodes))
            m_nodePiece->m_xforms.push_back(t);
        else if (!inSet && GetFlag(kFlag_RenderOccludedBSPNodes))
            m_culledNodePiece->m_xforms.push_back(t);
    }
    if (!m_nodePiece->m_xforms.empty())
        m_nodeBoxes->SubmitGeometry(list);
    if (!m_culledNodePiece->m_xforms.empty())
        m_culledNodeBoxes->SubmitGeometry(list);
}

// Hands out an index into m_queries, or -1 when no query can be had. The most recently freed one
// is tried first, and a new query is made only when none is free. Indices remain valid while the
// pool grows, until ReleaseAllOcclusionQueries empties it.
int BodyContainerAABSP::GetOcclusionQueryIndex()
{
    MV_REQUIRE(GetFlag(kFlag_DisableOcclusion) == false);
    int index = -1;
    if (m_freeQueries.empty()) {
        auto* query = new PooledOcclusionQuery;
        if (!query->Initialize()) {
            delete query;
            return -1;
        }
        m_queries.push_back({query, 0});
        return int(m_queries.size()) - 1;
    }
    index = m_freeQueries.back();
    m_freeQueries.pop_back();
    gfxOcclusionQuery* q = m_queries[size_t(index)].query;
    if (q->IsInitialized()) {
        // Polls without waiting. Only the top of the free stack is tried; if its result is still
        // pending the caller goes without a query this time.
        const int status = q->Poll(false);
        if (status == gfxOcclusionQuery::eResultReady || status == gfxOcclusionQuery::eInitialized)
            return index;
    } else if (q->Initialize()) {
        return index;
    }
    // Still in flight (or lost): no query this time.
    m_freeQueries.push_back(index);
    return -1;
}

bool BodyContainerAABSP::QueueOcclusionBox(int index, const matTransform& xform)
{
    if (!MakeOcclusionBody())
        return false;
    RepeatedOcclusionTestingGeoPiece::Instance instance;
    instance.xform = xform;
    instance.query = m_queries[size_t(index)].query;
    m_occlusionPiece->m_instances.push_back(instance);
    return true;
}

// A body keeps the same query from its first call until it is released. The previous result must
// be in before the next call, as a query that is started or submitted cannot be begun again.
bool BodyContainerAABSP::SubmitOcclusionQuery(SceneBody* body)
{
    gfxBody* g = body ? body->GetGfxBody() : nullptr;
    if (!g)
        return false;
    auto it = m_bodyQueries.find(body);
    if (it == m_bodyQueries.end()) {
        const int index = GetOcclusionQueryIndex();
        if (index < 0)
            return false;
        it = m_bodyQueries.emplace(body, index).first;
    }
    // Taken only now, because GetOcclusionQueryIndex may grow m_queries and move its records.
    OcclusionRecord& record = m_queries[size_t(it->second)];
    gfxOcclusionQuery* query = record.query;
    MV_REQUIRE(query->IsInitialized() && (query->GetStatus() != gfxOcclusionQuery::eSubmitted) &&
               (query->GetStatus() != gfxOcclusionQuery::eStarted));
    record.frame = m_currentFrame;
    g->UpdateBounds();
    const phyBoundingBox& bounds = g->GetBounds();
    if (bounds.IsEmpty())
        return false;
    matTransform& bodyXform = g->GetTransform();
    // The cube is anchored at its minimum corner, so that corner is carried into the world and the
    // box is then turned about it with the body's orientation.
    matTransform t = BoxTransform(bodyXform.TransformPoint(bounds.GetMin()), bounds.GetMax() - bounds.GetMin());
    t.SetOrientation(bodyXform.GetOrientation());
    return QueueOcclusionBox(it->second, t);
}

// The same for a tree node, whose box is already axis-aligned in world space and needs no
// orientation.
bool BodyContainerAABSP::SubmitOcclusionQuery(std::int32_t nodeId)
{
    if (!m_bsp.IsValidNodeID(nodeId))
        return false;
    auto it = m_nodeQueries.find(nodeId);
    if (it == m_nodeQueries.end()) {
        const int index = GetOcclusionQueryIndex();
        if (index < 0)
            return false;
        it = m_nodeQueries.emplace(nodeId, index).first;
    }
    OcclusionRecord& record = m_queries[size_t(it->second)];
    gfxOcclusionQuery* query = record.query;
    MV_REQUIRE(query->IsInitialized() && (query->GetStatus() != gfxOcclusionQuery::eSubmitted) &&
               (query->GetStatus() != gfxOcclusionQuery::eStarted));
    record.frame = m_currentFrame;
    const BSP::NodeStats& n = m_bsp.GetNodeStats(nodeId);
    return QueueOcclusionBox(it->second, BoxTransform(n.boxMin, n.boxMax - n.boxMin));
}

// Returns a copy, with default values when the body has no query.
BodyContainerAABSP::OcclusionRecord BodyContainerAABSP::LookupOcclusionQuery(SceneBody* body) const
{
    auto it = m_bodyQueries.find(body);
    return it == m_bodyQueries.end() ? OcclusionRecord() : m_queries[size_t(it->second)];
}

BodyContainerAABSP::OcclusionRecord BodyContainerAABSP::LookupOcclusionQuery(std::int32_t nodeId) const
{
    auto it = m_nodeQueries.find(nodeId);
    return it == m_nodeQueries.end() ? OcclusionRecord() : m_queries[size_t(it->second)];
}

// Puts a query back on the free stack. The caller must have removed its own map entry first, or
// two owners could end up with one index.
void BodyContainerAABSP::ReleaseOcclusionQueryPvt(int index)
{
    MV_REQUIRE(index >= 0);
    if (index < 0 || size_t(index) >= m_queries.size())
        return;
    gfxOcclusionQuery* q = m_queries[size_t(index)].query;
    // A box still queued would run the query for whoever takes it next.
    if (m_occlusionPiece)
        m_occlusionPiece->ForgetQuery(q);
    // A query that cannot be initialized is not put back, so nobody draws it again; it stays in
    // m_queries until everything is released.
    if (!q->IsInitialized() && !q->Initialize())
        return;
    // A query that was begun but not ended is closed here, so that it can finish and be reused.
    if (q->Poll(false) == gfxOcclusionQuery::eStarted)
        q->IssueEnd();
    m_freeQueries.push_back(index);
}

void BodyContainerAABSP::ReleaseOcclusionQuery(SceneBody* body)
{
    auto it = m_bodyQueries.find(body);
    if (it == m_bodyQueries.end())
        return;
    const int index = it->second;
    m_bodyQueries.erase(it);
    ReleaseOcclusionQueryPvt(index);
}

void BodyContainerAABSP::ReleaseOcclusionQuery(std::int32_t nodeId)
{
    auto it = m_nodeQueries.find(nodeId);
    if (it == m_nodeQueries.end())
        return;
    const int index = it->second;
    m_nodeQueries.erase(it);
    ReleaseOcclusionQueryPvt(index);
}

// The maps and the free stack hold indices into m_queries, so they are emptied together with it.
void BodyContainerAABSP::ReleaseAllOcclusionQueries()
{
    m_freeQueries.clear();
    m_nodeQueries.clear();
    m_bodyQueries.clear();
    // Queued boxes point at the queries about to go.
    if (m_occlusionPiece)
        m_occlusionPiece->m_instances.clear();
    for (OcclusionRecord& r : m_queries) {
        r.query->ReleaseIfInitialized();
        // Every query here was made by GetOcclusionQueryIndex.
        delete static_cast<PooledOcclusionQuery*>(r.query);
    }
    m_queries.clear();
}

// Draws the queued boxes and records their number, which is read before submission so that it
// tells what was queued.
void BodyContainerAABSP::SubmitOcclusionGeometry(gfxDisplayList& list)
{
    const int count = m_occlusionPiece ? int(m_occlusionPiece->m_instances.size()) : 0;
    if (count > 0) {
        // The boxes are submitted either way, since the queries depend on them;
        // kFlag_RenderOcclusionTesting only changes the colour write value given to the effect.
        m_occlusionPiece->GetEffect().SetNamedValue("ColorWriteEnableVal",
                                                    GetFlag(kFlag_RenderOcclusionTesting) ? 15 : 0);
        m_occlusionPiece->SetFlags(gfxPieceRefreshPending);
        m_occlusionBoxes->SubmitGeometry(list);
    }
    if (m_statistics)
        m_bspStats.occlusionQueries = count;
}

}  // namespace Morvane
