#pragma once
// The shader machines' exp, log, pow and sine and cosine: our own functions,
// written once over a set of lane operations, so that the interpreter runs
// them on one float at a time (ScalarLanes below) and the compiler emits the
// very same IEEE operations as vector code (shader_jit.cpp): both machines
// give the same bits, and the compiled routine calls nothing per lane.
//
// Each float function works in double: the float argument widened, range
// reduction and a polynomial in plain multiplies and adds in a fixed order
// (never fused: a fused multiply-add would round differently on one side),
// the result rounded to float once. The polynomials' errors are below 2^-50
// of the result and the reductions' below 2^-52, so a result is the
// correctly rounded float except for an exact value within about 2^-20 ulp
// of a halfway point, where it may be the other neighbour:
//   Exp2, Log2, SinCos (|x| < kTrigLimit): at most 0.5 + 2^-16 ulp;
//   Pow: at most 0.5 + 2^-16 ulp where |y log2 x| <= 150 (every result
//   that is not zero or infinite), x >= 0.
// Exact where programs rely on it: Exp2 of an integer, Log2 of a power of
// two, Pow(x, 0) = Pow(1, y) = 1 (NaN too), Pow(x, 1) = x; zeros,
// infinities and NaN give what the C library's float functions give
// (Log2(+-0) = -inf, Log2 of a negative number NaN, Exp2(-inf) = +0,
// Pow(0, y < 0) = +inf, Pow(x < 1, +inf) = +0, sin(-0) = -0, sin and cos of
// an infinity NaN). Pow is for x not below zero (the instructions take |x|,
// lit a positive base). Beyond kTrigLimit, where a float argument has no
// fraction left, SinCos takes the library's sinf and cosf: the compiled
// routine calls them only for a group with such a lane.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace mvsh::fmath {

// 2^f for |f| <= 1/2 (coefficients from the lowest power).
inline constexpr double kExp2Poly[] = {1.0,
                                       0.6931471805599462,
                                       0.24022650695910075,
                                       0.05550410866465167,
                                       0.009618129107618665,
                                       0.0013333558200794592,
                                       0.00015403530424776529,
                                       1.5252672924850737e-05,
                                       1.3215451633221434e-06,
                                       1.0205905413765595e-07,
                                       7.070977866508138e-09};
// log2(m) = s Q(s^2), s = (m - 1) / (m + 1), sqrt(1/2) <= m < sqrt(2).
inline constexpr double kLog2Poly[] = {2.885390081777927,  0.9617966939243245,  0.5770780172508729,
                                       0.4121984013068434, 0.3206164421244846,  0.26144245557136553,
                                       0.24293824606326322};
// sin(r) = r S(z) and cos(r) = C(z), z = r^2, |r| <= pi/4 (r S(z) rather
// than r + r z S'(z): -0 stays -0).
inline constexpr double kSinPoly[] = {1.0,
                                      -0.16666666666666666,
                                      0.008333333333330925,
                                      -0.00019841269836722418,
                                      2.755731608381636e-06,
                                      -2.5051127944014188e-08,
                                      1.5917848524808262e-10};
inline constexpr double kCosPoly[] = {1.0,
                                      -0.5,
                                      0.041666666666666664,
                                      -0.0013888888888887382,
                                      2.480158729874307e-05,
                                      -2.7557317260008837e-07,
                                      2.0876143827993133e-09,
                                      -1.1382456778061306e-11};
// pi/2 in four parts of 27 bits: k times a part is exact for k < 2^26.
inline constexpr double kHalfPi[] = {0x1.921fb54p+0, 0x1.10b461p-30, 0x1.a626330p-58, 0x1.45c06ep-86};
inline constexpr double kTwoOverPi = 0.6366197723675814;
// |x| from which SinCos leaves the reduction to the library.
inline constexpr float kTrigLimit = 0x1p26f;

// Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer
// (to nearest, ties to even), which the sum's low bits hold.
inline constexpr double kRound = 0x1.8p52;
inline constexpr int64_t kRoundBits = 0x4338000000000000;
inline constexpr int64_t kSqrtHalfBits = 0x3fe6a09e667f3bcd;

