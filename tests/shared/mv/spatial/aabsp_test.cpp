// Axis-aligned BSP: construction, gathers and visits, maintenance, stored form.
#include "shared/mv/spatial/aabsp.h"
#include "shared/mv/serialize/serializer.h"
#include "spatial_fixture.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>

using namespace Morvane;
using BSP = SpatialPartitionAxisAlignedBSP;

namespace {

// Keeps every progress call as a pair in the order it arrived, with the text copied into a string,
// so a test can compare the whole sequence at once.
struct Recorder : BSP::ProgressReporter {
    std::vector<std::pair<float, std::string>> reports;
    void ReportProgress(float f, const char* text) override { reports.emplace_back(f, text); }
};

// Notes the node ids it is offered and answers false as soon as stopAfter ids have been noted.
// With stopAfter 1 the very first call answers false, since 1 < 1 fails; with 0 each call does.
// What false means depends on the walk: the volume gather leaves that leaf out and goes on,
// PickNodes ends.
struct LeafRecorder : BSP::NodePred {
    std::vector<std::int32_t> ids;
    size_t stopAfter = SIZE_MAX;
    bool operator()(const BSP::NodeData& n) override
    {
        ids.push_back(n.GetNodeStats().nodeID);
        return ids.size() < stopAfter;
    }
};

// Appends without removing duplicates, so the tests can detect an object that a visit offers
// twice, and can compare the order of the visit.
struct Collect : BSP::ObjFunc {
    std::vector<iSpatialObject*> seen;
    void operator()(iSpatialObject& o) override { seen.push_back(&o); }
};

// Owns the test objects and takes them out of their partition on destruction. Declare it after the
// BSP it is used with: locals and members are destroyed in reverse order, so the BSP is then still
// alive when the destructor calls RemoveObject.
struct Objects {
    std::vector<std::unique_ptr<SpatialObjectDummy>> all;
    SpatialObjectDummy* Add(BSP& bsp, const SpatialKey& k, bool flag1 = false)
    {
        all.push_back(std::make_unique<SpatialObjectDummy>(k));
        if (flag1)
            all.back()->SetFlag(1);
        // EXPECT, not ASSERT: the fatal form returns without a value, which a function returning a
        // pointer does not allow.
        EXPECT_TRUE(bsp.AddObject(all.back().get()));
        return all.back().get();
    }
    ~Objects()
    {
        // Objects a test has already removed are skipped. The partition is asked of the object
        // itself, so no reference to the BSP has to be kept here.
        for (auto& o : all)
            if (o->IsInSpatialPartition())
                o->GetSpatialPartition()->RemoveObject(o.get());
    }
};

// Several zeros switch a rule off. A zero component of maxSize sets no size limit on that axis,
// and maxDepth 0 sets no depth limit. With maxObjects 0 the count asks for no split either: in the
// fixture tree one leaf keeps two objects.
BSP::ConstructionParams Params(int heuristic, int maxObjects, matVector3 maxSize, matVector3 minSize, int maxDepth)
{
    BSP::ConstructionParams p;
    p.heuristic = heuristic;
    p.maxObjects = maxObjects;
    p.maxNodeSize = maxSize;
    p.minNodeSize = minSize;
    p.maxDepth = maxDepth;
    return p;
}

// Turns the ids a node lists into object pointers, keeping list order. Expectations built on it
// therefore check the order of filing as well as the contents.
std::vector<iSpatialObject*> ObjectsOf(const BSP& bsp, std::int32_t node)
{
    std::vector<iSpatialObject*> out;
    for (std::int32_t id : bsp.GetNodeData(node).GetObjects())
        out.push_back(bsp.GetObjectData(id).GetObject());
    return out;
}

// Every filed object lies in exactly the leaves a root gather of its key
// reaches; no leaf lists an id twice; counts match the lists.
void ExpectConsistent(const BSP& bsp)
{
    // The ASSERT macros return from this helper only, not from the test that called it. A caller
    // that must stop after a failure has to check HasFatalFailure itself.
    ASSERT_FALSE(bsp.IsBSPLocked());
    // The reverse of what the nodes store: for each object id, the set of nodes listing it. It is
    // filled from the nodes alone, so that the gathers below are an independent second opinion.
    std::map<std::int32_t, std::set<std::int32_t>> leavesOf;
    for (int n = 0; n < bsp.GetNumNodes(); ++n) {
        const BSP::NodeData& node = bsp.GetNodeData(n);
        ASSERT_EQ(node.GetNodeStats().numObjects, int(node.GetObjects().size()));
        // Sorted on a copy, because adjacent_find sees equal neighbours only and the node's own
        // order must stay as it is.
        std::vector<std::int32_t> ids = node.GetObjects();
        std::sort(ids.begin(), ids.end());
        ASSERT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end()) << "node " << n;
        if (!node.IsLeaf()) {
            ASSERT_TRUE(ids.empty());
        }
        for (std::int32_t id : ids)
            leavesOf[id].insert(n);
    }
    // The id table can have holes where objects were removed, so ids are tested for validity
    // before they are looked up.
    for (int id = 0; id < bsp.GetObjectTableSize(); ++id) {
        if (!bsp.IsValidObjectID(id))
            continue;
        const SpatialKey& k = bsp.GetObjectData(id).GetObject()->GetKey();
        std::vector<std::int32_t> expect;
        // The key's min and max corners serve as the segment's ends. Against an axis-aligned plane
        // this diagonal and the full box fall on the same sides: a key from x 19 to 21 crosses a
        // plane at 20 either way.
        bsp.GatherNodesOnSegment(k.min, k.max, expect, nullptr);
        // For an id that no node lists, leavesOf[id] creates an empty set, so an object missing
        // from its leaves shows up as a mismatch instead of an exception.
        ASSERT_EQ(std::set<std::int32_t>(expect.begin(), expect.end()), leavesOf[id]) << "object " << id;
    }
}

// The tree used by most tests (x only; y and z are 0..1 everywhere):
//   0 [0,40] split 20 -> front 1 [20,40] split 30 -> 3 [30,40] leaf 0 {B}
//                                                -> 4 [20,30] leaf 1 {C}
//                      back 2 [0,20] split 10   -> 5 [10,20] leaf 2 {D, C}
//                                                -> 6 [0,10]  leaf 3 {A, D}
// D touches the plane at 10; C spans the root plane.
class FixtureTree : public SpatialTest {
protected:
    void SetUp() override
    {
        // The order A, B, D, C matters: leaf lists follow the order of adding, which is why the
        // expected lists read {A, D} and {D, C}.
        SpatialTest::SetUp();
        A = objects.Add(bsp, Box(0, 0, 0, 1, 1, 1));
        B = objects.Add(bsp, Box(39, 0, 0, 40, 1, 1));
        D = objects.Add(bsp, Box(5, 0, 0, 10, 1, 1));
        C = objects.Add(bsp, Box(19, 0, 0, 21, 1, 1));
        // Only the x limit of 10 drives the splits. Width 40 is halved at 20, the halves of 20 are
        // halved at 10 and 30, and a width of exactly 10 is not over the limit, so the tree stops
        // at four leaves, well before maxDepth 12.
        bsp.ConstructBSP(Params(1, 0, {10, 0, 0}, {0, 0, 0}, 12), &progress);
    }
    // Must stay above objects, whose destructor still calls into this tree.
    BSP bsp;
    Objects objects;
    Recorder progress;
    SpatialObjectDummy *A, *B, *C, *D;
};

}  // namespace

