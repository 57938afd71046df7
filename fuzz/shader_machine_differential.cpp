// Runs random valid vertex and pixel programs on the interpreter and as
// compiled routines and compares every output lane. The input's bytes drive
// a small grammar: a kind (pixel 2_0 or 3_0 straight code, ps_3_0 with flow
// control, vertex 1_1, 2_0 or 3_0), literal constants (special values among
// them: zeros of both signs, infinities, NaN, denormals, huge), then
// instructions of what the compiler takes (arithmetic with every swizzle,
// write mask, source modifier and saturate; scalar and matrix operations;
// derivatives; texld, texldp, texldb, texldl, texldd on two textures;
// texkill), with flow control where the kind has it: if on a boolean, on the
// predicate or a comparison, with or without else; loop and rep on literal or
// application counts; break, breakc, break_pred; setp and predicated
// instructions; calls and callnz into two subroutines; c[aL + n], v[aL + n]
// and c[a0.c + n] reads. Then colour outputs to one to four targets and maybe
// depth (pixel), or a position, a texture coordinate and a colour (vertex).
// Batches of 1 to 16 quads, or 1 to 70 vertices (a block of 64 and part of
// another), varyings and inputs from the input (a quad's pixels near each
// other in half the batches). The textures' sizes (powers of two or not, a
// mip chain or one level), layout (the float copy, or a format read in its
// own memory as a draw prepares it, which the compiled routine samples
// inline), filters, address modes, base level and bias come from the input.
// Either texture may be a cube (six faces of float texels, the 2D one's
// sizes square) or a volume (float texels in a 4x4x4 chain, or 3x3x3, or
// 4x2x3 or 3x2x5 alone, its third address mode from the input), declared so
// in the program; the compiled routine samples these inline too. Before
// each run the thread's workspace is filled with a value no program makes,
// so that a machine reading a register nobody wrote shows.
//
// The compiled routine does the interpreter's IEEE operations in its order
// (no fused multiply-add), exp, log, pow, sincos and lit's power included
// (shader_float_math.h's functions, emitted in the lanes; sinf and cosf of
// the library for arguments beyond its reduction's limit, 3e38 among the
// literals), so every lane must match bit for bit: a 0 ulp bound, signed
// zeros included. NaN against NaN is equal whatever the payload, since
// a compiler may swap the operands of a commutative add or multiply and x86
// passes on the first operand's NaN. A difference aborts with the program and
// lane in the report. A program of the grammar the compiler refuses is a
// failure too (once the compiler runs in the process): loops counted by the
// application stay short enough that no run could reach the operations a run
// may execute.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_machine_internal.h"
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
constexpr unsigned kConsts = 8;

// What a program may hold: the pixel programs of the straight grammar, or
// with flow control (ps_3_0), or vertex programs of one version.
enum class Kind { Pixel, PixelFlow, Vertex };

struct Gen {
    Bytes& in;
    bool v3;
    uint32_t textureType[2] = {kTexture2D, kTexture2D}; // s0 and s1
    Kind kind = Kind::Pixel;
    uint32_t vmajor = 0; // vertex: 1, 2 or 3
    std::vector<DWORD> t;
    unsigned ops = 0;
    unsigned loops = 0;       // loops around the code now generated
    bool runtimeLoop = false; // inside a loop counted by the constant file: its body stays short
    bool inSub = false;

    bool Vertex() const { return kind == Kind::Vertex; }
    bool Flow() const { return kind == Kind::PixelFlow || (Vertex() && vmajor >= 2); }
    bool Extended() const { return kind == Kind::PixelFlow || (Vertex() && vmajor >= 3); }

