// A body lit through the engine's own path on the software device: a quad
// piece of "LumDiffMap.fx" (and of a fixed-function test material) in a body
// whose triage comes from the default creation policy, submitted by a scene
// into a view's display list and drawn by the opaque group, under
// directional, hemispheric and point lights of the engine manager made
// current. Every covered pixel is worked out by hand.
#include "lighting_fixture.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using gfxtest::LightingTest;

// The same quad lit by the device's own lights: material diffuse and
// ambient come from the device material the test sets, the texture is not
// sampled (white would not change the product).
const char* const kFixedFunctionFx = R"(
string Phase = "Opaque";
float4x4 gWorldMatrix : World;
texture DiffuseTexture : DiffuseMap;
technique Fixed_Static <
    int RenderMode = 0;
    int TransformMode = 0;
    float ComplexityFactor = 1.0;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = NULL;
        PixelShader = NULL;
        Lighting = TRUE;
        Ambient = 0;
        ColorVertex = FALSE;
        NormalizeNormals = TRUE;
        SpecularEnable = FALSE;
        ColorOp[0] = SelectArg1;
        ColorArg1[0] = Diffuse;
        AlphaOp[0] = SelectArg1;
        AlphaArg1[0] = Diffuse;
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        CullMode = CCW;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}
)";

class OneBody : public gfxEnvironment {
public:
    explicit OneBody(gfxBody* body) : m_body(body) {}
    int Submit(gfxDisplayList& list) override { return m_body->SubmitGeometry(list); }
    int IntersectRay(int, gfxPickRecord&, void*) override { return 0; }

private:
    gfxBody* m_body;
};

constexpr int kSize = 64;
constexpr uint32_t kClear = 0xFF0000FFu; // blue: no lit quad is blue

