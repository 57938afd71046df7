// The sound catalogue: records, their contract reports with the sites the
// readers know them by, AddMember and ChooseSound's weighted and indexed picks.
#include "client/mv/audio/audioset.h"

#include "ostrel2/math/matRandom.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Morvane::AudioSet;
using Morvane::AudioSetMember;
using Morvane::Sound;

namespace {

// The path, without extension, that reports give as their place of origin. The numbers after it
// are part of the expected texts too, so a check that reports another number fails these tests.
const char kSource[] = "src/client/mv/audio/audioset";

// Holds copies of the texts, since the pointers given to Handle need not stay valid after it
// returns.
struct Report {
    std::string file;
    int line;
    std::string function;
    int level;
    std::string message;
};

// Keeps every client report and answers as told.
class SetRecordingHandler : public Morvane::ErrorHandler {
public:
    // Registers itself, and the destructor takes it out again, so reports are recorded exactly for
    // the handler's scope. It must therefore be created before the call whose report is wanted.
    explicit SetRecordingHandler(int answer = Morvane::ANSWER_CONTINUE) : m_answer(answer)
    {
        Morvane::AddErrorHandler(this);
    }
    ~SetRecordingHandler() override { Morvane::RemoveErrorHandler(this); }
    int Handle(const char* file, int line, const char* function, int level, const char* message) override
    {
        reports.push_back({file, line, function, level, message});
        // The answer decides what follows: with ANSWER_CONTINUE the reporting code goes on, while
        // ANSWER_ABORT ends the process, as the death test shows.
        return m_answer;
    }
    std::vector<Report> reports;

private:
    int m_answer;
};

// Owns the sounds and the category that the tests' sets and members point to. The sets are locals
// of the test bodies, so they are gone before TearDown deletes the sounds.
class CatalogueTest : public LogTest {
protected:
    // The contract reports logged since the last call, as "check(condition)@line function".
    std::vector<std::string> TakeContracts()
    {
        std::vector<std::string> out;
        auto records = events.Records();
        // Starts where the previous call stopped. Tests call this once just to discard reports
        // from their set-up, so that the next call returns those of the step under test alone.
        for (size_t i = m_seen; i < records.size(); ++i) {
            const auto& r = records[i];
            // Checked for each new record, so a log entry from any other source fails the test as
            // well.
            EXPECT_STREQ(r.file, kSource);
            out.push_back(std::string(r.message) + "@" + std::to_string(r.line) + " " + r.function);
        }
        m_seen = records.size();
        return out;
    }

    AudioCategory category;
    std::vector<Sound*> sounds;

    Sound* MakeSound(int id)
    {
        // Sounds are allocated one by one, so the pointers handed out stay valid when the vector
        // grows. Volume 1.0 lies within the permitted range and causes no contract report.
        sounds.push_back(new Sound(id, "sound" + std::to_string(id), "", 1.0f));
        return sounds.back();
    }
    // Makes a new Sound on each call, even for an id used before. Two members with the same sound
    // id thus hold different pointers, and a set can match them only by id.
    AudioSetMember Member(int setId, int soundId, uint8_t weight)
    {
        return AudioSetMember(setId, soundId, 0, 0.0f, weight, MakeSound(soundId));
    }
    void TearDown() override
    {
        for (Sound* s : sounds)
            delete s;
        LogTest::TearDown();
    }

    // How many log records TakeContracts has already handed out or discarded.
    size_t m_seen = 0;
};

// The two reports of a weighted pick that finds nothing, in the order they appear: first the walk
// runs past the last member, then no sound has been chosen. ChooseSound still returns, with null.
const std::string kWalkCheck = "MV_INVARIANT(i < m_members.size())@121 Morvane::AudioSet::ChooseSound";
const std::string kChosenCheck = "MV_INVARIANT(chosenSound != NULL)@132 Morvane::AudioSet::ChooseSound";

TEST_F(CatalogueTest, WeightedChoiceUsesHalfOpenIntervalsOfTheCumulativeWeights)
{
    AudioSet set(5, "set", &category, false, 1, 1.0f, 10.0f, 0.0f);
    set.AddMember(Member(5, 100, 1));  // A: [0, 1)
    set.AddMember(Member(5, 200, 3));  // B: [1, 4)
    ASSERT_EQ(set.GetTotalWeight(), 4u);
    TakeContracts();

    struct Case {
        float fraction;
        int soundId;  // 0: nothing
    } cases[] = {{0.0f, 100}, {0.24f, 100}, {0.25f, 200}, {0.99f, 200}, {1.0f, 0}};
    // The target is the fraction times the total of 4, cut to a whole number: 0.24 gives 0 and
    // picks A, 0.25 gives 1 and picks B, 0.99 gives 3 and still picks B. 1.0 gives 4, which is
    // past the last interval.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        const AudioSetMember* m = set.ChooseSound(c.fraction, 0);
        if (c.soundId == 0) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(TakeContracts(), (std::vector<std::string>{kWalkCheck, kChosenCheck}));
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->GetSoundId(), c.soundId);
            EXPECT_TRUE(TakeContracts().empty());
        }
    }
}