    uint32_t Swz() { return in.Next(); }
    uint32_t Mod() {
        static const uint32_t mods[] = {kSrcNone, kSrcNone, kSrcNone, kSrcNeg, kSrcAbs, kSrcAbsNeg, kSrcBias,
                                        kSrcBiasNeg, kSrcSign, kSrcSignNeg, kSrcComp, kSrcX2, kSrcX2Neg};
        if (Vertex() && vmajor < 3) return (in.Next() & 3) == 0 ? kSrcNeg : kSrcNone; // negation only
        return mods[in.Next() % (sizeof mods / sizeof mods[0])];
    }
    // A source, as one or two tokens.
    std::vector<uint32_t> Reg() {
        uint8_t b = in.Next();
        switch (b % 4) {
        case 0: return {Src(kRegTemp, b / 4 % kTemps, Swz(), Mod())};
        case 1: {
            bool rel = loops && (v3 || Vertex()) && (b & 0x80) && vmajor != 2 && Extended();
            uint32_t type = v3 || Vertex() ? kRegInput : kRegTexture;
            uint32_t num = b / 4 % kInputs;
            if (rel) return {WithRelative(Src(type, num, Swz(), Mod())), Src(kRegLoop, 0)};
            return {Src(type, num, Swz(), Mod())};
        }
        default: {
            uint32_t num = b / 4 % kConsts;
            if ((b & 0x80) && Vertex()) { // c[a0.c + n]
                uint32_t base = WithRelative(Src(kRegConst, num, Swz(), Mod()));
                if (vmajor == 1) return {base};
                return {base, Src(kRegAddr, 0, uint32_t(in.Next() & 3) * 0x55)};
            }
            if ((b & 0x80) && loops && Flow()) return {WithRelative(Src(kRegConst, num, Swz(), Mod())), Src(kRegLoop, 0)};
            return {Src(kRegConst, num, Swz(), Mod())};
        }
        }
    }
    uint32_t Dest(uint32_t allowed) {
        uint8_t b = in.Next();
        uint32_t mask = (b & allowed) ? (b & allowed) : allowed;
        bool sat = (in.Next() & 3) == 0 && !(Vertex() && vmajor < 3);
        return Dst(kRegTemp, (b >> 4) % kTemps, mask, sat ? kModSaturate : 0);
    }
    void Op(uint32_t op, std::initializer_list<std::vector<uint32_t>> params, uint32_t control = 0, bool pred = false) {
        std::vector<uint32_t> flat;
        for (auto& p : params) flat.insert(flat.end(), p.begin(), p.end());
        if (pred) flat.push_back(Src(kRegPredicate, 0, Swz(), (in.Next() & 1) ? kSrcNot : kSrcNone));
        t.push_back(Instruction(op, uint32_t(flat.size()), control, pred));
        t.insert(t.end(), flat.begin(), flat.end());
        ++ops;
    }
    std::vector<uint32_t> D(uint32_t allowed) { return {Dest(allowed)}; }
    uint32_t Cmp() { return 1 + in.Next() % 6; }

    void Header(const float (&lit)[kLiterals][4]) {
        if (Vertex()) t.push_back(VertexVersion(vmajor, 0));
        else t.push_back(PixelVersion(v3 ? 3 : 2, 0));
        for (unsigned k = 0; k < kLiterals; ++k)
            Op(kOpDef, {{Dst(kRegConst, k), FloatBits(lit[k][0]), FloatBits(lit[k][1]), FloatBits(lit[k][2]),
                         FloatBits(lit[k][3])}});
        if (Flow()) {
            // i0, i1 and b0 literal; i2, i3, b1, b2 from the constant file.
            for (unsigned k = 0; k < 2; ++k) {
                int count = in.Next() % 6, start = int(in.Next() % 10) - 3, step = int(in.Next() % 5) - 2;
                Op(kOpDefI, {{Dst(kRegConstInt, k), uint32_t(count), uint32_t(start), uint32_t(step), 0u}});
            }
            Op(kOpDefB, {{Dst(kRegConstBool, 0), uint32_t(in.Next() & 1)}});
        }
        if (Vertex()) {
            static const uint32_t usages[] = {kUsagePosition, kUsageTexCoord, kUsageColor, kUsageTexCoord};
            for (unsigned k = 0; k < kInputs; ++k)
                Op(kOpDcl, {{DclUsage(usages[k], k == 3 ? 1 : 0), Dst(kRegInput, k)}});
            if (vmajor >= 3) {
                Op(kOpDcl, {{DclUsage(kUsagePosition, 0), Dst(kRegOutput, 0)}});
                Op(kOpDcl, {{DclUsage(kUsageTexCoord, 0), Dst(kRegOutput, 1)}});
                Op(kOpDcl, {{DclUsage(kUsageColor, 0), Dst(kRegOutput, 2)}});
            }
            return;
        }
        for (unsigned k = 0; k < kInputs; ++k) {
            if (v3) Op(kOpDcl, {{DclUsage(kUsageTexCoord, k), Dst(kRegInput, k)}});
            else Op(kOpDcl, {{DclUsage(0, 0), Dst(kRegTexture, k)}});
        }
        for (unsigned s = 0; s < 2; ++s) Op(kOpDcl, {{DclSampler(textureType[s]), Dst(kRegSampler, s)}});
    }

