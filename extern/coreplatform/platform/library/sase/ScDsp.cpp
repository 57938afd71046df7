/*
 * Single-precision building blocks for signal analysis: approximate logs and roots, transforms,
 * windowing, linear prediction, peak and codebook searches, ring buffer access and a random
 * generator. The transforms share one sine table with 512 steps per turn, which caps their length
 * at 512; the real ones run a half-length complex transform and split or merge its bins. Levinson
 * and step-up share one recursion, so both give the same sign convention. Nothing mutable is kept
 * here: buffers, ring position and generator state belong to the caller, who must size the arrays,
 * since few routines can check them.
 */
#include "vorrak/sase/ScDsp.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace {

uint32_t FloatBits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float BitsFloat(uint32_t b)
{
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

bool IsPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// e^(-j 2 pi i / 512) read from the table: {cos, -sin}.
inline void Twiddle(int i, float& re, float& im)
{
    // The callers here keep i below 256, so the cosine read, a quarter turn ahead, reaches entry
    // 383 at most.
    re = ScSine512[i + 128];
    im = -ScSine512[i];
}

// Integer order of float bit patterns: negative values reversed so that the
// order is the numeric one even when every value is negative.
inline int32_t OrderKey(float v)
{
    // Flipping the magnitude bits makes larger negatives sort lower. As a side effect -0.0 maps to
    // -1 and sorts just below +0.0, which maps to 0.
    const int32_t b = int32_t(FloatBits(v));
    return b < 0 ? (b ^ 0x7FFFFFFF) : b;
}

float SquaredDistance(const float* a, const float* b, int dim)
{
    float d = 0.0f;
    for (int i = 0; i < dim; ++i) {
        const float t = a[i] - b[i];
        d += t * t;
    }
    return d;
}

// One order of the step-up recursion: a[1..order-1] := a_j - k a_(order-j),
// a[order] := -k. Pairs are updated together so no scratch is needed.
void StepUpOrder(float* a, int order, float k)
{
    for (int j = 1, m = order - 1; j <= m; ++j, --m) {
        const float aj = a[j];
        const float am = a[m];
        a[j] = aj - k * am;
        // At even orders the middle entry pairs with itself; a second write would be redundant, as
        // a[j] already holds the result.
        if (j != m)
            a[m] = am - k * aj;
    }
    a[order] = -k;
}

// The step between the n/2-point complex transform and the n-point real
// one, on the pairs k, n/2 - k for k = 1..n/4, with A the entry at k and B
// the conjugate of the one at n/2 - k: forward
// X_k = (A + B)/2 - j W^k (A - B)/2, inverse 2 Z_k = (A + B) + j W^-k (A - B).
void SplitPairs(float* x, int n, bool inverse)
{
    const int m = n / 2;
    const int stride = 512 / n;
    const float h = inverse ? 1.0f : 0.5f;
    auto one = [&](const float* a, const float* c, int k, float* out) {
        const float br = c[0], bi = -c[1];
        const float sr = h * (a[0] + br), si = h * (a[1] + bi);
        const float dr = h * (a[0] - br), di = h * (a[1] - bi);
        float wr, wi;
        Twiddle(k * stride, wr, wi);
        if (inverse)
            wi = -wi;
        const float pr = wr * dr - wi * di;
        const float pi = wr * di + wi * dr;
        out[0] = inverse ? sr - pi : sr + pi;
        out[1] = inverse ? si + pr : si - pr;
    };
    for (int k = 1; k <= m / 2; ++k) {
        float* p = x + 2 * k;
        float* q = x + 2 * (m - k);
        // Both entries are copied first because writing p destroys an input that q still needs. At
        // k = n/4, p and q are the same bin and both calls write the same value.
        const float a[2] = {p[0], p[1]};
        const float c[2] = {q[0], q[1]};
        one(a, c, k, p);
        one(c, a, m - k, q);
    }
}

// Eighth-root polynomial on [0.1, 1], and one set per decade below it scaled
// by 10^(-1/8) per decade.
constexpr float kRootPoly[6] = {0.6493762f, 1.263502f, -2.780196f, 3.798591f, -2.68382f, 0.7521046f};
constexpr float kDecadeStep = 0.7498942f;

struct RootSets {
    float c[6][6];
};

constexpr RootSets MakeRootSets()
{
    RootSets s{};
    float scale = 1.0f;
    for (int d = 0; d < 6; ++d) {
        for (int i = 0; i < 6; ++i)
            s.c[d][i] = kRootPoly[i] * scale;
        scale *= kDecadeStep;
    }
    return s;
}

constexpr RootSets kRootSets = MakeRootSets();
constexpr float kDecadeScale[6] = {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f, 100000.0f};

}   // namespace