TEST_F(CatalogueTest, ZeroWeightMemberIsChosenOnlyByIndex)
{
    AudioSet weighted(1, "w", &category, false, 3, 0, 0, 0);
    AudioSet indexed(2, "i", &category, false, 0, 0, 0, 0);
    for (AudioSet* set : {&weighted, &indexed}) {
        set->AddMember(Member(set->GetId(), 1, 2));
        set->AddMember(Member(set->GetId(), 2, 0));
        set->AddMember(Member(set->GetId(), 3, 5));
    }
    // Weights 2, 0 and 5 give the intervals [0, 2), [2, 2) and [2, 7). The middle one is empty, so
    // no target can fall in it, even though the index argument of 1 points straight at that
    // member.
    for (uint32_t k = 0; k < weighted.GetTotalWeight(); ++k) {
        float f = float(k) / float(weighted.GetTotalWeight());
        const AudioSetMember* m = weighted.ChooseSound(f, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_NE(m->GetSoundId(), 2) << k;
    }
    // The set that picks by index ignores weight and fraction, so the member of weight 0 is
    // reachable here.
    EXPECT_EQ(indexed.ChooseSound(0.5f, 1)->GetSoundId(), 2);
    // Index 7 of three members is position 1.
    EXPECT_EQ(indexed.ChooseSound(0.0f, 7)->GetSoundId(), 2);
}

TEST_F(CatalogueTest, SelectionTypesOneAndThreeWeighTheOthersIndex)
{
    struct Case {
        uint8_t type;
        bool weighted;
        bool reported;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, false}, {3, true, false}, {4, false, true}};
    // Type 4 is reported by the constructor but not corrected: the set keeps the value and picks
    // by index, as types 0 and 2 do.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        TakeContracts();
        AudioSet set(9, "s", &category, false, c.type, 0, 0, 0);
        std::vector<std::string> expected;
        if (c.reported)
            expected.push_back("MV_REQUIRE(0 <= selectionType && selectionType <= "
                               "SelectionType::NUM_SELECTION_TYPES)@55 Morvane::AudioSet::AudioSet");
        EXPECT_EQ(TakeContracts(), expected);
        // Weights 1 and 9 make a total of 10, so fraction 0.5 gives target 5, inside the second
        // interval [1, 10).
        set.AddMember(Member(9, 1, 1));
        set.AddMember(Member(9, 2, 9));
        // Fraction 0.5 by weight lies in the second member; index 0 is the first.
        EXPECT_EQ(set.ChooseSound(0.5f, 0)->GetSoundId(), c.weighted ? 2 : 1);
        EXPECT_EQ(set.GetSelectionType(), c.type);
    }
}

TEST_F(CatalogueTest, NegativeFractionDrawsOnceFromTheProcessWideGenerator)
{
    AudioSet set(3, "r", &category, false, 1, 0, 0, 0);
    set.AddMember(Member(3, 1, 1));
    set.AddMember(Member(3, 2, 3));
    set.AddMember(Member(3, 3, 7));
    int counts[4] = {};
    for (int round = 0; round < 50; ++round) {
        // The generator is copied before the choice, so the copy can foretell the number that
        // ChooseSound will draw from the shared one.
        Morvane::MersenneTwister before = Morvane::g_MersenneTwister;
        Morvane::MersenneTwister expected = before;
        uint32_t target = expected.NextInt(set.GetTotalWeight());
        // Not a number draws as a negative fraction does.
        const AudioSetMember* m = set.ChooseSound(round % 2 ? -1.0f : std::nanf(""), 0);
        ASSERT_NE(m, nullptr);
        // Weights 1, 3 and 7 total 11, with intervals [0, 1), [1, 4) and [4, 11). A draw of 3
        // means sound 2, and a draw of 4 means sound 3.
        int want = target < 1 ? 1 : target < 4 ? 2 : 3;
        EXPECT_EQ(m->GetSoundId(), want);
        ++counts[m->GetSoundId()];
        // Exactly one draw: the generator now stands where the copy stands.
        EXPECT_EQ(Morvane::g_MersenneTwister.Next(), expected.Next());
    }
    // Guards against a run that never reaches the heaviest member, which holds 7 of the 11 parts
    // and should turn up often in 50 rounds.
    EXPECT_GT(counts[3], 0);
}

