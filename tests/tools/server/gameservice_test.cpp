// The game service with the client's own connection classes as clients:
// the ticket checked at the game login, entering the zone, movement held to
// the zone's rules and relayed, chat to everyone, leaving, clients that
// vanish or send garbage, and sixteen clients through the login and game
// services at once.
#include "tools/server/gameservice.h"
#include "tools/server/loginserver.h"
#include "tools/server/scriptargs.h"

#include "support/vorrak_login_server.h"
#include "game_test_client.h"
#include "journey.h"
#include "login_target.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

namespace {

// Players enter at (512, 0, 512) facing the walkers' square: 5 pi / 4.
constexpr float kSpawnYaw = 3.9269908f;

using Morvane::CallServerMethodMessage;
using Morvane::ClientMovementMessage;
using Morvane::GameLoginMessage;
using Morvane::GameLoginResultMessage;
using Morvane::MoveObjectMessage;
using Morvane::MovementUpdate;
using Morvane::ServerMethodCallMessage;
using Morvane::server::GameService;
using Morvane::server::ScriptArguments;
using Morvane::server::TicketBook;
using Morvane::server::Zone;
using mvtest::GameTestClient;
using ByteList = std::vector<std::uint8_t>;

// Real time, not the service's clock: it bounds how long a wait may run before the test fails,
// however far or little the test moves `now`.
constexpr auto kGameWait = std::chrono::seconds(60);

// Service and clients share one thread, and neither gets on unless pumped, so each wait goes
// through RunUntil. Time stands still for the service until a test adds to `now`, which lets a
// limit be tested to the millisecond without sleeping.
struct GameWorld : ::testing::Test {
    void SetUp() override
    {
        // Port 0 leaves the choice to the system, so runs side by side do not collide; clients ask
        // service->Port() for the real one. The clock lambda reads the fixture's `now` at each
        // call, so a test's change takes effect at the next pump.
        service = std::make_unique<GameService>(book, 2, Morvane::server::FixedGroupPrime(), 0x7F000001, 0,
                                                [this] { return now; });
        ASSERT_TRUE(service->Listening());
        service->log = [this](const std::string& line) { lines.push_back(line); };
    }

    // Pumps the service and the clients until done, within a generous bound.
    bool RunUntil(const std::vector<GameTestClient*>& clients, const std::function<bool()>& done)
    {
        // The deadline uses the steady clock because `now` does not move by itself: a bound taken
        // from it would never run out.
        const auto end = std::chrono::steady_clock::now() + kGameWait;
        while (std::chrono::steady_clock::now() < end) {
            // The service goes first, then the clients, so an answer sent in this round can be
            // read in the same one. What a client sends while pumped waits for the next round.
            service->Pump();
            for (GameTestClient* c : clients)
                c->Pump();
            // The condition is tested only after a full round, so even one that already holds
            // costs one pump. An empty client list is allowed and drives the service alone, as
            // when waiting for a destroyed client's session to go.
            if (done())
                return true;
            usleep(500);
        }
        return false;
    }

    // Compares whole lines, not parts, and looks at everything logged since `lines` was last
    // cleared. A test that goes through several rows has to clear it, or a line of an earlier row
    // would answer for a later one.
    bool Saw(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }

    // A client connected and logged in with the given ticket.
    std::unique_ptr<GameTestClient> LogIn(std::uint32_t v1, std::uint32_t v2, bool datagrams = false)
    {
        auto c = std::make_unique<GameTestClient>(datagrams);
        EXPECT_TRUE(c->Open(service->Port()));
        // Only the new client is pumped here. Clients the test already has stay unread until the
        // test names them in its next RunUntil, so what they were sent meanwhile shows up there.
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return c->Connected(); }));
        GameLoginMessage login(1);
        login.firstValue = v1;
        login.secondValue = v2;
        login.version = "0.17.1.0";
        EXPECT_TRUE(c->Send(login));
        // Any result ends the wait, a refusal as much as a success. The caller checks the subtype,
        // which is what lets the ticket test use this for logins that must fail.
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return c->LoginResult() != nullptr; }));
        return c;
    }

    // A client in the zone as the account, with everything of its entering
    // arrived (the map and the four entities at least).
    std::unique_ptr<GameTestClient> Enter(const std::string& account, bool datagrams = false)
    {
        std::uint32_t v1 = 0, v2 = 0;
        EXPECT_TRUE(book.Issue(account, v1, v2));
        auto c = LogIn(v1, v2, datagrams);
        // Four are the three walkers and the player itself. With others already in the zone more
        // are sent, and those past the fourth may still be on their way when this returns; a test
        // that needs them waits for the exact count.
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return c->Calls("CreateEntity").size() >= 4; }));
        return c;
    }

    // The defaults make an ordinary chat. The other subtypes and names exist for the calls the
    // service must ignore, which go out by the same path so that they differ from a good chat only
    // in what the row names.
    static void Chat(GameTestClient& c, const ByteList& arguments, std::uint8_t subtype = 6,
                     const std::string& name = "Chat")
    {
        CallServerMethodMessage call(subtype);
        call.methodName = name;
        // An odd subtype names its method by id, an even one by name. Subtype 5 gives 5 % 2 = 1
        // and so id 12, the number the expected log line "call by id 12 (kind 5)" repeats; 6 and 8
        // give id 0.
        call.methodId = subtype % 2 ? 12 : 0;
        Morvane::DataBuffer packed = Morvane::server::BufferOf(arguments);
        call.arguments.Swap(packed);
        EXPECT_TRUE(c.Send(call));
    }

    // Milliseconds. The ticket book and the service both read this one value, so a single addition
    // ages tickets, login waits, speed allowances and the walkers' walk together.
    std::int64_t now = 1000000;
    // Declared ahead of the service, which is built on it: members are destroyed in reverse order,
    // so the book outlives the service.
    TicketBook book{[this] { return now; }};
    std::unique_ptr<GameService> service;
    std::vector<std::string> lines;
};

