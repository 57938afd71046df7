// The game client's connection and glue against a lying game server: the
// loopback server of tests/support, after a valid handshake, plays one
// hostile case each. Every case is bounded in messages and in frames, and
// checks counts: the calls a frame hands to the scripts, the reports made,
// the texts inflated, the groups taken.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "client/mv/mvmain/mvmain.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/util/compress.h"

#include "client/mv/gameclient/script_fixture.h"
#include "support/game_reports.h"
#include "support/loopback_game_server.h"
#include "support/python_test_support.h"
#include "support/scratch.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\nleak:libstdc++.so\nleak:libboost_python\nleak:libdbus-1.so\n";
}

namespace {

using Morvane::DataBuffer;
using Morvane::GameClient;
using Morvane::GameClientNetManager;
using Morvane::testnet::Bytes;
using Morvane::testnet::LoopbackGameServer;

class HostileServer : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        Morvane::InitApp();
        client = GameClient::Get();
        ASSERT_NE(client, nullptr);
        reports = std::make_unique<mvtest::GameReports>();
        NewGlobals();
        StandInEntityManager();
        ASSERT_TRUE(Morvane::EntityManager::Create());
        Exec("import mvmain\ngc = mvmain.GetGameClient()\ngc.InitializeMethodNameLookup({'Tick': 13})");
    }
    void TearDown() override
    {
        net.reset();
        Morvane::EntityManager::Destroy();
        reports.reset();
        Morvane::ShutdownApp();
        RemoveStandInEntityManager();
        DropGlobals();
    }
    // One frame's connection step; the calls it queued for the scripts.
    std::size_t Frame()
    {
        net->Process();
        const std::size_t calls = std::stoul(Eval("len([c for c in em.calls if c[1] == 'Recv_Tick'])"));
        return calls;
    }
    // The network clock, when there is one, moves by step each frame.
    bool RunUntil(LoopbackGameServer& server, const std::function<bool()>& done,
                  Morvane::testnet::ManualClock* clock = nullptr, double step = 0.05)
    {
        for (int i = 0; i < 20000; ++i) {
            net->Process();
            server.Pump();
            if (done())
                return true;
            if (clock)
                clock->Advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool Saw(const std::string& name) { return Eval("any(c[1] == '" + name + "' for c in em.calls)") == "True"; }
    // Connects over the stream (mode 0) or datagrams with the stream behind
    // them (mode 1), the lite cipher with the key exchange.
    bool Start(LoopbackGameServer& server, std::uint32_t mode = 0)
    {
        net = std::make_unique<GameClientNetManager>(client);
        net->StartHelperThread();
        return net->Connect(mode, 2, 0x7F000001, mode == 1 ? server.datagramPort : 0, server.listener.address.HostPort(),
                            0);
    }
    bool Connected(LoopbackGameServer& server)
    {
        if (!Start(server))
            return false;
        if (!RunUntil(server, [&] { return net->IsConnected() && server.HasSession(); }))
            return false;
        Exec("em.calls.clear()");
        return true;
    }
    DataBuffer Args(const std::string& expression)
    {
        DataBuffer out;
        PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        EXPECT_TRUE(value && Morvane::PythonSerialize::Put(out, value, 'O', nullptr)) << expression;
        Py_XDECREF(value);
        return out;
    }

    GameClient* client = nullptr;
    std::unique_ptr<mvtest::GameReports> reports;
    std::unique_ptr<GameClientNetManager> net;
};

// Batches of method calls back to back: no frame hands the scripts more
// than its budget, and every call arrives once, in order.
TEST_F(HostileServer, SustainedBatchesAreTakenAtABoundedRatePerFrame)
{
    LoopbackGameServer server;
    ASSERT_TRUE(Connected(server));
    constexpr int kBatches = 24, kEntries = 1000;
    for (int b = 0; b < kBatches; ++b) {
        Morvane::ServerMethodCallBatchMessage batch;
        for (int e = 0; e < kEntries; ++e) {
            Morvane::MethodCallEntry& entry = batch.calls.emplace_back();
            entry.entityId = 6;
            entry.methodId = 13;
            DataBuffer arguments = Args("(" + std::to_string(b * kEntries + e) + ",)");
            entry.arguments.Swap(arguments);
        }
        server.Send(batch);
    }
    std::size_t total = 0, largest = 0;
    bool inOrder = true;
    for (int frame = 0; frame < 20000 && total < std::size_t(kBatches * kEntries); ++frame) {
        const std::size_t calls = Frame();
        largest = std::max(largest, calls);
        if (calls) {
            inOrder = inOrder && Eval("[c[2][0] for c in em.calls] == list(range(" + std::to_string(total) + ", " +
                                      std::to_string(total + calls) + "))") == "True";
            Exec("em.calls.clear()");
        }
        total += calls;
        server.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(total, std::size_t(kBatches * kEntries));
    EXPECT_LE(largest, Morvane::ClientNetManager::kResponsesPerFrame);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(reports->Take(), std::vector<std::string>{});
}

// Calls a script method cannot carry, each with a name of its own: the first
// few are reported, then the session is closed as a broken peer's.
TEST_F(HostileServer, RefusedCallsPastTheFirstFewCloseTheSession)
{
    struct Row {
        const char* name;
        bool badName;
    };
    const Row rows[] = {{"names that vary", true}, {"arguments that do not unpack", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackGameServer server;
        ASSERT_TRUE(Connected(server));
        constexpr int kCalls = 200;
        for (int i = 0; i < kCalls; ++i) {
            Morvane::ServerMethodCallMessage call(2);
            call.SetRawSubtype(2);
            call.entityId = 6;
            call.methodName = row.badName ? "bad name " + std::to_string(i) : "Tick";
            DataBuffer arguments = row.badName ? Args("()") : Args("[" + std::to_string(i) + "]");
            call.arguments.Swap(arguments);
            server.Send(call);
        }
        ASSERT_TRUE(RunUntil(server, [&] { return Saw("GameOnDisconnect"); }));
        const std::vector<std::string> lines = reports->Take();
        EXPECT_EQ(lines.size(), std::size_t(GameClientNetManager::kRefusedCallsPerSession));
        if (!lines.empty())
            EXPECT_EQ(lines.front(), row.badName ? "4 Morvane::GameClientNetManager::AddMethodCall: Invalid method "
                                                   "name \"bad name 0\" for entity 6"
                                                 : "4 Morvane::GameClientNetManager::AddMethodCall: Unable to unpack "
                                                   "args for methodName=Tick");
        EXPECT_FALSE(net->IsConnected());
        net.reset();
        Exec("em.calls.clear()");
    }
}

// Compressed texts of 16 MiB - 1 each in one batch: the first inflates, the
// rest are refused with the unpack report.
TEST_F(HostileServer, CompressedTextsOfOneBatchInflateWithinOneAllowance)
{
    LoopbackGameServer server;
    ASSERT_TRUE(Connected(server));
    const std::string text(Morvane::PythonSerialize::kMaxInflatedString - 1, 'A');
    DataBuffer block;
    ASSERT_TRUE(Morvane::CompressBuffer(block, text.data(), uint32_t(text.size()), 1));
    Morvane::ServerMethodCallBatchMessage batch;
    for (int e = 0; e < 3; ++e) {
        Morvane::MethodCallEntry& entry = batch.calls.emplace_back();
        entry.entityId = 6;
        entry.methodName = "Bomb";
        for (std::uint8_t b : {std::uint8_t('O'), std::uint8_t(0x81), std::uint8_t(0x52)})
            entry.arguments.AppendByte(b);
        for (int i = 0; i < 4; ++i)
            entry.arguments.AppendByte(std::uint8_t(block.GetLength() >> (8 * i)));
        entry.arguments.Write(block.GetData(), block.GetLength());
        entry.arguments.AppendByte('f');
    }
    server.Send(batch);
    ASSERT_TRUE(RunUntil(server, [&] { return reports->list.size() >= 2; }));
    EXPECT_EQ(Eval("[(c[1], len(c[2][0])) for c in em.calls]"), "[('Recv_Bomb', 16777215)]");
    EXPECT_EQ(reports->Take(),
              std::vector<std::string>(2, "4 Morvane::GameClientNetManager::AddMethodCall: Unable to unpack args for "
                                          "methodName=Bomb"));
}

// A key offer over a group below 512 bits fails the connect, over the
// stream and over datagrams (which then fall back to the stream).
TEST_F(HostileServer, AGroupBelow512BitsFailsTheConnect)
{
    struct Row {
        const char* name;
        std::uint32_t mode;
        int bits;
    };
    const Row rows[] = {{"stream, 64 bits", 0, 64}, {"datagrams, 256 bits", 1, 256}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The datagram side gives up after its negotiation time on this clock.
        Morvane::testnet::ManualClock clock;
        LoopbackGameServer server(2, Morvane::testnet::PrimeBytes(row.bits));
        ASSERT_TRUE(Start(server, row.mode));
        ASSERT_TRUE(RunUntil(server, [&] { return Saw("GameOnConnectFail"); }, &clock));
        EXPECT_FALSE(net->IsConnected());
        EXPECT_FALSE(Saw("GameOnConnect"));
        bool refused = false;
        for (const mvtest::GameReport& r : reports->list)
            refused = refused || r.message == "set prime and generator in key exchanger failed - bad prime?";
        EXPECT_TRUE(refused);
        reports->Clear();
        net.reset();
        Exec("em.calls.clear()");
    }
}

}  // namespace
