// The point light on its real base with its engine point light: activity,
// the falloff distance in the effect and the engine light, the range as the
// culling sphere with its shadow projection and volume, the globe map of
// cube textures only, what marks the effect parameters, the offset from a
// body, copies between sets, an unbound set and values out of range.
#include "lightkind_fixture.h"

#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace lighttest;
using Morvane::Light;
using Morvane::LightImplPoint;
using Morvane::LightImplPropsPoint;
using Strings = std::vector<std::string>;

class PointLightTest : public BoundKindFixture<LightImplPoint, LightImplPropsPoint> {
protected:
    LightImplPoint*& point = impl;
    gfxLightImpl* Legacy() const { return point->GetLegacyLightImpl(); }
};

TEST_F(PointLightTest, IntensityAndRangeDecideWhetherTheLightIsDrawn)
{
    const struct {
        float intensity, range;
        bool active;
    } cases[] = {{0.1f, 1.0f, false}, {1.0f, 0.001f, false}, {0.2f, 0.01f, true}, {0.11f, 0.0011f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intensity);
        props.SetIntensity(c.intensity);
        props.SetRange(c.range);
        EXPECT_EQ(point->IsActive(), c.active);
        EXPECT_EQ(Submit(*point), c.active ? 1u : 0u);
    }
    // The engine light's place in the triage follows the same answer.
    EXPECT_TRUE(point->SupportsLegacyMode());
    EXPECT_TRUE(Contracts().empty());
}

