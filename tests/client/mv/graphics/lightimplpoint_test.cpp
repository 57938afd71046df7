// The point light on its real base with its engine point light: activity,
// the falloff distance in the effect and the engine light, the range as the
// culling sphere with its shadow projection and volume, the globe map of
// cube textures only, what marks the effect parameters, the offset from a
// body, copies between sets, an unbound set and values out of range.
#include "lightkind_fixture.h"

#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "compat/d3dx9/d3dx9tex.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace lighttest;
using Morvane::Light;
using Morvane::LightImplPoint;
using Morvane::LightImplPropsPoint;
using Strings = std::vector<std::string>;

class PointLightTest : public BoundKindFixture<LightImplPoint, LightImplPropsPoint> {
protected:
    LightImplPoint*& point = impl;
    // A DDS file of a new texture, served under `name`.
    void ServeTexture(const std::string& name, bool cube)
    {
        IDirect3DBaseTexture9* texture = nullptr;
        if (cube) {
            IDirect3DCubeTexture9* t = nullptr;
            ASSERT_EQ(dev->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
            texture = t;
        } else {
            IDirect3DTexture9* t = nullptr;
            ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
            texture = t;
        }
        ASSERT_EQ(D3DXSaveTextureToFileA(name.c_str(), D3DXIFF_DDS, texture, nullptr), D3D_OK);
        texture->Release();
        std::ifstream in(name, std::ios::binary);
        resolver->files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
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
