// The termination operators: by age, inside and outside a space; their
// clones and chunks.
#include "particle_test_support.h"

#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxTerminateAfter.h"
#include "lumarc/particle/pfxTerminateOutside.h"
#include "lumarc/particle/pfxTerminateWithin.h"

#include <algorithm>
#include <memory>

using namespace pfxtest;

namespace {

// Counts the placements asked of it after construction.
class CountingBox : public pfxBox {
public:
    using pfxBox::pfxBox;
    // Counts, then hands on to pfxBox, so the box still behaves as an ordinary one. A call made
    // from pfxBox's own constructor would not be counted, since virtual calls there do not reach
    // the derived class.
    void UpdateTransform(matTransform* parent) override
    {
        ++updates;
        pfxBox::UpdateTransform(parent);
    }
    int updates = 0;
};

// A pool without effects: the particles are there whatever the set-up says.
void Fill(pfxParticleGroup& group, const std::vector<std::pair<float, float>>& xAndAge)
{
    // Room is asked for one more than the listed particles, so an empty list still gives a size of
    // 1.
    group.Setup(pfxPrimitivePoint, int(xAndAge.size()) + 1, assId(), 5, 2, 1, 3, true, false);
    for (const auto& [x, age] : xAndAge) {
        // The pointer is used without a null check: the pool set up above must have a free place
        // for each entry of the list.
        pfxParticle* p = group.NewParticle();
        *p = pfxParticle{};
        p->Pos = matVector3(x, 0, 0);
        p->Age = age;
    }
}

// Returns the ages, or the x positions when ages is false, in ascending order. Sorting keeps the
// expectations independent of the order in which a removal leaves the survivors. Duplicates stay,
// so the count is checked along with the values.
std::vector<float> Sorted(const pfxParticleGroup& group, bool ages)
{
    std::vector<float> out;
    for (int i = 0; i < group.GetParticleCount(); ++i)
        out.push_back(ages ? group.GetParticle(i)->Age : group.GetParticle(i)->Pos.x);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class TerminationTest : public ParticleTest {};

// The limit is inclusive: at time 1.0 the particle aged exactly 1.0 goes and 0.999 stays. At time
// 0 even a newborn goes. The first row has doomed particles at the start and in the middle, the
// fourth has one at the end, and the last loses none.
TEST_F(TerminationTest, ByAge)
{
    struct Case {
        float time;
        std::vector<float> ages, survivors;
    } cases[] = {
        {1.0f, {1.0f, 0.0f, 1.5f, 0.5f, 0.999f}, {0.0f, 0.5f, 0.999f}},
        {0.0f, {0.0f, 0.5f, 0.0f}, {}},
        {0.5f, {0.25f, 0.5f, 0.75f}, {0.25f}},
        // The last particle of the array dies.
        {1.0f, {0.1f, 0.2f, 2.0f}, {0.1f, 0.2f}},
        {1.0f, {0.5f, 0.6f}, {0.5f, 0.6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        pfxParticleGroup group;
        // The x of ten times the age only tells the particles apart; the check reads the ages.
        std::vector<std::pair<float, float>> particles;
        for (float age : c.ages)
            particles.push_back({age * 10.0f, age});
        Fill(group, particles);
        pfxTerminateAfter op;
        op.SetTime(c.time);
        // The step of 0.1 must not count towards the age: 0.999 would become 1.099 and go, yet the
        // first row expects it to survive.
        op.Apply(&group, 0.1f);
        // Exact float comparison holds here because the ages are only copied, never computed.
        EXPECT_EQ(Sorted(group, true), c.survivors);
    }
    // Disabled, nothing goes.
    pfxParticleGroup group;
    Fill(group, {{0, 2.0f}});
    pfxTerminateAfter op;
    op.SetEnabled(false);
    op.Apply(&group, 0.1f);
    EXPECT_EQ(group.GetParticleCount(), 1);
}

// A box of no size holds its centre only; the box's Invert counts for
// nothing and the operators never place their space.
TEST_F(TerminationTest, ByPlace)
{
    struct Case {
        bool within;
        // Full edge lengths, not half ones: size 2 around x = 1 spans 0 to 2. So 0.0, both 1.0 and
        // 1.0001 are inside, the first right on the face, and 3.0 is outside. With half lengths
        // the box would reach 3.0 too.
        matVector3 dimension;
        bool invert;
        std::vector<float> survivors;
    } cases[] = {
        {true, {0, 0, 0}, false, {0.0f, 1.0001f, 3.0f}},
        {true, {0, 0, 0}, true, {0.0f, 1.0001f, 3.0f}},
        {true, {2, 2, 2}, false, {3.0f}},
        {false, {2, 2, 2}, false, {0.0f, 1.0f, 1.0f, 1.0001f}},
        {false, {2, 2, 2}, true, {0.0f, 1.0f, 1.0f, 1.0001f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.within ? "within " : "outside ") << c.dimension.x << " " << c.invert);
        pfxParticleGroup group;
        Fill(group, {{1.0f, 0}, {0.0f, 0}, {1.0001f, 0}, {3.0f, 0}, {1.0f, 0}});
        // The operator takes the box over, so the test never deletes it; box stays usable below as
        // long as op lives.
        auto* box = new CountingBox(matVector3(1, 0, 0), c.dimension, matVector3(0, 0, 0), c.invert);
        std::unique_ptr<pfxSpaceTermination> op;
        if (c.within)
            op = std::make_unique<pfxTerminateWithin>(box);
        else
            op = std::make_unique<pfxTerminateOutside>(box);
        op->Apply(&group, 0.1f);
        EXPECT_EQ(Sorted(group, false), c.survivors);
        EXPECT_EQ(box->updates, 0);
    }
    // The default domain is the default half-space (y >= -1).
    pfxTerminateOutside outside;
    ASSERT_NE(dynamic_cast<pfxHalfSpace*>(outside.GetDomain()), nullptr);
}

TEST_F(TerminationTest, ClonesAndDomains)
{
    pfxTerminateAfter after;
    after.SetTime(0.25f);
    after.SetEnabled(false);
    std::unique_ptr<pfxParticleOperator> clone(after.Clone());
    auto* afterClone = dynamic_cast<pfxTerminateAfter*>(clone.get());
    ASSERT_NE(afterClone, nullptr);
    EXPECT_EQ(afterClone->GetTime(), 0.25f);
    EXPECT_FALSE(afterClone->GetEnabled());

    // Records each property notice by name, so the test sees that SetDomain gives exactly one.
    struct Noticed : pfxTerminateWithin {
        void PropertyChanged(const char* name) override { notices.push_back(name); }
        std::vector<std::string> notices;
    } within;
    within.SetDomain(new pfxBox(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false));
    EXPECT_EQ(within.notices, std::vector<std::string>{"Domain"});
    std::unique_ptr<pfxParticleOperator> copy(within.Clone());
    auto* withinClone = dynamic_cast<pfxTerminateWithin*>(copy.get());
    ASSERT_NE(withinClone, nullptr);
    ASSERT_NE(dynamic_cast<pfxBox*>(withinClone->GetDomain()), nullptr);
    // The clone needs a space of its own: each operator owns its domain, and a shared one would be
    // freed twice.
    EXPECT_NE(withinClone->GetDomain(), within.GetDomain());
    EXPECT_TRUE(withinClone->GetDomain()->Contains(matVector3(0.9f, 0, 0)));
    // Without a domain there is nothing to copy or write, so Clone gives null and writing reports
    // -1. The earlier copy keeps its own box.
    within.SetDomain(nullptr);
    EXPECT_EQ(within.Clone(), nullptr);
    int written = 0;
    WriteObject(stoChunkBinary, within, &written);
    EXPECT_EQ(written, -1);
}

TEST_F(TerminationTest, Chunks)
{
    // 'TAFT' version 2: Enabled, Time.
    const Bytes after = BinaryFile(Chunk(pfxTag("TAFT"), 2, Concat({{0}, FloatBody({0.75f})})));
    pfxTerminateAfter op;
    op.SetTime(0.75f);
    op.SetEnabled(false);
    EXPECT_EQ(WriteObject(stoChunkBinary, op), after);
    // 'TWIT' version 2: Enabled, then the box's chunk.
    const Bytes box = Chunk(pfxTag("BOXS"), 1, Concat({{0}, FloatBody({0, 0, 0, 2, 2, 2, 0, 0, 0})}));
    // The box's chunk lies bare inside the operator's; only the outermost chunk gets the file
    // wrapping. The leading 1 is the Enabled state of a freshly made operator.
    const Bytes within = BinaryFile(Chunk(pfxTag("TWIT"), 2, Concat({{1}, box})));
    pfxTerminateWithin inside(new pfxBox(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false));
    EXPECT_EQ(WriteObject(stoChunkBinary, inside), within);

    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        // The casts give both entries one type, which the braced list needs. One source is
        // disabled and the other enabled, so both values of the flag make the round trip.
        for (pfxParticleOperator* source : {static_cast<pfxParticleOperator*>(&op),
                                            static_cast<pfxParticleOperator*>(&inside)}) {
            const Bytes bytes = WriteObject(mode, *source);
            SaveSeed("particle_operator_chunk", source == &op ? "terminate_after" : "terminate_within", mode, bytes);
            pfxParticleOperator* made = nullptr;
            EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxParticleOperator>::Create(r, made); }),
                      0);
            // Takes ownership before the assertion, which may leave the test early.
            std::unique_ptr<pfxParticleOperator> owned(made);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->GetClass(), source->GetClass());
            EXPECT_EQ(made->GetEnabled(), source->GetEnabled());
            if (auto* t = dynamic_cast<pfxTerminateAfter*>(made)) {
                EXPECT_EQ(t->GetTime(), 0.75f);
            }
            if (auto* w = dynamic_cast<pfxTerminateWithin*>(made)) {
                ASSERT_NE(dynamic_cast<pfxBox*>(w->GetDomain()), nullptr);
                // The corner of a box of size 2 around the origin, so this also shows that the
                // faces count as inside.
                EXPECT_TRUE(w->GetDomain()->Contains(matVector3(1, 1, 1)));
            }
        }
    }
    // Version 1 has no Enabled byte.
    pfxTerminateAfter old;
    // Set to false beforehand so that the last check can tell a flag left alone from one reset to
    // true.
    old.SetEnabled(false);
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("TAFT"), 1, FloatBody({0.5f}))),
                   [&](stoChunkReader& r) { return old.Unserialize(r); }),
              0);
    EXPECT_EQ(old.GetTime(), 0.5f);
    EXPECT_FALSE(old.GetEnabled());
}

