// The shader-function compiler: parses struct, typedef and function
// declarations, and compiles an entry function for a vertex or pixel profile
// into shader tokens. Calls are inlined, loops unrolled (or, when their
// count is not known or their unrolled form does not fit, run by rep with
// the values they change carried in registers across iterations) and
// branches flattened into selects; values live in virtual registers until
// dead code is dropped, copies are propagated and the survivors are packed
// into the profile's temporaries.
#include "compat/d3dx9/effect_lang.h"
#include "compat/d3dx9/shader_tokens.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>
#include <unordered_map>

namespace mvfx {
namespace {

// An index literal as the integer it names: floored and limited to the int
// range (where it is out of range either way); NaN names no element.
int IndexOf(float literal)
{
    const float k = std::floor(literal);
    // Only NaN differs from itself. The -1 it yields fails the k < 0 test that the callers make
    // before they index anything.
    if (!(k == k))
        return -1;
    // Converting an out-of-range float to int is undefined in C++, so both ends are clamped first.
    // 2147483648 is 2^31 and exact as a float; the largest float below it still converts.
    if (k >= 2147483648.0f)
        return INT_MAX;
    if (k < -2147483648.0f)
        return INT_MIN;
    return int(k);
}

using namespace mvsh;

// Inline compares this with callStack_, which holds the entry function too, so 31 calls can be
// open below the entry at one time.
constexpr int kMaxInlineDepth = 32;
// Bounds the recursion of nested expressions and statements.
constexpr int kMaxNesting = 128;
// The message in For spells this number out, so the two must change together.
constexpr int kMaxUnroll = 1024;
// The most iterations a rep loop runs.
constexpr int kMaxRep = 255;
// Push tests this against the list before dead code is dropped. It bounds the memory and time of
// the passes; the profile's own, much smaller limits are tested in FinishOnce.
constexpr size_t kMaxInstructions = 1u << 16;
// Bounds the compile-time work of nested loops, call trees and large arrays.
constexpr uint64_t kMaxWork = 1u << 22;
const char kTooComplex[] = "shader function too complex to compile (loops are unrolled and calls inlined)";
// The work charged so far by the compile running on this thread (or the last one).
thread_local uint64_t tLastWork = 0;
// The most numbers, vectors and matrices a struct holds, nested structs
// counted member by member: every value of it is built one of them at a time.
constexpr uint64_t kMaxStructLeaves = 4096;

// Int and Bool values live in the same float registers and float literals as Float. The kind
// steers conversions, overload costs and result types, not where a value is stored.
enum class B : uint8_t { Float, Int, Bool, Void, Struct, Sampler, Other };

// The default is a scalar float. A vector is one row of cols components, so a float1x3 behaves as
// a float3, and only rows > 1 makes a matrix. An array of vectors has arr set and is then no
// longer Numeric().
struct Ty {
    B b = B::Float;
    int rows = 1, cols = 1;
    int st = -1;  // struct index
    int tex = 0;  // samplers: texture type
    int arr = 0;  // array elements (locals and statics)
    int Comps() const { return rows * cols; }
    bool Matrix() const { return rows > 1; }
    bool Numeric() const { return (b == B::Float || b == B::Int || b == B::Bool) && arr == 0; }
};

// Gives "struct" without the struct's name, because it has no access to the struct table;
// Impl::TypeText adds the name.
std::string TypeName(const Ty& t) {
    std::string base = t.b == B::Int ? "int" : t.b == B::Bool ? "bool" : t.b == B::Void ? "void"
                       : t.b == B::Sampler ? "sampler" : t.b == B::Struct ? "struct" : "float";
    if (t.b == B::Void || t.b == B::Sampler || t.b == B::Struct) return base;
    if (t.rows > 1) return base + std::to_string(t.rows) + "x" + std::to_string(t.cols);
    return t.cols > 1 ? base + std::to_string(t.cols) : base;
}

struct Member {
    std::string name, semantic;
    Ty ty;
    bool rowMajor = false; // a matrix member's packing in parameters
};
struct StructDef {
    std::string name;
    std::vector<Member> members;
    uint64_t leaves = 0; // its numbers, vectors and matrices, nested structs flattened
};

struct FnParam {
    std::string name, semantic;
    Ty ty;
    bool in = true, out = false, uniform = false;
};
struct FnDef {
    std::string name, semantic;
    Ty ret;
    std::vector<FnParam> params;
    // Bodies are kept as token ranges and compiled afresh at each call, so a change to how
    // statements are parsed also changes every inlined copy.
    size_t body = 0, end = 0; // token range of the body, braces included
    Tok at;                   // where it is defined
};

// Where a value lives.
enum class K : uint8_t { Temp, Reg, Const, Lit };

// One register's worth of a value: up to four components picked by a swizzle.
struct Opd {
    K k = K::Lit;
    uint32_t a = 0, b = 0; // Temp: vreg; Reg: type, number; Const: parameter, register offset
    uint8_t sw[4] = {0, 1, 2, 3};
    uint8_t n = 1;
    // abs applies before neg, so both together mean -|x|. ApplyMod and ModOf rely on the same
    // order.
    bool neg = false, abs = false;
    float lit[4] = {0, 0, 0, 0}; // Lit: the values, component by component
    int rel = -1;                // Const: register offset added from this index (vertex shaders)
};

// Two operands are the same when they are sure to read the same bits. Callers use this to leave
// out selects and to find which variables changed, so answering true wrongly would lose an
// assignment.
bool Same(const Opd& x, const Opd& y) {
    if (x.k != y.k || x.n != y.n || x.neg != y.neg || x.abs != y.abs) return false;
    for (int i = 0; i < x.n; ++i) {
        // Literals are compared by bits: 0 and -0 count as different, while a NaN equals itself. A
        // float comparison would get both of those the other way round.
        if (x.k == K::Lit ? std::memcmp(&x.lit[i], &y.lit[i], 4) != 0 : x.sw[i] != y.sw[i]) return false;
    }
    // For literals the register fields mean nothing and are not compared.
    return x.k == K::Lit || (x.a == y.a && x.b == y.b && x.rel == y.rel);
}

// The lanes past n stay 0, and n is what tells readers how many of them count.
Opd LitN(float f, int n) {
    Opd o;
    o.n = uint8_t(n);
    for (int i = 0; i < n; ++i) o.lit[i] = f;
    return o;
}

// A value: one operand for scalars and vectors, one per register for
// matrices (columns, or rows when rowsLayout), members for structs,
// elements for arrays; samplers and parameter arrays refer to their parameter.
struct Val {
    // A number uses r, a struct or a local array uses m, and a sampler or an array parameter not
    // yet expanded only has param set. Code that indexes r[0] must first know that the value is
    // numeric.
    Ty ty;
    std::vector<Opd> r;
    bool rowsLayout = false;
    std::vector<Val> m;
    int param = -1;
};

// The type is not compared, only where the value lives. Callers compare two states of one
// variable, where the type cannot differ.
bool Same(const Val& x, const Val& y) {
    if (x.r.size() != y.r.size() || x.m.size() != y.m.size() || x.rowsLayout != y.rowsLayout || x.param != y.param)
        return false;
    for (size_t i = 0; i < x.r.size(); ++i)
        if (!Same(x.r[i], y.r[i])) return false;
    for (size_t i = 0; i < x.m.size(); ++i)
        if (!Same(x.m[i], y.m[i])) return false;
    return true;
}

// Instruction sources and destinations at register level: a swizzle per lane.
struct Src {
    // Unlike an operand, which counts components, a source is indexed by lane: sw[l] or lit[l] is
    // what lane l of the instruction reads. ToSrc makes the change.
    K k = K::Temp;
    uint32_t a = 0, b = 0;
    uint8_t sw[4] = {0, 1, 2, 3};
    uint8_t mod = kSrcNone;
    float lit[4] = {0, 0, 0, 0}; // Lit: value of each lane
    int rel = -1;                // relative to a0.x, loaded from that index
};

struct Ins {
    uint32_t op = kOpMov, ctrl = 0;
    int dk = 0;           // 0 temp, 1 register, 2 none
    // The meaning of da depends on dk: a virtual register number when dk is 0, a register type
    // when it is 1. Passes that index tables by da must test dk first.
    uint32_t da = 0, db = 0; // temp: vreg; register: type, number
    uint8_t mask = 0xF;
    bool sat = false;
    uint8_t ns = 0;
    Src s[4];
    // The passes flag instructions instead of erasing them, because their tables hold indices into
    // the list. Any loop over the list therefore has to skip dead entries.
    bool dead = false;
    uint32_t count = 0; // rep: iterations
};

// Passes treat these as barriers: nothing may be moved across them, since the code between a rep
// and its endrep may run many times or be left early.
bool IsFlowOp(uint32_t op) { return op == kOpRep || op == kOpEndRep || op == kOpBreak || op == kOpBreakc; }

enum class LC { CW, Scalar, Pos };
// The class decides how swizzles relate to the write mask. CW: destination lane l reads source
// lane l. Scalar: one component is read and the result goes to each lane written. Pos: fixed
// source positions are read whatever the mask is.
LC ClassOf(uint32_t op) {
    switch (op) {
    case kOpMov: case kOpAdd: case kOpMul: case kOpMad: case kOpMin: case kOpMax: case kOpSlt: case kOpSge:
    case kOpCmp: case kOpLrp: case kOpFrc: case kOpAbs: case kOpMova: case kOpDsx: case kOpDsy:
        return LC::CW;
    case kOpRcp: case kOpRsq: case kOpExp: case kOpLog: case kOpPow:
        return LC::Scalar;
    default:
        return LC::Pos;
    }
}

// Register lanes source `i` of `in` reads when the instruction writes `live`.
uint8_t ReadLanes(const Ins& in, int i, uint8_t live) {
    // The answer is in register lanes, after the swizzle. For an add writing .xy with source
    // swizzle .zwxx, live is 0x3 and the result is z and w, 0xC.
    const Src& s = in.s[i];
    auto lanes = [&](int n) {
        uint8_t m = 0;
        for (int l = 0; l < n; ++l) m |= uint8_t(1u << s.sw[l]);
        return m;
    };
    switch (ClassOf(in.op)) {
    case LC::CW: {
        uint8_t m = 0;
        for (int l = 0; l < 4; ++l)
            if (live & (1u << l)) m |= uint8_t(1u << s.sw[l]);
        return m;
    }
    case LC::Scalar: return uint8_t(1u << s.sw[0]);
    default: break;
    }
    switch (in.op) {
    case kOpDp3: case kOpNrm: case kOpCrs: return lanes(3);
    case kOpDp2Add: return i < 2 ? lanes(2) : lanes(1);
    case kOpSinCos: return i == 0 ? uint8_t(1u << s.sw[0]) : lanes(4);
    // texkill names a whole register without a swizzle, so its mask already is the set of lanes
    // read.
    case kOpTexKill: return in.mask;
    default: return lanes(4);
    }
}

struct Profile {
    bool pixel;
    uint32_t major, minor; // minor: 0, or 1 ('a') / 2 ('b'); vs_1_1 is major 1, minor 1
    // texInstructions is 0 for profiles whose arithmetic and texture instructions share one limit;
    // FinishOnce branches on that.
    int temps, consts, instructions, texInstructions, samplers;
    bool ps2() const { return pixel && major == 2; }
    bool sm3() const { return major >= 3; }
    bool vs11() const { return !pixel && major == 1; }
    bool extA() const { return major == 2 && minor == 1; }
    // rep loops: the vertex profiles from 2_0, ps_2_a and ps_3_0.
    bool Rep() const { return (!pixel && major >= 2) || sm3() || extA(); }
    // break_comp: vs_2_a, ps_2_a and the 3_0 profiles.
    bool DynamicFlow() const { return sm3() || extA(); }
    std::string Name() const {
        return std::string(pixel ? "ps_" : "vs_") + char('0' + major) + "_" +
               (major == 2 && minor == 1 ? "a" : minor == 2 ? "b" : std::string(1, char('0' + minor)));
    }
};

Profile MakeProfile(bool pixel, uint32_t major, uint32_t minor) {
    // These values fit the 2_x vertex profiles, and each branch below overrides what differs.
    // Field order matters here, as this is an aggregate initialisation.
    Profile p{pixel, major, minor, 12, 256, 256, 0, 0};
    if (pixel) {
        if (major == 2) {
            p.consts = 32;
            p.samplers = 16;
            // Only ps_2_0 counts texture instructions separately: 64 arithmetic and 32 texture
            // slots. The extended forms share 512 and differ in temporaries, 22 for 'a' and 32 for
            // 'b'.
            if (minor == 0) {
                p.instructions = 64;
                p.texInstructions = 32;
            } else {
                p.temps = minor == 1 ? 22 : 32;
                p.instructions = 512;
            }
        } else {
            p.temps = 32;
            p.consts = 224;
            p.instructions = 512;
            p.samplers = 16;
        }
    } else if (major >= 3) {
        p.temps = 32;
        p.instructions = 512;
        p.samplers = 4;
    } else if (major == 1) {
        p.consts = 96;
        p.instructions = 128;
    }
    return p;
}

struct Semantic {
    uint32_t usage = 0, index = 0;
    bool vpos = false, vface = false;
};

bool ParseSemantic(const std::string& s, Semantic* out) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] >= '0' && s[n - 1] <= '9') --n;
    std::string name = s.substr(0, n);
    uint32_t index = n < s.size() ? uint32_t(std::min(15, std::atoi(s.c_str() + n))) : 0;
    if (n < s.size() && s.size() - n > 2) return false;
    static const std::pair<const char*, uint32_t> kNames[] = {
        {"POSITION", kUsagePosition}, {"SV_POSITION", kUsagePosition}, {"BLENDWEIGHT", kUsageBlendWeight},
        {"BLENDINDICES", kUsageBlendIndices}, {"NORMAL", kUsageNormal}, {"PSIZE", kUsagePointSize},
        {"TEXCOORD", kUsageTexCoord}, {"TANGENT", kUsageTangent}, {"BINORMAL", kUsageBinormal},
        {"POSITIONT", kUsagePositionT}, {"COLOR", kUsageColor}, {"SV_TARGET", kUsageColor}, {"FOG", kUsageFog},
        {"DEPTH", kUsageDepth}, {"SV_DEPTH", kUsageDepth}};
    for (auto& k : kNames)
        if (strcasecmp(k.first, name.c_str()) == 0) {
            *out = {k.second, index};
            return true;
        }
    if (strcasecmp(name.c_str(), "VPOS") == 0) { out->vpos = true; return true; }
    if (strcasecmp(name.c_str(), "VFACE") == 0) { out->vface = true; return true; }
    return false;
}

uint32_t BitsOf(float f) { return FloatBits(f); }

// Stands for an input no register holds (see Impl::unread_).
constexpr uint32_t kRegUnread = 0xFFFF;

// Constant registers of one element of a parameter.
uint32_t RegsOf(const Value& d) {
    // Works on one element and multiplies members by their own counts, so a struct of a float4x4
    // held in four registers and a float3 takes five. ParamRegs steps through members in the same
    // order and must agree with this.
    if (d.cls != D3DXPC_STRUCT) return RegistersOf(d);
    uint32_t n = 0;
    for (const Value& m : d.members) n += RegsOf(m) * m.Count();
    return n;
}

} // namespace

// Declarations are recorded first by Struct, Typedef, Function and Static; Compile then inlines an
// entry function into ins_ and hands it to Finish, which optimises, allocates and writes tokens.
// Parsing and code generation are one pass: each expression method reads tokens at p_ and returns
// a Val, and re-reading tokens from an earlier p_ is how calls and loop iterations are repeated.
// Failures are thrown as Failed.
struct ShaderCompiler::Impl : TokenReader {
    Impl(std::vector<Tok>& toks, size_t& pos, Errors& err, EffectData* e)
        : TokenReader(toks, p_, err), t_(toks), pos_(pos), err_(err), e_(e) {}

    std::vector<Tok>& t_;
    size_t& pos_;
    Errors& err_;
    EffectData* e_;
    // Declarations copy the shared cursor here, work on the copy and write it back at the end, so
    // a declaration that fails does not move the caller's position.
    size_t p_ = 0; // our cursor

    std::vector<StructDef> structs_;
    std::map<std::string, int> structIndex_; // by name
    std::map<std::string, std::string> typedefs_;
    // callStack_ holds pointers into these vectors while a shader is compiled, so no overload may
    // be added during a compile.
    std::map<std::string, std::vector<FnDef>> fns_; // overloads in order of definition
    std::map<std::string, Val> statics_;
    struct Bound {
        // Stage 0 binds for both kinds of shader, 1 for vertex and 2 for pixel, as BoundReg tests.
        int stage;
        uint32_t set, reg;
    };
    std::map<uint32_t, std::vector<Bound>> bound_; // register(...) of parameters
    // Answers the first binding that fits the stage being compiled, so prof_ must be set. A
    // parameter may hold one register in vertex shaders and another in pixel shaders.
    bool BoundReg(uint32_t param, uint32_t set, uint32_t* reg) const {
        auto it = bound_.find(param);
        if (it == bound_.end()) return false;
        for (const Bound& b : it->second)
            if (b.set == set && (b.stage == 0 || b.stage == (prof_.pixel ? 2 : 1))) {
                *reg = b.reg;
                return true;
            }
        return false;
    }
    const std::vector<Packing>* packing_ = nullptr;
    uint32_t opts_ = kOptAll;
    bool keepNumbers_ = false; // the lane allocator keeps registers holding numbers for their next takers
    // Answers only for a single number: arrays fail the Numeric() test, matrices have several
    // operands and vectors have n above 1.
    bool Constant(const std::string& name, double* value) const {
        auto it = statics_.find(name);
        if (it == statics_.end() || !it->second.ty.Numeric() || it->second.r.size() != 1) return false;
        const Opd& o = it->second.r[0];
        if (o.k != K::Lit || o.n != 1) return false;
        *value = Comp(o, 0);
        return true;
    }

    // ---- per compile ----
    Profile prof_{};
    std::vector<Ins> ins_;
    // The next unused virtual register. Numbers are not handed out twice within a compile, not
    // even after Restore drops instructions, so per-register tables of this size cover each one.
    uint32_t vregs_ = 0;
    // A variable is just an entry naming the operands of its current value. Assigning replaces the
    // entry rather than writing a register, so copying the whole vector is enough to remember a
    // state.
    std::vector<std::map<std::string, Val>> scopes_;
    std::vector<const FnDef*> callStack_;
    // pred_ has a meaning only while hasPred_ is set. Assignments ignore it, as If merges them
    // afterwards; it matters for what cannot be merged later: clip, return and break.
    bool hasPred_ = false;
    Opd pred_; // 0/1: whether the current branch runs
    struct InputReg { uint32_t type, num, usage, index, mask; };
    std::vector<InputReg> inputs_;
    struct OutputReg { uint32_t type, num, usage, index, mask; };
    std::vector<OutputReg> outputs_;
    // Inputs that may not be read: the error each gives when a program does.
    struct Unread { std::string msg; Tok at; };
    // An operand of type kRegUnread carries an index into this list. The error is raised only if
    // such a read survives dead-code removal.
    std::vector<Unread> unread_;
    // A sampler is declared with one texture type, so the first use settles it and a different
    // later one is refused.
    std::map<uint32_t, int> samplerTex_; // parameter -> texture type
    // Temporaries that loops write again in every iteration.
    std::set<uint32_t> carried_;
    int loopDepth_ = 0;
    // Inside the body of a loop run by rep: `break` leaves it; the variables
    // that loop carries (none while it is first looked at).
    bool breakable_ = false;
    const std::vector<std::map<std::string, Val>>* breakCarried_ = nullptr;
    bool rollLoops_ = false;     // counted loops run by rep instead of unrolled
    bool overSlots_ = false;     // the last failure was the profile's instruction slots
    bool overLimits_ = false;    // the last failure was one of the profile's limits
    // The token blamed where no closer one is at hand, such as in Push. CompileOnce points it at
    // the profile.
    const Tok* at_ = nullptr;
    uint64_t work_ = 0;
    // The total is published before the limit is tested, so LastShaderWork() also tells how far a
    // refused compile got.
    void Charge(uint64_t n, const Tok& at) {
        work_ += n;
        tLastWork = work_;
        if (work_ > kMaxWork) FailAt(at, kTooComplex);
    }

    // ---- types ----
    std::string Resolve(const std::string& s) const {
        std::string r = s;
        // The step limit ends the walk even if names formed a cycle. Typedef stores resolved
        // names, so one step is the usual case.
        for (int i = 0; i < 16; ++i) {
            auto it = typedefs_.find(r);
            if (it == typedefs_.end()) break;
            r = it->second;
        }
        return r;
    }
    // Struct names are tried before the built-in ones. *t is reset first, so after a false answer
    // the caller's type is not the one it passed in.
    bool TypeOf(const std::string& name, Ty* t) const {
        std::string s = Resolve(name);
        *t = Ty{};
        auto st = structIndex_.find(s);
        if (st != structIndex_.end()) {
            t->b = B::Struct;
            t->st = st->second;
            return true;
        }
        if (s == "void") { t->b = B::Void; return true; }
        if (strcasecmp(s.c_str(), "matrix") == 0) { t->rows = t->cols = 4; return true; }
        if (strcasecmp(s.c_str(), "vector") == 0) { t->cols = 4; return true; }
        static const std::pair<const char*, int> kSamplers[] = {{"sampler", kTexture2D}, {"sampler2D", kTexture2D},
                                                                {"sampler1D", kTexture2D}, {"samplerCUBE", kTextureCube},
                                                                {"sampler3D", kTextureVolume}, {"SamplerState", kTexture2D}};
        for (auto& k : kSamplers)
            if (strcasecmp(s.c_str(), k.first) == 0) { t->b = B::Sampler; t->tex = k.second; return true; }
        static const std::pair<const char*, B> kScalars[] = {
            {"float", B::Float}, {"half", B::Float}, {"double", B::Float}, {"int", B::Int}, {"uint", B::Int}, {"bool", B::Bool}};
        for (auto& sc : kScalars) {
            size_t n = std::strlen(sc.first);
            // Scalar names are matched as prefixes and the rest gives the shape: "float4x3" leaves
            // "4x3", so rows 4 and cols 3, and "float3" leaves cols 3. Any other remainder means
            // this is no type name.
            if (s.compare(0, n, sc.first) != 0) continue;
            std::string rest = s.substr(n);
            t->b = sc.second;
            if (rest.empty()) return true;
            if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') { t->cols = rest[0] - '0'; return true; }
            if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '1' && rest[0] <= '4' && rest[2] >= '1' && rest[2] <= '4') {
                t->rows = rest[0] - '0';
                t->cols = rest[2] - '0';
                return true;
            }
            return false;
        }
        return false;
    }
    // The numbers, vectors and matrices a value of type `t` holds.
    uint64_t Leaves(const Ty& t) const {
        // An array multiplies its element: an array of 8 structs with 3 leaves each counts 24.
        uint64_t n = t.b == B::Struct ? structs_[size_t(t.st)].leaves : 1;
        return n * uint64_t(t.arr ? t.arr : 1);
    }
    static bool SameType(const Ty& a, const Ty& b) {
        return a.b == b.b && a.rows == b.rows && a.cols == b.cols && a.st == b.st && a.tex == b.tex && a.arr == b.arr;
    }
    std::string TypeText(const Ty& t) const {
        return t.b == B::Struct && t.st >= 0 ? structs_[size_t(t.st)].name : TypeName(t);
    }
    std::string Signature(const FnDef& f) const {
        std::string s = TypeText(f.ret) + " " + f.name + "(";
        for (size_t i = 0; i < f.params.size(); ++i) s += (i ? ", " : "") + TypeText(f.params[i].ty);
        return s + ")";
    }
    // How far an argument of type `a` is from parameter type `p`: 0 exact, 1
    // another scalar type, 2 a scalar widened, 4 a value cut to fewer
    // components (plus 1 when the scalar type differs too); -1 when it cannot convert.
    static int ArgCost(const Ty& a, const Ty& p) {
        // Structs and samplers have no partial fit: either the same type or no conversion.
        if (p.b == B::Struct || p.b == B::Sampler || a.b == B::Struct || a.b == B::Sampler)
            return SameType(a, p) ? 0 : -1;
        if (!a.Numeric() || !p.Numeric()) return -1;
        // The tests run from closest to loosest. int4 to int4 is 0, int4 to float4 is 1, int to
        // float3 is 2 + 1 = 3, and int4 to float3 is 4 + 1 = 5.
        int base = a.b == p.b ? 0 : 1;
        if (a.rows == p.rows && a.cols == p.cols) return base;
        if (a.Comps() == 1) return 2 + base;
        if (p.Matrix()) return a.Matrix() && a.rows >= p.rows && a.cols >= p.cols ? 4 + base : -1;
        if (a.Matrix()) return a.Comps() == p.Comps() ? 4 + base : -1;
        return a.cols >= p.cols ? 4 + base : -1;
    }
    // The overload of `name` a call with these arguments takes: the one at
    // least as close in every argument and closer in one than each other.
    const FnDef& Overload(const std::string& name, const std::vector<std::pair<Val, Tok>>& args, const Tok& at) {
        const std::vector<FnDef>& all = fns_[name];
        // A lone function is taken without looking at the arguments. Inline then checks their
        // number and Convert their types, which gives more exact messages than "no overload".
        if (all.size() == 1) return all[0];
        std::vector<std::pair<const FnDef*, std::vector<int>>> fits;
        for (const FnDef& f : all) {
            if (f.params.size() != args.size()) continue;
            std::vector<int> cost;
            for (size_t i = 0; i < args.size(); ++i) {
                int c = ArgCost(args[i].first.ty, f.params[i].ty);
                // Leaves the cost list shorter than the arguments, and the size test after the
                // loop reads that as "does not fit".
                if (c < 0) break;
                cost.push_back(c);
            }
            if (cost.size() == args.size()) fits.push_back({&f, cost});
        }
        if (fits.empty()) {
            std::string types;
            for (size_t i = 0; i < args.size(); ++i) types += (i ? ", " : "") + TypeText(args[i].first.ty);
            FailAt(at, "no overload of '" + name + "' takes (" + types + ")");
        }
        // x beats y only when it is nowhere worse and somewhere better. Costs {0, 3} and {1, 0}
        // beat each other in neither direction, which makes a call ambiguous.
        auto better = [](const std::vector<int>& x, const std::vector<int>& y) {
            bool less = false;
            for (size_t i = 0; i < x.size(); ++i) {
                if (x[i] > y[i]) return false;
                less = less || x[i] < y[i];
            }
            return less;
        };
        for (auto& c : fits) {
            bool best = true;
            for (auto& o : fits)
                if (&o != &c && !better(c.second, o.second)) best = false;
            if (best) return *c.first;
        }
        // Two that no other beats, named in order of definition.
        std::vector<const FnDef*> top;
        // "Better" is a strict partial order, so if just one candidate were unbeaten it would beat
        // the rest and have been returned above. Hence at least two are found here and top[1]
        // exists.
        for (auto& c : fits) {
            bool beaten = false;
            for (auto& o : fits) beaten = beaten || better(o.second, c.second);
            if (!beaten) top.push_back(c.first);
        }
        FailAt(at, "ambiguous call to '" + name + "': '" + Signature(*top[0]) + "' and '" + Signature(*top[1]) +
                       "' fit equally well");
    }
    // Empty when structs a and b hold the same member types in the same
    // order (nested structs likewise); otherwise the first difference.
    std::string LayoutDiffers(int a, int b) const {
        const StructDef& x = structs_[size_t(a)];
        const StructDef& y = structs_[size_t(b)];
        if (x.members.size() != y.members.size())
            return "it has " + std::to_string(x.members.size()) + " members, '" + y.name + "' " +
                   std::to_string(y.members.size());
        for (size_t i = 0; i < x.members.size(); ++i) {
            const Ty& p = x.members[i].ty;
            const Ty& q = y.members[i].ty;
            // Nested structs are compared by their contents, so two structs may match through
            // differently named inner ones. Member names do not count, only types and order.
            bool same = p.b == B::Struct && q.b == B::Struct && p.arr == q.arr
                            ? p.st == q.st || LayoutDiffers(p.st, q.st).empty()
                            : SameType(p, q);
            if (!same)
                return "member " + std::to_string(i + 1) + " ('" + x.members[i].name + "') is " + TypeText(p) +
                       ", in '" + y.name + "' " + TypeText(q);
        }
        return "";
    }
    // A struct value of one layout seen as another struct type of it.
    void Relabel(Val& v, const Ty& to) const {
        // Operands stay untouched; only the type labels change, down through nested members.
        // LayoutDiffers must have answered "" before this is called.
        v.ty = to;
        if (to.b != B::Struct) return;
        const StructDef& sd = structs_[size_t(to.st)];
        for (size_t i = 0; i < v.m.size() && i < sd.members.size(); ++i) Relabel(v.m[i], sd.members[i].ty);
    }
    bool IsTypeName(const std::string& s) const {
        Ty t;
        return TypeOf(s, &t);
    }
    Ty ParseTy(const char* what) {
        // The token is taken before Ident() moves on, so that the error points at the type name
        // itself.
        const Tok& tk = Peek();
        std::string name = Ident(what);
        Ty t;
        if (!TypeOf(name, &t)) FailAt(tk, "unknown type '" + name + "'");
        return t;
    }
    int ArraySize() {
        // 0 means that there was no bracket, which is why a written size of 0 has to be refused
        // below.
        if (!Accept("[")) return 0;
        const Tok& at = Peek();
        // A number or a constant expression of static constants.
        Val v = Expr();
        // Anything but one literal number turns into 0 and so fails the range test, which covers
        // sizes known only at run time and vectors with one message. NaN fails the comparison with
        // its floor.
        float f = v.ty.Numeric() && v.r.size() == 1 && v.r[0].k == K::Lit && v.r[0].n == 1 ? Comp(v.r[0], 0) : 0;
        if (f != std::floor(f) || f < 1 || f > 4096) FailAt(at, "array size must be a whole number from 1 to 4096");
        Expect("]");
        return int(f);
    }

    // ---- declarations ----
    void Struct() {
        p_ = pos_;
        Next();
        StructDef s;
        std::set<std::string> memberNames;
        const Tok& nameTok = Peek();
        s.name = Ident("a struct name");
        if (IsTypeName(s.name)) Fail("redefinition of '" + s.name + "'");
        Expect("{");
        while (!Accept("}")) {
            if (Peek().t == T::End) Fail("unterminated struct '" + s.name + "'");
            // The packing in force at this token is the default for the whole declaration; a
            // row_major or column_major written on it overrides that, and the last one written
            // wins.
            bool rowMajor = packing_ && RowMajorAt(*packing_, p_);
            for (;;) {
                if (Accept("row_major")) rowMajor = true;
                else if (Accept("column_major")) rowMajor = false;
                else if (!(Accept("linear") || Accept("centroid") || Accept("nointerpolation") || Accept("noperspective")))
                    break;
            }
            Ty t = ParseTy("a member type");
            if (t.b == B::Void || t.b == B::Sampler) Fail("struct members must be numbers or structs");
            for (;;) {
                Member m;
                m.ty = t;
                m.rowMajor = rowMajor;
                m.name = Ident("a member name");
                m.ty.arr = ArraySize();
                if (m.ty.arr) Fail("array members are not supported");
                if (Accept(":")) m.semantic = Ident("a semantic");
                if (!memberNames.insert(m.name).second) Fail("duplicate member '" + m.name + "'");
                // Nested structs add their own totals, so sizes multiply without the members being
                // walked again.
                s.leaves += m.ty.b == B::Struct ? structs_[size_t(m.ty.st)].leaves : 1;
                s.members.push_back(m);
                if (!Accept(",")) break;
            }
            Expect(";");
        }
        if (s.members.empty()) Fail("struct '" + s.name + "' has no members");
        // Bounds structs built by doubling: starting from one number, twelve levels of two members
        // each reach 4096 and still fit, and a thirteenth is refused.
        if (s.leaves > kMaxStructLeaves)
            FailAt(nameTok, "struct '" + s.name + "' holds " + std::to_string(s.leaves) + " values, more than " +
                                std::to_string(kMaxStructLeaves));
        Expect(";");
        // Registered only after the closing brace, so inside its own body the name is still
        // unknown and a struct cannot contain itself.
        structIndex_.emplace(s.name, int(structs_.size()));
        structs_.push_back(std::move(s));
        pos_ = p_;
    }

    void Typedef() {
        p_ = pos_;
        Next();
        Accept("const");
        const Tok& tk = Peek();
        std::string base = Ident("a type");
        if (!IsTypeName(base)) FailAt(tk, "unknown type '" + base + "'");
        std::string name = Ident("a type name");
        if (Is("[")) Fail("array typedefs are not supported");
        if (IsTypeName(name)) Fail("redefinition of type '" + name + "'");
        Expect(";");
        // Storing the resolved name keeps chains short: a typedef of a typedef points straight at
        // the underlying type.
        typedefs_[name] = Resolve(base);
        pos_ = p_;
    }

    void Function(const std::string& retType, const std::string& name, const Tok& at) {
        p_ = pos_;
        FnDef f;
        f.name = name;
        f.at = at;
        if (!TypeOf(retType, &f.ret)) FailAt(at, "unknown type '" + retType + "'");
        if (f.ret.b == B::Sampler) FailAt(at, "functions cannot return samplers");
        Expect("(");
        if (!Is(")")) {
            do {
                FnParam p;
                for (;;) {
                    if (Accept("in")) p.in = true;
                    else if (Accept("out")) { p.out = true; p.in = false; }
                    else if (Accept("inout")) { p.out = true; p.in = true; }
                    else if (Accept("uniform")) p.uniform = true;
                    else if (Accept("const") || Accept("linear") || Accept("centroid") || Accept("nointerpolation") ||
                             Accept("row_major") || Accept("column_major")) {
                    } else break;
                }
                p.ty = ParseTy("a parameter type");
                if (p.ty.b == B::Void) Fail("parameters cannot be void");
                p.name = Ident("a parameter name");
                if (Is("[")) Fail("array parameters are not supported");
                if (Accept(":")) p.semantic = Ident("a semantic");
                if (Is("=")) Fail("default parameter values are not supported");
                f.params.push_back(p);
            } while (Accept(","));
        }
        Expect(")");
        if (Accept(":")) f.semantic = Ident("a semantic");
        if (Is(";")) Fail("function declarations without a body are not supported");
        if (!Is("{")) Fail("expected '{' but found " + Describe(Peek()));
        // The body is only skipped, with its braces matched. Errors inside it appear when a shader
        // calls the function, and a function that nothing calls is not looked into.
        f.body = p_;
        SkipBlock("unterminated function '" + name + "'");
        f.end = p_;
        // Overloads are told apart by parameter types alone; the same parameters with another
        // return type count as a redefinition.
        for (const FnDef& o : fns_[name]) {
            bool same = o.params.size() == f.params.size();
            for (size_t i = 0; same && i < f.params.size(); ++i) same = SameType(o.params[i].ty, f.params[i].ty);
            if (same) FailAt(at, "redefinition of '" + name + "'");
        }
        fns_[name].push_back(std::move(f));
        pos_ = p_;
    }

    void SkipBlock(const std::string& what = "unterminated block") {
        const Tok& open = Peek();
        int depth = 0;
        do {
            if (Peek().t == T::End) FailAt(open, what);
            const Tok& t = Next();
            // Only punctuation tokens count, so a brace inside another kind of token does not
            // upset the depth.
            if (t.t == T::Punct && t.s == "{") ++depth;
            if (t.t == T::Punct && t.s == "}") --depth;
        } while (depth > 0);
    }

    // A parameter description of a struct type (members laid out in turn).
    bool StructValue(const std::string& name, Value* out) {
        Ty t;
        if (!TypeOf(name, &t) || t.b != B::Struct) return false;
        *out = Value{};
        out->cls = D3DXPC_STRUCT;
        out->type = D3DXPT_VOID;
        out->typeName = structs_[size_t(t.st)].name;
        for (const Member& m : structs_[size_t(t.st)].members) {
            Value mv;
            mv.name = m.name;
            mv.semantic = m.semantic;
            if (m.ty.b == B::Struct) {
                // The nested call resets *mv as a whole, which is why name and semantic are set
                // again after it.
                StructValue(structs_[size_t(m.ty.st)].name, &mv);
                mv.name = m.name;
                mv.semantic = m.semantic;
            } else {
                mv.type = m.ty.b == B::Int ? D3DXPT_INT : m.ty.b == B::Bool ? D3DXPT_BOOL : D3DXPT_FLOAT;
                mv.rows = uint32_t(m.ty.rows);
                mv.cols = uint32_t(m.ty.cols);
                // The member's packing decides the matrix class here, and ParamRegs later reads
                // the class to tell whether a register holds a row or a column.
                mv.cls = m.ty.rows > 1   ? (m.rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS)
                         : m.ty.cols > 1 ? D3DXPC_VECTOR
                                         : D3DXPC_SCALAR;
                mv.data.assign(mv.Bytes(), 0);
            }
            out->members.push_back(std::move(mv));
        }
        return true;
    }

    void Static(const Value& v) {
        Ty t;
        t.b = v.type == D3DXPT_INT ? B::Int : v.type == D3DXPT_BOOL ? B::Bool : B::Float;
        t.rows = int(v.rows);
        t.cols = int(v.cols);
        // A value without numeric data of the expected size is skipped without an error; the name
        // is then not found among the statics, and lookups go on to the parameters.
        if (!v.IsNumeric() || v.data.size() != v.Bytes()) return;
        auto one = [&](uint32_t e) {
            Val x;
            x.ty = t;
            // Elements lie one after another at 4 bytes a component: element 2 of a float3 array
            // starts at byte 24.
            const uint8_t* d = v.data.data() + size_t(e) * v.rows * v.cols * 4;
            auto num = [&](uint32_t i) {
                uint32_t bits;
                std::memcpy(&bits, d + i * 4, 4);
                if (v.type == D3DXPT_FLOAT) return BitsFloat(bits);
                // Integers and bools become floats here, since a literal operand holds floats
                // only.
                return float(int32_t(bits));
            };
            if (t.rows > 1) {
                // Literals, so one layout serves: one operand a row.
                x.rowsLayout = true;
                for (int r = 0; r < t.rows; ++r) {
                    Opd o = LitN(0, t.cols);
                    for (int c = 0; c < t.cols; ++c) o.lit[c] = num(ComponentAt(v, uint32_t(r), uint32_t(c)));
                    x.r.push_back(o);
                }
            } else {
                Opd o = LitN(0, t.cols);
                for (int c = 0; c < t.cols; ++c) o.lit[c] = num(uint32_t(c));
                x.r.push_back(o);
            }
            return x;
        };
        Val out;
        if (v.elements) {
            out.ty = t;
            out.ty.arr = int(v.elements);
            for (uint32_t e = 0; e < v.elements; ++e) out.m.push_back(one(e));
        } else {
            out = one(0);
        }
        statics_[v.name] = std::move(out);
    }

    // ---- code generation ----
    Opd NewTemp(int n) {
        // Only reserves a number. Until an instruction is pushed that writes it, the temporary
        // holds nothing, which Opaque makes use of.
        Opd o;
        o.k = K::Temp;
        o.a = vregs_++;
        o.n = uint8_t(n);
        return o;
    }
    // Indices of relative register reads, and the one a0 holds now.
    std::vector<Opd> relIdx_;
    // An index into relIdx_, or -1 when a0 holds nothing known. It must be set to -1 at each loop
    // bound, because the code before and after the bound does not run in straight order.
    int a0_ = -1;
    // The way instructions enter the list during code generation. If one reads through a computed
    // index, a load of a0 is put in front of it unless a0 holds that index already.
    void Push(const Ins& in) {
        if (ins_.size() >= kMaxInstructions) FailAt(*at_, "shader too large");
        int rel = -1;
        for (int s = 0; s < in.ns; ++s)
            if (in.s[s].rel >= 0) {
                // There is a single address component in use, so both sources may be indexed only
                // if they share the index.
                if (rel >= 0 && rel != in.s[s].rel) FailAt(*at_, "one instruction cannot read two arrays by computed indices");
                rel = in.s[s].rel;
            }
        if (rel >= 0 && rel != a0_) {
            Ins m;
            m.op = prof_.vs11() ? kOpMov : kOpMova; // 1_1 writes a0 with mov
            m.dk = 1;
            m.da = kRegAddr;
            m.db = 0;
            m.mask = kWriteX;
            m.ns = 1;
            int lanes[1] = {0};
            m.s[0] = SrcFor(kOpMova, relIdx_[size_t(rel)], lanes, 1);
            ins_.push_back(m);
            a0_ = rel;
        }
        ins_.push_back(in);
    }
    // The parameter element at a computed index: its registers read through a0.
    Val RelativeElement(int param, const Opd& index, const Tok& at) {
        // Vertex shaders can add a0 to a constant register number. The element returned is element
        // 0 with its operands marked relative, so the same registers are read, shifted at run
        // time.
        if (prof_.pixel) FailAt(at, "indices must be known at compile time in pixel shaders (loops are unrolled)");
        const Value& p = e_->params[size_t(param)];
        uint32_t regs = RegsOf(p);
        Opd idx = CompOf(index, 0);
        // The index counts elements and a0 counts registers: with 4 registers an element, index 2
        // becomes 8.
        if (regs > 1) idx = Op(kOpMul, 1, {idx, LitN(float(regs), 1)});
        // One index read twice keeps a0 as it is.
        int rel = -1;
        for (size_t k = 0; k < relIdx_.size() && rel < 0; ++k)
            if (Same(relIdx_[k], idx)) rel = int(k);
        if (rel < 0) {
            relIdx_.push_back(idx);
            rel = int(relIdx_.size() - 1);
        }
        Val v = ParamElement(param, 0, at);
        // Struct elements nest, so the mark has to reach each operand at each depth; one missed
        // would read element 0 whatever the index.
        std::function<void(Val&)> mark = [&](Val& x) {
            for (Opd& o : x.r) o.rel = rel;
            for (Val& m : x.m) mark(m);
        };
        mark(v);
        return v;
    }
    static uint8_t ModOf(const Opd& o) {
        return o.abs ? (o.neg ? kSrcAbsNeg : kSrcAbs) : (o.neg ? kSrcNeg : kSrcNone);
    }
    static float ApplyMod(float f, const Opd& o) {
        // abs comes first: for f = 3 with both flags set the result is -3.
        if (o.abs) f = std::fabs(f);
        return o.neg ? -f : f;
    }
    // Lane l of the source takes component comp(l) of the operand.
    static Src ToSrc(const Opd& o, const int* compOfLane) {
        Src s;
        s.k = o.k;
        s.a = o.a;
        s.b = o.b;
        for (int l = 0; l < 4; ++l) {
            int c = compOfLane[l];
            // A lane the instruction does not use gets its own number as swizzle and 0 as literal,
            // so two sources that differ only in unused lanes end up looking the same.
            if (c < 0) {
                s.sw[l] = uint8_t(l);
                if (o.k == K::Lit) s.lit[l] = 0;
                continue;
            }
            // Reading past the last component repeats that component instead of naming a lane the
            // value does not have.
            if (c >= o.n) c = o.n - 1;
            if (o.k == K::Lit) {
                // A literal takes its sign and abs in right here, which is why the source gets no
                // modifier; applying them again later would change the value.
                s.lit[l] = ApplyMod(o.lit[c], o);
                s.sw[l] = uint8_t(l);
            } else {
                s.sw[l] = o.sw[c];
            }
        }
        s.mod = o.k == K::Lit ? uint8_t(kSrcNone) : ModOf(o);
        s.rel = o.k == K::Const ? o.rel : -1;
        return s;
    }
    Src SrcFor(uint32_t op, const Opd& o, const int* dstLanes, int n) {
        // Turns "component i of the operand" into "lane l of the instruction". For a mov of a
        // two-component value into lanes 1 and 3, comp becomes {-1, 0, -1, 1}, so lane 1 reads x
        // and lane 3 reads y.
        int comp[4] = {-1, -1, -1, -1};
        switch (ClassOf(op)) {
        case LC::CW:
            // A one-component operand feeds each lane, so scalars need not be widened before they
            // are mixed with vectors.
            for (int i = 0; i < n; ++i) comp[dstLanes[i]] = o.n == 1 ? 0 : i;
            break;
        case LC::Scalar:
            for (int l = 0; l < 4; ++l) comp[l] = 0;
            break;
        case LC::Pos:
            for (int l = 0; l < o.n; ++l) comp[l] = l;
            break;
        }
        return ToSrc(o, comp);
    }

    // Meant for literal operands only. A scalar answers the same number for each component asked
    // for.
    static float Comp(const Opd& o, int i) { return ApplyMod(o.lit[o.n == 1 ? 0 : std::min(i, o.n - 1)], o); }

    // Computes an instruction at compile time when its sources are all literals. Loop counters,
    // conditions and array indices stay known through this, so an operation missing here can make
    // a loop impossible to unroll.
    bool Fold(uint32_t op, int n, const std::vector<Opd>& s, Opd* out) {
        for (auto& o : s)
            if (o.k != K::Lit) return false;
        Opd r = LitN(0, n);
        for (int i = 0; i < n; ++i) {
            // Scalar instructions read component 0 for each lane, as the real ones do.
            auto a = [&](int k) { return Comp(s[size_t(k)], ClassOf(op) == LC::Scalar ? 0 : i); };
            float v;
            switch (op) {
            case kOpMov: v = a(0); break;
            case kOpAdd: v = a(0) + a(1); break;
            case kOpMul: v = a(0) * a(1); break;
            case kOpMad: v = a(0) * a(1) + a(2); break;
            case kOpMin: v = std::min(a(0), a(1)); break;
            case kOpMax: v = std::max(a(0), a(1)); break;
            case kOpSlt: v = a(0) < a(1) ? 1.0f : 0.0f; break;
            case kOpSge: v = a(0) >= a(1) ? 1.0f : 0.0f; break;
            case kOpCmp: v = a(0) >= 0 ? a(1) : a(2); break;
            case kOpLrp: v = a(0) * a(1) + (1 - a(0)) * a(2); break;
            case kOpFrc: v = a(0) - std::floor(a(0)); break;
            case kOpAbs: v = std::fabs(a(0)); break;
            // Follows the shader's rule for zero rather than C++ habits: rcp and rsq give
            // infinity, and log gives minus infinity. length and sqrt depend on this, as
            // rcp(rsq(0)) comes back as 0.
            case kOpRcp: v = a(0) == 0 ? INFINITY : 1 / a(0); break;
            case kOpRsq: v = a(0) == 0 ? INFINITY : 1 / std::sqrt(std::fabs(a(0))); break;
            case kOpExp: v = std::exp2(a(0)); break;
            case kOpLog: v = a(0) == 0 ? -INFINITY : std::log2(std::fabs(a(0))); break;
            case kOpPow: v = std::pow(std::fabs(a(0)), a(1)); break;
            case kOpDp3:
            case kOpDp4: {
                int m = op == kOpDp3 ? 3 : 4;
                v = 0;
                for (int k = 0; k < m; ++k) v += Comp(s[0], k) * Comp(s[1], k);
                break;
            }
            // Instructions such as nrm, crs, textures and sincos are left to be emitted.
            default: return false;
            }
            r.lit[i] = v;
        }
        *out = r;
        return true;
    }

    // An instruction writing lanes 0..n-1 of a new temporary.
    Opd Op(uint32_t op, int n, std::vector<Opd> srcs, bool sat = false, uint32_t ctrl = 0) {
        Opd folded;
        // A saturated operation is emitted even for literals, because Fold does not clamp;
        // FoldLiterals handles those later.
        if (!sat && Fold(op, n, srcs, &folded)) return folded;
        if (prof_.vs11()) {
            Opd lowered;
            if (Lower11(op, n, srcs, sat, &lowered)) return lowered;
        }
        // x + 0 and x * 1 are x.
        if (!sat && (op == kOpAdd || op == kOpMul) && srcs.size() == 2)
            for (int k = 0; k < 2; ++k) {
                const Opd& l = srcs[size_t(k)];
                bool identity = l.k == K::Lit;
                // Each component must be the neutral number, so adding (0, 0, 1) is still emitted.
                // For an identity the other operand itself is returned, widened if it is a scalar,
                // and no instruction is pushed.
                for (int i = 0; i < n && identity; ++i) identity = Comp(l, i) == (op == kOpAdd ? 0.0f : 1.0f);
                if (identity) return Prefix(srcs[size_t(1 - k)], n);
            }
        // The result goes into a fresh temporary, so an operand that other variables still refer
        // to is not overwritten.
        Opd d = NewTemp(n);
        int lanes[4] = {0, 1, 2, 3};
        Ins in;
        in.op = op;
        in.ctrl = ctrl;
        in.da = d.a;
        in.mask = uint8_t((1u << n) - 1);
        // A texture read fills four lanes whatever was asked for.
        if (op == kOpTex || op == kOpTexLdl || op == kOpTexLdd) in.mask = 0xF;
        in.sat = sat;
        in.ns = uint8_t(srcs.size());
        for (size_t i = 0; i < srcs.size(); ++i) in.s[i] = SrcFor(op, srcs[i], lanes, n);
        Push(in);
        return d;
    }
    // vs_1_1 has no abs, lrp, pow, nrm or crs: the same work from its own instructions.
    bool Lower11(uint32_t op, int n, const std::vector<Opd>& s, bool sat, Opd* out) {
        // Each piece goes through Op again, so it may fold, drop out as an identity, or be lowered
        // itself.
        switch (op) {
        case kOpAbs: *out = Op(kOpMax, n, {s[0], Neg(s[0])}, sat); return true;
        // t * (b - a) + a, with the sources in the order t, b, a.
        case kOpLrp: *out = Op(kOpMad, n, {s[0], Op(kOpAdd, n, {s[1], Neg(s[2])}), s[2]}, sat); return true;
        // x^y as 2^(y * log2 x).
        case kOpPow: *out = Op(kOpExp, n, {Op(kOpMul, 1, {Op(kOpLog, 1, {s[0]}), s[1]})}, sat); return true;
        case kOpNrm: *out = Op(kOpMul, n, {s[0], Op(kOpRsq, 1, {Op(kOpDp3, 1, {s[0], s[0]})})}, sat); return true;
        case kOpCrs: {
            const int yzx[3] = {1, 2, 0}, zxy[3] = {2, 0, 1};
            // The cross product is a.yzx * b.zxy - a.zxy * b.yzx. The second product is computed
            // first and enters the mad negated.
            Opd t = Op(kOpMul, 3, {Swz(s[0], zxy, 3), Swz(s[1], yzx, 3)});
            *out = Op(kOpMad, 3, {Swz(s[0], yzx, 3), Swz(s[1], zxy, 3), Neg(t)}, sat);
            return true;
        }
        default: return false;
        }
    }
    // mov into chosen lanes of an existing temporary: lane lanes[i] takes component i.
    void MovInto(uint32_t vreg, const int* lanes, int n, const Opd& src) {
        // Unlike Op, this writes a register that exists already. It is meant for filling a
        // temporary made just before, or the registers a loop carries; writing another one would
        // change variables that share it.
        Ins in;
        in.op = kOpMov;
        in.da = vreg;
        in.mask = 0;
        for (int i = 0; i < n; ++i) in.mask |= uint8_t(1u << lanes[i]);
        in.ns = 1;
        in.s[0] = SrcFor(kOpMov, src, lanes, n);
        Push(in);
    }

    static Opd Swz(const Opd& o, const int* comps, int n) {
        Opd r = o;
        r.n = uint8_t(n);
        for (int i = 0; i < n; ++i) {
            // Components past the end repeat the last one, so a caller may ask for more than the
            // operand has.
            int c = std::min(comps[i], o.n - 1);
            if (o.k == K::Lit) r.lit[i] = o.lit[c];
            else r.sw[i] = o.sw[c];
        }
        // The literal's values were reordered above, so the swizzle returns to the identity;
        // keeping it would apply the order twice.
        if (o.k == K::Lit)
            for (int i = 0; i < 4; ++i) r.sw[i] = uint8_t(i);
        return r;
    }
    static Opd CompOf(const Opd& o, int i) {
        int c = i;
        return Swz(o, &c, 1);
    }
    static Opd Prefix(const Opd& o, int n) {
        int c[4] = {0, 1, 2, 3};
        // A scalar spreads: s with n = 3 becomes s.xxx. A vector keeps its first n components, so
        // a float4 cut to 2 reads .xy.
        if (o.n == 1) c[1] = c[2] = c[3] = 0;
        return Swz(o, c, n);
    }
    static Opd Neg(Opd o) {
        // Literals are negated on the spot and lose their flags. Other operands only flip the
        // flag, which turns |x| into -|x| and a second negation back into |x|.
        if (o.k == K::Lit) {
            for (int i = 0; i < o.n; ++i) o.lit[i] = -ApplyMod(o.lit[i], o);
            o.abs = false;
            o.neg = false;
            return o;
        }
        o.neg = !o.neg;
        return o;
    }

    // A vector from scalar components; neighbours from one register share a mov.
    Opd Build(const std::vector<Opd>& comps) {
        // Tries the cheapest form first: all numbers make a literal, components of one register
        // make a swizzle, and only a real mixture costs instructions.
        int n = int(comps.size());
        bool lit = true;
        for (auto& c : comps) lit = lit && c.k == K::Lit;
        if (lit) {
            Opd r = LitN(0, n);
            for (int i = 0; i < n; ++i) r.lit[i] = Comp(comps[size_t(i)], 0);
            return r;
        }
        if (n == 1) return comps[0];
        // One register already holds them all in order: just swizzle.
        bool one = true;
        for (auto& c : comps)
            one = one && c.k != K::Lit && c.k == comps[0].k && c.a == comps[0].a && c.b == comps[0].b &&
                  c.neg == comps[0].neg && c.abs == comps[0].abs && c.rel == comps[0].rel;
        if (one) {
            Opd r = comps[0];
            r.n = uint8_t(n);
            for (int i = 0; i < n; ++i) r.sw[i] = comps[size_t(i)].sw[0];
            return r;
        }
        // One mov per register the components come from (literals are one), into the lanes it fills.
        Opd d = NewTemp(n);
        // For {a.x, b.y, a.z, 1} this gives three movs: lanes 0 and 2 from a, lane 1 from b and
        // lane 3 from a number.
        auto sameReg = [](const Opd& x, const Opd& y) {
            return x.k == y.k && (x.k == K::Lit || (x.a == y.a && x.b == y.b && x.neg == y.neg && x.abs == y.abs && x.rel == y.rel));
        };
        bool done[4] = {false, false, false, false};
        for (int i = 0; i < n; ++i) {
            if (done[i]) continue;
            Opd src = comps[size_t(i)];
            int lanes[4], k = 0;
            for (int j = i; j < n; ++j) {
                const Opd& c = comps[size_t(j)];
                if (done[j] || !sameReg(c, comps[size_t(i)])) continue;
                if (src.k == K::Lit) src.lit[k] = Comp(c, 0);
                else src.sw[k] = c.sw[0];
                lanes[k++] = j;
                done[j] = true;
            }
            src.n = uint8_t(k);
            // The literal components were read through Comp, which applied the modifiers already.
            if (src.k == K::Lit) src.neg = src.abs = false;
            MovInto(d.a, lanes, k, src);
        }
        return d;
    }

    // A literal moved into a temporary (for instructions that need a register).
    Opd ForceTemp(const Opd& o) {
        Opd d = NewTemp(o.n);
        int lanes[4] = {0, 1, 2, 3};
        MovInto(d.a, lanes, o.n, o);
        return d;
    }

    // ---- values ----
    static Val Scalarish(const Ty& t, const Opd& o) {
        Val v;
        v.ty = t;
        v.r.push_back(o);
        return v;
    }
    static Ty FloatTy(int n, B b = B::Float) {
        Ty t;
        t.b = b;
        t.cols = n;
        return t;
    }
    static Val Vec(const Opd& o, B b = B::Float) { return Scalarish(FloatTy(o.n, b), o); }

    void NeedNumeric(const Val& v, const Tok& at) {
        if (!v.ty.Numeric()) FailAt(at, "expected a number, found " + TypeName(v.ty));
    }
    void NeedVector(const Val& v, const Tok& at) {
        NeedNumeric(v, at);
        if (v.ty.Matrix()) FailAt(at, "a matrix cannot be used here");
    }

    // All components of a value, in row order.
    std::vector<Opd> Components(const Val& v) {
        std::vector<Opd> out;
        if (!v.ty.Matrix()) {
            for (int i = 0; i < v.r[0].n; ++i) out.push_back(CompOf(v.r[0], i));
            return out;
        }
        // The order is by rows for both layouts. In column layout element (r, c) is component r of
        // register c, so callers need not look at rowsLayout.
        for (int r = 0; r < v.ty.rows; ++r)
            for (int c = 0; c < v.ty.cols; ++c)
                out.push_back(v.rowsLayout ? CompOf(v.r[size_t(r)], c) : CompOf(v.r[size_t(c)], r));
        return out;
    }
    Val MatrixFromRows(const Ty& t, const std::vector<Opd>& comps) {
        Val v;
        v.ty = t;
        v.rowsLayout = true;
        // comps must hold rows * cols entries in row order; each row becomes one operand, at the
        // cost of movs only where its components come from different registers.
        for (int r = 0; r < t.rows; ++r)
            v.r.push_back(Build(std::vector<Opd>(comps.begin() + r * t.cols, comps.begin() + (r + 1) * t.cols)));
        return v;
    }

    // Implicit and explicit conversions between numeric shapes.
    Val Convert(const Val& v, const Ty& to, const Tok& at, bool explicitCast = false) {
        // This test has to come before the struct and array checks, which would refuse a number
        // for such a type.
        if (explicitCast && (to.b == B::Struct || to.arr) && v.ty.Numeric() && v.ty.Comps() == 1) {
            // (Struct)0: the scalar in every member.
            return Shaped(to, at, [&](const Ty& leaf) { return Convert(v, leaf, at, true); });
        }
        if (to.b == B::Struct || v.ty.b == B::Struct) {
            if (to.b != v.ty.b || to.st != v.ty.st) FailAt(at, "cannot convert " + TypeName(v.ty) + " to " + TypeName(to));
            if (!v.ty.arr && !to.arr) return v;
        }
        if (to.b == B::Sampler || v.ty.b == B::Sampler) {
            if (to.b != v.ty.b) FailAt(at, "cannot convert " + TypeName(v.ty) + " to " + TypeName(to));
            return v;
        }
        // Arrays take arrays of their own length and element type only.
        if (v.ty.arr || to.arr) {
            if (v.ty.arr != to.arr) FailAt(at, "array sizes differ");
            if (!SameType(v.ty, to))
                FailAt(at, "cannot convert " + TypeText(v.ty) + "[" + std::to_string(v.ty.arr) + "] to " + TypeText(to) +
                               "[" + std::to_string(to.arr) + "]");
            // A parameter array is only a reference to its parameter. Where it becomes a
            // variable's value it is expanded, because Store needs elements of its own to replace.
            return v.param >= 0 && v.m.empty() ? ParamArray(v, at) : v;
        }
        NeedNumeric(v, at);
        Val out;
        out.ty = to;
        out.ty.arr = 0;
        if (to.Matrix()) {
            if (v.ty.Comps() == 1) {
                // A scalar fills the whole matrix, not just its diagonal.
                return MatrixFromRows(to, std::vector<Opd>(size_t(to.Comps()), CompOf(v.r[0], 0)));
            }
            if (!v.ty.Matrix() || v.ty.rows < to.rows || v.ty.cols < to.cols) {
                if (explicitCast && v.ty.Comps() == to.Comps()) return MatrixFromRows(to, Components(v));
                FailAt(at, "cannot convert " + TypeName(v.ty) + " to " + TypeName(to));
            }
            // A matrix is cut to its upper left part in whichever layout it has: float4x4 to
            // float3x3 keeps three registers and the first three components of each.
            out.rowsLayout = v.rowsLayout;
            int regs = v.rowsLayout ? to.rows : to.cols, per = v.rowsLayout ? to.cols : to.rows;
            for (int i = 0; i < regs; ++i) out.r.push_back(Prefix(v.r[size_t(i)], per));
            return out;
        }
        int n = to.Comps();
        if (v.ty.Matrix()) {
            std::vector<Opd> c = Components(v);
            // Without a cast a matrix becomes a vector only if the component counts agree; with
            // one, surplus components are dropped in row order.
            if (!explicitCast && int(c.size()) != n) FailAt(at, "cannot convert " + TypeName(v.ty) + " to " + TypeName(to));
            if (int(c.size()) < n) FailAt(at, "cannot convert " + TypeName(v.ty) + " to " + TypeName(to));
            c.resize(size_t(n));
            out.r.push_back(Build(c));
            return out;
        }
        int have = v.r[0].n;
        // Only a scalar widens. float2 to float3 is refused, while float4 to float3 drops w.
        if (have != 1 && have < n) FailAt(at, "cannot convert " + TypeName(v.ty) + " to " + TypeName(to));
        Opd o = Prefix(v.r[0], n);
        // A bool has to be exactly 0 or 1, because !, && and selects do arithmetic on it.
        if (to.b == B::Bool && v.ty.b != B::Bool) o = NotZero(o);
        if (to.b == B::Int && v.ty.b == B::Float && o.k == K::Lit)
            for (int i = 0; i < o.n; ++i) o.lit[i] = std::trunc(o.lit[i]);
        out.r.push_back(o);
        return out;
    }

    // 0/1 of each component: nonzero.
    Opd NotZero(const Opd& o) {
        if (o.k == K::Lit) {
            Opd r = LitN(0, o.n);
            for (int i = 0; i < o.n; ++i) r.lit[i] = Comp(o, i) != 0 ? 1.0f : 0.0f;
            return r;
        }
        // The -0 and 0 question does not arise: the comparison treats both as equal to 0.
        return Compare("!=", o, LitN(0, o.n));
    }

    Opd Zero(int n) { return LitN(0, n); }
    Opd One(int n) { return LitN(1, n); }

    // 0/1 per component.
    Opd Compare(const std::string& op, Opd a, Opd b) {
        // A scalar takes the other side's width, and two vectors of different widths meet at the
        // narrower one.
        int n = std::max(a.n, b.n);
        if (a.n != 1 && b.n != 1) n = std::min(a.n, b.n);
        a = Prefix(a, n);
        b = Prefix(b, n);
        // Turning the operands round leaves only < and >= to be built; == and != have forms of
        // their own.
        if (op == ">") return Compare("<", b, a);
        if (op == "<=") return Compare(">=", b, a);
        if (!prof_.pixel) {
            if (op == "<") return Op(kOpSlt, n, {a, b});
            if (op == ">=") return Op(kOpSge, n, {a, b});
            // Vertex profiles have slt and sge. Equality is both a >= b and b >= a, so the product
            // is 1 only then; for != at most one of the two slt is 1, so their sum stays 0 or 1.
            if (op == "==") return Op(kOpMul, n, {Op(kOpSge, n, {a, b}), Op(kOpSge, n, {b, a})});
            return Op(kOpAdd, n, {Op(kOpSlt, n, {a, b}), Op(kOpSlt, n, {b, a})});
        }
        // Pixel profiles choose by the sign of the difference. For 2 < 5, d is -3, which is not >=
        // 0, so cmp takes its last source, 1.
        Opd d = Op(kOpAdd, n, {a, Neg(b)});
        if (op == "<") return Op(kOpCmp, n, {d, Zero(n), One(n)});
        if (op == ">=") return Op(kOpCmp, n, {d, One(n), Zero(n)});
        // -|d| is >= 0 only where d is 0, which makes cmp an equality test.
        Opd m = Neg(Op(kOpAbs, n, {d}));
        if (op == "==") return Op(kOpCmp, n, {m, One(n), Zero(n)});
        return Op(kOpCmp, n, {m, Zero(n), One(n)});
    }

    // c (0/1) ? a : b, per component.
    Opd Select(Opd c, Opd a, Opd b) {
        int n = std::max(a.n, b.n);
        a = Prefix(a, n);
        b = Prefix(b, n);
        // Nothing is emitted when both sides read the same, so variables that a branch leaves
        // alone cost no instructions.
        if (Same(a, b)) return a;
        if (c.k == K::Lit && c.n == 1) return Comp(c, 0) != 0 ? a : b;
        // c is 0 or 1, so -c >= 0 holds only for c = 0, and that is why b comes before a.
        if (prof_.pixel) return Op(kOpCmp, n, {Neg(c), b, a});
        // c * (a - b) + b gives a for 1 and b for 0. Another value of c would blend the two, so
        // conditions must have been through NotZero or a comparison.
        return Op(kOpLrp, n, {c, a, b});
    }
    Val SelectVal(const Opd& c, const Val& a, const Val& b) {
        if (Same(a, b)) return a;
        // Register i holds a row in one and a column in the other, so both are brought into row
        // layout before they are merged register by register.
        if (a.ty.Matrix() && a.rowsLayout != b.rowsLayout)
            return SelectVal(c, MatrixFromRows(a.ty, Components(a)), MatrixFromRows(b.ty, Components(b)));
        Val out = a;
        for (size_t i = 0; i < out.r.size() && i < b.r.size(); ++i) {
            Opd ci = c;
            // A vector condition is cut to the operand's width; a scalar one is passed on and
            // applies to each lane.
            if (c.n > 1) ci = Prefix(c, out.r[i].n);
            out.r[i] = Select(ci, a.r[i], b.r[i]);
        }
        for (size_t i = 0; i < out.m.size() && i < b.m.size(); ++i) out.m[i] = SelectVal(c, a.m[i], b.m[i]);
        return out;
    }

    Opd Saturate(const Opd& x) {
        // Where a saturate modifier is available this is one mov, which Retarget can fold into the
        // instruction that made x. Vertex profiles before 3_0 clamp with min and max.
        if (prof_.pixel || prof_.sm3()) return Op(kOpMov, x.n, {x}, true);
        return Op(kOpMax, x.n, {Op(kOpMin, x.n, {x, One(x.n)}), Zero(x.n)});
    }
    // A scalar instruction on every component.
    Opd PerComp(uint32_t op, const Opd& x, const Opd* y = nullptr) {
        // Scalar instructions give one result for one component, so a float3 takes three of them.
        // Build then gathers the results into a vector.
        std::vector<Opd> c;
        for (int i = 0; i < x.n; ++i) {
            std::vector<Opd> s{CompOf(x, i)};
            if (y) s.push_back(CompOf(*y, y->n == 1 ? 0 : i));
            c.push_back(Op(op, 1, s));
        }
        return Build(c);
    }
    Opd Dot(const Opd& a, const Opd& b, int n) {
        Opd x = Prefix(a, n), y = Prefix(b, n);
        if (n == 4) return Op(kOpDp4, 1, {x, y});
        if (n == 3) return Op(kOpDp3, 1, {x, y});
        // dp2add exists for pixel shaders only, so its third source is 0 here; a vertex shader
        // falls through to a mul and an add below.
        if (n == 2 && prof_.pixel) return Op(kOpDp2Add, 1, {x, y, Zero(1)});
        if (n == 1) return Op(kOpMul, 1, {x, y});
        Opd m = Op(kOpMul, 2, {x, y});
        return Op(kOpAdd, 1, {CompOf(m, 0), CompOf(m, 1)});
    }
    // A dot product written straight into one lane of a temporary.
    void DotInto(uint32_t w, int lane, const Opd& a, const Opd& b, int n) {
        Opd x = Prefix(a, n), y = Prefix(b, n);
        bool direct = n == 3 || n == 4 || (n == 2 && prof_.pixel);
        // Without a single instruction for this width the result is built by Dot and copied. Two
        // literals go that way too, because Dot can fold them to a number.
        if (!direct || (x.k == K::Lit && y.k == K::Lit)) {
            Opd r = Dot(x, y, n);
            MovInto(w, &lane, 1, r);
            return;
        }
        Ins in;
        in.op = n == 4 ? kOpDp4 : n == 3 ? kOpDp3 : kOpDp2Add;
        in.da = w;
        in.mask = uint8_t(1u << lane);
        int lanes[4] = {0, 1, 2, 3};
        in.s[0] = SrcFor(in.op, x, lanes, 1);
        in.s[1] = SrcFor(in.op, y, lanes, 1);
        in.ns = 2;
        if (n == 2) {
            in.s[2] = SrcFor(in.op, Zero(1), lanes, 1);
            in.ns = 3;
        }
        Push(in);
    }
    Opd Div(const Opd& a, const Opd& b) {
        int n = std::max(a.n, b.n);
        if (a.n != 1 && b.n != 1) n = std::min(a.n, b.n);
        // There is no divide: each component of b goes through rcp and a is multiplied by the
        // result. A scalar divisor needs only one rcp.
        Opd r = PerComp(kOpRcp, Prefix(b, b.n == 1 ? 1 : n));
        return Op(kOpMul, n, {Prefix(a, n), Prefix(r, r.n == 1 ? 1 : n)});
    }

    // ---- the entry into a register's value ----
    Val ParamVal(int idx, const Tok& at) {
        // Arrays are not loaded here. They stay a reference to the parameter, and the index
        // decides later which registers are read, at compile time or through a0.
        const Value& p = e_->params[size_t(idx)];
        Val v;
        if (p.type >= D3DXPT_SAMPLER && p.type <= D3DXPT_SAMPLERCUBE) {
            v.ty.b = B::Sampler;
            v.ty.tex = p.type == D3DXPT_SAMPLERCUBE ? kTextureCube : p.type == D3DXPT_SAMPLER3D ? kTextureVolume : kTexture2D;
            if (p.elements) FailAt(at, "sampler arrays are not supported");
            v.param = idx;
            return v;
        }
        if (p.cls == D3DXPC_STRUCT) {
            if (!TypeOf(p.typeName, &v.ty) || v.ty.b != B::Struct)
                FailAt(at, "parameter '" + p.name + "' cannot be used in a shader function");
            if (p.elements) {
                v.ty.arr = int(p.elements);
                v.param = idx;
                return v;
            }
            return ParamElement(idx, 0, at);
        }
        if (!p.IsNumeric()) FailAt(at, "parameter '" + p.name + "' cannot be used in a shader function");
        v.ty.b = p.type == D3DXPT_INT ? B::Int : p.type == D3DXPT_BOOL ? B::Bool : B::Float;
        v.ty.rows = int(p.rows);
        v.ty.cols = int(p.cols);
        if (p.elements) {
            v.ty.arr = int(p.elements);
            v.param = idx;
            return v;
        }
        return ParamElement(idx, 0, at);
    }
    // The registers of a value of description d, from register `reg` of
    // parameter `idx`; a struct's members are work of their own.
    Val ParamRegs(int idx, const Value& d, uint32_t reg, const Tok& at) {
        Val v;
        if (d.cls == D3DXPC_STRUCT) {
            TypeOf(d.typeName, &v.ty);
            Charge(d.members.size(), at);
            for (const Value& m : d.members) {
                if (m.elements) FailAt(*at_, "array members are not supported");
                v.m.push_back(ParamRegs(idx, m, reg, at));
                // Members follow each other without padding, in the order RegsOf adds them up. The
                // register counts from the start of the parameter, not from constant 0.
                reg += RegsOf(m);
            }
            return v;
        }
        v.ty.b = d.type == D3DXPT_INT ? B::Int : d.type == D3DXPT_BOOL ? B::Bool : B::Float;
        v.ty.rows = int(d.rows);
        v.ty.cols = int(d.cols);
        // A row-major matrix has a register a row, a column-major one a column.
        v.rowsLayout = d.rows > 1 && d.cls == D3DXPC_MATRIX_ROWS;
        uint32_t regs = RegsOf(d);
        for (uint32_t j = 0; j < regs; ++j) {
            Opd o;
            o.k = K::Const;
            o.a = uint32_t(idx);
            o.b = reg + j;
            // A float4x3 held in 3 registers has 12 / 3 = 4 components in each, and a float3 in 1
            // register has 3.
            o.n = uint8_t(d.rows * d.cols / regs);
            v.r.push_back(o);
        }
        return v;
    }
    Val ParamElement(int idx, uint32_t e, const Tok& at) {
        const Value& p = e_->params[size_t(idx)];
        // For a parameter of 4 registers an element, element 2 starts at register 8.
        return ParamRegs(idx, p, e * RegsOf(p), at);
    }
    // A parameter array as a value of its own, element by element: what a
    // local holds (stores into it go to its elements).
    Val ParamArray(const Val& v, const Tok& at) {
        // Charged before the copies are made, so a huge array in a loop runs into the budget
        // first.
        Charge(uint64_t(v.ty.arr), at);
        Val out;
        out.ty = v.ty;
        for (int k = 0; k < v.ty.arr; ++k) out.m.push_back(ParamElement(v.param, uint32_t(k), at));
        return out;
    }

    Val* FindLocal(const std::string& name) {
        // Searches from the innermost scope outwards, so an inner variable hides an outer one.
        // Inline clears the scopes, so a function does not see its caller's variables.
        for (size_t i = scopes_.size(); i-- > 0;) {
            auto it = scopes_[i].find(name);
            if (it != scopes_[i].end()) return &it->second;
        }
        return nullptr;
    }
    int FindParam(const std::string& name) { return paramNames_.Find(e_->params, name); }
    ParamNames paramNames_;

    // ---- expressions ----
    int nesting_ = 0;
    struct Nest {
        Impl& c;
        explicit Nest(Impl& impl) : c(impl) {
            // If this throws, the destructor does not run and the count stays raised; CompileOnce
            // sets it back to 0 before the next compile.
            if (++c.nesting_ > kMaxNesting) c.Fail("expressions or statements nested too deeply");
        }
        ~Nest() { --c.nesting_; }
    };
    Val Expr() {
        Nest guard(*this);
        // The comma operator: each part is compiled for its effects, and the value is the last
        // one's.
        Val v = Assign();
        while (Accept(",")) v = Assign();
        return v;
    }

    struct Access {
        int kind; // 0 member, 1 index, 2 swizzle
        int idx;
        std::vector<int> comps;
    };
    struct Path {
        std::string root;
        std::vector<Access> acc;
    };

    // Parses an assignable place: name ( .member | [const] | .swizzle )*.
    bool ParsePath(Path* p) {
        // Only local variables can be assigned to, parameters and statics cannot. On a false
        // answer no token has been consumed.
        if (Peek().t != T::Ident || !FindLocal(Peek().s)) return false;
        p->root = Next().s;
        Val* v = FindLocal(p->root);
        // t follows the type along the path, so that each step is checked against what it is
        // applied to.
        Ty t = v->ty;
        for (;;) {
            if (Accept(".")) {
                const Tok& mt = Peek();
                std::string m = Ident("a member or swizzle");
                if (t.b == B::Struct && t.arr == 0) {
                    const StructDef& sd = structs_[size_t(t.st)];
                    int k = -1;
                    for (size_t i = 0; i < sd.members.size(); ++i)
                        if (sd.members[i].name == m) k = int(i);
                    if (k < 0) FailAt(mt, "'" + sd.name + "' has no member '" + m + "'");
                    p->acc.push_back({0, k, {}});
                    t = sd.members[size_t(k)].ty;
                } else {
                    std::vector<int> comps = SwizzleComps(m, t, mt);
                    std::set<int> seen(comps.begin(), comps.end());
                    // v.xx = ... would give one lane two values, so it is refused; as a value,
                    // v.xx is fine.
                    if (seen.size() != comps.size()) FailAt(mt, "a write mask cannot name a component twice");
                    p->acc.push_back({2, 0, comps});
                    return true;
                }
            } else if (Is("[")) {
                const Tok& bt = Next();
                Val i = Expr();
                Expect("]");
                if (i.r.size() != 1 || i.r[0].k != K::Lit) FailAt(bt, "array index must be known at compile time");
                int k = IndexOf(Comp(i.r[0], 0));
                if (!t.arr && t.Numeric() && !t.Matrix() && t.cols > 1) {
                    if (k < 0 || k >= t.cols) FailAt(bt, "vector index " + std::to_string(k) + " out of range");
                    // Indexing a vector is recorded as a one-component swizzle: v[2] is the same
                    // place as v.z. A swizzle ends the path, so nothing may follow it.
                    p->acc.push_back({2, 0, {k}});
                    return true;
                }
                int size = t.arr ? t.arr : 0;
                if (!t.arr) FailAt(bt, "only arrays and vectors can be indexed in an assignment");
                if (k < 0 || k >= size) FailAt(bt, "array index " + std::to_string(k) + " out of range");
                p->acc.push_back({1, k, {}});
                // The element has the array's type without the length, which lets a member or
                // swizzle follow.
                t.arr = 0;
            } else {
                return true;
            }
        }
    }

    std::vector<int> SwizzleComps(const std::string& s, const Ty& t, const Tok& at) {
        // Only vectors and scalars can be swizzled. A scalar has one component, so s.xxx is valid
        // and s.y is not.
        if (t.b == B::Struct || t.b == B::Sampler || t.Matrix() || t.arr) FailAt(at, "invalid swizzle '" + s + "'");
        if (s.size() > 4) FailAt(at, "invalid swizzle '" + s + "'");
        std::vector<int> c;
        const char* sets[] = {"xyzw", "rgba"};
        int which = -1;
        for (char ch : s) {
            int k = -1;
            for (int w = 0; w < 2; ++w) {
                const char* pch = std::strchr(sets[w], ch);
                // strchr also finds the terminating zero, so a zero character has to be excluded
                // by itself.
                if (pch && ch) {
                    // Letters of xyzw and rgba cannot be mixed in one swizzle.
                    if (which >= 0 && which != w) FailAt(at, "invalid swizzle '" + s + "'");
                    which = w;
                    k = int(pch - sets[w]);
                }
            }
            if (k < 0 || k >= t.cols) FailAt(at, "invalid swizzle '" + s + "' of " + TypeName(t));
            c.push_back(k);
        }
        return c;
    }

    // Stores into a place: the target's value is replaced (lanes of a swizzle only).
    void Store(const Path& p, const Val& value, const Tok& at) {
        // The path is walked from the scope entry each time, so it reaches the variable's present
        // value even if other assignments came between parsing and storing.
        Val* root = FindLocal(p.root);
        Val* cur = root;
        for (const Access& a : p.acc) {
            if (a.kind == 0) {
                cur = &cur->m[size_t(a.idx)];
            } else if (a.kind == 1) {
                cur = &cur->m[size_t(a.idx)];
            } else {
                // Only the named lanes change: the value is cut or widened to their number, and
                // WriteLanes merges it with the old value into a new one.
                Val rhs = Convert(value, FloatTy(int(a.comps.size()), cur->ty.b), at);
                *cur = AfterReturn(*cur, Vec(WriteLanes(cur->r[0], a.comps, rhs.r[0]), cur->ty.b));
                return;
            }
        }
        Ty t = cur->ty;
        Val next = Convert(value, t, at);
        next.ty = t;
        *cur = AfterReturn(*cur, next);
    }
    // Lanes that already took a return keep the value they had: what follows a
    // conditional return must not reach out parameters there.
    Val AfterReturn(const Val& old, const Val& next) {
        // Nothing is wrapped while no return has been met, which keeps ordinary code free of
        // selects. With one, retCond_ is 1 in the lanes that returned and those keep the old
        // value.
        if (!returned_ || !*returned_ || old.r.size() != next.r.size() || old.m.size() != next.m.size()) return next;
        Val v = SelectVal(*retCond_, old, next);
        v.ty = next.ty;
        return v;
    }
    // `target` with components comps[i] replaced by component i of `v`.
    Opd WriteLanes(const Opd& target, const std::vector<int>& comps, const Opd& v) {
        int n = target.n;
        std::vector<Opd> out;
        for (int i = 0; i < n; ++i) out.push_back(CompOf(target, i));
        for (size_t i = 0; i < comps.size(); ++i) out[size_t(comps[i])] = CompOf(v, v.n == 1 ? 0 : int(i));
        bool lit = true;
        for (auto& o : out) lit = lit && o.k == K::Lit;
        if (lit) return Build(out);
        // The old register is not written, because another variable may still refer to it. For v.y
        // = s on a float4, one mov copies lanes 0, 2 and 3 and a second writes lane 1.
        Opd d = NewTemp(n);
        std::vector<int> keep;
        for (int i = 0; i < n; ++i)
            if (std::find(comps.begin(), comps.end(), i) == comps.end()) keep.push_back(i);
        if (!keep.empty()) {
            Opd src = Swz(target, keep.data(), int(keep.size()));
            MovInto(d.a, keep.data(), int(keep.size()), src);
        }
        int lanes[4];
        for (size_t i = 0; i < comps.size(); ++i) lanes[i] = comps[i];
        Opd src = Prefix(v, int(comps.size()));
        MovInto(d.a, lanes, int(comps.size()), src);
        return d;
    }

    bool IsAssignOp() const {
        return Is("=") || Is("+=") || Is("-=") || Is("*=") || Is("/=");
    }

    Val Assign() {
        // The left side is parsed as an expression first. If an assignment operator follows, the
        // cursor goes back and the same tokens are read again as a place.
        size_t start = p_;
        const Tok& at = Peek();
        Val lhs = Ternary();
        if (IsAssignOp() || Is("++") || Is("--")) {
            size_t endLhs = p_;
            p_ = start;
            Path path;
            // Comparing the cursors catches a left side that merely begins with a place, such as a
            // + b = c.
            if (!ParsePath(&path) || p_ != endLhs) FailAt(at, "the left side cannot be assigned to");
            std::string op = Next().s;
            Val value;
            if (op == "++" || op == "--") {
                NeedVector(lhs, at);
                value = Arith(op == "++" ? "+" : "-", lhs, Vec(One(1), B::Int), at);
                Store(path, value, at);
                // The postfix forms give the value from before the step; the prefix forms in Unary
                // give the new one.
                return lhs;
            }
            // The right side is an assignment itself, so a = b = c stores into b first.
            Val rhs = Assign();
            if (op == "=") value = rhs;
            else value = Arith(op.substr(0, 1), lhs, rhs, at);
            Store(path, value, at);
            return *ResolvePath(path);
        }
        return lhs;
    }
    Val* ResolvePath(const Path& p) {
        Val* cur = FindLocal(p.root);
        for (const Access& a : p.acc)
            if (a.kind != 2) cur = &cur->m[size_t(a.idx)];
        return cur;
    }

    Val Ternary() {
        const Tok& at = Peek();
        Val c = Binary(0);
        if (!Accept("?")) return c;
        // Both sides are compiled and run whatever the condition is, so assignments in either of
        // them take effect.
        Val a = Assign();
        Expect(":");
        Val b = Assign();
        NeedVector(c, at);
        Opd cond = c.ty.b == B::Bool ? c.r[0] : NotZero(c.r[0]);
        if (a.ty.Numeric() && b.ty.Numeric() && !a.ty.Matrix() && !b.ty.Matrix()) {
            int n = std::max(a.ty.Comps(), b.ty.Comps());
            // A scalar widens to the other side and two vectors meet at the narrower width; if
            // their kinds differ, the result is float.
            if (a.ty.Comps() != 1 && b.ty.Comps() != 1) n = std::min(a.ty.Comps(), b.ty.Comps());
            Ty t = FloatTy(n, a.ty.b == b.ty.b ? a.ty.b : B::Float);
            Val av = Convert(a, t, at), bv = Convert(b, t, at);
            if (cond.n > 1) cond = Prefix(cond, n);
            return Vec(Select(cond, av.r[0], bv.r[0]), t.b);
        }
        Val bv = Convert(b, a.ty, at);
        // Matrices and structs are selected as a whole, so a condition with several components has
        // no meaning for them.
        if (cond.n != 1) FailAt(at, "the condition must be a scalar");
        return SelectVal(cond, a, bv);
    }

    int Prec(const std::string& s) const {
        static const std::pair<const char*, int> kOps[] = {{"||", 1}, {"&&", 2}, {"==", 3}, {"!=", 3}, {"<", 4},
                                                           {">", 4},  {"<=", 4}, {">=", 4}, {"+", 5}, {"-", 5},
                                                           {"*", 6},  {"/", 6},  {"%", 6}};
        for (auto& o : kOps)
            if (s == o.first) return o.second;
        // 0 marks a token that is no binary operator and ends the loop in Binary.
        return 0;
    }

    Val Binary(int minPrec) {
        Val l = Unary();
        for (;;) {
            if (Peek().t != T::Punct) return l;
            if (Is("&") || Is("|") || Is("^") || Is("<<") || Is(">>"))
                Fail("bitwise operator '" + Peek().s + "' is not supported");
            int prec = Prec(Peek().s);
            // Stopping at equal precedence makes operators group to the left. In a - b - c the
            // inner call, entered with 5, returns at the second minus, and the loop here combines
            // (a - b) first.
            if (prec == 0 || prec <= minPrec) return l;
            const Tok& opTok = Next();
            std::string op = opTok.s;
            Val r = Binary(prec);
            l = Arith(op, l, r, opTok);
        }
    }

    Val Arith(const std::string& op, const Val& l, const Val& r, const Tok& at) {
        NeedNumeric(l, at);
        NeedNumeric(r, at);
        if (l.ty.Matrix() || r.ty.Matrix()) {
            if (op != "*" && op != "+" && op != "-") FailAt(at, "operator '" + op + "' does not take matrices");
            // Component-wise on matrices of one shape (or with a scalar).
            const Val& m = l.ty.Matrix() ? l : r;
            // A scalar operand becomes a full matrix through Convert. Both sides are then taken
            // apart into rows, so operands of different layouts can be mixed.
            Val a = Convert(l, m.ty, at), b = Convert(r, m.ty, at);
            std::vector<Opd> ca = Components(a), cb = Components(b), out;
            Ty t = m.ty;
            Val v;
            v.ty = t;
            v.rowsLayout = true;
            for (int row = 0; row < t.rows; ++row) {
                std::vector<Opd> x(ca.begin() + row * t.cols, ca.begin() + (row + 1) * t.cols);
                std::vector<Opd> y(cb.begin() + row * t.cols, cb.begin() + (row + 1) * t.cols);
                Opd xo = Build(x), yo = Build(y);
                v.r.push_back(op == "*" ? Op(kOpMul, t.cols, {xo, yo})
                                        : Op(kOpAdd, t.cols, {xo, op == "-" ? Neg(yo) : yo}));
            }
            return v;
        }
        Opd a = l.r[0], b = r.r[0];
        int n = std::max(a.n, b.n);
        if (a.n != 1 && b.n != 1) n = std::min(a.n, b.n);
        // Scalars are left as they are, since SrcFor repeats them; only vectors are cut to the
        // common width.
        a = Prefix(a, a.n == 1 ? 1 : n);
        b = Prefix(b, b.n == 1 ? 1 : n);
        // The result is float if either side is, else int if either is, else bool. Arithmetic on
        // two bools gives int, since true + true is 2.
        B rb = (l.ty.b == B::Float || r.ty.b == B::Float) ? B::Float : (l.ty.b == B::Int || r.ty.b == B::Int) ? B::Int : B::Bool;
        if (op == "+") return Vec(Op(kOpAdd, n, {a, b}), rb == B::Bool ? B::Int : rb);
        if (op == "-") return Vec(Op(kOpAdd, n, {a, Neg(b)}), rb == B::Bool ? B::Int : rb);
        if (op == "*") return Vec(Op(kOpMul, n, {a, b}), rb == B::Bool ? B::Int : rb);
        if (op == "/") {
            Opd q = Div(a, b);
            if (rb != B::Float && q.k == K::Lit)
                for (int i = 0; i < q.n; ++i) q.lit[i] = std::trunc(q.lit[i]);
            return Vec(q, rb == B::Bool ? B::Int : rb);
        }
        if (op == "%") {
            // There is no instruction behind this: the operator serves loop counters and indices.
            // The sign follows the left side, as fmod does.
            if (a.k != K::Lit || b.k != K::Lit) FailAt(at, "'%' needs values known at compile time");
            Opd q = LitN(0, n);
            for (int i = 0; i < n; ++i) {
                float y = Comp(b, i);
                if (y == 0) FailAt(at, "division by zero");
                q.lit[i] = std::fmod(Comp(a, i), y);
            }
            return Vec(q, rb);
        }
        if (op == "&&" || op == "||") {
            // Conditions are 0 or 1, so && is a product and || a maximum. Both sides are compiled
            // and run; there is no short circuit.
            Opd x = l.ty.b == B::Bool ? a : NotZero(a), y = r.ty.b == B::Bool ? b : NotZero(b);
            return Vec(Op(op == "&&" ? kOpMul : kOpMax, n, {x, y}), B::Bool);
        }
        return Vec(Compare(op, a, b), B::Bool);
    }

    Val Unary() {
        Nest guard(*this);
        const Tok& at = Peek();
        // Every operand is a step: unrolled loops and inlined calls repeat them.
        Charge(1, at);
        if (Accept("-")) {
            Val v = Unary();
            NeedNumeric(v, at);
            for (auto& o : v.r) o = Neg(o);
            return v;
        }
        if (Accept("+")) return Unary();
        if (Is("~")) Fail("bitwise operator '~' is not supported");
        if (Accept("!")) {
            Val v = Unary();
            NeedVector(v, at);
            Opd b = v.ty.b == B::Bool ? v.r[0] : NotZero(v.r[0]);
            // 1 - b turns 0 into 1 and 1 into 0.
            return Vec(Op(kOpAdd, b.n, {Neg(b), One(b.n)}), B::Bool);
        }
        if (Is("++") || Is("--")) {
            std::string op = Next().s;
            Path path;
            if (!ParsePath(&path)) FailAt(at, "'" + op + "' needs a variable");
            Val cur = *ResolvePath(path);
            // ResolvePath stops at the variable and ignores a final swizzle, so the lanes are
            // picked out here before the step is added.
            if (!path.acc.empty() && path.acc.back().kind == 2) {
                const auto& c = path.acc.back().comps;
                cur = Vec(Swz(cur.r[0], c.data(), int(c.size())), cur.ty.b);
            }
            Val v = Arith(op == "++" ? "+" : "-", cur, Vec(One(1), B::Int), at);
            Store(path, v, at);
            return v;
        }
        // A cast: '(' type ')' unary.
        if (Is("(") && Peek(1).t == T::Ident && IsTypeName(Peek(1).s) && Peek(2).s == ")") {
            // Three tokens of lookahead tell a cast from a bracketed constructor: (float3)v has a
            // closing bracket after the type, (float3(1, 2, 3)) does not. The cast binds to the
            // next unary expression only.
            Next();
            Ty t = ParseTy("a type");
            Expect(")");
            Val v = Unary();
            return Convert(v, t, at, true);
        }
        return Postfix(Primary());
    }

    Val Postfix(Val v) {
        for (;;) {
            const Tok& at = Peek();
            // A member, swizzle or index is a step of its own too.
            if (Is(".") || Is("[")) Charge(1, at);
            if (Accept(".")) {
                std::string m = Ident("a member or swizzle");
                if (v.ty.b == B::Struct && v.ty.arr == 0) {
                    const StructDef& sd = structs_[size_t(v.ty.st)];
                    int k = -1;
                    for (size_t i = 0; i < sd.members.size(); ++i)
                        if (sd.members[i].name == m) k = int(i);
                    if (k < 0) FailAt(at, "'" + sd.name + "' has no member '" + m + "'");
                    Val mv = v.m[size_t(k)];
                    v = mv;
                } else if (v.ty.Matrix() && m.size() >= 3 && m[0] == '_') {
                    // _m00 / _11 element selections.
                    std::vector<Opd> comps;
                    std::vector<Opd> all = Components(v);
                    for (size_t i = 0; i < m.size();) {
                        // "_m01" counts from 0 and "_12" from 1; both mean row 0, column 1.
                        // Several can follow each other, as in _m00_m11, giving up to four
                        // components.
                        bool zero = m.compare(i, 2, "_m") == 0;
                        size_t len = zero ? 4 : 3;
                        if (i + len > m.size()) FailAt(at, "invalid matrix element '" + m + "'");
                        int r = m[i + len - 2] - (zero ? '0' : '1'), c = m[i + len - 1] - (zero ? '0' : '1');
                        if (r < 0 || r >= v.ty.rows || c < 0 || c >= v.ty.cols) FailAt(at, "invalid matrix element '" + m + "'");
                        comps.push_back(all[size_t(r * v.ty.cols + c)]);
                        i += len;
                    }
                    if (comps.size() > 4) FailAt(at, "invalid matrix element '" + m + "'");
                    v = Vec(Build(comps), v.ty.b);
                } else {
                    NeedNumeric(v, at);
                    std::vector<int> c = SwizzleComps(m, v.ty, at);
                    v = Vec(Swz(v.r[0], c.data(), int(c.size())), v.ty.b);
                }
            } else if (Accept("[")) {
                Val i = Expr();
                Expect("]");
                // Only parameter arrays can be read at a computed index, since they live in
                // constant registers. This must be tested before the literal check, which would
                // refuse the index.
                if (v.ty.arr && v.param >= 0 && i.ty.Numeric() && !i.ty.Matrix() && i.r[0].k != K::Lit) {
                    v = RelativeElement(v.param, i.r[0], at);
                    continue;
                }
                if (i.r.size() != 1 || i.r[0].k != K::Lit)
                    FailAt(at, "indices must be known at compile time (loops are unrolled)");
                int k = IndexOf(Comp(i.r[0], 0));
                if (v.ty.arr) {
                    if (k < 0 || k >= v.ty.arr) FailAt(at, "array index " + std::to_string(k) + " out of range");
                    // A parameter array yields registers of the chosen element; a local array
                    // already holds its elements as values.
                    if (v.param >= 0) v = ParamElement(v.param, uint32_t(k), at);
                    else v = Val(v.m[size_t(k)]);
                } else if (v.ty.Matrix()) {
                    if (k < 0 || k >= v.ty.rows) FailAt(at, "matrix row " + std::to_string(k) + " out of range");
                    // m[k] is row k in either layout. In column layout its components come from
                    // different registers, so this read may cost movs.
                    std::vector<Opd> all = Components(v);
                    v = Vec(Build(std::vector<Opd>(all.begin() + k * v.ty.cols, all.begin() + (k + 1) * v.ty.cols)), v.ty.b);
                } else if (v.ty.Numeric() && v.ty.cols > 1) {
                    if (k < 0 || k >= v.ty.cols) FailAt(at, "vector index " + std::to_string(k) + " out of range");
                    v = Vec(CompOf(v.r[0], k), v.ty.b);
                } else {
                    FailAt(at, "this value cannot be indexed");
                }
            } else {
                return v;
            }
        }
    }

    Val Primary() {
        // Names are looked up in a fixed order: true and false, constructors, calls, locals,
        // statics, then parameters. A local therefore hides a static or a parameter of the same
        // name.
        const Tok& at = Peek();
        if (Accept("(")) {
            Val v = Expr();
            Expect(")");
            return v;
        }
        if (Peek().t == T::Num) {
            const Tok& n = Next();
            // Literals are kept as float whatever their kind, so whole numbers above 2^24 are
            // rounded.
            return Vec(LitN(float(n.num), 1), n.isFloat ? B::Float : B::Int);
        }
        if (Peek().t != T::Ident) Fail("expected an expression but found " + Describe(Peek()));
        std::string name = Next().s;
        if (name == "true" || name == "false" || name == "TRUE" || name == "FALSE")
            return Vec(LitN(name[0] == 't' || name[0] == 'T' ? 1.0f : 0.0f, 1), B::Bool);
        Ty ct;
        if (Is("(") && TypeOf(name, &ct) && ct.b != B::Struct && ct.b != B::Sampler && ct.b != B::Void)
            return Construct(ct, at);
        if (Is("(")) return Call(name, at);
        // A copy: one step, and one for each number, vector or matrix of an array or struct.
        if (Val* v = FindLocal(name)) {
            // Copying an array or struct takes time in proportion to its size, so it is charged
            // accordingly.
            Charge(1 + (v->m.empty() ? 0 : Leaves(v->ty)), at);
            return *v;
        }
        auto st = statics_.find(name);
        if (st != statics_.end()) {
            Charge(1 + (st->second.m.empty() ? 0 : Leaves(st->second.ty)), at);
            return st->second;
        }
        int p = FindParam(name);
        if (p >= 0) return ParamVal(p, at);
        FailAt(at, "undeclared identifier '" + name + "'");
    }

    Val Construct(const Ty& t, const Tok& at) {
        Expect("(");
        std::vector<Opd> comps;
        if (!Is(")")) {
            do {
                const Tok& a = Peek();
                Val v = Assign();
                NeedNumeric(v, a);
                for (auto& c : Components(v)) comps.push_back(c);
            } while (Accept(","));
        }
        Expect(")");
        int n = t.Comps();
        // One component fills the type: float3(0) is (0, 0, 0). Otherwise the counts must match
        // exactly.
        if (comps.size() == 1 && n > 1) comps.assign(size_t(n), comps[0]);
        if (int(comps.size()) != n)
            FailAt(at, TypeName(t) + " takes " + std::to_string(n) + " components, " + std::to_string(comps.size()) + " given");
        if (t.b == B::Bool)
            for (auto& c : comps) c = c.k == K::Lit ? LitN(Comp(c, 0) != 0 ? 1.0f : 0.0f, 1) : c;
        if (t.Matrix()) return MatrixFromRows(t, comps);
        return Vec(Build(comps), t.b);
    }

    std::vector<std::pair<Val, Tok>> Args() {
        Expect("(");
        std::vector<std::pair<Val, Tok>> out;
        if (!Is(")")) {
            do {
                // The token is copied and kept with its value, so that later errors point at the
                // argument rather than at the call.
                Tok at = Peek();
                out.push_back({Assign(), at});
            } while (Accept(","));
        }
        Expect(")");
        return out;
    }

    Opd V(const std::pair<Val, Tok>& a) {
        NeedVector(a.first, a.second);
        return a.first.r[0];
    }
    int Width(std::initializer_list<Opd> ops) {
        // The result is the narrowest vector's width, and scalars do not count: float3, float and
        // float4 give 3, and scalars alone give 1.
        int n = 1;
        for (auto& o : ops) n = std::max(n, int(o.n));
        for (auto& o : ops)
            if (o.n != 1) n = std::min(n, int(o.n));
        return n;
    }

    Val Call(const std::string& name, const Tok& at) {
        // The effect's own functions come first, so one named like an intrinsic replaces it.
        if (fns_.count(name)) return Inline(name, at);
        if (name == "sincos") {
            // sincos(x, out s, out c)
            Expect("(");
            const Tok& xt = Peek();
            Val x = Assign();
            NeedVector(x, xt);
            Path places[2];
            // The two results are places and not values, so they are parsed as paths, and this
            // intrinsic cannot go through Args().
            for (Path& p : places) {
                Expect(",");
                const Tok& pt = Peek();
                if (!ParsePath(&p)) FailAt(pt, "'sincos' needs variables for its results");
            }
            Expect(")");
            std::vector<Opd> sines, cosines;
            for (int i = 0; i < x.r[0].n; ++i) {
                Opd xi = CompOf(x.r[0], i);
                if (xi.k == K::Lit) {
                    sines.push_back(LitN(std::sin(Comp(xi, 0)), 1));
                    cosines.push_back(LitN(std::cos(Comp(xi, 0)), 1));
                    continue;
                }
                Opd sc = SinCos(xi);
                // SinCos returns the cosine in component 0 and the sine in component 1.
                sines.push_back(CompOf(sc, 1));
                cosines.push_back(CompOf(sc, 0));
            }
            Store(places[0], Vec(Build(sines)), at);
            Store(places[1], Vec(Build(cosines)), at);
            return Val{FloatTy(1, B::Void), {}, false, {}, -1};
        }
        auto args = Args();
        auto need = [&](size_t n) {
            if (args.size() != n)
                FailAt(at, "'" + name + "' takes " + std::to_string(n) + " arguments, " + std::to_string(args.size()) + " given");
        };
        auto f1 = [&](uint32_t op) {
            need(1);
            Opd x = V(args[0]);
            return Vec(Op(op, x.n, {x}));
        };
        if (name == "mul") {
            need(2);
            return Mul(args[0].first, args[1].first, at);
        }
        if (name == "dot") {
            need(2);
            Opd a = V(args[0]), b = V(args[1]);
            return Vec(Dot(a, b, std::min(a.n, b.n)));
        }
        if (name == "cross") {
            need(2);
            Opd a = V(args[0]), b = V(args[1]);
            if (a.n != 3 || b.n != 3) FailAt(at, "'cross' takes two float3 values");
            return Vec(Op(kOpCrs, 3, {a, b}));
        }
        if (name == "normalize") {
            need(1);
            Opd x = V(args[0]);
            // nrm works on three components. Other widths multiply by the reciprocal square root
            // of the dot product.
            if (x.n == 3) return Vec(Op(kOpNrm, 3, {x}));
            Opd r = Op(kOpRsq, 1, {Dot(x, x, x.n)});
            return Vec(Op(kOpMul, x.n, {x, r}));
        }
        if (name == "length") {
            need(1);
            Opd x = V(args[0]);
            if (x.n == 1) return Vec(Op(kOpAbs, 1, {x}));
            // rcp(rsq(d)) is the square root of d: for (3, 4), d is 25, rsq gives 0.2 and rcp 5.
            return Vec(Op(kOpRcp, 1, {Op(kOpRsq, 1, {Dot(x, x, x.n)})}));
        }
        if (name == "distance") {
            need(2);
            Opd a = V(args[0]), b = V(args[1]);
            int n = Width({a, b});
            Opd d = Op(kOpAdd, n, {Prefix(a, n), Neg(Prefix(b, n))});
            return Vec(Op(kOpRcp, 1, {Op(kOpRsq, 1, {Dot(d, d, n)})}));
        }
        if (name == "lerp") {
            need(3);
            Opd a = V(args[0]), b = V(args[1]), s = V(args[2]);
            int n = Width({a, b, s});
            // lrp t, b, a computes t * (b - a) + a, so the weight comes first and the first
            // argument last.
            return Vec(Op(kOpLrp, n, {Prefix(s, s.n == 1 ? 1 : n), Prefix(b, b.n == 1 ? 1 : n), Prefix(a, a.n == 1 ? 1 : n)}));
        }
        if (name == "saturate") {
            need(1);
            return Vec(Saturate(V(args[0])));
        }
        if (name == "clamp") {
            need(3);
            Opd x = V(args[0]), lo = V(args[1]), hi = V(args[2]);
            int n = Width({x, lo, hi});
            // max runs before min, so if lo is above hi the result is hi.
            Opd m = Op(kOpMax, n, {Prefix(x, n), Prefix(lo, lo.n == 1 ? 1 : n)});
            return Vec(Op(kOpMin, n, {m, Prefix(hi, hi.n == 1 ? 1 : n)}));
        }
        if (name == "min" || name == "max") {
            need(2);
            Opd a = V(args[0]), b = V(args[1]);
            int n = Width({a, b});
            B rb = args[0].first.ty.b == B::Int && args[1].first.ty.b == B::Int ? B::Int : B::Float;
            return Vec(Op(name == "min" ? kOpMin : kOpMax, n, {Prefix(a, a.n == 1 ? 1 : n), Prefix(b, b.n == 1 ? 1 : n)}), rb);
        }
        if (name == "abs") return f1(kOpAbs);
        if (name == "frac") return f1(kOpFrc);
        if (name == "floor" || name == "ceil") {
            need(1);
            Opd x = V(args[0]);
            if (name == "ceil") {
                // x + frac(-x): for 1.25, frac(-1.25) is 0.75 and the sum is 2.
                Opd f = Op(kOpFrc, x.n, {Neg(x)});
                return Vec(Op(kOpAdd, x.n, {x, f}));
            }
            Opd f = Op(kOpFrc, x.n, {x});
            // x - frac(x): for -1.25 the fraction is 0.75, which gives -2.
            return Vec(Op(kOpAdd, x.n, {x, Neg(f)}));
        }
        if (name == "pow") {
            need(2);
            Opd a = V(args[0]), b = V(args[1]);
            int n = Width({a, b});
            Opd an = Prefix(a, n);
            return Vec(PerComp(kOpPow, an, &b));
        }
        if (name == "exp" || name == "exp2") {
            need(1);
            Opd x = V(args[0]);
            // The instruction computes powers of 2, so e^x becomes 2^(x * log2 e). The logarithms
            // below are scaled from base 2 in the same way.
            if (name == "exp") x = Op(kOpMul, x.n, {x, LitN(1.44269504f, 1)});
            return Vec(PerComp(kOpExp, x));
        }
        if (name == "log" || name == "log2" || name == "log10") {
            need(1);
            Opd x = V(args[0]);
            Opd l = PerComp(kOpLog, x);
            if (name == "log") l = Op(kOpMul, l.n, {l, LitN(0.693147181f, 1)});
            if (name == "log10") l = Op(kOpMul, l.n, {l, LitN(0.301029996f, 1)});
            return Vec(l);
        }
        if (name == "sqrt") {
            need(1);
            Opd x = V(args[0]);
            return Vec(PerComp(kOpRcp, PerComp(kOpRsq, x)));
        }
        if (name == "rsqrt") {
            need(1);
            return Vec(PerComp(kOpRsq, V(args[0])));
        }
        if (name == "rcp") {
            need(1);
            return Vec(PerComp(kOpRcp, V(args[0])));
        }
        if (name == "step") {
            need(2);
            Opd a = V(args[0]), x = V(args[1]);
            int n = Width({a, x});
            // step(a, x) is 1 where x >= a, so the arguments change places.
            return Vec(Compare(">=", Prefix(x, n), Prefix(a, n)));
        }
        if (name == "smoothstep") {
            need(3);
            Opd a = V(args[0]), b = V(args[1]), x = V(args[2]);
            int n = Width({a, b, x});
            a = Prefix(a, n);
            b = Prefix(b, n);
            x = Prefix(x, n);
            // t * t * (3 - 2 * t) after clamping t to 0..1: for t = 0.5 it is 0.25 * 2 = 0.5.
            Opd t = Saturate(Div(Op(kOpAdd, n, {x, Neg(a)}), Op(kOpAdd, n, {b, Neg(a)})));
            Opd k = Op(kOpMad, n, {t, LitN(-2, 1), LitN(3, 1)});
            return Vec(Op(kOpMul, n, {Op(kOpMul, n, {t, t}), k}));
        }
        if (name == "reflect") {
            need(2);
            Opd i = V(args[0]), nrm = V(args[1]);
            int n = Width({i, nrm});
            Opd d = Dot(i, nrm, n);
            // Adding d to itself doubles it without a literal; the mad then computes i - 2 *
            // dot(i, n) * n.
            Opd d2 = Op(kOpAdd, 1, {d, d});
            return Vec(Op(kOpMad, n, {Prefix(nrm, n), Neg(d2), Prefix(i, n)}));
        }
        if (IsTextureCall(name)) return Texture(name, args, at);
        Val composite;
        if (Composite(name, args, at, &composite)) return composite;
        if (name == "sin" || name == "cos") {
            need(1);
            Opd x = V(args[0]);
            std::vector<Opd> c;
            for (int i = 0; i < x.n; ++i) {
                Opd xi = CompOf(x, i);
                if (xi.k == K::Lit) {
                    float f = Comp(xi, 0);
                    c.push_back(LitN(name == "sin" ? std::sin(f) : std::cos(f), 1));
                    continue;
                }
                c.push_back(CompOf(SinCos(xi), name == "sin" ? 1 : 0));
            }
            return Vec(Build(c));
        }
        if (name == "any" || name == "all") {
            need(1);
            Opd b = NotZero(V(args[0]));
            Opd acc = CompOf(b, 0);
            // On values of 0 and 1 the maximum means "at least one" and the product means "each
            // one".
            for (int i = 1; i < b.n; ++i) acc = Op(name == "any" ? kOpMax : kOpMul, 1, {acc, CompOf(b, i)});
            return Vec(acc, B::Bool);
        }
        if (name == "clip") {
            need(1);
            Clip(V(args[0]));
            return Val{FloatTy(1, B::Void), {}, false, {}, -1};
        }
        FailAt(at, "unknown function '" + name + "'");
    }

    // (cos x, sin x) of a scalar: brought into [-pi, pi] first, as sincos needs.
    Opd SinCos(const Opd& x) {
        const float kTwoPi = 6.28318531f, kPi = 3.14159265f;
        // x / 2pi + 0.5, its fraction, times 2pi, minus pi, moves x by whole turns. For x = 3pi:
        // 1.5 + 0.5 = 2, fraction 0, result -pi, which has the same sine and cosine.
        Opd t = Op(kOpMad, 1, {x, LitN(1 / kTwoPi, 1), LitN(0.5f, 1)});
        Opd a = Op(kOpMad, 1, {Op(kOpFrc, 1, {t}), LitN(kTwoPi, 1), LitN(-kPi, 1)});
        if (prof_.vs11()) {
            // No sincos: the series of the half angle (within pi/2, good to
            // about 1e-6), then sin a = 2 s c and cos a = 1 - 2 s^2.
            Opd h = Op(kOpMul, 1, {a, LitN(0.5f, 1)});
            Opd h2 = Op(kOpMul, 1, {h, h});
            // Evaluates a polynomial in h2, highest coefficient first, with one mad for each
            // further coefficient.
            auto horner = [&](std::initializer_list<float> k) {
                Opd acc = LitN(*k.begin(), 1);
                for (auto it = k.begin() + 1; it != k.end(); ++it) acc = Op(kOpMad, 1, {acc, h2, LitN(*it, 1)});
                return acc;
            };
            Opd sh = Op(kOpMul, 1, {horner({1 / 362880.0f, -1 / 5040.0f, 1 / 120.0f, -1 / 6.0f, 1.0f}), h});
            Opd ch = horner({-1 / 3628800.0f, 1 / 40320.0f, -1 / 720.0f, 1 / 24.0f, -0.5f, 1.0f});
            // The factor 2 undoes the halving: sin a = 2 * sin(a/2) * cos(a/2). The result has the
            // cosine in x and the sine in y, as the sincos instruction leaves it.
            Opd sinA = Op(kOpMul, 1, {Op(kOpMul, 1, {sh, ch}), LitN(2, 1)});
            Opd cosA = Op(kOpMad, 1, {Op(kOpMul, 1, {sh, sh}), LitN(-2, 1), LitN(1, 1)});
            return Build({cosA, sinA});
        }
        Opd d = NewTemp(2);
        Ins in;
        in.op = kOpSinCos;
        in.da = d.a;
        in.mask = 0x3;
        // The angle is one component repeated over the four lanes of the source.
        int rep[4] = {0, 0, 0, 0};
        in.s[0] = ToSrc(a, rep);
        in.ns = 1;
        if (!prof_.sm3()) {
            // The 2_x form takes the series constants as two more sources.
            Opd c1 = LitN(0, 4), c2 = LitN(0, 4);
            const float k1[4] = {-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f};
            const float k2[4] = {-0.020833334f, -0.12500000f, 1.0f, 0.50000000f};
            for (int i = 0; i < 4; ++i) {
                c1.lit[i] = k1[i];
                c2.lit[i] = k2[i];
            }
            int id[4] = {0, 1, 2, 3};
            in.s[1] = ToSrc(c1, id);
            in.s[2] = ToSrc(c2, id);
            in.ns = 3;
        }
        Push(in);
        return d;
    }

    Val Mul(const Val& a, const Val& b, const Tok& at) {
        NeedNumeric(a, at);
        NeedNumeric(b, at);
        if (!a.ty.Matrix() && !b.ty.Matrix()) {
            Val l = a, r = b;
            // With no matrix involved, mul is the ordinary component-wise product and follows its
            // width rules.
            return Arith("*", l, r, at);
        }
        // In column layout a row is gathered from one component of each register, which may cost
        // movs. In row layout it is one register as it stands.
        auto rowOf = [&](const Val& m, int r) {
            if (m.rowsLayout) return m.r[size_t(r)];
            std::vector<Opd> comps;
            for (int c = 0; c < m.ty.cols; ++c) comps.push_back(CompOf(m.r[size_t(c)], r));
            return Build(comps);
        };
        // row vector times matrix: dot with each column, or a sum of rows.
        auto vecMat = [&](const Opd& v, const Val& m) {
            // A float3 times a float4x4 uses the first three rows only; the fourth row does not
            // take part.
            int n = std::min(int(v.n), m.ty.rows);
            if (!m.rowsLayout) {
                // One dot product for each column, written straight into its lane, so no movs are
                // needed to gather them.
                Opd w = NewTemp(m.ty.cols);
                for (int c = 0; c < m.ty.cols; ++c) DotInto(w.a, c, v, m.r[size_t(c)], n);
                return w;
            }
            // v.x * row0 + v.y * row1 + ...: in row layout the columns are not at hand, so scaled
            // rows are summed instead of taking dots.
            Opd acc = Op(kOpMul, m.ty.cols, {CompOf(v, 0), m.r[0]});
            for (int r = 1; r < n; ++r) acc = Op(kOpMad, m.ty.cols, {CompOf(v, r), m.r[size_t(r)], acc});
            return acc;
        };
        auto matVec = [&](const Val& m, const Opd& v) {
            // The mirror image of vecMat: dots when the registers are rows, a sum of scaled
            // columns when they are columns.
            int n = std::min(int(v.n), m.ty.cols);
            if (m.rowsLayout) {
                Opd w = NewTemp(m.ty.rows);
                for (int r = 0; r < m.ty.rows; ++r) DotInto(w.a, r, m.r[size_t(r)], v, n);
                return w;
            }
            Opd acc = Op(kOpMul, m.ty.rows, {CompOf(v, 0), m.r[0]});
            for (int c = 1; c < n; ++c) acc = Op(kOpMad, m.ty.rows, {CompOf(v, c), m.r[size_t(c)], acc});
            return acc;
        };
        if (!a.ty.Matrix()) {
            // A shorter vector meets the matrix's first rows (its columns, on the right).
            if (a.r[0].n == 1) return Arith("*", a, b, at);
            return Vec(vecMat(a.r[0], b));
        }
        if (!b.ty.Matrix()) {
            if (b.r[0].n == 1) return Arith("*", a, b, at);
            return Vec(matVec(a, b.r[0]));
        }
        if (a.ty.cols != b.ty.rows) FailAt(at, "'mul' of " + TypeName(a.ty) + " by " + TypeName(b.ty));
        Val out;
        out.ty = a.ty;
        // The product of an (r x k) and a (k x c) matrix has r rows and c columns. Each row of a
        // is multiplied by b as a vector, which leaves the result in row layout.
        out.ty.cols = b.ty.cols;
        out.rowsLayout = true;
        for (int r = 0; r < a.ty.rows; ++r) out.r.push_back(vecMat(rowOf(a, r), b));
        return out;
    }

    // tex1D/tex2D/tex3D/texCUBE, plain or with lod, bias, proj or grad.
    static bool IsTextureCall(const std::string& name) {
        for (const char* base : {"tex1D", "tex2D", "tex3D", "texCUBE"}) {
            size_t n = std::strlen(base);
            if (name.compare(0, n, base) != 0) continue;
            std::string rest = name.substr(n);
            // The whole remainder must match, so a name like "tex2Dfoo" goes on to be reported as
            // an unknown function.
            return rest.empty() || rest == "lod" || rest == "bias" || rest == "proj" || rest == "grad";
        }
        return false;
    }
    Val Texture(const std::string& name, std::vector<std::pair<Val, Tok>>& args, const Tok& at) {
        bool grad = name.size() > 4 && name.compare(name.size() - 4, 4, "grad") == 0;
        size_t want = grad ? 4 : 2;
        if (args.size() != want)
            FailAt(at, "'" + name + "' takes " + std::to_string(want) + " arguments, " + std::to_string(args.size()) + " given");
        const Val& s = args[0].first;
        if (s.ty.b != B::Sampler || s.param < 0) FailAt(args[0].second, "'" + name + "' needs a sampler");
        Opd c = V(args[1]);
        bool cube = name.compare(0, 7, "texCUBE") == 0, volume = name.compare(0, 5, "tex3D") == 0;
        bool line = name.compare(0, 5, "tex1D") == 0;
        std::string kind = name.substr(cube ? 7 : 5);
        bool lod = kind == "lod", proj = kind == "proj", bias = kind == "bias";
        int need = cube || volume ? 3 : line ? 1 : 2;
        // These forms carry their extra value in w, whatever the texture's own coordinate width,
        // so they need a float4.
        if (lod || proj || bias) need = 4;
        if (c.n < need) FailAt(args[1].second, "'" + name + "' needs a float" + (need > 1 ? std::to_string(need) : "") + " coordinate");
        // A vertex shader can only sample with an explicit level, and only in 3_0: there are no
        // screen derivatives to choose one from.
        if (!prof_.pixel && !(lod && prof_.sm3())) FailAt(at, "'" + name + "' is not available to " + prof_.Name());
        if (lod && !prof_.sm3()) FailAt(at, "'" + name + "' needs a 3_0 profile");
        if (grad && !prof_.sm3() && !prof_.extA()) FailAt(at, "'" + name + "' needs a 2_a or 3_0 profile");
        int tex = cube ? kTextureCube : volume ? kTextureVolume : kTexture2D;
        auto it = samplerTex_.find(uint32_t(s.param));
        if (it != samplerTex_.end() && it->second != tex)
            FailAt(at, "sampler '" + e_->params[size_t(s.param)].name + "' is used with two texture types");
        samplerTex_[uint32_t(s.param)] = tex;
        // A one-dimensional texture is one row: its coordinate is (u, 0).
        if (need == 1) {
            c = Build({CompOf(c, 0), LitN(0, 1)});
            need = 2;
        }
        // The coordinate sits in a register of its own, in order.
        Opd coord = Prefix(c, need);
        // texld takes its coordinate from a register in x, y, z order without modifiers; anything
        // else is first copied into a temporary. Propagate leaves this source alone for the same
        // reason.
        bool ident = coord.k == K::Temp || coord.k == K::Reg;
        for (int i = 0; i < need; ++i) ident = ident && coord.sw[i] == i;
        if (!ident || coord.neg || coord.abs) coord = ForceTemp(coord);
        Opd sampler;
        sampler.k = K::Reg;
        sampler.a = kRegSampler;
        // b holds the parameter's index, not a register number, until srcTok looks the register up
        // in samplerRegs.
        sampler.b = uint32_t(s.param); // the sampler register is chosen when tokens are written
        sampler.n = 4;
        uint32_t op = lod ? kOpTexLdl : grad ? kOpTexLdd : kOpTex;
        // Control value 1 marks the projected and 2 the biased form of the same instruction.
        uint32_t ctrl = proj ? 1u : bias ? 2u : 0u;
        std::vector<Opd> srcs{coord, sampler};
        if (grad)
            for (size_t k = 2; k < 4; ++k) {
                Opd g = V(args[k]);
                srcs.push_back(g.k == K::Temp || g.k == K::Reg ? Prefix(g, std::max(1, int(g.n))) : ForceTemp(g));
            }
        Opd d = Op(op, 4, srcs, false, ctrl);
        // A gradient's lanes past its width repeat its last one: it reads only
        // lanes its value has, so a copy of it can be read through.
        if (grad)
            for (int k = 2; k < 4; ++k) {
                // Op has just pushed this instruction, so it is the last in the list; nothing may
                // be emitted between that call and this loop.
                Src& g = ins_.back().s[k];
                int n = std::max(1, int(srcs[size_t(k)].n));
                for (int l = n; l < 4 && g.k != K::Lit; ++l) g.sw[l] = g.sw[n - 1];
            }
        return Vec(d);
    }

    // The intrinsics built from others.
    bool Composite(const std::string& name, std::vector<std::pair<Val, Tok>>& args, const Tok& at, Val* out) {
        auto need = [&](size_t n) {
            if (args.size() != n)
                FailAt(at, "'" + name + "' takes " + std::to_string(n) + " arguments, " + std::to_string(args.size()) + " given");
        };
        const float kPi = 3.14159265f;
        auto isNeg = [&](const Opd& x) { return Compare("<", x, Zero(x.n)); };
        auto abs = [&](const Opd& x) { return Op(kOpAbs, x.n, {x}); };
        // The small helpers below take operands of mixed width: a scalar stays a scalar, and
        // vectors are cut to the common width.
        auto sub = [&](const Opd& a, const Opd& b) {
            int n = Width({a, b});
            return Op(kOpAdd, n, {Prefix(a, a.n == 1 ? 1 : n), Neg(Prefix(b, b.n == 1 ? 1 : n))});
        };
        auto mul = [&](const Opd& a, const Opd& b) {
            int n = Width({a, b});
            return Op(kOpMul, n, {Prefix(a, a.n == 1 ? 1 : n), Prefix(b, b.n == 1 ? 1 : n)});
        };
        auto sqrtOf = [&](const Opd& x) { return PerComp(kOpRcp, PerComp(kOpRsq, x)); };
        auto expOf = [&](const Opd& x) { return PerComp(kOpExp, Op(kOpMul, x.n, {x, LitN(1.44269504f, 1)})); };
        // Whole part towards zero, keeping the sign.
        auto trunc = [&](const Opd& x) {
            // |x| minus its fraction, with the sign put back: for -1.75 that is 1.75 - 0.75 = 1,
            // then -1.
            Opd a = abs(x);
            Opd t = sub(a, Op(kOpFrc, x.n, {a}));
            return Select(isNeg(x), Neg(t), t);
        };
        // Polynomial of |x| <= 1 giving acos(|x|) / sqrt(1 - |x|).
        auto acos = [&](const Opd& x) {
            Opd a = abs(x);
            Opd p = Op(kOpMad, x.n, {a, LitN(-0.0187293f, 1), LitN(0.0742610f, 1)});
            p = Op(kOpMad, x.n, {p, a, LitN(-0.2121144f, 1)});
            p = Op(kOpMad, x.n, {p, a, LitN(1.5707288f, 1)});
            // The polynomial covers x >= 0 only, and acos(-a) = pi - acos(a) gives the other half.
            Opd r = mul(p, sqrtOf(sub(One(x.n), a)));
            return Select(isNeg(x), sub(LitN(kPi, 1), r), r);
        };
        auto atan2 = [&](const Opd& y, const Opd& x) {
            int n = Width({y, x});
            Opd ay = abs(Prefix(y, n)), ax = abs(Prefix(x, n));
            // Dividing the smaller by the larger keeps t within 0..1, the range the polynomial is
            // used on. The selects below then unfold the result into the right octant.
            Opd t = Div(Op(kOpMin, n, {ax, ay}), Op(kOpMax, n, {ax, ay}));
            Opd s2 = mul(t, t);
            Opd p = Op(kOpMad, n, {s2, LitN(-0.0464964749f, 1), LitN(0.15931422f, 1)});
            p = Op(kOpMad, n, {p, s2, LitN(-0.327622764f, 1)});
            Opd r = Op(kOpMad, n, {mul(p, s2), t, t});
            // For y = 1 and x = -1: t = 1 and r is about pi/4; ax < ay fails, x is negative so r
            // becomes 3pi/4, and y is positive so it stays.
            r = Select(Compare("<", ax, ay), sub(LitN(kPi / 2, 1), r), r);
            r = Select(isNeg(Prefix(x, n)), sub(LitN(kPi, 1), r), r);
            return Select(isNeg(Prefix(y, n)), Neg(r), r);
        };
        if (name == "fmod") {
            need(2);
            Opd a = V(args[0]), b = V(args[1]);
            int n = Width({a, b});
            // The fraction of |a / b| with the quotient's sign, times b. For fmod(-7, 4): q =
            // -1.75, the signed fraction is -0.75, and the result is -3.
            Opd q = Div(Prefix(a, a.n == 1 ? 1 : n), Prefix(b, b.n == 1 ? 1 : n));
            Opd f = Op(kOpFrc, n, {abs(q)});
            *out = Vec(mul(Select(isNeg(q), Neg(f), f), b));
        } else if (name == "trunc" || name == "round" || name == "sign") {
            need(1);
            Opd x = V(args[0]);
            if (name == "trunc") *out = Vec(trunc(x));
            else if (name == "round") {
                // floor(x + 0.5), so halves go upwards: 2.5 gives 3 and -2.5 gives -2.
                Opd h = Op(kOpAdd, x.n, {x, LitN(0.5f, 1)});
                *out = Vec(sub(h, Op(kOpFrc, x.n, {h})));
            } else {
                *out = Vec(sub(Compare(">", x, Zero(x.n)), isNeg(x)), args[0].first.ty.b == B::Int ? B::Int : B::Float);
            }
        } else if (name == "degrees" || name == "radians") {
            need(1);
            *out = Vec(mul(V(args[0]), LitN(name == "degrees" ? 57.2957795f : 0.0174532925f, 1)));
        } else if (name == "tan" || name == "sinh" || name == "cosh" || name == "tanh") {
            need(1);
            Opd x = V(args[0]);
            if (name == "tan") {
                std::vector<Opd> c;
                for (int i = 0; i < x.n; ++i) {
                    Opd xi = CompOf(x, i);
                    if (xi.k == K::Lit) { c.push_back(LitN(std::tan(Comp(xi, 0)), 1)); continue; }
                    Opd sc = SinCos(xi);
                    c.push_back(Div(CompOf(sc, 1), CompOf(sc, 0)));
                }
                *out = Vec(Build(c));
            } else {
                // With e = exp(x) and r = 1 / e, sinh and cosh are half the difference and half
                // the sum, and tanh is their quotient, where the halves cancel.
                Opd e = expOf(x), r = PerComp(kOpRcp, e);
                Opd plus = Op(kOpAdd, x.n, {e, r}), minus = sub(e, r);
                if (name == "tanh") *out = Vec(Div(minus, plus));
                else *out = Vec(mul(name == "sinh" ? minus : plus, LitN(0.5f, 1)));
            }
        } else if (name == "acos" || name == "asin") {
            need(1);
            Opd r = acos(V(args[0]));
            *out = Vec(name == "acos" ? r : sub(LitN(kPi / 2, 1), r));
        } else if (name == "atan") {
            need(1);
            Opd x = V(args[0]);
            *out = Vec(atan2(x, One(x.n)));
        } else if (name == "atan2") {
            need(2);
            *out = Vec(atan2(V(args[0]), V(args[1])));
        } else if (name == "ldexp") {
            need(2);
            *out = Vec(mul(V(args[0]), PerComp(kOpExp, V(args[1]))));
        } else if (name == "lit") {
            need(3);
            Opd ndl = CompOf(V(args[0]), 0), ndh = CompOf(V(args[1]), 0), m = CompOf(V(args[2]), 0);
            // The base is clamped to 0 because pow works on |x|; without it a negative ndh would
            // give a highlight. The select below drops the highlight if either input is negative.
            Opd spec = Op(kOpPow, 1, {Op(kOpMax, 1, {ndh, Zero(1)}), m});
            Opd off = Op(kOpMax, 1, {isNeg(ndl), isNeg(ndh)});
            *out = Vec(Build({One(1), Op(kOpMax, 1, {ndl, Zero(1)}), Select(off, Zero(1), spec), One(1)}));
        } else if (name == "faceforward") {
            need(3);
            Opd n = V(args[0]), i = V(args[1]), ng = V(args[2]);
            *out = Vec(Select(isNeg(Dot(i, ng, std::min(i.n, ng.n))), n, Neg(n)));
        } else if (name == "refract") {
            need(3);
            Opd i = V(args[0]), n = V(args[1]), eta = CompOf(V(args[2]), 0);
            int w = Width({i, n});
            Opd d = Dot(n, i, w);
            Opd k = sub(One(1), mul(mul(eta, eta), sub(One(1), mul(d, d))));
            // k is negative when no refracted ray exists. It is clamped for the square root, and
            // the select below then answers 0 for that case.
            Opd r = sub(mul(eta, Prefix(i, w)), mul(Op(kOpAdd, 1, {mul(eta, d), sqrtOf(Op(kOpMax, 1, {k, Zero(1)}))}), Prefix(n, w)));
            *out = Vec(Select(isNeg(k), Zero(w), r));
        } else if (name == "D3DCOLORtoUBYTE4") {
            need(1);
            Opd c = V(args[0]);
            if (c.n != 4) FailAt(at, "'D3DCOLORtoUBYTE4' takes a float4");
            // Swaps the first and third components before scaling.
            int zyxw[4] = {2, 1, 0, 3};
            *out = Vec(mul(Swz(c, zyxw, 4), LitN(255.001953f, 1)), B::Int);
        } else if (name == "ddx" || name == "ddy" || name == "fwidth") {
            need(1);
            if (!prof_.pixel || (!prof_.sm3() && !prof_.extA()))
                FailAt(at, "'" + name + "' needs a ps_2_a or ps_3_0 profile");
            Opd x = V(args[0]);
            if (name != "fwidth") *out = Vec(Op(name == "ddx" ? kOpDsx : kOpDsy, x.n, {x}));
            else *out = Vec(Op(kOpAdd, x.n, {abs(Op(kOpDsx, x.n, {x})), abs(Op(kOpDsy, x.n, {x}))}));
        } else if (name == "transpose") {
            need(1);
            const Val& m = args[0].first;
            NeedNumeric(m, args[0].second);
            Ty t = m.ty;
            std::swap(t.rows, t.cols);
            std::vector<Opd> c = Components(m), tc;
            // Element (r, k) of the result is element (k, r) of the source, which sits at k * cols
            // + r in the source's row order.
            for (int r = 0; r < t.rows; ++r)
                for (int k = 0; k < t.cols; ++k) tc.push_back(c[size_t(k * m.ty.cols + r)]);
            *out = t.Matrix() ? MatrixFromRows(t, tc) : Vec(Build(tc), t.b);
        } else if (name == "determinant") {
            need(1);
            const Val& m = args[0].first;
            NeedNumeric(m, args[0].second);
            if (!m.ty.Matrix() || m.ty.rows != m.ty.cols || m.ty.rows > 3)
                FailAt(at, "'determinant' takes a 2x2 or 3x3 matrix");
            std::vector<Opd> c = Components(m);
            if (m.ty.rows == 2) {
                *out = Vec(sub(mul(c[0], c[3]), mul(c[1], c[2])));
            } else {
                // The determinant as row 0 dotted with the cross product of rows 1 and 2.
                Opd r1 = Build({c[3], c[4], c[5]}), r2 = Build({c[6], c[7], c[8]});
                *out = Vec(Dot(Build({c[0], c[1], c[2]}), Op(kOpCrs, 3, {r1, r2}), 3));
            }
        } else {
            return false;
        }
        return true;
    }

    void Clip(const Opd& x) {
        if (!prof_.pixel) FailAt(*at_, "'clip' is only available to pixel shaders");
        Opd v = x;
        // Where the surrounding branch does not run, the tested value becomes 1, which is not
        // negative, so nothing is discarded there.
        if (hasPred_) v = Select(pred_, v, One(v.n));
        // Pixels that took an earlier return are not discarded by what follows it.
        if (returned_ && *returned_) v = Select(*retCond_, One(v.n), v);
        auto kill = [&](const Opd& part) {
            // texkill tests x, y and z: fill them all.
            std::vector<Opd> c;
            // Missing components repeat the last one and so add no condition of their own.
            for (int i = 0; i < 3; ++i) c.push_back(CompOf(part, std::min(i, part.n - 1)));
            Opd t = Op(kOpMov, 4, {Build(c)});
            // texkill names a register and reads its lanes as they are, so a value that came back
            // as a literal or a constant has to be copied into a temporary.
            if (t.k != K::Temp) t = ForceTemp(t);
            Ins in;
            in.op = kOpTexKill;
            in.dk = 2;
            in.mask = 0x7;
            in.ns = 1;
            in.s[0].k = K::Temp;
            in.s[0].a = t.a;
            Push(in);
        };
        if (v.k == K::Lit) {
            bool any = false;
            for (int i = 0; i < v.n; ++i) any = any || Comp(v, i) < 0;
            // A known value without a negative component discards nothing, so no instruction is
            // needed.
            if (!any) return;
        }
        if (v.n <= 3) kill(v);
        else {
            // One texkill covers three components, so a float4 takes a second one for w.
            kill(Prefix(v, 3));
            kill(CompOf(v, 3));
        }
    }

    // ---- statements ----
    Val* retVal_ = nullptr;
    // These three point at locals of the Inline or CompileOnce call that is compiling the function
    // body, and are null outside a body. Each call saves its caller's pointers and puts them back.
    bool* returned_ = nullptr;
    Opd* retCond_ = nullptr; // 0/1: already returned

    Val Inline(const std::string& name, const Tok& at) {
        if (int(callStack_.size()) >= kMaxInlineDepth) FailAt(at, "calls nested too deeply");
        // Arguments are evaluated in the caller's scopes, including those for out parameters. For
        // the latter only the place matters, and it is found by reading the tokens a second time.
        auto args = Args();
        const FnDef& f = Overload(name, args, at);
        // Functions are compared by address, so one overload may call another of the same name;
        // only coming back to the same body is refused.
        if (std::count(callStack_.begin(), callStack_.end(), &f)) FailAt(at, "recursive call of '" + name + "'");
        Charge(1 + f.params.size(), at);
        if (args.size() != f.params.size())
            FailAt(at, "'" + name + "' takes " + std::to_string(f.params.size()) + " arguments, " + std::to_string(args.size()) + " given");
        std::map<std::string, Val> frame;
        for (size_t i = 0; i < f.params.size(); ++i) {
            const FnParam& p = f.params[i];
            if (p.ty.b == B::Struct || p.ty.b == B::Sampler) {
                frame[p.name] = Convert(args[i].first, p.ty, args[i].second);
            } else if (p.in) {
                frame[p.name] = Convert(args[i].first, p.ty, args[i].second);
            } else {
                // A parameter that is only out starts at zero and does not see the caller's value.
                frame[p.name] = ZeroOf(p.ty, args[i].second);
            }
        }
        bool anyOut = false;
        for (auto& p : f.params) anyOut = anyOut || p.out;
        std::vector<Path> places(f.params.size());
        if (anyOut) {
            // Find the places: walk the argument tokens again.
            size_t close = p_;
            // p_ stands just behind the call, so the opening bracket is found by walking back from
            // there. The arguments were parsed before, so their brackets are known to match.
            size_t open = FindCallOpen(close);
            p_ = open + 1;
            for (size_t i = 0; i < f.params.size(); ++i) {
                size_t argStart = p_;
                SkipArg();
                size_t argEnd = p_;
                if (f.params[i].out) {
                    p_ = argStart;
                    // The place must span the whole argument: passing a + b or f(x) to an out
                    // parameter is refused.
                    if (!ParsePath(&places[i]) || p_ != argEnd)
                        FailAt(args[i].second, "argument " + std::to_string(i + 1) + " of '" + name + "' must be a variable");
                    p_ = argEnd;
                }
                Accept(",");
            }
            p_ = close;
        }
        size_t back = p_;
        auto savedScopes = std::move(scopes_);
        // The callee sees its parameters, the statics and the effect's parameters. The caller's
        // scopes are set aside until it is done.
        scopes_.clear();
        scopes_.push_back(std::move(frame));
        Val ret;
        bool returned = false;
        Opd retCond = Zero(1);
        Val* sv = retVal_;
        bool* sr = returned_;
        Opd* sc = retCond_;
        // The predicate is saved but not cleared: a clip inside the function has to respect the
        // branch the call stands in.
        bool sp = hasPred_;
        Opd spd = pred_;
        retVal_ = &ret;
        returned_ = &returned;
        retCond_ = &retCond;
        // A function called inside a loop returns from itself, not from the loop.
        int loops = loopDepth_;
        loopDepth_ = 0;
        bool breakable = breakable_;
        breakable_ = false;
        callStack_.push_back(&f);
        // Compiles the body from its first token. The cursor goes back to the caller's position
        // afterwards, so each call compiles the body again with its own values.
        p_ = f.body;
        Block();
        callStack_.pop_back();
        loopDepth_ = loops;
        breakable_ = breakable;
        retVal_ = sv;
        returned_ = sr;
        retCond_ = sc;
        hasPred_ = sp;
        pred_ = spd;
        std::vector<Val> outVals;
        // Read before the caller's scopes return, because scopes_[0] is still the callee's frame
        // here.
        for (size_t i = 0; i < f.params.size(); ++i) outVals.push_back(f.params[i].out ? scopes_[0][f.params[i].name] : Val{});
        scopes_ = std::move(savedScopes);
        p_ = back;
        // Stored only after returned_ and retCond_ are the caller's again, so the caller's own
        // earlier returns protect the targets and the callee's do not.
        for (size_t i = 0; i < f.params.size(); ++i)
            if (f.params[i].out) Store(places[i], outVals[i], args[i].second);
        if (f.ret.b != B::Void && !returned) FailAt(at, "'" + name + "' does not return a value");
        if (f.ret.b == B::Void) ret = Val{FloatTy(1, B::Void), {}, false, {}, -1};
        ret.ty = f.ret;
        return ret;
    }
    // `close` is the position just after the closing bracket, so the first bracket met is that one
    // and the depth returns to 0 at its partner.
    size_t FindCallOpen(size_t close) {
        int depth = 0;
        for (size_t i = close; i-- > 0;) {
            if (t_[i].t != T::Punct) continue;
            if (t_[i].s == ")") ++depth;
            if (t_[i].s == "(" && --depth == 0) return i;
        }
        return 0;
    }
    void SkipArg() {
        int depth = 0;
        while (Peek().t != T::End) {
            // Commas and brackets inside nested calls or indices belong to the argument, so only
            // those at depth 0 end it.
            if (depth == 0 && (Is(",") || Is(")"))) return;
            if (Is("(") || Is("[")) ++depth;
            if (Is(")") || Is("]")) --depth;
            Next();
        }
    }

    // A value of type `t`: arrays and structs element by element, each
    // element of another type from `leaf`. Its leaves are work of their own,
    // charged before any is built (local arrays of structs multiply).
    template <class Leaf>
    Val Shaped(const Ty& t, const Tok& at, const Leaf& leaf) {
        // The charge comes before anything is allocated: an array of 4096 structs of 1000 leaves
        // is refused by arithmetic alone.
        Charge(Leaves(t), at);
        return Parts(t, leaf);
    }
    template <class Leaf>
    Val Parts(const Ty& t, const Leaf& leaf) {
        Val v;
        v.ty = t;
        if (t.arr) {
            // The element type is the array type without its length, so an array of structs
            // recurses once for the elements and again for the members.
            Ty e = t;
            e.arr = 0;
            for (int i = 0; i < t.arr; ++i) v.m.push_back(Parts(e, leaf));
            return v;
        }
        if (t.b == B::Struct) {
            for (auto& m : structs_[size_t(t.st)].members) v.m.push_back(Parts(m.ty, leaf));
            return v;
        }
        return leaf(t);
    }
    Val ZeroOf(const Ty& t, const Tok& at) {
        // Variables declared without a value start at zero, which means that a read before the
        // first write is defined and can fold.
        return Shaped(t, at, [&](const Ty& ty) {
            Val v;
            v.ty = ty;
            if (ty.Matrix()) v.rowsLayout = true;
            for (int r = 0; r < (ty.Matrix() ? ty.rows : 1); ++r) v.r.push_back(LitN(0, ty.cols));
            return v;
        });
    }

    void Block() {
        Expect("{");
        // Statements add to the innermost scope, which goes away with the closing brace;
        // assignments to outer variables stay in their own scopes.
        scopes_.emplace_back();
        while (!Accept("}")) {
            if (Peek().t == T::End) Fail("expected '}' but found end of file");
            Statement();
        }
        scopes_.pop_back();
    }

    bool DeclStart() const {
        size_t k = 0;
        while (Peek(k).t == T::Ident && (Peek(k).s == "const" || Peek(k).s == "static" || Peek(k).s == "uniform" ||
                                         Peek(k).s == "row_major" || Peek(k).s == "column_major"))
            ++k;
        // A type name followed by another name starts a declaration. float3(1, 2, 3) does not,
        // since a bracket follows the type.
        return Peek(k).t == T::Ident && IsTypeName(Peek(k).s) && Peek(k + 1).t == T::Ident;
    }

    void Declaration() {
        // Packing matters only where values are stored: not for locals.
        while (Accept("const") || Accept("static") || Accept("uniform") || Accept("row_major") || Accept("column_major")) {
        }
        Ty t = ParseTy("a type");
        if (t.b == B::Void || t.b == B::Sampler) Fail("local variables cannot be of type " + TypeName(t));
        do {
            const Tok& nt = Peek();
            std::string name = Ident("a variable name");
            Ty vt = t;
            vt.arr = ArraySize();
            if (Accept(":")) Ident("a semantic");
            Val v;
            if (Accept("=")) {
                const Tok& at = Peek();
                if (vt.arr || vt.b == B::Struct) {
                    if (Is("{")) v = ListInit(vt);
                    else v = Convert(Assign(), vt, at);
                } else if (Is("{")) {
                    v = ListInit(vt);
                } else {
                    v = Convert(Assign(), vt, at);
                }
            } else {
                v = ZeroOf(vt, nt);
            }
            v.ty = vt;
            // Only this scope is searched, so an inner block may reuse an outer name. The
            // initialiser was compiled before the name is entered, so it still sees the outer
            // variable.
            if (scopes_.back().count(name)) FailAt(nt, "redefinition of '" + name + "'");
            scopes_.back()[name] = v;
        } while (Accept(","));
        Expect(";");
    }
    // { a, b, ... } for arrays, structs and numbers (flattened).
    void Flat(std::vector<std::pair<Val, Tok>>& out) {
        Nest guard(*this);
        if (Accept("{")) {
            if (!Is("}")) {
                do {
                    // Allows a trailing comma before the closing brace.
                    if (Is("}")) break;
                    Flat(out);
                } while (Accept(","));
            }
            Expect("}");
            return;
        }
        Tok at = Peek();
        out.push_back({Assign(), at});
    }
    Val ListInit(const Ty& t) {
        const Tok& at = Peek();
        std::vector<std::pair<Val, Tok>> items;
        Flat(items);
        std::vector<Opd> comps;
        // Nesting braces does not matter: the items are flattened to components in reading order,
        // and the type alone decides where each goes.
        for (auto& it : items) {
            NeedNumeric(it.first, it.second);
            for (auto& c : Components(it.first)) comps.push_back(c);
        }
        size_t pos = 0;
        auto take = [&](const Ty& ty) -> Val {
            int n = ty.Comps();
            // pos walks through the components once for the whole initialiser, so Shaped must ask
            // for the leaves in declaration order.
            if (pos + size_t(n) > comps.size()) FailAt(at, "too few values in the initializer");
            std::vector<Opd> c(comps.begin() + long(pos), comps.begin() + long(pos) + n);
            pos += size_t(n);
            if (ty.Matrix()) return MatrixFromRows(ty, c);
            return Vec(Build(c), ty.b);
        };
        // One number fills a vector or matrix; for arrays and structs the count must match.
        if (comps.size() == 1 && !t.arr && t.b != B::Struct && t.Comps() > 1) comps.assign(size_t(t.Comps()), comps[0]);
        Val v = Shaped(t, at, take);
        if (pos != comps.size()) FailAt(at, "too many values in the initializer");
        return v;
    }

    // Skips one statement without compiling it; its tokens are work all the
    // same (a branch not taken inside an unrolled loop is walked each time).
    void SkipStatement() {
        const Tok& at = Peek();
        size_t from = p_;
        SkipParts();
        Charge(p_ - from, at);
    }
    void SkipParts() {
        // Follows the statement grammar only as far as needed to find the end. The cursor ends up
        // where Statement would have left it, which If and For depend on.
        Nest guard(*this);
        if (Is("{")) { SkipBlock(); return; }
        if (Accept("if")) {
            SkipParens();
            SkipParts();
            if (Accept("else")) SkipParts();
            return;
        }
        if (Accept("for") || Accept("while")) {
            SkipParens();
            SkipParts();
            return;
        }
        // An ordinary statement ends at the first semicolon outside brackets.
        int depth = 0;
        while (Peek().t != T::End) {
            if (Is("(") || Is("{")) ++depth;
            if (Is(")") || Is("}")) --depth;
            if (depth == 0 && Is(";")) { Next(); return; }
            Next();
        }
        Fail("expected ';' but found end of file");
    }
    void SkipParens() {
        if (!Is("(")) Fail("expected '(' but found " + Describe(Peek()));
        int depth = 0;
        do {
            if (Peek().t == T::End) Fail("expected ')' but found end of file");
            if (Is("(")) ++depth;
            if (Is(")")) --depth;
            Next();
        } while (depth > 0);
    }

    Opd Cond(const Tok& at) {
        Val c = Expr();
        NeedVector(c, at);
        if (c.r[0].n != 1) FailAt(at, "the condition must be a scalar");
        // The answer is one component holding 0 or 1, or a literal when the condition is known at
        // compile time; callers test k for that.
        return c.ty.b == B::Bool ? c.r[0] : NotZero(c.r[0]);
    }

    void Statement() {
        Nest guard(*this);
        const Tok& at = Peek();
        Charge(1, at);
        if (Accept(";")) return;
        if (Is("{")) { Block(); return; }
        if (Accept("[")) { // attributes such as [unroll] or [flatten]
            // Attributes are read and ignored: whether a loop is unrolled or a branch flattened is
            // decided elsewhere.
            Ident("an attribute");
            if (Accept("(")) { Expr(); Expect(")"); }
            Expect("]");
            Statement();
            return;
        }
        if (Accept("return")) {
            if (!retVal_) Fail("return outside a function");
            Val v;
            bool has = !Is(";");
            if (has) v = Expr();
            Expect(";");
            ReturnValue(has ? &v : nullptr, at);
            return;
        }
        if (Accept("discard")) {
            Expect(";");
            // discard is a clip of a negative number, so branches and earlier returns guard it in
            // the same way.
            Clip(LitN(-1, 1));
            return;
        }
        if (Accept("if")) { If(at); return; }
        if (Accept("for")) { For(at); return; }
        if (Is("while") || Is("do") || Is("switch")) FailAt(at, "'" + Peek().s + "' is not supported: use a for loop with bounds known at compile time");
        // breakable_ is set only while a rep body is compiled; elsewhere the next test refuses the
        // statement.
        if (Is("break") && breakable_) {
            Next();
            Expect(";");
            Break();
            return;
        }
        if (Is("break") || Is("continue")) FailAt(at, "'" + Peek().s + "' is not supported (loops are unrolled)");
        if (DeclStart()) { Declaration(); return; }
        Expr();
        Expect(";");
    }

    void ReturnValue(const Val* v, const Tok& at) {
        // The function being compiled is the top of callStack_, which is where the declared return
        // type comes from.
        const FnDef& f = *callStack_.back();
        Val value;
        if (v) {
            if (f.ret.b == B::Void) FailAt(at, "a void function cannot return a value");
            if (v->ty.b == B::Struct && f.ret.b == B::Struct && v->ty.st != f.ret.st && !v->ty.arr && !f.ret.arr) {
                // Another struct of the same members, in order, is returned as the declared one.
                std::string why = LayoutDiffers(v->ty.st, f.ret.st);
                if (!why.empty())
                    FailAt(at, "cannot return '" + TypeText(v->ty) + "' as '" + TypeText(f.ret) + "': " + why);
                value = *v;
                Relabel(value, f.ret);
            } else {
                value = Convert(*v, f.ret, at);
            }
        } else if (f.ret.b != B::Void) {
            FailAt(at, "'" + f.name + "' must return a value");
        }
        // Inside a rep the result would have to be carried out of the loop, which is not done for
        // return values; Inline clears loopDepth_, so a called function may return.
        if (loopDepth_ > 0) FailAt(at, "'return' inside a loop that is not unrolled is not supported");
        // Taken when this branch runs and no earlier return was taken.
        if (!*returned_ && !hasPred_) {
            *retVal_ = value;
            *returned_ = true;
            *retCond_ = One(1);
            return;
        }
        // The lanes returning now are those where the branch runs and no earlier return was taken.
        // After `if (c) return a;` a final `return b;` has live = 1 - c, so the result is b where
        // c is 0 and a where it is 1.
        Opd live = hasPred_ ? pred_ : One(1);
        if (*returned_) live = Op(kOpMul, 1, {live, Op(kOpAdd, 1, {Neg(*retCond_), One(1)})});
        // The first return can store its value without a select: no earlier result exists, and
        // lanes that do not return here take a later one.
        if (!*returned_) *retVal_ = value;
        else if (f.ret.b != B::Void) *retVal_ = SelectVal(live, value, *retVal_);
        *returned_ = true;
        *retCond_ = Op(kOpMax, 1, {*retCond_, live});
    }

    // Both branches run; the variables they change are merged by the condition.
    void If(const Tok& at) {
        Expect("(");
        Opd c = Cond(at);
        Expect(")");
        // With a known condition only the chosen side is compiled, and the other is skipped. This
        // is how conditions on uniform numbers or unrolled counters disappear.
        if (c.k == K::Lit) {
            bool take = Comp(c, 0) != 0;
            if (take) Statement(); else SkipStatement();
            if (Accept("else")) {
                if (!take) Statement(); else SkipStatement();
            }
            return;
        }
        size_t vars = 0;
        for (auto& sc : scopes_) vars += sc.size();
        // The variables in scope are copied and compared for each branch, so the charge grows with
        // their number.
        Charge(1 + vars, at);
        auto before = scopes_;
        bool sp = hasPred_;
        Opd spd = pred_;
        hasPred_ = true;
        // Nested branches multiply: the inner body runs only where both conditions are 1.
        pred_ = sp ? Op(kOpMul, 1, {spd, c}) : c;
        scopes_.emplace_back();
        Statement();
        scopes_.pop_back();
        auto thenScopes = scopes_;
        // The else side must start from the values before the if, not from what the then side
        // left.
        scopes_ = before;
        if (Accept("else")) {
            Opd notc = Op(kOpAdd, 1, {Neg(c), One(1)});
            pred_ = sp ? Op(kOpMul, 1, {spd, notc}) : notc;
            scopes_.emplace_back();
            Statement();
            scopes_.pop_back();
        }
        hasPred_ = sp;
        pred_ = spd;
        // scopes_ now holds what the else side left, or the old values without an else. Only
        // variables that differ get a select.
        for (size_t i = 0; i < scopes_.size(); ++i)
            for (auto& kv : scopes_[i]) {
                const Val& t = thenScopes[i][kv.first];
                if (!Same(t, kv.second)) kv.second = SelectVal(c, t, kv.second);
            }
    }

    // Where a for loop's parts start: condition, step and body, and the
    // names the condition and step read.
    struct LoopHeader {
        size_t cond = 0, step = 0, body = 0;
        // Collected from tokens, so it also holds names of functions or types. RolledLoop only
        // looks variables up in it, where such extra names do no harm.
        std::set<std::string> names;
    };
    // What compiling may change, kept to try a part and take it back.
    struct Snapshot {
        // vregs_ is not part of this: numbers used in a trial stay used, so a temporary of the
        // real pass cannot be mistaken for one of the trial.
        size_t ins, rels;
        int a0;
        std::vector<std::map<std::string, Val>> scopes;
    };
    Snapshot Save() const { return {ins_.size(), relIdx_.size(), a0_, scopes_}; }
    void Restore(Snapshot& s) {
        // Only shrinking is needed, since the list can only have grown since Save().
        ins_.resize(s.ins);
        relIdx_.resize(s.rels);
        a0_ = s.a0;
        scopes_ = std::move(s.scopes);
    }

    void For(const Tok& at) {
        Expect("(");
        const size_t init = p_;
        // The loop variable lives in a scope of its own, which is dropped on each way out of this
        // method.
        scopes_.emplace_back();
        if (DeclStart()) Declaration();
        else {
            if (!Is(";")) Expr();
            Expect(";");
        }
        LoopHeader h;
        h.cond = p_;
        // First pass over the header: the condition and step are only skipped, to learn where they
        // and the body start. They are compiled later, once an iteration, by moving the cursor
        // there.
        for (int part = 0; part < 2; ++part) {
            int depth = 0;
            const char* end = part == 0 ? ";" : ")";
            while (!(depth == 0 && Is(end))) {
                if (Peek().t == T::End) Fail(std::string("expected '") + end + "' but found end of file");
                if (Is("(")) ++depth;
                if (Is(")")) --depth;
                if (Peek().t == T::Ident) h.names.insert(Peek().s);
                Next();
            }
            Next();
            (part == 0 ? h.step : h.body) = p_;
        }
        p_ = h.cond;
        const Tok& ct = Peek();
        // A condition not known before the first step runs by the shader's flow control.
        if (!Is(";")) {
            // Compiles the condition once just to see whether it is a number, then takes back what
            // that emitted.
            Snapshot probe = Save();
            Opd c = Cond(ct);
            bool known = c.k == K::Lit;
            Restore(probe);
            if (!known) {
                if (!prof_.DynamicFlow()) FailAt(ct, "loop conditions must be known at compile time (loops are unrolled)");
                std::set<std::string> counters;
                // Vertex shaders read arrays through a0, so only pixel shaders need the loop
                // copied out to have each index known.
                int bound = prof_.pixel ? ArrayBound(h, &counters) : 0;
                if (bound > 0) GuardedLoop(h, bound, counters, at);
                else RolledLoop(h, -1, at);
                scopes_.pop_back();
                return;
            }
        }
        // A body that breaks runs by flow control where the profile has it.
        bool breaks = false;
        if (prof_.DynamicFlow()) {
            p_ = h.body;
            SkipStatement();
            // Looks for the word anywhere in the body, nested loops included, so this may be set
            // although the break belongs to an inner loop.
            for (size_t k = h.body; k < p_; ++k) breaks = breaks || (t_[k].t == T::Ident && t_[k].s == "break");
            p_ = h.cond;
        }
        if (breaks) {
            int n = TripCount(h, at);
            // A count of -1 is let through: the condition then cannot be counted without the body,
            // and RolledLoop tests it in each iteration. 0 means that the loop does not run at
            // all.
            if (n != 0 && n <= kMaxRep && RolledLoop(h, n, at)) {
                scopes_.pop_back();
                return;
            }
        }
        // Retried after the unrolled program ran over the profile's slots.
        if (rollLoops_ && prof_.Rep()) {
            int n = TripCount(h, at);
            // A single iteration gains nothing from a loop, and more than 255 do not fit a rep;
            // both go on to be unrolled.
            if (n >= 2 && n <= kMaxRep && RolledLoop(h, n, at)) {
                scopes_.pop_back();
                return;
            }
        }
        // Refused at once when the iterations are sure to charge more than
        // the budget has left, before any of them is unrolled.
        size_t end = h.body;
        uint64_t bodyWork = 0, least = 0;
        // work_ + least is a lower bound, so a loop refused here would have run into the limit
        // anyway.
        if (LeastWork(&end, 0, &bodyWork) && CountedLoopWork(init, h, end, bodyWork, &least) && work_ + least > kMaxWork) {
            tLastWork = work_;
            FailAt(at, kTooComplex);
        }
        int iterations = 0;
        for (;;) {
            // Each round moves the cursor to the condition, the body and the step in turn and
            // compiles them again with the variables' present values; the counter is a literal and
            // folds as it goes.
            p_ = h.cond;
            bool go = true;
            if (!Is(";")) {
                const Tok& c0 = Peek();
                Opd c = Cond(c0);
                if (c.k != K::Lit) FailAt(c0, "loop conditions must be known at compile time (loops are unrolled)");
                go = Comp(c, 0) != 0;
            }
            p_ = h.body;
            if (!go) {
                // The body still has to be passed over when the loop ends, so that the cursor
                // lands on what follows it.
                SkipStatement();
                break;
            }
            // Iteration 1024 still compiles; the next one is refused.
            if (++iterations > kMaxUnroll) FailAt(at, "loop runs more than 1024 times");
            Charge(1, at);
            scopes_.emplace_back();
            Statement();
            scopes_.pop_back();
            size_t after = p_;
            p_ = h.step;
            if (!Is(")")) Expr();
            p_ = after;
        }
        scopes_.pop_back();
    }

    // Steps of a loop whose condition and step are known at compile time,
    // counted without its body; -1 when the condition stops being known.
    int TripCount(const LoopHeader& h, const Tok& at) {
        // Steps through condition and step only. This equals the real count only if the body
        // leaves the header's variables alone, which RolledLoop verifies before it uses the
        // number.
        Snapshot snap = Save();
        int n = 0;
        for (;;) {
            p_ = h.cond;
            if (!Is(";")) {
                Opd c = Cond(Peek());
                if (c.k != K::Lit) { n = -1; break; }
                if (Comp(c, 0) == 0) break;
            }
            // Stops at 256, enough for callers to see that the count is above kMaxRep.
            if (++n > kMaxRep) break;
            Charge(1, at);
            p_ = h.step;
            if (!Is(")")) Expr();
        }
        // The steps changed the counter and may have emitted code; both are undone, whichever way
        // the loop above ended.
        Restore(snap);
        return n;
    }

    // ---- the least work a statement charges, read from its tokens ----
    // A loop over millions of iterations is refused before it is unrolled:
    // the bounds below only count steps every compile of those tokens is
    // sure to charge, so nothing the budget lets through is refused.
    const Tok& TokAt(size_t k) const { return t_[std::min(k, t_.size() - 1)]; }
    bool PunctAt(size_t k, const char* s) const { return TokAt(k).t == T::Punct && TokAt(k).s == s; }
    bool WordAt(size_t k, const char* s) const { return TokAt(k).t == T::Ident && TokAt(k).s == s; }
    // Values saturate just above the budget. Products of two capped numbers stay below 2^45, so 64
    // bits cannot overflow.
    static uint64_t Capped(uint64_t n) { return std::min<uint64_t>(n, kMaxWork + 1); }
    // Past the bracketed group at *k that opens with `open`.
    bool SkipGroupAt(size_t* k, const char* open, const char* close) const {
        if (!PunctAt(*k, open)) return false;
        int depth = 0;
        do {
            // An unmatched group ends at the last token and answers false, and the caller then
            // gives up on its estimate.
            if (TokAt(*k).t == T::End) return false;
            if (PunctAt(*k, open)) ++depth;
            if (PunctAt(*k, close)) --depth;
            ++*k;
        } while (depth > 0);
        return true;
    }
    // The least work compiling the statement at token *k charges (a branch
    // not taken charges its tokens, a counted loop its trip count times its
    // body); *k moves past the statement, as skipping it would. False where
    // the tokens do not read as a statement: compiling them reports that.
    bool LeastWork(size_t* k, int depth, uint64_t* work) const {
        // The depth test mirrors the nesting limit of the real compile, which will report the same
        // code itself.
        if (depth > kMaxNesting || TokAt(*k).t == T::End) return false;
        *work = 1; // the statement's own step
        if (PunctAt(*k, ";")) {
            ++*k;
            return true;
        }
        if (PunctAt(*k, "{")) {
            for (++*k; !PunctAt(*k, "}");) {
                // Statements of a block add up, each at least 1, so the sum grows with the block's
                // length.
                uint64_t w = 0;
                if (!LeastWork(k, depth + 1, &w)) return false;
                *work = Capped(*work + w);
            }
            ++*k;
            return true;
        }
        if (PunctAt(*k, "[")) { // an attribute, then its statement
            if (!SkipGroupAt(k, "[", "]")) return false;
            uint64_t w = 0;
            if (!LeastWork(k, depth + 1, &w)) return false;
            *work = Capped(1 + w);
            return true;
        }
        if (WordAt(*k, "if")) {
            ++*k;
            if (!SkipGroupAt(k, "(", ")")) return false;
            for (int branch = 0;; ++branch) {
                // Compiled, or skipped and charged its tokens (an attributed
                // statement is skipped past more than itself: counted as none).
                const size_t from = *k;
                // Either side may be the one skipped, so the bound takes the smaller of its
                // compiled work and its token count.
                const bool attributed = PunctAt(*k, "[");
                uint64_t w = 0;
                if (!LeastWork(k, depth + 1, &w)) return false;
                *work = Capped(*work + std::min<uint64_t>(w, attributed ? 0 : *k - from));
                if (branch == 1 || !WordAt(*k, "else")) return true;
                ++*k;
            }
        }
        if (WordAt(*k, "for")) {
            const size_t open = *k + 1;
            if (!PunctAt(open, "(")) return false;
            LoopHeader h;
            size_t j = open + 1;
            // Finds the same three positions as For does, but on indices instead of the cursor, so
            // that nothing is charged or consumed.
            for (int part = 0; part < 3; ++part) {
                int d = 0;
                const char* stop = part < 2 ? ";" : ")";
                while (!(d == 0 && PunctAt(j, stop))) {
                    if (TokAt(j).t == T::End) return false;
                    if (PunctAt(j, "(")) ++d;
                    if (PunctAt(j, ")")) --d;
                    ++j;
                }
                ++j;
                (part == 0 ? h.cond : part == 1 ? h.step : h.body) = j;
            }
            *k = h.body;
            uint64_t body = 0, loop = 0;
            if (!LeastWork(k, depth + 1, &body)) return false;
            // A loop whose count cannot be read off its header adds only its own step, which keeps
            // the total a lower bound.
            if (CountedLoopWork(open + 1, h, *k, body, &loop)) *work = Capped(1 + loop);
            return true;
        }
        if (WordAt(*k, "while") || WordAt(*k, "do") || WordAt(*k, "switch") || WordAt(*k, "else")) return false;
        int d = 0;
        for (;; ++*k) {
            if (TokAt(*k).t == T::End) return false;
            if (PunctAt(*k, "(") || PunctAt(*k, "{")) ++d;
            // A closing bracket without an opening one means that these tokens do not form a
            // statement.
            if ((PunctAt(*k, ")") || PunctAt(*k, "}")) && --d < 0) return false;
            if (d == 0 && PunctAt(*k, ";")) {
                ++*k;
                return true;
            }
        }
    }
    // A whole number token at *k, optionally negated, of at most `most`; *k moves past it.
    bool WholeAt(size_t* k, bool negative, double most, double* v) const {
        bool neg = negative && PunctAt(*k, "-");
        if (neg) ++*k;
        const Tok& t = TokAt(*k);
        // `most` bounds the number before its sign is applied, so -65536 passes with a limit of
        // 65536.
        if (t.t != T::Num || t.num != std::floor(t.num) || t.num > most) return false;
        *v = neg ? -t.num : t.num;
        ++*k;
        return true;
    }
    // The work a loop's unrolled iterations are sure to charge, where its
    // header is `type name = a; name < b; step` (any of < <= > >=; the step
    // ++ or -- or += or -= a number) with numbers alone, and its body
    // [h.body, end) of least work `body` neither changes the counter nor
    // breaks nor is run by rep: the trip count (at most the compiler's
    // limit) times each iteration's steps.
    bool CountedLoopWork(size_t init, const LoopHeader& h, size_t end, uint64_t body, uint64_t* work) const {
        // Only this plain header form is counted; anything else answers false and is left to the
        // real compile.
        size_t k = init;
        if (!(WordAt(k, "int") || WordAt(k, "float") || WordAt(k, "half")) || TokAt(k + 1).t != T::Ident ||
            !PunctAt(k + 2, "="))
            return false;
        const std::string& name = TokAt(k + 1).s;
        double from = 0, to = 0, by = 0;
        // Whole numbers are exact in a float up to 2^24. With both ends within 65536 and steps of
        // at most 1024, the counting loop below cannot lose a step to rounding.
        k += 3;
        // Small enough that the counter stays a whole float number all the way.
        if (!WholeAt(&k, true, 65536, &from) || !PunctAt(k, ";") || k + 1 != h.cond) return false;
        k = h.cond;
        if (!WordAt(k, name.c_str())) return false;
        const std::string op = TokAt(k + 1).s;
        if (TokAt(k + 1).t != T::Punct || (op != "<" && op != "<=" && op != ">" && op != ">=")) return false;
        k += 2;
        if (!WholeAt(&k, true, 65536, &to) || !PunctAt(k, ";") || k + 1 != h.step) return false;
        // The step, and the operands it reads (each a step of work).
        k = h.step;
        uint64_t stepWork = 0;
        if (WordAt(k, name.c_str()) && (PunctAt(k + 1, "++") || PunctAt(k + 1, "--"))) {
            by = PunctAt(k + 1, "++") ? 1 : -1;
            // The step's charges as Unary makes them: i++ is parsed as an operand and then read as
            // a variable, 2 steps, while ++i charges 1 and i += n 3.
            stepWork = 2; // the operand and its read
            k += 2;
        } else if ((PunctAt(k, "++") || PunctAt(k, "--")) && WordAt(k + 1, name.c_str())) {
            by = PunctAt(k, "++") ? 1 : -1;
            stepWork = 1;
            k += 2;
        } else if (WordAt(k, name.c_str()) && (PunctAt(k + 1, "+=") || PunctAt(k + 1, "-="))) {
            const bool up = PunctAt(k + 1, "+=");
            k += 2;
            if (!WholeAt(&k, false, 1024, &by) || by < 1) return false;
            if (!up) by = -by;
            stepWork = 3;
        } else {
            return false;
        }
        if (!PunctAt(k, ")") || k + 1 != h.body) return false;
        // A counter passed alone to an out parameter could be changed by the call. One such
        // parameter anywhere in the effect is enough to distrust bare arguments.
        bool outParams = false;
        for (const auto& fn : fns_)
            for (const FnDef& f : fn.second)
                for (const FnParam& p : f.params) outParams = outParams || p.out;
        for (size_t j = h.body; j < end; ++j) {
            if (WordAt(j, "break")) return false;
            if (!WordAt(j, name.c_str())) continue;
            const Tok& before = TokAt(j - 1);
            const Tok& after = TokAt(j + 1);
            auto is = [](const Tok& t, std::initializer_list<const char*> ps) {
                if (t.t != T::Punct) return false;
                for (const char* p : ps)
                    if (t.s == p) return true;
                return false;
            };
            // Any sign that the body writes the counter or takes it apart ends the estimate, since
            // the trip count would then be a guess.
            if (is(before, {"++", "--", "."}) || is(after, {"=", "+=", "-=", "*=", "/=", "%=", "++", "--", ".", "["}))
                return false;
            if (outParams && is(before, {"(", ","}) && is(after, {")", ","})) return false;
        }
        // Counted as the compiler counts: whole numbers, exact as floats here.
        auto holds = [&](float v) {
            return op == "<" ? v < float(to) : op == "<=" ? v <= float(to) : op == ">" ? v > float(to) : v >= float(to);
        };
        // for (int i = 0; i < 10; i++) with a body of least work 1 makes 10 trips of 1 + 3 + 2 + 1
        // = 7 steps, so 70.
        int trips = 0;
        for (float v = float(from); trips < kMaxUnroll && holds(v); v += float(by)) ++trips;
        // Such a loop will be tried as a rep and not unrolled, so counting each trip could refuse
        // something that fits.
        if (rollLoops_ && prof_.Rep() && trips >= 2 && trips <= kMaxRep) return false;
        // Each iteration: its own step, the condition's operands (the
        // counter read, the number), the step's, and the body.
        *work = Capped(uint64_t(trips) * Capped(1 + 3 + stepWork + body));
        return true;
    }

    // The least length of the parameter arrays tokens [from, end) index by
    // an expression naming one of `names`, also inside the functions they
    // call with such an argument (by those functions' parameter names, each
    // function looked at once); 0 when there is none.
    int IndexBound(size_t from, size_t end, const std::set<std::string>& names, std::set<const FnDef*>* seen) {
        int bound = 0;
        // Keeps the smaller of the lengths found: with lights[8] and weights[4] both indexed by
        // the counter the bound is 4.
        auto take = [&](int n) {
            if (n > 0) bound = bound ? std::min(bound, n) : n;
        };
        // Each name[ or name( with its bracketed tokens split at the top
        // level's commas: which parts name one of `names`. Brackets are
        // matched in one pass (a nested part names what its inner ones do);
        // the uses are then looked at in the order they open.
        struct Use {
            size_t name;
            std::vector<bool> named;
        };
        struct Open {
            int use; // -1: a bracket of no use
            std::vector<bool> named;
        };
        std::vector<Use> uses;
        std::vector<Open> open;
        auto close = [&] {
            Open o = std::move(open.back());
            open.pop_back();
            bool any = std::find(o.named.begin(), o.named.end(), true) != o.named.end();
            // A use inside brackets also counts for the group around them: in a[f(i)] the index of
            // a names i because the argument of f does.
            if (any && !open.empty()) open.back().named.back() = true;
            if (o.use >= 0) uses[size_t(o.use)].named = std::move(o.named);
        };
        for (size_t j = from; j < end; ++j) {
            const Tok& t = t_[j];
            if (t.t == T::Ident) {
                // Marks the part currently open at the innermost bracket; a comma starts a new
                // part, so that call arguments can be told apart.
                if (!open.empty() && names.count(t.s)) open.back().named.back() = true;
                continue;
            }
            if (t.t != T::Punct) continue;
            if (t.s == "[" || t.s == "(") {
                int use = -1;
                // A name that is a local variable here hides any parameter or function, so it is
                // no use of either.
                if (j > from && t_[j - 1].t == T::Ident && !FindLocal(t_[j - 1].s)) {
                    use = int(uses.size());
                    uses.push_back({j - 1, {}});
                }
                open.push_back({use, std::vector<bool>(1, false)});
            } else if (t.s == "]" || t.s == ")") {
                if (!open.empty()) close();
            } else if (t.s == "," && !open.empty()) {
                open.back().named.push_back(false);
            }
        }
        while (!open.empty()) close();
        for (const Use& u : uses) {
            const std::string& name = t_[u.name].s;
            if (t_[u.name + 1].s == "[") {
                int param = FindParam(name);
                if (param >= 0 && u.named[0]) take(int(e_->params[size_t(param)].elements));
                continue;
            }
            auto fn = fns_.find(name);
            if (fn == fns_.end()) continue;
            for (const FnDef& f : fn->second) {
                // The argument's position translates the counter into the called function's own
                // parameter name, and its body is then searched for that name.
                std::set<std::string> inner;
                for (size_t a = 0; a < u.named.size() && a < f.params.size(); ++a)
                    if (u.named[a]) inner.insert(f.params[a].name);
                // `seen` ends the search on functions that call each other, and keeps one called
                // in many places from being searched again.
                if (!inner.empty() && seen->insert(&f).second) take(IndexBound(f.body, f.end, inner, seen));
            }
        }
        return bound;
    }
    // Pixel shaders index constants only by numbers, so a loop whose
    // condition is not known but whose counter (a number the loop's own
    // declaration holds) indexes parameter arrays runs at most the least of
    // their lengths: that many copies, each with its index known. Answers 0
    // when the body indexes no parameter array by a counter.
    int ArrayBound(const LoopHeader& h, std::set<std::string>* counters) {
        for (const std::string& name : h.names) {
            // The last scope is the one For opened for the header, so only variables declared
            // there qualify, and only while they hold a known single number.
            auto it = scopes_.back().find(name);
            if (it != scopes_.back().end() && it->second.ty.Numeric() && it->second.r.size() == 1 &&
                it->second.r[0].k == K::Lit && it->second.r[0].n == 1)
                counters->insert(name);
        }
        if (counters->empty()) return 0;
        size_t back = p_;
        p_ = h.body;
        // Finds the end of the body by skipping it; the cursor is put back afterwards.
        SkipStatement();
        size_t end = p_;
        p_ = back;
        std::set<const FnDef*> seen;
        return IndexBound(h.body, end, *counters, &seen);
    }
    // Such a loop: one pass of a rep holding `bound` copies of the body, each
    // behind a break_comp on the condition; the counters stay numbers, the
    // variables the copies change live in registers written back after each.
    void GuardedLoop(const LoopHeader& h, int bound, const std::set<std::string>& counters, const Tok& at) {
        Charge(1, at);
        size_t depth = scopes_.size();
        auto isCounter = [&](size_t d, const std::string& name) { return d + 1 == depth && counters.count(name); };
        // First with every other variable unknown, to find those the copies change.
        Snapshot snap = Save();
        // The trial starts with unknown values in each variable but the counters, so a variable
        // counts as changed even if an assignment happens to store what it held before the loop.
        std::vector<std::map<std::string, Val>> opaque = scopes_;
        for (size_t d = 0; d < depth; ++d)
            for (auto& kv : opaque[d])
                if (!isCounter(d, kv.first)) kv.second = Opaque(kv.second);
        scopes_ = opaque;
        auto outerCarried = breakCarried_;
        breakCarried_ = nullptr;
        ++loopDepth_;
        std::vector<std::set<std::string>> changed(depth);
        for (int k = 0; k < bound; ++k) {
            LoopBody(h, true, nullptr);
            // After each copy the unknown values are put back, so that each copy is judged by its
            // own changes. The counters are not reset; they advance from copy to copy.
            for (size_t d = 0; d < depth; ++d)
                for (auto& kv : opaque[d]) {
                    if (isCounter(d, kv.first)) continue;
                    if (!Same(scopes_[d][kv.first], kv.second)) changed[d].insert(kv.first);
                    scopes_[d][kv.first] = kv.second;
                }
        }
        --loopDepth_;
        size_t end = p_;
        // Drops the code of the trial; only the sets of changed names are kept.
        Restore(snap);

        // Copies a value into new temporaries that the loop may write again, and notes them in
        // carried_, which exempts them from passes that assume one write.
        std::function<Val(const Val&)> carry = [&](const Val& v) {
            Val o = v;
            for (Opd& r : o.r) {
                Opd t = NewTemp(r.n);
                int lanes[4] = {0, 1, 2, 3};
                MovInto(t.a, lanes, r.n, r);
                carried_.insert(t.a);
                r = t;
            }
            for (Val& m : o.m) m = carry(m);
            return o;
        };
        for (size_t d = 0; d < depth; ++d)
            for (const std::string& name : changed[d]) scopes_[d][name] = carry(scopes_[d][name]);
        std::vector<std::map<std::string, Val>> carried = scopes_;
        Ins rep;
        rep.op = kOpRep;
        rep.dk = 2;
        // The rep runs once. It is there because break_comp needs a loop to leave, and leaving it
        // skips the remaining copies.
        rep.count = 1;
        Push(rep);
        // What a0 holds at this point depends on the path taken, so the next relative read must
        // load it again.
        a0_ = -1;
        breakCarried_ = &carried;
        ++loopDepth_;
        for (int k = 0; k < bound; ++k) {
            LoopBody(h, true, nullptr);
            // Written back after each copy, because the next copy's break may leave the loop and
            // the code after it reads these registers.
            WriteBack(carried, isCounter, at);
            for (size_t d = 0; d < depth; ++d)
                for (const std::string& name : changed[d]) scopes_[d][name] = carried[d][name];
        }
        --loopDepth_;
        breakCarried_ = outerCarried;
        Ins endRep;
        endRep.op = kOpEndRep;
        endRep.dk = 2;
        Push(endRep);
        // The same holds behind the loop, which may have been left at any of the breaks.
        a0_ = -1;
        p_ = end;
    }

    // A value of the same shape in new temporaries.
    Val Opaque(const Val& v) {
        // The new temporaries are written by no instruction, so nothing read from them can fold,
        // and an unchanged variable still compares equal to its own.
        Val o = v;
        for (Opd& r : o.r) r = NewTemp(r.n);
        for (Val& m : o.m) m = Opaque(m);
        return o;
    }
    // The parts of a value that an iteration changed (`opaque` before it,
    // `after` after it) moved into temporaries the iterations rewrite.
    Val Carry(const Val& v, const Val& opaque, const Val& after) {
        Val o = v;
        for (size_t i = 0; i < o.r.size(); ++i) {
            // Parts the iteration left alone keep their operands, so a number stays a number
            // inside the loop and can still fold.
            if (i < after.r.size() && Same(opaque.r[i], after.r[i])) continue;
            Opd t = NewTemp(o.r[i].n);
            int lanes[4] = {0, 1, 2, 3};
            MovInto(t.a, lanes, o.r[i].n, o.r[i]);
            carried_.insert(t.a);
            o.r[i] = t;
        }
        for (size_t i = 0; i < o.m.size() && i < opaque.m.size() && i < after.m.size(); ++i)
            o.m[i] = Carry(o.m[i], opaque.m[i], after.m[i]);
        return o;
    }
    // The write-backs of the carried parts; false when a part not carried changed.
    bool Pairs(const Val& carried, const Val& now, std::vector<std::pair<Opd, Opd>>* out) const {
        if (carried.r.size() != now.r.size() || carried.m.size() != now.m.size()) return false;
        for (size_t i = 0; i < carried.r.size(); ++i) {
            const Opd& c = carried.r[i];
            // A carried register needs a write-back from whatever holds the value now. A part that
            // is not carried must be unchanged, or the trial pass and the real one disagreed.
            if (c.k == K::Temp && carried_.count(c.a)) out->push_back({c, now.r[i]});
            else if (!Same(c, now.r[i])) return false;
        }
        for (size_t i = 0; i < carried.m.size(); ++i)
            if (!Pairs(carried.m[i], now.m[i], out)) return false;
        return true;
    }
    bool IsCarried(const Src& s) const { return s.k == K::Temp && carried_.count(s.a); }

    // Leaves the loop in the lanes where `c` (0/1) is 0.
    void BreakUnless(const Opd& c) {
        Ins b;
        b.dk = 2;
        if (c.k == K::Lit) {
            // A condition known to hold needs no break; one known to fail breaks without a test.
            if (Comp(c, 0) != 0) return;
            b.op = kOpBreak;
            Push(b);
            return;
        }
        // The comparison looks at one component, so the lane the condition was computed from is
        // repeated over the source.
        auto splat = [](Src s) {
            for (int l = 1; l < 4; ++l) {
                s.sw[l] = s.sw[0];
                s.lit[l] = s.lit[0];
            }
            return s;
        };
        b.op = kOpBreakc;
        b.ns = 2;
        int rep[4] = {0, 0, 0, 0};
        b.s[0] = ToSrc(c, rep);
        b.s[1] = ToSrc(Zero(1), rep);
        // By default the loop is left where c equals 0.
        b.ctrl = kCmpEq;
        // A comparison just made breaks on its opposite by itself.
        const Ins* d = ins_.empty() ? nullptr : &ins_.back();
        // Looks only at the instruction just before: it must have written the condition itself, in
        // lane x, and without a modifier between. The comparison it replaces is then usually
        // unread and DeadCode drops it.
        if (d && d->dk == 0 && d->da == c.a && d->mask == 1 && c.sw[0] == 0 && !c.neg && !c.abs && !d->sat) {
            if (d->op == kOpSlt || d->op == kOpSge) {
                b.s[0] = splat(d->s[0]);
                b.s[1] = splat(d->s[1]);
                // slt gives 0 where a >= b, so the loop is left on "greater or equal"; for sge it
                // is left on "less than".
                b.ctrl = d->op == kOpSlt ? kCmpGe : kCmpLt;
            } else if (d->op == kOpCmp && d->s[1].k == K::Lit && d->s[2].k == K::Lit &&
                       ((d->s[1].lit[0] == 0 && d->s[2].lit[0] == 1) || (d->s[1].lit[0] == 1 && d->s[2].lit[0] == 0))) {
                // cmp x, A, B is A where x >= 0: 0 there breaks where x >= 0.
                b.s[0] = splat(d->s[0]);
                b.s[1] = ToSrc(Zero(1), rep);
                b.ctrl = d->s[1].lit[0] == 0 ? kCmpGe : kCmpLt;
            }
        }
        Push(b);
    }

    // `break` in a loop run by rep: the lanes that take it (those whose branch
    // runs) first write what this iteration changed into the loop's
    // registers, so they leave with it.
    void Break() {
        Opd c = hasPred_ ? pred_ : One(1);
        // Lanes that already returned do not take the break, because the code after a return does
        // not run for them.
        if (returned_ && *returned_) c = Op(kOpMul, 1, {c, Op(kOpAdd, 1, {Neg(*retCond_), One(1)})});
        if (breakCarried_) {
            std::vector<std::pair<Opd, Opd>> pairs;
            // Compares the loop's registers with what the variables hold at this point. Variables
            // declared inside the body lie in deeper scopes and need no write-back.
            for (size_t d = 0; d < breakCarried_->size() && d < scopes_.size(); ++d)
                for (auto& kv : (*breakCarried_)[d]) {
                    auto it = scopes_[d].find(kv.first);
                    if (it != scopes_[d].end()) Pairs(kv.second, it->second, &pairs);
                }
            // Every value is chosen before any register is written.
            std::vector<std::pair<Opd, Opd>> writes;
            for (auto& pr : pairs) {
                if (Same(pr.first, pr.second)) continue;
                Opd now = Prefix(pr.second, pr.first.n);
                Opd v = Select(Prefix(c, 1), now, pr.first);
                // The chosen value must not sit in a register the loop rewrites, or an earlier
                // write of the loop below could change it before it is copied.
                if (v.k != K::Temp || carried_.count(v.a)) v = ForceTemp(v);
                writes.push_back({pr.first, v});
            }
            for (auto& w : writes) {
                int lanes[4] = {0, 1, 2, 3};
                MovInto(w.first.a, lanes, w.first.n, w.second);
            }
        }
        // Break where c is 1.
        BreakUnless(Op(kOpAdd, 1, {Neg(c), One(1)}));
    }

    // One iteration: the condition's break (when it is tested), the body, the step.
    void LoopBody(const LoopHeader& h, bool test, std::vector<std::map<std::string, Val>>* afterBody) {
        // Without a test the rep's own count ends the loop. With one, the condition is compiled
        // again at the top of each iteration.
        if (test) {
            p_ = h.cond;
            const Tok& ct = Peek();
            BreakUnless(Cond(ct));
        }
        p_ = h.body;
        scopes_.emplace_back();
        // Restored afterwards, as this loop may stand in a body where break is allowed or where it
        // is not.
        bool breakable = breakable_;
        breakable_ = true;
        Statement();
        breakable_ = breakable;
        scopes_.pop_back();
        // Taken before the step runs, so that changes made by the body can be told from those of
        // the step itself.
        if (afterBody) *afterBody = scopes_;
        size_t after = p_;
        // The step stands before the body in the tokens but runs after it, so the cursor visits it
        // last and then returns behind the body.
        p_ = h.step;
        if (!Is(")")) Expr();
        p_ = after;
    }

    // Writes the values the variables hold now into the loop's registers
    // that `carried` names (but those `skip` answers true for).
    void WriteBack(const std::vector<std::map<std::string, Val>>& carried,
                   const std::function<bool(size_t, const std::string&)>& skip, const Tok& at) {
        std::vector<std::pair<Opd, Opd>> pairs;
        for (size_t d = 0; d < carried.size(); ++d)
            for (auto& kv : carried[d])
                if (!skip(d, kv.first) && !Pairs(kv.second, scopes_[d][kv.first], &pairs))
                    FailAt(at, "loop too complex to compile");
        // Values read from other carried temporaries are copied first: every
        // write-back sees the iteration's values.
        for (auto& pr : pairs)
            if (!Same(pr.first, pr.second) && pr.second.k == K::Temp && carried_.count(pr.second.a))
                pr.second = ForceTemp(pr.second);
        for (auto& pr : pairs) {
            if (Same(pr.first, pr.second)) continue;
            int lanes[4] = {0, 1, 2, 3};
            MovInto(pr.first.a, lanes, pr.first.n, Prefix(pr.second, pr.first.n));
        }
    }

    // A loop run by rep: `count` iterations, or (count < 0) up to the most a
    // loop may run, leaving when the condition fails. The variables the
    // iterations change live in temporaries written back at the end of each.
    // False (nothing compiled) when a counted loop's body changes what its
    // condition or step reads.
    bool RolledLoop(const LoopHeader& h, int count, const Tok& at) {
        Charge(1, at);
        size_t depth = scopes_.size();
        // First with every variable unknown, to find the ones the iterations change.
        Snapshot snap = Save();
        std::vector<std::map<std::string, Val>> opaque = scopes_;
        for (auto& sc : opaque)
            for (auto& kv : sc) kv.second = Opaque(kv.second);
        // Trial pass: with unknown values each assignment shows as a change. A loop compiled from
        // the real starting values could fold away what later iterations need.
        scopes_ = opaque;
        std::vector<std::map<std::string, Val>> afterBody;
        auto outerCarried = breakCarried_;
        breakCarried_ = nullptr;
        ++loopDepth_;
        LoopBody(h, count < 0, &afterBody);
        --loopDepth_;
        breakCarried_ = outerCarried;
        size_t end = p_;
        std::vector<std::set<std::string>> changed(depth);
        bool headerChanged = false;
        std::vector<std::map<std::string, Val>> after = scopes_;
        for (size_t d = 0; d < depth; ++d)
            for (auto& kv : opaque[d]) {
                if (!Same(after[d][kv.first], kv.second)) changed[d].insert(kv.first);
                // Compared before the step: the step is expected to change the counter, but a body
                // that does so makes the precomputed count wrong.
                if (!Same(afterBody[d][kv.first], kv.second) && h.names.count(kv.first)) headerChanged = true;
            }
        Restore(snap);
        // Everything the trial did is undone by now, apart from the work charged, so the caller
        // can go on and unroll the loop.
        if (count >= 0 && headerChanged) return false;

        for (size_t d = 0; d < depth; ++d)
            for (const std::string& name : changed[d])
                scopes_[d][name] = Carry(scopes_[d][name], opaque[d][name], after[d][name]);
        // The register each variable lives in across iterations. Assignments in the body move the
        // variables elsewhere, and WriteBack brings them home to these.
        std::vector<std::map<std::string, Val>> carried = scopes_;
        Ins rep;
        rep.op = kOpRep;
        rep.dk = 2;
        // With a condition tested inside, the count is only an upper limit; the break ends the
        // loop earlier.
        rep.count = uint32_t(count < 0 ? kMaxRep : count);
        Push(rep);
        a0_ = -1;
        breakCarried_ = &carried;
        ++loopDepth_;
        LoopBody(h, count < 0, nullptr);
        --loopDepth_;
        breakCarried_ = outerCarried;
        p_ = end;
        // Has to come before the endrep, so that each iteration ends with the registers up to date
        // for the next one.
        WriteBack(carried, [](size_t, const std::string&) { return false; }, at);
        Ins endRep;
        endRep.op = kOpEndRep;
        endRep.dk = 2;
        Push(endRep);
        a0_ = -1;
        // After the loop the variables are read from the carried registers, since the number of
        // iterations run is not known here.
        for (size_t d = 0; d < depth; ++d)
            for (const std::string& name : changed[d]) scopes_[d][name] = carried[d][name];
        return true;
    }

    // ---- entry ----
    Opd InputOpd(uint32_t type, uint32_t num, int n) {
        Opd o;
        o.k = K::Reg;
        o.a = type;
        o.b = num;
        o.n = uint8_t(n);
        return o;
    }

    Val MakeInput(const Ty& t, const std::string& semantic, const std::string& what, const Tok& at) {
        if (t.b == B::Struct) {
            Val v;
            v.ty = t;
            Charge(structs_[size_t(t.st)].members.size(), at);
            // Struct inputs are taken apart: each member has its own semantic and register, and
            // the struct's own semantic is not used.
            for (auto& m : structs_[size_t(t.st)].members) v.m.push_back(MakeInput(m.ty, m.semantic, m.name, at));
            return v;
        }
        if (semantic.empty()) FailAt(at, "input '" + what + "' has no semantic");
        Semantic sem;
        if (!ParseSemantic(semantic, &sem)) FailAt(at, "unknown semantic '" + semantic + "'");
        if (!t.Numeric()) FailAt(at, "input '" + what + "' must be a number or vector");
        int n = t.Comps();
        // The mask covers the components declared: a float3 gives 0x7.
        uint32_t mask = uint32_t((1u << std::min(n, 4)) - 1);
        Val v;
        v.ty = t;
        auto add = [&](uint32_t type, uint32_t num, uint32_t usage, uint32_t index) {
            if (t.Matrix()) FailAt(at, "matrix inputs are not supported");
            v.r.push_back(InputOpd(type, num, n));
            // Finds an earlier input in the same register. Pixel inputs may overlap, and the mask
            // then grows to cover both widths.
            for (auto& in : inputs_)
                if (in.type == type && in.num == num) {
                    // Pixel inputs of one semantic read one register, each from x on.
                    if (!prof_.pixel || type == kRegMiscType) FailAt(at, "semantic '" + semantic + "' is used twice");
                    in.mask |= mask;
                    return;
                }
            inputs_.push_back({type, num, usage, index, mask});
        };
        if (prof_.pixel && sem.usage == kUsagePosition && !sem.vpos && !sem.vface) {
            // A vertex output struct reused as the pixel input: its position is
            // never handed to the pixel stage, so it may only go unread.
            if (t.Matrix()) FailAt(at, "matrix inputs are not supported");
            unread_.push_back({"semantic '" + semantic + "' is not a pixel input of " + prof_.Name(), at});
            // The operand names a register that does not exist, so that the error can wait until
            // the optimised program is known to read it.
            v.r.push_back(InputOpd(kRegUnread, uint32_t(unread_.size() - 1), n));
            return v;
        }
        if (!prof_.pixel) {
            // Vertex inputs are numbered in the order met; the usage in the declaration, not the
            // number, ties them to the vertex data.
            uint32_t num = uint32_t(inputs_.size());
            if (num >= 16) FailAt(at, "too many vertex inputs");
            if (sem.vpos || sem.vface) FailAt(at, "semantic '" + semantic + "' is not a vertex input");
            add(kRegInput, num, sem.usage, sem.index);
            inputs_.back().mask = 0xF;
        } else if (prof_.sm3()) {
            if (sem.vpos) add(kRegMiscType, kMiscPosition, 0, 0);
            else if (sem.vface) add(kRegMiscType, kMiscFace, 0, 0);
            else {
                // Any semantic the vertex stage writes, matched by the device.
                uint32_t num = 0;
                bool again = false;
                // Looks for an input of the same semantic to share its register, and counts the
                // ones in use on the way: if none is found, num is the next free register.
                for (auto& in : inputs_) {
                    if (in.type == kRegInput && in.usage == sem.usage && in.index == sem.index) {
                        num = in.num;
                        again = true;
                        break;
                    }
                    num += in.type == kRegInput;
                }
                if (!again && num >= 10) FailAt(at, "too many pixel inputs for " + prof_.Name());
                add(kRegInput, num, sem.usage, sem.index);
            }
        } else {
            // The 2_x pixel profiles have fixed registers: colours in two input registers, and
            // texture coordinates in eight of their own.
            if (sem.usage == kUsageColor && sem.index < 2) add(kRegInput, sem.index, 0, 0);
            else if (sem.usage == kUsageTexCoord && sem.index < 8) add(kRegTexture, sem.index, 0, 0);
            else FailAt(at, "semantic '" + semantic + "' is not a pixel input of " + prof_.Name());
        }
        return v;
    }

    void WriteOutput(const Val& v, const Ty& t, const std::string& semantic, const std::string& what, const Tok& at) {
        if (t.b == B::Struct) {
            const StructDef& sd = structs_[size_t(t.st)];
            // Members are written in order, each by its own semantic.
            for (size_t i = 0; i < sd.members.size(); ++i)
                WriteOutput(v.m[i], sd.members[i].ty, sd.members[i].semantic, sd.members[i].name, at);
            return;
        }
        if (semantic.empty()) FailAt(at, "output '" + what + "' has no semantic");
        Semantic sem;
        if (!ParseSemantic(semantic, &sem)) FailAt(at, "unknown semantic '" + semantic + "'");
        if (!t.Numeric() || t.Matrix()) FailAt(at, "output '" + what + "' must be a number or vector");
        uint32_t type = 0, num = 0, mask = uint32_t((1u << t.cols) - 1);
        Opd value = v.r[0];
        if (!prof_.pixel) {
            if (prof_.sm3()) {
                // In 3_0 the outputs are numbered as they come and carry their semantics in
                // declarations. Older profiles have a named register for each kind, chosen below.
                type = kRegOutput;
                num = uint32_t(outputs_.size());
                if (num >= 12) FailAt(at, "too many vertex outputs");
            } else if (sem.usage == kUsagePosition && sem.index == 0) {
                type = kRegRastOut, num = kRastPosition;
            } else if (sem.usage == kUsageFog) {
                // Fog and point size are single numbers, so only x is written however wide the
                // variable is.
                type = kRegRastOut, num = kRastFog, mask = 1;
            } else if (sem.usage == kUsagePointSize) {
                type = kRegRastOut, num = kRastPointSize, mask = 1;
            } else if (sem.usage == kUsageColor && sem.index < 2) {
                type = kRegAttrOut, num = sem.index;
            } else if (sem.usage == kUsageTexCoord && sem.index < 8) {
                type = kRegTexCrdOut, num = sem.index;
            } else {
                FailAt(at, "semantic '" + semantic + "' is not a vertex output of " + prof_.Name());
            }
        } else {
            if (sem.usage == kUsageColor && sem.index < 4) {
                type = kRegColorOut, num = sem.index;
                // Colours are written whole.
                if (t.cols < 4) {
                    std::vector<Opd> c;
                    // Missing components become 0, and alpha becomes 1: a float3 colour (r, g, b)
                    // is written as (r, g, b, 1).
                    for (int i = 0; i < 4; ++i) c.push_back(i < t.cols ? CompOf(value, i) : LitN(i == 3 ? 1.0f : 0.0f, 1));
                    value = Build(c);
                }
                mask = 0xF;
            } else if (sem.usage == kUsageDepth) {
                type = kRegDepthOut, num = 0, mask = 0xF;
                // Depth is one number, repeated over the whole register.
                value = CompOf(value, 0);
            } else {
                FailAt(at, "semantic '" + semantic + "' is not a pixel output");
            }
        }
        // Two outputs in one register would overwrite each other, which can happen when a struct
        // member and an out parameter share a semantic.
        for (auto& o : outputs_)
            if (o.type == type && o.num == num) FailAt(at, "semantic '" + semantic + "' is written twice");
        outputs_.push_back({type, num, sem.usage, sem.index, mask});
        Ins in;
        in.op = kOpMov;
        in.dk = 1;
        in.da = type;
        in.db = num;
        in.mask = uint8_t(mask);
        in.ns = 1;
        int lanes[4] = {0, 1, 2, 3};
        int n = 0;
        // SrcFor needs the number of lanes written; the masks used here begin at x and have no
        // gaps, so a count is enough.
        for (int l = 0; l < 4; ++l)
            if (mask & (1u << l)) ++n;
        in.s[0] = SrcFor(kOpMov, value, lanes, n);
        Push(in);
    }

    // A program the optimisations take over one of the profile's limits
    // (packed literals wanting more constant registers, say) is compiled
    // again without them; when that fails too, the first error stands.
    uint32_t Compile(bool pixel, uint32_t major, uint32_t minor, const Tok& profile) {
        // The position and the length of the error text are remembered, so that a second attempt
        // starts as the first one did.
        size_t start = pos_, errors = err_.text.size();
        try {
            return CompileLoops(pixel, major, minor, profile);
        } catch (const Failed&) {
            // Only limits justify another try. An error in the source would fail again, and with
            // opts_ at 0 there is nothing left to turn off.
            if (!overLimits_ || opts_ == 0) throw;
        }
        std::string first = err_.text;
        err_.text.resize(errors);
        pos_ = start;
        uint32_t opts = opts_;
        opts_ = 0;
        try {
            uint32_t r = CompileLoops(pixel, major, minor, profile);
            opts_ = opts;
            return r;
        } catch (const Failed&) {
            opts_ = opts;
            // The first message is the better one, as it describes the program with its
            // optimisations on.
            err_.text = first;
            throw;
        }
    }
    // A program whose unrolled loops run over the profile's slots is compiled
    // again with its counted loops run by rep; when that fails too, the first
    // error stands.
    uint32_t CompileLoops(bool pixel, uint32_t major, uint32_t minor, const Tok& profile) {
        size_t start = pos_, errors = err_.text.size();
        rollLoops_ = false;
        overSlots_ = false;
        try {
            return CompileOnce(pixel, major, minor, profile);
        } catch (const Failed&) {
            // overSlots_ is set just before the slot errors are raised, so other failures, and
            // profiles without rep, are passed on at once.
            if (!overSlots_ || !MakeProfile(pixel, major, minor).Rep()) throw;
        }
        std::string first = err_.text;
        err_.text.resize(errors);
        pos_ = start;
        // The flag is read by For and CountedLoopWork. It is cleared on both ways out, so the next
        // shader starts with unrolling again.
        rollLoops_ = true;
        try {
            uint32_t r = CompileOnce(pixel, major, minor, profile);
            rollLoops_ = false;
            return r;
        } catch (const Failed&) {
            rollLoops_ = false;
            err_.text = first;
            throw;
        }
    }

    uint32_t CompileOnce(bool pixel, uint32_t major, uint32_t minor, const Tok& profile) {
        // Compiles `name(arguments)` at the shared cursor. State left by an earlier or failed
        // compile is cleared first; declarations and opts_ stay.
        p_ = pos_;
        at_ = &profile;
        overLimits_ = false;
        const Tok& fnTok = Peek();
        std::string fn = Ident("a function name");
        if (!fns_.count(fn)) FailAt(fnTok, "unknown function '" + fn + "'");
        if ((major < 2 && (pixel || major != 1 || minor != 1)) || major > 3 || (major == 3 && minor != 0))
            FailAt(profile, "profile '" + profile.s + "' is not supported: use 2_0, 2_a, 2_b or 3_0");
        prof_ = MakeProfile(pixel, major, minor);
        ins_.clear();
        vregs_ = 0;
        inputs_.clear();
        outputs_.clear();
        unread_.clear();
        samplerTex_.clear();
        hasPred_ = false;
        work_ = 0;
        nesting_ = 0;
        relIdx_.clear();
        a0_ = -1;
        carried_.clear();
        loopDepth_ = 0;
        overSlots_ = false;
        // The arguments bind to the uniform parameters in order.
        scopes_.clear();
        scopes_.emplace_back();
        // The arguments are compiled before the body with one empty scope, so they can use statics
        // and parameters, and any instructions they need come first in the program.
        auto args = Args();
        // The shared cursor moves past the compile statement here; if the compile fails later, the
        // retries put it back themselves.
        pos_ = p_;
        const FnDef& f = Entry(fn, args.size(), fnTok);
        std::map<std::string, Val> frame;
        size_t nextArg = 0;
        for (const FnParam& p : f.params) {
            // Uniform parameters take the arguments in order, other inputs come from the vertex or
            // the interpolators, and the rest start at zero.
            if (p.uniform) {
                if (nextArg >= args.size()) FailAt(fnTok, "'" + fn + "' needs a value for uniform parameter '" + p.name + "'");
                frame[p.name] = Convert(args[nextArg].first, p.ty, args[nextArg].second);
                ++nextArg;
            } else if (p.in) {
                frame[p.name] = MakeInput(p.ty, p.semantic, p.name, f.at);
            } else {
                frame[p.name] = ZeroOf(p.ty, f.at);
            }
        }
        if (nextArg != args.size()) FailAt(fnTok, "too many arguments for '" + fn + "'");
        scopes_.clear();
        scopes_.push_back(std::move(frame));
        Val ret;
        bool returned = false;
        Opd retCond = Zero(1);
        retVal_ = &ret;
        returned_ = &returned;
        retCond_ = &retCond;
        // The entry counts as a call in progress, so a function that calls it back is refused as
        // recursive.
        callStack_ = {&f};
        size_t back = p_;
        p_ = f.body;
        Block();
        p_ = back;
        callStack_.clear();
        retVal_ = nullptr;
        returned_ = nullptr;
        retCond_ = nullptr;
        if (f.ret.b != B::Void) {
            if (!returned) FailAt(f.at, "'" + fn + "' does not return a value");
            WriteOutput(ret, f.ret, f.semantic, fn, f.at);
        }
        // Out parameters are read after the body, when scopes_[0] holds their final values.
        for (const FnParam& p : f.params)
            if (p.out) WriteOutput(scopes_[0][p.name], p.ty, p.semantic, p.name, f.at);
        if (!pixel) {
            bool pos = false;
            for (auto& o : outputs_) pos = pos || o.usage == kUsagePosition;
            if (!pos) FailAt(f.at, "vertex shader '" + fn + "' does not write a POSITION");
        } else if (outputs_.empty()) {
            FailAt(f.at, "pixel shader '" + fn + "' does not write a COLOR");
        }
        scopes_.clear();

        Shader sh;
        sh.pixel = pixel;
        sh.major = major;
        sh.minor = minor;
        sh.entry = fn;
        Finish(&sh, fnTok);
        // The shader joins the effect only once it is complete; its position in the list is the
        // answer.
        e_->shaders.push_back(std::move(sh));
        return uint32_t(e_->shaders.size() - 1);
    }

    // The overload a compile statement names: the one taking that many uniform values.
    const FnDef& Entry(const std::string& fn, size_t uniforms, const Tok& at) {
        const std::vector<FnDef>& all = fns_[fn];
        if (all.size() == 1) return all[0];
        std::vector<const FnDef*> fit;
        for (const FnDef& f : all) {
            // Only the number of uniform parameters counts here, since a compile statement
            // supplies nothing else. A single definition is taken as it is, and CompileOnce
            // reports a wrong number.
            size_t n = 0;
            for (const FnParam& p : f.params) n += p.uniform;
            if (n == uniforms) fit.push_back(&f);
        }
        if (fit.size() == 1) return *fit[0];
        if (fit.empty()) FailAt(at, "no overload of '" + fn + "' takes " + std::to_string(uniforms) + " uniform values");
        FailAt(at, "ambiguous call to '" + fn + "': '" + Signature(*fit[0]) + "' and '" + Signature(*fit[1]) +
                       "' fit equally well");
    }

    // ---- optimisation, registers and tokens ----
    // For each rep: its endrep; for each endrep and break: the rep it belongs to.
    std::vector<int> LoopMatch() const {
        // Works as a stack, so nested loops pair up. Entries that belong to no loop stay -1. The
        // indices go stale as soon as instructions are inserted or removed.
        std::vector<int> match(ins_.size(), -1), open;
        for (size_t i = 0; i < ins_.size(); ++i) {
            const Ins& in = ins_[i];
            if (in.dead) continue;
            if (in.op == kOpRep) open.push_back(int(i));
            else if (in.op == kOpEndRep && !open.empty()) {
                match[size_t(open.back())] = int(i);
                match[i] = open.back();
                open.pop_back();
            } else if ((in.op == kOpBreak || in.op == kOpBreakc) && !open.empty()) {
                match[i] = open.back();
            }
        }
        return match;
    }

    // The temporaries whose lives end at each instruction, given their first
    // write and last read: a value live into a loop stays until the loop ends
    // (later iterations read it again), `end` moved so.
    std::vector<std::vector<int>> EndsAt(const std::vector<int>& start, std::vector<int>& end) const {
        std::vector<int> match = LoopMatch();
        // A value written at 3 and read at 10 inside a loop from 8 to 20 must survive to 20, or a
        // register reused at 15 would spoil it for the second iteration.
        for (size_t ls = 0; ls < ins_.size(); ++ls) {
            if (ins_[ls].dead || ins_[ls].op != kOpRep || match[ls] < 0) continue;
            for (uint32_t v = 0; v < vregs_; ++v)
                if (start[v] >= 0 && start[v] < int(ls) && end[v] >= int(ls)) end[v] = std::max(end[v], match[ls]);
        }
        std::vector<std::vector<int>> endsAt(ins_.size());
        // A temporary that is read nowhere has no end here; the allocators free it right after the
        // instruction that writes it.
        for (uint32_t v = 0; v < vregs_; ++v)
            if (start[v] >= 0 && end[v] >= start[v]) endsAt[size_t(end[v])].push_back(int(v));
        return endsAt;
    }

    // Drops instructions whose results nothing reads and narrows write masks
    // to the lanes read. Around loops the lanes read at the top of the body
    // are found by repeating the pass until they no longer grow.
    void DeadCode() {
        // Loops make the needs circular: what the top of the body reads has to be alive at its
        // bottom. head starts empty and the pass is repeated until it stays the same, and only
        // then is anything changed.
        std::vector<int> match = LoopMatch();
        bool loops = false;
        for (const Ins& in : ins_) loops = loops || (!in.dead && in.op == kOpRep);
        std::map<int, std::vector<uint8_t>> head, exitNeed;
        for (;;) {
            std::map<int, std::vector<uint8_t>> nextHead;
            bool apply = !loops;
            if (loops) {
                Liveness(match, head, exitNeed, &nextHead, false);
                // The lanes needed can only grow from pass to pass and there are finitely many, so
                // this point is reached.
                apply = nextHead == head;
                head = std::move(nextHead);
            }
            if (apply) {
                Liveness(match, head, exitNeed, &nextHead, true);
                return;
            }
        }
    }
    void Liveness(const std::vector<int>& match, const std::map<int, std::vector<uint8_t>>& head,
                  std::map<int, std::vector<uint8_t>>& exitNeed, std::map<int, std::vector<uint8_t>>* nextHead,
                  bool apply) {
        // For each temporary, the lanes read later on, gathered while walking backwards. Writes do
        // not clear them, which can keep a write too many but drops none that is needed.
        std::vector<uint8_t> need(vregs_, 0);
        auto merge = [&](const std::vector<uint8_t>& from) {
            for (size_t v = 0; v < from.size() && v < need.size(); ++v) need[v] |= from[v];
        };
        for (size_t i = ins_.size(); i-- > 0;) {
            Ins& in = ins_[i];
            if (in.dead) continue;
            if (in.op == kOpEndRep) {
                int rep = match[i];
                // What is needed behind the loop, remembered for its breaks and for the rep. The
                // needs at the top of the body are added, since the next iteration begins there.
                exitNeed[rep] = need;
                auto it = head.find(rep);
                if (it != head.end()) merge(it->second);
                continue;
            }
            if (in.op == kOpRep) {
                (*nextHead)[int(i)] = need;
                merge(exitNeed[int(i)]);
                continue;
            }
            // A break jumps behind the endrep, so what is read there has to be intact at the break
            // already.
            if ((in.op == kOpBreak || in.op == kOpBreakc) && match[i] >= 0) merge(exitNeed[match[i]]);
            uint8_t live = in.mask;
            if (in.dk == 0) {
                live = need[in.da] & in.mask;
                // Nothing reads these lanes, so the instruction can go, and its own sources are
                // then not marked as needed.
                if (!live) {
                    if (apply) in.dead = true;
                    continue;
                }
                // Component-wise and scalar instructions can write fewer lanes without changing
                // the others. The rest keep the mask they were built with.
                if (ClassOf(in.op) != LC::Pos) {
                    if (apply) in.mask = live;
                } else {
                    live = in.mask;
                }
            }
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].k == K::Temp) need[in.s[s].a] |= ReadLanes(in, s, live);
        }
    }

    static uint8_t ComposeMod(uint8_t outer, uint8_t inner) {
        // An outer abs discards the inner sign: |-x| is |x|. Otherwise the signs cancel or
        // combine, and an inner abs stays, so the negative of |x| is -|x|.
        if (outer == kSrcAbs || outer == kSrcAbsNeg) return outer;
        bool absI = inner == kSrcAbs || inner == kSrcAbsNeg;
        bool negI = inner == kSrcNeg || inner == kSrcAbsNeg;
        bool neg = negI != (outer == kSrcNeg);
        return absI ? (neg ? kSrcAbsNeg : kSrcAbs) : (neg ? kSrcNeg : kSrcNone);
    }

    void Propagate() {
        // For each lane of each temporary, the instruction that wrote it last. A reader whose
        // lanes all come from one mov reads the mov's own source instead, and DeadCode removes the
        // mov later.
        std::vector<std::array<int, 4>> def(vregs_, {-1, -1, -1, -1});
        // With kOptLoops a copy of a number or of a register no instruction
        // writes reaches across a loop's bounds, where its body leaves the
        // copy's temporary alone; nothing else is carried into or out of a
        // loop's body.
        std::vector<int> match;
        if (opts_ & kOptLoops) match = LoopMatch();
        for (size_t i = 0; i < ins_.size(); ++i) {
            Ins& in = ins_[i];
            if (in.dead) continue;
            if (in.op == kOpRep || in.op == kOpEndRep) {
                int rep = match.empty() ? -1 : in.op == kOpRep ? int(i) : match[i];
                int endrep = rep < 0 ? -1 : match[size_t(rep)];
                // Without kOptLoops, or for an unpaired bound, each temporary counts as written,
                // so nothing is carried across.
                std::vector<bool> written(vregs_, rep < 0 || endrep < 0);
                for (int k = rep + 1; rep >= 0 && k < endrep; ++k)
                    if (!ins_[size_t(k)].dead && ins_[size_t(k)].dk == 0) written[ins_[size_t(k)].da] = true;
                for (uint32_t v = 0; v < vregs_; ++v)
                    for (int& d : def[v]) {
                        if (d < 0) continue;
                        const Src& from = ins_[size_t(d)].s[0];
                        // Copies of other temporaries are dropped too: their source might be
                        // written in the loop although the copy itself is not.
                        if (written[v] || from.k == K::Temp || from.rel >= 0 ||
                            (from.k == K::Reg && from.a == kRegUnread))
                            d = -1;
                    }
                continue;
            }
            // These need a plain register as their first source, so it is left alone.
            bool texCoord = in.op == kOpTex || in.op == kOpTexLdl || in.op == kOpTexLdd || in.op == kOpTexKill;
            for (int s = 0; s < in.ns; ++s) {
                Src& src = in.s[s];
                if (src.k != K::Temp || (texCoord && s == 0)) continue;
                uint8_t lanes = ReadLanes(in, s, in.mask);
                // -2 means that no lane has been seen yet and -1 that the lanes have different
                // writers; neither names a single mov.
                int d = -2;
                for (int l = 0; l < 4; ++l) {
                    if (!(lanes & (1u << l))) continue;
                    int di = def[src.a][size_t(l)];
                    if (d == -2) d = di;
                    else if (d != di) d = -1;
                }
                if (d < 0) continue;
                const Ins& mv = ins_[size_t(d)];
                if (mv.op != kOpMov || mv.sat || mv.dk != 0) continue;
                // A value written back into a loop's register is read from there
                // (guarded copies follow one another inside one iteration).
                if (carried_.count(mv.da)) continue;
                const Src& from = mv.s[0];
                if (from.rel >= 0) continue; // a0 may hold another index by then
                if (IsCarried(from)) continue; // written again before the end of the iteration
                uint8_t mod = ComposeMod(src.mod, from.mod);
                bool absMod = mod == kSrcAbs || mod == kSrcAbsNeg;
                // Before 3_0 a source cannot take an absolute value, so the copy stays.
                if (from.k != K::Lit && absMod && !prof_.sm3()) continue;
                if (src.mod != kSrcNone && src.mod != kSrcNeg && from.k != K::Lit && from.mod != kSrcNone) continue;
                Src n = from;
                // Two swizzles become one: lane l reads component sw[l] of the copy, which the mov
                // took from component from.sw[sw[l]].
                for (int l = 0; l < 4; ++l) {
                    int lane = src.sw[l];
                    if (from.k == K::Lit) {
                        float f = from.lit[lane];
                        if (src.mod == kSrcAbs || src.mod == kSrcAbsNeg) f = std::fabs(f);
                        if (src.mod == kSrcNeg || src.mod == kSrcAbsNeg) f = -f;
                        n.lit[l] = f;
                        n.sw[l] = uint8_t(l);
                    } else {
                        n.sw[l] = from.sw[lane];
                    }
                }
                // A literal had the modifiers applied just above, so none remain.
                n.mod = from.k == K::Lit ? uint8_t(kSrcNone) : mod;
                src = n;
            }
            if (in.dk == 0)
                for (int l = 0; l < 4; ++l)
                    if (in.mask & (1u << l)) def[in.da][size_t(l)] = int(i);
        }
    }

    // Lane l of a source reading lanes `sw` of a value that `from` produced:
    // the source `from` had for that lane.
    static Src Through(const Src& from, const uint8_t* sw) {
        Src n = from;
        for (int l = 0; l < 4; ++l) {
            if (from.k == K::Lit) {
                n.lit[l] = from.lit[sw[l]];
                n.sw[l] = uint8_t(l);
            } else {
                n.sw[l] = from.sw[sw[l]];
            }
        }
        return n;
    }

    // Source positions an instruction reads of source `i` (lane-positional instructions).
    static int Positions(uint32_t op, int i) {
        switch (op) {
        case kOpDp3: case kOpNrm: case kOpCrs: return 3;
        case kOpDp2Add: return i < 2 ? 2 : 1;
        // Only the angle is a single component; the series constants are read whole.
        case kOpSinCos: return i == 0 ? 1 : 4;
        default: return 4;
        }
    }
    // What one lane of a source reads: the register and component, the
    // instruction that last wrote it (temporaries) or the literal's bits.
    struct LaneVal {
        K k = K::Lit;
        uint8_t comp = 0, mod = 0;
        uint32_t a = 0, b = 0;
        // Tells apart two values that one register held at different times. Without it, work done
        // before a loop register changed would be taken for work done after it.
        int def = 0;
        bool operator==(const LaneVal& o) const {
            return k == o.k && comp == o.comp && mod == o.mod && a == o.a && b == o.b && def == o.def;
        }
    };
    // The value lane `lane` of a source reads, looked through the movs that
    // put it where it is (`vn`: the value each temporary's lane holds).
    static LaneVal LaneOf(const Src& s, int lane, const std::vector<std::array<LaneVal, 4>>& vn) {
        LaneVal v;
        v.k = s.k;
        v.mod = s.mod;
        if (s.k == K::Lit) {
            v.a = BitsOf(s.lit[lane]);
            return v;
        }
        v.comp = s.sw[lane];
        v.a = s.a;
        v.b = s.b;
        if (s.k != K::Temp) return v;
        // Follows a copied lane to where its value came from, so that two instructions reading the
        // same value through different copies compare equal.
        v = vn[s.a][v.comp];
        if (v.k == K::Lit) {
            // The reader's modifiers are applied to the number, so -x of a literal 2 equals a
            // literal -2.
            float f = BitsFloat(v.a);
            if (s.mod == kSrcAbs || s.mod == kSrcAbsNeg) f = std::fabs(f);
            if (s.mod == kSrcNeg || s.mod == kSrcAbsNeg) f = -f;
            v.a = BitsOf(f);
        } else {
            v.mod = ComposeMod(s.mod, v.mod);
        }
        return v;
    }
    // An instruction as the values each of its lanes reads, for finding the same work again.
    struct Work {
        int at = -1;
        std::array<std::array<LaneVal, 4>, 4> v;
    };
    static bool Shareable(const Ins& in) {
        // Plain movs are left to Propagate. Relative reads are excluded because a0 may hold
        // another index the second time, although the operands look alike.
        if (in.dead || in.dk == 2 || (in.op == kOpMov && !in.sat) || in.op == kOpMova || in.op == kOpTexKill || IsFlowOp(in.op))
            return false;
        for (int s = 0; s < in.ns; ++s)
            if (in.s[s].rel >= 0 || (in.s[s].k == K::Reg && in.s[s].a == kRegUnread)) return false;
        return true;
    }
    Work WorkOf(int at, const std::vector<std::array<LaneVal, 4>>& vn) const {
        const Ins& in = ins_[size_t(at)];
        Work w;
        w.at = at;
        LC cls = ClassOf(in.op);
        for (int s = 0; s < in.ns; ++s) {
            // Only lanes that matter are recorded and the others keep their default, so a
            // difference in an unused lane does not hide a match.
            int n = cls == LC::CW ? 4 : cls == LC::Scalar ? 1 : Positions(in.op, s);
            for (int l = 0; l < n; ++l)
                if (cls != LC::CW || (in.mask & (1u << l))) w.v[size_t(s)][size_t(l)] = LaneOf(in.s[s], l, vn);
        }
        return w;
    }
    // Where an earlier instruction's result that `in` computes again is still
    // held: the lane of `prior`'s register each lane of `in` reads, or false.
    bool SameWork(const Work& prior, const Work& now, const std::vector<std::array<int, 4>>& def, uint8_t* sw) const {
        const Ins& p = ins_[size_t(prior.at)];
        const Ins& in = ins_[size_t(now.at)];
        // The operation, its control bits and its saturation must agree before the values are
        // compared at all.
        if (p.op != in.op || p.ctrl != in.ctrl || p.sat != in.sat || p.ns != in.ns || p.dk != 0) return false;
        LC cls = ClassOf(in.op);
        for (int s = 0; s < in.ns; ++s)
            for (int l = 0; l < 4; ++l) {
                if (cls == LC::CW && !(in.mask & (1u << l))) continue;
                // For component-wise work the earlier instruction must have computed each lane
                // asked for now; it may have computed more.
                if (cls == LC::CW && !(p.mask & (1u << l))) return false;
                if (!(prior.v[size_t(s)][size_t(l)] == now.v[size_t(s)][size_t(l)])) return false;
            }
        // A register may have been rewritten since. The lane still counts only if the earlier
        // instruction is its last writer.
        auto held = [&](int l) { return (p.mask & (1u << l)) && def[p.da][size_t(l)] == prior.at; };
        // Scalar results and dot products are the same in every lane written.
        bool anyLane = cls == LC::Scalar || in.op == kOpDp3 || in.op == kOpDp4 || in.op == kOpDp2Add;
        int some = -1;
        for (int l = 0; l < 4 && some < 0; ++l)
            if (held(l)) some = l;
        for (int l = 0; l < 4; ++l) {
            // Results that are equal in each lane can be taken from any lane still held; others
            // only from the lane of the same number.
            sw[l] = uint8_t(anyLane ? std::max(some, 0) : l);
            if (!(in.mask & (1u << l))) continue;
            if (anyLane ? some < 0 : !held(l)) return false;
        }
        return true;
    }
    // An instruction computing what an earlier one did from the same values,
    // while that one's register still holds it, reads the register instead:
    // the copies an unrolled loop makes of work that does not change between
    // them are done once. At a loop's bounds only what its body writes is
    // forgotten (every temporary, without kOptLoops): work before the loop
    // serves the loop and what follows it, work inside it serves nothing
    // after it (the last iteration may have left before it).
    void Share() {
        std::vector<std::array<int, 4>> def;
        std::vector<std::array<LaneVal, 4>> vn;
        // A temporary whose value is unknown from bound `at` on: a value of its
        // own, no instruction's (-2 - at keeps two bounds apart).
        auto forget = [&](uint32_t v, int at) {
            def[v] = {-1, -1, -1, -1};
            for (int l = 0; l < 4; ++l) vn[v][size_t(l)] = Self(v, l, -2 - at);
        };
        def.assign(vregs_, {-1, -1, -1, -1});
        vn.assign(vregs_, {});
        // Gives each temporary a starting value of its own, so that two registers nothing has
        // written yet do not look equal.
        for (uint32_t v = 0; v < vregs_; ++v) forget(v, -1);
        const bool across = (opts_ & kOptLoops) != 0;
        std::vector<int> match = LoopMatch();
        // For each rep: the temporaries its body writes.
        std::map<int, std::vector<uint32_t>> writes;
        for (size_t i = 0; i < ins_.size(); ++i) {
            if (ins_[i].dead || ins_[i].op != kOpRep || match[i] < 0) continue;
            // Found before the main walk, because at the rep the body's writes are still ahead.
            std::vector<bool> w(vregs_, false);
            for (int k = int(i) + 1; k < match[i]; ++k)
                if (!ins_[size_t(k)].dead && ins_[size_t(k)].dk == 0) w[ins_[size_t(k)].da] = true;
            std::vector<uint32_t>& list = writes[int(i)];
            for (uint32_t v = 0; v < vregs_; ++v)
                if (w[v]) list.push_back(v);
        }
        std::unordered_map<uint64_t, std::vector<Work>> seen;
        for (size_t i = 0; i < ins_.size(); ++i) {
            Ins& in = ins_[i];
            if (in.dead) continue;
            if (in.op == kOpRep || in.op == kOpEndRep) {
                int rep = in.op == kOpRep ? int(i) : match[i];
                auto body = writes.find(rep);
                if (!across || rep < 0 || body == writes.end()) {
                    for (uint32_t v = 0; v < vregs_; ++v) forget(v, int(i));
                    seen.clear();
                    continue;
                }
                // Both bounds forget the same registers: at the top they may hold the last
                // iteration's values, and after the end those of any iteration.
                for (uint32_t v : body->second) forget(v, int(i));
                // What the body computed is not known to be there after it.
                if (in.op == kOpEndRep)
                    for (auto& bucket : seen)
                        bucket.second.erase(std::remove_if(bucket.second.begin(), bucket.second.end(),
                                                           [&](const Work& w) { return w.at > rep; }),
                                            bucket.second.end());
                continue;
            }
            if (Shareable(in)) {
                // The key only narrows the search; SameWork decides. It mixes in the first lane of
                // each source, so a match with another first lane may be missed, but none is made
                // up.
                uint64_t key = uint64_t(in.op) << 40 ^ uint64_t(in.sat) << 39 ^ uint64_t(in.ctrl) << 32;
                Work now = WorkOf(int(i), vn);
                int first = 0;
                while (ClassOf(in.op) == LC::CW && first < 3 && !(in.mask & (1u << first))) ++first;
                for (int s = 0; s < in.ns; ++s) {
                    const LaneVal& f = now.v[size_t(s)][size_t(first)];
                    key = key * 1000003u ^ (uint64_t(f.k) << 48 | uint64_t(f.a) << 16 | f.b);
                }
                std::vector<Work>& same = seen[key];
                bool shared = false;
                // Newest first, since a recent result is the one most likely to be held still.
                for (auto it = same.rbegin(); it != same.rend() && !shared; ++it) {
                    uint8_t sw[4];
                    if (!SameWork(*it, now, def, sw)) continue;
                    Src from;
                    from.k = K::Temp;
                    from.a = ins_[size_t(it->at)].da;
                    std::memcpy(from.sw, sw, 4);
                    // The instruction turns into a copy of the earlier result. Propagate then
                    // passes that register to the readers, and DeadCode removes the copy.
                    in.op = kOpMov;
                    in.ctrl = 0;
                    in.sat = false;
                    in.ns = 1;
                    in.s[0] = from;
                    shared = true;
                }
                if (!shared) same.push_back(now);
            }
            if (in.dk != 0) continue;
            bool copy = in.op == kOpMov && !in.sat && in.s[0].rel < 0;
            for (int l = 0; l < 4; ++l) {
                if (!(in.mask & (1u << l))) continue;
                def[in.da][size_t(l)] = int(i);
                // Through a plain copy the lane takes over its source's value; any other
                // instruction makes a new value, named after itself.
                vn[in.da][size_t(l)] = copy ? LaneOf(in.s[0], l, vn) : Self(in.da, l, int(i));
            }
        }
    }
    static LaneVal Self(uint32_t v, int lane, int at) {
        LaneVal s;
        s.k = K::Temp;
        s.a = v;
        s.comp = uint8_t(lane);
        s.def = at;
        return s;
    }

    // The profile's shorter forms of what merged branches and loop guards
    // build: a select on a comparison's 0 or 1 (cmp of a cmp of literals 0
    // and 1) selects on what was compared, and a guard breaking on a - b
    // against 0 compares a with b when one of them is a number (the sign of
    // the difference is the comparison's for every other value, infinities
    // and NaN included). Nothing is looked up across a loop's bounds.
    void Forms() {
        // Counts the reads of each temporary. A rewrite that makes a result useless is only a gain
        // if nobody else reads it, so several forms ask for exactly one use.
        std::vector<int> uses(vregs_, 0);
        for (const Ins& in : ins_)
            if (!in.dead)
                for (int s = 0; s < in.ns; ++s)
                    if (in.s[s].k == K::Temp) ++uses[in.s[s].a];
        std::vector<std::array<int, 4>> def(vregs_, {-1, -1, -1, -1});
        // The writers of each source's components when the instruction ran.
        std::vector<std::array<std::array<int, 4>, 4>> srcDef(ins_.size());
        // Source k of instruction d, read in its lanes `lanes`, reads now what it read there.
        auto holds = [&](size_t d, int k, const uint8_t* lanes, int n) {
            const Src& x = ins_[d].s[k];
            // Compares the writers recorded when instruction d ran with the present ones. If one
            // differs, the register has been overwritten and its old value cannot be read again
            // here.
            if (x.rel >= 0) return false;
            for (int m = 0; m < n && x.k == K::Temp; ++m) {
                int c = x.sw[lanes[m]];
                if (def[x.a][size_t(c)] != srcDef[d][size_t(k)][size_t(c)]) return false;
            }
            return true;
        };
        // a + t * (b - a), a mad of a difference nothing else reads, is lrp t, b, a
        // (which the machine computes so).
        auto blend = [&](size_t i, std::vector<int>& uses, const auto& holds) {
            Ins& in = ins_[i];
            for (int k = 0; k < 2; ++k) {
                const Src diff = in.s[k];
                // The product must be the only reader of the difference; otherwise the add would
                // stay and nothing would be saved.
                if (diff.k != K::Temp || diff.mod != kSrcNone || diff.rel >= 0 || uses[diff.a] != 1) continue;
                uint8_t lanes[4];
                int n = 0, d = -2;
                for (int l = 0; l < 4; ++l) {
                    if (!(in.mask & (1u << l))) continue;
                    lanes[n++] = diff.sw[l];
                    int w = def[diff.a][diff.sw[l]];
                    // All lanes the mad reads must come from one add, or there is no single
                    // difference to look into.
                    d = d == -2 || d == w ? w : -1;
                }
                if (d < 0) continue;
                const Ins& sub = ins_[size_t(d)];
                if (sub.op != kOpAdd || sub.sat || sub.dk != 0 || !holds(size_t(d), 0, lanes, n) ||
                    !holds(size_t(d), 1, lanes, n))
                    continue;
                // One side of the difference is the negated addend.
                for (int j = 0; j < 2; ++j) {
                    // The add is b + (-a), in either order, so both sides are tried as the negated
                    // addend. Flipping the sign must give exactly the third source of the mad.
                    Src minusA = Through(sub.s[1 - j], diff.sw);
                    if (minusA.k == K::Lit) {
                        for (float& f : minusA.lit) f = -f;
                    } else if (minusA.mod == kSrcNeg || minusA.mod == kSrcNone) {
                        minusA.mod = minusA.mod == kSrcNeg ? uint8_t(kSrcNone) : uint8_t(kSrcNeg);
                    } else {
                        continue;
                    }
                    const Src& a = in.s[2];
                    bool same = minusA.k == a.k && minusA.mod == a.mod && minusA.rel < 0 && a.rel < 0 &&
                                (a.k == K::Lit || (minusA.a == a.a && minusA.b == a.b));
                    for (int l = 0; l < 4 && same; ++l) {
                        if (!(in.mask & (1u << l))) continue;
                        same = a.k == K::Lit ? std::memcmp(&minusA.lit[l], &a.lit[l], 4) == 0 : minusA.sw[l] == a.sw[l];
                    }
                    if (!same) continue;
                    Src t = in.s[1 - k];
                    in.op = kOpLrp;
                    in.s[0] = t;
                    // lrp t, b, a: the other factor is the weight, and the side of the add that is
                    // not -a is the far end.
                    in.s[1] = Through(sub.s[j], diff.sw);
                    // Nothing reads the difference now, so the DeadCode that follows this pass
                    // drops its add.
                    uses[diff.a] = 0;
                    return;
                }
            }
        };
        // The one writer of the lanes `s` reads where `in` writes, or -1.
        auto writer = [&](const Ins& in, const Src& s) {
            int d = -2;
            for (int l = 0; l < 4; ++l)
                if (in.mask & (1u << l)) {
                    int w = def[s.a][s.sw[l]];
                    d = d == -2 || d == w ? w : -1;
                }
            return d < 0 ? -1 : d;
        };
        // Whether a literal lane is a finite number with its sign bit clear:
        // 0 times it is +0, as a select's literal 0 is.
        auto unsignedFinite = [](float f) { return std::isfinite(f) && !std::signbit(f); };
        // c * b where c is cmp x, p, q of literals 0 and 1 nothing else reads,
        // and b a number, or a select between such numbers, that 0 times is
        // +0 (a conjunction of comparisons): cmp x, p * b, q * b, the same
        // bits in every lane (1 * b is b, 0 * b is +0, NaN x selects q).
        auto conjunction = [&](size_t i, std::vector<int>& uses, const auto& holds) {
            Ins& in = ins_[i];
            if (in.op != kOpMul || in.sat || in.dk != 0 || !prof_.pixel) return;
            for (int k = 0; k < 2; ++k) {
                const Src c = in.s[k], b = in.s[1 - k];
                if (c.k != K::Temp || c.mod != kSrcNone || c.rel >= 0 || uses[c.a] != 1 || b.rel >= 0) continue;
                int d = writer(in, c);
                if (d < 0) continue;
                const Ins& sel = ins_[size_t(d)];
                if (sel.op != kOpCmp || sel.sat || sel.dk != 0 || sel.s[1].k != K::Lit || sel.s[2].k != K::Lit) continue;
                uint8_t lanes[4];
                int n = 0;
                // Per side: 1 where every lane written selects 1, 0 where every one selects 0.
                int side[2] = {-2, -2};
                for (int l = 0; l < 4; ++l) {
                    if (!(in.mask & (1u << l))) continue;
                    lanes[n++] = c.sw[l];
                    for (int j = 0; j < 2; ++j) {
                        float f = sel.s[1 + j].lit[c.sw[l]];
                        // -0 is not accepted as 0, because its sign could survive into the result
                        // and change its bits.
                        int v = f == 1 ? 1 : f == 0 && !std::signbit(f) ? 0 : -1;
                        side[j] = side[j] == -2 || side[j] == v ? v : -1;
                    }
                }
                // The comparison's operand must still hold what it held then, as the new cmp reads
                // it directly.
                if (side[0] < 0 || side[1] < 0 || !holds(size_t(d), 0, lanes, n)) continue;
                bool ok = b.k == K::Lit || (b.k == K::Temp && b.mod == kSrcNone);
                if (b.k == K::Lit) {
                    for (int l = 0; l < 4 && ok; ++l)
                        if (in.mask & (1u << l)) ok = unsignedFinite(b.lit[l]);
                } else if (ok) {
                    int e = writer(in, b);
                    const Ins* w = e >= 0 ? &ins_[size_t(e)] : nullptr;
                    // The other factor may itself be a select between numbers: both of its
                    // possible results are then known to be finite and without a sign.
                    ok = w && w->op == kOpCmp && w->dk == 0 && w->s[1].k == K::Lit && w->s[2].k == K::Lit;
                    for (int l = 0; l < 4 && ok; ++l)
                        if (in.mask & (1u << l))
                            ok = unsignedFinite(w->s[1].lit[b.sw[l]]) && unsignedFinite(w->s[2].lit[b.sw[l]]);
                }
                if (!ok) continue;
                Src zero;
                zero.k = K::Lit;
                Src x = Through(sel.s[0], c.sw);
                in.op = kOpCmp;
                in.ns = 3;
                in.s[0] = x;
                // Each side of the select becomes 1 * b = b or 0 * b = 0. With c = cmp x, 0, 1 the
                // product turns into cmp x, 0, b.
                in.s[1] = side[0] ? b : zero;
                in.s[2] = side[1] ? b : zero;
                uses[c.a] = 0;
                // The counts are kept current, because later rewrites in this walk test them.
                if (x.k == K::Temp) ++uses[x.a];
                if (side[0] && side[1] && b.k == K::Temp) ++uses[b.a];
                return;
            }
        };
        for (size_t i = 0; i < ins_.size(); ++i) {
            Ins& in = ins_[i];
            if (in.dead) continue;
            if (in.op == kOpRep || in.op == kOpEndRep) {
                std::fill(def.begin(), def.end(), std::array<int, 4>{-1, -1, -1, -1});
                continue;
            }
            // Runs before the sources are recorded, since it may replace them.
            conjunction(i, uses, holds);
            for (int k = 0; k < in.ns; ++k)
                if (in.s[k].k == K::Temp)
                    for (int c = 0; c < 4; ++c) srcDef[i][size_t(k)][size_t(c)] = def[in.s[k].a][size_t(c)];
            const Src s0 = in.s[0];
            // The lanes of the writer that source 0 reads, and that one writer.
            uint8_t lanes[4];
            int n = 0, d = -2;
            if ((in.op == kOpCmp || in.op == kOpBreakc) && s0.k == K::Temp && s0.rel < 0) {
                for (int l = 0; l < 4; ++l) {
                    // cmp looks at each lane it writes, a break only at the first.
                    if (in.op == kOpCmp ? !(in.mask & (1u << l)) : l > 0) continue;
                    lanes[n++] = s0.sw[l];
                    int w = def[s0.a][s0.sw[l]];
                    d = d == -2 || d == w ? w : -1;
                }
            }
            if (in.op == kOpMad && prof_.pixel) blend(i, uses, holds);
            if (d < 0 || ins_[size_t(d)].sat || ins_[size_t(d)].dk != 0) {
            } else if (in.op == kOpCmp && prof_.pixel && s0.mod == kSrcNeg) {
                // -c >= 0 where c is 0: where x >= 0 when c is cmp x, 0, 1; where x < 0 when cmp x, 1, 0.
                const Ins& c = ins_[size_t(d)];
                // -1 is "nothing seen yet", -2 "no usable pattern", 0 stands for the pair (0, 1)
                // and 1 for (1, 0). All lanes must show the same pair.
                int form = c.op == kOpCmp && c.s[1].k == K::Lit && c.s[2].k == K::Lit ? -1 : -2;
                for (int m = 0; m < n && form != -2; ++m) {
                    float a = c.s[1].lit[lanes[m]], b = c.s[2].lit[lanes[m]];
                    int f = a == 0 && b == 1 ? 0 : a == 1 && b == 0 ? 1 : -2;
                    form = form == -1 || form == f ? f : -2;
                }
                if (form >= 0 && holds(size_t(d), 0, lanes, n)) {
                    // Example: c = cmp x, 0, 1 followed by cmp -c, b, a becomes cmp x, b, a; with
                    // the pair (1, 0) the two results change places.
                    in.s[0] = Through(c.s[0], s0.sw);
                    if (form == 1) std::swap(in.s[1], in.s[2]);
                }
            } else if (in.op == kOpBreakc && s0.mod == kSrcNone && in.s[1].k == K::Lit && in.s[1].lit[0] == 0) {
                const Ins& a = ins_[size_t(d)];
                if (a.op == kOpAdd && (a.s[0].k == K::Lit || a.s[1].k == K::Lit) && holds(size_t(d), 0, lanes, 1) &&
                    holds(size_t(d), 1, lanes, 1)) {
                    // a + (-b) against 0 becomes a against b: the second term moves across the
                    // comparison with its sign turned round.
                    Src b = Through(a.s[1], s0.sw);
                    if (b.k == K::Lit) {
                        for (float& f : b.lit) f = -f;
                    } else {
                        b.mod = ComposeMod(kSrcNeg, b.mod);
                    }
                    in.s[0] = Through(a.s[0], s0.sw);
                    in.s[1] = b;
                }
            }
            if (in.dk == 0)
                for (int l = 0; l < 4; ++l)
                    if (in.mask & (1u << l)) def[in.da][size_t(l)] = int(i);
        }
        // The 3_0 profiles read |x| as a source modifier: abs is a copy its readers take in.
        for (Ins& in : ins_)
            if (prof_.sm3() && !in.dead && in.op == kOpAbs && !in.sat && in.s[0].k != K::Lit && in.s[0].rel < 0 &&
                (in.s[0].mod == kSrcNone || in.s[0].mod == kSrcNeg)) {
                // The mov with |x| is then taken into its readers by the Propagate that runs next.
                in.op = kOpMov;
                in.s[0].mod = kSrcAbs;
            }
    }

    // An instruction whose sources are all numbers (once copies have put
    // them in) becomes a mov of its result, computed as the shader machine
    // computes it; operations the machine leaves to a library (rsq, exp, log,
    // pow, sincos) or to an approximation stay. Answers whether any changed.
    bool FoldLiterals() {
        bool changed = false;
        // Complements Fold, which works while expressions are parsed: here the numbers became
        // known only after copies were propagated.
        for (Ins& in : ins_) {
            if (in.dead || in.ns == 0 || IsFlowOp(in.op) || (in.op == kOpMov && !in.sat)) continue;
            bool lits = true;
            for (int s = 0; s < in.ns; ++s) lits = lits && in.s[s].k == K::Lit;
            if (!lits) continue;
            const float* a = in.s[0].lit;
            const float* b = in.s[1].lit;
            const float* c = in.s[2].lit;
            float r[4];
            bool ok = true;
            for (int l = 0; l < 4 && ok; ++l) {
                const float x = a[l], y = b[l], z = c[l];
                switch (in.op) {
                case kOpMov: r[l] = x; break;
                case kOpAdd: r[l] = x + y; break;
                case kOpMul: r[l] = x * y; break;
                case kOpMad: {
                    const float p = x * y;
                    r[l] = p + z;
                    break;
                }
                // Written with plain comparisons on purpose: which operand comes out for NaN or
                // equal values depends on the form, and it has to match the machine's.
                case kOpMin: r[l] = x < y ? x : y; break;
                case kOpMax: r[l] = x >= y ? x : y; break;
                case kOpSlt: r[l] = x < y ? 1.0f : 0.0f; break;
                case kOpSge: r[l] = x >= y ? 1.0f : 0.0f; break;
                case kOpCmp: r[l] = x >= 0 ? y : z; break;
                case kOpLrp: {
                    const float p = x * (y - z);
                    r[l] = p + z;
                    break;
                }
                case kOpFrc: r[l] = x - std::floor(x); break;
                case kOpAbs: r[l] = std::fabs(x); break;
                case kOpRcp: r[l] = 1.0f / a[0]; break;
                case kOpDp3: case kOpDp4: case kOpDp2Add: {
                    // The products are added from left to right, one rounding at a time; another
                    // order could change the last bit.
                    float t = a[0] * b[0];
                    const float t1 = a[1] * b[1];
                    t = t + t1;
                    if (in.op == kOpDp2Add) {
                        t = t + c[0];
                    } else {
                        const float t2 = a[2] * b[2];
                        t = t + t2;
                        if (in.op == kOpDp4) {
                            const float t3 = a[3] * b[3];
                            t = t + t3;
                        }
                    }
                    r[l] = t;
                    break;
                }
                default: ok = false;
                }
                if (ok && in.sat) r[l] = std::min(std::max(r[l], 0.0f), 1.0f);
            }
            if (!ok) continue;
            Src v;
            v.k = K::Lit;
            for (int l = 0; l < 4; ++l) v.lit[l] = r[l];
            in.op = kOpMov;
            in.ctrl = 0;
            in.sat = false;
            in.ns = 1;
            in.s[0] = v;
            // Clears the old sources, so that no later pass finds a leftover register in them.
            in.s[1] = in.s[2] = Src{};
            changed = true;
        }
        return changed;
    }
    // Folds numbers until nothing more folds: their copies move into the
    // instructions reading them, which may then fold in turn.
    void FoldAll() {
        if (!(opts_ & kOptFold)) return;
        // Each round can expose new all-number instructions. The limit bounds the time; whatever
        // is left is still correct, just not folded.
        for (int round = 0; round < 8 && FoldLiterals(); ++round) {
            Propagate();
            DeadCode();
        }
    }

    // Component-wise instructions of one kind that read the same registers
    // (or numbers) and write few lanes of temporaries nothing else writes
    // become one instruction over their lanes: comparisons of one parameter
    // with several numbers, the lanes of a vector built from scalars (also
    // in the one temporary they are built in). The later one moves up to the
    // earlier, so nothing between them may write what it reads; its readers
    // read the lanes it now takes.
    void Pack() {
        std::vector<int> writes(vregs_, 0);
        // A temporary that is written once can be moved to other lanes or registers by changing
        // its readers alone.
        for (const Ins& in : ins_)
            if (!in.dead && in.dk == 0) ++writes[in.da];
        auto packable = [&](const Ins& in) {
            // Registers a loop carries are left out, since their writes and reads cannot be seen
            // from one straight stretch.
            if (in.dead || in.dk != 0 || ClassOf(in.op) != LC::CW || in.op == kOpMov || in.op == kOpMova ||
                carried_.count(in.da))
                return false;
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].rel >= 0 || (in.s[s].k == K::Reg && in.s[s].a == kRegUnread)) return false;
            return true;
        };
        auto lanesOf = [](uint8_t m) {
            int n = 0;
            for (int l = 0; l < 4; ++l) n += (m >> l) & 1;
            return n;
        };
        std::vector<std::vector<int>> readers(vregs_);
        for (size_t k = 0; k < ins_.size(); ++k)
            if (!ins_[k].dead)
                for (int s = 0; s < ins_[k].ns; ++s)
                    if (ins_[k].s[s].k == K::Temp) readers[ins_[k].s[s].a].push_back(int(k));
        // A result whose one reader is a mov is written by it into its place
        // (Retarget); packed, it would take a mov per lane again.
        auto movedOn = [&](uint32_t v) {
            return readers[v].size() == 1 && ins_[size_t(readers[v][0])].op == kOpMov;
        };
        // The search is limited, so the time stays linear in the program's length and values do
        // not live much longer than before.
        constexpr size_t kWindow = 24;
        for (size_t i = 0; i < ins_.size(); ++i) {
            if (!packable(ins_[i])) continue;
            // What the instructions after i write, lane by lane, up to the candidate.
            std::vector<std::pair<uint32_t, uint8_t>> written;
            uint8_t readBetween = 0; // lanes of a's temporary read after it
            for (size_t j = i + 1; j < ins_.size() && j <= i + kWindow && lanesOf(ins_[i].mask) < 4; ++j) {
                Ins& b = ins_[j];
                if (b.dead) continue;
                if (IsFlowOp(b.op)) break;
                Ins& a = ins_[i];
                // Two temporaries nothing else writes, b's lanes moving into a's; or
                // other lanes of the one a writes, which nothing reads or writes
                // between them (b's lanes are written earlier then).
                bool like = packable(b) && b.op == a.op && b.sat == a.sat && b.ctrl == a.ctrl && b.ns == a.ns &&
                            lanesOf(a.mask) + lanesOf(b.mask) <= 4;
                bool own = like && b.da != a.da && writes[a.da] == 1 && writes[b.da] == 1 && !movedOn(a.da) &&
                           !movedOn(b.da);
                // Same temporary, other lanes: allowed only if nothing read or wrote those lanes
                // in between, because b's write now happens at a's place.
                bool lanes = like && b.da == a.da && !(a.mask & b.mask) && !(readBetween & b.mask);
                for (auto& w : written) lanes = lanes && !(w.first == a.da && (w.second & b.mask));
                bool fits = own || lanes;
                for (int s = 0; s < b.ns && fits; ++s) {
                    const Src &x = a.s[s], &y = b.s[s];
                    // The sources must name the same register with the same modifier. Literals
                    // need not agree, since each lane carries its own number.
                    fits = x.k == y.k && (x.k == K::Lit || (x.a == y.a && x.b == y.b && x.mod == y.mod));
                    if (y.k != K::Temp) continue;
                    uint8_t read = ReadLanes(b, s, b.mask);
                    // b may not depend on a's result: both would be computed at the same moment.
                    fits = fits && y.a != a.da;
                    for (auto& w : written) fits = fits && !(w.first == y.a && (w.second & read));
                }
                if (b.dk == 0) written.push_back({b.da, b.mask});
                // Only instructions that stay where they are matter here; one that is merged moves
                // up and reads together with a.
                for (int s2 = 0; s2 < b.ns && !fits; ++s2)
                    if (b.s[s2].k == K::Temp && b.s[s2].a == a.da) readBetween |= ReadLanes(b, s2, b.mask);
                if (!fits) continue;
                // Lane m of b's result goes to lane to[m] of a's temporary.
                int to[4] = {-1, -1, -1, -1};
                uint8_t taken = a.mask;
                for (int m = 0; m < 4; ++m) {
                    if (!(b.mask & (1u << m))) continue;
                    // b's lane keeps its number if that is free and takes the lowest free lane
                    // otherwise. With x taken, b's x goes to y.
                    int t = (taken & (1u << m)) ? -1 : m;
                    // (In a's own temporary the lanes stay.)
                    for (int l = 0; l < 4 && t < 0; ++l)
                        if (!(taken & (1u << l))) t = l;
                    to[m] = t;
                    taken |= uint8_t(1u << t);
                }
                for (int s = 0; s < a.ns; ++s)
                    for (int m = 0; m < 4; ++m) {
                        if (to[m] < 0) continue;
                        // A literal's lanes are its values (swizzles are given when they are placed).
                        a.s[s].sw[to[m]] = a.s[s].k == K::Lit ? uint8_t(to[m]) : b.s[s].sw[m];
                        a.s[s].lit[to[m]] = b.s[s].lit[m];
                    }
                a.mask = taken;
                int any = 0;
                while (to[any] < 0) ++any;
                if (lanes) {
                    b.dead = true;
                    // b now writes at a's position, so its own entry is no write in between any
                    // more.
                    written.pop_back();
                    continue;
                }
                for (int r : readers[b.da]) {
                    Ins& rd = ins_[size_t(r)];
                    for (int s = 0; s < rd.ns; ++s) {
                        if (rd.s[s].k != K::Temp || rd.s[s].a != b.da) continue;
                        rd.s[s].a = a.da;
                        for (int l = 0; l < 4; ++l) {
                            int c = rd.s[s].sw[l];
                            // slt r1.x, c0.x, 1 and slt r2.x, c0.x, 2 become one slt writing
                            // r1.xy, and readers of r2.x read r1.y. Swizzle lanes naming an
                            // unwritten component are pointed at one that exists.
                            rd.s[s].sw[l] = uint8_t(to[c] >= 0 ? to[c] : to[any]);
                        }
                    }
                    readers[a.da].push_back(r);
                }
                readers[b.da].clear();
                b.dead = true;
                written.pop_back();
            }
        }
    }

    // An add of a mul's result that nothing else reads becomes one mad.
    void FuseMad() {
        std::vector<int> uses(vregs_, 0);
        for (const Ins& in : ins_)
            if (!in.dead)
                for (int s = 0; s < in.ns; ++s)
                    if (in.s[s].k == K::Temp) ++uses[in.s[s].a];
        std::vector<std::array<int, 4>> def(vregs_, {-1, -1, -1, -1});
        for (size_t i = 0; i < ins_.size(); ++i) {
            Ins& in = ins_[i];
            if (in.dead) continue;
            if (in.op == kOpRep || in.op == kOpEndRep) {
                // Writers from outside the loop's bounds are forgotten, so a mul and its add are
                // only joined within one straight stretch.
                std::fill(def.begin(), def.end(), std::array<int, 4>{-1, -1, -1, -1});
                continue;
            }
            for (int k = 0; in.op == kOpAdd && !in.sat && k < 2; ++k) {
                const Src s = in.s[k];
                // Only a product with a single reader is absorbed; with two readers the mul would
                // have to stay and the mad would gain nothing.
                if (s.k != K::Temp || uses[s.a] != 1 || (s.mod != kSrcNone && s.mod != kSrcNeg)) continue;
                uint8_t lanes = ReadLanes(in, k, in.mask);
                int d = -2;
                for (int l = 0; l < 4; ++l)
                    if (lanes & (1u << l)) d = d == -2 || d == def[s.a][size_t(l)] ? def[s.a][size_t(l)] : -1;
                if (d < 0) continue;
                Ins& m = ins_[size_t(d)];
                if (m.op != kOpMul || m.sat || m.dk != 0) continue;
                // A product read through a0 moves only where a0 still holds its index.
                bool a0Changes = false;
                // Only a product read through a0 needs this scan; the others can be moved without
                // looking at what lies between.
                if (m.s[0].rel >= 0 || m.s[1].rel >= 0)
                    for (size_t k = size_t(d) + 1; k < i && !a0Changes; ++k)
                        a0Changes = !ins_[k].dead && ins_[k].op == kOpMova;
                if (a0Changes) continue;
                Src a = Through(m.s[0], s.sw), b = Through(m.s[1], s.sw);
                // z - x * y becomes mad -x, y, z: the sign goes to the first factor. If that one
                // is an absolute value, the fusion is given up.
                if (s.mod == kSrcNeg) {
                    if (a.k == K::Lit) {
                        for (float& f : a.lit) f = -f;
                    } else if (a.mod == kSrcNone || a.mod == kSrcNeg) {
                        a.mod = a.mod == kSrcNone ? uint8_t(kSrcNeg) : uint8_t(kSrcNone);
                    } else {
                        continue;
                    }
                }
                // Copied out before the sources are overwritten, since it may sit in the slot the
                // first factor takes.
                Src other = in.s[1 - k];
                in.op = kOpMad;
                in.ns = 3;
                in.s[0] = a;
                in.s[1] = b;
                in.s[2] = other;
                m.dead = true;
                uses[s.a] = 0;
                break;
            }
            if (in.dk == 0)
                for (int l = 0; l < 4; ++l)
                    if (in.mask & (1u << l)) def[in.da][size_t(l)] = int(i);
        }
    }

    // A component-wise instruction reading a vector that movs put together
    // from several registers (a constructor) becomes one instruction per
    // register, each writing its lanes; adding 0 or multiplying by 1 there
    // is a mov.
    void SplitBuilt() {
        std::vector<int> uses(vregs_, 0);
        for (const Ins& in : ins_)
            if (!in.dead)
                for (int s = 0; s < in.ns; ++s)
                    if (in.s[s].k == K::Temp) ++uses[in.s[s].a];
        std::vector<std::array<int, 4>> def(vregs_, {-1, -1, -1, -1});
        // The list is rebuilt because one instruction can become several. The writers in def are
        // positions in this new list, not in ins_.
        std::vector<Ins> out;
        out.reserve(ins_.size());
        for (const Ins& orig : ins_) {
            if (orig.dead) continue;
            if (orig.op == kOpRep || orig.op == kOpEndRep)
                std::fill(def.begin(), def.end(), std::array<int, 4>{-1, -1, -1, -1});
            std::vector<Ins> parts{orig};
            // Only component-wise work can be split by lanes; plain movs have nothing to gain.
            bool cw = ClassOf(orig.op) == LC::CW && orig.op != kOpMov && orig.op != kOpMova && orig.dk == 0;
            for (int k = 0; cw && k < orig.ns; ++k) {
                const Src s = orig.s[k];
                if (s.k != K::Temp || s.rel >= 0 || uses[s.a] != 1 || (s.mod != kSrcNone && s.mod != kSrcNeg)) continue;
                std::vector<int> groups;
                bool ok = true;
                for (int l = 0; l < 4 && ok; ++l) {
                    if (!(orig.mask & (1u << l))) continue;
                    // Each lane read must come from a plain mov, because the parts read the mov's
                    // source directly.
                    int d = def[s.a][s.sw[l]];
                    ok = d >= 0 && out[size_t(d)].op == kOpMov && !out[size_t(d)].sat && out[size_t(d)].s[0].rel < 0 &&
                         (s.mod == kSrcNone || out[size_t(d)].s[0].k == K::Lit || out[size_t(d)].s[0].mod == kSrcNone);
                    if (ok && std::find(groups.begin(), groups.end(), d) == groups.end()) groups.push_back(d);
                }
                // With one group there is a single source, which Propagate handles without
                // splitting.
                if (!ok || groups.size() < 2) continue;
                // Scalar results copied into the constructor's lanes (a
                // vector's reciprocals) are written there themselves later:
                // one instruction reads them all.
                bool scalars = (opts_ & kOptPack) != 0;
                for (int d : groups) {
                    const Src& from = out[size_t(d)].s[0];
                    int w = from.k == K::Temp && from.mod == kSrcNone && uses[from.a] == 1 ? def[from.a][from.sw[0]] : -1;
                    for (int l = 0; l < 4 && w >= 0; ++l)
                        if (out[size_t(d)].mask & (1u << l)) w = def[from.a][from.sw[l]] == w ? w : -1;
                    scalars = scalars && w >= 0 && ClassOf(out[size_t(w)].op) == LC::Scalar && !out[size_t(w)].sat;
                }
                if (scalars) continue;
                parts.clear();
                for (int d : groups) {
                    // Each part is the whole instruction narrowed to the lanes one mov supplied.
                    // For float4(p.xyz, 1) * c this gives a mul for xyz and, as 1 * c is c, a mov
                    // for w.
                    Ins part = orig;
                    part.mask = 0;
                    for (int l = 0; l < 4; ++l)
                        if ((orig.mask & (1u << l)) && def[s.a][s.sw[l]] == d) part.mask |= uint8_t(1u << l);
                    Src from = Through(out[size_t(d)].s[0], s.sw);
                    if (s.mod == kSrcNeg) {
                        if (from.k == K::Lit) for (float& f : from.lit) f = -f;
                        else from.mod = kSrcNeg;
                    }
                    part.s[k] = from;
                    SimplifyIdentity(part);
                    parts.push_back(part);
                    // The vector has no other reader, so the movs that built it are no longer
                    // needed.
                    out[size_t(d)].dead = true;
                }
                uses[s.a] = 0;
                break;
            }
            for (const Ins& p : parts) {
                out.push_back(p);
                if (p.dk == 0)
                    for (int l = 0; l < 4; ++l)
                        if (p.mask & (1u << l)) def[p.da][size_t(l)] = int(out.size() - 1);
            }
        }
        ins_ = std::move(out);
    }
    // add x, 0 and mul x, 1 over the lanes written are mov x.
    static void SimplifyIdentity(Ins& in) {
        if ((in.op != kOpAdd && in.op != kOpMul) || in.ns != 2) return;
        float unit = in.op == kOpAdd ? 0.0f : 1.0f;
        for (int k = 0; k < 2; ++k) {
            const Src& l = in.s[k];
            bool identity = l.k == K::Lit;
            // Only the written lanes count, so adding (0, 0, 5) with a mask of xy is still a mov.
            for (int c = 0; c < 4 && identity; ++c)
                if (in.mask & (1u << c)) identity = l.lit[c] == unit;
            if (!identity) continue;
            in.op = kOpMov;
            in.s[0] = in.s[1 - k];
            in.ns = 1;
            return;
        }
    }

    // Whether an instruction can write its result into other lanes: lane
    // `to[m]` takes what lane m had.
    static bool CanMoveLanes(const Ins& d, const int* to) {
        // A move to the same lanes needs nothing from the instruction, so it is allowed for each
        // kind.
        bool ident = true;
        for (int m = 0; m < 4; ++m)
            if (d.mask & (1u << m)) ident = ident && to[m] == m;
        if (ident) return true;
        switch (ClassOf(d.op)) {
        // mova writes the address register, whose lane is fixed.
        case LC::CW: return d.op != kOpMova;
        case LC::Scalar: return true;
        default: return d.op == kOpDp3 || d.op == kOpDp4 || d.op == kOpDp2Add;
        }
    }
    static void MoveLanes(Ins& d, const int* to) {
        uint8_t mask = 0;
        for (int m = 0; m < 4; ++m)
            if (d.mask & (1u << m)) mask |= uint8_t(1u << to[m]);
        // Component-wise sources must be rearranged along with the result. Scalar and dot results
        // are the same in each lane, so changing the mask is enough.
        if (ClassOf(d.op) == LC::CW) {
            uint8_t sw[4] = {0, 1, 2, 3};
            for (int m = 0; m < 4; ++m)
                if (d.mask & (1u << m)) sw[to[m]] = uint8_t(m);
            for (int s = 0; s < d.ns; ++s) d.s[s] = Through(d.s[s], sw);
        }
        d.mask = mask;
    }

    // A value moved into lanes of a vector (a constructor's copy) and read
    // again after the copy, while both stay as they are, is read from the
    // vector instead: the copy is then its only reader, and Retarget has
    // the value's instructions write into the vector themselves.
    void CopyReads() {
        // Both lists are in program order, which the tests below use: front() is the first writer
        // and back() the last reader.
        std::vector<std::vector<int>> readers(vregs_), defs(vregs_);
        for (size_t i = 0; i < ins_.size(); ++i) {
            const Ins& in = ins_[i];
            if (in.dead) continue;
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].k == K::Temp &&
                    (readers[in.s[s].a].empty() || readers[in.s[s].a].back() != int(i)))
                    readers[in.s[s].a].push_back(int(i));
            if (in.dk == 0) defs[in.da].push_back(int(i));
        }
        auto texture = [](uint32_t op) {
            return op == kOpTex || op == kOpTexLdl || op == kOpTexLdd || op == kOpTexKill;
        };
        for (size_t mi = 0; mi < ins_.size(); ++mi) {
            const Ins& mv = ins_[mi];
            if (mv.dead || mv.op != kOpMov || mv.sat || mv.dk != 0 || mv.ns != 1) continue;
            const Src s0 = mv.s[0];
            const uint32_t m = s0.a, b = mv.da;
            // With fewer than two readers the copy is the only one already, and Retarget can act
            // without help.
            if (s0.k != K::Temp || s0.mod != kSrcNone || s0.rel >= 0 || m == b || carried_.count(m) ||
                carried_.count(b) || readers[m].size() < 2)
                continue;
            // Lane holding component c of the value in the vector.
            int inv[4] = {-1, -1, -1, -1};
            uint8_t copied = 0;
            for (int l = 0; l < 4; ++l)
                if (mv.mask & (1u << l)) {
                    // Maps a component of the value to the vector lane holding it. After mov v.yz,
                    // t.xy, component x is found in lane y.
                    if (inv[s0.sw[l]] < 0) inv[s0.sw[l]] = l;
                    copied |= uint8_t(1u << s0.sw[l]);
                }
            // The value's writers come before the copy, in no loop but its
            // own, and write only what it copies: Retarget can move them.
            bool ok = !defs[m].empty();
            for (int d : defs[m]) {
                const Ins& w = ins_[size_t(d)];
                // Texture reads and sincos cannot write into chosen lanes, so a value made by them
                // cannot be built in the vector.
                ok = ok && d < int(mi) && (w.mask & ~copied) == 0 && w.op != kOpTex && w.op != kOpTexLdl &&
                     w.op != kOpTexLdd && w.op != kOpSinCos && LanesMove(w);
            }
            for (size_t k = defs[m].empty() ? mi : size_t(defs[m].front()); k < mi && ok; ++k)
                ok = ins_[k].dead || !IsFlowOp(ins_[k].op);
            // Every other reader comes after the copy, reads copied components
            // only, and nothing between writes the value or those lanes of the vector.
            uint8_t used = 0; // vector lanes the readers would read
            for (int r : readers[m]) {
                if (!ok || r == int(mi)) continue;
                const Ins& rd = ins_[size_t(r)];
                // A reader before the copy would find the vector not yet filled.
                ok = r > int(mi);
                for (int s = 0; s < rd.ns && ok; ++s) {
                    if (rd.s[s].k != K::Temp || rd.s[s].a != m) continue;
                    uint8_t lanes = ReadLanes(rd, s, rd.mask);
                    ok = (lanes & ~copied) == 0;
                    bool same = true;
                    for (int c = 0; c < 4 && ok; ++c)
                        if (lanes & (1u << c)) {
                            used |= uint8_t(1u << inv[c]);
                            same = same && inv[c] == c;
                        }
                    // Texture coordinates must stay in order, so such a reader is only moved when
                    // each component sits in its own lane.
                    ok = ok && (!texture(rd.op) || same);
                }
            }
            int last = ok ? readers[m].back() : 0;
            for (int k = int(mi) + 1; k < last && ok; ++k) {
                const Ins& x = ins_[size_t(k)];
                if (x.dead) continue;
                // Checked up to the last reader: the value has to stay as it was copied, and the
                // vector's lanes in use must not be overwritten.
                ok = !IsFlowOp(x.op) && !(x.dk == 0 && (x.da == m || (x.da == b && (x.mask & used))));
            }
            if (!ok) continue;
            for (int r : readers[m]) {
                if (r == int(mi)) continue;
                Ins& rd = ins_[size_t(r)];
                for (int s = 0; s < rd.ns; ++s) {
                    if (rd.s[s].k != K::Temp || rd.s[s].a != m) continue;
                    rd.s[s].a = b;
                    for (int l = 0; l < 4; ++l) {
                        int c = rd.s[s].sw[l];
                        // Components this reader does not use may have no lane in the vector, so
                        // they are pointed at one that was copied.
                        rd.s[s].sw[l] = uint8_t(inv[c] >= 0 ? inv[c] : inv[s0.sw[0]] >= 0 ? inv[s0.sw[0]] : 0);
                    }
                }
                readers[b].push_back(r);
            }
            // The copy is now the value's only reader, which is the state Retarget looks for.
            readers[m] = {int(mi)};
        }
    }

    // A mov that only moves instructions' results on (into lanes of another
    // temporary, saturating them, or into a vertex output) is folded into
    // those instructions.
    void Retarget() {
        std::vector<int> uses(vregs_, 0);
        std::vector<std::vector<int>> defs(vregs_);
        for (size_t i = 0; i < ins_.size(); ++i) {
            const Ins& in = ins_[i];
            if (in.dead) continue;
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].k == K::Temp) ++uses[in.s[s].a];
            if (in.dk == 0) defs[in.da].push_back(int(i));
        }
        for (size_t mi = 0; mi < ins_.size(); ++mi) {
            Ins& mv = ins_[mi];
            if (mv.dead || mv.op != kOpMov || mv.ns != 1) continue;
            const Src s0 = mv.s[0];
            // The value must have no other reader, since its register will not be written any
            // more.
            if (s0.k != K::Temp || s0.mod != kSrcNone || s0.rel >= 0 || uses[s0.a] != 1) continue;
            // 3_0 pixel shaders write their colours and depth with any instruction and mask.
            bool pixelOut = prof_.pixel && prof_.sm3() && (opts_ & kOptOutputs) &&
                            (mv.da == kRegColorOut || mv.da == kRegDepthOut);
            // A vertex output can be written by the computing instruction itself. Pixel outputs
            // before 3_0 need their final mov.
            bool toOutput = mv.dk == 1 && (!prof_.pixel || pixelOut) && !mv.sat;
            // Saturation can move into the instruction only if the target has no other writer.
            bool satFold = mv.dk == 0 && mv.sat && (prof_.pixel || prof_.sm3()) && defs[mv.da].size() == 1;
            bool toTemp = mv.dk == 0 && !mv.sat && mv.da != s0.a;
            if (!toOutput && !satFold && !toTemp) continue;
            // Lane m of the value moves to lane to[m]; no lane may go to two places.
            int to[4] = {-1, -1, -1, -1};
            uint8_t read = 0;
            bool ok = true, ident = true;
            for (int l = 0; l < 4; ++l) {
                if (!(mv.mask & (1u << l))) continue;
                int m = s0.sw[l];
                // One component moved to two lanes would need two writes, which one instruction
                // cannot be given here.
                ok = ok && to[m] < 0;
                to[m] = l;
                read |= uint8_t(1u << m);
                ident = ident && m == l;
            }
            if (!ok || (!toTemp && !ident)) continue;
            // Every lane the mov moves comes from instructions that can write there themselves.
            uint8_t covered = 0;
            for (int di : defs[s0.a]) {
                const Ins& d = ins_[size_t(di)];
                // A saturated result keeps its saturate where it moves (saturating twice is once).
                ok = ok && (!d.sat || (opts_ & kOptCopies)) && d.op != kOpTex && d.op != kOpTexLdl && d.op != kOpTexLdd && d.op != kOpSinCos && (d.mask & ~read) == 0 &&
                     CanMoveLanes(d, to);
                covered |= d.mask;
            }
            if (!ok || covered != read) continue;
            // The write moves up to the first def: no loop boundary or break
            // may lie between, nor (for a temporary loops rewrite) a read of the old value.
            int first = defs[s0.a].empty() ? int(mi) : *std::min_element(defs[s0.a].begin(), defs[s0.a].end());
            // A def that moves lanes of the target into the same lanes changes nothing there.
            auto unchanged = [&](const Ins& x) {
                if (x.op != kOpMov || x.sat || x.s[0].k != K::Temp || x.s[0].a != mv.da || x.s[0].mod != kSrcNone ||
                    x.s[0].rel >= 0)
                    return false;
                for (int l = 0; l < 4; ++l)
                    if ((x.mask & (1u << l)) && x.s[0].sw[l] != to[l]) return false;
                return true;
            };
            int changing = 0;
            // Counts the writers that really alter the target. If there is only one, its own read
            // of the old value is harmless, as an instruction reads before it writes.
            for (int di : defs[s0.a]) changing += !unchanged(ins_[size_t(di)]);
            for (int k = first; k < int(mi) && ok; ++k) {
                const Ins& x = ins_[size_t(k)];
                if (x.dead) continue;
                // A write must not move across a loop bound or break, because the path taken there
                // decides whether the mov runs at all.
                if (IsFlowOp(x.op)) ok = false;
                if (mv.dk != 0 || !carried_.count(mv.da)) continue;
                bool def = std::find(defs[s0.a].begin(), defs[s0.a].end(), k) != defs[s0.a].end();
                if (def && unchanged(x)) continue;
                // Another write of the loop's register in between would come out in the wrong
                // order once the writers move up.
                if (x.dk == 0 && x.da == mv.da && !def) ok = false;
                for (int s = 0; s < x.ns; ++s)
                    if (x.s[s].k == K::Temp && x.s[s].a == mv.da && !(def && changing == 1)) ok = false;
            }
            if (!ok) continue;
            for (int di : defs[s0.a]) {
                Ins& d = ins_[size_t(di)];
                MoveLanes(d, to);
                // The writers take over the mov's destination: kind, register and number, with the
                // lanes translated.
                d.dk = mv.dk;
                d.da = mv.da;
                d.db = mv.db;
                d.sat = d.sat || mv.sat;
                // They are writers of the target now, so that a later mov reading the target finds
                // them; the removed mov leaves that list below.
                if (mv.dk == 0) defs[mv.da].push_back(di);
            }
            if (mv.dk == 0) defs[mv.da].erase(std::find(defs[mv.da].begin(), defs[mv.da].end(), int(mi)));
            defs[s0.a].clear();
            mv.dead = true;
        }
    }

    // Now that values share registers lane by lane: component-wise
    // instructions of one kind writing other lanes of one register from the
    // same registers become one, the later moving up to the earlier when
    // nothing between writes what it reads or touches what it writes, and
    // it reads nothing the earlier writes.
    void PackRegisters(const std::vector<int>& phys) {
        auto packable = [&](const Ins& in) {
            if (in.dead || in.dk != 0 || ClassOf(in.op) != LC::CW || in.op == kOpMov || in.op == kOpMova) return false;
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].rel >= 0 || (in.s[s].k == K::Reg && in.s[s].a == kRegUnread)) return false;
            return true;
        };
        // Lanes of temporary register r that instruction x reads.
        auto reads = [&](const Ins& x, int r) {
            // Works on real registers: two temporaries sharing a register must be seen as one, or
            // a move could pass over a hidden dependency.
            uint8_t m = 0;
            for (int s = 0; s < x.ns; ++s)
                if (x.s[s].k == K::Temp && phys[x.s[s].a] == r) m |= ReadLanes(x, s, x.mask);
            return m;
        };
        auto writes = [&](const Ins& x, int r) {
            return uint8_t(x.dk == 0 && phys[x.da] == r ? x.mask : 0);
        };
        constexpr size_t kWindow = 8;
        for (size_t i = 0; i < ins_.size(); ++i) {
            if (!packable(ins_[i])) continue;
            for (size_t j = i + 1; j < ins_.size() && j <= i + kWindow; ++j) {
                Ins& a = ins_[i];
                Ins& b = ins_[j];
                if (b.dead) continue;
                if (IsFlowOp(b.op)) break;
                const int r = phys[a.da];
                // Both must write different lanes of one register, and b must not read what a
                // writes.
                bool ok = packable(b) && b.op == a.op && b.sat == a.sat && b.ctrl == a.ctrl && b.ns == a.ns &&
                          phys[b.da] == r && !(a.mask & b.mask) && !(reads(b, r) & a.mask);
                for (int s = 0; s < b.ns && ok; ++s) {
                    const Src &x = a.s[s], &y = b.s[s];
                    ok = x.k == y.k && (x.k == K::Lit || (x.mod == y.mod && x.b == y.b &&
                                                          (x.k == K::Temp ? phys[x.a] == phys[y.a] : x.a == y.a)));
                }
                for (size_t k = i + 1; k < j && ok; ++k) {
                    const Ins& x = ins_[k];
                    if (x.dead) continue;
                    // Nothing in between may read or write the lanes b writes, because that write
                    // now happens at a's place.
                    ok = !((reads(x, r) | writes(x, r)) & b.mask);
                    for (int s = 0; s < b.ns && ok; ++s)
                        if (b.s[s].k == K::Temp) {
                            const int q = phys[b.s[s].a];
                            // Nor may the values b reads be written in between: at a's place they
                            // would still be the old ones.
                            ok = !(writes(x, q) & ReadLanes(b, s, b.mask));
                        }
                }
                if (!ok) continue;
                for (int s = 0; s < a.ns; ++s)
                    for (int l = 0; l < 4; ++l)
                        if (b.mask & (1u << l)) {
                            // Lanes keep their numbers, so b's swizzles and numbers are copied to
                            // the same lanes of a.
                            a.s[s].sw[l] = b.s[s].sw[l];
                            a.s[s].lit[l] = b.s[s].lit[l];
                        }
                a.mask |= b.mask;
                b.dead = true;
            }
        }
    }

    // Gives each temporary a register (phys); false when the profile's run out.
    bool Allocate(std::vector<int>& phys) {
        if (!(opts_ & kOptLanes)) return AllocateWhole(phys);
        // Registers kept for numbers may run the registers out: then without.
        keepNumbers_ = (opts_ & kOptNumbers) != 0;
        bool fits = AllocateLanes(phys);
        if (!fits && keepNumbers_) {
            // Keeping registers aside for numbers can only raise the count, so this second try may
            // fit where the first did not.
            keepNumbers_ = false;
            fits = AllocateLanes(phys);
        }
        return fits;
    }
    // Whether an instruction can write its result into any other lanes.
    static bool LanesMove(const Ins& d) {
        switch (ClassOf(d.op)) {
        case LC::CW: return d.op != kOpMova;
        case LC::Scalar: return true;
        // Dot products give one number for any lane, so they can go anywhere; the other positional
        // instructions put each component in its own place.
        default: return d.op == kOpDp3 || d.op == kOpDp4 || d.op == kOpDp2Add;
        }
    }
    // Temporaries live from the first write to the last read, those live
    // into a loop until it ends; each takes the lanes it is written in of a
    // register whose other lanes others hold. A temporary all of whose
    // writers can write elsewhere (component-wise, scalar and dot product
    // instructions) takes whichever lanes are free, its writers and readers
    // moved there; a copy from a temporary ending there keeps its register
    // and lanes (the mov is then left out).
    bool AllocateLanes(std::vector<int>& phys) {
        // First a walk to collect lifetimes, the lanes written and which temporaries are tied to
        // their lanes; then registers are handed out in program order; last, the instructions are
        // rewritten to the lanes chosen.
        std::vector<int> start(vregs_, -1), end(vregs_, -1);
        std::vector<uint8_t> used(vregs_, 0);
        std::vector<bool> fixed(vregs_, false);
        for (size_t i = 0; i < ins_.size(); ++i) {
            const Ins& in = ins_[i];
            if (in.dead) continue;
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].k == K::Temp) {
                    end[in.s[s].a] = int(i);
                    // texkill has no swizzle, so its register's components have to stay where they
                    // are.
                    if (in.op == kOpTexKill) fixed[in.s[s].a] = true;
                }
            if (in.dk == 0) {
                if (start[in.da] < 0) start[in.da] = int(i);
                used[in.da] |= in.mask;
                // One writer that cannot be moved ties the whole temporary down.
                if (!LanesMove(in)) fixed[in.da] = true;
            }
        }
        std::vector<std::vector<int>> endsAt = EndsAt(start, end);
        // A value copied as it is into part of a larger vector first written
        // there keeps a register to itself: the vector takes it over.
        std::vector<bool> reserve(vregs_, false);
        for (size_t i = 0; i < ins_.size(); ++i) {
            const Ins& in = ins_[i];
            const Src& s0 = in.s[0];
            // The copy must be the value's last use and the vector's first write, and the vector
            // must have lanes still to come; only then can it grow in the same register.
            if (in.dead || in.op != kOpMov || in.sat || in.dk != 0 || s0.k != K::Temp || s0.mod != kSrcNone ||
                end[s0.a] != int(i) || start[in.da] != int(i) || (used[in.da] & ~in.mask) == 0)
                continue;
            bool ident = true;
            for (int l = 0; l < 4; ++l)
                if (in.mask & (1u << l)) ident = ident && s0.sw[l] == l;
            reserve[s0.a] = ident;
        }
        // The numbers literal movs write into lanes of each temporary (lanes
        // no other instruction writes): a register whose lanes hold those
        // bits already is the one to take (kOptNumbers leaves the movs out).
        std::vector<uint8_t> numMask(vregs_, 0), otherMask(vregs_, 0);
        std::vector<std::array<uint32_t, 4>> numBits(vregs_);
        for (const Ins& in : ins_) {
            if (in.dead || in.dk != 0) continue;
            if (in.op == kOpMov && !in.sat && in.s[0].k == K::Lit && (opts_ & kOptNumbers)) {
                for (int c = 0; c < 4; ++c)
                    if (in.mask & (1u << c)) numBits[in.da][size_t(c)] = BitsOf(in.s[0].lit[c]);
                // A lane written by two literal movs has no single known number, so it is handled
                // like any other.
                otherMask[in.da] |= uint8_t(numMask[in.da] & in.mask);
                numMask[in.da] |= in.mask;
            } else {
                otherMask[in.da] |= in.mask;
            }
        }
        // What each register's lanes hold before the instruction being allocated.
        std::vector<std::array<uint32_t, 4>> holds;
        std::vector<uint8_t> known;
        // A lane and the bits some temporary takes there: the last such
        // temporary's first write.
        std::unordered_map<uint64_t, int> wantedUntil;
        for (uint32_t v = 0; v < vregs_; ++v) {
            // Leaves just the lanes whose only writer is a literal mov.
            numMask[v] &= uint8_t(~otherMask[v]);
            for (int c = 0; c < 4; ++c)
                if (numMask[v] & (1u << c)) {
                    int& until = wantedUntil.try_emplace(uint64_t(c) << 32 | numBits[v][size_t(c)], -1).first->second;
                    until = std::max(until, start[v]);
                }
        }
        // Whether register k holds numbers a temporary allocated later takes
        // in the same lane: others go elsewhere while a register without
        // such lanes is free.
        auto keeps = [&](size_t k, uint32_t v) {
            // A temporary that takes numbers itself is not kept away, since the search for equal
            // numbers serves it first.
            if (numMask[v] || k >= known.size() || !known[k]) return false;
            for (int c = 0; c < 4; ++c) {
                if (!(known[k] & (1u << c))) continue;
                auto it = wantedUntil.find(uint64_t(c) << 32 | holds[k][size_t(c)]);
                if (it != wantedUntil.end() && it->second > start[v]) return true;
            }
            return false;
        };
        // to[v][c]: the lane component c of v is kept in; held[v]: those lanes.
        std::vector<std::array<int8_t, 4>> to(vregs_, {0, 1, 2, 3});
        std::vector<uint8_t> held(vregs_, 0);
        phys.assign(vregs_, -1);
        // One mask of occupied lanes for each register, growing as registers are taken into use.
        std::vector<uint8_t> busy;
        auto lanesOf = [](uint8_t m) {
            int n = 0;
            for (int l = 0; l < 4; ++l) n += (m >> l) & 1;
            return n;
        };
        for (size_t i = 0; i < ins_.size(); ++i) {
            const Ins& in = ins_[i];
            if (in.dead) continue;
            // Those whose last read is here. They are freed only after the destination has been
            // placed, except in the copy case below, where the target takes over the ending
            // source's register.
            std::vector<int> dying = endsAt[i];
            if (in.dk == 0 && start[in.da] == int(i)) {
                const uint32_t v = in.da;
                const uint8_t need = used[v];
                int r = -1;
                const Src& s0 = in.s[0];
                bool ident = in.op == kOpMov && !in.sat && s0.k == K::Temp && s0.mod == kSrcNone &&
                             end[s0.a] == int(i) && phys[s0.a] >= 0;
                for (int l = 0; l < 4 && ident; ++l)
                    if (in.mask & (1u << l)) ident = s0.sw[l] == l;
                if (ident) {
                    // The copy's lanes where the source has them, the others in
                    // lanes free once the source ends.
                    const int at = phys[s0.a];
                    // Lanes no other temporary holds: the ending source's own lanes count as free,
                    // because its value stays in place.
                    uint8_t free = uint8_t(~(busy[size_t(at)] & ~held[s0.a]) & 0xF);
                    std::array<int8_t, 4> t = {0, 1, 2, 3};
                    bool ok = true;
                    for (int l = 0; l < 4 && ok; ++l)
                        if (in.mask & (1u << l)) {
                            t[size_t(l)] = to[s0.a][size_t(l)];
                            // A target tied to its lanes can only take over if the source's
                            // components sit in those very lanes.
                            ok = !fixed[v] || t[size_t(l)] == l;
                            free &= uint8_t(~(1u << t[size_t(l)]));
                        }
                    for (int c = 0; c < 4 && ok; ++c) {
                        if (!(need & (1u << c)) || (in.mask & (1u << c))) continue;
                        int lane = (free & (1u << c)) ? c : -1;
                        for (int l = 0; l < 4 && lane < 0 && !fixed[v]; ++l)
                            if (free & (1u << l)) lane = l;
                        // If the remaining components find no lane, the takeover is dropped and
                        // the ordinary search below runs.
                        ok = lane >= 0;
                        if (ok) {
                            t[size_t(c)] = int8_t(lane);
                            free &= uint8_t(~(1u << lane));
                        }
                    }
                    if (ok) {
                        r = at;
                        to[v] = t;
                        held[v] = 0;
                        for (int l = 0; l < 4; ++l)
                            if (need & (1u << l)) held[v] |= uint8_t(1u << t[size_t(l)]);
                        busy[size_t(r)] &= uint8_t(~held[s0.a]);
                        // The source's lanes now belong to the target, so they must not be freed
                        // at the end of this step.
                        dying.erase(std::remove(dying.begin(), dying.end(), int(s0.a)), dying.end());
                    }
                }
                for (size_t k = 0; r < 0 && numMask[v] && !reserve[v] && k < busy.size() && k < known.size(); ++k) {
                    // The register's free lanes must already hold each number this temporary will
                    // take; DropKnownNumbers then removes the movs.
                    bool same = (busy[k] & need) == 0 && (known[k] & numMask[v]) == numMask[v];
                    for (int c = 0; c < 4 && same; ++c)
                        if (numMask[v] & (1u << c)) same = holds[k][size_t(c)] == numBits[v][size_t(c)];
                    if (!same) continue;
                    r = int(k);
                    to[v] = {0, 1, 2, 3};
                    held[v] = need;
                }
                // First-fit, registers keeping numbers left for the last.
                for (int pass = wantedUntil.empty() || !keepNumbers_ ? 1 : 0; pass < 2 && r < 0; ++pass) {
                for (size_t k = 0; r < 0 && (pass == 1 || int(k) < prof_.temps); ++k) {
                    if (k == busy.size()) busy.push_back(0);
                    if (pass == 0 && keeps(k, v)) continue;
                    const uint8_t free = uint8_t(~busy[k] & 0xF);
                    // The first choice is the temporary's own lanes, which needs no rewriting; one
                    // that a larger vector will take over wants a register that is entirely free.
                    if (reserve[v] ? free == 0xF : (need & ~free) == 0) {
                        r = int(k);
                        to[v] = {0, 1, 2, 3};
                        held[v] = reserve[v] ? uint8_t(0xF) : need;
                    } else if (!fixed[v] && !reserve[v] && lanesOf(free) >= lanesOf(need)) {
                        // Otherwise its components go to the free lanes in ascending order:
                        // needing x and y with y and w free, x goes to y and y to w.
                        r = int(k);
                        held[v] = 0;
                        int next = 0;
                        for (int c = 0; c < 4; ++c) {
                            if (!(need & (1u << c))) continue;
                            while (!(free & (1u << next))) ++next;
                            to[v][size_t(c)] = int8_t(next);
                            held[v] |= uint8_t(1u << next);
                            ++next;
                        }
                    }
                }
                }
                // The index may run past the profile's registers; that is how running out is
                // noticed.
                if (r >= prof_.temps) return false;
                busy[size_t(r)] |= held[v];
                phys[v] = r;
                // Freed again after this instruction, which still needs somewhere to write.
                if (end[v] < 0) dying.push_back(int(v)); // written, never read
            }
            holds.resize(busy.size());
            known.resize(busy.size(), 0);
            // At a loop bound the contents depend on the path taken, so no number counts as known.
            if (in.op == kOpRep || in.op == kOpEndRep) std::fill(known.begin(), known.end(), uint8_t(0));
            if (in.dk == 0 && phys[in.da] >= 0) {
                const size_t r = size_t(phys[in.da]);
                const bool number = in.op == kOpMov && !in.sat && in.s[0].k == K::Lit;
                for (int c = 0; c < 4; ++c) {
                    if (!(in.mask & (1u << c))) continue;
                    const int lane = to[in.da][size_t(c)];
                    if (number) holds[r][size_t(lane)] = BitsOf(in.s[0].lit[c]);
                    // A number written here can be found by later temporaries; any other write
                    // ends what was known of the lane.
                    known[r] = number ? uint8_t(known[r] | 1u << lane) : uint8_t(known[r] & ~(1u << lane));
                }
            }
            for (int v : dying)
                if (phys[size_t(v)] >= 0) busy[size_t(phys[size_t(v)])] &= uint8_t(~held[size_t(v)]);
        }
        // The writers and readers of moved temporaries take their lanes.
        for (uint32_t v = 0; v < vregs_; ++v) {
            // Components that are not written are mapped to a lane the temporary owns, so that an
            // unused swizzle position does not name a lane of its neighbour.
            int some = -1;
            for (int c = 0; c < 4 && some < 0; ++c)
                if (used[v] & (1u << c)) some = to[v][size_t(c)];
            for (int c = 0; c < 4; ++c)
                if (!(used[v] & (1u << c))) to[v][size_t(c)] = int8_t(std::max(some, 0));
        }
        for (Ins& in : ins_) {
            if (in.dead) continue;
            if (in.dk == 0) {
                int t[4];
                for (int l = 0; l < 4; ++l) t[l] = to[in.da][size_t(l)];
                // The mask and the sources' lanes move together here, and the readers' swizzles
                // follow in the loop below.
                MoveLanes(in, t);
            }
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].k == K::Temp)
                    for (int l = 0; l < 4; ++l) in.s[s].sw[l] = uint8_t(to[in.s[s].a][in.s[s].sw[l]]);
        }
        return true;
    }
    bool AllocateWhole(std::vector<int>& phys) const {
        // Temporaries: live from the first write to the last read.
        std::vector<int> start(vregs_, -1), end(vregs_, -1);
        // The plain allocator: a temporary occupies a whole register and no lanes are moved.
        for (size_t i = 0; i < ins_.size(); ++i) {
            const Ins& in = ins_[i];
            if (in.dead) continue;
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].k == K::Temp) end[in.s[s].a] = int(i);
            if (in.dk == 0 && start[in.da] < 0) start[in.da] = int(i);
        }
        std::vector<std::vector<int>> endsAt = EndsAt(start, end);
        phys.assign(vregs_, -1);
        std::vector<bool> busy;
        for (size_t i = 0; i < ins_.size(); ++i) {
            const Ins& in = ins_[i];
            if (in.dead) continue;
            std::vector<int> dying = endsAt[i];
            if (in.dk == 0 && start[in.da] == int(i)) {
                int r = -1;
                const Src& s0 = in.s[0];
                // A copy of an ending temporary keeps its register, which turns the mov into a
                // copy onto itself that is left out when tokens are written.
                if (in.op == kOpMov && !in.sat && s0.k == K::Temp && s0.mod == kSrcNone && end[s0.a] == int(i) &&
                    phys[s0.a] >= 0) {
                    bool ident = true;
                    for (int l = 0; l < 4; ++l)
                        if (in.mask & (1u << l)) ident = ident && s0.sw[l] == l;
                    if (ident) {
                        r = phys[s0.a];
                        dying.erase(std::remove(dying.begin(), dying.end(), int(s0.a)), dying.end());
                    }
                }
                if (r < 0) {
                    // Takes the lowest free register and opens a new one only when none is free,
                    // so registers are reused as early as possible.
                    for (size_t k = 0; k < busy.size(); ++k)
                        if (!busy[k]) { r = int(k); break; }
                    if (r < 0) { r = int(busy.size()); busy.push_back(false); }
                }
                if (r >= prof_.temps) return false;
                busy[size_t(r)] = true;
                phys[in.da] = r;
                if (end[in.da] < 0) dying.push_back(int(in.da)); // written, never read
            }
            // Freed only after the destination was chosen, so the result does not share a register
            // with a source ending here, apart from the copy case.
            for (int v : dying)
                if (phys[size_t(v)] >= 0) busy[size_t(phys[size_t(v)])] = false;
        }
        return true;
    }

    // Once registers are chosen: a mov of numbers into lanes of a register
    // that hold those very bits already (the 0 and 1 lanes of coordinates
    // built one after another in one register) is left out. What a lane
    // holds is known from the last write to it in straight-line code; a
    // loop's bounds forget everything.
    void DropKnownNumbers(const std::vector<int>& phys) {
        // bits has a meaning only where the known mask says so.
        std::vector<std::array<uint32_t, 4>> bits(size_t(prof_.temps));
        std::vector<uint8_t> known(size_t(prof_.temps), 0);
        for (Ins& in : ins_) {
            if (in.dead) continue;
            if (in.op == kOpRep || in.op == kOpEndRep) {
                std::fill(known.begin(), known.end(), uint8_t(0));
                continue;
            }
            if (in.dk != 0 || phys[in.da] < 0 || phys[in.da] >= prof_.temps) continue;
            const size_t r = size_t(phys[in.da]);
            if (in.op == kOpMov && !in.sat && in.s[0].k == K::Lit) {
                // All lanes the mov writes must hold their number; if one differs, the whole mov
                // stays.
                bool held = (known[r] & in.mask) == in.mask;
                for (int l = 0; l < 4 && held; ++l)
                    if (in.mask & (1u << l)) held = bits[r][size_t(l)] == BitsOf(in.s[0].lit[l]);
                if (held) {
                    in.dead = true;
                    continue;
                }
                for (int l = 0; l < 4; ++l)
                    if (in.mask & (1u << l)) bits[r][size_t(l)] = BitsOf(in.s[0].lit[l]);
                known[r] |= in.mask;
                continue;
            }
            // Any other write makes the lanes unknown, even if it happens to produce the same
            // number.
            known[r] &= uint8_t(~in.mask);
        }
    }

    // ---- preshader ----
    // Constant reads of `kPreshaderReg + r` are output register r of the
    // preshader, placed after the parameters' registers.
    static constexpr uint32_t kPreshaderReg = 0x80000000u;
    // The preshader of the shader now being finished. An empty outputs list means that none is
    // used, which Finish and FinishOnce test.
    Preshader pre_;
    bool preshade_ = false;

    // Instructions whose sources are all parameters, numbers or results of
    // such instructions (inside a loop: the same in every iteration) move
    // into the preshader; what the program still reads of their results it
    // reads from constant registers. A source reading some lanes the
    // preshader writes and some it does not (a vector built of both),
    // instructions needing a temporary, and values a loop's body may find
    // from an earlier iteration or from before it, or leave behind, keep
    // their work in the program.
    void Preshade() {
        // Three stages: mark what depends on parameters and numbers only, take back marks the
        // program cannot do without, then copy the rest into pre_ and point the readers at its
        // output registers.
        pre_ = Preshader{};
        const size_t n = ins_.size();
        const std::vector<int> match = LoopMatch();
        // uni: could be computed ahead. keep: must stay in the program all the same. An
        // instruction moves only if the first is set and the second is not.
        std::vector<uint8_t> uni(n, 0), keep(n, 0);
        std::vector<std::array<int, 4>> w(vregs_, {-1, -1, -1, -1});
        // The writer of each register lane each source reads, where that is
        // known; -2 - r where rep r's body writes the lane and the value may
        // be any its writers left there: read at the top of the body (from
        // the iteration before) or after the loop (the body may have left early).
        std::array<std::array<int, 4>, 4> none;
        for (auto& lanes : none) lanes = {-1, -1, -1, -1};
        std::vector<std::array<std::array<int, 4>, 4>> seen(n, none);
        std::map<int, std::map<uint32_t, std::vector<int>>> bodyWriters;
        auto keepWriters = [&](int x, uint32_t v, int l) {
            std::vector<int>& writers = bodyWriters[-2 - x][v * 4 + uint32_t(l)];
            // The values left in a lane by a loop's body cannot be told apart by one constant, so
            // each of its writers stays in the program.
            for (int j : writers) keep[size_t(j)] = 1;
            writers.clear(); // kept once for all
        };
        for (size_t i = 0; i < n; ++i) {
            Ins& in = ins_[i];
            if (in.dead) continue;
            for (int s = 0; s < in.ns; ++s) {
                if (in.s[s].k != K::Temp) continue;
                uint8_t lanes = ReadLanes(in, s, in.mask);
                for (int l = 0; l < 4; ++l) {
                    int x = w[in.s[s].a][size_t(l)];
                    seen[i][size_t(s)][size_t(l)] = x;
                    // Negative codes from -2 down name a rep, so this lane may hold any value that
                    // loop left in it.
                    if (x <= -2 && (lanes & (1u << l))) keepWriters(x, in.s[s].a, l);
                }
            }
            if (in.op == kOpRep) {
                auto& writers = bodyWriters[int(i)];
                for (int j = int(i) + 1; j < match[i] && j < int(n); ++j) {
                    const Ins& b = ins_[size_t(j)];
                    if (b.dead || b.dk != 0) continue;
                    for (int l = 0; l < 4; ++l)
                        if (b.mask & (1u << l)) writers[b.da * 4 + uint32_t(l)].push_back(j);
                }
                // In the first iteration the body finds what was there before the loop.
                for (auto& wr : writers) {
                    int& x = w[wr.first / 4][wr.first % 4];
                    // The value from before the loop is found there in the first iteration and the
                    // body's own later, so both must lie in the same temporary.
                    if (x >= 0) keep[size_t(x)] = 1;
                    else if (x <= -2) keepWriters(x, wr.first / 4, int(wr.first % 4));
                    x = -2 - int(i);
                }
                continue;
            }
            if (in.op == kOpEndRep) {
                // After the loop the lanes are again in doubt, because it may have been left
                // before or after a write.
                if (match[i] >= 0)
                    for (auto& wr : bodyWriters[match[i]]) w[wr.first / 4][wr.first % 4] = -2 - match[i];
                continue;
            }
            uint32_t ns = 0;
            // The preshader must know the operation, with the same number of sources.
            bool ok = in.dk == 0 && PreshaderOp(in.op, &ns) && ns == in.ns;
            for (int s = 0; s < in.ns && ok; ++s) {
                const Src& src = in.s[s];
                // Inputs and samplers differ from vertex to vertex or pixel to pixel, and a
                // relative read needs a0, so neither can be computed ahead.
                if (src.k == K::Reg || (src.k == K::Const && src.rel >= 0)) ok = false;
                if (src.k != K::Temp) continue;
                uint8_t lanes = ReadLanes(in, s, in.mask);
                for (int l = 0; l < 4 && ok; ++l) {
                    int x = seen[i][size_t(s)][size_t(l)];
                    // Each lane read has to come from one known instruction that qualifies itself.
                    // Writers stand before readers here, so their marks are final.
                    if (lanes & (1u << l)) ok = x >= 0 && uni[size_t(x)];
                }
            }
            uni[i] = ok;
            if (in.dk == 0)
                for (int l = 0; l < 4; ++l)
                    if (in.mask & (1u << l)) w[in.da][size_t(l)] = int(i);
        }
        auto removed = [&](size_t i) { return uni[i] && !keep[i]; };
        // Instructions that may read a constant where they read a temporary.
        auto takesConstants = [](uint32_t op) {
            // Some instructions, such as texture reads, need a temporary as source, and a result
            // they use then stays in the program.
            uint32_t ns;
            return PreshaderOp(op, &ns) || op == kOpExp || op == kOpLog || op == kOpPow;
        };
        // Last to first: what an instruction kept reads was written before it,
        // so one pass sees every instruction's final part.
        for (size_t i = n; i-- > 0;) {
            const Ins& in = ins_[i];
            if (in.dead || removed(i)) continue;
            for (int s = 0; s < in.ns; ++s) {
                if (in.s[s].k != K::Temp) continue;
                uint8_t lanes = ReadLanes(in, s, in.mask);
                bool some = false, others = false;
                for (int l = 0; l < 4; ++l) {
                    if (!(lanes & (1u << l))) continue;
                    int x = seen[i][size_t(s)][size_t(l)];
                    (x >= 0 && removed(size_t(x)) ? some : others) = true;
                }
                // A source is one register, so it cannot take some lanes from a constant and
                // others from a temporary; in that case its writers all stay.
                if (!some || (!others && takesConstants(in.op))) continue;
                for (int l = 0; l < 4; ++l) {
                    int x = seen[i][size_t(s)][size_t(l)];
                    if ((lanes & (1u << l)) && x >= 0) keep[size_t(x)] = 1;
                }
            }
        }
        // The sources that read the preshader's results, and the work those need.
        std::vector<std::pair<size_t, int>> reads;
        std::vector<uint8_t> need(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const Ins& in = ins_[i];
            if (in.dead || removed(i)) continue;
            for (int s = 0; s < in.ns; ++s) {
                if (in.s[s].k != K::Temp) continue;
                uint8_t lanes = ReadLanes(in, s, in.mask);
                int first = -1;
                for (int l = 0; l < 4 && first < 0; ++l)
                    if (lanes & (1u << l)) first = seen[i][size_t(s)][size_t(l)];
                if (first < 0 || !removed(size_t(first))) continue;
                reads.push_back({i, s});
                for (int l = 0; l < 4; ++l)
                    if (lanes & (1u << l)) need[size_t(seen[i][size_t(s)][size_t(l)])] = 1;
            }
        }
        // Nothing in the program reads such a result, so a preshader would have no purpose.
        if (reads.empty()) return;
        // Walks backwards from the results read to everything they are computed from; other
        // movable work is not copied.
        for (size_t i = n; i-- > 0;) {
            if (!need[i]) continue;
            const Ins& in = ins_[i];
            for (int s = 0; s < in.ns; ++s) {
                if (in.s[s].k != K::Temp) continue;
                uint8_t lanes = ReadLanes(in, s, in.mask);
                for (int l = 0; l < 4; ++l)
                    if (lanes & (1u << l)) need[size_t(seen[i][size_t(s)][size_t(l)])] = 1;
            }
        }
        // Input registers: each parameter read, up to the last register read.
        std::map<uint32_t, uint32_t> regsRead;
        for (size_t i = 0; i < n; ++i)
            if (need[i])
                for (int s = 0; s < ins_[i].ns; ++s)
                    if (ins_[i].s[s].k == K::Const) {
                        uint32_t& r = regsRead[ins_[i].s[s].a];
                        // The highest register read decides how much of the parameter is passed
                        // in.
                        r = std::max(r, ins_[i].s[s].b + 1);
                    }
        std::map<uint32_t, uint32_t> inputAt;
        uint32_t inputs = 0;
        for (auto& pr : regsRead) {
            pre_.inputs.push_back({pr.first, 0, inputs, pr.second});
            // The parameters' registers are packed one after another, in parameter order, and the
            // sources below are translated to that numbering.
            inputAt[pr.first] = inputs;
            inputs += pr.second;
        }
        // Position of each copied instruction in the preshader's code, by which later ones refer
        // to its result. Order is kept, so a result exists before it is read.
        std::vector<int> at(n, -1);
        for (size_t i = 0; i < n; ++i) {
            if (!need[i]) continue;
            const Ins& in = ins_[i];
            PreshaderIns p;
            p.op = in.op;
            p.mask = in.mask;
            p.sat = in.sat;
            p.ns = in.ns;
            for (int s = 0; s < in.ns; ++s) {
                const Src& src = in.s[s];
                PreshaderSrc& d = p.s[s];
                uint8_t lanes = ReadLanes(in, s, in.mask);
                // A literal's modifiers are already part of its value.
                d.mod = src.k == K::Lit ? 0 : src.mod;
                for (int l = 0; l < 4; ++l) {
                    uint32_t c = src.sw[l];
                    d.comp[l] = c;
                    if (src.k == K::Lit) {
                        d.kind[l] = PreshaderSrc::Number;
                        d.index[l] = BitsOf(src.lit[l]);
                    } else if (src.k == K::Const) {
                        d.kind[l] = PreshaderSrc::Input;
                        d.index[l] = inputAt[src.a] + src.b;
                    } else if (lanes & (1u << c)) {
                        d.kind[l] = PreshaderSrc::Result;
                        // Names the writer of the component this lane reads, lane by lane, so a
                        // source may draw on several earlier results.
                        d.index[l] = uint32_t(at[size_t(seen[i][size_t(s)][c])]);
                    } else {
                        d.kind[l] = PreshaderSrc::Number; // a lane the operation does not read
                        d.index[l] = 0;
                        d.comp[l] = 0;
                    }
                }
            }
            at[i] = int(pre_.code.size());
            pre_.code.push_back(p);
        }
        // Results into output registers, four components a register, shared
        // by the sources reading the same ones.
        std::vector<std::array<uint32_t, 4>> outs;
        std::vector<int> fill;
        for (auto& rd : reads) {
            Ins& in = ins_[rd.first];
            Src& src = in.s[rd.second];
            uint8_t lanes = ReadLanes(in, rd.second, in.mask);
            std::vector<uint32_t> want;
            // ~0 marks a lane that is not read.
            uint32_t value[4] = {~0u, ~0u, ~0u, ~0u};
            for (int l = 0; l < 4; ++l) {
                if (!(lanes & (1u << l))) continue;
                // A result component as one number: the instruction's position times 4 plus its
                // lane, so lane 2 of instruction 5 is 22.
                value[l] = uint32_t(at[size_t(seen[rd.first][size_t(rd.second)][size_t(l)])]) << 2 | uint32_t(l);
                if (std::find(want.begin(), want.end(), value[l]) == want.end()) want.push_back(value[l]);
            }
            size_t r = 0;
            // First-fit: the values a source needs must all lie in one output register, because it
            // can name only one. Those that are there already are shared.
            for (;; ++r) {
                if (r == outs.size()) {
                    outs.push_back({~0u, ~0u, ~0u, ~0u});
                    fill.push_back(0);
                }
                int missing = 0;
                for (uint32_t v : want)
                    missing += std::find(outs[r].begin(), outs[r].begin() + fill[r], v) == outs[r].begin() + fill[r];
                if (missing > 4 - fill[r]) continue;
                for (uint32_t v : want)
                    if (std::find(outs[r].begin(), outs[r].begin() + fill[r], v) == outs[r].begin() + fill[r])
                        outs[r][size_t(fill[r]++)] = v;
                break;
            }
            uint8_t compOf[4] = {0, 0, 0, 0};
            for (int l = 0; l < 4; ++l)
                if (value[l] != ~0u)
                    compOf[l] = uint8_t(std::find(outs[r].begin(), outs[r].end(), value[l]) - outs[r].begin());
            uint8_t any = 0;
            for (int l = 4; l-- > 0;)
                if (value[l] != ~0u) any = compOf[l];
            // The swizzle first picks a component of the old temporary and then finds where that
            // component went. Positions that are not read take a component that is in use.
            for (int l = 0; l < 4; ++l) src.sw[l] = value[src.sw[l]] != ~0u ? compOf[src.sw[l]] : any;
            src.k = K::Const;
            // The high half of the number range marks preshader outputs; srcTok later turns them
            // into registers behind the parameters.
            src.a = kPreshaderReg + uint32_t(r);
            src.b = 0;
            src.rel = -1;
        }
        for (auto& o : outs) pre_.outputs.insert(pre_.outputs.end(), o.begin(), o.end());
        // The moved instructions leave the program only now, as the steps above still read them.
        for (size_t i = 0; i < n; ++i)
            if (removed(i) && !ins_[i].dead) ins_[i].dead = true;
    }

    // The optimisations after the first clean-up, as opts_ has them.
    void Optimise() {
        // Propagate and DeadCode run after each of these passes, because the passes only create
        // copies and unread results and leave their removal to those two.
        if (opts_ & kOptShare) {
            Share();
            Propagate();
            DeadCode();
        }
        if (opts_ & kOptForms) {
            Forms();
            Propagate();
            DeadCode();
        }
        // Splitting a constructor can put literals directly into instructions, so folding follows
        // it.
        SplitBuilt();
        FoldAll();
        // (vs_1_1 limits the lanes some of its instructions write.)
        if ((opts_ & kOptPack) && !prof_.vs11()) Pack();
        // Prepares values for Retarget, which needs the copy to be their only reader, so it must
        // run right before it.
        if (opts_ & kOptCopyReads) CopyReads();
        Retarget();
    }

    // A program whose preshader's registers leave too few constants for the
    // rest, or that runs over another limit with one, is finished again
    // without it.
    void Finish(Shader* sh, const Tok& fnTok) {
        preshade_ = (opts_ & kOptPreshader) != 0;
        pre_ = Preshader{};
        if (!preshade_) return FinishOnce(sh, fnTok);
        // The whole list and the shader are copied, because FinishOnce changes both before it
        // finds a limit exceeded.
        const std::vector<Ins> ins = ins_;
        const Shader blank = *sh;
        const size_t errors = err_.text.size();
        try {
            FinishOnce(sh, fnTok);
            return;
        } catch (const Failed&) {
            // Without a preshader in use, leaving it out would change nothing, so the failure
            // stands.
            if (pre_.outputs.empty()) throw;
        }
        err_.text.resize(errors);
        ins_ = ins;
        *sh = blank;
        preshade_ = false;
        pre_ = Preshader{};
        FinishOnce(sh, fnTok);
    }

    void FinishOnce(Shader* sh, const Tok& fnTok) {
        // The first round removes what parsing left behind: trial values, unused selects and
        // copies. FuseMad comes after it, since its use counts should not include dead readers.
        DeadCode();
        Propagate();
        DeadCode();
        FoldAll();
        FuseMad();
        // Shared and packed values live longer: should the registers run
        // out, the program is finished again without packing, then also
        // without sharing, then also without the shorter forms.
        const std::vector<Ins> start = ins_;
        // Each try switches off one more kind. opts_ is changed only while Optimise runs and is
        // put back, so allocation and the later steps keep their settings.
        const uint32_t all = opts_;
        const uint32_t tries[] = {all, all & ~kOptPack, all & ~(kOptPack | kOptShare),
                                  all & ~(kOptPack | kOptShare | kOptForms)};
        std::vector<int> phys;
        bool fits = false;
        for (size_t t = 0; t < std::size(tries) && !fits; ++t) {
            // A try whose options equal the one before would give the same result and is skipped.
            if (t > 0 && tries[t] == tries[t - 1]) continue;
            ins_ = start;
            opts_ = tries[t];
            Optimise();
            opts_ = all;
            // Runs before registers are given out, so values moved to the preshader do not take up
            // temporaries.
            if (preshade_) Preshade();
            fits = Allocate(phys);
        }
        if (fits && (opts_ & kOptLanes) && !prof_.vs11()) PackRegisters(phys);
        // Has to come after PackRegisters, which may still move writes, since it goes by the order
        // in which registers are written.
        if (fits && (opts_ & kOptNumbers)) DropKnownNumbers(phys);
        // Only now is it certain what the program reads; an input that was merely passed along has
        // gone by this point.
        for (const Ins& in : ins_)
            for (int s = 0; s < in.ns && !in.dead; ++s)
                if (in.s[s].k == K::Reg && in.s[s].a == kRegUnread) FailAt(unread_[in.s[s].b].at, unread_[in.s[s].b].msg);
        std::string who = "shader '" + sh->entry + "' (" + prof_.Name() + ")";

        // Set before each of the limit errors below; Compile looks at it to decide whether a
        // second attempt without optimisations makes sense.
        overLimits_ = true; // the failures from here on are the profile's limits
        if (!fits)
            FailAt(fnTok, who + " needs more than " + std::to_string(prof_.temps) +
                              " temporary registers; the profile has " + std::to_string(prof_.temps));

        // Constant registers: the parameters read, in declaration order, then literals.
        std::map<uint32_t, uint32_t> paramRegs;
        std::set<uint32_t> samplers;
        for (const Ins& in : ins_) {
            if (in.dead) continue;
            for (int s = 0; s < in.ns; ++s) {
                // Preshader outputs are no parameters and get their registers after them.
                if (in.s[s].k == K::Const && in.s[s].a < kPreshaderReg) paramRegs[in.s[s].a] = 0;
                if (in.s[s].k == K::Reg && in.s[s].a == kRegSampler) samplers.insert(in.s[s].b);
            }
        }
        // Parameters bound with register(...) keep their registers; the rest
        // take the lowest free ones in declaration order.
        uint32_t next = 0;
        // Shared by constants and samplers. It fills in the registers, records them in the shader
        // and returns the end of the highest range used.
        auto assign = [&](std::map<uint32_t, uint32_t>& regs, uint32_t set, auto size) {
            std::vector<std::pair<uint32_t, uint32_t>> taken; // [first, end)
            auto overlaps = [&](uint32_t first, uint32_t end) {
                for (auto& t : taken)
                    if (first < t.second && t.first < end) return true;
                return false;
            };
            // Fixed bindings first, so the others can fill the gaps around them.
            for (auto& pr : regs) {
                uint32_t r;
                if (!BoundReg(pr.first, set, &r)) continue;
                if (overlaps(r, r + size(pr.first)))
                    FailAt(fnTok, who + ": the register of '" + e_->params[pr.first].name + "' overlaps another parameter's");
                pr.second = r;
                taken.push_back({r, r + size(pr.first)});
            }
            for (auto& pr : regs) {
                uint32_t r;
                if (BoundReg(pr.first, set, &r)) continue;
                r = 0;
                // Moves past each range in the way and starts over, since the new position may hit
                // another one. With 0-3 and 4-5 taken, a parameter of two registers lands on 6.
                for (bool moved = true; moved;) {
                    moved = false;
                    for (auto& t : taken)
                        if (r < t.second && t.first < r + size(pr.first)) { r = t.second; moved = true; }
                }
                pr.second = r;
                taken.push_back({r, r + size(pr.first)});
            }
            // The highest end, not the sum of sizes: a parameter bound to register 20 makes the
            // count 21 or more even with free ones below.
            uint32_t end = 0;
            for (auto& t : taken) end = std::max(end, t.second);
            for (auto& pr : regs) sh->consts.push_back({pr.first, set, pr.second, size(pr.first)});
            return end;
        };
        next = assign(paramRegs, 0, [&](uint32_t p) { return RegsOf(e_->params[p]) * e_->params[p].Count(); });
        // The preshader's results follow the parameters.
        const uint32_t preFirst = next;
        if (!pre_.outputs.empty()) {
            // The outputs occupy consecutive registers behind the last parameter, and literals
            // follow them.
            pre_.reg = preFirst;
            next += pre_.OutputRegisters();
            if (next > uint32_t(prof_.consts))
                FailAt(fnTok, who + " needs " + std::to_string(next) + " constant registers; the profile has " +
                                  std::to_string(prof_.consts));
            sh->preshader = pre_;
        }
        std::map<uint32_t, uint32_t> samplerRegs;
        for (uint32_t s : samplers) samplerRegs[s] = 0;
        uint32_t sreg = assign(samplerRegs, 3, [](uint32_t) { return 1u; });
        if (int(sreg) > prof_.samplers)
            FailAt(fnTok, who + " uses " + std::to_string(sreg) + " samplers; the profile has " + std::to_string(prof_.samplers));
        // Takes in parameters only the preshader reads, as they too influence what the shader
        // computes.
        std::set<uint32_t> used;
        for (auto& c : sh->consts) used.insert(c.param);
        for (auto& c : sh->preshader.inputs) used.insert(c.param);
        sh->usedParams.assign(used.begin(), used.end());

        std::vector<std::array<uint32_t, 4>> defs;
        std::vector<int> defFill;
        auto place = [&](Src& s, uint8_t lanes) {
            // Find or make a def register holding every value read.
            std::vector<uint32_t> want;
            // Only lanes that are read have to be found; the others get component 0.
            for (int l = 0; l < 4; ++l)
                if (lanes & (1u << l)) want.push_back(BitsOf(s.lit[l]));
            for (size_t r = 0; r <= defs.size(); ++r) {
                // None of the registers so far had room, so a new one is opened; the size tests on
                // `next` keep it within the profile.
                if (r == defs.size()) {
                    if (next + defs.size() >= uint32_t(prof_.consts))
                        FailAt(fnTok, who + " needs more than " + std::to_string(prof_.consts) +
                                          " constant registers; the profile has " + std::to_string(prof_.consts));
                    defs.push_back({0, 0, 0, 0});
                    defFill.push_back(0);
                }
                auto& d = defs[r];
                std::vector<uint32_t> missing;
                for (uint32_t w : want) {
                    bool have = false;
                    for (int k = 0; k < defFill[r]; ++k) have = have || d[size_t(k)] == w;
                    if (!have && std::find(missing.begin(), missing.end(), w) == missing.end()) missing.push_back(w);
                }
                // A source names one register, so all its numbers must fit in the same one.
                // Numbers are shared by their bits, and a register is filled up over several
                // sources.
                if (int(missing.size()) > 4 - defFill[r]) continue;
                for (uint32_t w : missing) d[size_t(defFill[r]++)] = w;
                for (int l = 0; l < 4; ++l) {
                    uint32_t w = BitsOf(s.lit[l]);
                    s.sw[l] = 0;
                    if (!(lanes & (1u << l))) continue;
                    for (int k = 0; k < defFill[r]; ++k)
                        if (d[size_t(k)] == w) s.sw[l] = uint8_t(k);
                }
                // From here on a literal source is a def register number and a swizzle.
                s.a = uint32_t(r);
                return;
            }
        };
        for (Ins& in : ins_) {
            if (in.dead) continue;
            for (int s = 0; s < in.ns; ++s)
                if (in.s[s].k == K::Lit) {
                    place(in.s[s], ReadLanes(in, s, in.mask));
                    if (ClassOf(in.op) == LC::Scalar)
                        for (int l = 1; l < 4; ++l) in.s[s].sw[l] = in.s[s].sw[0];
                }
        }
        uint32_t totalConsts = next + uint32_t(defs.size());
        if (int(totalConsts) > prof_.consts)
            FailAt(fnTok, who + " needs " + std::to_string(totalConsts) + " constant registers; the profile has " +
                              std::to_string(prof_.consts));

        // Instruction slots.
        int alu = 0, tex = 0;
        for (const Ins& in : ins_) {
            if (in.dead) continue;
            // The allocator gave both sides one register; if no lane moves, the mov does nothing
            // and costs no slot. The token loop below skips it by the same test, so the two must
            // agree.
            if (in.op == kOpMov && !in.sat && in.dk == 0 && in.s[0].k == K::Temp && in.s[0].mod == kSrcNone &&
                phys[in.s[0].a] == phys[in.da]) {
                bool ident = true;
                for (int l = 0; l < 4; ++l)
                    if (in.mask & (1u << l)) ident = ident && in.s[0].sw[l] == l;
                if (ident) continue;
            }
            // Some instructions take more than one slot on the hardware: nrm and pow 3, crs 2, and
            // lrp 2 in vertex shaders.
            if (in.op == kOpTex || in.op == kOpTexKill || in.op == kOpTexLdl || in.op == kOpTexLdd) ++tex;
            else if (prof_.vs11() && (in.op == kOpExp || in.op == kOpLog)) alu += 10; // full-precision macros
            else if (prof_.vs11() && in.op == kOpFrc) alu += 3;
            else alu += in.op == kOpNrm ? 3 : in.op == kOpPow ? 3 : in.op == kOpCrs ? 2 : in.op == kOpLrp && !prof_.pixel ? 2 : 1;
        }
        // Computed before the errors are raised, so that CompileLoops can tell this failure from
        // others and try rep loops.
        overSlots_ = prof_.texInstructions ? alu > prof_.instructions || tex > prof_.texInstructions
                                           : alu + tex > prof_.instructions;
        if (prof_.texInstructions) {
            if (alu > prof_.instructions)
                FailAt(fnTok, who + " needs " + std::to_string(alu) + " arithmetic instruction slots; the profile allows " +
                                  std::to_string(prof_.instructions));
            if (tex > prof_.texInstructions)
                FailAt(fnTok, who + " needs " + std::to_string(tex) + " texture instruction slots; the profile allows " +
                                  std::to_string(prof_.texInstructions));
        } else if (alu + tex > prof_.instructions) {
            FailAt(fnTok, who + " needs " + std::to_string(alu + tex) + " instruction slots; the profile allows " +
                              std::to_string(prof_.instructions));
        }

        // Tokens.
        std::vector<uint32_t>& out = sh->tokens;
        uint32_t minorTok = prof_.vs11() ? 1 : prof_.minor ? kMinorExtended : 0;
        out.push_back(prof_.pixel ? PixelVersion(prof_.major, minorTok) : VertexVersion(prof_.major, minorTok));
        // 1_x tokens carry no instruction length.
        const bool v1 = prof_.major < 2;
        auto dcl = [&](uint32_t decl, uint32_t dst) {
            out.push_back(Instruction(kOpDcl, v1 ? 0 : 2));
            out.push_back(decl);
            out.push_back(dst);
        };
        // Inputs that no live instruction reads are not declared.
        std::set<std::pair<uint32_t, uint32_t>> readRegs;
        for (const Ins& in : ins_)
            if (!in.dead)
                for (int s = 0; s < in.ns; ++s)
                    if (in.s[s].k == K::Reg) readRegs.insert({in.s[s].a, in.s[s].b});
        for (const InputReg& in : inputs_) {
            if (!readRegs.count({in.type, in.num})) continue;
            // Pixel inputs before 3_0 are fixed registers and carry no semantic in their
            // declaration.
            bool usage = !prof_.pixel || prof_.sm3();
            // The face register is declared whole, the pixel position with x and y.
            if (in.type == kRegMiscType) dcl(DclUsage(0, 0), Dst(kRegMiscType, in.num, in.num == kMiscFace ? 0xF : 0x3));
            else dcl(usage ? DclUsage(in.usage, in.index) : DclUsage(0, 0), Dst(in.type, in.num, in.mask));
        }
        if (!prof_.pixel && prof_.sm3())
            for (const OutputReg& o : outputs_) dcl(DclUsage(o.usage, o.index), Dst(kRegOutput, o.num, o.mask));
        for (auto& sr : samplerRegs) dcl(DclSampler(uint32_t(samplerTex_[sr.first])), Dst(kRegSampler, sr.second));
        for (size_t r = 0; r < defs.size(); ++r) {
            out.push_back(Instruction(kOpDef, v1 ? 0 : 5));
            // Literal registers start behind the parameters and the preshader's outputs.
            out.push_back(Dst(kRegConst, next + uint32_t(r)));
            for (int k = 0; k < 4; ++k) out.push_back(defs[r][size_t(k)]);
        }
        // Iteration counts of rep loops: one integer register each.
        std::map<uint32_t, uint32_t> counts;
        // Loops with equal counts share an integer register, which is why counts is keyed by the
        // number.
        for (const Ins& in : ins_)
            if (!in.dead && in.op == kOpRep && !counts.count(in.count)) {
                uint32_t reg = uint32_t(counts.size());
                if (reg >= 16) FailAt(fnTok, who + " has loops of more than 16 different iteration counts");
                counts[in.count] = reg;
                out.push_back(Instruction(kOpDefI, 5));
                out.push_back(Dst(kRegConstInt, reg));
                for (uint32_t v : {in.count, 0u, 1u, 0u}) out.push_back(v);
            }
        auto srcTok = [&](const Src& s) {
            uint32_t sw = Swizzle(s.sw[0], s.sw[1], s.sw[2], s.sw[3]);
            switch (s.k) {
            case K::Temp: return mvsh::Src(kRegTemp, uint32_t(phys[s.a]), sw, s.mod);
            case K::Const:
                // Both kinds end up as plain constant registers: a preshader output by its place
                // behind the parameters, a parameter by its first register plus the offset within
                // it.
                if (s.a >= kPreshaderReg) return mvsh::Src(kRegConst, preFirst + (s.a - kPreshaderReg), sw, s.mod);
                return mvsh::Src(kRegConst, paramRegs[s.a] + s.b, sw, s.mod);
            case K::Lit: return mvsh::Src(kRegConst, next + s.a, sw, kSrcNone);
            case K::Reg:
                // Here the parameter's index kept in b is exchanged for the sampler register
                // assigned to it.
                if (s.a == kRegSampler) return mvsh::Src(kRegSampler, samplerRegs[s.b], kSwizzleIdentity, kSrcNone);
                return mvsh::Src(s.a, s.b, sw, s.mod);
            }
            return 0u;
        };
        for (const Ins& in : ins_) {
            if (in.dead) continue;
            if (in.op == kOpTexKill) {
                out.push_back(Instruction(kOpTexKill, 1));
                // texkill has no destination; its register is written in the form of one, with the
                // mask of the lanes tested.
                out.push_back(Dst(kRegTemp, uint32_t(phys[in.s[0].a]), in.mask));
                continue;
            }
            if (in.op == kOpMov && !in.sat && in.dk == 0 && in.s[0].k == K::Temp && in.s[0].mod == kSrcNone &&
                phys[in.s[0].a] == phys[in.da]) {
                bool ident = true;
                for (int l = 0; l < 4; ++l)
                    if (in.mask & (1u << l)) ident = ident && in.s[0].sw[l] == l;
                if (ident) continue;
            }
            if (in.op == kOpRep) {
                out.push_back(Instruction(kOpRep, 1));
                out.push_back(mvsh::Src(kRegConstInt, counts[in.count]));
                continue;
            }
            // 1_x: a0.x implied by the relative bit.
            int rels = 0;
            // From 2_0 on, each relative source is followed by a token naming the address
            // register, and the instruction's length has to include it.
            for (int s = 0; s < in.ns; ++s) rels += in.s[s].rel >= 0 && !v1;
            bool hasDst = in.dk != 2;
            // The length counts the tokens after this one: the destination if there is one, the
            // sources and the extra address tokens.
            out.push_back(Instruction(in.op, v1 ? 0 : uint32_t(hasDst) + in.ns + uint32_t(rels), in.ctrl));
            uint32_t dst = in.dk == 0 ? Dst(kRegTemp, uint32_t(phys[in.da]), in.mask, in.sat ? kModSaturate : 0)
                                      : Dst(in.da, in.db, in.mask, in.sat ? kModSaturate : 0);
            if (hasDst) out.push_back(dst);
            for (int s = 0; s < in.ns; ++s) {
                if (in.s[s].rel < 0) {
                    out.push_back(srcTok(in.s[s]));
                    continue;
                }
                // The relative bit marks the source, and the address token follows it directly.
                out.push_back(WithRelative(srcTok(in.s[s])));
                if (!v1) out.push_back(mvsh::Src(kRegAddr, 0, kSwizzleXXXX));
            }
        }
        out.push_back(kEndToken);
    }
};

ShaderCompiler::ShaderCompiler(std::vector<Tok>& toks, size_t& pos, Errors& err, EffectData* effect)
    : impl_(new Impl(toks, pos, err, effect)) {}
ShaderCompiler::~ShaderCompiler() = default;
void ShaderCompiler::Struct() { impl_->Struct(); }
void ShaderCompiler::Typedef() { impl_->Typedef(); }
void ShaderCompiler::Function(const std::string& r, const std::string& n, const Tok& at) { impl_->Function(r, n, at); }
void ShaderCompiler::Static(const Value& v) { impl_->Static(v); }
bool ShaderCompiler::HasFunction(const std::string& n) const { return impl_->fns_.count(n) != 0; }
// Typedefs are resolved on the way, so an alias of a struct counts as one.
bool ShaderCompiler::IsStruct(const std::string& n) const {
    Ty t;
    return impl_->TypeOf(n, &t) && t.b == B::Struct;
}
bool ShaderCompiler::StructValue(const std::string& n, Value* out) { return impl_->StructValue(n, out); }
std::string ShaderCompiler::Resolve(const std::string& t) const { return impl_->Resolve(t); }
bool ShaderCompiler::Constant(const std::string& n, double* v) const { return impl_->Constant(n, v); }
// Only the pointer is kept, so the vector must outlive the struct declarations that read it.
void ShaderCompiler::SetPacking(const std::vector<Packing>* p) { impl_->packing_ = p; }
void ShaderCompiler::SetOptimisations(uint32_t o) { impl_->opts_ = o; }
// Bindings add up for each parameter; among several that fit a stage, BoundReg takes the first.
void ShaderCompiler::Bind(uint32_t param, int stage, uint32_t set, uint32_t reg) {
    impl_->bound_[param].push_back({stage, set, reg});
}
// Counted per thread, and overwritten by the next compile on the same thread.
uint64_t LastShaderWork() { return tLastWork; }

uint32_t ShaderCompiler::Compile(bool pixel, uint32_t major, uint32_t minor, const Tok& profile) {
    return impl_->Compile(pixel, major, minor, profile);
}

} // namespace mvfx