// The lane operations: `A` has the types F (float lanes), D (double lanes),
// I (64-bit integer lanes) and M (lane masks) and
//   D Num(double); I Int(int64_t); D Widen(F); F Narrow(D) (to nearest);
//   D Add(D, D), Sub, Mul, Div; D Neg(D);
//   M Lt(D, D), Eq(D, D) (false where either is NaN); M Or(M, M);
//   M Bit(I, int64_t) (any of the bits set); D Sel(M, D, D);
//   I Bits(D); D Real(I) (the same 64 bits); I IAdd(I, I), ISub(I, I), IAnd(I, I);
//   I Shl(I, unsigned), LShr(I, unsigned).

// A polynomial by Estrin's scheme: pairs c[2i] + c[2i + 1] x, then pairs of
// those with x^2, x^4, ...: a chain of log2(n) steps where Horner's has n,
// which is what a routine waits on. n is at most 16.
template <class A> typename A::D Poly(A& a, typename A::D x, const double* c, unsigned n) {
    typename A::D t[16];
    for (unsigned i = 0; i < n; ++i) t[i] = a.Num(c[i]);
    for (typename A::D p = x; n > 1; p = a.Mul(p, p)) {
        for (unsigned i = 0; i < n / 2; ++i) t[i] = a.Add(t[2 * i], a.Mul(t[2 * i + 1], p));
        if (n % 2) t[n / 2] = t[n - 1];
        n = (n + 1) / 2;
        if (n == 1) break;
    }
    return t[0];
}

// 2^t of a double, t clamped to [-200, 200] (beyond, a float is 0 or inf).
template <class A> typename A::D Exp2D(A& a, typename A::D t) {
    t = a.Sel(a.Lt(t, a.Num(-200)), a.Num(-200), t); // NaN stays NaN
    t = a.Sel(a.Lt(a.Num(200), t), a.Num(200), t);
    typename A::D shifted = a.Add(t, a.Num(kRound));
    typename A::D f = a.Sub(t, a.Sub(shifted, a.Num(kRound)));
    typename A::D p = Poly(a, f, kExp2Poly, 11);
    // 2^k built as a double's exponent: its low 12 bits are k + 1023.
    typename A::D scale = a.Real(a.Shl(a.IAdd(a.Bits(shifted), a.Int(1023)), 52));
    return a.Mul(p, scale);
}

// log2 of a double; x = 2^k m with m in [sqrt(1/2), sqrt(2)).
template <class A> typename A::D Log2D(A& a, typename A::D x) {
    typename A::I bits = a.Bits(x);
    // k 2^52 and the bits below from the exponent of x / sqrt(1/2).
    typename A::I scaled = a.ISub(bits, a.Int(kSqrtHalfBits));
    typename A::D m = a.Real(a.ISub(bits, a.IAnd(scaled, a.Int(int64_t(~0ull << 52)))));
    // k + 1024, not negative, as a double.
    typename A::I k = a.LShr(a.IAdd(scaled, a.Int(int64_t(1024) << 52)), 52);
    typename A::D kd = a.Sub(a.Real(a.IAdd(k, a.Int(kRoundBits))), a.Num(kRound + 1024));
    // m + 1 is f + 2 to the bit, and does not wait on f.
    typename A::D s = a.Div(a.Sub(m, a.Num(1)), a.Add(m, a.Num(1)));
    typename A::D l = a.Add(kd, a.Mul(s, Poly(a, a.Mul(s, s), kLog2Poly, 7)));
    l = a.Sel(a.Lt(x, a.Num(INFINITY)), l, x); // +inf and NaN as they are
    l = a.Sel(a.Eq(x, a.Num(0)), a.Num(-INFINITY), l);
    return a.Sel(a.Lt(x, a.Num(0)), a.Num(NAN), l);
}

template <class A> typename A::F Exp2(A& a, typename A::F x) { return a.Narrow(Exp2D(a, a.Widen(x))); }

