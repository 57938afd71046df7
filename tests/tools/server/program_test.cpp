// morvane-server as a user starts it: its command line, a port in use, the
// login service answering from accounts it added, sixteen clients through
// the login into the zone, one line per connection event, and SIGINT and
// SIGTERM ending it with status 0. The program runs
// as a child process without a terminal, on free loopback ports; every wait
// is bounded.
#include "tools/server/gamenet.h"
#include "tools/server/loginserver.h"
#include "tools/server/scriptargs.h"
#include "vorrak/voice/ChatClient.h"

#include "free_ports.h"
#include "journey.h"
#include "login_target.h"
#include "support/child_process.h"
#include "support/scratch.h"
#include "support/vorrak_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Generous bounds for a loaded machine and a sanitized program.
constexpr auto kChildWait = std::chrono::seconds(60);

// The server program with the test's bounds.
class ServerProcess : public mvtest::ChildProcess {
public:
    // The base class gets the same 60-second bound for both of its limits.
    ServerProcess() : ChildProcess(kChildWait, kChildWait) {}
    // Hides the base class's Start so that a test gives just the arguments and the environment;
    // the program's path comes from MV_SERVER_PROGRAM. Environment entries have the form
    // NAME=value.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        return ChildProcess::Start(MV_SERVER_PROGRAM, args, "", env);
    }
};

using mvtest::FreePort;
using mvtest::TwoFreePorts;

// Reads the whole file unchanged, line ends included. A file that can't be opened gives an empty
// string rather than an error, so a caller should also look for text that must be there, not just
// for text that must not.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces an earlier server.cfg, so a test that loops gets just the ports of its current round,
// and anything appended to the file has to come after this call. The stream closes on return,
// which puts the text in the file before a server is started on it.
void WriteConfig(std::uint16_t loginPort, std::uint16_t gamePort)
{
    std::ofstream out("server.cfg", std::ios::trunc);
    out << "[Server]\nLoginPort = " << loginPort << "\nGamePort = " << gamePort << "\n";
}

struct ServerProgram : ::testing::Test {
    // The tests use relative names such as server.cfg and accounts.cfg, so a folder of its own
    // keeps one test's accounts and ports out of the next. If this assertion fails, GoogleTest
    // skips the test body.
    void SetUp() override { ASSERT_TRUE(mvtest::EnterFreshFolder()); }
};

// Each row is one run that has to end by itself with status 1 and its reason on standard error.
// The rows share one folder, which works because none of them may leave an accounts file behind.
TEST_F(ServerProgram, CommandLine)
{
    struct Row {
        std::vector<std::string> args, env;
        int status;
        std::string err;  // a line of standard error
    };
    // An unset variable and an empty one must give the same kind of message. "seventeen chars!!"
    // is 17 characters long, one over the limit of 16. The usage rows cover an unknown option, an
    // option without its value, and --password-env without the --add-account it belongs to.
    const Row rows[] = {
        {{"--config", "server.cfg", "--add-account", "tester", "--password-env", "MV_TEST_NO_SUCH_VARIABLE"},
         {},
         1,
         "morvane-server: the environment variable MV_TEST_NO_SUCH_VARIABLE holds no password"},
        {{"--config", "server.cfg", "--add-account", "tester", "--password-env", "MV_TEST_PASSWORD"},
         {"MV_TEST_PASSWORD="},
         1,
         "morvane-server: the environment variable MV_TEST_PASSWORD holds no password"},
        {{"--config", "server.cfg", "--add-account", "tester"},
         {},
         1,
         "morvane-server: no terminal to read the password from (--password-env VAR reads it from the environment)"},
        {{"--add-account", "two words", "--password-env", "MV_TEST_PASSWORD"},
         {"MV_TEST_PASSWORD=lantern-oil"},
         1,
         "morvane-server: an account name is letters, digits and punctuation other than '#', without spaces"},
        {{"--add-account", "tester", "--password-env", "MV_TEST_PASSWORD"},
         {"MV_TEST_PASSWORD=seventeen chars!!"},
         1,
         "morvane-server: a password has at most 16 characters"},
        {{"--listen", "300.1.1.1"}, {}, 1, "morvane-server: --listen: 300.1.1.1 is not an IPv4 address"},
        {{"--listen", "127.0.0"}, {}, 1, "morvane-server: --listen: 127.0.0 is not an IPv4 address"},
        {{"--bogus"}, {}, 1, "usage: morvane-server [--config FILE] [--listen ADDR]"},
        {{"--listen"}, {}, 1, "usage: morvane-server [--config FILE] [--listen ADDR]"},
        {{"--password-env", "MV_TEST_PASSWORD"}, {}, 1, "usage: morvane-server [--config FILE] [--listen ADDR]"},
    };
    for (const Row& row : rows) {
        // Labels a failure with the row's last argument, so a row needs at least one argument:
        // back() on an empty vector is undefined.
        SCOPED_TRACE(row.args.back());
        ServerProcess server;
        ASSERT_TRUE(server.Start(row.args, row.env));
        EXPECT_EQ(server.Status(), row.status);
        // The newline put in front lets the first line match like the others. With a newline on
        // both sides, just a complete line counts, not a part of a longer one.
        EXPECT_NE(("\n" + server.err).find("\n" + row.err + "\n"), std::string::npos) << server.err;
        // access() gives 0 when the file exists, so this demands that a refused command, a refused
        // account above all, has created no accounts file.
        EXPECT_NE(access("accounts.cfg", F_OK), 0);
    }
}

