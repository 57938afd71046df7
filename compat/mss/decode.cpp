// Images decoded with libsndfile over the image's own bytes: reads never go
// past the image, and the decoded size is bounded however the headers lie.
#include "compat/mss/internal.h"

#include <cstring>

namespace mvcompat::mss::detail {

namespace {

// Decodes a sound file held in memory into interleaved floats. DecodeImage has CheckRiff walk the
// chunks of a RIFF image first, then opens the bytes through callbacks that share one Memory
// cursor and reads blocks of frames until libsndfile returns none. A failure returns false with a
// reason in error and leaves samples empty; channels and rate are set only once the image has been
// opened.
uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes are borrowed, so they and this cursor must outlive the open SNDFILE. position stays
// within 0 to size.
struct Memory {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t position;
};

sf_count_t MemoryLength(void* user)
{
    return static_cast<Memory*>(user)->size;
}

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->size : 0;
    sf_count_t target = base + offset;
    // Seeking to exactly the end is allowed; anything outside is refused with the cursor left
    // where it was.
    if (target < 0 || target > m->size)
        return -1;
    m->position = target;
    return target;
}

sf_count_t MemoryRead(void* out, sf_count_t count, void* user)
{
    auto* m = static_cast<Memory*>(user);
    if (count <= 0 || m->position >= m->size)
        return 0;
    // Near the end the count is cut short: at position 90 of 100 a request for 4096 gives 10, and
    // the next one 0.
    sf_count_t n = count < m->size - m->position ? count : m->size - m->position;
    std::memcpy(out, m->data + m->position, size_t(n));
    m->position += n;
    return n;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t MemoryTell(void* user)
{
    return static_cast<Memory*>(user)->position;
}

constexpr int64_t kMaxRate = 384000;

}  // namespace

bool CheckRiff(const uint8_t* data, uint32_t size, std::string& error)
{
    // Other formats pass unchecked here and are left for libsndfile to judge.
    if (size < 4 || std::memcmp(data, "RIFF", 4) != 0)
        return true;
    if (size < 12) {
        error = "the RIFF header is cut short";
        return false;
    }
    // Held in 64 bits so that a size field near the 32-bit maximum does not wrap when 8 is added.
    uint64_t riffEnd = uint64_t(ReadU32(data + 4)) + 8;
    if (riffEnd > size) {
        error = "the RIFF size " + std::to_string(riffEnd - 8) + " runs past the image of " + std::to_string(size) +
                " bytes";
        return false;
    }
    if (std::memcmp(data + 8, "WAVE", 4) != 0) {
        error = "the RIFF image holds no WAVE form";
        return false;
    }
    uint64_t at = 12;
    while (at + 8 <= riffEnd) {
        uint64_t chunk = ReadU32(data + at + 4);
        if (at + 8 + chunk > riffEnd) {
            error = "the chunk '" + std::string(reinterpret_cast<const char*>(data + at), 4) + "' of " +
                    std::to_string(chunk) + " bytes runs past the RIFF data";
            return false;
        }
        // Odd chunks are followed by a pad byte: 5 bytes at offset 12 put the next chunk at 26. A
        // missing pad after the last chunk only ends the loop.
        at += 8 + chunk + (chunk & 1);
    }
    return true;
}

bool DecodeImage(const uint8_t* data, uint32_t size, std::vector<float>& samples, int& channels, int& rate,
                 std::string& error)
{
    samples.clear();
    if (size == 0) {
        error = "the image is empty";
        return false;
    }
    if (!CheckRiff(data, size, error))
        return false;
    Memory memory{data, sf_count_t(size), 0};
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) {
        error = std::string("the image is no sound file the layer reads (") + sf_strerror(nullptr) + ")";
        return false;
    }
    bool ok = false;
    if (info.channels < 1 || info.channels > 2) {
        error = "images of " + std::to_string(info.channels) + " channels are not played";
    } else if (info.samplerate < 1 || info.samplerate > kMaxRate) {
        error = "the sample rate " + std::to_string(info.samplerate) + " Hz is not played";
    } else {
        const std::string tooLong =
            "the image decodes to more than " + std::to_string(kMaxDecodedFloats * sizeof(float) >> 20) + " MiB";
        // libsndfile gives SF_COUNT_MAX when the header tells no length.
        const bool counted = info.frames >= 0 && info.frames != SF_COUNT_MAX;
        // Dividing the budget avoids multiplying the header's frame count, which could overflow;
        // the test also bounds the reserve below.
        if (counted && info.frames > kMaxDecodedFloats / info.channels) {
            error = tooLong;
        } else {
            if (counted)
                samples.reserve(size_t(info.frames) * size_t(info.channels));
            const int kChunk = 4096;
            std::vector<float> chunk(size_t(kChunk) * size_t(info.channels));
            ok = true;
            // The header's count may be missing or wrong: the samples
            // themselves are held to the budget.
            for (;;) {
                sf_count_t n = sf_readf_float(file, chunk.data(), kChunk);
                if (n <= 0)
                    break;
                // n counts frames, so a full stereo block is 8192 floats. Testing before the
                // insert keeps samples within the budget.
                if (int64_t(samples.size()) + n * info.channels > kMaxDecodedFloats) {
                    error = tooLong;
                    ok = false;
                    break;
                }
                samples.insert(samples.end(), chunk.begin(), chunk.begin() + n * info.channels);
            }
        }
        // The loop ends alike at the end of the data and on an error, so sf_error is needed to
        // tell them apart.
        if (ok && sf_error(file) != SF_ERR_NO_ERROR) {
            error = std::string("the image is damaged (") + sf_strerror(file) + ")";
            ok = false;
        }
        if (ok && samples.empty()) {
            error = "the image holds no sound";
            ok = false;
        }
    }
    channels = info.channels;
    rate = info.samplerate;
    sf_close(file);
    if (!ok)
        samples.clear();
    return ok;
}

}  // namespace mvcompat::mss::detail
