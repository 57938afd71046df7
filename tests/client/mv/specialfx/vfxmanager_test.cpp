// The VFX manager and its five sub-managers on the software device's
// buffers: the vertices and indices each kind writes, worked out by hand
// from the positions given; expiry, stops and bodies leaving the world;
// refused buffers and locks; the caps on what a beam or a trail may hold;
// and the manager's order of work, its first elapsed time and its end after
// the world's. Ids are process-wide, so they are compared as differences.
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/noise.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/math/matRandom.h"
#include "shared/mv/util/log.h"
#include "../graphics/scene_fixture.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::BeamVertex;
using Morvane::SceneBody;
using Morvane::VfxManager;
using Morvane::VfxPoint;
using Morvane::VfxSegment;
using Morvane::VfxTexturedVertex;

// Stand-ins of the three effects: their parameters and vertex layouts.
const char* const kBeamFx = R"(
float4x4 gWorld : World;
texture DiffuseTexture;
float StartTime; float TileRate; float AnimRate;
float4 VS(float3 p : POSITION, float3 n : NORMAL, float4 t : TEXCOORD0, float c : TEXCOORD1) : POSITION
{ return mul(float4(p + (n + t.xyz + c) * 0.0, 1), gWorld); }
float4 PS() : COLOR { return float4(StartTime, TileRate, AnimRate, 1); }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float4 tex1 float1"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
const char* const kTexturedFx = R"(
float4x4 gWorld : World;
texture DiffuseTexture;
int SrcBlend = 5; int DestBlend = 6;
float4 VS(float3 p : POSITION, float2 t : TEXCOORD0) : POSITION { return mul(float4(p + t.x * 0.0, 1), gWorld); }
float4 PS() : COLOR { return float4(SrcBlend, DestBlend, 0, 1); }
technique T < string VertexDecl = "position0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
// A mesh's effect with the afterimages' fade.
const char* const kBlurredFx = R"(
float4x4 gWorld : World;
float Additive = 0.0;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return float4(Additive, 0, 0, 1); }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

