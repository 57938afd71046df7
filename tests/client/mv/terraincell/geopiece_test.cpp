// The terrain cell piece: the shared effect's lifetime, layers and their
// refusals, the opacities packed into A8R8G8B8 alpha textures, the layer
// parameters and answers of each pass, fading, and the engine's own
// "MVTerrain.fx" drawn through two passes on the software device.
#include "support/body_fixture.h"
#include "support/engine_effect_build.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/terraingeopiece.h"
#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "ostrel2/math/matD3DX.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::TerrainGeoPiece;
using Input = TerrainGeoPiece::LayerInput;

// Borrows the fixture's vector, which therefore has to outlive the installed sink.
class Lines : public Morvane::LogBase {
public:
    explicit Lines(std::vector<std::string>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& r) override { m_out->push_back(r.message); }

private:
    std::vector<std::string>* m_out;
};

// The two phases a cell's effect moves between, behind the fixture's group 0.
class TerrainMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    // The ids returned here are the ones GetName turns back into names; an unknown name gives -1.
    int16_t MapName(const char* name) override
    {
        // A std::string cannot be built from a null pointer, so null becomes an empty name that
        // matches neither phase.
        const std::string n = name ? name : "";
        return n == "Terrain" ? 0 : n == "TerrainFading" ? 1 : -1;
    }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t sub) override { out = sub == 0 ? "Terrain" : "TerrainFading"; }
    gfxPhaseBase* CreateGroup(gfxView*) override { return nullptr; }
};

// Every parameter the piece sets (each read, so that the instance holds it),
// a technique in each mode.
const char* kTestEffect = R"(
float4x4 gWorld : World;
float4 MatDiffuse, MatAmbient, MatSpecular, MatEmissive;
int gNumLayers;
float4x4 gLayerMat[3];
float4x4 gAlphaMat;
float gStartFadeDist, gFadeRate;
texture gLay1Tex, gLay2Tex, gLay3Tex, gLay4Tex, gAlphaTex;
sampler2D S1 = sampler_state { Texture = <gLay1Tex>; };
sampler2D S2 = sampler_state { Texture = <gLay2Tex>; };
sampler2D S3 = sampler_state { Texture = <gLay3Tex>; };
sampler2D S4 = sampler_state { Texture = <gLay4Tex>; };
sampler2D SA = sampler_state { Texture = <gAlphaTex>; };
float4 VS(float3 p : POSITION) : POSITION
{
    float4 w = mul(float4(p, 1), gWorld);
    return mul(w, gLayerMat[0]) + mul(w, gLayerMat[1]) + mul(w, gLayerMat[2]) + mul(w, gAlphaMat);
}
float4 PS(float2 t : TEXCOORD0) : COLOR
{
    return MatDiffuse + MatAmbient + MatSpecular + MatEmissive + gNumLayers + gStartFadeDist + gFadeRate +
           tex2D(S1, t) + tex2D(S2, t) + tex2D(S3, t) + tex2D(S4, t) + tex2D(SA, t);
}
technique Fading < int TechniqueMode = TEM_ONE; string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Cells < int TechniqueMode = TEM_TWO; string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// The value must be a power of two to pass the piece's own check, and it makes each input's alpha
// array 16 entries long.
constexpr uint32_t kWidth = 4; // alpha textures of 4 x 4 texels

