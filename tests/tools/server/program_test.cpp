// morvane-server as a user starts it: its command line, a port in use, the
// login service answering from accounts it added, sixteen clients through
// the login into the zone, one line per connection event, and SIGINT and
// SIGTERM ending it with status 0. The program runs
// as a child process without a terminal, on free loopback ports; every wait
// is bounded.
#include "tools/server/gamenet.h"
#include "tools/server/loginserver.h"
#include "tools/server/scriptargs.h"

#include "journey.h"
#include "login_target.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// Generous bounds for a loaded machine and a sanitized program.
constexpr auto kChildWait = std::chrono::seconds(60);

class ServerProcess {
public:
    ~ServerProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_out, m_err})
            if (fd >= 0)
                close(fd);
    }

    // Starts the program in a session of its own (no controlling terminal)
    // with the given arguments and extra environment.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        int out[2], err[2];
        if (pipe(out) != 0)
            return false;
        if (pipe(err) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<std::string> argText = {MV_SERVER_PROGRAM};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            envText.emplace_back(*e);
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int started = posix_spawn(&m_pid, MV_SERVER_PROGRAM, &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (started != 0)
            m_pid = -1;
        return started == 0;
    }

    // Reads what the program wrote until the condition holds; bounded.
    bool ReadUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + kChildWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            if (poll(fds, 2, 50) < 0)
                return false;
            bool any = false;
            for (int i = 0; i < 2; ++i)
                if (fds[i].revents & (POLLIN | POLLHUP)) {
                    char buffer[4096];
                    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                    if (n > 0) {
                        (i == 0 ? out : err).append(buffer, std::size_t(n));
                        any = true;
                    }
                }
            if (!any && Exited())
                return done();
        }
        return true;
    }
    bool SawLine(const std::string& line) const { return ("\n" + out).find("\n" + line + "\n") != std::string::npos; }
    bool OutHas(const std::string& text) const { return out.find(text) != std::string::npos; }

    // The exit status once the program ended (-1: killed or still running
    // at the bound).
    int Status()
    {
        ReadUntil([&] { return Exited(); });
        if (!Exited())
            return -1;
        DrainToEnd();
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    void Signal(int number) { kill(m_pid, number); }
    // Resident memory of the running program in bytes (0 when unknown).
    std::size_t ResidentBytes() const
    {
        std::ifstream statm("/proc/" + std::to_string(m_pid) + "/statm");
        std::size_t pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * std::size_t(sysconf(_SC_PAGESIZE));
    }

    std::string out, err;

private:
    // What the program wrote before it ended may still wait in the pipes.
    void DrainToEnd()
    {
        const auto end = std::chrono::steady_clock::now() + kChildWait;
        for (int i = 0; i < 2 && std::chrono::steady_clock::now() < end;) {
            const int fd = i == 0 ? m_out : m_err;
            pollfd pfd{fd, POLLIN, 0};
            if (fd < 0 || poll(&pfd, 1, 50) < 0) {
                ++i;
                continue;
            }
            if (!(pfd.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? out : err).append(buffer, std::size_t(n));
            else
                ++i;
        }
    }
    bool Exited()
    {
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }

    pid_t m_pid = -1;
    int m_status = 0;
    int m_out = -1, m_err = -1;
};

// A loopback port nobody listens on (just now).
std::uint16_t FreePort()
{
    sockaddr_in address{};
    std::unique_ptr<netSocket> probe = Morvane::server::Listen(1, address);
    return probe ? ntohs(address.sin_port) : 0;
}

// Two different loopback ports nobody listens on (just now): both probes
// are held until both ports are known.
std::pair<std::uint16_t, std::uint16_t> TwoFreePorts()
{
    sockaddr_in a{}, b{};
    std::unique_ptr<netSocket> first = Morvane::server::Listen(1, a);
    std::unique_ptr<netSocket> second = Morvane::server::Listen(1, b);
    if (!first || !second)
        return {0, 0};
    return {ntohs(a.sin_port), ntohs(b.sin_port)};
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteConfig(std::uint16_t loginPort, std::uint16_t gamePort)
{
    std::ofstream out("server.cfg", std::ios::trunc);
    out << "[Server]\nLoginPort = " << loginPort << "\nGamePort = " << gamePort << "\n";
}

struct ServerProgram : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(mvtest::EnterFreshFolder()); }
};

