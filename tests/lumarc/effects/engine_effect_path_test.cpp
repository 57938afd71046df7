// The engine's effect files through the engine's own path: the build step
// compiles every source (libraries through their wrapper) into compiled
// files, the global effect loads with its pool and the lighting library,
// every effect loads by name and draws, the global effect's matrices and
// billboards, a lit, textured quad drawn through instance, technique and
// passes matches the same quad drawn straight through the framework, a
// skinned quad follows its bones through the material's skinned technique,
// and a skinned piece's shadow volume keeps its bones.
#include "support/effect_instance_fixture.h"
#include "support/engine_effect_build.h"
#include "support/engine_effect_files.h"
#include "support/piece_draw.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxShadowVolume.h"
#include "lumarc/physics/phySkeleton.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>

namespace {

// A left-handed perspective projection: near 1, far 10, the given scales.
D3DXMATRIX Perspective(float xs, float ys, float zn = 1, float zf = 10)
{
    D3DXMATRIX p;
    std::memset(&p, 0, sizeof p);
    p.m[0][0] = xs;
    p.m[1][1] = ys;
    p.m[2][2] = zf / (zf - zn);
    p.m[2][3] = 1;
    p.m[3][2] = -zn * zf / (zf - zn);
    return p;
}

D3DXMATRIX Rotation(float x, float y, float z, float angle)
{
    const D3DXVECTOR3 axis(x, y, z);
    D3DXMATRIX m;
    D3DXMatrixRotationAxis(&m, &axis, angle);
    return m;
}

// Element by element, so that -0 and 0 are equal.
bool SameFloats(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

class EngineEffectPath : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        Build();
    }
    void TearDown() override
    {
        effects.clear();
        global.reset();
        InstanceFixture::TearDown();
    }
    // Serves every file of data/effects (after `edit`), compiles every
    // source with the build step and serves what it wrote.
    void Build(const std::function<void(std::string& name, std::string& text)>& edit = nullptr)
    {
        sources.clear();
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver, edit, &sources), "");
        ASSERT_GE(sources.size(), 12u);
        global = std::make_unique<effGlobalEffect>();
        global->GetShaderLibrary().SetEnabled(true);
        ASSERT_EQ(global->Load(assId("LumGlobalEffect.fx")), 0);
    }
    effEffect& Load(const char* name)
    {
        effects.emplace_back();
        EXPECT_EQ(effects.back().Load(assId(name)), 0) << name; // 1 would be the fallback
        return effects.back();
    }
    ID3DXEffect* GlobalFx() const { return global->GetDeviceEffect()->GetEffect(); }

    std::vector<std::string> sources;
    std::unique_ptr<effGlobalEffect> global;
    std::list<effEffect> effects;
};

TEST_F(EngineEffectPath, EverySourceIsBuiltForItsProfilesAndLoadsByName)
{
    for (const std::string& name : sources)
        for (eShaderProfile p : {SP_2, SP_2a, SP_2b}) {
            const assId compiled = effDeviceEffect::GetCompiledName(p, assId(name));
            EXPECT_EQ(resolver->files.count(compiled.GetNameText()), 1u) << compiled.GetNameText();
        }
    EXPECT_EQ(global->GetShaderLibrary().GetLibraries().count(assId("LightingSP_2.shc")), 1u);
    // Every effect: its compiled file, a technique, and a first pass that draws.
    for (const std::string& name : sources) {
        if (name.find(".fx") == std::string::npos || name == "LumGlobalEffect.fx")
            continue;
        SCOPED_TRACE(name);
        effEffect& e = Load(name.c_str());
        ASSERT_TRUE(e.IsValid());
        effTechnique* t = e.GetImpl()->GetCurrentTechnique();
        ASSERT_NE(t, nullptr);
        EXPECT_STRNE(t->name, "Fallback_Static");
        effDeviceEffect* device = e.GetImpl()->GetDeviceEffect();
        ASSERT_EQ(device->SetTechnique(t), 0);
        ASSERT_EQ(device->Begin(0), D3D_OK);
        ASSERT_EQ(e.GetImpl()->Bind(), 0);
        device->BeginPass(0);
        effDeviceEffect::CommitActiveChanges();
        std::vector<D3DVERTEXELEMENT9> elements(t->vertexDecl.GetElements(),
                                                t->vertexDecl.GetElements() + t->vertexDecl.GetElementCount());
        elements.push_back(D3DDECL_END());
        if (elements.size() > 1) {
            EXPECT_EQ(efftest::DrawQuadElements(dev, elements, WORD(t->vertexDecl.GetVertexSize())), D3D_OK);
        }
        device->EndPass();
        EXPECT_EQ(device->End(), D3D_OK);
    }
    EXPECT_EQ(reports.AtLeast(corLevelWarning), 0);
}

