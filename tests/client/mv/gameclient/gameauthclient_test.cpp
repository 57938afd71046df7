// The login client's glue: each event as the script call it queues on the
// current input state, the login ticket, the operations' state checks, and
// the whole conversation with the loopback login server through the real
// login client.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameauthclientmanager.h"
#include "shared/mv/util/errorreport.h"

#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "script_fixture.h"
#include "support/scratch.h"
#include "support/vorrak_login_server.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Morvane::EntityManager;
using Morvane::GameAuthClientManager;

// Both keys come from the same support namespace as the loopback server, whose conversation with
// the client depends on the two ends agreeing.
AuthClientSettings TestKeys()
{
    AuthClientSettings s;
    s.desKeyText = vortest::kTestDesText;
    s.blowfishKeyText = vortest::kTestBlowfishKey;
    return s;
}

// The events can be tested by calling the handlers directly, with no connection at all. Only the
// last test drives the server member, and then client and server take turns on this one thread.
class AuthGlue : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        NewGlobals();
        // The doubled backslashes survive the C++ literal as \n, which Python turns into line
        // breaks when it writes the module. The archive has to exist and be on the path before
        // Create() imports it.
        Exec("import io, os, sys, zipfile, mvmain\n"
             "with zipfile.ZipFile('scripts.zip', 'w') as z:\n"
             "    z.writestr('client/__init__.py', '')\n"
             "    z.writestr('client/entitymanager.py', 'calls = []\\n'\n"
             "               'def AddMethodCall(*record):\\n    calls.append(record)\\n'\n"
             "               'def RunMethods():\\n    pass\\n')\n"
             "sys.path.insert(0, os.path.abspath('scripts.zip'))\n");
        ASSERT_TRUE(EntityManager::Create());
        Exec("import client.entitymanager as em");
    }
    void TearDown() override
    {
        EntityManager::Destroy();
        Exec("sys.path[:] = [p for p in sys.path if not p.endswith('scripts.zip')]\n"
             "for name in [n for n in sys.modules if n == 'client' or n.startswith('client.')]:\n"
             "    del sys.modules[name]\n");
        DropGlobals();
    }
    // The queued calls since the last look, as (entity, name, arguments).
    std::string Calls() { return Queued("(int(c[0]), c[1], c[2])", "c[3] == 0"); }
    // Runs both ends until the condition holds; bounded.
    bool RunUntil(GameAuthClientManager& auth, const std::function<bool()>& done)
    {
        // Neither end runs by itself, so each turn pumps the client, lets the server work, and
        // then checks the condition. With 3000 turns and a sleep of one millisecond each, a
        // condition that stays false fails after at least three seconds.
        for (int i = 0; i < 3000; ++i) {
            auth.Pump();
            server.Process();
            if (done())
                return true;
            usleep(1000);
        }
        return false;
    }
    // This only looks at the list and takes nothing from it, so a Calls() that follows still
    // returns the awaited call together with its arguments.
    bool Saw(const std::string& name) { return Eval("any(c[1] == '" + name + "' for c in em.calls)") == "True"; }

    mvtest::GameReports reports;
    vortest::LoopbackLoginServer server;
};

AuthServerEntry Server(uint8_t id, const uint8_t (&address)[4], uint32_t value1)
{
    AuthServerEntry e;
    e.id = id;
    std::memcpy(&e.address, address, 4);
    e.value1 = value1;
    e.value2 = 1;
    e.value3 = 2;
    e.value4 = 300;
    e.value5 = 65535;
    e.value6 = 255;
    return e;
}

