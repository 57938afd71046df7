/*
 * Defines the static log pointer of WindowTest, null until something sets it.
 */
#include "window_fixture.h"

std::vector<Seen>* WindowTest::log_ = nullptr;