bool Near(const matVector3& a, const matVector3& b, float tolerance = 1e-5f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

std::string Text(const matVector3& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

class VfxManagerTest : public scenetest::WorldSceneFixture {
protected:
    void SetUp() override
    {
        WorldSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        AddEffect("MVBeam.fx", kBeamFx);
        AddEffect("MVDiffMapNoLight.fx", kTexturedFx);
        AddEffect("MVSurfaceTrace.fx", kTexturedFx);
        AddEffect("blurred.fx", kBlurredFx);
        resolver->files["vfx_shadow_blob.dds"] = efftest::SolidDds(2, 2, 0xFF808080u);
        Morvane::g_MersenneTwister.Seed(4357u);
        std::srand(4357);
        Morvane::InitNoiseTables();
        ASSERT_EQ(world.Initialize(), 0);
        vfx = std::make_unique<VfxManager>(&world);
        world.AddListener(vfx.get());
    }
    void TearDown() override
    {
        if (vfx)
            world.RemoveListener(vfx.get());
        vfx.reset();
        world.DestroyAllBodies();
        mvd3d9::ClearFailures(d3d);
        WorldSceneFixture::TearDown();
    }
    int Logged(const std::string& text) const
    {
        int n = 0;
        for (const auto& l : log)
            n += l.find(text) != std::string::npos;
        return n;
    }
    // A body of one bone at p, with a connection point at its origin when
    // asked, in the world.
    SceneBody* Carrier(const matVector3& p, bool withPoint = false)
    {
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        if (withPoint) {
            engine->GetConnectionPoints().Create();
            phyCPDefinition point(new phyCPDefinitionImpl);
            point->m_id = 7;
            engine->GetConnectionPoints()->m_points.push_back(point);
        }
        engine->SetPosition(p);
        auto* body = new SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        world.AddBody(body);
        return body;
    }
    static VfxPoint OnBody(SceneBody* body, bool atPoint = false)
    {
        VfxPoint p;
        p.SetBody(body->GetGfxBody(), 0);
        if (atPoint)
            p.SetConnectionPoint(body->GetGfxBody()->GetConnectionPoints()->m_points.front().Get());
        return p;
    }
    static VfxPoint::Ptr Shared(const VfxPoint& p) { return VfxPoint::Ptr(new VfxPoint(p)); }
    static VfxSegment::Ptr Segment(const VfxPoint::Ptr& a, const VfxPoint::Ptr& b, int divisions = 1)
    {
        VfxSegment::Ptr s(new VfxSegment(a, b));
        s->Subdivide(divisions);
        return s;
    }
    int64_t Beam(const std::vector<VfxSegment::Ptr>& segments, float duration = 0.0f, float scale = 0.0f,
                 uint32_t mapping = 0)
    {
        return vfx->AddBeam(segments, assId(), duration, 1.0f, 0.0f, 1.0f, scale, 0.5f, mapping);
    }
    template <class T>
    static std::vector<T> Read(gfxVertexBufferImpl* stream, uint32_t count)
    {
        std::vector<T> out(count);
        if (!stream || count == 0)
            return {};
        const uint8_t* p = stream->Lock(0, count, D3DLOCK_READONLY);
        if (!p)
            return {};
        std::memcpy(out.data(), p, count * sizeof(T));
        stream->Unlock();
        return out;
    }
    static std::vector<uint16_t> ReadIndices(gfxIndexBufferImpl* ib, uint32_t count)
    {
        std::vector<uint16_t> out(count);
        const uint16_t* p = ib && count ? ib->Lock(0, count, D3DLOCK_READONLY) : nullptr;
        if (!p)
            return {};
        std::memcpy(out.data(), p, count * 2);
        ib->Unlock();
        return out;
    }
    gfxGeometryPiece* BeamPiece(int64_t id) { return vfx->GetBeamManager().FindBeam(id)->piece; }
    std::vector<BeamVertex> BeamVertices(int64_t id)
    {
        gfxGeometryPiece* piece = BeamPiece(id);
        return Read<BeamVertex>(piece->GetStream(0).Get(), uint32_t(piece->GetNumFaces()) * 2);
    }
    size_t BodiesInWorld()
    {
        std::vector<SceneBody*> all;
        if (world.GetBodyContainer())
            world.GetBodyContainer()->GetAllBodies(all);
        return all.size();
    }

    mvtest::ReportCapture engineReports;
    Morvane::WorldSceneManager& world = *scene;
    std::unique_ptr<VfxManager> vfx;
};

// ---- segmented beams ----

// From (0, 0, 0) to (0, 0, 10), width 0.5, the beam body at the origin: one
// piece of four vertices. Corners 0 and 2 sit at the start with the
// neighbour mirrored behind it, 1 and 3 at the end with the start as
// neighbour; the end fades to 0 unless it is a connection point. The
// texture step is 0.25 of the whole (1 / (n - 1) = 1), times the length 10
// in mapping mode 0.
TEST_F(VfxManagerTest, ATwoPointBeamIsFourVerticesOfOnePiece)
{
    struct Row {
        bool endOnPoint;
        uint32_t mapping;
        float endAlpha, step;
    } rows[] = {{false, 0, 0.0f, 2.5f}, {true, 0, 1.0f, 2.5f}, {false, 1, 0.0f, 0.25f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "end on a point " << row.endOnPoint << ", mapping " << row.mapping);
        SceneBody* end = Carrier(matVector3(0, 0, 10), true);
        VfxPoint::Ptr a = Shared(VfxPoint(matVector3(0, 0, 0)));
        VfxPoint::Ptr b = row.endOnPoint ? Shared(OnBody(end, true)) : Shared(VfxPoint(matVector3(0, 0, 10)));
        const int64_t id = Beam({Segment(a, b)}, 0.0f, 1.0f, row.mapping);
        vfx->Update(0.1f);
        gfxGeometryPiece* piece = BeamPiece(id);
        EXPECT_EQ(piece->GetFaceType(), gfxFaceTriList);
        ASSERT_EQ(piece->GetNumFaces(), 2);
        EXPECT_EQ(ReadIndices(piece->GetIndexBuffer().Get(), 6), (std::vector<uint16_t>{1, 0, 2, 1, 2, 3}));
        const std::vector<BeamVertex> v = BeamVertices(id);
        ASSERT_EQ(v.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const bool far = k & 1;
            EXPECT_TRUE(Near(matVector3(v[k].point[0], v[k].point[1], v[k].point[2]),
                             far ? matVector3(0, 0, 10) : matVector3(0, 0, 0)));
            EXPECT_TRUE(Near(matVector3(v[k].neighbour[0], v[k].neighbour[1], v[k].neighbour[2]),
                             far ? matVector3(0, 0, 0) : matVector3(0, 0, -10)));
            EXPECT_EQ(v[k].alpha, far ? row.endAlpha : 1.0f);
            EXPECT_EQ(v[k].width, 0.5f);
            EXPECT_EQ(v[k].corner, float(k));
            EXPECT_FLOAT_EQ(v[k].textureStep, row.step);
            EXPECT_FLOAT_EQ(v[k].textureCoordinate, row.step);
        }
        const phyBoundingBox& box = piece->GetBounds();
        EXPECT_TRUE(Near(box.GetMin(), matVector3(0, 0, 0)));
        EXPECT_TRUE(Near(box.GetMax(), matVector3(0, 0, 10)));
        vfx->StopBeam(id);
        vfx->Update(0.2f);
        end->Destroy();
    }
}

// Six divisions of a segment along x: with seed 0 the inner points stay on
// the line; with a seed they move across it only, by at most the amplitude
// at their place times the noise's bound on both axes, and the moved place
// is what the point holds afterwards.
TEST_F(VfxManagerTest, InnerPointsCrackleAcrossTheSegmentWithinTheAmplitude)
{
    for (bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "with a seed" : "seed 0");
        VfxSegment::Ptr s = Segment(Shared(VfxPoint(matVector3(-6, 1, 2))), Shared(VfxPoint(matVector3(6, 1, 2))), 6);
        const float scale = 0.8f;
        const int64_t id = Beam({s}, 0.0f, scale);
        if (!noise)
            vfx->GetBeamManager().FindBeam(id)->seed = 0.0f;
        else
            ASSERT_GT(vfx->GetBeamManager().FindBeam(id)->seed, 0.0f);
        bool moved = false;
        for (int frame = 1; frame <= 5; ++frame) {
            vfx->Update(0.37f * float(frame));
            const std::vector<BeamVertex> v = BeamVertices(id);
            ASSERT_EQ(v.size(), 24u);
            const auto& points = s->GetPoints();
            for (size_t i = 1; i + 1 < points.size(); ++i) {
                const matVector3 line(-6.0f + 2.0f * float(i), 1, 2);
                const matVector3 at = points[i]->GetCurrent();
                const matVector3 off = at - line;
                EXPECT_LT(std::fabs(off.x), 1e-5f) << i << " moves across only";
                const float bound = scale * std::sqrt(2.0f) * std::sin(3.14159265f * float(i) / 6.0f) *
                                    Morvane::kNoise2Bound;
                EXPECT_LE(std::sqrt(off.y * off.y + off.z * off.z), bound + 1e-5f) << i;
                moved = moved || std::fabs(off.y) + std::fabs(off.z) > 1e-4f;
                // Written back: the far corners of piece i and the near ones of i + 1.
                EXPECT_TRUE(Near(matVector3(v[4 * (i - 1) + 1].point[0], v[4 * (i - 1) + 1].point[1],
                                            v[4 * (i - 1) + 1].point[2]),
                                 at));
                EXPECT_TRUE(Near(matVector3(v[4 * i].point[0], v[4 * i].point[1], v[4 * i].point[2]), at));
            }
        }
        EXPECT_EQ(moved, noise);
        vfx->StopBeam(id);
        vfx->Update(3.0f);
    }
}

// A vertical segment builds its frame from side (1, 0, 0) and up (0, 0, 1):
// its inner point moves within the x-z plane. A segment shorter than
// 0.00001 adds nothing (first in the beam, it leaves the bounds at the
// origin); the bounds are the box of the drawn segments' ends.
TEST_F(VfxManagerTest, VerticalAndVanishingSegmentsAndTheBounds)
{
    VfxSegment::Ptr up = Segment(Shared(VfxPoint(matVector3(3, 0, 4))), Shared(VfxPoint(matVector3(3, 8, 4))), 2);
    const int64_t vertical = Beam({up}, 0.0f, 2.0f);
    vfx->Update(0.5f);
    const matVector3 mid = up->GetPoints()[1]->GetCurrent();
    EXPECT_NEAR(mid.y, 4.0f, 1e-5f) << "the inner point stays at its height";
    EXPECT_GT(std::fabs(mid.x - 3.0f) + std::fabs(mid.z - 4.0f), 1e-4f) << "and moves in x and z";

    VfxPoint::Ptr same = Shared(VfxPoint(matVector3(5, 5, 5)));
    const int64_t empty = Beam({Segment(same, Shared(VfxPoint(matVector3(5, 5, 5.000001f))))});
    const int64_t widened =
        Beam({Segment(same, same), Segment(Shared(VfxPoint(matVector3(-2, 1, 3))), Shared(VfxPoint(matVector3(4, -1, 6))))});
    vfx->Update(1.0f);
    EXPECT_EQ(BeamPiece(empty)->GetNumFaces(), 0);
    EXPECT_TRUE(vfx->HasBeam(empty)) << "alive until its time runs out";
    EXPECT_TRUE(Near(BeamPiece(empty)->GetBounds().GetMin(), matVector3(0, 0, 0)));
    EXPECT_TRUE(Near(BeamPiece(empty)->GetBounds().GetMax(), matVector3(0, 0, 0)));
    EXPECT_EQ(BeamPiece(widened)->GetNumFaces(), 2);
    EXPECT_TRUE(Near(BeamPiece(widened)->GetBounds().GetMin(), matVector3(-2, -1, 0)))
        << Text(BeamPiece(widened)->GetBounds().GetMin());
    EXPECT_TRUE(Near(BeamPiece(widened)->GetBounds().GetMax(), matVector3(4, 1, 6)));
    EXPECT_TRUE(vfx->HasBeam(vertical));
}

// When beams go: an unlimited one stays; one whose time goes negative goes
// in that update, its body ended; a stopped one is there until the next
// update; a body leaving the world takes the segments anchored on it, and
// the beam with its last one; the beam's own body leaving expires it.
TEST_F(VfxManagerTest, BeamsExpireByTimeStopAndBodiesLeaving)
{
    SceneBody* a = Carrier(matVector3(0, 0, 0));
    SceneBody* b = Carrier(matVector3(0, 0, 10));
    const auto fixed = [&](float z) { return Shared(VfxPoint(matVector3(1, 0, z))); };
    const int64_t unlimited = Beam({Segment(fixed(0), fixed(4))});
    const int64_t timed = Beam({Segment(fixed(0), fixed(4))}, 0.25f);
    const int64_t stopped = Beam({Segment(fixed(0), fixed(4))});
    const int64_t twoSegments = Beam({Segment(Shared(OnBody(a)), fixed(4)), Segment(fixed(5), fixed(9))});
    const int64_t oneSegment = Beam({Segment(Shared(OnBody(b)), fixed(4))});
    const int64_t ownBody = Beam({Segment(fixed(0), fixed(4))});
    EXPECT_EQ(timed - unlimited, 1);
    EXPECT_EQ(ownBody - unlimited, 5);
    const size_t bodies = BodiesInWorld();

    vfx->Update(0.2f);
    EXPECT_TRUE(vfx->HasBeam(timed)) << "0.05 s left";
    vfx->StopBeam(stopped);
    EXPECT_TRUE(vfx->HasBeam(stopped)) << "until the next update";
    world.RemoveBody(a);
    world.RemoveBody(b);
    EXPECT_EQ(vfx->GetBeamManager().FindBeam(twoSegments)->segments.size(), 1u);
    EXPECT_TRUE(vfx->GetBeamManager().FindBeam(oneSegment)->segments.empty());
    SceneBody* own = vfx->GetBeamManager().FindBeam(ownBody)->sceneBody.Get();
    own->Acquire();
    world.RemoveBody(own);
    EXPECT_FALSE(vfx->GetBeamManager().FindBeam(ownBody)->sceneBody.IsValid()) << "let go";
    EXPECT_FALSE(own->IsDestroyed()) << "not ended by the beam";

    vfx->Update(0.4f);
    struct Row {
        int64_t id;
        bool present;
    } rows[] = {{unlimited, true}, {timed, false},      {stopped, false},
                {twoSegments, true}, {oneSegment, false}, {ownBody, false}};
    for (const Row& row : rows)
        EXPECT_EQ(vfx->HasBeam(row.id), row.present) << row.id - unlimited;
    // Three ended by the beams, two taken out by the test, one let go.
    EXPECT_EQ(BodiesInWorld(), bodies - 6);
    EXPECT_EQ(vfx->GetBeamManager().FindBeam(twoSegments)->piece->GetNumFaces(), 2);
    own->Destroy();
    own->Release();
    a->Destroy();
    b->Destroy();
}

// No segments: -1, nothing made. The buffers grow to the exact counts, the
// old ones released; an injected refusal is reported "ISOK(res)" and the
// piece draws what its buffers hold; a beam stops at 16,384 pieces.
TEST_F(VfxManagerTest, BuffersGrowAreRefusedAndAreCapped)
{
    const size_t bodies = BodiesInWorld();
    EXPECT_EQ(Beam({}), -1);
    EXPECT_EQ(BodiesInWorld(), bodies);

    VfxSegment::Ptr s = Segment(Shared(VfxPoint(matVector3(0, 0, 0))), Shared(VfxPoint(matVector3(8, 0, 0))), 2);
    const int64_t id = Beam({s});
    vfx->Update(0.1f);
    gfxGeometryPiece* piece = BeamPiece(id);
    EXPECT_EQ(piece->GetStream(0).GetCount(), 8u);
    EXPECT_EQ(piece->GetIndexBuffer().GetCount(), 12u);
    s->Subdivide(5);
    vfx->Update(0.2f);
    EXPECT_EQ(piece->GetStream(0).GetCount(), 20u);
    EXPECT_EQ(piece->GetIndexBuffer().GetCount(), 30u);
    EXPECT_EQ(piece->GetNumFaces(), 10);
    EXPECT_EQ(Logged("ISOK(res)"), 0);

    s->Subdivide(9);
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateOtherPoolBuffer, 1);
    vfx->Update(0.3f);
    EXPECT_EQ(Logged("ISOK(res)"), 1);
    // The refused index buffer has nothing to lock either.
    const int lockReports = Logged("D3DLOCK_DISCARD or D3DLOCK_NOOVERWRITE");
    EXPECT_EQ(Logged("numIndices/3 == faces"), 0);
    EXPECT_LE(piece->GetNumFaces(), int(piece->GetIndexBuffer().GetCount() / 3));
    EXPECT_LE(piece->GetNumFaces(), int(piece->GetStream(0).GetCount() / 2));
    vfx->Update(0.4f);
    EXPECT_EQ(piece->GetNumFaces(), 18) << "made again at the next update";

    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::LockIndexBuffer, 1);
    vfx->Update(0.5f);
    EXPECT_EQ(Logged("D3DLOCK_DISCARD or D3DLOCK_NOOVERWRITE"), lockReports + 1);

    s->Subdivide(16400);
    vfx->Update(0.6f);
    EXPECT_EQ(piece->GetNumFaces(), 2 * 16384);
    EXPECT_EQ(piece->GetStream(0).GetCount(), 65536u);
    const std::vector<uint16_t> last = ReadIndices(piece->GetIndexBuffer().Get(), 6 * 16384);
    ASSERT_EQ(last.size(), 6u * 16384u);
    EXPECT_EQ(last.back(), 65535) << "the last index names the last vertex";
}