// Each row issues a ticket of its own and spoils it in one way: forged, used before, or too old.
// The refusal must carry the matching reason number and text, and must leave a first holder of the
// ticket alone.
TEST_F(GameWorld, ATicketIsTakenOnceWithinItsLifetime)
{
    struct Row {
        const char* what;
        bool datagrams;
        bool forge;            // values never issued
        bool useFirst;         // a first client logs in with it before
        std::int64_t age;      // from issue to the game login
        std::uint32_t reason;
        std::string why;
    };
    // kLifetimeMs + 1 is the first whole millisecond beyond the lifetime. The other rows keep age
    // 0, so their refusals cannot come from age.
    const Row rows[] = {
        {"never issued", false, true, false, 0, 1, "unknown ticket"},
        {"never issued, over datagrams", true, true, false, 0, 1, "unknown ticket"},
        {"already used", false, false, true, 0, 2, "ticket already used"},
        {"too old", false, false, false, TicketBook::kLifetimeMs + 1, 3, "ticket expired"},
        {"too old, over datagrams", true, false, false, TicketBook::kLifetimeMs + 1, 3, "ticket expired"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        lines.clear();
        std::uint32_t v1 = 0, v2 = 0;
        ASSERT_TRUE(book.Issue("wanderer", v1, v2));
        // Flipping the lowest bit always gives a different value, 6 becoming 7 and 7 becoming 6,
        // while the first value stays right. A check of the first value alone would let this
        // ticket through.
        if (row.forge)
            v2 ^= 1;
        // Declared outside the block so that the first client stays connected while the second
        // tries the same ticket; the session count below relies on it.
        std::unique_ptr<GameTestClient> first;
        if (row.useFirst) {
            first = LogIn(v1, v2);
            ASSERT_NE(first->LoginResult(), nullptr);
            EXPECT_EQ(first->LoginResult()->GetSubtype(), GameLoginResultMessage::SUCCESS);
        }
        // The clock moves after the issue and before the login under test, so the ticket's age at
        // that login is exactly row.age.
        now += row.age;
        auto c = LogIn(v1, v2, row.datagrams);
        const GameLoginResultMessage* result = c->LoginResult();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->GetSubtype(), GameLoginResultMessage::FAILED);
        EXPECT_EQ(result->reason, row.reason);
        EXPECT_EQ(result->text, row.why);
        // Then the connection is closed, and nothing of the zone was sent.
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return !c->Open(); }));
        EXPECT_TRUE(c->Calls().empty());
        EXPECT_TRUE(Saw("game: refused: " + row.why));
        // One session is left when a first client holds the ticket, none otherwise: a refused
        // second use must not cost the first holder its place.
        EXPECT_TRUE(RunUntil({c.get()}, [&] { return service->Sessions() == (first ? 1u : 0u); }));
        if (first) {
            // The first holder plays on.
            first.reset();
            // Waiting for zero sessions here gives the next row an empty service, which its own
            // count starts from.
            EXPECT_TRUE(RunUntil({}, [&] { return service->Sessions() == 0; }));
        }
        // Neither ticket value may turn up in the log in decimal, in any line of the row, whether
        // the login was taken or refused.
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(std::to_string(v1)), std::string::npos) << line;
            EXPECT_EQ(line.find(std::to_string(v2)), std::string::npos) << line;
        }
    }
}

// The two passes share one service. The second player enters after the first has left and still
// gets the next id, 0x10001: ids are not handed out again.
TEST_F(GameWorld, EnteringTheZoneGivesTheMapAndEveryEntity)
{
    for (bool datagrams : {false, true}) {
        SCOPED_TRACE(datagrams ? "over datagrams" : "over the stream");
        lines.clear();
        const std::string account = datagrams ? "pilgrim" : "wanderer";
        auto c = Enter(account, datagrams);
        const GameLoginResultMessage* result = c->LoginResult();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->GetSubtype(), GameLoginResultMessage::SUCCESS);
        // The first player of the process, then the second.
        const std::uint64_t id = datagrams ? 0x10001 : 0x10000;
        EXPECT_EQ(result->firstValue, std::uint32_t(id));
        EXPECT_EQ(result->thirdValue, 0u);
        EXPECT_EQ(result->text, "start");

        const auto calls = c->Calls();
        // One EnterMap and four CreateEntity calls, no more. The count is the same in the second
        // pass because the first player's entity was gone before it began.
        ASSERT_EQ(calls.size(), 5u);
        for (const ServerMethodCallMessage* call : calls) {
            EXPECT_EQ(call->GetSubtype(), 2);
            EXPECT_EQ(call->entityId, 7u);
        }
        EXPECT_EQ(calls[0]->methodName, "EnterMap");
        // Arguments are compared as packed bytes, so order, types and values must all agree, the
        // floats to the bit.
        EXPECT_EQ(mvtest::ArgumentsOf(*calls[0]),
                  ScriptArguments().Text("start").Long(id).Float(512).Float(0).Float(512).Float(kSpawnYaw).Frame());
        struct Expected {
            std::uint64_t id;
            std::string name;
        };
        const Expected entities[] = {
            {0x20001, "Warden"}, {0x20002, "Pilgrim"}, {0x20003, "Courier"}, {id, account}};
        // The walkers' places are read from the zone rather than written down here. The exact
        // comparison holds because the clock does not move in this test, so the zone still has
        // them where they were when the calls were sent.
        for (int i = 0; i < 4; ++i) {
            const ServerMethodCallMessage* call = calls[std::size_t(i) + 1];
            EXPECT_EQ(call->methodName, "CreateEntity");
            const Zone::Entity* e = service->GetZone().Find(entities[i].id);
            ASSERT_NE(e, nullptr) << entities[i].name;
            EXPECT_EQ(e->name, entities[i].name);
            EXPECT_EQ(mvtest::ArgumentsOf(*call), ScriptArguments()
                                                      .Long(entities[i].id)
                                                      .Text(entities[i].name)
                                                      .Float(e->movement.x)
                                                      .Float(e->movement.y)
                                                      .Float(e->movement.z)
                                                      .Float(e->movement.yaw)
                                                      .Frame())
                << entities[i].name;
        }
        ASSERT_GE(lines.size(), 3u);
        // rfind with position 0 asks whether the line starts with this text; the port that follows
        // differs from run to run.
        EXPECT_EQ(lines[0].rfind("game: connected from 127.0.0.1:", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "game: logged in as " + account);
        EXPECT_EQ(lines[2], "game: " + account + " entered zone start");
        // Destroying the client is how it leaves. The service has to be pumped on its own
        // afterwards to notice, and only then does it log the leaving and remove the entity.
        c.reset();
        ASSERT_TRUE(RunUntil({}, [&] { return service->Sessions() == 0; }));
        EXPECT_EQ(lines.back(), "game: " + account + " left");
        EXPECT_EQ(service->GetZone().Find(id), nullptr);
    }
}