    // One operation of arithmetic, sampling or texkill.
    void One() {
        const bool pixel = !Vertex();
        uint8_t pick = in.Next() % 33;
        bool pred = Extended() && (in.Next() & 7) == 0;
        if (!pixel) {
            // What every vertex version has; mova, sgn from 2_0.
            static const uint8_t vs1[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 16, 17, 18, 19, 22, 23, 27, 28, 32};
            if (vmajor == 1) pick = vs1[pick % sizeof vs1];
            else if (pick == 14 || pick == 15 || pick == 29 || pick == 30 || pick == 31) pick = pick == 31 ? 2 : 24;
        }
        switch (pick) {
        case 0: Op(kOpMov, {D(15), Reg()}, 0, pred); break;
        case 1: Op(kOpFrc, {D(15), Reg()}, 0, pred); break;
        case 2: Op(kOpAbs, {D(15), Reg()}, 0, pred); break;
        case 3: Op(kOpAdd, {D(15), Reg(), Reg()}, 0, pred); break;
        case 4: Op(kOpSub, {D(15), Reg(), Reg()}, 0, pred); break;
        case 5: Op(kOpMul, {D(15), Reg(), Reg()}, 0, pred); break;
        case 6: Op(kOpMin, {D(15), Reg(), Reg()}, 0, pred); break;
        case 7: Op(kOpMax, {D(15), Reg(), Reg()}, 0, pred); break;
        case 8: Op(kOpSlt, {D(15), Reg(), Reg()}, 0, pred); break;
        case 9: Op(kOpSge, {D(15), Reg(), Reg()}, 0, pred); break;
        case 10: Op(kOpMad, {D(15), Reg(), Reg(), Reg()}, 0, pred); break;
        case 11: Op(kOpLrp, {D(15), Reg(), Reg(), Reg()}, 0, pred); break;
        case 12:
            if (pixel) Op(kOpCmp, {D(15), Reg(), Reg(), Reg()}, 0, pred);
            else Op(kOpSgn, {D(15), Reg(), Reg(), Reg()}, 0, pred);
            break;
        case 13:
            if (pixel) Op(kOpCnd, {D(15), Reg(), Reg(), Reg()}, 0, pred);
            else if (vmajor == 1) Op(kOpMov, {{Dst(kRegAddr, 0, kWriteX)}, Reg()});
            else Op(kOpMova, {{Dst(kRegAddr, 0, 1 + in.Next() % 15)}, Reg()}, 0, pred);
            break;
        case 14: Op(kOpDsx, {D(15), Reg()}, 0, pred); break;
        case 15: Op(kOpDsy, {D(15), Reg()}, 0, pred); break;
        case 16: Op(kOpRcp, {D(15), Reg()}, 0, pred); break;
        case 17: Op(kOpRsq, {D(15), Reg()}, 0, pred); break;
        case 18: Op(kOpExp, {D(15), Reg()}, 0, pred); break;
        case 19: Op(kOpLog, {D(15), Reg()}, 0, pred); break;
        case 20: Op(kOpPow, {D(15), Reg(), Reg()}, 0, pred); break;
        case 21:
            if (pixel || vmajor >= 3) Op(kOpSinCos, {D(3), Reg()}, 0, pred);
            else Op(kOpSinCos, {D(3), Reg(), {Src(kRegConst, 4)}, {Src(kRegConst, 5)}}, 0, pred);
            break;
        case 22: Op(kOpDp3, {D(15), Reg(), Reg()}, 0, pred); break;
        case 23: Op(kOpDp4, {D(15), Reg(), Reg()}, 0, pred); break;
        case 24: Op(kOpDp2Add, {D(15), Reg(), Reg(), Reg()}, 0, pred); break;
        case 25: Op(kOpNrm, {D(15), Reg()}, 0, pred); break;
        case 26: Op(kOpCrs, {D(7), Reg(), Reg()}, 0, pred); break;
        case 27: Op(kOpLit, {D(15), Reg()}, 0, pred); break;
        case 28: {
            static const uint32_t mops[] = {kOpM4x4, kOpM4x3, kOpM3x4, kOpM3x3, kOpM3x2};
            static const uint32_t rows[] = {15, 7, 15, 7, 3};
            unsigned m = in.Next() % 5;
            uint8_t b = in.Next();
            // The rows: consecutive temps or constants from the base.
            uint32_t base = (b & 1) ? Src(kRegTemp, (b >> 1) % (kTemps - 3), Swz(), Mod())
                                    : Src(kRegConst, (b >> 1) % 5, Swz(), Mod());
            Op(mops[m], {D(rows[m]), Reg(), {base}}, 0, pred);
            break;
        }
        case 29: case 30: {
            uint8_t b = in.Next();
            uint32_t sampler = Src(kRegSampler, b & 1, Swz(), kSrcNone);
            unsigned k = (b >> 1) % (v3 ? 5 : 3);
            if (k < 3) {
                uint32_t control = k == 1 ? (kTexLdProject >> kControlShift) : k == 2 ? (kTexLdBias >> kControlShift) : 0;
                Op(kOpTex, {D(15), Reg(), {sampler}}, control);
            } else if (k == 3) {
                Op(kOpTexLdl, {D(15), Reg(), {sampler}});
            } else {
                Op(kOpTexLdd, {D(15), Reg(), {sampler}, Reg(), Reg()});
            }
            break;
        }
        case 31: {
            uint8_t b = in.Next();
            uint32_t mask = (b & 15) ? (b & 15) : 7;
            uint32_t reg = (b & 16) ? Dst(v3 ? kRegInput : kRegTexture, (b >> 5) % kInputs, mask)
                                    : Dst(kRegTemp, (b >> 5) % kTemps, mask);
            Op(kOpTexKill, {{reg}});
            break;
        }
        default: Op(kOpDst, {D(15), Reg(), Reg()}, 0, pred); break;
        }
    }