// ---- dynamic quads ----

// Duration 0.2 updated by 0.5 is drawn once more and goes at the next
// update. Fixed corners stay; a corner on a moving body follows it. The
// vertices are the corners minus the body's place, with texture
// coordinates (0, 0), (1, 0), (0, 1), (1, 1), a strip of two triangles;
// the bounds are the box of the world positions. A failed lock keeps the
// last frame's vertices.
TEST_F(VfxManagerTest, QuadsFollowTheirCornersAndGoOneUpdateLate)
{
    SceneBody* rider = Carrier(matVector3(2, 0, 2));
    const int64_t id = vfx->AddQuad(VfxPoint(matVector3(-2, 0, -2)), VfxPoint(matVector3(2, 0, -2)),
                                    VfxPoint(matVector3(-2, 1, 2)), OnBody(rider), assId(), 0.2f);
    vfx->Update(0.5f);
    const Morvane::DynamicQuadInstance* quad = vfx->GetQuadManager().FindQuad(id);
    ASSERT_NE(quad, nullptr);
    EXPECT_FLOAT_EQ(quad->remainingTime, -0.3f);
    EXPECT_EQ(quad->piece->GetFaceType(), gfxFaceTriStrip);
    EXPECT_EQ(quad->piece->GetNumFaces(), 2);
    const auto check = [&](const matVector3& fourth) {
        const std::vector<VfxTexturedVertex> v = Read<VfxTexturedVertex>(quad->piece->GetStream(0).Get(), 4);
        ASSERT_EQ(v.size(), 4u);
        const matVector3 want[4] = {{-2, 0, -2}, {2, 0, -2}, {-2, 1, 2}, fourth};
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(Near(matVector3(v[k].x, v[k].y, v[k].z), want[k])) << k;
            EXPECT_EQ(v[k].u, uv[k][0]);
            EXPECT_EQ(v[k].v, uv[k][1]);
        }
    };
    check(matVector3(2, 0, 2));
    EXPECT_TRUE(Near(quad->piece->GetBounds().GetMin(), matVector3(-2, 0, -2)));
    EXPECT_TRUE(Near(quad->piece->GetBounds().GetMax(), matVector3(2, 1, 2)));
    vfx->Update(0.6f);
    EXPECT_FALSE(vfx->HasQuad(id));

    const int64_t held = vfx->AddQuad(VfxPoint(matVector3(-2, 0, -2)), VfxPoint(matVector3(2, 0, -2)),
                                      VfxPoint(matVector3(-2, 1, 2)), OnBody(rider), assId(), 0.0f);
    EXPECT_EQ(held - id, 1);
    quad = vfx->GetQuadManager().FindQuad(held);
    vfx->Update(0.7f);
    rider->GetGfxBody()->SetPosition(matVector3(3, 2, 1));
    vfx->Update(0.8f);
    check(matVector3(3, 2, 1));
    rider->GetGfxBody()->SetPosition(matVector3(5, 5, 5));
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::LockVertexBuffer, 1);
    vfx->Update(0.9f);
    check(matVector3(3, 2, 1));
    vfx->Update(1.0f);
    check(matVector3(5, 5, 5));
    vfx->StopQuad(held);
    EXPECT_TRUE(vfx->HasQuad(held));
    vfx->Update(1.1f);
    EXPECT_FALSE(vfx->HasQuad(held));
    rider->Destroy();
}

