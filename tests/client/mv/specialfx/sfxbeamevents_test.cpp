// The beam, accessory-beam and accessory-tracer events on running packages
// over the real VFX manager: the segment builder's divisions and forks
// against a model of its rules replayed on a copy of the generator, where
// each kind's ends lie, the products' ends, and the two beam chunks' fields
// by version in both forms.
#include "client/mv/graphics/noise.h"
#include "client/mv/specialfx/sfxaccessorybeamevent.h"
#include "client/mv/specialfx/sfxaccessoryevent.h"
#include "client/mv/specialfx/sfxaccessorytracerevent.h"
#include "client/mv/specialfx/sfxbeamevent.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "ostrel2/math/matRandom.h"

#include "support/body_fixture.h"

#include "sfx_test_support.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace beamtest {

using Morvane::SceneBody;
using Morvane::SfxAccessoryBeamEvent;
using Morvane::SfxAccessoryTracerEvent;
using Morvane::SfxBeamEvent;
using Morvane::SfxEvent;
using Morvane::SfxPackage;
using Morvane::VfxManager;
using Morvane::VfxPoint;
using Morvane::VfxSegment;

// The pixel shader puts StartTime, TileRate and AnimRate straight into the colour, so the three
// parameters stay in use. The vertex shader adds normal, texture coordinates and the extra float
// times 0.0: each input is read, yet the position is unchanged. The VertexDecl annotation must
// list the same inputs in the same types as the VS signature.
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
// Registered under two file names by SetUp, since both need nothing more than a position and a
// float2. As in the beam source, the texture coordinate is multiplied by 0.0 so that it is read
// without moving the vertex.
const char* const kTraceFx = R"(
float4x4 gWorld : World;
texture DiffuseTexture;
float4 VS(float3 p : POSITION, float2 t : TEXCOORD0) : POSITION { return mul(float4(p + t.x * 0.0, 1), gWorld); }
float4 PS() : COLOR { return float4(1, 1, 1, 1); }
technique T < string VertexDecl = "position0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// Compares component by component, not by distance: with the default tolerance a point may be off
// by 1e-4 on x, y and z at once and still pass. A NaN in either vector makes its comparison false,
// so it counts as not near.
bool Near(const matVector3& a, const matVector3& b, float tolerance = 1e-4f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

std::string Text(const matVector3& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// A hard point named by its cpName ("HPS_VFX1") under the id, at p.
void AddHardPoint(gfxBody& body, int id, const char* name, const matVector3& p)
{
    // The body's set of connection points is made on first use, so the helper can be called
    // repeatedly on one body and each call appends. Ids are not checked for duplicates; the
    // callers here pick distinct ones per body.
    if (!body.GetConnectionPoints().IsValid())
        body.GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = id;
    point->m_position = p;
    point->m_attributes.push_back({"cpName", name});
    body.GetConnectionPoints()->m_points.push_back(point);
}

// Each call makes a new point. Two calls with the same position give points that are equal in
// place but not the same object, which matters where a test compares the pointers themselves.
VfxPoint::Ptr Fixed(const matVector3& p)
{
    VfxPoint::Ptr point(new VfxPoint);
    point->SetFixedPosition(p);
    return point;
}

// The builder's rules told again, on a copy of the generator: each segment
// as start, end and divisions, in the order the builder appends them.
struct ModelSegment {
    // A segment of n divisions has n + 1 points, so the tests compare divisions with the point
    // count less one.
    matVector3 start, end;
    int divisions;
};
// The generator is held by value: the model's draws leave the global one untouched, and the real
// builder can then start from the same state. The struct is filled by aggregate initialisation, so
// the order of its members is part of how it is used.
struct Model {
    Morvane::MersenneTwister mt;
    SfxBeamEvent::ForkParams fork;
    int maxDivisions = 6;
    std::vector<ModelSegment> out;

    // Scales a 32-bit draw to 0..1. The division is done in double and then narrowed, so the
    // largest draws round up to exactly 1.0f; a chance of 1 can therefore still miss on such a
    // draw.
    float U() { return float(double(mt.Next()) / 4294967296.0); }
    // The same for -1..1: a draw of 0 gives -1, 2147483648 gives 0.
    float S() { return float(double(mt.Next()) / 2147483648.0 - 1.0); }
    // Appends the segment from a to b, then walks its inner points and recurses for each fork. The
    // walk is depth first: a fork and all its own forks are appended, and their draws taken,
    // before the parent goes on to its next inner point. Any change in that order shifts all later
    // draws.
    void Build(const matVector3& a, const matVector3& b, float chance, int generation)
    {
        const matVector3 ab = b - a;
        const float d = std::sqrt(ab.x * ab.x + ab.y * ab.y + ab.z * ab.z);
        // Leaves before anything is drawn or appended, so a segment without length does not
        // advance the generator. The size test covers the whole list, shared by all generations.
        if (d == 0.0f || out.size() >= 256)
            return;
        // The length is cut to whole units before the multiplication: 1.9 gives 4 * 1 = 4, and 0.5
        // gives 0, raised to 1. The maximum is applied last, so a length of 20 with a maximum of
        // 12 goes from 80 down to 12.
        const int divisions = std::min(std::max(4 * int(d), 1), maxDivisions);
        out.push_back({a, b, divisions});
        // The clamp comes before the loop and again at each recursion, so a stored factor of 2.55
        // starts as 1, and the decay below works from 1 rather than 2.55.
        chance = std::min(std::max(chance, 0.0f), 1.0f);
        const float dampen = std::min(std::max(fork.dampen, 0.0f), 1.0f);
        // Runs from the point next to the end back to the one next to the start; the two ends are
        // left out. With a single division there is no inner point, hence no draw and no fork.
        for (int n = divisions - 1; n >= 1; --n) {
            // Drawn before the generation and size tests, so a point that may not fork any more
            // still uses up one draw. Moving the draw behind those tests would put the model out
            // of step with the generator as soon as a limit is reached.
            const float r = U();
            // Generations 0 to 3 may fork, so the deepest segment is of generation 4. The size is
            // tested here as well as on entry, because at the limit the four draws of a fork must
            // not be taken.
            if (r < chance && generation < 4 && out.size() < 256) {
                const matVector3 p = a + ab * (float(n) / float(divisions));
                const float u = U();
                // The reach lies between a quarter and the whole of spread * chance. With spread 2
                // and chance 0.5 that is 0.25 to 1. The chance is the one already decayed along
                // this segment, so forks nearer the start scatter less.
                const float reach = (0.25f + 0.75f * u) * fork.spread * chance;
                // Separate variables fix the order of the draws: the declarators are evaluated
                // left to right, while the arguments of a constructor call could be evaluated in
                // any order. The y offset is j, from the 0..1 draw, so a fork is aimed level with
                // the aim or above it.
                const float e1 = S(), e2 = S(), j = U();
                const matVector3 aimed = fork.aim + matVector3(e1, j, e2) * reach;
                // The fork covers the fraction spreadLength of the way from p to its aimed point;
                // above 1 it overshoots. All generations aim around the same fork.aim, not around
                // their parent's end. The child starts from the current chance times dampen, for
                // example 0.5 * 0.75 = 0.375.
                Build(p, p + (aimed - p) * fork.spreadLength, chance * dampen, generation + 1);
            }
            // Decays whether or not a fork was made: from 0.5 the next points have 0.375 and
            // 0.28125.
            chance *= 0.75f;
        }
    }
};

// The generation of each segment: 0 for those starting on no followed
// point, else one more than the segment whose inner point it follows (-1:
// it follows a point that is no inner point of an earlier segment).
std::vector<int> Generations(const std::vector<VfxSegment::Ptr>& segments)
{
    // Maps each inner point to the index of the segment that owns it. The raw pointers stay valid
    // because the segments passed in hold the points for the whole call.
    std::map<const VfxPoint*, size_t> inner;
    std::vector<int> out;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::vector<VfxPoint::Ptr>& points = segments[i]->GetPoints();
        // The start point is looked up before the segment's own points are entered, so a match is
        // always with an earlier segment. This relies on parents standing before their forks in
        // the list, which the depth-first append gives.
        const VfxPoint::Ptr& follows = points.front()->GetFollowPoint();
        if (!follows)
            out.push_back(0);
        else if (inner.count(follows.get()))
            out.push_back(out[inner[follows.get()]] + 1);
        else
            out.push_back(-1);
        // Written as n + 1 < size so that the unsigned count cannot wrap. Both ends are skipped: a
        // segment that followed an end point would show up as -1.
        for (size_t n = 1; n + 1 < points.size(); ++n)
            inner[points[n].get()] = i;
    }
    return out;
}

// Runs events on real packages, with a VFX manager listening to the world. Placed and Sword build
// the bodies, Fire runs one event on them, and Beam finds what it made in the manager. Bodies and
// packages are kept in the members until TearDown, so the raw pointers the helpers return stay
// usable throughout a test.
class BeamEventTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("MVBeam.fx", kBeamFx);
        AddEffect("MVSurfaceTrace.fx", kTraceFx);
        AddEffect("MVDiffMapNoLight.fx", kTraceFx);
        resolver->files["white.dds"] = efftest::SolidDds(2, 2, 0xFFFFFFFFu);
        // Seeded for each test, so the draws a test sees do not depend on which tests ran before
        // it. Tests that compare against a copy of the generator seed it again themselves.
        Morvane::g_MersenneTwister.Seed(4357u);
        Morvane::InitNoiseTables();
        sfx = std::make_unique<Morvane::SfxManager>();
        // The manager gets the world's address and is then registered with it as a raw pointer;
        // TearDown has to undo both in the opposite order.
        vfx = std::make_unique<VfxManager>(&world);
        world.AddListener(vfx.get());
    }
    void TearDown() override
    {
        // The packages are unloaded and let go while the managers still exist, because ending a
        // product expires its beam or trace through the VFX manager.
        for (auto& package : packages)
            package->Unload();
        packages.clear();
        sfx.reset();
        // Must come before the manager is destroyed, or the world would keep a dangling listener
        // while its bodies are destroyed below.
        world.RemoveListener(vfx.get());
        vfx.reset();
        world.DestroyAllBodies();
        for (SceneBody* body : bodies) {
            // A test may have destroyed a body itself, so Destroy is called just for those still
            // alive; the reference held by the list is released either way.
            if (!body->IsDestroyed())
                body->Destroy();
            body->Release();
        }
        bodies.clear();
        BodyFixture::TearDown();
    }
    // A scene body of one bone at p with hard points Right_Hand (id 1) half
    // a unit up and Damage1 (id 2) one unit up, held by the case.
    SceneBody* Placed(const matVector3& p, bool points = true)
    {
        // The hard points are given in the body's own space: placed at (-3, 0, 0), the hand is at
        // (-3, 0.5, 0) and Damage1 at (-3, 1, 0). With points false the body has no connection
        // points, which the tests use to make a beam fall back to the roots.
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        if (points) {
            AddHardPoint(*engine, 1, "HPS_Right_Hand", matVector3(0, 0.5f, 0));
            AddHardPoint(*engine, 2, "HPS_Damage1", matVector3(0, 1, 0));
        }
        engine->SetPosition(p);
        auto* body = new SceneBody;
        body->Acquire();
        body->Acquire();
        body->SetGfxBody(engine);
        bodies.push_back(body);
        return body;
    }
    // A sword held at the body's Right_Hand: VFX1 (id 5) at its hilt, VFX2
    // (id 6) `length` along x.
    gfxBody* Sword(SceneBody* holder, float length)
    {
        // The sword's own point 7 is joined to the holder's point 1, so the holder must have been
        // placed with its hard points. For a holder at the origin the hilt lies at (0, 0.5, 0) and
        // VFX2 at (length, 0.5, 0). A length of 0 puts both on one spot.
        auto* sword = new gfxBody;
        sword->SetNumBones(1);
        AddHardPoint(*sword, 5, "HPS_VFX1", matVector3(0, 0, 0));
        AddHardPoint(*sword, 6, "HPS_VFX2", matVector3(length, 0, 0));
        AddHardPoint(*sword, 7, "HPP_Right_Hand", matVector3(0, 0, 0));
        EXPECT_EQ(holder->GetGfxBody()->Attach(1, sword, 7, false), 0);
        // Brings the sword to the hand at once, so that its hard points are in place before an
        // event is fired on them.
        holder->GetGfxBody()->UpdateConnections();
        return sword;
    }
    // Hands a newly made event to a new package and triggers it. Events and targets have to be in
    // place before Start, and the event fires on marker 0. In the target pairs, flag 1 puts a body
    // on the first list and 0 on the second. Callers do not delete the event after this.
    SfxPackage* Fire(SfxEvent* event, SceneBody* primary, const std::vector<std::pair<SceneBody*, int>>& targets = {})
    {
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(&world, {event});
        package->SetPrimaryTarget(primary, 0, nullptr);
        for (const auto& [target, flag] : targets)
            package->AddTarget(target, flag);
        package->Start(false);
        package->OnMarker(0);
        // The list's handle keeps the package alive after the local one goes, which makes the
        // returned raw pointer valid until TearDown.
        packages.push_back(package);
        return package.Get();
    }
    // Answers -1 unless the package holds exactly one product and that is a beam product. The cast
    // also accepts derived types, so it serves the accessory beam as well.
    static int64_t BeamOf(const SfxPackage* package)
    {
        if (package->GetProducts().size() != 1)
            return -1;
        const auto* beam = dynamic_cast<const Morvane::SfxBeamProduct*>(package->GetProducts()[0]);
        return beam ? beam->GetBeamId() : -1;
    }
    // Looks the beam up by id on each call instead of keeping a pointer. The result is for use
    // before the next manager update, which may remove the beam.
    const Morvane::SegmentedBeamInstance* Beam(const SfxPackage* package)
    {
        const int64_t id = BeamOf(package);
        return id < 0 ? nullptr : vfx->GetBeamManager().FindBeam(id);
    }

    // Two separate channels: the engine's reports carry the failures of reading and writing
    // chunks, the client's carry the package's complaint about a missing hard point. Tests clear
    // the one they look at just before the step in question.
    mvtest::ReportCapture engineReports;
    mvtest::GameReports clientReports;
    std::unique_ptr<Morvane::SfxManager> sfx;
    std::unique_ptr<VfxManager> vfx;
    // Declared after the manager that points to it, so the members' own destruction would take the
    // world first. TearDown therefore resets the manager explicitly.
    sfxtest::World world;
    std::vector<SceneBody*> bodies;
    std::vector<utlRefHandle<SfxPackage>> packages;
};

