// Shadow maps drawn from the world scene: scene bodies of a caster material
// in the world scene manager's tree, drawn by the deferred-lighting phase's
// shadow view through the engine's opaque group in deferred frames on the
// software device; the R32F texels of a spot light's map and of a point
// light's cube map read back against values worked out by hand.
#include "deferred_scene_fixture.h"

#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"

#include <cmath>

namespace {

using namespace lighttest;
using Morvane::SceneBody;

class ShadowMapSceneTest : public ShadowSceneFixture {
protected:
    void SetUp() override
    {
        ShadowSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The main view only has to be a deferred one; the maps are drawn
        // from the lights.
        Aim(16, matVector3(0.0f, 0.0f, -10.0f), matVector3(0.0f, 0.0f, 1.0f), matVector3(0.0f, 1.0f, 0.0f),
            1.5707964f);
        MakeGBuffer();
    }
    Morvane::DeferredLightingPhase* Phase()
    {
        for (gfxPhaseBase* group : list->GetActiveGroups())
            if (auto* p = dynamic_cast<Morvane::DeferredLightingPhase*>(group))
                return p;
        return nullptr;
    }
    // The light's map after the frame; null without one.
    effTextureImpl* MapOf(Morvane::LightImpl* light)
    {
        Morvane::DeferredLightingPhase* phase = Phase();
        const Morvane::DeferredLightingPhase::ShadowRecord* record =
            phase ? phase->FindShadowRecord(light->GetOwner()) : nullptr;
        EXPECT_TRUE(record && !record->dirty && record->slot >= 0);
        return record && record->slot >= 0 ? phase->GetShadowSlot(record->slot).texture.Get() : nullptr;
    }
};

TEST_F(ShadowMapSceneTest, ABoxInFrontOfASpotHoldsItsDepthWhereItCoversAndTheClearValueElsewhere)
{
    // The spot at the origin shines along +z: penumbra 90 degrees (the
    // map's field of view), range 4, quality 2, so the map is 128 texels
    // (n = 2 x 4 x tan 45 / 0.1016 = 78, one step), near 0.5, far 4.
    // The box spans x 0..1, y -0.5..0.5, z 2..3: its front face at z = 2
    // covers x / z in 0..0.5 and y / z in -0.25..0.25 of the map, screen
    // x 64..96 (x grows to the right) and y 48..80; the device samples
    // pixels at whole screen coordinates and takes left and top edges, so
    // texel columns 64..95 and rows 48..79. Its sides lie behind it or
    // edge-on. Projected depth there: q (1 - near / z) with
    // q = 4 / 3.5, = 6 / 7, so the texels hold 1 / 7; the rest keeps the
    // clear value 0 (black).
    struct Row {
        const char* what;
        bool casts, actor, staticLight, covered;
    } rows[] = {
        {"a caster", true, false, true, true},
        {"a body that casts no shadow", false, false, true, false},
        {"an actor, in a static light's map", true, true, true, false},
        {"an actor, in a dynamic light's map", true, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        scene->DestroyAllBodies();
        scene->GetBodyContainer()->ResetBSP();
        SceneBody* box = Caster(matVector3(0.0f, -0.5f, 2.0f), matVector3(1.0f, 0.5f, 3.0f));
        box->BitFlagSet(SceneBody::eBitCastsShadow, row.casts);
        box->BitFlagSet(SceneBody::eBitActor, row.actor);
        BuildTree();
        lights.clear();
        auto* spot = Make<Morvane::LightImplSpot>();
        Morvane::LightImplPropsSpot props;
        props.SetBoundImpl(spot);
        props.SetPosition(matVector3(0.0f, 0.0f, 0.0f));
        props.SetRange(4.0f);
        props.SetPenumbraAngle(90.0f);
        props.SetConeAngle(60.0f);
        props.SetCastsShadows(true);
        props.SetShadowQuality(2);
        props.SetIsStatic(row.staticLight);
        ASSERT_EQ(LightFrame({spot}), 0);
        effTextureImpl* map = MapOf(spot);
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->GetFormat(), D3DFMT_R32F);
        ASSERT_EQ(map->GetWidth(), 128);
        const std::vector<float> texels = MapTexels(map->GetSurface(), 128);
        int wrong = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                const bool inside = row.covered && x >= 64 && x <= 95 && y >= 48 && y <= 79;
                const float want = inside ? 1.0f / 7.0f : 0.0f;
                const float got = texels[size_t(y) * 128 + size_t(x)];
                if (std::fabs(got - want) > 1e-5f && wrong++ < 5)
                    ADD_FAILURE() << "texel " << x << "," << y << " holds " << got << ", not " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// How the device picks a cube face and a texel for a direction (the
// major axis ma names the face; sc and tc are the face's coordinates):
//   +X: sc -z, tc -y   -X: sc +z, tc -y   +Y: sc +x, tc +z
//   -Y: sc +x, tc -z   +Z: sc +x, tc -y   -Z: sc -x, tc -y
// u = (sc / |ma| + 1) / 2, v = (tc / |ma| + 1) / 2.
struct CubeTexel {
    int face;
    float u, v;
};
CubeTexel LookUp(const matVector3& d)
{
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    if (ax >= ay && ax >= az)
        return d.x > 0 ? CubeTexel{D3DCUBEMAP_FACE_POSITIVE_X, (-d.z / ax + 1) / 2, (-d.y / ax + 1) / 2}
                       : CubeTexel{D3DCUBEMAP_FACE_NEGATIVE_X, (d.z / ax + 1) / 2, (-d.y / ax + 1) / 2};
    if (ay >= az)
        return d.y > 0 ? CubeTexel{D3DCUBEMAP_FACE_POSITIVE_Y, (d.x / ay + 1) / 2, (d.z / ay + 1) / 2}
                       : CubeTexel{D3DCUBEMAP_FACE_NEGATIVE_Y, (d.x / ay + 1) / 2, (-d.z / ay + 1) / 2};
    return d.z > 0 ? CubeTexel{D3DCUBEMAP_FACE_POSITIVE_Z, (d.x / az + 1) / 2, (-d.y / az + 1) / 2}
                   : CubeTexel{D3DCUBEMAP_FACE_NEGATIVE_Z, (-d.x / az + 1) / 2, (-d.y / az + 1) / 2};
}

TEST_F(ShadowMapSceneTest, ACasterOnEachAxisLandsInThatCubeFaceOnlyWhereTheDeviceLooksItUp)
{
    // A point light at the origin, range 5, quality 0: a cube of 64 texels
    // a face, near 0.05, far 5. A box 0.5 wide centred 2 along one axis and
    // off it by 0.6 and 0.3 along the others (so that a face turned or
    // mirrored shows): its near side at 1.75 along the axis. The texel the
    // device looks up for the box's centre holds 1 - distance / far, the
    // distance to the near side along the ray the face's view drew the
    // texel with, 1.75 sqrt(1 + s^2 + t^2): the device samples pixels at
    // whole screen coordinates, so texel (i, j) of 64 has the face
    // coordinates (s, t) = (2i / 64 - 1, 2j / 64 - 1). The texel mirrored
    // through the face's centre and all five other faces keep the clear
    // value 0.
    const matVector3 centres[] = {
        {0.3f, 0.6f, 2.0f},  {2.0f, 0.6f, 0.3f},  {0.3f, 0.6f, -2.0f},
        {-2.0f, 0.6f, 0.3f}, {0.6f, 2.0f, 0.3f}, {0.6f, -2.0f, 0.3f},
    };
    constexpr int kSize = 64;
    auto* point = Make<Morvane::LightImplPoint>();
    Morvane::LightImplPropsPoint props;
    props.SetBoundImpl(point);
    props.SetPosition(matVector3(0.0f, 0.0f, 0.0f));
    props.SetRange(5.0f);
    props.SetCastsShadows(true);
    props.SetShadowQuality(0);
    props.SetIsStatic(false); // drawn again every frame
    for (const matVector3& c : centres) {
        SCOPED_TRACE(::testing::Message() << "caster at " << c.x << "," << c.y << "," << c.z);
        scene->DestroyAllBodies();
        scene->GetBodyContainer()->ResetBSP();
        Caster(c - matVector3(0.25f, 0.25f, 0.25f), c + matVector3(0.25f, 0.25f, 0.25f));
        BuildTree();
        ASSERT_EQ(LightFrame({point}), 0);
        effTextureImpl* map = MapOf(point);
        ASSERT_NE(map, nullptr);
        ASSERT_NE(map->GetFlags() & effTextureFlags::CubeTexture, 0u);
        ASSERT_EQ(map->GetWidth(), kSize);
        const CubeTexel at = LookUp(c);
        const int col = int(at.u * kSize), rowIndex = int(at.v * kSize);
        for (int face = 0; face < 6; ++face) {
            IDirect3DSurface9* surface = nullptr;
            ASSERT_EQ(map->GetCubeTexture()->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface), D3D_OK);
            const std::vector<float> texels = MapTexels(surface, kSize);
            surface->Release();
            int covered = 0;
            for (float t : texels)
                covered += t != 0.0f;
            if (face != at.face) {
                EXPECT_EQ(covered, 0) << "face " << face;
                continue;
            }
            EXPECT_GT(covered, 0);
            const float s = 2.0f * float(col) / kSize - 1.0f, t = 2.0f * float(rowIndex) / kSize - 1.0f;
            EXPECT_NEAR(texels[size_t(rowIndex) * kSize + size_t(col)], 1.0f - 1.75f * std::sqrt(1 + s * s + t * t) / 5.0f,
                        1e-4f);
            EXPECT_EQ(texels[size_t(kSize - 1 - rowIndex) * kSize + size_t(kSize - 1 - col)], 0.0f);
        }
    }
}

} // namespace
