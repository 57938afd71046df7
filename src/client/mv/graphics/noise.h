#pragma once
// The world renderer's gradient-noise tables: a lattice of 256 points with
// a permutation and random gradients of one, two and three dimensions. Each
// table repeats its first 258 entries after the 256, so a lattice index and
// its neighbour read without wrapping.
namespace Morvane {

struct NoiseTables {
    static constexpr int kLattice = 256;
    static constexpr int kEntries = kLattice + kLattice + 2;

    int permutation[kEntries];
    float gradient1[kEntries];
    float gradient2[kEntries][2];  // unit length
    float gradient3[kEntries][3];  // unit length
};

// Fills the tables from the runtime's random generator; start-up calls it
// once, right after seeding the generator.
void InitNoiseTables();
const NoiseTables& GetNoiseTables();

// Gradient noise in the plane over the tables: the lattice offset by 4096,
// blended with the s-curve 3t^2 - 2t^3. Within [-kNoise2Bound, kNoise2Bound];
// 0 for a place that is not finite or lies beyond 2^30.
float Noise2(float x, float y);
constexpr float kNoise2Bound = 0.70710678f;

// The same in one and three dimensions: 0 at every integer lattice point,
// the corners' gradients blended along each axis; 0 for a place that is
// not finite or lies beyond 2^30.
float Noise1(float x);
float Noise3(float x, float y, float z);

// Sums of |noise| over octaves: frequency 1, 2, 4, ... each weighted by its
// inverse; 0 for no octaves.
float Turbulence1(float x, int octaves);
float Turbulence2(float x, float y, int octaves);
float Turbulence3(float x, float y, float z, int octaves);

}  // namespace Morvane
