// The graphics tools that draw or load on the software device: the cube
// capture of six coloured walls into a DXT1 file with its mip chain, that
// file as the global environment texture, a body's screen rectangle and the
// wait for pending asset loads.
#include "support/asset_test_support.h"
#include "support/effect_instance_fixture.h"
#include "support/empty_piece.h"

#include "client/mv/graphics/graphicsutil.h"
#include "compat/d3d9/refdevice.h"
#include "compat/win32/wintypes.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matD3DX.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Morvane::GraphicsUtil;

// Where the capture's camera stands; the walls are 10 away on every side.
const matVector3 kEye(1.0f, 2.0f, 3.0f);

// Each wall's colour, by Direct3D cube face (+X, -X, +Y, -Y, +Z, -Z).
constexpr uint32_t kWallColour[6] = {0xFF0000u, 0x00FFFFu, 0x00FF00u, 0xFF00FFu, 0x0000FFu, 0xFFFF00u};

// Halves the three channels in one shift. The mask clears the bit that slides down from the
// neighbouring channel: 0xFF00FF shifted is 0x7F807F, and masked 0x7F007F.
uint32_t Halved(uint32_t rgb) { return (rgb >> 1) & 0x7F7F7Fu; }

// The walls of a box of half-size 10 around the eye, drawn by the view's one
// phase group with the device's fixed-function transforms. Every wall is
// split in two: the half a camera looking at it with the cube's up vector
// sees at the top of the picture has the wall's colour, the other half
// half of it. The group also keeps each camera it drew for.
class Walls : public gfxPhaseBase {
public:
    explicit Walls(gfxView* view) : gfxPhaseBase(view), m_view(view) {}
    float GetSortKey() override { return 1.0f; }
    void ResetPieceList() override {}
    void BeginPieceList() override {}
    // The entry is ignored. It only has to exist for the display list to call RenderPieceList,
    // which draws the walls from its own vertices.
    int AddPieceInstance(gfxDisplayListEntry*) override { return 1; }
    void EndPieceList() override {}
    int RenderPieceList() override
    {
        // Stored by value: the capture turns this same camera for the next face, so a reference
        // would end up showing only the last state.
        cameras.push_back(m_view->GetCamera());
        IDirect3DDevice9* d = gfxDevice::Get()->GetD3DDevice();
        matMatrix4x4 identity;
        identity.SetIdentity();
        d->SetTransform(D3DTS_WORLD, matD3DX(&identity));
        // The view transform takes world space into camera space, hence the inverse of the
        // camera's own matrix.
        d->SetTransform(D3DTS_VIEW, matD3DX(&m_view->GetCamera().GetInverseMatrix()));
        d->SetTransform(D3DTS_PROJECTION, matD3DX(&m_view->GetProjection()));
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_ZENABLE, TRUE);
        d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        // The corners are built by one rule for all six walls, so their winding differs from wall
        // to wall and culling would drop some of them.
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        d->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
        // With null shaders the device falls back to the fixed-function transforms set above, and
        // the stage states pass the vertex colour through unchanged.
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        d->SetTexture(0, nullptr);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        const std::vector<Vertex> v = Triangles();
        const HRESULT hr = d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(), sizeof(Vertex));
        // DrawPrimitiveUP leaves stream 0 unset on the device, so the cached stream state no
        // longer holds and is cleared.
        gfxStreamState::Get().Clear();
        return hr == D3D_OK ? 0 : -1;
    }

    std::vector<matTransform> cameras;

