// Processor time per pixel of the engine's own pixel programs as compiled
// routines against the interpreter, in one run: BM_CompiledVsInterpreted
// compiles an effect file of data/effects (antialiasing, the lit materials:
// terrain, diffuse map, foliage, water; the deferred lights) for a shader
// profile, creates each of its pixel programs on both machines and runs them
// alternately over full batches (16 quads) with a 64x64 float texture on
// every sampler, point sampled from its top level (the program's own cost
// shows) or trilinear (sampling, the device's and not compiled yet, takes
// most of the time). Counters: interp_ns_px and compiled_ns_px
// (the calling thread's processor time per pixel, summed over the effect's
// pixel programs), ratio (interpreter over compiled), compiled (programs
// the compiler took) of programs. BM_VertexCompiledVsInterpreted does the
// same for the effect's vertex programs over blocks of 64 vertices
// (interp_ns_vx, compiled_ns_vx); BM_LightLoopCompiledVsInterpreted for a
// ps_3_0 program of flow control: a loop over four point lights (positions
// and colours read through c[aL + n]) with a branch per pixel on the side a
// light faces; BM_TexLdlCompiledVsInterpreted for a ps_3_0 program sampling
// the trilinear texture at an explicit level (texldl, the level of each pixel
// from its coordinate's w, between the top two levels);
// BM_CubeCompiledVsInterpreted for a ps_3_0 program sampling a cube map
// (32x32 float texels a face with its mip chain, trilinear) in the
// direction of its v0, as a reflection does. BM_PlanesVsPixels: the
// compiled routines reading a triangle's varyings from its planes against
// reading them interpolated per pixel; BM_ChoiceKeptPerDraw: the routine
// for a draw state's units chosen once for its batches, against at each.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"

#include "effect_folder.h"

#include <benchmark/benchmark.h>

#include <emmintrin.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mvd3d9;

using mvbench::EffectFolder;

double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A 64x64 float texture with its mip chain, point sampled from the top level
// or bilinearly with linear mips, its sampling prepared as a draw's.
struct Texture {
    std::vector<std::vector<float>> levels;
    SamplerUnit unit;
    explicit Texture(bool trilinear) {
        int w = 64;
        for (unsigned l = 0; w >= 1; ++l, w /= 2) {
            levels.emplace_back(size_t(w) * size_t(w) * 4);
            for (size_t k = 0; k < levels.back().size(); ++k) levels.back()[k] = float((k * 7 + l * 3) % 23) / 22.0f;
            SamplerUnit::Level& lv = unit.level[l];
            lv.texels[0] = levels.back().data();
            lv.w = lv.h = w;
            lv.d = 1;
            lv.data = reinterpret_cast<const uint8_t*>(levels.back().data());
            lv.rowPitch = size_t(w) * 16;
            unit.levels = l + 1;
        }
        if (trilinear) unit.magFilter = unit.minFilter = unit.mipFilter = D3DTEXF_LINEAR;
        else unit.levels = 1;
        // As a draw prepares its units.
        unit.layout = TexelLayout::kRgba32F;
        PrepareSampler(unit);
    }
};

// A cube of 32 x 32 float texels a face with its mip chain, trilinear, as
// a draw sets up a cube texture's unit.
struct CubeTexture {
    std::vector<std::vector<float>> faces;
    SamplerUnit unit;
    CubeTexture() {
        unit.kind = SamplerUnit::kCube;
        int w = 32;
        for (unsigned l = 0; w >= 1; ++l, w /= 2) {
            SamplerUnit::Level& lv = unit.level[l];
            for (unsigned f = 0; f < 6; ++f) {
                std::vector<float>& t = faces.emplace_back(size_t(w) * size_t(w) * 4);
                for (size_t k = 0; k < t.size(); ++k) t[k] = float((k * 5 + l * 3 + f) % 19) / 18.0f;
            }
            lv.w = lv.h = w;
            lv.d = 1;
            unit.levels = l + 1;
        }
        for (unsigned l = 0; l < unit.levels; ++l) {
            SamplerUnit::Level& lv = unit.level[l];
            for (unsigned f = 0; f < 6; ++f) lv.texels[f] = faces[l * 6 + f].data();
            lv.data = reinterpret_cast<const uint8_t*>(lv.texels[0]);
            lv.rowPitch = size_t(lv.w) * 16;
        }
        unit.magFilter = unit.minFilter = unit.mipFilter = D3DTEXF_LINEAR;
        PrepareSampler(unit);
    }
};

