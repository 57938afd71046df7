// Where the compiling machine's compiler comes from: the module
// mvshaderjit.so, looked for beside the program and then in the build by
// absolute paths only, opened once. A module that cannot be opened (none at
// the path, a file that is no library, a library without the entry point,
// the module where its libLLVM is not installed) leaves every program to the
// interpreter after one WARNING naming why; one of another build is refused;
// a file planted in the current folder is never taken. The cases that decide
// the process's module run in a child process of their own (the choice is
// made once per process).
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/compat/d3dx9/shader_jit_support.h"
#include "tests/support/report_capture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace mvsh;

// Named: the test sources are compiled twelve to a unit.
namespace shader_jit_module_test {

using shaderjittest::Arithmetic;

// vs_2_0: oPos = v0 * c0.
std::vector<DWORD> Scaling() {
    return {VertexVersion(2, 0),
            Instruction(kOpDcl, 2), DclUsage(kUsagePosition, 0), Dst(kRegInput, 0),
            Instruction(kOpMul, 3), Dst(kRegRastOut, kRastPosition), Src(kRegInput, 0), Src(kRegConst, 0),
            kEndToken};
}

// oC0 of pixel 0 with v0 = (1, 1, 1, 1) and c1 = (10, 20, 30, 40): (x + 10, 22, 33, 44).
std::vector<float> RunPixel(const mvd3d9::PixelProgram& p) {
    static float cf[mvd3d9::kPixelConstantsF][4] = {{0, 0, 0, 0}, {10, 20, 30, 40}};
    int ci[mvd3d9::kConstantsI][4] = {};
    BOOL cb[mvd3d9::kConstantsB] = {};
    mvd3d9::ShaderConstants c{cf, ci, cb};
    static float v[1][4][mvd3d9::kVaryingCount][4];
    float pos[1][4][4] = {};
    for (auto& px : v[0])
        for (float& x : px[mvd3d9::kVaryingTex0]) x = 1;
    mvd3d9::PixelBatch b{1, v, pos, true};
    mvd3d9::PixelOutput o[1][4] = {};
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
    p.Run(c, samplers, b, o);
    return std::vector<float>(o[0][0].color[0], o[0][0].color[0] + 4);
}

// oPos of one vertex at (1, 2, 3, 1) with c0 = (2, 3, 4, 5): (2, 6, 12, 5).
std::vector<float> RunVertex(const mvd3d9::VertexProgram& p) {
    static float cf[mvd3d9::kVertexConstantsF][4] = {{2, 3, 4, 5}};
    int ci[mvd3d9::kConstantsI][4] = {};
    BOOL cb[mvd3d9::kConstantsB] = {};
    mvd3d9::ShaderConstants c{cf, ci, cb};
    float in[1][mvd3d9::kMaxVertexInputs][4] = {{{1, 2, 3, 1}}};
    mvd3d9::VertexOutput out[1] = {};
    p.Run(c, in, out, 1);
    return std::vector<float>(out[0].pos, out[0].pos + 4);
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

std::string ThisProgram() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, size_t(n)) : std::string();
}

std::string WorkFolder() {
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? std::string(here) + "/" : std::string();
}

// A file named as the module that is text, not a library.
std::string WriteNotALibrary(const std::string& path) {
    std::ofstream(path) << "This is the compiler, honestly. It is a text file long enough for a header.\n";
    return path;
}

