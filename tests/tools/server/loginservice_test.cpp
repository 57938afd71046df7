// The login service with many clients at once: each connection its own
// ticket, play accepted carrying a game ticket issued to the connection's
// account, and a client that sends garbage or nothing costing only its own
// connection.
#include "tools/server/loginserver.h"
#include "tools/server/tickets.h"

#include "support/vorrak_login_server.h"
#include "login_target.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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

TEST_F(LoginService, ConnectionsPastTheLimitAreClosedAtOnce)
{
    std::vector<std::unique_ptr<netSocket>> held;
    for (std::size_t i = 0; i < LoginServer::kMaxClients; ++i) {
        held.push_back(std::make_unique<netSocket>());
        ASSERT_TRUE(held.back()->Create(1));
        ASSERT_EQ(held.back()->Connect(server.Address()), 0);
    }
    ASSERT_TRUE(RunUntil({}, [&] { return server.Clients() == LoginServer::kMaxClients; }));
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

}  // namespace