template <class A> typename A::F Log2(A& a, typename A::F x) { return a.Narrow(Log2D(a, a.Widen(x))); }

template <class A> typename A::F Pow(A& a, typename A::F x, typename A::F y) {
    typename A::D xd = a.Widen(x), yd = a.Widen(y);
    typename A::D r = Exp2D(a, a.Mul(yd, Log2D(a, xd)));
    return a.Narrow(a.Sel(a.Or(a.Eq(yd, a.Num(0)), a.Eq(xd, a.Num(1))), a.Num(1), r));
}

// sin and cos of x for |x| < kTrigLimit (NaN for an infinity or NaN).
template <class A> void SinCos(A& a, typename A::F x, typename A::F& sine, typename A::F& cosine) {
    typename A::D xd = a.Widen(x);
    typename A::D shifted = a.Add(a.Mul(xd, a.Num(kTwoOverPi)), a.Num(kRound));
    typename A::D k = a.Sub(shifted, a.Num(kRound));
    typename A::D r = xd;
    for (double part : kHalfPi) r = a.Sub(r, a.Mul(k, a.Num(part)));
    typename A::D z = a.Mul(r, r);
    typename A::D s = a.Mul(r, Poly(a, z, kSinPoly, 7));
    typename A::D c = Poly(a, z, kCosPoly, 8);
    // The quadrant k mod 4: odd ones swap the two, sin is negative in 2 and
    // 3, cos in 1 and 2.
    typename A::I q = a.Bits(shifted);
    typename A::M odd = a.Bit(q, 1);
    typename A::D sr = a.Sel(odd, c, s), cr = a.Sel(odd, s, c);
    sine = a.Narrow(a.Sel(a.Bit(q, 2), a.Neg(sr), sr));
    cosine = a.Narrow(a.Sel(a.Bit(a.IAdd(q, a.Int(1)), 2), a.Neg(cr), cr));
}

// The operations on one value: the interpreter's.
struct ScalarLanes {
    using F = float;
    using D = double;
    using I = int64_t;
    using M = bool;
    static D Num(double v) { return v; }
    static I Int(int64_t v) { return v; }
    static D Widen(F x) { return x; }
    static F Narrow(D x) { return float(x); }
    static D Add(D x, D y) { return x + y; }
    static D Sub(D x, D y) { return x - y; }
    static D Mul(D x, D y) { return x * y; }
    static D Div(D x, D y) { return x / y; }
    static D Neg(D x) { return -x; }
    static M Lt(D x, D y) { return x < y; }
    static M Eq(D x, D y) { return x == y; }
    static M Or(M x, M y) { return x || y; }
    static M Bit(I x, int64_t bits) { return (x & bits) != 0; }
    static D Sel(M m, D x, D y) { return m ? x : y; }
    static I Bits(D x) {
        I b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    }
    static D Real(I b) {
        D x;
        std::memcpy(&x, &b, sizeof x);
        return x;
    }
    // Two's complement wrap, as the vector code's integer lanes have it.
    static I IAdd(I x, I y) { return I(uint64_t(x) + uint64_t(y)); }
    static I ISub(I x, I y) { return I(uint64_t(x) - uint64_t(y)); }
    static I IAnd(I x, I y) { return x & y; }
    static I Shl(I x, unsigned n) { return I(uint64_t(x) << n); }
    static I LShr(I x, unsigned n) { return I(uint64_t(x) >> n); }
};

inline float Exp2(float x) {
    ScalarLanes a;
    return Exp2(a, x);
}
inline float Log2(float x) {
    ScalarLanes a;
    return Log2(a, x);
}
inline float Pow(float x, float y) {
    ScalarLanes a;
    return Pow(a, x, y);
}
inline void SinCos(float x, float& sine, float& cosine) {
    if (std::fabs(x) >= kTrigLimit && std::fabs(x) <= 0x1.fffffep127f) {
        sine = std::sin(x);
        cosine = std::cos(x);
        return;
    }
    ScalarLanes a;
    SinCos(a, x, sine, cosine);
}

} // namespace mvsh::fmath