// Asks ShouldSplitNode directly about a free-standing node with a box set by hand, so each rule is
// tested without building a tree. The answer is an axis, 0 to 2 for x to z, with the plane's
// position on it; axis 3 with position 0 stands for no split.
TEST_F(SpatialTest, ShouldSplitNodeRules)
{
    struct Obj {
        SpatialKey key;
        bool flag1;
    };
    const auto many = [](int n, SpatialKey k) { return std::vector<Obj>(size_t(n), Obj{k, false}); };
    const SpatialKey small = Box(1, 1, 1, 2, 2, 2);
    // Eleven boxes in a row along z: 0..1, 2..3 and so on up to 20..21, all with x and y 14..16.
    // Their centres average 15, 15 and 10.5, so in a node centred on 15 they vary along z alone,
    // and the expected plane is z = 10.5.
    std::vector<Obj> spreadZ;
    for (int i = 0; i < 11; ++i)
        spreadZ.push_back({Box(14, 14, float(2 * i), 16, 16, float(2 * i + 1)), false});
    struct Case {
        const char* name;
        SpatialKey box;
        std::vector<Obj> objs;
        BSP::ConstructionParams params;
        std::int32_t axis;
        float position;
        // How many log entries the call should produce; zero in all cases but the one with an
        // unlisted heuristic.
        int reports;
    };
    // Used both as maxNodeSize, where it sets no limit, and as minNodeSize, where any plane
    // position passes.
    const matVector3 off(0, 0, 0);
    // The minNodeSize cases turn on a plane at 15 in a 30 unit box. A minimum of 16 on z refuses
    // that axis and moves the choice to y, then to x, while a minimum of 15 is still met exactly.
    // In the case with box 50, 30, 120, z is the longest axis and also over its limit of 100, yet
    // the limit of 10 on x is expected to win, with the plane at 25.
    const Case cases[] = {
        {"h1 longest axis", Box(0, 0, 0, 40, 20, 10), many(11, small), Params(1, 10, off, off, 12), 0, 20, 0},
        {"h1 equal extents: z first", Box(0, 0, 0, 30, 30, 30), many(11, small), Params(1, 10, off, off, 12), 2, 15, 0},
        {"h1 then y", Box(0, 0, 0, 30, 30, 30), many(11, small), Params(1, 10, off, {0, 0, 16}, 12), 1, 15, 0},
        {"h1 then x", Box(0, 0, 0, 30, 30, 30), many(11, small), Params(1, 10, off, {0, 16, 16}, 12), 0, 15, 0},
        {"plane exactly minNodeSize from a side", Box(0, 0, 0, 30, 30, 30), many(11, small),
         Params(1, 10, off, {15, 15, 15}, 12), 2, 15, 0},
        {"no candidate passes the size test", Box(0, 0, 0, 30, 30, 30), many(11, small),
         Params(1, 10, off, {16, 16, 16}, 12), 3, 0, 0},
        {"h0 counts decide: only x unfilled", Box(0, 0, 0, 30, 30, 30), many(11, Box(1, 0, 0, 2, 30, 30)),
         Params(0, 10, off, off, 12), 0, 1.5f, 0},
        {"h0 equal counts: spread from the node centre decides", Box(0, 0, 0, 30, 30, 30), spreadZ,
         Params(0, 10, off, off, 12), 2, 10.5f, 0},
        {"all objects fill: never split", Box(0, 0, 0, 300, 30, 30), many(11, Box(0, 0, 0, 300, 30, 30)),
         Params(0, 10, {100, 100, 100}, off, 12), 3, 0, 0},
        {"all objects carry flag 1: never split", Box(0, 0, 0, 300, 30, 30),
         std::vector<Obj>(11, Obj{small, true}), Params(0, 10, {100, 100, 100}, off, 12), 3, 0, 0},
        {"maxObjects objects, no oversize: no split", Box(0, 0, 0, 30, 30, 30), many(10, small),
         Params(1, 10, off, off, 12), 3, 0, 0},
        {"oversize alone", Box(0, 0, 0, 300, 30, 30), many(1, small), Params(0, 10, {100, 100, 100}, off, 12), 0,
         150, 0},
        {"h1 tries oversize before extents", Box(0, 0, 0, 50, 30, 120), many(11, small),
         Params(1, 10, {10, 100, 100}, off, 12), 0, 25, 0},
        {"other heuristic reported and taken as 1", Box(0, 0, 0, 30, 30, 30), many(11, small),
         Params(2, 10, off, off, 12), 2, 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new BSP for each case, so ids and objects of one case cannot reach the next. It comes
        // before Objects for the sake of destruction order.
        BSP bsp;
        Objects objects;
        BSP::NodeData node;
        node.m_stats.boxMin = c.box.min;
        node.m_stats.boxMax = c.box.max;
        for (const Obj& o : c.objs) {
            objects.Add(bsp, o.key, o.flag1);
            // The node belongs to no tree, but it lists ids from this BSP's table, through which
            // the objects' keys and flags can be looked up.
            node.AddObject(bsp.GetObjectID(objects.all.back().get()));
        }
        // The log runs on across the cases, so the count before the call is subtracted. Together
        // with the check for the exact text this shows that nothing else was logged.
        const size_t before = NumLogged();
        const auto split = bsp.ShouldSplitNode(node, c.params);
        EXPECT_EQ(split.first, c.axis);
        EXPECT_FLOAT_EQ(split.second, c.position);
        EXPECT_EQ(Logged("MV_REQUIRE(params.heuristic == kH_FavorSpaceDividing)"), c.reports);
        EXPECT_EQ(NumLogged() - before, size_t(c.reports));
    }
}

// Construction without objects still gives a built tree, whose root is a leaf with a box shrunk to
// the origin.
TEST_F(SpatialTest, EmptyTableBuildsOneLeafAtTheOrigin)
{
    BSP bsp;
    Recorder r;
    bsp.ConstructBSP(BSP::ConstructionParams(), &r);
    ASSERT_EQ(bsp.GetNumNodes(), 1);
    const BSP::NodeStats& s = bsp.GetNodeStats(0);
    EXPECT_EQ(s.leafIndex, 0);
    EXPECT_EQ(s.splitAxis, 3);
    EXPECT_EQ(s.boxMin.x, 0.0f);
    EXPECT_EQ(s.boxMax.z, 0.0f);
    // Three stage messages and one report for the finished leaf. The root's volume is 0 here, so a
    // plain division for the share would give NaN; the last report is expected to be 0, and NaN
    // would fail the comparison because it equals nothing.
    const std::vector<std::pair<float, std::string>> expected = {{0.0f, "Preparing for BSP construction"},
                                                                 {0.0f, "Constructing Root BSP Node"},
                                                                 {0.0f, "Constructing BSP"},
                                                                 {0.0f, "Constructing BSP"}};
    EXPECT_EQ(r.reports, expected);
    EXPECT_FALSE(bsp.IsBSPLocked());
    EXPECT_EQ(NumLogged(), 0u);
}

TEST_F(FixtureTree, NodesLeavesAndHomes)
{
    ASSERT_EQ(bsp.GetNumNodes(), 7);
    struct Expect {
        int parent, front, back, leaf, axis;
        float d, min, max;
        std::vector<iSpatialObject*> objs;
    };
    // The columns follow the fields of Expect. The plane is stored as x + d = 0, so a split at 20
    // appears as d = -20. Leaves carry axis 3 and d 0, inner nodes leaf index -1 and no objects.
    const Expect expect[] = {
        {-1, 1, 2, -1, 0, -20, 0, 40, {}}, {0, 3, 4, -1, 0, -30, 20, 40, {}}, {0, 5, 6, -1, 0, -10, 0, 20, {}},
        {1, -1, -1, 0, 3, 0, 30, 40, {B}}, {1, -1, -1, 1, 3, 0, 20, 30, {C}}, {2, -1, -1, 2, 3, 0, 10, 20, {D, C}},
        {2, -1, -1, 3, 3, 0, 0, 10, {A, D}},
    };
    for (int n = 0; n < 7; ++n) {
        SCOPED_TRACE(n);
        const BSP::NodeStats& s = bsp.GetNodeStats(n);
        EXPECT_EQ(s.nodeID, n);
        EXPECT_EQ(s.parentID, expect[n].parent);
        EXPECT_EQ(s.frontID, expect[n].front);
        EXPECT_EQ(s.backID, expect[n].back);
        EXPECT_EQ(s.leafIndex, expect[n].leaf);
        EXPECT_EQ(s.splitAxis, expect[n].axis);
        // Exact comparison is fine for these floats: 40 halved twice gives 20, 10 and 30, all
        // representable without rounding.
        EXPECT_EQ(s.splitPlaneD, expect[n].d);
        EXPECT_EQ(s.boxMin.x, expect[n].min);
        EXPECT_EQ(s.boxMax.x, expect[n].max);
        EXPECT_EQ(s.boxMin.y, 0.0f);
        EXPECT_EQ(s.boxMax.y, 1.0f);
        EXPECT_EQ(ObjectsOf(bsp, n), expect[n].objs);
    }
    // The home is the deepest node whose side of every plane above it holds the whole key. A lies
    // below 20 and below 10, which leads down to node 6; C crosses 20 and stays at the root.
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(A)).GetHomeNode(), 6);
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(B)).GetHomeNode(), 3);
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(D)).GetHomeNode(), 2);  // touches the plane at 10
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(C)).GetHomeNode(), 0);
    // Progress: the share of the root's volume in finished leaves.
    std::vector<float> fractions;
    for (const auto& r : progress.reports)
        fractions.push_back(r.first);
    // Three stage messages at 0, then one report for each leaf. A leaf is 10 of the 40 units wide
    // and as high and deep as the root, so each adds a quarter.
    EXPECT_EQ(fractions, (std::vector<float>{0, 0, 0, 0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(NumLogged(), 0u);
    ExpectConsistent(bsp);
}

TEST_F(SpatialTest, RootBoxDepthLimitsAndCoincidentObjects)
{
    {
        BSP bsp;
        Objects o;
        for (int i = 0; i < 30; ++i)
            o.Add(bsp, Box(100 + i, 100, 100, 101 + i, 101, 101));
        // The root reaches from 0 to 130, over the size limit of 100, and holds 30 objects against
        // a maximum of 10. Both rules ask for a split, so the depth limit is what keeps it whole.
        bsp.ConstructBSP(Params(0, 10, {100, 100, 100}, {0, 0, 0}, 1), nullptr);
        ASSERT_EQ(bsp.GetNumNodes(), 1);  // depth 1: the root is never split
        EXPECT_EQ(bsp.GetNodeStats(0).boxMin.x, 0.0f);  // reaches the origin
        EXPECT_EQ(bsp.GetNodeStats(0).boxMax.x, 130.0f);
    }
    {
        // Eleven identical boxes, no depth limit, no minimum size: every split
        // would keep all of them on both sides, so construction must stop.
        BSP bsp;
        Objects o;
        for (int i = 0; i < 11; ++i)
            o.Add(bsp, Box(1, 1, 1, 2, 2, 2));
        bsp.ConstructBSP(Params(0, 10, {0, 0, 0}, {0, 0, 0}, 0), nullptr);
        EXPECT_GE(bsp.GetNumNodes(), 1);
        // A loose bound on purpose: the test asks that construction ends with a modest tree, not
        // for one exact shape.
        EXPECT_LT(bsp.GetNumNodes(), 1000);
        ExpectConsistent(bsp);
    }
    {
        // maxDepth 0 still stops through the other rules: the fixture tree.
        BSP bsp;
        Objects o;
        o.Add(bsp, Box(0, 0, 0, 1, 1, 1));
        o.Add(bsp, Box(39, 0, 0, 40, 1, 1));
        // Two objects suffice for the same planes, since the size rule looks at the box 0..40 and
        // not at the count: three inner nodes and four leaves.
        bsp.ConstructBSP(Params(1, 0, {10, 0, 0}, {0, 0, 0}, 0), nullptr);
        EXPECT_EQ(bsp.GetNumNodes(), 7);
    }
}

TEST_F(FixtureTree, VolumeGathers)
{
    const std::vector<BSP::Plane> none;
    std::vector<std::int32_t> out;
    // An empty plane list excludes nothing. The leaves come out front child before back child at
    // every split, which gives 3, 4, 5, 6.
    bsp.GatherNodesInVolume(0, none, out, nullptr);
    EXPECT_EQ(out, (std::vector<std::int32_t>{3, 4, 5, 6}));
    out.clear();
    // A plane keeps the side where ax + by + cz + d is above 0. Here that is x - 1000, which is
    // negative throughout the root box.
    bsp.GatherNodesInVolume(0, {{1, 0, 0, -1000}}, out, nullptr);  // x > 1000
    EXPECT_TRUE(out.empty());
    out.clear();
    // x < 10: leaf [10,20] only touches it with a face on the plane: outside.
    bsp.GatherNodesInVolume(0, {{-1, 0, 0, 10}}, out, nullptr);
    // For leaf [10,20] the best value of -x + 10 is 0, reached at x = 10, and 0 is not above 0.
    // Leaf [0,10] reaches 10 and stays.
    EXPECT_EQ(out, (std::vector<std::int32_t>{6}));
    out.clear();
    LeafRecorder reject;
    // The predicate refuses every leaf, yet all four are offered to it: false here drops one leaf
    // and does not end the gather.
    reject.stopAfter = 0;
    bsp.GatherNodesInVolume(0, none, out, &reject);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reject.ids, (std::vector<std::int32_t>{3, 4, 5, 6}));
}

TEST_F(FixtureTree, SegmentGathersAndHomes)
{
    std::vector<std::int32_t> out;
    // Lying on the root's plane: both children.
    EXPECT_EQ(bsp.GatherNodesOnSegment(matVector3(20, 0, 0), matVector3(20, 1, 1), out, nullptr), 0);
    // The segment at x = 20 counts as being on both sides of the root plane. In front, 20 is below
    // 30, which gives leaf 4; behind, 20 is above 10, which gives leaf 5. The return value is the
    // home node, here the root.
    EXPECT_EQ(out, (std::vector<std::int32_t>{4, 5}));
    out.clear();
    EXPECT_EQ(bsp.GatherNodesOnSegment(matVector3(31, 0, 0), matVector3(32, 1, 1), out, nullptr), 3);
    EXPECT_EQ(out, (std::vector<std::int32_t>{3}));
    // Beyond the root box the half-spaces still file it.
    out.clear();
    // The descent compares with split planes only and does not test the root box. Both ends are
    // below 20 and below 10, so the segment ends up in leaf 6 although x, y and z are all outside.
    EXPECT_EQ(bsp.GatherNodesOnSegment(matVector3(-50, 5, 5), matVector3(-40, 6, 6), out, nullptr), 6);
    // FindHomeNode descends by planes from the given node: 12..14 fits between 10 and 20 and
    // reaches leaf 5, while 5..15 straddles the plane at 10 and stops at node 2.
    EXPECT_EQ(bsp.FindHomeNode(0, matVector3(12, 0, 0), matVector3(14, 1, 1)), 5);
    EXPECT_EQ(bsp.FindHomeNode(0, matVector3(5, 0, 0), matVector3(15, 1, 1)), 2);
    // FindContainingAncestor climbs instead, comparing boxes. From leaf 5 [10,20] the range 12..14
    // needs no step and 5..14 needs one, to node 2 [0,20]. A range starting at -5 fits no box at
    // all, and the root is the answer even so.
    EXPECT_EQ(bsp.FindContainingAncestor(5, matVector3(12, 0.5f, 0.5f), matVector3(14, 0.5f, 0.5f)), 5);
    EXPECT_EQ(bsp.FindContainingAncestor(5, matVector3(5, 0.5f, 0.5f), matVector3(14, 0.5f, 0.5f)), 2);
    EXPECT_EQ(bsp.FindContainingAncestor(5, matVector3(-5, 0.5f, 0.5f), matVector3(14, 0.5f, 0.5f)), 0);
    BSP empty;
    out.clear();
    // A tree that was not constructed has no root: the home is -1 and no leaf is written.
    EXPECT_EQ(empty.GatherNodesOnSegment(matVector3(0, 0, 0), matVector3(1, 1, 1), out, nullptr), -1);
    EXPECT_TRUE(out.empty());
}

TEST_F(FixtureTree, PickNodesOrder)
{
    struct Case {
        const char* name;
        matVector3 origin, dir;
        float nearD, farD;
        size_t stopAfter;
        std::vector<std::int32_t> leaves;
    };
    // Distances are measured from the origin at x = -5. Leaf 6 is entered at 5 and leaf 5 at 15,
    // so a far limit of 12 leaves just leaf 6. A near limit of 30 starts the walk at x = 25,
    // inside leaf 4. The ray at x = 20 along y runs in the root plane and reaches both children at
    // distance 5; this tie goes to the back child.
    const Case cases[] = {
        {"along +x, nearer child first", {-5, 0.5f, 0.5f}, {1, 0, 0}, 0, 100, SIZE_MAX, {6, 5, 4, 3}},
        {"predicate false stops the walk", {-5, 0.5f, 0.5f}, {1, 0, 0}, 0, 100, 1, {6}},
        {"far distance limits", {-5, 0.5f, 0.5f}, {1, 0, 0}, 0, 12, SIZE_MAX, {6}},
        {"near distance moves the start", {-5, 0.5f, 0.5f}, {1, 0, 0}, 30, 100, SIZE_MAX, {4, 3}},
        {"equal distances: back child first", {20, -5, 0.5f}, {0, 1, 0}, 0, 100, SIZE_MAX, {5, 4}},
        {"inside the root from distance 0", {35, 0.5f, 0.5f}, {-1, 0, 0}, 0, 100, SIZE_MAX, {3, 4, 5, 6}},
        {"missing the root", {-5, 5, 0.5f}, {1, 0, 0}, 0, 100, SIZE_MAX, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeafRecorder r;
        r.stopAfter = c.stopAfter;
        bsp.PickNodes(c.origin, c.dir, &r, c.nearD, c.farD);
        EXPECT_EQ(r.ids, c.leaves);
    }
    EXPECT_EQ(NumLogged(), 0u);
    LeafRecorder r;
    // The direction must have unit length. This one has a squared length of 4, which is outside
    // the accepted band around 1 and is logged; the unit directions above log nothing.
    bsp.PickNodes(matVector3(-5, 0.5f, 0.5f), matVector3(2, 0, 0), &r, 0, 100);
    EXPECT_EQ(Logged("MV_REQUIRE((dir.MagnitudeSquared() > 0.9999f) && (dir.MagnitudeSquared() < 1.0001f))"), 1);
}

TEST_F(FixtureTree, VisitsOfferEachObjectOnce)
{
    // E is listed last in each leaf, being added last, and its presence in four lists is what
    // makes repeated offers possible.
    SpatialObjectDummy* E = objects.Add(bsp, Box(5, 0, 0, 35, 1, 1));  // in all four leaves
    const std::vector<std::int32_t> leaves = {3, 4, 5, 6};
    Collect all;
    // Stamp 0 names no stamp of the caller's, but a visit over several nodes still offers an
    // object once. Leaf 3 gives B and E, leaf 4 adds C, leaf 5 adds D and leaf 6 adds A.
    bsp.ForEachObjectInNodes(0, leaves, all, nullptr, nullptr);
    EXPECT_EQ(all.seen, (std::vector<iSpatialObject*>{B, E, C, D, A}));

    // A caller's stamp already on B and E keeps them out.
    const std::int32_t stamp = bsp.NewStamp();
    Collect first;
    // This visit marks B and E with the stamp. Passing the same stamp to the next visit joins the
    // two into one, so E is left out of leaves 4, 5 and 6 as well.
    bsp.ForEachObjectInNode(3, first, nullptr, stamp);
    EXPECT_EQ(first.seen, (std::vector<iSpatialObject*>{B, E}));
    Collect rest;
    bsp.ForEachObjectInNodes(stamp, leaves, rest, nullptr, nullptr);
    EXPECT_EQ(rest.seen, (std::vector<iSpatialObject*>{C, D, A}));

    // Stamp 0 on one node offers everything there, however often.
    Collect again;
    bsp.ForEachObjectInNode(3, again, nullptr, 0);
    bsp.ForEachObjectInNode(3, again, nullptr, 0);
    // B and E, offered by both calls. Without a stamp a visit to a single node leaves nothing
    // behind that would hold the second one back.
    EXPECT_EQ(again.seen.size(), 4u);
    EXPECT_FALSE(bsp.IsBSPLocked());
    EXPECT_EQ(NumLogged(), 0u);
}

TEST_F(FixtureTree, QueryReturnsWholeLeaves)
{
    std::vector<iSpatialObject*> out;
    // The maximum corner comes first, then the minimum. The box 9..11 reaches leaves 5 and 6, and
    // everything they list is returned once, including A at 0..1. Callers needing exact overlap
    // must filter the result.
    bsp.Query(matVector3(11, 1, 1), matVector3(9, 0, 0), out);
    EXPECT_EQ(out, (std::vector<iSpatialObject*>{D, C, A}));  // C lies outside the box
    out.clear();
    bsp.Query(matVector3(36, 1, 1), matVector3(35, 0, 0), out);
    EXPECT_EQ(out, (std::vector<iSpatialObject*>{B}));

    BSP unbuilt;
    SpatialObjectDummy d(Box(0, 0, 0, 1, 1, 1));
    ASSERT_TRUE(unbuilt.AddObject(&d));
    out.clear();
    // The object is in the table but in no leaf, as no tree exists yet, so a box that contains it
    // still finds nothing.
    unbuilt.Query(matVector3(5, 5, 5), matVector3(-5, -5, -5), out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(unbuilt.RemoveObject(&d));
}

TEST_F(FixtureTree, UpdateObjectTouchesOnlyLeavesEnteredOrLeft)
{
    // Within leaf 6: the list keeps its order (no remove and re-add).
    EXPECT_TRUE(bsp.UpdateObject(A, Box(1, 0, 0, 2, 1, 1)));
    // Removing and re-adding A would have put it at the end of the list, giving D, A.
    EXPECT_EQ(ObjectsOf(bsp, 6), (std::vector<iSpatialObject*>{A, D}));
    EXPECT_EQ(A->GetKey().max.x, 2.0f);

    // D: leaves {5, 6} -> {4, 5}; leaf 5 stays as it was.
    EXPECT_TRUE(bsp.UpdateObject(D, Box(12, 0, 0, 25, 1, 1)));
    EXPECT_EQ(ObjectsOf(bsp, 3), (std::vector<iSpatialObject*>{B}));
    // D entered this leaf and is appended after C. In leaf 5, which it occupied before and after,
    // it keeps its place in front.
    EXPECT_EQ(ObjectsOf(bsp, 4), (std::vector<iSpatialObject*>{C, D}));
    EXPECT_EQ(ObjectsOf(bsp, 5), (std::vector<iSpatialObject*>{D, C}));
    EXPECT_EQ(ObjectsOf(bsp, 6), (std::vector<iSpatialObject*>{A}));
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(D)).GetHomeNode(), 0);
    EXPECT_FALSE(bsp.IsBSPOutOfDate());
    ExpectConsistent(bsp);

    // Touching the plane at 30 from inside leaf 3 reaches leaf 4 as well.
    EXPECT_TRUE(bsp.UpdateObject(B, Box(30, 0, 0, 31, 1, 1)));
    ExpectConsistent(bsp);

    // The root box ends at 40. The object is still filed, by the half-spaces, but the tree is
    // marked out of date until it is rebuilt with a box that reaches 51.
    EXPECT_TRUE(bsp.UpdateObject(A, Box(50, 0, 0, 51, 1, 1)));
    EXPECT_TRUE(bsp.IsBSPOutOfDate());
    ExpectConsistent(bsp);
    bsp.ConstructBSP(bsp.GetConstructionParams(), nullptr);
    EXPECT_FALSE(bsp.IsBSPOutOfDate());
    EXPECT_EQ(bsp.GetNodeStats(0).boxMax.x, 51.0f);

    // The same mark is set by adding: -3..-2 lies below the root's minimum of 0. The object is
    // filed and can be found all the same.
    SpatialObjectDummy* outside = objects.Add(bsp, Box(-3, 0, 0, -2, 1, 1));
    EXPECT_TRUE(bsp.IsBSPOutOfDate());
    EXPECT_TRUE(bsp.ContainsObject(outside));
    ExpectConsistent(bsp);
    EXPECT_EQ(NumLogged(), 0u);
}

TEST_F(SpatialTest, UpdateBeforeConstructionOnlyStoresTheKey)
{
    BSP bsp;
    Objects o;
    SpatialObjectDummy* d = o.Add(bsp, Box(0, 0, 0, 1, 1, 1));
    EXPECT_TRUE(bsp.UpdateObject(d, Box(5, 5, 5, 6, 6, 6)));
    EXPECT_EQ(d->GetKey().min.x, 5.0f);
    // There were no leaves to update earlier, so construction must work from the stored key: the
    // box reaches 6, not the 1 of the first key.
    bsp.ConstructBSP(BSP::ConstructionParams(), nullptr);
    EXPECT_EQ(bsp.GetNodeStats(0).boxMax.x, 6.0f);
    EXPECT_EQ(ObjectsOf(bsp, 0), (std::vector<iSpatialObject*>{d}));
}

namespace {
// Lets a test refuse objects through the OnObjectAdded hook. The switch makes it possible to build
// a tree first and refuse afterwards.
class RejectingBSP : public BSP {
public:
    bool reject = false;
    bool OnObjectAdded(std::int32_t) override { return !reject; }
};
}  // namespace

TEST_F(FixtureTree, EveryObjectLeavingAtOnceLeavesTheTreeEmptyForThemToComeBack)
{
    // Taken while the objects are still filed. Removal must leave ids, boxes and planes as they
    // are, so these copies serve as the expectation once the objects are back.
    std::vector<BSP::NodeStats> before;
    for (int n = 0; n < bsp.GetNumNodes(); ++n)
        before.push_back(bsp.GetNodeStats(n));
    bsp.RemoveAllObjects();
    for (SpatialObjectDummy* o : {A, B, C, D})
        EXPECT_FALSE(o->IsInSpatialPartition());
    EXPECT_EQ(bsp.GetNumObjects(), 0);
    // The table itself is emptied, so the ids given out next start at 0 again.
    EXPECT_EQ(bsp.GetObjectTableSize(), 0);
    ASSERT_TRUE(bsp.IsBSPConstructed());
    ASSERT_EQ(bsp.GetNumNodes(), 7);
    for (int n = 0; n < 7; ++n) {
        EXPECT_TRUE(bsp.GetNodeData(n).GetObjects().empty()) << n;
        EXPECT_EQ(bsp.GetNodeStats(n).numObjects, 0) << n;
    }
    // Back in another order: ids from 0 in that order, filed in the leaves
    // and homes of the drawing above, each leaf in the order of their return.
    for (SpatialObjectDummy* o : {C, A, D, B})
        ASSERT_TRUE(bsp.AddObject(o));
    EXPECT_EQ(bsp.GetObjectID(C), 0);
    EXPECT_EQ(bsp.GetObjectID(B), 3);
    // C comes back before D this time, so leaf 5 reads C, D where the first filing gave D, C.
    const std::vector<std::vector<iSpatialObject*>> leaves = {{}, {}, {}, {B}, {C}, {C, D}, {A, D}};
    for (int n = 0; n < 7; ++n) {
        EXPECT_EQ(ObjectsOf(bsp, n), leaves[size_t(n)]) << n;
        // The counts are taken from the expected lists, so the comparison of the whole record
        // covers them together with the unchanged tree.
        before[size_t(n)].numObjects = int(leaves[size_t(n)].size());
        EXPECT_TRUE(bsp.GetNodeStats(n) == before[size_t(n)]) << n;
    }
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(A)).GetHomeNode(), 6);
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(B)).GetHomeNode(), 3);
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(D)).GetHomeNode(), 2);
    EXPECT_EQ(bsp.GetObjectData(bsp.GetObjectID(C)).GetHomeNode(), 0);
    EXPECT_EQ(NumLogged(), 0u);
    ExpectConsistent(bsp);
}