int ScSineIndex(float phase)
{
    // The mask wraps negative and multi-turn phases into 0..255; a rounded step of -1 becomes 255.
    return int(std::lrint(phase * kScRadiansToSteps) & 255);
}

float ScFastLog2(float x)
{
    const uint32_t b = FloatBits(x);
    const int e = int((b >> 23) & 0xFF) - 126;
    const float m = BitsFloat((b & 0x007FFFFFu) | (126u << 23));   // [0.5, 1)
    return 2.0f * (m - 1.0f) + float(e);
}

float ScFastPow2(float x)
{
    // Keeps the exponent placed below inside the normal range.
    if (!(x >= -125.0f))
        x = -125.0f;
    if (x > 127.5f)
        x = 127.5f;
    // Mirrors ScFastLog2: 2.5 gives b = 3 and m = 0.75, hence 6. Adding b to the exponent field
    // multiplies by 2^b, and a negative b works through unsigned wraparound.
    const int b = int(x) + (x >= 0.0f ? 1 : 0);
    const float m = 1.0f + (x - float(b)) * 0.5f;   // [0.5, 1]
    return BitsFloat(FloatBits(m) + (uint32_t(b) << 23));
}

float ScEighthRoot(float x)
{
    // NaN, zero and negative input all take the floor, so the result is never below about the
    // eighth root of 1e-6.
    if (!(x >= 0.000001f))
        x = 0.000001f;
    // Picks the decade that brings y into [0.1, 1]: 0.02 uses set 1 with y = 0.2, and that set's
    // coefficients already carry the 10^(-1/8) factor. Input above 1 stays in set 0, outside the
    // fitted range.
    const int d = x >= 0.1f ? 0 : x >= 0.01f ? 1 : x >= 0.001f ? 2 : x >= 0.0001f ? 3 : x >= 0.00001f ? 4 : 5;
    const float y = x * kDecadeScale[d];
    const float* c = kRootSets.c[d];
    return c[0] + y * (c[1] + y * (c[2] + y * (c[3] + y * (c[4] + y * c[5]))));
}

float ScFourthRoot(float x)
{
    float y = x + 1e-7f;
    // This floor is what ends the loop below; zero or a negative value would stay under 0.1
    // forever.
    if (!(y >= 1e-7f))
        y = 1e-7f;
    float scale = 1.0f;
    while (y < 0.1f) {
        y *= 10.0f;
        // Each tenfold increase of y is paid back by 10^(-1/4), so 0.001 takes about two steps
        // before the quadratic is applied.
        scale *= 0.56234133f;
    }
    return scale * (y * (1.0000972f - y * 0.48015624f) + 0.46449155f);
}

