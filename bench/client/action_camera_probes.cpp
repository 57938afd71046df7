// The action camera's frame behind a player standing among 1,000 boxes of
// the world's bodies (a unit box every 10 units on a 32 x 32 grid, every
// one blocking the camera, and one more 3 behind the player that pulls the
// camera in from six to 2.5), with its five collision probes through the
// world scene's tree, against the same five rays (each bounded by the last
// answer) tested against every body's bounding box in a loop. Compare the
// times per frame.
#include "../lumarc/bench_quiet.h"
#include "../lumarc/effects_bench_device.h"

#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

const char* const kEffect = R"(
float4x4 gWorld : World;
float4 MatDiffuse;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return MatDiffuse; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

constexpr int kBodies = 1000;
const matVector3 kPlayer(155.0f, 0.0f, 155.0f);

struct Scene {
    Scene() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(mvbench::CreateSceneDevice(d3d, 16, 16, 1))
    {
        static mvbench::QuietReports quiet;
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        resolver->Add("piece.fx", kEffect);
        assets->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
        phases = std::make_unique<gfxPhaseManager>();
        gfxBodyMaster::RegisterKinds();
        gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
        quality = std::make_unique<Morvane::VisualQuality>();
        scene = std::make_unique<Morvane::WorldSceneManager>();
        scene->Initialize();
        world = std::make_unique<Morvane::World>();
        world->SetSceneManager(scene.get());

        // The player's own body stands in no box's place.
        player = Body(0, kPlayer, false);
        boxes.push_back(Body(1, kPlayer + matVector3(0.0f, 1.94f, 3.0f), true));
        for (int i = 0; boxes.size() < size_t(kBodies); ++i)
            boxes.push_back(Body(uint64_t(i + 2), matVector3(float(i % 32) * 10.0f, 1.94f, float(i / 32) * 10.0f), true));
        // The tree over the level's box, as a level's is built.
        const matVector3 low(-20.0f, -50.0f, -20.0f), high(340.0f, 50.0f, 340.0f);
        scene->GetBodyContainer()->ConstructBSP(Morvane::SpatialPartitionAxisAlignedBSP::ConstructionParams(),
                                                nullptr, &low, &high);
        camera.SetView(&view);
        camera.SetCameraTransform(&view.GetCamera());
        camera.SetDistance(6.0f);
        camera.SetTargetOffset(matVector3(0.0f, 1.62f, 0.0f));
        camera.Attach(player, scene.get());
        camera.Update(16);
    }
    Morvane::EntityBody* Body(uint64_t id, const matVector3& at, bool blocks)
    {
        auto* engine = new gfxBody;
        auto* piece = new gfxGeometryPiece;
        piece->GetEffect().Load(assId("piece.fx"));
        piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(0, 0, 0), matVector3(1, 1, 1), 1.0f);
        piece->SetFromShapeBuilder(box);
        engine->AddPiece(piece);
        bodies.push_back(std::make_unique<Morvane::EntityBody>(id, engine, 0));
        Morvane::EntityBody* body = bodies.back().get();
        body->SetPosition(at);
        body->SetCollidesWithCamera(blocks ? 1 : 0);
        engine->SetBoundsDirty();
        engine->UpdateBounds();
        world->AddToWorld(body, Morvane::World::kNoCollision | Morvane::World::kNoWalkableSurfaces);
        return body;
    }
    // Benchmarks end with the process; the scene is left to it.
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    gfxDevice* gfx = nullptr;
    effVertexDeclFactory declarations;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    std::unique_ptr<gfxPhaseManager> phases;
    std::unique_ptr<Morvane::VisualQuality> quality;
    std::unique_ptr<Morvane::WorldSceneManager> scene;
    std::unique_ptr<Morvane::World> world;
    std::vector<std::unique_ptr<Morvane::EntityBody>> bodies;
    std::vector<Morvane::EntityBody*> boxes;
    Morvane::EntityBody* player = nullptr;
    gfxView view;
    Morvane::CameraControllerAction camera;
};

Scene& TheScene()
{
    static Scene* scene = new Scene;
    return *scene;
}

void BM_ActionCameraUpdate(benchmark::State& state)
{
    Scene& s = TheScene();
    for (auto _ : state) {
        s.camera.Update(16);
        benchmark::DoNotOptimize(s.camera.GetCollidedDistance());
    }
    state.counters["collided"] = s.camera.GetCollidedDistance();
    state.counters["leaves"] = s.scene->GetBodyContainer()->GetStats().numLeafNodes;
}
BENCHMARK(BM_ActionCameraUpdate);

// The nearest blocking box along the ray within `reach`, by each body's
// bounding box.
float NearestBox(const std::vector<Morvane::EntityBody*>& boxes, const matVector3& origin,
                 const matVector3& direction, float reach)
{
    gfxPickRecord record;
    record.flags = gfxPickNearer;
    record.origin = origin;
    record.direction = direction;
    record.distance = reach;
    for (Morvane::EntityBody* body : boxes)
        if (body->CollidesWithCamera())
            body->GetGfxBody()->PickDetailed(1, record);
    return record.distance;
}

void BM_FiveRaysAgainstEveryBox(benchmark::State& state)
{
    Scene& s = TheScene();
    // The camera looks along -Z at yaw 0: its probes go back along +Z from
    // the raised look-at point.
    const matVector3 eye = kPlayer + matVector3(0.0f, 1.62f + 6.0f * 0.02f + 0.2f, 0.0f);
    const matVector3 back(0.0f, 0.0f, 1.0f);
    const matVector3 corners[4] = {{0.5f, 0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}, {-0.5f, -0.5f, 0.0f}};
    float d = 0.0f;
    for (auto _ : state) {
        d = NearestBox(s.boxes, eye, back, 6.0f);
        for (const matVector3& corner : corners) {
            matVector3 v = back * d + corner;
            v = v * (1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
            d = NearestBox(s.boxes, eye, v, d);
        }
        benchmark::DoNotOptimize(d);
    }
    state.counters["collided"] = d;
}
BENCHMARK(BM_FiveRaysAgainstEveryBox);

}  // namespace
