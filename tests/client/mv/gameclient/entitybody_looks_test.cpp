// The entity body's looks: hues, emissive additions, opacity and the
// generated collision shape, on pieces of real effects.
#include "client/mv/gameclient/entitybody.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/math/matColor.h"
#include "support/body_fixture.h"
#include "support/game_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Morvane::EntityBody;

const char* const kHuedEffect = R"(
float4x4 gWorld : World;
float4 Hue : HueColor;
float4 MatEmissive;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    return mul(float4(p + n * t.x * 0.0, 1), gWorld);
}
float4 PS() : COLOR { return Hue + MatEmissive; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class EntityBodyLooksTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("hued.fx", kHuedEffect);
        auto* engine = new gfxBody;
        hued = Box(matVector3(0, 0, 0), 1.0f);
        ASSERT_GE(hued->GetEffect().Load(assId("hued.fx")), 0);
        plain = Box(matVector3(0, 0, 3), 1.0f);
        engine->AddPiece(hued);
        engine->AddPiece(plain);
        body = std::make_unique<EntityBody>(12345678901234ull, engine, 0);
    }
    void TearDown() override
    {
        body.reset();
        BodyFixture::TearDown();
    }
    static std::vector<float> Vector(gfxGeometryPiece* piece, const char* name)
    {
        float v[4] = {-1, -1, -1, -1};
        EXPECT_EQ(piece->GetEffect().GetVector(name, v), 0) << name;
        return {v[0], v[1], v[2], v[3]};
    }
    static bool Touched(const gfxGeometryPiece* piece) { return (piece->GetFlags() & 0x2) != 0; }

    gfxGeometryPiece* hued = nullptr;
    gfxGeometryPiece* plain = nullptr;
    std::unique_ptr<EntityBody> body;
};

TEST_F(EntityBodyLooksTest, AHueReachesOnlyHuedPiecesAndTheDefaultColourNothing)
{
    const std::vector<float> before = Vector(hued, "Hue");
    body->SetHue(matColor(0, 0, 0, 1));
    EXPECT_EQ(Vector(hued, "Hue"), before);

    // Stored while deferring, applied when it ends.
    body->SetDeferRequests(true);
    body->SetHue(matColor(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(Vector(hued, "Hue"), before);
    body->SetHue(matColor(0, 0, 0, 1));
    EXPECT_EQ(body->GetNumDeferredRequests(), 1u) << "the default colour stores nothing";
    body->SetDeferRequests(false);
    EXPECT_EQ(Vector(hued, "Hue"), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_TRUE(Touched(hued));
}

TEST_F(EntityBodyLooksTest, EmissiveAdditionsAccumulateAndOpacityIsKept)
{
    // 0x33, 0x66, 0x99 are 0.2, 0.4, 0.6; the alpha byte is not used.
    body->AdjustEmissive(0xFF336699u);
    body->AdjustEmissive(0xFF336699u);
    const std::vector<float> emissive = Vector(hued, "MatEmissive");
    EXPECT_NEAR(emissive[0], 0.4f, 1e-5f);
    EXPECT_NEAR(emissive[1], 0.8f, 1e-5f);
    EXPECT_NEAR(emissive[2], 1.2f, 1e-5f);
    EXPECT_EQ(emissive[3], 0.0f);
    const std::vector<float> other = Vector(plain, "MatEmissive");
    EXPECT_NEAR(other[0], 0.4f, 1e-5f);

    EXPECT_EQ(body->GetOpacity(), 1.0f);
    body->SetDeferRequests(true);
    body->SetOpacity(0.5f);
    EXPECT_EQ(body->GetOpacity(), 1.0f);
    body->SetDeferRequests(false);
    EXPECT_EQ(body->GetOpacity(), 0.5f);
}

TEST_F(EntityBodyLooksTest, AGeneratedShapeGivesABonelessBodyOneBoneCarryingIt)
{
    ASSERT_EQ(body->GetGfxBody()->GetSkeleton().GetNumBones(), 0);
    EXPECT_FALSE(body->HasCollisionVolume());
    // A capsule of radius 0.5 and half height 1 standing on the origin.
    EXPECT_EQ(body->GenerateCollisionBody(3, 0.5f, 1.0f, 0.0f), 1);
    const phySkeleton& skeleton = body->GetGfxBody()->GetSkeleton();
    ASSERT_EQ(skeleton.GetNumBones(), 1);
    const phyBoundingVolume* volume = skeleton.GetBone(0).GetBoundingVolume();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->GetType(), phyBVTypes::Capsule);
    const auto* capsule = static_cast<const phyBVCapsule*>(volume);
    EXPECT_EQ(capsule->GetCentre(), matVector3(0, 1, 0));
    EXPECT_EQ(capsule->GetCapsuleRadius(), 0.5f);
    EXPECT_EQ(skeleton.GetBone(0).m_radius, volume->GetRadius());
    EXPECT_TRUE(body->HasCollisionVolume());

    // A bad kind is reported and changes nothing.
    mvtest::GameReports reports;
    EXPECT_EQ(body->GenerateCollisionBody(7, 1.0f, 1.0f, 1.0f), 0);
    EXPECT_EQ(reports.Messages(), (std::vector<std::string>{"Invalid shape [7] generating a phyBoundingVolume"}));
    EXPECT_EQ(skeleton.GetBone(0).GetBoundingVolume(), volume);
}

}  // namespace