// A leaf's list is searched once an object on every add and remove, so
// filling one leaf with N objects and emptying it costs a few steps an
// object at N as at 8N (a short list is scanned, at most 15 steps).
TEST_F(SpatialTest, FillingAndEmptyingOneLeafCostsTheSameAnObjectAtAnyCount)
{
    for (const int n : {400, 3200}) {
        SCOPED_TRACE(n);
        BSP bsp;
        Objects o;
        // Fixes the root box at 0..10. The objects added later lie inside it, and with maxDepth 1
        // the root stays a leaf, so they all go into this one list.
        o.Add(bsp, Box(0, 0, 0, 10, 10, 10));
        bsp.ConstructBSP(Params(0, 10, {100, 100, 100}, {0, 0, 0}, 1), nullptr);
        ASSERT_EQ(bsp.GetNumNodes(), 1);
        std::vector<SpatialObjectDummy*> added;
        for (int i = 0; i < n; ++i)
            added.push_back(o.Add(bsp, Box(1, 1, 1, 2, 2, 2)));
        ASSERT_EQ(bsp.GetNodeData(0).GetObjects().size(), size_t(n + 1));
        const std::uint64_t filling = bsp.GetNodeData(0).GetSearchSteps();
        // At 3200 objects this allows 6400 steps. Scanning the full list on every add would take
        // about 3200 * 3200 / 2, over five million, so a linear search fails clearly.
        EXPECT_LE(filling, std::uint64_t(2 * n));
        for (SpatialObjectDummy* object : added)
            ASSERT_TRUE(bsp.RemoveObject(object));
        ASSERT_EQ(bsp.GetNodeData(0).GetObjects().size(), 1u);
        // The step counter keeps running, so the share of the filling is subtracted to judge the
        // removals alone.
        EXPECT_LE(bsp.GetNodeData(0).GetSearchSteps() - filling, std::uint64_t(2 * n));
        ExpectConsistent(bsp);
    }
}

