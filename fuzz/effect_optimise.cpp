// Compiles whatever effect source the input holds twice, with the shader
// compiler's optimisations and without them: where both compile, every
// program of the one computes what the other's does, on the same inputs and
// constants, to the bit (the optimisations only leave out, share and
// regroup the same operations; NaN matches NaN).
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_machine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mvd3d9;

// Compiles the input twice, with all optimisations and with none, and pairs the resulting shaders
// by index. Fill gives both versions of a shader the same constants, and Compare runs them in the
// interpreter on the same generated inputs and aborts on the first differing output. Includes are
// refused, so the source text stands alone.
class NoIncludes : public ID3DXInclude {
public:
    HRESULT Open(D3DXINCLUDE_TYPE, const char*, const void*, const void**, UINT*) override { return D3DERR_NOTFOUND; }
    HRESULT Close(const void*) override { return S_OK; }
};

// Mixes two keys into a repeatable value from -2 to 2 in steps of a thousandth: a remainder of
// 2500 gives 0.5. The same keys must give the same value, since both programs are fed separately.
float Pattern(uint32_t a, uint32_t b) {
    uint32_t z = a * 2654435761u ^ (b + 0x9E3779B9u) * 40503u;
    z ^= z >> 15;
    z *= 2246822519u;
    z ^= z >> 13;
    return float(z % 4001) / 1000.0f - 2.0f;
}

// Any NaN matches any other NaN, whatever its bits, and zeros of either sign are equal.
bool Same(float x, float y) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y;
}

// Starts at zero, so a register that no binding or preshader fills reads the same in both
// programs.
struct Constants {
    float f[kVertexConstantsF][4] = {};
    int i[kConstantsI][4] = {};
    BOOL b[kConstantsB] = {};
};

// Each parameter's registers from its index and register, wherever the program keeps them.
void Fill(const mvfx::Shader& sh, Constants* c) {
    for (const mvfx::ConstBinding& cb : sh.consts)
        for (uint32_t r = 0; r < cb.count; ++r)
            for (uint32_t l = 0; l < 4; ++l) {
                // The key leaves out cb.reg, so a parameter keeps its value when the two
                // compilations place it in different registers. Parameter 3, row 1, component 2
                // has key 3072 + 4 + 2 = 3078 in both.
                float v = Pattern(cb.param * 1024 + r * 4 + l, 7);
                if (cb.set == 0 && cb.reg + r < kVertexConstantsF) c->f[cb.reg + r][l] = v;
                // Set 1 holds integers from -4 to 4; floor takes -0.3 * 2 to -1. Set 2 holds
                // booleans, one per register, so only the first component counts.
                if (cb.set == 1 && cb.reg + r < kConstantsI) c->i[cb.reg + r][l] = int(std::floor(v * 2));
                if (cb.set == 2 && cb.reg + r < kConstantsB && l == 0) c->b[cb.reg + r] = v > 0;
            }
    // The preshader's results from the same values, where the effect would write them.
    const mvfx::Preshader& pre = sh.preshader;
    if (pre.outputs.empty()) return;
    std::vector<float> in(size_t(pre.InputRegisters()) * 4), out(pre.outputs.size());
    for (const mvfx::ConstBinding& cb : pre.inputs)
        for (uint32_t r = 0; r < cb.count; ++r)
            for (uint32_t l = 0; l < 4; ++l) in[(cb.reg + r) * 4 + l] = Pattern(cb.param * 1024 + r * 4 + l, 7);
    mvfx::RunPreshader(pre, reinterpret_cast<const float(*)[4]>(in.data()), reinterpret_cast<float(*)[4]>(out.data()));
    // Outputs are packed four to a register: k = 6 lands in component 2 of pre.reg + 1. This runs
    // after the bindings, so a preshader result replaces whatever they put there.
    for (size_t k = 0; k < out.size() && pre.reg + k / 4 < kVertexConstantsF; ++k) c->f[pre.reg + k / 4][k % 4] = out[k];
}

