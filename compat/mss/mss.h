#pragma once
// The sound system the audio code plays through, on OpenAL Soft with
// libsndfile decoding. One digital driver is one OpenAL device and context;
// every playing sample or stream is OpenAL sources. Images are the blocks
// AIL_file_read hands out (a 32-bit byte count, then the file): RIFF WAVE
// (8- and 16-bit PCM, IMA and MS ADPCM), Ogg Vorbis, FLAC and MPEG layer III,
// mono or stereo. An image that decodes to more than 64 times its size plus
// 4 MiB (of 32-bit samples) is refused, however its headers count. Streams
// read the same formats through the file callbacks.
//
// Time: one service pass advances ramps, falloff gains, stream refills and
// status on the device's rendered time. A real device runs it on a thread of
// the layer every few milliseconds; a loopback device (mvcompat::mss below)
// runs it when the test renders.
//
// Samples initialised as 16-bit mono (format 1) are 3D: they play mono (a
// stereo image is mixed down to the mean of its channels), placed by their
// position against the listener, with the client's falloff function as their
// gain (no attenuation without one; OpenAL's own distance model is off).
// Positions are the client's left-handed coordinates (facing +Z with +Y up,
// +X is to the right). Samples initialised as 16-bit stereo (format 3) are
// 2D: stereo images play channel to channel, mono images on both channels.
//
// The 2D pan law, for volume v and pan p in [0, 1]:
//   left gain  = v * min(1, 2 * (1 - p))
//   right gain = v * min(1, 2 * p)
// so 0.5 leaves both channels at v, 0 silences the right and 1 the left.
// Streams follow the same law, applied as their data is queued.
//
// Every function reports failure by its answer, with a text for
// AIL_last_error (per thread). No function throws.
#include <cstddef>
#include <cstdint>

struct IDirectSound;

struct MssDriver;
struct MssSample;
struct MssStream;
struct MssProvider;
using HDIGDRIVER = MssDriver*;
using HSAMPLE = MssSample*;
using HSTREAM = MssStream*;
using HPROVIDER = MssProvider*;

// Status values of samples and streams.
enum : uint32_t {
    SMP_FREE = 1,     // not allocated
    SMP_DONE = 2,     // played out, ended, or never started (samples)
    SMP_PLAYING = 4,
    SMP_STOPPED = 8,  // paused, or opened and not started (streams)
};

enum : uint32_t {
    AIL_PREF_SAMPLE_HANDLES = 1,  // how many sample handles the driver has (default 64)
};

enum : int32_t {
    AIL_FORMAT_MONO_16 = 1,    // 3D sample
    AIL_FORMAT_STEREO_16 = 3,  // 2D sample
    AIL_CHANNELS_SYSTEM = 16,  // channel layout: the system's speakers
};

// Seek origins of the file callbacks.
enum : uint32_t {
    AIL_FILE_SEEK_BEGIN = 0,
    AIL_FILE_SEEK_CURRENT = 1,
    AIL_FILE_SEEK_END = 2,
};

// The name of the one filter built in.
#define AIL_VOLUME_RAMP_FILTER "Volume Ramp Filter"
// AIL_file_read's destination asking for a new block with the count in front.
#define AIL_FILE_READ_WITH_SIZE (reinterpret_cast<void*>(intptr_t(-1)))

// 1 with a handle, 0 when the name does not open.
using AIL_file_open_callback = uint32_t (*)(const char* name, uintptr_t* handle);
using AIL_file_close_callback = void (*)(uintptr_t handle);
// The new position, or 0 on failure.
using AIL_file_seek_callback = int32_t (*)(uintptr_t handle, int32_t offset, uint32_t origin);
// The count when every byte was read, otherwise 0.
using AIL_file_read_callback = uint32_t (*)(uintptr_t handle, void* buffer, uint32_t bytes);
using AILMEMALLOCCB = void* (*)(uint32_t bytes);
using AILMEMFREECB = void (*)(void* block);
// (sample, distance, roll-off factor, minimum distance, maximum distance) -> gain.
using AILFALLOFFCB = float (*)(HSAMPLE sample, float distance, float rolloff, float minDistance, float maxDistance);

// The directory of the redistribution files; answers the stored copy.
char* AIL_set_redist_directory(const char* directory);
// Fails, naming the directory, when the redistribution directory does not
// exist ('\' counts as a separator). Clears the last error on success.
int32_t AIL_startup();
// Closes the driver with every sample and stream; images stay the client's.
void AIL_shutdown();
const char* AIL_last_error();
// Both answer the value before the call; unknown numbers answer -1.
int32_t AIL_set_preference(uint32_t number, int32_t value);
int32_t AIL_get_preference(uint32_t number);

// One driver at a time. Bits 8 or 16; the output follows the system's
// speakers (stereo). Null with a text when no output device opens.
HDIGDRIVER AIL_open_digital_driver(uint32_t rate, int32_t bits, int32_t channelSpec, uint32_t flags);
// Scales every sample and stream of the driver; clamped to [0, 1].
void AIL_set_digital_master_volume_level(HDIGDRIVER driver, float level);
// With a null sample, the driver's DirectSound object (the driver keeps its
// reference; AddRef to keep it); no buffer object is reported.
void AIL_get_DirectSound_info(HSAMPLE sample, void** directSound, void** buffer);

