// The deferred lighting phase over recording light volumes: the stencil
// references of multi-pass volumes, the light and shadow values each
// volume's instance gets, the accumulation buffers around view sizes, modes
// and device losses, the specular switch, the shadow-map pool, sizes and
// the camera-following map's steps, and the pixels of a lit G-buffer
// through the composite.
#include "light_fixture.h"

#include "lumarc/views/phase_fixture.h"

#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lighthelper.h"
#include "client/mv/graphics/visualquality.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Morvane::DeferredLightingPhase;
using Morvane::GraphicsUtil;
using Morvane::Light;
using phasetest::g_log;

// The gfxDevice's underlying device, borrowed for StateOf and Volume, which have no access to the
// fixture. SetUp points it at the fixture's device and TearDown sets it back to null, so both
// helpers work only while a test of this fixture runs.
IDirect3DDevice9* g_device = nullptr;

// Asks the device itself, so a test sees the state as it stands at the moment of the call: during
// a draw from inside Volume, or after a frame what the phase left behind.
DWORD StateOf(D3DRENDERSTATETYPE state)
{
    DWORD v = 0;
    g_device->GetRenderState(state, &v);
    return v;
}

// A light's volume that logs its set-up and each draw with the stencil
// reference then, and the accumulation buffer's width (0: none).
class Volume : public Morvane::LightVolume {
public:
    // Binding ties the volume to its light, and that is how a test gets from a light record of the
    // phase back to the light through GetOwner.
    Volume(std::string name, Light* light) : m_name(std::move(name)) { Bind(light); }
    int Render(gfxDisplayListEntry*) override
    {
        // Logged under a prefix of its own, so that Draws can leave set-up lines out and compare
        // draws alone.
        g_log.push_back("prep " + m_name);
        return 0;
    }
    // Called once per pass, so a two-pass technique logs two lines for one volume. The line is
    // written before any geometry, which means it appears even when quad is off and nothing
    // reaches the device.
    int DrawPrimitives(gfxDevice*) override
    {
        effTexture& accumulation = DeferredLightingPhase::GetAccumulationBuffer(0);
        g_log.push_back("draw " + m_name + " ref " + std::to_string(StateOf(D3DRS_STENCILREF)) + " accum " +
                        std::to_string(accumulation.IsValid() ? accumulation->GetWidth() : 0));
        if (!quad)
            return 0;
        // The left half of the view, in clip space.
        const float v[4][3] = {{-1, 1, 0.5f}, {0, 1, 0.5f}, {-1, -1, 0.5f}, {0, -1, 0.5f}};
        // The strip's four corners make two triangles, and 12 is the stride of three floats. In a
        // 64-pixel-wide view x from -1 to 0 covers columns 0 to 31, so column 31 is the last lit
        // one and column 32 the first unlit one.
        g_device->SetFVF(D3DFVF_XYZ);
        const HRESULT hr = g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, 12);
        // The device's stream 0 is empty now: the composite's quad, in a
        // shared buffer bound before, must be bound again.
        gfxStreamState::Get().ForgetMemoryDrawStream();
        return hr == D3D_OK ? 0 : -1;
    }
    // Set only where pixels are compared. Other tests read just the log and need no geometry on
    // the device.
    bool quad = false;

private:
    std::string m_name;
};

// Light volumes' technique with one or two passes, and every value the phase
// sets in a light's instance.
const char* kLightEffect =
    "float4x4 ProjToLightView : ProjToLightView;\n"
    "float4x4 Light2World : Light2World;\n"
    "float4 LightInvScale : LightInvScale;\n"
    "bool SpecularEnable : SpecularEnable = false;\n"
    "float4x4 ShadowViewProj : ShadowViewProj;\n"
    "float4x4 ShadowView : ShadowView;\n"
    "float4 ShadowParams : ShadowParams;\n"
    "float ShadowOpacity : ShadowOpacity;\n"
    "texture ShadowMap2D : ShadowMapTexture2D;\n"
    "texture ShadowMapCube : ShadowMapTextureCube;\n"
    "bool ShadowMapTextureEnable : ShadowMapTextureEnable = true;\n"
    "sampler2D Flat = sampler_state { Texture = <ShadowMap2D>; };\n"
    "samplerCUBE Cube = sampler_state { Texture = <ShadowMapCube>; };\n"
    "float4 VS(float3 p : POSITION) : POSITION { float4 q = float4(p, 1); return mul(q, ProjToLightView) + "
    "mul(q, Light2World) + mul(q, ShadowViewProj) + mul(q, ShadowView) + LightInvScale + ShadowParams; }\n"
    "float4 PS() : COLOR { return tex2D(Flat, float2(0, 0)) + texCUBE(Cube, float3(1, 0, 0)) + ShadowOpacity + "
    "(SpecularEnable ? 1 : 0) + (ShadowMapTextureEnable ? 2 : 0); }\n"
    "#define SHADERS VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS();\n"
    "technique Two < string VertexDecl = \"position0 float3\"; > { pass P0 { SHADERS TextureFactor = 16; } pass P1 { "
    "SHADERS TextureFactor = 17; } }\n"
    "technique One < string VertexDecl = \"position0 float3\"; > { pass P0 { SHADERS TextureFactor = 16; } }\n";

// A light that adds half of the normal target's colour as diffuse light and
// 64/255 as specular light wherever it draws.
const char* kAddLight =
    "#include \"MVGBuffer.fxh\"\n"
    "float2 HalfPixelSize : HalfPixelSize;\n"
    "float OO_LIGHT_MULTIPLIER = 1;\n"
    "bool SpecularEnable : SpecularEnable = true;\n"
    "struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
    "VOut VS(float3 p : POSITION) { VOut o; o.pos = float4(p, 1); o.uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * "
    "0.5) + HalfPixelSize; return o; }\n"
    "struct POut { float4 diffuse : COLOR0; float4 specular : COLOR1; };\n"
    "POut PS(float2 uv : TEXCOORD0) { POut o; GBufferTexel g = ReadGBuffer(uv);\n"
    "  o.diffuse = float4((g.normal * 0.5 + 0.5) * 0.5 * OO_LIGHT_MULTIPLIER, 1);\n"
    "  o.specular = float4(0.25098039, 0.25098039, 0.25098039, 1) * OO_LIGHT_MULTIPLIER * (SpecularEnable ? 1 : "
    "0); return o; }\n"
    "#define ADD_PASS pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); \\\n"
    "  ZEnable = FALSE; CullMode = NONE; Lighting = FALSE; AlphaBlendEnable = TRUE; SrcBlend = ONE; DestBlend = ONE; "
    "\\\n  ColorWriteEnable = 15; }\n"
    "technique Add < int RenderMode = RM_DEFERREDLIGHTING; string VertexDecl = \"position0 float3\"; > { ADD_PASS }\n"
    "technique AddNormal < string VertexDecl = \"position0 float3\"; > { ADD_PASS }\n";