// The configuration is named inside a subfolder but not written: the accounts file must land next
// to that name, not in the working folder, and a configuration that does not exist must not stop
// the account from being added.
TEST_F(ServerProgram, AddAccountWritesTheFileBesideTheConfiguration)
{
    ASSERT_EQ(mkdir("conf", 0700), 0);
    ServerProcess add;
    ASSERT_TRUE(add.Start({"--config", "conf/server.cfg", "--add-account", "tester", "--password-env", "MV_TEST_PASSWORD"},
                          {"MV_TEST_PASSWORD=lantern-oil"}));
    ASSERT_EQ(add.Status(), 0) << add.err;
    EXPECT_TRUE(add.SawLine("morvane-server: account tester saved in conf/accounts.cfg")) << add.out;
    struct stat info{};
    ASSERT_EQ(stat("conf/accounts.cfg", &info), 0);
    // The mask strips the file type from st_mode and leaves the permission bits: reading and
    // writing for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = ReadText("conf/accounts.cfg");
    // The newline and the space around the name demand an entry that starts its own line, after at
    // least one earlier line, and whose name is exactly "tester".
    EXPECT_NE(text.find("\ntester "), std::string::npos);
    // Looks for a part of the password rather than all of it, so a shortened copy in the file or
    // in the output would be found as well.
    EXPECT_EQ(text.find("lantern"), std::string::npos);
    EXPECT_EQ(add.out.find("lantern"), std::string::npos);
    EXPECT_EQ(add.err.find("lantern"), std::string::npos);
}

// Each round occupies one of the two ports and leaves the other free, so the message must name the
// right service along with the right port.
TEST_F(ServerProgram, APortInUseEndsItAtOnce)
{
    struct Row {
        const char* service;
        bool loginTaken;
    };
    for (const Row& row : {Row{"login", true}, Row{"game", false}}) {
        SCOPED_TRACE(row.service);
        sockaddr_in taken{};
        // The port is read back from the address this call fills in. The holder keeps the socket
        // listening until the round ends; were it released before the server starts, the port
        // would be free again and the server would run.
        std::unique_ptr<netSocket> holder = Morvane::server::Listen(1, taken);
        ASSERT_TRUE(holder);
        const std::uint16_t takenPort = ntohs(taken.sin_port);
        const std::uint16_t freePort = FreePort();
        ASSERT_NE(freePort, 0);
        // In the "login" round the taken port becomes LoginPort and the free one GamePort; in the
        // "game" round they change places.
        WriteConfig(row.loginTaken ? takenPort : freePort, row.loginTaken ? freePort : takenPort);
        ServerProcess server;
        ASSERT_TRUE(server.Start({"--config", "server.cfg"}));
        EXPECT_EQ(server.Status(), 1);
        EXPECT_NE(server.err.find("morvane-server: cannot listen on 127.0.0.1:" + std::to_string(takenPort) + " (" +
                                  row.service + "): Address already in use\n"),
                  std::string::npos)
            << server.err;
    }
}

