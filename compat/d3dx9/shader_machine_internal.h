#pragma once
// The shader machine's decoded program form. A token stream is validated and
// decoded once; the runner then executes each operation over all lanes of a
// block (vertices) or batch (4 lanes per 2x2 quad), one register component at
// a time (structure of arrays).
#include "compat/d3d9/shader_machine.h"

#include <cstdint>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace mvsh::vm {

constexpr unsigned kLanes = 64; // kBatchQuads quads of 4 pixels, or a vertex block
static_assert(mvd3d9::kBatchQuads * 4 <= kLanes, "a pixel batch must fit the lanes");
constexpr unsigned kSlotFloats = 4 * kLanes; // one register: 4 components x lanes

// Workspace layout: one slot per register.
constexpr uint32_t kTempCount = 32;
constexpr uint32_t kInputCount = 16;
constexpr uint32_t kOutputCount = 16;
constexpr uint32_t kSlotTemp = 0;
constexpr uint32_t kSlotInput = kSlotTemp + kTempCount;
constexpr uint32_t kSlotOutput = kSlotInput + kInputCount; // vertex outputs
constexpr uint32_t kSlotColorOut = kSlotOutput + kOutputCount;
constexpr uint32_t kSlotDepth = kSlotColorOut + 4;
constexpr uint32_t kSlotAddr = kSlotDepth + 1;
constexpr uint32_t kSlotPred = kSlotAddr + 1;
constexpr uint32_t kSlotMisc = kSlotPred + 1; // vPos, vFace
constexpr uint32_t kSlotZero = kSlotMisc + 2;
constexpr uint32_t kSlotScratch = kSlotZero + 1; // one per source operand
constexpr uint32_t kScratchCount = 6;
constexpr uint32_t kSlotResult = kSlotScratch + kScratchCount;
constexpr uint32_t kSlotConst = kSlotResult + 1; // constants broadcast, as the program uses them

// What a run with flow control may do: nest divergent ifs and loops, nest
// calls, execute operations (the 3_0 limit on executed instructions; a run
// that reaches it stops there), repeat a loop.
constexpr unsigned kMaxDepth = 24;
constexpr unsigned kMaxCalls = 8;
constexpr uint64_t kBudget = 1u << 16;
constexpr int kMaxIterations = 255;

// Vertex outputs of versions before 3_0, by output slot.
constexpr uint32_t kOutPos = 0, kOutFog = 1, kOutPointSize = 2, kOutColor0 = 3, kOutTex0 = 5;

enum class OperandKind : uint8_t {
    Slot,      // a workspace slot (temps, inputs, broadcast constants, ...)
    ConstRel,  // c[index + a0.comp] per lane, or c[index + aL]
    InputRel,  // v[index + aL]
    ConstInt,  // i#
    ConstBool, // b#
    Sampler,   // s#
    Loop,      // aL
    Label,     // l#
};

struct Operand {
    OperandKind kind = OperandKind::Slot;
    uint8_t swz[4] = {0, 1, 2, 3};
    uint8_t mod = 0;      // source modifier
    uint8_t relLoop = 0;  // relative through aL (else a0)
    uint8_t relComp = 0;  // component of a0
    uint32_t slot = kSlotZero;
    uint32_t index = 0;   // register number (relative base, i#, b#, s#, l#)
};

enum class DestKind : uint8_t { None, Slot, Pred };

struct Dest {
    DestKind kind = DestKind::None;
    uint8_t mask = 0xF;
    bool saturate = false;
    uint32_t slot = 0;
};

struct Op {
    uint16_t code = 0;
    uint8_t control = 0;
    bool predicated = false;
    bool inPlace = false;  // may be computed straight into the destination
    bool uniform = false;  // flow control: decided by constants, same for every lane
    uint8_t nsrc = 0;
    Dest dst;
    Operand src[5];
    Operand pred;          // predicate of a predicated instruction
    int32_t target = -1;   // flow control: matching else/endif/endloop, or the label's operation
    uint8_t need[5] = {};  // per source: components (after swizzle) the operation reads
};

