// The visibility computation on the software device against the same
// renders without its query passes, in one run:
// - one leaf of a small level (a floor, a wall with a doorway, a solid
//   wall) from one camera location in six directions: the computation's
//   time per location and direction, against placing, culling and drawing
//   the opaque bodies alone into the same 512 x 512 view;
// - every leaf of that level, one location each: the whole computation
//   against the renders alone (ms per leaf).
// The ratio is the cost of the occlusion queries' passes. The software
// device draws on threads of its own: each render alone is waited for, as
// the computation waits for its queries' answers.
#include "tools/zonegen/zonewriter.h"

#include "../lumarc/bench_quiet.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/bodycontaineraabsp_buildpvs.h"
#include "client/mv/graphics/scenebody.h"
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using Morvane::BodyContainerAABSP;
using Morvane::SceneBody;

namespace {

// Builds one small level and its device on first use, then times the container's BuildPVS against
// bare renders of the same scene. The constructor works in a fixed order: device, effects, boxes,
// tree, camera hints and last the view. Both sides of each comparison share the hints: BuildPVS
// gets them through Params(), the bare renders through RenderAlone(). A bare render goes from the
// view through its environment to the container, so it draws the very bodies the computation works
// on.
constexpr float kPi = 3.14159265358979f;

// Joins the view to the container: the display list is filled by the container's own submission
// for the visibility computation. Rays hit nothing here, since only drawing is timed.
class Bodies : public gfxEnvironment {
public:
    explicit Bodies(BodyContainerAABSP& c) : container(c) {}
    int Submit(gfxDisplayList& list) override
    {
        container.SubmitForPVS(list, true, false);
        return 0;
    }
    int IntersectRay(int, gfxPickRecord&, void*) override { return 0; }
    BodyContainerAABSP& container;
};

struct Level {
    Level()
    {
        thrEnableThreading();
        // Cleared first, so that effects are searched for in the compiled effects' folder alone.
        assSearchPaths::Instance().Clear();
        assSearchPaths::Instance().AddPath(Morvane::zonegen::CompiledEffectsFolder(), ".*");
        assets = std::make_unique<assManager>();
        assets->AddResolver(new assFileNameResolver());
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        // The back buffer can be tiny, because the renders go to the 512 x 512 target given to the
        // view below.
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        // A reference of the Level's own, given back by dev->Release() in the destructor, so that
        // dev is still valid after the gfxDevice is deleted.
        dev->AddRef();
        device = new gfxDevice(dev, d3d);
        dev->GetDeviceCaps(&device->GetCaps());
        device->GetSoftwareCaps() = device->GetCaps();
        // Both effect settings come before Initialize names the global effect and before Box()
        // loads one for its piece.
        effDeviceServices::Get().settings.CompiledEffectsOnly = 1;
        if (effEffectFactory* factory = effEffectFactory::GetInstance())
            factory->SetShaderProfile(SP_2);
        gfxBodyMaster::RegisterKinds();
        device->Initialize(assId("LumGlobalEffect.fx"));
        // The floor's top lies at y 0 (centre -0.5, height 1). The two walls at x -50 cover z -20
        // to -2 and 2 to 20, which leaves a doorway 4 wide; the wall at x 0 covers the full z -20
        // to 20.
        Box(matVector3(0, -0.5f, 0), matVector3(200, 1, 40));
        Box(matVector3(-50, 10, -11), matVector3(1, 20, 18));
        Box(matVector3(-50, 10, 11), matVector3(1, 20, 18));
        Box(matVector3(0, 10, 0), matVector3(1, 20, 40));
        // Cubes of edge 2 resting on the floor, every 15 along x from -90 to 75, with z cycling
        // through -8, 0 and 8. Cube 4 stands at x -30, z 0.
        for (int i = 0; i < 12; ++i)
            Box(matVector3(-90.0f + 15.0f * float(i), 1.0f, -8.0f + float(i % 3) * 8.0f), matVector3(2, 2, 2));
        BSP_Params params;
        params.heuristic = 1;
        params.maxObjects = 0;
        // Of the level's extents, 200 by 21 by 40, only x exceeds its maximum node size.
        params.maxNodeSize = matVector3(30, 1000, 1000);
        params.minNodeSize = matVector3(5, 5, 5);
        params.maxDepth = 8;
        const matVector3 lo(-100, -1, -20), hi(100, 20, 20);
        // The boxes must be in the container by now. The bounds enclose the floor and the walls
        // exactly.
        container.ConstructBSP(params, nullptr, &lo, &hi);
        auto& bsp = container.GetBSP();
        for (int32_t id = 0; id < bsp.GetNumNodes(); ++id) {
            const auto& n = bsp.GetNodeStats(id);
            // Leaves alone have an index of 0 or more. A leaf from x -100 to -75 gives a camera at
            // (-87.5, 2, 0): only x follows the leaf, and z 0 keeps the camera in line with the
            // doorway.
            if (n.leafIndex >= 0)
                hints.push_back({matVector3(0.5f * (n.boxMin.x + n.boxMax.x), 2.0f, 0.0f), 0});
        }
        // The computation's view, for the renders alone.
        effTexture target;
        target.Create(512, 512, D3DFMT_A8R8G8B8, 0,
                      effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::ZBuffer,
                      D3DPOOL_DEFAULT);
        view.SetRenderTarget(target, 0);
        view.SetSize(512, 512);
        // The same distance as farDistance in Params(), so that both sides look equally far.
        view.SetFarPlane(400.0f);
        view.SetNearPlane(0.01f);
        // Ninety degrees on a square target makes each view one face of a cube, so the six
        // directions together cover the whole sphere.
        view.SetFieldOfView(kPi / 2);
        view.SetEnvironment(&environment);
    }
    ~Level()
    {
        // Bodies leave the container before they are destroyed, so that it holds no pointer to a
        // dead one. Queries, render targets and assets follow while the device still exists.
        for (SceneBody* b : bodies) {
            container.RemoveBody(b);
            b->Destroy();
        }
        container.ReleaseAllOcclusionQueries();
        view.ReleaseRenderTargets(-1);
        assets->Flush(0.0f);
        device->Shutdown();
        delete device;
        dev->Release();
        d3d->Release();
        assets->DeleteResolvers();
        assets.reset();
    }
    using BSP_Params = Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams;
    // Adds one box of full edge lengths `size`: the geometry is built about the origin and the
    // body's transform carries it to `centre`.
    void Box(const matVector3& centre, const matVector3& size)
    {
        auto* piece = new gfxGeometryPiece;
        piece->GetEffect().Load(assId("MVMaterialNoMapStatic.fx"));
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(0, 0, 0), size, 1.0f);
        piece->SetFromShapeBuilder(box);
        auto* g = new gfxBody;
        g->AddPiece(piece);
        g->EditTransform(~0u).SetPosition(centre);
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(g);
        s->BitFlagSet(0);
        container.AddBody(s);
        bodies.push_back(s);
    }
    // The renders of one location in six directions, without queries.
    void RenderAlone(const matVector3& at)
    {
        // Yaw, pitch and roll in radians: ahead, both sides, behind, then the two vertical views
        // by a quarter turn of pitch.
        const float directions[6][3] = {{0, 0, 0},        {0, kPi / 2, 0}, {0, -kPi / 2, 0},
                                        {0, kPi, 0},      {kPi / 2, 0, 0}, {-kPi / 2, 0, 0}};
        for (const auto& d : directions) {
            matQuaternion q;
            q.FromYPR(d[0], d[1], d[2]);
            view.GetCamera().SetPosition(at);
            view.GetCamera().SetOrientation(q);
            // Culling comes after the camera is placed and before the list is built, so that the
            // visibility matches this direction.
            container.CullVisibleBodies(&view, nullptr, nullptr);
            device->BeginScene();
            view.BuildDisplayList();
            const int origin[2] = {0, 0};
            view.Render(origin, gfxView::kClearDepth | gfxView::kClearColour);
            device->EndScene();
            // Drawn to the end, as the queries' answers wait for it.
            benchmark::DoNotOptimize(mvd3d9::GetRasterStats(dev));
        }
    }
    // Asks for a single leaf by giving it as both ends of the range, with the hints of the whole
    // level.
    Morvane::PVSBuildParams Params(int leaf) const
    {
        Morvane::PVSBuildParams p;
        p.cameraSearchLevel = 2;
        p.farDistance = 400.0f;
        p.hints = hints;
        p.firstLeaf = p.lastLeaf = leaf;
        // An empty sleep, so that no pause is counted in the measured time.
        p.sleep = [](int) {};
        return p;
    }