// The line has three fields where the message asks for four. Both ports are free, so a port in use
// can't be the cause of status 1.
TEST_F(ServerProgram, ADamagedAccountsFileStopsItWithItsReason)
{
    {
        // The braces close the stream, so the damaged line is in the file before the program
        // starts.
        std::ofstream out("accounts.cfg");
        out << "tester 100000 not-a-salt\n";
    }
    const auto [loginPort, gamePort] = TwoFreePorts();
    WriteConfig(loginPort, gamePort);
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--config", "server.cfg"}));
    EXPECT_EQ(server.Status(), 1);
    EXPECT_NE(server.err.find("morvane-server: accounts.cfg line 1: not \"NAME ITERATIONS SALT HASH\"\n"),
              std::string::npos)
        << server.err;
}

// One round for each signal, with a new server process on new ports but the same accounts. A round
// goes through the login service, the game port, the zone and the voice port, then sends the
// signal.
TEST_F(ServerProgram, ServesLoginsAndEndsCleanlyOnASignal)
{
    // The player in the zone below has an account of its own: the wrong
    // password given for the first delays that one's logins.
    for (const char* account : {"tester", "visitor"}) {
        // The second run finds the accounts file of the first and must keep its entry, because
        // both names log in below.
        ServerProcess add;
        ASSERT_TRUE(add.Start({"--config", "server.cfg", "--add-account", account, "--password-env", "MV_TEST_PASSWORD"},
                              {"MV_TEST_PASSWORD=lantern-oil"}));
        ASSERT_EQ(add.Status(), 0) << add.err;
    }

    // Lives outside the loop, so a ticket must differ from those of the earlier server process
    // too. It starts with one pair already in it, which makes a server that hands out that fixed
    // pair fail at the insert.
    std::set<std::pair<std::uint32_t, std::uint32_t>> tickets = {{0x1000, 0x1001}};
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        const auto [loginPort, gamePort] = TwoFreePorts();
        ASSERT_NE(loginPort, 0);
        WriteConfig(loginPort, gamePort);
        const std::uint16_t voicePort = TwoFreePorts().first;
        // Has to follow WriteConfig, which truncates the file. The appended line falls under
        // [Server], the one section there. The temporary stream closes at the end of the
        // statement, before the server reads the file.
        std::ofstream("server.cfg", std::ios::app) << "VoicePort = " << voicePort << "\n";
        ServerProcess server;
        ASSERT_TRUE(server.Start({"--config", "server.cfg"}));
        const std::string ready = "morvane-server: listening on 127.0.0.1, login port " + std::to_string(loginPort) +
                                  ", game port " + std::to_string(gamePort);
        // Connecting before this line appears could meet a port that is not yet listening.
        ASSERT_TRUE(server.ReadUntil([&] { return server.SawLine(ready); })) << server.out << server.err;
        EXPECT_TRUE(server.ReadUntil([&] { return server.SawLine("morvane-server: voice port " + std::to_string(voicePort)); }))
            << server.out;

        struct Login {
            std::string password, answer, line;
        };
        // The right password goes first, because a wrong one delays the account's later logins.
        // The wrong one lacks just the last letter, so a comparison that stops early would let it
        // in.
        for (const Login& login : {Login{"lantern-oil", "accepted", "login: logged in as tester"},
                                   Login{"lantern-oi", "refused 3", "login: refused tester: wrong password"}}) {
            mvtest::LoginTarget client;
            ASSERT_EQ(client.Create(AuthClientSettings{}), 0);
            ASSERT_EQ(client.Connect(netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)), 0);
            // A steady clock, so a change of the system time can neither cut the wait short nor
            // stretch it.
            const auto end = std::chrono::steady_clock::now() + kChildWait;
            while (client.answers.empty() && std::chrono::steady_clock::now() < end) {
                client.Process();
                // The login may go out once the client reaches state 2. The loop can see that
                // state on many passes, and loginSent keeps it to one request.
                if (client.GetState() == 2 && !client.loginSent) {
                    ASSERT_EQ(client.Login("tester", login.password.c_str(), 1, 1), 0);
                    client.loginSent = true;
                }
                usleep(1000);
            }
            // Compares the whole list: a wait that ran out leaves it empty, and a second answer
            // would make it too long. Both fail here.
            ASSERT_EQ(client.answers, std::vector<std::string>{login.answer});
            if (login.answer == "accepted") {
                // A fresh random ticket for each login, which the later
                // requests must carry.
                const std::pair<std::uint32_t, std::uint32_t> ticket = {client.reply.words[0], client.reply.words[1]};
                // insert() reports false when the pair is already in the set, which is how a
                // repeated ticket shows.
                EXPECT_TRUE(tickets.insert(ticket).second);
                // Drives the client until it holds that many answers in total, not that many new
                // ones: the login is the first, the server list the second, the play answer the
                // third and the refusal the fourth. The count is compared again after the loop, so
                // an answer that arrives on the last pass still counts.
                const auto answered = [&](std::size_t count) {
                    const auto stop = std::chrono::steady_clock::now() + kChildWait;
                    while (client.answers.size() < count && std::chrono::steady_clock::now() < stop) {
                        client.Process();
                        usleep(1000);
                    }
                    return client.answers.size() >= count;
                };
                client.RequestServerList(ticket.first, ticket.second);
                ASSERT_TRUE(answered(2));
                EXPECT_EQ(client.answers[1], "server list");
                // One entry: this machine's game port.
                ASSERT_EQ(client.servers.size(), 1u);
                EXPECT_EQ(client.servers[0].id, 1);
                // The address is compared in network byte order, hence htonl, while the port below
                // is compared as a plain number.
                EXPECT_EQ(client.servers[0].address, htonl(INADDR_LOOPBACK));
                EXPECT_EQ(client.servers[0].value1, gamePort);
                client.SelectServer(ticket.first, ticket.second, 1);
                ASSERT_TRUE(answered(3));
                EXPECT_EQ(client.answers[2], "play 1");
                // Flipping the lowest bit of the first word makes a pair other than the one
                // issued, for example 0x2B for 0x2A. The same request was answered with the list
                // when the pair was right.
                client.RequestServerList(ticket.first ^ 1, ticket.second);
                ASSERT_TRUE(answered(4));
                EXPECT_EQ(client.answers[3], "server fail 1");
            }
            client.Disconnect();
            // The two lines must stand next to each other, which holds because one client is
            // connected at a time. Waiting for the second line also means the server has let go of
            // this client before the next one connects.
            ASSERT_TRUE(server.ReadUntil([&] { return server.OutHas(login.line + "\nlogin: left\n"); })) << server.out;
        }
        EXPECT_NE(server.out.find("login: connected from 127.0.0.1:"), std::string::npos) << server.out;

        // The game port takes a stream connection through its key exchange.
        Morvane::TCPConnection game;
        Morvane::server::Equip(game, 2, false, {});
        ASSERT_TRUE(game.Open(Morvane::SocketAddress::Make(0x7F000001, gamePort), Morvane::SocketAddress::Make(0, 0)));
        const auto end = std::chrono::steady_clock::now() + kChildWait;
        while (!game.IsConnected() && std::chrono::steady_clock::now() < end) {
            game.Process();
            usleep(1000);
        }
        EXPECT_TRUE(game.IsConnected());
        EXPECT_TRUE(server.ReadUntil([&] { return server.OutHas("game: connected from 127.0.0.1:"); })) << server.out;

        // The voice port takes the voice chat client's datagram connection
        // and its login (without audio here: no sound device is given): only
        // for a player in the zone from the same address, by the id its game
        // login handed it; a made-up id is refused with result 2.
        mvtest::Journey player("visitor", "lantern-oil", number == SIGINT);
        // The last constructor argument is false in the SIGTERM round and true in the SIGINT
        // round, so the server meets a player of each kind.
        ASSERT_TRUE(player.Start(AuthClientSettings{}, netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)));
        // The condition also does the client's work: no thread drives the player, so without Step
        // it would get nowhere. Stopping on a failure reports its text at once instead of using up
        // the whole bound.
        ASSERT_TRUE(server.ReadUntil([&] {
            player.Step();
            return player.Entered() || !player.failure.empty();
        })) << server.out;
        ASSERT_EQ(player.failure, "");
        // The voice login must give this id, and the player has to stay in the zone while it is
        // checked.
        const std::uint32_t id = player.game->LoginResult()->firstValue;
        // The made-up id goes first, so the real player's login must still work after a refusal.
        // Each id gets a new voice client.
        for (const std::uint32_t asked : {42u, id}) {
            SCOPED_TRACE(asked);
            vortest::ReportLog voiceReports;
            ChatClient voice;
            voice.Setup(0, 0, 0, 0, nullptr, 0, 15);
            ASSERT_EQ(voice.Connect(2, netSocket::MakeAddress(INADDR_LOOPBACK, voicePort)), 0);
            const std::string line = "voice: login of player " + std::to_string(asked) +
                                     (asked == id ? ": result 0, slot 0" : ": result 2, slot 0");
            bool loginSent = false;
            // The player is stepped along with the voice client to keep its game connection
            // served. loginSent is set just when Login returns 0, so a failed attempt is made
            // again on the next pass. For the real id the server's line is not enough: the client
            // must have heard the result too. For 42 the line alone ends the wait.
            EXPECT_TRUE(server.ReadUntil([&] {
                player.Step();
                voice.Process();
                if (voice.IsConnected() && !loginSent)
                    loginSent = voice.Login(1, asked, 0, "", 5, 0, "", "") == 0;
                return server.OutHas(line) && (asked != id || voice.IsLoggedIn());
            })) << server.out;
            EXPECT_EQ(voice.IsLoggedIn(), asked == id);
            voice.Disconnect();
        }

        // The player is still in the zone here, so the signal must end a server that has a client
        // connected.
        server.Signal(number);
        EXPECT_EQ(server.Status(), 0) << server.err;
        EXPECT_TRUE(server.SawLine("morvane-server: stopped")) << server.out;
        EXPECT_EQ(server.out.find("lantern"), std::string::npos) << server.out;
        EXPECT_EQ(server.err.find("lantern"), std::string::npos) << server.err;
    }
}