struct ConstUse {
    uint32_t slot;
    uint32_t reg;
    bool literal;
    float value[4];
    uint8_t comps = 0xF; // components the program reads
};

// One component of a vertex output slot and where it goes in VertexOutput (in floats).
struct OutCopy {
    uint32_t slot;
    uint8_t comp;
    uint16_t offset;
};

// One pixel input register fed by a varying (or vPos/vFace when varying is 0xFF).
struct InCopy {
    uint32_t slot;
    uint8_t varying;
};

struct Program {
    bool pixel = false;
    uint32_t major = 0, minor = 0;
    std::vector<Op> ops;
    std::vector<ConstUse> consts;
    uint32_t constCount = 0;          // registers of the constant file
    bool relConst = false;            // constants read with relative addressing
    std::vector<std::pair<uint32_t, std::vector<float>>> defF; // literal overrides by register
    std::vector<std::pair<uint32_t, std::vector<int>>> defI;
    std::vector<std::pair<uint32_t, int>> defB;
    std::vector<mvd3d9::InputBinding> inputs; // vertex
    std::vector<InCopy> pixelInputs;
    bool usesPos = false, usesFace = false;
    std::vector<OutCopy> outputs;     // vertex
    std::vector<uint32_t> zeroSlots;  // read before they are surely written, or outputs
    unsigned outputMask = 0, inputMask = 0;
    std::vector<uint32_t> extraSemantics; // of varyings kVaryingExtra0 + n
    bool writesDepth = false, discards = false;
    unsigned renderTargets = 1;
    uint32_t slotCount = kSlotConst;
    bool flow = false;                // has flow control or predication
};

// Four rows of four floats to four columns: d_j[i] = s_i[j]. Moves pixels'
// vectors into lanes and back.
inline void Transpose4(const float* s0, const float* s1, const float* s2, const float* s3, float* d0, float* d1,
                       float* d2, float* d3) {
#if defined(__SSE2__)
    __m128 a = _mm_loadu_ps(s0), b = _mm_loadu_ps(s1), c = _mm_loadu_ps(s2), d = _mm_loadu_ps(s3);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(d0, a);
    _mm_storeu_ps(d1, b);
    _mm_storeu_ps(d2, c);
    _mm_storeu_ps(d3, d);
#else
    const float* s[4] = {s0, s1, s2, s3};
    float t[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) t[j][i] = s[i][j];
    float* d[4] = {d0, d1, d2, d3};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) d[j][i] = t[j][i];
#endif
}

// Validates and decodes; false for anything malformed or outside what the machine runs.
bool Decode(const uint32_t* tokens, size_t count, bool pixel, Program* out);

// Runs `lanes` lanes; the caller has loaded the inputs into `ws` (kSlotFloats per
// slot, 64-byte aligned) and zeroed `p.zeroSlots`. `discard` receives texkill results.
void Execute(const Program& p, float* ws, unsigned lanes, const mvd3d9::ShaderConstants& c,
             const mvd3d9::SamplerUnit* const* samplers, uint8_t* discard);

// A vertex block's inputs into the program's input slots, and its output
// slots out to the vertices (registers landing on four consecutive floats
// moved whole by transposes).
class VertexIo {
public:
    explicit VertexIo(const Program& p);
    void Load(const Program& p, float* ws, const float (*in)[mvd3d9::kMaxVertexInputs][4], unsigned at,
              unsigned n) const;
    void Store(const float* ws, mvd3d9::VertexOutput* out, unsigned at, unsigned n) const;

private:
    std::vector<OutCopy> whole_;  // comp 0 of registers copied whole
    std::vector<OutCopy> single_; // the other components
};

// A zeroed workspace of at least `slots` slots for the calling thread.
float* Workspace(uint32_t slots);

// A pixel batch's inputs into the program's input slots (lanes of the quads
// the batch holds), and the colour, depth and discard slots back out.
void LoadPixelInputs(const Program& p, float* ws, const mvd3d9::PixelBatch& b);
void StorePixelOutputs(const Program& p, const float* ws, const uint8_t* discard, const mvd3d9::PixelBatch& b,
                       mvd3d9::PixelOutput (*out)[4]);

} // namespace mvsh::vm
