/*
 * Runs the login client against a loopback server inside the same process and checks what each end
 * sees. The server's fields are switches that a test sets to choose its behaviour, and they also
 * record what it received. The client is a target that writes its callbacks down as short texts,
 * so a test can compare the whole sequence, including what must not appear. Neither end moves by
 * itself: a test issues a request, then calls Process on both in turn until the expected event
 * arrives. The final test works in a separate process, where the ciphers cannot be loaded.
 */
#include "support/vorrak_login_server.h"
#include "support/vorrak_support.h"
#include "vorrak/auth/AuthClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using vortest::Bytes;
using vortest::LoopbackLoginServer;
using vortest::ReportLog;

namespace {

// Turns callbacks into texts in the order they arrive, with the arguments in decimal. Data handed
// over by pointer is copied into members, so a test can read it after the callback has returned.
// The two session message callbacks at the end record nothing, so a test cannot wait for them.
class RecordingTarget : public netAuthClientTarget {
public:
    void OnConnected(const sockaddr_in* server) override
    {
        events.push_back("connected");
        connectedTo = *server;
    }
    void OnDisconnected() override { events.push_back("disconnected"); }
    void OnConnectionFailed(int code) override { events.push_back("failed " + std::to_string(code)); }
    void OnLoginFail(uint8_t reason) override { events.push_back("loginfail " + std::to_string(reason)); }
    void OnBlockedAccount(uint32_t value) override { events.push_back("blocked " + std::to_string(value)); }
    void OnLoginOk(const AuthLoginReply* r) override
    {
        events.push_back("loginok");
        reply = *r;
    }
    void OnServerListEx(uint8_t extra, const std::vector<AuthServerEntry>* list) override
    {
        events.push_back("serverlist " + std::to_string(extra));
        servers = *list;
    }
    void OnServerFail(uint8_t reason) override { events.push_back("serverfail " + std::to_string(reason)); }
    void OnPlayFail(uint8_t reason) override { events.push_back("playfail " + std::to_string(reason)); }
    void OnPlayOk(uint32_t v1, uint32_t v2, uint8_t v3) override
    {
        events.push_back("playok " + std::to_string(v1) + " " + std::to_string(v2) + " " + std::to_string(v3));
    }
    void OnAccountKicked(uint8_t reason) override { events.push_back("kicked " + std::to_string(reason)); }
    void OnBlockedAccountMsg(const std::vector<AuthBlockedText>* list) override
    {
        events.push_back("blockedtexts");
        // A null text is recorded as "(null)", because building a std::wstring from a null pointer
        // is undefined.
        for (const AuthBlockedText& t : *list)
            texts.push_back(t.text ? std::wstring(t.text.get()) : std::wstring(L"(null)"));
    }
    void OnServerMessage10(uint32_t v1, uint16_t v2) override
    {
        events.push_back("m10 " + std::to_string(v1) + " " + std::to_string(v2));
    }
    void OnServerMessage11(const std::vector<AuthServerMessage11Entry>* list) override
    {
        events.push_back("m11 " + std::to_string(list->size()));
    }
    void OnServerMessage12(uint32_t, uint32_t, uint8_t v3) override { events.push_back("m12 " + std::to_string(v3)); }
    void OnSessionConnected(const sockaddr_in*) override { events.push_back("session connected"); }
    void OnSessionClosed() override { events.push_back("session closed"); }
    void OnSessionFailed(uint32_t) override { events.push_back("session failed"); }
    void OnSessionMessage13(uint32_t, uint32_t) override {}
    void OnSessionMessage14(const sockaddr_in*, uint32_t, uint32_t) override {}

