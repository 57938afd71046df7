// A body's animation binder with the engine's finders: tracks of the four
// target kinds reach a real body's bone, effect parameters and morph weight
// through the blend controller, tracks naming nothing stay unbound, and
// bones are found again once the skeleton's bones changed.
#include "support/effect_instance_fixture.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmPriorityBlendController.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

utlStringId Id(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

const char kAnimated[] = R"(
float4x4 gUV;
float4 gTint : MaterialDiffuse = float4(1, 1, 1, 1);
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gUV); }
float4 PS() : COLOR { return gTint; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// A track of kind K holding `payload` from 0 to 1.
template <class K>
std::unique_ptr<anmTrackMasterBase> Constant(uint32_t type, const char* track, const char* param,
                                             const std::vector<float>& payload)
{
    auto m = std::make_unique<anmTrackMaster<K>>();
    m->targetType = type;
    m->SetTrackId(track);
    m->SetParamId(param);
    K key{};
    EXPECT_EQ(payload.size() * sizeof(float) + sizeof(float), sizeof key);
    std::memcpy(static_cast<void*>(&key), payload.data(), sizeof key - sizeof(float));
    key.time = 0.0f;
    m->keys.push_back(key);
    key.time = 1.0f;
    m->keys.push_back(key);
    return m;
}

// A body with bones "BinderRoot" and "BinderArm", two pieces named
// "BinderLeaf" sharing one effect instance and a "BinderStem" with its own,
// and a weight array "BinderFace" whose target 1 is "BinderJaw"; its binder
// and a blend controller over it. (Names are interned without regard to
// case, first spelling kept: these meet no other test's.)
struct Scene {
    Scene()
    {
        body.SetNumBones(2);
        body.GetSkeleton().GetBone(0).SetName("BinderRoot");
        body.GetSkeleton().GetBone(1).SetName("BinderArm");
        for (const char* name : {"BinderLeaf", "BinderStem", "BinderLeaf"}) {
            auto* piece = new gfxGeometryPiece;
            EXPECT_GE(piece->GetEffect().Load(assId("animated.fx")), 0);
            piece->SetLabels(Id(name), utlStringId());
            body.AddPiece(piece);
        }
        body.GetPiece(2)->GetEffect() = body.GetPiece(0)->GetEffect();
        body.GetPiece(1)->GetEffect().MakeUnique();
        for (gfxGeometryPiece* piece : body.GetPieces())
            piece->ClearFlags(gfxPieceRefreshPending);
        gfxBody::MorphWeights face(new gfxMorphWeightArrayImpl);
        face->Init(2, Id("BinderFace"));
        face->SetTargetName(1, "BinderJaw");
        body.ShareMorphWeights(face);
        binder.SetBody(&body);
        controller.Setup(&binder, 0.0f);
    }
    ~Scene()
    {
        controller.RemoveAllAnimations();
        binder.Clear();
    }
    // Plays the animation at full weight and applies it once.
    anmAnimClock* Play(anmAnimMaster& asset)
    {
        EXPECT_EQ(clock.Bind(asset), 0);
        controller.AddAnimation(&clock);
        controller.BlendAnim(&clock, 0.0f, 1.0f);
        controller.Update(0.5f, true, false);
        return &clock;
    }
    effEffect& Effect(int piece) { return body.GetPiece(piece)->GetEffect(); }
    float* Weights() { return body.GetMorphWeights(0)->GetWeights(); }

    gfxBody body;
    gfxAnimBinder binder;
    anmPriorityBlendController controller;
    anmAnimClock clock;
};

class AnimBinderTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("animated.fx", kAnimated);
        gfxAnimBinder::RegisterEngineFinders();
    }
};