// A corner's body leaving freezes all four corners where they were, and
// the quad is gone after the next update; the quad's own body leaving is
// let go, not ended, and the quad goes at the next update too.
TEST_F(VfxManagerTest, QuadsWhoseBodiesLeave)
{
    SceneBody* rider = Carrier(matVector3(1, 1, 1));
    const int64_t frozen = vfx->AddQuad(OnBody(rider), VfxPoint(matVector3(2, 0, 0)), VfxPoint(matVector3(0, 2, 0)),
                                        VfxPoint(matVector3(2, 2, 0)), assId(), 0.0f);
    const int64_t ownGone = vfx->AddQuad(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(1, 0, 0)),
                                         VfxPoint(matVector3(0, 1, 0)), VfxPoint(matVector3(1, 1, 0)), assId(), 0.0f);
    vfx->Update(0.1f);
    rider->GetGfxBody()->SetPosition(matVector3(4, 4, 4));
    world.RemoveBody(rider);
    const Morvane::DynamicQuadInstance* quad = vfx->GetQuadManager().FindQuad(frozen);
    EXPECT_EQ(quad->corners[0].GetBody(), nullptr);
    EXPECT_TRUE(Near(quad->corners[0].GetPosition(), matVector3(4, 4, 4))) << "refreshed one last time";
    EXPECT_TRUE(vfx->HasQuad(frozen));
    utlRefHandle<SceneBody> own = vfx->GetQuadManager().FindQuad(ownGone)->sceneBody;
    world.RemoveBody(own.Get());
    EXPECT_FALSE(own->IsDestroyed());
    vfx->Update(0.2f);
    EXPECT_FALSE(vfx->HasQuad(frozen));
    EXPECT_FALSE(vfx->HasQuad(ownGone));
    EXPECT_FALSE(own->IsDestroyed()) << "the quad never ends a body it let go";
    own->Destroy();
    rider->Destroy();
}

// ---- blob shadows ----

class BlobTest : public VfxManagerTest {
protected:
    // A caster whose body's bounding radius is 1 (a box of half-extent
    // 1 / sqrt(3)), at p with x scale `scale`, drawn in the world's frame.
    SceneBody* Caster(const matVector3& p, float scale = 1.0f)
    {
        auto* engine = new gfxBody;
        const float h = 2.0f / std::sqrt(3.0f);
        engine->AddPiece(Box(matVector3(0, 0, 0), h));
        engine->SetPosition(p);
        engine->EditTransform(2).SetUniformScale(scale);
        auto* body = new SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        world.AddBody(body);
        Show(body);
        return body;
    }
    void Show(SceneBody* body) { body->SetVisibilityStamp(world.GetFrameCounter()); }
    std::vector<VfxTexturedVertex> Vertices()
    {
        gfxGeometryPiece* piece = vfx->GetBlobShadowManager().GetSharedPiece();
        return Read<VfxTexturedVertex>(piece->GetStream(0).Get(), uint32_t(piece->GetNumFaces()) * 2);
    }
};