// ---- the segment builder

// Four divisions a whole unit of length, at least one, at most the event's;
// coinciding ends give no segment; without forks one segment.
TEST_F(BeamEventTest, SegmentsAreDividedByTheirLength)
{
    // Traced: 1.9 is cut to 1 and gives 4 divisions, 5 points; 0.5 gives 0, raised to 1, 2 points;
    // 3.0 gives 12, capped to 6 in one row and left at 12 in the next. The last row asks for 400
    // divisions under a huge maximum, and the builder's own bound decides.
    const struct {
        float length;
        int maxDivisions;
        int added;
        size_t points;
    } rows[] = {
        {1.9f, 6, 1, 5}, {0.5f, 6, 1, 2}, {3.0f, 6, 1, 7}, {3.0f, 20, 1, 13}, {0.0f, 6, 0, 0},
        // A file's maximum beyond the bound.
        {100.0f, 1000000, 1, size_t(SfxBeamEvent::kMaxDivisions) + 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        std::vector<VfxSegment::Ptr> segments;
        SfxBeamEvent::ForkParams fork;
        fork.aim = matVector3(row.length, 1, 0);
        // In the row of length 0 the two ends are different point objects at the same place, so
        // the refusal has to come from the distance and not from comparing pointers. The chance of
        // 0 keeps forks out of the count.
        EXPECT_EQ(SfxBeamEvent::BuildSegments(segments, Fixed(matVector3(0, 1, 0)), fork.aim.x == 0.0f
                                                  ? Fixed(matVector3(0, 1, 0))
                                                  : Fixed(fork.aim),
                                              0.0f, fork, row.maxDivisions),
                  row.added);
        // An assertion rather than an expectation, since the first segment is read next and the
        // list may be empty.
        ASSERT_EQ(segments.size(), size_t(row.added));
        if (row.added) {
            EXPECT_EQ(segments[0]->GetPoints().size(), row.points);
            // Inner points evenly along the line.
            const auto& points = segments[0]->GetPoints();
            // The last index is the number of divisions: 3.0 long with 7 points gives steps of
            // 0.5, from x = 0 to x = 3.
            for (size_t n = 0; n < points.size(); ++n)
                EXPECT_TRUE(Near(points[n]->UpdatePosition(),
                                 matVector3(row.length * float(n) / float(points.size() - 1), 1, 0)))
                    << n << " " << Text(points[n]->GetCurrent());
        }
    }
}

// Forks with factor 0.5: the segments the rules give for the generator's
// draws (r at each inner point from the end side, then u, e1, e2 and j for
// a fork), the same again after the same seed; each fork starts on an
// inner point of its parent and moves with it, and its aimed point lies
// within spread x chance of the aim, never below it.
TEST_F(BeamEventTest, ForksFollowTheDrawsAndTheirParentsInnerPoints)
{
    SfxBeamEvent::ForkParams fork;
    fork.aim = matVector3(20, 0, 0);
    std::vector<VfxSegment::Ptr> first;
    int forks = 0, deepest = 0;
    for (int pass = 0; pass < 10; ++pass) {
        // The same seed twice, then others.
        const uint32_t seed = pass < 2 ? 4357u : uint32_t(pass);
        SCOPED_TRACE(seed);
        Morvane::g_MersenneTwister.Seed(seed);
        // Copied after the seeding and before the builder runs, so both start from the same state.
        // The 12 must equal the maximum handed to the builder below: 20 units would give 80
        // divisions, and both sides cap them.
        Model model{Morvane::g_MersenneTwister, fork, 12, {}};
        model.Build(matVector3(0, 0, 0), fork.aim, 0.5f, 0);
        std::vector<VfxSegment::Ptr> segments;
        const int added =
            SfxBeamEvent::BuildSegments(segments, Fixed(matVector3(0, 0, 0)), Fixed(fork.aim), 0.5f, fork, 12);
        EXPECT_EQ(added, int(segments.size()));
        // Everything below indexes both lists in parallel, so the test stops here if their sizes
        // differ. The order of the segments is compared too, not just the set of them.
        ASSERT_EQ(segments.size(), model.out.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto& points = segments[i]->GetPoints();
            EXPECT_EQ(int(points.size()) - 1, model.out[i].divisions) << i;
            EXPECT_TRUE(Near(points.front()->UpdatePosition(), model.out[i].start)) << i;
            EXPECT_TRUE(Near(points.back()->UpdatePosition(), model.out[i].end)) << i;
        }
        const std::vector<int> generations = Generations(segments);
        // The first segment is the beam itself, so it is not counted as a fork.
        forks += int(segments.size()) - 1;
        for (size_t i = 1; i < segments.size(); ++i) {
            EXPECT_GE(generations[i], 1) << "fork " << i << " starts on an inner point of an earlier segment";
            deepest = std::max(deepest, generations[i]);
            const matVector3 p = segments[i]->GetPoints().front()->UpdatePosition();
            const matVector3 f = segments[i]->GetPoints().back()->UpdatePosition();
            // The fork ends a quarter of the way to its aimed point, so four times the step from p
            // gives that point back: from x = 10 to an end at 12.5, the aimed x is 10 + 2.5 * 4 =
            // 20.
            const matVector3 aimed = p + (f - p) * 4.0f;
            // 0.5 is the chance the beam starts with. It only shrinks along a segment and from one
            // generation to the next, so spread * 0.5 bounds the offset of every fork, however
            // deep.
            EXPECT_LE(std::fabs(aimed.x - fork.aim.x), fork.spread * 0.5f + 1e-4f) << i;
            EXPECT_LE(std::fabs(aimed.z - fork.aim.z), fork.spread * 0.5f + 1e-4f) << i;
            EXPECT_GE(aimed.y - fork.aim.y, -1e-4f) << i;
            EXPECT_LE(aimed.y - fork.aim.y, fork.spread * 0.5f + 1e-4f) << i;
        }
        // Just the two passes with the same seed go on, and they need at least one fork, because
        // segments[1] is read below.
        if (pass > 1 || segments.size() < 2)
            continue;
        if (pass == 0) {
            // Keeps shared pointers to the first pass's points. Their current positions were
            // brought up to date by the checks above, so the second pass can compare them with
            // GetCurrent.
            first = segments;
            continue;
        }
        for (size_t i = 0; i < segments.size(); ++i)
            EXPECT_TRUE(Near(segments[i]->GetPoints().back()->GetCurrent(), first[i]->GetPoints().back()->GetCurrent()));
        // The beam's crackle moves an inner point: the fork on it follows.
        const VfxPoint::Ptr& followed = segments[1]->GetPoints().front()->GetFollowPoint();
        // The new position is set on the parent's point alone. The fork's start takes it over when
        // its own UpdatePosition runs.
        followed->SetCurrent(matVector3(1.25f, 0.5f, -0.25f));
        EXPECT_TRUE(Near(segments[1]->GetPoints().front()->UpdatePosition(), matVector3(1.25f, 0.5f, -0.25f)));
    }
    // Guards against a run in which no seed makes a fork, where the loop over the forks would pass
    // without checking anything.
    EXPECT_GT(forks, 5) << "the seeds make forks";
    EXPECT_GE(deepest, 2) << "and forks of forks";
}

// Fork factor and dampen at their stored most, 2.55 (byte 255): the chance
// used is at most 1, forks go at most four generations deep and a beam
// holds at most 256 segments; the bytes are written back as read.
TEST_F(BeamEventTest, ForksAtTheStoredMostStayBounded)
{
    const std::string stored = sfxtest::Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxBeamEvent::kTag, 6);
        const uint8_t marker = 0, cp = 0, most = 255;
        const int32_t duration = 0, divisions = 1000;
        const uint32_t mapping = 0;
        const float one = 1.0f;
        w.WriteByte(&marker);
        assId("white.dds").Serialize(w);
        w.WriteInt32(&duration);
        // The accessory, source and target hard points, then the five floats from tile rate to
        // width. After the fork factor, mapping and divisions, the last loop writes spread, dampen
        // and spread length. Version 6 ends there, without the chaining byte.
        for (int i = 0; i < 3; ++i)
            w.WriteByte(&cp);
        for (int i = 0; i < 5; ++i)
            w.WriteFloat(&one);
        w.WriteByte(&most);
        w.WriteUint32(&mapping);
        w.WriteInt32(&divisions);
        for (int i = 0; i < 3; ++i)
            w.WriteByte(&most);
        w.EndChunk();
    });
    std::unique_ptr<SfxBeamEvent> event = sfxtest::ReadEvent<SfxBeamEvent>(stored);
    ASSERT_NE(event, nullptr);
    EXPECT_FLOAT_EQ(event->forkFactor, 2.55f);
    EXPECT_FLOAT_EQ(event->forkDampen, 2.55f);

    SfxBeamEvent::ForkParams fork;
    // The values go to the builder as read, 2.55 each, which leaves the clamping to it. The spread
    // length of 2.55 makes forks run past their aimed points, so they stay long enough to be
    // divided and fork again.
    fork.spread = event->forkSpread;
    fork.dampen = event->forkDampen;
    fork.spreadLength = event->forkSpreadLength;
    fork.aim = matVector3(100, 0, 0);
    // Target after target of one beam, until the bound stops them.
    std::vector<VfxSegment::Ptr> segments;
    // The count starts at -1 so that the loop is entered; it ends with the first target that adds
    // nothing. If 20 targets never filled the beam, the expectation after the loop would fail on a
    // last count other than 0.
    int added = 0, last = -1;
    for (int target = 0; target < 20 && last != 0; ++target) {
        // Start and aim are raised together, so each target's beam is 100 units long and none is
        // refused for lack of length. The list is carried from call to call, which makes the bound
        // hold for all targets together.
        fork.aim = matVector3(100, float(target), 0);
        last = SfxBeamEvent::BuildSegments(segments, Fixed(matVector3(0, float(target), 0)), Fixed(fork.aim),
                                           event->forkFactor, fork, event->maxDivisions);
        added += last;
        EXPECT_LE(segments.size(), SfxBeamEvent::kMaxSegments);
    }
    EXPECT_EQ(last, 0) << "a target past the bound adds nothing";
    EXPECT_EQ(added, int(segments.size()));
    EXPECT_EQ(segments.size(), SfxBeamEvent::kMaxSegments);
    int deepest = 0;
    for (int generation : Generations(segments)) {
        // -1 would mean a fork that starts on something other than an inner point of an earlier
        // segment. The separate targets start on unfollowed points and count as generation 0.
        EXPECT_GE(generation, 0);
        deepest = std::max(deepest, generation);
    }
    EXPECT_LE(deepest, SfxBeamEvent::kMaxForkGenerations);
    EXPECT_GE(deepest, 2);

    // Written, read again and compared field by field as percent bytes, so the check does not
    // depend on the version number the writer puts on the chunk.
    const std::string written =
        sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(event->Serialize(w), 0); });
    std::unique_ptr<SfxBeamEvent> again = sfxtest::ReadEvent<SfxBeamEvent>(written);
    ASSERT_NE(again, nullptr);
    for (float SfxBeamEvent::*field : {&SfxBeamEvent::forkFactor, &SfxBeamEvent::forkSpread,
                                       &SfxBeamEvent::forkDampen, &SfxBeamEvent::forkSpreadLength})
        EXPECT_EQ(Morvane::SfxPercentByte((*again).*field), 255);
}

