#pragma once
// The world scene on the engine's own device: a software device of the
// test's size with the engine's effect files served after their build
// step, the global effect loaded from them, the world scene with the light
// policy the engine start installs, and an orthographic view one unit a
// pixel wide from 60 above the origin looking straight down (screen up is
// +z, screen right +x). Boxes of an unlit material in one colour, frames
// read back as 0xRRGGBB.
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/spatial/spatialobjectscenebody.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"
#include "support/device_effect_fixture.h"
#include "support/engine_effect_build.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace scenetest {

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The leaves of the tree holding the body.
inline std::set<int> LeavesOf(Morvane::SpatialPartitionAxisAlignedBSP& bsp, Morvane::SceneBody* body)
{
    const int32_t id = bsp.GetObjectID(static_cast<Morvane::iSpatialObject*>(
        static_cast<Morvane::SpatialObjectSceneBody*>(body->GetSceneManagerData())));
    std::set<int> out;
    for (int32_t n = 0; n < bsp.GetNumNodes(); ++n) {
        const auto& node = bsp.GetNodeData(n);
        const auto& objects = node.GetObjects();
        if (node.IsLeaf() && std::find(objects.begin(), objects.end(), id) != objects.end())
            out.insert(node.GetNodeStats().leafIndex);
    }
    return out;
}

class SceneDeviceFixture : public ::testing::Test {
protected:
    // `material` names the unlit material PrepareEffects serves for Box.
    SceneDeviceFixture(int width, int height, std::string material)
        : m_width(width), m_height(height), m_material(std::move(material))
    {
    }

    // Between the engine effects' resolver and the device's start: builds
    // the effects the test draws with.
    virtual void PrepareEffects() = 0;

    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        thrEnableThreading();
        assets = std::make_unique<assManager>();
        resolver = new efftest::SizedResolver(&journal);
        assets->AddResolver(resolver);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = m_width;
        pp.BackBufferHeight = m_height;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        IDirect3DDevice9* dev = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        device = new gfxDevice(dev, d3d);
        device->GetPresentParameters() = pp;
        dev->GetDeviceCaps(&device->GetCaps());
        device->GetSoftwareCaps() = device->GetCaps();
        device->GetOptions().hardwareVertexProcessing = true;
        device->GetComponents().globalEffect->SetOption(1);
        PrepareEffects();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(device->Initialize(assId("LumGlobalEffect.fx")), 0);

        quality = std::make_unique<Morvane::VisualQuality>();
        ASSERT_TRUE(gfxLightManagerFactory::Get()->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
        scene = std::make_unique<Morvane::WorldSceneManager>();
        ASSERT_EQ(scene->Initialize(), 0);
        view = std::make_unique<gfxView>();
        view->SetSize(m_width, m_height);
        view->SetProjectionType(gfxView::kOrthographic);
        view->SetOrthoExtents(-0.5f * float(m_width), 0.5f * float(m_width), -0.5f * float(m_height),
                              0.5f * float(m_height));
        view->SetClearColour(0xFF000000u);
        view->GetCamera().SetPosition(matVector3(0, 60, 0));
        view->GetCamera().SetYawPitchRoll(0.0f, 1.5707964f, 0.0f);
        view->SetEnvironment(scene.get());
        scene->SetView(view.get());
    }
    void TearDown() override
    {
        if (scene)
            scene->DestroyAllBodies();
        view.reset();
        scene.reset();
        gfxLightManagerBase::MakeCurrent(nullptr);
        quality.reset();
        if (device) {
            device->Shutdown();
            delete device;
        }
        if (d3d)
            d3d->Release();
        assets.reset();
        delete resolver;
    }
    // Puts an effect's phase `from` under the name `to`; false when the
    // text names no phase `from`.
    static bool Rename(std::string& text, const char* from, const char* to)
    {
        const std::string was = std::string("string Phase = \"") + from + "\";";
        const size_t at = text.find(was);
        if (at == std::string::npos)
            return false;
        text.replace(at, was.size(), std::string("string Phase = \"") + to + "\";");
        return true;
    }
    // Compiles a source as the effect build step does and serves the result.
    std::string Compile(const std::string& name, const std::string& text)
    {
        resolver->files[name] = text;
        gfxDeviceSettings& settings = effDeviceServices::Get().settings;
        const uint8_t always = settings.AlwaysCompileEffects;
        settings.AlwaysCompileEffects = 1;
        const int result = effDeviceEffect::CompileSourceAsset(assId(name.c_str()));
        settings.AlwaysCompileEffects = always;
        if (result != 0)
            return "does not compile: " + name;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".fxc" || ext == ".shc")
                resolver->files[entry.path().filename().string()] = ReadWhole(entry.path().string());
        }
        return "";
    }
    // A box of the unlit material in one colour; in the tree unless told,
    // on a new engine body unless given one.
    Morvane::SceneBody* Box(const matVector3& centre, const matVector3& size, uint32_t rgb, bool inTree = true,
                            gfxBody* engine = nullptr)
    {
        auto* piece = new gfxGeometryPiece;
        EXPECT_GE(piece->GetEffect().Load(assId(m_material.c_str())), 0);
        piece->GetEffect().MakeUnique();
        const float colour[4] = {float(rgb >> 16 & 255) / 255.0f, float(rgb >> 8 & 255) / 255.0f,
                                 float(rgb & 255) / 255.0f, 1.0f};
        EXPECT_EQ(piece->GetEffect().SetVector("MatEmissive", colour), 0);
        gfxShapeBoxBuilder box;
        box.SetAndBuild(matVector3(0, 0, 0), size, 1.0f);
        EXPECT_EQ(piece->SetFromShapeBuilder(box), 0);
        if (!engine)
            engine = new gfxBody;
        engine->AddPiece(piece);
        engine->EditTransform(~0u).SetPosition(centre);
        auto* body = new Morvane::SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        body->BitFlagSet(0);
        if (!inTree)
            body->BitFlagSet(Morvane::SceneBody::eBitNoPartition);
        scene->AddBody(body);
        return body;
    }
    // Builds and draws one frame; the back buffer as 0xRRGGBB, rows top
    // first. The entries the frame submitted are left in `submitted`.
    std::vector<uint32_t> Frame()
    {
        EXPECT_EQ(device->BeginScene(), 0);
        EXPECT_EQ(view->BuildDisplayList(), 0);
        submitted = view->GetDisplayList().GetEntries().size();
        EXPECT_EQ(view->Render(0, 0, gfxView::kClearDepth | gfxView::kClearColour), 0);
        device->EndScene();
        std::vector<uint32_t> pixels = efftest::ReadBackBuffer(device->GetD3DDevice());
        for (uint32_t& p : pixels)
            p &= 0xFFFFFFu;
        return pixels;
    }
    std::set<Morvane::SceneBody*> Visible() const
    {
        std::vector<Morvane::SceneBody*> v;
        scene->GetBodyContainer()->GetVisibleBodies(v);
        return std::set<Morvane::SceneBody*>(v.begin(), v.end());
    }

    asstest::Journal journal;
    efftest::SizedResolver* resolver = nullptr;
    std::unique_ptr<assManager> assets;
    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
    std::unique_ptr<Morvane::VisualQuality> quality;
    std::unique_ptr<Morvane::WorldSceneManager> scene;
    std::unique_ptr<gfxView> view;
    size_t submitted = 0;

private:
    int m_width, m_height;
    std::string m_material;
};

}  // namespace scenetest
