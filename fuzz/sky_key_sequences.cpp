// Sequences of a sky layer's alpha and offset keys and the weather's fog
// keys from the input, with any times (duplicates, outside the day, huge,
// NaN, infinite) and values within bounds, then the sky evaluated over a
// day at times from the input: the opacity and the offset stay finite and
// within their keys' values, the fog's distances finite and within its
// keys', its colour within [0, 1].
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "fuzz_support.h"
#include "ostrel2/properties/proClass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The condition's own text goes into the message through #condition. The do/while wrapper makes
// the macro one statement, so a semicolon after it and an unbraced if around it both parse as
// expected.
#define Check(condition)                                                                \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "sky_key_sequences:%d: %s\n", __LINE__, #condition); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

// Reading past the end yields zero bytes instead of failing, so a short input still drives the
// whole run: Value then returns lo and Time returns 0.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    float Bits()
    {
        // Assembled low byte first, so an input means the same float on hosts of either byte
        // order; 00 00 C0 7F gives a NaN. The memcpy reinterprets the bits without breaking
        // aliasing rules.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // Any time: a few of the day's, the edges, or any bits at all.
    float Time()
    {
        const uint8_t pick = Byte();
        // Only 128 distinct times, so duplicates among the keys are likely. Pick 127 gives exactly
        // 1.0, which is already outside the half-open day.
        if (pick < 128)
            return float(pick) / 127.0f;
        // Steps of a sixteenth from -1.0 (pick 128) to 0.9375 (pick 159), which covers negative
        // times.
        if (pick < 160)
            return float(pick) / 16.0f - 9.0f;
        // The largest float below 1.0, the last time that still counts as within the day.
        if (pick < 170)
            return std::nextafter(1.0f, 0.0f);
        // Negative, yet so small that adding 1.0 rounds to exactly 1.0; wrapping by adding a day
        // would therefore leave the range.
        if (pick < 175)
            return -std::numeric_limits<float>::denorm_min();
        return Bits();
    }
    // A value in [lo, hi].
    float Value(float lo, float hi) { return lo + (hi - lo) * float(Byte()) / 255.0f; }
};