TEST_F(AuthGlue, EachEventQueuesItsScriptCallOnTheInputState)
{
    GameAuthClientManager auth(TestKeys());
    auth.OnConnected(nullptr);
    auth.OnDisconnected();
    // The error code stops here: the script call has no arguments.
    auth.OnConnectionFailed(-4);
    auth.OnLoginFail(3);
    auth.OnBlockedAccount(0xB10C);
    auth.OnServerFail(4);
    auth.OnPlayFail(5);
    auth.OnPlayOk(7, 8, 9);
    auth.OnAccountKicked(6);
    EXPECT_EQ(Calls(), "[(6, 'AuthOnConnected', ()), (6, 'AuthOnDisconnected', ()), (6, 'AuthOnConnectionFailed', ()), "
                       "(6, 'AuthRecvLoginFail', (3,)), (6, 'AuthRecvBlockedAccount', (45324,)), "
                       "(6, 'AuthRecvServerFail', (4,)), (6, 'AuthRecvPlayFail', (5,)), "
                       "(6, 'AuthRecvPlayOk', (7, 8, 9)), (6, 'AuthRecvAccountKicked', (6,))]");

    // Word i holds 0x100 + i. Words 4 to 8 go to the script as 260 to 264, while words 0 and 1 are
    // kept as the ticket and are not part of the call.
    AuthLoginReply reply;
    for (uint32_t i = 0; i < 9; ++i)
        reply.words[i] = 0x100 + i;
    auth.OnLoginOk(&reply);
    EXPECT_EQ(Calls(), "[(6, 'AuthRecvLoginOk', (260, 261, 262, 263, 264))]");
    EXPECT_EQ(auth.GetTicket(0), 0x100u);
    EXPECT_EQ(auth.GetTicket(1), 0x101u);

    // Address bytes in memory order.
    const std::vector<AuthServerEntry> servers = {Server(44, {10, 0, 0, 7}, 1000), Server(2, {192, 168, 1, 255}, 0)};
    // The number comes first here but last in the script call, where 0x42 shows as 66 behind the
    // list. An empty list arrives as [] and not as None.
    auth.OnServerListEx(0x42, &servers);
    const std::vector<AuthServerEntry> none;
    auth.OnServerListEx(0, &none);
    EXPECT_EQ(Calls(), "[(6, 'AuthRecvServerListEx', ([(44, '10.0.0.7', 1000, (1, 2, 300, 65535, 255)), "
                       "(2, '192.168.1.255', 0, (1, 2, 300, 65535, 255))], 66)), "
                       "(6, 'AuthRecvServerListEx', ([], 0))]");

    // UTF-16 texts: a pair joined, a lone surrogate kept; an unreadable text
    // is reported and reaches the scripts empty.
    std::vector<AuthBlockedText> texts(3);
    // Each wchar_t holds one UTF-16 unit. D83D and DE00 together make U+1F600, the four UTF-8
    // bytes F0 9F 98 80 in the expected text. With the closing zero that is seven units, the size
    // allocated below.
    const wchar_t first[] = {L'B', L'a', L'n', L' ', wchar_t(0xD83D), wchar_t(0xDE00), 0};
    const wchar_t second[] = {wchar_t(0xDC00), L'x', 0};
    texts[0].value = 17;
    texts[0].text.reset(new wchar_t[7]);
    std::memcpy(texts[0].text.get(), first, sizeof first);
    texts[1].value = 18;
    texts[1].text.reset(new wchar_t[3]);
    std::memcpy(texts[1].text.get(), second, sizeof second);
    // This entry gets no text at all, so its pointer stays null. It is the one reported as
    // unreadable, and its value 19 still reaches the script.
    texts[2].value = 19;
    auth.OnBlockedAccountMsg(&texts);
    EXPECT_EQ(Calls(), "[(6, 'AuthRecvBlockedAccountMsg', ([(17, 'Ban \xF0\x9F\x98\x80'), (18, '\\udc00x'), (19, '')],))]");
    ASSERT_EQ(reports.list.size(), 1u);
    EXPECT_NE(reports.list[0].message.find("could not be read"), std::string::npos);
    EXPECT_EQ(Eval("type(em.calls)"), "<class 'list'>");

    // Without an entity manager nothing is queued, but the ticket is kept.
    EntityManager::Destroy();
    // New values show that the ticket comes from this second reply and is not left over from the
    // first.
    reply.words[0] = 0xAAAA;
    reply.words[1] = 0xBBBB;
    auth.OnLoginOk(&reply);
    auth.OnServerListEx(1, &servers);
    auth.OnBlockedAccountMsg(&texts);
    auth.OnConnected(nullptr);
    EXPECT_EQ(auth.GetTicket(0), 0xAAAAu);
    EXPECT_EQ(auth.GetTicket(1), 0xBBBBu);
    EXPECT_EQ(Calls(), "[]");
    EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(AuthGlue, OperationsRefusedWhileNotConnected)
{
    GameAuthClientManager auth(TestKeys());
    const struct {
        std::function<bool()> operation;
        const char* report;
    } rows[] = {
        {[&] { return auth.LoginToAuthServer("a", "b", 1, 2); },
         "4 Morvane::GameClient::LoginToAuthServer: LoginToAuthServer - not connected"},
        {[&] { return auth.AuthRequestServerList(); },
         "4 Morvane::GameClient::AuthRequestServerList: AuthRequestSeverList - not connected"},
        {[&] { return auth.AuthSelectServer(3); }, "4 Morvane::GameClient::AuthSelectServer: AuthSelectServer - not connected"},
        {[&] { return auth.AuthLogout(); }, "4 Morvane::GameClient::AuthLogout: AuthLogout - not connected"},
        {[&] { return auth.CloseAuth(); }, "4 Morvane::GameClient::CloseAuth: CloseAuth - not connected"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.report);
        // The list is emptied for each row, so the comparison also proves that an operation makes
        // exactly one report.
        reports.Clear();
        EXPECT_FALSE(row.operation());
        EXPECT_EQ(reports.Lines(), std::vector<std::string>{row.report});
    }
    // A name that resolves to nothing fails without a report.
    reports.Clear();
    EXPECT_FALSE(auth.ConnectToAuthServer("no-such-host.invalid", 80));
    // Port 70000 does not fit in 16 bits. Cut down it would become 4464, so it has to be refused
    // and not shortened.
    EXPECT_FALSE(auth.ConnectToAuthServer("127.0.0.1", 70000));
    EXPECT_TRUE(reports.Empty());
    EXPECT_EQ(Calls(), "[]");
}

TEST_F(AuthGlue, TheWholeConversationWithTheLoginServer)
{
    for (uint32_t i = 0; i < 9; ++i)
        server.reply.words[i] = 0x1000 + i;
    server.servers = {Server(44, {10, 0, 0, 7}, 5)};
    GameAuthClientManager auth(TestKeys());
    // The port is read from the running server, converted from network to host byte order, so the
    // test depends on no fixed number.
    const uint16_t port = ntohs(server.Address().sin_port);

    // A second connect while the first is still connecting starts again.
    server.holdInit = true;
    // With the server's opening message held back, the first attempt cannot complete, so the
    // second call meets a client that is still connecting. The message is released only once the
    // server has a client to send it to.
    ASSERT_TRUE(auth.ConnectToAuthServer("127.0.0.1", port));
    ASSERT_TRUE(auth.ConnectToAuthServer("127.0.0.1", port));
    server.holdInit = false;
    ASSERT_TRUE(RunUntil(auth, [&] { return server.HasClient(); }));
    server.ReleaseInit();
    ASSERT_TRUE(RunUntil(auth, [&] { return auth.IsConnected(); }));
    EXPECT_TRUE(Saw("AuthOnConnected"));
    reports.Clear();
    EXPECT_FALSE(auth.ConnectToAuthServer("127.0.0.1", port));
    EXPECT_EQ(reports.Lines(),
              std::vector<std::string>{"4 Morvane::GameClient::ConnectToAuthServer: ConnectToAuthServer - already connected"});
    // The result is dropped on purpose: this takes the connection event out of the way, so the
    // next Calls() shows the login answer alone.
    Calls();

    ASSERT_TRUE(auth.LoginToAuthServer("wanderer", "0123456789abcdef", 0xC0FFEE, 77));
    ASSERT_TRUE(RunUntil(auth, [&] { return Saw("AuthRecvLoginOk"); }));
    EXPECT_EQ(Calls(), "[(6, 'AuthRecvLoginOk', (4100, 4101, 4102, 4103, 4104))]");

    ASSERT_TRUE(auth.AuthRequestServerList());
    ASSERT_TRUE(RunUntil(auth, [&] { return Saw("AuthRecvServerListEx"); }));
    EXPECT_EQ(Calls(), "[(6, 'AuthRecvServerListEx', ([(44, '10.0.0.7', 5, (1, 2, 300, 65535, 255))], 66))]");

    // Only the low 8 bits of the id go out.
    ASSERT_TRUE(auth.AuthSelectServer(300));
    // Returning true means only that the request was sent. The server has to run before its
    // counter moves, hence the wait before the id is checked. 300 is 0x12C, whose low byte 0x2C is
    // 44, the server in the list.
    ASSERT_TRUE(RunUntil(auth, [&] { return server.selects == 1; }));
    EXPECT_EQ(server.selectedServer, 44);

    ASSERT_TRUE(auth.AuthLogout());
    ASSERT_TRUE(RunUntil(auth, [&] { return server.logouts == 1; }));
    Calls();

    ASSERT_TRUE(auth.CloseAuth());
    // The disconnect event is waited for, not assumed, and IsConnected() is read after it.
    ASSERT_TRUE(RunUntil(auth, [&] { return Saw("AuthOnDisconnected"); }));
    EXPECT_FALSE(auth.IsConnected());
}

} // namespace