// A copy of the build's module at `path` whose libLLVM is one no system has:
// its needed library's name "libLLVM-..." becomes "libNONE-...". Empty when
// the module names no libLLVM.
std::string CopyWithoutItsLlvm(const std::string& path) {
    std::ifstream in(jit::ModulePaths().back(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool named = false;
    for (size_t at = bytes.find("libLLVM-"); at != std::string::npos; at = bytes.find("libLLVM-", at)) {
        bytes.replace(at, 7, "libNONE");
        named = true;
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return named ? path : "";
}

// The file of the shared library that holds `symbol` (one of the system's).
std::string LibraryOf(const void* symbol) {
    Dl_info info{};
    return dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "";
}

// What a child process checks and says: exits 0 when every check held, else
// prints the first that did not and exits 1.
[[noreturn]] void Verdict(const std::string& failure) {
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    std::exit(failure.empty() ? 0 : 1);
}

std::string Text(const std::vector<float>& v) {
    std::string s;
    for (float x : v) s += std::to_string(x) + " ";
    return s;
}

TEST(ShaderJitModule, IsLookedForBesideTheProgramThenInTheBuildByAbsolutePathsOnly) {
    const std::vector<std::string> paths = jit::ModulePaths();
    if (paths.empty()) GTEST_SKIP() << "no shader compiler in this build";
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], Folder(ThisProgram()) + jit::kModuleFile);
    EXPECT_EQ(paths[1].substr(paths[1].rfind('/') + 1), jit::kModuleFile);
    for (const std::string& p : paths) EXPECT_EQ(p[0], '/') << p;
    EXPECT_EQ(access(paths[1].c_str(), R_OK), 0) << "the build leaves its module where it says";
}

TEST(ShaderJitModule, OpeningNamesWhyAModuleCannotBeTaken) {
    if (jit::ModulePaths().empty()) GTEST_SKIP() << "no shader compiler in this build";
    const std::string text = WriteNotALibrary(WorkFolder() + "not-a-library-opened.so");
    const std::string system = LibraryOf(reinterpret_cast<const void*>(&std::terminate));
    ASSERT_FALSE(system.empty());
    const struct {
        std::string path;
        std::string why; // held by the reason given; empty: opened
    } cases[] = {
        {jit::ModulePaths().back(), ""},
        {"/nonexistent-folder/mvshaderjit.so", "No such file or directory"},
        {text, "invalid ELF header"},
        {system, jit::kModuleSymbol},
        {"mvshaderjit.so", "'mvshaderjit.so' is not an absolute path"},
        {"", "'' is not an absolute path"},
    };
    for (const auto& c : cases) {
        const jit::ModuleOpening o = jit::OpenModule(c.path);
        if (c.why.empty()) {
            EXPECT_NE(o.entry, nullptr) << c.path << ": " << o.why;
            EXPECT_EQ(o.why, "");
        } else {
            EXPECT_EQ(o.entry, nullptr) << c.path;
            EXPECT_NE(o.why.find(c.why), std::string::npos) << c.path << ": " << o.why;
        }
    }
    std::remove(text.c_str());
}

// In a child, before the module has taken any program's table: it refuses
// tables of another layout, and still takes this program's after them.
[[noreturn]] void RefusesTablesOfAnotherBuild() {
    void* handle = dlopen(jit::ModulePaths().back().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) Verdict(dlerror());
    const auto open = reinterpret_cast<jit::ModuleOpenFn>(dlsym(handle, jit::kModuleSymbol));
    if (!open) Verdict("no entry point");
    jit::ModuleHost other{};
    other.layout = jit::ThisLayout();
    other.layout.version += 1;
    if (open(&other)) Verdict("a table of another version was taken");
    other.layout = jit::ThisLayout();
    other.layout.program += 8;
    if (open(&other)) Verdict("a table of another program layout was taken");
    other.layout = jit::ThisLayout();
    other.layout.samplerUnit -= 8;
    if (open(&other)) Verdict("a table of another sampler unit layout was taken");
    if (open(nullptr)) Verdict("no table was taken");
    const jit::ModuleOpening o = jit::OpenModule(jit::ModulePaths().back());
    if (!o.entry) Verdict("this program's table was refused: " + o.why);
    Verdict("");
}

TEST(ShaderJitModuleDeathTest, RefusesAProgramOfAnotherBuild) {
    if (jit::ModulePaths().empty()) GTEST_SKIP() << "no shader compiler in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RefusesTablesOfAnotherBuild(), ::testing::ExitedWithCode(0), "");
}

// In a child: the module at `path` cannot be opened, so every program runs
// on the interpreter, with its results, after one WARNING naming why.
[[noreturn]] void InterpretsWithoutTheModuleAt(const std::string& path, const std::string& why) {
    jit::UseModuleAt(path);
    mvtest::ReportCapture reports;
    const std::vector<DWORD> ta = Arithmetic(1), tb = Arithmetic(5), vs = Scaling();
    std::unique_ptr<mvd3d9::PixelProgram> a(CompiledMachine()->CreatePixelProgram(ta.data(), ta.size()));
    std::unique_ptr<mvd3d9::PixelProgram> b(CompiledMachine()->CreatePixelProgram(tb.data(), tb.size()));
    std::unique_ptr<mvd3d9::VertexProgram> v(CompiledMachine()->CreateVertexProgram(vs.data(), vs.size()));
    if (!a || !b || !v) Verdict("a program was not made");
    jit::WaitForCompiles();
    if (CompiledAvailable()) Verdict("the compiler is available");
    if (jit::IsCompiled(a.get()) || jit::IsCompiled(b.get()) || jit::IsCompiled(v.get()))
        Verdict("a program runs compiled");
    if (RunPixel(*a) != std::vector<float>{11, 22, 33, 44}) Verdict("program a gave " + Text(RunPixel(*a)));
    if (RunPixel(*b) != std::vector<float>{15, 22, 33, 44}) Verdict("program b gave " + Text(RunPixel(*b)));
    if (RunVertex(*v) != std::vector<float>{2, 6, 12, 5}) Verdict("the vertex program gave " + Text(RunVertex(*v)));
    std::string said;
    for (const auto& r : reports.reports) said += "[" + std::to_string(r.level) + "] " + r.message + "\n";
    if (reports.reports.size() != 1 || reports.reports[0].level != corLevelWarning)
        Verdict("not one WARNING but:\n" + said);
    const std::string& m = reports.reports[0].message;
    const std::string head = "The shader compiler could not be opened (", tail = "); shaders run on the interpreter";
    if (m.compare(0, head.size(), head) || m.size() < tail.size() || m.compare(m.size() - tail.size(), tail.size(), tail) ||
        m.find(why) == std::string::npos)
        Verdict("the WARNING does not say why (" + why + "): " + m);
    Verdict("");
}

TEST(ShaderJitModuleDeathTest, WithoutItsModuleEveryProgramIsInterpretedAfterOneWarningNamingWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string text = WriteNotALibrary(WorkFolder() + "not-a-library-interpreted.so");
    const std::string system = LibraryOf(reinterpret_cast<const void*>(&std::terminate));
    ASSERT_FALSE(system.empty());
    struct Case {
        std::string path, why;
    };
    std::vector<Case> cases = {
        {"/nonexistent-folder/mvshaderjit.so", "/nonexistent-folder/mvshaderjit.so"},
        {text, "invalid ELF header"},
        {system, jit::kModuleSymbol},
    };
    // The module itself where libLLVM is not installed.
    std::string lost;
    if (!jit::ModulePaths().empty()) {
        lost = CopyWithoutItsLlvm(WorkFolder() + "mvshaderjit-without-llvm.so");
        ASSERT_FALSE(lost.empty()) << "the build's module names no libLLVM";
        cases.push_back({lost, "libNONE-"});
    }
    for (const Case& c : cases)
        EXPECT_EXIT(InterpretsWithoutTheModuleAt(c.path, c.why), ::testing::ExitedWithCode(0), "") << c.path;
    std::remove(text.c_str());
    if (!lost.empty()) std::remove(lost.c_str());
}

// In a child whose current folder holds a file named as the module: the
// build's module is the one taken, and programs run compiled.
[[noreturn]] void CompilesWithAModulePlantedInTheCurrentFolder() {
    const std::string folder = WorkFolder() + "planted";
    mkdir(folder.c_str(), 0755);
    if (chdir(folder.c_str()) != 0) Verdict("no folder " + folder);
    WriteNotALibrary(folder + "/" + jit::kModuleFile);
    mvtest::ReportCapture reports;
    const std::vector<DWORD> ta = Arithmetic(1);
    std::unique_ptr<mvd3d9::PixelProgram> a(CompiledMachine()->CreatePixelProgram(ta.data(), ta.size()));
    if (!a) Verdict("the program was not made");
    jit::WaitForCompiles();
    std::string said;
    for (const auto& r : reports.reports) said += r.message + "\n";
    if (!CompiledAvailable() || !jit::IsCompiled(a.get())) Verdict("the program is not compiled:\n" + said);
    if (!reports.reports.empty()) Verdict("reports:\n" + said);
    if (RunPixel(*a) != std::vector<float>{11, 22, 33, 44}) Verdict("the program gave " + Text(RunPixel(*a)));
    Verdict("");
}

TEST(ShaderJitModuleDeathTest, ALibraryPlantedInTheCurrentFolderIsNeverTaken) {
    if (jit::ModulePaths().empty()) GTEST_SKIP() << "no shader compiler in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CompilesWithAModulePlantedInTheCurrentFolder(), ::testing::ExitedWithCode(0), "");
    const std::string planted = WorkFolder() + "planted/" + jit::kModuleFile;
    std::remove(planted.c_str());
    rmdir((WorkFolder() + "planted").c_str());
}

} // namespace shader_jit_module_test
