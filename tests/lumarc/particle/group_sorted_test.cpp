// The depth-sorted group's list against a plain list model: births by sort
// order, kills during walks, order switches and the free list.
#include "particle_test_support.h"

#include "lumarc/particle/pfxParticleGroupSorted.h"

#include <deque>

using namespace pfxtest;

namespace {

// The pool is there from Setup's start whatever becomes of its effect.
void PoolOf(pfxParticleGroup& group, int capacity)
{
    group.Setup(pfxPrimitivePoint, capacity, assId(), 5, 2, 1, 3, true, false);
}

// The tag goes into Pos.x, which is how the walks below tell particles apart. The whole record is
// overwritten after NewParticle, so the list holds together only while its links live outside
// pfxParticle. Callers stay within the pool's capacity, since with no room the tag would land in a
// record that belongs to no list.
void Birth(pfxParticleGroup& group, float tag)
{
    pfxParticle* p = group.NewParticle();
    *p = pfxParticle{};
    p->Pos = matVector3(tag, 0, 0);
}

// The walk's order, as the vertex builders and operators see it.
std::vector<float> Walk(pfxParticleGroup& group)
{
    std::vector<float> order;
    // BeginIteration puts the cursor on the head and has to come before the first CurrentParticle.
    // The loop is bounded by the count, not by an end marker, so NextParticle also runs once after
    // the last particle.
    group.BeginIteration();
    for (int i = 0; i < group.GetParticleCount(); ++i) {
        order.push_back(group.CurrentParticle()->Pos.x);
        group.NextParticle();
    }
    return order;
}

// Kills the particles whose tags are listed, in one removing walk; answers
// the tags visited.
std::vector<float> KillDuringWalk(pfxParticleGroup& group, std::vector<float> doomed)
{
    std::vector<float> visited;
    group.BeginIteration();
    // The index moves on only past a survivor, because a kill shrinks the count and already leaves
    // the cursor on the successor. With 1, 2, 3 and 2 doomed: 1 is visited at i = 0, 2 at i = 1,
    // then 3 at i = 1 again with a count of 2, so the answer is 1, 2, 3.
    for (int i = 0; i < group.GetParticleCount();) {
        const float x = group.CurrentParticle()->Pos.x;
        visited.push_back(x);
        if (std::find(doomed.begin(), doomed.end(), x) != doomed.end()) {
            group.KillCurrentParticle();
        } else {
            group.NextParticle();
            ++i;
        }
    }
    return visited;
}

} // namespace

class SortedGroupTest : public ParticleTest {};

