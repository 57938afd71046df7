// The compiler's optimisations keep what programs compute: each program is
// run by the device's shader machine on random inputs and constants as
// compiled with an optimisation and without, and the results compared
// within the profile's precision; small programs come out as the
// instructions worked out by hand.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/support/d3d9_style_effects.h"
#include "tests/support/engine_effect_files.h"
#include "tests/support/public_style_shaders.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mvd3d9;

// Every bit by itself, and all of them.
const uint32_t kOptimisations[] = {mvfx::kOptShare,   mvfx::kOptForms,
                                   mvfx::kOptPack,    mvfx::kOptCopies,
                                   mvfx::kOptOutputs, mvfx::kOptShare | mvfx::kOptLoops,
                                   mvfx::kOptFold,    mvfx::kOptLanes,
                                   mvfx::kOptCopyReads, mvfx::kOptNumbers, mvfx::kOptPreshader,
                                   mvfx::kOptAll};

class TextInclude : public ID3DXInclude {
public:
    explicit TextInclude(const char* text) : text_(text) {}
    HRESULT Open(D3DXINCLUDE_TYPE, const char*, const void*, const void** data, UINT* bytes) override {
        *data = text_;
        *bytes = UINT(std::strlen(text_));
        return S_OK;
    }
    HRESULT Close(const void*) override { return S_OK; }

private:
    const char* text_;
};

bool Compile(const std::string& src, uint32_t optimisations, mvfx::EffectData* out, std::string* messages,
             const D3DXMACRO* macros = nullptr, ID3DXInclude* include = nullptr) {
    TextInclude fog(mvtest::FogInclude());
    return mvfx::CompileSource(src.data(), src.size(), macros, include ? include : &fog, out, messages, "memory",
                               optimisations);
}

// A number in [lo, hi) from its coordinates: the same for both programs of a
// comparison wherever their registers put it.
float Random(uint64_t a, uint64_t b, uint64_t c, float lo, float hi) {
    uint64_t z = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^ c * 0x94D049BB133111EBull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return lo + (hi - lo) * float(z >> 40) / float(1ull << 24);
}

uint64_t NameHash(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

struct Range {
    const char* param;
    float lo, hi;
};

// The constants of a program: each parameter's registers from its name and
// register, the ranges given by name (others in [-2, 2)).
struct Constants {
    float f[kVertexConstantsF][4] = {};
    int i[kConstantsI][4] = {};
    BOOL b[kConstantsB] = {};
    ShaderConstants View() const { return {f, i, b}; }
};
void Fill(const mvfx::EffectData& e, const mvfx::Shader& sh, uint64_t sample, const std::vector<Range>& ranges,
          Constants* c) {
    for (const mvfx::ConstBinding& cb : sh.consts) {
        const std::string& name = e.params[cb.param].name;
        float lo = -2, hi = 2;
        for (const Range& r : ranges)
            if (name == r.param) lo = r.lo, hi = r.hi;
        for (uint32_t r = 0; r < cb.count; ++r)
            for (int l = 0; l < 4; ++l) {
                float v = Random(NameHash(name), r * 4 + uint32_t(l), sample, lo, hi);
                if (cb.set == 0 && cb.reg + r < kVertexConstantsF) c->f[cb.reg + r][l] = v;
                if (cb.set == 1 && cb.reg + r < kConstantsI) c->i[cb.reg + r][l] = int(std::floor(v));
                if (cb.set == 2 && cb.reg + r < kConstantsB && l == 0) c->b[cb.reg + r] = v > 0;
            }
    }
    // The preshader's results from the same values, where the effect would write them.
    const mvfx::Preshader& pre = sh.preshader;
    if (pre.outputs.empty()) return;
    std::vector<float> in(size_t(pre.InputRegisters()) * 4), out(pre.outputs.size());
    for (const mvfx::ConstBinding& cb : pre.inputs) {
        const std::string& name = e.params[cb.param].name;
        float lo = -2, hi = 2;
        for (const Range& r : ranges)
            if (name == r.param) lo = r.lo, hi = r.hi;
        for (uint32_t r = 0; r < cb.count; ++r)
            for (uint32_t l = 0; l < 4; ++l) in[(cb.reg + r) * 4 + l] = Random(NameHash(name), r * 4 + l, sample, lo, hi);
    }
    mvfx::RunPreshader(pre, reinterpret_cast<const float(*)[4]>(in.data()), reinterpret_cast<float(*)[4]>(out.data()));
    for (size_t k = 0; k < out.size() && pre.reg + k / 4 < kVertexConstantsF; ++k) c->f[pre.reg + k / 4][k % 4] = out[k];
}

// Results agree when both are the same non-number or infinity, or differ by
// less than the 16-bit mantissa of the lowest pixel precision can tell
// (about 2^-12 of their size, allowing for a few roundings on the way).
bool Close(float x, float y) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    if (std::isinf(x) || std::isinf(y)) return x == y;
    return std::fabs(x - y) <= std::max({1.0f, std::fabs(x), std::fabs(y)}) / 4096;
}

constexpr unsigned kSamples = 6;
constexpr unsigned kQuads = 4;
constexpr unsigned kVertices = 16;

// A mipmapped 16 x 16 texture of numbers in [0, 1) from the seed, filtered
// linearly within and between its levels: what a program reads from it
// changes with its coordinates and their gradients. Every face reads level
// data, so any program's sampler may take it.
struct MipTexture {
    std::vector<float> texels;
    SamplerUnit unit;
    MipTexture(const MipTexture&) = delete;
    MipTexture(MipTexture&&) = default; // the texels stay where the levels point
    explicit MipTexture(uint64_t seed) {
        texels.resize((256 + 64 + 16 + 4 + 1) * 4);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = Random(seed, i, 7, 0, 1);
        size_t at = 0;
        for (int size = 16; size >= 1; size /= 2) {
            SamplerUnit::Level& lv = unit.level[unit.levels++];
            lv.w = lv.h = size;
            lv.d = 1;
            for (const float*& face : lv.texels) face = &texels[at];
            at += size_t(size * size * 4);
        }
        unit.minFilter = unit.magFilter = unit.mipFilter = D3DTEXF_LINEAR;
    }
};

// How two programs' results must agree: within the lowest pixel precision,
// run by the chosen machine with every sampler unbound; or bit for bit, run
// by the interpreter with a texture of its own in every sampler.
enum class Match { kClose, kBits };