// Radius 1, x scale 1 at (5, 0, 3) over the shared body at the origin with
// the default normal: a square of side 2 lying 0.03 above, corners (6, 4),
// (6, 2), (4, 4), (4, 2) in x and z; x scale 2 doubles the side. The
// shared piece's effect blends by zero and source colour.
TEST_F(BlobTest, ABlobIsASquareUnderTheCasterSizedByItsBounds)
{
    struct Row {
        float scale;
        matVector3 corners[4];
    } rows[] = {
        {1.0f, {{6, 0.03f, 4}, {6, 0.03f, 2}, {4, 0.03f, 4}, {4, 0.03f, 2}}},
        {2.0f, {{7, 0.03f, 5}, {7, 0.03f, 1}, {3, 0.03f, 5}, {3, 0.03f, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scale);
        SceneBody* caster = Caster(matVector3(5, 0, 3), row.scale);
        ASSERT_NEAR(caster->GetGfxBody()->GetBounds().GetRadius(), 1.0f, 1e-4f);
        const int64_t id = vfx->AddBlobShadow(caster);
        vfx->Update(0.1f);
        gfxGeometryPiece* piece = vfx->GetBlobShadowManager().GetSharedPiece();
        ASSERT_EQ(piece->GetNumFaces(), 2);
        EXPECT_EQ(piece->GetFaceType(), gfxFaceTriList);
        const std::vector<VfxTexturedVertex> v = Vertices();
        ASSERT_EQ(v.size(), 4u);
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(Near(matVector3(v[k].x, v[k].y, v[k].z), row.corners[k], 1e-4f))
                << k << " " << Text(matVector3(v[k].x, v[k].y, v[k].z));
            EXPECT_EQ(v[k].u, uv[k][0]);
            EXPECT_EQ(v[k].v, uv[k][1]);
        }
        EXPECT_EQ(ReadIndices(piece->GetIndexBuffer().Get(), 6), (std::vector<uint16_t>{1, 0, 2, 1, 2, 3}));
        int blend[2] = {};
        piece->GetEffect().GetParameterValue(piece->GetEffect().GetParameterIndex("SrcBlend"), &blend[0]);
        piece->GetEffect().GetParameterValue(piece->GetEffect().GetParameterIndex("DestBlend"), &blend[1]);
        EXPECT_EQ(blend[0], 1);
        EXPECT_EQ(blend[1], 3);
        vfx->RemoveBlobShadow(id);
        EXPECT_FALSE(vfx->HasBlobShadow(id)) << "at once";
        caster->Destroy();
    }
}

// The normal follows the ground by 0.15 of the difference per drawn frame,
// not renormalised; a caster not drawn in the latest frame adds no quad
// and keeps its normal.
TEST_F(BlobTest, TheNormalIsSmoothedOnlyInDrawnFrames)
{
    SceneBody* caster = Caster(matVector3(0, 0, 0));
    const int64_t id = vfx->AddBlobShadow(caster);
    caster->SetNormal(matVector3(1, 0, 0));
    vfx->Update(0.1f);
    EXPECT_TRUE(Near(vfx->GetBlobShadowManager().FindBlob(id)->normal, matVector3(0.15f, 0.85f, 0)));
    vfx->Update(0.2f);
    EXPECT_TRUE(Near(vfx->GetBlobShadowManager().FindBlob(id)->normal, matVector3(0.2775f, 0.7225f, 0)));
    caster->SetVisibilityStamp(world.GetFrameCounter() - 1);
    vfx->Update(0.3f);
    EXPECT_TRUE(Near(vfx->GetBlobShadowManager().FindBlob(id)->normal, matVector3(0.2775f, 0.7225f, 0)));
    EXPECT_EQ(vfx->GetBlobShadowManager().GetSharedPiece()->GetNumFaces(), 0);
    caster->Destroy();
}

// Regions: three casters fill the buffers (12 vertices, 18 indices), one
// caster takes the regions from 0 again, then two take the regions after
// it (vertices from 4, indices from 6), and the draw starts there, so it
// shows the two right squares. A caster's
// body leaving erases its blob; with none left the shared body stays in the
// world drawing nothing.
TEST_F(BlobTest, FramesDrawFromTheirOwnRegionsAndTheSharedBodyStays)
{
    SceneBody* casters[3] = {Caster(matVector3(0, 0, 0)), Caster(matVector3(10, 0, 0)), Caster(matVector3(20, 0, 0))};
    int64_t ids[3];
    for (int i = 0; i < 3; ++i)
        ids[i] = vfx->AddBlobShadow(casters[i]);
    vfx->Update(0.1f);
    gfxGeometryPiece* piece = vfx->GetBlobShadowManager().GetSharedPiece();
    EXPECT_EQ(piece->GetNumFaces(), 6);
    casters[0]->SetVisibilityStamp(-5);
    casters[1]->SetVisibilityStamp(-5);
    vfx->Update(0.15f);
    EXPECT_EQ(piece->GetNumFaces(), 2);
    EXPECT_EQ(piece->GetStream(0)->GetStart(), 0u);
    Show(casters[1]);
    vfx->Update(0.2f);
    EXPECT_EQ(piece->GetNumFaces(), 4);
    EXPECT_EQ(piece->GetStream(0)->GetStart(), 4u);
    EXPECT_EQ(piece->GetIndexBuffer()->GetStart(), 6u);
    EXPECT_EQ(piece->GetStream(0)->GetRecord()->capacity, 12u) << "not made again";
    const std::vector<VfxTexturedVertex> v = Vertices();
    ASSERT_EQ(v.size(), 8u);
    EXPECT_NEAR(v[0].x, 11.0f, 1e-4f) << "the second caster's square first";
    EXPECT_NEAR(v[4].x, 21.0f, 1e-4f);
    const std::vector<uint16_t> indices = ReadIndices(piece->GetIndexBuffer().Get(), 12);
    EXPECT_EQ(indices, (std::vector<uint16_t>{1, 0, 2, 1, 2, 3, 5, 4, 6, 5, 6, 7}));

    SceneBody* shared = vfx->GetBlobShadowManager().GetSharedBody();
    world.RemoveBody(casters[1]);
    EXPECT_FALSE(vfx->HasBlobShadow(ids[1]));
    EXPECT_TRUE(vfx->HasBlobShadow(ids[2]));
    vfx->RemoveBlobShadow(ids[0]);
    vfx->RemoveBlobShadow(ids[2]);
    vfx->Update(0.3f);
    EXPECT_EQ(piece->GetNumFaces(), 0);
    EXPECT_EQ(shared->GetWorld(), &world);

    // The world ending the shared body (a change of zone): let go, and the
    // next blob makes another in the world.
    shared->Acquire();
    world.RemoveBody(shared);
    shared->Destroy();
    EXPECT_EQ(vfx->GetBlobShadowManager().GetSharedBody(), nullptr);
    vfx->Update(0.4f);
    SceneBody* again = Caster(matVector3(0, 0, 0));
    vfx->AddBlobShadow(again);
    ASSERT_NE(vfx->GetBlobShadowManager().GetSharedBody(), nullptr);
    EXPECT_NE(vfx->GetBlobShadowManager().GetSharedBody(), shared);
    EXPECT_EQ(vfx->GetBlobShadowManager().GetSharedBody()->GetWorld(), &world);
    shared->Release();
    vfx->Update(0.5f);
    EXPECT_EQ(vfx->GetBlobShadowManager().GetSharedPiece()->GetNumFaces(), 2);
    again->Destroy();
    for (SceneBody* c : casters)
        c->Destroy();
}

// ---- surface traces ----

// The first update holds one sample and draws nothing; the second draws a
// strip of two triangles: A with u 1, v 0 and B with u 1, v 1, then both
// with u 0.
TEST_F(VfxManagerTest, ATraceDrawsFromItsSecondSample)
{
    SceneBody* blade = Carrier(matVector3(0, 0, 0));
    VfxPoint tip = OnBody(blade);
    const int64_t id = vfx->AddTrace(VfxPoint(matVector3(0, 0, 0)), tip, assId(), 0.0f, 1.0f);
    vfx->Update(0.1f);
    const Morvane::SurfaceTraceInstance* trace = vfx->GetTraceManager().FindTrace(id);
    EXPECT_EQ(trace->samples.size(), 1u);
    EXPECT_EQ(trace->piece->GetNumFaces(), 0);
    blade->GetGfxBody()->SetPosition(matVector3(0, 3, 0));
    vfx->Update(0.2f);
    EXPECT_EQ(trace->piece->GetNumFaces(), 2);
    EXPECT_EQ(trace->piece->GetFaceType(), gfxFaceTriStrip);
    const std::vector<VfxTexturedVertex> v = Read<VfxTexturedVertex>(trace->piece->GetStream(0).Get(), 4);
    ASSERT_EQ(v.size(), 4u);
    const float want[4][5] = {{0, 0, 0, 1, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 0, 0}, {0, 3, 0, 0, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(Near(matVector3(v[k].x, v[k].y, v[k].z), matVector3(want[k][0], want[k][1], want[k][2]))) << k;
        EXPECT_EQ(v[k].u, want[k][3]) << k;
        EXPECT_EQ(v[k].v, want[k][4]) << k;
    }
    blade->Destroy();
}

// In frames of 1/64 s with a fade of 0.25 s a sample leaves at the 17th
// update after the one that took it: 17 samples, 32 triangles, u from 1
// down to 0 in steps of 1/16. Frames of 0.001 s with a fade of 1 s never
// hold more than 100 samples (198 triangles).
TEST_F(VfxManagerTest, TraceSamplesLeaveByAgeAndByCount)
{
    const int64_t faded = vfx->AddTrace(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(0, 1, 0)), assId(), 0.0f,
                                        0.25f);
    float time = 0.0f;
    for (int frame = 0; frame < 40; ++frame)
        vfx->Update(time += 1.0f / 64.0f);
    const Morvane::SurfaceTraceInstance* trace = vfx->GetTraceManager().FindTrace(faded);
    EXPECT_EQ(trace->samples.size(), 17u);
    EXPECT_EQ(trace->piece->GetNumFaces(), 32);
    const std::vector<VfxTexturedVertex> v = Read<VfxTexturedVertex>(trace->piece->GetStream(0).Get(), 34);
    ASSERT_EQ(v.size(), 34u);
    for (int s = 0; s < 17; ++s)
        EXPECT_NEAR(v[size_t(2 * s)].u, 1.0f - float(s) / 16.0f, 1e-5f) << s;
    vfx->StopTrace(faded);

    const int64_t counted = vfx->AddTrace(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(0, 1, 0)), assId(),
                                          0.0f, 1.0f);
    EXPECT_EQ(counted - faded, 1);
    size_t most = 0;
    for (int frame = 0; frame < 150; ++frame) {
        vfx->Update(time += 0.001f);
        most = std::max(most, vfx->GetTraceManager().FindTrace(counted)->samples.size());
    }
    EXPECT_EQ(most, 100u);
    EXPECT_EQ(vfx->GetTraceManager().FindTrace(counted)->piece->GetNumFaces(), 198);
    EXPECT_FALSE(vfx->HasTrace(faded));
}

