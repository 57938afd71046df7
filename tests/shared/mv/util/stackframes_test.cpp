#include "shared/mv/util/stackframes.h"

#include "compat/dbghelp/dbghelp.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// Exported probe functions, so the symbol look-up has names to find.
extern "C" __attribute__((noinline, used)) int MvStackProbeLeaf(uintptr_t* frames, int capacity, int skip)
{
    int n = Morvane::CaptureStackFrames(skip, nullptr, frames, capacity);
    asm volatile("" ::: "memory");
    return n;
}

extern "C" __attribute__((noinline, used)) int MvStackProbeOuter(uintptr_t* frames, int capacity, int skip)
{
    int n = MvStackProbeLeaf(frames, capacity, skip);
    asm volatile("" ::: "memory");
    return n + 0;
}

namespace mvprobe {
struct Widget {
    __attribute__((noinline, used)) int Method(int a, const char* b) const { return a + (b ? 1 : 0); }
};
template <typename T>
__attribute__((noinline, used)) T Twice(T value)
{
    return value + value;
}
template int Twice<int>(int);
}  // namespace mvprobe

namespace {

std::string Format(const uintptr_t* frames, int count, size_t size = 4096)
{
    std::string out(size, '\x7f');
    int n = Morvane::FormatStackFrames(out.data(), size, frames, count);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(out.c_str()));
    return out.c_str();
}

TEST(CaptureStackFrames, StartsAtTheCallerAndSkips)
{
    uintptr_t frames[8];
    int n = MvStackProbeOuter(frames, 8, 0);
    ASSERT_GE(n, 3);
    // The first address lies in the function that called CaptureStackFrames.
    std::string first = Format(frames, 1);
    EXPECT_NE(first.find("MvStackProbeLeaf + "), std::string::npos) << first;
    std::string second = Format(frames + 1, 1);
    EXPECT_NE(second.find("MvStackProbeOuter + "), std::string::npos) << second;

    uintptr_t skipped[8];
    int m = MvStackProbeOuter(skipped, 8, 1);
    ASSERT_GE(m, 2);
    EXPECT_NE(Format(skipped, 1).find("MvStackProbeOuter + "), std::string::npos);
}

TEST(CaptureStackFrames, ZeroFillsTheCapacityAndRespectsIt)
{
    uintptr_t frames[6];
    std::memset(frames, 0xAB, sizeof frames);
    int n = MvStackProbeOuter(frames, 2, 0);
    EXPECT_EQ(n, 2);
    EXPECT_NE(frames[0], 0u);
    EXPECT_NE(frames[1], 0u);
    EXPECT_EQ(frames[2], 0xABABABABABABABABull);

    std::memset(frames, 0xAB, sizeof frames);
    n = MvStackProbeOuter(frames, 6, 100000);
    EXPECT_EQ(n, 0);
    for (uintptr_t f : frames)
        EXPECT_EQ(f, 0u);
    EXPECT_EQ(Morvane::CaptureStackFrames(0, nullptr, frames, 0), 0);
}

// A hand-built frame chain: {next frame, return address} records.
TEST(CaptureStackFrames, ContextWalkStopsAtBadFrames)
{
    alignas(16) static uintptr_t stack[4096];
    auto at = [](int index) { return reinterpret_cast<uintptr_t>(&stack[index]); };
    const uintptr_t ip = 0x1111;

    // Three linked frames, then a link that goes backwards.
    stack[100] = at(200);
    stack[101] = 0xA1;
    stack[200] = at(300);
    stack[201] = 0xA2;
    stack[300] = at(50);
    stack[301] = 0xA3;
    Morvane::StackContext context{ip, at(100)};
    uintptr_t frames[8];
    ASSERT_EQ(Morvane::CaptureStackFrames(0, &context, frames, 8), 4);
    EXPECT_EQ(frames[0], ip);
    EXPECT_EQ(frames[1], 0xA1u);
    EXPECT_EQ(frames[3], 0xA3u);
    EXPECT_EQ(frames[4], 0u);

    // The instruction pointer counts as one skipped frame.
    ASSERT_EQ(Morvane::CaptureStackFrames(2, &context, frames, 8), 2);
    EXPECT_EQ(frames[0], 0xA2u);

    // A link more than 8192 bytes up ends the walk after that frame.
    stack[300] = at(300 + 8192 / sizeof(uintptr_t) + 1);
    EXPECT_EQ(Morvane::CaptureStackFrames(0, &context, frames, 8), 4);

    // A frame address at or below 65536 stores nothing beyond the pointer.
    Morvane::StackContext low{ip, 65536};
    EXPECT_EQ(Morvane::CaptureStackFrames(0, &low, frames, 8), 1);

    // An unmapped frame is read through a checked copy and ends the walk.
    long page = sysconf(_SC_PAGESIZE);
    void* gone = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    munmap(gone, page);
    Morvane::StackContext bad{ip, reinterpret_cast<uintptr_t>(gone)};
    EXPECT_EQ(Morvane::CaptureStackFrames(0, &bad, frames, 8), 1);
}