HSAMPLE AIL_allocate_sample_handle(HDIGDRIVER driver);
// Stops the sample and sets its format, leaving it without an image.
int32_t AIL_init_sample(HSAMPLE sample, int32_t format, uint32_t flags);
// The image must be one AIL_file_read handed out (the address after its
// count); anything else fails with a text and is never read. 1 or 0.
int32_t AIL_set_sample_file(HSAMPLE sample, const void* image, int32_t block);
// 0 plays without end, n plays n times.
void AIL_set_sample_loop_count(HSAMPLE sample, int32_t count);
void AIL_set_sample_user_data(HSAMPLE sample, uint32_t index, intptr_t value);
void AIL_set_sample_volume_pan(HSAMPLE sample, float volume, float pan);
// From the beginning.
void AIL_start_sample(HSAMPLE sample);
// Stops at once: the status is SMP_DONE.
void AIL_end_sample(HSAMPLE sample);
uint32_t AIL_sample_status(HSAMPLE sample);
void AIL_release_sample_handle(HSAMPLE sample);

void AIL_set_sample_3D_position(HSAMPLE sample, float x, float y, float z);
void AIL_set_sample_3D_distances(HSAMPLE sample, float maxDistance, float minDistance, int32_t autoWet);
void AIL_register_falloff_function_callback(HSAMPLE sample, AILFALLOFFCB falloff);
void AIL_set_listener_3D_position(HDIGDRIVER driver, float x, float y, float z);
void AIL_set_listener_3D_orientation(HDIGDRIVER driver, float frontX, float frontY, float frontZ, float upX,
                                     float upY, float upZ);

// "Volume Ramp Filter" or null. Its level starts at 1 on a sample and scales
// the sample's output; setting "Ramp To" moves "Ramp At" there linearly over
// the "Ramp Time" (milliseconds) in force, on the time the sample plays.
HPROVIDER AIL_find_filter(const char* name);
// Stage 1 only; answers the filter there before.
HPROVIDER AIL_set_sample_processor(HSAMPLE sample, int32_t stage, HPROVIDER filter);
// Reads the property into before, sets it from value (when given) and reads
// it again into after; 0 for an unknown stage, filter or name, or for
// setting "Ramp At".
int32_t AIL_sample_stage_property(HSAMPLE sample, int32_t stage, const char* name, float* before,
                                  const float* value, float* after);

// Opens the name through the file callbacks and reads it from the service
// pass; the file's length is what seeking to its end answers and no read
// asks for a byte beyond it. Holds one sample handle. Null with a text.
HSTREAM AIL_open_stream(HDIGDRIVER driver, const char* name, int32_t streamMemory);
void AIL_set_stream_loop_count(HSTREAM stream, int32_t count);
void AIL_set_stream_user_data(HSTREAM stream, uint32_t index, intptr_t value);
// From the beginning.
void AIL_start_stream(HSTREAM stream);
// 1 pauses (SMP_STOPPED), 0 resumes.
void AIL_pause_stream(HSTREAM stream, int32_t onOff);
void AIL_close_stream(HSTREAM stream);
uint32_t AIL_stream_status(HSTREAM stream);
// The stream's own sample: its volume, pan and filter are the stream's.
HSAMPLE AIL_stream_sample_handle(HSTREAM stream);

// Four nulls restore the layer's own callbacks on the process's files.
void AIL_set_file_callbacks(AIL_file_open_callback open, AIL_file_close_callback close,
                            AIL_file_seek_callback seek, AIL_file_read_callback read);
// Each answers the function it replaced; null restores the layer's own.
AILMEMALLOCCB AIL_mem_use_malloc(AILMEMALLOCCB allocate);
AILMEMFREECB AIL_mem_use_free(AILMEMFREECB release);
// The byte length of a file through the callbacks, -1 when it does not open.
int32_t AIL_file_size(const char* name);
// With AIL_FILE_READ_WITH_SIZE: a block from the installed allocator holding
// the file's 32-bit byte count followed by the file. Null with a text.
void* AIL_file_read(const char* name, void* destination);
// Returns a block AIL_file_read handed out, through the free function that
// was installed when it was allocated.
void AIL_mem_free_lock(void* block);

namespace mvcompat::mss {

// With the switch on, AIL_open_digital_driver opens OpenAL Soft's loopback
// device (stereo 32-bit floats at the driver's rate) instead of the system's
// output, and no service thread runs.
void UseLoopbackDevice(bool on);
// Runs the service pass over the time rendered since the last pass, then
// renders `frames` stereo frames (interleaved floats) into out. False
// without a loopback driver.
bool RenderLoopback(float* out, int frames);
// Fault switches: the next AIL_allocate_sample_handle / driver open fails.
void FailNextSampleHandle();
void FailNextDriverOpen();
// While on, AIL_find_filter finds no volume ramp filter.
void HideRampFilter(bool hidden);
// The number of images handed out and not yet returned.
size_t LiveImageCount();
// Called before each whole-image decode, without the layer's lock (null:
// none), for tests that hold a decode part-way.
void SetDecodeHook(void (*hook)());

}  // namespace mvcompat::mss