// Sets up the device, a captured log, the phase mapper, an effect and four small textures for the
// piece tests. Each test then builds its own TerrainGeoPiece, feeds it inputs from Inputs() and
// reads the results back from the effect instance or the alpha textures.
class CellPiece : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::InstallLogSink(new Lines(&logged));
        phases->AddMapper(new TerrainMapper);
        if (serveTestEffect)
            AddEffect(TerrainGeoPiece::kEffectName, kTestEffect);
        for (const char* name : {"l0.dds", "l1.dds", "l2.dds", "l3.dds"}) {
            // The file has to be in the resolver before the load below asks for it by name.
            resolver->files[name] = efftest::SolidDds(2, 2, 0xFF808080u);
            effTexture t;
            effTextureContext context;
            t.Load(&context, assId(name));
            textures.push_back(t);
        }
    }
    void TearDown() override
    {
        // The texture references are dropped before the base fixture tears down.
        textures.clear();
        mvd3d9::ClearFailures(d3d);
        Morvane::UninstallLogSink();
        BodyFixture::TearDown();
    }
    // Finds the text anywhere in a message captured since SetUp, so a test that expects a message
    // to be absent has to ask before the step that logs it.
    bool Logged(const std::string& text) const
    {
        for (const std::string& r : logged)
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }
    // n inputs over the test textures, input i with its matrix scaled by
    // i + 1 and every texel at `opacity`, visible.
    std::vector<Input> Inputs(int n, uint8_t opacity = 0) const
    {
        // Each input gets values that identify it: input 3 has _11 = 4 and _42 = 30, which the
        // pass tests read back to see which layer was bound.
        std::vector<Input> out(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            out[size_t(i)].matrix._11 = float(i + 1);
            out[size_t(i)].matrix._42 = float(10 * i); // tells the stored form from its transpose
            // The index wraps round the four textures, so input 4 of a larger set shares the
            // texture of input 0.
            out[size_t(i)].texture = textures[size_t(i) % textures.size()];
            // An entry carries the opacity in its low byte and visibility in bit 8: a visible
            // texel of opacity 10 is 0x10A.
            out[size_t(i)].alpha.assign(kWidth * kWidth, uint16_t(0x100 | opacity));
        }
        return out;
    }
    static int Param(const effEffect& e, const char* name) { return e.GetImpl()->FindParameter(name); }
    static effTextureImpl* Tex(const effEffect& e, const char* name) { return e.GetImpl()->GetTexture(Param(e, name)); }
    // Starting from -1 keeps a read that writes nothing from passing as zero layers.
    static int NumLayers(const effEffect& e)
    {
        int n = -1;
        e.GetImpl()->GetValue(Param(e, "gNumLayers"), sizeof n, &n);
        return n;
    }

    // Read once during SetUp, so a derived fixture that supplies its own effect has to clear it
    // before calling CellPiece::SetUp.
    bool serveTestEffect = true;
    std::vector<std::string> logged;
    std::vector<effTexture> textures;
};

// A bad width is reported through the log while the piece is still constructed. 64 & 63 is 0 and
// stays silent; 48 & 47 is 32 and logs the failed condition.
TEST_F(CellPiece, AlphaWidthMustBeAPowerOfTwo)
{
    { TerrainGeoPiece piece(64); }
    EXPECT_FALSE(Logged("(m_alphaWidth & (m_alphaWidth-1)) == 0"));
    { TerrainGeoPiece piece(48); }
    EXPECT_TRUE(Logged("(m_alphaWidth & (m_alphaWidth-1)) == 0"));
}