// The effect file compiled for `profile`, or false after skipping the run.
bool CompileEffect(benchmark::State& state, const std::string& file, eShaderProfile profile, mvfx::EffectData* e) {
    std::vector<D3DXMACRO> macros;
    for (auto& p : effDefaultCallbacks::GetShaderMacros(profile)) macros.push_back({p.first.c_str(), p.second.c_str()});
    macros.push_back({nullptr, nullptr});
    std::string text;
    if (!EffectFolder::Read(file, &text)) {
        state.SkipWithError("cannot read the file");
        return false;
    }
    EffectFolder include;
    std::string msgs;
    if (!mvfx::CompileSource(text.data(), text.size(), macros.data(), &include, e, &msgs, "memory", mvfx::kOptAll)) {
        state.SkipWithError(msgs.c_str());
        return false;
    }
    return true;
}

// The effect's ps_3_0 programs the compiled machine made routines for (only
// those reading the triangle's planes if `planes`); none: the state's error said.
std::vector<std::unique_ptr<PixelProgram>> CompiledPixelPrograms(benchmark::State& state, const std::string& file,
                                                                 bool planes) {
    std::vector<std::unique_ptr<PixelProgram>> programs;
    mvfx::EffectData e;
    if (!CompileEffect(state, file, SP_3, &e)) return programs;
    for (const mvfx::Shader& sh : e.shaders) {
        if (!sh.pixel) continue;
        std::unique_ptr<PixelProgram> p(mvsh::CompiledMachine()->CreatePixelProgram(sh.tokens.data(), sh.tokens.size()));
        mvsh::jit::WaitForCompiles();
        if (p && mvsh::jit::IsCompiled(p.get()) && (!planes || p->ReadsPlanes())) programs.push_back(std::move(p));
    }
    if (programs.empty()) state.SkipWithError("no compiled pixel program");
    return programs;
}

