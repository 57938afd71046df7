// Version checks, driver levels, the profile rules of technique validation,
// half floats and the projection and plane helpers.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3dx9/d3dx9core.h"
#include "compat/d3dx9/d3dx9effect.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace d3d9test;

// Checks the library's answers against tables of expected values. The validation tests compile one
// shared effect, kProfiles, and ask which of its techniques a device accepts: first on devices
// made with chosen shader profiles, then on the fixture's device with a failure injected by name.
// The math tests need no device and compare exact bits or values where the result is exact.
TEST(D3DXCore, CheckVersionAcceptsThisRuntimeAndLibraryOnly)
{
    // 0x80000020 is 32 with the top bit set, the form D3D_SDK_VERSION takes in Direct3D debug
    // builds, so it has to pass as well.
    struct Case {
        UINT d3d, d3dx;
        BOOL ok;
    } cases[] = {{32, 33, TRUE}, {0x80000020u, 33, TRUE}, {31, 33, FALSE}, {32, 32, FALSE}, {32, 34, FALSE}};
    for (const Case& c : cases)
        EXPECT_EQ(D3DXCheckVersion(c.d3d, c.d3dx), c.ok) << std::hex << c.d3d << " " << c.d3dx;
}

namespace {

// The features are set before CreateDevice so that the device is made under them. A failed
// creation is recorded and gives null, which the caller must check; otherwise the caller owns the
// one reference returned.
IDirect3DDevice9* MakeDevice(IDirect3D9* d3d, mvd3d9::ShaderProfile vs, mvd3d9::ShaderProfile ps)
{
    mvd3d9::AdapterFeatures f;
    f.vertexShaders = vs;
    f.pixelShaders = ps;
    mvd3d9::SetAdapterFeatures(d3d, f);
    D3DPRESENT_PARAMETERS pp = DeviceTest::Params(8, 8);
    IDirect3DDevice9* dev = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    return dev;
}

// The order of the techniques matters: the injection test searches onward from T2b and expects to
// meet T30 and then Fixed. Fixed names no shader, so it is valid even on an adapter without any.
const char kProfiles[] = R"(
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PS() : COLOR { return float4(1, 0, 0, 1); }
technique T20 { pass { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique T2a { pass { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_a PS(); } }
technique T2b { pass { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_b PS(); } }
technique T30 { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
technique Fixed { pass { Lighting = false; } }
)";

} // namespace

// Each pixel profile the adapter reports runs exactly the techniques of its
// hardware; the driver level and the profile name follow.
TEST(D3DXCore, ProfilesDecideValidationDriverLevelAndProfileName)
{
    using P = mvd3d9::ShaderProfile;
    // 2_a and 2_b are not steps of one ladder: each refuses the other's technique, while 3_0 takes
    // both.
    struct Case {
        P vs, ps;
        const char* profile;
        UINT level;
        bool t20, t2a, t2b, t30;
    } cases[] = {
        {P::v2_0, P::v2_0, "ps_2_0", 900, true, false, false, false},
        {P::v2_0, P::v2_a, "ps_2_a", 900, true, true, false, false},
        {P::v2_0, P::v2_b, "ps_2_b", 900, true, false, true, false},
        {P::v3_0, P::v3_0, "ps_3_0", 900, true, true, true, true},
        {P::v1_1, P::v1_1, "ps_1_4", 800, false, false, false, false},
        {P::None, P::None, nullptr, 700, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "none");
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = MakeDevice(d3d, c.vs, c.ps);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(D3DXGetDriverLevel(dev), c.level);
        const char* profile = D3DXGetPixelShaderProfile(dev);
        if (c.profile)
            EXPECT_STREQ(profile, c.profile);
        else
            EXPECT_EQ(profile, nullptr);
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* errors = nullptr;
        // Compiling must succeed on each of these devices, even the one without shaders; what the
        // hardware can run is left to ValidateTechnique. The size leaves out the string's
        // terminator.
        ASSERT_EQ(D3DXCreateEffect(dev, kProfiles, sizeof kProfiles - 1, nullptr, nullptr, 0, nullptr, &fx, &errors),
                  D3D_OK);
        auto valid = [&](const char* t) { return fx->ValidateTechnique(t) == D3D_OK; };
        EXPECT_EQ(valid("T20"), c.t20);
        EXPECT_EQ(valid("T2a"), c.t2a);
        EXPECT_EQ(valid("T2b"), c.t2b);
        EXPECT_EQ(valid("T30"), c.t30);
        EXPECT_TRUE(valid("Fixed"));
        // The effect holds a reference to the device, so it goes first; only then can the device's
        // count reach 0.
        fx->Release();
        EXPECT_EQ(dev->Release(), 0u);
        d3d->Release();
    }
    EXPECT_EQ(D3DXGetDriverLevel(nullptr), 0u);
}

TEST_F(DeviceTest, ValidationFailuresCanBeInjectedByTechnique)
{
    ID3DXEffect* fx = nullptr;
    ASSERT_EQ(D3DXCreateEffect(dev, kProfiles, sizeof kProfiles - 1, nullptr, nullptr, 0, nullptr, &fx, nullptr),
              D3D_OK);
    mvd3dx9::FailTechniqueValidation("T30");
    EXPECT_EQ(fx->ValidateTechnique("T30"), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->ValidateTechnique("T2b"), D3D_OK);
    // The search for a usable technique passes over it.
    D3DXHANDLE next = nullptr;
    // The search starts after the technique given, so T30 would be the next candidate and Fixed is
    // found only because T30 now fails.
    ASSERT_EQ(fx->FindNextValidTechnique(fx->GetTechniqueByName("T2b"), &next), D3D_OK);
    EXPECT_EQ(next, fx->GetTechniqueByName("Fixed"));
    mvd3dx9::ClearTechniqueValidationFailures();
    EXPECT_EQ(fx->ValidateTechnique("T30"), D3D_OK);
    fx->Release();
}

TEST(D3DXMath, HalfFloatsRoundToNearestEven)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Just above 1 the halves are 1/1024 apart, so 1/2048 is half a step and a tie, and 1.5/2048
    // is three quarters of a step and goes up. Below 65504 the step is 32, which puts the last tie
    // at 65504 + 16 = 65520.
    struct Case {
        float in;
        uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.5f, 0x3800},
        {65504.0f, 0x7BFF},                 // largest finite half
        {65520.0f, 0x7C00},                 // halfway above it rounds up to infinity
        {1e6f, 0x7C00},
        {-inf, 0xFC00},
        {1.0f + 1.0f / 2048, 0x3C00},       // tie: stays even
        {1.0f + 3.0f / 2048, 0x3C02},       // tie: up to even
        {1.0f + 1.5f / 2048, 0x3C01},       // above half: up
        {std::ldexp(1.0f, -24), 0x0001},    // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},    // tie with zero: even
        {std::ldexp(1.0f, -14), 0x0400},    // smallest normal
    };
    for (const Case& c : cases) {
        D3DXFLOAT16 h;
        D3DXFloat32To16Array(&h, &c.in, 1);
        EXPECT_EQ(h.value, c.half) << c.in;
    }
    // Back to 32 bits: exact for every finite half; NaN stays NaN.
    const D3DXFLOAT16 halves[] = {{0x3C01}, {0x0001}, {0x7BFF}, {0xFC00}, {0x7E00}};
    float out[5];
    D3DXFloat16To32Array(out, halves, 5);
    EXPECT_EQ(out[0], 1.0f + 1.0f / 1024);
    EXPECT_EQ(out[1], std::ldexp(1.0f, -24));
    EXPECT_EQ(out[2], 65504.0f);
    EXPECT_EQ(out[3], -inf);
    EXPECT_TRUE(std::isnan(out[4]));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    D3DXFLOAT16 h;
    D3DXFloat32To16Array(&h, &nan, 1);
    // Exponent bits all set with a zero mantissa would be infinity, so the mantissa must be
    // non-zero; which NaN it is stays open.
    EXPECT_EQ(h.value & 0x7C00, 0x7C00);
    EXPECT_NE(h.value & 0x03FF, 0);
}