    // Compares the whole text, arguments included: "serverlist" would not match "serverlist 66".
    // It looks at everything since the last clear of events, so an old event can satisfy a later
    // wait.
    bool Saw(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

    std::vector<std::string> events;
    sockaddr_in connectedTo{};
    AuthLoginReply reply;
    std::vector<AuthServerEntry> servers;
    std::vector<std::wstring> texts;
};

// Uses the key texts of the test support. The wire test keys its own DES cipher with the same
// text, so the two must stay in step.
AuthClientSettings TestSettings()
{
    AuthClientSettings s;
    s.desKeyText = vortest::kTestDesText;
    s.blowfishKeyText = vortest::kTestBlowfishKey;
    return s;
}

struct LoginTest : ::testing::Test {
    // A fatal failure here makes gtest skip the test body, so the tests can rely on a created
    // client.
    void SetUp() override { ASSERT_EQ(client.Create(TestSettings()), 0); }
    // Runs both ends until the condition holds; bounded.
    bool RunUntil(const std::function<bool()>& done, int passes = 3000)
    {
        // Each pass runs the client, then the server, and only then asks the condition. With a
        // sleep of 1 ms per pass, the default 3000 passes give up after three seconds or a little
        // more.
        for (int i = 0; i < passes; ++i) {
            client.Process();
            server.Process();
            if (done())
                return true;
            usleep(1000);
        }
        return false;
    }
    bool Connected()
    {
        // A result of 0 means that the attempt has started, not that it succeeded. The tests see
        // state 1 while connecting, 2 once connected and 0 when disconnected.
        if (client.Connect(server.Address()) != 0)
            return false;
        return RunUntil([&] { return client.GetState() == 2; });
    }