    // A condition's operands: one component of each.
    std::vector<uint32_t> Scalar() {
        std::vector<uint32_t> r = Reg();
        r[0] = (r[0] & ~kSwizzleMask) | (uint32_t(in.Next() & 3) * 0x55u) << kSwizzleShift;
        return r;
    }
    std::vector<uint32_t> PredSrc() {
        return {Src(kRegPredicate, 0, uint32_t(in.Next() & 3) * 0x55u, (in.Next() & 1) ? kSrcNot : kSrcNone)};
    }

    // Statements up to `budget` operations, nested to `depth`.
    void Block(unsigned budget, unsigned depth) {
        unsigned count = in.Next() % (budget + 1);
        for (unsigned k = 0; k < count && ops < 160; ++k) {
            uint8_t pick = Flow() ? in.Next() % 16 : 0;
            if (depth == 0 && pick >= 8) pick = 0;
            if (runtimeLoop && (pick == 10 || pick == 11 || pick == 14)) pick = 0;
            switch (pick) {
            case 8: case 9: { // if b#, if p0, ifc
                uint8_t b = in.Next();
                if (b % 3 == 0 || !Extended()) Op(kOpIf, {{Src(kRegConstBool, b / 3 % 3)}});
                else if (b % 3 == 1) Op(kOpIf, {PredSrc()});
                else Op(kOpIfc, {Scalar(), Scalar()}, Cmp());
                Block(budget / 2, depth - 1);
                if (in.Next() & 1) {
                    Op(kOpElse, {});
                    Block(budget / 2, depth - 1);
                }
                Op(kOpEndIf, {});
                break;
            }
            case 10: case 11: { // loop aL, i# / rep i#: i2, i3 only outermost, with a short body
                uint8_t b = in.Next();
                uint32_t reg = b & 1;
                bool runtime = loops == 0 && !inSub && (b & 2);
                if (runtime) reg += 2;
                bool rep = (b & 4) != 0;
                if (rep) Op(kOpRep, {{Src(kRegConstInt, reg)}});
                else Op(kOpLoop, {{Src(kRegLoop, 0)}, {Src(kRegConstInt, reg)}});
                ++loops;
                bool was = runtimeLoop;
                runtimeLoop |= runtime;
                Block(runtime ? 6 : budget / 2, runtime ? 1 : depth - 1);
                runtimeLoop = was;
                --loops;
                Op(rep ? kOpEndRep : kOpEndLoop, {});
                break;
            }
            case 12: // break, breakc, break_pred
                if (!loops) {
                    One();
                    break;
                }
                switch (in.Next() % 3) {
                case 0: Op(kOpBreak, {}); break;
                case 1: Op(kOpBreakc, {Scalar(), Scalar()}, Cmp()); break;
                default:
                    if (Extended()) Op(kOpBreakP, {PredSrc()});
                    else Op(kOpBreakc, {Scalar(), Scalar()}, Cmp());
                }
                break;
            case 13: // setp
                if (!Extended()) {
                    One();
                    break;
                }
                Op(kOpSetP, {{Dst(kRegPredicate, 0, 1 + in.Next() % 15)}, Reg(), Reg()}, Cmp());
                break;
            case 14: { // call l0 / callnz l1, b#
                if (inSub) {
                    One();
                    break;
                }
                uint8_t b = in.Next();
                if (b & 1) Op(kOpCall, {{Src(kRegLabel, 0)}});
                else Op(kOpCallNz, {{Src(kRegLabel, 1)}, {Src(kRegConstBool, b / 2 % 3, kSwizzleIdentity, (b & 8) ? kSrcNot : kSrcNone)}});
                break;
            }
            default: One();
            }
        }
    }