TEST_F(ServerProgram, CommandLine)
{
    struct Row {
        std::vector<std::string> args, env;
        int status;
        std::string err;  // a line of standard error
    };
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
        SCOPED_TRACE(row.args.back());
        ServerProcess server;
        ASSERT_TRUE(server.Start(row.args, row.env));
        EXPECT_EQ(server.Status(), row.status);
        EXPECT_NE(("\n" + server.err).find("\n" + row.err + "\n"), std::string::npos) << server.err;
        EXPECT_NE(access("accounts.cfg", F_OK), 0);
    }
}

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
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = ReadText("conf/accounts.cfg");
    EXPECT_NE(text.find("\ntester "), std::string::npos);
    EXPECT_EQ(text.find("lantern"), std::string::npos);
    EXPECT_EQ(add.out.find("lantern"), std::string::npos);
    EXPECT_EQ(add.err.find("lantern"), std::string::npos);
}

TEST_F(ServerProgram, APortInUseEndsItAtOnce)
{
    struct Row {
        const char* service;
        bool loginTaken;
    };
    for (const Row& row : {Row{"login", true}, Row{"game", false}}) {
        SCOPED_TRACE(row.service);
        sockaddr_in taken{};
        std::unique_ptr<netSocket> holder = Morvane::server::Listen(1, taken);
        ASSERT_TRUE(holder);
        const std::uint16_t takenPort = ntohs(taken.sin_port);
        const std::uint16_t freePort = FreePort();
        ASSERT_NE(freePort, 0);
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

TEST_F(ServerProgram, ADamagedAccountsFileStopsItWithItsReason)
{
    {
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

TEST_F(ServerProgram, ServesLoginsAndEndsCleanlyOnASignal)
{
    ServerProcess add;
    ASSERT_TRUE(add.Start({"--config", "server.cfg", "--add-account", "tester", "--password-env", "MV_TEST_PASSWORD"},
                          {"MV_TEST_PASSWORD=lantern-oil"}));
    ASSERT_EQ(add.Status(), 0) << add.err;

    std::set<std::pair<std::uint32_t, std::uint32_t>> tickets = {{0x1000, 0x1001}};
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        const auto [loginPort, gamePort] = TwoFreePorts();
        ASSERT_NE(loginPort, 0);
        WriteConfig(loginPort, gamePort);
        ServerProcess server;
        ASSERT_TRUE(server.Start({"--config", "server.cfg"}));
        const std::string ready = "morvane-server: listening on 127.0.0.1, login port " + std::to_string(loginPort) +
                                  ", game port " + std::to_string(gamePort);
        ASSERT_TRUE(server.ReadUntil([&] { return server.SawLine(ready); })) << server.out << server.err;

        struct Login {
            std::string password, answer, line;
        };
        for (const Login& login : {Login{"lantern-oil", "accepted", "login: logged in as tester"},
                                   Login{"lantern-oi", "refused 3", "login: refused tester: wrong password"}}) {
            mvtest::LoginTarget client;
            ASSERT_EQ(client.Create(AuthClientSettings{}), 0);
            ASSERT_EQ(client.Connect(netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)), 0);
            const auto end = std::chrono::steady_clock::now() + kChildWait;
            while (client.answers.empty() && std::chrono::steady_clock::now() < end) {
                client.Process();
                if (client.GetState() == 2 && !client.loginSent) {
                    ASSERT_EQ(client.Login("tester", login.password.c_str(), 1, 1), 0);
                    client.loginSent = true;
                }
                usleep(1000);
            }
            ASSERT_EQ(client.answers, std::vector<std::string>{login.answer});
            if (login.answer == "accepted") {
                // A fresh random ticket for each login, which the later
                // requests must carry.
                const std::pair<std::uint32_t, std::uint32_t> ticket = {client.reply.words[0], client.reply.words[1]};
                EXPECT_TRUE(tickets.insert(ticket).second);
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
                EXPECT_EQ(client.servers[0].address, htonl(INADDR_LOOPBACK));
                EXPECT_EQ(client.servers[0].value1, gamePort);
                client.SelectServer(ticket.first, ticket.second, 1);
                ASSERT_TRUE(answered(3));
                EXPECT_EQ(client.answers[2], "play 1");
                client.RequestServerList(ticket.first ^ 1, ticket.second);
                ASSERT_TRUE(answered(4));
                EXPECT_EQ(client.answers[3], "server fail 1");
            }
            client.Disconnect();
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

        server.Signal(number);
        EXPECT_EQ(server.Status(), 0) << server.err;
        EXPECT_TRUE(server.SawLine("morvane-server: stopped")) << server.out;
        EXPECT_EQ(server.out.find("lantern"), std::string::npos) << server.out;
        EXPECT_EQ(server.err.find("lantern"), std::string::npos) << server.err;
    }
}

TEST_F(ServerProgram, PlaysTheZoneForSixteenClientsAndSaysSoLineByLine)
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

    constexpr int kClients = 16;
    const std::size_t before = server.ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<mvtest::Journey>> players;
    for (int i = 0; i < kClients; ++i) {
        players.push_back(std::make_unique<mvtest::Journey>("tester", "lantern-oil", i % 2 == 1));
        ASSERT_TRUE(players.back()->Start(AuthClientSettings{}, netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)));
    }
    const auto step = [&] {
        for (const auto& p : players)
            p->Step();
    };
    std::string failure;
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
    std::printf("morvane-server, 16 clients through login and game: %.3f s; resident memory %+.1f KiB a client\n",
                seconds, (double(after) - double(before)) / kClients / 1024.0);
    // Everyone hears of everyone.
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        for (const auto& p : players)
            if (p->game->Calls("CreateEntity").size() < 3 + kClients)
                return false;
        return true;
    }));
    const auto lineCount = [&](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = ("\n" + server.out).find("\n" + line + "\n", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(lineCount("login: logged in as tester"), std::size_t(kClients)) << server.out;
    EXPECT_EQ(lineCount("game: logged in as tester"), std::size_t(kClients)) << server.out;
    EXPECT_EQ(lineCount("game: tester entered zone start"), std::size_t(kClients)) << server.out;
    EXPECT_NE(server.out.find("game: connected from 127.0.0.1:"), std::string::npos);

    // A game ticket already used: refused with its reason, closed, said.
    mvtest::GameTestClient again;
    ASSERT_TRUE(again.Open(gamePort));
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        again.Pump();
        return again.Connected();
    }));
    Morvane::GameLoginMessage reuse(1);
    reuse.firstValue = players[0]->auth.play[0];
    reuse.secondValue = players[0]->auth.play[1];
    reuse.version = "0.17.1.0";
    ASSERT_TRUE(again.Send(reuse));
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        again.Pump();
        return again.LoginResult() && !again.Open() && server.SawLine("game: refused: ticket already used");
    })) << server.out;
    EXPECT_EQ(again.LoginResult()->GetSubtype(), Morvane::GameLoginResultMessage::FAILED);
    EXPECT_EQ(again.LoginResult()->reason, 2u);
    EXPECT_EQ(again.LoginResult()->text, "ticket already used");

    // One vanishes: the program says so and the rest are told.
    const std::uint64_t gone = players[3]->game->LoginResult()->firstValue;
    players[3]->game->Kill();
    ASSERT_TRUE(server.ReadUntil([&] {
        step();
        for (int i = 0; i < kClients; ++i)
            if (i != 3 && players[std::size_t(i)]->game->Calls("RemoveEntity").empty())
                return false;
        return server.SawLine("game: tester left");
    })) << server.out;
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
        for (const auto& p : players)
            for (std::uint32_t v : {p->auth.play[0], p->auth.play[1], p->auth.reply.words[0], p->auth.reply.words[1]})
                EXPECT_EQ(text->find(std::to_string(v)), std::string::npos) << v;
    }
}

}  // namespace