TEST_F(SpatialTest, RejectedAddLeavesNoTraceAndIdsAreReused)
{
    RejectingBSP bsp;
    Objects o;
    o.Add(bsp, Box(0, 0, 0, 1, 1, 1));
    SpatialObjectDummy* second = o.Add(bsp, Box(50, 0, 0, 51, 1, 1));
    bsp.ConstructBSP(Params(1, 0, {10, 0, 0}, {0, 0, 0}, 12), nullptr);
    const int nodes = bsp.GetNumNodes();
    bsp.reject = true;
    // Chosen to reach beyond the root box on both sides and across every leaf, so that a refused
    // add which left its filing or its out of date mark behind would be noticed.
    SpatialObjectDummy rejected(Box(-5, 0, 0, 60, 1, 1));
    EXPECT_FALSE(bsp.AddObject(&rejected));
    EXPECT_FALSE(rejected.IsInSpatialPartition());
    EXPECT_FALSE(bsp.IsBSPOutOfDate());
    EXPECT_EQ(bsp.GetNumObjects(), 2);
    EXPECT_EQ(bsp.GetNumNodes(), nodes);
    ExpectConsistent(bsp);
    bsp.reject = false;
    SpatialObjectDummy next(Box(2, 0, 0, 3, 1, 1));
    ASSERT_TRUE(bsp.AddObject(&next));
    EXPECT_EQ(bsp.GetObjectID(&next), 2);  // the id the rejected object had
    // A removed object's id is the next one given.
    const std::int32_t freed = bsp.GetObjectID(second);
    EXPECT_TRUE(bsp.RemoveObject(second));
    SpatialObjectDummy last(Box(4, 0, 0, 5, 1, 1));
    ASSERT_TRUE(bsp.AddObject(&last));
    // The table gives the freed id out again: second had id 1, so last gets 1 and not the unused
    // 3.
    EXPECT_EQ(bsp.GetObjectID(&last), freed);
    ExpectConsistent(bsp);
    // These two are locals outside Objects and are destroyed before the tree, so they have to be
    // taken out by hand.
    EXPECT_TRUE(bsp.RemoveObject(&next));
    EXPECT_TRUE(bsp.RemoveObject(&last));
    EXPECT_EQ(NumLogged(), 0u);
}