bool ScComplexTransform(float* z, int n, bool inverse, bool scale)
{
    if (!IsPowerOfTwo(n) || n < 2 || n > 512)
        return false;
    // Reorders into bit-reversed positions; j counts with its carry running from the top bit down.
    // Swapping only when i < j keeps a pair from being swapped back.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
    // Butterflies merge blocks of doubling length in place. The stride turns a step of 1/len turn
    // into table steps.
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len >> 1;
        const int stride = 512 / len;
        for (int k = 0; k < half; ++k) {
            float wr, wi;
            Twiddle(k * stride, wr, wi);
            if (inverse)
                wi = -wi;
            for (int i = k; i < n; i += len) {
                float* p = z + 2 * i;
                float* q = z + 2 * (i + half);
                const float tr = wr * q[0] - wi * q[1];
                const float ti = wr * q[1] + wi * q[0];
                q[0] = p[0] - tr;
                q[1] = p[1] - ti;
                p[0] += tr;
                p[1] += ti;
            }
        }
    }
    if (scale) {
        const float s = 1.0f / float(n);
        for (int i = 0; i < 2 * n; ++i)
            z[i] *= s;
    }
    return true;
}

// Replaces n samples by n/2 + 1 complex bins, so x needs room for n + 2 floats. The result is
// unscaled.
bool ScRealTransform(float* x, int n)
{
    if (!IsPowerOfTwo(n) || n < 4 || n > 512)
        return false;
    // Even samples as real parts, odd as imaginary: the buffer already is
    // that complex sequence.
    ScComplexTransform(x, n / 2, false, false);
    // Bins 0 and n/2 are both real and both come from entry 0 of the half-length result, so they
    // are handled apart from the pairs.
    const float re = x[0], im = x[1];
    x[0] = re + im;
    x[1] = 0.0f;
    x[n] = re - im;
    x[n + 1] = 0.0f;
    SplitPairs(x, n, false);
    return true;
}

// Takes the bins written by ScRealTransform and leaves n samples in x. Neither direction scales,
// so a round trip multiplies the signal by n. The imaginary parts of bins 0 and n/2 are ignored.
bool ScInverseRealTransform(float* x, int n)
{
    if (!IsPowerOfTwo(n) || n < 4 || n > 512)
        return false;
    const float a = x[0], b = x[n];
    x[0] = a + b;
    x[1] = a - b;
    SplitPairs(x, n, true);
    ScComplexTransform(x, n / 2, true, false);
    return true;
}

// Puts the middle sample at index 0 and wraps the earlier ones to the end: length 5 in n = 8 fills
// 6, 7, 0, 1, 2. The output is cleared first, so it must not overlap the segment.
bool ScPlaceZeroPhase(const float* segment, int length, float* out, int n)
{
    if (length < 0 || n <= 0 || length > n)
        return false;
    std::memset(out, 0, sizeof(float) * size_t(n));
    const int centre = length / 2;
    for (int i = 0; i < length; ++i) {
        const int at = i - centre;
        out[at < 0 ? at + n : at] = segment[i];
    }
    return true;
}

void ScHammingWindow(float* x, int length, float alpha, float beta)
{
    if (length <= 0)
        return;
    // A single sample would make the angle step divide by zero; it gets the edge weight instead.
    if (length == 1) {
        x[0] *= alpha - beta;
        return;
    }
    // cos((i + 1) t) = 2 cos t cos(i t) - cos((i - 1) t), for both halves.
    const float twoCos = 2.0f * float(std::cos(2.0 * std::numbers::pi / double(length - 1)));
    float previous = float(std::cos(2.0 * std::numbers::pi / double(length - 1)));   // cos(-t)
    float current = 1.0f;
    for (int i = 0, j = length - 1; i <= j; ++i, --j) {
        const float w = alpha - beta * current;
        x[i] *= w;
        if (j != i)
            x[j] *= w;
        const float next = twoCos * current - previous;
        previous = current;
        current = next;
    }
}

// half holds the weights from the edge inward, (length + 1) / 2 of them, with the centre last when
// length is odd.
void ScSymmetricWindow(float* x, int length, const float* half)
{
    for (int i = 0, j = length - 1; i <= j; ++i, --j) {
        x[i] *= half[i];
        if (j != i)
            x[j] *= half[i];
    }
}

