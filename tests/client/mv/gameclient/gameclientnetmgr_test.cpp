// The game-server connection glue: server calls, login results and
// connection events as the script calls they queue, movement messages in the
// movement manager, the refusals of what a server must not be able to do,
// and the scripts' game-server methods.
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientnetmgr.h"
#include "client/mv/mvmain/mvmain.h"
#include "compat/win32/debugoutput.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/util/compress.h"
#include "shared/mv/util/errorreport.h"

#include "movement_fixture.h"
#include "shared/mv/game/fake_body.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "support/loopback_game_server.h"
#include "support/scratch.h"

#include "script_fixture.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::DataBuffer;
using Morvane::GameClient;
using Morvane::GameClientNetManager;
using Morvane::Message;

// Matches the sink's callback form; user must point to a living std::string. The text is appended,
// since one message may reach the sink in several calls.
void CollectText(const char* text, void* user) { static_cast<std::string*>(user)->append(text); }

// The debugger output while it lives.
class DebugText {
public:
    DebugText() : m_previous(SetDebugOutputSink(&CollectText, &text)) {}
    // The sink is taken away in the destructor's body, before the members are destroyed, so no
    // output can reach a string that is already gone.
    ~DebugText() { SetDebugOutputSink(m_previous, nullptr); }
    // Swapping with an empty string hands out the text and clears the buffer in one step, so each
    // look sees just what was written since the one before.
    std::string Take()
    {
        std::string out;
        out.swap(text);
        return out;
    }
    // Must stay declared before m_previous. Members are built in the order of their declaration,
    // and the initializer of m_previous already gives the sink the address of this string.
    std::string text;

private:
    DebugOutputSink m_previous;
};

// Each queued record is kept with the server version the game client had
// when it was queued.
const char kKeepVersion[] = "import mvmain\n"
                            "def _add(*record):\n"
                            "    em.calls.append(record + (mvmain.GetGameClient().GetServerVersionString(),))\n"
                            "em.AddMethodCall = _add\n";

class GameServerGlue : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        Morvane::InitApp();
        client = GameClient::Get();
        ASSERT_NE(client, nullptr);
        // After the application's own handlers, which its shutdown deletes.
        reports = std::make_unique<mvtest::GameReports>();
        NewGlobals();
        StandInEntityManager();
        Exec(kKeepVersion);
        ASSERT_TRUE(Morvane::EntityManager::Create());
        Exec("gc = mvmain.GetGameClient()");
    }
    void TearDown() override
    {
        Morvane::EntityManager::Destroy();
        // SetUp put these handlers in after the application's own, so they come out before
        // ShutdownApp deletes those.
        reports.reset();
        Morvane::ShutdownApp();
        RemoveStandInEntityManager();
        DropGlobals();
    }
    // The queued calls since the last look: (entity, name, arguments,
    // pass-through integer).
    std::string Calls() { return Queued("(int(c[0]), c[1], c[2], c[3])"); }
    // A script value in the tagged form the server writes.
    DataBuffer Args(const std::string& expression)
    {
        // Py_eval_input takes a single expression, so a one-element tuple needs its comma, as in
        // "('x',)". If the expression fails, value is null: the check below then stops before Put,
        // Py_XDECREF accepts the null, and the test fails with the expression's text.
        DataBuffer out;
        PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        EXPECT_NE(value, nullptr) << expression;
        EXPECT_TRUE(value && Morvane::PythonSerialize::Put(out, value, 'O', nullptr)) << expression;
        Py_XDECREF(value);
        return out;
    }

    GameClient* client = nullptr;
    std::unique_ptr<mvtest::GameReports> reports;
};

// Builds a server call with every field filled in, including those its subtype should make the
// client ignore. The arguments come by value and are swapped in, so a caller that passes a table
// row's buffer keeps its own copy.
Morvane::ServerMethodCallMessage Call(uint8_t subtype, uint64_t entity, uint32_t id, const char* name,
                                      DataBuffer arguments, uint32_t flags = 0)
{
    Morvane::ServerMethodCallMessage m(subtype);
    // Puts the number in as it stands, so that a test can also send a subtype that is none of the
    // known kinds, such as 5.
    m.SetRawSubtype(subtype);
    m.entityId = entity;
    m.methodId = id;
    m.methodName = name;
    m.arguments.Swap(arguments);
    m.flags = flags;
    return m;
}