// The view and projection through either setter give the effects the same
// values, and the product the shaders see is view x projection.
TEST_F(EngineEffectPath, PackedAndUnpackedViewProjectionAgree)
{
    // A camera turned about y and tilted, moved away from the origin.
    const D3DXVECTOR3 eye(1, 2, -5);
    D3DXMATRIX view, move, proj = Perspective(1.25f, 1.0f, 0.5f, 50.0f), vp;
    D3DXMatrixTranslation(&move, -1, -2, 5);
    const D3DXMATRIX turn = Rotation(0, 1, 0, 0.3f), tilt = Rotation(1, 0, 0, -0.2f);
    D3DXMatrixMultiply(&view, &move, &turn);
    D3DXMatrixMultiply(&view, &view, &tilt);
    D3DXMatrixMultiply(&vp, &view, &proj);
    effEffect& material = Load("LumDiffMap.fx");
    ID3DXEffect* other = material.GetImpl()->GetDeviceEffect()->GetEffect();
    const char* const names[] = {"gViewMatrix", "gProjectionMatrix", "gViewProjectionMatrix",
                                 "gInvViewProjectionMatrix", "gWorldEyePos"};
    auto read = [&](ID3DXEffect* fx) {
        std::vector<float> all;
        for (const char* n : names) {
            float v[16] = {};
            EXPECT_EQ(fx->GetValue(fx->GetParameterByName(nullptr, n), v, D3DX_DEFAULT), D3D_OK) << n;
            all.insert(all.end(), v, v + 16);
        }
        return all;
    };
    global->SetViewProjection(view, eye, proj);
    const std::vector<float> unpacked = read(GlobalFx());
    EXPECT_EQ(read(other), unpacked); // shared through the pool
    D3DXMATRIX seen;
    ASSERT_EQ(other->GetMatrix(other->GetParameterByName(nullptr, "gViewProjectionMatrix"), &seen), D3D_OK);
    EXPECT_EQ(std::memcmp(&seen, &vp, sizeof vp), 0);

    float packedView[12], projT[16];
    std::memcpy(packedView, global->GetViewPacked(), sizeof packedView);
    std::memcpy(projT, global->GetProjectionTransposed(), sizeof projT);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    global->SetViewProjection(identity, D3DXVECTOR3(0, 0, 0), identity);
    EXPECT_NE(read(GlobalFx()), unpacked);
    global->SetViewProjectionPacked(packedView, eye, projT);
    EXPECT_EQ(read(GlobalFx()), unpacked);
    // The fixed-function transforms follow too.
    D3DXMATRIX fixedView;
    ASSERT_EQ(dev->GetTransform(D3DTS_VIEW, &fixedView), D3D_OK);
    EXPECT_EQ(std::memcmp(&fixedView, &view, sizeof view), 0);
}