bool SameBits(float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Runs both programs of shader `k` of two compilations of one effect on the
// same inputs and answers the first difference ("" when none).
std::string Differs(const mvfx::EffectData& a, const mvfx::EffectData& b, size_t k, const std::vector<Range>& ranges,
                    Match match = Match::kClose) {
    const mvfx::Shader& sa = a.shaders[k];
    const mvfx::Shader& sb = b.shaders[k];
    const bool bits = match == Match::kBits;
    ShaderMachine* m = bits ? mvsh::Interpreter() : mvsh::Machine();
    auto agree = [&](float x, float y) { return bits ? SameBits(x, y) : Close(x, y); };
    static const std::vector<MipTexture> textures = [] {
        std::vector<MipTexture> t;
        t.reserve(kMaxSamplers);
        for (unsigned s = 0; s < kMaxSamplers; ++s) t.emplace_back(s + 1);
        return t;
    }();
    const SamplerUnit* samplers[kMaxSamplers] = {};
    for (unsigned s = 0; s < kMaxSamplers && bits; ++s) samplers[s] = &textures[s].unit;
    std::string what = (sa.pixel ? "pixel shader " : "vertex shader ") + sa.entry;
    for (unsigned sample = 0; sample < kSamples; ++sample) {
        Constants ca, cb;
        Fill(a, sa, sample, ranges, &ca);
        Fill(b, sb, sample, ranges, &cb);
        if (sa.pixel) {
            std::unique_ptr<PixelProgram> pa(m->CreatePixelProgram(sa.tokens.data(), sa.tokens.size()));
            std::unique_ptr<PixelProgram> pb(m->CreatePixelProgram(sb.tokens.data(), sb.tokens.size()));
            if (!pa || !pb) return what + ": the machine refuses a program";
            static float v[kQuads][4][kVaryingCount][4], pos[kQuads][4][4];
            for (unsigned q = 0; q < kQuads; ++q)
                for (unsigned p = 0; p < 4; ++p) {
                    for (unsigned n = 0; n < kVaryingCount; ++n)
                        for (unsigned l = 0; l < 4; ++l) v[q][p][n][l] = Random(n, l, (sample * kQuads + q) * 4 + p, -2, 2);
                    pos[q][p][0] = float(q * 2 + (p & 1)) + 0.5f;
                    pos[q][p][1] = float(p >> 1) + 0.5f;
                    pos[q][p][2] = Random(99, sample, q * 4 + p, 0, 1);
                    pos[q][p][3] = 1;
                }
            PixelBatch batch{kQuads, v, pos, true};
            PixelOutput oa[kQuads][4] = {}, ob[kQuads][4] = {};
            pa->Run(ca.View(), samplers, batch, oa);
            pb->Run(cb.View(), samplers, batch, ob);
            for (unsigned q = 0; q < kQuads; ++q)
                for (unsigned p = 0; p < 4; ++p) {
                    if (oa[q][p].discard != ob[q][p].discard) return what + ": a pixel is discarded by one only";
                    if (oa[q][p].discard) continue;
                    for (unsigned t = 0; t < pa->RenderTargetCount(); ++t)
                        for (unsigned l = 0; l < 4; ++l)
                            if (!agree(oa[q][p].color[t][l], ob[q][p].color[t][l]))
                                return what + ": colour " + std::to_string(t) + " lane " + std::to_string(l) + " " +
                                       std::to_string(oa[q][p].color[t][l]) + " against " +
                                       std::to_string(ob[q][p].color[t][l]);
                    if (pa->WritesDepth() && !agree(oa[q][p].depth, ob[q][p].depth)) return what + ": depth differs";
                }
        } else {
            std::unique_ptr<VertexProgram> pa(m->CreateVertexProgram(sa.tokens.data(), sa.tokens.size()));
            std::unique_ptr<VertexProgram> pb(m->CreateVertexProgram(sb.tokens.data(), sb.tokens.size()));
            if (!pa || !pb) return what + ": the machine refuses a program";
            // Inputs by semantic; bone indices are whole numbers of the palette.
            auto fill = [&](const VertexProgram& p, float (*in)[kMaxVertexInputs][4]) {
                for (unsigned n = 0; n < p.InputCount(); ++n) {
                    InputBinding ib = p.Input(n);
                    for (unsigned k2 = 0; k2 < kVertices; ++k2)
                        for (unsigned l = 0; l < 4; ++l) {
                            float r = Random(ib.usage * 16u + ib.usageIndex, l, sample * kVertices + k2, -2, 2);
                            if (ib.usage == D3DDECLUSAGE_BLENDINDICES) r = std::floor((r + 2) * 4);
                            in[k2][ib.reg][l] = r;
                        }
                }
            };
            static float ia[kVertices][kMaxVertexInputs][4], ib[kVertices][kMaxVertexInputs][4];
            fill(*pa, ia);
            fill(*pb, ib);
            VertexOutput oa[kVertices] = {}, ob[kVertices] = {};
            pa->Run(ca.View(), ia, oa, kVertices);
            pb->Run(cb.View(), ib, ob, kVertices);
            if (pa->OutputMask() != pb->OutputMask()) return what + ": the outputs written differ";
            for (unsigned k2 = 0; k2 < kVertices; ++k2) {
                for (unsigned l = 0; l < 4; ++l)
                    if (!agree(oa[k2].pos[l], ob[k2].pos[l]))
                        return what + ": position lane " + std::to_string(l) + " " + std::to_string(oa[k2].pos[l]) +
                               " against " + std::to_string(ob[k2].pos[l]);
                for (unsigned n = 0; n < kVaryingCount; ++n)
                    for (unsigned l = 0; l < 4 && (pa->OutputMask() >> n & 1); ++l)
                        if (!agree(oa[k2].v[n][l], ob[k2].v[n][l]))
                            return what + ": output " + std::to_string(n) + " lane " + std::to_string(l) + " " +
                                   std::to_string(oa[k2].v[n][l]) + " against " + std::to_string(ob[k2].v[n][l]);
            }
        }
    }
    return {};
}

// Every program of an effect compiled with each optimisation computes what
// it does without any.
void ExpectSameWithAndWithout(const std::string& what, const std::string& src, const std::vector<Range>& ranges,
                              const D3DXMACRO* macros = nullptr, ID3DXInclude* include = nullptr,
                              Match match = Match::kClose) {
    mvfx::EffectData plain;
    std::string msgs;
    ASSERT_TRUE(Compile(src, 0, &plain, &msgs, macros, include)) << what << ": " << msgs;
    for (uint32_t opt : kOptimisations) {
        mvfx::EffectData tight;
        ASSERT_TRUE(Compile(src, opt, &tight, &msgs, macros, include)) << what << ": " << msgs;
        ASSERT_EQ(tight.shaders.size(), plain.shaders.size()) << what;
        for (size_t k = 0; k < plain.shaders.size(); ++k)
            EXPECT_EQ(Differs(tight, plain, k, ranges, match), "") << what << " with optimisations " << std::hex << opt;
    }
}

// The opcodes of a program's instructions, declarations and definitions left out.
std::vector<uint32_t> Ops(const mvfx::Shader& sh) {
    std::vector<uint32_t> ops;
    const uint32_t* t = sh.tokens.data();
    for (size_t i = 1; i < sh.tokens.size() && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        if (op != mvsh::kOpDcl && op != mvsh::kOpDef && op != mvsh::kOpDefI) ops.push_back(op);
    }
    return ops;
}

size_t Instructions(const mvfx::Shader& sh) {
    size_t n = 0;
    const uint32_t* t = sh.tokens.data();
    for (size_t i = 1; i < sh.tokens.size() && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        n += op != mvsh::kOpDcl && op != mvsh::kOpDef && op != mvsh::kOpDefI;
    }
    return n;
}

// A loop run by the shader model's rep to a count set at run time: its body
// recomputes from the values it carries what was computed from their first
// values before it, which holds only in the first iteration.
const char* kRolledLoop = R"(
float3 Offsets[8];
float Count;
float4 VS(float4 p : POSITION, out float4 c : COLOR0, out float4 t : TEXCOORD0) : POSITION
{
    float3 x = p.xyz;
    float3 first = normalize(x) * 0.5;
    for (int i = 0; i < Count; i++) x = normalize(x) * 0.5 + Offsets[i];
    c = float4(x, 1);
    t = float4(first, 0);
    return p;
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); } }
)";

