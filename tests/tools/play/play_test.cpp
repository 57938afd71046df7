// The real programs end to end: morvane-server on free loopback ports with
// test accounts, and the real morvane client started against it headless in
// a run folder of its own, as scripts/run.sh starts them. What the test
// reads is what a player is shown: the status line, the chat and the zone's
// entities, which a headless client also writes to standard output. A
// second player, built here from the client's own login and game
// connection classes, is in the zone when the client enters and talks to
// it. Every wait is bounded; the frame counts are the client's own way to
// end without a window.
#include "shared/mv/clientnet/clientnetmgr.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "tools/server/loginserver.h"

#include "support/child_process.h"
#include "support/python_test_support.h"
#include "support/scratch.h"
#include "tools/server/free_ports.h"
#include "tools/server/login_target.h"

#include <gtest/gtest.h>

#include <Python.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace {

namespace fs = std::filesystem;

// Generous: the sanitized client takes minutes on a loaded machine.
constexpr auto kChildWait = std::chrono::seconds(300);
constexpr auto kStepWait = std::chrono::seconds(120);

const char kAccount[] = "tester";
const char kPassword[] = "lantern-oil";
const char kVisitor[] = "visitor";
const char kVisitorPassword[] = "tallow-wick";
// The zone the server puts every player in.
const char kZone[] = "start";

// The client's lines for the zone with the given people (sorted as the
// client lists them).
std::string EntitiesLine(const std::vector<std::string>& names)
{
    std::string line = "Entities: " + std::to_string(names.size()) + ": ";
    for (std::size_t i = 0; i < names.size(); ++i)
        line += (i ? ", " : "") + names[i];
    return line;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A program run as a child with the test's bounds.
class Child : public mvtest::ChildProcess {
public:
    Child() : ChildProcess(kStepWait, kChildWait) {}
};

// A login client that also keeps the ticket of the accepted selection.
class VisitorLogin : public mvtest::LoginTarget {
public:
    void OnPlayOk(uint32_t value1, uint32_t value2, uint8_t server) override
    {
        LoginTarget::OnPlayOk(value1, value2, server);
        ticket = {value1, value2};
    }
    std::pair<uint32_t, uint32_t> ticket;
};

// The second player's game connection: every server call it receives, as
// "Name(arguments)" with the arguments as the interpreter writes them.
class VisitorGame : public Morvane::ClientNetManager {
public:
    VisitorGame()
    {
        for (const Morvane::MessageDescriptor* d :
             {&Morvane::GameLoginResultMessage::kDescriptor, &Morvane::ServerMethodCallMessage::kDescriptor,
              &Morvane::ServerMethodCallBatchMessage::kDescriptor, &Morvane::MovementChannelMessage::kDescriptor,
              &Morvane::MoveObjectMessage::kDescriptor})
            GetRegistry().Register(*d);
    }
    ~VisitorGame() override { StopHelperThread(); }
    void OnConnect() override { connected = true; }
    void OnConnectFail() override { failed = true; }
    void OnDisconnect() override { connected = false; }
    void OnReceiveMessage(Morvane::Message& m, std::uint8_t) override
    {
        if (auto* result = dynamic_cast<Morvane::GameLoginResultMessage*>(&m))
            loginResult = result->GetSubtype();
        else if (auto* call = dynamic_cast<Morvane::ServerMethodCallMessage*>(&m))
            calls.push_back(call->methodName + Repr(call->arguments));
    }
    // A call that begins with the text and holds the other.
    bool Calls(const std::string& start, const std::string& holding = "") const
    {
        for (const std::string& c : calls)
            if (c.rfind(start, 0) == 0 && c.find(holding) != std::string::npos)
                return true;
        return false;
    }

    bool connected = false, failed = false;
    int loginResult = 0;
    std::vector<std::string> calls;

private:
    static std::string Repr(const Morvane::DataBuffer& arguments)
    {
        PyObject* value = nullptr;
        if (!Morvane::PythonSerialize::Get(nullptr, arguments, &value) || !value)
            return "(unreadable)";
        PyObject* text = PyObject_Repr(value);
        Py_DECREF(value);
        std::string out = text ? PyUnicode_AsUTF8(text) : "(unreadable)";
        Py_XDECREF(text);
        return out;
    }
};

// Polls until the condition holds; bounded.
bool Pump(const std::function<void()>& step, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kStepWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        step();
        usleep(2000);
    }
    return true;
}