TEST(D3DXMath, OrthoOffCenterMapsTheBoxCornersToClipSpace)
{
    D3DXMATRIX m;
    D3DXMatrixOrthoOffCenterLH(&m, 10, 30, -4, 6, 1, 5);
    // x is scaled by 2 / (30 - 10) and centred on 20, y is centred on 1, and depth is (z - 1) / 4,
    // so z = 3 gives 0.5 in Direct3D's depth range of 0 to 1.
    struct Case {
        D3DXVECTOR3 in;
        D3DXVECTOR3 out;
    } cases[] = {
        {{10, -4, 1}, {-1, -1, 0}},
        {{30, 6, 5}, {1, 1, 1}},
        {{20, 1, 3}, {0, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        D3DXVECTOR4 r;
        D3DXVec3Transform(&r, &c.in, &m);
        EXPECT_NEAR(r.x, c.out.x, 1e-6);
        EXPECT_NEAR(r.y, c.out.y, 1e-6);
        EXPECT_NEAR(r.z, c.out.z, 1e-6);
        EXPECT_EQ(r.w, 1.0f);
    }
}

TEST(D3DXMath, PlaneFromPointNormal)
{
    D3DXVECTOR3 p(1, 2, 3), n(0, 0, 2);
    D3DXPLANE plane;
    D3DXPlaneFromPointNormal(&plane, &p, &n);
    // d is -(p . n) = -(3 * 2) = -6; the normal keeps its length of 2.
    EXPECT_EQ(plane, D3DXPLANE(0, 0, 2, -6));
}