// The result points at the technique in the effect's own list, so it must not be used after the
// effect is released. An unknown name fails the test without stopping it and gives null.
effTechnique* TechniqueNamed(const effEffect& e, const char* name)
{
    for (effTechnique& t : e.GetImpl()->GetDeviceEffect()->GetTechniques())
        if (std::string(t.name) == name)
            return &t;
    ADD_FAILURE() << name;
    return nullptr;
}

// A matrix parameter as the row-vector matrix it was set from.
matMatrix4x4 MatrixOf(effEffectImpl* e, const char* semantic)
{
    float raw[16] = {};
    e->GetValue(e->FindParameterBySemantic(semantic), sizeof raw, raw);
    // The raw floats are read with rows and columns swapped: m[r][c] comes from raw[c * 4 + r].
    // The x translation of a row-vector matrix, m[3][0], is thus raw[3].
    matMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = raw[c * 4 + r];
    return m;
}

// The wanted values are listed row by row: element i is row i / 4, column i % 4, so element 12 is
// the x translation in row 3. A mismatch names the matrix and the element, and the remaining
// elements are still compared.
void ExpectMatrix(const matMatrix4x4& m, const float want[16], const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i / 4][i % 4], want[i], 1e-5f) << what << " element " << i;
}

// The size of T decides how many bytes are asked for, so T has to match the shader parameter: BOOL
// for a shader bool, not the one-byte C++ bool, and an array of four floats for a float4.
template <class T> T ValueOf(effEffectImpl* e, const char* semantic)
{
    T v{};
    e->GetValue(e->FindParameterBySemantic(semantic), sizeof v, &v);
    return v;
}

// Tests queue light volumes and then push them through a phase they build themselves. Entries hold
// bare pointers to the volumes, whose lights are kept beside them, so the three lists belong
// together. The phase is a local of the test and is gone before TearDown starts to take the lists
// apart.
class DeferredLightingTest : public phasetest::PhaseFixture {
protected:
    void SetUp() override
    {
        PhaseFixture::SetUp();
        g_device = dev;
        dev->AddRef();
        // The maker is static, so it is in force just for the construction below and is put back
        // to null at once. Left in place, the empty one would also serve a gfxDevice made by a
        // later test in the same process. Being empty, it adds no components to this device.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        // The accumulation buffers remade after a device reset are compared with the back buffer
        // width in params, so the gfxDevice has to report the same parameters.
        gfx->GetPresentParameters() = params;
        // A factory that already exists is used as it is. The pointer then stays empty, and
        // TearDown does not destroy an instance the fixture did not make.
        if (!effVertexDeclFactory::GetInstance())
            declarations = std::make_unique<effVertexDeclFactory>();
        std::string composite;
        // The engine's real composite effect is used, with its includes inlined, and is registered
        // under the name the phase asks for. Pixel results therefore depend on that file as well
        // as on the phase.
        ASSERT_TRUE(efftest::ReadEffectFile(DeferredLightingPhase::kCompositeName, composite));
        AddEffect(DeferredLightingPhase::kCompositeName, efftest::InlinedEffect(composite));
        AddEffect("light.fx", kLightEffect);
        AddEffect("add.fx", efftest::InlinedEffect(kAddLight));
        // Loaded after its source has been registered. The volumes that Queue makes share this one
        // instance, so its parameters keep the values set for whichever light came last.
        lightFx = Load("light.fx");
    }
    void TearDown() override
    {
        // Volumes are bound to their lights and go before them. The effect and the declarations
        // follow while the device is still there.
        volumes.clear();
        lights.clear();
        lightFx.Release();
        declarations.reset();
        // The loop walks a copy of the observer list, since an observer may leave the list while
        // it is being told. The loss makes observers such as the accumulation buffers drop their
        // device textures before the gfxDevice is deleted below.
        for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
            o->OnLostDevice();
        delete gfx;
        gfx = nullptr;
        g_device = nullptr;
        PhaseFixture::TearDown();
    }
    Light* MakeLight(bool casts = false)
    {
        lights.push_back(std::make_unique<Light>());
        Light* light = lights.back().get();
        // The impl is a test kind, so the light is a valid owner for a volume without bringing the
        // geometry or shaders of a real kind of light.
        light->SetImpl(new lighttest::TestKind({}));
        if (casts) {
            // This is a copy: the changed flag reaches the light only through SetShadowInfo.
            Light::ShadowInfo info = light->GetShadowInfo();
            info.m_casts = true;
            light->SetShadowInfo(info);
        }
        return light;
    }
    // A volume of a new light queued with the technique of `light.fx`.
    gfxDisplayListEntry& Queue(const std::string& name, const char* technique, bool casts = false)
    {
        // A volume, its light and its entry are added together, so right after the call
        // lights.back() and volumes.back() belong to the entry returned. Callers rely on this to
        // reach the light they have just queued.
        volumes.push_back(std::make_unique<Volume>(name, MakeLight(casts)));
        // With a null name the effect's technique is picked by TechniqueOf. The composite test
        // passes null because it replaces both the effect and the technique afterwards.
        entries.push_back(Entry(lightFx, nullptr, nullptr, nullptr, technique ? TechniqueNamed(lightFx, technique)
                                                                               : TechniqueOf(lightFx)));
        // The entry is built without a piece and the volume is put in here. A piece that is not a
        // light volume is accepted by the phase but does not become one of its lights.
        entries.back().piece = volumes.back().get();
        return entries.back();
    }
    // Runs the calls of one frame in their order: open the list, offer each entry, close it,
    // render. Each entry must be accepted with 1, even one that ends up drawing nothing. The queue
    // is left untouched, so calling this again replays the same lights as the next frame. The
    // result is that of the render call: 0, or -1 when the composite cannot be loaded.
    int Frame(DeferredLightingPhase& phase)
    {
        phase.BeginPieceList();
        for (gfxDisplayListEntry& e : entries)
            EXPECT_EQ(phase.AddPieceInstance(&e), 1);
        phase.EndPieceList();
        return phase.RenderPieceList();
    }
    // Keeps the lines that start with "draw ", in the order they were logged. The log runs on over
    // several frames, so a test that wants one frame alone clears it first.
    std::vector<std::string> Draws() const
    {
        std::vector<std::string> out;
        for (const std::string& line : g_log)
            if (line.rfind("draw ", 0) == 0)
                out.push_back(line);
        return out;
    }
    // Four 64 x 64 targets of the given colours as the view's G-buffer,
    // bound, and an output target of its own.
    void GiveGBuffer(gfxView& view, const uint32_t colours[4])
    {
        // Slots 0 to 3 take the given colours and slot 4, the output, starts as transparent black.
        // The colour array has just four elements, hence the check on the slot in the clear.
        for (int slot = 0; slot < 5; ++slot) {
            effTexture t;
            ASSERT_EQ(t.Create(64, 64, D3DFMT_A8R8G8B8, 1,
                               effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                               D3DPOOL_DEFAULT),
                      0);
            // Starts from the default target and swaps the colour surface alone. Each texture is
            // bound singly, because the clear writes its colour to what is bound and the slots
            // need different ones.
            gfxRenderTarget target = gfx->GetDefaultTarget();
            target.colour = t->GetSurface();
            gfx->SetRenderTarget(0, target);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, slot < 4 ? colours[slot] : 0u, 1.0f, 0);
            view.SetRenderTarget(t, slot);
        }
        // Unbinds the last texture cleared before the view binds its own set, so the phase starts
        // from the view's targets and not from a leftover of this loop.
        gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
        view.BindRenderTargets();
    }
    static uint32_t PixelAt(IDirect3DSurface9* surface, int x, int y)
    {
        // Works for 64 x 64 surfaces only: the buffer size and the row step are both fixed to 64.
        std::vector<float> rgba(64 * 64 * 4);
        EXPECT_EQ(mvd3d9::ReadSurfaceTexels(surface, rgba.data()), D3D_OK);
        const float* p = &rgba[size_t(y * 64 + x) * 4];
        // Adding 0.5 rounds to the nearest byte instead of cutting off. The channels arrive as r,
        // g, b, a and are packed with alpha on top, so 255, 192, 129, 128 for a, r, g, b becomes
        // 0xFFC08180.
        auto c = [&](int k) { return uint32_t(p[k] * 255.0f + 0.5f); };
        return c(3) << 24 | c(0) << 16 | c(1) << 8 | c(2);
    }

    // Owned by the fixture and deleted in TearDown, after the lights and effects that use it.
    gfxDevice* gfx = nullptr;
    std::unique_ptr<effVertexDeclFactory> declarations;
    effEffect lightFx;
    std::vector<std::unique_ptr<Light>> lights;
    std::vector<std::unique_ptr<Volume>> volumes;
    // A deque, because Queue hands out references to its elements and adding more at the end does
    // not move them.
    std::deque<gfxDisplayListEntry> entries;
};