    void Body() {
        if (!Flow()) {
            Block(32, 0);
            return;
        }
        Block(24, 3);
    }

    // Subroutines l0 and l1 after the main program (each called or not).
    void Subroutines() {
        if (!Flow()) return;
        Op(kOpRet, {});
        inSub = true;
        for (uint32_t l = 0; l < 2; ++l) {
            Op(kOpLabel, {{Src(kRegLabel, l)}});
            Block(6, 2);
            Op(kOpRet, {});
        }
        inSub = false;
    }

    unsigned Outputs(bool* depth) {
        if (Vertex()) {
            static const uint32_t pre3[][2] = {{kRegRastOut, kRastPosition}, {kRegTexCrdOut, 0}, {kRegAttrOut, 0}};
            for (unsigned k = 0; k < 3; ++k) {
                uint32_t d = vmajor >= 3 ? Dst(kRegOutput, k) : Dst(pre3[k][0], pre3[k][1]);
                Op(kOpMov, {{d}, {Src(kRegTemp, in.Next() % kTemps, Swz(), kSrcNone)}});
            }
            *depth = false;
            Subroutines();
            t.push_back(kEndToken);
            return 0;
        }
        unsigned targets = 1 + in.Next() % 4;
        for (unsigned k = 0; k < targets; ++k)
            Op(kOpMov, {{Dst(kRegColorOut, k)}, {Src(kRegTemp, in.Next() % kTemps, Swz(), kSrcNone)}});
        *depth = (in.Next() & 3) == 0;
        if (*depth) Op(kOpMov, {{Dst(kRegDepthOut, 0, kWriteX)}, {Src(kRegTemp, in.Next() % kTemps, Swz(), kSrcNone)}});
        Subroutines();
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

// The calling thread's workspace filled with a value no program makes, so
// that a machine reading a register nobody wrote shows.
void Poison() {
    const uint32_t slots = mvsh::vm::kSlotConst + 256;
    float* ws = mvsh::vm::Workspace(slots);
    for (size_t k = 0; k < size_t(slots) * mvsh::vm::kSlotFloats; ++k) ws[k] = 7654321.0f;
    // The one slot a workspace keeps at zero for good.
    std::memset(ws + size_t(mvsh::vm::kSlotZero) * mvsh::vm::kSlotFloats, 0, mvsh::vm::kSlotFloats * sizeof(float));
}

[[noreturn]] void Differ(const std::vector<DWORD>& tokens, const char* what, unsigned q, unsigned p, unsigned k,
                         float interpreted, float compiled) {
    std::fprintf(stderr,
                 "Compiled and interpreted programs differ: %s, quad %u pixel %u component %u: %a (interpreter) "
                 "against %a\n",
                 what, q, p, k, double(interpreted), double(compiled));
    std::fprintf(stderr, "tokens:");
    for (DWORD t : tokens) std::fprintf(stderr, " %08x", unsigned(t));
    std::fprintf(stderr, "\n");
    std::abort();
}

// A run's constants (static in the callers: too large for a fuzzing
// thread's stack): the float rows past the program's literals, the loop
// counters i2 and i3, and the booleans b1 and b2, from the input.
struct RunConstants {
    float f[mvd3d9::kVertexConstantsF][4];
    int i[mvd3d9::kConstantsI][4];
    BOOL b[mvd3d9::kConstantsB];
};
mvd3d9::ShaderConstants ReadConstants(Bytes& in, RunConstants& k) {
    for (auto& r : k.f)
        for (float& v : r) v = 0;
    for (unsigned r = kLiterals; r < kConsts; ++r)
        for (float& v : k.f[r]) v = in.Value();
    for (auto& r : k.i)
        for (int& v : r) v = 0;
    for (unsigned r = 2; r < 4; ++r)
        k.i[r][0] = in.Next() % 5, k.i[r][1] = int(in.Next() % 8) - 2, k.i[r][2] = int(in.Next() % 3) - 1;
    for (BOOL& v : k.b) v = 0;
    for (unsigned r = 1; r < 3; ++r) k.b[r] = in.Next() & 1;
    return {k.f, k.i, k.b};
}

const DWORD kAddresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER,
                            D3DTADDRESS_MIRRORONCE, 0};

// The states a draw sets on a unit, from the input.
void UnitStates(mvd3d9::SamplerUnit& u, Bytes& in) {
    static const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR};
    uint8_t b = in.Next();
    u.addressU = kAddresses[b % 6];
    u.addressV = kAddresses[(b / 6) % 6];
    b = in.Next();
    u.magFilter = filters[b & 1];
    u.minFilter = filters[(b >> 1) & 1];
    u.mipFilter = ((b >> 2) & 3) == 0 ? D3DTEXF_NONE : ((b >> 2) & 3) == 1 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    u.maxMipLevel = (b >> 4) & 3;
    u.lodBias = (b >> 6) == 0 ? 0.0f : (b >> 6) == 1 ? 0.5f : (b >> 6) == 2 ? -1.0f : in.Value();
    for (float& v : u.border) v = in.Value();
}