// ---- percent bytes and the two beam chunks

TEST_F(BeamEventTest, PercentBytesKeepTheLowBitsOfTruncatedHundredths)
{
    // 3.0 becomes 300, of which one byte keeps 300 - 256 = 44, read back as 0.44. 0.019 becomes
    // 1.9, cut to 1 and not rounded to 2. 2.55 is the largest value that survives the trip.
    const struct {
        float value;
        uint8_t byte;
        float read;
    } rows[] = {{3.0f, 44, 0.44f}, {0.019f, 1, 0.01f}, {0.75f, 75, 0.75f}, {0.0f, 0, 0.0f}, {2.55f, 255, 2.55f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(Morvane::SfxPercentByte(row.value), row.byte);
        EXPECT_FLOAT_EQ(Morvane::SfxFromPercentByte(row.byte), row.read);
    }
    // Every byte read back writes itself again.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(Morvane::SfxPercentByte(Morvane::SfxFromPercentByte(uint8_t(b))), b) << b;
}

// Each kind's fields by version in both forms: older versions keep the
// defaults of what they lack, the current one round trips, a newer one is
// refused, and a short chunk names its field.
TEST_F(BeamEventTest, BeamChunksByVersion)
{
    // Field writers of the stored order, each value distinct from its default.
    using W = stoChunkWriter;
    // The writer takes addresses; these take values, so the layouts below can pass literals. The
    // parameter type also fixes the stored width of each field.
    const auto byte = [](W& w, uint8_t v) { w.WriteByte(&v); };
    const auto real = [](W& w, float v) { w.WriteFloat(&v); };
    const auto i32 = [](W& w, int32_t v) { w.WriteInt32(&v); };
    const auto u32 = [](W& w, uint32_t v) { w.WriteUint32(&v); };
    // 'BEAM': marker, texture, duration, [2] accessory CP, source and target
    // CP, [4] tile and anim rate, speed, scale, width, [3] fork factor, [5]
    // mapping mode and divisions, [6] spread, dampen, spread length, [7] chain.
    const auto beam = [&](int version, bool shortDivisions = false) {
        // Captures by copy because the returned function outlives the call that made it: version
        // and shortDivisions would be gone by the time the chunk is written.
        return [=](W& w) {
            w.BeginChunk(SfxBeamEvent::kTag, uint32_t(version));
            byte(w, 7);
            assId("white.dds").Serialize(w);
            i32(w, 900);
            if (version >= 2)
                byte(w, 28);
            byte(w, 29);
            byte(w, 33);
            if (version >= 4) {
                real(w, 2.0f);
                real(w, 0.5f);
            }
            real(w, 4.0f);
            real(w, 1.5f);
            real(w, 0.25f);
            if (version >= 3)
                byte(w, 3);  // 3.0 stored: 0.03
            if (version >= 5) {
                u32(w, 1);
                // A chunk that ends in its divisions field.
                if (shortDivisions) {
                    // The chunk is closed properly after the mapping mode, so what fails is the
                    // reading of the next field, not the chunk itself. The return keeps the
                    // EndChunk at the bottom from running a second time.
                    w.EndChunk();
                    return;
                }
                i32(w, 9);
            }
            if (version >= 6) {
                // Stored as hundredths: 150, 50 and 10 read back as 1.5, 0.5 and 0.1, each
                // different from the defaults 2.0, 0.75 and 0.25.
                byte(w, 150);
                byte(w, 50);
                byte(w, 10);
            }
            if (version >= 7)
                byte(w, 0);
            w.EndChunk();
        };
    };
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        SCOPED_TRACE(mode == stoChunkText ? "text" : "binary");
        // In each row the columns for fields newer than its version hold the defaults. Version 2
        // adds the accessory point 28, 3 the fork factor, 5 shows the rates, mapping and divisions
        // together, and 7 the three fork bytes and the chain flag.
        const struct {
            int version;
            float tileRate, animRate, forkFactor;
            uint32_t mapping;
            int32_t divisions, accessoryCP;
            float spread, dampen, spreadLength;
            bool chain;
        } rows[] = {
            {1, 1.0f, 0.0f, 0.0f, 0, 6, 0, 2.0f, 0.75f, 0.25f, true},
            {2, 1.0f, 0.0f, 0.0f, 0, 6, 28, 2.0f, 0.75f, 0.25f, true},
            {3, 1.0f, 0.0f, 0.03f, 0, 6, 28, 2.0f, 0.75f, 0.25f, true},
            {5, 2.0f, 0.5f, 0.03f, 1, 9, 28, 2.0f, 0.75f, 0.25f, true},
            {7, 2.0f, 0.5f, 0.03f, 1, 9, 28, 1.5f, 0.5f, 0.1f, false},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.version);
            const std::string stored = sfxtest::Chunks(mode, beam(row.version));
            std::unique_ptr<SfxBeamEvent> e = sfxtest::ReadEvent<SfxBeamEvent>(stored);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->GetMarker(), 7u);
            EXPECT_EQ(e->texture, assId("white.dds"));
            EXPECT_EQ(e->duration, 900);
            EXPECT_EQ(e->accessoryCP, row.accessoryCP);
            EXPECT_EQ(e->sourceCP, 29);
            EXPECT_EQ(e->targetCP, 33);
            EXPECT_FLOAT_EQ(e->tileRate, row.tileRate);
            EXPECT_FLOAT_EQ(e->animRate, row.animRate);
            EXPECT_FLOAT_EQ(e->speed, 4.0f);
            EXPECT_FLOAT_EQ(e->scale, 1.5f);
            EXPECT_FLOAT_EQ(e->width, 0.25f);
            EXPECT_FLOAT_EQ(e->forkFactor, row.forkFactor);
            EXPECT_EQ(e->mappingMode, row.mapping);
            EXPECT_EQ(e->maxDivisions, row.divisions);
            EXPECT_FLOAT_EQ(e->forkSpread, row.spread);
            EXPECT_FLOAT_EQ(e->forkDampen, row.dampen);
            EXPECT_FLOAT_EQ(e->forkSpreadLength, row.spreadLength);
            EXPECT_EQ(e->chainBetweenTargets, row.chain);
            // The writing must succeed for each row, but the bytes are compared for version 7
            // alone, the newest the reader accepts.
            const std::string written =
                sfxtest::Chunks(mode, [&](W& w) { EXPECT_EQ(e->Serialize(w), 0); });
            if (row.version == 7)
                EXPECT_EQ(written, stored);
        }
        engineReports.messages.clear();
        EXPECT_EQ(sfxtest::ReadEvent<SfxBeamEvent>(sfxtest::Chunks(mode, beam(8))), nullptr);
        EXPECT_TRUE(engineReports.Saw("Failure unserializing SfxBeamEvent. Unknown version '8'"));
        engineReports.messages.clear();
        // Version 7 cut short at its divisions: the version is accepted, so the report must name
        // the field and not the version.
        EXPECT_EQ(sfxtest::ReadEvent<SfxBeamEvent>(sfxtest::Chunks(mode, beam(7, true))), nullptr);
        EXPECT_TRUE(engineReports.Saw("failed to unserialize max division per segment"));
    }

    // 'ACBM': marker, texture, duration, the four CPs, [2] tile and anim
    // rate, speed, scale, width, [3] location, [4] mapping mode, divisions
    // and fork factor (in that order), [5] spread, dampen, spread length.
    const auto accessory = [&](int version) {
        return [=](W& w) {
            w.BeginChunk(SfxAccessoryBeamEvent::kTag, uint32_t(version));
            byte(w, 1);
            assId("white.dds").Serialize(w);
            i32(w, 250);
            // In the order accessory 1, attach 1, accessory 2, attach 2. The four numbers differ,
            // so two fields swapped by the reader would show.
            for (uint8_t cp : {0, 30, 12, 31})
                byte(w, cp);
            if (version >= 2) {
                real(w, 3.0f);
                real(w, 0.5f);
            }
            real(w, 4.0f);
            real(w, 1.5f);
            real(w, 0.25f);
            if (version >= 3)
                byte(w, 2);
            if (version >= 4) {
                u32(w, 1);
                i32(w, 4);
                byte(w, 20);
            }
            if (version >= 5) {
                byte(w, 100);
                byte(w, 60);
                byte(w, 5);
            }
            w.EndChunk();
        };
    };
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        SCOPED_TRACE(mode == stoChunkText ? "text (accessory beam)" : "binary (accessory beam)");
        // Version 2 lacks everything from the location on and keeps its defaults. Version 4 has
        // location, mapping, divisions and the fork byte 20, read as 0.2, and 5 adds the last
        // three.
        const struct {
            int version;
            int32_t location;
            uint32_t mapping;
            int32_t divisions;
            float forkFactor, spread, dampen, spreadLength;
        } rows[] = {
            {2, 0, 0, 6, 0.0f, 2.0f, 0.75f, 0.25f},
            {4, 2, 1, 4, 0.2f, 2.0f, 0.75f, 0.25f},
            {5, 2, 1, 4, 0.2f, 1.0f, 0.6f, 0.05f},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.version);
            const std::string stored = sfxtest::Chunks(mode, accessory(row.version));
            std::unique_ptr<SfxAccessoryBeamEvent> e = sfxtest::ReadEvent<SfxAccessoryBeamEvent>(stored);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->GetMarker(), 1u);
            EXPECT_EQ(e->duration, 250);
            EXPECT_EQ(e->accessoryCP1, 0);
            EXPECT_EQ(e->attachCP1, 30);
            EXPECT_EQ(e->accessoryCP2, 12);
            EXPECT_EQ(e->attachCP2, 31);
            EXPECT_FLOAT_EQ(e->tileRate, 3.0f);
            EXPECT_EQ(e->location, row.location);
            EXPECT_EQ(e->mappingMode, row.mapping);
            EXPECT_EQ(e->maxDivisions, row.divisions);
            EXPECT_FLOAT_EQ(e->forkFactor, row.forkFactor);
            EXPECT_FLOAT_EQ(e->forkSpread, row.spread);
            EXPECT_FLOAT_EQ(e->forkDampen, row.dampen);
            EXPECT_FLOAT_EQ(e->forkSpreadLength, row.spreadLength);
            if (row.version == 5)
                EXPECT_EQ(sfxtest::Chunks(mode, [&](W& w) { EXPECT_EQ(e->Serialize(w), 0); }), stored);
        }
        engineReports.messages.clear();
        EXPECT_EQ(sfxtest::ReadEvent<SfxAccessoryBeamEvent>(sfxtest::Chunks(mode, accessory(6))), nullptr);
        EXPECT_TRUE(engineReports.Saw("Failure unserializing SfxAccessoryBeamEvent. Unknown version '6'"));
    }
}