// The body carrying A or B leaving freezes both points and the trace goes
// after the next update; a stopped trace answers until then.
TEST_F(VfxManagerTest, TracesWhoseBodiesLeaveOrThatAreStopped)
{
    SceneBody* blade = Carrier(matVector3(2, 0, 0));
    const int64_t left = vfx->AddTrace(VfxPoint(matVector3(0, 0, 0)), OnBody(blade), assId(), 0.0f, 1.0f);
    const int64_t stopped = vfx->AddTrace(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(1, 0, 0)), assId(), 0.0f,
                                          1.0f);
    vfx->Update(0.1f);
    world.RemoveBody(blade);
    const Morvane::SurfaceTraceInstance* trace = vfx->GetTraceManager().FindTrace(left);
    EXPECT_EQ(trace->b.GetBody(), nullptr);
    EXPECT_TRUE(Near(trace->b.GetPosition(), matVector3(2, 0, 0)));
    vfx->StopTrace(stopped);
    EXPECT_TRUE(vfx->HasTrace(left));
    EXPECT_TRUE(vfx->HasTrace(stopped));
    vfx->Update(0.2f);
    vfx->Update(0.3f);
    EXPECT_FALSE(vfx->HasTrace(left));
    EXPECT_FALSE(vfx->HasTrace(stopped));
    vfx->StopTrace(stopped);
    EXPECT_FALSE(vfx->HasTrace(stopped)) << "a stop of a gone id does nothing";
    blade->Destroy();
}

// ---- afterimages ----

class AfterimageTest : public VfxManagerTest {
protected:
    SceneBody* Runner(const matVector3& p)
    {
        auto* engine = new gfxBody;
        for (int i = 0; i < 2; ++i) {
            gfxGeometryPiece* piece = Box(matVector3(float(i), 0, 0), 1.0f);
            EXPECT_GE(piece->GetEffect().Load(assId("blurred.fx")), 0);
            engine->AddPiece(piece);
        }
        engine->SetPosition(p);
        auto* body = new SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        world.AddBody(body);
        return body;
    }
    Morvane::MotionBlurManager& Blur() { return vfx->GetMotionBlurManager(); }
    static float Additive(const gfxGeometryPiece* piece)
    {
        float value = -1.0f;
        const effEffect& e = const_cast<gfxGeometryPiece*>(piece)->GetEffect();
        e.GetParameterValue(e.GetParameterIndex("Additive"), &value);
        return value;
    }
};

// Interval 0.05 in frames of 0.02 s: the first update spawns at once, then
// "interval + last spawn < time" at 0.08 and 0.14 s. Each afterimage slides
// from the pose of the previous spawn to its own, with "Additive" 1 - f on
// every piece.
TEST_F(AfterimageTest, SpawnsComeAtTheIntervalAndSlideBetweenPoses)
{
    SceneBody* runner = Runner(matVector3(0, 0, 0));
    gfxBody* body = runner->GetGfxBody();
    vfx->MotionBlur(body, 0.0f, 0.05f, 1.0f, 2.0f);
    std::vector<int> spawnedAt;
    size_t seen = 0;
    for (int frame = 1; frame <= 8; ++frame) {
        body->SetPosition(matVector3(float(frame), 0, 0));
        vfx->Update(0.02f * float(frame));
        if (Blur().GetAfterimages().size() > seen) {
            spawnedAt.push_back(frame);
            seen = Blur().GetAfterimages().size();
        }
    }
    EXPECT_EQ(spawnedAt, (std::vector<int>{1, 4, 7}));
    ASSERT_EQ(Blur().GetAfterimages().size(), 3u);
    const Morvane::MotionBlurAfterimage& second = Blur().GetAfterimages()[1];
    EXPECT_TRUE(Near(second.startPose.GetPosition(), matVector3(1, 0, 0)));
    EXPECT_TRUE(Near(second.endPose.GetPosition(), matVector3(4, 0, 0)));
    EXPECT_FLOAT_EQ(second.endPose.GetUniformScale(), 2.0f);
    // At 0.16 s it is (0.16 - 0.08) / 1 of the way: x 1.24, scale 1.08.
    gfxBody* copy = second.sceneBody->GetGfxBody();
    EXPECT_NEAR(copy->GetTransform().GetPosition().x, 1.24f, 1e-4f);
    EXPECT_NEAR(copy->GetTransform().GetUniformScale(), 1.08f, 1e-4f);
    for (const gfxGeometryPiece* piece : copy->GetPieces())
        EXPECT_NEAR(Additive(piece), 0.92f, 1e-4f);
    EXPECT_NE(copy, body);
    runner->Destroy();
}