using mvtest::TwoFreePorts;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        folder = fs::current_path();
        ASSERT_TRUE(fs::create_directory(folder / "server"));
        for (const auto& [name, password] : {std::pair{kAccount, kPassword}, std::pair{kVisitor, kVisitorPassword}}) {
            Child add;
            ASSERT_TRUE(add.Start(MV_SERVER_PROGRAM,
                                  {"--config", "server.cfg", "--add-account", name, "--password-env", "MV_TEST_PASSWORD"},
                                  (folder / "server").string(), {std::string("MV_TEST_PASSWORD=") + password}));
            ASSERT_EQ(add.Status(), 0) << add.err;
        }
    }

    // The server on two fresh ports, up and listening.
    void StartServer()
    {
        std::tie(loginPort, gamePort) = TwoFreePorts();
        ASSERT_NE(loginPort, 0);
        std::ofstream(folder / "server" / "server.cfg")
            << "[Server]\nLoginPort = " << loginPort << "\nGamePort = " << gamePort << "\n";
        ASSERT_TRUE(server.Start(MV_SERVER_PROGRAM, {"--config", "server.cfg"}, (folder / "server").string()));
        const std::string ready = "morvane-server: listening on 127.0.0.1, login port " + std::to_string(loginPort) +
                                  ", game port " + std::to_string(gamePort);
        ASSERT_TRUE(server.WaitForLine(ready)) << server.out << server.err;
    }

    // A run folder as scripts/start-client.sh makes one, with a small window
    // (the headless device draws every frame) and login.cfg naming the
    // server.
    void StartClient(const std::string& password, int frames, bool overStream)
    {
        const fs::path run = folder / "run";
        fs::create_directories(run);
        const fs::path programs = fs::path(MV_CLIENT_PROGRAM).parent_path();
        const fs::path source = fs::path(MV_SOURCE_ROOT);
        fs::copy_file(programs / "mvpython.zip", run / "mvpython.zip", fs::copy_options::overwrite_existing);
        fs::copy_file(source / "data/run/morvane.cfg", run / "morvane.cfg", fs::copy_options::overwrite_existing);
        std::error_code ignored;
        fs::remove(run / "morvane", ignored);
        fs::remove(run / "data", ignored);
        fs::remove(run / "effects", ignored);
        fs::create_symlink(MV_CLIENT_PROGRAM, run / "morvane");
        fs::create_directory_symlink(source / "data", run / "data");
        fs::create_directory_symlink(programs / "effects", run / "effects");
        std::ofstream(run / "client.cfg") << "[Client]\nFullscreen = false\nWindowedWidth = 128\nWindowedHeight = 96\n"
                                          << (overStream ? "UseTCP = true\n" : "")
                                          << "\n[Logging]\nEnabled = true\nFile = \"morvane.log\"\n"
                                             "Errors = \"morvane.err\"\n";
        std::ofstream(run / "login.cfg") << "[Auth]\nHost = \"127.0.0.1\"\nPort = " << loginPort << "\n";
        client = std::make_unique<Child>();
        ASSERT_TRUE(client->Start((run / "morvane").string(), {"/NoPatch"}, run.string(),
                                 {"MV_HEADLESS=1", "MV_HEADLESS_FRAMES=" + std::to_string(frames),
                                  std::string("MV_ACCOUNT=") + kAccount, "MV_PASSWORD=" + password}));
    }

    // The client's last status line.
    std::string LastStatus() const
    {
        std::string last;
        for (const std::string& line : Lines(client->out))
            if (line.rfind("Status: ", 0) == 0)
                last = line.substr(8);
        return last;
    }

    // What morvane.err and the client's error output hold besides the lines
    // of a machine without a sound device.
    void ExpectNoErrors()
    {
        const std::string errors = ReadText(folder / "run" / "morvane.err");
        for (const std::string& line : Lines(errors)) {
            const bool noSound =
                line.find("Error initializing digital audio driver, reason = no audio output device") !=
                    std::string::npos ||
                line.find("GameClient::Init unable to Initialize Audio Manager.") != std::string::npos;
            EXPECT_TRUE(noSound) << line;
        }
        for (const std::string& line : Lines(client->err)) {
            if (line.find("ERROR") == std::string::npos)
                continue;
            const bool noSound = line.find("no audio output device") != std::string::npos ||
                                 line.find("unable to Initialize Audio Manager") != std::string::npos;
            EXPECT_TRUE(noSound) << line;
        }
    }

    fs::path folder;
    std::uint16_t loginPort = 0, gamePort = 0;
    Child server;
    std::unique_ptr<Child> client = std::make_unique<Child>();
};

