// Animation targets on effect parameters: the UV matrix table, writes into
// the pieces of the track's name, copy-on-write for UV but not colour, and
// a new look-up after the piece's instance changed.
#include "support/effect_instance_fixture.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effAnimTargets.h"

#include <cmath>
#include <cstring>

namespace {

TEST(UVAnimMatrix, OffsetThenRotationAndScaleAboutTheCentre)
{
    struct Case {
        const char* what;
        // As the cases show, values 0 and 1 are the scale in u and v, 2 and 3 are unused, 4 is the
        // angle in radians, and 5 and 6 are the offset in u and v.
        float state[7];
        float row0[4], row1[4];
    };
    const float quarter = 1.57079633f;
    // Column 2 holds the translation, so u' = m00 * u + m01 * v + m02. Scale 2 about the centre
    // gives 2 * (u - 0.5) + 0.5 = 2u - 0.5, hence the -0.5. The quarter turn gives u' = -(v - 0.5)
    // + 0.5 = 1 - v and v' = u.
    const Case cases[] = {
        {"rest", {1, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}},
        {"scale 2 about the centre", {2, 2, 0, 0, 0, 0, 0}, {2, 0, -0.5f, 0}, {0, 2, -0.5f, 0}},
        {"quarter turn", {1, 1, 0, 0, quarter, 0, 0}, {0, -1, 1, 0}, {1, 0, 0, 0}},
        {"offset u", {1, 1, 0, 0, 0, 0.25f, 0}, {1, 0, 0.25f, 0}, {0, 1, 0, 0}},
        {"unused values change nothing", {1, 1, 7, -3, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}},
        // Scale (2, 3) after offset (0.5, 0.25): row 1 column 2 = 3 * (0.25 - 0.5) + 0.5.
        {"scale and offset", {2, 3, 0, 0, 0, 0.5f, 0.25f}, {2, 0, 0.5f, 0}, {0, 3, -0.25f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D3DXMATRIX m;
        effUVAnimTarget::BuildMatrix(c.state, m);
        for (int i = 0; i < 4; ++i) {
            // A tolerance is needed because the cosine of the rounded quarter turn isn't exactly
            // 0. The last two rows don't depend on the state and are compared exactly.
            EXPECT_NEAR(m.m[0][i], c.row0[i], 1e-6f) << i;
            EXPECT_NEAR(m.m[1][i], c.row1[i], 1e-6f) << i;
            EXPECT_EQ(m.m[2][i], i == 2 ? 1.0f : 0.0f);
            EXPECT_EQ(m.m[3][i], i == 3 ? 1.0f : 0.0f);
        }
    }
}

// gUV and gUVSmall give one target parameter of 64 bytes and one of 48. gUV has no initialiser, so
// it reads as zeros until a target writes it.
const char kAnimated[] = R"(
float4x4 gUV;
float4x3 gUVSmall;
float4 gTint : MaterialDiffuse = float4(1, 1, 1, 1);
float4 VS(float3 p : POSITION) : POSITION { return float4(mul(mul(float4(p, 1), gUV), gUVSmall), 1); }
float4 PS() : COLOR { return gTint; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class AnimTargetTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("anim.fx", kAnimated);
        ASSERT_GE(shared.Load(assId("anim.fx")), 0);
        // Pieces "leaf" (twice) and "stem", all on one shared instance.
        for (int i = 0; i < 3; ++i)
            handles[i] = shared;
        // Pieces 0 and 2 are "leaf" and piece 1 is "stem". Each piece points at its own handle and
        // flag word in the fixture, so a target can swap the handle's instance and the test sees
        // it.
        for (int i = 0; i < 3; ++i)
            pieces.push_back({i == 1 ? stem : leaf, &handles[i], &flags[i]});
    }
    void TearDown() override
    {
        for (auto& h : handles)
            h.Release();
        shared.Release();
        InstanceFixture::TearDown();
    }
    const char* leaf = "leaf";
    const char* stem = "stem";
    effEffect shared;
    effEffect handles[3];
    // Starts at zero, so a set bit can only come from a target.
    uint32_t flags[3] = {};
    std::vector<effAnimPiece> pieces;
};

TEST_F(AnimTargetTest, UVTargetMakesItsPiecesUniqueAndWritesTheMatrix)
{
    // No piece of that name: no target.
    EXPECT_EQ(effUVAnimTarget::Create(pieces, "root", "gUV"), nullptr);
    // The copies are made in Create, before any state is set: both leaf handles leave the shared
    // instance at once, while the stem keeps it.
    anmTarget* target = effUVAnimTarget::Create(pieces, leaf, "gUV");
    ASSERT_NE(target, nullptr);
    EXPECT_NE(handles[0].GetImpl(), shared.GetImpl());
    EXPECT_NE(handles[2].GetImpl(), shared.GetImpl());
    EXPECT_EQ(handles[1].GetImpl(), shared.GetImpl());
    EXPECT_EQ(flags[0], effPieceEffectEdited);
    EXPECT_EQ(flags[1], 0u);
    float state[7];
    target->GetDefaultState(state);
    EXPECT_EQ(state[0], 1.0f);
    EXPECT_EQ(state[4], 0.0f);
    const float scaled[7] = {2, 2, 0, 0, 0, 0, 0};
    target->SetState(scaled);
    D3DXMATRIX seen;
    // Reads the raw bytes of the parameter, so the matrix is seen just as the target stored it.
    ASSERT_EQ(handles[0].GetImpl()->GetValue(handles[0].GetParameterIndex("gUV"), sizeof seen, &seen), 0);
    EXPECT_EQ(seen.m[0][0], 2.0f);
    EXPECT_EQ(seen.m[0][2], -0.5f);
    EXPECT_EQ(seen.m[1][2], -0.5f);
    // The stem shares the untouched instance.
    ASSERT_EQ(shared.GetImpl()->GetValue(shared.GetParameterIndex("gUV"), sizeof seen, &seen), 0);
    // Still the zero of a parameter nobody wrote, which shows that the leaf's write went to its
    // own copy.
    EXPECT_EQ(seen.m[0][0], 0.0f);
    // The target hands back the seven values last set, not values worked out again from the
    // matrix, so the bytes match exactly.
    target->GetState(state);
    EXPECT_EQ(std::memcmp(state, scaled, sizeof state), 0);
    target->Release();

    // A 48-byte parameter takes the matrix's first 12 floats, nothing more.
    anmTarget* small = effUVAnimTarget::Create(pieces, leaf, "gUVSmall");
    ASSERT_NE(small, nullptr);
    const float offset[7] = {1, 1, 0, 0, 0, 0.25f, 0};
    small->SetState(offset);
    float raw[12];
    ASSERT_EQ(handles[0].GetImpl()->GetValue(handles[0].GetParameterIndex("gUVSmall"), sizeof raw, raw), 0);
    // These are rows 0 to 2 of the full matrix for a u offset of 0.25. The fourth row doesn't fit
    // in 48 bytes and is dropped.
    const float want[12] = {1, 0, 0.25f, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::memcmp(raw, want, sizeof raw), 0);
    small->Release();
}

TEST_F(AnimTargetTest, ColourTargetLeavesSharingAndFollowsANewInstance)
{
    anmTarget* target = effColorAnimTarget::Create(pieces, stem, "gTint");
    ASSERT_NE(target, nullptr);
    // The stem would have a new instance here if this target made its pieces unique as the UV
    // target does.
    EXPECT_EQ(handles[1].GetImpl(), shared.GetImpl());
    float state[4];
    // The default comes from the target and not from the effect, whose gTint starts as white: red
    // is 0 here and alpha is 1.
    target->GetDefaultState(state);
    EXPECT_EQ(state[3], 1.0f);
    EXPECT_EQ(state[0], 0.0f);
    const float red[4] = {1, 0, 0, 1};
    target->SetState(red);
    // Written into the shared instance, so every piece on it shows it; stored at the colour scale.
    float v[4];
    // GetVector undoes the scale, so the stored 0.5 reads as 1 again. Raw below skips that step
    // and shows the halved red, with alpha left unscaled.
    ASSERT_EQ(handles[0].GetVector("gTint", v), 0);
    EXPECT_EQ(std::memcmp(v, red, sizeof v), 0);
    EXPECT_EQ(Raw<D3DXVECTOR4>(shared, "gTint"), D3DXVECTOR4(0.5f, 0, 0, 1));

    // The piece's instance is replaced: the next state is written there.
    effEffect other;
    ASSERT_GE(other.Load(assId("anim.fx")), 0);
    // Only the handle changes and the target isn't told. The next SetState has to notice the new
    // instance by itself and look the parameter up again.
    handles[1] = other;
    const float blue[4] = {0, 0, 1, 0.5f};
    target->SetState(blue);
    ASSERT_EQ(other.GetVector("gTint", v), 0);
    EXPECT_EQ(std::memcmp(v, blue, sizeof v), 0);
    // The old instance keeps the earlier red, so the blue was written to the new one alone.
    ASSERT_EQ(shared.GetVector("gTint", v), 0);
    EXPECT_EQ(std::memcmp(v, red, sizeof v), 0);
    // An absent parameter makes the binding inert.
    anmTarget* inert = effColorAnimTarget::Create(pieces, stem, "gMissing");
    // A missing parameter still gives a target, unlike a missing piece name, which gives null.
    // Setting its state must then simply do nothing.
    ASSERT_NE(inert, nullptr);
    inert->SetState(red);
    inert->Release();
    target->Release();
}

} // namespace