TEST(ShaderOptimisationTest, PublicStyleShadersComputeTheSameWithEachOptimisationAsWithout) {
    ExpectSameWithAndWithout("rolled loop", kRolledLoop, {{"Count", 0, 5}});
    // Five lights: the program without optimisations has to fit the profile too.
    const std::string fiveLights = "#define MAX_LIGHTS 5\n" + std::string(mvtest::kPointLights);
    ExpectSameWithAndWithout("point lights", fiveLights, {{"NumLights", -1, 7}});
    ExpectSameWithAndWithout("normal-mapped Phong", mvtest::kNormalMappedPhong, {});
    ExpectSameWithAndWithout("skinning", mvtest::kSkinning, {});
    for (const mvtest::StyleEffect& fx : mvtest::StyleEffects()) ExpectSameWithAndWithout(fx.name, fx.source, {});
}

TEST(ShaderOptimisationTest, EightPointLightsFitTheProfileAndLightAsFiveDo) {
    mvfx::EffectData eight, five;
    std::string msgs;
    // Without the optimisations the copies of the loop do not fit.
    EXPECT_FALSE(Compile(mvtest::kPointLights, 0, &eight, &msgs));
    EXPECT_NE(msgs.find("shader 'PixelShaderFunction' (ps_3_0) needs "), std::string::npos) << msgs;
    EXPECT_NE(msgs.find(" instruction slots; the profile allows 512"), std::string::npos) << msgs;
    ASSERT_TRUE(Compile(mvtest::kPointLights, mvfx::kOptAll, &eight, &msgs)) << msgs;
    // Up to five lights in use, eight lights light as five do (the arrays'
    // first five elements take the same values in both).
    const std::string fiveLights = "#define MAX_LIGHTS 5\n" + std::string(mvtest::kPointLights);
    ASSERT_TRUE(Compile(fiveLights, 0, &five, &msgs)) << msgs;
    ASSERT_EQ(eight.shaders.size(), 2u);
    EXPECT_EQ(Differs(eight, five, 1, {{"NumLights", -1, 5}}), "");
}

