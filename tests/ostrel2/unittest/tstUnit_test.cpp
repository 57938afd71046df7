/*
 * Tests a small unit-test framework from outside, with googletest as the judge. A unit links
 * itself into the global list when constructed and leaves it when destroyed; Register then gives
 * it a name, dependencies and cases, and running a case appends a record for a failed check. The
 * first tests examine the units compiled into the core library. The later ones build sample units
 * on the stack, so the global list is back to its former state when they end.
 */
#include "ostrel2/unittest/tstRunner.h"
#include "ostrel2/unittest/tstUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Failure records carry this text as their file name, and a test below compares it literally, so
// the two spellings must change together.
#define TST_FILE ".\\test\\tstUnit"

namespace {

// The units the core library compiles in; each must be in the unit list.
const char* const kUnitNames[] = {
    "matVector3",
    "utlStringTable",
    "matQuaternion",
    "matUtils",
    "stoFileUtils",
    "matProperty",
    "utlProperty",
    "proAdapterTests",
    "proObject",
};

// Copies the linked list into a vector, newest unit first, so that the tests can count and search
// it. The pointers are not owned.
std::vector<tstUnit*> ListedUnits()
{
    std::vector<tstUnit*> units;
    for (tstUnit* unit = tstUnitList; unit; unit = unit->GetNext())
        units.push_back(unit);
    return units;
}

TEST(CompiledInUnits, UnitListHoldsEveryUnitOnce)
{
    // Registration has to come first: until Register has run, a unit has no valid name and no
    // cases.
    tstRunner::RegisterAll();
    std::vector<tstUnit*> units = ListedUnits();
    for (const char* name : kUnitNames) {
        // Validity is tested before the text is compared, so strcmp is not given the text of an
        // unset name. Expecting exactly one match catches a missing unit as well as one listed
        // twice.
        size_t found = std::count_if(units.begin(), units.end(), [&](tstUnit* unit) {
            return unit->GetName().IsValid() && strcmp(unit->GetName().GetString(), name) == 0;
        });
        EXPECT_EQ(found, 1u) << name;
    }
    for (tstUnit* unit : units) {
        EXPECT_TRUE(unit->GetName().IsValid());
        EXPECT_FALSE(unit->GetCases().empty());
    }
}

TEST(CompiledInUnits, DependenciesComeFirst)
{
    tstRunner::RegisterAll();
    std::vector<tstUnit*> ordered = tstRunner::OrderedUnits();
    // Together with the loop below, equal sizes guard against an ordering that satisfies the
    // dependencies by leaving units out.
    EXPECT_EQ(ordered.size(), ListedUnits().size());
    // No unit placed later may bear the name of a dependency of an earlier one. If the first unit
    // depended on the second, the check would fail at i = 0, j = 1. A dependency that matches no
    // listed unit passes.
    for (size_t i = 0; i < ordered.size(); ++i)
        for (utlStringId dependency : ordered[i]->GetDependencies())
            for (size_t j = i + 1; j < ordered.size(); ++j)
                EXPECT_NE(ordered[j]->GetName(), dependency)
                    << ordered[i]->GetName().GetString() << " runs before " << dependency.GetString();
}

// Counts the calls of its hooks so that the tests can see what the runner does around a case.
class SampleUnit : public tstUnit {
public:
    void Register() override
    {
        SetName("sampleUnit");
        AddDependency("sampleBase");
        AddCase(&SampleUnit::Passing, "passing");
        AddCase(&SampleUnit::ThreeFailures, "threeFailures");
        AddCase(&SampleUnit::Passing, "passingAgain");
    }
    void SetUp() override { ++setUps; }
    void TearDown() override { ++tearDowns; }
    void CreateFixture() override { ++fixtures; }
    void DestroyFixture() override { --fixtures; }

    void Passing() { TST_CHECK(1 + 1 == 2); }
    void ThreeFailures()
    {
        // A failing check must let the case run on, or the later records would be missing. The
        // true check in between must add no record, which leaves three from four checks.
        TST_CHECK(1 == 2);
        TST_CHECK(true);
        TST_CHECK(2 == 3);
        TST_CHECK(3 == 4);
    }