private:
    // The layout has to match D3DFVF_XYZ | D3DFVF_DIFFUSE: three floats, then the packed colour,
    // 16 bytes in all.
    struct Vertex {
        float x, y, z;
        DWORD colour;
    };
    // Builds 6 walls of 2 halves with 6 vertices each: 72 vertices, 24 triangles.
    static std::vector<Vertex> Triangles()
    {
        std::vector<Vertex> out;
        // Wall `face` at axis a = sign * 10; the split runs across axis s,
        // the top half lying on the side `top` (+1 or -1) of it.
        struct Wall {
            int axis;
            float sign;
            int split;
            float top;
        } walls[6] = {{0, 1, 1, 1}, {0, -1, 1, 1}, {1, 1, 2, -1}, {1, -1, 2, 1}, {2, 1, 1, 1}, {2, -1, 1, 1}};
        for (int face = 0; face < 6; ++face) {
            const Wall& w = walls[face];
            // The axes 0, 1 and 2 add up to 3, so taking away the wall's axis and the split axis
            // leaves the third. For +Y that is 3 - 1 - 2 = 0, the x axis.
            const int other = 3 - w.axis - w.split;
            for (int half = 0; half < 2; ++half) {
                // Half 0 covers 0 to 10 along the split axis, half 1 covers -10 to 0.
                const float from = half == 0 ? 0.0f : -10.0f, to = half == 0 ? 10.0f : 0.0f;
                // Picks the half on the top side. For +Y top is -1, so half 1, on the negative z
                // side, gets the full colour, in line with that face's up vector (0, 0, -1).
                const bool upper = (half == 0) == (w.top > 0);
                const DWORD colour = 0xFF000000u | (upper ? kWallColour[face] : Halved(kWallColour[face]));
                // Places a point of the wall by its position along the split axis (s) and the
                // remaining axis (o), measured from the eye so that the box is centred on the
                // camera.
                auto corner = [&](float s, float o) {
                    float p[3];
                    p[w.axis] = w.sign * 10.0f;
                    p[w.split] = s;
                    p[other] = o;
                    return Vertex{kEye.x + p[0], kEye.y + p[1], kEye.z + p[2], colour};
                };
                // The corners go round the rectangle, so a-b-c and a-c-d share the diagonal a-c
                // and cover it without gap or overlap.
                const Vertex a = corner(from, -10), b = corner(to, -10), c = corner(to, 10), d = corner(from, 10);
                out.insert(out.end(), {a, b, c, a, c, d});
            }
        }
        return out;
    }
    gfxView* m_view;
};

// Answers -1 to every name and effect, so the walls' group is reached only through an id made by
// hand, as WallScene does.
class WallsMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    int16_t MapName(const char*) override { return -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = "walls"; }
    gfxPhaseBase* CreateGroup(gfxView* view) override { return last = new Walls(view); }
    // The group made most recently, not owned here. It stays null until a display list asks for
    // the group, which the tests use to tell whether anything was drawn.
    Walls* last = nullptr;
};

// Puts one entry into the walls' group, so that the display list draws it.
class WallScene : public gfxEnvironment {
public:
    int Submit(gfxDisplayList& list) override
    {
        effEffect e;
        auto* impl = new effEffectImpl;
        // Group 0, sub-phase 0: the walls' mapper is the only one registered, so its group has
        // index 0.
        impl->SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        e.SetImpl(impl);
        // The technique is a made-up address that must not be dereferenced. That works because
        // Walls never looks at the entry it is given.
        list.AddPiece(e, &m_piece, nullptr, nullptr, reinterpret_cast<effTechnique*>(uintptr_t(0x1000)), nullptr);
        return 0;
    }
    int IntersectRay(int, gfxPickRecord&, void*) override { return 0; }

private:
    mvtest::EmptyPiece m_piece;
};

// The parameter name has to agree with the one that GlobalEnvTexture looks up below.
const char* const kGlobalEffect = "shared textureCUBE gGlobalEnvTexture;\n"
                                  "technique T < string VertexDecl = \"position0 float3\"; > { pass P0 { } }\n";

