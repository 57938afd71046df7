/*
 * Cuts space into a binary tree of axis-aligned boxes and files objects in the leaves that their
 * key boxes reach, so box, volume and ray searches can skip whole branches. Nodes sit in one
 * vector and refer to each other by index, with the root at 0; objects sit in a table whose index
 * is also stored in the object itself. A build puts the whole table into the root and splits
 * downwards; later adds, removals and moves repeat the same plane tests to find the same leaves.
 * Visit stamps keep an object or node met twice from being handled twice. Changes run under a lock
 * flag that does not nest, and a stored tree is checked before it is kept.
 */
#include "shared/mv/spatial/aabsp.h"

#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

// Any k other than 0 or 1 picks z, so an axis of kAxis_None has to be filtered out before it gets
// here.
float& At(matVector3& v, int k)
{
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

float At(const matVector3& v, int k)
{
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

// Classification against an axis-aligned plane: 3 spanning (touching
// counts), 1 front, 2 back.
int Classify(float a, float b, float position)
{
    // The product is negative when the ends lie on opposite sides and zero when one touches, so
    // the order of a and b does not matter. With position 5, the ends 2 and 8 give -9 and span, 5
    // and 8 give 0 and also span, 6 and 8 give 3 and are in front.
    const float da = a - position;
    const float db = b - position;
    if (da * db <= 0.0f)
        return 3;
    // Both ends are on the same side here, so the sign of one decides for both.
    return da > 0.0f ? 1 : 2;
}

bool StrictlyInside(const SpatialPartitionAxisAlignedBSP::NodeStats& n, const matVector3& p)
{
    return p.x > n.boxMin.x && p.x < n.boxMax.x && p.y > n.boxMin.y && p.y < n.boxMax.y && p.z > n.boxMin.z &&
           p.z < n.boxMax.z;
}

// The edges are widened to double before they are multiplied, so a huge box does not overflow
// float.
double Volume(const SpatialPartitionAxisAlignedBSP::NodeStats& n)
{
    return double(n.boxMax.x - n.boxMin.x) * double(n.boxMax.y - n.boxMin.y) * double(n.boxMax.z - n.boxMin.z);
}

// Shared default record for accessors that return a reference and are given a bad id. It is
// static, so the reference stays valid after the call.
const SpatialPartitionAxisAlignedBSP::NodeData& EmptyNode()
{
    static const SpatialPartitionAxisAlignedBSP::NodeData node;
    return node;
}

const SpatialPartitionAxisAlignedBSP::ObjectData& EmptyObject()
{
    static const SpatialPartitionAxisAlignedBSP::ObjectData entry;
    return entry;
}

}  // namespace

// State carried through one build. volume adds up the finished leaves and scale is one over the
// root volume, so their product is the share of space done. depth counts the SplitNode calls now
// open, and leafCounter numbers leaves in the order they are reached.
struct SpatialPartitionAxisAlignedBSP::Construction {
    ProgressReporter* reporter = nullptr;
    double scale = 0.0;
    double volume = 0.0;
    std::int32_t leafCounter = 0;
    int depth = 0;
    int depthLimit = 0;
    // Without a depth limit a split that leaves every id in both children is
    // refused, so coincident objects cannot split forever.
    bool unbounded = false;
    std::string text;
};

// Holds the lock for a block and releases it on each way out, early returns included. Since
// LockBSP requires the lock to be free, a method that opens one of these must not call another
// that does.
class SpatialPartitionAxisAlignedBSP::LockScope {
public:
    explicit LockScope(SpatialPartitionAxisAlignedBSP& bsp) : m_bsp(bsp) { m_bsp.LockBSP(); }
    ~LockScope() { m_bsp.UnlockBSP(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    SpatialPartitionAxisAlignedBSP& m_bsp;
};

// Floats are compared exactly, so a record with a NaN in its box or plane is unequal even to
// itself.
bool SpatialPartitionAxisAlignedBSP::NodeStats::operator==(const NodeStats& o) const
{
    return nodeID == o.nodeID && parentID == o.parentID && frontID == o.frontID && backID == o.backID &&
           numObjects == o.numObjects && leafIndex == o.leafIndex && boxMax.x == o.boxMax.x &&
           boxMax.y == o.boxMax.y && boxMax.z == o.boxMax.z && boxMin.x == o.boxMin.x && boxMin.y == o.boxMin.y &&
           boxMin.z == o.boxMin.z && splitAxis == o.splitAxis && splitPlaneD == o.splitPlaneD;
}

bool SpatialPartitionAxisAlignedBSP::ConstructionParams::operator==(const ConstructionParams& o) const
{
    return heuristic == o.heuristic && maxObjects == o.maxObjects && maxNodeSize.x == o.maxNodeSize.x &&
           maxNodeSize.y == o.maxNodeSize.y && maxNodeSize.z == o.maxNodeSize.z &&
           minNodeSize.x == o.minNodeSize.x && minNodeSize.y == o.minNodeSize.y &&
           minNodeSize.z == o.minNodeSize.z && maxDepth == o.maxDepth;
}

// ---- node records -----------------------------------------------------------

std::size_t SpatialPartitionAxisAlignedBSP::NodeData::Find(std::int32_t id)
{
    // Returns the position of the id, or the list size when it is absent. Short lists are scanned;
    // from kIndexedFrom entries on, a map from id to position is used and built only when a search
    // needs it.
    const std::size_t n = m_objectVec.size();
    if (n < kIndexedFrom) {
        // Cleared only when it holds something: clearing costs its buckets.
        if (!m_places.empty())
            m_places.clear();
        for (std::size_t i = 0; i < n; ++i) {
            ++m_searchSteps;
            if (m_objectVec[i] == id)
                return i;
        }
        return n;
    }
    // Construction fills m_objectVec directly, so a differing size is the sign that the map is
    // missing or stale. An edit that bypasses AddObject and RemoveObject but leaves the length
    // unchanged would not be noticed.
    if (m_places.size() != n) {
        m_places.clear();
        m_places.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            m_places.emplace(m_objectVec[i], std::uint32_t(i));
    }
    ++m_searchSteps;
    const auto at = m_places.find(id);
    return at == m_places.end() ? n : at->second;
}

// Refuses an id that is already listed. RemoveObject takes out a single entry, so a duplicate
// would outlive its removal.
void SpatialPartitionAxisAlignedBSP::NodeData::AddObject(std::int32_t id)
{
    const bool absent = Find(id) == m_objectVec.size();
    MV_REQUIRE(absent);
    if (!absent)
        return;
    // Find has just brought a map in use up to date, so one new pair keeps both sizes equal. The
    // size is read before push_back because with n entries the new id lands at position n.
    if (!m_places.empty())
        m_places.emplace(id, std::uint32_t(m_objectVec.size()));
    m_objectVec.push_back(id);
    ++m_stats.numObjects;
    MV_ENSURE(m_stats.numObjects == static_cast<int32_t>(m_objectVec.size()));
}

// Fills the gap with the last entry, so removal shifts nothing but the order of the list is not
// kept. Removing 9 from 7, 9, 4 leaves 7, 4.
bool SpatialPartitionAxisAlignedBSP::NodeData::RemoveObject(std::int32_t id)
{
    const std::size_t at = Find(id);
    if (at == m_objectVec.size())
        return false;
    const std::int32_t last = m_objectVec.back();
    m_objectVec[at] = last;
    m_objectVec.pop_back();
    // The moved entry is recorded before the id is erased. When the id is itself the last entry,
    // the first line writes it back and the second takes it out; in the other order it would stay
    // in the map.
    if (!m_places.empty()) {
        m_places[last] = std::uint32_t(at);
        m_places.erase(id);
    }
    --m_stats.numObjects;
    return true;
}

// Writes the shape of the node but not its object list or count, since ids mean nothing without
// the object table. The field order is the one Unserialize reads back.
bool SpatialPartitionAxisAlignedBSP::NodeData::Serialize(Serializer& s) const
{
    const NodeStats& n = m_stats;
    s.WriteUInt32(std::uint32_t(n.nodeID));
    s.WriteUInt32(std::uint32_t(n.parentID));
    s.WriteUInt32(std::uint32_t(n.frontID));
    s.WriteUInt32(std::uint32_t(n.backID));
    s.WriteUInt32(std::uint32_t(n.leafIndex));
    s.WriteFloat(n.boxMin.x);
    s.WriteFloat(n.boxMin.y);
    s.WriteFloat(n.boxMin.z);
    s.WriteFloat(n.boxMax.x);
    s.WriteFloat(n.boxMax.y);
    s.WriteFloat(n.boxMax.z);
    s.WriteInt32(n.splitAxis);
    return s.WriteFloat(n.splitPlaneD) != 0;
}

bool SpatialPartitionAxisAlignedBSP::NodeData::Unserialize(Serializer& s, std::int32_t version)
{
    if (version != 1)
        return false;
    std::uint32_t ids[5] = {};
    bool ok = true;
    // Once a read fails, the short circuit skips all later ones, and the record is left untouched
    // until everything has arrived.
    for (std::uint32_t& id : ids)
        ok = ok && s.ReadUInt32(id);
    float box[6] = {};
    for (float& f : box)
        ok = ok && s.ReadFloat(f);
    std::int32_t axis = 0;
    float d = 0.0f;
    ok = ok && s.ReadInt32(axis) && s.ReadFloat(d);
    if (!ok)
        return false;
    // Starting from defaults also resets numObjects, which is not in the stream, to match the list
    // emptied below.
    m_stats = NodeStats();
    m_stats.nodeID = std::int32_t(ids[0]);
    m_stats.parentID = std::int32_t(ids[1]);
    m_stats.frontID = std::int32_t(ids[2]);
    m_stats.backID = std::int32_t(ids[3]);
    m_stats.leafIndex = std::int32_t(ids[4]);
    m_stats.boxMin.Set(box[0], box[1], box[2]);
    m_stats.boxMax.Set(box[3], box[4], box[5]);
    m_stats.splitAxis = axis;
    m_stats.splitPlaneD = d;
    m_objectVec.clear();
    m_stamp = 0;
    return true;
}

// ---- partition ----------------------------------------------------------------

SpatialPartitionAxisAlignedBSP::SpatialPartitionAxisAlignedBSP() = default;

SpatialPartitionAxisAlignedBSP::~SpatialPartitionAxisAlignedBSP()
{
    if (m_numObjects != 0) {
        Clear();
        m_numObjects = 0;
    }
}

// The answer matters: DoAddObject takes the object out again when this returns false.
bool SpatialPartitionAxisAlignedBSP::OnObjectAdded(std::int32_t)
{
    return true;
}

bool SpatialPartitionAxisAlignedBSP::OnObjectRemoved(std::int32_t)
{
    return true;
}

// Sets a flag and does not wait. Locking twice breaks the contract rather than blocking, so this
// gives no exclusion between threads.
void SpatialPartitionAxisAlignedBSP::LockBSP()
{
    MV_REQUIRE(!IsBSPLocked());
    m_locked = true;
}

void SpatialPartitionAxisAlignedBSP::UnlockBSP()
{
    MV_REQUIRE(IsBSPLocked());
    m_locked = false;
}

// The sum is done unsigned because stepping past the largest signed value would be undefined. From
// -1 it gives 0, the stamp of a fresh record, so 1 is handed out instead.
std::int32_t SpatialPartitionAxisAlignedBSP::NewStamp()
{
    // Wraps as 32 bits; 0 is kept for "never visited".
    m_visitCounter = std::int32_t(std::uint32_t(m_visitCounter) + 1u);
    if (m_visitCounter == 0)
        m_visitCounter = 1;
    return m_visitCounter;
}

// A range check is not enough, as a released id keeps its slot in the table with a null object
// until it is reused.
bool SpatialPartitionAxisAlignedBSP::IsValidObjectID(std::int32_t id) const
{
    return id >= 0 && std::size_t(id) < m_objMap.size() && m_objMap[std::size_t(id)].m_object != nullptr;
}

bool SpatialPartitionAxisAlignedBSP::IsValidNodeID(std::int32_t id) const
{
    return id >= 0 && std::size_t(id) < m_nodeVec.size() && m_nodeVec[std::size_t(id)].m_stats.nodeID != -1;
}

// A bad id breaks the contract but still yields a readable empty entry. The reference points into
// m_objMap, so it must not be kept across an add, which may move the table.
const SpatialPartitionAxisAlignedBSP::ObjectData& SpatialPartitionAxisAlignedBSP::GetObjectData(std::int32_t id) const
{
    MV_REQUIRE(IsValidObjectID(id));
    return IsValidObjectID(id) ? m_objMap[std::size_t(id)] : EmptyObject();
}

const SpatialPartitionAxisAlignedBSP::NodeData& SpatialPartitionAxisAlignedBSP::GetNodeData(std::int32_t id) const
{
    MV_REQUIRE(IsValidNodeID(id));
    return IsValidNodeID(id) ? m_nodeVec[std::size_t(id)] : EmptyNode();
}

const SpatialPartitionAxisAlignedBSP::NodeStats& SpatialPartitionAxisAlignedBSP::GetNodeStats(std::int32_t id) const
{
    return GetNodeData(id).m_stats;
}

std::int32_t SpatialPartitionAxisAlignedBSP::GetObjectID(const iSpatialObject* pObj) const
{
    if (!pObj)
        return InvalidID;
    // The object carries its own table index, so no search is needed. The value is compared while
    // still unsigned and wide, so that narrowing cannot turn a huge one into a valid id.
    const std::uintptr_t data = pObj->GetSpatialPartitionData();
    const std::int32_t id = data < m_objMap.size() ? std::int32_t(data) : InvalidID;
    MV_REQUIRE(IsValidObjectID(id));
    if (!IsValidObjectID(id))
        return InvalidID;
    // An index in range may belong to some other object, for instance when this one is filed in a
    // different partition. Only the pointer in the table settles it.
    MV_REQUIRE(GetObjectData(id).GetObject() == pObj);
    return GetObjectData(id).GetObject() == pObj ? id : InvalidID;
}

// Makes the same check as GetObjectID but without contract checks, so it may be asked about
// objects that are not in this partition.
bool SpatialPartitionAxisAlignedBSP::ContainsObject(const iSpatialObject* object) const
{
    if (!object)
        return false;
    const std::uintptr_t data = object->GetSpatialPartitionData();
    return data < m_objMap.size() && m_objMap[std::size_t(data)].m_object == object;
}

// ---- object table ---------------------------------------------------------------

std::int32_t SpatialPartitionAxisAlignedBSP::AddObjToMap(iSpatialObject* object)
{
    MV_REQUIRE(IsBSPLocked());
    std::int32_t id;
    // The id released last is reused first, which keeps the table from growing while gaps remain.
    if (m_freeIDs.empty()) {
        id = std::int32_t(m_objMap.size());
        m_objMap.push_back(ObjectData());
    } else {
        id = m_freeIDs.back();
        m_freeIDs.pop_back();
    }
    ObjectData& e = m_objMap[std::size_t(id)];
    e.m_object = object;
    // Slots are reused, so both marks are set afresh: -1 means not filed under any node, 0 means
    // not yet visited.
    e.m_homeNode = -1;
    e.m_stamp = 0;
    object->SetSpatialPartitionData(std::uintptr_t(id));
    MV_ENSURE(IsValidObjectID(id));
    return id;
}

// Call this after RemoveObjectFromBSP, which still needs the key and home node behind the id. The
// id can be handed out again at once, so a leaf that went on listing it would then point to a
// different object.
void SpatialPartitionAxisAlignedBSP::RemoveObjFromMap(std::int32_t id)
{
    MV_REQUIRE(IsValidObjectID(id) && IsBSPLocked());
    if (!IsValidObjectID(id))
        return;
    m_freeIDs.push_back(id);
    m_objMap[std::size_t(id)] = ObjectData();
}

void SpatialPartitionAxisAlignedBSP::ClearObjMap()
{
    MV_REQUIRE(IsBSPLocked());
    m_objMap.clear();
    m_freeIDs.clear();
}

// Drops the nodes but keeps the objects. Home nodes are indices into the dropped vector, and
// SplitNode sets a home only where it finds -1, so they must be reset before a rebuild.
void SpatialPartitionAxisAlignedBSP::ClearBSP()
{
    MV_REQUIRE(IsBSPLocked());
    m_nodeVec.clear();
    for (ObjectData& e : m_objMap)
        e.m_homeNode = -1;
}

void SpatialPartitionAxisAlignedBSP::DestructBSP()
{
    MV_INVARIANT(IsBSPConstructed());
    LockScope lock(*this);
    ClearBSP();
}

// Empties both tables without calling into the objects, unlike RemoveAllObjects. m_numObjects is
// left to the caller.
void SpatialPartitionAxisAlignedBSP::Clear()
{
    LockScope lock(*this);
    m_nodeVec.clear();
    ClearObjMap();
}

// Detaches the objects but keeps the shape of the tree, so that objects added later are filed in
// the same leaves. SetSpatialPartition runs with the lock held and before the table is cleared, so
// it must not lead back into a method that locks.
void SpatialPartitionAxisAlignedBSP::RemoveAllObjects()
{
    LockScope lock(*this);
    for (ObjectData& e : m_objMap)
        if (e.m_object)
            e.m_object->SetSpatialPartition(nullptr);
    for (NodeData& n : m_nodeVec) {
        n.m_objectVec.clear();
        n.m_stats.numObjects = 0;
    }
    ClearObjMap();
    m_numObjects = 0;
}

// ---- construction -----------------------------------------------------------------

void SpatialPartitionAxisAlignedBSP::Report(Construction& c) const
{
    // Progress is the share of the root volume covered by finished leaves. A root without volume
    // has a scale of 0 and therefore reports 0 throughout.
    if (c.reporter)
        c.reporter->ReportProgress(float(c.volume * c.scale), c.text.c_str());
}

void SpatialPartitionAxisAlignedBSP::ConstructBSP(const ConstructionParams& params, ProgressReporter* reporter)
{
    LockScope lock(*this);
    Construction c;
    c.reporter = reporter;
    c.depthLimit = params.maxDepth;
    // A maxDepth of 0 or less means no limit was asked for: the cap still applies, and unbounded
    // turns on the check for splits that separate nothing. A value above the cap is just lowered
    // to it.
    if (c.depthLimit <= 0 || c.depthLimit > kDepthCap) {
        c.unbounded = params.maxDepth <= 0;
        c.depthLimit = kDepthCap;
    }
    ClearBSP();
    c.text = "Preparing for BSP construction";
    Report(c);
    ConstructRootNode(c);
    c.text = "Constructing BSP";
    Report(c);
    // SplitNode reads m_params rather than the argument, so this has to come before it.
    m_params = params;
    SplitNode(0, c);
    m_outOfDate = false;
}

void SpatialPartitionAxisAlignedBSP::ConstructRootNode(Construction& c)
{
    MV_REQUIRE(!IsBSPConstructed() && IsBSPLocked());
    c.text = "Constructing Root BSP Node";
    Report(c);
    NodeData root;
    NodeStats& s = root.m_stats;
    // The box starts as a point at the origin and only grows, so the root contains the origin too.
    // Objects between 10 and 20 on x give a root from 0 to 20, and an empty table gives a box of
    // no size.
    s.boxMin.Set(0.0f, 0.0f, 0.0f);
    s.boxMax.Set(0.0f, 0.0f, 0.0f);
    root.m_objectVec.reserve(m_objMap.size());
    for (std::size_t i = 0; i < m_objMap.size(); ++i) {
        const iSpatialObject* o = m_objMap[i].m_object;
        if (!o)
            continue;
        const std::int32_t oID = std::int32_t(i);
        MV_ENSURE(IsValidObjectID(oID));
        // Table indices are distinct by nature, so the duplicate search in AddObject can be
        // skipped.
        root.m_objectVec.push_back(oID);
        ++s.numObjects;
        const SpatialKey& k = o->GetKey();
        for (int a = 0; a < 3; ++a) {
            if (At(k.min, a) < At(s.boxMin, a))
                At(s.boxMin, a) = At(k.min, a);
            if (At(k.max, a) > At(s.boxMax, a))
                At(s.boxMax, a) = At(k.max, a);
        }
    }
    s.nodeID = 0;
    m_nodeVec.clear();
    m_nodeVec.push_back(std::move(root));
    MV_ENSURE(m_nodeVec.size() == 1);
    const double volume = Volume(m_nodeVec[0].m_stats);
    c.scale = volume > 0.0 ? 1.0 / volume : 0.0;
}

// Tells whether the object leaves room in the node on at least one axis, and on which. One that
// covers the whole box would land in both children of any cut inside it, so it is no reason to
// split. Objects with flag 1 set count as filling. In a node from 0 to 10, a key from 0 to 10
// fills that axis and one from -1 to 9 does not.
bool SpatialPartitionAxisAlignedBSP::DoesNotFillNode(const iSpatialObject& o, const NodeStats& n,
                                                     bool perAxis[3]) const
{
    perAxis[0] = perAxis[1] = perAxis[2] = false;
    if (o.TestFlag(1))
        return false;
    const SpatialKey& k = o.GetKey();
    bool any = false;
    for (int a = 0; a < 3; ++a) {
        const bool fills = At(k.min, a) <= At(n.boxMin, a) && At(k.max, a) >= At(n.boxMax, a);
        perAxis[a] = !fills;
        any = any || !fills;
    }
    return any;
}

// Returns the axis and position of the cut, or kAxis_None to keep a leaf. There are two grounds
// for a split: the box exceeds maxNodeSize on some axis, or more than maxObjects of its objects do
// not fill it. Each ground yields up to three candidate planes, and the first that respects
// minNodeSize wins.
std::pair<std::int32_t, float> SpatialPartitionAxisAlignedBSP::ShouldSplitNode(const NodeData& node,
                                                                              const ConstructionParams& params) const
{
    struct Entry {
        float value;
        std::int32_t axis;
        float position;
    };
    const NodeStats& s = node.m_stats;
    const auto objectOf = [this](std::int32_t id) -> const iSpatialObject* {
        return IsValidObjectID(id) ? m_objMap[std::size_t(id)].m_object : nullptr;
    };
    bool perAxis[3];
    bool anyNotFilling = false;
    for (std::int32_t id : node.m_objectVec) {
        const iSpatialObject* o = objectOf(id);
        if (o && DoesNotFillNode(*o, s, perAxis)) {
            anyNotFilling = true;
            break;
        }
    }
    if (!anyNotFilling)
        return {kAxis_None, 0.0f};

    matVector3 ext(s.boxMax.x - s.boxMin.x, s.boxMax.y - s.boxMin.y, s.boxMax.z - s.boxMin.z);
    const matVector3 centre(s.boxMin.x + ext.x / 2, s.boxMin.y + ext.y / 2, s.boxMin.z + ext.z / 2);

    Entry oversize[3];
    bool anyOversize = false;
    for (int k = 0; k < 3; ++k) {
        const float limit = At(params.maxNodeSize, k);
        if (limit > 0.0f && At(ext, k) > limit) {
            // Ranked by the excess over the limit and cut in the middle: an extent of 100 with a
            // limit of 60 scores 40. A limit of 0 or less switches the test off for that axis.
            oversize[k] = {At(ext, k) - limit, k, At(centre, k)};
            anyOversize = true;
        } else {
            oversize[k] = {0.0f, kAxis_None, At(centre, k)};
        }
    }

    bool tooMany = false;
    // The total count is a cheap first test. Only objects that do not fill the node are then
    // counted, up to the first one over the limit.
    if (params.maxObjects > 0 && s.numObjects > params.maxObjects) {
        int count = 0;
        for (std::int32_t id : node.m_objectVec) {
            const iSpatialObject* o = objectOf(id);
            if (o && DoesNotFillNode(*o, s, perAxis) && ++count > params.maxObjects) {
                tooMany = true;
                break;
            }
        }
    }
    if (!anyOversize && !tooMany)
        return {kAxis_None, 0.0f};

    Entry heuristic[3] = {{0.0f, kAxis_None, 0.0f}, {0.0f, kAxis_None, 0.0f}, {0.0f, kAxis_None, 0.0f}};
    if (tooMany) {
        if (params.heuristic == kH_FavorObjectDividing) {
            int n = 0;
            matVector3 sum(0.0f, 0.0f, 0.0f);
            int counts[3] = {0, 0, 0};
            matVector3 spread(0.0f, 0.0f, 0.0f);
            for (std::int32_t id : node.m_objectVec) {
                const iSpatialObject* o = objectOf(id);
                if (!o || !DoesNotFillNode(*o, s, perAxis))
                    continue;
                ++n;
                const matVector3& c = o->GetKey().centre;
                sum = sum + c;
                for (int k = 0; k < 3; ++k) {
                    counts[k] += perAxis[k] ? 1 : 0;
                    // Spread is measured from the centre of the box, while the cut itself goes
                    // through the mean of the object centres.
                    const float d = At(c, k) - At(centre, k);
                    At(spread, k) += d * d;
                }
            }
            // n is not zero here: tooMany was set only after more than maxObjects objects, itself
            // above 0, had passed this same test.
            const float inv = 1.0f / float(n);
            spread.Set(spread.x * inv, spread.y * inv, spread.z * inv);
            spread.Normalize();
            // After normalising and scaling, each spread stays below 1, so it only decides between
            // axes with equal counts. Counts of 5, 5 and 3 with a unit spread of 0.6, 0.8 and 0
            // score 5.594, 5.792 and 3, so y comes first.
            spread.Set(spread.x * 0.99f, spread.y * 0.99f, spread.z * 0.99f);
            for (int k = 0; k < 3; ++k) {
                const float mean = At(sum, k) * inv;
                // An axis that every counted object fills cannot separate them, so it is marked
                // kAxis_None and skipped below.
                heuristic[k] = counts[k] == 0 ? Entry{-1.0f, kAxis_None, mean}
                                              : Entry{float(counts[k]) + At(spread, k), k, mean};
            }
        } else {
            // This heuristic ignores where the objects are and halves the box, longest axis first.
            MV_REQUIRE(params.heuristic == kH_FavorSpaceDividing);
            for (int k = 0; k < 3; ++k)
                heuristic[k] = {At(ext, k), k, At(centre, k)};
        }
    }

    // Highest value first; among equal values the higher axis first. Written
    // out for three entries so a NaN value cannot upset a library sort.
    const auto before = [](const Entry& a, const Entry& b) {
        return a.value > b.value || (a.value == b.value && a.axis > b.axis);
    };
    const auto order = [&before](Entry* e) {
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 2; ++i)
                if (before(e[i + 1], e[i]))
                    std::swap(e[i], e[i + 1]);
    };
    order(oversize);
    order(heuristic);

    // The heuristic decides which list is tried first. The other is the fallback for when no plane
    // in the first leaves both halves large enough.
    const Entry* lists[2];
    if (params.heuristic == kH_FavorObjectDividing) {
        lists[0] = heuristic;
        lists[1] = oversize;
    } else {
        lists[0] = oversize;
        lists[1] = heuristic;
    }
    for (const Entry* list : lists) {
        for (int i = 0; i < 3; ++i) {
            const Entry& e = list[i];
            if (e.axis == kAxis_None)
                continue;
            // Both parts must keep the minimum size. In a box from 0 to 10 with a minimum of 4, a
            // cut at 3 leaves 3 on the back side and is refused. A minimum of 0 or less accepts
            // the plane as it is.
            const float minimum = At(params.minNodeSize, e.axis);
            if (minimum <= 0.0f ||
                (e.position - At(s.boxMin, e.axis) >= minimum && At(s.boxMax, e.axis) - e.position >= minimum))
                return {e.axis, e.position};
        }
    }
    return {kAxis_None, 0.0f};
}

// Turns a node into a leaf or cuts it and recurses, front child first. That order fixes the leaf
// numbers and places children after their parent in m_nodeVec, which ValidateTree relies on.
void SpatialPartitionAxisAlignedBSP::SplitNode(std::int32_t nodeID, Construction& c)
{
    // The root runs at depth 1, so a limit of 1 leaves it whole and a limit of 3 allows leaves no
    // deeper than 3.
    ++c.depth;
    const std::pair<std::int32_t, float> split = ShouldSplitNode(m_nodeVec[std::size_t(nodeID)], m_params);
    const std::int32_t axis = split.first;
    const float position = split.second;
    bool doSplit = axis != kAxis_None && c.depth < c.depthLimit;

    std::vector<std::int32_t> frontIDs;
    std::vector<std::int32_t> backIDs;
    // Those on both sides: the split plane runs through them.
    std::vector<std::int32_t> spanning;
    if (doSplit) {
        // This reference points into m_nodeVec and holds only while no node is added, which is why
        // the children are collected in separate lists first.
        const std::vector<std::int32_t>& ids = m_nodeVec[std::size_t(nodeID)].m_objectVec;
        frontIDs.reserve(ids.size());
        backIDs.reserve(ids.size());
        for (std::int32_t id : ids) {
            if (!IsValidObjectID(id))
                continue;
            const SpatialKey& k = m_objMap[std::size_t(id)].m_object->GetKey();
            const int side = Classify(At(k.min, axis), At(k.max, axis), position);
            // An object in front or touching goes to the front list, one behind or touching to the
            // back list, so a spanning object is filed in both.
            if (side != 2)
                frontIDs.push_back(id);
            if (side != 1)
                backIDs.push_back(id);
            if (side == 3)
                spanning.push_back(id);
        }
        // Eight objects at one point with the plane through it give two lists of eight; cutting on
        // would repeat that down to the cap.
        if (c.unbounded && frontIDs.size() >= ids.size() && backIDs.size() >= ids.size())
            doSplit = false;
    }

    if (!doSplit) {
        NodeData& leaf = m_nodeVec[std::size_t(nodeID)];
        // The home of an object is the highest node whose plane runs through it, or its leaf if
        // there is none. Parents are handled before their children, so a home already set is the
        // higher one and is kept.
        for (std::int32_t id : leaf.m_objectVec)
            if (IsValidObjectID(id) && m_objMap[std::size_t(id)].m_homeNode == -1)
                m_objMap[std::size_t(id)].m_homeNode = nodeID;
        if (c.reporter) {
            c.volume += Volume(leaf.m_stats);
            Report(c);
        }
        leaf.m_stats.leafIndex = c.leafCounter++;
        --c.depth;
        return;
    }

    // The children are built as locals because push_back may move the vector. The block below ends
    // the life of the node reference before that happens.
    NodeData front;
    NodeData back;
    {
        NodeData& node = m_nodeVec[std::size_t(nodeID)];
        node.m_stats.splitAxis = axis;
        // The plane is stored negated: a cut at 5 is kept as -5, and readers negate it again to
        // get the position.
        node.m_stats.splitPlaneD = -position;
        front.m_stats.boxMin = back.m_stats.boxMin = node.m_stats.boxMin;
        front.m_stats.boxMax = back.m_stats.boxMax = node.m_stats.boxMax;
        At(front.m_stats.boxMin, axis) = position;
        At(back.m_stats.boxMax, axis) = position;
        for (std::int32_t id : spanning)
            if (m_objMap[std::size_t(id)].m_homeNode == -1)
                m_objMap[std::size_t(id)].m_homeNode = nodeID;
        front.m_objectVec = std::move(frontIDs);
        front.m_stats.numObjects = std::int32_t(front.m_objectVec.size());
        back.m_objectVec = std::move(backIDs);
        back.m_stats.numObjects = std::int32_t(back.m_objectVec.size());
        // Objects are listed in leaves only. Swapping with an empty vector frees the memory, which
        // clear would keep.
        std::vector<std::int32_t>().swap(node.m_objectVec);
        node.m_stats.numObjects = 0;
        // The ids are predicted from the current size: with one node present the children become 1
        // and 2. The two pushes below must follow in this order.
        front.m_stats.nodeID = std::int32_t(m_nodeVec.size());
        back.m_stats.nodeID = front.m_stats.nodeID + 1;
        front.m_stats.parentID = back.m_stats.parentID = nodeID;
        node.m_stats.frontID = front.m_stats.nodeID;
        node.m_stats.backID = back.m_stats.nodeID;
    }
    const std::int32_t frontID = front.m_stats.nodeID;
    const std::int32_t backID = back.m_stats.nodeID;
    m_nodeVec.push_back(std::move(front));
    MV_ENSURE(m_nodeVec.back().GetNodeStats().nodeID == std::int32_t(m_nodeVec.size() - 1));
    m_nodeVec.push_back(std::move(back));
    MV_ENSURE(m_nodeVec.back().GetNodeStats().nodeID == std::int32_t(m_nodeVec.size() - 1));
    SplitNode(frontID, c);
    SplitNode(backID, c);
    --c.depth;
}

// ---- gathers and walks ----------------------------------------------------------------

bool SpatialPartitionAxisAlignedBSP::PointInNode(const NodeStats& n, const matVector3& p) const
{
    // Faces count as inside, unlike in StrictlyInside, so a point on a shared face belongs to both
    // neighbours.
    return n.boxMin.x <= p.x && p.x <= n.boxMax.x && n.boxMin.y <= p.y && p.y <= n.boxMax.y &&
           n.boxMin.z <= p.z && p.z <= n.boxMax.z;
}

// Returns -1 when some plane has no corner of the box strictly in front of it, otherwise 0 or 1,
// which the gathering code treats alike. A box that lies outside the volume but not wholly behind
// any single plane is still let through, so the result errs towards keeping nodes.
int SpatialPartitionAxisAlignedBSP::BoxInVolume(const NodeStats& n, const std::vector<Plane>& planes) const
{
    const auto inFront = [](const Plane& p, float x, float y, float z) {
        return p.a * x + p.b * y + p.c * z + p.d > 0.0f;
    };
    const matVector3& lo = n.boxMin;
    const matVector3& hi = n.boxMax;
    bool all = true;
    // Two opposite corners are tried first. Only a plane that has neither in front needs the other
    // six.
    for (const Plane& p : planes)
        if (!inFront(p, lo.x, lo.y, lo.z) && !inFront(p, hi.x, hi.y, hi.z)) {
            all = false;
            break;
        }
    if (all)
        return 0;
    for (const Plane& p : planes) {
        if (inFront(p, lo.x, lo.y, lo.z) || inFront(p, hi.x, hi.y, hi.z))
            continue;
        const bool any = inFront(p, hi.x, lo.y, lo.z) || inFront(p, lo.x, hi.y, lo.z) ||
                         inFront(p, lo.x, lo.y, hi.z) || inFront(p, hi.x, hi.y, lo.z) ||
                         inFront(p, hi.x, lo.y, hi.z) || inFront(p, lo.x, hi.y, hi.z);
        if (!any)
            return -1;
    }
    return 1;
}

// Appends the leaves that BoxInVolume does not reject, front side first. The front child is
// handled by recursion and the back child by the loop, so the stack grows only with steps to the
// front. The predicate is asked about leaves only.
void SpatialPartitionAxisAlignedBSP::GatherNodesInVolume(std::int32_t start, const std::vector<Plane>& planes,
                                                         std::vector<std::int32_t>& out, NodePred* pred) const
{
    std::int32_t id = start;
    MV_REQUIRE(IsValidNodeID(id));
    if (!IsValidNodeID(id) || BoxInVolume(m_nodeVec[std::size_t(id)].m_stats, planes) < 0)
        return;
    for (;;) {
        const NodeData& node = m_nodeVec[std::size_t(id)];
        if (node.IsLeaf())
            break;
        GatherNodesInVolume(node.m_stats.frontID, planes, out, pred);
        id = node.m_stats.backID;
        MV_REQUIRE(IsValidNodeID(id));
        if (!IsValidNodeID(id) || BoxInVolume(m_nodeVec[std::size_t(id)].m_stats, planes) < 0)
            return;
    }
    if (pred && !(*pred)(m_nodeVec[std::size_t(id)]))
        return;
    out.push_back(id);
}

// Finds the leaves reached by the box with corners a and b; the corners are compared axis by axis,
// so it is the whole box that is followed and not just the line between them. Results are appended
// to out.
void SpatialPartitionAxisAlignedBSP::GatherNodesOnSegment(std::int32_t start, const matVector3& a,
                                                          const matVector3& b, std::vector<std::int32_t>& out,
                                                          std::int32_t& home, NodePred* pred) const
{
    std::int32_t id = start;
    for (;;) {
        MV_REQUIRE(IsValidNodeID(id));
        if (!IsValidNodeID(id))
            return;
        const NodeData& node = m_nodeVec[std::size_t(id)];
        if (node.IsLeaf())
            break;
        const int axis = node.m_stats.splitAxis;
        const int side = Classify(At(a, axis), At(b, axis), -node.m_stats.splitPlaneD);
        // Only a home of -1 is filled in, with the highest plane that cuts the box. A caller that
        // does not want it passes any other value, such as 0.
        if (home == -1 && side == 3)
            home = id;
        if (side != 2)
            GatherNodesOnSegment(node.m_stats.frontID, a, b, out, home, pred);
        if (side == 1)
            return;
        id = node.m_stats.backID;
    }
    // No plane cut the box on the way down, so exactly one leaf is reached and that is the home.
    if (home == -1)
        home = id;
    if (pred && !(*pred)(m_nodeVec[std::size_t(id)]))
        return;
    out.push_back(id);
}

std::int32_t SpatialPartitionAxisAlignedBSP::GatherNodesOnSegment(const matVector3& a, const matVector3& b,
                                                                  std::vector<std::int32_t>& out,
                                                                  NodePred* pred) const
{
    if (m_nodeVec.empty())
        return -1;
    std::int32_t home = -1;
    GatherNodesOnSegment(0, a, b, out, home, pred);
    return home;
}

std::int32_t SpatialPartitionAxisAlignedBSP::FindContainingAncestor(std::int32_t id, const matVector3& a,
                                                                    const matVector3& b) const
{
    // Strict containment: a key touching a face of a node may also reach the
    // neighbour across that face, so only a node holding it strictly inside
    // has every plane above it on one side.
    for (int steps = 0; IsValidNodeID(id) && steps <= kDepthCap; ++steps) {
        const NodeStats& n = m_nodeVec[std::size_t(id)].m_stats;
        if (StrictlyInside(n, a) && StrictlyInside(n, b))
            return id;
        id = n.parentID;
    }
    // Taken when a key touches or leaves the root box: the search then has to start from the top.
    return 0;
}

// Goes down while the box stays on one side of each plane, and so ends at the same node a build
// would choose as home. This holds only if no plane above the starting node cuts the box, which
// FindContainingAncestor provides.
std::int32_t SpatialPartitionAxisAlignedBSP::FindHomeNode(std::int32_t id, const matVector3& a,
                                                          const matVector3& b) const
{
    for (;;) {
        MV_REQUIRE(IsValidNodeID(id));
        if (!IsValidNodeID(id))
            return 0;
        const NodeStats& n = m_nodeVec[std::size_t(id)].m_stats;
        if (n.frontID == -1)
            return id;
        const int side = Classify(At(a, n.splitAxis), At(b, n.splitAxis), -n.splitPlaneD);
        if (side == 3)
            return id;
        id = side == 1 ? n.frontID : n.backID;
    }
}

// Returns how far along d the ray enters the box, 0 if it starts inside, -1 if it misses. Each
// axis on which the start lies outside offers the distance to its near face, and the largest is
// the entry. For a box from 0 to 10 on all axes, start -5, 5, 5 and direction 1, 0, 0 give 5.
float SpatialPartitionAxisAlignedBSP::RayBoxEntry(const matVector3& o, const matVector3& d, const NodeStats& n) const
{
    if (PointInNode(n, o))
        return 0.0f;
    float candidate[3];
    for (int k = 0; k < 3; ++k) {
        const float ok = At(o, k);
        const float dk = At(d, k);
        if (ok < At(n.boxMin, k) && dk != 0.0f)
            candidate[k] = (At(n.boxMin, k) - ok) / dk;
        else if (ok > At(n.boxMax, k) && dk != 0.0f)
            candidate[k] = (At(n.boxMax, k) - ok) / dk;
        else
            candidate[k] = -1.0f;
    }
    int best = 0;
    for (int k = 1; k < 3; ++k)
        if (candidate[k] > candidate[best])
            best = k;
    const float t = candidate[best];
    // Written as a negation so that a NaN also counts as a miss.
    if (!(t >= 0.0f))
        return -1.0f;
    for (int k = 0; k < 3; ++k) {
        // This coordinate lies on the face by definition, and testing it could fail through
        // rounding alone.
        if (k == best)
            continue;
        const float p = At(o, k) + At(d, k) * t;
        if (!(p >= At(n.boxMin, k) && p <= At(n.boxMax, k)))
            return -1.0f;
    }
    return t;
}

// Visits leaves nearest first and returns false as soon as the predicate does, which ends the
// whole walk. True means carry on, so a bad id or excessive depth merely skips that branch.
bool SpatialPartitionAxisAlignedBSP::PickWalk(std::int32_t id, const matVector3& start, const matVector3& dir,
                                              float length, NodePred* pred, int depth) const
{
    if (!IsValidNodeID(id) || depth > kDepthCap)
        return true;
    const NodeData& node = m_nodeVec[std::size_t(id)];
    if (node.IsLeaf())
        return pred ? (*pred)(node) : true;
    const std::int32_t f = node.m_stats.frontID;
    const std::int32_t b = node.m_stats.backID;
    if (!IsValidNodeID(f) || !IsValidNodeID(b))
        return true;
    const float tF = RayBoxEntry(start, dir, m_nodeVec[std::size_t(f)].m_stats);
    const float tB = RayBoxEntry(start, dir, m_nodeVec[std::size_t(b)].m_stats);
    std::int32_t first = b, second = f;
    float tFirst = tB, tSecond = tF;
    // A missed child has -1 and so sorts first, but then fails the reached test. With 3 for the
    // front and -1 for the back, the back is passed over and the front is still walked.
    if (tF < tB) {
        std::swap(first, second);
        std::swap(tFirst, tSecond);
    }
    const auto reached = [length](float t) { return t >= 0.0f && t <= length; };
    if (reached(tFirst) && !PickWalk(first, start, dir, length, pred, depth + 1))
        return false;
    if (reached(tSecond))
        return PickWalk(second, start, dir, length, pred, depth + 1);
    return true;
}

void SpatialPartitionAxisAlignedBSP::PickNodes(const matVector3& origin, const matVector3& dir, NodePred* pred,
                                               float nearDistance, float farDistance) const
{
    if (m_nodeVec.empty())
        return;
    // The direction must have unit length, because the entry values are compared with distances.
    MV_REQUIRE((dir.MagnitudeSquared() > 0.9999f) && (dir.MagnitudeSquared() < 1.0001f));
    // Moving the start to the near distance lets the walk count from 0: near 2 and far 10 become a
    // length of 8.
    const matVector3 start(origin.x + dir.x * nearDistance, origin.y + dir.y * nearDistance,
                           origin.z + dir.z * nearDistance);
    const float length = farDistance - nearDistance;
    const float t = RayBoxEntry(start, dir, m_nodeVec[0].m_stats);
    if (t >= 0.0f && t <= length)
        PickWalk(0, start, dir, length, pred, 1);
}

void SpatialPartitionAxisAlignedBSP::ForEachObjectInNodes(std::int32_t stamp, const std::vector<std::int32_t>& nodes,
                                                          ObjFunc& func, ObjPred* objPred, NodePred* nodePred)
{
    LockScope lock(*this);
    // Passing the same nonzero stamp to several calls visits an object once over all of them; 0
    // asks for a fresh stamp for this call alone.
    if (stamp == 0)
        stamp = NewStamp();
    for (std::int32_t nid : nodes) {
        MV_REQUIRE(IsValidNodeID(nid));
        if (!IsValidNodeID(nid))
            continue;
        const NodeData& node = m_nodeVec[std::size_t(nid)];
        if (nodePred && !(*nodePred)(node))
            continue;
        for (std::int32_t oid : node.m_objectVec) {
            MV_REQUIRE(IsValidObjectID(oid));
            if (!IsValidObjectID(oid))
                continue;
            ObjectData& e = m_objMap[std::size_t(oid)];
            if (e.m_stamp == stamp)
                continue;
            // Stamped before the predicate, so an object it turns down is not asked about again
            // from another leaf.
            e.m_stamp = stamp;
            if (objPred && !(*objPred)(*e.m_object))
                continue;
            // The callback runs under the lock and inside a loop over the list, so it must not
            // add, remove or move objects here.
            func(*e.m_object);
        }
    }
}

void SpatialPartitionAxisAlignedBSP::ForEachObjectInNode(std::int32_t nid, ObjFunc& func, ObjPred* objPred,
                                                         std::int32_t stamp)
{
    LockScope lock(*this);
    MV_REQUIRE(IsValidNodeID(nid));
    if (!IsValidNodeID(nid))
        return;
    for (std::int32_t oid : m_nodeVec[std::size_t(nid)].m_objectVec) {
        MV_REQUIRE(IsValidObjectID(oid));
        if (!IsValidObjectID(oid))
            continue;
        ObjectData& e = m_objMap[std::size_t(oid)];
        // Here 0 means no stamping at all, since one leaf lists an id only once. A nonzero stamp
        // serves callers that go through several nodes.
        if (stamp != 0) {
            if (e.m_stamp == stamp)
                continue;
            e.m_stamp = stamp;
        }
        if (objPred && !(*objPred)(*e.m_object))
            continue;
        func(*e.m_object);
    }
}

// Appends the objects filed in the leaves the box reaches, each once. Their own keys are not
// compared with the box, so the result is a set of candidates that may include objects outside it.
void SpatialPartitionAxisAlignedBSP::Query(const matVector3& maxCorner, const matVector3& minCorner,
                                           std::vector<iSpatialObject*>& out)
{
    LockScope lock(*this);
    if (!IsBSPConstructed())
        return;
    m_scratch1.clear();
    std::int32_t home = 0;
    GatherNodesOnSegment(0, maxCorner, minCorner, m_scratch1, home, nullptr);
    const std::int32_t stamp = NewStamp();
    for (std::int32_t nid : m_scratch1)
        for (std::int32_t oid : m_nodeVec[std::size_t(nid)].m_objectVec) {
            if (!IsValidObjectID(oid))
                continue;
            ObjectData& e = m_objMap[std::size_t(oid)];
            if (e.m_stamp != stamp) {
                e.m_stamp = stamp;
                out.push_back(e.m_object);
            }
        }
}

// ---- maintenance ------------------------------------------------------------------

bool SpatialPartitionAxisAlignedBSP::AddObjectToBSP(std::int32_t oid)
{
    MV_REQUIRE(IsBSPLocked());
    MV_REQUIRE(IsValidObjectID(oid));
    if (!IsValidObjectID(oid))
        return false;
    m_scratch1.clear();
    std::int32_t home = -1;
    const SpatialKey& k = m_objMap[std::size_t(oid)].m_object->GetKey();
    // Without a tree nothing is gathered: the home stays -1 and the result is false.
    if (IsBSPConstructed())
        GatherNodesOnSegment(0, k.min, k.max, m_scratch1, home, nullptr);
    for (std::int32_t nid : m_scratch1)
        m_nodeVec[std::size_t(nid)].AddObject(oid);
    m_objMap[std::size_t(oid)].m_homeNode = home;
    return !m_scratch1.empty();
}

bool SpatialPartitionAxisAlignedBSP::RemoveObjectFromBSP(std::int32_t oid)
{
    MV_REQUIRE(IsBSPLocked());
    MV_REQUIRE(IsValidObjectID(oid));
    if (!IsValidObjectID(oid) || !IsBSPConstructed())
        return false;
    ObjectData& e = m_objMap[std::size_t(oid)];
    // The leaves that list the object all lie below its home, so the walk can start there instead
    // of at the root. This needs the same key it was filed with.
    const std::int32_t start = IsValidNodeID(e.m_homeNode) ? e.m_homeNode : 0;
    m_scratch1.clear();
    std::int32_t home = 0;
    const SpatialKey& k = e.m_object->GetKey();
    GatherNodesOnSegment(start, k.max, k.min, m_scratch1, home, nullptr);
    for (std::int32_t nid : m_scratch1)
        m_nodeVec[std::size_t(nid)].RemoveObject(oid);
    e.m_homeNode = -1;
    return !m_scratch1.empty();
}

// Registers the object, files it in the tree and then asks OnObjectAdded. A refusal is undone in
// reverse, the tree first, because taking it out of the leaves still needs the table entry.
bool SpatialPartitionAxisAlignedBSP::DoAddObject(iSpatialObject* object)
{
    LockScope lock(*this);
    const std::int32_t id = AddObjToMap(object);
    const bool placed = IsBSPConstructed() && AddObjectToBSP(id);
    const bool accepted = OnObjectAdded(id);
    if (!accepted) {
        if (placed)
            RemoveObjectFromBSP(id);
        RemoveObjFromMap(id);
    } else if (IsBSPConstructed()) {
        const SpatialKey& k = object->GetKey();
        const NodeStats& root = m_nodeVec[0].m_stats;
        // An object outside the root box is still filed by the planes, but searches that skip
        // nodes by their boxes may not reach it. The flag records this until the next
        // ConstructBSP.
        if (!placed || !PointInNode(root, k.max) || !PointInNode(root, k.min))
            m_outOfDate = true;
    }
    return accepted;
}

bool SpatialPartitionAxisAlignedBSP::DoRemoveObject(iSpatialObject* object)
{
    LockScope lock(*this);
    const std::int32_t id = GetObjectID(object);
    if (id == InvalidID)
        return false;
    if (IsBSPConstructed())
        RemoveObjectFromBSP(id);
    RemoveObjFromMap(id);
    return true;
}

// Moves an object by changing only the leaves in which its old and new keys differ, so a small
// move costs little.
bool SpatialPartitionAxisAlignedBSP::UpdateObject(iSpatialObject* object, const SpatialKey& newKey)
{
    LockScope lock(*this);
    if (!object)
        return false;
    if (!IsBSPConstructed()) {
        object->StoreKey(newKey);
        return true;
    }
    const std::int32_t id = GetObjectID(object);
    MV_REQUIRE(id != InvalidID);
    if (id == InvalidID)
        return false;
    ObjectData& e = m_objMap[std::size_t(id)];
    const std::int32_t oldHome = IsValidNodeID(e.m_homeNode) ? e.m_homeNode : 0;
    // Climbs from the old home only as far as needed, so a nearby move does not go through the
    // root.
    const std::int32_t start = FindContainingAncestor(oldHome, newKey.min, newKey.max);
    const std::int32_t newHome = FindHomeNode(start, newKey.max, newKey.min);

    m_scratch1.clear();
    m_scratch2.clear();
    // Any value but -1 turns off home tracking in the gathers, as the new home is already known.
    std::int32_t noHome = 0;
    const SpatialKey& old = object->GetKey();
    GatherNodesOnSegment(oldHome, old.min, old.max, m_scratch1, noHome, nullptr);
    GatherNodesOnSegment(newHome, newKey.min, newKey.max, m_scratch2, noHome, nullptr);

    // Two stamps compare the leaf sets without a search. With old leaves 4 and 5 and new leaves 5
    // and 6, 4 and 5 get s1; then 5 is only restamped, while 6 gains the object, and both now hold
    // s2. Last, 4 still holds s1 and loses it.
    const std::int32_t s1 = NewStamp();
    for (std::int32_t nid : m_scratch1)
        m_nodeVec[std::size_t(nid)].m_stamp = s1;
    const std::int32_t s2 = NewStamp();
    for (std::int32_t nid : m_scratch2) {
        NodeData& n = m_nodeVec[std::size_t(nid)];
        if (n.m_stamp != s1) {
            n.m_stamp = s1;
            n.AddObject(id);
        }
        n.m_stamp = s2;
    }
    for (std::int32_t nid : m_scratch1) {
        NodeData& n = m_nodeVec[std::size_t(nid)];
        if (n.m_stamp != s2) {
            n.m_stamp = s2;
            n.RemoveObject(id);
        }
    }
    // The new key is stored last, because old refers to the key inside the object and is needed to
    // find the old leaves.
    object->StoreKey(newKey);
    e.m_homeNode = newHome;
    const NodeStats& root = m_nodeVec[0].m_stats;
    if (!PointInNode(root, newKey.max) || !PointInNode(root, newKey.min))
        m_outOfDate = true;
    return true;
}

// ---- stored form --------------------------------------------------------------------

bool SpatialPartitionAxisAlignedBSP::Serialize(Serializer& s)
{
    LockScope lock(*this);
    // Two versions are written: the first for the stream as a whole, the second for the node
    // records. Objects are not stored, so a loaded tree starts with empty leaves.
    s.WriteInt32(1);
    s.WriteInt32(1);
    s.WriteUInt32(std::uint32_t(m_nodeVec.size()));
    for (const NodeData& n : m_nodeVec)
        n.Serialize(s);
    s.WriteInt32(m_params.heuristic);
    s.WriteFloat(m_params.maxNodeSize.x);
    s.WriteFloat(m_params.maxNodeSize.y);
    s.WriteFloat(m_params.maxNodeSize.z);
    s.WriteFloat(m_params.minNodeSize.x);
    s.WriteFloat(m_params.minNodeSize.y);
    s.WriteFloat(m_params.minNodeSize.z);
    s.WriteInt32(m_params.maxObjects);
    s.WriteInt32(m_params.maxDepth);
    return true;
}

bool SpatialPartitionAxisAlignedBSP::ValidateTree() const
{
    // A stored tree is trusted only when it is a real tree: children after
    // their parent and naming it, both or neither present, axes in range,
    // leaves numbered 0..L-1 once each, no deeper than construction makes.
    // Boxes are finite and not inverted, and each child's box is its
    // parent's cut at the split plane, as construction makes them: bodies are
    // filed by the planes and culled by the boxes, so a box that disagrees
    // with its plane would hide the bodies filed under it.
    const std::size_t n = m_nodeVec.size();
    if (n == 0)
        return true;
    std::vector<int> depth(n, 0);
    std::size_t leaves = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const NodeStats& s = m_nodeVec[i].m_stats;
        const std::int64_t self = std::int64_t(i);
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(At(s.boxMin, k)) || !std::isfinite(At(s.boxMax, k)) ||
                !(At(s.boxMin, k) <= At(s.boxMax, k)))
                return false;
        if (i == 0) {
            if (s.parentID != -1)
                return false;
            depth[0] = 1;
        } else {
            // The parent must come earlier, so its depth is already known and no chain of parents
            // can form a loop.
            if (s.parentID < 0 || s.parentID >= self)
                return false;
            const NodeStats& p = m_nodeVec[std::size_t(s.parentID)].m_stats;
            if (p.frontID != self && p.backID != self)
                return false;
            depth[i] = depth[std::size_t(s.parentID)] + 1;
            if (depth[i] > kDepthCap)
                return false;
        }
        const bool leaf = s.frontID == -1 && s.backID == -1;
        if (leaf) {
            if (s.splitAxis != kAxis_None || s.leafIndex < 0)
                return false;
            ++leaves;
        } else {
            // The range of both ids is settled here, before they are used as indices below.
            if (s.frontID <= self || s.backID <= self || std::size_t(s.frontID) >= n ||
                std::size_t(s.backID) >= n || s.frontID == s.backID)
                return false;
            if (s.splitAxis < 0 || s.splitAxis > 2 || s.leafIndex != -1)
                return false;
            // A node two parents share would be walked once per path to it.
            if (m_nodeVec[std::size_t(s.frontID)].m_stats.parentID != self ||
                m_nodeVec[std::size_t(s.backID)].m_stats.parentID != self)
                return false;
            const float cut = -s.splitPlaneD;
            if (!std::isfinite(cut))
                return false;
            const NodeStats& f = m_nodeVec[std::size_t(s.frontID)].m_stats;
            const NodeStats& b = m_nodeVec[std::size_t(s.backID)].m_stats;
            // An exact comparison is right, as a build copies these floats and negation loses
            // nothing. A parent from 0 to 10 cut at 4 needs a front from 4 to 10 and a back from 0
            // to 4, with the other axes unchanged.
            for (int k = 0; k < 3; ++k) {
                const bool onAxis = k == s.splitAxis;
                if (At(f.boxMin, k) != (onAxis ? cut : At(s.boxMin, k)) || At(f.boxMax, k) != At(s.boxMax, k) ||
                    At(b.boxMin, k) != At(s.boxMin, k) || At(b.boxMax, k) != (onAxis ? cut : At(s.boxMax, k)))
                    return false;
            }
        }
    }
    // A second pass is needed because the number of leaves is known only now. That many indices,
    // all below the count and none repeated, must use each number once.
    std::vector<char> seen(leaves, 0);
    for (const NodeData& node : m_nodeVec) {
        const NodeStats& s = node.m_stats;
        if (s.frontID != -1)
            continue;
        if (std::size_t(s.leafIndex) >= leaves || seen[std::size_t(s.leafIndex)])
            return false;
        seen[std::size_t(s.leafIndex)] = 1;
    }
    return true;
}