TEST_F(DeferredLightingTest, MultiPassVolumesTakeStencilReferencesInOrderUntilTheyRunOut)
{
    gfxView view;
    view.SetSize(64, 64);
    effTechnique noPasses;
    phasetest::Piece other("other");
    std::vector<std::string> want;
    // More volumes than the 254 references available: m0 draws its two passes with 1, m253 draws
    // with 254, and from m254 on nothing is drawn.
    for (int i = 0; i < 300; ++i) {
        Queue("m" + std::to_string(i), "Two");
        if (i < 254)
            for (int pass = 0; pass < 2; ++pass)
                want.push_back("draw m" + std::to_string(i) + " ref " + std::to_string(i + 1) + " accum 0");
        if (i == 0 || i == 253 || i == 254) {
            // Single-pass volumes take no reference; the one after the last
            // reference is not drawn either.
            Queue("s" + std::to_string(i), "One");
            if (i != 254)
                want.push_back("draw s" + std::to_string(i) + " ref " + std::to_string(i + 1) + " accum 0");
        }
        if (i == 1) {
            // Queued in the middle of the run together with a piece that is no light volume.
            // Neither may draw or use up a reference: m2, the next volume, still expects 3.
            Queue("empty", "One").technique = &noPasses;
            entries.push_back(Entry(lightFx, &other));
        }
    }
    DeferredLightingPhase phase(&view);
    EXPECT_EQ(Frame(phase), 0);
    EXPECT_EQ(Draws(), want);
    // One report for the whole frame, although 46 volumes, m254 to m299, are left without a
    // reference.
    EXPECT_EQ(reports.Count("More visible multi-pass light volumes than unique stencil values!"), 1);
    // The frame must not leak the states of its light volumes: stencil testing is off again and
    // culling is at the device's default.
    EXPECT_EQ(StateOf(D3DRS_STENCILENABLE), DWORD(FALSE));
    EXPECT_EQ(StateOf(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(phase.GetLights().size(), entries.size() - 1); // the other piece is taken, not kept
}

TEST_F(DeferredLightingTest, ALightsInstanceGetsItsPlacementAndItsShadowMapOnlyWhileTheMapIsClean)
{
    gfxView view;
    view.SetSize(64, 64);
    gfxDisplayListEntry& entry = Queue("spot", "One", true);
    Light* light = lights.back().get();
    light->EditTransform(0xFFFFFFFFu).SetPosition(matVector3(1.0f, 2.0f, 3.0f));
    light->EditTransform(0xFFFFFFFFu).SetScale(2.0f, 4.0f, 8.0f);
    light->UpdateWorldState();
    DeferredLightingPhase phase(&view);
    ASSERT_EQ(Frame(phase), 0);
    // The entry's effect instance keeps what the phase set in it, so the values can be read after
    // the frame has ended.
    effEffectImpl* e = entry.effect;
    // Scale, then translation; no global effect, so the frame's inverse
    // view-projection is the identity and ProjToLightView is the inverse.
    const float world[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
    // Undoing the translation first and the scale second divides the offset by the scale: -1 / 2 =
    // -0.5, -2 / 4 = -0.5 and -3 / 8 = -0.375 in the last row.
    const float inverse[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1};
    ExpectMatrix(MatrixOf(e, "Light2World"), world, "Light2World");
    ExpectMatrix(MatrixOf(e, "ProjToLightView"), inverse, "ProjToLightView");
    const auto invScale = ValueOf<std::array<float, 4>>(e, "LightInvScale");
    EXPECT_FLOAT_EQ(invScale[0], 0.5f);
    EXPECT_FLOAT_EQ(invScale[1], 0.25f);
    EXPECT_FLOAT_EQ(invScale[2], 0.125f);
    // The effect declares this switch as false and the shadow map switch as true. Both expected
    // values are the opposite of the default, so they show that the phase really wrote them.
    EXPECT_EQ(ValueOf<BOOL>(e, "SpecularEnable"), TRUE);
    // A normal view builds no map: the light's map is off.
    EXPECT_EQ(ValueOf<BOOL>(e, "ShadowMapTextureEnable"), FALSE);

    // A clean map of this frame in the light's slot.
    DeferredLightingPhase::ShadowRecord* record = phase.FindShadowRecord(light);
    ASSERT_NE(record, nullptr);
    // From here the test does by hand what a deferred frame would do for this light: take a slot,
    // give it a texture, fill in the record.
    const int slot = phase.AcquireShadowSlot(128, false, *record);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(phase.CreateShadowTexture(slot, false, 128));
    record->nearPlane = 0.5f;
    record->farPlane = 12.0f;
    record->shadowViewProj.m[3][0] = 7.0f;
    // Has to come after the slot is taken, since taking a new slot marks the record dirty.
    record->dirty = false;
    // The same record is passed to both calls of SetEffectShadows, so the different outcome comes
    // from the light's move and not from this argument.
    DeferredLightingPhase::LightRecord lit{&entry, volumes.back().get(), true};
    phase.SetEffectShadows(*e, lit);
    EXPECT_EQ(ValueOf<BOOL>(e, "ShadowMapTextureEnable"), TRUE);
    const auto params = ValueOf<std::array<float, 4>>(e, "ShadowParams");
    // The parameters are one texel of the 128 map, the near plane, the far plane and 0.
    EXPECT_FLOAT_EQ(params[0], 1.0f / 128.0f);
    EXPECT_FLOAT_EQ(params[1], 0.5f);
    EXPECT_FLOAT_EQ(params[2], 12.0f);
    EXPECT_FLOAT_EQ(params[3], 0.0f);
    EXPECT_FLOAT_EQ(MatrixOf(e, "ShadowViewProj").m[3][0], 7.0f);
    EXPECT_FLOAT_EQ(ValueOf<float>(e, "ShadowOpacity"), light->GetShadowInfo().m_opacity);
    EXPECT_EQ(e->GetTexture(e->FindParameterBySemantic("ShadowMapTexture2D")), phase.GetShadowSlot(slot).texture.Get());

    // Moving the light makes the map dirty: no shadow until it is drawn again.
    light->EditTransform(0xFFFFFFFFu).SetPosition(matVector3(5.0f, 2.0f, 3.0f));
    light->UpdateWorldState();
    // No frame runs between the move and this check: the change of the light alone reaches the
    // phase's record.
    EXPECT_TRUE(record->dirty);
    phase.SetEffectShadows(*e, lit);
    EXPECT_EQ(ValueOf<BOOL>(e, "ShadowMapTextureEnable"), FALSE);
}

TEST_F(DeferredLightingTest, AccumulationBuffersFollowTheViewsSizeModeAndTheDevice)
{
    gfxView view;
    view.SetSize(32, 16);
    // Accumulation buffers exist for a deferred view only, so the mode has to be set before the
    // first frame.
    view.SetRenderMode(RM_DEFERREDLIGHTING);
    Queue("point", "One");
    DeferredLightingPhase phase(&view);
    EXPECT_EQ(Frame(phase), 0);
    view.SetSize(16, 8); // remade before the first light of the next frame
    EXPECT_EQ(Frame(phase), 0);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"draw point ref 0 accum 32", "draw point ref 0 accum 16"}));
    // This refers to the holder of the buffer, not to the texture in it. It therefore stays usable
    // while the texture is lost, remade at another size and finally released.
    effTexture& buffer = DeferredLightingPhase::GetAccumulationBuffer(0);
    EXPECT_EQ(buffer->GetHeight(), 8);
    EXPECT_TRUE(DeferredLightingPhase::GetAccumulationBuffer(1).IsValid());

    // A loss takes them; the reset makes them at the back buffer's size.
    for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
        o->OnLostDevice();
    EXPECT_FALSE(buffer.IsValid());
    for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
        o->OnResetDevice();
    ASSERT_TRUE(buffer.IsValid());
    EXPECT_EQ(buffer->GetWidth(), int(params.BackBufferWidth));

    // A normal view holds none and draws the volumes into the bound targets.
    g_log.clear();
    view.SetRenderMode(RM_NORMAL);
    EXPECT_EQ(Frame(phase), 0);
    EXPECT_FALSE(buffer.IsValid());
    EXPECT_EQ(Draws(), std::vector<std::string>{"draw point ref 0 accum 0"});

}

