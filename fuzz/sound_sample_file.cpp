// Arbitrary bytes as an image read with AIL_file_read, set on a 2D and a 3D
// sample and rendered for a moment: accepted or refused with a text, never
// read outside the image.
#include "fuzz/sound_fuzz.h"

#include <cstdlib>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HDIGDRIVER driver = soundfuzz::Driver();
    soundfuzz::Serve(data, size);
    void* block = AIL_file_read("input", AIL_FILE_READ_WITH_SIZE);
    if (!block)
        std::abort();
    const void* image = static_cast<uint8_t*>(block) + 4;
    for (int format : {AIL_FORMAT_STEREO_16, AIL_FORMAT_MONO_16}) {
        HSAMPLE sample = AIL_allocate_sample_handle(driver);
        if (!sample || !AIL_init_sample(sample, format, 0))
            std::abort();
        if (AIL_set_sample_file(sample, image, 0)) {
            AIL_set_sample_loop_count(sample, 0);
            AIL_start_sample(sample);
            soundfuzz::Render(512);
        } else if (AIL_last_error()[0] == '\0') {
            std::abort();
        }
        AIL_release_sample_handle(sample);
    }
    AIL_mem_free_lock(block);
    if (mvcompat::mss::LiveImageCount() != 0)
        std::abort();
    return 0;
}