class LitQuad : public LightingTest {
protected:
    void SetUp() override
    {
        LightingTest::SetUp();
        if (HasFatalFailure())
            return;
        ServeCompiled("LumLitFixedTest.fx", kFixedFunctionFx);
        white = std::make_unique<effTexture>();
        ASSERT_EQ(white->Create(1, 1, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
        auto* texel = static_cast<uint32_t*>((*white)->Lock(0, 0));
        ASSERT_NE(texel, nullptr);
        *texel = 0xFFFFFFFFu;
        (*white)->Unlock();
        manager = device->GetLightManagerFactory()->CreateLightManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->GetTag(), gfxLightManager::kTag);
        gfxLightManagerBase::MakeCurrent(manager);
    }
    void TearDown() override
    {
        gfxLightManagerBase::MakeCurrent(nullptr);
        body.reset();
        if (manager)
            device->GetLightManagerFactory()->DestroyLightManager(manager);
        white.reset();
        LightingTest::TearDown();
    }
    gfxLightManager& Lights() const { return *static_cast<gfxLightManager*>(manager); }

    // Compiles a test material as the build step compiles the engine's and
    // serves what it wrote.
    void ServeCompiled(const std::string& name, const std::string& source)
    {
        resolver->files[name] = source;
        // For the device's profile alone: a material without shaders names none.
        gfxDeviceSettings& settings = effDeviceServices::Get().settings;
        const uint8_t always = settings.AlwaysCompileEffects;
        settings.AlwaysCompileEffects = 0;
        ASSERT_EQ(effDeviceEffect::CompileSourceAsset(assId(name.c_str())), 0) << name;
        settings.AlwaysCompileEffects = always;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            if (entry.path().extension() != ".fxc")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            resolver->files[entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }

    // A quad of half-size 2 in the plane z = 0 facing the camera (normal
    // -z), of `material` with the white texture and its colours as loaded.
    void MakeBody(const char* material)
    {
        body = std::make_unique<gfxBody>();
        auto* piece = new gfxGeometryPiece;
        ASSERT_EQ(piece->GetEffect().Load(assId(material)), 0) << material;
        piece->GetEffect().SetTexture("DiffuseTexture", white->Get());
        struct V {
            float p[3], n[3], t[2];
        };
        const V vertices[4] = {{{-2, -2, 0}, {0, 0, -1}, {0, 1}},
                               {{2, -2, 0}, {0, 0, -1}, {1, 1}},
                               {{-2, 2, 0}, {0, 0, -1}, {0, 0}},
                               {{2, 2, 0}, {0, 0, -1}, {1, 0}}};
        // Clockwise as the camera sees them.
        const uint16_t indices[6] = {2, 3, 1, 2, 1, 0};
        gfxVertexBuffer stream;
        ASSERT_EQ(stream.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 4, gfxBufferManaged, nullptr),
                  0);
        ASSERT_EQ(stream.SetData(vertices, 4, sizeof(V)), 0);
        gfxIndexBuffer index;
        ASSERT_EQ(index.Create(6, gfxBufferManaged, nullptr), 0);
        ASSERT_EQ(index.SetData(indices, 6), 0);
        ASSERT_EQ(piece->SetGeometry(stream.Get(), index.Get(), 2, gfxFaceTriList, 0), 0);
        body->AddPiece(piece);
        body->EditBounds().SetMinMax(matVector3(-2, -2, 0), matVector3(2, 2, 0));
    }

    // One frame through a view: the camera 5 in front of the quad looking
    // along +z with a 90 degree field, so the quad covers columns and rows
    // 32 +- 12.8.
    std::vector<uint32_t> Frame()
    {
        OneBody scene(body.get());
        gfxView view;
        view.SetSize(kSize, kSize);
        view.SetNearPlane(1.0f);
        view.SetFarPlane(100.0f);
        view.SetFieldOfView(1.5707963f);
        view.GetCamera().SetPosition(matVector3(0, 0, -5));
        view.SetClearColour(kClear);
        view.SetEnvironment(&scene);
        EXPECT_EQ(device->BeginScene(), 0);
        EXPECT_EQ(view.BuildDisplayList(), 0);
        EXPECT_EQ(view.Render(0, 0, gfxView::kClearColour | gfxView::kClearDepth), 0);
        EXPECT_EQ(device->EndScene(), 0);
        std::vector<uint32_t> pixels = BackBuffer();
        view.GetDisplayList().Reset();
        return pixels;
    }

    // Every pixel well inside the quad within 1 of `rgb`, and the corners of
    // the target left at the clear colour.
    static void ExpectLit(const std::vector<uint32_t>& pixels, uint32_t rgb)
    {
        ASSERT_EQ(pixels.size(), size_t(kSize * kSize));
        int wrong = 0;
        for (int y = 22; y <= 42; ++y)
            for (int x = 22; x <= 42; ++x) {
                const uint32_t p = pixels[size_t(y * kSize + x)];
                bool near = (p >> 24) == 0xFF;
                for (int shift : {0, 8, 16})
                    near = near && std::abs(int(p >> shift & 0xFF) - int(rgb >> shift & 0xFF)) <= 1;
                if (!near && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << p << ", not " << rgb;
            }
        EXPECT_EQ(wrong, 0);
        for (int at : {0, kSize - 1, kSize * kSize - 1})
            EXPECT_EQ(pixels[size_t(at)], kClear) << at;
    }

    // The directional and hemispheric pair, or the point light at `range`.
    void AddDirectionalAndHemispheric()
    {
        gfxLightImpl* d = kinds->CreateLight("Directional");
        ASSERT_NE(d, nullptr);
        d->SetValue(d->GetParameterIndex("Color"), matColor(0.8f, 0.6f, 0.4f, 1.0f));
        d->SetValue(d->GetParameterIndex("Direction"), matVector3(0, 0, 1)); // away from the camera
        Lights().AddLight(d);
        d->Release();
        gfxLightImpl* h = kinds->CreateLight("Hemispheric");
        ASSERT_NE(h, nullptr);
        h->SetValue(h->GetParameterIndex("ColorTop"), matColor(0.2f, 0.4f, 0.0f, 1.0f));
        h->SetValue(h->GetParameterIndex("ColorBottom"), matColor(0.2f, 0.0f, 0.4f, 1.0f));
        Lights().AddLight(h);
        h->Release();
    }
    void AddPoint(float range)
    {
        gfxLightImpl* p = kinds->CreateLight("Point");
        ASSERT_NE(p, nullptr);
        p->SetPosition(matVector3(0, 0, -1)); // one unit in front of the centre
        p->SetValue(p->GetParameterIndex("Color"), matColor(0.6f, 0.6f, 0.6f, 1.0f));
        p->SetValue(p->GetParameterIndex("Ambient"), matColor(0, 0, 0, 1));
        p->SetValue(p->GetParameterIndex("Atten1"), 0.0f);
        p->SetValue(p->GetParameterIndex("Atten2"), 0.0f);
        p->SetValue(p->GetParameterIndex("Range"), range);
        Lights().AddLight(p);
        p->Release();
    }

    std::unique_ptr<effTexture> white;
    std::unique_ptr<gfxBody> body;
    gfxLightManagerBase* manager = nullptr;
};

// Per vertex n = (0, 0, -1). Directional: n . -d = 1, (0.8, 0.6, 0.4);
// hemispheric at n.y = 0: the colours' mean (0.2, 0.2, 0.2); together
// (1, 0.8, 0.6). Point: every corner 3 from the light, n . l / d = 1/3,
// no attenuation: 0.6 / 3 = 0.2; with range 2.9 no corner is reached.
struct Scene {
    const char* what;
    float pointRange; // 0: the directional and hemispheric pair
    uint32_t rgb;
};
const Scene kScenes[] = {
    {"directional and hemispheric", 0.0f, 0xFFCC99u}, // (255, 204, 153)
    {"point, range 5", 5.0f, 0x333333u},              // (51, 51, 51)
    {"point, range 2.9", 2.9f, 0x000000u},
};

// The material's colours load at their defaults scaled by the global
// colour scale (diffuse 1 stored as 0.5, ambient and emissive 0); its pixel
// shader takes the scale back: 0.5 x light / 0.5 = the light.
TEST_F(LitQuad, TheMaterialShaderShowsTheHandWorkedLight)
{
    for (const Scene& s : kScenes) {
        SCOPED_TRACE(s.what);
        if (s.pointRange > 0)
            AddPoint(s.pointRange);
        else
            AddDirectionalAndHemispheric();
        MakeBody("LumDiffMap.fx");
        ASSERT_FALSE(HasFatalFailure());
        ExpectLit(Frame(), 0xFF000000u | s.rgb);
        // The body's triage came from the default policy and kept the lights.
        ASSERT_NE(body->GetLightTriage(), nullptr);
        EXPECT_EQ(body->GetLightTriage()->GetTag(), gfxLightTriageBase::kTag);
        EXPECT_EQ(Lights().GetRecordCount(), 1u);
        body.reset();
        while (Lights().GetLightCount() > 0)
            Lights().RemoveLight(Lights().GetLight(0));
        // As the scene's frame begins: the next pass sets every count.
        gfxLightManagerBase::ResetLightCounts();
    }
}

TEST_F(LitQuad, TheFixedFunctionTechniqueShowsTheSameLight)
{
    D3DMATERIAL9 material = {};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    ASSERT_EQ(D3D()->SetMaterial(&material), D3D_OK);
    for (const Scene& s : kScenes) {
        SCOPED_TRACE(s.what);
        if (s.pointRange > 0)
            AddPoint(s.pointRange);
        else
            AddDirectionalAndHemispheric();
        MakeBody("LumLitFixedTest.fx");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(body->GetPiece(0)->GetEffect().GetImpl()->GetCurrentTechnique()->FixedPipeline);
        ExpectLit(Frame(), 0xFF000000u | s.rgb);
        body.reset();
        while (Lights().GetLightCount() > 0)
            Lights().RemoveLight(Lights().GetLight(0));
    }
}

} // namespace
