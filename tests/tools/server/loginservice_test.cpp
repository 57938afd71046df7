// The login service with many clients at once: each connection its own
// ticket, play accepted carrying a game ticket issued to the connection's
// account, and a client that sends garbage or nothing costing only its own
// connection.
#include "tools/server/accounts.h"
#include "tools/server/gameservice.h"
#include "tools/server/loginserver.h"
#include "tools/server/tickets.h"

#include "support/vorrak_login_server.h"
#include "game_test_client.h"
#include "login_target.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Morvane::server::LoginServer;
using Morvane::server::TicketBook;

constexpr auto kLoginWait = std::chrono::seconds(60);

struct LoginService : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(server.Listening());
        server.freshTickets = true;
        server.gameTickets = &book;
        server.log = [this](const std::string& line) { lines.push_back(line); };
        server.clock = [this] { return now; };
        keys.desKeyText = vortest::kTestDesText;
        keys.blowfishKeyText = vortest::kTestBlowfishKey;
    }

    bool RunUntil(const std::vector<mvtest::LoginTarget*>& clients, const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + kLoginWait;
        while (std::chrono::steady_clock::now() < end) {
            server.Process();
            for (mvtest::LoginTarget* c : clients)
                c->Process();
            if (done())
                return true;
            usleep(500);
        }
        return false;
    }

    // A client logged in as the server's one account.
    std::unique_ptr<mvtest::LoginTarget> LoggedIn()
    {
        auto c = std::make_unique<mvtest::LoginTarget>();
        EXPECT_EQ(c->Create(keys), 0);
        EXPECT_EQ(c->Connect(server.Address()), 0);
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return c->GetState() == 2; }));
        EXPECT_EQ(c->Login("wanderer", "0123456789abcdef", 1, 1), 0);
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return !c->answers.empty(); }));
        return c;
    }

    std::size_t Count(const std::string& line) const { return std::size_t(std::count(lines.begin(), lines.end(), line)); }

    std::int64_t now = 0;
    TicketBook book{[this] { return now; }};
    vortest::LoopbackLoginServer server;
    AuthClientSettings keys;
    std::vector<std::string> lines;
};

TEST_F(LoginService, EachConnectionHasItsOwnTicketAndGameTicket)
{
    auto first = LoggedIn();
    auto second = LoggedIn();
    ASSERT_EQ(first->answers, std::vector<std::string>{"accepted"});
    ASSERT_EQ(second->answers, std::vector<std::string>{"accepted"});
    EXPECT_EQ(server.Clients(), 2u);
    const std::uint32_t* a = first->reply.words;
    const std::uint32_t* b = second->reply.words;
    EXPECT_FALSE(a[0] == b[0] && a[1] == b[1]);

    struct Row {
        const char* what;
        mvtest::LoginTarget* client;
        const std::uint32_t* ticket;
        std::string answer;
    };
    const Row rows[] = {
        {"its own ticket", first.get(), a, "play 1"},
        {"the other connection's ticket", second.get(), a, "server fail 2"},
        {"its own, on the other", second.get(), b, "play 1"},
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> played;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t before = row.client->answers.size();
        row.client->SelectServer(row.ticket[0], row.ticket[1], 1);
        ASSERT_TRUE(RunUntil({first.get(), second.get()}, [&] { return row.client->answers.size() > before; }));
        EXPECT_EQ(row.client->answers.back(), row.answer);
        if (row.answer == "play 1")
            played.emplace_back(row.client->play[0], row.client->play[1]);
    }
    // Play accepted carries a game ticket of the book, for the account.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_NE(played[0], played[1]);
    for (const auto& [v1, v2] : played) {
        std::string account;
        EXPECT_EQ(book.Redeem(v1, v2, account), TicketBook::Result::Accepted);
        EXPECT_EQ(account, "wanderer");
    }
    for (const std::string& line : lines)
        for (const auto& [v1, v2] : played) {
            EXPECT_EQ(line.find(std::to_string(v1)), std::string::npos) << line;
            EXPECT_EQ(line.find(std::to_string(v2)), std::string::npos) << line;
        }
}

