// Sequences and their stages: the frame sliced at stage boundaries and each
// slice handed to its stage's operator in stage order, the first index, the
// clock that runs while disabled, the duration, the stage names, the 'SEQ '
// and 'PSQS' chunks, and a differential over random time lines.
#include "shaping_test_support.h"

#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxSequence.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxSequenceStage.h"
#include "lumarc/particle/pfxTargetAlpha.h"
#include "ostrel2/properties/proProperty.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pfxtest;

namespace {

// The sequence's children, in order.
// The children's names: the owner's properties but those its class declares.
std::vector<std::string> ChildNames(proObject& owner)
{
    std::vector<std::string> names;
    // Property order is kept, so a comparison against a list of names checks the order of the
    // children as well as their names.
    for (int i = 0; i < owner.GetPropertyCount(); ++i)
        if (!owner.GetPropertyAt(i)->IsNative())
            names.push_back(owner.GetPropertyAt(i)->GetName());
    return names;
}

// Drops the step lengths and keeps the call order, so one comparison shows which stages ran, how
// often and in what sequence.
std::vector<int> Ids(const StepLog& log)
{
    std::vector<int> ids;
    for (const StepLog::Entry& e : log.entries)
        ids.push_back(e.id);
    return ids;
}

// The same numbers in every build.
class Numbers {
public:
    // A linear congruential step that relies on unsigned 64-bit wraparound. The top 24 bits over
    // 2^24 fit a float exactly, so the result runs from 0 to 1 - 2^-24 and never reaches 1.
    // Callers lean on that: int(Unit() * 5) yields 0 to 4 and not 5.
    float Unit()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return float(m_state >> 40) / float(1 << 24);
    }

private:
    // Every instance starts from this same state, so a run number named in a failure leads to the
    // same time line again. A different value or an extra Unit() call changes all the cases that
    // follow.
    uint64_t m_state = 20261216;
};

} // namespace

// GoogleTest builds a new fixture for each test, so the log and the group start fresh. The
// recording operators hold a pointer to the log. A sequence declared in a test body is destroyed
// before the fixture's members, so that pointer stays valid for as long as the operators live.
class SequenceTest : public ParticleTest {
protected:
    // Stages at the given times, each a recording operator with its index.
    void Build(pfxSequence& sequence, std::initializer_list<float> times)
    {
        // Ids follow the list, so an id in the log equals the stage's index as long as Build is
        // the first to add stages.
        int id = 0;
        for (float t : times)
            sequence.AddStage(t, new Recording(&log, id++));
    }
    StepLog log;
    pfxParticleGroup group;
};

TEST_F(SequenceTest, EachStageGetsTheSliceOfTheFrameInItsWindow)
{
    pfxSequence sequence;
    Build(sequence, {0, 2});
    // Only brings the clock to 1.5. Its log entry is cleared so that the frame crossing the
    // boundary at 2 is checked alone.
    sequence.Apply(&group, 1.5f);
    log.entries.clear();
    sequence.Apply(&group, 1.0f);  // 1.5 .. 2.5
    ASSERT_EQ(Ids(log), (std::vector<int>{0, 1}));
    // Exact comparison holds because the times here are sums of powers of two, which floats
    // represent without rounding. The frame is split at 2: 2 - 1.5 for the first stage and 2.5 - 2
    // for the second.
    EXPECT_EQ(log.entries[0].dt, 0.5f);
    EXPECT_EQ(log.entries[1].dt, 0.5f);
    EXPECT_EQ(sequence.GetElapsedTime(), 2.5f);
}

// Stage 1 begins at 2 and the frame 0 .. 2 leaves it an empty slice, so its operator is not called
// at all, not even with a step of 0. The first index has moved on to it nonetheless, and the next
// frame goes to it whole.
TEST_F(SequenceTest, AFrameEndingAtAStageGivesItNothingYet)
{
    pfxSequence sequence;
    Build(sequence, {0, 2});
    sequence.Apply(&group, 2.0f);
    ASSERT_EQ(Ids(log), (std::vector<int>{0}));
    EXPECT_EQ(log.entries[0].dt, 2.0f);
    EXPECT_EQ(sequence.GetFirstStageIndex(), 1u);
    log.entries.clear();
    sequence.Apply(&group, 0.25f);
    ASSERT_EQ(Ids(log), (std::vector<int>{1}));
    EXPECT_EQ(log.entries[0].dt, 0.25f);
}