// A file that refuses writes past its first `room` bytes.
class FullFile : public stoFileMemory {
public:
    explicit FullFile(int room) : stoFileMemory(4096), m_room(room) {}
    int Write(const void* buffer, uint32_t count) override
    {
        // Refuses the whole write and stores none of it. With 25 bytes allowed and 25 written,
        // even one more byte gives 26 > 25 and fails. The length is taken as the write position,
        // which suits a file that is written from front to back.
        if (GetLength() + int(count) > m_room)
            return -1;
        return stoFileMemory::Write(buffer, count);
    }

private:
    int m_room;
};

// A write that fails in the texture's sub-chunk names it, closes the
// event's chunk and answers -1.
TEST_F(BeamEventTest, AFailedTextureWriteIsReportedAndClosesTheChunk)
{
    SfxBeamEvent event;
    event.texture = assId("white.dds");
    // The file's header (8 bytes), the chunk's (16) and the marker byte
    // fit; the texture does not.
    FullFile file(25);
    stoChunkWriter writer(&file, stoChunkBinary);
    engineReports.messages.clear();
    EXPECT_EQ(event.Serialize(writer), -1);
    // The depth is back to 0 although the event failed halfway, so the writer is not left inside
    // an open chunk.
    EXPECT_EQ(writer.GetDepth(), 0);
    EXPECT_TRUE(engineReports.Saw("failed to serialize texture"));
    // Shows that the marker still went through and that the texture was the first thing to fail.
    EXPECT_FALSE(engineReports.Saw("failed to serialize marker"));
}