// Sets up a gfxDevice on the fixture's software device, with a phase manager whose single group
// draws the walls. Tests that need the global effect load it themselves with LoadGlobalEffect.
class GraphicsToolsDevice : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        // A further reference for the gfxDevice built on dev, apart from the one the base fixture
        // holds.
        dev->AddRef();
        // An empty maker brings the device up without its usual components. The maker is shared by
        // the whole class, so it is set back to null right after construction.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        gfx->GetPresentParameters() = params;
        // The factory is made only if there is none yet, so declarations may stay null, and
        // TearDown then leaves the existing factory alone.
        if (!effVertexDeclFactory::GetInstance())
            declarations = std::make_unique<effVertexDeclFactory>();
        phases = std::make_unique<gfxPhaseManager>();
        // A plain pointer kept for reading the last group; the mapper is handed to the manager and
        // not deleted here.
        phases->AddMapper(mapper = new WallsMapper);
    }
    void TearDown() override
    {
        // The effect, the phases and the declarations go while the device still exists, the
        // gfxDevice follows, and the base fixture comes last.
        global.reset();
        phases.reset();
        declarations.reset();
        // The loop runs over a copy of the list, so an observer that takes itself off during the
        // call cannot upset it. They are told of the loss so that they let go of device resources
        // before the device is deleted.
        for (gfxDevice::Observer* o : std::vector<gfxDevice::Observer*>(gfx->GetObservers()))
            o->OnLostDevice();
        delete gfx;
        gfx = nullptr;
        InstanceFixture::TearDown();
    }
    void LoadGlobalEffect()
    {
        AddEffect("envglobal.fx", kGlobalEffect);
        global = std::make_unique<effGlobalEffect>();
        // A failed ASSERT here returns only from this helper; the calling test carries on.
        ASSERT_EQ(global->Load(assId("envglobal.fx")), 0);
    }
    // Returns a borrowed pointer, good for comparing and for reading as long as the effect holds
    // the texture.
    IDirect3DBaseTexture9* GlobalEnvTexture() const
    {
        ID3DXEffect* fx = global->GetDeviceEffect()->GetEffect();
        IDirect3DBaseTexture9* t = nullptr;
        EXPECT_EQ(fx->GetTexture(fx->GetParameterByName(nullptr, "gGlobalEnvTexture"), &t), D3D_OK);
        if (t)
            t->Release(); // the effect keeps its own reference
        return t;
    }
    // A file that cannot be opened gives an empty string, not an error.
    static std::string FileBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    gfxDevice* gfx = nullptr;
    std::unique_ptr<effVertexDeclFactory> declarations;
    std::unique_ptr<gfxPhaseManager> phases;
    std::unique_ptr<effGlobalEffect> global;
    WallsMapper* mapper = nullptr;
};

