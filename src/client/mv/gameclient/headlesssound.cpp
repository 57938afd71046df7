/*
 * Records the mix of a run without sound output into a WAVE file. Open writes a header with zero
 * sizes and then switches the sound system to the loopback device and a steady clock; Step turns
 * elapsed milliseconds into a number of due frames, renders them in chunks and appends them as
 * 16-bit samples. The destructor undoes the switches and rewrites the header from the count of
 * frames written. That count therefore drives both the pacing and the final sizes.
 */
#include "client/mv/gameclient/headlesssound.h"

#include "compat/dsound/sounddevice.h"
#include "compat/mss/mss.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace Morvane {

namespace {

constexpr int kChannels = 2;
constexpr int kChunkFrames = 4096;

void PutU32(uint8_t* at, uint32_t v)
{
    // Shifting gives little-endian order on any host: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(v >> (8 * i));
}

void PutU16(uint8_t* at, uint16_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

// The 44-byte header of a PCM WAVE file of `dataBytes` bytes of samples.
void Header(uint8_t* h, int rate, uint32_t dataBytes)
{
    // Bytes in one frame: two channels of two bytes make 4.
    const uint16_t block = kChannels * 2;
    std::copy_n("RIFF", 4, h);
    // The RIFF size leaves out its own tag and size field, so it is the 44-byte header less 8,
    // plus the samples.
    PutU32(h + 4, 36u + dataBytes);
    std::copy_n("WAVEfmt ", 8, h + 8);
    PutU32(h + 16, 16);
    PutU16(h + 20, 1);
    PutU16(h + 22, kChannels);
    PutU32(h + 24, uint32_t(rate));
    PutU32(h + 28, uint32_t(rate) * block);
    PutU16(h + 32, block);
    PutU16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    PutU32(h + 40, dataBytes);
}

int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::unique_ptr<HeadlessSound> HeadlessSound::Open(const std::string& path, int rate, std::string& error)
{
    // Checked before the file is opened, so a refused rate neither creates nor truncates one.
    if (rate <= 0 || rate > 192000) {
        error = "the sound's rate " + std::to_string(rate) + " Hz cannot be recorded";
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    uint8_t header[44];
    Header(header, rate, 0);
    if (!file || std::fwrite(header, 1, sizeof header, file) != sizeof header) {
        if (file)
            std::fclose(file);
        error = "cannot write the sound to " + path;
        return nullptr;
    }
    // Switched only once the header is written; a failed Open leaves the sound system as it was.
    mvcompat::mss::UseLoopbackDevice(true);
    mvcompat::SetLoopbackClock(&SteadyMicroseconds);
    return std::unique_ptr<HeadlessSound>(new HeadlessSound(file, rate));
}

HeadlessSound::~HeadlessSound()
{
    mvcompat::SetLoopbackClock(nullptr);
    mvcompat::mss::UseLoopbackDevice(false);
    // The sizes, when they fit the header's 32 bits.
    const uint64_t bytes = m_frames * kChannels * 2;
    // The header stores bytes + 36 in 32 bits, so the limit is lowered by 36 to keep that sum from
    // wrapping.
    if (bytes <= 0xFFFFFFFFu - 36u && std::fseek(m_file, 0, SEEK_SET) == 0) {
        uint8_t header[44];
        Header(header, m_rate, uint32_t(bytes));
        std::fwrite(header, 1, sizeof header, m_file);
    }
    std::fclose(m_file);
}

bool HeadlessSound::Step(uint32_t milliseconds)
{
    if (m_failed)
        return false;
    m_milliseconds += milliseconds;
    // Computed from the total, so fractions carry over. At 44100 Hz, 16 ms makes 705 frames due
    // and 32 ms makes 1411, so the second step writes 706.
    const uint64_t due = m_milliseconds * uint64_t(m_rate) / 1000u;
    std::vector<float> mix;
    std::vector<int16_t> pcm;
    while (m_frames < due) {
        const int n = int(std::min<uint64_t>(due - m_frames, kChunkFrames));
        mix.assign(size_t(n) * kChannels, 0.0f);
        if (!mvcompat::mss::RenderLoopback(mix.data(), n)) {
            m_failed = true;
            return false;
        }
        pcm.resize(mix.size());
        for (size_t i = 0; i < mix.size(); ++i) {
            // Non-finite samples become silence, and the clamp keeps the product within 16 bits:
            // 1.0 gives 32767 and -1.0 gives -32767.
            const float v = std::isfinite(mix[i]) ? std::clamp(mix[i], -1.0f, 1.0f) : 0.0f;
            pcm[i] = int16_t(std::lround(v * 32767.0f));
        }
        // Little-endian samples, as the file's format has them.
        std::vector<uint8_t> bytes(pcm.size() * 2);
        for (size_t i = 0; i < pcm.size(); ++i)
            PutU16(bytes.data() + 2 * i, uint16_t(pcm[i]));
        // A short write fails the recording for good, and its chunk is not added to m_frames, so
        // the header never counts it.
        if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
            m_failed = true;
            return false;
        }
        m_frames += uint64_t(n);
    }
    return true;
}

}  // namespace Morvane
