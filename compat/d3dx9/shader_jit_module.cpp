// The module's side of its boundary: the program's functions the compiler's
// sources call by name, forwarded through the table the program hands over
// when it opens the module, and the table of the compiler's own functions it
// gets back. Nothing else of the program's is linked here.
#include "compat/d3d9/internal.h"
#include "compat/d3dx9/shader_jit.h"
#include "ostrel2/core/corErrorHandler.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Set once, before the program calls anything else of the module's.
std::atomic<const mvsh::jit::ModuleHost*> gHost{nullptr};

const mvsh::jit::ModuleHost& Host() { return *gHost.load(std::memory_order_acquire); }

} // namespace

int corReportFormatted(const char* file, int line, int level, const char* format, ...) {
    char text[corMessageBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return Host().report(file, line, level, text);
}

namespace mvd3d9 {

void SampleQuad(const SamplerUnit* unit, const float (*coord)[4], float (*out)[4], float lodBias, bool projected) {
    Host().sampleQuad(unit, coord, out, lodBias, projected);
}

void SampleLevel(const SamplerUnit* unit, const float coord[4], float lod, float out[4]) {
    Host().sampleLevel(unit, coord, lod, out);
}

} // namespace mvd3d9

namespace mvsh::vm {

float* Workspace(uint32_t slots) { return Host().workspace(slots); }

void Execute(const Program& p, float* ws, unsigned lanes, const mvd3d9::ShaderConstants& c,
             const mvd3d9::SamplerUnit* const* samplers, uint8_t* discard) {
    Host().execute(p, ws, lanes, c, samplers, discard);
}

void LoadPixelInputs(const Program& p, float* ws, const mvd3d9::PixelBatch& b) { Host().loadPixelInputs(p, ws, b); }

void StorePixelOutputs(const Program& p, const float* ws, const uint8_t* discard, const mvd3d9::PixelBatch& b,
                       mvd3d9::PixelOutput (*out)[4]) {
    Host().storePixelOutputs(p, ws, discard, b, out);
}

VertexIo::VertexIo(const Program& p) { Host().makeVertexIo(this, p); }

void VertexIo::Load(const Program& p, float* ws, const float (*in)[mvd3d9::kMaxVertexInputs][4], unsigned at,
                    unsigned n) const {
    Host().loadVertices(*this, p, ws, in, at, n);
}

void VertexIo::Store(const float* ws, mvd3d9::VertexOutput* out, unsigned at, unsigned n) const {
    Host().storeVertices(*this, ws, out, at, n);
}

} // namespace mvsh::vm

extern "C" __attribute__((visibility("default"))) const mvsh::jit::ModuleEntry* MvShaderJitModule(
    const mvsh::jit::ModuleHost* host) {
    using namespace mvsh::jit;
    static constexpr ModuleEntry kEntry{
        ThisLayout(),
        &Available,
        &CreatePixelProgram,
        &CreateVertexProgram,
        static_cast<bool (*)(const mvd3d9::PixelProgram*)>(&IsCompiled),
        static_cast<bool (*)(const mvd3d9::VertexProgram*)>(&IsCompiled),
        &CachedRoutines,
        &Compilations,
        &WaitForCompiles,
        &StopCompiles,
        &HoldCompiles,
    };
    if (!host || !(host->layout == kEntry.layout)) return nullptr;
    const ModuleHost* expected = nullptr;
    if (!gHost.compare_exchange_strong(expected, host, std::memory_order_acq_rel) && expected != host) return nullptr;
    return &kEntry;
}