TEST_F(EngineEffectPath, BillboardsAreRebuiltOnceAfterViewChanges)
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    global->SetViewProjection(identity, D3DXVECTOR3(0, 0, 0), identity);
    global->SetViewProjection(identity, D3DXVECTOR3(0, 0, 0), identity);
    EXPECT_EQ(global->GetBillboardBuilds(false), 0);
    // From the identity view: spherical rows (1,0,0), (0,0,-1), their cross
    // product (0,1,0); cylindrical rows (1,0,0), (0,0,1), (0,1,0).
    const float sph[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    const float cyl[9] = {1, 0, 0, 0, 0, 1, 0, 1, 0};
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(SameFloats(global->GetSphericalBillboard(), sph, 9));
        EXPECT_TRUE(SameFloats(global->GetCylindricalBillboard(), cyl, 9));
    }
    EXPECT_EQ(global->GetBillboardBuilds(false), 1);
    EXPECT_EQ(global->GetBillboardBuilds(true), 1);
    global->SetViewProjection(identity, D3DXVECTOR3(0, 0, 0), identity);
    global->GetCylindricalBillboard();
    EXPECT_EQ(global->GetBillboardBuilds(true), 2);
    EXPECT_EQ(global->GetBillboardBuilds(false), 1);
}

// Cameras where the cylindrical rotation is undefined keep the last one.
TEST_F(EngineEffectPath, DegenerateCamerasNeverGiveNaN)
{
    struct Case {
        const char* what;
        float forward[3]; // the view's third column: where the camera looks
    };
    const Case cases[] = {
        {"straight up", {0, 1, 0}},
        {"straight down", {0, -1, 0}},
        {"along -x (forward parallel to x)", {1, 0, 0}},
        {"along +x", {-1, 0, 0}},
    };
    const D3DXMATRIX tilted = Rotation(0, 1, 0, 0.7f);
    global->SetViewProjection(tilted, D3DXVECTOR3(0, 0, 0), tilted);
    float last[9];
    std::memcpy(last, global->GetCylindricalBillboard(), sizeof last);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D3DXMATRIX view;
        D3DXMatrixIdentity(&view);
        view.m[0][2] = c.forward[0];
        view.m[1][2] = c.forward[1];
        view.m[2][2] = c.forward[2];
        global->SetViewProjection(view, D3DXVECTOR3(0, 0, 0), tilted);
        const float* m = global->GetCylindricalBillboard();
        for (int i = 0; i < 9; ++i)
            ASSERT_TRUE(std::isfinite(m[i])) << i;
        EXPECT_TRUE(SameFloats(m, last, 9));
    }
    // A fresh global effect starts from the identity.
    effGlobalEffect fresh;
    const float packed[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0};
    const float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    fresh.SetViewProjectionPacked(packed, D3DXVECTOR3(0, 0, 0), proj);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(SameFloats(fresh.GetCylindricalBillboard(), identity, 9));
}

TEST_F(EngineEffectPath, GlobalVectorsAndTheColourScale)
{
    EXPECT_EQ(effGetColorScale(), 0.5f);
    float out[4] = {7, 7, 7, 7};
    reports.Clear();
    EXPECT_EQ(global->GetVector(global->GetParameterHandle("NoSuchParameter"), out), -1);
    EXPECT_EQ(reports.Count("Invalid Param Handle"), 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[3], 1.0f);
    const float fog[4] = {0.25f, 0.5f, 0.75f, 1};
    ASSERT_EQ(global->SetVector(fog, global->GetHandle(effGlobalEffect::FogColor)), 0);
    ASSERT_EQ(global->GetVector(global->GetHandle(effGlobalEffect::FogColor), out), 0);
    EXPECT_EQ(std::memcmp(out, fog, sizeof fog), 0);
    // Every handle the global effect looks up exists in its file.
    for (int p = 0; p < effGlobalEffect::ParamCount; ++p)
        EXPECT_NE(global->GetHandle(effGlobalEffect::Param(p)), nullptr) << p;

    // A global effect with another gModulateScale sets the colour scale.
    effects.clear();
    global.reset();
    sources.clear();
    Build([](std::string& name, std::string& text) {
        if (name == "LumShared.fxh")
            text.replace(text.find("gModulateScale = 0.5"), 20, "gModulateScale = 0.25");
    });
    EXPECT_EQ(effGetColorScale(), 0.25f);
}

