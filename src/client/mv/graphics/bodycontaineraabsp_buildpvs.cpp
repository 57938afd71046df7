/*
 * Finds which BSP leaves can be seen from inside each leaf by drawing the level and counting the
 * pixels that occlusion queries let through. BuildPVS makes sure a set exists and hands over to
 * ComputePVS, which saves the renderer's state, switches it to a plain setup, walks the nodes and
 * puts the state back. For a leaf that needs work, camera locations are chosen first; then each
 * pose is culled, drawn for depth and tested in passes of node boxes. The steps share the
 * container's frustum nodes, visible bodies and open queries, so cull, draw, submit and collect
 * must keep that order.
 */
#include "client/mv/graphics/bodycontaineraabsp_buildpvs.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/repeatedgeopiece.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "client/mv/terrain/terrainvisualizer.h"
#include "client/mv/terrain/terrainvisualizermolder.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector2.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/spatial/aabsp.h"
#include "shared/mv/terrain/terrainmanagerbase.h"
#include "shared/mv/terrain/terrainsample.h"
#include "shared/mv/util/bitsetrt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace Morvane {

namespace {

constexpr const char* kSource = "graphics/bodycontaineraabsp_buildpvs";
using BSP = SpatialPartitionAxisAlignedBSP;

// Width and height are equal, which together with the 90 degree field of view makes each picture
// one face of a cube around the camera.
constexpr int kViewSize = 512;
// The results of one pass are collected before the next is submitted, so this also bounds how many
// node queries are open at once.
constexpr int kQueriesPerPass = 384;
// A node shows when more pixels than this passed its query.
constexpr std::uint32_t kVisiblePixels = 13;
// Caps the grid and corner candidates that reach the ray probe; positions taken from camera hints
// do not count towards it.
constexpr std::size_t kMaxCameraLocations = 50;
constexpr float kPi = 3.14159265358979f;

SceneBody* SceneBodyOf(const iSpatialObject& obj)
{
    // The tag test has to come first, because the static_cast is only valid for objects of that
    // type.
    return obj.GetTypeTag() == SOSCENEBODY ? static_cast<const SpatialObjectSceneBody&>(obj).GetSceneBody() : nullptr;
}

// Scene bodies marked to stay out of the sets do not occlude; any other
// spatial object counts.
class CheckAffectPVSFlag : public BSP::ObjPred {
public:
    bool operator()(const iSpatialObject& obj) override
    {
        if (obj.GetTypeTag() != SOSCENEBODY)
            return true;
        SceneBody* body = SceneBodyOf(obj);
        // Other object types have already returned, so a null here means a scene body object
        // without a body, which is rejected too.
        return body && !body->BitFlagTest(SceneBody::eBitNoPVS);
    }
};

// The off-screen view's scene: the container's opaque visible bodies, and
// the terrain when a visualiser is given; nothing to pick.
class myEnvironment : public gfxEnvironment {
public:
    // The terrain pointer may be null; Submit then draws the bodies alone and returns 0.
    myEnvironment(BodyContainerAABSP& container, TerrainVisualizer* terrain) : m_container(container), m_terrain(terrain) {}
    int Submit(gfxDisplayList& list) override
    {
        // Bodies only: the query boxes are submitted by ComputePVS in passes of their own, after
        // this scene has laid down the depth.
        m_container.SubmitForPVS(list, true, false);
        return m_terrain ? m_terrain->Submit(&list) : 0;
    }
    int IntersectRay(int, gfxPickRecord&, void*) override { return 0; }

private:
    BodyContainerAABSP& m_container;
    TerrainVisualizer* m_terrain;
};

bool InsideBox(const matVector3& p, const matVector3& lo, const matVector3& hi)
{
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

float Dot(const matVector3& a, const matVector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A ray of the container's pick (mask 5); the hit's distance, point and
// normal in the record.
bool CastRay(BodyContainerAABSP& container, const matVector3& from, const matVector3& direction, float length,
             gfxPickRecord& hit)
{
    // The record is cleared on each cast so that nothing from an earlier hit survives. Its
    // distance field works both ways: it goes in as the ray's length and is read afterwards as the
    // distance of the hit.
    hit = gfxPickRecord();
    hit.flags = gfxPickNearer | gfxPickHitPoint | gfxPickHitNormal;
    hit.origin = from;
    hit.direction = direction;
    hit.distance = length;
    return container.Pick(hit, 5, nullptr);
}

// The nearest terrain sample under a horizontal position, when the
// terrain's grid is set up and holds the position.
bool NearestSample(TerrainManagerBase* terrain, float x, float z, TerrainSample& out)
{
    // Without this test the sample lookup would run on a grid that is not set up. Callers treat
    // false as "no terrain here" and go on to their other tests.
    if (!terrain || !terrain->IsInitialized())
        return false;
    const TerrainPoint pt = terrain->GetSampleNearest(matVector2(x, z));
    return terrain->IsValidSample(pt) && terrain->GetSample(pt, out);
}

// StandsOnGround sets onTerrain and PassesProbe reads it: a point above terrain may have rays that
// hit nothing, such as those towards the sky, while any other point must be enclosed on all
// twelve.
struct Candidate {
    matVector3 position;
    bool onTerrain = false;
};

// The ground test of one grid candidate (see the header of the search).
bool StandsOnGround(BodyContainerAABSP& container, const PVSBuildParams& params, Candidate& c)
{
    TerrainSample sample;
    if (NearestSample(params.terrainManager, c.position.x, c.position.z, sample)) {
        // The sample has to carry its first flag and lie strictly below the candidate. A point
        // under the terrain is not rejected here; it falls through to the walkable surface test,
        // as a point in a cave would need.
        if (sample.flags[0] && sample.position.y < c.position.y) {
            c.onTerrain = true;
            return true;
        }
    }
    // Inside some object of the leaves holding the point.
    std::vector<iSpatialObject*> near;
    // The same point as both corners makes a box of no size, so the query returns the objects of
    // the leaves that hold the point.
    container.GetBSP().Query(c.position, c.position, near);
    bool inside = false;
    for (const iSpatialObject* obj : near) {
        const SpatialKey& k = obj->GetKey();
        const matVector3 d = c.position - k.centre;
        // Compares squared lengths against the object's bounding sphere, which avoids a square
        // root. A point exactly on the sphere counts as outside, and objects with no radius are
        // passed over.
        if (k.radius > 0.0f && Dot(d, d) < k.radius * k.radius) {
            inside = true;
            break;
        }
    }
    if (!inside || !params.walkableSurfaces)
        return false;
    matVector3 ground = c.position;
    if (!params.walkableSurfaces->DropToWalkableSurface(ground, 0.0f, 100.0f, nullptr))
        return false;
    const float height = c.position.y - ground.y;
    // Written as a negated comparison so that a height that is not a number is refused along with
    // a negative one.
    if (!(height >= 0.0f)) {
        COR_REPORT(kSource, corLevelWarning, "data.heightAboveWalkable >= 0.0f");
        return false;
    }
    gfxPickRecord hit;
    // The visible geometry must agree with the walkable surface. With the candidate at y = 5 and
    // the surface at y = 2 the height is 3: the ray is 3.1 long, and the hit must lie within 0.1
    // of 3 on a face that looks up at the point.
    if (!CastRay(container, c.position, matVector3(0, -1, 0), height + 0.1f, hit) ||
        std::fabs(hit.distance - height) > 0.1f || !(Dot(hit.hitNormal, matVector3(0, -1, 0)) < 0.0f))
        return false;
    // Points that stand on a walkable surface also need a ceiling within 200 units whose face
    // looks down at them. Points above terrain returned earlier and need none.
    return CastRay(container, c.position, matVector3(0, 1, 0), 200.0f, hit) &&
           Dot(hit.hitNormal, matVector3(0, 1, 0)) < 0.0f;
}

// The probe of twelve rays; false discards the candidate.
bool PassesProbe(BodyContainerAABSP& container, const PVSBuildParams& params, const matVector3& lo,
                 const matVector3& hi, Candidate& c)
{
    // One over the square root of three, which gives the diagonal rays unit length, so hit
    // distances compare directly between all the rays.
    constexpr float a = 0.57735f;
    static const matVector3 kRays[12] = {{0, 1, 0},   {0, -1, 0},  {1, 0, 0},    {-1, 0, 0},
                                         {0, 0, 1},   {0, 0, -1},  {a, a, a},    {a, a, -a},
                                         {a, -a, a},  {a, -a, -a}, {-a, -a, a},  {-a, -a, -a}};
    const float length = std::min(params.farDistance, 150.0f);
    bool moved = false;
    // Runs at most twice: once at the candidate's own position and once more after it has been
    // moved.
    for (;;) {
        int frontHits = 0;
        bool lastHitFront = false;
        bool behind = false;
        float nearestBehind = 0.0f;
        matVector3 behindDirection(0, 0, 0);
        for (const matVector3& dir : kRays) {
            gfxPickRecord hit;
            if (!CastRay(container, c.position, dir, length, hit))
                continue;
            // Negative when the ray meets the front of a face, positive when it meets the back,
            // which suggests that the point is inside solid geometry.
            const float facing = Dot(hit.hitNormal, dir);
            // A front face closer than 0.01 does not count, so a point touching a surface cannot
            // gather all twelve front hits.
            if (facing <= 0.0f && hit.distance > 0.01f) {
                ++frontHits;
                lastHitFront = true;
            } else {
                lastHitFront = false;
            }
            // Keeps the nearest back face, since that is the shortest way out of whatever encloses
            // the point.
            if (facing > 0.0f && (!behind || hit.distance < nearestBehind)) {
                behind = true;
                nearestBehind = hit.distance;
                behindDirection = dir;
            }
        }
        // A ray that misses leaves lastHitFront as it was, so the flag speaks for the last ray
        // that hit something, not for the twelfth ray. Terrain points need at least one front hit,
        // the others all twelve.
        if (frontHits > 0 && lastHitFront && (c.onTerrain || frontHits == 12))
            return true;
        if (!behind || moved)
            return false;
        // Inside something: step out through its far side and look again.
        c.position = c.position + behindDirection * (nearestBehind + 1.0f);
        moved = true;
        // The step may lead into a neighbouring leaf, and a camera there would record what that
        // leaf sees under this leaf's index.
        if (!InsideBox(c.position, lo, hi))
            return false;
    }
}

// Cells per axis for an extent at a spacing and minimum count.
int CellCount(float extent, float spacing, int minimum)
{
    // The minimum is applied before the cap of 100, then the value is rounded to the nearest whole
    // number. An extent of 40 at spacing 15 and minimum 3 gives 2.67, raised to 3; an extent of
    // 5000 at spacing 8 gives 625, cut to 100. The result is at least 1, so callers can divide by
    // it.
    float n = std::max(extent / spacing, float(minimum));
    n = std::min(n, 100.0f);
    return std::max(1, int(std::floor(n + 0.5f)));
}

}  // namespace

// The reduction keeps the state below the modulus. Both 0 and 2147483647 reduce to zero, the one
// state that multiplication can never leave.
MinStdRandom::MinStdRandom(std::uint32_t seed) : m_state(seed % 2147483647u)
{
    // Zero would stay zero.
    if (m_state == 0)
        m_state = 342;
}

std::uint32_t MinStdRandom::Next()
{
    // The state stays below 2^31, so the product fits easily in 64 bits; in 32 bits it would wrap
    // and change the sequence. Starting from 342, the first draw is 342 * 48271 = 16508682.
    m_state = (m_state * 48271u) % 2147483647u;
    return std::uint32_t(m_state);
}

bool LeafHasGround(BodyContainerAABSP& container, std::int32_t leafNode, const PVSBuildParams& params)
{
    (void)container;
    const BSP::NodeStats& n = container.GetBSP().GetNodeStats(leafNode);
    const float m = params.groundMargin;
    const matVector3 lo = n.boxMin - matVector3(m, m, m);
    const matVector3 hi = n.boxMax + matVector3(m, m, m);
    // The walkable surfaces come first because one box query can settle the matter before the loop
    // over terrain samples.
    if (params.walkableSurfaces && params.walkableSurfaces->AnySurfaceInBox(lo, hi))
        return true;
    TerrainManagerBase* terrain = params.terrainManager;
    if (!terrain || !terrain->IsInitialized())
        return false;
    // Visits every second sample along each axis. With a spacing of 1 and a grown box 10 wide, the
    // step is 2 and six columns are looked at, from 0 to 10.
    const float step = 2.0f * terrain->GetSampleSpacing();
    // Catches a spacing of zero or one that is not a number before it is used as a divisor.
    if (!(step > 0.0f))
        return false;
    // Bounded: at most 1000 steps an axis, whatever the box.
    const int nx = int(std::min((hi.x - lo.x) / step, 1000.0f));
    const int nz = int(std::min((hi.z - lo.z) / step, 1000.0f));
    for (int i = 0; i <= nx; ++i)
        for (int k = 0; k <= nz; ++k) {
            TerrainSample s;
            // Being under the box is not enough: the sample's height must also fall between the
            // grown box's bottom and top.
            if (NearestSample(terrain, lo.x + float(i) * step, lo.z + float(k) * step, s) && s.flags[1] &&
                s.position.y >= lo.y && s.position.y <= hi.y)
                return true;
        }
    return false;
}

void ComputeValidCameraLocationsWithinLeaf(BodyContainerAABSP& container, std::int32_t leafNode,
                                           const PVSBuildParams& params, std::vector<matVector3>& out)
{
    // Cleared before the node check, so an invalid node yields an empty list and not the caller's
    // old contents.
    out.clear();
    BSP& bsp = container.GetBSP();
    if (!bsp.IsValidNodeID(leafNode))
        return;
    const BSP::NodeStats& node = bsp.GetNodeStats(leafNode);
    const matVector3 lo = node.boxMin, hi = node.boxMax;
    int level = params.cameraSearchLevel;
    for (const PVSCameraHint& hint : params.hints) {
        if (!InsideBox(hint.position, lo, hi))
            continue;
        // A location hint is taken as it stands, without ground test or probe, and the grid search
        // still runs and adds to it. The other kind raises the search to level 4 for this leaf
        // only.
        if (hint.type == PVSCameraHint::kCameraLocation)
            out.push_back(hint.position);
        else if (hint.type == PVSCameraHint::kSearchHarder)
            level = 4;
    }

    float spacing = 1.0f;
    int minimum = 2;
    switch (level) {
    // At level 1 a small leaf gets no grid points. An extent of 40 gives 40 / 30 = 1.33, rounded
    // to one cell, and one cell means zero points; ComputePVS then tries again at a higher level.
    case 1: spacing = 30.0f; minimum = 1; break;
    case 2: spacing = 15.0f; minimum = 3; break;
    case 3: spacing = 8.0f; minimum = 5; break;
    default: break;
    }
    const matVector3 extent = hi - lo;
    int n[3] = {CellCount(extent.x, spacing, minimum), CellCount(extent.y, spacing, minimum),
                CellCount(extent.z, spacing, minimum)};
    // The grid gives n - 1 points an axis.
    const auto points = [&n] { return std::int64_t(n[0] - 1) * (n[1] - 1) * (n[2] - 1); };
    // Saves work in leaves that hold no objects. Ten cells an axis would give 9 * 9 * 9 = 729
    // points; the limits bring that down to at most 4 * 3 * 4 = 48.
    if (bsp.GetNodeData(leafNode).GetObjects().empty() && points() > 50) {
        n[0] = std::min(n[0], 5);
        n[1] = std::min(n[1], 4);
        n[2] = std::min(n[2], 5);
    }
    std::vector<Candidate> candidates;
    if (level == 4) {
        const matVector3 a = lo + matVector3(0.1f, 0.1f, 0.1f), b = hi - matVector3(0.1f, 0.1f, 0.1f);
        // The three bits of the counter pick the low or high side of x, y and z. Corner 5, binary
        // 101, takes high x, low y and high z. The inset of 0.1 keeps the points off the leaf's
        // faces.
        for (int corner = 0; corner < 8; ++corner)
            candidates.push_back({matVector3(corner & 1 ? b.x : a.x, corner & 2 ? b.y : a.y, corner & 4 ? b.z : a.z)});
    }
    const float cell[3] = {extent.x / float(n[0]), extent.y / float(n[1]), extent.z / float(n[2])};
    for (int i = 0; i + 1 < n[0]; ++i)
        for (int j = 0; j + 1 < n[1]; ++j)
            for (int k = 0; k + 1 < n[2]; ++k)
                candidates.push_back({matVector3(lo.x + (float(i) + 0.5f) * cell[0], lo.y + (float(j) + 0.5f) * cell[1],
                                                 lo.z + (float(k) + 0.5f) * cell[2])});

    std::vector<Candidate> valid;
    for (Candidate& c : candidates)
        if (StandsOnGround(container, params, c))
            valid.push_back(c);
    if (valid.size() > kMaxCameraLocations) {
        // Seeding with the leaf index makes the choice repeatable and independent of the order in
        // which leaves are computed.
        MinStdRandom random(std::uint32_t(node.leafIndex));
        std::vector<Candidate> chosen;
        while (chosen.size() < kMaxCameraLocations) {
            const std::size_t at = random.Next() % valid.size();
            chosen.push_back(valid[at]);
            // Removing the drawn entry keeps the same candidate from being picked twice.
            valid.erase(valid.begin() + std::ptrdiff_t(at));
        }
        valid.swap(chosen);
    }
    for (Candidate& c : valid)
        if (PassesProbe(container, params, lo, hi, c))
            out.push_back(c.position);
}

void BodyContainerAABSP::SubmitForPVS(gfxDisplayList& list, bool bodies, bool queries)
{
    gfxLightManagerBase* previous = gfxLightManagerBase::GetCurrent();
    // Geometry is submitted with no light manager current; the previous one has to go back before
    // returning, since the setting is global.
    gfxLightManagerBase::MakeCurrent(nullptr);
    if (bodies)
        m_visibleBodies.ForEach([&list](SceneBody* body) {
            gfxBody* g = body->GetGfxBody();
            // Only bodies that are practically opaque may hide what is behind them. A body at
            // opacity 1 that has faded to 0.5 gives 0.5 and is left out.
            if (g && body->GetOpacity() * body->GetFadeOpacity() > 0.99f)
                g->SubmitGeometry(list);
        });
    if (queries)
        SubmitOcclusionGeometry(list);
    gfxLightManagerBase::MakeCurrent(previous);
}

bool BodyContainerAABSP::SubmitNodeQueries(const BitSetRT& visible, std::size_t& cursor, int limit)
{
    int submitted = 0;
    while (cursor < m_frustumNodes.size() && submitted < limit) {
        const std::int32_t id = m_frustumNodes[cursor];
        const int leaf = m_bsp.IsValidNodeID(id) ? m_bsp.GetNodeStats(id).leafIndex : -1;
        // Leaves already found visible from an earlier pose are skipped, so later poses need fewer
        // queries. Nodes that are not leaves have a negative index and are skipped as well.
        if (leaf >= 0 && std::uint32_t(leaf) < visible.size() && !visible.Test(std::uint32_t(leaf))) {
            // Leaves the cursor on this node, so that the next pass starts with it and the node is
            // not lost.
            if (!SubmitOcclusionQuery(id))
                break;
            ++submitted;
        }
        ++cursor;
    }
    // True once the cursor has passed the last node. With 1000 unseen leaves in the frustum the
    // passes take 384, 384 and 232, and the third returns true.
    return cursor >= m_frustumNodes.size();
}

// Bits are only ever set here, never cleared, so the results of all poses add up in one set. On
// false the remaining queries stay open, and the caller must release them.
bool BodyContainerAABSP::CollectNodeQueryResults(BitSetRT& visible)
{
    for (auto it = m_nodeQueries.begin(); it != m_nodeQueries.end();) {
        gfxOcclusionQuery* query = m_queries[std::size_t(it->second)].query;
        if (query->GetStatus() != gfxOcclusionQuery::eSubmitted ||
            query->Poll(true) != gfxOcclusionQuery::eResultReady)
            return false;
        const int leaf = m_bsp.GetNodeStats(it->first).leafIndex;
        if (query->GetResult() > kVisiblePixels && leaf >= 0 && std::uint32_t(leaf) < visible.size())
            visible.Set(std::uint32_t(leaf));
        // Copied out first because erasing the entry invalidates the iterator it would be read
        // from.
        const int index = it->second;
        it = m_nodeQueries.erase(it);
        ReleaseOcclusionQueryPvt(index);
    }
    return true;
}

bool BodyContainerAABSP::BuildPVS(const PVSBuildParams& params)
{
    if (!IsBSPConstructed())
        return false;
    m_buildingPVS = true;
    // An existing set is kept, so leaves outside the requested range, or recent enough, retain
    // their earlier result.
    if (!m_pvs)
        m_pvs = std::make_unique<PVS>(std::uint32_t(m_bspStats.numLeafNodes));
    const bool result = ComputePVS(params);
    // Happens after a cancel too, since leaves finished before it have already been stored. The
    // flag is set here because ComputePVS puts back the value it found.
    m_modified = true;
    SetFlag(true, kFlag_UsePVS);
    m_buildingPVS = false;
    return result;
}

namespace {

// What the computation changes, as it was.
struct SavedState {
    // The defaults matter for restoring: a null terrain or a false haveQuality means that part was
    // never saved and must not be written back.
    bool usePVS = false, dropEditor = false, occlusionOff = false;
    bool haveQuality = false;
    int32_t level = 0;
    bool noDeferred = false, noReflections = false, noFlora = false;
    bool asyncLoading = true;
    TerrainVisualizer* terrain = nullptr;
    float far = 0.0f, fadeStart = 0.0f;
    bool terrainBit0 = false, terrainBit1 = false;
    // Points to the same object as the terrain field, and is set only when the visualiser's type
    // tag matches.
    TerrainVisualizerMolder* molder = nullptr;
    TerrainMolderSettings molderSettings;
};

void Report(const PVSBuildParams& params, float fraction, const char* text)
{
    if (params.progress)
        params.progress->Report(fraction, text);
}

void Pause(const PVSBuildParams& params, int milliseconds)
{
    if (params.sleep)
        params.sleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The yaw, pitch and roll of the six view directions, in order.
const float kDirections[6][3] = {{0, 0, 0}, {0, kPi / 2, 0}, {0, -kPi / 2, 0}, {0, kPi, 0}, {kPi / 2, 0, 0}, {-kPi / 2, 0, 0}};

}  // namespace

bool BodyContainerAABSP::ComputePVS(const PVSBuildParams& params)
{
    Report(params, 0.0f, "Preparing");
    SavedState saved;
    saved.usePVS = GetFlag(kFlag_UsePVS);
    saved.dropEditor = GetFlag(kFlag_DropEditorObjects);
    saved.occlusionOff = GetFlag(kFlag_DisableOcclusion);
    VisualQuality* quality = VisualQuality::GetSingleton();
    if (quality) {
        saved.haveQuality = true;
        saved.level = quality->GetLevel();
        saved.noDeferred = quality->GetFeature(VisualQuality::DisableDeferredLighting);
        saved.noReflections = quality->GetFeature(VisualQuality::DisableReflections);
        saved.noFlora = quality->GetFeature(VisualQuality::DisableFlora);
    }
    // The call returns the previous setting. Loading is made synchronous and pending loads are
    // completed below, because geometry still missing at render time would hide nothing and make
    // leaves look visible.
    saved.asyncLoading = assSetAsyncLoading(false);
    if (TerrainVisualizer* t = params.terrainVisualizer) {
        saved.terrain = t;
        saved.far = t->GetFarDistance();
        saved.fadeStart = t->GetFadeStartDistance();
        saved.terrainBit0 = t->TestFlag(0);
        saved.terrainBit1 = t->TestFlag(1);
        if (t->GetTypeTag() == TerrainVisualizer::kMolderTag) {
            saved.molder = static_cast<TerrainVisualizerMolder*>(t);
            saved.molderSettings = saved.molder->GetMolderSettings();
        }
    }
    assAsyncLoadManager::Instance().CompleteAll();
    effEffectImpl::FlushPendingTextures(true);

    SetFlag(false, kFlag_DisableOcclusion);
    if (quality) {
        quality->SetLevel(VisualQuality::Custom);
        for (unsigned bit : {unsigned(VisualQuality::DisableDeferredLighting), unsigned(VisualQuality::DisableReflections),
                             unsigned(VisualQuality::DisableFlora)})
            if (!quality->GetFeature(bit))
                quality->SetFeature(bit, true);
    }
    if (TerrainVisualizer* t = params.terrainVisualizer) {
        // The fade start equals the far distance, so the terrain has no fading band inside the
        // view.
        if (t->GetFarDistance() != params.farDistance || t->GetFadeStartDistance() != params.farDistance)
            t->SetSettings(params.farDistance, params.farDistance);
        t->SetFlag(true, 1);
        t->SetFlag(false, 0);
        if (saved.molder) {
            TerrainMolderSettings lod;
            lod.stepCount = 1;
            const uint8_t steps[4] = {4, 8, 12, 16};
            std::copy(steps, steps + 4, lod.stepDistances);
            lod.flag = 0;
            saved.molder->SetMolderSettings(lod);
        }
    }
    // The sets being computed must not take part in the culling that computes them.
    SetFlag(false, kFlag_UsePVS);
    SetFlag(true, kFlag_DropEditorObjects);

    myEnvironment environment(*this, params.terrainVisualizer);
    auto view = std::make_unique<gfxBufferedView>(false);
    {
        // A depth buffer of the view's own: the device's may be smaller.
        effTexture target;
        if (target.Create(kViewSize, kViewSize, D3DFMT_A8R8G8B8, 0,
                          effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::ZBuffer,
                          D3DPOOL_DEFAULT) >= 0 &&
            target.IsValid())
            view->SetRenderTarget(target, 0);
    }
    view->SetSize(kViewSize, kViewSize);
    view->SetEnabled(true);
    view->SetFarPlane(params.farDistance);
    view->SetNearPlane(0.01f);
    // A quarter turn on a square target, so six directions cover the whole surroundings without
    // gaps.
    view->SetFieldOfView(kPi / 2);
    view->SetEnvironment(&environment);
    // The bodies draw without the see-through phases. The occlusion boxes'
    // effect lives in the translucent one, so that phase comes back for the
    // query passes alone.
    uint32_t translucent = gfxPhaseManager::kNoPhase;
    if (gfxPhaseManager* phases = gfxPhaseManager::Get()) {
        for (const char* name : {"Water", "Refraction", "Translucent", "Flora", "Additive"}) {
            const uint32_t id = phases->GetPhaseID(name);
            if (id != gfxPhaseManager::kNoPhase)
                view->GetDisplayList().SetPhaseEnabled(id, false);
        }
        // Stays kNoPhase when there is no phase manager or no such phase, and the switch below
        // then does nothing.
        translucent = phases->GetPhaseID("Translucent");
    }
    const auto queryPhase = [&view, translucent](bool on) {
        if (translucent != gfxPhaseManager::kNoPhase)
            view->GetDisplayList().SetPhaseEnabled(translucent, on);
    };

    int first = params.firstLeaf < 0 ? 0 : params.firstLeaf;
    int last = params.lastLeaf < 0 ? m_bspStats.numLeafNodes - 1 : params.lastLeaf;
    // Swapped before the upper end is cut. With 10 leaves, a request from 12 to 3 becomes 3 to 12,
    // then 3 to 9, which is seven leaves.
    if (first > last)
        std::swap(first, last);
    last = std::min(last, m_bspStats.numLeafNodes - 1);
    const int inRange = std::max(0, last - first + 1);
    // A range wholly past the last leaf holds nothing; the step is then 0 and the division is
    // avoided.
    const float step = inRange > 0 ? 1.0f / float(inRange) : 0.0f;
    const double maxAgeSeconds = std::max(0.0f, params.maxAgeHours) * 3600.0;
    int done = 0;
    float reported = -1.0f;
    bool cancelled = false;
    char text[128];
    GraphicsUtil::DistanceCullObjs distance(this, view.get());
    CheckAffectPVSFlag affects;
    GraphicsUtil::Pred_AND predicate(&distance, &affects);
    gfxDevice* device = gfxDevice::Get();

    for (std::int32_t id = 0; id < m_bsp.GetNumNodes() && !cancelled; ++id) {
        const int leaf = m_bsp.GetNodeStats(id).leafIndex;
        if (leaf < 0 || leaf < first || leaf > last) {
            // Nodes outside the range still report now and then, so progress does not fall silent
            // during a long stretch of them.
            if (id % 128 == 0)
                Report(params, float(done) * step, "");
            continue;
        }
        std::snprintf(text, sizeof text, "Validating BSP Node %u:", unsigned(leaf));
        Report(params, float(done) * step, text);
        const std::int64_t stamp = m_pvs->GetPVSTimeStamp(std::uint32_t(leaf));
        // A stamp of 0 counts as never computed. With a maximum age of 24 hours the limit is 86400
        // seconds, and a set exactly that old is still kept.
        const bool upToDate = maxAgeSeconds > 0.0 && stamp != 0 &&
                              double(std::int64_t(std::time(nullptr)) - stamp) <= maxAgeSeconds;
        if (!upToDate) {
            std::vector<matVector3> locations;
            // The ground test needs both the surface manager and a margin of zero or more. A leaf
            // that fails it gets no locations and ends up with its set disabled.
            const bool noGround = params.walkableSurfaces && params.groundMargin >= 0.0f &&
                                  !LeafHasGround(*this, id, params);
            if (params.cameraSearchLevel > 0 && !noGround) {
                const BSP::NodeStats& n = m_bsp.GetNodeStats(id);
                if (TerrainVisualizer* t = params.terrainVisualizer) {
                    Report(params, float(done) * step, "  Building Terrain");
                    // A temporary view at the leaf's centre makes the terrain update for this
                    // place before the search casts its rays.
                    gfxView around;
                    around.SetSize(kViewSize, kViewSize);
                    around.SetFarPlane(params.farDistance);
                    around.GetCamera().SetPosition((n.boxMin + n.boxMax) * 0.5f);
                    t->Update(&around, 0.0f);
                }
                Report(params, float(done) * step, "  Scouting Camera");
                // A copy, so that raising the level for one difficult leaf does not carry over to
                // the next.
                PVSBuildParams search = params;
                search.leafDone = nullptr;
                for (;;) {
                    ComputeValidCameraLocationsWithinLeaf(*this, id, search, locations);
                    if (!locations.empty() || search.cameraSearchLevel >= 4)
                        break;
                    ++search.cameraSearchLevel;
                }
                if (locations.empty()) {
                    std::snprintf(text, sizeof text, "  PVS Warning: No valid camera locations found inside node %u.",
                                  unsigned(leaf));
                    Report(params, float(done) * step, text);
                    COR_REPORT(kSource, corLevelWarning, "%s", text);
                }
            }
            if (locations.empty()) {
                m_pvs->DisablePVS(std::uint32_t(leaf));
            } else {
                BitSetRT visible(std::uint32_t(m_bspStats.numLeafNodes));
                std::snprintf(text, sizeof text, "  Occlusion Testing (%d Camera Locations)", int(locations.size()));
                Report(params, float(done) * step, text);
                // Uses the requested level, not the raised one: a leaf that found its locations
                // only at level 3 still gets four directions when level 1 was asked for. The first
                // four turn about one axis; the two left out turn about another.
                const int directions = params.cameraSearchLevel == 1 ? 4 : 6;
                bool givenUp = false;
                for (int d = 0; d < directions && !cancelled && !givenUp; ++d) {
                    matQuaternion orientation;
                    orientation.FromYPR(kDirections[d][0], kDirections[d][1], kDirections[d][2]);
                    for (std::size_t l = 0; l < locations.size() && !cancelled && !givenUp; ++l) {
                        // Counted afresh for each location and direction. With maxRetries at 3,
                        // the fourth failure of the same pose gives the leaf up.
                        int failures = 0;
                        bool again = true;
                        while (again && !cancelled) {
                            again = false;
                            view->GetCamera().SetPosition(locations[l]);
                            view->GetCamera().SetOrientation(orientation);
                            CullVisibleBodies(view.get(), &predicate, nullptr);
                            if (device && device->BeginScene() >= 0) {
                                view->Render(0, 0, gfxView::kClearDepth | gfxView::kClearColour);
                                device->EndScene();
                            }
                            // A retry starts again at the first node, but leaves already marked
                            // visible are passed over.
                            std::size_t cursor = 0;
                            bool end = false;
                            while (!end) {
                                const bool scene = device && device->BeginScene() >= 0;
                                end = SubmitNodeQueries(visible, cursor, kQueriesPerPass);
                                gfxDisplayList& list = view->GetDisplayList();
                                // Has to be on before the list is begun, and goes off again after
                                // the render so that the next body pass draws without it.
                                queryPhase(true);
                                list.BeginAll();
                                SubmitForPVS(list, false, true);
                                list.EndAll();
                                // The depth the bodies left stays: the boxes are tested against it.
                                const int at[2] = {0, 0};
                                // The qualified name calls the base class version directly and
                                // bypasses any override, and the zero flags clear nothing.
                                if (view->gfxView::Render(at, 0) < 0)
                                    COR_REPORT(kSource, corLevelError, "val == ER_Success");
                                queryPhase(false);
                                if (scene)
                                    device->EndScene();
                                if (!CollectNodeQueryResults(visible)) {
                                    // Queries that did not finish are dropped before the device is
                                    // reset, so the retry does not wait on them.
                                    ReleaseAllOcclusionQueries();
                                    if (++failures > params.maxRetries) {
                                        std::snprintf(text, sizeof text,
                                                      "  PVS Warning: Occlusion queries do not finish inside node %u.",
                                                      unsigned(leaf));
                                        COR_REPORT(kSource, corLevelWarning, "%s", text);
                                        givenUp = true;
                                        break;
                                    }
                                    static const char* const kRetry = "Failure (possibly lost device)!  Trying node again.";
                                    Report(params, float(done) * step, kRetry);
                                    COR_REPORT(kSource, corLevelWarning, "%s", kRetry);
                                    Pause(params, 100);
                                    if (device)
                                        device->ResetWithCurrentSettings();
                                    again = true;
                                    break;
                                }
                                // A cancel takes effect after a query pass and not in the middle
                                // of one.
                                if (params.progress && !params.progress->Continue()) {
                                    cancelled = true;
                                    break;
                                }
                            }
                        }
                    }
                }
                // Leaves before anything is stored, so a half-tested leaf keeps its earlier set,
                // is not counted and is not told to leafDone.
                if (cancelled)
                    break;
                if (givenUp) {
                    m_pvs->DisablePVS(std::uint32_t(leaf));
                } else {
                    // A leaf sees itself whatever the query on its own box returned, since the
                    // camera stands inside that box.
                    visible.Set(std::uint32_t(leaf));
                    m_pvs->SetPVS(std::uint32_t(leaf), visible);
                }
            }
        }
        // Leaves that were kept as recent or given up count as well, so the fraction reaches the
        // end of the range.
        ++done;
        if (params.leafDone)
            params.leafDone(leaf);
        const float fraction = float(done) * step;
        if (fraction != reported) {
            reported = fraction;
            Report(params, fraction, "");
        }
    }

    // Everything as it was.
    if (quality && saved.haveQuality) {
        quality->SetFeature(VisualQuality::DisableDeferredLighting, saved.noDeferred);
        quality->SetFeature(VisualQuality::DisableReflections, saved.noReflections);
        quality->SetFeature(VisualQuality::DisableFlora, saved.noFlora);
        quality->SetLevel(saved.level);
    }
    if (TerrainVisualizer* t = saved.terrain) {
        // Settings and flags were saved together from this visualiser, so they are written back
        // together, with the molder's own settings last.
        t->SetSettings(saved.far, saved.fadeStart);
        t->SetFlag(saved.terrainBit0, 0);
        t->SetFlag(saved.terrainBit1, 1);
        if (saved.molder)
            saved.molder->SetMolderSettings(saved.molderSettings);
    }
    SetFlag(saved.usePVS, kFlag_UsePVS);
    SetFlag(saved.dropEditor, kFlag_DropEditorObjects);
    SetFlag(saved.occlusionOff, kFlag_DisableOcclusion);
    assSetAsyncLoading(saved.asyncLoading);
    // A cancel or a leaf given up can leave queries behind. The lists belong to the last camera
    // pose and must not linger for normal rendering.
    ReleaseAllOcclusionQueries();
    m_frustumNodes.clear();
    m_visibleBodies.Clear();
    view.reset();
    // False only for a cancel; leaves that were given up or had no camera location do not make the
    // result fail.
    return !cancelled;
}

}  // namespace Morvane