// Channel-wise within `tolerance` (DXT1 keeps 5 and 6 bits a channel).
::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance)
{
    // Shifts 0, 8 and 16 are blue, green and red; alpha is not compared.
    for (int shift : {0, 8, 16}) {
        const int g = int(got >> shift & 0xFF), w = int(want >> shift & 0xFF);
        if (std::abs(g - w) > tolerance) {
            char text[64];
            std::snprintf(text, sizeof text, "%06X is not near %06X", unsigned(got & 0xFFFFFFu), unsigned(want));
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// Size, field of view and camera direction are deliberately unlike what a 90-degree square cube
// face needs, so a value the capture failed to restore would show.
TEST_F(GraphicsToolsDevice, SixWallsBecomeADxt1CubeWithItsMipChainAndTheViewIsPutBack)
{
    WallScene scene;
    gfxView view;
    view.SetEnvironment(&scene);
    view.SetSize(40, 30);
    view.SetNearPlane(1.0f);
    view.SetFarPlane(100.0f);
    view.SetFieldOfView(1.0f);
    matQuaternion turned;
    matQuaternionFromDirection(matVector3(0.6f, 0.0f, 0.8f), matVector3(0, 1, 0), turned);
    view.GetCamera().SetOrientation(turned);
    view.GetCamera().SetPosition(kEye);
    // The view's target and the device's target are two different textures, so putting back the
    // one cannot be mistaken for putting back the other.
    effTexture own;
    ASSERT_EQ(own.Create(40, 30, D3DFMT_A8R8G8B8, 1,
                         effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                         D3DPOOL_DEFAULT),
              0);
    view.SetRenderTarget(own, 0);
    // What the device drew into before.
    effTexture screen;
    ASSERT_EQ(screen.Create(40, 30, D3DFMT_A8R8G8B8, 1,
                            effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                            D3DPOOL_DEFAULT),
              0);
    // A copy of the default target with only its colour surface exchanged.
    gfxRenderTarget before = gfx->GetDefaultTarget();
    before.colour = screen->GetSurface();
    ASSERT_TRUE(gfx->SetRenderTarget(0, before));
    IDirect3DSurface9* boundBefore = gfx->GetRenderTargetCache().targets[0];
    ASSERT_EQ(boundBefore, screen->GetSurface());

    // With an empty name the file is named from the number, here CubeEnvMap3.dds.
    ASSERT_EQ(GraphicsUtil::CaptureCubeEnvMap(&view, "", 3), 0);

    // Put back: field of view, camera, size, the view's target and the device's.
    EXPECT_FLOAT_EQ(view.GetFieldOfView(), 1.0f);
    EXPECT_EQ(view.GetWidth(), 40);
    EXPECT_EQ(view.GetHeight(), 30);
    EXPECT_EQ(view.GetRenderTarget(0).Get(), own.Get());
    EXPECT_EQ(gfx->GetRenderTargetCache().targets[0], boundBefore);
    const matQuaternion& q = view.GetCamera().GetOrientation();
    // The dot product of two unit quaternions is 1 when they are the same rotation, which checks
    // all four components at once.
    EXPECT_NEAR(q.x * turned.x + q.y * turned.y + q.z * turned.z + q.w * turned.w, 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(view.GetCamera().GetPosition().z, kEye.z);

    // Six views from the eye in the capture's order, each looking along its
    // axis with its up vector.
    ASSERT_NE(mapper->last, nullptr);
    std::vector<matTransform>& cameras = mapper->last->cameras;
    ASSERT_EQ(cameras.size(), 6u);
    // The capture's order is +Z, +X, -Z, -X, +Y, -Y, not the Direct3D face order that kWallColour
    // uses.
    const float looks[6][3] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    const float ups[6][3] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int i = 0; i < 6; ++i) {
        // Turning the local z and y axes by the camera's transform gives its look and up
        // directions in the world.
        const matVector3 look = cameras[size_t(i)].RotateVector(matVector3(0, 0, 1));
        const matVector3 up = cameras[size_t(i)].RotateVector(matVector3(0, 1, 0));
        EXPECT_NEAR((look - matVector3(looks[i][0], looks[i][1], looks[i][2])).Magnitude(), 0.0f, 1e-5f) << i;
        EXPECT_NEAR((up - matVector3(ups[i][0], ups[i][1], ups[i][2])).Magnitude(), 0.0f, 1e-5f) << i;
        EXPECT_NEAR((cameras[size_t(i)].GetPosition() - kEye).Magnitude(), 0.0f, 1e-5f) << i;
    }

    // The file: a DXT1 cube of 512 with ten levels. Every face shows its
    // wall, the top half in full colour; the last level averages the two.
    const std::string file = "CubeEnvMap3.dds";
    ASSERT_TRUE(std::filesystem::exists(file));
    D3DXIMAGE_INFO info = {};
    IDirect3DCubeTexture9* cube = nullptr;
    // Decoded to A8R8G8B8 in system memory so that texels can be locked and read as 32-bit values,
    // with size and levels taken from the file and no filtering. info still describes the file
    // itself, which is why it reports DXT1.
    ASSERT_EQ(D3DXCreateCubeTextureFromFileExA(dev, file.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0,
                                               D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE,
                                               D3DX_FILTER_NONE, 0, &info, nullptr, &cube),
              D3D_OK);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.Width, 512u);
    // Halving 512 down to 1 gives 512, 256, 128 and so on to 1: ten levels, the last being level
    // 9.
    EXPECT_EQ(info.MipLevels, 10u);
    ASSERT_EQ(cube->GetLevelCount(), 10u);
    // Pitch counts bytes, so the row is found on a byte pointer before x indexes 32-bit texels.
    auto texel = [&](int face, UINT level, int x, int y) {
        D3DLOCKED_RECT locked = {};
        EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const uint32_t v =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch)[x];
        cube->UnlockRect(D3DCUBEMAP_FACES(face), level);
        return v;
    };
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE("face " + std::to_string(face));
        const uint32_t full = kWallColour[face], half = Halved(full);
        // The split runs through row 256, the middle of the face. The samples keep at least 44
        // rows away from it, so no compressed block holding both colours is read.
        static const int kUpper[3][2] = {{256, 100}, {100, 128}, {400, 200}};
        static const int kLower[3][2] = {{256, 400}, {100, 300}, {400, 480}};
        for (const auto& xy : kUpper)
            EXPECT_TRUE(Near(texel(face, 0, xy[0], xy[1]), full, 8)) << xy[0] << "," << xy[1];
        for (const auto& xy : kLower)
            EXPECT_TRUE(Near(texel(face, 0, xy[0], xy[1]), half, 8)) << xy[0] << "," << xy[1];
        // The rounded mean of the two halves for each channel: 255 and 127 give (255 + 127 + 1) /
        // 2 = 191. The single texel of level 9 should come close to it.
        uint32_t mean = 0;
        for (int shift : {0, 8, 16})
            mean |= uint32_t(((full >> shift & 0xFF) + (half >> shift & 0xFF) + 1) / 2) << shift;
        EXPECT_TRUE(Near(texel(face, 9, 0, 0), mean, 10));
    }
    cube->Release();

    // The same file as the global environment texture (".dds" added).
    LoadGlobalEffect();
    // Assets are read through the resolver, not from disk, so the captured file's bytes are handed
    // to it under the same name.
    resolver->files[file] = FileBytes(file);
    // A valid image, but a flat one and not a cube, so that loading it has to fail on its type.
    resolver->files["flat.dds"] = efftest::SolidDds(4, 4, 0xFF00FF00);
    ASSERT_EQ(GraphicsUtil::LoadGlobalEnvironmentCube("CubeEnvMap3"), 0);
    IDirect3DBaseTexture9* env = GlobalEnvTexture();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetType(), D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(env->GetLevelCount(), 10u);
    // Failures answer -1 and leave the texture there.
    for (const char* name : {"nowhere", "flat.dds", "../CubeEnvMap3", "/tmp/CubeEnvMap3.dds", ""}) {
        // The names stand for a missing file, a texture that is no cube, a path to the parent
        // folder, an absolute path and an empty name.
        EXPECT_EQ(GraphicsUtil::LoadGlobalEnvironmentCube(name), -1) << name;
        EXPECT_EQ(GlobalEnvTexture(), env) << name;
    }
    // View and device still refer to textures local to this test, so both are moved off them
    // before own and screen are destroyed.
    view.ReleaseRenderTargets(-1);
    gfx->SetRenderTarget(0, gfx->GetDefaultTarget());
}