// ---- a lit, textured quad: the engine's path against the framework's ----

struct LitVertex {
    float x, y, z, nx, ny, nz, u, v;
};
const LitVertex kQuad[4] = {{-1, 1, 0, 0, 0, -1, 0, 0},
                            {1, 1, 0, 0, 0, -1, 1.5f, 0},
                            {-1, -1, 0, 0, 0, -1, 0, 1.5f},
                            {1, -1, 0, 0, 0, -1, 1.5f, 1.5f}};

struct Scene {
    D3DXMATRIX world, view, proj;
    D3DXVECTOR3 eye{0, 0, -0.5f};
    // Colour x intensity with alpha, the direction the light travels, TanTheta.
    float light[8] = {0.9f, 0.8f, 0.6f, 1, -0.3f, -0.5f, 0.81240384f, 0};
    float ambient[4] = {0.2f, 0.1f, 0.05f, 1};
    Scene()
    {
        D3DXVECTOR3 axis(1, 0, 0);
        D3DXMATRIX rot, move;
        D3DXMatrixRotationAxis(&rot, &axis, 0.6f);
        D3DXMatrixTranslation(&move, 0.1f, 0, 2.4f);
        D3DXMatrixMultiply(&world, &rot, &move);
        D3DXMatrixTranslation(&view, 0, 0, 0.5f);
        proj = Perspective(1.5f, 1.5f);
    }
};