// Each refusal with its text; a space operator whose space chunk fails keeps
// no domain, does nothing, refuses to be written or cloned.
TEST_F(TerminationTest, BadChunks)
{
    struct Case {
        const char* what;
        pfxParticleOperator* target;
        Bytes file;
        // Null where only the failure is checked, not its message.
        const char* text;
    };
    // The targets are shared by the rows and keep their state from one to the next. The space
    // failure comes last for within and outside, and the checks after the loop rely on that.
    pfxTerminateAfter after;
    pfxTerminateWithin within;
    pfxTerminateOutside outside;
    // The tag 0x54414654 is "TAFT" in ASCII, 54 41 46 54: a valid operator, but refused where a
    // space is expected.
    const Case cases[] = {
        {"after, another tag", &after, BinaryFile(Chunk(pfxTag("TOUT"), 2, {1})), "Invalid TAG unserializing pfxTerminateAfter"},
        {"after, version 3", &after, BinaryFile(Chunk(pfxTag("TAFT"), 3, {1})),
         "Invalid chunk version unserializing pfxTerminateAfter"},
        {"after, no time", &after, BinaryFile(Chunk(pfxTag("TAFT"), 2, {1})), nullptr},
        {"within, another tag", &within, BinaryFile(Chunk(pfxTag("TOUT"), 2, {1})),
         "Invalid TAG unserializing pfxTerminateWithin"},
        {"within, version 0", &within, BinaryFile(Chunk(pfxTag("TWIT"), 0, {1})),
         "Invalid chunk version unserializing pfxTerminateWithin"},
        {"within, an operator for a space", &within,
         BinaryFile(Chunk(pfxTag("TWIT"), 2, Concat({{1}, Chunk(pfxTag("TAFT"), 2, Concat({{1}, FloatBody({1})}))}))),
         "failed to create op for tag 0x54414654"},
        {"outside, another tag", &outside, BinaryFile(Chunk(pfxTag("TWIT"), 2, {1})),
         "Invalid TAG unserializing pfxTerminateOutside"},
        {"outside, a broken space", &outside,
         BinaryFile(Chunk(pfxTag("TOUT"), 2, Concat({{1}, Chunk(pfxTag("BOXS"), 1, {})}))), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise a message from an earlier row could satisfy this one.
        reports.messages.clear();
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return c.target->Unserialize(r); }), -1);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        }
    }
    // It began with the default half-space, so null shows that the failed read dropped the old
    // domain rather than keeping it.
    EXPECT_EQ(outside.GetDomain(), nullptr);
    EXPECT_EQ(within.GetDomain(), nullptr);
    pfxParticleGroup group;
    Fill(group, {{5, 0}, {0, 0}});
    outside.Apply(&group, 0.1f);
    EXPECT_EQ(group.GetParticleCount(), 2);
    EXPECT_EQ(outside.Clone(), nullptr);
    int written = 0;
    WriteObject(stoChunkBinary, outside, &written);
    EXPECT_EQ(written, -1);
}