float ScDot(const float* p, const float* q, int count)
{
    float s = 0.0f;
    for (int i = 0; i < count; ++i)
        s += p[i] * q[i];
    return s;
}

void ScPowerSpectrum(const float* bins, float* power, int count)
{
    for (int i = 0; i < count; ++i)
        power[i] = bins[2 * i] * bins[2 * i] + bins[2 * i + 1] * bins[2 * i + 1];
}

void ScGeometricWeight(float* a, int count, float g)
{
    float w = 1.0f;
    for (int i = 0; i < count; ++i) {
        a[i] *= w;
        w *= g;
    }
}

// Solves for the predictor order by order; k and a need order + 1 entries. With r = {1, 0.5} and
// order 1, k[1] = 0.5, a[1] = -0.5 and the returned residual energy is 0.75.
float ScLevinson(const float* r, int order, float* k, float* a)
{
    float error = r[0] == 0.0f ? 1e-37f : r[0];
    a[0] = 1.0f;
    k[0] = 0.0f;
    for (int i = 1; i <= order; ++i)
        a[i] = 0.0f;
    for (int i = 1; i <= order; ++i) {
        float acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += a[j] * r[i - j];
        float ki = acc / error;
        if (ki != ki)   // 0/0 once the error has vanished
            ki = 0.0f;
        // Holding |k| below 1 keeps 1 - k*k positive, so the error cannot change sign, and keeps
        // the values inside the domain of ScArcsine.
        if (ki > 0.9999f)
            ki = 0.9999f;
        else if (ki < -0.9999f)
            ki = -0.9999f;
        k[i] = ki;
        StepUpOrder(a, i, ki);
        error *= 1.0f - ki * ki;
    }
    return error;
}

void ScStepUp(const float* k, int order, float* a)
{
    a[0] = 1.0f;
    for (int i = 1; i <= order; ++i)
        StepUpOrder(a, i, k[i]);
}

void ScPolyToCepstrum(const float* a, int order, float* c, int count)
{
    // c[n] first holds n c_n, which the recursion uses as it stands.
    c[0] = 0.0f;
    for (int n = 1; n <= count; ++n) {
        float d = n <= order ? -float(n) * a[n] : 0.0f;
        const int last = n - 1 < order ? n - 1 : order;
        for (int j = 1; j <= last; ++j)
            d -= a[j] * c[n - j];
        c[n] = d;
    }
    // Division waits until all terms exist, because the recursion reads earlier ones undivided.
    // For a[1] = -0.5 at order 1 the raw terms 0.5 and 0.25 become about 0.361 and 0.090.
    for (int n = 1; n <= count; ++n)
        c[n] *= 1.0f / (2.0f * float(n) * 0.6931472f);
}

void ScArcsine(const float* k, float* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = std::asin(k[i]);
}

// hi is exclusive, and the end samples serve only as neighbours. The uneven comparisons report a
// flat top once, at its last sample: 1 3 3 2 gives index 2.
int ScLocalMaxima(const float* s, int lo, int hi, int* found, int maxCount)
{
    int n = 0;
    for (int i = lo + 1; i <= hi - 2 && n < maxCount; ++i)
        if (s[i] >= s[i - 1] && s[i] > s[i + 1])
            found[n++] = i;
    return n;
}

// Fits b + e t + d t^2 through samples at t = -1, 0, 1 and evaluates it at its turning point.
// Values 1, 3, 2 give offset 1/6 and peak about 3.042. When the points lie on a line, the middle
// sample is returned.
float ScParabolicPeak(float a, float b, float c, float* peak)
{
    const float d = (a + c) * 0.5f - b;
    const float e = (c - a) * 0.5f;
    const float offset = d == 0.0f ? 0.0f : -e / (2.0f * d);
    *peak = b + offset * (e + d * offset);
    return offset;
}

