#pragma once
// Waiting on a condition in a test: polled until it holds or a generous
// bound passes (a loaded machine can be slow; never a count of sleeps).
#include <chrono>
#include <thread>

namespace mvtest {

template <class Fn>
bool Within(int milliseconds, Fn condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace mvtest