// The two ways' processor nanoseconds a unit, under their counters' names,
// and `ratio`: the first way's time over the second's.
void TwoWays(benchmark::State& state, const double (&seconds)[2], double units, const char* first, const char* second) {
    state.counters[first] = seconds[0] * 1e9 / units;
    state.counters[second] = seconds[1] * 1e9 / units;
    state.counters["ratio"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0;
}

struct Pair {
    std::unique_ptr<PixelProgram> interpreted, compiled;
};

// `unit`: the one every sampler reads, or null for the 64x64 texture
// (trilinear or point sampled).
void RunPixelPrograms(benchmark::State& state, std::vector<Pair>& programs, bool trilinear, unsigned compiled,
                      const SamplerUnit* unit = nullptr);

void BM_CompiledVsInterpreted(benchmark::State& state, const std::string& file, eShaderProfile profile, bool trilinear) {
    mvfx::EffectData e;
    if (!CompileEffect(state, file, profile, &e)) return;
    std::vector<Pair> programs;
    unsigned compiled = 0;
    for (const mvfx::Shader& sh : e.shaders) {
        if (!sh.pixel) continue;
        Pair p;
        p.interpreted.reset(mvsh::Interpreter()->CreatePixelProgram(sh.tokens.data(), sh.tokens.size()));
        p.compiled.reset(mvsh::CompiledMachine()->CreatePixelProgram(sh.tokens.data(), sh.tokens.size()));
        if (!p.interpreted || !p.compiled) continue;
        mvsh::jit::WaitForCompiles(); // its routine, made on the compile thread
        compiled += mvsh::jit::IsCompiled(p.compiled.get());
        programs.push_back(std::move(p));
    }
    if (programs.empty()) {
        state.SkipWithError("no pixel program");
        return;
    }
    RunPixelPrograms(state, programs, trilinear, compiled);
}

// Constants for every register: small positive values, four point lights'
// loop counter (4, 0, 1) in i0.
// The constants every benchmarked program reads: varied floats, the first
// integer register a loop of four, no booleans set.
struct FilledConstants {
    float f[kVertexConstantsF][4];
    int ci[kConstantsI][4] = {};
    BOOL cb[kConstantsB] = {};
    ShaderConstants c{f, ci, cb};
    FilledConstants() {
        for (unsigned r = 0; r < kVertexConstantsF; ++r)
            for (unsigned l = 0; l < 4; ++l) f[r][l] = 0.25f + 0.01f * float((r * 4 + l) % 37);
        ci[0][0] = 4, ci[0][1] = 0, ci[0][2] = 1;
    }
};

void RunPixelPrograms(benchmark::State& state, std::vector<Pair>& programs, bool trilinear, unsigned compiled,
                      const SamplerUnit* unit) {
    static const FilledConstants constants;
    const ShaderConstants& c = constants.c;
    static float v[kBatchQuads][4][kVaryingCount][4], pos[kBatchQuads][4][4];
    for (unsigned q = 0; q < kBatchQuads; ++q)
        for (unsigned p = 0; p < 4; ++p) {
            for (unsigned n = 0; n < kVaryingCount; ++n)
                for (unsigned l = 0; l < 4; ++l)
                    v[q][p][n][l] = 0.1f + 0.003f * float(q * 2 + (p & 1)) + 0.002f * float(p >> 1) + 0.01f * float(n + l);
            pos[q][p][0] = float(q * 2 + (p & 1)) + 0.5f;
            pos[q][p][1] = float(p >> 1) + 0.5f;
            pos[q][p][2] = 0.5f;
            pos[q][p][3] = 1;
        }
    static Texture point(false), filtered(true);
    const Texture& texture = trilinear ? filtered : point;
    const SamplerUnit* samplers[kMaxSamplers];
    for (auto& s : samplers) s = unit ? unit : &texture.unit;
    PixelBatch batch{kBatchQuads, v, pos, true};
    static PixelOutput out[kBatchQuads][4];
    constexpr unsigned kBatches = 64;
    // A first run queues each routine for the units' states; timed once made.
    for (Pair& p : programs) p.compiled->Run(c, samplers, batch, out);
    mvsh::jit::WaitForCompiles();
    double seconds[2] = {0, 0};
    uint64_t pixels = 0;
    for (auto _ : state) {
        for (int machine = 0; machine < 2; ++machine) {
            double t0 = ThreadSeconds();
            for (unsigned k = 0; k < kBatches; ++k)
                for (Pair& p : programs) (machine ? p.compiled : p.interpreted)->Run(c, samplers, batch, out);
            seconds[machine] += ThreadSeconds() - t0;
            benchmark::DoNotOptimize(out[0][0].color[0][0]);
        }
        pixels += uint64_t(kBatches) * kBatchQuads * 4;
    }
    TwoWays(state, seconds, double(pixels), "interp_ns_px", "compiled_ns_px");
    state.counters["compiled"] = compiled;
    state.counters["programs"] = double(programs.size());
}

// ps_3_0: for each of four lights (i0), L = c[aL + 8] - v1 (position),
// n.L over |L| against the normal v2; where it faces the light (per pixel),
// r0 += colour c[aL + 16] * n.L / (1 + |L|^2).
std::vector<DWORD> LightLoop() {
    using namespace mvsh;
    auto I = [](std::vector<DWORD>& t, uint32_t op, std::initializer_list<uint32_t> p, uint32_t control = 0) {
        t.push_back(Instruction(op, uint32_t(p.size()), control));
        t.insert(t.end(), p.begin(), p.end());
    };
    const uint32_t aL = Src(kRegLoop, 0);
    std::vector<DWORD> t{PixelVersion(3, 0)};
    for (uint32_t k = 0; k < 3; ++k) I(t, kOpDcl, {DclUsage(kUsageTexCoord, k), Dst(kRegInput, k)});
    I(t, kOpDef, {Dst(kRegConst, 0), FloatBits(0), FloatBits(1), FloatBits(0), FloatBits(0)});
    I(t, kOpMov, {Dst(kRegTemp, 0), Src(kRegConst, 0, kSwizzleXXXX)});
    I(t, kOpLoop, {aL, Src(kRegConstInt, 0)});
    I(t, kOpSub, {Dst(kRegTemp, 1, kWriteX | kWriteY | kWriteZ), WithRelative(Src(kRegConst, 8)), aL, Src(kRegInput, 1)});
    I(t, kOpDp3, {Dst(kRegTemp, 2, kWriteW), Src(kRegTemp, 1), Src(kRegTemp, 1)});
    I(t, kOpRsq, {Dst(kRegTemp, 2, kWriteX), Src(kRegTemp, 2, kSwizzleWWWW)});
    I(t, kOpMul, {Dst(kRegTemp, 1, kWriteX | kWriteY | kWriteZ), Src(kRegTemp, 1), Src(kRegTemp, 2, kSwizzleXXXX)});
    I(t, kOpDp3, {Dst(kRegTemp, 3, kWriteX), Src(kRegTemp, 1), Src(kRegInput, 2)});
    I(t, kOpIfc, {Src(kRegTemp, 3, kSwizzleXXXX), Src(kRegConst, 0, kSwizzleXXXX)}, kCmpGt);
    I(t, kOpAdd, {Dst(kRegTemp, 2, kWriteW), Src(kRegTemp, 2, kSwizzleWWWW), Src(kRegConst, 0, kSwizzleYYYY)});
    I(t, kOpRcp, {Dst(kRegTemp, 2, kWriteW), Src(kRegTemp, 2, kSwizzleWWWW)});
    I(t, kOpMul, {Dst(kRegTemp, 3, kWriteX), Src(kRegTemp, 3, kSwizzleXXXX), Src(kRegTemp, 2, kSwizzleWWWW)});
    I(t, kOpMad, {Dst(kRegTemp, 0), WithRelative(Src(kRegConst, 16)), aL, Src(kRegTemp, 3, kSwizzleXXXX), Src(kRegTemp, 0)});
    I(t, kOpEndIf, {});
    I(t, kOpEndLoop, {});
    I(t, kOpMov, {Dst(kRegColorOut, 0), Src(kRegTemp, 0)});
    t.push_back(kEndToken);
    return t;
}

// One hand-written program on both machines, its routine made first.
void RunHandWritten(benchmark::State& state, const std::vector<DWORD>& t, bool sampled,
                    const SamplerUnit* unit = nullptr) {
    std::vector<Pair> programs(1);
    programs[0].interpreted.reset(mvsh::Interpreter()->CreatePixelProgram(t.data(), t.size()));
    programs[0].compiled.reset(mvsh::CompiledMachine()->CreatePixelProgram(t.data(), t.size()));
    if (!programs[0].interpreted || !programs[0].compiled) {
        state.SkipWithError("the program was refused");
        return;
    }
    mvsh::jit::WaitForCompiles();
    RunPixelPrograms(state, programs, sampled, mvsh::jit::IsCompiled(programs[0].compiled.get()), unit);
}

void BM_LightLoopCompiledVsInterpreted(benchmark::State& state) { RunHandWritten(state, LightLoop(), false); }

// ps_3_0: oC0 = op(v0, s0) * v1, s0 of texture type `type`.
std::vector<DWORD> SampleAndScale(uint32_t op, uint32_t type) {
    using namespace mvsh;
    auto I = [](std::vector<DWORD>& t, uint32_t op, std::initializer_list<uint32_t> p) {
        t.push_back(Instruction(op, uint32_t(p.size())));
        t.insert(t.end(), p.begin(), p.end());
    };
    std::vector<DWORD> t{PixelVersion(3, 0)};
    for (uint32_t k = 0; k < 2; ++k) I(t, kOpDcl, {DclUsage(kUsageTexCoord, k), Dst(kRegInput, k)});
    I(t, kOpDcl, {DclSampler(type), Dst(kRegSampler, 0)});
    I(t, op, {Dst(kRegTemp, 0), Src(kRegInput, 0), Src(kRegSampler, 0)});
    I(t, kOpMul, {Dst(kRegColorOut, 0), Src(kRegTemp, 0), Src(kRegInput, 1)});
    t.push_back(kEndToken);
    return t;
}

// ps_3_0: oC0 = texldl(v0, s0) * v1.
std::vector<DWORD> ExplicitLevel() { return SampleAndScale(mvsh::kOpTexLdl, mvsh::kTexture2D); }
void BM_TexLdlCompiledVsInterpreted(benchmark::State& state) { RunHandWritten(state, ExplicitLevel(), true); }

// ps_3_0: oC0 = texld(v0, s0) * v1, s0 a cube.
void BM_CubeCompiledVsInterpreted(benchmark::State& state) {
    static CubeTexture cube;
    RunHandWritten(state, SampleAndScale(mvsh::kOpTex, mvsh::kTextureCube), true, &cube.unit);
}

void BM_VertexCompiledVsInterpreted(benchmark::State& state, const std::string& file, eShaderProfile profile) {
    mvfx::EffectData e;
    if (!CompileEffect(state, file, profile, &e)) return;
    struct VertexPair {
        std::unique_ptr<VertexProgram> interpreted, compiled;
    };
    std::vector<VertexPair> programs;
    unsigned compiled = 0;
    for (const mvfx::Shader& sh : e.shaders) {
        if (sh.pixel) continue;
        VertexPair p;
        p.interpreted.reset(mvsh::Interpreter()->CreateVertexProgram(sh.tokens.data(), sh.tokens.size()));
        p.compiled.reset(mvsh::CompiledMachine()->CreateVertexProgram(sh.tokens.data(), sh.tokens.size()));
        if (!p.interpreted || !p.compiled) continue;
        mvsh::jit::WaitForCompiles(); // its routine, made on the compile thread
        compiled += mvsh::jit::IsCompiled(p.compiled.get());
        programs.push_back(std::move(p));
    }
    if (programs.empty()) {
        state.SkipWithError("no vertex program");
        return;
    }
    static const FilledConstants constants;
    const ShaderConstants& c = constants.c;
    constexpr unsigned kVertices = 256;
    static float in[kVertices][kMaxVertexInputs][4];
    for (unsigned k = 0; k < kVertices; ++k)
        for (unsigned r = 0; r < kMaxVertexInputs; ++r)
            for (unsigned l = 0; l < 4; ++l) in[k][r][l] = 0.1f + 0.001f * float(k) + 0.01f * float(r + l);
    static VertexOutput out[kVertices];
    constexpr unsigned kBlocks = 16;
    double seconds[2] = {0, 0};
    uint64_t vertices = 0;
    for (auto _ : state) {
        for (int machine = 0; machine < 2; ++machine) {
            double t0 = ThreadSeconds();
            for (unsigned k = 0; k < kBlocks; ++k)
                for (VertexPair& p : programs) (machine ? p.compiled : p.interpreted)->Run(c, in, out, kVertices);
            seconds[machine] += ThreadSeconds() - t0;
            benchmark::DoNotOptimize(out[0].pos[0]);
        }
        vertices += uint64_t(kBlocks) * kVertices;
    }
    TwoWays(state, seconds, double(vertices), "interp_ns_vx", "compiled_ns_vx");
    state.counters["compiled"] = compiled;
    state.counters["programs"] = double(programs.size());
}

// The varyings of a batch of one triangle per pixel, as the rasterizer
// interpolates them for a program that does not read its planes.
void InterpolatePixels(unsigned mask, const float* planes, const float (*pos)[4][4], float (*v)[4][kVaryingCount][4]) {
    const float* pp = planes;
    for (unsigned live = mask & ((1u << kVaryingCount) - 1); live; live &= live - 1, pp += 12) {
        const unsigned slot = unsigned(__builtin_ctz(live));
        const __m128 a = _mm_setr_ps(pp[0], pp[3], pp[6], pp[9]), b = _mm_setr_ps(pp[1], pp[4], pp[7], pp[10]);
        const __m128 cc = _mm_setr_ps(pp[2], pp[5], pp[8], pp[11]);
        for (unsigned q = 0; q < kBatchQuads; ++q) {
            const __m128 rhw = _mm_setr_ps(pos[q][0][3], pos[q][1][3], pos[q][2][3], pos[q][3][3]);
            alignas(16) float w[4];
            _mm_store_ps(w, _mm_and_ps(_mm_cmpneq_ps(rhw, _mm_setzero_ps()), _mm_div_ps(_mm_set1_ps(1.0f), rhw)));
            for (unsigned p = 0; p < 4; ++p) {
                const __m128 x = _mm_set1_ps(pos[q][p][0]), y = _mm_set1_ps(pos[q][p][1]);
                const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y)), cc);
                _mm_storeu_ps(v[q][p][slot], _mm_mul_ps(sum, _mm_set1_ps(w[p])));
            }
        }
    }
}