// ---- the beam event

// Chained, the second target's segment starts where the first's ended;
// unchained both start at the source's hand. A second-list target gets a
// near miss above it from the next three draws; the beam's duration goes
// over in seconds.
TEST_F(BeamEventTest, BeamsRunFromTheHandToEachTarget)
{
    SceneBody* caster = Placed(matVector3(-3, 0, 0));
    SceneBody* a = Placed(matVector3(3, 0, 0));
    SceneBody* b = Placed(matVector3(3, 0, 4));
    const matVector3 hand(-3, 0.5f, 0), chestA(3, 1, 0), chestB(3, 1, 4);
    for (bool chain : {true, false}) {
        SCOPED_TRACE(chain);
        auto* event = new SfxBeamEvent;
        event->texture = assId("white.dds");
        event->chainBetweenTargets = chain;
        SfxPackage* package = Fire(event, caster, {{a, 1}, {b, 1}});
        const Morvane::SegmentedBeamInstance* beam = Beam(package);
        ASSERT_NE(beam, nullptr);
        EXPECT_FLOAT_EQ(beam->remainingTime, 0.5f);
        EXPECT_FLOAT_EQ(beam->width, 0.5f);
        ASSERT_EQ(beam->segments.size(), 2u);
        const auto& first = beam->segments[0]->GetPoints();
        const auto& second = beam->segments[1]->GetPoints();
        EXPECT_TRUE(Near(first.front()->UpdatePosition(), hand)) << Text(first.front()->GetCurrent());
        EXPECT_TRUE(Near(first.back()->UpdatePosition(), chestA));
        EXPECT_TRUE(Near(second.back()->UpdatePosition(), chestB));
        EXPECT_EQ(first.size(), 7u) << "6.04 units: 24 divisions capped at 6";
        // Compares the pointers, not the positions: chained segments share one point object, so
        // they stay joined when it moves. Unchained, the starts are compared by place.
        if (chain)
            EXPECT_EQ(second.front(), first.back()) << "the same point";
        else
            EXPECT_TRUE(Near(second.front()->UpdatePosition(), hand));
    }

    // A second-list target of radius 2 at (10, 0, 0).
    SceneBody* far = Placed(matVector3(10, 0, 0), false);
    // The edge is 2 * 1.1547 = 2.309, and half the space diagonal of such a box, 2.309 * 1.732 /
    // 2, is 2. The radius is asserted after UpdateBounds because the expected end point below
    // depends on it.
    far->GetGfxBody()->AddPiece(Box(matVector3(0, 0, 0), 2.0f * std::sqrt(4.0f / 3.0f)));
    far->GetGfxBody()->UpdateBounds();
    ASSERT_NEAR(far->GetGfxBody()->GetBounds().GetRadius(), 2.0f, 1e-4f);
    for (int seed : {4357, 1, 77}) {
        SCOPED_TRACE(seed);
        Morvane::g_MersenneTwister.Seed(uint32_t(seed));
        // Copied after the seeding and before the event fires, so its three draws are the ones the
        // event will take. They come before those of the segment builder.
        Morvane::MersenneTwister copy = Morvane::g_MersenneTwister;
        const float u1 = Morvane::MersenneTwister::ToUnitFloat(copy.Next());
        const float u2 = Morvane::MersenneTwister::ToUnitFloat(copy.Next());
        const float u3 = Morvane::MersenneTwister::ToUnitFloat(copy.Next());
        auto* event = new SfxBeamEvent;
        event->texture = assId("white.dds");
        const Morvane::SegmentedBeamInstance* beam = Beam(Fire(event, caster, {{far, 0}}));
        ASSERT_NE(beam, nullptr);
        const matVector3 end = beam->segments[0]->GetPoints().back()->UpdatePosition();
        // The first draw gives the height, 0 to one radius; the second and third give x and z, up
        // to one radius either way. Draws of 0.5 each would give (10, 1, 0), and x stays within 8
        // to 12.
        EXPECT_TRUE(Near(end, matVector3(10 + 4 * u2 - 2, 2 * u1, 4 * u3 - 2))) << Text(end);
        EXPECT_GE(end.y, 0.0f);
    }

    // No target: no beam and no product; bodies without the hard points: the
    // beam runs between their roots.
    auto* lonely = new SfxBeamEvent;
    lonely->texture = assId("white.dds");
    // Counted before firing, since the beams of the earlier packages are still in the manager. The
    // unchanged count shows that no beam was left behind without a product.
    const size_t beams = vfx->GetBeamManager().GetNumBeams();
    EXPECT_TRUE(Fire(lonely, caster)->GetProducts().empty());
    EXPECT_EQ(vfx->GetBeamManager().GetNumBeams(), beams);
    SceneBody* bare = Placed(matVector3(0, 0, -2), false);
    SceneBody* bareTarget = Placed(matVector3(0, 0, 2), false);
    auto* rooted = new SfxBeamEvent;
    rooted->texture = assId("white.dds");
    const Morvane::SegmentedBeamInstance* beam = Beam(Fire(rooted, bare, {{bareTarget, 1}}));
    ASSERT_NE(beam, nullptr);
    EXPECT_TRUE(Near(beam->segments[0]->GetPoints().front()->UpdatePosition(), matVector3(0, 0, -2)));
    EXPECT_TRUE(Near(beam->segments[0]->GetPoints().back()->UpdatePosition(), matVector3(0, 0, 2)));

    // A missing accessory hard point is the package's report.
    auto* held = new SfxBeamEvent;
    held->texture = assId("white.dds");
    held->accessoryCP = 30;
    // Cleared so that the count of one covers this event alone. The beam is still made: the
    // missing accessory is reported but does not stop it.
    clientReports.Clear();
    EXPECT_NE(Beam(Fire(held, caster, {{a, 1}})), nullptr);
    ASSERT_EQ(clientReports.Messages().size(), 1u);
    EXPECT_NE(clientReports.Messages()[0].find("is missing hardpoint=VFX3"), std::string::npos)
        << clientReports.Messages()[0];
}

