// Runs random valid pixel programs on the interpreter and as compiled
// routines and compares every output lane. The input's bytes drive a small
// grammar: a version (2_0 or 3_0), literal constants (special values among
// them: zeros of both signs, infinities, NaN, denormals, huge), then up to 32
// instructions of what the compiler takes (arithmetic with every swizzle,
// write mask, source modifier and saturate; scalar and matrix operations;
// derivatives; texld, texldp, texldb, texldl, texldd on two textures; texkill),
// then colour outputs to one to four targets and maybe depth. Batches of 1 to
// 16 quads, varyings from the input. The textures' sizes (powers of two or
// not, a mip chain or one level), layout (the float copy, or a format read in
// its own memory as a draw prepares it, which the compiled routine samples
// inline), filters, address modes, base level and bias come from the input.
//
// The compiled routine does the interpreter's IEEE operations in its order
// (no fused multiply-add) and calls the same library functions (exp2f, log2f,
// powf, sinf, cosf), so every lane must match bit for bit: a 0 ulp bound,
// signed zeros included. NaN against NaN is equal whatever the payload, since
// a compiler may swap the operands of a commutative add or multiply and x86
// passes on the first operand's NaN. A difference aborts with the program and
// lane in the report. A program of the grammar the compiler refuses is a
// failure too (once the compiler runs in the process).
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace mvsh;

// The input's bytes, then (for the texels and varyings a short input leaves
// unset) a generator seeded by the input.
class Bytes {
public:
    Bytes(const uint8_t* d, size_t n) : d_(d), n_(n) {
        for (size_t k = 0; k < n; ++k) seed_ = seed_ * 31 + d[k];
    }
    uint8_t Next() {
        if (at_ < n_) return d_[at_++];
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        return uint8_t(seed_ >> 56);
    }
    float Value() {
        static const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, INFINITY, -INFINITY, NAN, 1e-40f,
                                        -1e-40f, 3e38f, -3e38f, 1e-20f, 127.5f, 0.25f};
        uint8_t b = Next();
        if (b < 16) return special[b];
        return float(int(b) - 136) / 8.0f + float(Next()) / 1024.0f;
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t at_ = 0;
    uint64_t seed_ = 1;
};

constexpr unsigned kTemps = 8;
constexpr unsigned kInputs = 4;
constexpr unsigned kLiterals = 4; // c0..c3 defined; c4..c7 from the constant file

struct Gen {
    Bytes& in;
    bool v3;
    std::vector<DWORD> t;

    uint32_t Swz() { return in.Next(); }
    uint32_t Mod() {
        static const uint32_t mods[] = {kSrcNone, kSrcNone, kSrcNone, kSrcNeg, kSrcAbs, kSrcAbsNeg, kSrcBias,
                                        kSrcBiasNeg, kSrcSign, kSrcSignNeg, kSrcComp, kSrcX2, kSrcX2Neg};
        return mods[in.Next() % (sizeof mods / sizeof mods[0])];
    }
    uint32_t Reg() {
        uint8_t b = in.Next();
        switch (b % 3) {
        case 0: return Src(kRegTemp, b / 3 % kTemps, Swz(), Mod());
        case 1: return Src(v3 ? kRegInput : kRegTexture, b / 3 % kInputs, Swz(), Mod());
        default: return Src(kRegConst, b / 3 % 8, Swz(), Mod());
        }
    }
    uint32_t Dest(uint32_t allowed) {
        uint8_t b = in.Next();
        uint32_t mask = (b & allowed) ? (b & allowed) : allowed;
        return Dst(kRegTemp, (b >> 4) % kTemps, mask, (in.Next() & 3) == 0 ? kModSaturate : 0);
    }
    void Op(uint32_t op, std::initializer_list<uint32_t> params, uint32_t control = 0) {
        t.push_back(Instruction(op, uint32_t(params.size()), control));
        t.insert(t.end(), params);
    }