    // Members are destroyed in reverse order, so the client goes first, while the server still
    // exists.
    LoopbackLoginServer server;
    RecordingTarget client;
};

TEST_F(LoginTest, TheWholeConversation)
{
    ASSERT_TRUE(Connected());
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected"}));
    EXPECT_EQ(client.connectedTo.sin_port, server.Address().sin_port);
    // The two init words must be the ones this server sent, in the same order.
    EXPECT_EQ(client.GetImpl()->GetInitWord(0), server.initWords[0]);
    EXPECT_EQ(client.GetImpl()->GetInitWord(1), server.initWords[1]);

    ASSERT_EQ(client.Login("wanderer", "0123456789abcdef", 0xC0FFEE, 77), 0);
    ASSERT_TRUE(RunUntil([&] { return client.Saw("loginok"); }));
    EXPECT_EQ(server.names, (std::vector<std::string>{"wanderer"}));
    EXPECT_EQ(server.passwords, (std::vector<std::string>{"0123456789abcdef"}));
    EXPECT_EQ(server.value32, 0xC0FFEEu);
    EXPECT_EQ(server.value16, 77);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(client.reply.words[i], 0x1000u + i);
    EXPECT_EQ(client.reply.flag, 5);

    // The login words are the ticket for everything after.
    client.RequestServerList(client.reply.words[0], client.reply.words[1]);
    ASSERT_TRUE(RunUntil([&] { return client.Saw("serverlist 66"); }));
    EXPECT_EQ(server.listFlag, 1);
    ASSERT_EQ(client.servers.size(), 2u);
    EXPECT_EQ(client.servers[1].id, 2);
    EXPECT_EQ(client.servers[1].value4, 500);

    client.SelectServer(client.reply.words[0], client.reply.words[1], 2);
    // The fourth event after connected, loginok and serverlist is the answer to the selection.
    // Counting works here because events is not cleared during this test.
    ASSERT_TRUE(RunUntil([&] { return client.events.size() == 4; }));
    EXPECT_EQ(client.events.back(), "playok " + std::to_string(0xAAAA0002u) + " 48059 2");

    // The server turns down id 9, and the conversation goes on: the logout below still uses the
    // same connection.
    client.SelectServer(client.reply.words[0], client.reply.words[1], 9);
    ASSERT_TRUE(RunUntil([&] { return client.Saw("playfail 4"); }));

    // Set only now, just before the logout, because the disconnect awaited below is the server's
    // doing.
    server.closeAfterLogout = true;
    client.Logout(client.reply.words[0], client.reply.words[1]);
    ASSERT_TRUE(RunUntil([&] { return client.Saw("disconnected"); })) << "the server closes after the logout";
    EXPECT_EQ(server.logouts, 1);
    EXPECT_EQ(client.GetState(), 0);
}

// Pins the 30-byte login block: the name from byte 0, the password from byte 14, unused bytes
// zero. The first 24 bytes are enciphered with DES and hold the first ten password characters; the
// last six bytes follow unchanged. For "0123456789ab" the tail is therefore 'a', 'b' and four
// zeros.
TEST_F(LoginTest, TheLoginBlockOnTheWire)
{
    ASSERT_TRUE(Connected());
    struct Case {
        const char* password;
        Bytes tail;  // bytes 24 to 29: password characters 11 to 16 as they are
    } cases[] = {{"0123456789abcdef", {'a', 'b', 'c', 'd', 'e', 'f'}},
                 {"0123456789ab", {'a', 'b', 0, 0, 0, 0}},
                 {"0123456789", {0, 0, 0, 0, 0, 0}}};
    AuthDesCipher des;
    ASSERT_TRUE(des.SetKey(vortest::kTestDesText));
    for (const Case& c : cases) {
        // The server keeps the blocks of earlier cases, so the wait is for one more than before.
        const size_t before = server.blocks.size();
        ASSERT_EQ(client.Login("wanderer", c.password, 0, 0), 0);
        ASSERT_TRUE(RunUntil([&] { return server.blocks.size() == before + 1; }));
        const Bytes& block = server.blocks.back();
        EXPECT_EQ(Bytes(block.begin() + 24, block.end()), c.tail) << c.password;
        uint8_t plain[24] = {};
        memcpy(plain, "wanderer", 8);
        // Ten characters from byte 14 fill the buffer exactly to byte 24. Copying a 16-character
        // password whole would write six bytes past its end.
        memcpy(plain + 14, c.password, std::min<size_t>(strlen(c.password), 10));
        des.Encipher(plain, 24);
        EXPECT_EQ(Bytes(block.begin(), block.begin() + 24), Bytes(plain, plain + 24)) << c.password;
    }
}

// The limits are 14 characters for the name and 16 for the password, which together fill the 30
// bytes of the login block. One character more is refused, as is an empty or null name or an empty
// password. The client is not connected here; an accepted login is queued all the same.
TEST_F(LoginTest, NameAndPasswordLimits)
{
    ReportLog reports;
    struct Case {
        const char* name;
        const char* password;
        int result;
        const char* report;
    } cases[] = {
        {"fourteenchars!", "sixteen-chars-ok", 0, nullptr},
        {"fifteen-chars!!", "pw", -1, "Username string too long"},
        {"name", "seventeen-chars!!", -1, "Password string too long"},
        {"name", "", -1, "Invalid name or password"},
        {"", "pw", -1, "Invalid name or password"},
        {nullptr, "pw", -1, "Invalid name or password"},
    };
    for (const Case& c : cases) {
        reports.Clear();
        // Read anew for each case: nothing calls Process in this test, so the accepted login of
        // the first case stays in the queue.
        const size_t before = client.GetImpl()->OutgoingCount();
        EXPECT_EQ(client.Login(c.name, c.password, 0, 0), c.result);
        EXPECT_EQ(client.GetImpl()->OutgoingCount(), before + (c.result == 0 ? 1 : 0)) << "refused calls queue nothing";
        if (c.report)
            EXPECT_TRUE(reports.HasAt(corLevelError, c.report)) << c.report;
        else
            EXPECT_TRUE(reports.messages.empty());
    }
}

// Five logins share one connection, so each also shows that the refusal before it left the stream
// usable. In the first case the server is set to accept, and the wrong password alone brings the
// refusal.
TEST_F(LoginTest, EveryRefusal)
{
    struct Case {
        LoopbackLoginServer::Answer answer;
        const char* password;
        std::string event;
    } cases[] = {
        {LoopbackLoginServer::Answer::Ok, "wrong password", "loginfail 3"},
        {LoopbackLoginServer::Answer::Refused, "0123456789abcdef", "loginfail 3"},
        {LoopbackLoginServer::Answer::Blocked, "0123456789abcdef", "blocked " + std::to_string(0xB10C)},
        {LoopbackLoginServer::Answer::BlockedTexts, "0123456789abcdef", "blockedtexts"},
        {LoopbackLoginServer::Answer::Kicked, "0123456789abcdef", "kicked 6"},
    };
    ASSERT_TRUE(Connected());
    for (const Case& c : cases) {
        server.answer = c.answer;
        // Removes "connected" and the event of the case before. Without this the wait below would
        // end at once on an old event.
        client.events.clear();
        ASSERT_EQ(client.Login("wanderer", c.password, 0, 0), 0);
        ASSERT_TRUE(RunUntil([&] { return !client.events.empty(); })) << c.event;
        EXPECT_EQ(client.events, (std::vector<std::string>{c.event}));
    }
    // Clearing events leaves texts alone, so the result of the blocked-texts case is still there.
    // Its second text contains U+1F600, which does not fit in 16 bits and must still come through
    // intact.
    EXPECT_EQ(client.texts, (std::vector<std::wstring>{L"Banned", L"\u00e9\U0001F600"}));
}

TEST_F(LoginTest, ARefusedConnectReportsTheFailure)
{
    // Connect answers 0 even for a closed port. The refusal is found later, while Process runs,
    // and until then the state is 1.
    ASSERT_EQ(client.Connect(vortest::ClosedPort()), 0);
    EXPECT_EQ(client.GetState(), 1);
    ASSERT_TRUE(RunUntil([&] { return !client.events.empty(); }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"failed 0"})) << "never OnDisconnected";
    EXPECT_EQ(client.GetState(), 0);
}

TEST_F(LoginTest, AHeldInitMessageKeepsTheClientConnectingUntilItsTimeOut)
{
    server.holdInit = true;
    ASSERT_EQ(client.Connect(server.Address()), 0);
    ASSERT_TRUE(RunUntil([&] { return server.HasClient(); }));
    // Nothing is expected to happen, so there is no condition to wait for; a fixed number of
    // passes gives a wrong event the chance to appear.
    for (int i = 0; i < 50; ++i) {
        client.Process();
        server.Process();
    }
    EXPECT_EQ(client.GetState(), 1);
    EXPECT_TRUE(client.events.empty());
    server.ReleaseInit();
    ASSERT_TRUE(RunUntil([&] { return client.GetState() == 2; }));

    // A server that never sends it: the client gives up after its time-out.
    LoopbackLoginServer silent;
    silent.dropInit = true;
    RecordingTarget other;
    AuthClientSettings settings = TestSettings();
    settings.connectTimeoutSeconds = 30;
    vortest::FakeClock clock;
    ASSERT_EQ(other.Create(settings), 0);
    ASSERT_EQ(other.Connect(silent.Address()), 0);
    // RunUntil drives the fixture's own pair, so this second pair needs a loop of its own. It ends
    // once the server has accepted, which leaves the client waiting for the init message alone.
    for (int i = 0; i < 200 && !silent.HasClient(); ++i) {
        other.Process();
        silent.Process();
        usleep(1000);
    }
    // The limit is 30 seconds: after 29 nothing may be reported, and two more make 31. Process
    // follows each step because the client checks its time-out there.
    clock.AdvanceSeconds(29);
    other.Process();
    EXPECT_TRUE(other.events.empty());
    clock.AdvanceSeconds(2);
    other.Process();
    // Reported as a failed connection and not as a disconnect, since "connected" was never
    // announced.
    EXPECT_EQ(other.events, (std::vector<std::string>{"failed 0"}));
    EXPECT_EQ(other.GetState(), 0);
}

// Reading changes from clear to keyed at the init message. Bytes that arrive behind it in the same
// read must be kept and handled under the new key, and the frame's event must come after
// "connected".
TEST_F(LoginTest, InitAndAFrameInOneReadBothArrive)
{
    server.frameAfterInit = true;
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(RunUntil([&] { return client.events.size() == 2; }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "m10 65261 9"}));
}

