#pragma once
// The compiled effect model shared by the compiler, the binary form and the
// runtime.
#include "compat/d3dx9/d3dx9effect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvfx {

// A pass or sampler state: what it sets and where its value comes from.
enum class StateKind : uint32_t {
    Render,       // index: D3DRENDERSTATETYPE
    Sampler,      // index: D3DSAMPLERSTATETYPE, stage: sampler
    TextureStage, // index: D3DTEXTURESTAGESTATETYPE, stage
    Texture,      // stage
    SamplerObject,// stage: sampler; param: a sampler parameter whose states apply
    VertexShader,
    PixelShader,
    VertexConstantF, // stage: first register
    PixelConstantF,
    FVF,
};
// States whose value is a float kept as its bits (the others are whole numbers).
inline bool FloatState(StateKind kind, uint32_t index) {
    if (kind == StateKind::Sampler) return index == D3DSAMP_MIPMAPLODBIAS;
    if (kind != StateKind::Render) return false;
    switch (index) {
    case D3DRS_FOGSTART: case D3DRS_FOGEND: case D3DRS_FOGDENSITY: case D3DRS_POINTSIZE: case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX: case D3DRS_POINTSCALE_A: case D3DRS_POINTSCALE_B: case D3DRS_POINTSCALE_C:
    case D3DRS_TWEENFACTOR: case D3DRS_SLOPESCALEDEPTHBIAS: case D3DRS_DEPTHBIAS: case D3DRS_MINTESSELLATIONLEVEL:
    case D3DRS_MAXTESSELLATIONLEVEL: case D3DRS_ADAPTIVETESS_X: case D3DRS_ADAPTIVETESS_Y: case D3DRS_ADAPTIVETESS_Z:
    case D3DRS_ADAPTIVETESS_W:
        return true;
    default:
        return false;
    }
}
// ShaderParam: the program an element of a shader parameter (param) holds,
// element literal + the value of parameter index - 1 when index is not 0
// (kept inside the array), chosen again whenever that parameter changes.
enum class ValueKind : uint32_t { Literal, Param, Shader, Floats, ShaderParam };

struct State {
    StateKind kind = StateKind::Render;
    uint32_t index = 0;    // ShaderParam: 1 + the index parameter, or 0
    uint32_t stage = 0;
    ValueKind value = ValueKind::Literal;
    uint32_t literal = 0;  // Literal; Shader: shader index (~0u: none); ShaderParam: the element (offset)
    int32_t param = -1;    // Param, ShaderParam: parameter index
    std::vector<float> floats;
};

// A parameter or an annotation.
struct Value {
    std::string name, semantic;
    D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
    uint32_t rows = 1, cols = 1, elements = 0, flags = 0;
    std::vector<Value> annotations;
    // Numbers: 4 bytes a component, matrices in register order (one column a
    // register, the language's default packing, or one row for row_major).
    // Strings: the text. Vertex and pixel shaders: per element (an object
    // slot), 1 + the shader index of its program in its first 4 bytes, or 0.
    std::vector<uint8_t> data;
    std::vector<State> samplerStates; // sampler parameters
    // Structs: the members, laid out one after another in `data`.
    std::vector<Value> members;
    std::string typeName; // the struct's name, while compiling
    uint32_t Count() const { return elements ? elements : 1; }
    uint32_t Bytes() const;
    bool IsNumeric() const { return type == D3DXPT_BOOL || type == D3DXPT_INT || type == D3DXPT_FLOAT; }
};

// Where component (r, c) of one element lies in a value's storage, counted
// in components: matrices keep one register a column, or a row when row-major.
inline uint32_t ComponentAt(const Value& v, uint32_t r, uint32_t c) {
    if (v.rows <= 1) return c;
    return v.cls == D3DXPC_MATRIX_ROWS ? r * v.cols + c : c * v.rows + r;
}
// Constant registers of one element of a number, vector or matrix.
inline uint32_t RegistersOf(const Value& v) {
    if (v.rows <= 1) return 1;
    return v.cls == D3DXPC_MATRIX_ROWS ? v.rows : v.cols;
}

// A shader parameter upload: `count` registers of parameter `param` starting
// at `reg`; for a sampler (set 3) the sampler register its states and texture go to.
struct ConstBinding {
    uint32_t param = 0;
    uint32_t set = 0; // 0 float, 1 int, 2 bool, 3 sampler
    uint32_t reg = 0;
    uint32_t count = 0;
};