TEST_F(GameWorld, MovementIsHeldToTheZoneAndRelayed)
{
    auto mover = Enter("wanderer");
    auto watcher = Enter("pilgrim", true);
    const std::vector<GameTestClient*> both = {mover.get(), watcher.get()};
    // The mover hears of the watcher too.
    ASSERT_TRUE(RunUntil(both, [&] { return mover->Calls("CreateEntity").size() == 5; }));
    // Index 4 is the fifth CreateEntity, after the three walkers and the mover's own. The watcher
    // is the second player of this service, hence 0x10001.
    EXPECT_EQ(mvtest::ArgumentsOf(*mover->Calls("CreateEntity")[4]),
              ScriptArguments().Long(0x10001).Text("pilgrim").Float(512).Float(0).Float(512).Float(kSpawnYaw).Frame());

    // Each step: a move a second after the last one (12 units allowed), then
    // a chat from the mover; once the mover has its own chat back, whatever
    // the server answered the move has arrived too (one stream, in order).
    struct Step {
        const char* what;
        float x, y, z;
        std::uint8_t stamp;
        bool corrected;
        float keptX, keptY, keptZ;
    };
    // The kept place follows from the last kept one. From 520, a move to 540 is 20 units, so it
    // stops at 520 + 12 = 532. A climb to 5000 is limited to 12 as well, well below the ceiling of
    // 64. The last move, 8 units from there, is taken as sent. Each step sends as its stamp the
    // number of corrections before it: 0, 0, 1, 2.
    const Step steps[] = {
        {"within the speed", 520, 0, 512, 0, false, 520, 0, 512},
        {"too far", 540, 0, 512, 0, true, 532, 0, 512},
        // Past the ceiling (64) and the speed both.
        {"far above", 532, 5000, 512, 1, true, 532, 12, 512},
        {"taken after the correction", 532, 12, 520, 2, false, 532, 12, 520},
    };
    // Counts the corrections expected so far. The server numbers them from 1, and a client's move
    // carries the number of the last one it has followed.
    std::uint8_t stamp = 0;
    std::size_t chats = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Counts are taken before the move goes out, since earlier steps' messages stay in the
        // clients' lists; only growth beyond them belongs to this step.
        const std::size_t corrections = mover->Moves(MoveObjectMessage::CORRECTION).size();
        const std::size_t relays = watcher->Moves(MoveObjectMessage::BY_ID).size();
        now += 1000;
        ClientMovementMessage move;
        move.movement.x = step.x;
        move.movement.y = step.y;
        move.movement.z = step.z;
        move.movement.yaw = 1.5f;
        move.correctionStamp = step.stamp;
        ASSERT_TRUE(mover->Send(move, 1));
        Chat(*mover, ScriptArguments().Text(step.what).Frame());
        ++chats;
        ASSERT_TRUE(RunUntil(both, [&] { return mover->Calls("ChatMsg").size() == chats; }));
        const auto got = mover->Moves(MoveObjectMessage::CORRECTION);
        // An exact count, so that an accepted move which was corrected anyway fails here too. The
        // chat already received makes the absence of a correction certain and not just early.
        ASSERT_EQ(got.size(), corrections + (step.corrected ? 1 : 0));
        if (step.corrected) {
            ++stamp;
            EXPECT_EQ(got.back()->correctionStamp, stamp);
            EXPECT_EQ(got.back()->movement.x, step.keptX);
            EXPECT_EQ(got.back()->movement.y, step.keptY);
            EXPECT_EQ(got.back()->movement.z, step.keptZ);
        }
        // The others see where the server keeps it.
        ASSERT_TRUE(RunUntil(both, [&] { return watcher->Moves(MoveObjectMessage::BY_ID).size() > relays; }));
        const MoveObjectMessage* relay = watcher->Moves(MoveObjectMessage::BY_ID).back();
        EXPECT_EQ(relay->entityId, 0x10000u);
        EXPECT_EQ(relay->movement.x, step.keptX);
        EXPECT_EQ(relay->movement.y, step.keptY);
        EXPECT_EQ(relay->movement.z, step.keptZ);
    }
    // A mover hears nothing of its own moves but corrections.
    for (const MoveObjectMessage* m : mover->Moves(MoveObjectMessage::BY_ID))
        EXPECT_NE(m->entityId, 0x10000u);

    // The walkers' positions go to everyone, each entity's on a channel of
    // its own: such a channel keeps only its latest message.
    for (GameTestClient* c : both)
        c->got.clear(), c->channels.clear();
    // One full update interval makes the walkers' next positions due; without it nothing would be
    // sent, as the clock stands still.
    now += GameService::kWalkerUpdateMs;
    ASSERT_TRUE(RunUntil(both, [&] {
        // Ids are gathered in a set so that several messages about one walker do not pass for
        // three walkers. Both clients must have heard of all three before the channels are
        // compared.
        for (GameTestClient* c : both) {
            std::set<std::uint64_t> walkers;
            for (const MoveObjectMessage* m : c->Moves(MoveObjectMessage::BY_ID))
                if (m->entityId >= 0x20001 && m->entityId <= 0x20003)
                    walkers.insert(m->entityId);
            if (walkers.size() < 3)
                return false;
        }
        return true;
    }));
    for (GameTestClient* c : both) {
        // Two rules are checked together: an entity keeps one channel, and no two entities share
        // one. If they shared, the later message would replace the other entity's position.
        std::map<std::uint64_t, std::uint8_t> channelOf;
        std::set<std::uint8_t> used;
        // got and channels run side by side: entry i of the one is the channel entry i of the
        // other came on. That is why they are cleared together above.
        for (std::size_t i = 0; i < c->got.size(); ++i) {
            if (c->got[i]->GetType() != 4)
                continue;
            const std::uint64_t id = static_cast<const MoveObjectMessage&>(*c->got[i]).entityId;
            EXPECT_NE(c->channels[i], 0);
            // emplace succeeds only the first time an entity is seen, and then its channel must be
            // new to `used`. Say entity A came on channel 3: B on 3 fails at the insert, and A
            // again on 4 fails at the comparison below.
            if (channelOf.emplace(id, c->channels[i]).second) {
                EXPECT_TRUE(used.insert(c->channels[i]).second) << "entity " << id;
            }
            EXPECT_EQ(channelOf[id], c->channels[i]) << "entity " << id;
        }
        // The clock has not moved since the update was sent, so the zone still has the Warden
        // where the message put it. The comparison leaves 1/256 of a unit, about 0.004, for
        // differences in the fraction.
        const Zone::Entity* warden = service->GetZone().Find(0x20001);
        for (const MoveObjectMessage* m : c->Moves(MoveObjectMessage::BY_ID))
            if (m->entityId == 0x20001) {
                EXPECT_NEAR(m->movement.x, warden->movement.x, 1.0 / 256);
                EXPECT_NEAR(m->movement.z, warden->movement.z, 1.0 / 256);
            }
    }
}