TEST_F(CatalogueTest, EmptySetWarnsAtItsSiteAndAnswersNull)
{
    SetRecordingHandler handler;
    AudioSet set(12, "empty", &category, false, 1, 0, 0, 0);
    EXPECT_EQ(set.ChooseSound(0.5f, 0), nullptr);
    ASSERT_EQ(handler.reports.size(), 1u);
    const Report& r = handler.reports[0];
    // The space at the end belongs to the message.
    EXPECT_EQ(r.message, "No members in AudioSet 12 ");
    EXPECT_EQ(r.file, kSource);
    EXPECT_EQ(r.line, 94);
    EXPECT_EQ(r.function, "Morvane::AudioSet::ChooseSound");
    EXPECT_EQ(r.level, Morvane::LEVEL_WARNING);
}

TEST(CatalogueDeathTest, AbortAnswerToTheEmptySetWarningEndsTheProcess)
{
    // The block runs in a child process, so ending it leaves the other tests alone. If the abort
    // answer were ignored, the block would go on to exit with 0 and miss the expected code 3. The
    // empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            SetRecordingHandler handler(Morvane::ANSWER_ABORT);
            AudioCategory category;
            AudioSet set(12, "empty", &category, false, 0, 0, 0, 0);
            set.ChooseSound(0.5f, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(CatalogueTest, AddMemberReplacesTheSameSoundAndMovesItToTheEnd)
{
    AudioSet set(4, "m", &category, false, 1, 0, 0, 0);
    set.AddMember(Member(4, 1, 10));
    set.AddMember(Member(4, 2, 20));
    set.AddMember(Member(4, 3, 30));
    ASSERT_EQ(set.GetTotalWeight(), 60u);
    // Replacing also answers true. The old weight leaves the total before the new one counts: 60 -
    // 10 + 4 = 54. The order becomes 2, 3, 1, which shifts what a pick by index returns.
    EXPECT_TRUE(set.AddMember(Member(4, 1, 4)));
    EXPECT_EQ(set.GetTotalWeight(), 54u);
    ASSERT_EQ(set.GetMemberCount(), 3u);
    EXPECT_EQ(set.GetMember(0)->GetSoundId(), 2);
    EXPECT_EQ(set.GetMember(1)->GetSoundId(), 3);
    EXPECT_EQ(set.GetMember(2)->GetSoundId(), 1);
    EXPECT_EQ(set.GetMember(2)->GetWeight(), 4);
    // An index equal to the member count answers null instead of reading past the end.
    EXPECT_EQ(set.GetMember(3), nullptr);
}

TEST_F(CatalogueTest, RecordsReportTheirContractsAndKeepTheValues)
{
    // The permitted range leaves out 0 and includes 1, so these values miss it on either side. The
    // constructor reports them but stores them unchanged.
    for (float volume : {0.0f, 1.5f}) {
        Sound s(7, "a", "b", volume);
        EXPECT_EQ(s.GetVolume(), volume);
        EXPECT_EQ(TakeContracts(), (std::vector<std::string>{
                                       "MV_REQUIRE(m_volume > 0.0f && m_volume <=1.0f)@150 Morvane::Sound::Sound"}));
    }
    Sound ok(8, "name", "second", 1.0f);
    EXPECT_TRUE(TakeContracts().empty());
    EXPECT_EQ(ok.GetName(), "name");
    EXPECT_EQ(ok.GetSecondText(), "second");

    // A missing sound is reported, yet the member is still built with its other values in place.
    AudioSetMember orphan(1, 2, 3, 4.0f, 5, nullptr);
    EXPECT_EQ(TakeContracts(), (std::vector<std::string>{
                                   "MV_INVARIANT(m_pSound != NULL)@178 Morvane::AudioSetMember::AudioSetMember"}));
    EXPECT_EQ(orphan.GetThirdValue(), 3);
    EXPECT_EQ(orphan.GetFourthValue(), 4.0f);

    AudioSet noCategory(1, "x", nullptr, true, 2, 1.5f, 20.0f, 0.4f);
    EXPECT_EQ(TakeContracts(),
              (std::vector<std::string>{"MV_INVARIANT(m_pAudioCategory != NULL)@54 Morvane::AudioSet::AudioSet"}));
    EXPECT_TRUE(noCategory.IsLooping());
    EXPECT_EQ(noCategory.GetMinDistance(), 1.5f);
    EXPECT_EQ(noCategory.GetMaxDistance(), 20.0f);
    EXPECT_EQ(noCategory.GetLoopDelay(), 0.4f);

    // A set made without arguments has no category either, but stays silent, unlike the one above
    // that was given a null category.
    AudioSet dummy;
    EXPECT_TRUE(TakeContracts().empty());
    EXPECT_EQ(dummy.GetId(), 0);
    EXPECT_EQ(dummy.GetName(), "DUMMY");
    EXPECT_EQ(dummy.GetAudioCategory(), nullptr);
    EXPECT_EQ(dummy.GetMemberCount(), 0u);
}

// What the walk must agree with: the member whose cumulative interval holds the target.
int BruteForce(const std::vector<int>& weights, float fraction)
{
    uint32_t total = 0;
    for (int w : weights)
        total += uint32_t(w);
    // The conversion cuts off the fraction part. For weights 1 and 3 and fraction 0.5 the target
    // is 2, which lies in [1, 4), so the result is 1. Totals here stay at or below 300 * 255 =
    // 76500, which a float holds exactly.
    auto target = static_cast<uint32_t>(float(total) * fraction);
    uint32_t before = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        uint32_t after = before + uint32_t(weights[i]);
        // With weight 0 both bounds are equal and the test cannot succeed, so such a member is
        // passed over.
        if (before <= target && target < after)
            return int(i);
        before = after;
    }
    // Reached when no interval holds the target, for instance when all weights are 0.
    return -1;
}

TEST_F(CatalogueTest, RandomSetsAgreeWithABruteForceSearch)
{
    // The fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 rng(2024);
    for (int round = 0; round < 200; ++round) {
        // From 1 to 300 members: never empty, which the remainder by count below needs, and at
        // times more than an eight-bit index can reach.
        int count = 1 + int(rng() % 300);
        std::vector<int> weights(static_cast<size_t>(count));
        AudioSet weighted(round, "w", &category, false, 1, 0, 0, 0);
        AudioSet indexed(round, "i", &category, false, 2, 0, 0, 0);
        for (int i = 0; i < count; ++i) {
            weights[size_t(i)] = int(rng() % 256);
            weighted.AddMember(Member(round, i, uint8_t(weights[size_t(i)])));
            // Weight 0 throughout, so nothing but the index can lead to these members.
            indexed.AddMember(Member(round, i, 0));
        }
        for (int k = 0; k < 20; ++k) {
            float f = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
            int want = BruteForce(weights, f);
            const AudioSetMember* m = weighted.ChooseSound(f, 0);
            if (want < 0) {
                EXPECT_EQ(m, nullptr);
            } else {
                ASSERT_NE(m, nullptr);
                // Sound ids were given out as positions, so the position found by BruteForce can
                // be compared with the id directly.
                EXPECT_EQ(m->GetSoundId(), want) << count << " " << f;
            }
            auto index = uint8_t(rng());
            EXPECT_EQ(indexed.ChooseSound(f, index)->GetSoundId(), int(index % count));
        }
    }
}

TEST_F(CatalogueTest, WideSetsPickPastMember255AndAllZeroWeightsEnd)
{
    AudioSet wide(1, "wide", &category, false, 1, 0, 0, 0);
    AudioSet zero(2, "zero", &category, false, 1, 0, 0, 0);
    for (int i = 0; i < 300; ++i) {
        wide.AddMember(Member(1, i, 1));
        zero.AddMember(Member(2, i, 0));
    }
    TakeContracts();
    const AudioSetMember* m = wide.ChooseSound(0.9f, 0);
    ASSERT_NE(m, nullptr);
    // 0.9f is slightly below 0.9, but its product with 300 rounds to exactly 270 as a float, and
    // with weights of 1 target 270 is member 270. A position kept in eight bits would wrap to 14.
    EXPECT_EQ(m->GetSoundId(), 270);
    // The total is 0, so the target is 0 and no interval holds it. The walk must stop after the
    // last of the 300 members rather than circle for ever.
    EXPECT_EQ(zero.ChooseSound(0.5f, 0), nullptr);
    EXPECT_EQ(TakeContracts(), (std::vector<std::string>{kWalkCheck, kChosenCheck}));
}

}  // namespace