// The product ends with its beam; its stop, and its deletion, expire a beam
// still there, which stays until the manager's next update.
TEST_F(BeamEventTest, TheBeamProductEndsWithItsBeam)
{
    SceneBody* caster = Placed(matVector3(-3, 0, 0));
    SceneBody* target = Placed(matVector3(3, 0, 0));
    const auto fired = [&](int32_t duration) {
        auto* event = new SfxBeamEvent;
        event->texture = assId("white.dds");
        event->duration = duration;
        return Fire(event, caster, {{target, 1}});
    };
    float time = 0.0f;
    // The manager is given the time since the start, not a step, so the steps are added up here.
    // The packages' Update below takes the step itself, in milliseconds.
    const auto step = [&](float seconds) {
        time += seconds;
        vfx->Update(time);
    };
    // By its own time.
    SfxPackage* timed = fired(500);
    const int64_t id = BeamOf(timed);
    ASSERT_GE(id, 0);
    step(0.1f);
    timed->Update(100);
    EXPECT_EQ(timed->GetProducts().size(), 1u);
    // The clock is now at 0.7 s, past the beam's 0.5 s, and the manager drops the beam. The
    // product is gone only after the package's own update, which finds its beam missing.
    step(0.6f);
    EXPECT_FALSE(vfx->HasBeam(id));
    timed->Update(600);
    EXPECT_TRUE(timed->GetProducts().empty());

    // By a stop, and by the package's end, for beams without time limit.
    for (bool byStop : {true, false}) {
        SCOPED_TRACE(byStop);
        SfxPackage* unlimited = fired(0);
        // Read while the product exists; after the stop or deletion the package has no product
        // left to ask for the id.
        const int64_t beam = BeamOf(unlimited);
        ASSERT_GE(beam, 0);
        // Ten times the 500 ms of the timed beam: a duration of 0 means no time limit, not an
        // immediate end.
        step(5.0f);
        ASSERT_TRUE(vfx->HasBeam(beam));
        if (byStop)
            unlimited->Stop(0, false);
        else
            unlimited->DeleteAllProducts();
        EXPECT_TRUE(unlimited->GetProducts().empty());
        EXPECT_TRUE(vfx->HasBeam(beam)) << "until the manager's next update";
        step(0.02f);
        EXPECT_FALSE(vfx->HasBeam(beam));
    }
}