// Every 8 s of the walk everyone in the zone is asked to play the Warden's
// sparks on the Warden's entity: a call "PlayEffect" (subtype 2) on entity
// 0x20001 with the package's file name as its one argument, not a moment
// before, once however far the clock jumps. A chat each client has back
// says that what the server sent before it has arrived.
TEST_F(GameWorld, TheWardensEffectIsPlayedForEveryoneEveryEightSecondsOfTheWalk)
{
    auto stream = Enter("wanderer");
    auto datagrams = Enter("pilgrim", true);
    const std::vector<GameTestClient*> both = {stream.get(), datagrams.get()};
    std::size_t chats = 0;
    // Proves that nothing more came, which waiting alone cannot: once a chat sent now has come
    // back to both clients, an effect sent before it would have arrived too, so the count is
    // final.
    const auto effectsAfterChat = [&](std::size_t effects) {
        Chat(*stream, ScriptArguments().Text("and now?").Frame());
        ++chats;
        EXPECT_TRUE(RunUntil(both, [&] {
            return stream->Calls("ChatMsg").size() == chats && datagrams->Calls("ChatMsg").size() == chats;
        }));
        for (GameTestClient* c : both)
            EXPECT_EQ(c->Calls("PlayEffect").size(), effects);
    };
    // One millisecond short of the interval no effect may have been sent; the single millisecond
    // added next makes it due.
    now += Zone::kEffectEveryMs - 1;
    effectsAfterChat(0);
    now += 1;
    ASSERT_TRUE(RunUntil(both, [&] {
        return stream->Calls("PlayEffect").size() == 1 && datagrams->Calls("PlayEffect").size() == 1;
    }));
    for (GameTestClient* c : both) {
        const ServerMethodCallMessage* call = c->Calls("PlayEffect")[0];
        EXPECT_EQ(call->GetSubtype(), 2);
        EXPECT_EQ(call->entityId, 0x20001u);
        EXPECT_EQ(mvtest::ArgumentsOf(*call), ScriptArguments().Text("start_warden_sparks.sfx").Frame());
    }
    // The walk goes from 8000 ms to 8000 + 24000 + 100 = 32100 ms and passes the marks at 16, 24
    // and 32 s in one jump. Still only one more effect is expected, so the count goes from 1 to 2
    // and not to 4.
    now += 3 * Zone::kEffectEveryMs + 100;
    ASSERT_TRUE(RunUntil(both, [&] {
        return stream->Calls("PlayEffect").size() == 2 && datagrams->Calls("PlayEffect").size() == 2;
    }));
    effectsAfterChat(2);
}

TEST_F(GameWorld, ChatReachesEveryoneInTheZone)
{
    auto alice = Enter("alice");
    auto bob = Enter("bob");
    auto carol = Enter("carol", true);
    const std::vector<GameTestClient*> all = {alice.get(), bob.get(), carol.get()};
    // Returns a client's chats in the order of arrival, as packed arguments. On the way it checks
    // that each is addressed to entity 8, where the calls of entering the zone use 7.
    const auto heard = [&](GameTestClient& c) {
        std::vector<ByteList> out;
        for (const ServerMethodCallMessage* call : c.Calls("ChatMsg")) {
            EXPECT_EQ(call->entityId, 8u);
            out.push_back(mvtest::ArgumentsOf(*call));
        }
        return out;
    };

    // What the server takes no chat from: each leaves a line and sends
    // nothing; the good chat after them is the next thing everyone hears.
    struct Row {
        const char* what;
        std::uint8_t subtype;
        std::string name;
        ByteList arguments;
        std::string line;
    };
    // One byte over the limit; the longest text sent further down is exactly at it and has to be
    // delivered, so the two pin the limit from both sides.
    const std::string tooLong(GameService::kMaxChatBytes + 1, 'x');
    const Row rows[] = {
        {"too long", 6, "Chat", ScriptArguments().Text(tooLong).Frame(),
         "game: alice: ignored a chat that is not one text of 1 to 256 bytes"},
        {"empty", 6, "Chat", ScriptArguments().Text("").Frame(),
         "game: alice: ignored a chat that is not one text of 1 to 256 bytes"},
        {"two texts", 6, "Chat", ScriptArguments().Text("a").Text("b").Frame(),
         "game: alice: ignored a chat that is not one text of 1 to 256 bytes"},
        {"another call", 6, "Shout", ScriptArguments().Text("hey").Frame(), "game: alice: ignored call \"Shout\" (kind 6)"},
        {"by id", 5, "", ScriptArguments().Text("hey").Frame(), "game: alice: ignored call by id 12 (kind 5)"},
        {"a world call", 8, "Chat", ScriptArguments().Text("hey").Frame(), "game: alice: ignored call \"Chat\" (kind 8)"},
    };
    // All of these go out with no wait between them. Alice's messages arrive in order, so had one
    // been relayed, it would reach everyone ahead of her good chat and take its place as the first
    // heard.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Chat(*alice, row.arguments, row.subtype, row.name);
    }
    const std::string longest(GameService::kMaxChatBytes, 'y');
    // The two escapes are the UTF-8 bytes of one accented letter and must come back unchanged. A
    // hex escape runs on as long as hex digits follow; the v after it ends it here.
    Chat(*alice, ScriptArguments().Text("hello, \xC3\xA9veryone").Frame());
    Chat(*carol, ScriptArguments().Text(longest).Frame());
    ASSERT_TRUE(RunUntil(all, [&] {
        return alice->Calls("ChatMsg").size() == 2 && bob->Calls("ChatMsg").size() == 2 &&
               carol->Calls("ChatMsg").size() == 2;
    }));
    for (GameTestClient* c : all) {
        const auto got = heard(*c);
        // Alice's first: one talker's chats arrive in order.
        EXPECT_EQ(got[0], ScriptArguments().Text("alice").Text("hello, \xC3\xA9veryone").Frame());
        EXPECT_EQ(got[1], ScriptArguments().Text("carol").Text(longest).Frame());
    }
    // Checked last because by now alice's good chat has been relayed, so the service has been
    // through everything she sent before it.
    for (const Row& row : rows)
        EXPECT_TRUE(Saw(row.line)) << row.line;
}