// Ties keep the earliest index, and an empty array returns 0.
int ScArgMax(const float* v, int count)
{
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (OrderKey(v[i]) > OrderKey(v[best]))
            best = i;
    return best;
}

int ScArgMin(const float* v, int count)
{
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (OrderKey(v[i]) < OrderKey(v[best]))
            best = i;
    return best;
}

// The book stores its vectors back to back, dim floats each. Ties go to the lower index, and an
// empty book returns 0.
int ScNearest(const float* target, const float* book, int dim, int size)
{
    int best = 0;
    float bestDistance = 0.0f;
    for (int i = 0; i < size; ++i) {
        const float d = SquaredDistance(target, book + size_t(i) * size_t(dim), dim);
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void ScBestTwo(const float* target, const float* book, int dim, int size, int best[2])
{
    best[0] = best[1] = 0;
    float d0 = 0.0f, d1 = 0.0f;
    for (int i = 0; i < size; ++i) {
        const float d = SquaredDistance(target, book + size_t(i) * size_t(dim), dim);
        if (i == 0 || d < d0) {
            best[1] = best[0];
            d1 = d0;
            best[0] = i;
            d0 = d;
        } else if (i == 1 || d < d1) {
            best[1] = i;
            d1 = d;
        }
    }
}

// Multiplies v by the conjugate of by, without normalising; ScUnrotate multiplies by by and
// divides by its squared length, which undoes this unless by is zero. Results go through locals,
// so out may be v.
void ScRotate(const float v[2], const float by[2], float out[2])
{
    const float re = v[0] * by[0] + v[1] * by[1];
    const float im = v[1] * by[0] - v[0] * by[1];
    out[0] = re;
    out[1] = im;
}

void ScUnrotate(const float v[2], const float by[2], float out[2])
{
    const float norm = by[0] * by[0] + by[1] * by[1];
    if (norm == 0.0f) {
        out[0] = out[1] = 0.0f;
        return;
    }
    const float re = v[0] * by[0] - v[1] * by[1];
    const float im = v[0] * by[1] + v[1] * by[0];
    out[0] = re / norm;
    out[1] = im / norm;
}

void ScRingWrite(ScRing& ring, const float* samples, int count)
{
    if (!ring.data || ring.capacity <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        // position names the next slot to write, which in a full ring is also the oldest sample.
        ring.data[ring.position] = samples[i];
        if (++ring.position == ring.capacity)
            ring.position = 0;
    }
}

// Reads forward from distance samples before the write position, so distance 1 starts at the
// newest. With capacity 4, position 1 and distance 3, the slots are 2, 3, 0.
void ScRingRead(const ScRing& ring, int distance, float* samples, int count)
{
    if (!ring.data || ring.capacity <= 0) {
        for (int i = 0; i < count; ++i)
            samples[i] = 0.0f;
        return;
    }
    const int c = ring.capacity;
    const int base = ring.position;
    // Reducing a non-negative distance first keeps start above -c, so adding c below makes the
    // index non-negative.
    const int start = -(distance % c);
    for (int i = 0; i < count; ++i)
        samples[i] = ring.data[(((start + i) % c) + c + base) % c];
}

uint32_t ScParkMiller(uint32_t& state)
{
    // 16807 s split into 16-bit halves so that no product overflows 32 bits.
    uint32_t lo = 16807u * (state & 0xFFFFu);
    const uint32_t hi = 16807u * (state >> 16);
    // Since 2^31 leaves remainder 1 modulo 2^31 - 1, the bits of the high product above that point
    // are added back at the bottom. State 1 gives 16807; state 0 stays 0, so the seed must be
    // nonzero.
    lo += (hi & 0x7FFFu) << 16;
    lo += hi >> 15;
    if (lo > 0x7FFFFFFFu)
        lo -= 0x7FFFFFFFu;
    state = lo;
    return lo;
}