TEST_F(SequenceTest, AStepOfZeroRunsNothingAndMovesTheFirstIndex)
{
    pfxSequence sequence;
    Build(sequence, {0, 1});
    sequence.AddStage(1.5f, nullptr);  // no operator: passed over
    // At clock 2 this stage has not started, so it must not be picked as the first index. Its id
    // is 3 because the stage without an operator takes index 2.
    sequence.AddStage(5, new Recording(&log, 3));
    sequence.Apply(&group, 2.0f);
    EXPECT_EQ(Ids(log), (std::vector<int>{0, 1}));
    log.entries.clear();
    sequence.Apply(&group, 0.0f);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(sequence.GetFirstStageIndex(), 1u) << "the last started stage holding an operator";
    // A frame in which no operator ran does not by itself stop a sequence that has stages.
    EXPECT_TRUE(sequence.IsRunning());
}

TEST_F(SequenceTest, ALateFirstStageWaitsForItsTime)
{
    pfxSequence sequence;
    Build(sequence, {1.0f});
    sequence.Apply(&group, 0.5f);
    // This frame ends exactly at the stage's start, 1.0, so the log is still empty. The third
    // frame, 1.0 .. 1.5, is the first to overlap the window.
    sequence.Apply(&group, 0.5f);
    EXPECT_TRUE(log.entries.empty());
    sequence.Apply(&group, 0.5f);
    ASSERT_EQ(Ids(log), (std::vector<int>{0}));
    EXPECT_EQ(log.entries[0].dt, 0.5f);
}

TEST_F(SequenceTest, TheClockRunsWhileDisabled)
{
    pfxSequence sequence;
    Build(sequence, {0});
    sequence.SetEnabled(false);
    sequence.Apply(&group, 1.0f);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(sequence.GetElapsedTime(), 1.0f);
    sequence.SetEnabled(true);
    sequence.Apply(&group, 0.5f);
    ASSERT_EQ(Ids(log), (std::vector<int>{0}));
    // The step is 0.5 and not 1.5: time that passed while disabled moves the clock but is not made
    // up for later.
    EXPECT_EQ(log.entries[0].dt, 0.5f);
    // Reset restarts the time line and resets the stages' operators.
    sequence.Reset();
    EXPECT_EQ(sequence.GetElapsedTime(), 0.0f);
    // The cast relies on Build having put a Recording in stage 0. A count of 1 also shows that
    // neither the frames nor the switching of the flag reset the operator.
    EXPECT_EQ(static_cast<Recording*>(sequence.GetStage(0)->GetOperator())->resets, 1);
}

// The disabled frame leaves the sequence running although it has no stages; the first enabled one
// ends it. Reset makes it run again, still without stages.
TEST_F(SequenceTest, AnEmptySequenceStopsOnItsFirstEnabledFrame)
{
    pfxSequence sequence;
    EXPECT_EQ(sequence.GetDuration(), 0.0f);
    sequence.SetEnabled(false);
    sequence.Apply(&group, 0.1f);
    EXPECT_TRUE(sequence.IsRunning());
    sequence.SetEnabled(true);
    sequence.Apply(&group, 0.1f);
    EXPECT_FALSE(sequence.IsRunning());
    sequence.Reset();
    EXPECT_TRUE(sequence.IsRunning());
}

