#pragma once
// A headless run's sound, for a test to hear: the sound system opened on
// OpenAL Soft's loopback device instead of the system's output (which a
// headless machine may not have), its mix rendered and written to a WAVE
// file (16-bit stereo PCM at the driver's rate). The game client makes one
// at start-up when kVariable names the file, before the audio manager opens
// its driver, steps it after the audio service each frame and deletes it at
// shutdown, which completes the file's header (a file cut short by a crash
// still holds its samples after the 44-byte header, its sizes 0). The
// loopback device renders only when asked: without these renders its sounds
// would not advance.
//
// On the system clock the first step starts a thread that renders by that
// clock every few milliseconds, as a device's mixer would, frames or no
// frames: a frame longer than what a stream feeds ahead (a loaded machine's;
// the voice playback keeps a second) would otherwise find its audio
// overrun. On a clock a test replaced, only the steps render, each the
// frame's time, so the sound follows that clock exactly.
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Morvane {

class HeadlessSound {
public:
    static constexpr const char* kVariable = "MV_HEADLESS_SOUND";

    // Switches the sound system to the loopback device and opens `path`;
    // null with `error` set when the file cannot be made.
    static std::unique_ptr<HeadlessSound> Open(const std::string& path, int rate, std::string& error);
    ~HeadlessSound();
    HeadlessSound(const HeadlessSound&) = delete;
    HeadlessSound& operator=(const HeadlessSound&) = delete;

    // Renders and writes the mix of `milliseconds` more (whole frames of the
    // total time so far, so no time is lost between steps; on the system
    // clock, the mix up to now). False once the device renders nothing (no
    // driver) or the file cannot take more.
    bool Step(uint32_t milliseconds);
    // Ends the mix with the frames, at the start of shutdown: the sounds that
    // shutting down stops are not heard going (a loaded machine's shutdown
    // takes seconds), and the file ends where the last frame did.
    void Stop();
    uint64_t GetFramesWritten() const;

private:
    HeadlessSound(std::FILE* file, int rate) : m_file(file), m_rate(rate) {}
    // Renders up to `milliseconds` since the first step; under m_lock.
    bool RenderTo(uint64_t milliseconds);
    void RenderByClock();

    std::FILE* m_file;
    int m_rate;
    mutable std::mutex m_lock;
    uint64_t m_milliseconds = 0;
    uint64_t m_frames = 0;
    bool m_failed = false;
    // The system clock's reading at the first step's time 0, and its thread.
    bool m_stepped = false;
    uint64_t m_clockStart = 0;
    bool m_stop = false;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace Morvane