// Both shaders must be of the same kind, as only sa.pixel is consulted. The pixel branch returns
// early and the rest handles vertex programs.
void Compare(const mvfx::Shader& sa, const mvfx::Shader& sb) {
    auto ca = std::make_unique<Constants>(), cb = std::make_unique<Constants>();
    Fill(sa, ca.get());
    Fill(sb, cb.get());
    ShaderMachine* m = mvsh::Interpreter();
    if (sa.pixel) {
        std::unique_ptr<PixelProgram> pa(m->CreatePixelProgram(sa.tokens.data(), sa.tokens.size()));
        std::unique_ptr<PixelProgram> pb(m->CreatePixelProgram(sb.tokens.data(), sb.tokens.size()));
        if (!pa || !pb) abort();
        static float v[2][4][kVaryingCount][4], pos[2][4][4];
        for (unsigned q = 0; q < 2; ++q)
            for (unsigned p = 0; p < 4; ++p) {
                // Every pixel of a quad has its own second key, so instructions that take
                // differences across the quad have something to work on.
                for (unsigned n = 0; n < kVaryingCount; ++n)
                    for (unsigned l = 0; l < 4; ++l) v[q][p][n][l] = Pattern(n * 4 + l, q * 4 + p);
                // Pixel centres of two neighbouring 2×2 quads: q = 1, p = 3 sits at 3.5, 1.5.
                pos[q][p][0] = float(q * 2 + (p & 1)) + 0.5f;
                pos[q][p][1] = float(p >> 1) + 0.5f;
                pos[q][p][2] = 0.5f;
                pos[q][p][3] = 1;
            }
        const SamplerUnit* samplers[kMaxSamplers] = {};
        PixelBatch batch{2, v, pos, true};
        PixelOutput oa[2][4] = {}, ob[2][4] = {};
        pa->Run({ca->f, ca->i, ca->b}, samplers, batch, oa);
        pb->Run({cb->f, cb->i, cb->b}, samplers, batch, ob);
        for (unsigned q = 0; q < 2; ++q)
            for (unsigned p = 0; p < 4; ++p) {
                if (oa[q][p].discard != ob[q][p].discard) abort();
                // A discarded pixel's colour and depth are not compared, only the fact that both
                // discard it.
                if (oa[q][p].discard) continue;
                for (unsigned t = 0; t < pa->RenderTargetCount(); ++t)
                    for (unsigned l = 0; l < 4; ++l)
                        if (!Same(oa[q][p].color[t][l], ob[q][p].color[t][l])) abort();
                if (pa->WritesDepth() && !Same(oa[q][p].depth, ob[q][p].depth)) abort();
            }
        return;
    }
    std::unique_ptr<VertexProgram> pa(m->CreateVertexProgram(sa.tokens.data(), sa.tokens.size()));
    std::unique_ptr<VertexProgram> pb(m->CreateVertexProgram(sb.tokens.data(), sb.tokens.size()));
    // The masks must agree because the varying check below uses pa's mask for both.
    if (!pa || !pb || pa->OutputMask() != pb->OutputMask()) abort();
    static float in[4][kMaxVertexInputs][4];
    // The array is static and keeps the previous call's values, while only registers a program
    // declares are filled below, so it is cleared first.
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned r = 0; r < kMaxVertexInputs; ++r)
            for (unsigned l = 0; l < 4; ++l) in[k][r][l] = 0;
    // Inputs by semantic, as the device binds them.
    for (VertexProgram* p : {pa.get(), pb.get()})
        for (unsigned n = 0; n < p->InputCount(); ++n) {
            InputBinding ib = p->Input(n);
            if (ib.reg >= kMaxVertexInputs) continue;
            // The key is the semantic and not the register: usage 5 with index 1 gives 81 wherever
            // it is bound.
            for (unsigned k = 0; k < 4; ++k)
                for (unsigned l = 0; l < 4; ++l) in[k][ib.reg][l] = Pattern(ib.usage * 16u + ib.usageIndex, k * 4 + l);
        }
    VertexOutput oa[4] = {}, ob[4] = {};
    pa->Run({ca->f, ca->i, ca->b}, in, oa, 4);
    pb->Run({cb->f, cb->i, cb->b}, in, ob, 4);
    for (unsigned k = 0; k < 4; ++k) {
        for (unsigned l = 0; l < 4; ++l)
            if (!Same(oa[k].pos[l], ob[k].pos[l])) abort();
        for (unsigned n = 0; n < kVaryingCount; ++n)
            for (unsigned l = 0; l < 4 && (pa->OutputMask() >> n & 1); ++l)
                if (!Same(oa[k].v[n][l], ob[k].v[n][l])) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    NoIncludes inc;
    mvfx::EffectData tight, plain;
    std::string messages;
    bool a = mvfx::CompileSource(text.data(), text.size(), nullptr, &inc, &tight, &messages, "memory", mvfx::kOptAll);
    bool b = mvfx::CompileSource(text.data(), text.size(), nullptr, &inc, &plain, &messages, "memory", 0);
    // The optimisations never make a program too large that fits without them.
    if (b && !a) abort();
    // Source that neither compiles is ordinary input, and one result alone leaves nothing to
    // compare.
    if (!a || !b) return 0;
    // Shaders are matched by position, so both compilations must yield the same number.
    if (tight.shaders.size() != plain.shaders.size()) abort();
    for (size_t k = 0; k < tight.shaders.size(); ++k) Compare(tight.shaders[k], plain.shaders[k]);
    return 0;
}