// Follows the static effect and piece count through two pieces and a third made after both are
// gone. Fading is switched on one piece while the other is watched for side effects.
TEST_F(CellPiece, SharedEffectLivesFromTheFirstPieceToTheLastAndFadingSwitchesTechniqueAndPhase)
{
    // Holds only if no piece from an earlier test is still alive, since the effect and the count
    // are static.
    EXPECT_EQ(TerrainGeoPiece::GetSharedEffect(), nullptr);
    auto a = std::make_unique<TerrainGeoPiece>(kWidth);
    effEffect* shared = TerrainGeoPiece::GetSharedEffect();
    ASSERT_NE(shared, nullptr);
    ASSERT_TRUE(shared->IsValid());
    auto b = std::make_unique<TerrainGeoPiece>(kWidth);
    EXPECT_EQ(TerrainGeoPiece::GetSharedEffect(), shared);
    EXPECT_EQ(TerrainGeoPiece::GetPieceCount(), 2);
    // Each piece draws with its own instance of the one device effect.
    effEffect& ea = a->GetEffect();
    ASSERT_TRUE(ea.IsValid());
    // The instances differ so that each piece can hold its own parameters and technique, while the
    // compiled device effect is shared.
    EXPECT_NE(ea.GetImpl(), b->GetEffect().GetImpl());
    EXPECT_EQ(ea.GetImpl()->GetDeviceEffect(), shared->GetImpl()->GetDeviceEffect());
    float v[4] = {};
    ASSERT_EQ(ea.GetVector("MatDiffuse", v), 0);
    EXPECT_EQ(std::vector<float>(v, v + 4), std::vector<float>({1, 1, 1, 1}));
    ASSERT_EQ(ea.GetVector("MatEmissive", v), 0);
    EXPECT_EQ(std::vector<float>(v, v + 4), std::vector<float>({0, 0, 0, 1}));
    // All three bits of the mask must be set; other flags are left open.
    EXPECT_EQ(a->GetFlags() & 0x182u, 0x182u);

    const uint32_t terrain = phases->GetPhaseID("Terrain"), fading = phases->GetPhaseID("TerrainFading");
    // If both names mapped to one phase, the phase checks below could not tell the two states
    // apart.
    ASSERT_NE(terrain, fading);
    EXPECT_EQ(ea.GetTechniqueMode(), TEM_TWO);
    EXPECT_EQ(ea.GetImpl()->GetPhaseId(), terrain);
    EXPECT_FALSE(a->TestFlag(TerrainGeoPiece::kFlagFading));
    // Fading is turned on through the general flag call and off through SetFading, so both routes
    // are shown to switch technique and phase together with the flag.
    a->SetFlag(TerrainGeoPiece::kFlagFading, true);
    EXPECT_TRUE(a->TestFlag(TerrainGeoPiece::kFlagFading));
    EXPECT_EQ(a->GetEffect().GetTechniqueMode(), TEM_ONE);
    EXPECT_EQ(a->GetEffect().GetImpl()->GetPhaseId(), fading);
    a->SetFading(false);
    EXPECT_FALSE(a->TestFlag(TerrainGeoPiece::kFlagFading));
    EXPECT_EQ(a->GetEffect().GetTechniqueMode(), TEM_TWO);
    EXPECT_EQ(a->GetEffect().GetImpl()->GetPhaseId(), terrain);
    // The other piece's technique is its own.
    EXPECT_EQ(b->GetEffect().GetTechniqueMode(), TEM_TWO);

    a->SetFade(300.0f, 0.02f);
    float f = 0.0f;
    a->GetEffect().GetImpl()->GetValue(Param(a->GetEffect(), "gStartFadeDist"), sizeof f, &f);
    EXPECT_FLOAT_EQ(f, 300.0f);
    a->GetEffect().GetImpl()->GetValue(Param(a->GetEffect(), "gFadeRate"), sizeof f, &f);
    EXPECT_FLOAT_EQ(f, 0.02f);

    // One piece remains, so the shared effect must stay at the same address; the release of `b`
    // then drops it.
    a.reset();
    EXPECT_EQ(TerrainGeoPiece::GetSharedEffect(), shared);
    b.reset();
    EXPECT_EQ(TerrainGeoPiece::GetSharedEffect(), nullptr);
    EXPECT_EQ(TerrainGeoPiece::GetPieceCount(), 0);
    // The next piece loads it again.
    TerrainGeoPiece c(kWidth);
    EXPECT_NE(TerrainGeoPiece::GetSharedEffect(), nullptr);
}

// Setting a matrix on a copied effect handle must split that copy off, so that the change does not
// leak into the shared effect.
TEST_F(CellPiece, AMatrixSetByNameGoesIntoAPrivateInstance)
{
    TerrainGeoPiece piece(kWidth);
    effEffect shared = *TerrainGeoPiece::GetSharedEffect();
    // The copy starts on the same instance as `shared`; the call below has to give it one of its
    // own.
    effEffect own = shared;
    matMatrix4x4 m = matMatrix4x4::Identity;
    // _41 lies in row 3, column 0, so the transposed form holds it in row 0, column 3, which is
    // element 3 of the flat array.
    m._41 = 3.0f;
    EXPECT_EQ(Morvane::GraphicsUtil::SetMatrixParameterByName(own, "gAlphaMat", m), 0);
    EXPECT_NE(own.GetImpl(), shared.GetImpl());
    float v[16] = {};
    own.GetImpl()->GetValue(Param(own, "gAlphaMat"), sizeof v, v);
    EXPECT_EQ(v[3], 3.0f); // stored transposed
    shared.GetImpl()->GetValue(Param(shared, "gAlphaMat"), sizeof v, v);
    EXPECT_EQ(v[3], 0.0f);
    // The test effect declares no parameter of this name, and the empty handle further down has no
    // instance; both are answered with -1.
    EXPECT_EQ(Morvane::GraphicsUtil::SetMatrixParameterByName(own, "TextureXForm", m), -1);
    effEffect none;
    EXPECT_EQ(Morvane::GraphicsUtil::SetMatrixParameterByName(none, "gAlphaMat", m), -1);
}

