#pragma once
// The movie library the UI's movie widget calls: open a movie file, ask its
// size, frame count and current frame, pace it, decode a frame, copy it into
// a locked 32-bit surface, advance, set its sound volume and close it.
//
// Files: only local files (no other protocol is followed) in one of two
// containers, the library's own movie container or Matroska (the one the
// project's writer makes); video in the library's codec or FFV1, sound in the
// library's codecs or 16-bit PCM. Width and height are at most
// kBinkMaxDimension. The frame count is the number of video packets the
// file holds, so a file cut short ends after the frames it has.
//
// Frames are numbered from 0: FrameNum counts the frames advanced past, and
// the movie is over when FrameNum equals Frames. Frame n is due n frame
// periods after the open, on timeGetTime's clock (which tests replace).
//
// Sound: after BinkSetSoundSystem, a movie with a sound track plays it on a
// thread of its own through OpenAL Soft: on the sound system layer's device
// when a driver is open, else on a device of this layer (OpenAL Soft's
// loopback device after mvcompat::bink::UseLoopbackDevice). No device: the
// movie plays silently. BinkClose joins the thread.
//
// Video calls belong to one thread (the widget's, the main thread).
// Failures are answers (null, non-zero), with a text for BinkGetError.
#include <cstdint>

struct BinkMovie;

struct BINK {
    uint32_t Width;
    uint32_t Height;
    uint32_t Frames;    // frames the file holds
    uint32_t FrameNum;  // frames advanced past, 0..Frames
    uint32_t FrameRate;
    uint32_t FrameRateDiv;
    BinkMovie* Impl;
};
using HBINK = BINK*;

// The sound-system opener the widget selects: DirectSound, with an optional
// DirectSound object whose device the sound plays on (null: the shared one).
using BINKSNDSYSOPEN = void* (*)(uintptr_t param);
void* BinkOpenDirectSound(uintptr_t param);
int32_t BinkSetSoundSystem(BINKSNDSYSOPEN open, uintptr_t param);

constexpr uint32_t kBinkMaxDimension = 4096;

// Copy flags: the surface type in the low bits (only 32-bit X8R8G8B8 is
// known), never skipping a copy, and the whole frame rather than what changed.
enum : uint32_t {
    BINKSURFACE32 = 3,
    BINKSURFACEMASK = 0x0000000Fu,
    BINKNOSKIP = 0x00080000u,
    BINKCOPYALL = 0x80000000u,
};

// An operating-system path; flags 0. Null with a reason on failure.
HBINK BinkOpen(const char* name, uint32_t flags);
void BinkClose(HBINK bink);
// Non-zero while the next frame is not due yet.
int32_t BinkWait(HBINK bink);
// Decodes the current frame. 0, or non-zero when no new picture came (the
// last one is kept). When later frames are due already, the frames before
// the newest due one are skipped (decoded, not shown) and FrameNum moves to it.
int32_t BinkDoFrame(HBINK bink);
// Moves to the next frame (FrameNum never passes Frames).
void BinkNextFrame(HBINK bink);
// Copies the decoded picture to (x, y) of a surface of `pitch` bytes a row
// and `height` rows, clipped to the surface. 0, or non-zero when nothing was
// copied (no picture yet, a surface type other than 32-bit).
int32_t BinkCopyToBuffer(HBINK bink, void* dest, int32_t pitch, uint32_t height, uint32_t x, uint32_t y,
                         uint32_t flags);
// Volume of a sound track: 32768 is full, 0 silent; larger values are held
// at twice full.
void BinkSetVolume(HBINK bink, uint32_t track, int32_t volume);
// The reason of the calling thread's last failure.
const char* BinkGetError();

namespace mvcompat::bink {

// With the switch on, a movie that finds no open sound system driver plays
// on OpenAL Soft's loopback device (stereo floats at 48000 Hz), which
// RenderLoopback renders.
void UseLoopbackDevice(bool on);
// Renders `frames` stereo frames of this layer's loopback device. False
// while no movie holds it.
bool RenderLoopback(float* out, int frames);
// The movie's sound frames handed to OpenAL so far (0 without sound).
uint64_t QueuedSoundFrames(const BINK* bink);
// The flags of the movie's last copy (0 before the first).
uint32_t LastCopyFlags(const BINK* bink);
// Sound threads running in the process.
int LiveSoundThreads();

}  // namespace mvcompat::bink