// Ids follow the order of entering: alice 0x10000, bob 0x10001, carol 0x10002. The two ways of
// leaving, a closed session and a connection that just goes, must look the same to those who stay.
TEST_F(GameWorld, ALeavingPlayerIsRemovedForTheOthers)
{
    auto alice = Enter("alice");
    auto bob = Enter("bob", true);
    auto carol = Enter("carol");
    const std::vector<GameTestClient*> all = {alice.get(), bob.get(), carol.get()};
    struct Row {
        const char* what;
        GameTestClient* leaving;
        std::uint64_t id;
    };
    // Bob closes his datagram session; carol's connection just goes.
    std::vector<GameTestClient*> staying = all;
    for (const Row& row : {Row{"closed", bob.get(), 0x10001}, Row{"vanished", carol.get(), 0x10002}}) {
        SCOPED_TRACE(row.what);
        // Who must be told shrinks with each row: alice and carol hear of bob, then only alice
        // hears of carol.
        staying.erase(std::find(staying.begin(), staying.end(), row.leaving));
        if (row.leaving == bob.get())
            bob->session->Close(false);
        else
            carol->Kill();
        // The leaver stays in the pumped list, so that a session being closed can still finish;
        // only those in `staying` are asked what they heard.
        ASSERT_TRUE(RunUntil(all, [&] {
            for (GameTestClient* c : staying) {
                bool told = false;
                // Searches all removals for this id, since from the second row on alice still has
                // bob's removal in her list.
                for (const ServerMethodCallMessage* call : c->Calls("RemoveEntity"))
                    told = told || mvtest::ArgumentsOf(*call) == ScriptArguments().Long(row.id).Frame();
                if (!told)
                    return false;
            }
            return true;
        }));
        EXPECT_EQ(service->GetZone().Find(row.id), nullptr);
    }
    EXPECT_TRUE(Saw("game: bob left"));
    EXPECT_TRUE(Saw("game: carol left")) << ::testing::PrintToString(lines);
    // Alice plays on: her chat still reaches her.
    Chat(*alice, ScriptArguments().Text("anyone?").Frame());
    ASSERT_TRUE(RunUntil({alice.get()}, [&] { return alice->Calls("ChatMsg").size() == 1; }));
    EXPECT_EQ(service->Sessions(), 1u);
}