TEST_F(LoginTest, ABadCheckWordIsDroppedAndTheStreamGoesOn)
{
    ASSERT_TRUE(Connected());
    server.badCheckWord = true;
    client.Login("wanderer", "0123456789abcdef", 0, 0);
    ASSERT_TRUE(RunUntil([&] { return !server.names.empty(); }));
    // The names show only that the request reached the server. The damaged answer makes no event
    // when it is dropped, so these passes give it time to arrive before the events are checked.
    for (int i = 0; i < 50; ++i) {
        client.Process();
        server.Process();
        usleep(200);
    }
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected"})) << "the damaged answer is dropped";
    // The switch is not reset here, yet this login is answered normally: it damages one answer
    // only. That the answer is readable shows that the client stayed in step with the stream.
    client.Login("wanderer", "0123456789abcdef", 0, 0);
    ASSERT_TRUE(RunUntil([&] { return client.Saw("loginok"); }));
    EXPECT_EQ(client.GetState(), 2);
}

TEST_F(LoginTest, AShortFrameBreaksTheConnection)
{
    server.shortFrame = true;
    // Connected() is not used, because the client may enter and leave state 2 within one pass, and
    // a wait for that state could miss it.
    ASSERT_EQ(client.Connect(server.Address()), 0);
    ASSERT_TRUE(RunUntil([&] { return client.Saw("disconnected"); }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "disconnected"}));
}

