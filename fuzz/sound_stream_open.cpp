// Arbitrary bytes served by in-memory file callbacks and opened as a looping
// stream, rendered for a while: no read past the length, no endless refill.
#include "fuzz/sound_fuzz.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HDIGDRIVER driver = soundfuzz::Driver();
    soundfuzz::Serve(data, size);
    HSTREAM stream = AIL_open_stream(driver, "input", 0);
    if (!stream) {
        if (AIL_last_error()[0] == '\0' || soundfuzz::Current().open)
            std::abort();
        return 0;
    }
    AIL_set_stream_loop_count(stream, size % 2 ? 0 : 2);
    AIL_start_stream(stream);
    soundfuzz::Render(8 * 1024);
    AIL_pause_stream(stream, 1);
    AIL_pause_stream(stream, 0);
    soundfuzz::Render(2048);
    AIL_close_stream(stream);
    if (soundfuzz::Current().open)
        std::abort();
    return 0;
}