// Work a program does on parameters and numbers alone, taken off it: the
// effect runs it on the processor when a parameter it reads has changed and
// writes its results into constant registers the program reads instead.
// Each instruction's result is a register of its own; a source picks, lane
// by lane, a number, a component of an input register (the parameters'
// registers laid out by `inputs`) or a component of an earlier result.
struct PreshaderSrc {
    enum Kind : uint32_t { Number, Input, Result };
    uint32_t mod = 0;               // the program's source modifier: none, negate, abs, negated abs
    uint32_t kind[4] = {0, 0, 0, 0};
    uint32_t index[4] = {0, 0, 0, 0}; // Number: the bits; Input: register; Result: instruction
    uint32_t comp[4] = {0, 0, 0, 0};
};
struct PreshaderIns {
    uint32_t op = 0;   // a program's operation code (arithmetic ones only)
    uint32_t mask = 0xF;
    bool sat = false;
    uint32_t ns = 0;
    PreshaderSrc s[3];
};
struct Preshader {
    std::vector<ConstBinding> inputs; // float registers: reg is the first input register, count of them
    std::vector<PreshaderIns> code;
    // Four a constant register from `reg` on: instruction << 2 | component, or ~0u for 0.
    std::vector<uint32_t> outputs;
    uint32_t reg = 0;
    uint32_t InputRegisters() const;
    uint32_t OutputRegisters() const { return uint32_t(outputs.size() / 4); }
};
// Whether an operation is one a preshader runs, with `ns` sources.
bool PreshaderOp(uint32_t op, uint32_t* ns);
// Runs a preshader on its input registers (InputRegisters() of them) into its
// output registers (OutputRegisters() of them), as the shader machine would.
void RunPreshader(const Preshader& p, const float (*inputs)[4], float (*outputs)[4]);

struct Shader {
    bool pixel = false;
    uint32_t major = 2, minor = 0;
    std::string entry;
    std::vector<uint32_t> tokens; // shader tokens: version, instructions, end
    std::vector<ConstBinding> consts;
    std::vector<uint32_t> usedParams;
    Preshader preshader; // empty: none
};

struct Pass {
    std::string name;
    std::vector<Value> annotations;
    std::vector<State> states;
    int32_t vs = -1, ps = -1; // shader indices; -1: fixed function
};

struct Technique {
    std::string name;
    std::vector<Value> annotations;
    std::vector<Pass> passes;
    std::vector<uint32_t> usedParams; // sorted parameter indices
};

struct EffectData {
    std::vector<Value> params;
    std::vector<Technique> techniques;
    std::vector<Shader> shaders;
};

// The shader compiler's optimisations that share and simplify work across a
// program, one bit each. Every one is on in the effects the library makes;
// tests turn them off to compare the programs with and without.
enum ShaderOptimisation : uint32_t {
    kOptShare = 1u << 0, // an instruction computing what an earlier one still holds reads that instead
    kOptForms = 1u << 1, // shorter forms of selects on comparisons, loop guards, written-out blends, abs
    kOptPack = 1u << 2,  // like instructions over a few lanes each become one over all of them
    kOptCopies = 1u << 3, // saturated results move straight to where a copy would take them
    kOptOutputs = 1u << 4, // 3_0 pixel shaders: results go straight into the colour and depth outputs
    kOptLoops = 1u << 5,   // work done before a loop is shared with the loop and after it, where nothing in it changes
    kOptFold = 1u << 6,    // instructions of numbers alone, once copies have put them in, become those numbers
    kOptLanes = 1u << 7,   // temporaries share registers lane by lane (scalars moving to free lanes), like work in them packed
    kOptCopyReads = 1u << 8, // what reads a value after its copy into a vector reads the copy: the value is written there
    kOptNumbers = 1u << 9,   // a copy of numbers into register lanes that hold those bits already is left out
    kOptPreshader = 1u << 10, // work on parameters and numbers alone runs on the processor, off the program
    kOptAll = ~0u,
};

// Compiles source text; on failure answers false with messages "file(line): error: text"
// (the top-level text is `sourceName`).
bool CompileSource(const char* text, size_t bytes, const D3DXMACRO* defines, ID3DXInclude* include,
                   EffectData* out, std::string* messages, const char* sourceName = "memory",
                   uint32_t optimisations = kOptAll);
// For tests: the steps of work (the count the compiler's budget is held to)
// the last shader function compiled on this thread charged before it ended.
uint64_t LastShaderWork();
// D3DXCreateEffect and D3DXCreateEffectCompiler with the top-level text's
// name for messages; of the flags, D3DXSHADER_NO_PRESHADER keeps all work in
// the programs.
HRESULT CreateEffect(IDirect3DDevice9* device, const void* data, UINT bytes, const D3DXMACRO* defines,
                     ID3DXInclude* include, ID3DXEffectPool* pool, ID3DXEffect** effect, ID3DXBuffer** errors,
                     const char* sourceName, DWORD flags = 0);
HRESULT CreateCompiler(const char* source, UINT bytes, const D3DXMACRO* defines, ID3DXInclude* include,
                       ID3DXEffectCompiler** compiler, ID3DXBuffer** errors, const char* sourceName, DWORD flags = 0);
// The optimisations an effect compiled with these flags gets.
inline uint32_t OptimisationsFor(DWORD flags) {
    return (flags & D3DXSHADER_NO_PRESHADER) ? kOptAll & ~uint32_t(kOptPreshader) : kOptAll;
}

// The binary form: "MVFX", version, then the tables. Read refuses damage.
constexpr uint32_t kBinaryMagic = 0x5846564D; // "MVFX"
constexpr uint32_t kBinaryVersion = 3;
std::vector<uint8_t> WriteBinary(const EffectData& e);
bool IsBinary(const void* data, size_t bytes);
bool ReadBinary(const void* data, size_t bytes, EffectData* out);

HRESULT MakeBuffer(const void* data, size_t bytes, ID3DXBuffer** out);

} // namespace mvfx
