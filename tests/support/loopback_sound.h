#pragma once
// The sound system layer on OpenAL Soft's loopback device, with the
// DirectSound object its driver reports: what the device renders (stereo
// floats) is read back by number, in blocks, each block after the layer's
// service pass, as a real device would be fed.
#include "compat/dsound/dsound.h"
#include "compat/mss/mss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace loopbacksound {

class LoopbackDriver {
public:
    explicit LoopbackDriver(int rate = 44100) : rate(rate)
    {
        mvcompat::mss::UseLoopbackDevice(true);
        AIL_set_redist_directory(".");
        if (!AIL_startup())
            return;
        driver = AIL_open_digital_driver(rate, 16, AIL_CHANNELS_SYSTEM, 0);
        void* object = nullptr;
        void* buffer = nullptr;
        if (driver)
            AIL_get_DirectSound_info(nullptr, &object, &buffer);
        directSound = static_cast<IDirectSound*>(object);
    }
    ~LoopbackDriver()
    {
        AIL_shutdown();
        mvcompat::mss::UseLoopbackDevice(false);
    }
    LoopbackDriver(const LoopbackDriver&) = delete;
    LoopbackDriver& operator=(const LoopbackDriver&) = delete;

    // `frames` stereo frames, rendered `block` at a time.
    std::vector<float> Render(int frames, int block = 441)
    {
        std::vector<float> out(size_t(frames) * 2);
        for (int done = 0; done < frames;) {
            const int n = std::min(block, frames - done);
            EXPECT_TRUE(mvcompat::mss::RenderLoopback(out.data() + size_t(done) * 2, n));
            done += n;
        }
        return out;
    }

    const int rate;
    HDIGDRIVER driver = nullptr;
    IDirectSound* directSound = nullptr;  // the driver's; not counted here
};

inline WAVEFORMATEX Pcm(DWORD rate, WORD bits, WORD channels = 1)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(bits / 8 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// Writes bytes at offset through Lock and Unlock (two parts across the end).
inline HRESULT Write(IDirectSoundBuffer* b, DWORD offset, const std::vector<uint8_t>& bytes)
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = b->Lock(offset, DWORD(bytes.size()), &p1, &n1, &p2, &n2, 0);
    if (FAILED(hr))
        return hr;
    std::memcpy(p1, bytes.data(), n1);
    if (p2)
        std::memcpy(p2, bytes.data() + n1, n2);
    return b->Unlock(p1, n1, p2, n2);
}

inline double Mean(const std::vector<float>& v, int channel, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += v[size_t(i) * 2 + size_t(channel)];
    return sum / (to - from);
}

inline double Energy(const std::vector<float>& v, int channel, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i) {
        const double x = v[size_t(i) * 2 + size_t(channel)];
        sum += x * x;
    }
    return sum;
}

}  // namespace loopbacksound