    void Header(const float (&lit)[kLiterals][4]) {
        t.push_back(PixelVersion(v3 ? 3 : 2, 0));
        for (unsigned k = 0; k < kLiterals; ++k)
            Op(kOpDef, {Dst(kRegConst, k), FloatBits(lit[k][0]), FloatBits(lit[k][1]), FloatBits(lit[k][2]),
                        FloatBits(lit[k][3])});
        for (unsigned k = 0; k < kInputs; ++k) {
            if (v3) Op(kOpDcl, {DclUsage(kUsageTexCoord, k), Dst(kRegInput, k)});
            else Op(kOpDcl, {DclUsage(0, 0), Dst(kRegTexture, k)});
        }
        for (unsigned s = 0; s < 2; ++s) Op(kOpDcl, {DclSampler(kTexture2D), Dst(kRegSampler, s)});
    }

    void Body() {
        unsigned count = in.Next() % 33;
        for (unsigned k = 0; k < count; ++k) {
            uint8_t pick = in.Next() % 33;
            switch (pick) {
            case 0: Op(kOpMov, {Dest(15), Reg()}); break;
            case 1: Op(kOpFrc, {Dest(15), Reg()}); break;
            case 2: Op(kOpAbs, {Dest(15), Reg()}); break;
            case 3: Op(kOpAdd, {Dest(15), Reg(), Reg()}); break;
            case 4: Op(kOpSub, {Dest(15), Reg(), Reg()}); break;
            case 5: Op(kOpMul, {Dest(15), Reg(), Reg()}); break;
            case 6: Op(kOpMin, {Dest(15), Reg(), Reg()}); break;
            case 7: Op(kOpMax, {Dest(15), Reg(), Reg()}); break;
            case 8: Op(kOpSlt, {Dest(15), Reg(), Reg()}); break;
            case 9: Op(kOpSge, {Dest(15), Reg(), Reg()}); break;
            case 10: Op(kOpMad, {Dest(15), Reg(), Reg(), Reg()}); break;
            case 11: Op(kOpLrp, {Dest(15), Reg(), Reg(), Reg()}); break;
            case 12: Op(kOpCmp, {Dest(15), Reg(), Reg(), Reg()}); break;
            case 13: Op(kOpCnd, {Dest(15), Reg(), Reg(), Reg()}); break;
            case 14: Op(kOpDsx, {Dest(15), Reg()}); break;
            case 15: Op(kOpDsy, {Dest(15), Reg()}); break;
            case 16: Op(kOpRcp, {Dest(15), Reg()}); break;
            case 17: Op(kOpRsq, {Dest(15), Reg()}); break;
            case 18: Op(kOpExp, {Dest(15), Reg()}); break;
            case 19: Op(kOpLog, {Dest(15), Reg()}); break;
            case 20: Op(kOpPow, {Dest(15), Reg(), Reg()}); break;
            case 21: Op(kOpSinCos, {Dest(3), Reg()}); break;
            case 22: Op(kOpDp3, {Dest(15), Reg(), Reg()}); break;
            case 23: Op(kOpDp4, {Dest(15), Reg(), Reg()}); break;
            case 24: Op(kOpDp2Add, {Dest(15), Reg(), Reg(), Reg()}); break;
            case 25: Op(kOpNrm, {Dest(15), Reg()}); break;
            case 26: Op(kOpCrs, {Dest(7), Reg(), Reg()}); break;
            case 27: Op(kOpLit, {Dest(15), Reg()}); break;
            case 28: {
                static const uint32_t ops[] = {kOpM4x4, kOpM4x3, kOpM3x4, kOpM3x3, kOpM3x2};
                static const uint32_t rows[] = {15, 7, 15, 7, 3};
                unsigned m = in.Next() % 5;
                uint8_t b = in.Next();
                // The rows: consecutive temps or constants from the base.
                uint32_t base = (b & 1) ? Src(kRegTemp, (b >> 1) % (kTemps - 3), Swz(), Mod())
                                        : Src(kRegConst, (b >> 1) % 5, Swz(), Mod());
                Op(ops[m], {Dest(rows[m]), Reg(), base});
                break;
            }
            case 29: case 30: {
                uint8_t b = in.Next();
                uint32_t sampler = Src(kRegSampler, b & 1, Swz(), kSrcNone);
                unsigned kind = (b >> 1) % (v3 ? 5 : 3);
                if (kind < 3) {
                    uint32_t control = kind == 1 ? (kTexLdProject >> kControlShift) : kind == 2 ? (kTexLdBias >> kControlShift) : 0;
                    Op(kOpTex, {Dest(15), Reg(), sampler}, control);
                } else if (kind == 3) {
                    Op(kOpTexLdl, {Dest(15), Reg(), sampler});
                } else {
                    Op(kOpTexLdd, {Dest(15), Reg(), sampler, Reg(), Reg()});
                }
                break;
            }
            case 31: {
                uint8_t b = in.Next();
                uint32_t mask = (b & 15) ? (b & 15) : 7;
                uint32_t reg = (b & 16) ? Dst(v3 ? kRegInput : kRegTexture, (b >> 5) % kInputs, mask)
                                        : Dst(kRegTemp, (b >> 5) % kTemps, mask);
                Op(kOpTexKill, {reg});
                break;
            }
            default: Op(kOpDst, {Dest(15), Reg(), Reg()}); break;
            }
        }
    }