TEST_F(GameWorld, GarbageAndSilenceCostOnlyTheirOwnConnection)
{
    auto player = Enter("wanderer");
    // A fixed seed, so the noise is the same in each run and a failure can be repeated. The rows
    // share the generator and each draws on from where the last one stopped.
    std::mt19937 random(31);
    const auto noise = [&](std::size_t n) {
        ByteList bytes(n);
        for (std::uint8_t& b : bytes)
            b = std::uint8_t(random());
        return bytes;
    };
    enum Kind {
        Stream,      // a session opens; whatever it became, it is gone once the login wait is over
        Datagrams,   // no session opens at all
        AfterLogin,  // dropped at once
        FirstLogin,  // dropped once the wait for its game login is over
    };
    // Rows hold functions rather than data because each has to act when its turn comes, some of
    // them pumping the service or moving the clock themselves.
    struct Row {
        const char* what;
        std::function<void()> send;
        Kind kind;
    };
    // Both are shared by the rows and captured by reference. The socket is closed after each row,
    // so the next can create it anew as a stream or for datagrams.
    Morvane::NetSocket raw;
    const Morvane::SocketAddress game = Morvane::SocketAddress::Make(0x7F000001, service->Port());
    std::unique_ptr<GameTestClient> spoiler;
    const Row rows[] = {
        {"random bytes on the stream",
         [&] {
             ASSERT_TRUE(raw.Create(Morvane::NetSocket::STREAM));
             ASSERT_TRUE(raw.Connect(game));
             const ByteList bytes = noise(4096);
             EXPECT_TRUE(raw.SendAll(bytes.data(), std::uint32_t(bytes.size())));
         },
         Stream},
        {"random datagrams, half of them flagged as connect requests",
         [&] {
             ASSERT_TRUE(raw.Create(Morvane::NetSocket::DATAGRAM));
             for (int i = 0; i < 64; ++i) {
                 // Sizes from 1 to 600 bytes, so some are too short for the flag byte set below;
                 // the size check keeps the write within the vector.
                 ByteList bytes = noise(1 + std::size_t(random() % 600));
                 if (i % 2 == 0 && bytes.size() >= 8)
                     bytes[4] = 1;
                 std::uint32_t status = 0;
                 raw.SendTo(game, bytes.data(), std::uint32_t(bytes.size()), status);
             }
         },
         Datagrams},
        {"a silent stream",
         [&] {
             ASSERT_TRUE(raw.Create(Morvane::NetSocket::STREAM));
             ASSERT_TRUE(raw.Connect(game));
         },
         Stream},
        {"a session through its key exchange that never logs in",
         [&] {
             spoiler = std::make_unique<GameTestClient>();
             ASSERT_TRUE(spoiler->Open(service->Port()));
             ASSERT_TRUE(RunUntil({player.get(), spoiler.get()}, [&] { return spoiler->Connected(); }));
             // The client can count itself connected before the service has seen the last step.
             // The clock may move only once the service has logged it, or the login wait would
             // begin at the later time and never run out. The port tells this session from others.
             ASSERT_TRUE(RunUntil({player.get(), spoiler.get()}, [&] { return Saw("game: connected from 127.0.0.1:" + std::to_string(spoiler->session->GetLocalAddress().HostPort())); }));
             now += GameService::kFirstLoginWaitMs + 1;
         },
         FirstLogin},
        {"a message no client sends, after its login",
         [&] {
             spoiler = Enter("spoiler");
             ASSERT_TRUE(spoiler->SendRaw(noise(40)));
         },
         AfterLogin},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        lines.clear();
        row.send();
        const std::string cut = "game: dropped a connection before its key exchange was through";
        // The session may be seen open, making two with the player's, or random bytes may have
        // ended it already, in which case two are never seen and the log line says so.
        if (row.kind == Stream) {
            ASSERT_TRUE(RunUntil({player.get()}, [&] { return service->Sessions() == 2 || Saw(cut); }));
            // The clock moves only after the session was counted, since its wait runs from its own
            // start. A stream still sitting there is now one millisecond past it, while the
            // logged-in player is untouched by this limit.
            now += GameService::kLoginWaitMs + 1;
        }
        std::vector<GameTestClient*> pumped = {player.get()};
        if (spoiler)
            pumped.push_back(spoiler.get());
        // Back to one session, the player's own. The spoiler, if the row has one, is pumped as
        // well so that it can learn that its session has ended.
        ASSERT_TRUE(RunUntil(pumped, [&] { return service->Sessions() == 1; })) << ::testing::PrintToString(lines);
        // The test's socket stays open until the service has let go, so a dropped stream is the
        // service's doing and not the result of this close.
        raw.Close();
        if (row.kind == Stream) {
            EXPECT_TRUE(Saw(cut)) << ::testing::PrintToString(lines);
        }
        if (row.kind == AfterLogin) {
            EXPECT_TRUE(Saw("game: dropped spoiler: a message no client sends"));
            spoiler.reset();
        }
        if (row.kind == FirstLogin) {
            EXPECT_TRUE(Saw("game: refused: no game login within 10 s of the key exchange"))
                << ::testing::PrintToString(lines);
            ASSERT_TRUE(RunUntil({player.get(), spoiler.get()}, [&] { return !spoiler->Open(); }));
            spoiler.reset();
        }
        // The player plays on, and a newcomer gets in.
        Chat(*player, ScriptArguments().Text(row.what).Frame());
        ASSERT_TRUE(RunUntil({player.get()}, [&] { return !player->Calls("ChatMsg").empty(); }));
        // Emptied so that the next row's wait for a chat is met by that row's chat and not by this
        // one.
        player->got.clear();
        // A newcomer goes through the whole way in: ticket, key exchange, login and entering. It
        // is then gone before the next row, which counts on starting from one session.
        auto newcomer = Enter("newcomer");
        EXPECT_EQ(newcomer->LoginResult()->GetSubtype(), GameLoginResultMessage::SUCCESS);
        newcomer.reset();
        ASSERT_TRUE(RunUntil({player.get()}, [&] { return service->Sessions() == 1; }));
        player->got.clear();
    }
}

TEST_F(GameWorld, AClientThatStopsReadingIsDroppedAndTheOthersGoOn)
{
    auto alice = Enter("alice");
    auto bob = Enter("bob", true);
    auto carol = Enter("carol");
    // Carol is never pumped again: what the server sends her piles up until
    // her session's queue bound is reached. Alice talks as fast as she may,
    // a second at a time.
    const std::vector<GameTestClient*> reading = {alice.get(), bob.get()};
    // Just under the longest chat allowed, so that each message fills carol's queue as fast as
    // possible.
    const std::string text(250, 'z');
    // Four times what her queue holds, if none of it reached her.
    const int seconds = int(4 * GameService::kSendQueueBytes / (text.size() * GameService::kChatsPerSecond));
    std::size_t said = 0;
    int second = 0;
    for (; second < seconds && service->Sessions() == 3; ++second) {
        // A new second on the service's clock renews alice's allowance of chats; without it the
        // service's limit would soon hold back the chats bob is waited on for.
        now += 1000;
        for (int i = 0; i < GameService::kChatsPerSecond; ++i)
            Chat(*alice, ScriptArguments().Text(text).Frame());
        said += GameService::kChatsPerSecond;
        // Bob must have the whole second's chats before the next begins, which shows that a
        // stalled client does not delay the others. The lists are emptied after each round, so
        // `said` covers one round only.
        ASSERT_TRUE(RunUntil(reading, [&] { return bob->Calls("ChatMsg").size() == said; }));
        for (GameTestClient* c : reading)
            c->got.clear(), c->channels.clear();
        said = 0;
    }
    // Dropped for the queue while alice talked, not later for want of
    // acknowledgements.
    ASSERT_LT(second, seconds);
    ASSERT_TRUE(RunUntil(reading, [&] { return service->Sessions() == 2; }));
    EXPECT_TRUE(Saw("game: carol left")) << ::testing::PrintToString(lines);
    EXPECT_NE(service->GetZone().Find(0x10000), nullptr);
    EXPECT_NE(service->GetZone().Find(0x10001), nullptr);
    ASSERT_TRUE(RunUntil(reading, [&] {
        for (GameTestClient* c : reading)
            if (c->Calls("RemoveEntity").empty())
                return false;
        return true;
    }));
    for (GameTestClient* c : reading)
        EXPECT_EQ(mvtest::ArgumentsOf(*c->Calls("RemoveEntity")[0]), ScriptArguments().Long(0x10002).Frame());
}

