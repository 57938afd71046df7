// The compiling machine's way to its compiler: the module mvshaderjit.so,
// opened once, at the first program (the compiler's first use), and called
// through its table. Until then and without it, nothing of LLVM is in the
// process; a program that cannot have it interprets, after one WARNING.
#include "compat/d3d9/internal.h"
#include "compat/d3dx9/shader_jit.h"
#include "ostrel2/core/corErrorHandler.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace mvsh::jit {
namespace {

constexpr const char* kSource = "d3dx9/shader_jit";

void MakeVertexIo(vm::VertexIo* io, const vm::Program& p) { *io = vm::VertexIo(p); }

void LoadVertices(const vm::VertexIo& io, const vm::Program& p, float* ws,
                  const float (*in)[mvd3d9::kMaxVertexInputs][4], unsigned at, unsigned n) {
    io.Load(p, ws, in, at, n);
}

void StoreVertices(const vm::VertexIo& io, const float* ws, mvd3d9::VertexOutput* out, unsigned at, unsigned n) {
    io.Store(ws, out, at, n);
}

constexpr ModuleHost kHost{
    ThisLayout(),
    &corReportErrorOrAbort,
    &mvd3d9::SampleQuad,
    &mvd3d9::SampleLevel,
    &vm::Workspace,
    &vm::Execute,
    &vm::LoadPixelInputs,
    &vm::StorePixelOutputs,
    &MakeVertexIo,
    &LoadVertices,
    &StoreVertices,
};

std::mutex gPathMutex;
std::string gAskedPath; // UseModuleAt's, else empty

// The module's table once it was opened, else null (not yet, or it could not be).
std::atomic<const ModuleEntry*> gOpened{nullptr};

const ModuleEntry* Open() {
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(gPathMutex);
        if (!gAskedPath.empty()) paths.push_back(gAskedPath);
    }
    if (paths.empty()) paths = ModulePaths();
    char text[corMessageBufferSize];
    if (paths.empty()) {
        COR_REPORT(kSource, corLevelWarning, "%s",
                   "The shader compiler is not in this build (it was built without LLVM); shaders run on the interpreter");
        return nullptr;
    }
    // The first place that holds a module is the one taken; the last is
    // tried in any case, so that its absence is what the WARNING says.
    size_t at = 0;
    struct stat st;
    while (at + 1 < paths.size() && stat(paths[at].c_str(), &st) != 0) ++at;
    ModuleOpening o = OpenModule(paths[at]);
    if (!o.entry) {
        std::snprintf(text, sizeof text, "The shader compiler could not be opened (%s); shaders run on the interpreter",
                      o.why.c_str());
        COR_REPORT(kSource, corLevelWarning, "%s", text);
    }
    return o.entry;
}

// Opens the module at the first call.
const ModuleEntry* Module() {
    static const ModuleEntry* const entry = [] {
        const ModuleEntry* e = Open();
        gOpened.store(e, std::memory_order_release);
        return e;
    }();
    return entry;
}

// The module's table if it is open: what asks only about programs already
// made has nothing to ask before.
const ModuleEntry* Opened() { return gOpened.load(std::memory_order_acquire); }

} // namespace

std::vector<std::string> ModulePaths() {
#if defined(MV_SHADER_JIT_BUILD_MODULE)
    std::vector<std::string> paths;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string beside(exe, size_t(n));
        const size_t slash = beside.rfind('/');
        if (slash != std::string::npos) {
            beside.resize(slash + 1);
            beside += kModuleFile;
            if (beside != MV_SHADER_JIT_BUILD_MODULE) paths.push_back(beside);
        }
    }
    paths.push_back(MV_SHADER_JIT_BUILD_MODULE);
    return paths;
#else
    return {};
#endif
}

ModuleOpening OpenModule(const std::string& path) {
    ModuleOpening o;
    if (path.empty() || path[0] != '/') {
        o.why = "'" + path + "' is not an absolute path";
        return o;
    }
    // Every symbol bound now: a module that cannot run is refused here, not
    // at its first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        o.why = why ? why : path + ": not opened";
        return o;
    }
    const auto open = reinterpret_cast<ModuleOpenFn>(dlsym(handle, kModuleSymbol));
    if (!open) {
        const char* why = dlerror();
        o.why = why ? why : path + ": no " + kModuleSymbol;
        dlclose(handle);
        return o;
    }
    // Left open even when refused: its code ran, and may have left what
    // closing it would take away.
    o.entry = open(&kHost);
    if (!o.entry || !(o.entry->layout == kHost.layout)) {
        o.entry = nullptr;
        o.why = path + " is of another build";
    }
    return o;
}

void UseModuleAt(const std::string& path) {
    std::lock_guard<std::mutex> lock(gPathMutex);
    gAskedPath = path;
}

bool Available() {
    const ModuleEntry* m = Module();
    return m && m->available();
}

mvd3d9::PixelProgram* CreatePixelProgram(const uint32_t* tokens, size_t count, vm::Program& p) {
    const ModuleEntry* m = Module();
    return m ? m->createPixelProgram(tokens, count, p) : nullptr;
}

mvd3d9::VertexProgram* CreateVertexProgram(const uint32_t* tokens, size_t count, vm::Program& p) {
    const ModuleEntry* m = Module();
    return m ? m->createVertexProgram(tokens, count, p) : nullptr;
}

bool IsCompiled(const mvd3d9::PixelProgram* p) {
    const ModuleEntry* m = Opened();
    return m && m->isCompiledPixel(p);
}

bool IsCompiled(const mvd3d9::VertexProgram* p) {
    const ModuleEntry* m = Opened();
    return m && m->isCompiledVertex(p);
}

size_t CachedRoutines() {
    const ModuleEntry* m = Opened();
    return m ? m->cachedRoutines() : 0;
}

size_t Compilations() {
    const ModuleEntry* m = Opened();
    return m ? m->compilations() : 0;
}

void WaitForCompiles() {
    if (const ModuleEntry* m = Opened()) m->waitForCompiles();
}

void StopCompiles() {
    if (const ModuleEntry* m = Opened()) m->stopCompiles();
}

// A hold opens the module: programs made while it lasts must find it held.
CompileHold::CompileHold() {
    if (const ModuleEntry* m = Module()) m->holdCompiles(true);
}

CompileHold::~CompileHold() {
    if (const ModuleEntry* m = Opened()) m->holdCompiles(false);
}

} // namespace mvsh::jit