TEST_F(DeferredLightingTest, WithoutTheCompositeEffectADeferredFrameDrawsNoLight)
{
    // Both the compiled name and the source name are removed, so the effect cannot be found by
    // either route.
    resolver->files.erase(
        effDeviceEffect::GetCompiledName(SP_2, assId(DeferredLightingPhase::kCompositeName)).GetNameText());
    resolver->files.erase(DeferredLightingPhase::kCompositeName);
    gfxView view;
    view.SetSize(32, 16);
    view.SetRenderMode(RM_DEFERREDLIGHTING);
    Queue("point", "One");
    DeferredLightingPhase phase(&view);
    // The second frame shows that a failed load leaves nothing behind, no buffers and no half-made
    // state, that would let a later frame draw its lights.
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(Frame(phase), -1);
        EXPECT_FALSE(DeferredLightingPhase::GetAccumulationBuffer(0).IsValid());
    }
    EXPECT_TRUE(Draws().empty());
}

TEST_F(DeferredLightingTest, TheCompositeLightsTheGBufferAndTheSpecularSwitchDropsTheSecondBuffer)
{
    // Diffuse (255, 128, 0) with specular intensity 128; normals 128; glow 64 blue;
    // the view draws into a target of its own.
    const uint32_t gbuffer[4] = {0x80FF8000u, 0xFF000000u, 0xFF808080u, 0xFF000040u};
    // One instance serves all rows, so the specular switch has to be written again in each frame:
    // the first row leaves it on and the next one needs it off.
    effEffect add = Load("add.fx");
    struct Row {
        bool specularOff;
        int lights; // sharing one instance
        uint32_t lit, unlit;
    } rows[] = {
        // light = 128 / 2 = 64 on every channel, specular light 64, both
        // taken back from the colour scale 0.5 to 128:
        // R = 255 * 128 / 255 + 128 * 128 / 255 = 128 + 64.25, G = 64.25 + 64.25 = 128.5 (rounded up),
        // B = 0 + 64.25 + 64 of glow; unlit pixels keep only the glow.
        {false, 1, 0xFFC08180u, 0xFF000040u},
        {true, 1, 0xFF804040u, 0xFF000040u},
        // Twice the light, no specular: R = 255 * 256 / 255, past 255, G = 128 * 256 / 255 = 128.5,
        // B = the glow. The second light reads the G-buffer too.
        {true, 2, 0xFFFF8140u, 0xFF000040u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.specularOff) + " " + std::to_string(row.lights));
        // The phase is not handed this object: it finds the setting while the object exists. It
        // therefore has to live through the frame, and it goes at the end of the row so that the
        // next row starts from its own choice.
        std::unique_ptr<Morvane::VisualQuality> quality;
        if (row.specularOff) {
            quality = std::make_unique<Morvane::VisualQuality>();
            quality->BeginChanges();
            quality->SetFeature(Morvane::VisualQuality::DisableSpecular, true);
            quality->EndChanges();
        }
        gfxView view;
        view.SetSize(64, 64);
        view.SetRenderMode(RM_DEFERREDLIGHTING);
        GiveGBuffer(view, gbuffer);
        // Drops the lights queued for the previous row, which would otherwise be drawn again and
        // add to the sums. Their volumes stay in the fixture until TearDown.
        entries.clear();
        for (int i = 0; i < row.lights; ++i) {
            gfxDisplayListEntry& e = Queue("light", nullptr);
            // Effect and technique are replaced as a pair, since the technique must come from the
            // effect that draws it.
            e.effect = add.GetImpl();
            e.technique = TechniqueNamed(add, "Add");
            volumes.back()->quad = true;
        }
        {
            // The inner scope destroys the phase before the view releases the targets the phase
            // has been drawing to.
            DeferredLightingPhase phase(&view);
            ASSERT_EQ(Frame(phase), 0);
            EXPECT_EQ(ValueOf<BOOL>(add.GetImpl(), "SpecularEnable"), row.specularOff ? FALSE : TRUE);
            IDirect3DSurface9* out = view.GetRenderTarget(gfxView::kDepthTargetIndex)->GetSurface();
            // For the row with one light and no specular, R = 255 * 128 / 255 = 128, G = 128 * 128
            // / 255 = 64.25, stored as 64, and B is the glow's 64, which gives 0xFF804040.
            EXPECT_EQ(PixelAt(out, 0, 0), row.lit);
            EXPECT_EQ(PixelAt(out, 31, 63), row.lit);
            EXPECT_EQ(PixelAt(out, 32, 0), row.unlit);
            EXPECT_EQ(PixelAt(out, 63, 63), row.unlit);
            // The view's output is bound, the rest of the G-buffer stays off
            // the device and its slots are cleared in the light.
            const gfxRenderTargetCache& cache = gfx->GetRenderTargetCache();
            EXPECT_EQ(cache.targets[0], out);
            for (int i = 1; i < 4; ++i)
                EXPECT_EQ(cache.targets[i], nullptr) << i;
            EXPECT_EQ(add.GetImpl()->GetTexture(add.GetImpl()->FindParameterBySemantic("MRT_One")), nullptr);
        }
        view.ReleaseRenderTargets(-1);
        // The frame leaves the view's output bound on the device. Going back to the default target
        // keeps the next row from starting with a surface of a view that no longer exists.
        gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
    }
}

