/*
 * Puts the self-test units in running order and drives their cases one at a time. Ordering turns
 * the newest-first list round and then walks dependencies depth first, so RegisterAll must come
 * earlier, because names and dependencies are empty until then. One file-level pointer remembers
 * whose fixture is alive, and RunCase and Finish share it.
 */
#include "ostrel2/unittest/tstRunner.h"

#include <functional>

namespace {

bool g_registered = false;
tstUnit* g_fixtureUnit = nullptr;

tstUnit* FindUnit(const std::vector<tstUnit*>& units, utlStringId name)
{
    for (tstUnit* unit : units)
        if (unit->GetName() == name)
            return unit;
    return nullptr;
}

}  // namespace

void tstRunner::RegisterAll()
{
    if (g_registered)
        return;
    g_registered = true;
    for (tstUnit* unit = tstUnitList; unit; unit = unit->GetNext())
        unit->Register();
}

std::vector<tstUnit*> tstRunner::OrderedUnits()
{
    std::vector<tstUnit*> constructed;
    // Inserting at the front reverses the list: units linked as C, B, A come out as A, B, C.
    for (tstUnit* unit = tstUnitList; unit; unit = unit->GetNext())
        constructed.insert(constructed.begin(), unit);

    std::vector<tstUnit*> ordered;
    std::vector<tstUnit*> visiting;
    std::function<void(tstUnit*)> visit = [&](tstUnit* unit) {
        for (tstUnit* done : ordered)
            if (done == unit)
                return;
        for (tstUnit* open : visiting)
            if (open == unit)
                return;  // cycle: the unit is placed by its first visit
        visiting.push_back(unit);
        for (utlStringId dependency : unit->GetDependencies())
            if (tstUnit* needed = FindUnit(constructed, dependency))
                visit(needed);
        visiting.pop_back();
        ordered.push_back(unit);
    };
    for (tstUnit* unit : constructed)
        visit(unit);
    return ordered;
}

size_t tstRunner::RunCase(tstUnit& unit, size_t caseIndex)
{
    if (g_fixtureUnit != &unit) {
        // The old fixture goes before the new one is built, so two never coexist.
        Finish();
        unit.CreateFixture();
        g_fixtureUnit = &unit;
    }
    // Failures accumulate across cases. With two already recorded this gives 2, and the case
    // passed if the size is still 2 afterwards.
    size_t first = unit.GetFailures().size();
    unit.SetUp();
    unit.RunCase(caseIndex);
    unit.TearDown();
    return first;
}

void tstRunner::Finish()
{
    if (g_fixtureUnit) {
        g_fixtureUnit->DestroyFixture();
        g_fixtureUnit = nullptr;
    }
}
