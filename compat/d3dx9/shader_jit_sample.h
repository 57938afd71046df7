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
#include <memory>
#include <vector>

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

// Cube and volume units (shader_jit_sample_cube.cpp) are sampled by the 2D
// sampling's code, their own steps in its place where the shape differs:
// the coordinates whose steps give the level of detail, the depth's scale
// in them, and the filter of one level. The choice of levels from the
// level of detail and their blend stay the 2D sampling's.
using SampleVec4 = std::array<llvm::Value*, 4>;

// What the 2D sampling lends a shape's steps, for the site it samples.
class SampleParts {
public:
    // TexelAddress along an axis of size n (lanes); -1 for the border.
    virtual llvm::Value* Address(unsigned mode, bool pow2, llvm::Value* i, llvm::Value* n) = 0;
    // The device's Floor and FloorIndex, and an index of a whole value.
    virtual llvm::Value* Floor(llvm::Value* f) = 0;
    virtual llvm::Value* FloorIndex(llvm::Value* f) = 0;
    virtual llvm::Value* Truncate(llvm::Value* f) = 0;
    // Four floats at each lane's address, as channel vectors.
    virtual SampleVec4 Rgba(const std::vector<llvm::Value*>& at) = 0;
    // One level of float texels (rows of w, 16 bytes a texel) at (u, v) with
    // the signature's 2D address modes, each lane from its own `texels`
    // (sizes w and h: lanes); point, linear, or either a lane (`linear`).
    virtual SampleVec4 FloatLevel(llvm::Value* w, llvm::Value* h, const std::vector<llvm::Value*>& texels,
                                  llvm::Value* linear, llvm::Value* u, llvm::Value* v) = 0;

protected:
    ~SampleParts() = default;
};

class SampleShape {
public:
    virtual ~SampleShape() = default;
    // The coordinates whose steps between a quad's pixels (texldd: its
    // corners) give the level of detail.
    virtual SampleVec4 StepCoordinates(const SampleVec4& c) = 0;
    // The scale of the depth's step, at the base level `base` (a scalar).
    virtual llvm::Value* DepthScale(llvm::Value* base) = 0;
    // Level `scalar` on every lane, or `lanes` one a lane, at `c`.
    virtual SampleVec4 Level(llvm::Value* scalar, llvm::Value* lanes, llvm::Value* linear, const SampleVec4& c) = 0;
};

// The signature's bits a cube or volume unit's shape adds (none below
// kShapeLowest), or kSampleCall where the device's sampler is called.
constexpr uint32_t kShapeLowest = 1u << 21;
uint32_t ShapeSignature(const mvd3d9::SamplerUnit& unit);
// The steps of the site's shape, or null for a 2D unit.
std::unique_ptr<SampleShape> CreateShape(const SampleSite& site, SampleParts& parts);

} // namespace mvsh::jit
