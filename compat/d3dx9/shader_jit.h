#pragma once
// The shader machine's compiler: a decoded vertex or pixel program becomes
// one native routine (through LLVM's ORC JIT, when this build has it) that
// runs the batch's lanes (a vertex block's vertices, a pixel batch's quads)
// as vectors of the processor's widest lanes; flow control on lanes runs
// under execution masks, and a pixel program's 2D samplers' states it meets
// are compiled into its sampling. Routines are cached by program tokens and
// sampler states (bounded, the least recently used dropped first);
// a program that uses what the compiler does not yet take, or a process
// without the compiler, runs on the interpreter after one WARNING naming why.
// Any thread may create programs; compiled programs run on any thread.
//
// Routines are made on one compile thread of the machine's (started with the
// first routine queued, joined when the process ends), never on the thread
// that creates or runs a program: until a program's routine is ready its runs
// take the interpreter, and until its routine for a run's sampler states is
// ready, its first routine; each run takes the newest that is ready, and all
// give the same bits.
//
// The compiler and LLVM are a module of their own, mvshaderjit.so, opened
// at the compiling machine's first program (shader_jit_loader.cpp), so that
// a program does not need libLLVM to start. It is looked for beside the
// program's executable, then where the build left it: absolute paths only,
// never the current folder or a library search path. When it cannot be
// opened (none there, no libLLVM, a module of another build) one WARNING
// names why and every program runs on the interpreter.
#include "compat/d3dx9/shader_machine_internal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mvsh::jit {

// Whether the compiler runs in this process (starts it on the first call;
// reports once when it cannot).
bool Available();

// The compiled program of `p` (decoded from `tokens`), or null when it is to
// be interpreted; `p` is taken only on success.
mvd3d9::PixelProgram* CreatePixelProgram(const uint32_t* tokens, size_t count, vm::Program& p);

// The same for a vertex program: the vertex stage's block of vertices as lanes.
mvd3d9::VertexProgram* CreateVertexProgram(const uint32_t* tokens, size_t count, vm::Program& p);

// Whether `p` (from any machine) runs a compiled routine now (a program of
// the compiling machine does once the compile thread has made it).
bool IsCompiled(const mvd3d9::PixelProgram* p);
bool IsCompiled(const mvd3d9::VertexProgram* p);

// Routines the cache holds now (refusals and routines still queued
// included), and its bound; routines queued to be compiled at most. A routine
// met when the queue is full is queued by a later run.
size_t CachedRoutines();
constexpr size_t kCacheRoutines = 256;
constexpr size_t kQueueRoutines = kCacheRoutines;
// Routines compiled (or refused) so far: the work the cache saved is what it
// did not count.
size_t Compilations();

// Returns once no routine is queued or being compiled (at once while a
// CompileHold is alive). Routines queued by runs after it are not waited for.
void WaitForCompiles();

// Stops the compile thread: routines queued and not begun are dropped (their
// programs run as they do now and queue them again at their next run, which
// starts the thread again), the one being compiled ends first. The process's
// end does the same.
void StopCompiles();

// While one is alive the compile thread begins no routine and no run waits
// for one: what runs before their routines are ready do, held still.
class CompileHold {
public:
    CompileHold();
    ~CompileHold();
    CompileHold(const CompileHold&) = delete;
    CompileHold& operator=(const CompileHold&) = delete;
};

// ---- the module's boundary ----
// Two plain tables of functions: what the module calls of the program's (the
// device's samplers, the interpreter, the report chain), which it cannot
// reach by name, and what the program calls of the module's. A function of
// the program's that the compiler's sources come to call goes in ModuleHost
// (shader_jit_module.cpp forwards the module's calls; its link fails
// until then).

