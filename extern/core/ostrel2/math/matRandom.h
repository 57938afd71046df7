#pragma once
// Pseudo-random generators. MersenneTwister is MT19937 with the 69069
// seeding; one process-wide instance (seed 4357, never re-seeded) feeds the
// particle, effect and audio code of the main thread without a lock. Random
// is the minimal-standard generator (multiplier 48271, modulus 2^31 - 1) whose
// one state word each user keeps, so one seed always gives one sequence.
#include <cstdint>

namespace Morvane {

class MersenneTwister {
public:
    enum { kStateWords = 624 };

    // Seeded with 4357; constant-initialised so that static users may draw.
    constexpr MersenneTwister() : m_state{}, m_next(nullptr), m_left(0) { Seed(4357); }
    MersenneTwister(const MersenneTwister& other) { *this = other; }
    MersenneTwister& operator=(const MersenneTwister& other);

    // The lowest bit of the seed is forced on.
    constexpr void Seed(uint32_t seed) {
        uint32_t x = seed | 1u;
        for (int i = 0; i < kStateWords; ++i) {
            m_state[i] = x;
            x *= 69069u;
        }
        m_left = 0;
    }

    uint32_t Next();
    // 0 .. n-1 for positive n: the high word of Next times n.
    uint32_t NextInt(uint32_t n) { return uint32_t((uint64_t(Next()) * n) >> 32); }
    // lo .. hi-1 for hi above lo.
    int32_t NextIntRange(int32_t lo, int32_t hi) {
        return lo + int32_t((int64_t(Next()) * (int64_t(hi) - int64_t(lo))) >> 32);
    }
    // 0 up to, not including, 1.
    float NextFloat() { return ToUnitFloat(Next()); }
    // A draw times 2^-32 in single precision; the largest draws, which round
    // up to 1, are held at the float just below it.
    static float ToUnitFloat(uint32_t draw);
    // 0 up to x.
    float NextFloat(float x);
    float NextFloatRange(float lo, float hi);
    // The name the effect code uses for NextFloatRange.
    float NextRange(float lo, float hi) { return NextFloatRange(lo, hi); }
    // Box-Muller from two draws.
    float NextGaussian(float mean, float deviation);

private:
    void Regenerate();

    uint32_t m_state[kStateWords];
    uint32_t* m_next;  // the next word to temper
    int32_t m_left;    // words left before a regeneration; 0 forces one
};

// The process-wide generator.
extern MersenneTwister g_MersenneTwister;

class Random {
public:
    constexpr Random() : m_state(1) {}
    constexpr explicit Random(int32_t seed) : m_state(seed) {}

    void Seed(int32_t seed) { m_state = seed; }
    int32_t GetState() const { return m_state; }

    // One step (Schrage's method); the new state, modulo 2^31 - 1. Valid states
    // are 1 .. 2^31 - 2; a state of 0 stays 0.
    int32_t Next();
    // +1 when Next is odd, else -1.
    int32_t NextSign() { return (Next() & 1) ? 1 : -1; }
    // a up to, not including, b.
    float NextFloat(float a, float b);
    // lo .. hi inclusive; lo == hi takes no step. hi below lo gives lo.
    int32_t NextInt(int32_t lo, int32_t hi);

private:
    int32_t m_state;
};

}  // namespace Morvane