// ---- the accessory beam

// Between VFX1 and VFX2 of the sword in the hand; with location 1 one chain
// a target on the same two points, which end on the last target's sword;
// nothing for an empty texture or coinciding ends.
TEST_F(BeamEventTest, AccessoryBeamsSpanTheHeldMesh)
{
    SceneBody* holder = Placed(matVector3(0, 0, 0));
    Sword(holder, 1.5f);
    const matVector3 hilt(0, 0.5f, 0), tip(1.5f, 0.5f, 0);
    // Each location is tried with a first-list and a second-list target present, so the empty
    // texture is the reason for having no product and not a lack of bodies.
    for (int location : {0, 1, 2, 3}) {
        auto* empty = new SfxAccessoryBeamEvent;
        empty->location = location;
        EXPECT_TRUE(Fire(empty, holder, {{holder, 1}, {holder, 0}})->GetProducts().empty()) << location;
    }
    auto* event = new SfxAccessoryBeamEvent;
    event->texture = assId("white.dds");
    SfxPackage* package = Fire(event, holder);
    ASSERT_EQ(package->GetProducts().size(), 1u);
    // The name is checked on its own because Beam would accept the plain beam product too.
    EXPECT_STREQ(package->GetProducts()[0]->GetTypeName(), "SfxAccessoryBeamProduct");
    const Morvane::SegmentedBeamInstance* beam = Beam(package);
    ASSERT_NE(beam, nullptr);
    ASSERT_EQ(beam->segments.size(), 1u);
    EXPECT_TRUE(Near(beam->segments[0]->GetPoints().front()->UpdatePosition(), hilt));
    EXPECT_TRUE(Near(beam->segments[0]->GetPoints().back()->UpdatePosition(), tip));
    EXPECT_EQ(beam->segments[0]->GetPoints().size(), 5u) << "1.5 units: 4 divisions";

    SceneBody* first = Placed(matVector3(0, 0, 5));
    SceneBody* second = Placed(matVector3(0, 0, 10));
    Sword(first, 1.2f);
    Sword(second, 2.5f);
    auto* everyone = new SfxAccessoryBeamEvent;
    everyone->texture = assId("white.dds");
    everyone->location = 1;
    beam = Beam(Fire(everyone, holder, {{first, 1}, {second, 0}}));
    ASSERT_NE(beam, nullptr);
    // The two targets stand on different lists and both get a segment. 1.2 is cut to 1 and gives 4
    // divisions; 2.5 is cut to 2 and gives 8, capped to 6. Each segment keeps the division count
    // of the sword it was built on, even when its ends move afterwards.
    ASSERT_EQ(beam->segments.size(), 2u);
    EXPECT_EQ(beam->segments[0]->GetPoints().size(), 5u) << "built on the first sword, 1.2 long";
    EXPECT_EQ(beam->segments[1]->GetPoints().size(), 7u) << "on the second, 2.5 long";
    for (const auto& segment : beam->segments) {
        // Pointer equality again: both segments hang on the same two point objects. Pointing these
        // at the second sword therefore moves the first segment too, and both end at (2.5, 0.5,
        // 10).
        EXPECT_EQ(segment->GetPoints().front(), beam->segments[0]->GetPoints().front());
        EXPECT_EQ(segment->GetPoints().back(), beam->segments[0]->GetPoints().back());
        EXPECT_TRUE(Near(segment->GetPoints().back()->UpdatePosition(), matVector3(2.5f, 0.5f, 10)));
    }

    SceneBody* stub = Placed(matVector3(0, 0, -5));
    // VFX1 and VFX2 coincide, so the builder adds no segment, and without segments neither beam
    // nor product is made.
    Sword(stub, 0.0f);
    auto* none = new SfxAccessoryBeamEvent;
    none->texture = assId("white.dds");
    const size_t beams = vfx->GetBeamManager().GetNumBeams();
    EXPECT_TRUE(Fire(none, stub)->GetProducts().empty());
    EXPECT_EQ(vfx->GetBeamManager().GetNumBeams(), beams);
}

// ---- the accessory tracer