// Allowance for rounding in blended values. Offsets reach 100 in size, so their check scales it by
// 100, to 0.01.
constexpr float kSlack = 1e-4f;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression runs both set-up calls once per process, before the first sky object is
    // built.
    static const bool ready = (mvfuzz::QuietEngineReports(), proClassRegistry::Initialize(), true);
    (void)ready;
    Input in{data, size};
    Morvane::LightMaster lights;
    Morvane::WorldSceneManager scene;
    Morvane::BaseWeatherManager weather(&scene);
    weather.SetLengthOfDay(0);
    Morvane::SkyLayer layer(&lights, nullptr, &weather);
    layer.SetRotationSpeed(in.Value(-3.0f, 3.0f));
    // Drawn into locals because the order in which call arguments are evaluated is unspecified,
    // and the bytes must map to the same axis everywhere. No component can be exactly 0: that
    // would need a byte of 127.5.
    const float ax = in.Value(-1, 1);
    const float ay = in.Value(-1, 1);
    const float az = in.Value(-1, 1);
    layer.SetRotationAxis(ax, ay, az);

    // The ranges start at what is expected with no keys: opacity 1 and offset 0. The first alpha
    // key replaces its range, while the offset range keeps 0, so a lone offset key of 50 allows 0
    // to 50.
    float alphaLo = 1.0f, alphaHi = 1.0f, yLo = 0.0f, yHi = 0.0f;
    float fogLo = std::numeric_limits<float>::max(), fogHi = 0.0f;
    bool anyFog = false;
    const int keys = 1 + in.Byte() % 48;
    for (int k = 0; k < keys; ++k) {
        switch (in.Byte() % 3) {
        case 0: {
            const float a = in.Value(0.0f, 1.0f);
            const float time = in.Time();
            // Must be read before AddAlphaKey, since an accepted key would make the list
            // non-empty.
            const bool first = layer.GetAlphaKeys().empty();
            // Only accepted keys widen the range; a refused one must not loosen the later checks.
            if (layer.AddAlphaKey(time, a)) {
                alphaLo = first ? a : std::min(alphaLo, a);
                alphaHi = first ? a : std::max(alphaHi, a);
            }
            break;
        }
        case 1: {
            const float y = in.Value(-100.0f, 100.0f);
            const float time = in.Time();
            if (layer.AddOffsetKey(time, 0.0f, y, 0.0f)) {
                yLo = std::min(yLo, y);
                yHi = std::max(yHi, y);
            }
            break;
        }
        default: {
            // Start and end are drawn independently, so the start may lie beyond the end.
            const float start = in.Value(0.0f, 500.0f);
            const float end = in.Value(0.0f, 1000.0f);
            const float time = in.Time();
            const uint8_t red = in.Byte();
            const uint8_t green = in.Byte();
            const uint8_t blue = in.Byte();
            if (weather.AddFogKey(time, start, end, red, green, blue)) {
                // The low bound takes in the end too, because the scene must report start <= end
                // and may have to pull the start down. A first key with start 400 and end 100
                // gives the range 100 to 100.
                fogLo = std::min(fogLo, std::min(start, end));
                fogHi = std::max(fogHi, end);
                anyFog = true;
            }
            break;
        }
        }
    }
    // Every key time the lists hold lies in the day, in order, once.
    for (size_t i = 0; i < layer.GetAlphaKeys().size(); ++i) {
        const float t = layer.GetAlphaKeys()[i].time;
        // A NaN time fails here as well, since comparisons with NaN are false.
        Check(t >= 0.0f && t < 1.0f);
        Check(i == 0 || layer.GetAlphaKeys()[i - 1].time < t);
    }
    for (size_t i = 0; i < layer.GetOffsetKeys().size(); ++i) {
        const float t = layer.GetOffsetKeys()[i].time;
        Check(t >= 0.0f && t < 1.0f);
        Check(i == 0 || layer.GetOffsetKeys()[i - 1].time < t);
    }

    const matVector3 camera(0.0f, 0.0f, 0.0f);
    for (int step = 0; step < 64; ++step) {
        // Once the input runs out, the remaining steps use evenly spaced times: step 16 gives
        // 0.25.
        const float t = in.More() ? in.Time() : float(step) / 64.0f;
        const int32_t day = int32_t(in.Byte());
        // A refused date is a valid outcome, so the step is skipped rather than reported.
        if (!weather.SetCurrentDate(day, t))
            continue;
        weather.Update(camera, uint32_t(in.Byte()) * 8u);
        // Read back after Update because the layer must follow the weather's clock, not t, which
        // may lie outside the day.
        const float now = weather.GetTimeOfDay();
        Check(now >= 0.0f && now < 1.0f);
        layer.Update(camera, uint32_t(weather.GetDay()), now);
        const float a = layer.GetAlpha();
        Check(std::isfinite(a));
        Check(a >= alphaLo - kSlack && a <= alphaHi + kSlack);
        const matVector3& offset = layer.GetOffset();
        // Only y is held to a range: the offset keys above all have x and z of 0.
        Check(std::isfinite(offset.y) && offset.y >= yLo - kSlack * 100 && offset.y <= yHi + kSlack * 100);
        const matQuaternion& q = layer.GetOrientation();
        Check(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
        const float start = scene.GetFogStart(), end = scene.GetFogEnd();
        Check(std::isfinite(start) && std::isfinite(end));
        // Without an accepted fog key fogLo is still the largest float, so the range checks would
        // have no meaning; finiteness is required either way.
        if (anyFog && scene.GetFogEnabled()) {
            Check(start <= end);
            Check(start >= fogLo - 1.0f && end <= fogHi + 1.0f);
            const matColor c = scene.GetFogColor();
            Check(c.r >= 0.0f && c.r <= 1.0f && c.g >= 0.0f && c.g <= 1.0f && c.b >= 0.0f && c.b <= 1.0f);
        }
    }
    return 0;
}