TEST_F(EndToEnd, TheClientLogsInEntersTheZoneAndHearsTheOtherPlayer)
{
    // The second player's chat and the calls it receives are script values.
    mvtest::StartInterpreter();
    StartServer();
    // The second player is in the zone first.
    VisitorLogin login;
    ASSERT_EQ(login.Create(AuthClientSettings{}), 0);
    ASSERT_EQ(login.Connect(netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)), 0);
    ASSERT_TRUE(Pump([&] { login.Process(); }, [&] { return login.GetState() == 2; }));
    ASSERT_EQ(login.Login(kVisitor, kVisitorPassword, 1, 1), 0);
    ASSERT_TRUE(Pump([&] { login.Process(); }, [&] { return !login.answers.empty(); }));
    ASSERT_EQ(login.answers[0], "accepted");
    login.RequestServerList(login.reply.words[0], login.reply.words[1]);
    ASSERT_TRUE(Pump([&] { login.Process(); }, [&] { return !login.servers.empty(); }));
    login.SelectServer(login.reply.words[0], login.reply.words[1], uint8_t(login.servers[0].id));
    ASSERT_TRUE(Pump([&] { login.Process(); }, [&] { return login.answers.back().rfind("play", 0) == 0; }));
    login.Disconnect();

    VisitorGame game;
    game.StartHelperThread();
    ASSERT_TRUE(game.Connect(0, 2, 0x7F000001, 0, gamePort, 0));
    ASSERT_TRUE(Pump([&] { game.Process(); }, [&] { return game.connected || game.failed; }));
    ASSERT_TRUE(game.connected);
    Morvane::GameLoginMessage ticket(1);
    ticket.firstValue = login.ticket.first;
    ticket.secondValue = login.ticket.second;
    ticket.version = "0.17.1.0";
    ASSERT_TRUE(game.Send(ticket, 0));
    ASSERT_TRUE(Pump([&] { game.Process(); }, [&] { return game.loginResult != 0; }));
    ASSERT_EQ(game.loginResult, int(Morvane::GameLoginResultMessage::SUCCESS));
    ASSERT_TRUE(Pump([&] { game.Process(); }, [&] { return game.Calls("EnterMap('start', "); }))
        << ::testing::PrintToString(game.calls);

    StartClient(kPassword, 600, false);
    // What the player sees: each step, then the zone with its people and
    // the other player in it.
    ASSERT_TRUE(client->WaitForLine(EntitiesLine({"Courier", "Pilgrim", "Warden", kAccount, kVisitor})))
        << client->out << client->err;
    for (const char* step : {"Connecting to the login server...", "Logging in...", "Entering Morvane..."})
        EXPECT_TRUE(client->SawLine(std::string("Status: ") + step)) << client->out;
    EXPECT_EQ(LastStatus(), kZone);

    // The other player sees the client arrive, and talks.
    ASSERT_TRUE(Pump([&] { game.Process(); }, [&] { return game.Calls("CreateEntity(", "'tester'"); }))
        << ::testing::PrintToString(game.calls);
    Morvane::CallServerMethodMessage chat(6);
    chat.methodName = "Chat";
    PyObject* arguments = Py_BuildValue("(s)", "Well met at the crossing");
    ASSERT_TRUE(Morvane::PythonSerialize::Put(chat.arguments, arguments, 'O', nullptr));
    Py_DECREF(arguments);
    ASSERT_TRUE(game.Send(chat, 0));
    EXPECT_TRUE(client->WaitForLine("Chat: visitor: Well met at the crossing")) << client->out;

    // The other player leaves; the client's zone loses it.
    game.Close(false);
    EXPECT_TRUE(client->WaitForLine(EntitiesLine({"Courier", "Pilgrim", "Warden", kAccount}))) << client->out;

    EXPECT_EQ(client->Status(), 0) << client->err;
    EXPECT_EQ(LastStatus(), kZone);
    ExpectNoErrors();
    for (const std::string line : {"login: logged in as tester", "game: logged in as tester",
                                   "game: tester entered zone start"})
        EXPECT_TRUE(server.ReadUntil([&] { return server.OutHas(line); })) << line << "\n" << server.out;
    EXPECT_EQ(client->out.find(kPassword), std::string::npos);
    EXPECT_EQ(client->err.find(kPassword), std::string::npos);
    EXPECT_EQ(ReadText(folder / "run" / "morvane.log").find(kPassword), std::string::npos);
}

TEST_F(EndToEnd, ARefusedOrAbsentLoginLeavesTheClientOnTheFrontEndWithTheReason)
{
    struct Row {
        const char* name;
        bool serverUp;
        const char* password;
        const char* status;      // how the last status line begins
        const char* serverLine;  // what the server wrote of it (when up)
    };
    const Row rows[] = {
        {"wrong password", true, "lantern-oi", "The login was refused", "login: refused tester: wrong password"},
        {"no server", false, kPassword, "Unable to reach the login server", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.serverUp) {
            StartServer();
        } else {
            // Nobody listens on the login port the client is given.
            loginPort = TwoFreePorts().first;
            ASSERT_NE(loginPort, 0);
        }
        StartClient(row.password, 300, false);
        EXPECT_EQ(client->Status(), 0) << client->err;
        EXPECT_EQ(LastStatus().rfind(row.status, 0), 0u) << client->out;
        EXPECT_FALSE(client->OutHas("Entering Morvane")) << client->out;
        if (row.serverLine) {
            EXPECT_TRUE(server.ReadUntil([&] { return server.OutHas(row.serverLine); })) << server.out;
            server.Kill();
        }
        ExpectNoErrors();
    }
}

TEST_F(EndToEnd, AServerKilledMidSessionIsALostConnectionAndTheClientRunsOn)
{
    StartServer();
    // Over the stream connection the loss shows at once; over datagrams only
    // after the session's receive timeout.
    StartClient(kPassword, 600, true);
    ASSERT_TRUE(client->WaitForLine(std::string("Status: ") + kZone)) << client->out << client->err;
    server.Kill();
    EXPECT_TRUE(client->WaitForLine("Status: The connection to the game server was lost.")) << client->out;
    EXPECT_TRUE(client->WaitForLine(EntitiesLine({}))) << client->out;
    EXPECT_EQ(client->Status(), 0) << client->err;
    ExpectNoErrors();
}

}  // namespace