// SetLayers takes inputs in order and stops at the first bad one. The layers before it stay in the
// piece, so a false result does not mean the piece is unchanged.
TEST_F(CellPiece, SetLayersRefusesAnInputWithoutTextureOrWithAlphaOfTheWrongSize)
{
    TerrainGeoPiece piece(kWidth);
    std::vector<Input> in = Inputs(3);
    in[1].texture = effTexture();
    EXPECT_FALSE(piece.SetLayers(in));
    EXPECT_EQ(piece.GetNumLayers(), 1); // those before it are kept
    in = Inputs(3);
    // One entry short: 15 where a 4 x 4 texture needs 16. Inputs 0 and 1 are still accepted, hence
    // the two layers.
    in[2].alpha.resize(kWidth * kWidth - 1);
    EXPECT_FALSE(piece.SetLayersAndBuild(in));
    EXPECT_EQ(piece.GetNumLayers(), 2);
    EXPECT_EQ(piece.GetNumAlphaTextures(), 0); // nothing built
    in = Inputs(3);
    EXPECT_TRUE(piece.SetLayersAndBuild(in));
    EXPECT_EQ(piece.GetNumLayers(), 3);
    EXPECT_EQ(piece.GetNumAlphaTextures(), 1);
    EXPECT_EQ(piece.GetLayer(2).texture.Get(), textures[2].Get());
}

// An alpha texture and a pass serve three layers each, so four layers split into 0 to 2 and 3
// alone. Both passes write into the same effect instance, which makes leftovers from the first
// visible in the second.
TEST_F(CellPiece, FourLayersGiveTwoPassesAndTheSecondBindsOneLayer)
{
    TerrainGeoPiece piece(kWidth);
    std::vector<Input> in = Inputs(4);
    ASSERT_TRUE(piece.SetLayersAndBuild(in));
    EXPECT_EQ(piece.GetNumAlphaTextures(), 2);
    EXPECT_EQ(piece.GetNumPasses(), 2);
    effEffect& e = piece.GetEffect();
    matMatrix4x4 alpha = matMatrix4x4::Identity;
    alpha._41 = 7.0f;
    piece.SetAlphaMatrix(alpha);

    EXPECT_EQ(piece.ApplyLayerParameters(0, e, true, false), 5u);
    EXPECT_EQ(NumLayers(e), 3);
    EXPECT_EQ(Tex(e, "gLay1Tex"), textures[0].Get());
    EXPECT_EQ(Tex(e, "gLay3Tex"), textures[2].Get());
    EXPECT_EQ(Tex(e, "gAlphaTex"), piece.GetAlphaTexture(0).Get());

    EXPECT_EQ(piece.ApplyLayerParameters(1, e, true, false), 5u);
    EXPECT_EQ(NumLayers(e), 1);
    EXPECT_EQ(Tex(e, "gLay1Tex"), textures[3].Get());
    // Pass 0 bound textures here and in slot 3, so null shows that pass 1 clears the slots it does
    // not use.
    EXPECT_EQ(Tex(e, "gLay2Tex"), nullptr);
    EXPECT_EQ(Tex(e, "gLay3Tex"), nullptr);
    EXPECT_EQ(Tex(e, "gAlphaTex"), piece.GetAlphaTexture(1).Get());
    // Matrices are stored as the effect stores a matrix: transposed.
    float m[16] = {};
    // gLayerMat is an array of three matrices; the 64 bytes read cover the first, which in this
    // pass belongs to layer 3.
    e.GetImpl()->GetValue(Param(e, "gLayerMat"), sizeof m, m);
    EXPECT_EQ(m[0], 4.0f);  // layer 3's _11
    EXPECT_EQ(m[7], 30.0f); // its _42, at row 1 column 3 of the transpose
    e.GetImpl()->GetValue(Param(e, "gAlphaMat"), sizeof m, m);
    EXPECT_EQ(m[3], 7.0f);

    // A pass past the last one answers 0, which is what ends a drawing loop.
    EXPECT_EQ(piece.ApplyLayerParameters(2, e, true, false), 0u);
}