// Small pixel programs (ps_2_0 unless the row says), the instructions each
// optimisation leaves, worked out by hand; the results are compared too.
TEST(ShaderOptimisationTest, SmallProgramsComeOutAsCountedByHand) {
    using namespace mvsh;
    struct Row {
        const char* what;
        uint32_t optimisation;
        const char* profile;
        const char* ps;
        std::vector<uint32_t> with, without;
    } rows[] = {
        // normalize(n) twice: the second is the first's register. Both ways the
        // dot products go straight into the lanes of the colour, its z and w
        // are one mov of a literal register, and the colour is moved out.
        {"a repeated normalize", mvfx::kOptShare, "ps_2_0", R"(
float3 Light;
float4 PS(float3 n : TEXCOORD0, float3 v : TEXCOORD1) : COLOR {
    float a = dot(normalize(n), Light);
    float b = dot(normalize(n), normalize(v));
    return float4(a, b, 0, 1);
})",
         {kOpNrm, kOpDp3, kOpNrm, kOpDp3, kOpMov, kOpMov},
         {kOpNrm, kOpDp3, kOpNrm, kOpNrm, kOpDp3, kOpMov, kOpMov}},
        // The branch is merged by a select on the comparison's 0 or 1 (cmp of
        // a cmp of 1 and 0): selecting on -t.x itself, with the sides
        // swapped, leaves out the 0 or 1.
        {"a select on a comparison", mvfx::kOptForms, "ps_2_0", R"(
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float s = t.y * 3;
    if (t.x <= 0) s = 0;
    return float4(s, 0, 0, 1);
})",
         {kOpMul, kOpCmp, kOpMov, kOpMov},
         {kOpMul, kOpCmp, kOpCmp, kOpMov, kOpMov}},
        // Four copies of the body behind guards on i < Count: the guards of
        // the second to the fourth break on i - Count >= 0 (an add and a
        // breakc each), which is i >= Count (a breakc).
        {"loop guards", mvfx::kOptForms, "ps_3_0", R"(
float Weights[4];
int Count;
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float s = 0;
    for (int i = 0; i < Count; i++) s += Weights[i] * t.x;
    return float4(s, 0, 0, 1);
})",
         {kOpMov, kOpRep, kOpBreakc, kOpMad, kOpBreakc, kOpMad, kOpBreakc, kOpMad, kOpBreakc, kOpMad, kOpEndRep,
          kOpMov, kOpMov},
         {kOpMov, kOpRep, kOpBreakc, kOpMad, kOpAdd, kOpBreakc, kOpMad, kOpAdd, kOpBreakc, kOpMad, kOpAdd, kOpBreakc,
          kOpMad, kOpEndRep, kOpMov, kOpMov}},
        // Mode == k is add (Mode - k), abs and a cmp on its negation, three
        // times over; packed, once over three lanes. The product with t.x is
        // a mul per register of the vector (the three cmps') and a mov of
        // t.x for its 1; packed, one mul over xyz and the mov.
        {"like scalar work", mvfx::kOptPack, "ps_2_0", R"(
int Mode;
float4 PS(float2 t : TEXCOORD0) : COLOR {
    return float4(Mode == 1, Mode == 2, Mode == 3, 1) * t.x;
})",
         {kOpAdd, kOpAbs, kOpCmp, kOpMul, kOpMov, kOpMov},
         {kOpAdd, kOpAbs, kOpCmp, kOpAdd, kOpAbs, kOpCmp, kOpAdd, kOpAbs, kOpCmp, kOpMul, kOpMul, kOpMul, kOpMov,
          kOpMov}},
        // t.xyz / (1 + t.xyz): an add and a reciprocal a lane; the rcp write
        // the lanes of one temporary, which one mul reads, where plainly the
        // mul is split by the reciprocals' registers (three muls). Both ways
        // the products go into the colour's xyz, a mov its 1 and one the
        // colour out.
        {"a vector's reciprocals", mvfx::kOptPack, "ps_2_0", R"(
float4 PS(float4 t : TEXCOORD0) : COLOR { return float4(t.xyz / (1 + t.xyz), 1); })",
         {kOpAdd, kOpRcp, kOpRcp, kOpRcp, kOpMul, kOpMov, kOpMov},
         {kOpAdd, kOpRcp, kOpRcp, kOpRcp, kOpMul, kOpMul, kOpMul, kOpMov, kOpMov}},
        // The saturated mad writes the colour's x itself instead of a
        // temporary a mov copies from.
        {"a saturated result", mvfx::kOptCopies, "ps_2_0", R"(
float4 PS(float2 t : TEXCOORD0) : COLOR { return float4(saturate(t.x * 2 - 1), t.y * t.x, 0, 1); })",
         {kOpMad, kOpMul, kOpMov, kOpMov},
         {kOpMad, kOpMul, kOpMov, kOpMov, kOpMov}},
        // a + (c - a) * t: an add and a mad of the difference, or one lrp.
        {"a blend written out", mvfx::kOptForms, "ps_2_0", R"(
float4 A;
float4 PS(float4 c : COLOR0, float2 t : TEXCOORD0) : COLOR { return A + (c - A) * t.x; })",
         {kOpLrp, kOpMov},
         {kOpAdd, kOpMad, kOpMov}},
        // ps_3_0 reads |x| as a source modifier: the abs is the mul's.
        {"an abs", mvfx::kOptForms, "ps_3_0", R"(
float4 PS(float2 t : TEXCOORD0) : COLOR { return float4(abs(t.x - t.y) * 2, 0, 0, 1); })",
         {kOpAdd, kOpMul, kOpMov, kOpMov},
         {kOpAdd, kOpAbs, kOpMul, kOpMov, kOpMov}},
        // ps_3_0 writes the colour with any instruction: the mul writes its x,
        // a mov the literal rest, where plainly they fill a temporary a mov
        // moves out.
        {"a colour written by its instructions", mvfx::kOptOutputs, "ps_3_0", R"(
float4 PS(float2 t : TEXCOORD0) : COLOR { return float4(t.x * t.y, 0, 0, 1); })",
         {kOpMul, kOpMov},
         {kOpMul, kOpMov, kOpMov}},
        // k.y is the number 0.5 once the copy into k is looked through: k.y *
        // k.y is 0.25 and t.y * m one mul by it.
        {"numbers behind a copy", mvfx::kOptFold, "ps_2_0", R"(
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float2 k = float2(t.x, 0.5);
    float m = k.y * k.y;
    return float4(t.y * m, 0, 0, 1);
})",
         {kOpMul, kOpMov, kOpMov},
         {kOpMul, kOpMul, kOpMov, kOpMov}},
        // p goes into float4(p, 1) for the dot products, and p.z is read
        // after them: read from the vector, p's mul writes the vector itself
        // and its copy goes; the four dp4, the product and the colour's mov stay.
        {"a value read again after its copy", mvfx::kOptCopyReads, "ps_2_0", R"(
float4x4 M;
float4 PS(float3 t : TEXCOORD0) : COLOR {
    float3 p = t * 2;
    float4 h = mul(float4(p, 1), M);
    return h * p.z;
})",
         {kOpMul, kOpMov, kOpDp4, kOpDp4, kOpDp4, kOpDp4, kOpMul, kOpMov},
         {kOpMul, kOpMov, kOpMov, kOpDp4, kOpDp4, kOpDp4, kOpDp4, kOpMul, kOpMov}},
        // p.x read before the copy as well: that read cannot take the vector,
        // not yet written, so p keeps its register and the copy stays.
        {"a value read before its copy too", mvfx::kOptCopyReads, "ps_2_0", R"(
float4x4 M;
float4 PS(float3 t : TEXCOORD0) : COLOR {
    float3 p = t * 2;
    float a = p.x * 3;
    float4 h = mul(float4(p, 1), M);
    return h * p.z + a;
})",
         {kOpMul, kOpMul, kOpMov, kOpMov, kOpDp4, kOpDp4, kOpDp4, kOpDp4, kOpMad, kOpMov},
         {kOpMul, kOpMul, kOpMov, kOpMov, kOpDp4, kOpDp4, kOpDp4, kOpDp4, kOpMad, kOpMov}},
        // The same with only p.xy in the vector: p.z is not there to read, so
        // p keeps its register and the copy stays.
        {"a value read again in lanes its copy leaves", mvfx::kOptCopyReads, "ps_2_0", R"(
float4x4 M;
float4 PS(float3 t : TEXCOORD0) : COLOR {
    float3 p = t * 2;
    float4 h = mul(float4(p.xy, 0, 1), M);
    return h * p.z;
})",
         {kOpMul, kOpMov, kOpMov, kOpDp4, kOpDp4, kOpDp4, kOpDp4, kOpMul, kOpMov},
         {kOpMul, kOpMov, kOpMov, kOpDp4, kOpDp4, kOpDp4, kOpDp4, kOpMul, kOpMov}},
        // ddx(uv) * S and ddy(uv) * S again for the second read: shared, the
        // second texldd reads the first one's gradients, which hold only
        // their x and y (and no copies of them are left).
        {"a shared gradient", mvfx::kOptShare, "ps_3_0", R"(
float S;
sampler2D A;
float4 PS(float2 uv : TEXCOORD0, float2 w : TEXCOORD1) : COLOR {
    return tex2Dgrad(A, uv, ddx(uv) * S, ddy(uv) * S) + tex2Dgrad(A, w, ddx(uv) * S, ddy(uv) * S);
})",
         {kOpDsx, kOpMul, kOpDsy, kOpMul, kOpTexLdd, kOpTexLdd, kOpAdd, kOpMov},
         {kOpDsx, kOpMul, kOpDsy, kOpMul, kOpTexLdd, kOpDsx, kOpMul, kOpDsy, kOpMul, kOpTexLdd, kOpAdd, kOpMov}},
        // The same in three copies of a loop's body, all optimisations on:
        // dx * S and dy * S once, the copies' coordinates w * 0 and w * 2
        // one mul over four lanes (w * 1 is w), three texldd and the sum's
        // two adds (the second into the colour's x, a mov its 0, 0, 1).
        // Plainly each copy multiplies both gradients again. Copies of the
        // gradients were left where the lanes they held were not all of the
        // four the texldd named.
        {"gradients shared across a loop's copies", mvfx::kOptAll, "ps_3_0", R"(
float S;
sampler2D A;
float4 PS(float2 uv : TEXCOORD0, float2 w : TEXCOORD1) : COLOR {
    float2 dx = ddx(uv), dy = ddy(uv);
    float a = 0;
    for (int i = 0; i < 3; i++) a += tex2Dgrad(A, w * i, dx * S, dy * S).r;
    return float4(a, 0, 0, 1);
})",
         {kOpDsx, kOpDsy, kOpMul, kOpMul, kOpMul, kOpTexLdd, kOpTexLdd, kOpAdd, kOpTexLdd, kOpAdd, kOpMov},
         {kOpDsx, kOpDsy, kOpMul, kOpMul, kOpMul, kOpTexLdd, kOpMul, kOpMul, kOpTexLdd, kOpAdd, kOpMul, kOpMul, kOpMul,
          kOpTexLdd, kOpAdd, kOpMov, kOpMov}},
        // t.x >= 0 is cmp t.x, 1, 0 (the difference with 0 is t.x itself),
        // t.y < 0.5 an add and cmp d, 0, 1, the && their mul and the if a
        // select; the mul of the first 0 or 1 by the second is cmp t.x, of
        // the second, 0, and the first comparison goes.
        {"a conjunction of comparisons", mvfx::kOptForms, "ps_2_0", R"(
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float s = t.y * 3;
    if (t.x >= 0 && t.y < 0.5) s = 0;
    return float4(s, 0, 0, 1);
})",
         {kOpMul, kOpAdd, kOpCmp, kOpCmp, kOpCmp, kOpMov, kOpMov},
         {kOpMul, kOpCmp, kOpAdd, kOpCmp, kOpMul, kOpCmp, kOpMov, kOpMov}},
        // The first coordinate is two movs, of t and of 0, 0; each later one
        // takes the register of the read its x and y come from (their mov
        // left out) and a mov of 0, 0. The third one's register held the
        // first coordinate's 0, 0, but the second read wrote it since: every
        // mov of 0, 0 stays.
        {"numbers in lanes written since", mvfx::kOptNumbers, "ps_3_0", R"(
sampler2D A;
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float4 a = tex2Dlod(A, float4(t, 0, 0));
    float4 b = tex2Dlod(A, float4(a.xy, 0, 0));
    return tex2Dlod(A, float4(b.xy, 0, 0));
})",
         {kOpMov, kOpMov, kOpTexLdl, kOpMov, kOpTexLdl, kOpMov, kOpTexLdl, kOpMov},
         {kOpMov, kOpMov, kOpTexLdl, kOpMov, kOpTexLdl, kOpMov, kOpTexLdl, kOpMov}},
        // A comparison's 0 times t.y is -0 where t.y is negative, which no
        // select of a literal 0 gives: the mul stays.
        {"a comparison times a value of either sign", mvfx::kOptForms, "ps_2_0", R"(
float4 PS(float2 t : TEXCOORD0) : COLOR { return float4((t.x >= 0) * t.y, 0, 0, 1); })",
         {kOpCmp, kOpMul, kOpMov, kOpMov},
         {kOpCmp, kOpMul, kOpMov, kOpMov}},
    };
    for (const Row& row : rows) {
        std::string src = std::string("float4 VS(float4 p : POSITION) : POSITION { return p; }\n") + row.ps +
                          "\ntechnique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile " +
                          row.profile + " PS(); } }\n";
        mvfx::EffectData with, without;
        std::string msgs;
        ASSERT_TRUE(Compile(src, row.optimisation, &with, &msgs)) << row.what << ": " << msgs;
        ASSERT_TRUE(Compile(src, 0, &without, &msgs)) << row.what << ": " << msgs;
        ASSERT_EQ(with.shaders.size(), 2u) << row.what;
        EXPECT_EQ(Ops(with.shaders[1]), row.with) << row.what;
        EXPECT_EQ(Ops(without.shaders[1]), row.without) << row.what;
        EXPECT_EQ(Differs(with, without, 1, {{"Count", -1, 6}, {"Mode", 0, 4}}, Match::kBits), "") << row.what;
    }
}

