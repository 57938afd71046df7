// The voice service against members that do not play by the rules: a
// login checked against the game service (a player in the zone, from the
// member's address, in voice once), members that never log in dropped and
// giving way to newcomers, and a member that floods voice or never reads
// holding the server's queues to their bound.
#include "tools/server/gameservice.h"
#include "tools/server/voiceserver.h"

#include "game_test_client.h"
#include "voice_link.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::server::GameService;
using Morvane::server::TicketBook;
using Morvane::server::VoiceServer;
using mvtest::GameTestClient;
using mvtest::VoiceLink;

constexpr auto kWait = std::chrono::seconds(60);

struct VoiceService : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(voice.Listening());
        voice.clock = [this] { return now; };
        voice.log = [this](const std::string& line) { lines.push_back(line); };
    }

    // Pumps the services and the members until done, within a generous bound.
    bool RunUntil(const std::vector<VoiceLink*>& links, const std::function<bool()>& done,
                  const std::vector<GameTestClient*>& games = {})
    {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            voice.Process();
            if (game)
                game->Pump();
            for (VoiceLink* l : links)
                l->Pump();
            for (GameTestClient* g : games)
                g->Pump();
            if (done())
                return true;
            usleep(500);
        }
        return false;
    }

    std::unique_ptr<VoiceLink> Member(int kind, const sockaddr_in* local = nullptr)
    {
        auto link = std::make_unique<VoiceLink>();
        EXPECT_TRUE(link->Connect(kind, kind == 2 ? voice.UdpAddress() : voice.TcpAddress(), local));
        EXPECT_TRUE(RunUntil({link.get()}, [&] { return link->Connected(); }));
        return link;
    }

    // A member logged in as the player, its answer arrived.
    std::unique_ptr<VoiceLink> LoggedIn(int kind, std::uint32_t player, const sockaddr_in* local = nullptr)
    {
        auto link = Member(kind, local);
        EXPECT_TRUE(link->Login(player));
        EXPECT_TRUE(RunUntil({link.get()}, [&] { return !link->results.empty(); }));
        return link;
    }

    bool Saw(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }

    std::int64_t now = 1000000;
    TicketBook book{[this] { return now; }};
    std::unique_ptr<GameService> game;
    VoiceServer voice;
    std::vector<std::string> lines;
};

TEST_F(VoiceService, ALoginIsTakenOnlyForAPlayerInTheZoneFromItsAddress)
{
    game = std::make_unique<GameService>(book, 2, Morvane::server::FixedGroupPrime(), 0x7F000001, 0,
                                         [this] { return now; });
    ASSERT_TRUE(game->Listening());
    voice.verifyPlayer = [this](std::uint32_t player, std::uint32_t address) { return game->PlayerAt(player, address); };
    std::uint32_t v1 = 0, v2 = 0;
    ASSERT_TRUE(book.Issue("wanderer", v1, v2));
    GameTestClient player;
    ASSERT_TRUE(player.Open(game->Port()));
    ASSERT_TRUE(RunUntil({}, [&] { return player.Connected(); }, {&player}));
    Morvane::GameLoginMessage login(1);
    login.firstValue = v1;
    login.secondValue = v2;
    login.version = "0.17.1.0";
    ASSERT_TRUE(player.Send(login));
    ASSERT_TRUE(RunUntil({}, [&] { return player.LoginResult() != nullptr; }, {&player}));
    // The id the game login handed the client, which its voice login carries.
    const std::uint32_t id = player.LoginResult()->firstValue;
    const sockaddr_in elsewhere = netSocket::MakeAddress(INADDR_LOOPBACK + 1, 0);
    struct Row {
        const char* what;
        int kind;
        std::uint32_t player;
        const sockaddr_in* from;
        std::uint8_t result;
        int slot;  // the free slot the line names
    };
    const Row rows[] = {
        {"an id no player has", 2, id + 1, nullptr, 2, 0},
        {"a walker's id", 1, std::uint32_t(Morvane::server::Zone::kEffectWalkerId), nullptr, 2, 0},
        {"the player's id from another address", 2, id, &elsewhere, 2, 0},
        {"the player's own", 1, id, nullptr, 0, 0},
        {"the player's id once more", 2, id, nullptr, 2, 1},
    };
    std::vector<std::unique_ptr<VoiceLink>> kept;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto link = LoggedIn(row.kind, row.player, row.from);
        ASSERT_EQ(link->results, std::vector<std::uint8_t>{row.result});
        EXPECT_TRUE(Saw("voice: login of player " + std::to_string(row.player) + ": result " +
                        std::to_string(row.result) + ", slot " + std::to_string(row.slot)))
            << ::testing::PrintToString(lines);
        kept.push_back(std::move(link));
    }
    // A refused member is told of nobody, and nobody of it.
    ASSERT_TRUE(RunUntil({kept[3].get()}, [&] { return voice.Members() == 5; }, {&player}));
    for (const auto& link : kept)
        EXPECT_EQ(link->Count(chatPlayerAdded), 0u);
    // Once the player leaves the game, its id logs in nowhere.
    kept[3]->Close();
    player.Kill();
    ASSERT_TRUE(RunUntil({}, [&] { return game->Sessions() == 0; }));
    auto after = LoggedIn(1, id);
    EXPECT_EQ(after->results, std::vector<std::uint8_t>{2});
}

