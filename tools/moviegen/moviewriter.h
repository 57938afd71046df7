#pragma once
// Writes a movie the client's movie layer plays: Matroska holding FFV1 video
// (lossless, so every decoded texel is the one written) made from 32-bit
// X8R8G8B8 frames, and optionally 16-bit PCM sound. Deterministic: the same
// description gives the same pictures and samples.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mvmovie {

struct MovieDescription {
    int width = 0;
    int height = 0;
    int frames = 0;
    int rate = 10;     // frames a second: rate / rateDiv
    int rateDiv = 1;
    // The pixel (0x00RRGGBB) of a frame at (x, y).
    std::function<uint32_t(int frame, int x, int y)> pixel;
    // Interleaved 16-bit samples; none for a silent movie.
    int soundRate = 48000;
    int soundChannels = 1;
    std::vector<int16_t> samples;
};

// False with a reason.
bool WriteMovie(const std::string& path, const MovieDescription& movie, std::string& error);

// `seconds` of a sine tone of `hertz` at `amplitude` (of 32767), mono.
std::vector<int16_t> Tone(int rate, double hertz, double amplitude, double seconds);

}  // namespace mvmovie