// rsqrt(t.x) before a loop run by rep and again in its body: shared
// across the loop's bound, the body's copies read the first; otherwise the
// first copy computes it again (the later ones share that). Before the
// loop: the rsq and the sum's 0; four copies of a break and a mad; after
// it the sum and rsqrt(t.x) into the colour, its 0 and 1 (the plain way
// the rsq writes the lane of a temporary before the loop, which a mov
// moves out after it).
TEST(ShaderOptimisationTest, WorkBeforeALoopServesItsBody) {
    using namespace mvsh;
    const char* src = R"(
float Weights[4];
int Count;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float n = rsqrt(t.x);
    float s = 0;
    for (int i = 0; i < Count; i++) s += Weights[i] * rsqrt(t.x);
    return float4(s, n, 0, 1);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";
    mvfx::EffectData across, within;
    std::string msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll, &across, &msgs)) << msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll & ~mvfx::kOptLoops, &within, &msgs)) << msgs;
    const std::vector<uint32_t> a = {kOpRsq, kOpMov, kOpRep, kOpBreakc, kOpMad, kOpBreakc, kOpMad, kOpBreakc, kOpMad,
                                     kOpBreakc, kOpMad, kOpEndRep, kOpMov, kOpMov, kOpMov};
    const std::vector<uint32_t> w = {kOpRsq, kOpMov, kOpRep, kOpBreakc, kOpRsq, kOpMad, kOpBreakc, kOpMad, kOpBreakc,
                                     kOpMad, kOpBreakc, kOpMad, kOpEndRep, kOpMov, kOpMov, kOpMov};
    EXPECT_EQ(Ops(across.shaders[1]), a);
    EXPECT_EQ(Ops(within.shaders[1]), w);
    EXPECT_EQ(Differs(across, within, 1, {{"Count", -1, 6}}), "");
}