// Unit s as a cube (faces of the float copy: 8, 4, 2 or 6, 3, 1 texels a
// side for s0, 4 or 3 or 5 alone for s1) or a volume (4x4x4, 2x2x2, 1x1x1 or
// 3x3x3, 1x1x1, 1x1x1 for s0; 4x2x3 or 3x2x5 alone for s1), set up as a draw
// sets up these textures' units.
void ShapedUnit(mvd3d9::SamplerUnit& u, unsigned s, bool cube, uint8_t shape, float (&faces)[3][6][8 * 8 * 4],
                float (&texels)[3][8 * 8 * 4], Bytes& in) {
    using mvd3d9::SamplerUnit;
    const bool odd = shape & 1, other = shape & 2;
    u.kind = cube ? SamplerUnit::kCube : SamplerUnit::kVolume;
    u.levels = s == 0 ? 3 : 1;
    for (unsigned l = 0; l < u.levels; ++l) {
        SamplerUnit::Level& lv = u.level[l];
        if (cube) {
            lv.w = lv.h = s == 0 ? (odd ? (l == 0 ? 6 : l == 1 ? 3 : 1) : 8 >> l) : odd ? (other ? 5 : 3) : 4;
            lv.d = 1;
            for (unsigned f = 0; f < 6; ++f) lv.texels[f] = faces[l][f];
        } else {
            if (s == 0) {
                lv.w = lv.h = lv.d = odd ? (l == 0 ? 3 : 1) : 4 >> l;
            } else {
                lv.w = odd ? 3 : 4;
                lv.h = 2;
                lv.d = odd ? 5 : 3;
            }
            lv.texels[0] = texels[l];
        }
        lv.data = reinterpret_cast<const uint8_t*>(lv.texels[0]);
        lv.rowPitch = size_t(lv.w) * 16;
    }
    UnitStates(u, in);
    if (!cube) u.addressW = kAddresses[in.Next() % 6];
    mvd3d9::PrepareSampler(u);
}

