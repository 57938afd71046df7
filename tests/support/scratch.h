#pragma once

namespace mvtest {

// Every test program works below a scratch folder of its own, never in the
// folder it was started from: <program's folder>/work/<program>/scratch/<name>,
// where <name> is MV_TEST_RUN when set (a second whole run of the program
// under other settings), else the case filter ctest passes (each case runs as
// its own process) or "all" for an unfiltered run. Files written by cases running in
// parallel never collide, and a run by hand leaves nothing in the current
// folder. Death-test children join their parent's folder under any filter.
void EnterScratchFolder();

// A new empty folder below the program's scratch folder, entered; for cases
// and table rows that must not see each other's files. False (with a test
// failure) when it cannot be made.
bool EnterFreshFolder();

} // namespace mvtest
