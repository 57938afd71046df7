#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace mvtest {

namespace {

// Passes the parent's folder to its death-test children, which gtest starts
// in the program's first folder and with a filter of their own.
const char kScratchVariable[] = "MV_TEST_SCRATCH";

// The folder EnterScratchFolder entered.
std::filesystem::path g_scratch;

std::string FolderName()
{
    // A second run of one program beside the first (the same cases under
    // other settings) names a folder of its own, or each would empty the
    // other's.
    const char* run = std::getenv("MV_TEST_RUN");
    std::string filter = run && *run ? run : GTEST_FLAG_GET(filter);
    if (filter.empty() || filter == "*")
        return "all";
    for (char& c : filter) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain)
            c = '_';
    }
    return filter;
}

}  // namespace

void EnterScratchFolder()
{
    std::error_code ec;
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const char* parentFolder = std::getenv(kScratchVariable);
    if (deathTestChild && parentFolder && *parentFolder) {
        std::filesystem::current_path(parentFolder, ec);
        return;
    }
    // Beside the program, where ctest starts it, so a run by hand from the
    // checkout writes nothing there.
    std::error_code exeError;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", exeError);
    const std::filesystem::path base = exeError ? std::filesystem::current_path(ec) / "work"
                                                : program.parent_path() / "work" / program.filename();
    const std::filesystem::path dir = base / "scratch" / FolderName();
    if (!deathTestChild)
        std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return;
    std::filesystem::current_path(dir, ec);
    if (ec)
        return;
    g_scratch = dir;
    if (!deathTestChild)
        setenv(kScratchVariable, dir.c_str(), 1);
}

bool EnterFreshFolder()
{
    std::error_code ec;
    const std::filesystem::path base = g_scratch.empty() ? std::filesystem::current_path(ec) : g_scratch;
    std::string pattern = (base / "case.XXXXXX").string();
    if (mkdtemp(pattern.data()) && chdir(pattern.c_str()) == 0)
        return true;
    ADD_FAILURE() << "no fresh folder below " << base;
    return false;
}

} // namespace mvtest