TEST_F(LoginService, GarbageAndSilenceCostOnlyTheirOwnConnection)
{
    auto good = LoggedIn();
    ASSERT_EQ(good->answers, std::vector<std::string>{"accepted"});
    std::mt19937 random(31);
    std::vector<uint8_t> noise(4096);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    std::vector<uint8_t> shortFrame = noise;
    shortFrame[0] = 1;  // a length below the length field's own two bytes
    shortFrame[1] = 0;
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool atOnce;  // dropped before the login wait is over
    };
    const Row rows[] = {
        {"a frame shorter than its length field", shortFrame, true},
        {"random bytes", noise, false},
        {"nothing", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        lines.clear();
        auto bad = std::make_unique<netSocket>();
        ASSERT_TRUE(bad->Create(1));
        ASSERT_EQ(bad->Connect(server.Address()), 0);
        ASSERT_TRUE(RunUntil({good.get()}, [&] { return server.Clients() == 2; }));
        if (!row.bytes.empty()) {
            ASSERT_EQ(bad->SendAll(row.bytes.data(), uint32_t(row.bytes.size())), 0);
        }
        if (row.atOnce) {
            ASSERT_TRUE(RunUntil({good.get()}, [&] { return server.Clients() == 1; }));
        } else {
            now += LoginServer::kLoginWaitMs + 1;
            ASSERT_TRUE(RunUntil({good.get()}, [&] { return server.Clients() == 1; }));
            EXPECT_EQ(Count("login: dropped a client: no login within 60 s"), 1u);
        }
        EXPECT_EQ(Count("login: left"), 1u);
        // The logged-in client, idle all along, goes on.
        const std::size_t before = good->answers.size();
        good->RequestServerList(good->reply.words[0], good->reply.words[1]);
        ASSERT_TRUE(RunUntil({good.get()}, [&] { return good->answers.size() > before; }));
        EXPECT_EQ(good->answers.back(), "server list");
    }
}

// A raw connection from a loopback address of the test's choice.
std::unique_ptr<netSocket> ConnectFrom(std::uint32_t host, const sockaddr_in& to)
{
    auto s = std::make_unique<netSocket>();
    if (!s->Create(1) || s->Bind(netSocket::MakeAddress(host, 0)) != 0 || s->Connect(to) != 0)
        return nullptr;
    return s;
}

// Whether the server closed the socket: everything it sent read, then the end.
bool ClosedByServer(netSocket& s)
{
    char buffer[512];
    while (s.IsReadable()) {
        uint32_t received = 0;
        if (s.Receive(buffer, sizeof buffer, received, false) != 0 || received == 0)
            return true;
    }
    return false;
}

TEST_F(LoginService, IdleConnectionsGiveWayToAPlayer)
{
    // Forty connections that send nothing: thirty-two from one address,
    // eight from another. They came together, so none gives way to another
    // yet: past the places, the rest are closed.
    std::vector<std::unique_ptr<netSocket>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(ConnectFrom(i < 32 ? INADDR_LOOPBACK : INADDR_LOOPBACK + 1, server.Address()));
        ASSERT_TRUE(idle.back());
    }
    ASSERT_TRUE(RunUntil({}, [&] {
        return server.accepted == int(LoginServer::kMaxClients) &&
               Count("login: refused a connection: 32 clients already") == 4;
    })) << server.accepted << ::testing::PrintToString(lines);
    const auto closedOnes = [&] {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < idle.size(); ++i)
            if (ClosedByServer(*idle[i]))
                out.push_back(i);
        return out;
    };
    std::vector<std::size_t> expected = {32, 33, 34, 35, 36, 37, 38, 39};
    ASSERT_TRUE(RunUntil({}, [&] { return closedOnes() == expected; })) << ::testing::PrintToString(closedOnes());
    // Past their grace they are idle: a player takes the oldest one's place
    // at once, and logs in.
    now += LoginServer::kIdleGraceMs;
    auto player = LoggedIn();
    EXPECT_EQ(player->answers, std::vector<std::string>{"accepted"});
    expected.insert(expected.begin(), 0);
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return closedOnes() == expected; }))
        << ::testing::PrintToString(closedOnes());
    // Newcomers from a third address take the oldest idle places too...
    for (int i = 0; i < 8; ++i)
        idle.push_back(ConnectFrom(INADDR_LOOPBACK + 2, server.Address()));
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return server.accepted == int(LoginServer::kMaxClients) + 1 + 8; }));
    expected.insert(expected.begin() + 1, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return closedOnes() == expected; }))
        << ::testing::PrintToString(closedOnes());
    // ...until that address holds its cap of idle ones: then its own oldest
    // give way to it.
    now += LoginServer::kIdleGraceMs;
    for (int i = 0; i < 3; ++i)
        idle.push_back(ConnectFrom(INADDR_LOOPBACK + 2, server.Address()));
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return server.accepted == int(LoginServer::kMaxClients) + 1 + 8 + 3; }));
    expected.insert(expected.end() - 8, {40, 41, 42});
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return closedOnes() == expected; }))
        << ::testing::PrintToString(closedOnes());
    EXPECT_LE(server.Clients(), LoginServer::kMaxClients);
    // Idle connections without a login request go after the short wait.
    now += LoginServer::kFirstRequestWaitMs + 1;
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return server.Clients() == 1; }));
    const std::size_t answers = player->answers.size();
    player->RequestServerList(player->reply.words[0], player->reply.words[1]);
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return player->answers.size() > answers; }));
    EXPECT_EQ(player->answers.back(), "server list");
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "login: dropped a client: no login request within 10 s") !=
                lines.end());
}