TEST_F(EngineEffectPath, LitTexturedQuadMatchesTheFrameworkPixelForPixel)
{
    const Scene s;
    // 4x4 texels of distinct colours.
    effTexture texture;
    ASSERT_EQ(texture.Create(4, 4, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
    auto* texels = static_cast<uint8_t*>(texture->Lock(0, 0));
    ASSERT_NE(texels, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t c = 0xFF000000u | uint32_t(40 + 60 * x) << 16 | uint32_t(250 - 50 * y) << 8 | uint32_t(30 * (x + y));
            std::memcpy(texels + y * texture->GetPitch() + x * 4, &c, 4);
        }
    texture->Unlock();
    IDirect3DVertexDeclaration9* decl = nullptr;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
    auto lights = [&](ID3DXEffect* fx) {
        const int one = 1, none = 0;
        ASSERT_EQ(fx->SetValue(fx->GetParameterElement(fx->GetParameterByName(nullptr, "gDirLight"), 0), s.light,
                               sizeof s.light),
                  D3D_OK);
        ASSERT_EQ(fx->SetValue(fx->GetParameterByName(nullptr, "gNumDirLights"), &one, sizeof one), D3D_OK);
        ASSERT_EQ(fx->SetValue(fx->GetParameterByName(nullptr, "gNumHemiLights"), &none, sizeof none), D3D_OK);
        ASSERT_EQ(fx->SetValue(fx->GetParameterByName(nullptr, "gNumPointLights"), &none, sizeof none), D3D_OK);
    };

    // The engine: the global effect's frame and view, an instance of the
    // material, its technique, block, transforms and passes.
    effEffect& material = Load("LumDiffMap.fx");
    ASSERT_EQ(material.SetTexture("DiffuseTexture", texture.Get()), 0);
    ASSERT_EQ(material.SetVector("MatAmbient", s.ambient), 0);
    lights(GlobalFx());
    global->SetViewProjection(s.view, s.eye, s.proj);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1, 0);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    global->BeginFrame();
    effEffectImpl* impl = material.GetImpl();
    effTechnique* technique = impl->SelectTechnique(RM_NORMAL, 0);
    ASSERT_NE(technique, nullptr);
    EXPECT_STREQ(technique->name, "DiffMap_Static");
    effDeviceEffect* device = impl->GetDeviceEffect();
    ASSERT_EQ(device->SetTechnique(technique), 0);
    ASSERT_EQ(device->Begin(0), D3D_OK);
    ASSERT_EQ(impl->Bind(), 0);
    ASSERT_GE(effSetTransforms(technique, impl, &s.world, 1, nullptr, 0, nullptr), 0);
    dev->SetVertexDeclaration(decl);
    for (int p = 0; p < int(technique->passes.size()); ++p) {
        device->BeginPass(p);
        effDeviceEffect::CommitActiveChanges();
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(LitVertex)), D3D_OK);
    }
    device->EndPass();
    device->End();
    global->EndFrame();
    dev->EndScene();
    const std::vector<uint32_t> engine = efftest::ReadBackBuffer(dev);

    // The framework alone: the same file compiled from source in a pool of
    // its own, the values set as the engine stores them (colours at the
    // colour scale), drawn with plain Begin/BeginPass.
    efftest::EffectFileSet direct(dev, SP_2);
    ASSERT_TRUE(direct.LoadLibraryAndGlobal()) << direct.errors;
    ID3DXEffect* fx = direct.Load("LumDiffMap.fx");
    ASSERT_NE(fx, nullptr) << direct.errors;
    lights(fx);
    D3DXMATRIX vp;
    D3DXMatrixMultiply(&vp, &s.view, &s.proj);
    ASSERT_EQ(fx->SetMatrix(fx->GetParameterByName(nullptr, "gViewProjectionMatrix"), &vp), D3D_OK);
    ASSERT_EQ(fx->SetMatrix(fx->GetParameterByName(nullptr, "gWorldMatrix"), &s.world), D3D_OK);
    const D3DXVECTOR4 diffuse(0.5f, 0.5f, 0.5f, 1), ambient(0.1f, 0.05f, 0.025f, 1);
    ASSERT_EQ(fx->SetVector(fx->GetParameterByName(nullptr, "MatDiffuse"), &diffuse), D3D_OK);
    ASSERT_EQ(fx->SetVector(fx->GetParameterByName(nullptr, "MatAmbient"), &ambient), D3D_OK);
    ASSERT_EQ(fx->SetTexture(fx->GetParameterByName(nullptr, "DiffuseTexture"), texture->GetDeviceTexture()), D3D_OK);
    ASSERT_EQ(fx->SetTechnique(fx->GetTechniqueByName("DiffMap_Static")), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1, 0);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    dev->SetVertexDeclaration(decl);
    UINT passes = 0;
    ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
    for (UINT p = 0; p < passes; ++p) {
        ASSERT_EQ(fx->BeginPass(p), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(LitVertex)), D3D_OK);
        fx->EndPass();
    }
    fx->End();
    dev->EndScene();
    dev->SetVertexDeclaration(nullptr);
    decl->Release();
    const std::vector<uint32_t> framework = efftest::ReadBackBuffer(dev);

    ASSERT_EQ(engine.size(), framework.size());
    int differing = 0, drawn = 0;
    for (size_t i = 0; i < engine.size(); ++i) {
        differing += engine[i] != framework[i];
        drawn += (engine[i] & 0xFFFFFF) != 0x102030;
    }
    EXPECT_EQ(differing, 0);
    // The quad covers a good part of the 64x64 target.
    EXPECT_GT(drawn, 600);
}