// What the two sides must agree on: the boundary's version and the sizes of
// what crosses it by layout. A module whose figures are not the program's is
// of another build and is not used. (A template only so that it reads the
// device's unit where internal.h is included: the two sides' sources.)
struct ModuleLayout {
    uint32_t version, program, op, vertexIo, samplerUnit, constants, pixelBatch, pixelOutput, vertexOutput;
    bool operator==(const ModuleLayout&) const = default;
};
constexpr uint32_t kModuleVersion = 1;
template <class Unit = mvd3d9::SamplerUnit>
constexpr ModuleLayout ThisLayout() {
    return {kModuleVersion,
            sizeof(vm::Program),
            sizeof(vm::Op),
            sizeof(vm::VertexIo),
            sizeof(Unit),
            sizeof(mvd3d9::ShaderConstants),
            sizeof(mvd3d9::PixelBatch),
            sizeof(mvd3d9::PixelOutput),
            sizeof(mvd3d9::VertexOutput)};
}

struct ModuleHost {
    ModuleLayout layout;
    int (*report)(const char* file, int line, int level, const char* message); // answers as corReportErrorOrAbort
    void (*sampleQuad)(const mvd3d9::SamplerUnit* unit, const float (*coord)[4], float (*out)[4], float lodBias,
                       bool projected);
    void (*sampleLevel)(const mvd3d9::SamplerUnit* unit, const float coord[4], float lod, float out[4]);
    float* (*workspace)(uint32_t slots);
    void (*execute)(const vm::Program& p, float* ws, unsigned lanes, const mvd3d9::ShaderConstants& c,
                    const mvd3d9::SamplerUnit* const* samplers, uint8_t* discard);
    void (*loadPixelInputs)(const vm::Program& p, float* ws, const mvd3d9::PixelBatch& b);
    void (*storePixelOutputs)(const vm::Program& p, const float* ws, const uint8_t* discard,
                              const mvd3d9::PixelBatch& b, mvd3d9::PixelOutput (*out)[4]);
    void (*makeVertexIo)(vm::VertexIo* io, const vm::Program& p); // assigns VertexIo(p)
    void (*loadVertices)(const vm::VertexIo& io, const vm::Program& p, float* ws,
                         const float (*in)[mvd3d9::kMaxVertexInputs][4], unsigned at, unsigned n);
    void (*storeVertices)(const vm::VertexIo& io, const float* ws, mvd3d9::VertexOutput* out, unsigned at,
                          unsigned n);
};

// The functions above, as the module has them.
struct ModuleEntry {
    ModuleLayout layout;
    bool (*available)();
    mvd3d9::PixelProgram* (*createPixelProgram)(const uint32_t* tokens, size_t count, vm::Program& p);
    mvd3d9::VertexProgram* (*createVertexProgram)(const uint32_t* tokens, size_t count, vm::Program& p);
    bool (*isCompiledPixel)(const mvd3d9::PixelProgram* p);
    bool (*isCompiledVertex)(const mvd3d9::VertexProgram* p);
    size_t (*cachedRoutines)();
    size_t (*compilations)();
    void (*waitForCompiles)();
    void (*stopCompiles)();
    void (*holdCompiles)(bool held); // a CompileHold begun (true) or ended
};

// In the module: a CompileHold's work.
void HoldCompiles(bool held);

// The module's one entry point, by this name: its table, once it has taken
// the program's (null when the layouts differ, or it has another's).
constexpr const char* kModuleFile = "mvshaderjit.so";
constexpr const char* kModuleSymbol = "MvShaderJitModule";
using ModuleOpenFn = const ModuleEntry* (*)(const ModuleHost* host);

// Where the module is looked for, in order; empty in a build without it.
std::vector<std::string> ModulePaths();

// The module at `path` (absolute) opened and its table taken, or null and
// why (the loader's text, or what is wrong with the module).
struct ModuleOpening {
    const ModuleEntry* entry = nullptr;
    std::string why;
};
ModuleOpening OpenModule(const std::string& path);

// Tests: the compiler is taken from the module at `path` alone. Before its
// first use in the process; later calls change nothing.
void UseModuleAt(const std::string& path);

} // namespace mvsh::jit