TEST_F(LoginService, ConnectionsPastTheLimitAreClosedWhenEveryPlaceIsLoggedIn)
{
    std::vector<std::unique_ptr<mvtest::LoginTarget>> held;
    for (std::size_t i = 0; i < LoginServer::kMaxClients; ++i) {
        held.push_back(LoggedIn());
        ASSERT_EQ(held.back()->answers, std::vector<std::string>{"accepted"});
    }
    now += LoginServer::kIdleGraceMs;
    auto late = std::make_unique<mvtest::LoginTarget>();
    ASSERT_EQ(late->Create(keys), 0);
    ASSERT_EQ(late->Connect(server.Address()), 0);
    const std::string refused = "login: refused a connection: 32 clients already";
    ASSERT_TRUE(RunUntil({late.get()}, [&] { return Count(refused) == 1; }));
    EXPECT_EQ(server.Clients(), LoginServer::kMaxClients);
    // Room again once one goes.
    held.pop_back();
    ASSERT_TRUE(RunUntil({}, [&] { return server.Clients() == LoginServer::kMaxClients - 1; }));
    auto next = LoggedIn();
    EXPECT_EQ(next->answers, std::vector<std::string>{"accepted"});
}

// Accounts whose hash takes few rounds, in a file as the server keeps them.
Morvane::server::Accounts CheapAccounts(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string text;
    for (const auto& [name, password] : entries) {
        const std::vector<std::uint8_t> salt(Morvane::server::Accounts::kSaltBytes, 7);
        const std::vector<std::uint8_t> hash = Morvane::server::Accounts::Hash(password, salt, 10);
        const auto hex = [](const std::vector<std::uint8_t>& bytes) {
            std::string out;
            for (std::uint8_t b : bytes) {
                out += "0123456789abcdef"[b >> 4];
                out += "0123456789abcdef"[b & 15];
            }
            return out;
        };
        text += name + " 10 " + hex(salt) + " " + hex(hash) + "\n";
    }
    const std::string path = "cheap_accounts_" + std::to_string(getpid()) + ".cfg";
    {
        FILE* f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }
    Morvane::server::Accounts accounts;
    std::string error;
    EXPECT_TRUE(accounts.Load(path, error)) << error;
    unlink(path.c_str());
    return accounts;
}