TEST_F(LoginTest, ASecondInitMessageEndsTheConnection)
{
    ASSERT_TRUE(Connected());
    // AuthInitMessage{1, 2}, three times over the keyed stream.
    const Bytes init = {0, 1, 0, 0, 0, 2, 0, 0, 0};
    for (int i = 0; i < 3; ++i)
        server.SendBytes(init);
    ASSERT_TRUE(RunUntil([&] { return client.Saw("disconnected"); }));
    // The first repeated message ends the connection while two more may still be on their way.
    // These passes show that they bring neither a second disconnect nor a new event.
    for (int i = 0; i < 50; ++i) {
        client.Process();
        server.Process();
    }
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_EQ(client.GetState(), 0);
}

// A record is delivered only if its bytes cover its fields, 38 for the accepted login. A cut of 25
// bytes is padded to 32 and one of 32 stays at 32, so both fall short; 33 would be padded to 40
// and pass.
TEST_F(LoginTest, RecordsShorterThanTheirFieldsAreDropped)
{
    ASSERT_TRUE(Connected());
    // The login-accepted record whole: type 3, nine words 0x1000 to 0x1008,
    // the flag 5 (38 bytes).
    Bytes whole = {3};
    // Each word goes out low byte first: 0x1000 becomes 00 10 00 00.
    for (uint32_t w = 0x1000; w <= 0x1008; ++w)
        for (int i = 0; i < 4; ++i)
            whole.push_back(uint8_t(w >> (8 * i)));
    whole.push_back(5);
    ASSERT_EQ(whole.size(), 38u);
    // Cuts whose zero padding (to a multiple of 8) still leaves the record
    // short; from 33 bytes on the padding fills it, which the frame cannot
    // tell apart from data.
    for (size_t n : {1, 2, 5, 9, 17, 20, 25, 32})
        server.SendBytes(Bytes(whole.begin(), whole.begin() + n));
    // A server list stating 255 entries with none present.
    server.SendBytes({4, 0xFF, 0x42});
    // Sent last on purpose. The stream keeps its order, so once this record is delivered the short
    // ones before it have been dealt with, and the exact event list below proves that none of them
    // was delivered.
    server.SendBytes(whole);
    ASSERT_TRUE(RunUntil([&] { return client.Saw("loginok"); }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "loginok"}));
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(client.reply.words[i], 0x1000 + i);
    EXPECT_EQ(client.reply.flag, 5);
}

TEST_F(LoginTest, UnsolicitedMessagesAndReconnecting)
{
    server.unsolicited = true;
    ASSERT_TRUE(Connected());
    client.Login("wanderer", "0123456789abcdef", 0, 0);
    // Waits for the last of the unsolicited messages, so the comparison below sees the full list
    // in its order.
    ASSERT_TRUE(RunUntil([&] { return client.Saw("m12 12"); }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "loginok", "m10 10 1", "m11 2", "m12 12"}));

    // A request queued on one connection never goes to the next one.
    client.RequestServerList(1, 2);
    // No Process call comes between the request and the new Connect, so the request is still
    // queued when the connection is replaced. Clearing the events now leaves the disconnect as the
    // only one to expect.
    client.events.clear();
    server.CloseClient();
    ASSERT_EQ(client.Connect(server.Address()), 0);
    EXPECT_EQ(client.events, (std::vector<std::string>{"disconnected"})) << "before the new connect starts";
    EXPECT_EQ(client.GetImpl()->OutgoingCount(), 0u);
    ASSERT_TRUE(RunUntil([&] { return client.GetState() == 2; }));
    // Gives a request that had wrongly survived the change time to reach the server; listRequests
    // must still be 0 afterwards.
    for (int i = 0; i < 30; ++i) {
        client.Process();
        server.Process();
    }
    EXPECT_EQ(server.listRequests, 0);
    EXPECT_EQ(server.accepted, 2);
}

