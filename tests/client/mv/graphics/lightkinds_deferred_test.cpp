// The five light kinds lighting a floor through the deferred-lighting phase:
// the floor written into the G-buffer by the G-buffer include's writer, each
// light submitted into the view's display list and drawn by the phase, which
// binds the G-buffer to the light's instance and adds its light into the
// accumulation buffer, and a shadowed spot through the map the phase draws;
// pixels worked out by hand from the effects' header formulas.
#include "deferred_scene_fixture.h"

#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplplane.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"

#include <functional>

namespace {

using namespace lighttest;

// The view looks straight down from (0, 4, 0) with a field of view of 90
// degrees; Direct3D samples pixel (px, py) at clip (px / 32 - 1, 1 - py / 32),
// so it shows the floor point ((px - 32) / 8, 0, (32 - py) / 8). Colours
// reach the effects times the colour scale 0.5.
class LightKindsDeferredTest : public DeferredSceneFixture {
protected:
    void SetUp() override
    {
        DeferredSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        Aim(64, matVector3(0.0f, 4.0f, 0.0f), matVector3(0.0f, -1.0f, 0.0f), matVector3(0.0f, 0.0f, 1.0f),
            1.5707964f);
        MakeGBuffer();
        surfaces.push_back({Floor(6.0f)});
    }

public:
    Morvane::LightImpl* Point()
    {
        auto* kind = Make<Morvane::LightImplPoint>();
        Morvane::LightImplPropsPoint props;
        props.SetBoundImpl(kind);
        props.SetPosition(matVector3(0.0f, 1.0f, 0.0f));
        props.SetColor(matColor(1.0f, 0.5f, 0.25f, 1.0f));
        props.SetRange(2.0f);
        props.SetFalloffPercent(1.0f); // fades all the way: 1 - d / 2
        return kind;
    }
    // Two units above the floor shining down (+z turned by a pitch of 90).
    Morvane::LightImpl* Spot()
    {
        auto* kind = Make<Morvane::LightImplSpot>();
        Morvane::LightImplPropsSpot props;
        props.SetBoundImpl(kind);
        props.SetPosition(matVector3(0.0f, 2.0f, 0.0f));
        props.SetWorldRotation(matVector3(90.0f, 0.0f, 0.0f));
        props.SetRange(4.0f);
        props.SetPenumbraAngle(90.0f);
        props.SetConeAngle(60.0f);
        props.SetFalloffPercent(1.0f);
        return kind;
    }
    Morvane::LightImpl* Plane()
    {
        auto* kind = Make<Morvane::LightImplPlane>();
        Morvane::LightImplPropsPlane props;
        props.SetBoundImpl(kind);
        props.SetPosition(matVector3(0.0f, 2.0f, 0.0f));
        props.SetWorldRotation(matVector3(90.0f, 0.0f, 0.0f));
        props.SetWidth(4.0f);
        props.SetLength(4.0f);
        props.SetRange(4.0f);
        props.SetFalloffPercentVec(matVector3(0.5f, 0.5f, 1.0f));
        return kind;
    }
    Morvane::LightImpl* Directional()
    {
        auto* kind = Make<Morvane::LightImplDirectional>();
        Morvane::LightImplPropsDirectional props;
        props.SetBoundImpl(kind);
        props.SetDirection(matVector3(0.0f, -0.6f, 0.8f));
        props.SetColor(matColor(0.5f, 0.5f, 0.5f, 1.0f));
        return kind;
    }
    Morvane::LightImpl* Hemispheric()
    {
        auto* kind = Make<Morvane::LightImplHemispheric>();
        Morvane::LightImplPropsHemispheric props;
        props.SetBoundImpl(kind);
        props.SetColorTop(matColor(0.2f, 0.4f, 0.6f, 1.0f));
        props.SetColorBottom(matColor(1.0f, 0.0f, 0.0f, 1.0f));
        return kind;
    }
};

struct Pixel {
    int x, y;
    double r, g, b;
};

TEST_F(LightKindsDeferredTest, EachKindLightsTheFloorAsItsFormulaSays)
{
    // Each light alone, then all five in one frame, where their light adds up.
    // Worked out per kind (h: the floor point's distance from the light's foot):
    //  point at height 1, range 2, no flat part: fade = 1 - d / 2, N.L = 1 / d,
    //    so 127.5 (1, 0.5, 0.25) (1 - d / 2) / d: foot d = 1 -> 63.75; h = 0.5
    //    (d = 1.118034) -> 50.29; h = 1 (d = 1.414214) -> 26.41; h = 2.25 is
    //    beyond the volume (d = 2.46 > 1.06 x 2).
    //  spot at height 2, range 4, cone 60, penumbra 90: fade = 1 - d / 4,
    //    N.L = cos = 2 / d, cone = (cos - cos 45) / (cos 30 - cos 45):
    //    foot 127.5 x 0.5 = 63.75; h = 1 (cos 0.894427, inside the cone)
    //    127.5 x 0.440983 x 0.894427 = 50.29; h = 1.5 (d = 2.5, cos 0.8, cone
    //    0.584531) 127.5 x 0.375 x 0.584531 x 0.8 = 22.36; h = 2.25 outside.
    //  plane at height 2, box 4 x 4 x 4, fall-off (0.5, 0.5, 1): the floor is
    //    at z = 2 (fade 0.5); across, fade 1 up to |x| = 1, then down to 0 at 2:
    //    foot and (1, 0, 1) 63.75; x = 1.5 31.875; x = 2.5 outside.
    //  directional (0, -0.6, 0.8) of colour 0.5: 255 x 0.25 x 0.6 = 38.25 anywhere.
    //  hemispheric, the floor facing up: the top colour, 127.5 (0.2, 0.4, 0.6).
    const Pixel foot{32, 32, 0, 0, 0}, x05{36, 32, 0, 0, 0}, x1{40, 32, 0, 0, 0}, x15{44, 32, 0, 0, 0},
        x225{50, 32, 0, 0, 0}, x25{52, 32, 0, 0, 0}, corner{0, 0, 0, 0, 0}, x1z1{40, 24, 0, 0, 0};
    auto at = [](Pixel p, double r, double g, double b) { return Pixel{p.x, p.y, r, g, b}; };
    struct Row {
        const char* what;
        std::vector<std::function<Morvane::LightImpl*(LightKindsDeferredTest&)>> kinds;
        std::vector<Pixel> pixels;
    } rows[] = {
        {"point",
         {&LightKindsDeferredTest::Point},
         {at(foot, 63.75, 31.875, 15.94), at(x05, 50.29, 25.14, 12.57), at(x1, 26.41, 13.20, 6.60), at(x225, 0, 0, 0),
          at(corner, 0, 0, 0)}},
        {"spot",
         {&LightKindsDeferredTest::Spot},
         {at(foot, 63.75, 63.75, 63.75), at(x1, 50.29, 50.29, 50.29), at(x15, 22.36, 22.36, 22.36), at(x225, 0, 0, 0),
          at(corner, 0, 0, 0)}},
        {"plane",
         {&LightKindsDeferredTest::Plane},
         {at(foot, 63.75, 63.75, 63.75), at(x1z1, 63.75, 63.75, 63.75), at(x15, 31.875, 31.875, 31.875),
          at(x25, 0, 0, 0), at(corner, 0, 0, 0)}},
        {"directional", {&LightKindsDeferredTest::Directional}, {at(foot, 38.25, 38.25, 38.25), at(corner, 38.25, 38.25, 38.25)}},
        {"hemispheric", {&LightKindsDeferredTest::Hemispheric}, {at(foot, 25.5, 51, 76.5), at(corner, 25.5, 51, 76.5)}},
        {"all five",
         {&LightKindsDeferredTest::Point, &LightKindsDeferredTest::Spot, &LightKindsDeferredTest::Plane,
          &LightKindsDeferredTest::Directional, &LightKindsDeferredTest::Hemispheric},
         // At x = 1: 26.41 (1, 0.5, 0.25) + 50.29 + 63.75 + 38.25 + 127.5 (0.2, 0.4, 0.6).
         {at(x1, 204.2, 216.49, 235.39), at(corner, 63.75, 89.25, 114.75)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        lights.clear();
        std::vector<Morvane::LightImpl*> kinds;
        for (const auto& make : row.kinds)
            kinds.push_back(make(*this));
        ASSERT_EQ(LightFrame(kinds), 0);
        const Texels light = Accumulated();
        ASSERT_EQ(light.width, 64);
        for (const Pixel& p : row.pixels) {
            const std::array<double, 3> got = light.At(p.x, p.y);
            const double want[3] = {p.r, p.g, p.b};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[size_t(c)], want[c], 2.0) << p.x << "," << p.y << " channel " << c;
        }
    }
}

} // namespace

namespace {

// The spot above (height 2, range 4, cone 60, penumbra 90) casting a shadow:
// the phase draws its map from the scene (none here: the map keeps its clear
// value), the light keeps all its light at the foot (63.75). A caster in the
// map nearer than the floor then takes ShadowOpacity 0.75 of it: 15.94. The
// map holds 1 - depth, so a clear to red 0x80 is a caster at a projected depth
// of 0.498, in front of the floor's 0.857 (near 0.5, far 4, distance 2:
// 4 / 3.5 x (1 - 0.5 / 2)).
TEST_F(LightKindsDeferredTest, AShadowedSpotKeepsItsLightWhereNothingCastsAndLosesItsOpacityBehindACaster)
{
    Morvane::DeferredLightingPhase::SetWorldSceneManagerRetrieval(
        []() -> Morvane::WorldSceneManager* { return nullptr; });
    Morvane::LightImpl* spot = Spot();
    Morvane::LightImplPropsSpot props;
    props.SetBoundImpl(spot);
    props.SetCastsShadows(true);
    props.SetIsStatic(true);
    props.SetShadowOpacity(0.75f);
    ASSERT_EQ(LightFrame({spot}), 0);
    Morvane::DeferredLightingPhase* phase = nullptr;
    for (gfxPhaseBase* group : list->GetActiveGroups())
        if (auto* p = dynamic_cast<Morvane::DeferredLightingPhase*>(group))
            phase = p;
    ASSERT_NE(phase, nullptr);
    const Morvane::DeferredLightingPhase::ShadowRecord* record = phase->FindShadowRecord(spot->GetOwner());
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->dirty);
    EXPECT_FLOAT_EQ(record->farPlane, 4.0f);
    EXPECT_NEAR(Accumulated().At(32, 32)[0], 63.75, 2.0);

    // The static map is kept; a caster is put into it.
    effTexture& map = phase->GetShadowSlot(record->slot).texture;
    ASSERT_TRUE(map.IsValid());
    gfxRenderTarget target = gfx->GetDefaultTarget();
    target.colour = map->GetSurface();
    target.depth = nullptr;
    gfx->SetRenderTarget(0, target);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF800000u, 1.0f, 0), D3D_OK);
    gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
    ASSERT_EQ(LightFrame({spot}), 0);
    EXPECT_NEAR(Accumulated().At(32, 32)[0], 63.75 * 0.25, 2.0);
    Morvane::DeferredLightingPhase::SetWorldSceneManagerRetrieval(nullptr);
}

} // namespace