// A lifetime of 0 is removed in the update that spawned it; registering
// again restarts at once; RemoveBody stops the spawning and lets the
// afterimages finish; a duration of 0 spawns until StopMotionBlur; a
// source keeps at most 64 live afterimages, the oldest going first.
TEST_F(AfterimageTest, LifetimesRestartsStopsAndTheCap)
{
    SceneBody* runner = Runner(matVector3(0, 0, 0));
    gfxBody* body = runner->GetGfxBody();
    const size_t bodies = BodiesInWorld();
    vfx->MotionBlur(body, 1.0f, 0.05f, 0.0f, 1.0f);
    vfx->Update(0.1f);
    EXPECT_TRUE(Blur().GetAfterimages().empty()) << "never drawn";
    EXPECT_EQ(BodiesInWorld(), bodies);

    vfx->MotionBlur(body, 1.0f, 10.0f, 0.5f, 1.0f);
    vfx->Update(0.2f);
    EXPECT_EQ(Blur().GetAfterimages().size(), 1u);
    vfx->MotionBlur(body, 1.0f, 10.0f, 0.5f, 1.0f);
    vfx->Update(0.3f);
    EXPECT_EQ(Blur().GetAfterimages().size(), 2u) << "registered again: spawned at once";
    vfx->StopMotionBlur(body);
    vfx->Update(0.4f);
    EXPECT_EQ(Blur().GetAfterimages().size(), 2u) << "the existing ones fade on";
    vfx->Update(0.75f);
    EXPECT_EQ(Blur().GetAfterimages().size(), 1u) << "the first's end at 0.7";
    vfx->Update(0.85f);
    EXPECT_TRUE(Blur().GetAfterimages().empty());
    EXPECT_EQ(BodiesInWorld(), bodies);

    vfx->MotionBlur(body, 0.0f, 0.0f, 100.0f, 1.0f);
    float time = 1.0f;
    for (int frame = 0; frame < 100; ++frame)
        vfx->Update(time += 0.01f);
    EXPECT_EQ(Blur().GetAfterimages().size(), Morvane::MotionBlurManager::kMaxAfterimagesPerSource);
    EXPECT_NEAR(Blur().GetAfterimages().front().startTime, 1.0f + 0.01f * 37.0f, 1e-4f) << "the oldest went";
    EXPECT_NE(Blur().FindSource(body), nullptr) << "a duration of 0 spawns on";
    vfx->StopMotionBlur(body);
    EXPECT_EQ(Blur().FindSource(body), nullptr);
    runner->Destroy();
}

// ---- the manager ----

// The first update measures from 0: an update at 5 s gives 5 s to every
// kind (a timed quad of 4.9 s is drawn once more, a beam of 4.9 s goes at
// once). In one update quads come before beams: a corner following a beam's
// end sees the place the beam gave it in the previous update.
TEST_F(VfxManagerTest, TheFirstUpdateMeasuresFromZeroAndQuadsComeBeforeBeams)
{
    EXPECT_EQ(vfx->GetLastTime(), 0.0f);
    const int64_t beam = Beam({Segment(Shared(VfxPoint(matVector3(0, 0, 0))), Shared(VfxPoint(matVector3(1, 0, 0))))},
                              4.9f);
    const int64_t quad = vfx->AddQuad(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(1, 0, 0)),
                                      VfxPoint(matVector3(0, 1, 0)), VfxPoint(matVector3(1, 1, 0)), assId(), 4.9f);
    vfx->Update(5.0f);
    EXPECT_FALSE(vfx->HasBeam(beam));
    ASSERT_TRUE(vfx->HasQuad(quad));
    EXPECT_NEAR(vfx->GetQuadManager().FindQuad(quad)->remainingTime, -0.1f, 1e-5f);

    // Not subdivided: nothing has placed the end yet.
    VfxPoint::Ptr end = Shared(VfxPoint(matVector3(0, 0, 7)));
    Beam({VfxSegment::Ptr(new VfxSegment(Shared(VfxPoint(matVector3(0, 0, 0))), end))});
    VfxPoint following;
    following.SetFollowPoint(end);
    const int64_t follows = vfx->AddQuad(following, VfxPoint(matVector3(1, 0, 0)), VfxPoint(matVector3(0, 1, 0)),
                                         VfxPoint(matVector3(1, 1, 0)), assId(), 0.0f);
    vfx->Update(5.1f);
    EXPECT_TRUE(Near(vfx->GetQuadManager().FindQuad(follows)->corners[0].GetCurrent(), matVector3(0, 0, 0)));
    vfx->Update(5.2f);
    EXPECT_TRUE(Near(vfx->GetQuadManager().FindQuad(follows)->corners[0].GetCurrent(), matVector3(0, 0, 7)));
}

// A character carrying a weapon leaves the world: the weapon's instances
// go as well as the character's, after them.
TEST_F(VfxManagerTest, ABodyLeavingPurgesWhatItsAttachmentsCarry)
{
    SceneBody* character = Carrier(matVector3(0, 0, 0));
    auto* weapon = new gfxBody;
    weapon->SetNumBones(1);
    ASSERT_EQ(character->GetGfxBody()->Attach(-1, weapon, -1, false), 0);
    VfxPoint onWeapon;
    onWeapon.SetBody(weapon, 0);
    const int64_t trace = vfx->AddTrace(VfxPoint(matVector3(0, 0, 0)), onWeapon, assId(), 0.0f, 1.0f);
    const int64_t beam = Beam({Segment(Shared(onWeapon), Shared(VfxPoint(matVector3(3, 0, 0))))});
    vfx->MotionBlur(weapon, 0.0f, 1.0f, 1.0f, 1.0f);
    vfx->Update(0.1f);
    world.RemoveBody(character);
    EXPECT_EQ(vfx->GetMotionBlurManager().FindSource(weapon), nullptr);
    EXPECT_TRUE(vfx->GetBeamManager().FindBeam(beam)->segments.empty());
    EXPECT_EQ(vfx->GetTraceManager().FindTrace(trace)->b.GetBody(), nullptr);
    vfx->Update(0.2f);
    vfx->Update(0.3f);
    EXPECT_FALSE(vfx->HasBeam(beam));
    EXPECT_FALSE(vfx->HasTrace(trace));
    character->Destroy();
}