TEST_F(SpatialTest, LockReleasedOnEveryPath)
{
    BSP bsp;
    SpatialObjectDummy d(Box(0, 0, 0, 1, 1, 1));
    ASSERT_TRUE(bsp.AddObject(&d));
    bsp.ConstructBSP(BSP::ConstructionParams(), nullptr);
    // Clear drops the table while the object still points here: the removal
    // finds no id and answers false, and must not leave the lock held.
    bsp.Clear();
    EXPECT_FALSE(bsp.RemoveObject(&d));
    EXPECT_FALSE(bsp.IsBSPLocked());
    // Either answer of UpdateObject passes, because the tree is no longer constructed after Clear.
    // What counts is the next line: the call must have released the lock.
    EXPECT_FALSE(bsp.UpdateObject(&d, Box(1, 1, 1, 2, 2, 2)) && bsp.IsBSPConstructed());
    EXPECT_FALSE(bsp.IsBSPLocked());
    // The lock is not counted. Taking it a second time is reported, and a single UnlockBSP frees
    // it.
    bsp.LockBSP();
    bsp.LockBSP();
    EXPECT_EQ(Logged("MV_REQUIRE(!IsBSPLocked())"), 1);
    bsp.UnlockBSP();
    EXPECT_FALSE(bsp.IsBSPLocked());
    // Leave the object detached for the destructors.
    d.SetSpatialPartition(nullptr);
}