TEST(FormatStackFrames, OneTextPerAddressAtPointerWidth)
{
    uintptr_t frames[2] = {reinterpret_cast<uintptr_t>(&MvStackProbeLeaf), 0x1000};
    std::string text = Format(frames, 2);
    char expected[128];
    std::snprintf(expected, sizeof expected, "0x%016llX ", static_cast<unsigned long long>(frames[0]));
    ASSERT_EQ(text.substr(0, 19), expected);
    // Module file name only, the symbol at zero displacement, then the
    // unmapped address.
    std::string rest = text.substr(19);
    const std::string firstLine = rest.substr(0, rest.find("\r\n"));
    EXPECT_EQ(firstLine.find('\\'), std::string::npos);
    EXPECT_EQ(firstLine.find('/'), std::string::npos);
    EXPECT_NE(rest.find("test_shared_mv_util: MvStackProbeLeaf\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0x0000000000001000 <unknown module>: <unknown symbol>\r\n"), std::string::npos) << text;
}

// The system's line tool reads this whole program's tables, which a busy
// machine can make slower than the product's limit; a program that gave up
// once never asks again, so this one waits for its answer.
[[maybe_unused]] const bool kPatientLineLookups = [] {
    mvcompat::SetLineLookupTimeout(600000);
    return true;
}();

// The line under an address comes from the program's debug information: the
// probe's entry lies on the lines of its definition (16 to 18 of this file).
TEST(FormatStackFrames, SourceLinesFollowTheSymbol)
{
    if (!mvcompat::ImageHasLineTables("/proc/self/exe")) {
        // A build without debug information has no lines to show.
        uintptr_t frames[1] = {reinterpret_cast<uintptr_t>(&MvStackProbeLeaf)};
        EXPECT_EQ(Format(frames, 1).find("stackframes_test.cpp("), std::string::npos);
        GTEST_SKIP() << "this build has no line tables";
    }
    uintptr_t frames[1] = {reinterpret_cast<uintptr_t>(&MvStackProbeLeaf)};
    std::string text = Format(frames, 1);
    const size_t at = text.find("stackframes_test.cpp(");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("MvStackProbeLeaf\r\n  "), std::string::npos) << text;
    const int line = std::atoi(text.c_str() + at + std::strlen("stackframes_test.cpp("));
    EXPECT_GE(line, 16) << text;
    EXPECT_LE(line, 18) << text;
    EXPECT_EQ(text.substr(text.size() - 3), ")\r\n") << text;
}

// A program started by a path relative to its folder has no full name for
// itself in the loader's list; its lines come all the same. The case runs
// again in a child started so.
TEST(FormatStackFrames, SourceLinesOfAProgramStartedByARelativePath)
{
    if (!mvcompat::ImageHasLineTables("/proc/self/exe"))
        GTEST_SKIP() << "this build has no line tables";
    if (std::getenv("MV_STACK_LINES_CHILD"))
        GTEST_SKIP() << "the child runs the source-line case only";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string path(self, size_t(n));
    const size_t slash = path.rfind('/');
    mvtest::ChildProcess child(std::chrono::seconds(600), std::chrono::seconds(600));
    ASSERT_TRUE(child.Start("./" + path.substr(slash + 1), {"--gtest_filter=FormatStackFrames.SourceLinesFollowTheSymbol"},
                            path.substr(0, slash), {"MV_STACK_LINES_CHILD=1"}));
    EXPECT_EQ(child.Status(), 0) << child.out;
    EXPECT_TRUE(child.OutHas("[  PASSED  ] 1 test.")) << child.out;
}

// C++ names come undecorated: qualified, template arguments kept, no parameters.
TEST(FormatStackFrames, CppNamesWithoutParameterLists)
{
    int (mvprobe::Widget::*method)(int, const char*) const = &mvprobe::Widget::Method;
    void* methodAddress = nullptr;
    std::memcpy(&methodAddress, &method, sizeof methodAddress);
    int (*twice)(int) = &mvprobe::Twice<int>;
    uintptr_t frames[2] = {reinterpret_cast<uintptr_t>(methodAddress), reinterpret_cast<uintptr_t>(twice)};
    std::string text = Format(frames, 2);
    EXPECT_NE(text.find(": mvprobe::Widget::Method\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mvprobe::Twice<int>\r\n"), std::string::npos) << text;
}

TEST(FormatStackFrames, SkipsZeroAddressesAndHandlesNone)
{
    uintptr_t frames[3] = {0, reinterpret_cast<uintptr_t>(&MvStackProbeOuter) + 4, 0};
    std::string text = Format(frames, 3);
    EXPECT_EQ(text.rfind("0x", 0), 0u);
    EXPECT_NE(text.find("MvStackProbeOuter + 4 bytes\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("0x", 2), std::string::npos);

    char out[16] = "untouched";
    EXPECT_EQ(Morvane::FormatStackFrames(out, sizeof out, frames, 0), 0);
    EXPECT_STREQ(out, "");
}

TEST(FormatStackFrames, StopsWithEllipsisWhenTheNextTextDoesNotFit)
{
    uintptr_t frames[3] = {0x1000, 0x2000, 0x3000};
    std::string one = Format(frames, 1);
    // Room for the first text and "..." but not the second text.
    std::string cut = Format(frames, 3, one.size() + 10);
    EXPECT_EQ(cut, one + "...");
    // Not even room for "...".
    EXPECT_EQ(Format(frames, 3, one.size() + 2), one);
}

}  // namespace