TEST_F(SortedGroupTest, BirthsKillsAndSwitchesAgainstAListModel)
{
    struct Step {
        // The letter decides how value is read: a tag for births and kills, the order's number for
        // a switch.
        char what;   // 'b' birth, 'k' kill during a walk, 's' set order
        float value;
    };
    // At most four particles live at once in these cases, to fit the pool of 4. The last case
    // gives birth to six in all, so its final two fit only if the killed particles' nodes come
    // back through the free list.
    struct Case {
        const char* name;
        int order;
        std::vector<Step> steps;
    } cases[] = {
        {"oldest in front", pfxOldestInFront, {{'b', 1}, {'b', 2}, {'b', 3}}},
        {"youngest in front", pfxYoungestInFront, {{'b', 1}, {'b', 2}, {'b', 3}}},
        {"kill the head", pfxYoungestInFront, {{'b', 1}, {'b', 2}, {'b', 3}, {'k', 1}, {'b', 4}}},
        {"kill the middle", pfxOldestInFront, {{'b', 1}, {'b', 2}, {'b', 3}, {'k', 2}, {'b', 4}}},
        {"kill the tail", pfxYoungestInFront, {{'b', 1}, {'b', 2}, {'b', 3}, {'k', 3}, {'b', 4}}},
        {"switch with live particles", pfxOldestInFront, {{'b', 1}, {'b', 2}, {'b', 3}, {'s', 1}, {'b', 4}}},
        {"switch back", pfxYoungestInFront, {{'b', 1}, {'b', 2}, {'s', 0}, {'b', 3}, {'s', 1}, {'b', 4}}},
        {"kill the only one, then switch", pfxOldestInFront,
         {{'b', 1}, {'k', 1}, {'s', 1}, {'b', 2}, {'b', 3}, {'s', 0}, {'b', 4}}},
        {"kill everything, then refill", pfxYoungestInFront,
         {{'b', 1}, {'b', 2}, {'k', 1}, {'k', 2}, {'b', 3}, {'b', 4}, {'b', 5}, {'b', 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pfxParticleGroupSorted group;
        PoolOf(group, 4);
        group.SetSortOrder(c.order);
        int order = c.order;
        std::deque<float> model;  // head (drawn first) to tail (in front)
        for (const Step& s : c.steps) {
            if (s.what == 'b') {
                Birth(group, s.value);
                // Youngest in front appends at the tail, drawn last; the other order puts the
                // newborn at the head. Births 1, 2, 3 give 1, 2, 3 in the first case and 3, 2, 1
                // in the second. In an empty list both ends are the same place.
                if (model.empty() || order == pfxYoungestInFront)
                    model.push_back(s.value);
                else
                    model.push_front(s.value);
            } else if (s.what == 'k') {
                // Copied before the erase below, since the doomed particle is itself visited
                // before it dies.
                const std::vector<float> expectedVisits(model.begin(), model.end());
                EXPECT_EQ(KillDuringWalk(group, {s.value}), expectedVisits) << "the walk goes on with the successor";
                // A kill step has to name a live tag: erasing at end() is undefined.
                model.erase(std::find(model.begin(), model.end(), s.value));
            } else {
                group.SetSortOrder(int(s.value));
                // A real change of order reverses the live list; setting the order already held
                // leaves it alone.
                if (int(s.value) != order)
                    std::reverse(model.begin(), model.end());
                order = int(s.value);
            }
            // Fatal on a mismatch, because the indexed reads below would otherwise go past the
            // group's count.
            ASSERT_EQ(group.GetParticleCount(), int(model.size()));
            EXPECT_EQ(Walk(group), std::vector<float>(model.begin(), model.end()));
            for (size_t i = 0; i < model.size(); ++i)
                EXPECT_EQ(group.GetParticle(int(i))->Pos.x, model[i]);
        }
    }
}

TEST_F(SortedGroupTest, BirthOrderDecidesTheDrawOrder)
{
    // Oldest in Front draws C, B, A (A last, in front); Youngest A, B, C.
    pfxParticleGroupSorted oldest;
    // This group is never told an order, so its expected walk also pins the order a group starts
    // with.
    PoolOf(oldest, 3);
    pfxParticleGroupSorted youngest;
    PoolOf(youngest, 3);
    youngest.SetSortOrder(pfxYoungestInFront);
    for (float tag : {1.0f, 2.0f, 3.0f}) {
        Birth(oldest, tag);
        Birth(youngest, tag);
    }
    EXPECT_EQ(Walk(oldest), (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(Walk(youngest), (std::vector<float>{1, 2, 3}));
    // An equal order changes nothing.
    oldest.SetSortOrder(pfxOldestInFront);
    EXPECT_EQ(Walk(oldest), (std::vector<float>{3, 2, 1}));
    // 0 -> 1 with the head A... leaves C at the head.
    pfxParticleGroupSorted switched;
    PoolOf(switched, 3);
    switched.SetSortOrder(pfxYoungestInFront);
    for (float tag : {1.0f, 2.0f, 3.0f})
        Birth(switched, tag);
    // The births left 1, 2, 3; the switch reverses them, which brings the last born to index 0.
    switched.SetSortOrder(pfxOldestInFront);
    EXPECT_EQ(switched.GetParticle(0)->Pos.x, 3.0f);
}

TEST_F(SortedGroupTest, KillingTheOnlyParticleLeavesAnEmptyListThatTakesNewOnes)
{
    pfxParticleGroupSorted group;
    PoolOf(group, 2);
    Birth(group, 1);
    KillDuringWalk(group, {1});
    EXPECT_EQ(group.GetHead(), -1);
    EXPECT_EQ(group.GetTail(), -1);
    // Switching an empty list has no ends to exchange, so the head stays -1. The two births that
    // follow need both nodes of the pool, including the one the kill gave back.
    group.SetSortOrder(pfxYoungestInFront);
    EXPECT_EQ(group.GetHead(), -1);
    Birth(group, 2);
    Birth(group, 3);
    EXPECT_EQ(Walk(group), (std::vector<float>{2, 3}));
    // Both nodes in use and distinct: the pool holds exactly two.
    EXPECT_NE(group.GetParticle(0), group.GetParticle(1));
}

TEST_F(SortedGroupTest, EmptyPoolsWriteNoNode)
{
    pfxParticleGroupSorted group;
    PoolOf(group, 0);
    group.Reset();
    // Reset and AllocateParticles both run with a capacity of 0, where linking even a first node
    // would write outside the pool.
    group.AllocateParticles();
    EXPECT_EQ(group.GetHead(), -1);
    EXPECT_EQ(group.GetParticleCount(), 0);
    // A birth with no room gets a record that belongs to no list.
    pfxParticle* scratch = group.NewParticle();
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(group.GetParticleCount(), 0);
}

TEST_F(SortedGroupTest, AnUnknownSortOrderIsReportedAndItsBirthsAreNeverDrawn)
{
    pfxParticleGroupSorted group;
    PoolOf(group, 3);
    Birth(group, 1);
    group.SetSortOrder(2);
    // Cleared after the switch, so the count of one message below covers the birth alone. There is
    // still room for two more particles, so it is the order and not the capacity that turns the
    // birth away.
    reports.messages.clear();
    reports.levels.clear();
    pfxParticle* scratch = group.NewParticle();
    ASSERT_NE(scratch, nullptr);
    scratch->Pos = matVector3(9, 9, 9);
    EXPECT_EQ(group.GetParticleCount(), 1);
    EXPECT_EQ(Walk(group), (std::vector<float>{1}));
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], "Invalid sort order");
    EXPECT_EQ(reports.levels[0], corLevelError);
}

TEST_F(SortedGroupTest, ResetEmptiesTheListAndKeepsTheOrder)
{
    pfxParticleGroupSorted group;
    PoolOf(group, 3);
    group.SetSortOrder(pfxYoungestInFront);
    Birth(group, 1);
    Birth(group, 2);
    group.Reset();
    EXPECT_EQ(group.GetParticleCount(), 0);
    EXPECT_EQ(group.GetHead(), -1);
    // Three births fill the pool of three, which works only if Reset gave back the two nodes used
    // before it. Their walk, oldest first, shows that the order survived.
    for (float tag : {4.0f, 5.0f, 6.0f})
        Birth(group, tag);
    EXPECT_EQ(Walk(group), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(group.GetSortOrder(), pfxYoungestInFront);
}

TEST_F(SortedGroupTest, RecordAndTag)
{
    pfxParticleGroupSorted group;
    EXPECT_EQ(group.GetTypeTag(), pfxTag("PGRS"));
    proClass* cls = group.GetClass();
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetName(), "pfxParticleGroupSorted");
    ASSERT_NE(cls->GetParent(), nullptr);
    EXPECT_EQ(cls->GetParent()->GetName(), "pfxParticleGroup");
}
