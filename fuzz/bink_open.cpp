// Arbitrary bytes as a movie file, opened by the movie layer with its sound
// on the loopback device: refused with a reason, or opened within the caps
// and played through, every frame copied into a surface of the movie's size
// between guard bands. Nothing may crash, touch the guards, or leave a sound
// thread behind; the frame count is reached in exactly that many steps.
// Seeds: movies of the project's writer (8 x 8, two frames, a 500 Hz tone at
// 8000 Hz; 16 x 4, three frames, silent).
#include "compat/bink/bink.h"
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const std::string path = mvfuzz::ScratchFolder("mv_fuzz_bink_open") + "movie.bik";
    static const bool ready = [] {
        mvcompat::bink::UseLoopbackDevice(true);
        return BinkSetSoundSystem(&BinkOpenDirectSound, 0) != 0;
    }();
    if (!ready)
        std::abort();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    HBINK bink = BinkOpen(path.c_str(), 0);
    if (!bink) {
        if (BinkGetError()[0] == '\0')
            std::abort();
        return 0;
    }
    if (bink->Width < 1 || bink->Height < 1 || bink->Width > kBinkMaxDimension || bink->Height > kBinkMaxDimension ||
        bink->FrameNum != 0)
        std::abort();
    constexpr size_t kGuard = 256;
    constexpr uint8_t kMark = 0xA5;
    const size_t pitch = size_t(bink->Width) * 4;
    std::vector<uint8_t> surface(kGuard + pitch * bink->Height + kGuard, kMark);
    for (uint32_t step = 0; step < bink->Frames; ++step) {
        BinkWait(bink);
        BinkDoFrame(bink);
        BinkCopyToBuffer(bink, surface.data() + kGuard, int32_t(pitch), bink->Height, 0, 0,
                         step == 0 ? 0x80080003u : 0x00080003u);
        BinkNextFrame(bink);
    }
    if (bink->FrameNum != bink->Frames)
        std::abort();
    for (size_t i = 0; i < kGuard; ++i)
        if (surface[i] != kMark || surface[surface.size() - 1 - i] != kMark)
            std::abort();
    BinkClose(bink);
    if (mvcompat::bink::LiveSoundThreads() != 0)
        std::abort();
    return 0;
}