bool SpatialPartitionAxisAlignedBSP::Unserialize(Serializer& s)
{
    // Comes before the lock scope, because Clear takes the lock itself.
    Clear();
    m_numObjects = 0;
    LockScope lock(*this);
    std::int32_t version = 0;
    std::int32_t nodeVersion = 0;
    std::uint32_t count = 0;
    bool ok = s.ReadInt32(version) && s.ReadInt32(nodeVersion) && version == 1 && s.ReadUInt32(count);
    m_nodeVec.clear();
    if (ok) {
        // Grown as records arrive: the count alone never sizes an allocation.
        m_nodeVec.reserve(std::min<std::uint32_t>(count, 4096u));
        for (std::uint32_t i = 0; i < count && ok; ++i) {
            NodeData node;
            // Nodes refer to each other by position, so a record whose id differs from its index
            // ends the load.
            ok = node.Unserialize(s, nodeVersion) && node.m_stats.nodeID == std::int32_t(i);
            if (ok)
                m_nodeVec.push_back(std::move(node));
        }
    }
    if (ok) {
        std::int32_t i32 = 0;
        float f = 0.0f;
        // A parameter that cannot be read keeps its present value and does not fail the load.
        if (s.ReadInt32(i32))
            m_params.heuristic = i32;
        for (int k = 0; k < 3; ++k)
            if (s.ReadFloat(f))
                At(m_params.maxNodeSize, k) = f;
        for (int k = 0; k < 3; ++k)
            if (s.ReadFloat(f))
                At(m_params.minNodeSize, k) = f;
        if (s.ReadInt32(i32))
            m_params.maxObjects = i32;
        if (s.ReadInt32(i32))
            m_params.maxDepth = i32;
        ok = ValidateTree();
    }
    // A failed load leaves no tree at all rather than part of one, and the swap also releases its
    // memory.
    if (!ok)
        std::vector<NodeData>().swap(m_nodeVec);
    return ok;
}

}  // namespace Morvane