// Runs a vertex program of `count` vertices on both machines and compares every output.
void CompareVertices(const std::vector<DWORD>& tokens, Bytes& in) {
    using namespace mvd3d9;
    std::unique_ptr<VertexProgram> ref(mvsh::Interpreter()->CreateVertexProgram(tokens.data(), tokens.size()));
    if (!ref) return;
    std::unique_ptr<VertexProgram> jit(mvsh::CompiledMachine()->CreateVertexProgram(tokens.data(), tokens.size()));
    if (!jit) {
        std::fprintf(stderr, "The compiling machine refused a vertex program the interpreter takes\n");
        std::abort();
    }
    mvsh::jit::WaitForCompiles(); // its routine, made on the compile thread
    if (mvsh::CompiledAvailable() && !mvsh::jit::IsCompiled(jit.get())) {
        std::fprintf(stderr, "A vertex program of the compiled grammar was not compiled\n");
        std::abort();
    }
    if (ref->OutputMask() != jit->OutputMask() || ref->InputCount() != jit->InputCount()) std::abort();
    static RunConstants constants;
    const ShaderConstants c = ReadConstants(in, constants);
    const unsigned count = 1 + in.Next() % 70;
    static float inputs[70][kMaxVertexInputs][4];
    for (unsigned k = 0; k < count; ++k)
        for (auto& r : inputs[k])
            for (float& v : r) v = in.Value();
    static VertexOutput a[70], z[70];
    std::memset(a, 0, sizeof a);
    std::memset(z, 0, sizeof z);
    Poison();
    ref->Run(c, inputs, a, count);
    Poison();
    jit->Run(c, inputs, z, count);
    for (unsigned k = 0; k < count; ++k) {
        const float* x = reinterpret_cast<const float*>(&a[k]);
        const float* y = reinterpret_cast<const float*>(&z[k]);
        for (size_t f = 0; f < sizeof(VertexOutput) / sizeof(float); ++f)
            if (!Same(x[f], y[f])) Differ(tokens, "vertex output", k, unsigned(f / 4), unsigned(f % 4), x[f], y[f]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mvd3d9;
    Bytes in(data, size);
    uint8_t first = in.Next();
    Gen g{in, (first & 1) != 0};
    switch ((first >> 1) & 7) {
    case 4: case 5: g.kind = Kind::PixelFlow; g.v3 = true; break;
    case 6: g.kind = Kind::Vertex; g.vmajor = 1 + (first >> 4) % 3; break;
    case 7: g.kind = Kind::Vertex; g.vmajor = 3; break;
    default: break;
    }
    if (!g.Vertex())
        for (unsigned s = 0; s < 2; ++s) {
            const unsigned t = (first >> (4 + 2 * s)) & 3; // 2D twice as often
            g.textureType[s] = t == 1 ? kTextureCube : t == 2 ? kTextureVolume : kTexture2D;
        }
    float lit[kLiterals][4];
    for (auto& r : lit)
        for (float& v : r) v = in.Value();
    g.Header(lit);
    g.Body();
    bool depth = false;
    unsigned targets = g.Outputs(&depth);
    const std::vector<DWORD>& tokens = g.t;
    if (g.Vertex()) {
        CompareVertices(tokens, in);
        return 0;
    }
    std::unique_ptr<PixelProgram> ref(mvsh::Interpreter()->CreatePixelProgram(tokens.data(), tokens.size()));
    if (!ref) return 0; // a combination the decoder refuses (it has its own target)
    std::unique_ptr<PixelProgram> jit(mvsh::CompiledMachine()->CreatePixelProgram(tokens.data(), tokens.size()));
    if (!jit) {
        std::fprintf(stderr, "The compiling machine refused a program the interpreter takes\n");
        std::abort();
    }
    mvsh::jit::WaitForCompiles(); // its first routine, made on the compile thread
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
                                          TexelLayout::kA8,      TexelLayout::kL8,      TexelLayout::kA8L8,
                                          TexelLayout::kArgb10,  TexelLayout::kAbgr10};
    static const unsigned layoutBytes[] = {16, 4, 4, 4, 8, 8, 1, 1, 2, 4, 4};
    constexpr unsigned kShapes = 1 + sizeof layouts / sizeof layouts[0];
    SamplerUnit units[2];
    // A cube's faces: the level's texels, turned by 37 floats a face.
    static float faces[3][6][8 * 8 * 4];
    for (unsigned l = 0; l < 3; ++l)
        for (unsigned f = 0; f < 6; ++f)
            for (unsigned k = 0; k < 8 * 8 * 4; ++k) faces[l][f][k] = texels[l][(k + 37 * f) % (8 * 8 * 4)];
    for (unsigned s = 0; s < 2; ++s) {
        SamplerUnit& u = units[s];
        const uint8_t shape = in.Next();
        if (g.textureType[s] != kTexture2D) {
            ShapedUnit(u, s, g.textureType[s] == kTextureCube, shape, faces, texels, in);
            continue;
        }
        // 0: the float copy, unprepared (the general path); then layouts[n - 1], prepared.
        const unsigned layout = shape % kShapes;
        const bool odd = (shape / kShapes) & 1, pad = (shape / (2 * kShapes)) & 1;
        u.levels = s == 0 ? 3 : 1;
        for (unsigned l = 0; l < u.levels; ++l) {
            SamplerUnit::Level& lv = u.level[l];
            lv.texels[0] = texels[l];
            if (s == 0) {
                lv.w = lv.h = odd ? (l == 0 ? 6 : l == 1 ? 3 : 1) : 8 >> l;
            } else {
                lv.w = odd ? 3 + 2 * ((shape / (4 * kShapes)) & 1) : 4;
                lv.h = odd ? 2 + ((shape / (4 * kShapes)) & 1) : 2;
            }
            lv.d = 1;
            if (layout) {
                const unsigned tb = layoutBytes[layout - 1];
                lv.rowPitch = size_t(lv.w) * tb + (pad ? 4 : 0);
                lv.data = layout == 1 && !pad ? reinterpret_cast<const uint8_t*>(texels[l]) : bytes[s][l];
            }
        }
        UnitStates(u, in);
        if (layout) {
            u.layout = layouts[layout - 1];
            PrepareSampler(u);
        }
    }
    const SamplerUnit* samplers[kMaxSamplers] = {&units[0], &units[1]};

    static RunConstants constants;
    const ShaderConstants c = ReadConstants(in, constants);

    static float v[kBatchQuads][4][kVaryingCount][4];
    static float pos[kBatchQuads][4][4];
    const uint8_t batch = in.Next();
    unsigned quads = 1 + batch % kBatchQuads;
    // Half the batches have each quad's pixels near its first (steps of a
    // whole coordinate at most, some infinite or NaN): levels of detail of a few
    // texels, where the choice of level and a cube's seams show.
    const bool near = (batch / kBatchQuads) & 1;
    for (unsigned q = 0; q < quads; ++q)
        for (unsigned p = 0; p < 4; ++p) {
            for (unsigned k = 0; k < kVaryingCount; ++k)
                for (unsigned c = 0; c < 4; ++c) {
                    const float x = in.Value();
                    v[q][p][k][c] = near && p ? v[q][0][k][c] + x / 16 : x;
                }
            pos[q][p][0] = float(q * 2 + (p & 1)) + 0.5f;
            pos[q][p][1] = float(p >> 1) + 0.5f;
        }
    PixelBatch b{quads, v, pos, true};
    static PixelOutput a[kBatchQuads][4], z[kBatchQuads][4];
    std::memset(a, 0, sizeof a);
    std::memset(z, 0, sizeof z);
    Poison();
    ref->Run(c, samplers, b, a);
    // The first run meets the units' states (the program's first routine runs
    // it and queues their routine), the second runs their routine.
    for (int made = 0; made < 2; ++made) {
        if (made) mvsh::jit::WaitForCompiles();
        std::memset(z, 0, sizeof z);
        Poison();
        jit->Run(c, samplers, b, z);
        for (unsigned q = 0; q < quads; ++q)
            for (unsigned p = 0; p < 4; ++p) {
                for (unsigned t = 0; t < targets; ++t)
                    for (unsigned k = 0; k < 4; ++k)
                        if (!Same(a[q][p].color[t][k], z[q][p].color[t][k]))
                            Differ(tokens, kTargetNames[t], q, p, k, a[q][p].color[t][k], z[q][p].color[t][k]);
                if (depth && !Same(a[q][p].depth, z[q][p].depth))
                    Differ(tokens, "depth", q, p, 0, a[q][p].depth, z[q][p].depth);
                if (a[q][p].discard != z[q][p].discard)
                    Differ(tokens, "discard", q, p, 0, float(a[q][p].discard), float(z[q][p].discard));
            }
    }
    return 0;
}