// Walks the passes of each case until the answer 0, then checks how SetMaxPasses confines its
// argument.
TEST_F(CellPiece, PassAnswersFollowTheLimitAndTheLayers)
{
    struct Case {
        // -1 sets no limit, 0 allows no pass, and a number above the available passes has no
        // further effect.
        int layers, maxPasses;
        bool baseOnly;
        std::vector<uint32_t> answers; // passes 0, 1, ...
    };
    // Seven layers need three passes (3 + 3 + 1), and in these cases a pass with another on both
    // sides answers 7 where the first and last answer 5. With no layers, or with baseOnly, a
    // single pass is still drawn unless the limit is 0, as the {0, 0} and {4, 0} cases show.
    const Case cases[] = {
        {7, -1, false, {5, 7, 5, 0}}, {9, -1, false, {5, 7, 5, 0}}, {4, -1, false, {5, 5, 0}},
        {4, 1, false, {5, 0}},        {9, 9, false, {5, 7, 5, 0}},  {0, 0, false, {0, 0}},
        {0, -1, false, {5, 0}},       {4, -1, true, {5, 0}},        {4, 0, true, {0}},
    };
    for (const Case& c : cases) {
        // A new piece for each case keeps the limit and layers of the previous one out of it.
        TerrainGeoPiece piece(kWidth);
        std::vector<Input> in = Inputs(c.layers);
        ASSERT_TRUE(piece.SetLayersAndBuild(in));
        // Set after the build, because the limit is cut to the number of alpha textures present at
        // the time of the call.
        piece.SetMaxPasses(c.maxPasses);
        for (size_t pass = 0; pass < c.answers.size(); ++pass)
            EXPECT_EQ(piece.ApplyLayerParameters(int(pass), piece.GetEffect(), false, c.baseOnly), c.answers[pass])
                << c.layers << " layers, max " << c.maxPasses << ", pass " << pass;
        // The base pass alone draws without layers, so it has to leave the layer count at 0 rather
        // than at an older value.
        if (c.answers[0] == 5 && (c.layers == 0 || c.baseOnly)) {
            EXPECT_EQ(NumLayers(piece.GetEffect()), 0);
        }
    }
    TerrainGeoPiece piece(kWidth);
    std::vector<Input> in = Inputs(4);
    piece.SetMaxPasses(9); // before any alpha texture: none
    EXPECT_EQ(piece.GetMaxPasses(), 0);
    // Every negative limit tried here ends up as -1, the value for no limit.
    piece.SetMaxPasses(-3);
    EXPECT_EQ(piece.GetMaxPasses(), -1);
    ASSERT_TRUE(piece.SetLayersAndBuild(in));
    piece.SetMaxPasses(9);
    // Four layers give two alpha textures, so 9 is cut to 2; the same call before the build was
    // cut to 0.
    EXPECT_EQ(piece.GetMaxPasses(), 2);
}