// ---- stored form ----------------------------------------------------------------

namespace {

// Runs the body between BeginWrite and EndWrite on a memory buffer and returns the bytes. The
// stream is unframed, so it holds the tagged values alone and can be compared byte for byte.
std::vector<std::uint8_t> Write(const std::function<void(Serializer&)>& body)
{
    SerializerOutBuffer out;
    Serializer s;
    EXPECT_TRUE(s.BeginWrite(&out, Serializer::kTagged | Serializer::kUnframed, 0));
    body(s);
    EXPECT_TRUE(s.EndWrite());
    // The buffer is owned here and freed on return, which is why the bytes are copied out into a
    // vector.
    std::unique_ptr<DataBuffer> buffer(out.TakeBuffer());
    const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer->GetData());
    return std::vector<std::uint8_t>(p, p + buffer->GetLength());
}

// Must use the same flags as Write. False can mean that the stream could not be opened or that the
// tree refused its contents; callers see no difference.
bool Read(BSP& bsp, const std::vector<std::uint8_t>& bytes)
{
    SerializerInBuffer in(bytes.data(), std::uint32_t(bytes.size()));
    Serializer s;
    if (!s.BeginRead(&in, Serializer::kTagged | Serializer::kUnframed, 0))
        return false;
    return bsp.Unserialize(s);
}

}  // namespace

TEST_F(SpatialTest, StoredFormGoldenBytes)
{
    // Root [0,20] x [0,1] x [0,1] split at x = 10 into two leaves.
    BSP bsp;
    Objects o;
    o.Add(bsp, Box(0, 0, 0, 1, 1, 1));
    o.Add(bsp, Box(19, 0, 0, 20, 1, 1));
    // Depth 2 allows the root and one level below it, which keeps the expected bytes down to three
    // node records.
    bsp.ConstructBSP(Params(1, 0, {10, 0, 0}, {0, 0, 0}, 2), nullptr);
    ASSERT_EQ(bsp.GetNumNodes(), 3);
    const std::vector<std::uint8_t> bytes = Write([&](Serializer& s) { EXPECT_TRUE(bsp.Serialize(s)); });

    // Tags: 6 signed varint (low 6 bits, then 7-bit groups), 7 unsigned varint,
    // 10 float (little-endian IEEE); -1 ids are 0xFFFFFFFF unsigned.
#define NEG1 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F
#define F0 0x0A, 0x00, 0x00, 0x00, 0x00
#define F1 0x0A, 0x00, 0x00, 0x80, 0x3F
// 10.0f is 0x41200000, so after the tag the bytes run 00 00 20 41. The root's d of -10 differs in
// the sign bit and ends in C1.
#define F10 0x0A, 0x00, 0x00, 0x20, 0x41
#define F20 0x0A, 0x00, 0x00, 0xA0, 0x41
    // Pins the order, tag and width of every stored field; a change here means that existing
    // streams no longer read the same. Neither the objects nor the object counts are part of it.
    const std::vector<std::uint8_t> expected = {
        0x06, 0x01, 0x06, 0x01, 0x07, 0x03,  // version 1, record version 1, 3 nodes
        // node 0: id 0, parent -1, front 1, back 2, leaf -1, min, max, axis 0, d -10
        0x07, 0x00, NEG1, 0x07, 0x01, 0x07, 0x02, NEG1, F0, F0, F0, F20, F1, F1, 0x06, 0x00,
        0x0A, 0x00, 0x00, 0x20, 0xC1,
        // node 1 (front, x 10..20): leaf 0
        0x07, 0x01, 0x07, 0x00, NEG1, NEG1, 0x07, 0x00, F10, F0, F0, F20, F1, F1, 0x06, 0x03, F0,
        // node 2 (back, x 0..10): leaf 1
        0x07, 0x02, 0x07, 0x00, NEG1, NEG1, 0x07, 0x01, F0, F0, F0, F10, F1, F1, 0x06, 0x03, F0,
        // heuristic 1, maxNodeSize (10, 0, 0), minNodeSize (0, 0, 0), maxObjects 0, maxDepth 2
        0x06, 0x01, F10, F0, F0, F0, F0, F0, 0x06, 0x00, 0x06, 0x02,
    };
#undef NEG1
#undef F0
#undef F1
#undef F10
#undef F20
    EXPECT_EQ(bytes, expected);
}

TEST_F(FixtureTree, StoredFormRoundTrip)
{
    const std::vector<std::uint8_t> bytes = Write([&](Serializer& s) { EXPECT_TRUE(bsp.Serialize(s)); });
    BSP read;
    ASSERT_TRUE(Read(read, bytes));
    ASSERT_EQ(read.GetNumNodes(), bsp.GetNumNodes());
    for (int n = 0; n < bsp.GetNumNodes(); ++n) {
        BSP::NodeStats expect = bsp.GetNodeStats(n);
        // Objects are not stored, so a tree that was read starts with empty leaves; the remaining
        // fields must match exactly.
        expect.numObjects = 0;
        EXPECT_TRUE(read.GetNodeStats(n) == expect) << n;
        EXPECT_TRUE(read.GetNodeData(n).GetObjects().empty());
    }
    EXPECT_TRUE(read.GetConstructionParams() == bsp.GetConstructionParams());
    EXPECT_FALSE(read.IsBSPLocked());
    // Objects added afterwards are filed into the read leaves.
    SpatialObjectDummy d(Box(31, 0, 0, 32, 1, 1));
    // 31..32 lies above the planes at 20 and 30, so it must land in node 3, which shows that the
    // planes that were read are in use.
    ASSERT_TRUE(read.AddObject(&d));
    EXPECT_EQ(ObjectsOf(read, 3), (std::vector<iSpatialObject*>{&d}));
    EXPECT_TRUE(read.RemoveObject(&d));
}