// k is copied together from t.x and the number 0.5 before a loop that
// leaves it alone: the copies reach past the loop, so k.y * k.y after it
// is the number 0.25 and k.x is read from t itself; the program has no mul
// (the loop's products are mads into the sum) and neither copy. Kept from
// before the loop, k takes its two movs there and k.y * k.y one mul.
TEST(ShaderOptimisationTest, ACopyOfANumberReachesPastALoop) {
    const char* src = R"(
float Weights[4];
int Count;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float2 k = float2(t.x, 0.5);
    float s = 0;
    for (int i = 0; i < Count; i++) s += Weights[i] * t.y;
    return float4(s, k.y * k.y, k.x, 1);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";
    mvfx::EffectData across, within;
    std::string msgs;
    // (Without a preshader, which would take the number's mul off the program kept from before the loop.)
    const uint32_t all = mvfx::kOptAll & ~mvfx::kOptPreshader;
    ASSERT_TRUE(Compile(src, all, &across, &msgs)) << msgs;
    ASSERT_TRUE(Compile(src, all & ~mvfx::kOptLoops, &within, &msgs)) << msgs;
    const std::vector<uint32_t> a = Ops(across.shaders[1]), w = Ops(within.shaders[1]);
    EXPECT_EQ(std::count(a.begin(), a.end(), mvsh::kOpRep), 1);
    EXPECT_EQ(std::count(a.begin(), a.end(), mvsh::kOpMul), 0);
    EXPECT_EQ(std::count(w.begin(), w.end(), mvsh::kOpMul), 1);
    EXPECT_EQ(a.size() + 2, w.size());
    EXPECT_EQ(Differs(across, within, 1, {{"Count", -1, 6}}), "");
}

// A value the loop's body changes is not taken from before the loop: x
// enters the body as a copy of its first value and is scaled in every
// iteration, so x * 3 in the body is the x * 3 before it only the first
// time; nor is work of the body taken after it.
TEST(ShaderOptimisationTest, WorkALoopChangesIsNotSharedAcrossIt) {
    const char* src = R"(
float Count;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float x = t.x * t.y;
    float before = x * 3;
    float s = 0;
    for (int i = 0; i < Count; i++) { s = max(s, x * 3); x = x * t.y; }
    float after = x * 3;
    return float4(before, s, after, t.y * 3);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";
    mvfx::EffectData all, plain;
    std::string msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll, &all, &msgs)) << msgs;
    ASSERT_TRUE(Compile(src, 0, &plain, &msgs)) << msgs;
    const std::vector<uint32_t> ops = Ops(all.shaders[1]);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), mvsh::kOpRep), 1);
    EXPECT_EQ(Differs(all, plain, 1, {{"Count", -1, 6}}), "");
}

// Eight reads at level 0 of coordinates float4(uv + Texel * (i - 3.5), 0, 0),
// weighted and summed: each coordinate is a mad into its x and y and a mov
// of the numbers 0, 0 into its z and w. The coordinates taking turns in one
// register that keeps those numbers, the first mov serves all eight reads:
// a mad, a texldl and a weighted sum's mad (the first two taps' a mul and a
// mad) a tap, with one mov, against a mov a tap.
TEST(ShaderOptimisationTest, NumbersARegisterHoldsAreNotWrittenAgain) {
    using namespace mvsh;
    const char* src = R"(
float2 Texel;
float Weights[8];
sampler2D A;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 uv : TEXCOORD0) : COLOR {
    float4 sum = 0;
    for (int i = 0; i < 8; i++)
        sum += tex2Dlod(A, float4(uv + Texel * (i - 3.5), 0, 0)) * Weights[i];
    return sum;
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";
    mvfx::EffectData kept, again;
    std::string msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll, &kept, &msgs)) << msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll & ~mvfx::kOptNumbers, &again, &msgs)) << msgs;
    std::vector<uint32_t> k = {kOpMad, kOpMov, kOpTexLdl, kOpMad, kOpTexLdl, kOpMul, kOpMad};
    std::vector<uint32_t> a = {kOpMad, kOpMov, kOpTexLdl, kOpMad, kOpMov, kOpTexLdl, kOpMul, kOpMad};
    for (int tap = 2; tap < 8; ++tap) {
        k.insert(k.end(), {kOpMad, kOpTexLdl, kOpMad});
        a.insert(a.end(), {kOpMad, kOpMov, kOpTexLdl, kOpMad});
    }
    EXPECT_EQ(Ops(kept.shaders[1]), k);
    EXPECT_EQ(Ops(again.shaders[1]), a);
    EXPECT_EQ(Differs(kept, again, 1, {}, Match::kBits), "");
}