// Shadow maps drawn in deferred frames of a scene without bodies: each map
// drawn shows as one clear of its target (six for a cube) after the clear
// of the accumulation buffers.
class ShadowBuildTest : public DeferredLightingTest {
protected:
    void SetUp() override
    {
        DeferredLightingTest::SetUp();
        // The retrieval hook is static, and TearDown clears it again. With no scene there is
        // nothing to draw into a map, so its clears are all that can be counted.
        DeferredLightingPhase::SetWorldSceneManagerRetrieval([]() -> Morvane::WorldSceneManager* { return nullptr; });
        view.SetSize(32, 32);
        view.SetRenderMode(RM_DEFERREDLIGHTING);
    }
    void TearDown() override
    {
        DeferredLightingPhase::SetWorldSceneManagerRetrieval(nullptr);
        DeferredLightingTest::TearDown();
    }
    // A shadow-casting light `distance` in front of the camera; global
    // without a radius.
    Light* Caster(const std::string& name, float distance, float radius, bool cube = false, float range = 5.0f)
    {
        Queue(name, "One", true);
        // The light Queue has just made. Its shadow settings, placement and bounds are filled in
        // below, before the first frame looks at it.
        Light* light = lights.back().get();
        Light::ShadowInfo info = light->GetShadowInfo();
        info.m_cubeMap = cube;
        info.m_perspective = true;
        // A cube face spans a quarter turn, pi / 2, so that six faces close around the light. A
        // flat map gets an ordinary angle of 1 radian.
        info.m_cameraFOV = cube ? 1.5707964f : 1.0f;
        info.m_range = range;
        light->SetShadowInfo(info);
        light->EditTransform(0xFFFFFFFFu).SetPosition(matVector3(0.0f, 0.0f, distance));
        // A radius of 0 leaves the light without a culling sphere, and that is what makes the
        // phase treat it as global.
        if (radius > 0.0f)
            light->SetCullingSphere(matVector3(0.0f, 0.0f, 0.0f), radius);
        light->UpdateWorldState();
        return light;
    }
    // The clears of one frame.
    uint64_t FrameClears(DeferredLightingPhase& phase)
    {
        // Counting starts right before the frame, so clears made while setting up or in earlier
        // frames are left out. A frame gives 1 for the accumulation buffers, plus 1 for each flat
        // map drawn and 6 for each cube.
        mvd3d9::ResetCallCounts(dev);
        EXPECT_EQ(Frame(phase), 0);
        return mvd3d9::CallCount(dev, mvd3d9::Call::Clear);
    }
    // The effect instance is shared by all queued lights and holds the value of the last one. The
    // answer is clear only while a single light is queued.
    bool MapEnabled() { return ValueOf<BOOL>(lightFx.GetImpl(), "ShadowMapTextureEnable") == TRUE; }