// Sixteen accounts are added and one server is started; then all clients go through login and game
// side by side. The later steps build on that state: the lines about each player, a second use of
// player 0's ticket, the loss of player 3, and a stop with the other fifteen still connected.
TEST_F(ServerProgram, PlaysTheZoneForSixteenClientsAndSaysSoLineByLine)
{
    constexpr int kClients = 16;
    for (int i = 0; i < kClients; ++i) {
        ServerProcess add;
        ASSERT_TRUE(add.Start({"--config", "server.cfg", "--add-account", "tester" + std::to_string(i), "--password-env",
                               "MV_TEST_PASSWORD"},
                              {"MV_TEST_PASSWORD=lantern-oil"}));
        ASSERT_EQ(add.Status(), 0) << add.err;
    }
    const auto [loginPort, gamePort] = TwoFreePorts();
    ASSERT_NE(loginPort, 0);
    WriteConfig(loginPort, gamePort);
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--config", "server.cfg"}));
    ASSERT_TRUE(server.ReadUntil([&] { return server.OutHas("morvane-server: listening on"); })) << server.err;

    // Taken after the server listens and before the first client connects, so the difference
    // leaves out the memory of its start-up.
    const std::size_t before = server.ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<mvtest::Journey>> players;
    for (int i = 0; i < kClients; ++i) {
        // Odd-numbered players get true as the last argument and even-numbered ones false, eight
        // of each.
        players.push_back(std::make_unique<mvtest::Journey>("tester" + std::to_string(i), "lantern-oil", i % 2 == 1));
        ASSERT_TRUE(players.back()->Start(AuthClientSettings{}, netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)));
    }
    // Gives each client one turn. The waits below call it on each pass, because nothing else
    // drives the clients.
    const auto step = [&] {
        for (const auto& p : players)
            p->Step();
    };
    std::string failure;
    // Ends when all players are in, or as soon as one has failed. The failure's text is kept for
    // the assertion that follows.
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        bool all = true;
        for (const auto& p : players) {
            if (!p->failure.empty())
                failure = p->failure;
            all = all && p->Entered();
        }
        return all || !failure.empty();
    })) << server.out << server.err;
    ASSERT_EQ(failure, "") << server.out;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t after = server.ResidentBytes();
    // Printed but not checked, since both figures depend on the machine. The sizes become doubles
    // before the subtraction because an unsigned difference would wrap if memory had shrunk. A
    // growth of 819200 bytes prints as +50.0 KiB: 819200 / 16 / 1024.
    std::printf("morvane-server, 16 clients through login and game: %.3f s; resident memory %+.1f KiB a client\n",
                seconds, (double(after) - double(before)) / kClients / 1024.0);
    // Everyone hears of everyone.
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        // Each client must have at least 3 + 16 = 19 CreateEntity calls, three more than there are
        // players.
        for (const auto& p : players)
            if (p->game->Calls("CreateEntity").size() < 3 + kClients)
                return false;
        return true;
    }));
    // Counts complete lines, so "logged in as tester1" is not found inside the line for tester10.
    // Moving on by one character leaves the newline that ends a match available to begin the next,
    // so two equal lines in a row count as two.
    const auto lineCount = [&](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = ("\n" + server.out).find("\n" + line + "\n", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // A client may be in before the server's line about it has been read.
    const auto said = [](int i) {
        const std::string name = "tester" + std::to_string(i);
        return std::vector<std::string>{"login: logged in as " + name, "game: logged in as " + name,
                                        "game: " + name + " entered zone start"};
    };
    // Waits for at least one of each line, not exactly one: a line written twice then fails in the
    // check below, with its text, instead of running into the time limit.
    EXPECT_TRUE(server.ReadUntil([&] {
        step();
        for (int i = 0; i < kClients; ++i)
            for (const std::string& line : said(i))
                if (lineCount(line) == 0)
                    return false;
        return true;
    }));
    for (int i = 0; i < kClients; ++i)
        for (const std::string& line : said(i))
            EXPECT_EQ(lineCount(line), 1u) << line << "\n" << server.out;
    EXPECT_NE(server.out.find("game: connected from 127.0.0.1:"), std::string::npos);

    // A game ticket already used: refused with its reason, closed, said.
    mvtest::GameTestClient again;
    ASSERT_TRUE(again.Open(gamePort));
    // The players are still stepped here and in the waits that follow, so their connections stay
    // served while the extra client is tried.
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        again.Pump();
        return again.Connected();
    }));
    Morvane::GameLoginMessage reuse(1);
    // Player 0 is already in the zone, so the server has accepted this pair once.
    reuse.firstValue = players[0]->auth.play[0];
    reuse.secondValue = players[0]->auth.play[1];
    reuse.version = "0.17.1.0";
    ASSERT_TRUE(again.Send(reuse));
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        again.Pump();
        // Waits for three things that may come in any order: the refusal at the client, the closed
        // connection and the server's line. The checks below read the result after the connection
        // has closed.
        return again.LoginResult() && !again.Open() && server.SawLine("game: refused: ticket already used");
    })) << server.out;
    EXPECT_EQ(again.LoginResult()->GetSubtype(), Morvane::GameLoginResultMessage::FAILED);
    // Reason 2 and this text are what TicketBook gives for Result::Reused.
    EXPECT_EQ(again.LoginResult()->reason, 2u);
    EXPECT_EQ(again.LoginResult()->text, "ticket already used");

    // One vanishes: the program says so and the rest are told.
    const std::uint64_t gone = players[3]->game->LoginResult()->firstValue;
    // The id was read before the kill; it is the one the remaining clients must be told to remove.
    players[3]->game->Kill();
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        // Player 3 is left out here and below, since its own connection is the one that was cut.
        for (int i = 0; i < kClients; ++i)
            if (i != 3 && players[std::size_t(i)]->game->Calls("RemoveEntity").empty())
                return false;
        return server.SawLine("game: tester3 left");
    })) << server.out;
    // Compares the raw argument bytes: a tuple holding one long, the id of the player who
    // vanished. A removal of some other entity would differ.
    for (int i = 0; i < kClients; ++i) {
        if (i != 3) {
            EXPECT_EQ(mvtest::ArgumentsOf(*players[std::size_t(i)]->game->Calls("RemoveEntity")[0]),
                      Morvane::server::ScriptArguments().Long(gone).Frame());
        }
    }

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Status(), 0) << server.err;
    EXPECT_TRUE(server.SawLine("morvane-server: stopped")) << server.out;
    // No password and no ticket in any line.
    for (const std::string* text : {&server.out, &server.err}) {
        EXPECT_EQ(text->find("lantern"), std::string::npos) << *text;
        // Checks both words of each player's login reply and both words of its game ticket,
        // written in decimal, against each output stream.
        for (const auto& p : players)
            for (std::uint32_t v : {p->auth.play[0], p->auth.play[1], p->auth.reply.words[0], p->auth.reply.words[1]})
                EXPECT_EQ(text->find(std::to_string(v)), std::string::npos) << v;
    }
}