// An effect's compiled pixel programs over full batches of one triangle,
// their varyings interpolated per pixel first and read back (the plain way)
// against read from the triangle's planes by the routine, in one run;
// textures point sampled. Counters: pixels_ns_px, planes_ns_px, ratio
// (per pixel over planes).
void BM_PlanesVsPixels(benchmark::State& state, const std::string& file) {
    std::vector<std::unique_ptr<PixelProgram>> programs = CompiledPixelPrograms(state, file, true);
    if (programs.empty()) return;
    static const FilledConstants constants;
    const ShaderConstants& c = constants.c;
    static float v[kBatchQuads][4][kVaryingCount][4], pos[kBatchQuads][4][4];
    float planes[kVaryingCount * 12];
    for (unsigned i = 0; i < kVaryingCount * 12; ++i) planes[i] = 0.001f * float(i % 29) + (i % 3 == 2 ? 0.1f : 0.0f);
    for (unsigned q = 0; q < kBatchQuads; ++q)
        for (unsigned p = 0; p < 4; ++p) {
            pos[q][p][0] = float(2 * (q % 8) + (p & 1));
            pos[q][p][1] = float(2 * (q / 8) + (p >> 1));
            pos[q][p][2] = 0.5f;
            pos[q][p][3] = 1.0f - 0.01f * float(q);
        }
    static Texture point(false);
    const SamplerUnit* samplers[kMaxSamplers];
    for (auto& s : samplers) s = &point.unit;
    static PixelOutput out[kBatchQuads][4];
    const PixelBatch byPlanes{kBatchQuads, nullptr, pos, true, planes};
    for (auto& p : programs) p->Run(c, samplers, byPlanes, out);
    mvsh::jit::WaitForCompiles();
    constexpr unsigned kBatches = 64;
    double seconds[2] = {0, 0};
    uint64_t pixels = 0;
    for (auto _ : state) {
        for (int way = 0; way < 2; ++way) {
            double t0 = ThreadSeconds();
            for (unsigned k = 0; k < kBatches; ++k)
                for (auto& p : programs) {
                    if (way == 0) {
                        InterpolatePixels(p->InputMask(), planes, pos, v);
                        p->Run(c, samplers, PixelBatch{kBatchQuads, v, pos, true}, out);
                    } else {
                        p->Run(c, samplers, byPlanes, out);
                    }
                }
            seconds[way] += ThreadSeconds() - t0;
            benchmark::DoNotOptimize(out[0][0].color[0][0]);
        }
        pixels += uint64_t(kBatches) * kBatchQuads * 4;
    }
    TwoWays(state, seconds, double(pixels), "pixels_ns_px", "planes_ns_px");
}

