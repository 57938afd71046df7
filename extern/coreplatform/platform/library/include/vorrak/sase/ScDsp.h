#pragma once
// Numeric kit of the SASE speech codecs. Every routine works on the caller's
// buffers and allocates nothing; sizes are arguments, so SC3 and SC6 share
// one copy. Arithmetic is single precision with the processor's rounding
// (nearest, ties to even); the library builds without contraction into fused
// multiply-adds so that every build gives the same floats.
#include <array>
#include <cstdint>

// sin(2 pi i / 256) for i = 0..319: the cosine of step i is entry i + 64.
extern const std::array<float, 320> ScSine256;
// sin(2 pi i / 512) for i = 0..639: the transforms' twiddles; cosine at i + 128.
extern const std::array<float, 640> ScSine512;

// Radians to steps of the 256-point table.
constexpr float kScRadiansToSteps = 40.743664f;
// Bin width of a 512-point transform at 8000 Hz.
constexpr float kScBinHz = 15.625f;

// round(phase x 40.743664) mod 256: the 256-point table's index for a phase.
int ScSineIndex(float phase);

// log2 of x = m 2^e, m in [0.5, 1), as 2(m - 1) + e: exact at powers of two,
// linear between. For x > 0.
float ScFastLog2(float x);
// 2^x, exact at integers and linear between.
float ScFastPow2(float x);
// x^(1/8) within about 0.001 for x in [0.000001, 1]; smaller x count as 0.000001.
float ScEighthRoot(float x);
// x^(1/4) for x in [0, 1] within a few percent, increasing with x.
float ScFourthRoot(float x);

// In-place radix-2 transform of n complex values (interleaved re, im), n a
// power of two from 2 to 512: X_k = sum z_m e^(-+j 2 pi k m / n), the sign
// positive when inverse; divided by n when scale is set. False for another n.
bool ScComplexTransform(float* z, int n, bool inverse, bool scale);
// Forward real transform of n real samples (n a power of two from 4 to 512)
// held in x[0..n-1] of a buffer of n + 2 floats: on return the unscaled
// X_0..X_(n/2) as interleaved pairs, X_0 and X_(n/2) with zero imaginary parts.
bool ScRealTransform(float* x, int n);
// Inverse of the above from X_0..X_(n/2) (interleaved in x[0..n+1], the
// imaginary parts of X_0 and X_(n/2) ignored): x_m = sum over all n bins of
// X_k e^(j 2 pi k m / n), unscaled (n times the samples), in x[0..n-1].
bool ScInverseRealTransform(float* x, int n);
// Zero-phase placement: segment sample i goes to out[(i - floor(length/2))
// mod n], the rest of out[0..n-1] zero. False when length exceeds n.
bool ScPlaceZeroPhase(const float* segment, int length, float* out, int n);

// Generalised Hamming window w_i = alpha - beta cos(2 pi i / (length - 1))
// multiplied into x, by a cosine recurrence from both ends.
void ScHammingWindow(float* x, int length, float alpha, float beta);
// Symmetric window from its stored half (ceil(length/2) values), mirrored.
void ScSymmetricWindow(float* x, int length, const float* half);

// Sum of p_i q_i (also correlation at a lag and energy).
float ScDot(const float* p, const float* q, int count);
// re^2 + im^2 of count interleaved bins.
void ScPowerSpectrum(const float* bins, float* power, int count);
// a_i := a_i g^i for i = 0..count-1 (bandwidth expansion).
void ScGeometricWeight(float* a, int count, float g);

// Levinson recursion from r[0..order]: reflection coefficients k[1..order]
// (k[0] unused, set to 0) and the polynomial a[0..order] = 1, a1, ... of
// 1 + a1 z^-1 + ...; each k limited to +-0.9999, r0 of 0 taken as 1e-37.
// Answers the final prediction error.
float ScLevinson(const float* r, int order, float* k, float* a);
// Reflection coefficients k[1..order] to the polynomial a[0..order].
void ScStepUp(const float* k, int order, float* a);
// Cepstrum c[1..count] (c[0] set to 0) of the all-pole model 1/A for
// a[0..order], in log2 amplitude units.
void ScPolyToCepstrum(const float* a, int order, float* c, int count);
// out_i = asin(k_i).
void ScArcsine(const float* k, float* out, int count);

// Local maxima of s among bins lo+1 .. hi-2 (s(i) >= s(i-1), s(i) > s(i+1)),
// ascending, at most maxCount; answers how many were written.
int ScLocalMaxima(const float* s, int lo, int hi, int* found, int maxCount);
// Parabola through (-1, a), (0, b), (1, c): answers the vertex offset (0 when
// flat) and writes the vertex value to peak.
float ScParabolicPeak(float a, float b, float c, float* peak);
// First index of the largest / smallest value (0 for an empty array).
int ScArgMax(const float* v, int count);
int ScArgMin(const float* v, int count);
// Index of the entry of book (size entries of dim floats) nearest to target by
// squared distance, the first of equals; 0 for an empty book.
int ScNearest(const float* target, const float* book, int dim, int size);
// The indices of the two nearest entries, nearer first (first of equals);
// places the book has no entry for answer 0.
void ScBestTwo(const float* target, const float* book, int dim, int size, int best[2]);
// Entry i of a table of size entries, entry 0 for an index outside it.
template <class T>
T ScClampedLookup(const T* table, int size, int i)
{
    return (i >= 0 && i < size) ? table[i] : table[0];
}
// Whether value occurs among list[0..count-1].
template <class T>
bool ScIsMember(T value, const T* list, int count)
{
    for (int i = 0; i < count; ++i)
        if (list[i] == value)
            return true;
    return false;
}
// v times the conjugate of by, and the inverse (v divided by the conjugate;
// zero when by is zero). Vectors are {re, im}; out may alias v.
void ScRotate(const float v[2], const float by[2], float out[2]);
void ScUnrotate(const float v[2], const float by[2], float out[2]);

// Ring of capacity floats over the caller's buffer.
struct ScRing {
    float* data = nullptr;
    int capacity = 0;
    int position = 0;   // next sample written
};
// Writes count samples at the write position, wrapping, and advances it.
void ScRingWrite(ScRing& ring, const float* samples, int count);
// Reads count samples starting distance samples before the write position.
void ScRingRead(const ScRing& ring, int distance, float* samples, int count);

// Park-Miller minimal standard generator: s := 16807 s mod (2^31 - 1);
// answers the new state. The state starts at 1.
uint32_t ScParkMiller(uint32_t& state);