// The expected values are the largest stage duration after cutting, with the start time not added.
// In the last case the 10 is cut to 1 by the stage at 1, and that stage's own 0.5 does not make it
// 1.5, so the result is 1. A following stage cuts even when it has no operator, as the 2 in the
// fourth case shows.
TEST_F(SequenceTest, DurationIsCutAtEachNextStage)
{
    struct Case {
        const char* what;
        std::vector<std::pair<float, float>> stages;  // time, operator duration (< 0: none)
        float duration;
    } cases[] = {
        {"an emitter at 0, a mover at 2", {{0, 100000}, {2, 0}}, 2},
        {"a mover alone", {{0, 0}}, 0},
        {"an emitter last", {{0, 1}, {3, 100000}}, 100000},
        {"a stage without an operator", {{0, 100000}, {2, -1}, {4, 0}}, 2},
        {"a long first operator cut by the second stage", {{0, 10}, {1, 0.5f}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxSequence sequence;
        // A negative duration in the table stands for a null operator. The id is 0 throughout
        // because no frame is applied and the log is not read.
        for (const auto& s : c.stages)
            sequence.AddStage(s.first, s.second < 0 ? nullptr : new Recording(&log, 0, s.second));
        EXPECT_EQ(sequence.GetDuration(), c.duration);
    }
    // The real pair: an emitter and the integrator.
    pfxSequence sequence;
    sequence.AddStage(0, new Recording(&log, 0, 100000));
    sequence.AddStage(2, new pfxMove);
    EXPECT_EQ(sequence.GetDuration(), 2.0f);
}

TEST_F(SequenceTest, StagesAreNamedFromACounterAndClonedAfresh)
{
    pfxSequence sequence;
    sequence.AddStage(0, new pfxTargetAlpha);
    sequence.AddStage(1, new pfxDummyOp);
    EXPECT_EQ(ChildNames(sequence), (std::vector<std::string>{"Stage 0", "Stage 1"}));
    // One stage is left, yet the next one added becomes "Stage 2": the number comes from a counter
    // that removal does not turn back, so a name is not reused.
    sequence.RemoveStage(sequence.GetStage(0));
    sequence.AddStage(2, new pfxDummyOp);
    EXPECT_EQ(ChildNames(sequence), (std::vector<std::string>{"Stage 1", "Stage 2"}));

    // A second read appends behind, named on from the counter.
    const Bytes file = WriteObject(stoChunkBinary, sequence);
    // The sequence reads its own stored form, so the stages at 1 and 2 are appended once more and
    // the times become 1, 2, 1, 2.
    EXPECT_EQ(Read(file, [&](stoChunkReader& r) { return sequence.Unserialize(r); }), 0);
    EXPECT_EQ(ChildNames(sequence), (std::vector<std::string>{"Stage 1", "Stage 2", "Stage 3", "Stage 4"}));
    ASSERT_EQ(sequence.GetStageCount(), 4);
    EXPECT_EQ(sequence.GetStage(3)->GetTime(), 2.0f);

    sequence.SetEnabled(false);
    std::unique_ptr<pfxParticleOperator> clone(sequence.Clone());
    auto& copy = static_cast<pfxSequence&>(*clone);
    // The clone numbers its stages from its own counter, starting at 0, instead of copying the
    // names "Stage 1" to "Stage 4".
    EXPECT_EQ(ChildNames(copy), (std::vector<std::string>{"Stage 0", "Stage 1", "Stage 2", "Stage 3"}));
    EXPECT_FALSE(copy.GetEnabled());
    // The flag goes to the clone before its stages join; a dummy's clone is
    // always enabled.
    EXPECT_TRUE(copy.GetStage(0)->GetOperator()->GetEnabled());
    // Stages keep the order in which they were added. Sorted by time the list would be 1, 1, 2, 2
    // and index 1 would hold 1.
    EXPECT_EQ(copy.GetStage(1)->GetTime(), 2.0f);
}

TEST_F(SequenceTest, StoredStages)
{
    // Count 2: a stage at 0.5 with flag 0, a stage at 1 holding 'TALP'.
    const Bytes talp = Chunk(pfxTag("TALP"), 2, Concat({Byte(1), FloatBody({0.5f, 2})}));
    // A version 2 body is the Enabled byte, the stage count, then for each stage its time, a flag
    // byte and, where the flag is 1, the operator's chunk.
    const Bytes file = BinaryFile(Chunk(pfxTag("SEQ "), 2,
                                        Concat({Byte(1), Word(2), FloatBody({0.5f}), Byte(0), FloatBody({1}), Byte(1),
                                                talp})));
    // Starts at -1 so that the check below passes only if the read reported 0 itself.
    int result = -1;
    auto op = ReadOperator(file, &result);
    ASSERT_EQ(result, 0);
    auto& sequence = static_cast<pfxSequence&>(*op);
    ASSERT_EQ(sequence.GetStageCount(), 2);
    // A flag of 0 does not leave the stage empty: reading fills it with a dummy operator.
    EXPECT_NE(dynamic_cast<pfxDummyOp*>(sequence.GetStage(0)->GetOperator()), nullptr);
    EXPECT_EQ(sequence.GetStage(0)->GetTime(), 0.5f);
    EXPECT_NE(dynamic_cast<pfxTargetAlpha*>(sequence.GetStage(1)->GetOperator()), nullptr);
    // Written back: the dummy's own chunk behind a flag of 1.
    const Bytes dumm = Chunk(pfxTag("DUMM"), 1, {});
    // The bytes differ from those read, since the dummy supplied for flag 0 is now a real operator
    // with a chunk. Reading and writing is therefore not byte for byte the same.
    EXPECT_EQ(WriteObject(stoChunkBinary, sequence),
              BinaryFile(Chunk(pfxTag("SEQ "), 2,
                               Concat({Byte(1), Word(2), FloatBody({0.5f}), Byte(1), dumm, FloatBody({1}), Byte(1),
                                       talp}))));
    // A stage that lost its operator is written with its flag 0.
    sequence.GetStage(0)->SetOperator(nullptr);
    EXPECT_EQ(WriteObject(stoChunkBinary, sequence),
              BinaryFile(Chunk(pfxTag("SEQ "), 2,
                               Concat({Byte(1), Word(2), FloatBody({0.5f}), Byte(0), FloatBody({1}), Byte(1), talp}))));
    for (int mode : {stoChunkBinary, stoChunkText}) {
        auto back = RoundTrip(sequence, mode);
        ASSERT_EQ(static_cast<pfxSequence&>(*back).GetStageCount(), 2);
        SaveSeed("particle_shaping_operator_chunk", "sequence", mode, WriteObject(mode, sequence));
    }
    // Version 1 has no Enabled byte.
    const Bytes v1 = BinaryFile(Chunk(pfxTag("SEQ "), 1, Concat({Word(1), FloatBody({3}), Byte(0)})));
    pfxSequence old;
    // Disabled beforehand so that the check can tell a flag left alone from one set to enabled by
    // the read.
    old.SetEnabled(false);
    EXPECT_EQ(Read(v1, [&](stoChunkReader& r) { return old.Unserialize(r); }), 0);
    EXPECT_FALSE(old.GetEnabled());
    EXPECT_EQ(old.GetStageCount(), 1);
}

TEST_F(SequenceTest, AStageChunkOnItsOwn)
{
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        auto* alpha = new pfxTargetAlpha;
        alpha->SetAlpha(0.375f);
        pfxSequenceStage stage(alpha, 2.5f);
        int written = -1;
        const Bytes file = WriteObject(mode, stage, &written);
        EXPECT_EQ(written, 0);
        pfxSequenceStage* made = nullptr;
        // The factory makes the object from the chunk, so the test hands in a null pointer and not
        // a stage of its own.
        const int result =
            Read(file, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxSequenceStage>::Create(r, made); });
        // Takes ownership before the ASSERT, which returns from the test on failure and would
        // otherwise leak the stage.
        std::unique_ptr<pfxSequenceStage> back(made);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(back->GetTime(), 2.5f);
        auto* op = dynamic_cast<pfxTargetAlpha*>(back->GetOperator());
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->GetAlpha(), 0.375f);
    }
    // A default stage has time 1 and a dummy operator. In a stage's own chunk the operator follows
    // the time directly, without the flag byte that a sequence writes between them.
    EXPECT_EQ(WriteObject(stoChunkBinary, *std::make_unique<pfxSequenceStage>()),
              BinaryFile(Chunk(pfxTag("PSQS"), 1, Concat({FloatBody({1}), Chunk(pfxTag("DUMM"), 1, {})}))));
    // Without an operator a stage cannot be written.
    pfxSequenceStage empty(nullptr, 0);
    // Starts at 0 so that the -1 has to come from the write.
    int written = 0;
    const Bytes nothing = WriteObject(stoChunkBinary, empty, &written);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(nothing.size(), 8u) << "no chunk";
}