TEST_F(LoginService, AFloodOfGuessesCostsOneCheckAPassAndClosesTheGuessers)
{
    std::vector<std::pair<std::string, std::string>> entries = {{"wanderer", "0123456789abcdef"}};
    for (int i = 0; i < 8; ++i)
        entries.emplace_back("guard" + std::to_string(i), "secret-" + std::to_string(i));
    const Morvane::server::Accounts accounts = CheapAccounts(entries);
    server.accounts = &accounts;
    // A player in the zone of a game service pumped on the same thread, as
    // the program pumps it.
    Morvane::server::GameService game(book, 2, Morvane::server::FixedGroupPrime(), 0x7F000001, 0, [this] { return now; });
    ASSERT_TRUE(game.Listening());
    std::uint32_t v1 = 0, v2 = 0;
    ASSERT_TRUE(book.Issue("pilgrim", v1, v2));
    mvtest::GameTestClient walker;
    ASSERT_TRUE(walker.Open(game.Port()));
    ASSERT_TRUE(RunUntil({}, [&] {
        game.Pump();
        walker.Pump();
        return walker.Connected();
    }));
    Morvane::GameLoginMessage ticket(1);
    ticket.firstValue = v1;
    ticket.secondValue = v2;
    ticket.version = "0.17.1.0";
    ASSERT_TRUE(walker.Send(ticket));
    ASSERT_TRUE(RunUntil({}, [&] {
        game.Pump();
        walker.Pump();
        return walker.Calls("CreateEntity").size() >= 4;
    }));
    const auto walkerMoves = [&] {
        std::size_t n = 0;
        for (const auto* m : walker.Moves(Morvane::MoveObjectMessage::BY_ID))
            n += m->entityId != walker.LoginResult()->firstValue;
        return n;
    };
    const std::size_t movesBefore = walkerMoves();
    // Twelve guessers, each three hundred wrong passwords written at once:
    // eight for an account of their own, four for names no account has.
    std::vector<std::unique_ptr<mvtest::LoginTarget>> guessers;
    std::vector<mvtest::LoginTarget*> all;
    for (int i = 0; i < 12; ++i) {
        guessers.push_back(std::make_unique<mvtest::LoginTarget>());
        ASSERT_EQ(guessers.back()->Create(keys), 0);
        ASSERT_EQ(guessers.back()->Connect(server.Address()), 0);
        all.push_back(guessers.back().get());
    }
    ASSERT_TRUE(RunUntil(all, [&] {
        for (auto* g : all)
            if (g->GetState() != 2)
                return false;
        return true;
    }));
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 300; ++k)
            ASSERT_EQ(guessers[std::size_t(i)]->Login(((i < 8 ? "guard" : "nobody") + std::to_string(i)).c_str(), "guess", 1, 1), 0);
    auto player = std::make_unique<mvtest::LoginTarget>();
    ASSERT_EQ(player->Create(keys), 0);
    ASSERT_EQ(player->Connect(server.Address()), 0);
    all.push_back(player.get());
    // Pass by pass: never more than one check, the player in amid the flood.
    const auto end = std::chrono::steady_clock::now() + kLoginWait;
    int passes = 0;
    bool playerAsked = false;
    while (std::chrono::steady_clock::now() < end) {
        const std::uint64_t checks = server.Checks();
        server.Process();
        ++passes;
        ASSERT_LE(server.Checks() - checks, std::uint64_t(LoginServer::kChecksPerPass)) << "pass " << passes;
        game.Pump();
        walker.Pump();
        now += 100;
        for (auto* c : all)
            c->Process();
        if (!playerAsked && player->GetState() == 2) {
            ASSERT_EQ(player->Login("wanderer", "0123456789abcdef", 1, 1), 0);
            playerAsked = true;
        }
        bool done = !player->answers.empty() && server.Clients() == 1;
        for (const auto& g : guessers)
            done = done && g->answers.size() >= 3;
        if (done)
            break;
        usleep(200);
    }
    EXPECT_EQ(player->answers, std::vector<std::string>{"accepted"});
    // The walkers moved on amid the flood (every 250 ms of the passes'
    // clock), and their moves reached the player in the zone.
    EXPECT_GE(passes * 100, 8 * Morvane::server::GameService::kWalkerUpdateMs);
    EXPECT_TRUE(RunUntil({}, [&] {
        game.Pump();
        walker.Pump();
        return walkerMoves() - movesBefore >= 3;
    })) << walkerMoves() - movesBefore << " in " << passes << " passes";
    // Each guesser was told "refused 3" three times, then closed. A guess
    // for an account costs one check, its later ones refused unchecked
    // within the delay; each for an unknown name costs one (the accounts
    // hash for it as for a known one).
    for (auto& g : guessers)
        EXPECT_EQ(g->answers, (std::vector<std::string>(3, "refused 3")));
    EXPECT_EQ(server.Clients(), 1u);
    EXPECT_EQ(server.Checks(), 8u + 4u * 3u + 1u);
    EXPECT_EQ(Count("login: dropped a client: 3 refused logins"), 4u) << "folded past four";
}