TEST_F(BeamEventTest, TracersSpanVfx1AndVfx2OfThePrimaryTarget)
{
    SceneBody* swinger = Placed(matVector3(0, 0, 0));
    AddHardPoint(*swinger->GetGfxBody(), 8, "HPS_VFX1", matVector3(0, 1, 0));
    AddHardPoint(*swinger->GetGfxBody(), 9, "HPS_VFX2", matVector3(0, 2, 0));
    // Has both points as well, and is fired on from both lists. The single new trace below shows
    // that the targets are left alone, and its positions at x = 0 show whose points it uses.
    SceneBody* other = Placed(matVector3(5, 0, 0));
    AddHardPoint(*other->GetGfxBody(), 8, "HPS_VFX1", matVector3(0, 1, 0));
    AddHardPoint(*other->GetGfxBody(), 9, "HPS_VFX2", matVector3(0, 2, 0));
    SceneBody* half = Placed(matVector3(0, 0, 5));
    AddHardPoint(*half->GetGfxBody(), 8, "HPS_VFX1", matVector3(0, 1, 0));

    auto* event = new SfxAccessoryTracerEvent;
    event->texture = assId("white.dds");
    const size_t traces = vfx->GetTraceManager().GetNumTraces();
    SfxPackage* package = Fire(event, swinger, {{other, 1}, {other, 0}});
    ASSERT_EQ(package->GetProducts().size(), 1u);
    EXPECT_EQ(vfx->GetTraceManager().GetNumTraces(), traces + 1);
    const auto* product = dynamic_cast<const Morvane::SfxAccessoryTracerProduct*>(package->GetProducts()[0]);
    ASSERT_NE(product, nullptr);
    const Morvane::SurfaceTraceInstance* trace = vfx->GetTraceManager().FindTrace(product->GetTraceId());
    ASSERT_NE(trace, nullptr);
    EXPECT_FLOAT_EQ(trace->remainingTime, 1.5f);
    EXPECT_FLOAT_EQ(trace->fadeTime, 0.4f);
    // Copies, so that UpdatePosition changes them and not the points of the running trace.
    VfxPoint a = trace->a, b = trace->b;
    EXPECT_TRUE(Near(a.UpdatePosition(), matVector3(0, 1, 0)));
    EXPECT_TRUE(Near(b.UpdatePosition(), matVector3(0, 2, 0)));

    // Silently nothing: a missing VFX2, an empty texture.
    engineReports.messages.clear();
    clientReports.Clear();
    auto* onHalf = new SfxAccessoryTracerEvent;
    onHalf->texture = assId("white.dds");
    EXPECT_TRUE(Fire(onHalf, half)->GetProducts().empty());
    EXPECT_TRUE(Fire(new SfxAccessoryTracerEvent, swinger)->GetProducts().empty());
    EXPECT_EQ(vfx->GetTraceManager().GetNumTraces(), traces + 1);
    EXPECT_TRUE(engineReports.messages.empty());
    EXPECT_TRUE(clientReports.Empty());

    // The product ends with the trace, by its time or by its stop.
    float time = 0.0f;
    // An absolute clock, as for the beams. The first update leaves the trace alive; the next goes
    // to 2.1 s, past its 1.5 s and 0.4 s put together, and a third follows before the package
    // looks for it.
    time += 0.1f;
    vfx->Update(time);
    package->Update(100);
    EXPECT_EQ(package->GetProducts().size(), 1u);
    time += 2.0f;
    vfx->Update(time);
    time += 0.02f;
    vfx->Update(time);
    package->Update(2000);
    EXPECT_TRUE(package->GetProducts().empty());
    auto* stopped = new SfxAccessoryTracerEvent;
    stopped->texture = assId("white.dds");
    stopped->lifetime = 0;
    SfxPackage* held = Fire(stopped, swinger);
    ASSERT_EQ(held->GetProducts().size(), 1u);
    // Taken before the stop, which removes the product at once. The trace itself is checked after
    // two more manager updates.
    const int64_t id = dynamic_cast<const Morvane::SfxAccessoryTracerProduct*>(held->GetProducts()[0])->GetTraceId();
    held->Stop(0, false);
    EXPECT_TRUE(held->GetProducts().empty());
    time += 0.02f;
    vfx->Update(time);
    time += 0.02f;
    vfx->Update(time);
    EXPECT_FALSE(vfx->HasTrace(id));

    // Version 1 has no points of its own: VFX1 and VFX2.
    const std::string v1 = sfxtest::Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        // The old layout is marker, texture, accessory point, lifetime and fade. The two end
        // points are not stored, so they must come from the defaults 28 and 29.
        w.BeginChunk(SfxAccessoryTracerEvent::kTag, 1);
        const uint8_t marker = 4, cp = 11;
        const int32_t life = 800, fade = 100;
        w.WriteByte(&marker);
        assId("white.dds").Serialize(w);
        w.WriteByte(&cp);
        w.WriteInt32(&life);
        w.WriteInt32(&fade);
        w.EndChunk();
    });
    std::unique_ptr<SfxAccessoryTracerEvent> read = sfxtest::ReadEvent<SfxAccessoryTracerEvent>(v1);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetMarker(), 4u);
    EXPECT_EQ(read->accessoryCP, 11);
    EXPECT_EQ(read->lifetime, 800);
    EXPECT_EQ(read->fadeTime, 100);
    EXPECT_EQ(read->cp1, 28);
    EXPECT_EQ(read->cp2, 29);
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        // Changed from the default 28, so finding 30 after the round trip proves that the current
        // layout stores the point instead of falling back to the default.
        read->cp1 = 30;
        const std::string stored =
            sfxtest::Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(read->Serialize(w), 0); });
        std::unique_ptr<SfxAccessoryTracerEvent> again = sfxtest::ReadEvent<SfxAccessoryTracerEvent>(stored);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->cp1, 30);
        EXPECT_EQ(sfxtest::Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(again->Serialize(w), 0); }), stored);
    }
    engineReports.messages.clear();
    // The marker is enough of a body here, since the version is refused before the fields matter.
    const std::string v3 = sfxtest::Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxAccessoryTracerEvent::kTag, 3);
        const uint8_t marker = 0;
        w.WriteByte(&marker);
        w.EndChunk();
    });
    EXPECT_EQ(sfxtest::ReadEvent<SfxAccessoryTracerEvent>(v3), nullptr);
    EXPECT_TRUE(engineReports.Saw("Failure unserializing SfxAccessoryTracerEvent. Unknown version '3'"));
}

// The manager makes each of the four kinds from its tag.
TEST_F(BeamEventTest, TheRegistryMakesTheBeamAndAccessoryKinds)
{
    using Factory = stoAbstractUnserializationFactory<SfxEvent>;
    // Each row pairs a tag with a test for the concrete class. The lambdas capture nothing, which
    // lets them convert to plain function pointers.
    const struct {
        uint32_t tag;
        bool (*is)(SfxEvent*);
    } rows[] = {
        {assFourCC('A', 'C', 'C', 'Y'),
         [](SfxEvent* e) { return dynamic_cast<Morvane::SfxAccessoryEvent*>(e) != nullptr; }},
        {assFourCC('A', 'C', 'B', 'M'), [](SfxEvent* e) { return dynamic_cast<SfxAccessoryBeamEvent*>(e) != nullptr; }},
        {assFourCC('A', 'C', 'T', 'R'),
         [](SfxEvent* e) { return dynamic_cast<SfxAccessoryTracerEvent*>(e) != nullptr; }},
        {assFourCC('B', 'E', 'A', 'M'), [](SfxEvent* e) { return dynamic_cast<SfxBeamEvent*>(e) != nullptr; }},
    };
    for (const auto& row : rows) {
        std::unique_ptr<SfxEvent> made(Factory::Create(row.tag));
        // The null test comes first, so a tag without a registered maker fails the expectation
        // instead of being passed on. The object must also report the tag it was made from, which
        // ties the registration to the class's own tag.
        EXPECT_TRUE(made && row.is(made.get())) << std::hex << row.tag;
        EXPECT_EQ(made ? made->GetTag() : 0u, row.tag);
    }
}

}  // namespace beamtest
