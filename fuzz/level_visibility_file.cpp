// A level's visibility file read into a BSP body container holding bodies on
// a grid, then culled from points of the input and asked for occlusion: no
// crash, no read past the input, no allocation beyond what the input holds;
// a refused file leaves every body back and nothing hidden. The first byte
// picks the probe, the rest is the serializer stream.
#include "fuzz/fuzz_support.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/pvs.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "shared/mv/serialize/serializer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using Morvane::BodyContainerAABSP;
using Morvane::SceneBody;

namespace {

struct Scene {
    Scene()
    {
        mvfuzz::QuietEngineReports();
        view.SetSize(64, 64);
        view.SetFarPlane(300.0f);
        for (int i = 0; i < 64; ++i) {
            auto* body = new SceneBody;
            body->Acquire();
            // A unit box of bounds and no geometry: small enough to be filed
            // in the tree, and no device needed.
            auto* piece = new gfxGeometryPiece;
            phyBoundingBox box;
            box.SetMinMax(matVector3(-1.0f, -1.0f, -1.0f), matVector3(1.0f, 1.0f, 1.0f));
            piece->SetBounds(box);
            auto* g = new gfxBody;
            g->AddPiece(piece);
            body->SetGfxBody(g);
            body->GetGfxBody()->EditTransform(~0u).SetPosition(
                matVector3(float(i % 4) * 30.0f, float(i / 4 % 4) * 30.0f, float(i / 16) * 30.0f));
            body->BitFlagSet(0);
            bodies.push_back(body);
        }
    }
    gfxView view;
    std::vector<SceneBody*> bodies;
};

Scene& TheScene()
{
    static Scene* scene = new Scene;
    return *scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Scene& scene = TheScene();
    BodyContainerAABSP container;
    for (SceneBody* b : scene.bodies)
        container.AddBody(b);
    Morvane::SerializerInBuffer in(data + 1, std::uint32_t(size - 1));
    Morvane::Serializer s;
    bool loaded = false;
    if (s.BeginRead(&in, Morvane::Serializer::kTagged, 0))
        loaded = container.LoadFromSerializer(s);
    std::vector<SceneBody*> all;
    container.GetAllBodies(all);
    if (all.size() != scene.bodies.size())
        std::abort();
    const float at = float(data[0] & 0x0F) * 10.0f;
    scene.view.GetCamera().SetPosition(matVector3(at, at * 0.5f, -40.0f));
    scene.view.GetCamera().SetYawPitchRoll(float(data[0] >> 4) * 0.4f, 0.0f, 0.0f);
    container.Cull(&scene.view);
    container.CullForView(&scene.view, nullptr, nullptr);
    BodyContainerAABSP::OcclusionCache cache;
    cache.a = matVector3(at, 0.0f, at);
    cache.b = matVector3(90.0f, 90.0f, 90.0f);
    for (int leaf = -1; leaf < 4; ++leaf)
        container.IsOccluded(cache, leaf);
    if (!loaded) {
        // Refused: no tree or sets left behind, and a view over the whole
        // grid sees every body the plain container's cull sees.
        if (container.GetPVS() || container.IsBSPConstructed())
            std::abort();
        scene.view.GetCamera().SetPosition(matVector3(45.0f, 45.0f, -200.0f));
        scene.view.GetCamera().SetYawPitchRoll(0.0f, 0.0f, 0.0f);
        container.BodyContainer::Cull(&scene.view);
        std::vector<SceneBody*> plain;
        container.GetVisibleBodies(plain);
        if (plain.size() != scene.bodies.size())
            std::abort();
        container.Cull(&scene.view);
        std::vector<SceneBody*> seen;
        container.GetVisibleBodies(seen);
        if (seen != plain)
            std::abort();
    }
    if (Morvane::PVS* pvs = container.GetPVS())
        for (std::uint32_t leaf = 0; leaf < pvs->GetSize() && leaf < 64; ++leaf)
            pvs->GetPVS(leaf);
    for (SceneBody* b : scene.bodies)
        container.RemoveBody(b);
    return 0;
}
