#pragma once
// Seeded value noise: a hash of the lattice point and the seed gives each
// integer point a value in [-1, 1], blended between points by the quintic
// fade so that slopes are continuous. Summed over octaves it makes the
// zone's hills and its textures; a period makes it tile. Pure functions of
// their arguments: the same seed gives the same values on every run.
#include <cstdint>

namespace Morvane::zonegen {

// A value in [-1, 1] of the lattice point (x, z) for the seed.
float LatticeValue(uint32_t seed, int32_t x, int32_t z);

// Value noise at (x, z) in lattice units, in [-1, 1]. With a period p > 0
// the lattice wraps every p points along both axes, so the noise tiles with
// that period.
float ValueNoise(uint32_t seed, float x, float z, int32_t period = 0);

// Octaves of value noise, each at twice the frequency and `gain` times the
// amplitude of the one before, divided by the sum of the amplitudes: in
// [-1, 1]. Each octave has a seed of its own; with a period the first
// octave tiles at it and each next one at twice the one before.
float FractalNoise(uint32_t seed, float x, float z, int octaves, float gain = 0.5f, int32_t period = 0);

// Hermite step from 0 at edge0 to 1 at edge1 (edges in either order).
float SmoothStep(float edge0, float edge1, float x);

}  // namespace Morvane::zonegen