// Subtypes 1 and 3 name the method by id, 2 and 4 by name; 3 and 4 pass the integer on, while 1
// and 2 queue 0 in its place. The method reaches the script as "Recv_" plus its name.
TEST_F(GameServerGlue, ServerCallsBecomeRecvCallsOnTheirEntities)
{
    GameClientNetManager net(client);
    DebugText debug;
    // Two names sharing an id: the id names the first.
    Exec("gc.InitializeMethodNameLookup({'Spawn': 12, 'Wave': 12})");
    // Each row holds the message, the queued calls and the debugger text expected. The rows with
    // ids 99 and 0 also carry the name "Spawn", which must not serve as a fallback. Subtype 5
    // fails although id 12 is known. Entity 1 << 32 | 1 must come out as 4294967297, which shows
    // that the upper half of the id survives.
    const struct {
        const char* what;
        Morvane::ServerMethodCallMessage message;
        const char* calls;
        const char* debugger;
    } rows[] = {
        {"by id with its integer", Call(3, 40, 12, "", Args("(1, 'a')"), 5), "[(40, 'Recv_Spawn', (1, 'a'), 5)]", ""},
        {"by id, integer left out", Call(1, 41, 12, "", Args("()"), 9), "[(41, 'Recv_Spawn', (), 0)]", ""},
        {"by name", Call(2, 42, 0, "Hello", Args("('x',)"), 9), "[(42, 'Recv_Hello', ('x',), 0)]", ""},
        {"by name with its integer", Call(4, uint64_t(1) << 32 | 1, 0, "Hello", Args("(None,)"), 7),
         "[(4294967297, 'Recv_Hello', (None,), 7)]", ""},
        {"unknown id", Call(1, 43, 99, "Spawn", Args("()")), "[]", "ERROR: method id 99 not found!\n"},
        {"id 0", Call(3, 43, 0, "Spawn", Args("()")), "[]", "ERROR: method id 0 not found!\n"},
        {"unknown subtype", Call(5, 43, 12, "Spawn", Args("()")), "[]", "ERROR: method id 12 not found!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The handler takes a message it may change, while the table is const. Each row's message
        // is delivered once, so no later row depends on what is left in it.
        net.OnReceiveMessage(const_cast<Morvane::ServerMethodCallMessage&>(row.message), 0);
        EXPECT_EQ(Calls(), row.calls);
        EXPECT_EQ(debug.Take(), row.debugger);
        // An id that cannot be found goes to the debugger output alone; the error reports stay
        // empty for every row.
        EXPECT_EQ(reports->Take(), std::vector<std::string>{});
    }

    // A batch goes on after an entry without a name.
    Morvane::ServerMethodCallBatchMessage batch;
    // Entries of a batch are given no subtype here, so id and name decide: 12 without a name is
    // looked up and becomes Recv_Spawn, id 0 with "Third" goes by name, and id 0 without a name is
    // dropped with an error. The integer is passed on in both calls that are queued.
    const struct {
        uint64_t entity;
        uint32_t id;
        const char* name;
        const char* arguments;
        uint32_t flags;
    } entries[] = {{50, 12, "", "(1,)", 4}, {51, 0, "", "(2,)", 0}, {52, 0, "Third", "('c',)", 3}};
    for (const auto& e : entries) {
        Morvane::MethodCallEntry& entry = batch.calls.emplace_back();
        entry.entityId = e.entity;
        entry.methodId = e.id;
        entry.methodName = e.name;
        DataBuffer arguments = Args(e.arguments);
        entry.arguments.Swap(arguments);
        entry.flags = e.flags;
    }
    net.OnReceiveMessage(batch, 0);
    EXPECT_EQ(Calls(), "[(50, 'Recv_Spawn', (1,), 4), (52, 'Recv_Third', ('c',), 3)]");
    EXPECT_EQ(debug.Take(), "ERROR: method id 0 not found!\n");
    // No Python exception may stay pending, or it would surface later in some unrelated call into
    // the interpreter.
    EXPECT_TRUE(PyErr_Occurred() == nullptr);
}

// Each refusal must do three things: queue nothing, make exactly one report, and leave no Python
// exception pending. The table covers arguments that do not unpack to a tuple and names that
// cannot be part of a method name.
TEST_F(GameServerGlue, CallsAServerMustNotMakeAreReportedAndDropped)
{
    GameClientNetManager net(client);
    // The interpreter's own marshal form, which peers never get to use.
    DataBuffer marshal;
    for (uint8_t b : {uint8_t('M'), uint8_t(1), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t('N'), uint8_t('f')})
        marshal.AppendByte(b);
    DataBuffer cut;
    // One byte with nothing behind it, so the reader runs out of data and has to fail instead of
    // reading on.
    cut.AppendByte('O');
    // The start of each report expected from AddMethodCall. The leading 4 is the level, against
    // the 3 of the warnings further down.
    const char kAdd[] = "4 Morvane::GameClientNetManager::AddMethodCall: ";
    // The name is checked before "Recv_" goes in front of it: "9lives" is refused although
    // Recv_9lives would be a valid Python name. Bytes that are no text appear escaped in the
    // report, so \xff\xfe comes out as the characters "\xff\xfe".
    const struct {
        const char* what;
        const char* name;
        DataBuffer arguments;
        std::string report;
    } rows[] = {
        {"a list for the arguments", "Spawn", Args("[1, 2]"), std::string(kAdd) + "Unable to unpack args for methodName=Spawn"},
        {"a number for the arguments", "Spawn", Args("5"), std::string(kAdd) + "Unable to unpack args for methodName=Spawn"},
        {"the marshal form", "Spawn", std::move(marshal), std::string(kAdd) + "Unable to unpack args for methodName=Spawn"},
        {"arguments cut short", "Spawn", std::move(cut), std::string(kAdd) + "Unable to unpack args for methodName=Spawn"},
        {"a blank in the name", "not a name", Args("()"),
         std::string(kAdd) + "Invalid method name \"not a name\" for entity 60"},
        {"bytes of no text", "\xff\xfe" "Go", Args("()"), std::string(kAdd) + "Invalid method name \"\\xff\\xfeGo\" for entity 60"},
        {"a digit first", "9lives", Args("()"), std::string(kAdd) + "Invalid method name \"9lives\" for entity 60"},
        {"an empty name", "", Args("()"), std::string(kAdd) + "Invalid method name \"\" for entity 60"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Morvane::ServerMethodCallMessage m = Call(2, 60, 0, row.name, row.arguments);
        net.OnReceiveMessage(m, 0);
        EXPECT_EQ(Calls(), "[]");
        EXPECT_EQ(reports->Take(), std::vector<std::string>{row.report});
        EXPECT_TRUE(PyErr_Occurred() == nullptr);
    }

    // A kind the client does not read is a warning, never fatal.
    Morvane::GameLoginMessage login(1);
    Morvane::CallServerMethodMessage clientCall(2);
    // Both are messages a client sends to a server, so a server sending them here is out of place.
    // The report names the numeric type, and the list compared holds that one warning and nothing
    // else.
    for (Message* m : std::initializer_list<Message*>{&login, &clientCall}) {
        net.OnReceiveMessage(*m, 0);
        EXPECT_EQ(reports->Take(), std::vector<std::string>{"3 Morvane::GameClientNetManager::OnReceiveMessage: "
                                                            "unknown message type " +
                                                            std::to_string(m->GetType()) + "\n"});
    }

    // Without an entity manager a call cannot be queued.
    Morvane::EntityManager::Destroy();
    Morvane::ServerMethodCallMessage m = Call(2, 61, 0, "Spawn", Args("()"));
    net.OnReceiveMessage(m, 0);
    EXPECT_EQ(reports->Take(), std::vector<std::string>{std::string(kAdd) + "Unable to schedule method call"});
    ASSERT_TRUE(Morvane::EntityManager::Create());
    // Empties the record of queued calls after the entity manager has been put back. TearDown
    // destroys the manager again, so the test must not end without one.
    Calls();
}

// Each string alone is just under the limit for a single string, so only a total counted over the
// whole message can refuse the second. Two of them would inflate to 2 * 16777215 = 33554430 bytes.
// The first entry still goes through, and the failure of the second does not undo it.
TEST_F(GameServerGlue, TheEntriesOfABatchShareOneInflateAllowance)
{
    GameClientNetManager net(client);
    // ('A' * (16 MiB - 1),) with its text as one compressed block.
    const std::string text(Morvane::PythonSerialize::kMaxInflatedString - 1, 'A');
    DataBuffer block;
    ASSERT_TRUE(Morvane::CompressBuffer(block, text.data(), uint32_t(text.size()), 1));
    DataBuffer arguments;
    for (uint8_t b : {uint8_t('O'), uint8_t(0x81), uint8_t(0x42)})
        arguments.AppendByte(b);
    // Writes the block's length as four bytes, lowest first: a length of 0x00004012 would go out
    // as 12 40 00 00.
    for (int i = 0; i < 4; ++i)
        arguments.AppendByte(uint8_t(block.GetLength() >> (8 * i)));
    arguments.Write(block.GetData(), block.GetLength());
    arguments.AppendByte('f');
    Morvane::ServerMethodCallBatchMessage batch;
    for (uint64_t entity : {70, 71}) {
        Morvane::MethodCallEntry& entry = batch.calls.emplace_back();
        entry.entityId = entity;
        entry.methodName = "Bomb";
        // Written as a copy and not swapped, because the same bytes are needed for both entries
        // and once more for the single message below.
        entry.arguments.Write(arguments.GetData(), arguments.GetLength());
    }
    net.OnReceiveMessage(batch, 0);
    // Only the length of the text is compared; printing the value itself would put 16 MiB of
    // letters into the failure message.
    EXPECT_EQ(Queued("(int(c[0]), c[1], len(c[2][0]))"),
              "[(70, 'Recv_Bomb', 16777215)]");
    EXPECT_EQ(reports->Take(), std::vector<std::string>{"4 Morvane::GameClientNetManager::AddMethodCall: "
                                                        "Unable to unpack args for methodName=Bomb"});
    // The next message has an allowance of its own.
    DataBuffer again;
    again.Write(arguments.GetData(), arguments.GetLength());
    Morvane::ServerMethodCallMessage one = Call(2, 72, 0, "Bomb", std::move(again));
    net.OnReceiveMessage(one, 0);
    EXPECT_EQ(Queued("(int(c[0]), len(c[2][0]))"), "[(72, 16777215)]");
}

// Events and login results carry no entity of their own; all of them are queued for entity 6. The
// test also follows the server version, which starts empty and is replaced by the text of each
// login result.
TEST_F(GameServerGlue, ConnectionEventsAndLoginResultsGoToTheInputState)
{
    GameClientNetManager net(client);
    EXPECT_EQ(Eval("gc.GetServerVersionString()"), "''");
    net.OnConnect();
    net.OnConnectFail();
    net.OnDisconnect();
    EXPECT_EQ(Eval("[(int(c[0]), c[1], c[2], c[3]) for c in em.calls]"),
              "[(6, 'GameOnConnect', (), 0), (6, 'GameOnConnectFail', (), 0), (6, 'GameOnDisconnect', (), 0)]");
    Exec("em.calls.clear()");

    // Each result replaces the server version before its call is queued.
    Morvane::GameLoginResultMessage handoff(1), handoffFailed(2), success(3), failed(4), other(4);
    handoff.firstValue = 7;
    // All bits set must reach the script as -1: the value is unsigned in the message but is handed
    // over as a signed 32-bit integer.
    handoff.secondValue = 0xFFFFFFFF;
    handoff.address = Morvane::SocketAddress::Make(0x0A000007, 7000);
    handoff.text = "1.0";
    handoffFailed.reason = 21;
    handoffFailed.text = "1.1";
    success.text = "1.2";
    failed.reason = 22;
    failed.text = "1.3";
    // A subtype that stands for no result. It queues no call and makes no report, yet its text
    // still replaces the server version, which is why '2.0' is expected at the end.
    other.SetRawSubtype(5);
    other.text = "2.0";
    for (Message* m : std::initializer_list<Message*>{&handoff, &handoffFailed, &success, &failed, &other})
        net.OnReceiveMessage(*m, 0);
    // The last element is the version at the moment of queuing. Had the version been replaced
    // after the call was queued, each row would show the text of the message before it.
    EXPECT_EQ(Eval("[(int(c[0]), c[1], c[2], c[3], c[4]) for c in em.calls]"),
              "[(6, 'GameRecvLoginHandoff', (7, -1, '10.0.0.7:7000'), 0, '1.0'), "
              "(6, 'GameRecvLoginHandoffFailed', (21,), 0, '1.1'), (6, 'GameRecvLoginSuccess', (), 0, '1.2'), "
              "(6, 'GameRecvLoginFailed', (22,), 0, '1.3')]");
    EXPECT_EQ(Eval("gc.GetServerVersionString()"), "'2.0'");
    EXPECT_EQ(reports->Take(), std::vector<std::string>{});
}

// The movement manager's side: the fixture's entity manager and ground,
// bodies registered under their ids, the game client for the user's id.
class GameServerMovement : public mvtest::MovementFixture {
protected:
    // The movement fixture goes first, since the application and the movement manager are set up
    // on top of it; TearDown takes them down in the opposite order.
    void SetUp() override
    {
        MovementFixture::SetUp();
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        Morvane::InitApp();
        client = GameClient::Get();
        ASSERT_NE(client, nullptr);
        reports = std::make_unique<mvtest::GameReports>();
        // The client's shutdown deletes it.
        manager = new Morvane::ClientMovementManager;
    }
    void TearDown() override
    {
        reports.reset();
        Morvane::ShutdownApp();
        MovementFixture::TearDown();
    }
    // Makes a body, registers it under its id and keeps it alive for the rest of the test. The
    // entity manager is given a plain pointer, so the body has to stay owned here.
    mvtest::FakeBody& Body(uint64_t id)
    {
        bodies.push_back(std::make_unique<mvtest::FakeBody>(id));
        EXPECT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(id, bodies.back().get()));
        return *bodies.back();
    }
    // Only for an entity that already has a controller: the result of the lookup is used without a
    // test for null.
    float X(uint64_t id) { return manager->FindControllerById(id)->m_position.x; }

    GameClient* client = nullptr;
    Morvane::ClientMovementManager* manager = nullptr;
    std::unique_ptr<mvtest::GameReports> reports;
    // Holds pointers and not the bodies themselves, so the references returned by Body stay valid
    // when a later call makes the vector grow.
    std::vector<std::unique_ptr<mvtest::FakeBody>> bodies;
};

// The raw subtype is set as well so that a test can send one that does not exist. With an entity
// of 0 the target has to come from elsewhere: the bound channel, or the user for a correction.
Morvane::MoveObjectMessage Move(uint8_t subtype, uint64_t entity, float x, uint8_t speed = 0)
{
    Morvane::MoveObjectMessage m(subtype);
    m.SetRawSubtype(subtype);
    m.entityId = entity;
    m.movement.x = x;
    m.movement.speed = speed;
    return m;
}

// Follows movement from receipt to effect. Messages are handed in first, and only the
// UpdateMovement call near the end makes their positions show in the controllers.
TEST_F(GameServerMovement, MovementMessagesGoToTheMovementManager)
{
    Body(77);
    Body(5);
    Body(6);
    mvtest::FakeBody& user = Body(1000);
    manager->RegisterUserController(&user, true);
    client->SetCurrentManifestationId(1000);
    GameClientNetManager net(client);

    // A binding is kept even when its echo cannot go out.
    Morvane::MovementChannelMessage binding;
    binding.channel = 9;
    binding.entityId = 77;
    net.OnReceiveMessage(binding, 0);
    uint64_t bound = 0;
    EXPECT_TRUE(manager->LookupMovementChannel(9, bound));
    EXPECT_EQ(bound, 77u);
    // No connection has been started in this test, so sending the echo fails. That gives two
    // reports, one from the sender and one warning from the receiver, while the binding itself
    // stands.
    EXPECT_EQ(reports->Take(),
              (std::vector<std::string>{"4 Morvane::ClientNetManager::Send: helper thread is not running",
                                        "3 Morvane::GameClientNetManager::OnReceiveMessage: Failed to send "
                                        "acknowledgement for movement channel 9"}));

    // In order: a move for whatever channel 9 is bound to (77), one on an unbound channel, one
    // that names entity 5, a correction of the user, and a subtype that does not exist. The second
    // is dropped without a report, the last with one.
    Morvane::MoveObjectMessage moves[] = {Move(1, 0, 3.0f), Move(1, 5, 30.0f), Move(2, 5, 4.0f), Move(3, 0, 8.0f),
                                          Move(4, 5, 50.0f)};
    moves[3].correctionStamp = 6;
    const uint8_t channels[] = {9, 8, 0, 0, 0};  // channel 8 is bound to nothing
    for (int i = 0; i < 5; ++i)
        net.OnReceiveMessage(moves[i], channels[i]);
    EXPECT_EQ(reports->Take(), std::vector<std::string>{"4 Morvane::GameClientNetManager::OnReceiveMessage: "
                                                        "ClientMsg_MoveObject: unknown message subtype"});
    // The stamp counts as received as soon as the message is handled. It counts as applied only
    // after the update, which is checked separately below.
    EXPECT_EQ(manager->GetReceivedCorrectionStamp(), 6);

    // A replayed send of the user's movement moves the user's entity
    // standing; the scripts' user here is entity 6.
    client->SetCurrentManifestationId(6);
    Morvane::ClientMovementMessage sent;
    sent.movement.x = 2.0f;
    sent.movement.speed = 3;
    sent.movement.direction = 1;
    net.OnSentMessage(sent, 1);

    manager->UpdateMovement(400);
    EXPECT_EQ(X(77), 3.0f);
    EXPECT_EQ(X(5), 4.0f);
    // The correction still lands on entity 1000, although the current manifestation was switched
    // to 6 before the update ran.
    EXPECT_EQ(X(1000), 8.0f);
    EXPECT_EQ(manager->GetAppliedCorrectionStamp(), 6);
    EXPECT_EQ(X(6), 2.0f);
    // The message said speed 3, but the entity is placed standing with speed code 0; the direction
    // is kept.
    EXPECT_EQ(manager->FindControllerById(6)->m_speedCode, 0);
    EXPECT_EQ(manager->FindControllerById(6)->m_directionCode, 1);
    EXPECT_EQ(reports->Take(), std::vector<std::string>{});
}

// The connection object exists but nothing is connected. Misused arguments must raise an
// exception, a correct send must return None and stay silent, and login and disconnect must return
// 0 and report why.
TEST_F(GameServerGlue, SendingChecksItsArgumentsAndSendsNothingWhileNotConnected)
{
    client->StartGameServerConnection();
    // In the first row both arguments are wrong and the error speaks of the second, so that one is
    // checked first. A bytes object does not count as a string for the method's name.
    const struct {
        const char* call;
        const char* result;
    } rows[] = {
        {"gc.SendWorldMsg(1.5, [1])", "raised RuntimeError: The second argument must be a tuple"},
        {"gc.SendCallUserMethod('Spawn', None)", "raised RuntimeError: The second argument must be a tuple"},
        {"gc.SendChatMsg(2.5, ())", "raised RuntimeError: The first argument must be an int or string"},
        {"gc.SendCallActorMethod(b'Spawn', ())", "raised RuntimeError: The first argument must be an int or string"},
        {"gc.SendCallUserMethod('Spawn', (1,))", "None"},
        {"gc.SendChatMsg(12, ())", "None"},
        {"gc.LoginToGameServer(1, 2, 3)", "0"},
        {"gc.DisconnectFromGameServer()", "0"},
        {"gc.InitializeMethodNameLookup([('Spawn', 12)])",
         "raised TypeError: InitializeMethodNameLookup: the argument must be a dictionary"},
        {"gc.InitializeMethodNameLookup({'Spawn': '12'})",
         "raised TypeError: InitializeMethodNameLookup: names must be texts and ids integers"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Eval(row.call), row.result) << row.call;
    // The senders say nothing; the operations their misuse.
    EXPECT_EQ(reports->Take(),
              (std::vector<std::string>{
                  "4 Morvane::GameClient::LoginToGameServer: LoginToGameServer - not connected",
                  "4 Morvane::GameClient::DisconnectFromGameServer: DisconnectFromGameServer - not connected"}));
    // Neither attempt can start: names under .invalid are reserved never to resolve, and 70000 is
    // above the highest port, 65535. Both give 0 and, unlike the calls above, no report.
    EXPECT_EQ(Eval("gc.ConnectToGameServer('no-such-host.invalid', 7000)"), "0");
    EXPECT_EQ(Eval("gc.ConnectToGameServer('127.0.0.1', 70000)"), "0");
    EXPECT_EQ(reports->Take(), std::vector<std::string>{});
}

// The whole conversation through the real network thread with the loopback
// game server, the movement manager's sender installed.
class GameServerLoopback : public GameServerMovement {
protected:
    void SetUp() override
    {
        GameServerMovement::SetUp();
        // Both calls return borrowed references, so nothing is released here. The scripts of this
        // fixture run in __main__, where gc has to be defined before a test uses it.
        PyObject* main = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyRun_String("import mvmain\ngc = mvmain.GetGameClient()\n", Py_file_input, main, main);
    }
    // A client configuration: a start that stops at the missing application
    // configuration has read client.cfg, which is all connecting reads.
    void ClientConfig(const std::string& text)
    {
        std::ofstream("client.cfg") << text;
        // The file is already complete here: the temporary stream of the line before closed it at
        // the end of its statement. The result -1 is the expected stop at the missing application
        // configuration, and the reports of that stop are thrown away.
        ASSERT_EQ(client->Initialize(), -1);
        reports->Take();
    }
    // Turns the client and the server over on this thread until done holds, and gives up after
    // 5000 turns of at least 1 ms, so 5 s or more. The condition runs once in every turn, which
    // lets a test use it to move a clock forward as well. The connection must have been started.
    bool RunUntil(Morvane::testnet::LoopbackGameServer& server, const std::function<bool()>& done)
    {
        for (int i = 0; i < 5000; ++i) {
            client->GetGameServerConnection()->Process();
            server.Pump();
            if (done())
                return true;
            // Gives the network thread time to work between two turns; without the pause the 5000
            // turns could be used up before a datagram has made its way.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::string Eval(const std::string& expression)
    {
        return mvtest::EvalRepr(PyModule_GetDict(PyImport_AddModule("__main__")), expression);
    }
    // The queued calls since the last look: (entity, name, arguments,
    // pass-through integer).
    std::string Queued()
    {
        const std::string text = Eval("[(int(c[0]), c[1], c[2], c[3]) for c in em.calls]");
        Exec("em.calls.clear()");
        return text;
    }
    // Looks without removing, so a test can wait for a call and then compare the whole list with
    // Queued. A call left from an earlier step would satisfy the wait at once, hence the clearing
    // in between. The name goes into a Python literal and must not contain a quote.
    bool Saw(const std::string& name) { return Eval("any(c[1] == '" + name + "' for c in em.calls)") == "True"; }
    // A received argument buffer as the scripts would read it.
    std::string Value(const DataBuffer& arguments)
    {
        PyObject* value = nullptr;
        // The text stands in for a value, so a buffer that cannot be read shows up as a failed
        // comparison in the test and not as a null pointer in PyObject_Repr.
        if (!Morvane::PythonSerialize::Get(nullptr, arguments, &value))
            return "<unreadable>";
        PyObject* text = PyObject_Repr(value);
        std::string out = PyUnicode_AsUTF8(text);
        Py_DECREF(text);
        Py_DECREF(value);
        return out;
    }
};

TEST_F(GameServerLoopback, TheWholeConversationOverDatagrams)
{
    using Morvane::CallServerMethodMessage;
    mvtest::FakeBody& user = Body(1000);
    Morvane::ClientMovingEntityController& own = *manager->RegisterUserController(&user, true);
    ASSERT_TRUE(client->StartGameServerConnection());
    GameClientNetManager& net = *client->GetGameServerConnection();
    Morvane::testnet::LoopbackGameServer server;

    DebugText debug;
    const std::string port = std::to_string(server.datagramPort);
    EXPECT_EQ(Eval("gc.ConnectToGameServer('127.0.0.1', " + port + ")"), "1");
    EXPECT_EQ(debug.Take(), "ConnectToGameServer: host=127.0.0.1:" + port + "\n");
    // The 1 returned above only says that the attempt has begun. Both ends have to be up before
    // going on, as the client's event and the server's session need not appear in the same turn.
    ASSERT_TRUE(RunUntil(server, [&] { return Saw("GameOnConnect") && server.HasSession(); }));
    EXPECT_TRUE(server.overDatagrams);
    EXPECT_TRUE(net.IsOverDatagrams());
    EXPECT_EQ(Queued(), "[(6, 'GameOnConnect', (), 0)]");
    EXPECT_EQ(Eval("gc.ConnectToGameServer('127.0.0.1', " + port + ")"), "0");
    EXPECT_EQ(reports->Take(), std::vector<std::string>{"4 Morvane::GameClient::ConnectToGameServer: "
                                                        "ConnectToGameServer - already connected"});

    // Log in; kinds other than 1 go as subtype 2.
    EXPECT_EQ(Eval("gc.LoginToGameServer(1, 11, -1), gc.LoginToGameServer(0, 3, 4)"), "(1, 1)");
    ASSERT_TRUE(RunUntil(server, [&] { return server.received.size() == 2; }));
    const auto* login = dynamic_cast<const Morvane::GameLoginMessage*>(server.received[0].get());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->GetSubtype(), 1);
    EXPECT_EQ(login->firstValue, 11u);
    // The script's -1 travels as an unsigned 32-bit value with all bits set, the reverse of what
    // the handoff test sees on the way in.
    EXPECT_EQ(login->secondValue, 0xFFFFFFFFu);
    EXPECT_EQ(login->version, "0.17.1.0");
    const auto* second = dynamic_cast<const Morvane::GameLoginMessage*>(server.received[1].get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetSubtype(), 2);
    EXPECT_EQ(second->firstValue, 3u);
    EXPECT_EQ(second->secondValue, 4u);
    EXPECT_EQ(second->version, "0.17.1.0");
    Morvane::GameLoginResultMessage welcome(3);
    welcome.text = "7.5";
    server.Send(welcome);
    ASSERT_TRUE(RunUntil(server, [&] { return Saw("GameRecvLoginSuccess"); }));
    EXPECT_EQ(Queued(), "[(6, 'GameRecvLoginSuccess', (), 0)]");
    EXPECT_EQ(Eval("gc.GetServerVersionString()"), "'7.5'");

    // The scripts' calls reach the server by id when the lookup knows the
    // name with an id, else by name.
    server.ClearReceived();
    Exec("gc.InitializeMethodNameLookup({'Spawn': 12, 'Zero': 0})\n"
         "gc.SendCallUserMethod('Spawn', (1, 'a'))\n"
         "gc.SendCallActorMethod('Wave', ())\n"
         "gc.SendChatMsg(12, ('hi',))\n"
         "gc.SendWorldMsg('Zero', (None,))\n");
    ASSERT_TRUE(RunUntil(server, [&] { return server.received.size() == 4; }));
    // 'Spawn' is found with id 12 and goes by id with an empty name. 'Wave' is not in the lookup
    // and goes by name. The chat message was given the id 12 itself. 'Zero' is in the lookup, but
    // id 0 counts as having none, so it goes by name too.
    const struct {
        int subtype;
        uint32_t id;
        const char* name;
        const char* arguments;
    } sent[] = {{1, 12, "", "(1, 'a')"}, {4, 0, "Wave", "()"}, {5, 12, "", "('hi',)"}, {8, 0, "Zero", "(None,)"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto* call = dynamic_cast<const CallServerMethodMessage*>(server.received[size_t(i)].get());
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->GetSubtype(), sent[i].subtype);
        EXPECT_EQ(call->methodId, sent[i].id);
        EXPECT_EQ(call->methodName, sent[i].name);
        EXPECT_EQ(Value(call->arguments), sent[i].arguments);
    }

    // A server call arrives on its entity.
    Morvane::ServerMethodCallMessage spawn(1);
    spawn.entityId = 40;
    spawn.methodId = 12;
    DataBuffer five;
    // The parentheses in the format make this a tuple of one, (5,). Without them it would be a
    // bare number, which is refused as arguments.
    PyObject* tuple = Py_BuildValue("(i)", 5);
    ASSERT_TRUE(Morvane::PythonSerialize::Put(five, tuple, 'O', nullptr));
    Py_DECREF(tuple);
    spawn.arguments.Swap(five);
    server.Send(spawn);
    ASSERT_TRUE(RunUntil(server, [&] { return Saw("Recv_Spawn"); }));
    EXPECT_EQ(Queued(), "[(40, 'Recv_Spawn', (5,), 0)]");

    // A movement channel is bound and echoed; the user's movement goes out
    // through the connection.
    server.ClearReceived();
    Morvane::MovementChannelMessage binding;
    binding.channel = 3;
    binding.entityId = 77;
    server.Send(binding);
    own.m_position = matVector3(5.0f, 0.0f, 2.5f);
    ASSERT_TRUE(RunUntil(server, [&] { return !server.received.empty(); }));
    uint64_t bound = 0;
    EXPECT_TRUE(manager->LookupMovementChannel(3, bound));
    EXPECT_EQ(bound, 77u);
    const auto* echo = dynamic_cast<const Morvane::MovementChannelMessage*>(server.received[0].get());
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->channel, 3);
    EXPECT_EQ(echo->entityId, 77u);
    manager->SendMovement(own);
    // The echo is already at index 0, so the movement is the second message. It is expected on
    // channel 1.
    ASSERT_TRUE(RunUntil(server, [&] { return server.received.size() == 2; }));
    const auto* movement = dynamic_cast<const Morvane::ClientMovementMessage*>(server.received[1].get());
    ASSERT_NE(movement, nullptr);
    EXPECT_EQ(server.channels[1], 1);
    EXPECT_EQ(movement->movement.x, 5.0f);
    EXPECT_EQ(movement->movement.z, 2.5f);

    // Disconnecting ends both sides; afterwards nothing more goes out.
    EXPECT_EQ(Eval("gc.DisconnectFromGameServer()"), "1");
    ASSERT_TRUE(RunUntil(server, [&] { return Saw("GameOnDisconnect"); }));
    EXPECT_EQ(Queued(), "[(6, 'GameOnDisconnect', (), 0)]");
    // The reference net is still used after the disconnect: ending the session leaves the
    // connection object in place, and the test never stops it.
    EXPECT_FALSE(net.IsConnected());
    server.ClearReceived();
    EXPECT_EQ(Eval("gc.SendCallUserMethod('Spawn', ())"), "None");
    manager->SendMovement(own);
    // Reads several times, so that something sent by mistake would have a chance to show up in the
    // list.
    for (int i = 0; i < 50; ++i)
        server.Pump();
    EXPECT_TRUE(server.received.empty());
    EXPECT_EQ(reports->Take(), std::vector<std::string>{});
}

TEST_F(GameServerLoopback, TheClientConfigurationChoosesTheTransport)
{
    // A local datagram port nobody holds.
    Morvane::NetSocket probe;
    ASSERT_TRUE(probe.Create(Morvane::NetSocket::DATAGRAM));
    ASSERT_TRUE(probe.Bind(Morvane::SocketAddress::Make(0x7F000001, 0)));
    const uint16_t localPort = probe.GetSockAddress().HostPort();
    // The socket has to be closed before the client starts, or the client could not bind the same
    // port.
    probe.Close();
    // The first row sets a datagram port as well as the stream choice, and the stream has to win.
    // Its local port is left at 0, which skips the comparison of ports below.
    const struct {
        const char* what;
        std::string config;
        bool overDatagrams;
        uint16_t localPort;  // 0: any
    } rows[] = {
        {"stream", "[Client]\nUseTCP = true\n[Network]\nUDPPort = 1\n", false, 0},
        {"datagrams from the configured port", "[Network]\nUDPPort = " + std::to_string(localPort) + "\n", true,
         localPort},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Comes before the connection is started, so that each row's connection works with the
        // settings just written to client.cfg.
        ClientConfig(row.config);
        ASSERT_TRUE(client->StartGameServerConnection());
        GameClientNetManager& net = *client->GetGameServerConnection();
        Morvane::testnet::LoopbackGameServer server;
        const uint16_t port = row.overDatagrams ? server.datagramPort : server.listener.address.HostPort();
        ASSERT_TRUE(client->ConnectToGameServer("127.0.0.1", port));
        ASSERT_TRUE(RunUntil(server, [&] { return net.IsConnected() && server.HasSession(); }));
        EXPECT_EQ(net.IsOverDatagrams(), row.overDatagrams);
        EXPECT_EQ(server.overDatagrams, row.overDatagrams);
        if (row.localPort) {
            EXPECT_EQ(net.GetLocalAddress().HostPort(), row.localPort);
        }
        EXPECT_TRUE(client->DisconnectFromGameServer());
        ASSERT_TRUE(RunUntil(server, [&] { return !net.IsConnected(); }));
        // Ends this row's connection so that the next row starts one under its own configuration.
        // The reference net is not used beyond this point and is taken anew for each row.
        client->StopGameServerConnection();
        Exec("em.calls.clear()");
    }
    EXPECT_EQ(reports->Take(), std::vector<std::string>{});
}

TEST_F(GameServerLoopback, AServerThatNeverAnswersFailsTheConnect)
{
    // Time for the connection moves only when the test advances it, so the 15 s time-out does not
    // have to be waited for.
    Morvane::testnet::ManualClock clock;
    ASSERT_TRUE(client->StartGameServerConnection());
    Morvane::testnet::LoopbackGameServer server;
    server.silentDatagrams = true;
    server.acceptStream = false;
    // Datagrams give up after 15 s of the clock; nobody takes the stream on
    // that port. The net thread negotiates in polls about 5 ms apart, and a
    // poll that finds a resend due (500 ms since the last) does not look at
    // the time-out: the clock moves in steps that keep the polls closer.
    ASSERT_TRUE(client->ConnectToGameServer("127.0.0.1", server.datagramPort));
    ASSERT_TRUE(RunUntil(server, [&] {
        // At 0.01 s a turn, 15 s take about 1500 turns, well within the 5000 that RunUntil allows.
        clock.Advance(0.01);
        return Saw("GameOnConnectFail");
    }));
    EXPECT_EQ(Queued(), "[(6, 'GameOnConnectFail', (), 0)]");
    EXPECT_FALSE(client->GetGameServerConnection()->IsConnected());
    EXPECT_FALSE(server.HasSession());
}

// Calls both ways through datagrams that are lost, doubled and reordered:
// every one arrives once, in order.
TEST_F(GameServerLoopback, CallsSurviveALossyDatagramLink)
{
    Morvane::testnet::ManualClock clock;
    ASSERT_TRUE(client->StartGameServerConnection());
    Morvane::testnet::LoopbackGameServer server;
    ASSERT_TRUE(client->ConnectToGameServer("127.0.0.1", server.datagramPort));
    ASSERT_TRUE(RunUntil(server, [&] {
        clock.Advance(0.01);
        return client->GetGameServerConnection()->IsConnected() && server.HasSession();
    }));
    // The faults set below apply to datagrams, so over a stream the rest of the test would prove
    // nothing.
    ASSERT_TRUE(server.overDatagrams);
    Exec("em.calls.clear()");
    // Set only now, with the session already open, so that the losses fall on the calls and not on
    // the connecting. One in five datagrams is lost each way; doubling and reordering are set for
    // the server's side alone.
    server.DatagramFaults().dropIn = 0.2;
    server.DatagramFaults().dropOut = 0.2;
    server.DatagramFaults().duplicateOut = 0.1;
    server.DatagramFaults().reorderOut = 0.1;
    constexpr int kCalls = 30;
    for (int i = 0; i < kCalls; ++i) {
        Morvane::ServerMethodCallMessage call(4);
        call.entityId = 90;
        call.methodName = "Tick";
        // The same number travels in the integer and in the arguments. The check below compares
        // the two, so parts of two different calls mixed together would be noticed.
        call.flags = uint32_t(i);
        DataBuffer arguments;
        PyObject* tuple = Py_BuildValue("(i)", i);
        ASSERT_TRUE(Morvane::PythonSerialize::Put(arguments, tuple, 'O', nullptr));
        Py_DECREF(tuple);
        call.arguments.Swap(arguments);
        server.Send(call);
        Exec(("gc.SendCallUserMethod('Tock', (" + std::to_string(i) + ",))").c_str());
    }
    ASSERT_TRUE(RunUntil(server, [&] {
        // Lost datagrams are sent again only as time passes. At 0.05 s a turn the 5000 turns cover
        // 250 s of the clock, which leaves room for many resends.
        clock.Advance(0.05);
        return server.received.size() >= size_t(kCalls) && Eval("len(em.calls)") == std::to_string(kCalls);
    })) << "server session open " << server.SessionOpen() << ", client connected "
        << client->GetGameServerConnection()->IsConnected() << ", server received " << server.received.size()
        << ", client calls " << Eval("len(em.calls)") << ", reports:\n"
        << ::testing::PrintToString(reports->Lines());
    EXPECT_EQ(Eval("[c[2][0] for c in em.calls] == list(range(" + std::to_string(kCalls) + "))"), "True");
    EXPECT_EQ(Eval("all(c[1] == 'Recv_Tick' and c[3] == c[2][0] for c in em.calls)"), "True");
    // The wait accepts 30 or more, so a call that arrives twice ends the wait and fails here,
    // instead of making the wait run to its limit.
    ASSERT_EQ(server.received.size(), size_t(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        const auto* call = dynamic_cast<const Morvane::CallServerMethodMessage*>(server.received[size_t(i)].get());
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->methodName, "Tock");
        EXPECT_EQ(Value(call->arguments), "(" + std::to_string(i) + ",)");
    }
}

// The server ends the session: by closing it, or by bytes that are no
// message (the connection closes them).
TEST_F(GameServerLoopback, TheServerEndingTheSessionIsADisconnect)
{
    // Both ways of ending must look the same to the scripts: one GameOnDisconnect and a connection
    // that is no longer connected. Only the reports differ.
    for (bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "garbage" : "close");
        ASSERT_TRUE(client->StartGameServerConnection());
        Morvane::testnet::LoopbackGameServer server;
        ASSERT_TRUE(client->ConnectToGameServer("127.0.0.1", server.datagramPort));
        ASSERT_TRUE(RunUntil(server, [&] { return Saw("GameOnConnect") && server.HasSession(); }));
        Exec("em.calls.clear()");
        if (garbage)
            server.SendPacked({0x00, 0x05, 0x07, 0x02});
        else
            server.Close();
        ASSERT_TRUE(RunUntil(server, [&] { return Saw("GameOnDisconnect"); }));
        EXPECT_EQ(Queued(), "[(6, 'GameOnDisconnect', (), 0)]");
        EXPECT_FALSE(client->GetGameServerConnection()->IsConnected());
        client->StopGameServerConnection();
        // The garbage is reported twice, once when unpacking fails and once by the connection. A
        // plain close reports nothing; a report left over from that first round would show up at
        // the front of this list and fail the comparison.
        if (garbage) {
            EXPECT_EQ(reports->Take(),
                      (std::vector<std::string>{
                          "4 Morvane::MessageUtil::UnpackMessage: could not unserialize header+msgbuf",
                          "4 Morvane::ClientNetManager::Process: invalid message received on channel 0"}));
        }
    }
    EXPECT_EQ(reports->Take(), std::vector<std::string>{});
}

}  // namespace