    int setUps = 0;
    int tearDowns = 0;
    // A balance, not a total: 1 while a fixture exists and 0 once it is destroyed. Destroying it
    // twice would show as -1.
    int fixtures = 0;
};

// Its upper-case name is the dependency of SampleUnit in another spelling, so the two identifiers
// agree only if case is ignored.
class SampleBase : public tstUnit {
public:
    void Register() override { SetName("SAMPLEBASE"); }
};

TEST(TstUnit, FreshUnitIsLinkedFirstAndEmpty)
{
    // The list may already hold compiled-in units, so the checks compare with the saved head
    // instead of null.
    tstUnit* before = tstUnitList;
    {
        SampleUnit unit;
        EXPECT_EQ(tstUnitList, &unit);
        EXPECT_EQ(unit.GetNext(), before);
        EXPECT_FALSE(unit.GetName().IsValid());
        EXPECT_TRUE(unit.GetDependencies().empty());
        EXPECT_TRUE(unit.GetCases().empty());
        EXPECT_TRUE(unit.GetFailures().empty());
        {
            SampleBase inner;
            EXPECT_EQ(tstUnitList, &inner);
            EXPECT_EQ(inner.GetNext(), &unit);
        }
        EXPECT_EQ(tstUnitList, &unit);
    }
    // A unit that is not static unlinks itself.
    EXPECT_EQ(tstUnitList, before);
}

TEST(TstUnit, RegisterKeepsCaseOrderAndInternsNames)
{
    SampleUnit unit;
    SampleBase base;
    unit.Register();
    base.Register();
    ASSERT_EQ(unit.GetCases().size(), 3u);
    const char* names[] = {"passing", "threeFailures", "passingAgain"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_STREQ(unit.GetCases()[i].name, names[i]);
    // One method under two names gives two records.
    EXPECT_TRUE(unit.GetCases()[0].method == unit.GetCases()[2].method);
    // Names are interned without regard to case.
    ASSERT_EQ(unit.GetDependencies().size(), 1u);
    EXPECT_EQ(unit.GetDependencies()[0], base.GetName());
    EXPECT_EQ(unit.GetName(), tstGetUnitNameTable().GetId("sampleUnit"));
}

TEST(TstUnit, FailedChecksAppendRecordsInOrder)
{
    SampleUnit unit;
    unit.Register();
    unit.RunCase(0);
    EXPECT_TRUE(unit.GetFailures().empty());
    unit.RunCase(1);
    const std::vector<tstFailure>& failures = unit.GetFailures();
    ASSERT_EQ(failures.size(), 3u);
    const char* conditions[] = {"1 == 2", "2 == 3", "3 == 4"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(failures[i].condition, conditions[i]);
        EXPECT_STREQ(failures[i].file, ".\\test\\tstUnit");
        // Rising line numbers show that the records follow the order of execution, without tying
        // the test to exact positions.
        if (i > 0) {
            EXPECT_GT(failures[i].line, failures[i - 1].line);
        }
    }
}

TEST(TstRunner, FixtureLivesAroundCasesOfOneUnit)
{
    SampleUnit unit;
    SampleBase other;
    unit.Register();
    other.Register();
    EXPECT_EQ(tstRunner::RunCase(unit, 0), 0u);
    EXPECT_EQ(unit.fixtures, 1);
    EXPECT_EQ(tstRunner::RunCase(unit, 1), 0u);
    // The result is the number of records that existed before the case ran. The first two cases
    // both start at 0; the second adds three, so the third starts at 3 although it passes.
    EXPECT_EQ(tstRunner::RunCase(unit, 2), 3u);  // index of its first new record
    // Three cases of one unit share a single fixture, while set-up and tear-down run once for each
    // case.
    EXPECT_EQ(unit.fixtures, 1);
    EXPECT_EQ(unit.setUps, 3);
    EXPECT_EQ(unit.tearDowns, 3);
    // Finish destroys the fixture left open by the last case, so it must be called while the unit
    // still exists. The second call must find nothing left to destroy.
    tstRunner::Finish();
    EXPECT_EQ(unit.fixtures, 0);
    tstRunner::Finish();
    EXPECT_EQ(unit.fixtures, 0);
}

}  // namespace