// Resident memory of this process in bytes.
std::size_t ResidentBytes()
{
    // The second field of statm is the resident size in pages, hence the multiplication by the
    // page size. Both counts start at 0, so if the file cannot be read the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// Both services run in this process and share one ticket book, so a player goes from password to
// zone as a real client would. The time and memory measured are printed and not held to any limit.
TEST_F(GameWorld, SixteenClientsLogInAtOnceAndOneVanishing)
{
    constexpr int kClients = 16;
    Morvane::server::Accounts accounts;
    std::string error;
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(accounts.Set("player" + std::to_string(i), "lantern-" + std::to_string(i), error)) << error;
    Morvane::server::LoginServer login(vortest::kTestDesText, vortest::kTestBlowfishKey);
    ASSERT_TRUE(login.Listening());
    login.accounts = &accounts;
    login.freshTickets = true;
    // The link between the services: the login service issues into the same book that the game
    // service checks, so a ticket from the one is known to the other.
    login.gameTickets = &book;
    AuthServerEntry entry;
    entry.id = 1;
    // The address goes into the entry in network byte order, hence htonl; the port beside it is
    // passed as the service reports it.
    entry.address = htonl(INADDR_LOOPBACK);
    entry.value1 = service->Port();
    entry.value6 = 1;
    login.servers = {entry};
    std::vector<std::string> loginLines;
    login.log = [&](const std::string& line) { loginLines.push_back(line); };

    std::vector<std::unique_ptr<mvtest::Journey>> players;
    // Taken once the services stand and before the first client, so the difference covers the
    // clients and what both services keep for them.
    const std::size_t before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    AuthClientSettings keys;
    keys.desKeyText = vortest::kTestDesText;
    keys.blowfishKeyText = vortest::kTestBlowfishKey;
    for (int i = 0; i < kClients; ++i) {
        players.push_back(std::make_unique<mvtest::Journey>("player" + std::to_string(i),
                                                            "lantern-" + std::to_string(i), i % 2 == 1));
        ASSERT_TRUE(players.back()->Start(keys, login.Address()));
    }
    // Built anew at each call, because a journey has its game connection only from some point on.
    // The pointers are borrowed from the journeys, which own the connections.
    const auto games = [&] {
        std::vector<GameTestClient*> out;
        for (const auto& p : players)
            if (p->game)
                out.push_back(p->game.get());
        return out;
    };
    // Every client through both services, all at once.
    const auto end = std::chrono::steady_clock::now() + kGameWait;
    bool all = false;
    // A loop of its own instead of RunUntil, because the login service and the journeys need a
    // turn in each round too.
    while (!all && std::chrono::steady_clock::now() < end) {
        login.Process();
        service->Pump();
        all = true;
        for (const auto& p : players) {
            // Every journey takes its step in every round, before `all` is looked at; putting the
            // step into the condition would stop at the first player not yet in. A failure ends
            // the test at once with its text rather than after the full wait.
            p->Step();
            ASSERT_EQ(p->failure, "");
            all = all && p->Entered();
        }
        usleep(200);
    }
    ASSERT_TRUE(all);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t after = ResidentBytes();
    // Each size becomes a double before the subtraction: they are unsigned, and memory that shrank
    // would otherwise come out as a huge number.
    std::printf("16 clients through login and game: %.3f s; resident memory %+.1f KiB a client\n", seconds,
                (double(after) - double(before)) / kClients / 1024.0);
    RecordProperty("LoginSeconds", std::to_string(seconds));

    // Everyone hears of everyone: the three walkers and the sixteen players.
    ASSERT_TRUE(RunUntil(games(), [&] {
        for (const auto& p : players)
            if (p->game->Calls("CreateEntity").size() < 3 + kClients)
                return false;
        return true;
    }));
    // The wait above ends at 3 + 16 = 19 or more; the exact count here catches an entity announced
    // twice to the same client.
    for (const auto& p : players) {
        EXPECT_EQ(p->game->LoginResult()->GetSubtype(), GameLoginResultMessage::SUCCESS);
        EXPECT_EQ(p->game->Calls("CreateEntity").size(), std::size_t(3 + kClients));
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_TRUE(std::find(loginLines.begin(), loginLines.end(), "login: logged in as player" + std::to_string(i)) !=
                    loginLines.end());
        EXPECT_TRUE(Saw("game: player" + std::to_string(i) + " entered zone start"));
    }

    // One vanishes mid-session: the rest are told and play on.
    const std::uint64_t gone = players[5]->game->LoginResult()->firstValue;
    players[5]->game->Kill();
    players[5]->auth.Disconnect();
    ASSERT_TRUE(RunUntil(games(), [&] {
        for (int i = 0; i < kClients; ++i)
            if (i != 5 && players[std::size_t(i)]->game->Calls("RemoveEntity").empty())
                return false;
        return true;
    }));
    // Exactly one removal each, and with the vanished player's id: losing one client must not take
    // another out of the zone.
    for (int i = 0; i < kClients; ++i) {
        if (i == 5)
            continue;
        const auto removals = players[std::size_t(i)]->game->Calls("RemoveEntity");
        ASSERT_EQ(removals.size(), 1u);
        EXPECT_EQ(mvtest::ArgumentsOf(*removals[0]), ScriptArguments().Long(gone).Frame());
    }
    EXPECT_TRUE(Saw("game: player5 left"));
    Chat(*players[0]->game, ScriptArguments().Text("still here").Frame());
    ASSERT_TRUE(RunUntil(games(), [&] {
        for (int i = 0; i < kClients; ++i)
            if (i != 5 && players[std::size_t(i)]->game->Calls("ChatMsg").size() != 1)
                return false;
        return true;
    }));
    EXPECT_EQ(service->Sessions(), std::size_t(kClients - 1));
}

// Runs twice, so that an older session is replaced once by a client over datagrams and once by one
// over the stream. Each pass makes the newer client the older one of the next.
TEST_F(GameWorld, TheSameAccountLoggingInAgainEndsItsOlderSession)
{
    auto watcher = Enter("pilgrim");
    auto first = Enter("alice");
    std::uint64_t older = first->LoginResult()->firstValue;
    // Five are the three walkers, the watcher and alice. Waiting for the fifth makes sure that the
    // watcher knows the older entity before its removal is looked for.
    ASSERT_TRUE(RunUntil({watcher.get(), first.get()}, [&] { return watcher->Calls("CreateEntity").size() == 5; }));
    for (bool datagrams : {true, false}) {
        SCOPED_TRACE(datagrams);
        // Entering pumps only the new client, so the older one does not yet know that it was put
        // out; it finds out in the wait below, where it is pumped again.
        auto second = Enter("alice", datagrams);
        ASSERT_EQ(second->LoginResult()->GetSubtype(), GameLoginResultMessage::SUCCESS);
        const std::uint64_t newer = second->LoginResult()->firstValue;
        EXPECT_NE(newer, older);
        // The older client's connection is closed, as a lost one; the others
        // see its entity go and the newer one come; one alice in the zone.
        ASSERT_TRUE(RunUntil({watcher.get(), first.get(), second.get()}, [&] {
            return !first->Open() && !watcher->Calls("RemoveEntity").empty() && service->Sessions() == 2;
        })) << ::testing::PrintToString(lines);
        EXPECT_EQ(mvtest::ArgumentsOf(*watcher->Calls("RemoveEntity").back()), ScriptArguments().Long(older).Frame());
        EXPECT_EQ(service->GetZone().Find(older), nullptr);
        EXPECT_NE(service->GetZone().Find(newer), nullptr);
        int alices = 0;
        // Counts by name over the whole zone, as the comparison adds 1 for a match and 0
        // otherwise. Looking up the two ids alone would miss a third alice.
        for (const Zone::Entity& e : service->GetZone().Entities())
            alices += e.name == "alice";
        EXPECT_EQ(alices, 1);
        EXPECT_TRUE(Saw("game: alice logged in again: the older session ends"));
        // The newer plays on.
        Chat(*second, ScriptArguments().Text("here again").Frame());
        ASSERT_TRUE(RunUntil({watcher.get(), second.get()}, [&] { return second->Calls("ChatMsg").size() == 1; }));
        // Replaces the older client, whose connection is closed by now, and keeps the newer one
        // alive for the next pass. The watcher's list is emptied as well, so that the next pass
        // waits for a removal of its own.
        first = std::move(second);
        older = newer;
        watcher->got.clear();
    }
}

TEST_F(GameWorld, IdleSessionsGiveWayToAPlayer)
{
    auto player = Enter("wanderer");
    // Forty streams that never begin their key exchange, from one address.
    std::vector<std::unique_ptr<Morvane::NetSocket>> idle;
    const Morvane::SocketAddress game = Morvane::SocketAddress::Make(0x7F000001, service->Port());
    // The sockets are kept in the vector because closing one would free its place. Together with
    // the player they are enough to fill the service up to kMaxSessions.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<Morvane::NetSocket>());
        ASSERT_TRUE(idle.back()->Create(Morvane::NetSocket::STREAM));
        ASSERT_TRUE(idle.back()->Connect(game));
    }
    // They came together: none gives way to another, the places fill.
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return service->Sessions() == GameService::kMaxSessions; }));
    // Past their grace, a newcomer takes an idle place, and the address
    // keeps no more than its cap of idle sessions.
    now += GameService::kIdleGraceMs;
    auto newcomer = Enter("newcomer", true);
    ASSERT_NE(newcomer->LoginResult(), nullptr);
    EXPECT_EQ(newcomer->LoginResult()->GetSubtype(), GameLoginResultMessage::SUCCESS);
    EXPECT_LE(service->Sessions(), GameService::kMaxSessions);
    auto late = Enter("late");
    ASSERT_NE(late->LoginResult(), nullptr);
    EXPECT_EQ(late->LoginResult()->GetSubtype(), GameLoginResultMessage::SUCCESS);
    // The player played on.
    Chat(*player, ScriptArguments().Text("still here").Frame());
    ASSERT_TRUE(RunUntil({player.get()}, [&] { return player->Calls("ChatMsg").size() == 1; }));
    // The rest of the idle streams run out of their login wait here, leaving the three that logged
    // in: player, newcomer and late.
    now += GameService::kLoginWaitMs + 1;
    ASSERT_TRUE(RunUntil({player.get(), newcomer.get(), late.get()}, [&] { return service->Sessions() == 3; }));
}

TEST_F(GameWorld, PlayerAtNamesAPlayerInTheZoneFromItsAddress)
{
    auto player = Enter("wanderer");
    const std::uint64_t id = player->LoginResult()->firstValue;
    // Id and address must both fit. The calls after it change one thing at a time: another
    // address, an id not given out, zero, and a walker, which is an entity of the zone but no
    // player.
    EXPECT_TRUE(service->PlayerAt(id, 0x7F000001));
    EXPECT_FALSE(service->PlayerAt(id, 0x7F000002));
    EXPECT_FALSE(service->PlayerAt(id + 1, 0x7F000001));
    EXPECT_FALSE(service->PlayerAt(0, 0x7F000001));
    EXPECT_FALSE(service->PlayerAt(Zone::kEffectWalkerId, 0x7F000001));
    // Once the player's session has gone, the same id and address that matched above must no
    // longer match.
    player->Kill();
    ASSERT_TRUE(RunUntil({}, [&] { return service->Sessions() == 0; }));
    EXPECT_FALSE(service->PlayerAt(id, 0x7F000001));
}

}  // namespace
