#pragma once
// The process-wide frame clock: what the game client's frame update last
// wrote, read by code that throttles itself by wall time.
#include <cstdint>

namespace Morvane {

struct FrameClock {
    // Milliseconds since the client started.
    uint32_t elapsedMilliseconds = 0;
    // The last full frame's duration; 0 after a frame shorter than 10 ms.
    float frameSeconds = 0.0f;

    // Created zeroed on first use.
    static FrameClock& Get();
};

} // namespace Morvane