// An effect's compiled pixel programs over batches of one quad (a small
// triangle's), each program's runs in a row, without a draw number (the
// routine for the units' states chosen at each run, the plain way) against
// with one (chosen at the first). Counters: chosen_ns_run, kept_ns_run,
// ratio (chosen over kept).
void BM_ChoiceKeptPerDraw(benchmark::State& state, const std::string& file) {
    std::vector<std::unique_ptr<PixelProgram>> programs = CompiledPixelPrograms(state, file, false);
    if (programs.empty()) return;
    static const FilledConstants constants;
    const ShaderConstants& c = constants.c;
    static float v[1][4][kVaryingCount][4], pos[1][4][4];
    for (unsigned p = 0; p < 4; ++p) {
        for (unsigned n = 0; n < kVaryingCount; ++n)
            for (unsigned l = 0; l < 4; ++l) v[0][p][n][l] = 0.1f + 0.01f * float(n + l + p);
        pos[0][p][0] = float(p & 1);
        pos[0][p][1] = float(p >> 1);
        pos[0][p][2] = 0.5f;
        pos[0][p][3] = 1.0f;
    }
    static Texture trilinear(true);
    const SamplerUnit* samplers[kMaxSamplers];
    for (auto& s : samplers) s = &trilinear.unit;
    static PixelOutput out[1][4];
    for (auto& p : programs) p->Run(c, samplers, PixelBatch{1, v, pos, true}, out);
    mvsh::jit::WaitForCompiles();
    constexpr unsigned kRuns = 256;
    double seconds[2] = {0, 0};
    uint64_t runs = 0, draw = 0;
    for (auto _ : state) {
        for (int way = 0; way < 2; ++way) {
            double t0 = ThreadSeconds();
            for (auto& p : programs) {
                const PixelBatch b{1, v, pos, true, nullptr, way ? ++draw : 0};
                for (unsigned k = 0; k < kRuns; ++k) p->Run(c, samplers, b, out);
            }
            seconds[way] += ThreadSeconds() - t0;
            benchmark::DoNotOptimize(out[0][0].color[0][0]);
        }
        runs += uint64_t(kRuns) * programs.size();
    }
    TwoWays(state, seconds, double(runs), "chosen_ns_run", "kept_ns_run");
}