TEST_F(VoiceService, MembersThatNeverLogInGoAndGiveWay)
{
    // Forty members through their handshake that never log in, half over
    // each connection; they came together: the places fill, none gives way.
    std::vector<std::unique_ptr<VoiceLink>> idle;
    std::vector<VoiceLink*> links;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<VoiceLink>());
        ASSERT_TRUE(idle.back()->Connect(i % 2 ? 2 : 1, i % 2 ? voice.UdpAddress() : voice.TcpAddress()));
        links.push_back(idle.back().get());
    }
    ASSERT_TRUE(RunUntil(links, [&] {
        int connected = 0;
        for (VoiceLink* l : links)
            connected += l->Connected();
        return voice.Members() == VoiceServer::kMaxMembers && connected >= int(VoiceServer::kMaxMembers);
    }));
    // Past their grace, a newcomer takes an idle place and logs in.
    now += VoiceServer::kIdleGraceMs;
    auto player = LoggedIn(1, 5);
    EXPECT_EQ(player->results, std::vector<std::uint8_t>{0});
    EXPECT_LE(voice.Members(), VoiceServer::kMaxMembers);
    EXPECT_TRUE(Saw("voice: dropped an idle member for a newer one"));
    // Thirty seconds after they came, every idle member is gone.
    now += VoiceServer::kLoginWaitMs;
    links.push_back(player.get());
    ASSERT_TRUE(RunUntil(links, [&] { return voice.Members() == 1; }));
    EXPECT_TRUE(Saw("voice: dropped a member: no login within 30 s"));
    EXPECT_TRUE(voice.MemberAt(0)->loggedIn);
}

TEST_F(VoiceService, AFloodAndAMemberThatNeverReadsKeepTheQueuesBounded)
{
    auto flooder = LoggedIn(1, 1);
    auto listener = LoggedIn(2, 2);
    auto deaf = LoggedIn(1, 3);
    ASSERT_EQ(voice.Members(), 3u);
    // The flooder sends 400 voice packets of 200 bytes a second on the
    // reliable stream, for 30 seconds; the deaf member is never pumped again.
    const std::vector<VoiceLink*> reading = {flooder.get(), listener.get()};
    std::uint64_t most = 0;
    std::vector<std::size_t> heard;
    for (int second = 0; second < 30; ++second) {
        now += 1000;
        const std::size_t before = listener->Count(chatVoiceToPeer);
        for (int i = 0; i < 400; ++i) {
            msgBuffer packet;
            const std::vector<uint8_t> frames(200, uint8_t(i));
            ChatWriteVoiceToServer(packet, 1, uint16_t(second * 400 + i), frames.data(), uint32_t(frames.size()));
            ASSERT_TRUE(flooder->Send(packet, 0));
            if (i % 50 == 0) {
                voice.Process();
                for (VoiceLink* l : reading)
                    l->Pump();
                most = std::max(most, voice.QueuedBytes());
            }
        }
        // What the listener hears of this second, all of it arrived.
        ASSERT_TRUE(RunUntil(reading, [&] {
            most = std::max(most, voice.QueuedBytes());
            return voice.MemberAt(0)->voicePackets == 400 &&
                   listener->Count(chatVoiceToPeer) - before >= std::size_t(VoiceServer::kVoicePacketsPerSecond);
        })) << "second " << second << ": " << listener->Count(chatVoiceToPeer) - before;
        heard.push_back(listener->Count(chatVoiceToPeer) - before);
    }
    // At most the rate a second reached the listener; the deaf member was
    // dropped at its bound; what was queued never passed the bounds.
    for (std::size_t n : heard)
        EXPECT_EQ(n, std::size_t(VoiceServer::kVoicePacketsPerSecond));
    EXPECT_EQ(voice.Members(), 2u);
    EXPECT_TRUE(Saw("voice: dropped a member: not reading")) << ::testing::PrintToString(lines);
    EXPECT_LE(most, 3 * std::uint64_t(VoiceServer::kMaxQueuedBytes));
    // Nothing of what came is kept.
    for (std::size_t i = 0; i < voice.Members(); ++i)
        EXPECT_TRUE(voice.MemberAt(i)->arrivals.empty());
}

}  // namespace