// The three large public-style pixel shaders fit ps_3_0's 512 slots as
// written, the relief mapping with its loops unrolled (the 24 steps of its
// search made 561 slots while the gradients of each step's reads were
// copied, and its loops were run by rep then). Each optimisation leaves the
// programs' results the same to the bit, and the plain programs (fewer
// lights, fewer steps, to fit the profile) compute the optimised programs'
// bits, each optimisation by itself and all of them.
TEST(ShaderOptimisationTest, LargePublicStyleShadersFitAndComputeTheSameBits) {
    struct Row {
        const char* what;
        const char* source;
        const char* fewer; // what the plain program fits the profile with
    } rows[] = {
        {"shadowed forward pass", mvtest::kShadowedForward, "#define NUM_LIGHTS 3\n"},
        {"relief mapping", mvtest::kReliefMapping, "#define LINEAR_STEPS 8\n#define SHADOW_STEPS 4\n"},
        {"deferred lighting", mvtest::kDeferredLighting, "#define NUM_LIGHTS 3\n"},
    };
    for (const Row& row : rows) {
        mvfx::EffectData all;
        std::string msgs;
        ASSERT_TRUE(Compile(row.source, mvfx::kOptAll, &all, &msgs)) << row.what << ": " << msgs;
        ASSERT_EQ(all.shaders.size(), 2u) << row.what;
        const std::vector<uint32_t> ops = Ops(all.shaders[1]);
        EXPECT_EQ(std::count(ops.begin(), ops.end(), mvsh::kOpRep), 0) << row.what;
        // (Without some optimisations a program needs more slots than the profile's.)
        for (uint32_t opt : kOptimisations) {
            if (opt == mvfx::kOptAll) continue;
            mvfx::EffectData without;
            msgs.clear();
            if (!Compile(row.source, mvfx::kOptAll & ~opt, &without, &msgs)) {
                EXPECT_NE(msgs.find(" instruction slots; the profile allows 512"), std::string::npos) << msgs;
                continue;
            }
            EXPECT_EQ(Differs(all, without, 1, {}, Match::kBits), "") << row.what << " without " << std::hex << opt;
        }
        ExpectSameWithAndWithout(row.what, std::string(row.fewer) + row.source, {}, nullptr, nullptr, Match::kBits);
    }
}

// A value a loop's body computes from parameters alone, but which the body
// reads at its top (from the iteration before) and the program after the
// loop (which may have been left early), stays in the program: the results
// are the bits of the program without a preshader.
TEST(ShaderOptimisationTest, WorkOnParametersALoopCarriesStaysInTheProgram) {
    const char* src = R"(
float gA;
float4 gB;
int Count;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float y = t.y;
    float s = 0;
    float z = 0;
    for (int i = 0; i < Count; i++) {
        s += y * t.x;
        if (s > 1) break;
        y = gA * 2;
        z = gB.x * gB.y;
    }
    return float4(s, y, z, gB.z * gB.w * t.x);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";
    mvfx::EffectData with, without;
    std::string msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll, &with, &msgs)) << msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll & ~mvfx::kOptPreshader, &without, &msgs)) << msgs;
    EXPECT_FALSE(with.shaders[1].preshader.code.empty()); // gB.z * gB.w
    EXPECT_EQ(Differs(with, without, 1, {{"Count", -1, 6}, {"gA", -1, 1}}, Match::kBits), "");
}

// Eight deferred lights fit ps_3_0's slots once the work on the lights'
// parameters alone (the reciprocals of their radii, their colours times
// their strengths, the fog's terms) runs in the preshader; without it the
// program is refused as before. (Seven compute the same bits either way, above.)
TEST(ShaderOptimisationTest, EightDeferredLightsFitWithAPreshader) {
    const std::string eight = "#define NUM_LIGHTS 8\n" + std::string(mvtest::kDeferredLighting);
    mvfx::EffectData with, without;
    std::string msgs;
    ASSERT_TRUE(Compile(eight, mvfx::kOptAll, &with, &msgs)) << msgs;
    ASSERT_EQ(with.shaders.size(), 2u);
    const mvfx::Preshader& pre = with.shaders[1].preshader;
    EXPECT_FALSE(pre.code.empty());
    // A reciprocal of each light's radius among its work.
    EXPECT_GE(std::count_if(pre.code.begin(), pre.code.end(),
                            [](const mvfx::PreshaderIns& in) { return in.op == mvsh::kOpRcp; }),
              8);
    EXPECT_FALSE(Compile(eight, mvfx::kOptAll & ~mvfx::kOptPreshader, &without, &msgs));
    EXPECT_NE(msgs.find("error: shader 'LightingPS' (ps_3_0) needs "), std::string::npos) << msgs;
    EXPECT_NE(msgs.find(" instruction slots; the profile allows 512"), std::string::npos) << msgs;
}

// A program over the profile's slots however it is optimised reports its
// slots as the optimised program counts them: 300 steps of a mad and a frc
// each, the colour's rgb in one mov and its 1 in another: 602.
TEST(ShaderOptimisationTest, AProgramOverTheSlotsReportsThem) {
    std::string src = "float gA;\nfloat4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                      "float4 PS(float2 t : TEXCOORD0) : COLOR {\n    float x = t.x;\n";
    for (int k = 1; k <= 300; ++k) src += "    x = frac(x * gA + " + std::to_string(k) + ");\n";
    src += "    return float4(x, x, x, 1);\n}\n"
           "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n";
    mvfx::EffectData e;
    std::string msgs;
    EXPECT_FALSE(Compile(src, mvfx::kOptAll, &e, &msgs));
    EXPECT_NE(msgs.find("error: shader 'PS' (ps_3_0) needs 602 instruction slots; the profile allows 512"),
              std::string::npos)
        << msgs;
}

// The temporary registers a program's instructions name.
size_t Temporaries(const mvfx::Shader& sh) {
    size_t n = 0;
    const uint32_t* t = sh.tokens.data();
    for (size_t i = 1; i < sh.tokens.size() && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        if (op == mvsh::kOpDcl || op == mvsh::kOpDef || op == mvsh::kOpDefI) continue;
        for (uint32_t k = 1; k <= mvsh::InstructionLength(t[i]); ++k)
            if (mvsh::ParamRegisterType(t[i + k]) == mvsh::kRegTemp)
                n = std::max(n, size_t(mvsh::ParamRegisterNumber(t[i + k])) + 1);
    }
    return n;
}

// Four reciprocals live at once and their four products: a register each
// and one for the products (five), or the four in the lanes of one
// register and the products in another (two). Four rcp and the colour's
// mov either way; the products are four muls, or, once the reciprocals
// sit in one register, one mul of it by itself turned round (.yzwx).
TEST(ShaderOptimisationTest, ScalarsShareARegisterLaneByLane) {
    const char* src = R"(
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float4 t : TEXCOORD0) : COLOR {
    float a = 1 / t.x, b = 1 / t.y, c = 1 / t.z, d = 1 / t.w;
    return float4(a * b, b * c, c * d, d * a);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    mvfx::EffectData lanes, whole;
    std::string msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll, &lanes, &msgs)) << msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll & ~mvfx::kOptLanes, &whole, &msgs)) << msgs;
    EXPECT_EQ(Temporaries(lanes.shaders[1]), 2u);
    EXPECT_EQ(Temporaries(whole.shaders[1]), 5u);
    EXPECT_EQ(Instructions(lanes.shaders[1]), 6u);
    EXPECT_EQ(Instructions(whole.shaders[1]), 9u);
    EXPECT_EQ(Differs(lanes, whole, 1, {}), "");
}