// The three calls differ in one thing each: no view, a name leading to the parent folder, an
// absolute path. Each answers -1.
TEST_F(GraphicsToolsDevice, ACaptureWithoutAViewOrWithAnUnsafeNameWritesNothing)
{
    WallScene scene;
    gfxView view;
    view.SetEnvironment(&scene);
    view.SetSize(16, 16);
    EXPECT_EQ(GraphicsUtil::CaptureCubeEnvMap(nullptr, "harbour", -1), -1);
    EXPECT_EQ(GraphicsUtil::CaptureCubeEnvMap(&view, "../harbour", -1), -1);
    EXPECT_EQ(GraphicsUtil::CaptureCubeEnvMap(&view, "/tmp/harbour", -1), -1);
    // The walls' group is made on demand for a display list, so a null pointer shows that the
    // capture stopped before rendering.
    EXPECT_EQ(mapper->last, nullptr); // nothing drawn
    EXPECT_FALSE(std::filesystem::exists("harbour.dds"));
    EXPECT_FALSE(std::filesystem::exists("../harbour.dds"));
    EXPECT_EQ(view.GetWidth(), 16);
}

void ExpectRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom)
{
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

// The body sits at z = 10 with scale 2, so the local vertex (1, -1, 0) is (2, -2, 10) in the world
// and lands on 32 * 1.2 = 38.4 in both directions, rounded to 38.
TEST_F(GraphicsToolsDevice, AScreenRectangleBoundsTheVerticesTheTrianglesName)
{
    // Camera at the origin looking along +z, 90 degrees on a square view:
    // (x, y, z) lands on pixel (32 (1 + x/z), 32 (1 - y/z)), rounded.
    gfxView view;
    view.SetSize(64, 64);
    view.SetNearPlane(1.0f);
    view.SetFarPlane(100.0f);
    view.SetFieldOfView(1.5707963f);
    gfxBody body;
    body.EditTransform(0xFFFFFFFFu).SetPosition(matVector3(0, 0, 10));
    body.EditTransform(0xFFFFFFFFu).SetUniformScale(2.0f);
    // Every piece gets the same five vertices; only the index list decides which of them count.
    auto piece = [](const std::vector<uint16_t>& indices) {
        // World (-2,-2,10) (2,-2,10) (-2,2,10) (6,4,10) and one far off.
        const float v[5][3] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {3, 2, 0}, {-40, 40, 0}};
        gfxVertexBuffer stream;
        EXPECT_EQ(stream.Create(effVertexDecl(D3DFVF_XYZ), 5, gfxBufferManaged, nullptr), 0);
        // Five vertices of 12 bytes, three floats each, matching the position-only declaration.
        EXPECT_EQ(stream.SetData(v, 5, 12), 0);
        gfxIndexBuffer index;
        EXPECT_EQ(index.Create(uint32_t(indices.size()), gfxBufferManaged, nullptr), 0);
        EXPECT_EQ(index.SetData(indices.data(), uint32_t(indices.size())), 0);
        auto* p = new gfxGeometryPiece;
        // Three indices make a triangle. Both buffer objects end with this lambda, so the piece
        // has to keep hold of the buffers itself.
        EXPECT_EQ(p->SetGeometry(stream.Get(), index.Get(), int(indices.size() / 3), gfxFaceTriList, 0), 0);
        return p;
    };
    // Filled with other numbers first, so that the zero checked below shows the rectangle is
    // cleared even when the answer is false.
    RECT rect = {1, 2, 3, 4};
    EXPECT_FALSE(GraphicsUtil::ComputeBodyScreenRect(&body, &view, rect)); // no pieces
    EXPECT_EQ(rect.right, 0);
    body.AddPiece(piece({0, 1, 2}));
    ASSERT_TRUE(GraphicsUtil::ComputeBodyScreenRect(&body, &view, rect));
    // x: 32 * 0.8 = 25.6 and 32 * 1.2 = 38.4; y the same; vertices 3 and 4 unnamed.
    ExpectRect(rect, 26, 26, 38, 38);
    // Vertex 3 widens the rectangle to the right and upwards. Vertex 4 would land at x = 32 * (1 -
    // 8) = -224, so it would show at once if unnamed vertices were counted.
    body.AddPiece(piece({1, 3, 2}));
    ASSERT_TRUE(GraphicsUtil::ComputeBodyScreenRect(&body, &view, rect));
    // (6, 4, 10): x 32 * 1.6 = 51.2, y 32 * 0.6 = 19.2.
    ExpectRect(rect, 26, 19, 51, 38);
    EXPECT_FALSE(GraphicsUtil::ComputeBodyScreenRect(nullptr, &view, rect));
    EXPECT_FALSE(GraphicsUtil::ComputeBodyScreenRect(&body, nullptr, rect));
}