const bool kRegistered = [] {
    const char* files[] = {"MVAntiAlias.fx", "MVTerrainClient.fx", "MVTerrain.fx", "LumDiffMap.fx", "MVFoliage.fx",
                           "MVWater.fx",     "MVDirLight.fx",      "MVPointLight.fx"};
    const std::pair<eShaderProfile, const char*> profiles[] = {{SP_2, "SP_2"}, {SP_3, "SP_3"}};
    for (bool trilinear : {false, true})
        for (const auto& pr : profiles)
            for (const char* f : files)
                benchmark::RegisterBenchmark((std::string("BM_CompiledVsInterpreted/") + f + "/" + pr.second +
                                              (trilinear ? "/trilinear" : "/point"))
                                                 .c_str(),
                                             BM_CompiledVsInterpreted, std::string(f), pr.first, trilinear)
                    ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LightLoopCompiledVsInterpreted", BM_LightLoopCompiledVsInterpreted)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TexLdlCompiledVsInterpreted", BM_TexLdlCompiledVsInterpreted)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CubeCompiledVsInterpreted", BM_CubeCompiledVsInterpreted)
        ->Unit(benchmark::kMillisecond);
    for (const char* f : files)
        benchmark::RegisterBenchmark((std::string("BM_PlanesVsPixels/") + f).c_str(), BM_PlanesVsPixels, std::string(f))
            ->Unit(benchmark::kMillisecond);
    for (const char* f : files)
        benchmark::RegisterBenchmark((std::string("BM_ChoiceKeptPerDraw/") + f).c_str(), BM_ChoiceKeptPerDraw,
                                     std::string(f))
            ->Unit(benchmark::kMillisecond);
    for (const auto& pr : profiles)
        for (const char* f : files)
            benchmark::RegisterBenchmark((std::string("BM_VertexCompiledVsInterpreted/") + f + "/" + pr.second).c_str(),
                                         BM_VertexCompiledVsInterpreted, std::string(f), pr.first)
                ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
