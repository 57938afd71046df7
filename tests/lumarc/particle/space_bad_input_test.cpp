// Bad space and bounce chunks: cut short in either form (what was read
// before the cut stays, the placement is rebuilt only where the reader
// finishes), and non-finite centres, sizes and normals, which contain
// nothing when NaN and never bounce a particle to a non-finite velocity.
#include "particle_test_support.h"

#include "lumarc/particle/pfxBounce.h"
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxCylinder.h"
#include "lumarc/particle/pfxDiscBounce.h"
#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxSphere.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace pfxtest;

namespace {

// A quiet NaN makes each ordered comparison it enters false, so a range test written as "inside if
// less than" rejects it without any special case.
const float kBadNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The text chunk file with only the first `keep` lines after its opening
// brace, the braces left open then closed again.
Bytes CutText(const Bytes& file, int keep)
{
    // Works on characters because the text form is line based. The caller's bytes stay untouched
    // and a new buffer is returned.
    const std::string text(file.begin(), file.end());
    size_t at = text.find("{\r\n");
    // With no opening brace followed by a line end there is no body to cut, and the input comes
    // back whole.
    if (at == std::string::npos)
        return file;
    // Steps over the brace and its CR LF, three characters, so `at` is the start of the first body
    // line. The depth starts at 1 for the brace just passed.
    at += 3;
    int open = 1;
    for (int i = 0; i < keep; ++i) {
        const size_t end = text.find("\r\n", at);
        // When `keep` exceeds the lines present, the cut ends after the last complete line instead
        // of failing.
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(at, end - at);
        // Depth follows the kept lines only. A line holding both braces leaves it unchanged, and a
        // nested chunk's opening raises it to 2.
        if (line.find('{') != std::string::npos)
            ++open;
        if (line.find('}') != std::string::npos)
            --open;
        at = end + 2;
    }
    std::string cut = text.substr(0, at);
    // Closes what the cut left open, so the reader meets a chunk that ends early rather than a
    // file that stops inside one. A disc bounce cut inside its nested disc has depth 2 and gets
    // two closing lines; a depth of 0 adds nothing.
    while (open-- > 0)
        cut += "}\r\n";
    return Bytes(cut.begin(), cut.end());
}

// Spaces and operators alike.
Bytes WriteAny(int mode, proObject* object)
{
    if (auto* space = dynamic_cast<pfxSpace*>(object))
        return WriteObject(mode, *space);
    // The object must be a space or a particle operator: the second cast is dereferenced without a
    // check.
    return WriteObject(mode, *dynamic_cast<pfxParticleOperator*>(object));
}

// Reads into an existing object instead of going through the factory, so fields the cut chunk
// never reaches keep the values the object was made with, and the checks can tell read from
// unread.
int ReadAny(const Bytes& file, proObject* object)
{
    if (auto* space = dynamic_cast<pfxSpace*>(object))
        return Read(file, [&](stoChunkReader& r) { return space->Unserialize(r); });
    auto* op = dynamic_cast<pfxParticleOperator*>(object);
    return Read(file, [&](stoChunkReader& r) { return op->Unserialize(r); });
}

// One NaN or infinite component is enough to make this false.
bool Finite(const matVector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Particles on a grid around the origin, each heading through it in one
// step of 1 s.
void Grid(pfxParticleGroup& group)
{
    // The capacity equals the 5 x 5 x 5 particles placed below, one slot for each call to
    // NewParticle.
    group.Setup(pfxPrimitivePoint, 125, assId(), 5, 2, 1, 3, true, false);
    for (int i = 0; i < 125; ++i) {
        pfxParticle* p = group.NewParticle();
        *p = pfxParticle{};
        // The index is split in base 5: i % 5 gives x, i / 5 % 5 gives y and i / 25 gives z, each
        // running from -3 to 3 in steps of 1.5. For i = 7 that is 2, 1, 0, hence (0, -1.5, -3).
        p->Pos = matVector3(float(i % 5) * 1.5f - 3, float(i / 5 % 5) * 1.5f - 3, float(i / 25) * 1.5f - 3);
        // A factor beyond -1 carries the particle past the origin: from 3 the velocity is -4.8 and
        // the step ends at -1.8. The middle particle, i = 62, sits at the origin and stays still.
        p->Vel = p->Pos * -1.6f;
    }
}

} // namespace

class SpaceBadInputTest : public ParticleTest {};

// Each row is read by a fresh object of known values, once from the binary
// chunk cut at a field and once from the text form of the whole object cut
// at the same field; `check` looks at what the read left.
TEST_F(SpaceBadInputTest, CutShortInBothForms)
{
    struct Case {
        const char* what;
        // Functions rather than objects, because each row needs two separate targets, one per
        // form; a shared one would carry the first read's values into the second.
        std::function<proObject*()> make;      // the target, of known values
        std::function<proObject*()> source;    // what the text form is written from
        Bytes binary;                          // the binary chunk cut short
        // Counts lines, not fields, and the two differ by type: the box row keeps 4 lines for its
        // flag and three centre floats, while the half-space row keeps its whole normal with 1.
        int textLines;                         // lines of the text body kept
        int result;
        std::function<void(proObject*)> check;
    };
    const Case cases[] = {
        {"a box with its centre alone, rebuilt",
         [] { return new pfxBox(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false); },
         [] { return new pfxBox(matVector3(7, 8, 9), matVector3(4, 4, 4), matVector3(0, 0, 0), true); },
         Chunk(pfxTag("BOXS"), 1, Concat({{1}, FloatBody({7, 8, 9})})), 4, 0,
         [](proObject* o) {
             auto* box = static_cast<pfxBox*>(o);
             EXPECT_TRUE(box->GetInvert());
             EXPECT_TRUE(box->GetDimension() == matVector3(2, 2, 2));
             // With the old size of 2 around the new centre, y spans 7 to 9, so 8.9 is inside. The
             // inversion flag just read does not flip Contains.
             EXPECT_TRUE(box->Contains(matVector3(7, 8.9f, 9)));
             EXPECT_FALSE(box->Contains(matVector3(0, 0, 0)));
         }},
        {"a cylinder cut after its length, not rebuilt",
         [] { return new pfxCylinder(matVector3(0, 0, 0), matVector3(0, 0, 0), 2, 1, true, false); },
         [] { return new pfxCylinder(matVector3(0, 0, 0), matVector3(7, 8, 9), 6, 3, false, true); },
         Chunk(pfxTag("CYLS"), 1, FloatBody({0, 0, 0, 7, 8, 9, 6})), 7, -1,
         [](proObject* o) {
             auto* cylinder = static_cast<pfxCylinder*>(o);
             EXPECT_TRUE(cylinder->GetCenter() == matVector3(7, 8, 9));
             EXPECT_EQ(cylinder->GetLength(), 6.0f);
             EXPECT_EQ(cylinder->GetRadius(), 1.0f);
             EXPECT_TRUE(cylinder->GetCollideWithCaps());
             // Mixes old and new: the placement is still at the origin, but the length of 6 is
             // already in use, reaching 3 along y. Around the new centre this point would be far
             // outside the radius of 1.
             EXPECT_TRUE(cylinder->Contains(matVector3(0, 2.9f, 0)));
         }},
        {"a half-space cut after its normal, the world plane kept",
         [] { return new pfxHalfSpace(); },
         [] { return new pfxHalfSpace(matVector3(1, 0, 0), 5); },
         Chunk(pfxTag("HALF"), 1, FloatBody({1, 0, 0})), 1, -1,
         [](proObject* o) {
             auto* half = static_cast<pfxHalfSpace*>(o);
             EXPECT_TRUE(half->GetNormal() == matVector3(1, 0, 0));
             EXPECT_EQ(half->GetDistance(), 1.0f);
             // This point lies 50 units against the normal just read, so its being inside shows
             // that the earlier plane still answers.
             EXPECT_TRUE(half->Contains(matVector3(-50, 0, 0)));
             EXPECT_FALSE(half->Contains(matVector3(0, -2, 0)));
         }},
        {"a sphere cut after its centre, not rebuilt",
         [] { return new pfxSphere(); },
         [] { return new pfxSphere(matVector3(5, 0, 0), 3, true); },
         Chunk(pfxTag("SPHE"), 2, FloatBody({5, 0, 0})), 1, -1,
         [](proObject* o) {
             auto* sphere = static_cast<pfxSphere*>(o);
             EXPECT_TRUE(sphere->GetCenter() == matVector3(5, 0, 0));
             EXPECT_EQ(sphere->GetRadius(), 1.0f);
             EXPECT_FALSE(sphere->GetInvert());
             // The origin is 5 away from the centre just read, beyond the radius of 1, so it is
             // inside only while the old placement holds.
             EXPECT_TRUE(sphere->Contains(matVector3(0, 0, 0)));
         }},
        {"a disc bounce cut after its resilience",
         [] { return new pfxDiscBounce(); },
         [] { return new pfxDiscBounce(0.25f, 0.5f, 3, matVector3(1, 2, 3), matVector3(1, 0, 0), 4, 2); },
         Chunk(pfxTag("DBNC"), 2, Concat({{1}, FloatBody({0.75f, 0.5f})})), 3, -1,
         [](proObject* o) {
             auto* bounce = static_cast<pfxDiscBounce*>(o);
             // Friction is stored as its complement: the source's 0.25 is written as 1 - 0.25 =
             // 0.75, the same value as in the binary chunk.
             EXPECT_EQ(bounce->GetStoredOneMinusFriction(), 0.75f);
             EXPECT_EQ(bounce->GetResilience(), 0.5f);
             EXPECT_EQ(bounce->GetStoredCutoffSquared(), 1.0f);
             EXPECT_EQ(bounce->GetDisc().OuterRadius, 1.0f);
         }},
        {"a disc cut after its outer radius",
         [] { return new pfxDiscBounce(); },
         [] { return new pfxDiscBounce(0.25f, 0.5f, 3, matVector3(1, 2, 3), matVector3(1, 0, 0), 4, 2); },
         Chunk(pfxTag("DBNC"), 2,
               Concat({{1}, FloatBody({0.75f, 0.5f, 9}),
                       Chunk(pfxTag("DISC"), 1, FloatBody({1, 2, 3, 1, 0, 0, 0, 0, 1, 0, -1, 0, 4}))})),
         11, -1,
         [](proObject* o) {
             auto* bounce = static_cast<pfxDiscBounce*>(o);
             // The cutoff is stored squared, so the source's 3 appears as 9.
             EXPECT_EQ(bounce->GetStoredCutoffSquared(), 9.0f);
             EXPECT_TRUE(bounce->GetDisc().Center == matVector3(1, 2, 3));
             // The binary chunk spells this axis out, while the text form has what the source's
             // constructor derived. Both must equal the normal crossed with the first axis: (1, 0,
             // 0) x (0, 0, 1) = (0, -1, 0).
             EXPECT_TRUE(bounce->GetDisc().Axis2 == matVector3(0, -1, 0));
             EXPECT_EQ(bounce->GetDisc().OuterRadius, 4.0f);
             EXPECT_EQ(bounce->GetDisc().InnerRadius, 0.0f);
             // Compares equal to either zero. A distance worked out from the centre and normal
             // just read would have magnitude 1, so zero shows that nothing was recomputed.
             EXPECT_EQ(bounce->GetDisc().Distance, -0.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<proObject> source(c.source());
        // The text is written whole from the source and then cut, so its values must agree with
        // those typed into the row's binary chunk for one check to serve both.
        const Bytes text = CutText(WriteAny(stoChunkText, source.get()), c.textLines);
        for (const Bytes& file : {BinaryFile(c.binary), text}) {
            SCOPED_TRACE(file == text ? "text" : "binary");
            std::unique_ptr<proObject> target(c.make());
            EXPECT_EQ(ReadAny(file, target.get()), c.result);
            c.check(target.get());
        }
    }
}

// Non-finite values read from chunks: a NaN placement or size contains
// nothing; no step crosses with anything but a finite unit normal, and no
// bounce leaves a particle with a non-finite velocity.
TEST_F(SpaceBadInputTest, NonFiniteValuesFromChunks)
{
    struct Case {
        const char* what;
        Bytes chunk;
        // False only means that containment is not tested for the row, not that the space must
        // contain something.
        bool containsNothing;
    } spaces[] = {
        {"box, NaN centre", Chunk(pfxTag("BOXS"), 1, Concat({{0}, FloatBody({kBadNaN, 0, 0, 2, 2, 2, 0, 0, 0})})), true},
        {"box, infinite centre", Chunk(pfxTag("BOXS"), 1, Concat({{0}, FloatBody({kInf, 0, 0, 2, 2, 2, 0, 0, 0})})),
         false},
        {"box, NaN dimension", Chunk(pfxTag("BOXS"), 1, Concat({{0}, FloatBody({0, 0, 0, 2, kBadNaN, 2, 0, 0, 0})})),
         true},
        {"box, infinite dimension",
         Chunk(pfxTag("BOXS"), 1, Concat({{1}, FloatBody({0, 0, 0, kInf, 2, 2, 0, 0, 0})})), false},
        {"box, infinite rotation",
         Chunk(pfxTag("BOXS"), 1, Concat({{0}, FloatBody({0, 0, 0, 2, 2, 2, 0, kInf, 0})})), false},
        {"cylinder, NaN centre", Chunk(pfxTag("CYLS"), 1, Concat({FloatBody({0, 0, 0, 0, kBadNaN, 0, 2, 1}), {0, 1}})),
         true},
        {"cylinder, infinite radius", Chunk(pfxTag("CYLS"), 1, Concat({FloatBody({0, 0, 0, 0, 0, 0, 2, kInf}), {0, 1}})),
         false},
        {"cylinder, NaN length, inverted",
         Chunk(pfxTag("CYLS"), 1, Concat({FloatBody({0, 0, 0, 0, 0, 0, kBadNaN, 1}), {1, 1}})), true},
        {"sphere, NaN centre", Chunk(pfxTag("SPHE"), 2, Concat({FloatBody({0, kBadNaN, 0, 4}), {0}})), true},
        {"sphere, infinite centre", Chunk(pfxTag("SPHE"), 2, Concat({FloatBody({0, 0, -kInf, 4}), {1}})), false},
        {"sphere, negative squared radius", Chunk(pfxTag("SPHE"), 2, Concat({FloatBody({0, 0, 0, -4}), {0}})), true},
        {"sphere, infinite radius", Chunk(pfxTag("SPHE"), 2, Concat({FloatBody({0, 0, 0, kInf}), {1}})), false},
        {"half-space, NaN normal", Chunk(pfxTag("HALF"), 1, FloatBody({0, kBadNaN, 0, 1})), true},
        {"half-space, infinite normal", Chunk(pfxTag("HALF"), 1, FloatBody({0, kInf, 0, 1})), false},
        {"half-space, NaN distance", Chunk(pfxTag("HALF"), 1, FloatBody({0, 1, 0, kBadNaN})), true},
        {"half-space, infinite distance", Chunk(pfxTag("HALF"), 1, FloatBody({0, 1, 0, -kInf})), false},
    };
    for (const Case& c : spaces) {
        SCOPED_TRACE(c.what);
        pfxSpace* made = nullptr;
        // The chunks are complete, so the reader has to accept them: non-finite values are not a
        // read error. A failed assertion also ends the test before `made` is used.
        ASSERT_EQ(Read(BinaryFile(c.chunk), [&](stoChunkReader& r) { return pfxTaggedFactory<pfxSpace>::Create(r, made); }),
                  0);
        std::unique_ptr<pfxSpace> space(made);
        pfxParticleGroup group;
        Grid(group);
        for (int i = 0; i < group.GetParticleCount(); ++i) {
            const pfxParticle* p = group.GetParticle(i);
            if (c.containsNothing) {
                EXPECT_FALSE(space->Contains(p->Pos));
            }
            matVector3 normal(0, 0, 0);
            // The segment is the particle's motion over one second, the same step given to Apply
            // below.
            if (space->Intersect(p->Pos, p->Pos + p->Vel, normal)) {
                EXPECT_TRUE(Finite(normal));
                // The squared length must be 1, which also catches a crossing reported with the
                // zero normal set above.
                EXPECT_NEAR(normal.DotProduct(normal), 1.0f, 1e-5f);
            }
        }
        pfxBounce bounce;
        // release() leaves `space` null, so the handover has to come after the last Contains and
        // Intersect.
        bounce.SetDomain(space.release());
        bounce.Apply(&group, 1);
        for (int i = 0; i < group.GetParticleCount(); ++i)
            EXPECT_TRUE(Finite(group.GetParticle(i)->Vel)) << i;
    }

    // The disc is taken as stored: normal, centre, radii and distance.
    const auto disc = [](std::initializer_list<float> values) {
        // The leading floats are a stored friction complement of 1, a resilience of 1 and a
        // squared cutoff of 1. The nested list holds 15: centre, normal and two axes of three
        // each, then outer radius, inner radius and distance.
        return Chunk(pfxTag("DBNC"), 2, Concat({{1}, FloatBody({1, 1, 1}), Chunk(pfxTag("DISC"), 1, FloatBody(values))}));
    };
    const Bytes discs[] = {
        disc({0, 0, 0, kBadNaN, 1, 0, 1, 0, 0, 0, 0, -1, 2, 0, 0}),
        disc({0, 0, 0, kInf, 1, 0, 1, 0, 0, 0, 0, -1, 2, 0, 0}),
        disc({kInf, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 2, 0, 0}),
        disc({0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -1, kInf, 0, 0}),
        disc({0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 2, kBadNaN, kBadNaN}),
    };
    for (const Bytes& chunk : discs) {
        // The index comes from pointer subtraction, which works because `chunk` refers to the
        // array element itself; a copy in the loop would break it.
        SCOPED_TRACE(&chunk - discs);
        pfxParticleOperator* made = nullptr;
        ASSERT_EQ(Read(BinaryFile(chunk),
                       [&](stoChunkReader& r) { return pfxTaggedFactory<pfxParticleOperator>::Create(r, made); }),
                  0);
        std::unique_ptr<pfxParticleOperator> op(made);
        pfxParticleGroup group;
        Grid(group);
        // The disc lives inside the operator, so there is no separate space to query and the
        // velocities after the step are the evidence.
        op->Apply(&group, 1);
        for (int i = 0; i < group.GetParticleCount(); ++i)
            EXPECT_TRUE(Finite(group.GetParticle(i)->Vel)) << i;
    }
}