// Skinned pieces of the engine's effect files: the engine device, the
// declaration factory and a two-bone skeleton whose bone 0 stays and bone 1
// moves by 0.5 in x.
class EngineSkinning : public EngineEffectPath {
protected:
    void SetUp() override
    {
        EngineEffectPath::SetUp();
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        engine = std::make_unique<gfxDevice>(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations = std::make_unique<effVertexDeclFactory>();
        effDeviceServices::Get().settings.MatrixArraySize = 4;
        skeleton.SetNumBones(2);
        skeleton.GetBone(0).SetName("B0");
        skeleton.GetBone(1).SetName("B1");
        skeleton.GetBone(1).m_position = matVector3(0.5f, 0, 0);
        skeleton.Invalidate(phySkeletonDirtyAll);
        skeleton.MarkChanged();
    }
    void TearDown() override
    {
        gfxGeometryPieceSkinned::ForceSoftwareSkinning() = false;
        declarations.reset();
        engine.reset();
        EngineEffectPath::TearDown();
    }
    // A piece of `fvf` (weights and indices from an FVF code: D3DCOLOR
    // indices) whose vertices are `positions`, all with the same weights and
    // index bytes, normal (0, 0, -1), bound to the skeleton.
    void Build(gfxGeometryPieceSkinned& piece, uint32_t fvf, const std::vector<std::array<float, 3>>& positions,
               const uint8_t (&indexBytes)[4], const float (&weightValues)[3])
    {
        const effVertexDecl layout(fvf | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1);
        const D3DVERTEXELEMENT9* weights = layout.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
        const D3DVERTEXELEMENT9* indices = layout.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
        const D3DVERTEXELEMENT9* normal = layout.FindElement(0, D3DDECLUSAGE_NORMAL);
        ASSERT_TRUE(weights && indices && normal);
        ASSERT_EQ(indices->Type, D3DDECLTYPE_D3DCOLOR);
        const size_t stride = layout.GetVertexSize();
        std::vector<uint8_t> bytes(stride * positions.size(), 0);
        for (size_t v = 0; v < positions.size(); ++v) {
            uint8_t* at = &bytes[v * stride];
            const float n[3] = {0, 0, -1};
            std::memcpy(at, positions[v].data(), 12);
            std::memcpy(at + weights->Offset, weightValues, effVertexDecl::GetTypeSize(weights->Type));
            std::memcpy(at + indices->Offset, indexBytes, 4);
            std::memcpy(at + normal->Offset, n, sizeof n);
        }
        gfxVertexBuffer stream;
        ASSERT_EQ(stream.Create(layout, uint32_t(positions.size()), gfxBufferManaged, nullptr), 0);
        ASSERT_EQ(stream.SetData(bytes.data(), uint32_t(positions.size()), 0), 0);
        piece.SetGeometry(stream.Get(), nullptr, int(positions.size() / 3), gfxFaceTriList,
                          layout.GetBonesPerVertex() - 1);
        piece.SetBonePalette({utlStringTable::GetGlobal().AddString("B0"), utlStringTable::GetGlobal().AddString("B1")});
        piece.SetSkeleton(&skeleton);
        piece.SetTransform(&skeleton.GetRootTransform());
    }

    std::unique_ptr<gfxDevice> engine;
    std::unique_ptr<effVertexDeclFactory> declarations;
    phySkeleton skeleton;
};

// A skinned quad drawn through the material's skinned technique, on the
// device and on the processor, in the layouts the engine's skinned pieces
// carry (a position, one to three stored weights, the last influence taking
// what they leave, and four index bytes typed D3DCOLOR as an FVF code gives
// them). Bone 0 stays; bone 1 moves by 0.5 in x. The view and projection
// are identities, so a vertex lands at its skinned position: the quad spans
// x -0.5..0 and y -0.5..0.5 at rest. On the 64x64 target clip x maps to
// 32 (x + 1) and clip y to 32 (1 - y); a pixel is covered when its centre
// (integer coordinates) is inside or on the left/top edge: at rest columns
// 16..31, moved by bone 1 columns 32..47, moved halfway 24..39; rows 16..47.
// No lights: the emissive white (stored at the colour scale 0.5, taken back
// by the pixel shader) times a white texel gives white.
TEST_F(EngineSkinning, SkinnedQuadFollowsItsBonesThroughTheSkinnedTechnique)
{
    struct Case {
        const char* name;
        uint32_t fvf;
        uint8_t indices[4];
        float weights[3];
        int firstColumn, lastColumn;
    };
    const Case cases[] = {
        {"two bones, the first index names bone 1 at full weight", D3DFVF_XYZB2, {1, 0, 0, 0}, {1}, 32, 47},
        {"two bones, the second index names bone 1, the first weight 0", D3DFVF_XYZB2, {0, 1, 0, 0}, {0}, 32, 47},
        {"two bones, the first index names bone 0 at full weight", D3DFVF_XYZB2, {0, 1, 0, 0}, {1}, 16, 31},
        {"two bones half and half", D3DFVF_XYZB2, {0, 1, 0, 0}, {0.5f}, 24, 39},
        {"three bones, the second index names bone 1 at full weight", D3DFVF_XYZB3, {0, 1, 0, 0}, {0, 1}, 32, 47},
        {"three bones, the remainder to bone 1 at the third index", D3DFVF_XYZB3, {0, 0, 1, 0}, {0, 0}, 32, 47},
        {"three bones, a quarter twice on bone 0, half on bone 1", D3DFVF_XYZB3, {0, 0, 1, 0}, {0.25f, 0.25f}, 24,
         39},
        {"four bones, the remainder to bone 1 at the fourth index", D3DFVF_XYZB4, {0, 0, 0, 1}, {0, 0, 0}, 32, 47},
    };

    effTexture white;
    ASSERT_EQ(white.Create(1, 1, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
    auto* texel = static_cast<uint8_t*>(white->Lock(0, 0));
    ASSERT_NE(texel, nullptr);
    std::memset(texel, 0xFF, 4);
    white->Unlock();
    ID3DXEffect* fx = GlobalFx();
    const int none = 0;
    for (const char* count : {"gNumDirLights", "gNumHemiLights", "gNumPointLights"})
        ASSERT_EQ(fx->SetValue(fx->GetParameterByName(nullptr, count), &none, sizeof none), D3D_OK) << count;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    global->SetViewProjection(identity, D3DXVECTOR3(0, 0, 0), identity);

    const float kEmissive[4] = {1, 1, 1, 1};
    // Two clockwise triangles of the quad x -0.5..0, y -0.5..0.5.
    const std::vector<std::array<float, 3>> corners = {{-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {0, -0.5f, 0.5f},
                                                       {0, -0.5f, 0.5f},     {-0.5f, 0.5f, 0.5f}, {0, 0.5f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxGeometryPieceSkinned piece;
        ASSERT_EQ(piece.GetEffect().Load(assId("LumDiffMap.fx")), 0);
        ASSERT_EQ(piece.GetEffect().SetTexture("DiffuseTexture", white.Get()), 0);
        ASSERT_EQ(piece.GetEffect().SetVector("MatEmissive", kEmissive), 0);
        ASSERT_NO_FATAL_FAILURE(Build(piece, c.fvf, corners, c.indices, c.weights));
        // A copy shares the stream, and on the device the twin drawn for it.
        gfxGeometryPieceSkinned copy(piece);
        copy.SetSkeleton(&skeleton);
        copy.SetTransform(&skeleton.GetRootTransform());
        for (int pass = 0; pass < 3; ++pass) {
            const bool processor = pass == 2;
            gfxGeometryPieceSkinned& drawn = pass == 1 ? copy : piece;
            SCOPED_TRACE(processor ? "processor" : pass == 1 ? "device, the copy" : "device");
            gfxGeometryPieceSkinned::ForceSoftwareSkinning() = processor;
            drawn.SetFlags(gfxPieceRefreshPending);
            ASSERT_EQ(drawn.Submit(nullptr), 0);
            ASSERT_EQ(drawn.IsSoftwareSkinned(), processor);
            if (!processor) {
                ASSERT_STREQ(drawn.GetEffect().GetImpl()->SelectTechnique(RM_NORMAL, 0)->name, "DiffMap_Skinned");
            }
            dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0);
            const gfxVertexBufferImpl* twin = piece.GetStream(0)->GetTwin();
            const std::vector<uint32_t> pixels = mvtest::DrawPiece(drawn, drawn.GetEffect(), engine.get(), dev);
            if (pass == 0) {
                const gfxVertexBufferImpl* made = piece.GetStream(0)->GetTwin();
                ASSERT_NE(made, nullptr);
                EXPECT_EQ(made->GetDeclaration().FindElement(0, D3DDECLUSAGE_BLENDINDICES)->Type, D3DDECLTYPE_UBYTE4);
            } else {
                EXPECT_EQ(piece.GetStream(0)->GetTwin(), twin) << "made once for the stream";
            }
            ASSERT_EQ(pixels.size(), 64u * 64u);
            int wrong = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const bool covered = y >= 16 && y <= 47 && x >= c.firstColumn && x <= c.lastColumn;
                    const uint32_t expected = covered ? 0xFFFFFFu : 0u;
                    const uint32_t got = pixels[size_t(y) * 64 + size_t(x)] & 0xFFFFFFu;
                    if (got != expected && wrong++ < 4)
                        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got << " not " << expected;
                }
            EXPECT_EQ(wrong, 0);
        }
        copy.ReleaseDeviceData();
        copy.GetOutputStream().Clear();
        piece.ReleaseDeviceData();
        piece.GetOutputStream().Clear();
    }
}

// A skinned piece's shadow volume follows the bones its piece follows: it
// keeps the stored weights (two at most) and the index bytes whatever the
// shadow effect's rigid technique declares. One open triangle (no edge to
// bridge) at rest at (0, 0), (0, 1) and (1, 0), z 0.5; every vertex on bone
// 1, which moves it by 0.5 in x.
TEST_F(EngineSkinning, SkinnedShadowVolumeFollowsTheBones)
{
    const struct {
        const char* name;
        uint32_t fvf;
        uint8_t indices[4];
        float weights[3];
    } rows[] = {
        {"two bones, the second index at the remainder", D3DFVF_XYZB2, {0, 1, 0, 0}, {0}},
        {"three bones, the third index at the remainder", D3DFVF_XYZB3, {0, 0, 1, 0}, {0, 0}},
    };
    const std::vector<std::array<float, 3>> rest = {{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 0, 0.5f}};
    const std::array<float, 3> moved[3] = {{0.5f, 0, 0.5f}, {0.5f, 1, 0.5f}, {1.5f, 0, 0.5f}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        gfxGeometryPieceSkinned piece;
        ASSERT_EQ(piece.GetEffect().Load(assId("LumDiffMap.fx")), 0);
        ASSERT_NO_FATAL_FAILURE(Build(piece, r.fvf, rest, r.indices, r.weights));
        std::unique_ptr<gfxGeometryPiece> volume(gfxShadowVolume::CreateSkinnedShadowVolume(&piece));
        ASSERT_NE(volume, nullptr);
        ASSERT_EQ(volume->GetTypeTag(), gfxGeometryPieceSkinned::kTag);
        ASSERT_EQ(volume->GetNumVertices(), 3);
        const effVertexDecl& layout = volume->GetStream(0)->GetDeclaration();
        EXPECT_NE(layout.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT), nullptr);
        EXPECT_NE(layout.FindElement(0, D3DDECLUSAGE_BLENDINDICES), nullptr);
        EXPECT_NE(layout.FindElement(0, D3DDECLUSAGE_NORMAL), nullptr);
        volume->SetSkeleton(&skeleton);
        volume->SetTransform(&skeleton.GetRootTransform());
        std::vector<float> p(9);
        ASSERT_EQ(volume->GetWorldVertices(p.data(), nullptr), 0);
        std::array<std::array<float, 3>, 3> got;
        for (int v = 0; v < 3; ++v)
            got[size_t(v)] = {p[size_t(v) * 3], p[size_t(v) * 3 + 1], p[size_t(v) * 3 + 2]};
        std::sort(got.begin(), got.end());
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[size_t(v)][size_t(k)], moved[v][size_t(k)], 1e-6f) << "vertex " << v << " axis " << k;
        volume->ReleaseDeviceData();
        piece.ReleaseDeviceData();
    }
}

} // namespace