    unsigned Outputs(bool* depth) {
        unsigned targets = 1 + in.Next() % 4;
        for (unsigned k = 0; k < targets; ++k)
            Op(kOpMov, {Dst(kRegColorOut, k), Src(kRegTemp, in.Next() % kTemps, Swz(), kSrcNone)});
        *depth = (in.Next() & 3) == 0;
        if (*depth) Op(kOpMov, {Dst(kRegDepthOut, 0, kWriteX), Src(kRegTemp, in.Next() % kTemps, Swz(), kSrcNone)});
        t.push_back(kEndToken);
        return targets;
    }
};

const char* const kTargetNames[] = {"target 0", "target 1", "target 2", "target 3"};

bool Same(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

[[noreturn]] void Differ(const std::vector<DWORD>& tokens, const char* what, unsigned q, unsigned p, unsigned k,
                         float interpreted, float compiled) {
    std::fprintf(stderr,
                 "Compiled and interpreted pixel programs differ: %s, quad %u pixel %u component %u: %a (interpreter) "
                 "against %a\n",
                 what, q, p, k, double(interpreted), double(compiled));
    std::fprintf(stderr, "tokens:");
    for (DWORD t : tokens) std::fprintf(stderr, " %08x", unsigned(t));
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mvd3d9;
    Bytes in(data, size);
    Gen g{in, (in.Next() & 1) != 0, {}};
    float lit[kLiterals][4];
    for (auto& r : lit)
        for (float& v : r) v = in.Value();
    g.Header(lit);
    g.Body();
    bool depth = false;
    unsigned targets = g.Outputs(&depth);
    const std::vector<DWORD>& tokens = g.t;

    std::unique_ptr<PixelProgram> ref(mvsh::Interpreter()->CreatePixelProgram(tokens.data(), tokens.size()));
    if (!ref) return 0; // a combination the decoder refuses (it has its own target)
    std::unique_ptr<PixelProgram> jit(mvsh::CompiledMachine()->CreatePixelProgram(tokens.data(), tokens.size()));
    if (!jit) {
        std::fprintf(stderr, "The compiling machine refused a program the interpreter takes\n");
        std::abort();
    }
    if (mvsh::CompiledAvailable() && !mvsh::jit::IsCompiled(jit.get())) {
        std::fprintf(stderr, "A program of the compiled grammar was not compiled\n");
        std::abort();
    }
    if (ref->RenderTargetCount() != targets || jit->RenderTargetCount() != targets ||
        ref->WritesDepth() != jit->WritesDepth() || ref->Discards() != jit->Discards() ||
        ref->InputMask() != jit->InputMask())
        std::abort();

    // Two textures: 8x8 (or 6x6) with its mip chain of three levels, and 4x2
    // (or 3x2, 5x3) alone; texels in every layout a draw samples in place.
    static float texels[3][8 * 8 * 4];
    for (auto& level : texels)
        for (float& v : level) v = in.Value();
    alignas(16) static uint8_t bytes[2][3][8 * (8 * 16 + 4)];
    for (auto& unit : bytes)
        for (auto& level : unit)
            for (uint8_t& v : level) v = in.Next();
    static const TexelLayout layouts[] = {TexelLayout::kRgba32F, TexelLayout::kArgb8,   TexelLayout::kXrgb8,
                                          TexelLayout::kR32F,    TexelLayout::kG32R32F, TexelLayout::kRgba16F,
                                          TexelLayout::kA8,      TexelLayout::kL8,      TexelLayout::kA8L8};
    static const unsigned layoutBytes[] = {16, 4, 4, 4, 8, 8, 1, 1, 2};
    SamplerUnit units[2];
    static const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR,     D3DTADDRESS_CLAMP,
                                      D3DTADDRESS_BORDER, D3DTADDRESS_MIRRORONCE, 0};
    static const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR};
    for (unsigned s = 0; s < 2; ++s) {
        SamplerUnit& u = units[s];
        const uint8_t shape = in.Next();
        // 0: the float copy, unprepared (the general path); 1..9: layouts[n - 1], prepared.
        const unsigned layout = shape % 10;
        const bool odd = (shape / 10) & 1, pad = (shape / 20) & 1;
        u.levels = s == 0 ? 3 : 1;
        for (unsigned l = 0; l < u.levels; ++l) {
            SamplerUnit::Level& lv = u.level[l];
            lv.texels[0] = texels[l];
            if (s == 0) {
                lv.w = lv.h = odd ? (l == 0 ? 6 : l == 1 ? 3 : 1) : 8 >> l;
            } else {
                lv.w = odd ? 3 + 2 * ((shape / 40) & 1) : 4;
                lv.h = odd ? 2 + ((shape / 40) & 1) : 2;
            }
            lv.d = 1;
            if (layout) {
                const unsigned tb = layoutBytes[layout - 1];
                lv.rowPitch = size_t(lv.w) * tb + (pad ? 4 : 0);
                lv.data = layout == 1 && !pad ? reinterpret_cast<const uint8_t*>(texels[l]) : bytes[s][l];
            }
        }
        uint8_t b = in.Next();
        u.addressU = addresses[b % 6];
        u.addressV = addresses[(b / 6) % 6];
        b = in.Next();
        u.magFilter = filters[b & 1];
        u.minFilter = filters[(b >> 1) & 1];
        u.mipFilter = ((b >> 2) & 3) == 0 ? D3DTEXF_NONE : ((b >> 2) & 3) == 1 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
        u.maxMipLevel = (b >> 4) & 3;
        u.lodBias = (b >> 6) == 0 ? 0.0f : (b >> 6) == 1 ? 0.5f : (b >> 6) == 2 ? -1.0f : in.Value();
        for (float& v : u.border) v = in.Value();
        if (layout) {
            u.layout = layouts[layout - 1];
            PrepareSampler(u);
        }
    }
    const SamplerUnit* samplers[kMaxSamplers] = {&units[0], &units[1]};

    static float cf[kPixelConstantsF][4];
    for (auto& r : cf)
        for (float& v : r) v = 0;
    for (unsigned k = kLiterals; k < 8; ++k)
        for (float& v : cf[k]) v = in.Value();
    ShaderConstants c{cf, nullptr, nullptr};

    static float v[kBatchQuads][4][kVaryingCount][4];
    static float pos[kBatchQuads][4][4];
    unsigned quads = 1 + in.Next() % kBatchQuads;
    for (unsigned q = 0; q < quads; ++q)
        for (unsigned p = 0; p < 4; ++p) {
            for (unsigned k = 0; k < kVaryingCount; ++k)
                for (float& x : v[q][p][k]) x = in.Value();
            pos[q][p][0] = float(q * 2 + (p & 1)) + 0.5f;
            pos[q][p][1] = float(p >> 1) + 0.5f;
        }
    PixelBatch b{quads, v, pos, true};
    static PixelOutput a[kBatchQuads][4], z[kBatchQuads][4];
    std::memset(a, 0, sizeof a);
    std::memset(z, 0, sizeof z);
    ref->Run(c, samplers, b, a);
    jit->Run(c, samplers, b, z);
    for (unsigned q = 0; q < quads; ++q)
        for (unsigned p = 0; p < 4; ++p) {
            for (unsigned t = 0; t < targets; ++t)
                for (unsigned k = 0; k < 4; ++k)
                    if (!Same(a[q][p].color[t][k], z[q][p].color[t][k]))
                        Differ(tokens, kTargetNames[t], q, p, k, a[q][p].color[t][k], z[q][p].color[t][k]);
            if (depth && !Same(a[q][p].depth, z[q][p].depth)) Differ(tokens, "depth", q, p, 0, a[q][p].depth, z[q][p].depth);
            if (a[q][p].discard != z[q][p].discard)
                Differ(tokens, "discard", q, p, 0, float(a[q][p].discard), float(z[q][p].discard));
        }
    return 0;
}