// (1 - falloff percent) x range: 0.75 x 8 = 6, 0 x 8 = 0, 1 x 8 = 8.
TEST_F(PointLightTest, FalloffDistanceReachesTheEffectAndTheEngineLight)
{
    props.SetRange(8.0f);
    const struct {
        float percent, distance;
    } cases[] = {{0.25f, 6.0f}, {1.0f, 0.0f}, {0.0f, 8.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        Set(props, "FalloffPercent", std::to_string(c.percent));
        EXPECT_EQ(Engine<float>(Legacy(), "Atten1"), c.distance);
        EXPECT_EQ(Submit(*point), 1u);
        EXPECT_EQ(Raw(point->GetEffect(), "LightFalloff", 1)[0], c.distance);
        EXPECT_EQ(Raw(point->GetEffect(), "LightRange", 1)[0], 8.0f);
    }
    EXPECT_EQ(Engine<float>(Legacy(), "Range"), 8.0f);
    EXPECT_TRUE(Contracts().empty());
}

TEST_F(PointLightTest, RangeIsTheCullingSphereShadowRangeAndVolumeScale)
{
    EXPECT_EQ(props.GetRange(), 1.0f);
    Set(props, "Range", "5");
    EXPECT_EQ(std::stof(Get(props, "Range")), 5.0f);
    EXPECT_EQ(point->GetLocalBSphereRadius(), 5.0f);
    const Light::ShadowInfo shadow = point->GetShadowInfo();
    EXPECT_EQ(shadow.m_range, 5.0f);
    uint32_t bits = 0;
    std::memcpy(&bits, &shadow.m_cameraFOV, sizeof bits);
    EXPECT_EQ(bits, 0x3FC90FDBu);
    EXPECT_TRUE(shadow.m_cubeMap);
    EXPECT_TRUE(shadow.m_perspective);
    EXPECT_EQ(point->GetLightVolume().GetTransform().GetScale(), matVector3(5, 5, 5));
    EXPECT_EQ(Engine<float>(Legacy(), "Range"), 5.0f);
    // Range 0: inactive, so neither the volume nor the engine light follows.
    Set(props, "Range", "0");
    EXPECT_FALSE(point->IsActive());
    EXPECT_EQ(Submit(*point), 0u);
    EXPECT_EQ(point->GetLightVolume().GetTransform().GetScale(), matVector3(5, 5, 5));
    EXPECT_EQ(Engine<float>(Legacy(), "Range"), 5.0f);
    EXPECT_FALSE(point->GetOwner()->IsGlobal());
}

TEST_F(PointLightTest, LocalOrientationOfZerosIsTheIdentity)
{
    Set(props, "LocalOrientation", "0, 0.6, 0, 0.8");
    EXPECT_EQ(point->GetLocalQuaternion().y, 0.6f);
    Set(props, "LocalOrientation", "0, 0, 0, 0");
    const matQuaternion q = point->GetLocalQuaternion();
    EXPECT_TRUE(q.IsIdentity()) << q.x << " " << q.y << " " << q.z << " " << q.w;
}

TEST_F(PointLightTest, GlobeMapTakesCubeTexturesOnly)
{
    ServeTexture("globe_cube.dds", true);
    ServeTexture("globe_flat.dds", false);
    Set(props, "GlobeMapFile", "globe_cube.dds");
    EXPECT_EQ(Get(props, "GlobeMapFile"), "globe_cube.dds");
    ASSERT_TRUE(point->GetGlobeMap().IsValid());
    EXPECT_EQ(Submit(*point), 1u);
    EXPECT_EQ(RawInt(point->GetEffect(), "Use_Globe"), 1);
    effTextureImpl* bound = nullptr;
    EXPECT_EQ(point->GetEffect().GetTexture("Tex_Globe", &bound), 0);
    EXPECT_EQ(bound, point->GetGlobeMap().Get());
    // A two-dimensional texture and a missing file leave no globe and an
    // empty name.
    for (const char* name : {"globe_flat.dds", "missing.dds"}) {
        SCOPED_TRACE(name);
        Set(props, "GlobeMapFile", "globe_cube.dds");
        ASSERT_TRUE(point->GetGlobeMap().IsValid());
        Set(props, "GlobeMapFile", name);
        EXPECT_FALSE(point->GetGlobeMap().IsValid());
        EXPECT_EQ(Get(props, "GlobeMapFile"), "");
        EXPECT_EQ(Submit(*point), 1u);
        EXPECT_EQ(RawInt(point->GetEffect(), "Use_Globe"), 0);
    }
    // The property keeps the file part of a name; a name given to the light
    // that leaves the asset folders is refused without a look.
    Set(props, "GlobeMapFile", "../textures/globe_cube.dds");
    EXPECT_EQ(Get(props, "GlobeMapFile"), "globe_cube.dds");
    for (const char* name : {"../globe_cube.dds", "/globe_cube.dds", "a/../../globe_cube.dds"}) {
        SCOPED_TRACE(name);
        point->SetGlobeMapFile(name);
        EXPECT_FALSE(point->GetGlobeMap().IsValid());
        EXPECT_EQ(point->GetGlobeMapFile(), "");
    }
    // An empty name releases the globe.
    Set(props, "GlobeMapFile", "globe_cube.dds");
    Set(props, "GlobeMapFile", "");
    EXPECT_FALSE(point->GetGlobeMap().IsValid());
    EXPECT_EQ(Submit(*point), 1u);
    EXPECT_EQ(RawInt(point->GetEffect(), "Use_Globe"), 0);
}

TEST_F(PointLightTest, EffectIsWrittenOnlyWhenSomethingItShowsChanged)
{
    props.SetColor(matColor(0.5f, 0.25f, 1.0f, 1.0f));
    props.SetIntensity(2.0f);
    Set(props, "ShadowSoftness", "3");
    EXPECT_EQ(Submit(*point), 1u);
    EXPECT_FALSE(point->AreParametersDirty());
    // Colours carry the colour scale of the fixture (0.5) in red, green and blue.
    EXPECT_EQ(Raw(point->GetEffect(), "LightColor", 4), (std::vector<float>{0.25f, 0.125f, 0.5f, 1.0f}));
    EXPECT_EQ(Raw(point->GetEffect(), "LightIntensity", 1)[0], 2.0f);
    EXPECT_EQ(Raw(point->GetEffect(), "g_ShadowSoftness", 1)[0], 3.0f);
    EXPECT_EQ(Engine<matColor>(Legacy(), "Color").b, 1.0f);
    EXPECT_EQ(Engine<float>(Legacy(), "fMultiplier"), 2.0f);
    // Unchanged: nothing is written again.
    Scribble(point->GetEffect(), "LightIntensity");
    EXPECT_EQ(Submit(*point), 1u);
    EXPECT_EQ(Raw(point->GetEffect(), "LightIntensity", 1)[0], -7.0f);
    // The opacity is not the effect's; the softness is.
    Set(props, "ShadowOpacity", "0.5");
    EXPECT_FALSE(point->AreParametersDirty());
    Set(props, "ShadowSoftness", "1");
    EXPECT_TRUE(point->AreParametersDirty());
    // A view of another mode writes and queues nothing.
    EXPECT_EQ(Submit(*point, 0), 0u);
    EXPECT_TRUE(point->AreParametersDirty());
    EXPECT_EQ(Submit(*point), 1u);
    EXPECT_EQ(Raw(point->GetEffect(), "LightIntensity", 1)[0], 2.0f);
    EXPECT_EQ(Raw(point->GetEffect(), "g_ShadowSoftness", 1)[0], 1.0f);
}

// Body at (10, 0, 0) turned a quarter about +y (x goes to -z); the offset
// (0, 0, 2) turned is (2, 0, 0): world position (12, 0, 0).
TEST_F(PointLightTest, OffsetPlacesVolumeAndEngineLightAfterTheBodyTransform)
{
    const float h = std::sqrt(0.5f);
    {
        Morvane::LightImpl::WorldStateLock lock(*point);
        point->SetWorldQuaternion(matQuaternion(0.0f, h, 0.0f, h));
        Set(props, "Position", "10, 0, 0");
        // Nothing follows before the outermost unlock.
        EXPECT_EQ(Legacy()->GetTransform().GetPosition(), matVector3(0, 0, 0));
        Set(props, "Offset", "0, 0, 2");
    }
    const matVector3 legacy = Legacy()->GetTransform().GetPosition();
    const matVector3 volume = point->GetLightVolume().GetTransform().GetPosition();
    for (const matVector3& p : {legacy, volume}) {
        EXPECT_NEAR(p.x, 12.0f, 1e-5f);
        EXPECT_NEAR(p.y, 0.0f, 1e-5f);
        EXPECT_NEAR(p.z, 0.0f, 1e-5f);
    }
    EXPECT_EQ(props.GetOffset(), matVector3(0, 0, 2));
    EXPECT_EQ(props.GetPosition(), matVector3(10, 0, 0));
    EXPECT_NEAR(point->GetLightVolume().GetTransform().GetOrientation().y, h, 1e-6f);
}

TEST_F(PointLightTest, CopyFromCarriesAllButPositionNameAndId)
{
    LightImplPoint* other = Make<LightImplPoint>();
    LightImplPropsPoint source;
    source.SetBoundImpl(other);
    const Strings values = {"Offset=1, 2, 3",       "Color=0.5, 0.25, 0.125, 1", "Range=7",
                            "FalloffPercent=0.5",   "Intensity=3",               "LocalOrientation=0, 0.6, 0, 0.8",
                            "Position=4, 5, 6",     "Name=lamp",                 "Priority=2",
                            "ShadowSoftness=2"};
    for (const std::string& v : values)
        Set(source, v.substr(0, v.find('=')).c_str(), v.substr(v.find('=') + 1));
    other->SetID(5);
    point->SetName("mine");
    point->SetID(9);
    ASSERT_EQ(props.CopyFrom(source), 0);
    for (const char* name : {"Offset", "Color", "Range", "FalloffPercent", "Intensity", "LocalOrientation",
                             "Priority", "ShadowSoftness"})
        EXPECT_EQ(Get(props, name), Get(source, name)) << name;
    EXPECT_EQ(props.GetPosition(), matVector3(0, 0, 0));
    EXPECT_EQ(source.GetPosition(), matVector3(4, 5, 6));
    EXPECT_EQ(Get(props, "Name"), "mine");
    EXPECT_EQ(Get(props, "ID"), "9");
    source.SetBoundImpl(nullptr);
    EXPECT_TRUE(Contracts().empty());
}

TEST_F(PointLightTest, UnboundSetReportsInTheSettersNameAndChangesNothing)
{
    LightImplPropsPoint loose;
    ChangeReports looseReports;
    loose.AddObserver(&looseReports, 0);
    Set(loose, "Range", "5");
    EXPECT_EQ(Contracts(), (Strings{"MV_INVARIANT(IsBound()) Morvane::LightImplProps::GetBoundImpl",
                                    "MV_INVARIANT(GetImplPoint()) Morvane::LightImplPropsPoint::SetRange"}));
    EXPECT_EQ(looseReports.Take(), Strings{"Range"});
    Set(loose, "Color", "0, 0, 0, 1");
    EXPECT_EQ(Contracts(), (Strings{"MV_INVARIANT(IsBound()) Morvane::LightImplProps::GetBoundImpl",
                                    "MV_INVARIANT(GetImplPoint()) Morvane::LightImplPropsPoint::SetColor"}));
    (void)Get(loose, "Intensity");
    EXPECT_EQ(Contracts(), Strings{"MV_INVARIANT(IsBound()) Morvane::LightImplProps::GetBoundImpl"});
    EXPECT_EQ(point->GetLocalBSphereRadius(), 1.0f);
    loose.RemoveObserver(&looseReports, 0);
}

// Values from files and scripts outside the ranges: reported, then kept
// inside them, so nothing unbounded reaches the volume or the effect.
TEST_F(PointLightTest, OutOfRangeValuesAreReportedAndClamped)
{
    Set(props, "Range", "1000000.0");
    EXPECT_EQ(Contracts(), Strings{"MV_REQUIRE(radius < Light::InfiniteRadius) Morvane::LightImplPoint::SetRange"});
    EXPECT_FALSE(point->GetOwner()->IsGlobal());
    EXPECT_EQ(props.GetRange(), 999999.0f);
    Set(props, "Range", "8");
    Set(props, "FalloffPercent", "1.5");
    EXPECT_EQ(Contracts(), Strings{"MV_REQUIRE(per >= 0.0 && per <= 1.0) Morvane::LightImplPoint::SetFalloffPercent"});
    EXPECT_EQ(props.GetFalloffPercent(), 1.0f);
    props.SetColor(matColor(NAN, INFINITY, -INFINITY, 1.0f));
    props.SetIntensity(INFINITY);
    props.SetOffset(matVector3(NAN, 0.0f, 0.0f));
    EXPECT_EQ(Submit(*point), 1u);
    for (const char* name : {"LightRange", "LightFalloff", "LightIntensity"})
        EXPECT_TRUE(std::isfinite(Raw(point->GetEffect(), name, 1)[0])) << name;
    for (float c : Raw(point->GetEffect(), "LightColor", 4))
        EXPECT_TRUE(std::isfinite(c));
    const matTransform& volume = point->GetLightVolume().GetTransform();
    for (float v : {volume.GetScale().x, volume.GetPosition().x, volume.GetPosition().y})
        EXPECT_TRUE(std::isfinite(v));
    // In-range values stay as given.
    Set(props, "FalloffPercent", "0.75");
    EXPECT_EQ(props.GetFalloffPercent(), 0.75f);
    EXPECT_TRUE(Contracts().empty());
}

} // namespace