TEST_F(AnimBinderTest, EachKindReachesItsTargetInTheBody)
{
    using Make = std::function<std::unique_ptr<anmTrackMasterBase>()>;
    using Check = std::function<void(Scene&)>;
    struct Case {
        const char* what;
        Make track;
        bool bound;
        Check check;
    };
    const Case cases[] = {
        {"a bone by name",
         [] { return Constant<KeyframeSRT>(anmTargetSkeleton, "BinderArm", "", {1, 1, 1, 0, 0, 0, 1, 1, 2, 3}); }, true,
         [](Scene& s) {
             const phyBone& arm = s.body.GetSkeleton().GetBone(1);
             EXPECT_NEAR(arm.m_position.x, 1.0f, 1e-6f);
             EXPECT_NEAR(arm.m_position.y, 2.0f, 1e-6f);
             EXPECT_NEAR(arm.m_position.z, 3.0f, 1e-6f);
             EXPECT_EQ(s.body.GetSkeleton().GetBone(0).m_position.y, 0.0f);
         }},
        // Scale 2 about the centre: row 0 is (2, 0, -0.5, 0), on every leaf,
        // each first made unique (and marked edited); the stem is not touched.
        {"a texture-coordinate transform",
         [] { return Constant<KeyframeUV>(anmTargetEffectUV, "BinderLeaf", "gUV", {2, 2, 0, 0, 0, 0, 0}); }, true,
         [](Scene& s) {
             for (int i : {0, 2}) {
                 SCOPED_TRACE(i);
                 const D3DXMATRIX m = Raw<D3DXMATRIX>(s.Effect(i), "gUV");
                 EXPECT_NEAR(m.m[0][0], 2.0f, 1e-6f);
                 EXPECT_NEAR(m.m[0][2], -0.5f, 1e-6f);
                 EXPECT_NEAR(m.m[1][2], -0.5f, 1e-6f);
             }
             EXPECT_TRUE(s.body.GetPiece(0)->GetFlags() & gfxPieceRefreshPending);
             EXPECT_NE(s.Effect(0).GetImpl(), s.Effect(2).GetImpl());
             EXPECT_EQ(Raw<D3DXMATRIX>(s.Effect(1), "gUV").m[0][0], 0.0f);
             EXPECT_FALSE(s.body.GetPiece(1)->GetFlags() & gfxPieceRefreshPending);
         }},
        // Written into the leaves' shared instance at the colour scale 0.5.
        {"a colour",
         [] { return Constant<KeyframeColor>(anmTargetEffectColor, "BinderLeaf", "gTint", {1, 0.5f, 0, 1}); }, true,
         [](Scene& s) {
             EXPECT_EQ(s.Effect(0).GetImpl(), s.Effect(2).GetImpl());
             EXPECT_EQ(Raw<D3DXVECTOR4>(s.Effect(2), "gTint"), D3DXVECTOR4(0.5f, 0.25f, 0, 1));
             EXPECT_NE(Raw<D3DXVECTOR4>(s.Effect(1), "gTint"), D3DXVECTOR4(0.5f, 0.25f, 0, 1));
         }},
        {"a morph weight",
         [] { return Constant<KeyframeF>(anmTargetMorph, "BinderJaw", "BinderFace", {0.75f}); }, true,
         [](Scene& s) { EXPECT_EQ(s.Weights()[1], 0.75f); }},
        {"no such bone",
         [] { return Constant<KeyframeSRT>(anmTargetSkeleton, "BinderLeg", "", {2, 2, 2, 0, 0, 0, 1, 5, 5, 5}); },
         false,
         [](Scene& s) { EXPECT_EQ(s.body.GetSkeleton().GetBone(1).m_position.x, 0.0f); }},
        {"a bone's name under an effect kind",
         [] { return Constant<KeyframeColor>(anmTargetEffectColor, "BinderArm", "gTint", {1, 1, 1, 1}); }, false,
         [](Scene&) {}},
        {"no piece of the name",
         [] { return Constant<KeyframeUV>(anmTargetEffectUV, "BinderTrunk", "gUV", {2, 2, 0, 0, 0, 0, 0}); }, false,
         [](Scene& s) { EXPECT_EQ(s.Effect(0).GetImpl(), s.Effect(2).GetImpl()); }},
        {"no such morph target",
         [] { return Constant<KeyframeF>(anmTargetMorph, "BinderNose", "BinderFace", {0.75f}); }, false,
         [](Scene& s) { EXPECT_EQ(s.Weights()[1], 0.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        anmAnimMaster asset;
        asset.AddTrackMaster(c.track());
        Scene scene;
        anmAnimClock* clock = scene.Play(asset);
        ASSERT_NE(scene.controller.FindEntry(clock), nullptr);
        EXPECT_EQ(scene.controller.FindEntry(clock)->bindings.size(), c.bound ? 1u : 0u);
        c.check(scene);
    }
}

TEST_F(AnimBinderTest, BonesAreFoundAgainAfterTheSkeletonChanged)
{
    anmAnimMaster asset;
    asset.AddTrackMaster(Constant<KeyframeSRT>(anmTargetSkeleton, "BinderArm", "", {1, 1, 1, 0, 0, 0, 1, 1, 2, 3}));
    asset.AddTrackMaster(Constant<KeyframeColor>(anmTargetEffectColor, "BinderLeaf", "gTint", {1, 0, 0, 1}));
    Scene scene;
    ASSERT_EQ(scene.clock.Bind(asset), 0);
    anmTrackBase* arm = scene.clock.tracks[0].get();
    anmTrackBase* tint = scene.clock.tracks[1].get();
    phySkeleton& skeleton = scene.body.GetSkeleton();
    EXPECT_EQ(scene.binder.FindTarget(arm), &skeleton.GetBone(1));
    anmTarget* colour = scene.binder.FindTarget(tint);
    ASSERT_NE(colour, nullptr);

    // The same names in another order: "BinderArm" is the first bone now.
    scene.body.SetNumBones(0);
    scene.body.SetNumBones(3);
    skeleton.GetBone(0).SetName("BinderArm");
    skeleton.GetBone(1).SetName("BinderRoot");
    skeleton.GetBone(2).SetName("BinderHand");
    EXPECT_EQ(scene.binder.FindTarget(arm), &skeleton.GetBone(0));
    // Effect targets do not hang on the skeleton: the one made stays.
    EXPECT_EQ(scene.binder.FindTarget(tint), colour);
    // Until the next change the bone comes from the cache.
    skeleton.GetBone(0).SetName("BinderWrist");
    EXPECT_EQ(scene.binder.FindTarget(arm), &skeleton.GetBone(0));
    skeleton.MarkChanged();
    EXPECT_EQ(scene.binder.FindTarget(arm), nullptr);

    // A cached bone whose storage the skeleton has since given up is
    // forgotten without being touched.
    skeleton.GetBone(0).SetName("BinderArm");
    EXPECT_EQ(scene.binder.FindTarget(arm), &skeleton.GetBone(0));
    scene.body.SetNumBones(64);
    scene.binder.Clear();
    EXPECT_TRUE(scene.binder.cache.empty());
}

} // namespace