TEST_F(SpatialTest, RefusedStreamsLeaveNoTree)
{
    // The smallest valid split tree: a root 0..20 cut at x = 10, with the front leaf 10..20 and
    // the back leaf 0..10. Fields not set here keep their defaults, and the case that edits
    // nothing proves those valid.
    BSP::NodeStats root, front, back;
    root.nodeID = 0;
    root.frontID = 1;
    root.backID = 2;
    root.splitAxis = 0;
    root.splitPlaneD = -10;
    root.boxMax.Set(20, 1, 1);
    front.nodeID = 1;
    front.parentID = 0;
    front.leafIndex = 0;
    front.boxMin.Set(10, 0, 0);
    front.boxMax.Set(20, 1, 1);
    back.nodeID = 2;
    back.parentID = 0;
    back.leafIndex = 1;
    back.boxMax.Set(10, 1, 1);
    struct Case {
        const char* name;
        // Gets the version, the stored node count and the records, each to be changed on its own,
        // so the count can disagree with the records that follow.
        std::function<void(std::int32_t&, std::uint32_t&, std::vector<BSP::NodeStats>&)> edit;
        bool accepted;
    };
    const Case cases[] = {
        {"valid", [](auto&, auto&, auto&) {}, true},
        {"version 2", [](std::int32_t& v, auto&, auto&) { v = 2; }, false},
        {"second record nodeID 5", [](auto&, auto&, auto& n) { n[1].nodeID = 5; }, false},
        {"child id not above its own", [](auto&, auto&, auto& n) { n[0].frontID = 0; }, false},
        {"child id not below the count", [](auto&, auto&, auto& n) { n[0].backID = 3; }, false},
        {"one child -1, the other valid", [](auto&, auto&, auto& n) { n[0].backID = -1; }, false},
        {"inner axis out of range", [](auto&, auto&, auto& n) { n[0].splitAxis = 5; }, false},
        {"leaf axis not 3", [](auto&, auto&, auto& n) { n[2].splitAxis = 1; }, false},
        {"duplicate leaf indices", [](auto&, auto&, auto& n) { n[2].leafIndex = 0; }, false},
        {"leaf index beyond the leaves", [](auto&, auto&, auto& n) { n[2].leafIndex = 7; }, false},
        {"child not naming its parent", [](auto&, auto&, auto& n) { n[2].parentID = 1; }, false},
        {"a leaf that two inner nodes share",
         [](auto&, std::uint32_t& c, auto& n) {
             // Node 1 splits into node 2 (the root's back leaf) and a new leaf 3.
             BSP::NodeStats leaf = n[1];
             // The copy taken above still has the leaf's index, box and axis; changing node 1
             // first would have lost them. Leaf indices 0 and 1 remain distinct, so it is the
             // sharing of node 2 that is put to the test.
             n[1].frontID = 2;
             n[1].backID = 3;
             n[1].splitAxis = 0;
             n[1].leafIndex = -1;
             leaf.nodeID = 3;
             leaf.parentID = 1;
             n.push_back(leaf);
             c = 4;
         },
         false},
        {"node count 2^30, short stream", [](auto&, std::uint32_t& c, auto&) { c = 1u << 30; }, false},
        // Boxes: changed in every node alike, so that only the named fault is wrong.
        {"a NaN corner",
         [](auto&, auto&, auto& n) {
             // Comparisons with NaN are false, so a check for min > max alone would let this
             // corner through.
             for (auto& st : n)
                 st.boxMax.y = std::numeric_limits<float>::quiet_NaN();
         },
         false},
        {"an infinite corner",
         [](auto&, auto&, auto& n) {
             // The box is still in order, as minus infinity is below the maximum; it takes a check
             // for finite values to refuse it.
             for (auto& st : n)
                 st.boxMin.y = -std::numeric_limits<float>::infinity();
         },
         false},
        {"an inverted box",
         [](auto&, auto&, auto& n) {
             for (auto& st : n)
                 st.boxMin.z = 2;
         },
         false},
        {"valid, every box flat in z",
         [](auto&, auto&, auto& n) {
             // Minimum and maximum are both 1 here. A box without thickness is valid, in contrast
             // to the inverted one with 2 above 1.
             for (auto& st : n)
                 st.boxMin.z = 1;
         },
         true},
        {"front box not its parent's cut", [](auto&, auto&, auto& n) { n[1].boxMin.x = 11; }, false},
        {"back box beyond its parent's", [](auto&, auto&, auto& n) { n[2].boxMax.y = 2; }, false},
        {"split plane NaN",
         [](auto&, auto&, auto& n) { n[0].splitPlaneD = std::numeric_limits<float>::quiet_NaN(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t version = 1;
        std::vector<BSP::NodeStats> nodes = {root, front, back};
        std::uint32_t count = 3;
        c.edit(version, count, nodes);
        // Writes the stream by hand in the order that Serialize uses, since a tree with such
        // faults cannot be had from construction.
        const auto bytes = Write([&](Serializer& s) {
            s.WriteInt32(version);
            s.WriteInt32(1);
            s.WriteUInt32(count);
            for (const BSP::NodeStats& st : nodes) {
                BSP::NodeData n;
                n.m_stats = st;
                n.Serialize(s);
            }
            s.WriteInt32(1);
            // Three floats each for maxNodeSize and minNodeSize, followed by maxObjects 3 and
            // maxDepth 4.
            for (int i = 0; i < 6; ++i)
                s.WriteFloat(7);
            s.WriteInt32(3);
            s.WriteInt32(4);
        });
        BSP bsp;
        EXPECT_EQ(Read(bsp, bytes), c.accepted);
        EXPECT_EQ(bsp.IsBSPConstructed(), c.accepted);
        // A refusal must leave nothing half read: no nodes, not constructed and the lock free.
        EXPECT_EQ(bsp.GetNumNodes(), c.accepted ? 3 : 0);
        EXPECT_FALSE(bsp.IsBSPLocked());
        if (c.accepted) {
            // The parameters come last in the stream, so correct values here also show that the
            // records before them were read at their right length.
            EXPECT_EQ(bsp.GetConstructionParams().maxObjects, 3);
            EXPECT_EQ(bsp.GetConstructionParams().minNodeSize.z, 7.0f);
        }
    }
}

// ---- differential ------------------------------------------------------------------

namespace {

// The brute-force overlap test. The comparisons are strict, so boxes that merely touch do not
// count, which agrees with the volume gather dropping a leaf that has just a face on the plane.
struct BoxPred : BSP::ObjPred {
    matVector3 lo, hi;
    bool operator()(const iSpatialObject& o) override
    {
        const SpatialKey& k = o.GetKey();
        return k.max.x > lo.x && k.min.x < hi.x && k.max.y > lo.y && k.min.y < hi.y && k.max.z > lo.z &&
               k.min.z < hi.z;
    }
};

SpatialKey RandomKey(std::mt19937& rng, float extent)
{
    std::uniform_real_distribution<float> pos(-extent, extent);
    std::uniform_int_distribution<int> kind(0, 9);
    const int k = kind(rng);
    if (k == 0)
        return SpatialKey();  // a light-style key: radius -1, all zero
    // The kind runs from 0 to 9 and 0 has returned already, so two in ten keys are large, up to
    // half the extent, two are single points and five are at most 5 units long.
    float size = k <= 2 ? extent * 0.5f : (k <= 4 ? 0.0f : 5.0f);
    // Integer corners make many keys touch split planes exactly; drawn one
    // by one since argument order is the compiler's.
    float c[6];
    for (int i = 0; i < 3; ++i)
        c[i] = std::round(pos(rng));
    std::uniform_real_distribution<float> s(0.0f, size);
    // The maximum is the minimum plus a rounded length that is not negative, so a key cannot be
    // inverted.
    for (int i = 3; i < 6; ++i)
        c[i] = c[i - 3] + std::round(s(rng));
    return SpatialKey(matVector3(c[0], c[1], c[2]), matVector3(c[3], c[4], c[5]));
}

}  // namespace

TEST_F(SpatialTest, DifferentialAgainstBruteForce)
{
    // A fixed seed, so that a failure can be repeated with the same standard library.
    std::mt19937 rng(1234);
    const int scenes[] = {0, 1, 40, 300, 5000};
    for (int sceneSize : scenes) {
        for (int heuristic = 0; heuristic < 2; ++heuristic) {
            SCOPED_TRACE(testing::Message() << sceneSize << " keys, heuristic " << heuristic);
            BSP bsp;
            std::vector<std::unique_ptr<SpatialObjectDummy>> objs;
            // The objects now in the tree, without ownership. Removed objects stay alive in objs
            // until the scene ends.
            std::vector<SpatialObjectDummy*> filed;
            const float extent = 200.0f;
            for (int i = 0; i < sceneSize; ++i) {
                objs.push_back(std::make_unique<SpatialObjectDummy>(RandomKey(rng, extent)));
                if (i % 7 == 0)
                    objs.back()->SetFlag(1);
                ASSERT_TRUE(bsp.AddObject(objs.back().get()));
                filed.push_back(objs.back().get());
            }
            std::uniform_real_distribution<float> u(0.0f, 1.0f);
            // Drawn one by one: argument order is the compiler's.
            BSP::ConstructionParams p;
            p.heuristic = heuristic;
            // Between 1 and 12 objects. The depth limit below runs from 0 to 13, where 0 means
            // unlimited, and the z size limit is off in about three of ten trees.
            p.maxObjects = 1 + int(u(rng) * 12);
            p.maxNodeSize.x = 5 + u(rng) * 100;
            p.maxNodeSize.y = 5 + u(rng) * 100;
            p.maxNodeSize.z = u(rng) < 0.3f ? 0.0f : 50.0f;
            p.minNodeSize.x = u(rng) * 10;
            p.minNodeSize.y = u(rng) * 10;
            p.minNodeSize.z = 0;
            p.maxDepth = int(u(rng) * 14);
            bsp.ConstructBSP(p, nullptr);
            ExpectConsistent(bsp);

            // Volume gathers with a box predicate against every key.
            for (int q = 0; q < 20 && sceneSize > 0; ++q) {
                BoxPred pred;
                const SpatialKey k = RandomKey(rng, extent);
                // Grown by 10 on every side, so that even a point key gives a box with volume.
                pred.lo = matVector3(k.min.x - 10, k.min.y - 10, k.min.z - 10);
                pred.hi = matVector3(k.max.x + 10, k.max.y + 10, k.max.z + 10);
                // Six planes facing inwards: x - lo.x is positive above the lower side, hi.x - x
                // below the upper one, and likewise for y and z.
                const std::vector<BSP::Plane> planes = {{1, 0, 0, -pred.lo.x}, {-1, 0, 0, pred.hi.x},
                                                        {0, 1, 0, -pred.lo.y}, {0, -1, 0, pred.hi.y},
                                                        {0, 0, 1, -pred.lo.z}, {0, 0, -1, pred.hi.z}};
                std::vector<std::int32_t> leaves;
                bsp.GatherNodesInVolume(0, planes, leaves, nullptr);
                Collect got;
                bsp.ForEachObjectInNodes(0, leaves, got, &pred, nullptr);
                std::set<iSpatialObject*> expect;
                for (SpatialObjectDummy* o : filed) {
                    if (pred(*o))
                        expect.insert(o);
                }
                // The gather may bring in whole leaves and the predicate trims them, so the result
                // must equal the brute-force set. The size check after it catches an object
                // offered twice, which a set would hide.
                EXPECT_EQ(std::set<iSpatialObject*>(got.seen.begin(), got.seen.end()), expect);
                EXPECT_EQ(got.seen.size(), expect.size());
                std::vector<iSpatialObject*> queried;
                bsp.Query(pred.hi, pred.lo, queried);
                const std::set<iSpatialObject*> qs(queried.begin(), queried.end());
                EXPECT_EQ(qs.size(), queried.size());
                // Query returns everything its leaves hold, so it is only required to contain the
                // expected objects, not to equal them.
                for (iSpatialObject* o : expect) {
                    EXPECT_TRUE(qs.count(o));
                }
            }

            // Random edits, checked after every step (every tenth on big scenes).
            const int steps = sceneSize >= 5000 ? 300 : 150;
            for (int step = 0; step < steps; ++step) {
                const float r = u(rng);
                // About three in ten steps add, two remove and five move an object; an empty tree
                // forces an add. The extent is 1.2 times that of the first keys, so some keys fall
                // outside the root box.
                if (r < 0.3f || filed.empty()) {
                    objs.push_back(std::make_unique<SpatialObjectDummy>(RandomKey(rng, extent * 1.2f)));
                    ASSERT_TRUE(bsp.AddObject(objs.back().get()));
                    filed.push_back(objs.back().get());
                } else if (r < 0.5f) {
                    // The product is rounded to float and could come out equal to the size; the
                    // modulo then brings the index back into range.
                    const size_t i = size_t(u(rng) * float(filed.size())) % filed.size();
                    ASSERT_TRUE(bsp.RemoveObject(filed[i]));
                    filed.erase(filed.begin() + std::ptrdiff_t(i));
                } else {
                    const size_t i = size_t(u(rng) * float(filed.size())) % filed.size();
                    ASSERT_TRUE(bsp.UpdateObject(filed[i], RandomKey(rng, extent * 1.2f)));
                }
                ASSERT_EQ(bsp.GetNumObjects(), int(filed.size()));
                if (sceneSize < 5000 || step % 10 == 0)
                    ExpectConsistent(bsp);
                // A fatal failure in ExpectConsistent ends that helper alone. Without this check
                // the loop would go on with a broken tree.
                if (HasFatalFailure())
                    return;
            }
            // objs is destroyed before bsp, so everything still filed is taken out first, while
            // both are alive.
            for (SpatialObjectDummy* o : filed)
                ASSERT_TRUE(bsp.RemoveObject(o));
        }
    }
    EXPECT_EQ(NumLogged(), 0u);
}

TEST_F(SpatialTest, ConvexVolumeGatherNeverDropsAnObjectInside)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    BSP bsp;
    std::vector<std::unique_ptr<SpatialObjectDummy>> objs;
    for (int i = 0; i < 1500; ++i) {
        objs.push_back(std::make_unique<SpatialObjectDummy>(RandomKey(rng, 150)));
        ASSERT_TRUE(bsp.AddObject(objs.back().get()));
    }
    bsp.ConstructBSP(BSP::ConstructionParams(), nullptr);
    // Three separate statements fix the order of the draws, which the arguments of one call would
    // not.
    const auto draw3 = [&] {
        const float x = u(rng);
        const float y = u(rng);
        const float z = u(rng);
        return matVector3(x, y, z);
    };
    for (int q = 0; q < 40; ++q) {
        // Planes around a random point, fronts facing it.
        const matVector3 c = draw3() * 100.0f;
        std::vector<BSP::Plane> planes;
        for (int i = 0; i < 6; ++i) {
            matVector3 n = draw3();
            n.Normalize();
            // u is in -1..1, so the distance lies between 20 and 140.
            const float dist = 20 + 60 * (u(rng) + 1);
            // At the point c the plane's value is n.c + dist - n.c = dist, at least 20, so c is
            // inside all six planes and the volume is not empty.
            planes.push_back({n.x, n.y, n.z, dist - n.DotProduct(c)});
        }
        std::vector<std::int32_t> leaves;
        bsp.GatherNodesInVolume(0, planes, leaves, nullptr);
        Collect got;
        bsp.ForEachObjectInNodes(0, leaves, got, nullptr, nullptr);
        const std::set<iSpatialObject*> seen(got.seen.begin(), got.seen.end());
        EXPECT_EQ(seen.size(), got.seen.size());
        for (auto& o : objs) {
            // The centre stands for the object. If it is inside all planes, the object must be
            // found; the reverse is not checked, because the gather returns whole leaves and may
            // bring objects from outside.
            const matVector3& p = o->GetKey().centre;
            bool inside = true;
            for (const BSP::Plane& pl : planes)
                inside = inside && pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d > 0;
            if (inside) {
                EXPECT_TRUE(seen.count(o.get()));
            }
        }
    }
    // As above, the objects are freed before the tree and so have to leave it first.
    for (auto& o : objs)
        ASSERT_TRUE(bsp.RemoveObject(o.get()));
}