// Opacities are first reduced by the layers above them and then packed three to a texture. The
// test checks the reduction alone through NormalizeAlpha, then the packed bytes, and finally that
// a rebuild leaves the unused red byte as it was.
TEST_F(CellPiece, AlphaTexelsHoldTheVisibleOpacitiesOfThreeLayers)
{
    // Texel opacities (visible unless marked) of four inputs, and the bytes
    // (blue, green, alpha) each texture should hold, worked out by hand.
    struct Texel {
        int op[4];
        bool firstVisible, fourthVisible;
        // In each texture the second layer goes to blue and the third to green. The first is
        // halved into the low seven bits of alpha, and 128 is added when it is hidden. Texel 2
        // keeps 80, visible, so alpha is 40; texel 1 keeps 127, hidden, so alpha is 63 + 128 =
        // 191. The second texture's alpha does the same for the fourth input.
        uint8_t blue0, green0, alpha0, alpha1;
    };
    const Texel texels[] = {
        // The last input at 255 hides everything before it.
        {{200, 100, 30, 255}, true, true, 0, 0, 0, 127},
        // 255 * (1 - 128/255) = 127 stays of the first; 128 of the second.
        {{255, 128, 0, 0}, false, true, 128, 0, 128 + 63, 0},
        // 100 * (1 - 51/255) = 80 of the first; the third at 51.
        {{100, 0, 51, 0}, true, false, 0, 51, 40, 128},
        {{0, 0, 0, 0}, true, true, 0, 0, 0, 0},
    };
    TerrainGeoPiece piece(kWidth);
    // Every texel starts visible with opacity 0, and only the four of row 0 are changed below.
    std::vector<Input> in = Inputs(4);
    for (size_t t = 0; t < 4; ++t)
        for (size_t j = 0; j < 4; ++j) {
            // Only the first and fourth inputs land in an alpha byte here, the one place that
            // stores visibility, so the middle two are simply visible.
            const bool visible = j == 0 ? texels[t].firstVisible : j == 3 ? texels[t].fourthVisible : true;
            in[j].alpha[t] = uint16_t((visible ? 0x100 : 0) | texels[t].op[j]);
        }
    // Normalising changes the opacities in place, so it runs on a copy and `in` goes to the build
    // with its raw values.
    std::vector<Input> normalized = in;
    TerrainGeoPiece::NormalizeAlpha(normalized);
    EXPECT_EQ(normalized[0].alpha[0] & 0xFF, 0);
    EXPECT_EQ(normalized[0].alpha[1] & 0xFF, 127);
    EXPECT_EQ(normalized[0].alpha[2] & 0xFF, 80);
    EXPECT_EQ(normalized[0].alpha[1] >> 8, 0); // the visible byte is left alone
    ASSERT_TRUE(piece.SetLayers(in));
    ASSERT_TRUE(piece.BuildAlphaTextures(in));
    ASSERT_EQ(piece.GetNumAlphaTextures(), 2);
    // The red bytes are never written: mark them, then build again into
    // the same textures.
    for (int i = 0; i < 2; ++i) {
        effTextureImpl* tex = piece.GetAlphaTexture(i).Get();
        ASSERT_EQ(tex->GetFormat(), D3DFMT_A8R8G8B8);
        auto* bits = static_cast<uint8_t*>(tex->Lock(0, 0));
        ASSERT_NE(bits, nullptr);
        // Rows are a pitch apart, which may exceed 16 bytes. A texel lies in memory as blue,
        // green, red, alpha, so offset 2 is red.
        for (uint32_t y = 0; y < kWidth; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                bits[y * size_t(tex->GetPitch()) + x * 4 + 2] = 0x5A;
        tex->Unlock();
    }
    std::vector<Input> again = in;
    for (size_t j = 0; j < 4; ++j)
        for (size_t t = 0; t < 4; ++t)
            again[j].alpha[t] = uint16_t(((in[j].alpha[t] >> 8) << 8) | texels[t].op[j]);
    ASSERT_TRUE(piece.BuildAlphaTextures(again));
    for (int i = 0; i < 2; ++i) {
        effTextureImpl* tex = piece.GetAlphaTexture(i).Get();
        auto* bits = static_cast<uint8_t*>(tex->Lock(0, 0));
        ASSERT_NE(bits, nullptr);
        for (size_t t = 0; t < 4; ++t) {
            const uint8_t* texel = bits + t * 4; // row 0 holds the four texels
            const Texel& w = texels[t];
            // The second texture holds the fourth layer alone, so its blue and green bytes must be
            // 0.
            EXPECT_EQ(texel[0], i == 0 ? w.blue0 : 0) << "texture " << i << " texel " << t;
            EXPECT_EQ(texel[1], i == 0 ? w.green0 : 0) << "texture " << i << " texel " << t;
            EXPECT_EQ(texel[2], 0x5A) << "texture " << i << " texel " << t;
            EXPECT_EQ(texel[3], i == 0 ? w.alpha0 : w.alpha1) << "texture " << i << " texel " << t;
        }
        tex->Unlock();
    }
}

// Shows that a failed build can be repeated: the layers set once remain, and the same call
// succeeds when the device creates the texture.
TEST_F(CellPiece, AnAlphaTextureThatCannotBeMadeFailsTheBuildAndALaterBuildMakesIt)
{
    TerrainGeoPiece piece(kWidth);
    std::vector<Input> in = Inputs(2, 10);
    ASSERT_TRUE(piece.SetLayers(in));
    // The count of 1 covers a single creation, so the second build succeeds without the failure
    // being cleared.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateOtherPoolTexture, 1);
    EXPECT_FALSE(piece.BuildAlphaTextures(in));
    EXPECT_TRUE(Logged("e == ER_Success"));
    EXPECT_TRUE(piece.BuildAlphaTextures(in));
    EXPECT_EQ(piece.GetNumAlphaTextures(), 1);
    EXPECT_TRUE(piece.GetAlphaTexture(0).IsValid());
}

// The engine's own effect, top-down over a flat square of 4 x 4 units,
// with four layers of solid colours: two passes, the second adding the
// fourth layer's share.
class CellPieceDraw : public CellPiece {
protected:
    void SetUp() override
    {
        // CellPiece::SetUp reads this flag, so it has to be cleared first; otherwise the small
        // test effect would be served under the piece's effect name.
        serveTestEffect = false;
        CellPiece::SetUp();
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        declarations = std::make_unique<effVertexDeclFactory>();
    }
    void TearDown() override
    {
        declarations.reset();
        CellPiece::TearDown();
    }
    std::unique_ptr<effVertexDeclFactory> declarations;
};

// Draws the square through both passes by hand and compares two pixels with blended colours worked
// out on paper. The setup order matters: textures and alpha first, then geometry, then the view
// matrix and the pass loop.
TEST_F(CellPieceDraw, TheEngineEffectBlendsFourLayersInTwoPasses)
{
    // Red, green, blue and white. The blue layer gets opacity 0 everywhere, so blue in the picture
    // can come only from the white layer.
    const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    std::vector<effTexture> solid;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "solid" + std::to_string(i) + ".dds";
        resolver->files[name] = efftest::SolidDds(2, 2, colours[i]);
        effTexture t;
        effTextureContext context;
        ASSERT_GE(t.Load(&context, assId(name.c_str())), 0);
        solid.push_back(t);
    }
    TerrainGeoPiece piece(kWidth);
    effEffect& e = piece.GetEffect();
    ASSERT_TRUE(e.IsValid());
    // A parameter that is missing from the effect has a negative index, and the values the piece
    // sets under that name would not reach the shader.
    for (const char* name : {"gNumLayers", "gLayerMat", "gLay1Tex", "gLay2Tex", "gLay3Tex", "gAlphaTex", "gAlphaMat",
                             "gStartFadeDist", "gFadeRate", "MatDiffuse", "MatAmbient", "MatEmissive"})
        EXPECT_GE(Param(e, name), 0) << name;
    // Both technique groups draw the normal view.
    EXPECT_NE(e.GetImpl()->SelectTechnique(RM_NORMAL, 0.0f), nullptr);
    piece.SetFading(true);
    EXPECT_NE(piece.GetEffect().GetImpl()->SelectTechnique(RM_NORMAL, 0.0f), nullptr);
    // Back to the normal technique, which is the one drawn below.
    piece.SetFading(false);

    // Texel column x of every row: layer opacities (128 over all, 64 for the
    // fourth in the right half).
    std::vector<Input> in(4);
    for (int j = 0; j < 4; ++j) {
        in[size_t(j)].texture = solid[size_t(j)];
        // Visible with opacity 0; the loop below adds opacities to the low byte with OR and leaves
        // bit 8 alone. Layer 2 is skipped there and stays at 0.
        in[size_t(j)].alpha.assign(kWidth * kWidth, 0x100);
    }
    for (uint32_t t = 0; t < kWidth * kWidth; ++t) {
        in[0].alpha[t] |= 255;
        in[1].alpha[t] |= 128;
        // The column of texel t is t % 4, so columns 2 and 3 get 64 and the left half gets none.
        in[3].alpha[t] |= (t % kWidth) >= 2 ? 64 : 0;
    }
    ASSERT_TRUE(piece.SetLayersAndBuild(in));
    // World (x, z) in [0, 4] maps to alpha (x / 4, z / 4).
    matMatrix4x4 alpha(0.25f, 0, 0, 0, 0, 0, 1, 0, 0, 0.25f, 0, 0, 0, 0, 0, 1);
    piece.SetAlphaMatrix(alpha);

    // Two triangles of the square at height 0, position and normal.
    const float verts[4][6] = {{0, 0, 0, 0, 1, 0}, {4, 0, 0, 0, 1, 0}, {0, 0, 4, 0, 1, 0}, {4, 0, 4, 0, 1, 0}};
    // The triangles share the diagonal between corners 1 and 2 and wind the same way, so culling
    // treats both alike.
    const uint16_t idx[6] = {0, 2, 1, 1, 2, 3};
    gfxVertexBuffer vb;
    ASSERT_GE(vb.Create(effVertexDecl(0x12u), 4, gfxBufferManaged, nullptr), 0);
    // The stride of 24 bytes is six floats: three of position and three of normal.
    ASSERT_GE(vb.SetData(verts, 4, 24), 0);
    gfxIndexBuffer ib;
    ASSERT_GE(ib.Create(6, gfxBufferManaged, nullptr), 0);
    ASSERT_GE(ib.SetData(idx, 6), 0);
    ASSERT_EQ(piece.SetGeometry(vb.Get(), ib.Get(), 2, gfxFaceTriList, 0), 0);

    // Straight down on the square, which fills the 64 x 64 target.
    // (x, y, z) -> (x / 2 - 1, z / 2 - 1, 0.5 - y / 20).
    const D3DXMATRIX viewProjection(0.5f, 0, 0, 0, 0, 0, -0.05f, 0, 0, 0.5f, 0, 0, -1, -1, 0.5f, 1);
    effEffectImpl* impl = e.GetImpl();
    ASSERT_EQ(impl->GetDeviceEffect()->GetEffect()->SetMatrix("gViewProjectionMatrix", &viewProjection), D3D_OK);
    effTechnique* technique = impl->SelectTechnique(RM_NORMAL, 0.0f);
    ASSERT_NE(technique, nullptr);
    // The loop below begins technique passes 0 and 1 by number, so both have to exist.
    ASSERT_EQ(technique->passes.size(), 2u);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1, 0);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    effDeviceEffect* device = impl->GetDeviceEffect();
    device->SetTechnique(technique);
    device->Begin(0);
    gfxDisplayListEntry entry;
    entry.piece = &piece;
    entry.effect = impl;
    entry.technique = technique;
    // The piece decides how many passes there are, while the technique has two. Piece pass 0 uses
    // the first; pass 1 moves to the second, and any later one would stay in it, because further
    // layers blend in the same way. Here the loop leaves at pass 2, which has no layers.
    for (int pass = 0;; ++pass) {
        const uint32_t flags = piece.ApplyLayerParameters(pass, e, true, false);
        if (!(flags & TerrainGeoPiece::kDrawPass))
            break;
        if (pass <= 1) {
            // An effect pass must be ended before the next one begins.
            if (pass == 1)
                device->EndPass();
            device->BeginPass(pass);
        }
        impl->Bind();
        piece.Render(&entry);
        // Parameters changed after BeginPass do not reach the device by themselves, so they are
        // committed after Bind and Render and before the draw call.
        effDeviceEffect::CommitActiveChanges();
        piece.DrawPrimitives(gfx);
    }
    // Closes the pass still open when the loop broke off.
    device->EndPass();
    device->End();
    dev->EndScene();
    const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(dev);
    ASSERT_EQ(pixels.size(), 64u * 64u);

    // By hand: where the fourth is 0, red keeps 255 (1 - 128/255) = 127 and
    // green 128; the first pass's red is the alpha byte halved and doubled,
    // 63 * 2 = 126. Where the fourth is 64: red 255 (127/255)(191/255) ->
    // 95, alpha 47 -> 94; green 128 (191/255) -> 96; white 64 added to each.
    const auto check = [&](int px, int py, int r, int g, int b) {
        const uint32_t p = pixels[size_t(py) * 64 + size_t(px)];
        const int pr = int((p >> 16) & 0xFF), pg = int((p >> 8) & 0xFF), pb = int(p & 0xFF);
        EXPECT_NEAR(pr, r, 1) << px << "," << py;
        EXPECT_NEAR(pg, g, 1) << px << "," << py;
        EXPECT_NEAR(pb, b, 1) << px << "," << py;
    };
    // The 64 pixels span 4 world units, so pixel 8 is at 0.5. The alpha matrix makes that 0.125,
    // which falls in column 0 of 4. The opacities depend on the column only, so the row does not
    // matter.
    check(8, 32, 126, 128, 0);         // world x 0.5: texel column 0
    // World 3.5 becomes 0.875, in column 3, where the white layer adds 64 to every channel: 158,
    // 160 and 64.
    check(56, 32, 94 + 64, 96 + 64, 64); // world x 3.5: texel column 3
}

} // namespace