// The login ciphers live in the cipher library's legacy provider. Run in a
// process of its own (the provider is loaded once per process) that cannot
// find it: nothing the client or its stream sends may go out in clear.
int RunWithoutTheCipherProvider()
{
    // OPENSSL_MODULES names the directory OpenSSL searches for loadable providers. It has to be
    // set before the first cipher is used, because a provider that is already loaded would stay
    // available.
    setenv("OPENSSL_MODULES", "/nonexistent/cipher-modules", 1);
    std::vector<std::string> faults;
    // Faults are collected instead of using the gtest macros, since a failure recorded in the
    // child process would not reach the parent. A fault does not stop the run, so later steps must
    // cope with an earlier one.
    auto expect = [&](bool ok, const char* what) {
        if (!ok)
            faults.push_back(what);
    };
    ReportLog reports;
    {
        LoopbackLoginServer server;
        RecordingTarget client;
        // Create still answers 0 when the DES key cannot be set. The failure shows in the error
        // report and then in Login, which refuses before anything is queued.
        expect(client.Create(TestSettings()) == 0, "the client is created");
        expect(reports.HasAt(corLevelError, "Unable to key the login DES cipher"), "the DES set-up failure is reported");
        expect(client.Login("wanderer", "0123456789abcdef", 1, 2) == -1, "Login answers -1");
        expect(reports.HasAt(corLevelError, "The login cipher is not keyed: the login request is not sent"),
               "Login reports its ERROR");
        expect(client.GetImpl()->OutgoingCount() == 0, "no login request is queued");

        // The server's init message comes in clear; the Blowfish key it asks for cannot be set.
        expect(client.Connect(server.Address()) == 0, "the connect starts");
        // The fixture's RunUntil is not available in this free function, so the loop is written
        // out with the same bound of 3000 passes.
        for (int i = 0; i < 3000 && !client.Saw("disconnected"); ++i) {
            client.Process();
            server.Process();
            usleep(1000);
        }
        expect(client.Saw("disconnected"), "the init message ends the connection");
        // The Blowfish key is set while the init message is handled, before the connection is
        // announced. A failure there must therefore end in "disconnected" without a "connected"
        // before it.
        expect(!client.Saw("connected"), "the client never reports itself connected");
        expect(client.GetState() == 0, "the client is disconnected");
        expect(reports.HasAt(corLevelError, "Unable to key the login Blowfish cipher"),
               "the Blowfish set-up failure is reported");
        expect(server.names.empty() && server.blocks.empty(), "the server received no login");
    }

    // No block form passes bytes through unkeyed.
    const Bytes plain = {'n', 'a', 'm', 'e', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', 's', 'e', 'c', 'r', 'e', 't'};
    AuthDesCipher des;
    AuthBlowfishCipher bf;
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    expect(!des.SetKeyBytes(key) && !bf.SetKey(key, 8), "neither cipher can be keyed");
    // Both ciphers in both directions, on two whole blocks of the 18-byte text. Besides answering
    // false they must zero the blocks, so a caller that ignores the result does not pass the plain
    // text on.
    for (int form = 0; form < 4; ++form) {
        Bytes bytes = plain;
        bool ok = true;
        switch (form) {
        case 0: ok = des.Encipher(bytes.data(), 16); break;
        case 1: ok = des.Decipher(bytes.data(), 16); break;
        case 2: ok = bf.Encipher(bytes.data(), 16); break;
        case 3: ok = bf.Decipher(bytes.data(), 16); break;
        }
        expect(!ok, "an unkeyed cipher answers false");
        expect(Bytes(bytes.begin(), bytes.begin() + 16) == Bytes(16, 0), "an unkeyed cipher wipes its blocks");
    }

    // A stream whose cipher is switched on but not keyed sends nothing.
    std::unique_ptr<netSocket> a, b;
    expect(vortest::ConnectedPair(a, b), "a loopback socket pair");
    // The check above only notes a fault and carries on, so a pair that could not be made is
    // caught here before the socket is dereferenced.
    if (a) {
        AuthTcpStream stream(*a, bf);
        stream.SetCipher(7);
        stream.Enqueue(plain.data(), uint32_t(plain.size()));
        expect(stream.QueuedBytes() == 0, "the unkeyed stream queues no frame");
        // Refusing the frame is not enough: Pump must answer false too, so that the owner learns
        // the stream can no longer be used.
        expect(!stream.Pump(), "the unkeyed stream is broken");
    }
    // The parent judges by the exit code alone; the names of the failed checks go to stderr so
    // that the cause can be found.
    for (const std::string& f : faults)
        fprintf(stderr, "fault: %s\n", f.c_str());
    return faults.empty() ? 0 : 1;
}

TEST(LoginCipherSetUp, AFailedSetUpSendsNothingInClear)
{
    // In this style gtest starts the test program afresh for the child instead of only forking it.
    // The child thus does not inherit a cipher provider loaded by an earlier test, which would
    // make the changed module path useless.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit ends the child with the function's result, 0 when no fault was noted. A crash or
    // another code fails the test.
    EXPECT_EXIT(std::exit(RunWithoutTheCipherProvider()), testing::ExitedWithCode(0), "");
}

}  // namespace