// Forty scalars computed before any is used, then multiplied in pairs:
// forty registers at once, more than ps_3_0's 32, unless they share
// registers lane by lane: ten, and an eleventh for the first product (a
// result takes its lane before the instruction's last reads give theirs
// up). The same operations in an order that keeps two at a time give the
// same bits.
TEST(ShaderOptimisationTest, FortyLiveScalarsFitTheProfileInLanes) {
    std::string head = "float4 VS(float4 p : POSITION) : POSITION { return p; }\nfloat4 PS(";
    for (int k = 0; k < 8; ++k)
        head += std::string(k ? ", " : "") + "float4 t" + std::to_string(k) + " : TEXCOORD" + std::to_string(k);
    head += ") : COLOR {\n";
    auto value = [](int k) {
        std::string c = "t" + std::to_string(k % 32 / 4) + "." + "xyzw"[k % 4];
        return k < 32 ? "(1 / " + c + ")" : "rsqrt(" + c + ")";
    };
    const std::string tail = "    return float4(acc, 0, 0, 1);\n}\n"
                             "technique T { pass P { VertexShader = compile vs_3_0 VS(); "
                             "PixelShader = compile ps_3_0 PS(); } }\n";
    std::string allLive = head, fewLive = head;
    for (int k = 0; k < 40; ++k) allLive += "    float s" + std::to_string(k) + " = " + value(k) + ";\n";
    allLive += "    float acc = s0 * s39;\n";
    fewLive += "    float acc = " + value(0) + " * " + value(39) + ";\n";
    for (int k = 1; k < 20; ++k) {
        allLive += "    acc += s" + std::to_string(k) + " * s" + std::to_string(39 - k) + ";\n";
        fewLive += "    acc += " + value(k) + " * " + value(39 - k) + ";\n";
    }
    allLive += tail;
    fewLive += tail;
    mvfx::EffectData lanes, whole, few;
    std::string msgs;
    EXPECT_FALSE(Compile(allLive, mvfx::kOptAll & ~mvfx::kOptLanes, &whole, &msgs));
    EXPECT_NE(msgs.find("error: shader 'PS' (ps_3_0) needs more than 32 temporary registers; the profile has 32"),
              std::string::npos)
        << msgs;
    msgs.clear();
    ASSERT_TRUE(Compile(allLive, mvfx::kOptAll, &lanes, &msgs)) << msgs;
    EXPECT_EQ(Temporaries(lanes.shaders[1]), 11u);
    ASSERT_TRUE(Compile(fewLive, 0, &few, &msgs)) << msgs;
    EXPECT_EQ(Differs(lanes, few, 1, {}), "");
}

// Sixteen normalized vectors used twice over: shared, all sixteen would be
// held from the first use to the second, more than vs_2_0's 12 temporaries
// (each takes the xyz of a register); the program is the one without the
// optimisations that keep values longer (sharing, packing, the shorter
// forms) then.
TEST(ShaderOptimisationTest, WhereSharedValuesWouldRunTheRegistersOutTheProgramIsThePlainOne) {
    const char* src = R"(
float3 Light;
float4 VS(float4 p : POSITION, float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, float4 t2 : TEXCOORD2,
          float4 t3 : TEXCOORD3, float4 t4 : TEXCOORD4, float4 t5 : TEXCOORD5, float4 t6 : TEXCOORD6,
          float4 t7 : TEXCOORD7, out float4 c : COLOR0) : POSITION
{
    float4 t[8] = {t0, t1, t2, t3, t4, t5, t6, t7};
    float s = 0, r = 0;
    for (int k = 0; k < 8; k++) s += dot(normalize(t[k].xyz), Light) + dot(normalize(t[k].yzx), Light);
    for (int k = 0; k < 8; k++) r += dot(normalize(t[k].xyz), Light.zxy) * dot(normalize(t[k].yzx), Light.yzx);
    c = float4(s, r, 0, 1);
    return p;
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); } }
)";
    mvfx::EffectData all, plain;
    std::string msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll, &all, &msgs)) << msgs;
    ASSERT_TRUE(Compile(src, mvfx::kOptAll & ~(mvfx::kOptShare | mvfx::kOptPack | mvfx::kOptForms), &plain, &msgs))
        << msgs;
    EXPECT_EQ(all.shaders[0].tokens, plain.shaders[0].tokens);
    const std::vector<uint32_t> ops = Ops(all.shaders[0]);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), mvsh::kOpNrm), 32);
}

// The engine's effects as the engine builds them (its profile macros and
// includes from data/effects), every profile it builds.
TEST(ShaderOptimisationTest, EngineEffectsComputeTheSameWithTheOptimisationsAsWithout) {
    std::vector<std::string> files;
    DIR* dir = opendir(efftest::EffectDataDir().c_str());
    ASSERT_NE(dir, nullptr) << efftest::EffectDataDir();
    while (dirent* d = readdir(dir)) {
        std::string n = d->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".fx") == 0) files.push_back(n);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    efftest::EffectDirInclude include;
    for (int profile : efftest::kBuiltProfiles) {
        efftest::ProfileMacros macros(profile);
        for (const std::string& f : files) {
            std::string src;
            ASSERT_TRUE(efftest::ReadEffectFile(f, src)) << f;
            mvfx::EffectData plain, tight;
            std::string msgs;
            ASSERT_TRUE(Compile(src, 0, &plain, &msgs, macros.Get(), &include)) << f << ": " << msgs;
            ASSERT_TRUE(Compile(src, mvfx::kOptAll, &tight, &msgs, macros.Get(), &include)) << f << ": " << msgs;
            ASSERT_EQ(tight.shaders.size(), plain.shaders.size()) << f;
            for (size_t k = 0; k < plain.shaders.size(); ++k) {
                EXPECT_LE(Instructions(tight.shaders[k]), Instructions(plain.shaders[k])) << f;
                EXPECT_EQ(Differs(tight, plain, k, {}), "") << f << " for profile " << profile;
            }
        }
    }
}

} // namespace