    // A member, so it outlives the phase that each test builds on it as a local.
    gfxView view;
};

TEST_F(ShadowBuildTest, TwentyCastersGetSixteenMapsGlobalsFirstThenTheNearest)
{
    // Nearness is the distance less the radius: "near" at 9 with radius 8.5
    // comes before "d2" at 2.
    const char* names[] = {"d7", "g1", "d3", "near", "d12", "d2", "d9", "g2", "d16", "d5", "d14", "d4",
                           "d11", "d18", "d6", "d13", "d8", "d10", "d15", "d17"};
    std::map<std::string, Light*> byName;
    for (const char* name : names) {
        const std::string n = name;
        // The name carries the set-up: a leading g gives a global light without a radius, and the
        // number after d is the distance. The names are listed out of order, so the sorted result
        // has to come from the phase.
        if (n[0] == 'g')
            byName[n] = Caster(n, 1.0f, 0.0f);
        else if (n == "near")
            byName[n] = Caster(n, 9.0f, 8.5f);
        else
            byName[n] = Caster(n, std::stof(n.substr(1)), 0.5f);
    }
    DeferredLightingPhase phase(&view);
    EXPECT_EQ(FrameClears(phase), 1u + 16u);
    std::vector<std::string> order;
    // The list holds indices into the phase's lights, nearest first after the globals, and
    // includes the casters that got no map. The sign added to the name records whether a light has
    // one.
    for (int index : phase.GetShadowedLights()) {
        const Light* light = phase.GetLights()[size_t(index)].volume->GetOwner();
        for (auto& [name, l] : byName)
            if (l == light)
                order.push_back(name + (phase.GetLights()[size_t(index)].shadow ? "+" : "-"));
    }
    // The two globals first, in either order.
    ASSERT_EQ(order.size(), 20u);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"g1+", "g2+"}));
    // Two globals, "near" and the thirteen from d2 to d14 make sixteen. The four farthest still
    // appear in the order but without a map.
    const std::vector<std::string> want = {"near+", "d2+",  "d3+",  "d4+",  "d5+",  "d6+",  "d7+",  "d8+",  "d9+",
                                           "d10+",  "d11+", "d12+", "d13+", "d14+", "d15-", "d16-", "d17-", "d18-"};
    EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()), want);
}

TEST_F(ShadowBuildTest, AStaticLightsMapIsDrawnAgainOnlyAfterItMovesADynamicLightsEveryFrame)
{
    Light* light = Caster("spot", 3.0f, 2.0f);
    DeferredLightingPhase phase(&view);
    // One clear for the accumulation buffers and one for the new map. Later frames give 1 when the
    // map is kept and 2 when it is drawn again.
    EXPECT_EQ(FrameClears(phase), 2u);
    EXPECT_TRUE(MapEnabled());
    const DeferredLightingPhase::ShadowRecord* record = phase.FindShadowRecord(light);
    ASSERT_NE(record, nullptr);
    EXPECT_FLOAT_EQ(record->nearPlane, 0.5f);
    // The far plane is the light's range, 5 by default in Caster.
    EXPECT_FLOAT_EQ(record->farPlane, 5.0f);
    EXPECT_FALSE(record->dirty);
    EXPECT_EQ(phase.GetShadowSlot(record->slot).texture->GetFormat(), D3DFMT_R32F);
    EXPECT_EQ(phase.GetShadowSlot(record->slot).texture->GetWidth(), 128);
    EXPECT_EQ(FrameClears(phase), 1u); // kept
    EXPECT_TRUE(MapEnabled());
    light->EditTransform(0xFFFFFFFFu).SetPosition(matVector3(1.0f, 0.0f, 3.0f));
    light->UpdateWorldState();
    EXPECT_EQ(FrameClears(phase), 2u);
    // Nothing moves from here on. The second of the two frames below settles it: the map has just
    // been drawn and is drawn once more.
    light->SetIsStatic(false);
    EXPECT_EQ(FrameClears(phase), 2u);
    EXPECT_EQ(FrameClears(phase), 2u);
}

