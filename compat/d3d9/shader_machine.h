#pragma once
// The interface through which compiled vertex and pixel shaders run on the
// reference device. A shader machine turns shader token streams into
// programs; the device feeds them vertices in blocks and pixels in batches of
// 2x2 quads (helper pixels included, so a program can take derivatives by
// differencing inside a quad). No call is made per pixel.
#include "compat/d3d9/d3d9.h"

#include <cstddef>

namespace mvd3d9 {

// Interpolated values between the vertex and the pixel stage: two colours,
// eight texture coordinates and fog, each four floats, and ten more that 3_0
// vertex shaders hand 3_0 pixel shaders by semantic (normals, tangents,
// further coordinates).
enum Varying : unsigned {
    kVaryingColor0 = 0,
    kVaryingColor1 = 1,
    kVaryingTex0 = 2, // kVaryingTex0 + n for coordinate set n (0..7)
    kVaryingFog = 10,
    kVaryingExtra0 = 11, // kVaryingExtra0 + n: the program's n-th other semantic
    kVaryingExtraCount = 10,
    kVaryingCount = kVaryingExtra0 + kVaryingExtraCount
};
// A semantic as one number: D3DDECLUSAGE << 8 | usage index.
constexpr unsigned SemanticCode(unsigned usage, unsigned index) { return usage << 8 | index; }
constexpr unsigned kNoSemantic = ~0u;

constexpr unsigned kMaxVertexInputs = 16;
constexpr unsigned kVertexConstantsF = 256;
constexpr unsigned kPixelConstantsF = 224;
constexpr unsigned kConstantsI = 16;
constexpr unsigned kConstantsB = 16;
constexpr unsigned kMaxSamplers = 16;
constexpr unsigned kMaxRenderTargets = 4;
constexpr unsigned kBatchQuads = 16;

// Which vertex element feeds an input register.
struct InputBinding {
    BYTE usage; // D3DDECLUSAGE
    BYTE usageIndex;
    BYTE reg;
};

struct ShaderConstants {
    const float (*f)[4];
    const int (*i)[4];
    const BOOL* b;
};

struct VertexOutput {
    float pos[4]; // clip space
    float v[kVaryingCount][4];
    float pointSize;
};

class VertexProgram {
public:
    virtual ~VertexProgram() = default;
    virtual unsigned InputCount() const = 0;
    virtual InputBinding Input(unsigned n) const = 0;
    // Bit n set: varying n is written.
    virtual unsigned OutputMask() const = 0;
    // The semantic written to varying kVaryingExtra0 + n, kNoSemantic when none.
    virtual unsigned ExtraSemantic(unsigned n) const {
        (void)n;
        return kNoSemantic;
    }
    // Runs `count` vertices; in[k][reg] holds the inputs of vertex k.
    virtual void Run(const ShaderConstants& c, const float (*in)[kMaxVertexInputs][4], VertexOutput* out,
                     unsigned count) const = 0;
};

// A texture bound to a sampler with the sampler's states, as the pixel stage sees it.
struct SamplerUnit;

// Samples one quad: coord[p] for the four pixels of the quad, in quad order
// (top-left, top-right, bottom-left, bottom-right). The level of detail comes
// from the differences inside the quad plus `lodBias`. A null unit reads
// opaque black, as an unbound sampler does.
void SampleQuad(const SamplerUnit* unit, const float (*coord)[4], float (*out)[4], float lodBias, bool projected);
// Samples at an explicit level of detail.
void SampleLevel(const SamplerUnit* unit, const float coord[4], float lod, float out[4]);
// Both take the filters the device chose for the unit's draw where it has
// (internal.h: SamplerUnit::filter, a SampleLanesFn per filter that code
// compiled for the draw may call itself for one level and four pixels).

struct PixelBatch {
    unsigned quads;
    // Per quad, four pixels each.
    const float (*v)[4][kVaryingCount][4]; // interpolated varyings
    const float (*pos)[4][4];              // window x, y (pixel centres), depth z, 1/w
    bool frontFacing;
    // Where set (for a program that ReadsPlanes), `v` is not: the batch is of
    // one triangle, and each varying the program reads comes from its planes,
    // twelve floats after those of the read varyings below it; component k's
    // a, b and c at 3k, 3k + 1 and 3k + 2 give ((a x + b y) + c) * w, w the
    // reciprocal of pos's 1/w (0 where that is 0), each operation rounded.
    const float* planes = nullptr;
    // A number no other draw state's batches carry (0: none): runs with the
    // same number read samplers of the same states, so that a program may
    // keep what it chose for them.
    uint64_t draw = 0;
};

struct PixelOutput {
    float color[kMaxRenderTargets][4];
    float depth; // read only when the program writes depth
    bool discard;
};

class PixelProgram {
public:
    virtual ~PixelProgram() = default;
    // Bit n set: varying n is read.
    virtual unsigned InputMask() const = 0;
    // The semantic read from varying kVaryingExtra0 + n, kNoSemantic when none:
    // the device moves the vertex shader's output of that semantic there.
    virtual unsigned ExtraSemantic(unsigned n) const {
        (void)n;
        return kNoSemantic;
    }
    // Whether Run takes a batch's varyings as planes (PixelBatch::planes):
    // interpolating them per pixel is then left to it.
    virtual bool ReadsPlanes() const { return false; }
    virtual bool WritesDepth() const = 0;
    // Whether the program may discard pixels (then depth is tested after it runs).
    virtual bool Discards() const = 0;
    virtual unsigned RenderTargetCount() const = 0;
    // out[q][p] receives pixel p of quad q.
    virtual void Run(const ShaderConstants& c, const SamplerUnit* const* samplers, const PixelBatch& batch,
                     PixelOutput (*out)[4]) const = 0;
};

class ShaderMachine {
public:
    virtual ~ShaderMachine() = default;
    // Null when the tokens are not a program this machine runs.
    virtual VertexProgram* CreateVertexProgram(const DWORD* tokens, size_t count) = 0;
    virtual PixelProgram* CreatePixelProgram(const DWORD* tokens, size_t count) = 0;
};

// The machine that shader objects created from now on use (process-wide; not
// owned). Without one, shader objects keep their tokens and draws that need
// a program are skipped.
void SetShaderMachine(ShaderMachine* machine);
ShaderMachine* GetShaderMachine();

} // namespace mvd3d9
