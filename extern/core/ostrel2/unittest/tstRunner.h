#pragma once
// Runs the compiled-in units: registers every unit once per process, orders
// them so that a unit follows the units it builds on, and keeps one unit's
// fixture alive around its cases.
#include "ostrel2/unittest/tstUnit.h"

#include <vector>

namespace tstRunner {

// Calls Register on every listed unit; later calls do nothing.
void RegisterAll();

// Every listed unit after RegisterAll, each after the units it depends on;
// otherwise in construction order. A dependency on an unknown unit, or a
// cycle, does not drop a unit.
std::vector<tstUnit*> OrderedUnits();

// Runs one case with SetUp and TearDown around it, creating the unit's fixture
// first when another unit's (or none) is current. Answers the index of the
// first failure record the case added.
size_t RunCase(tstUnit& unit, size_t caseIndex);

// Destroys the current unit's fixture, if any.
void Finish();

}  // namespace tstRunner
