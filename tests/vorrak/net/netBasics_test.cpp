/*
 * Tests the small parts around the network session: address parsing and formatting, the
 * pass-through encryptor and its digest, the null key exchanger, the command thread and the stream
 * log. In most thread tests, commands are registered, the thread is created and work is queued;
 * handlers run on the worker and post results, which the test collects by polling with a limit.
 * The log test works on real files in a temporary directory that its fixture makes and removes.
 */
#include "support/vorrak_support.h"
#include "vorrak/net/netSession.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/net/thrCommandThread.h"
#include "compat/win32/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using vortest::Bytes;

namespace {

TEST(NetSocket, AddressTexts)
{
    // A port of 0 is left out of the text.
    EXPECT_EQ(netSocket::FormatAddress(netSocket::MakeAddress(0x0A000005, 0)), "10.0.0.5");
    EXPECT_EQ(netSocket::FormatAddress(netSocket::MakeAddress(0x0A000005, 7000)), "10.0.0.5:7000");
    sockaddr_in a{};
    // The number ends at the first character that is not a digit, so 80x gives port 80. A text
    // with no port at all is an error.
    ASSERT_EQ(netSocket::ParseHostPort("127.0.0.1:80x", false, a), 0);
    EXPECT_EQ(ntohs(a.sin_port), 80);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);
    EXPECT_EQ(netSocket::ParseHostPort("127.0.0.1", false, a), -1);
    // This address is all one bits, the same value inet_addr returns for an error, so it needs a
    // choice by the caller: true refuses it and false accepts it.
    EXPECT_EQ(netSocket::ResolveAddress("255.255.255.255", 1, true, a), -1);
    ASSERT_EQ(netSocket::ResolveAddress("255.255.255.255", 1, false, a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, 0xFFFFFFFFu);
    // The answer is in host byte order, unlike the sockaddr_in fields above, so no ntohl is
    // needed.
    EXPECT_EQ(netSocket::ResolveHost("127.0.0.1"), 0x7F000001);
    EXPECT_EQ(netSocket::ResolveHost("localhost"), 0x7F000001);
    const sockaddr_in any = netSocket::AnyAddress();
    EXPECT_EQ(any.sin_addr.s_addr, 0u);
    EXPECT_EQ(any.sin_port, 0);
}

TEST(NetPassThroughEncryptor, CopiesAndDigests)
{
    netPassThroughEncryptor e;
    const uint8_t input[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t* block = new uint8_t[4];
    uint32_t size = 4;
    // Ten bytes do not fit in four. With the last argument false the call answers 2 and leaves the
    // size alone; with true it makes room and sets the size to 10.
    EXPECT_EQ(e.Encrypt(block, size, input, 10, false), 2);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(e.Encrypt(block, size, input, 10, true), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(Bytes(block, block + 10), Bytes(input, input + 10));
    // The growing call may have replaced the block, so the pointer is deleted as it stands now.
    delete[] block;
    // Standard Adler-32 starts at 1 and would give 1 for no bytes; this digest answers 0.
    EXPECT_EQ(e.PlainDigest(input, 0), 0u) << "not 1";
    const char text[] = "Wikipedia";
    EXPECT_EQ(e.KeyedDigest(reinterpret_cast<const uint8_t*>(text), 9), 0x11E60398u);
    EXPECT_TRUE(e.CheckPlainDigest(reinterpret_cast<const uint8_t*>(text), 9, 0x11E60398u));
}

// Adler-32 keeps two sums modulo 65521, the low one starting at 1. For "abc" the low sum runs 98,
// 196, 295 (0x127), and the high sum adds these up to 589 (0x24D), which gives 0x024D0127.
TEST(NetPassThroughEncryptor, AdlerOverPublishedVectors)
{
    struct Case {
        const char* text;
        uint32_t adler;
    } cases[] = {{"a", 0x00620062u},
                 {"abc", 0x024D0127u},
                 {"message digest", 0x29750586u},
                 {"abcdefghijklmnopqrstuvwxyz", 0x90860B20u},
                 {"Wikipedia", 0x11E60398u}};
    netPassThroughEncryptor e;
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.text);
        const auto n = uint32_t(strlen(c.text));
        EXPECT_EQ(netPassThroughEncryptor::Adler32(bytes, n), c.adler) << c.text;
        EXPECT_TRUE(e.CheckPlainDigest(bytes, n, c.adler)) << c.text;
        // Changes the lowest bit of the upper sum, so a check that compared just the lower half
        // would wrongly pass.
        EXPECT_FALSE(e.CheckPlainDigest(bytes, n, c.adler ^ 0x10000u)) << c.text;
    }
}

TEST(NetNullKeyExchanger, Answers)
{
    netNullKeyExchanger k;
    std::string key;
    // Neither key call works until SetPrimeAndGenerator succeeds. An attempt that fails on a zero
    // length leaves the exchanger unset, so a later one can still succeed; after that, setting it
    // again is refused.
    EXPECT_EQ(k.ComputeSharedKey(nullptr, 0, key), netKeyNotInitialised);
    uint8_t out[8];
    uint32_t size = 8;
    EXPECT_EQ(k.GetPublicKey(out, size), netKeyNotInitialised);
    const uint8_t prime[] = {1, 2, 3}, generator[] = {5};
    EXPECT_EQ(k.SetPrimeAndGenerator(prime, 0, generator, 1), netKeyNoPrime);
    EXPECT_EQ(k.SetPrimeAndGenerator(prime, 3, generator, 0), netKeyNoGenerator);
    EXPECT_EQ(k.SetPrimeAndGenerator(prime, 3, generator, 1), netKeyOk);
    EXPECT_EQ(k.SetPrimeAndGenerator(prime, 3, generator, 1), netKeyAlreadyInitialised);
    // The size goes in as the room available, and the public key needs eight bytes, so seven are
    // refused.
    size = 7;
    EXPECT_EQ(k.GetPublicKey(out, size), netKeyOutputTooSmall);
    size = 8;
    EXPECT_EQ(k.GetPublicKey(out, size), netKeyOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "ZANOVI47");
    EXPECT_EQ(k.ComputeSharedKey(nullptr, 0, key), netKeyOk);
    EXPECT_EQ(key, "GRISNOL!");
    // The copy has the prime without a SetPrimeAndGenerator call of its own.
    netNullKeyExchanger copy(k);
    uint8_t p[3];
    size = 3;
    EXPECT_EQ(copy.GetPrime(p, size), netKeyOk);
    EXPECT_EQ(Bytes(p, p + 3), (Bytes{1, 2, 3}));
}

// Atomic because the test thread sets it while the worker reads it.
std::atomic<bool> g_release{false};
std::atomic<int> g_ran{0};

// Keeps the worker inside a command until the test sets g_release, so that Stop meets a thread
// that cannot react.
int32_t Stuck(thrCommandThread*, uintptr_t)
{
    while (!g_release)
        usleep(1000);
    return 0;
}

// Answers in two ways: a posted result of code 7 with the doubled argument, then the argument
// itself as return value, which the thread keeps as its last result.
int32_t Double(thrCommandThread* t, uintptr_t argument)
{
    ++g_ran;
    t->PostResult(7, argument * 2);
    return int32_t(argument);
}

TEST(ThrCommandThread, UnknownCommandsAndResults)
{
    thrCommandThread thread;
    thread.RegisterCommand(1, &Double);
    thread.Create(false);
    g_ran = 0;
    // Nothing is registered under 99. It is queued first to show that it does not keep the worker
    // from command 1.
    thread.QueueCommand(99, 0);
    thread.QueueCommand(1, 21);
    int32_t code = -1;
    uintptr_t value = 0;
    // At most 5000 pauses of about 1 ms, so a missing result fails the checks below instead of
    // hanging the test.
    for (int i = 0; i < 5000 && !thread.PopResult(code, value); ++i)
        usleep(1000);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(value, 42u);
    // The result is posted from inside the command, before its return value is kept.
    for (int i = 0; i < 5000 && thread.GetLastResult() != 21; ++i)
        usleep(1000);
    EXPECT_EQ(thread.GetLastResult(), 21) << "the command after the unknown one still ran";
    // With the queue empty, PopResult returns false and also sets the code to 0.
    EXPECT_FALSE(thread.PopResult(code, value));
    EXPECT_EQ(code, 0);
    // Queued again with nothing behind it, so that no later command replaces the -1 it leaves as
    // last result.
    thread.QueueCommand(99, 0);
    for (int i = 0; i < 5000 && thread.GetLastResult() != -1; ++i)
        usleep(1000);
    EXPECT_EQ(thread.GetLastResult(), -1);
    EXPECT_EQ(thread.Stop(1000), 0);
}

TEST(ThrCommandThread, StopGivesUpAfterItsTimeOutButTheObjectWaits)
{
    g_release = false;
    {
        thrCommandThread thread;
        thread.RegisterCommand(1, &Stuck);
        thread.Create(false);
        thread.QueueCommand(1, 0);
        // Gives the worker time to enter Stuck; without the pause, Stop could reach it before the
        // command began.
        usleep(200000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(thread.Stop(1000), -1);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Stop must have waited the 1000 ms it was given and at least 50 ms more.
        EXPECT_GE(ms, 1050);
        // The worker stays stuck until released: a generous bound shows the
        // stop gave up on it rather than waiting.
        EXPECT_LT(ms, 30000);
        // Must come before the closing brace, or the destructor would wait for a worker that never
        // leaves Stuck.
        g_release = true;
    }  // the destructor waits for the worker
    SUCCEED();
}

// The voice threads hand heap records through the data word: it must hold a
// whole pointer both ways, above 4 GiB included.
struct HeapRecord {
    uint8_t length;
    uint8_t* bytes;
};

int32_t EchoRecord(thrCommandThread* t, uintptr_t argument)
{
    auto* record = reinterpret_cast<HeapRecord*>(argument);
    record->bytes[0] = record->length;
    t->PostResult(4, argument);
    return 0;
}

TEST(ThrCommandThread, DataWordsHoldWholePointers)
{
    thrCommandThread thread;
    thread.RegisterCommand(1, &EchoRecord);
    thread.RegisterCommand(2, &Double);
    thread.Create(false);
    // The worker borrows the record and its one-byte array; the test deletes both after the
    // pointer has come back.
    auto* record = new HeapRecord{17, new uint8_t[1]{0}};
    thread.QueueCommand(1, reinterpret_cast<uintptr_t>(record));
    int32_t code = 0;
    uintptr_t value = 0;
    for (int i = 0; i < 10000 && !thread.PopResult(code, value); ++i)
        usleep(1000);
    ASSERT_EQ(code, 4);
    ASSERT_EQ(value, reinterpret_cast<uintptr_t>(record));
    auto* back = reinterpret_cast<HeapRecord*>(value);
    EXPECT_EQ(back->bytes[0], 17);
    delete[] back->bytes;
    delete back;
    if constexpr (sizeof(uintptr_t) == 8) {
        // The shift gives 0x1234567890, which a cut to 32 bits would turn into 0x34567890. The
        // value is compared and not used as an address.
        const uintptr_t high = uintptr_t(0x123456789ull) << 4;
        thread.PostResult(9, high);
        ASSERT_TRUE(thread.PopResult(code, value));
        EXPECT_EQ(value, high);
    }
    EXPECT_EQ(thread.Stop(1000), 0);
}

TEST(ThrCommandThread, TakeResultsOfOneKindKeepsTheOthersInOrder)
{
    thrCommandThread thread;   // never started: the queue alone
    // The three results of code 4 stand between the others, so taking them has to close gaps in
    // the queue without reordering codes 1, 2 and 3.
    const std::pair<int32_t, uintptr_t> posted[] = {{1, 10}, {4, 11}, {2, 12}, {4, 13}, {3, 14}, {4, 15}};
    for (const auto& p : posted)
        thread.PostResult(p.first, p.second);
    std::vector<uintptr_t> taken;
    EXPECT_EQ(thread.TakeResults(4, taken), 3);
    EXPECT_EQ(taken, (std::vector<uintptr_t>{11, 13, 15}));
    EXPECT_EQ(thread.TakeResults(4, taken), 0);
    std::vector<std::pair<int32_t, uintptr_t>> rest;
    int32_t code = 0;
    uintptr_t value = 0;
    while (thread.PopResult(code, value))
        rest.push_back({code, value});
    EXPECT_EQ(rest, (std::vector<std::pair<int32_t, uintptr_t>>{{1, 10}, {2, 12}, {3, 14}}));
}

// A derived thread waits on the base's command and stop events beside one
// of its own, as the voice threads do.
class WaitingThread : public thrCommandThread {
public:
    thrKernelEvent own{false, false};
    std::atomic<int> ownSignals{0};
    int Run() override
    {
        // When several events are set, Win32 reports the lowest index, so a stop goes ahead of
        // commands, and commands ahead of the thread's own event.
        const HANDLE handles[3] = {StopEvent().GetHandle(), CommandEvent().GetHandle(), own.GetHandle()};
        for (;;) {
            // A time-out after one second matches none of the cases below, so the loop waits
            // again.
            const DWORD r = WaitForMultipleObjects(3, handles, FALSE, 1000);
            if (r == WAIT_OBJECT_0)
                return 0;
            if (r == WAIT_OBJECT_0 + 1)
                ProcessCommands();
            else if (r == WAIT_OBJECT_0 + 2)
                ++ownSignals;
        }
    }
};

TEST(ThrCommandThread, DerivedThreadsWaitOnTheBaseEvents)
{
    WaitingThread thread;
    thread.RegisterCommand(1, &Double);
    thread.Create(false);
    thread.own.Set();
    thread.QueueCommand(1, 5);
    int32_t code = 0;
    uintptr_t value = 0;
    for (int i = 0; i < 10000 && !thread.PopResult(code, value); ++i)
        usleep(1000);
    EXPECT_EQ(value, 10u);
    for (int i = 0; i < 10000 && thread.ownSignals.load() == 0; ++i)
        usleep(1000);
    // One Set must count once; an event that stayed set after the wait would keep raising the
    // count.
    EXPECT_EQ(thread.ownSignals.load(), 1);
    // Stop has to come before the scope ends: the members of WaitingThread are destroyed ahead of
    // its base, so the worker must leave Run while its own event still exists.
    EXPECT_EQ(thread.Stop(5000), 0);
}

class StreamLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the name has to be a writable array. With no
        // leading path, the directory is made under the current one.
        char name[] = "streamlog_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }
    // A file that cannot be opened reads as empty text, and binary mode keeps the packet's bytes
    // as they were written.
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST_F(StreamLogTest, TheFirstReceivedPacketOpensTheLog)
{
    vortest::FakeClock clock;
    const std::string path = dir + "/net_streams.log";
    auto* pipe = new vortest::PipeConnection;
    pipe->SetStreamLog(true);
    pipe->SetStreamLogName(path);
    {
        // Destroyed at the closing brace, so the check after it covers both naming a log and
        // dropping the connection without traffic.
        vortest::PipeConnection unused;
        unused.SetStreamLog(true);
        unused.SetStreamLogName(dir + "/never.log");
    }
    EXPECT_NE(access((dir + "/never.log").c_str(), F_OK), 0) << "no traffic, no file";
    netSession s(pipe);
    // A keep-alive: 24 bytes with channel 255 at byte 12 and zeros elsewhere.
    Bytes keepAlive(24, 0);
    keepAlive[12] = 255;
    pipe->inbox.push_back(keepAlive);
    msgBuffer m;
    pipe->ReceiveLogged(m);
    // The packet text is built from iterators, so its zero bytes stay in the string instead of
    // ending it.
    const std::string expected = std::string("Network stream logging started.\n") + "Message received:" +
                                 std::string(keepAlive.begin(), keepAlive.end()) + "\n";
    EXPECT_EQ(Read(path), expected);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "for the owner only";

    // A link at the log's name is never followed.
    const std::string target = dir + "/elsewhere";
    const std::string link = dir + "/linked.log";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    vortest::ReportLog reports;
    vortest::PipeConnection other;
    other.SetStreamLog(true);
    other.SetStreamLogName(link);
    other.inbox.push_back(keepAlive);
    // The packet arrives, but the log is not written through the link: the target keeps its text
    // and a report is made.
    other.ReceiveLogged(m);
    EXPECT_EQ(Read(target), "keep");
    EXPECT_FALSE(reports.messages.empty());
}

}  // namespace
