/*
 * Checks command line splitting and joining, process start, module and directory queries, the
 * error mode, library counting and the opening of web addresses. Two tests swap the spawn function
 * for RecordSpawn, which keeps the path and arguments and returns a chosen result, so nothing is
 * started; another runs a real script. The record is a local of its test, so the previous function
 * is put back before the test ends.
 */
#include "compat/win32/globalmem.h"
#include "compat/win32/process.h"
#include "compat/win32/winuser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(CommandLine, SplitsByWindowsRules)
{
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\\\\"b c\"", {"a\\b c"}},     // 2n backslashes + quote: n backslashes, quote groups
        {"a\\\"b", {"a\"b"}},             // 2n+1: a literal quote
        {"a\\b\\\\c", {"a\\b\\\\c"}},     // backslashes not before a quote stay
        {"\"\"", {""}},                   // an empty argument
        {"\"a\"\"b\"", {"a\"b"}},         // a doubled quote inside quotes
        {"   ", {}},
        // The launcher's own line: the trailing quote opens an empty group.
        {"FindLauncher.exe /NoPatch /LauncherArgs=\" /LaunchGame=7 /StartLocation=\\\"C:\\x\\\" \"",
         {"FindLauncher.exe", "/NoPatch", "/LauncherArgs= /LaunchGame=7 /StartLocation=\"C:\\x\" "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mvcompat::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, JoinRoundTrips)
{
    // Each entry strains the quoting: an empty argument vanishes unless quoted, and a backslash
    // before a literal quote takes 2 * 1 + 1 = 3 backslashes when escaped that way.
    std::vector<std::string> args = {"prog", "plain", "with space", "quo\"te", "trail\\", "", "a\\\"b"};
    EXPECT_EQ(mvcompat::SplitCommandLine(mvcompat::JoinCommandLine(args).c_str()), args);
    std::string self = GetCommandLineA();
    // The runner's own command line varies, so this checks only that it yields at least one
    // argument.
    EXPECT_FALSE(mvcompat::SplitCommandLine(self.c_str()).empty());
}

struct SpawnRecord {
    std::string path;
    std::vector<std::string> argv;
    int result = 0;
};

// Stands in for a real start: 0 reports success and an errno value reports failure. The pid is a
// fixed number that the test can recognise.
int RecordSpawn(const std::string& path, const std::vector<std::string>& argv, int* pid, void* user)
{
    auto* r = static_cast<SpawnRecord*>(user);
    r->path = path;
    r->argv = argv;
    *pid = 4242;
    return r->result;
}

TEST(CreateProcess, PassesTheArgumentVectorWithoutAShell)
{
    SpawnRecord record;
    auto previous = mvcompat::SetSpawnFunction(&RecordSpawn, &record);
    // CreateProcessA takes a writable command line, hence an array. The semicolon and spaces would
    // break the argument apart if a shell read it.
    char line[] = "FindLauncher.exe /NoPatch \"/X=a;rm -rf b\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA("tools\\FindLauncher.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The path comes from the first parameter with its backslashes turned round, while argv[0] is
    // the first word of the command line and keeps no directory.
    EXPECT_EQ(record.path, "tools/FindLauncher.exe");
    EXPECT_EQ(record.argv, (std::vector<std::string>{"FindLauncher.exe", "/NoPatch", "/X=a;rm -rf b"}));
    EXPECT_EQ(pi.dwProcessId, 4242u);
    // A start yields a process id but no handle, so callers have nothing to wait on.
    EXPECT_EQ(pi.hProcess, nullptr);

    record.result = ENOENT;
    EXPECT_FALSE(CreateProcessA("FindLauncher.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    si.cb = 0;  // the record must carry its size
    // The record still returns ENOENT, so getting ERROR_INVALID_PARAMETER shows that the size is
    // checked before the spawn result counts.
    EXPECT_FALSE(CreateProcessA("FindLauncher.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    mvcompat::SetSpawnFunction(previous, nullptr);
}

TEST(CreateProcess, RealStartAndMissingProgram)
{
    // A program in the working directory is found there, as on Windows.
    {
        // The inner block closes the stream before the start: the text must be flushed, and Linux
        // refuses to execute a file still open for writing.
        std::ofstream script("marker.sh");
        script << "#!/bin/sh\necho \"$1\" > started.txt\n";
    }
    chmod("marker.sh", 0755);
    // Output left from an earlier run would satisfy the loop below at once.
    unlink("started.txt");
    char line[] = "marker.sh \"two words\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // With no application name, the program is taken from the first word of the command line.
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    std::string got;
    // The script runs alongside the test, so its output is polled, 400 tries of 5 ms or about 2
    // seconds. The shell creates the file before echo fills it, so an empty read means try again.
    for (int i = 0; i < 400 && got.empty(); ++i) {
        std::ifstream in("started.txt");
        std::getline(in, got);
        if (got.empty())
            usleep(5000);
    }
    EXPECT_EQ(got, "two words");

    char missing[] = "NoSuchLauncher.exe";
    EXPECT_FALSE(CreateProcessA("NoSuchLauncher.exe", missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    DWORD error = GetLastError();
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of this
    // pointer, hence the cast. The caller owns the text and frees it with LocalFree.
    LPSTR text = nullptr;
    ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
    LocalFree(text);
}

TEST(ProcessInfo, ModulePathAndDirectoryWithTruncation)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[0], '/');
    char small[4];
    // A truncated path returns the buffer size, 4, and leaves three characters and the terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[3], '\0');

    char cwd[MAX_PATH];
    DWORD len = GetCurrentDirectoryA(MAX_PATH, cwd);
    ASSERT_GT(len, 0u);
    // On success the length excludes the terminator, but the size needed includes it: /tmp gives
    // 4, then 5.
    EXPECT_EQ(GetCurrentDirectoryA(2, small), len + 1);  // too small: the size needed
}

TEST(ProcessInfo, ErrorModeAndLibrariesAreRecorded)
{
    // The mode belongs to the whole process, so the old value is restored below.
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX));
    SetErrorMode(old);
    HMODULE rich = LoadLibraryA("Riched20.dll");
    ASSERT_NE(rich, nullptr);
    // The name is loaded, counted and counted again in three different spellings, so the lookup
    // must ignore case.
    EXPECT_EQ(mvcompat::LoadedLibraryCount("RICHED20.DLL"), 1);
    EXPECT_TRUE(FreeLibrary(rich));
    EXPECT_EQ(mvcompat::LoadedLibraryCount("riched20.dll"), 0);
    EXPECT_EQ(LoadLibraryA("other.dll"), nullptr);
}

TEST(ShellExecute, OpensOnlyWebAddressesThroughXdgOpen)
{
    SpawnRecord record;
    auto previous = mvcompat::SetSpawnFunction(&RecordSpawn, &record);
    // ShellExecute reports success as a value above 32, packed into a handle type.
    EXPECT_GT(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", "https://support.example/ask", nullptr,
                                                         nullptr, SW_SHOWNORMAL)),
              32u);
    EXPECT_EQ(record.argv, (std::vector<std::string>{"xdg-open", "https://support.example/ask"}));
    // Cleared so that an empty list afterwards proves the refused path never reached the spawn
    // function.
    record.argv.clear();
    EXPECT_LE(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", "/bin/sh", nullptr, nullptr, 1)), 32u);
    EXPECT_TRUE(record.argv.empty());
    mvcompat::SetSpawnFunction(previous, nullptr);
}

}  // namespace
