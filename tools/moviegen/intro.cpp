#include "tools/moviegen/intro.h"

#include <algorithm>
#include <cmath>

namespace mvmovie {

namespace {

constexpr int kWidth = 320, kHeight = 240;  // the UI's 4:3, so no bars
constexpr int kRate = 15;
constexpr int kFrames = 48;                 // 3.2 s
constexpr int kSoundRate = 48000;

struct Rgb {
    double r, g, b;
};
// The front end's sky (its background art's top and bottom) and the gold of
// its panel's accent line and labels.
constexpr Rgb kSkyTop{20, 30, 54}, kSkyBottom{26, 54, 50};
constexpr Rgb kGold{214, 196, 150}, kGlow{178, 150, 88};

double SmoothStep(double from, double to, double x)
{
    const double t = std::clamp((x - from) / (to - from), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// 0 outside, 1 inside, a linear edge `soft` pixels wide around `edge`.
double Coverage(double distance, double edge, double soft)
{
    return std::clamp((edge - distance) / soft + 0.5, 0.0, 1.0);
}

// How much of the emblem shows at `seconds`: in over 1.4 s, held, out over
// the last 0.8 s back to the sky the login screen shows next.
double Presence(double seconds)
{
    return SmoothStep(0.0, 1.4, seconds) * (1.0 - SmoothStep(2.4, 3.2, seconds));
}

uint32_t Pixel(int frame, int x, int y)
{
    const double seconds = double(frame) / kRate;
    const double v = double(y) / (kHeight - 1);
    Rgb c{kSkyTop.r + (kSkyBottom.r - kSkyTop.r) * v, kSkyTop.g + (kSkyBottom.g - kSkyTop.g) * v,
          kSkyTop.b + (kSkyBottom.b - kSkyTop.b) * v};
    const double shown = Presence(seconds);
    if (shown > 0.0) {
        const double dx = x + 0.5 - kWidth / 2.0, dy = y + 0.5 - kHeight / 2.0;
        const double r = std::hypot(dx, dy);
        // The glow widens a little as the emblem comes in.
        const double glow = 0.35 * shown * std::exp(-(r * r) / (70.0 * 70.0 * (0.6 + 0.4 * shown)));
        c = {c.r + (kGlow.r - c.r) * glow, c.g + (kGlow.g - c.g) * glow, c.b + (kGlow.b - c.b) * glow};
        const double ring = Coverage(std::fabs(r - 72.0), 3.0, 1.5);
        // The star: |x|^(2/3) + |y|^(2/3) = 54^(2/3), its radius in that
        // measure against 54 pixels.
        const double star = std::pow(std::pow(std::fabs(dx), 2.0 / 3.0) + std::pow(std::fabs(dy), 2.0 / 3.0), 1.5);
        const double gold = std::max(ring, Coverage(star, 54.0, 2.0)) * shown;
        c = {c.r + (kGold.r - c.r) * gold, c.g + (kGold.g - c.g) * gold, c.b + (kGold.b - c.b) * gold};
    }
    const auto channel = [](double value) { return uint32_t(std::lround(std::clamp(value, 0.0, 255.0))); };
    return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// A bell struck at 0.5 s: three partials dying away, under a fifth of full
// scale, faded out before the movie's end.
std::vector<int16_t> Chime()
{
    const size_t n = size_t(kSoundRate) * kFrames / kRate;
    std::vector<int16_t> samples(n, 0);
    const double strike = 0.5;
    const struct {
        double hertz, amplitude, decay;
    } partials[] = {{659.25, 4200, 0.9}, {1318.5, 1600, 0.5}, {1977.8, 700, 0.3}};
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kSoundRate - strike;
        if (t < 0.0)
            continue;
        const double attack = std::min(1.0, t / 0.004);
        const double tail = 1.0 - SmoothStep(2.6, 3.15, t + strike);
        double value = 0.0;
        for (const auto& p : partials)
            value += p.amplitude * std::exp(-t / p.decay) * std::sin(2.0 * M_PI * p.hertz * t);
        samples[i] = int16_t(std::lround(value * attack * tail));
    }
    return samples;
}

}  // namespace

MovieDescription IntroMovie()
{
    MovieDescription movie;
    movie.width = kWidth;
    movie.height = kHeight;
    movie.frames = kFrames;
    movie.rate = kRate;
    movie.pixel = &Pixel;
    movie.soundRate = kSoundRate;
    movie.soundChannels = 1;
    movie.samples = Chime();
    return movie;
}

}  // namespace mvmovie