    mvbench::QuietReports quiet;
    std::unique_ptr<assManager> assets;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    gfxDevice* device = nullptr;
    BodyContainerAABSP container;
    std::vector<SceneBody*> bodies;
    std::vector<Morvane::PVSCameraHint> hints;
    // Declared after container, so that the reference it takes is to a constructed object.
    Bodies environment{container};
    gfxView view;
};

Level& TheLevel()
{
    // Made by the first benchmark that asks and kept until the process ends. Each benchmark calls
    // this before its loop, so the setup is not timed.
    static Level* level = new Level;
    return *level;
}

void BM_PVSOneLeafSixDirections(benchmark::State& state)
{
    Level& l = TheLevel();
    const Morvane::PVSBuildParams p = l.Params(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(l.container.BuildPVS(p));
    state.SetItemsProcessed(int64_t(state.iterations()) * 6);  // location-directions
}
BENCHMARK(BM_PVSOneLeafSixDirections)->Unit(benchmark::kMillisecond);

void BM_RendersAloneOneLocationSixDirections(benchmark::State& state)
{
    Level& l = TheLevel();
    // hints[0] belongs to the first leaf in node order, so the tree must have at least one leaf.
    for (auto _ : state)
        l.RenderAlone(l.hints[0].position);
    state.SetItemsProcessed(int64_t(state.iterations()) * 6);
}
BENCHMARK(BM_RendersAloneOneLocationSixDirections)->Unit(benchmark::kMillisecond);

void BM_PVSWholeLevel(benchmark::State& state)
{
    Level& l = TheLevel();
    Morvane::PVSBuildParams p = l.Params(0);
    // With -1 at both ends the range is no longer one leaf but all of them.
    p.firstLeaf = p.lastLeaf = -1;
    for (auto _ : state)
        benchmark::DoNotOptimize(l.container.BuildPVS(p));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(l.hints.size()));  // leaves
}
BENCHMARK(BM_PVSWholeLevel)->Unit(benchmark::kMillisecond);

void BM_RendersAloneWholeLevel(benchmark::State& state)
{
    Level& l = TheLevel();
    // Six renders per hint but one item per hint, to give a time per leaf like BM_PVSWholeLevel.
    for (auto _ : state)
        for (const Morvane::PVSCameraHint& h : l.hints)
            l.RenderAlone(h.position);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(l.hints.size()));
}
BENCHMARK(BM_RendersAloneWholeLevel)->Unit(benchmark::kMillisecond);

}  // namespace
