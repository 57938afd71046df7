#pragma once
// A headless run's sound, for a test to hear: the sound system opened on
// OpenAL Soft's loopback device instead of the system's output (which a
// headless machine may not have), and each frame the frame's time of the
// mix rendered and written to a WAVE file (16-bit stereo PCM at the
// driver's rate). The game client makes one at start-up when
// kVariable names the file, before the audio manager opens its driver,
// steps it after the audio service each frame and deletes it at shutdown,
// which completes the file's header (a file cut short by a crash still
// holds its samples after the 44-byte header, its sizes 0). The loopback
// device renders only when asked: without this step its sounds would not
// advance. Its playback buffers (voice chat's) keep time by the steady clock
// meanwhile, so that their writers, on threads of their own, find the room
// a device playing in real time would leave them during a long frame.
// Main thread only.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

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
    // total time so far, so no time is lost between steps). False once the
    // device renders nothing (no driver) or the file cannot take more.
    bool Step(uint32_t milliseconds);
    uint64_t GetFramesWritten() const { return m_frames; }

private:
    HeadlessSound(std::FILE* file, int rate) : m_file(file), m_rate(rate) {}

    std::FILE* m_file;
    int m_rate;
    uint64_t m_milliseconds = 0;
    uint64_t m_frames = 0;
    bool m_failed = false;
};

}  // namespace Morvane