// Takes movement through the network in both directions: a bound move and a correction come in,
// then the user's walking goes out. The game's time, mvtest::g_now, is moved by hand and always by
// the same amount as the update that follows.
TEST_F(GameServerLoopback, MovesOnTheBoundChannelAndTheUsersWalkingOverDatagrams)
{
    mvtest::FakeBody& user = Body(1000);
    Morvane::ClientMovingEntityController& own = *manager->RegisterUserController(&user, true);
    client->SetCurrentManifestationId(1000);
    Body(77);
    ASSERT_TRUE(client->StartGameServerConnection());
    Morvane::testnet::LoopbackGameServer server;
    ASSERT_EQ(Eval("gc.ConnectToGameServer('127.0.0.1', " + std::to_string(server.datagramPort) + ")"), "1");
    ASSERT_TRUE(RunUntil(server, [&] { return Saw("GameOnConnect") && server.HasSession(); }));
    Queued();

    // The binding comes back on channel 0; a move on the bound channel moves
    // the bound entity.
    Morvane::MovementChannelMessage binding;
    binding.channel = 3;
    binding.entityId = 77;
    server.Send(binding);
    ASSERT_TRUE(RunUntil(server, [&] { return !server.received.empty(); }));
    EXPECT_EQ(server.channels[0], 0);
    // The entity is left at 0 because the channel, the last argument, names it: channel 3 was
    // bound to 77 just above.
    server.Send(Move(Morvane::MoveObjectMessage::BOUND_CHANNEL, 0, 12.0f, 30), 3);
    ASSERT_TRUE(RunUntil(server, [&] {
        mvtest::g_now += 10;
        manager->UpdateMovement(10);
        // The controller is looked up first because X would use a null pointer while the move has
        // not yet been handled. Any progress from 0 is enough; the entity need not reach 12.
        return manager->FindControllerById(77) && X(77) > 0.0f;
    }));

    // A correction of the user's entity, then walking: type 3 on channel 1
    // at the send interval, each with the correction's stamp.
    Morvane::MoveObjectMessage correction = Move(Morvane::MoveObjectMessage::CORRECTION, 0, 4.0f);
    correction.correctionStamp = 9;
    server.Send(correction);
    ASSERT_TRUE(RunUntil(server, [&] {
        mvtest::g_now += 10;
        manager->UpdateMovement(10);
        // Waits for the stamp and not for the position, since the applied stamp shows that the
        // correction itself has taken effect. The position is then compared exactly.
        return manager->GetAppliedCorrectionStamp() == 9;
    }));
    EXPECT_EQ(own.m_position.x, 4.0f);
    server.ClearReceived();
    own.m_speedCode = 55;
    own.m_facing = Morvane::EntityFacing(-1.5707963f, 0.0f);  // along +x
    std::vector<uint32_t> sentAt;
    for (int frame = 0; frame < 30; ++frame) {  // 3 s of walking
        mvtest::g_now += 100;
        manager->UpdateMovement(100);
        // The send time equals the current time only if the update just made has sent something;
        // frames without a send are passed over.
        if (own.m_lastSendTime != mvtest::g_now)
            continue;
        // Each send reaches the server before the next frame, so that the
        // datagram channel keeps every one.
        sentAt.push_back(mvtest::g_now);
        ASSERT_TRUE(RunUntil(server, [&] { return server.received.size() == sentAt.size(); })) << frame;
    }
    // Walking sends in the first frame more than 500 ms after the last send.
    ASSERT_GE(sentAt.size(), 4u);
    // Frames are 100 ms apart. At 500 ms the interval is reached but not exceeded, so the send
    // falls in the next frame, and the distance is 600 ms each time.
    for (size_t i = 1; i < sentAt.size(); ++i)
        EXPECT_EQ(sentAt[i] - sentAt[i - 1], 600u) << i;
    float lastX = 4.0f;
    // Every message must carry stamp 9, by which the server can tell that the movement already
    // follows its correction. The x values must grow strictly from the corrected 4.0, so a
    // repeated or overtaken position would fail.
    for (size_t i = 0; i < server.received.size(); ++i) {
        SCOPED_TRACE(i);
        const auto* m = dynamic_cast<const Morvane::ClientMovementMessage*>(server.received[i].get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(server.channels[i], 1);
        EXPECT_EQ(m->correctionStamp, 9);
        EXPECT_GT(m->movement.x, lastX);
        lastX = m->movement.x;
    }
    EXPECT_EQ(reports->Take(), std::vector<std::string>{});
}