namespace {

// A 1 x 1 texture of one texel: the G-buffer of a flat floor.
effTexture Texel(D3DFORMAT format, const void* bytes, size_t size)
{
    effTexture t;
    EXPECT_EQ(t.Create(1, 1, format, 1, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
    if (t.IsValid()) {
        void* texel = t->Lock(0, 0);
        EXPECT_NE(texel, nullptr);
        if (texel) {
            std::memcpy(texel, bytes, size);
            t->Unlock();
        }
    }
    return t;
}

} // namespace

// The deferred technique over a flat G-buffer, bound as the lighting phase
// binds it, with the identity view-projection (clip space is the world):
// the floor is the plane z = 0.5 facing the eye (normal (0, 0, -1)), the
// light sits 0.2 in front of it at (0, 0, 0.3) with range 0.5 and the
// default falloff (fading from 0.375). From the effect's header, a floor
// point at horizontal distance h from the light's foot, d = sqrt(0.04 + h^2):
// fade = saturate((0.5 - d) / 0.125), N.L = 0.2 / d, so the diffuse light is
// colour x 0.5 (colour scale) x fade x 0.2 / d.
TEST_F(PointLightTest, DeferredTechniqueLightsAFlatFloorAsItsFormulaSays)
{
    props.SetColor(matColor(1.0f, 0.5f, 0.25f, 1.0f));
    props.SetRange(0.5f);
    props.SetPosition(matVector3(0.0f, 0.0f, 0.3f));
    effEffect& fx = point->GetEffect();
    const uint32_t diffuse = 0xFF808080u, normal = 0x00808000u, glow = 0;
    const float depth = 0.5f;
    effTexture g0 = Texel(D3DFMT_A8R8G8B8, &diffuse, 4), g1 = Texel(D3DFMT_R32F, &depth, 4),
               g2 = Texel(D3DFMT_A8R8G8B8, &normal, 4), g3 = Texel(D3DFMT_A8R8G8B8, &glow, 4);
    const char* const slots[4] = {"MRT_One", "MRT_Two", "MRT_Three", "MRT_Four"};
    const effTexture* targets[4] = {&g0, &g1, &g2, &g3};
    // The depth and the normals are read; targets the technique does not read
    // are not in the instance's table.
    for (int i = 0; i < 4; ++i) {
        const int index = fx.GetParameterIndexBySemantic(slots[i]);
        if (i == 1 || i == 2) {
            ASSERT_GE(index, 0) << slots[i];
        }
        if (index >= 0) {
            ASSERT_EQ(fx.SetTexture(index, targets[i]->Get()), 0) << slots[i];
        }
    }
    // Light2World: scale 0.5, at (0, 0, 0.3); ProjToLightView its inverse.
    const D3DXMATRIX world(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.3f, 1);
    const D3DXMATRIX inverse(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, -0.6f, 1);
    ASSERT_EQ(fx.SetMatrixParameter("Light2World", world), 0);
    ASSERT_EQ(fx.SetMatrixParameter("ProjToLightView", inverse), 0);
    // Bound before the submission, which takes its own reference to the instance.
    list->Reset();
    point->GetOwner()->SubmitGeometry(*list);
    ASSERT_EQ(list->GetEntries().size(), 1u);
    gfxDisplayListEntry* e = list->GetEntries()[0];
    ASSERT_STREQ(e->technique->name, "PointLight");
    ID3DXEffect* d3dx = e->effect->GetDeviceEffect()->GetEffect();
    D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    ASSERT_EQ(d3dx->SetMatrix(d3dx->GetParameterByName(nullptr, "gViewProjectionMatrix"), &identity), D3D_OK);

    effDeviceEffect* device = e->effect->GetDeviceEffect();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    ASSERT_EQ(gfx->BeginScene(), 0);
    device->SetTechnique(e->technique);
    device->Begin(0);
    e->effect->Bind();
    EXPECT_EQ(e->piece->Render(e), 0);
    device->BeginPass(0);
    effDeviceEffect::CommitActiveChanges();
    EXPECT_EQ(e->piece->DrawPrimitives(gfx), 0);
    device->EndPass();
    device->End();
    gfx->EndScene();
    const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(dev);
    list->Reset();
    const int w = int(params.BackBufferWidth), h = int(params.BackBufferHeight);
    ASSERT_EQ(pixels.size(), size_t(w) * size_t(h));
    // Pixel (px, py) has its centre at clip (px 2 / w - 1, 1 - py 2 / h), so
    // it shows that floor point.
    auto expected = [&](int px, int py, int channel) {
        const double x = px * 2.0 / w - 1.0, y = 1.0 - py * 2.0 / h;
        const double d = std::sqrt(0.04 + x * x + y * y);
        const double fade = std::clamp((0.5 - d) / 0.125, 0.0, 1.0);
        const double colour[3] = {1.0, 0.5, 0.25};
        return 255.0 * colour[channel] * 0.5 * fade * 0.2 / d;
    };
    int lit = 0;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            const uint32_t p = pixels[size_t(py) * size_t(w) + size_t(px)];
            const double got[3] = {double((p >> 16) & 0xFF), double((p >> 8) & 0xFF), double(p & 0xFF)};
            const double x = px * 2.0 / w - 1.0, y = 1.0 - py * 2.0 / h;
            const double d = std::sqrt(0.04 + x * x + y * y);
            // Beyond the volume (1.06 x range) nothing; inside the sphere's
            // coarse mesh (the octahedron's equator circle of radius
            // 0.53 cos 45deg around the foot) the formula; in between the
            // mesh decides whether the pixel is drawn.
            const double hDistance = std::sqrt(x * x + y * y);
            for (int c = 0; c < 3; ++c) {
                const double want = d > 0.53 ? 0.0 : expected(px, py, c);
                if (hDistance > 0.53 * std::sqrt(0.5) && d <= 0.53 && got[c] == 0.0)
                    continue;
                ASSERT_NEAR(got[c], want, 2.5) << px << "," << py << " channel " << c;
            }
            lit += got[0] > 0;
        }
    EXPECT_GT(lit, 0);
    // At the foot (the centre pixel) the full colour, 255 x 0.5 x (1, 0.5,
    // 0.25); about half the range from the light (h = 0.15625, d = 0.2538)
    // 0.2 / 0.2538 of it.
    const uint32_t foot = pixels[size_t(h / 2) * size_t(w) + size_t(w / 2)];
    EXPECT_NEAR(double((foot >> 16) & 0xFF), 127.5, 1.0);
    EXPECT_NEAR(double((foot >> 8) & 0xFF), 63.75, 1.0);
    EXPECT_NEAR(double(foot & 0xFF), 31.875, 1.0);
    if (w == 64 && h == 64) {
        const uint32_t atHalf = pixels[32 * 64 + 37];
        EXPECT_NEAR(double((atHalf >> 16) & 0xFF), 127.5 * 0.2 / 0.25383, 1.0);
    }
}