TEST_F(ShadowBuildTest, ACubeTooSmallIsNeverDrawnANearPlaneBeyondTheRangeGivesACleanClearedMap)
{
    struct Row {
        const char* what;
        bool cube;
        float range;
        uint64_t clears; // after the accumulation's
        bool enabled;
    } rows[] = {
        {"cube of range 0.04", true, 0.04f, 0, false},
        {"cube of range 5", true, 5.0f, 6, true},
        {"2D light, near 0.5 beyond range 0.4", false, 0.4f, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        entries.clear();
        Light* light = Caster("light", 3.0f, 2.0f, row.cube, row.range);
        DeferredLightingPhase phase(&view);
        for (int frame = 0; frame < 2; ++frame) {
            // A map that was drawn is clean and kept, so its clears appear in the first frame
            // only: 7 and then 1 for the good cube, 2 and then 1 for the flat light. The tiny cube
            // adds none in either frame.
            EXPECT_EQ(FrameClears(phase), 1u + (frame == 0 || !row.enabled ? row.clears : 0u)) << frame;
            EXPECT_EQ(MapEnabled(), row.enabled);
            // The tiny cube stays dirty for good, and that keeps its map switched off. The cleared
            // flat map counts as clean, so it is used although nothing can be in it.
            EXPECT_EQ(phase.FindShadowRecord(light)->dirty, !row.enabled);
        }
        // The texture exists even for the cube that is never drawn: its slot and texture are made
        // before the range rules the drawing out.
        const effTextureImpl* map = phase.GetShadowSlot(phase.FindShadowRecord(light)->slot).texture.Get();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ((map->GetFlags() & effTextureFlags::CubeTexture) != 0, row.cube);
    }
}

TEST_F(DeferredLightingTest, ShadowMapSizesFollowRangeFieldOfViewAndQuality)
{
    struct Row {
        bool global, cube, perspective;
        float range, fov;
        int quality, size;
    } rows[] = {
        {false, false, true, 1.0f, 1.0f, 2, 128},  // n = 10: at least one step
        {false, false, true, 10.0f, 1.0f, 2, 128}, // n = 107: (107 + 64) / 128 = 1
        {false, false, true, 40.0f, 1.5f, 0, 256}, // n = 293: two steps, also the cap
        {false, false, true, 1.0e9f, 1.0f, 3, 768}, // the cap of quality 3
        {true, false, false, 0.0f, 0.0f, 0, 256},  {true, false, false, 0.0f, 0.0f, 1, 512},
        {true, false, false, 0.0f, 0.0f, 2, 1024}, {true, false, false, 0.0f, 0.0f, 3, 2048},
        {false, true, true, 40.0f, 1.57f, 1, 128}, // cube: the base size
        {false, false, false, 40.0f, 1.0f, 3, 512}, // orthographic: the base size
        {false, false, true, 40.0f, 0.0f, 0, 64},  // no field of view: the base size
    };
    for (const Row& row : rows) {
        Light::ShadowInfo info;
        info.m_cubeMap = row.cube;
        info.m_perspective = row.perspective;
        info.m_range = row.range;
        info.m_cameraFOV = row.fov;
        info.m_quality = row.quality;
        // Needs no phase and no frame. The steps are whole numbers: n = 107 gives 171 / 128 = 1
        // and n = 293 gives 357 / 128 = 2, so 128 and 256, while n = 10 gives 0 and is raised to
        // one step. Global maps ignore range and angle and double with each quality level, from
        // 256 to 2048.
        EXPECT_EQ(DeferredLightingPhase::ShadowMapSize(info, row.global), row.size)
            << row.range << " " << row.fov << " " << row.quality;
    }
}

TEST_F(DeferredLightingTest, ShadowSlotsGoToTheLeastRecentlyUsedPreferFittingTexturesAndComeBackAtOnce)
{
    gfxView view;
    DeferredLightingPhase phase(&view);
    // Each render call advances the frame number, even with no lights. At 300 a slot last used in
    // frame 50 has been idle for 250 frames, and 299 means the frame before.
    for (int i = 0; i < 300; ++i)
        phase.RenderPieceList(); // frame 300
    struct Slot {
        int index;
        uint32_t lastUse;
        int textureSize; // 0: none
    };
    struct Row {
        const char* what;
        std::vector<Slot> slots; // the others were used last frame
        int size;
        bool cube;
        int taken;
    } rows[] = {
        {"none free", {}, 64, false, -1},
        {"never used", {{3, 0, 0}}, 64, false, 3},
        {"250 frames idle, not 249", {{7, 51, 0}, {3, 50, 0}}, 64, false, 3},
        {"the oldest", {{2, 20, 0}, {9, 10, 0}}, 64, false, 9},
        {"a fitting texture met on the way", {{2, 20, 128}, {9, 10, 0}}, 128, false, 2},
        {"another size does not fit", {{2, 20, 256}, {9, 10, 0}}, 128, false, 9},
        {"a 2D texture does not fit a cube", {{2, 20, 128}, {9, 10, 0}}, 128, true, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (int i = 0; i < DeferredLightingPhase::kShadowSlotCount; ++i) {
            phase.GetShadowSlot(i) = DeferredLightingPhase::ShadowSlot{};
            // By default a slot is owned by another light and was in use a frame ago, so it cannot
            // be taken. The row then makes single slots older, which leaves those as the only
            // candidates.
            phase.GetShadowSlot(i).lastUse = 299;
            phase.GetShadowSlot(i).owner = 1;
        }
        for (const Slot& s : row.slots) {
            phase.GetShadowSlot(s.index).lastUse = s.lastUse;
            if (s.textureSize) {
                ASSERT_TRUE(phase.CreateShadowTexture(s.index, false, s.textureSize));
            }
        }
        DeferredLightingPhase::ShadowRecord record;
        record.owner = 42;
        EXPECT_EQ(phase.AcquireShadowSlot(row.size, row.cube, record), row.taken);
        if (row.taken < 0)
            continue;
        EXPECT_EQ(record.slot, row.taken);
        // A newly taken slot holds nothing of this light, perhaps another light's map, so it has
        // to be drawn before use.
        EXPECT_TRUE(record.dirty);
        EXPECT_EQ(phase.GetShadowSlot(row.taken).owner, 42u);
        EXPECT_EQ(phase.GetShadowSlot(row.taken).lastUse, 300u);
        // The owner keeps it however recently it was used.
        record.dirty = false;
        // The second call finds the slot by its owner. The record was set clean above and must
        // stay so, or a static light's map would be drawn again in each frame.
        EXPECT_EQ(phase.AcquireShadowSlot(row.size, row.cube, record), row.taken);
        EXPECT_FALSE(record.dirty);
    }

    // Given back with a texture: free at once, texture kept; without one it
    // only counts as used now.
    DeferredLightingPhase::ShadowRecord holder, next;
    holder.owner = 50;
    next.owner = 51;
    for (int i = 0; i < DeferredLightingPhase::kShadowSlotCount; ++i)
        phase.GetShadowSlot(i).lastUse = 299;
    // Turns slot 4 into a never used one, the only slot the next call can take.
    phase.GetShadowSlot(4) = DeferredLightingPhase::ShadowSlot{};
    ASSERT_EQ(phase.AcquireShadowSlot(64, false, holder), 4);
    phase.ReleaseShadowSlot(holder);
    // The release without a texture marked slot 4 as used in this frame, so another light cannot
    // have it yet.
    EXPECT_EQ(phase.AcquireShadowSlot(64, false, next), -1);
    ASSERT_TRUE(phase.CreateShadowTexture(4, false, 64));
    effTextureImpl* texture = phase.GetShadowSlot(4).texture.Get();
    // The claim is written back by hand, so that the second release again finds a slot that
    // belongs to the holder, this time with a texture.
    phase.GetShadowSlot(4).owner = holder.owner;
    phase.ReleaseShadowSlot(holder);
    EXPECT_EQ(phase.LookupShadowSlot(holder), -1);
    EXPECT_EQ(phase.AcquireShadowSlot(64, false, next), 4);
    // The same texture object is handed on, so the new owner does not need to create one.
    EXPECT_EQ(phase.GetShadowSlot(4).texture.Get(), texture);
}

TEST_F(DeferredLightingTest, ADestroyedLightsSlotIsFreeAtOnce)
{
    gfxView view;
    Queue("spot", "One", true);
    DeferredLightingPhase phase(&view);
    ASSERT_EQ(Frame(phase), 0);
    Light* light = lights.back().get();
    DeferredLightingPhase::ShadowRecord* record = phase.FindShadowRecord(light);
    ASSERT_NE(record, nullptr);
    // The view is a normal one and its frame builds no map, so the test takes the slot and makes
    // the texture itself.
    const int slot = phase.AcquireShadowSlot(64, false, *record);
    ASSERT_TRUE(phase.CreateShadowTexture(slot, false, 64));
    // The queued entry and the phase's own list still lead to the light's volume, so both are
    // emptied before the light is destroyed.
    entries.clear();
    phase.ResetPieceList();
    lights.pop_back(); // the light goes: its record and its claim on the slot with it
    EXPECT_EQ(phase.FindShadowRecord(light), nullptr);
    DeferredLightingPhase::ShadowRecord other;
    other.owner = 77;
    // The slot was taken in the current frame, which would keep it from another owner if the claim
    // were still there. Its texture of the same size comes along.
    EXPECT_EQ(phase.AcquireShadowSlot(64, false, other), slot);
    EXPECT_TRUE(phase.GetShadowSlot(slot).texture.IsValid());
}

TEST_F(DeferredLightingTest, TheSharedShadowViewGoesOnceWithTheLastPhase)
{
    // With the mapper registered, an effect that names the DeferredLighting phase makes a display
    // list create such a phase. The first row uses this to get one inside the shadow view.
    ASSERT_GE(DeferredLightingPhase::RegisterPhaseMapper(), 0);
    AddEffect("lit.fx", "string Phase = \"DeferredLighting\";\n"
                        "float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }\n"
                        "float4 PS() : COLOR { return float4(1, 1, 1, 1); }\n"
                        "technique T < string VertexDecl = \"position0 float3\"; > { pass P0 { VertexShader = "
                        "compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n");
    const effEffect lit = Load("lit.fx");
    phasetest::Piece piece("lit");
    struct Row {
        const char* what;
        bool groupInShadowView; // a lit piece drawn into a shadow map
        bool secondView;        // another deferred view, going first
    } rows[] = {
        {"the shadow view holds a lighting group of its own", true, false},
        {"a second deferred view goes first", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        gfxView view;
        gfxView widget;
        // Held by pointer so that the row decides when the phase goes, while both views are still
        // alive.
        auto main = std::make_unique<DeferredLightingPhase>(&view);
        DeferredLightingPhase::InitializeShadowView();
        gfxView* shadow = DeferredLightingPhase::GetShadowView();
        ASSERT_NE(shadow, nullptr);
        if (row.groupInShadowView) {
            // The shadow view now has a lighting phase in its own display list, which raises the
            // live count to 2. That phase must not keep the shared view alive: if it did, the view
            // would hold itself and never go.
            shadow->GetDisplayList().AddPiece(lit, &piece, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(DeferredLightingPhase::GetLiveCount(), 2);
        }
        if (row.secondView) {
            auto other = std::make_unique<DeferredLightingPhase>(&widget);
            other.reset();
            EXPECT_EQ(DeferredLightingPhase::GetShadowView(), shadow) << "still used by the main view";
            EXPECT_EQ(DeferredLightingPhase::GetLiveCount(), 1);
        }
        // The last phase outside the shadow view goes here and takes the shared view with it,
        // along with the phase in that view's list. The count therefore drops from 2 straight to 0
        // in the first row.
        main.reset();
        EXPECT_EQ(DeferredLightingPhase::GetShadowView(), nullptr);
        EXPECT_EQ(DeferredLightingPhase::GetLiveCount(), 0);
    }
}

TEST_F(DeferredLightingTest, TheGlobalMapStaysAfterSmallMovesStepsAfterLargerOnesAndJumpsAfterFarOnes)
{
    gfxView view;
    DeferredLightingPhase phase(&view);
    Light* light = MakeLight();
    light->UpdateWorldState();
    // The camera at the origin (no scene): the candidate is 300 behind the
    // light's forward axis (+z). A 256 map is 8.96 wide, a texel 0.035.
    const matVector3 candidate(0.0f, 0.0f, -300.0f);
    struct Row {
        matVector3 last, want;
    } rows[] = {
        {candidate + matVector3(0.3f, 0.3f, 0.3f), candidate + matVector3(0.3f, 0.3f, 0.3f)}, // |d|^2 < 1
        // d = (1, 2, 0.8): 0.5 along z, 28 texels (0.98) along x, 57 (1.995) along y.
        {candidate - matVector3(1.0f, 2.0f, 0.8f), candidate - matVector3(1.0f - 0.98f, 2.0f - 1.995f, 0.3f)},
        {candidate - matVector3(200.0f, 0.0f, 0.0f), candidate}, // |d|^2 = 40000
    };
    for (const Row& row : rows) {
        DeferredLightingPhase::ShadowRecord record;
        // The record's camera carries the position of the previous frame, and the step is measured
        // from there.
        record.camera.SetPosition(row.last);
        float width = 0.0f;
        phase.ComputeGlobalShadowMapParams(*light, record, 256, width);
        EXPECT_FLOAT_EQ(width, 8.96f);
        const matVector3& p = record.camera.GetPosition();
        // The tolerance has to stay below 0.005, the part of the y move left over after 57 whole
        // texels (2 - 1.995). A wider one could not tell a snapped step from a full move.
        EXPECT_NEAR(p.x, row.want.x, 1e-3f);
        EXPECT_NEAR(p.y, row.want.y, 1e-3f);
        EXPECT_NEAR(p.z, row.want.z, 1e-3f);
    }
}

} // namespace
