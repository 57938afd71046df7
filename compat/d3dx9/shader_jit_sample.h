#pragma once
// Sampling compiled into a pixel program's routine. A routine is built for
// the states of the samplers it reads: filters, address modes, mip
// selection and texel layout become constants of its code, and what the
// device may change between draws without changing the code (the texture's
// texels, level sizes and pitches, border colour, base level and bias) is
// read from the unit when the routine runs. The code gives the device's own
// sampling (sample.cpp) bit for bit: the same operations in the same order.
// Only the compiler's sources include this header.
#include "compat/d3d9/shader_machine.h"

#include <llvm/IR/IRBuilder.h>

#include <array>
#include <cstdint>

namespace mvsh::jit {

// What a routine's code knows of a unit: kSampleCall (the device's sampler
// is called), kSampleBlack (no texture: opaque black), or the unit's states
// the inline code folds, as one number.
constexpr uint32_t kSampleCall = 0;
constexpr uint32_t kSampleBlack = 1;
uint32_t SamplerSignature(const mvd3d9::SamplerUnit* unit);

struct SampleSite {
    llvm::IRBuilder<>& b;
    llvm::Module& m;
    unsigned width;     // lanes of a group, whole quads
    llvm::Value* unit;  // the SamplerUnit (unused for kSampleBlack)
    uint32_t signature; // not kSampleCall
    bool projected, bias;
    // texldl: the level of detail is each lane's w; texldd: each lane's own
    // from its gradients `dx` and `dy`.
    enum Kind { kQuad, kLevel, kGrad } kind = kQuad;
    std::array<llvm::Value*, 4> dx{}, dy{};
};

// The RGBA of a texld, texldp, texldb, texldl or texldd at `coord` (four
// vectors of the group's lanes, quads side by side).
std::array<llvm::Value*, 4> EmitSample(const SampleSite& site, std::array<llvm::Value*, 4> coord);

} // namespace mvsh::jit