// The idle sockets outnumber the places of the login service, so the player gets in only if the
// server gives up one of them.
TEST_F(ServerProgram, FortyIdleSocketsDoNotKeepAPlayerOut)
{
    ServerProcess add;
    ASSERT_TRUE(add.Start({"--config", "server.cfg", "--add-account", "tester", "--password-env", "MV_TEST_PASSWORD"},
                          {"MV_TEST_PASSWORD=lantern-oil"}));
    ASSERT_EQ(add.Status(), 0) << add.err;
    const auto [loginPort, gamePort] = TwoFreePorts();
    ASSERT_NE(loginPort, 0);
    WriteConfig(loginPort, gamePort);
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--config", "server.cfg"}));
    ASSERT_TRUE(server.ReadUntil([&] { return server.OutHas("morvane-server: listening on"); })) << server.err;

    // Forty connections that never send a byte, held open all along.
    std::vector<std::unique_ptr<netSocket>> idle;
    // Forty is eight more than the 32 clients named in the refusal line below, so the limit is
    // certain to be reached. The vector keeps the sockets open until the test ends.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<netSocket>());
        ASSERT_TRUE(idle.back()->Create(1));
        ASSERT_EQ(idle.back()->Connect(netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)), 0);
    }
    // Makes sure the places are full before the player's first try; otherwise it could get in
    // without any idle client being dropped.
    ASSERT_TRUE(server.ReadUntil([&] { return server.OutHas("login: refused a connection: 32 clients already"); }))
        << server.out;
    // The player tries as a person would, again when the server closed its
    // connection: once the idle ones are past their grace it takes a place
    // of theirs and logs in. A bound of tries a tenth of a second apart.
    std::string answer;
    for (int attempt = 0; attempt < 300 && answer.empty(); ++attempt) {
        // Each try uses a new client, because the server may have closed the last one's
        // connection. A single try lasts about 10 seconds at least if it neither gets an answer
        // nor is closed: 20000 passes of 500 microseconds.
        mvtest::LoginTarget client;
        ASSERT_EQ(client.Create(AuthClientSettings{}), 0);
        ASSERT_EQ(client.Connect(netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)), 0);
        // Until answered, or closed before the init message came.
        for (int pass = 0; pass < 20000 && client.answers.empty() && client.GetState() != 0; ++pass) {
            client.Process();
            if (client.GetState() == 2 && !client.loginSent) {
                ASSERT_EQ(client.Login("tester", "lantern-oil", 1, 1), 0);
                client.loginSent = true;
            }
            usleep(500);
        }
        // A refusal is an answer too: it ends the tries and fails the comparison with "accepted".
        // Just a try without an answer is made again.
        if (!client.answers.empty())
            answer = client.answers[0];
        else
            usleep(100 * 1000);
    }
    EXPECT_EQ(answer, "accepted") << server.out;
    EXPECT_TRUE(server.ReadUntil([&] { return server.OutHas("login: logged in as tester"); })) << server.out;
    // Shows that the player's place came from an idle client and was not simply vacant.
    EXPECT_TRUE(server.OutHas("login: dropped an idle client for a newer connection")) << server.out;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Status(), 0) << server.err;
}

}  // namespace