// Counts through a pointer, since the callback holds its own copy of this object and a plain
// member would count in that copy.
struct Count {
    int* runs;
    void operator()() { ++*runs; }
};

TEST_F(GraphicsToolsDevice, FinishingPendingLoadsWaitsForTheLoadsAndRunsTheirCallbacks)
{
    resolver->files["held.bin"] = "held";
    using Meta = assHandleMetaInterfaceT<assBaseGeneric>;
    assHandleBase held;
    ASSERT_EQ(held.Bind(assId("held.bin"), &Meta::Instance(), nullptr, 0), 0);
    // The loader is held inside the read until a while after the call began.
    journal.gateClosed = true;
    // With the gate closed the loader stays inside the read, so the load is certain to be pending
    // when the callback is added.
    held.LoadWithPriority(1);
    int runs = 0;
    assAsyncLoadManager::Instance().Add(&held, new assAsyncLoadManager::Callback<Count>(Count{&runs}));
    EXPECT_EQ(runs, 0);
    // FinishPendingLoads blocks this thread, so the gate has to be opened from another one.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        journal.gateClosed = false;
    });
    GraphicsUtil::FinishPendingLoads();
    // Read before the join: after it the gate is open in any case, and the check would no longer
    // prove that the call had waited.
    const bool openedFirst = !journal.gateClosed.load();
    // A thread still joinable when destroyed ends the program, so the join comes before the
    // checks.
    opener.join();
    EXPECT_TRUE(openedFirst);
    // Once exactly: the callback was neither skipped nor run again when the queue emptied.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(held.IsLoaded());
    EXPECT_TRUE(assAsyncLoadManager::Instance().IsEmpty());
    EXPECT_EQ(effEffectImpl::GetPendingCount(), 0u);
    held.Reset();
}

} // namespace