// Making the manager makes its five sub-managers and publishes it; ending
// it leaves none of its bodies in the world. At shutdown the world ends
// every body first; the manager then ends nothing twice.
TEST_F(VfxManagerTest, TheManagersEndAfterTheWorldsEndsNothingTwice)
{
    const size_t bodies = BodiesInWorld();
    EXPECT_EQ(VfxManager::Get(), vfx.get());
    const auto fill = [&] {
        SceneBody* runner = Carrier(matVector3(0, 0, 0));
        Beam({Segment(Shared(VfxPoint(matVector3(0, 0, 0))), Shared(VfxPoint(matVector3(1, 0, 0))))});
        vfx->AddQuad(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(1, 0, 0)), VfxPoint(matVector3(0, 1, 0)),
                     VfxPoint(matVector3(1, 1, 0)), assId(), 0.0f);
        vfx->AddTrace(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(0, 1, 0)), assId(), 0.0f, 1.0f);
        vfx->AddBlobShadow(runner);
        vfx->MotionBlur(runner->GetGfxBody(), 0.0f, 1.0f, 10.0f, 1.0f);
        vfx->Update(vfx->GetLastTime() + 0.1f);
        return runner;
    };
    SceneBody* runner = fill();
    EXPECT_EQ(BodiesInWorld(), bodies + 6) << "beam, quad, trace, blobs, an afterimage, the runner";
    world.RemoveListener(vfx.get());
    vfx.reset();
    EXPECT_EQ(VfxManager::Get(), nullptr);
    EXPECT_EQ(BodiesInWorld(), bodies + 1) << "the runner alone";
    runner->Destroy();

    vfx = std::make_unique<VfxManager>(&world);
    world.AddListener(vfx.get());
    fill();
    world.DestroyAllBodies();
    world.RemoveListener(vfx.get());
    vfx.reset();
    EXPECT_EQ(Logged("MV_REQUIRE"), 0);
}

// Without their effect files the sub-managers, made in the order motion
// blur, traces, quads, blob shadows, beams, miss them in that order: the
// traces' "MVDiffMapNoLight.fx" (the quads share it) before the blob
// shadows' "MVSurfaceTrace.fx"; the beams load theirs only with a beam.
class VfxManagerBareTest : public scenetest::WorldSceneFixture {};

TEST_F(VfxManagerBareTest, TheSubManagersAreMadeInTheirOrder)
{
    mvtest::ReportCapture reports;
    ASSERT_EQ(scene->Initialize(), 0);
    auto made = std::make_unique<VfxManager>(scene.get());
    const auto first = [&](const char* name) {
        for (size_t i = 0; i < reports.messages.size(); ++i)
            if (reports.messages[i].find(name) != std::string::npos)
                return int(i);
        return -1;
    };
    const int traces = first("MVDiffMapNoLight.fx"), blobs = first("MVSurfaceTrace.fx");
    EXPECT_GE(traces, 0);
    EXPECT_GT(blobs, traces);
    EXPECT_EQ(first("MVBeam.fx"), -1);
    EXPECT_EQ(VfxManager::Get(), made.get());
}

// Ended, the manager ends its sub-managers in the order motion blur,
// traces, quads, blob shadows, beams: the world is told of their bodies
// leaving in that order.
TEST_F(VfxManagerTest, TheSubManagersEndTheirBodiesInTheirOrder)
{
    struct Removals : Morvane::WorldSceneManager::Listener {
        void OnBodyRemoved(SceneBody* body) override { bodies.push_back(body); }
        std::vector<const SceneBody*> bodies;
    } removals;
    SceneBody* runner = Carrier(matVector3(0, 0, 0));
    vfx->MotionBlur(runner->GetGfxBody(), 0.0f, 1.0f, 10.0f, 1.0f);
    const int64_t trace = vfx->AddTrace(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(0, 1, 0)), assId(), 0.0f,
                                        1.0f);
    const int64_t quad = vfx->AddQuad(VfxPoint(matVector3(0, 0, 0)), VfxPoint(matVector3(1, 0, 0)),
                                      VfxPoint(matVector3(0, 1, 0)), VfxPoint(matVector3(1, 1, 0)), assId(), 0.0f);
    vfx->AddBlobShadow(runner);
    const int64_t beam = Beam({Segment(Shared(VfxPoint(matVector3(0, 0, 0))), Shared(VfxPoint(matVector3(1, 0, 0))))});
    vfx->Update(0.1f);
    ASSERT_EQ(vfx->GetMotionBlurManager().GetAfterimages().size(), 1u);
    const std::vector<const SceneBody*> order = {
        vfx->GetMotionBlurManager().GetAfterimages()[0].sceneBody.Get(),
        vfx->GetTraceManager().FindTrace(trace)->sceneBody.Get(),
        vfx->GetQuadManager().FindQuad(quad)->sceneBody.Get(),
        vfx->GetBlobShadowManager().GetSharedBody(),
        vfx->GetBeamManager().FindBeam(beam)->sceneBody.Get(),
    };
    world.RemoveListener(vfx.get());
    world.AddListener(&removals);
    vfx.reset();
    world.RemoveListener(&removals);
    EXPECT_EQ(removals.bodies, order);
    runner->Destroy();
}

// The fade reaches the bodies attached to the copy, and theirs in turn; the
// body the copy was made from keeps its own value.
TEST_F(AfterimageTest, TheFadeReachesTheCopysAttachmentsAndNotTheSource)
{
    SceneBody* runner = Runner(matVector3(0, 0, 0));
    gfxBody* body = runner->GetGfxBody();
    vfx->MotionBlur(body, 0.0f, 10.0f, 1.0f, 1.0f);
    vfx->Update(1.0f);
    ASSERT_EQ(Blur().GetAfterimages().size(), 1u);
    gfxBody* copy = Blur().GetAfterimages()[0].sceneBody->GetGfxBody();
    auto* sword = new gfxBody;
    auto* gem = new gfxBody;
    for (gfxBody* carried : {sword, gem}) {
        gfxGeometryPiece* piece = Box(matVector3(0, 0, 0), 0.5f);
        ASSERT_GE(piece->GetEffect().Load(assId("blurred.fx")), 0);
        carried->AddPiece(piece);
    }
    ASSERT_EQ(copy->Attach(-1, sword, -1, false), 0);
    ASSERT_EQ(sword->Attach(-1, gem, -1, false), 0);
    vfx->Update(1.25f);
    for (gfxBody* faded : {copy, sword, gem})
        for (const gfxGeometryPiece* piece : faded->GetPieces())
            EXPECT_NEAR(Additive(piece), 0.75f, 1e-5f);
    for (const gfxGeometryPiece* piece : body->GetPieces())
        EXPECT_EQ(Additive(piece), 0.0f) << "the source's own";
    runner->Destroy();
}

}  // namespace