TEST_F(LoginService, AWrongPasswordDelaysTheAccountDoublingToThirtySeconds)
{
    // One login a connection: a fresh connection for each.
    const auto attempt = [&](const char* password) {
        auto c = std::make_unique<mvtest::LoginTarget>();
        EXPECT_EQ(c->Create(keys), 0);
        EXPECT_EQ(c->Connect(server.Address()), 0);
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return c->GetState() == 2; }));
        EXPECT_EQ(c->Login("wanderer", password, 1, 1), 0);
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return !c->answers.empty(); }));
        return c->answers.empty() ? std::string() : c->answers[0];
    };
    const char* right = "0123456789abcdef";
    // The delay after the nth wrong password in a row: 1, 2, 4, 8, 16, 30, 30 s.
    const std::int64_t delays[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (std::int64_t delay : delays) {
        SCOPED_TRACE(delay);
        const std::uint64_t checks = server.Checks();
        EXPECT_EQ(attempt("wrong"), "refused 3");
        EXPECT_EQ(server.Checks(), checks + 1);
        // The right password within the delay: the ordinary refusal, unchecked.
        now += delay - 1;
        EXPECT_EQ(attempt(right), "refused 3");
        EXPECT_EQ(server.Checks(), checks + 1);
        now += 1;
    }
    EXPECT_EQ(Count("login: refused wanderer: within the delay after a wrong password"), 4u) << "folded past four";
    // Three guesses written at once within the delay: one a pass, none
    // checked, and the connection closed after the third.
    EXPECT_EQ(attempt("wrong"), "refused 3");
    {
        auto c = std::make_unique<mvtest::LoginTarget>();
        ASSERT_EQ(c->Create(keys), 0);
        ASSERT_EQ(c->Connect(server.Address()), 0);
        ASSERT_TRUE(RunUntil({c.get()}, [&] { return c->GetState() == 2; }));
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(c->Login("wanderer", right, 1, 1), 0);
        const std::uint64_t checks = server.Checks(), requests = server.Requests();
        const auto end = std::chrono::steady_clock::now() + kLoginWait;
        while (c->answers.size() < 3 && std::chrono::steady_clock::now() < end) {
            const std::uint64_t before = server.Requests();
            server.Process();
            ASSERT_LE(server.Requests() - before, 1u);
            c->Process();
            usleep(500);
        }
        EXPECT_EQ(c->answers, (std::vector<std::string>(3, "refused 3")));
        EXPECT_EQ(server.Requests(), requests + 3);
        EXPECT_EQ(server.Checks(), checks);
        ASSERT_TRUE(RunUntil({c.get()}, [&] { return server.Clients() == 0; }));
    }
    now += 1000 + 30000;
    // Past it, the right password is taken and the delay forgotten.
    EXPECT_EQ(attempt(right), "accepted");
    EXPECT_EQ(attempt("wrong"), "refused 3");
    now += 1000;
    EXPECT_EQ(attempt(right), "accepted");
}

TEST_F(LoginService, RepeatedConnectionLinesAreFoldedIntoACount)
{
    for (int i = 0; i < 20; ++i) {
        auto s = ConnectFrom(INADDR_LOOPBACK, server.Address());
        ASSERT_TRUE(s);
        ASSERT_TRUE(RunUntil({}, [&] { return server.accepted == i + 1; }));
        s.reset();
        ASSERT_TRUE(RunUntil({}, [&] { return server.Clients() == 0; }));
    }
    std::size_t connected = 0;
    for (const std::string& l : lines)
        connected += l.rfind("login: connected from 127.0.0.1:", 0) == 0;
    EXPECT_EQ(connected, 4u);
    EXPECT_EQ(Count("login: left"), 4u);
    now += Morvane::server::LogFold::kWindowMs;
    server.Process();
    EXPECT_EQ(Count("login: [connected from 127.0.0.1: 16 more lines left out]"), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(Count("login: [left from 127.0.0.1: 16 more lines left out]"), 1u);
    // A new window writes again.
    auto s = ConnectFrom(INADDR_LOOPBACK, server.Address());
    ASSERT_TRUE(RunUntil({}, [&] { return server.accepted == 21; }));
    EXPECT_EQ(lines.back().rfind("login: connected from 127.0.0.1:", 0), 0u);
}

}  // namespace
