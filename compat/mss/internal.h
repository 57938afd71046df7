#pragma once
// The layer's shared state. Everything here is guarded by Mutex(): the
// client's calls, the service thread and the render hook take it. Whole-file
// reads and whole-image decodes run outside it.
#include "compat/dsound/sounddevice.h"
#include "compat/mss/mss.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvcompat::mss::detail {

std::recursive_mutex& Mutex();
void SetError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An image decoded once into OpenAL buffers; shared by the image's record and
// every sample playing it, so freeing the image never pulls a buffer from
// under a source.
struct Decoded {
    ALuint buffers[2] = {0, 0};  // 2D: left-only and right-only stereo; 3D: one mono
    int count = 0;
    int frames = 0;
    int rate = 0;
    ~Decoded();
};

struct Image {
    void* block = nullptr;  // the count, then the bytes
    uint32_t size = 0;
    AILMEMFREECB release = nullptr;
    std::shared_ptr<Decoded> stereo;
    std::shared_ptr<Decoded> mono;
    // Why the image did not decode: every later sample given it is refused
    // with this at once (a looping emitter retries every other frame).
    std::string refused;
    // Decodes reading the bytes without the lock; a block returned meanwhile
    // is freed by the last of them.
    int pins = 0;
    bool returned = false;
};

// Images by the address after their count.
std::map<const uint8_t*, Image>& Images();

// The most samples (floats, all channels) one image decodes to: 64 MiB,
// about three minutes of stereo at 44.1 kHz. The bound is on the output, not
// on the image's size, since silence and steady tones compress a
// thousandfold.
constexpr int64_t kMaxDecodedFloats = int64_t(16) << 20;

// Decodes a whole image into interleaved floats; false with a reason. The
// output is bounded by kMaxDecodedFloats, however the headers lie.
bool DecodeImage(const uint8_t* data, uint32_t size, std::vector<float>& samples, int& channels, int& rate,
                 std::string& error);
// The structure of a RIFF image: every chunk inside the RIFF size, the RIFF
// size inside the image. Other images pass.
bool CheckRiff(const uint8_t* data, uint32_t size, std::string& error);

struct Ramp {
    float time = 0.0f;  // milliseconds of the next ramp
    float to = 1.0f;
    float at = 1.0f;
    float from = 1.0f;
    float elapsed = 0.0f;
    float duration = 0.0f;
};

enum class Mode { k2D, k3D, kStream };

}  // namespace mvcompat::mss::detail

struct MssProvider {
    const char* name;
};

struct MssSample {
    MssDriver* driver = nullptr;
    mvcompat::mss::detail::Mode mode = mvcompat::mss::detail::Mode::k2D;
    ALuint sources[2] = {0, 0};
    std::shared_ptr<mvcompat::mss::detail::Decoded> decoded;
    int32_t loopCount = 1;
    float volume = 1.0f;
    float pan = 0.5f;
    float position[3] = {0, 0, 0};
    float minDistance = 1.0f;
    float maxDistance = 1.0e9f;
    AILFALLOFFCB falloff = nullptr;
    HPROVIDER stage1 = nullptr;
    mvcompat::mss::detail::Ramp ramp;
    uint32_t status = SMP_DONE;
    intptr_t userData[8] = {};
    MssStream* stream = nullptr;  // the stream owning this sample
    uint64_t fileSerial = 0;      // of the last AIL_set_sample_file
};

struct MssStream {
    MssDriver* driver = nullptr;
    MssSample* sample = nullptr;
    uintptr_t file = 0;
    bool fileOpen = false;
    int64_t length = 0;
    int64_t position = 0;
    bool readFailed = false;
    SNDFILE* decoder = nullptr;
    SF_INFO info{};
    std::vector<ALuint> buffers;
    std::vector<ALuint> idle;
    int32_t loopCount = 1;
    int32_t loopsPlayed = 0;
    int64_t framesThisLoop = 0;
    bool started = false;
    bool paused = false;
    bool ended = false;  // no more data to queue
    uint32_t status = SMP_STOPPED;
    intptr_t userData[8] = {};
    std::vector<float> scratch;
};

struct MssDriver {
    std::shared_ptr<mvcompat::SoundDevice> device;
    ALCcontext* context = nullptr;
    IDirectSound* directSound = nullptr;
    std::vector<std::unique_ptr<MssSample>> samples;
    std::vector<std::unique_ptr<MssStream>> streams;
    float listener[3] = {0, 0, 0};
    int64_t framesSincePass = 0;
    std::thread service;
    std::atomic<bool> stopService{false};
};
