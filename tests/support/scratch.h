#pragma once

namespace mvtest {

// ctest runs every case as its own process with one filter; tests of one
// program share a working folder, so each case moves into a folder of its own
// there before running, and files written by cases running in parallel never
// collide.
void EnterScratchFolder();

} // namespace mvtest