// Compares the steps summed per stage with a separate calculation: the overlap of the stage's
// window with the time elapsed, however the frames happen to fall.
TEST_F(SequenceTest, SlicesSumToEachWindowsOverlap)
{
    Numbers numbers;
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        StepLog local;
        pfxSequence sequence;
        const int n = 1 + int(numbers.Unit() * 5);
        std::vector<float> times;
        // About one time in five repeats the one before it, giving a window of zero width whose
        // stage must not be called. The others are quarter steps from 0 to 9.75.
        for (int i = 0; i < n; ++i)
            times.push_back(numbers.Unit() < 0.2f && !times.empty() ? times.back() : float(int(numbers.Unit() * 40)) * 0.25f);
        // The expected end of a window is the start of the next entry, so the stages have to be
        // added in ascending time.
        std::sort(times.begin(), times.end());
        for (int i = 0; i < n; ++i)
            sequence.AddStage(times[size_t(i)], new Recording(&local, i));
        float elapsed = 0;
        std::vector<double> got(size_t(n), 0.0);
        const int frames = 1 + int(numbers.Unit() * 40);
        for (int f = 0; f < frames; ++f) {
            // About one frame in ten has a step of 0. With at most 40 frames below 0.75 the clock
            // stays under 30, which is still enough to pass the latest possible start.
            const float dt = numbers.Unit() < 0.1f ? 0.0f : numbers.Unit() * 0.75f;
            local.entries.clear();
            sequence.Apply(&group, dt);
            elapsed += dt;
            for (size_t e = 0; e < local.entries.size(); ++e) {
                EXPECT_GT(local.entries[e].dt, 0.0f);
                // Strictly rising ids also rule out a stage being called twice in one frame.
                if (e > 0) {
                    EXPECT_GT(local.entries[e].id, local.entries[e - 1].id) << "stage order within a frame";
                }
                got[size_t(local.entries[e].id)] += local.entries[e].dt;
            }
        }
        for (int i = 0; i < n; ++i) {
            const double start = times[size_t(i)];
            // The last window has no next stage to end it; 100000 merely lies far beyond any clock
            // value reached here.
            const double end = i + 1 < n ? times[size_t(i) + 1] : 100000.0;
            // With starts 2 and 3 and 2.5 elapsed, the first stage gets min(3, 2.5) - 2 = 0.5. The
            // second comes to 2.5 - 3 = -0.5, which the outer max turns into 0.
            const double overlap = std::max(0.0, std::min(end, double(elapsed)) - std::max(0.0, start));
            // The tolerance absorbs the float rounding that builds up when the clock is advanced
            // and cut over many frames.
            EXPECT_NEAR(got[size_t(i)], overlap, 1e-4) << "stage " << i;
        }
    }
}

// A stored composite, sequence or sequence generator brings at most 1,024
// children, counting those held before the read: the first past that is
// refused with an ERROR and -1, the ones before it kept.
TEST_F(SequenceTest, StoredChildCountsAreBounded)
{
    // Hides the concrete class behind proObject so that one loop serves all the classes. The read
    // and count functions cast back to the type that make created, so the functions in a row must
    // agree on it. The name is the one expected in the message, and both generator rows expect the
    // same.
    struct Row {
        const char* what;
        const char* name;
        std::function<Bytes(uint32_t)> file;
        std::function<proObject*()> make;
        std::function<int(proObject&, stoChunkReader&)> read;
        std::function<size_t(proObject&)> count;
    };
    // The files really contain as many children as their count says, so a refusal comes from the
    // count and not from running out of data.
    auto repeat = [](uint32_t n, const Bytes& one) {
        Bytes all;
        for (uint32_t i = 0; i < n; ++i)
            all.insert(all.end(), one.begin(), one.end());
        return all;
    };
    const Bytes dumm = Chunk(pfxTag("DUMM"), 1, {});
    const Bytes conf = Chunk(pfxTag("CONF"), 1, FloatBody({2}));
    const Row rows[] = {
        {"composite", "pfxCompositeParticleOperator",
         [&](uint32_t n) { return BinaryFile(Chunk(pfxTag("COMP"), 2, Concat({Byte(1), Word(n), repeat(n, dumm)}))); },
         [] { return new pfxCompositeParticleOperator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxCompositeParticleOperator&>(o).Unserialize(r); },
         [](proObject& o) { return size_t(static_cast<pfxCompositeParticleOperator&>(o).GetOperatorCount()); }},
        {"sequence", "pfxSequence",
         [&](uint32_t n) {
             // With flag 0 a stage is only a time and a byte, which needs no operator chunk.
             return BinaryFile(Chunk(pfxTag("SEQ "), 2, Concat({Byte(1), Word(n), repeat(n, Concat({FloatBody({1}), Byte(0)}))})));
         },
         [] { return new pfxSequence; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxSequence&>(o).Unserialize(r); },
         [](proObject& o) { return size_t(static_cast<pfxSequence&>(o).GetStageCount()); }},
        {"sequence generator", "pfxSequenceGenerator",
         [&](uint32_t n) { return BinaryFile(Chunk(pfxTag("SEQF"), 1, Concat({Word(n), repeat(n, conf)}))); },
         [] { return new pfxSequenceFloatGenerator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxSequenceFloatGenerator&>(o).Unserialize(r); },
         [](proObject& o) { return static_cast<pfxSequenceFloatGenerator&>(o).GetChildCount(); }},
        {"discrete random generator", "pfxSequenceGenerator",
         [&](uint32_t n) { return BinaryFile(Chunk(pfxTag("RNDF"), 1, Concat({Word(n), repeat(n, conf)}))); },
         [] { return new pfxDiscreteRandomFloatGenerator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxDiscreteRandomFloatGenerator&>(o).Unserialize(r); },
         [](proObject& o) { return static_cast<pfxDiscreteRandomFloatGenerator&>(o).GetChildCount(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Exactly 1,024 must still be accepted.
        std::unique_ptr<proObject> most(row.make());
        EXPECT_EQ(Read(row.file(1024), [&](stoChunkReader& r) { return row.read(*most, r); }), 0);
        EXPECT_EQ(row.count(*most), 1024u);

        // The message gives the room left, not the fixed bound: with 1 child held, 1024 - 1 = 1023
        // is what the stored 1024 exceeds.
        struct Refusal {
            uint32_t held, stored;
            std::string text;
        } refusals[] = {
            {0, 1025, std::string("Child count 1025 exceeds 1024 unserializing ") + row.name},
            {1, 1024, std::string("Child count 1024 exceeds 1023 unserializing ") + row.name},
        };
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.stored);
            std::unique_ptr<proObject> object(row.make());
            if (refusal.held) {
                ASSERT_EQ(Read(row.file(refusal.held), [&](stoChunkReader& r) { return row.read(*object, r); }), 0);
            }
            // Drops whatever was reported earlier, so the single message expected below belongs to
            // the refused read.
            reports.messages.clear();
            reports.levels.clear();
            EXPECT_EQ(Read(row.file(refusal.stored), [&](stoChunkReader& r) { return row.read(*object, r); }), -1);
            // A failed read still changes the object: it is filled up to the bound, with 1 held
            // and 1,023 added in the second case.
            EXPECT_EQ(row.count(*object), 1024u) << "the ones within the bound kept";
            ASSERT_EQ(reports.messages.size(), 1u);
            EXPECT_EQ(reports.messages[0], refusal.text);
            EXPECT_EQ(reports.levels[0], corLevelError);
        }
    }
}
