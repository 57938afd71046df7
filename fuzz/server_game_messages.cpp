// The local server's game service reading what one client sends: records of
// the input, each a message the target packs (a game login, a move, a
// movement-channel echo, a method call, its fields from the record) or
// bytes sent as a packed message as they are, in any order, on a session
// that logged in with a good ticket first or did not. The service answers,
// drops or ignores; it never crashes, and each input's client is gone
// before the next.
#include "fuzz_support.h"
#include "shared/mv/msg/messageutil.h"
#include "tools/server/gamenet.h"
#include "tools/server/gameservice.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Morvane::server::GameService;
using Morvane::server::TicketBook;

struct World {
    std::int64_t now = 1000000;
    TicketBook book{[this] { return now; }};
    // The pass-through kind with the null exchange: no key work an input.
    GameService service{book, 0, Morvane::server::FixedGroupPrime(), 0x7F000001, 0, [this] { return now; }};
};

float FloatAt(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

bool Pack(const Morvane::Message& m, Morvane::DataBuffer& out)
{
    return Morvane::MessageUtil::PackMessage(m, out, Morvane::PACK_HEADER_TAGGED);
}

// The record as a message of its kind: false when there is none to send.
bool Build(const uint8_t* r, size_t n, Morvane::DataBuffer& out)
{
    if (n < 2)
        return false;
    const uint8_t kind = r[0] % 5, subtype = r[1];
    r += 2;
    n -= 2;
    switch (kind) {
    case 0: {
        Morvane::GameLoginMessage m(subtype);
        if (n >= 8) {
            std::memcpy(&m.firstValue, r, 4);
            std::memcpy(&m.secondValue, r + 4, 4);
            m.version.assign(reinterpret_cast<const char*>(r + 8), n - 8);
        }
        return Pack(m, out);
    }
    case 1: {
        Morvane::ClientMovementMessage m(subtype);
        uint8_t f[24] = {};
        std::memcpy(f, r, std::min<size_t>(n, sizeof f));
        m.movement.format = f[0];
        m.movement.x = FloatAt(f + 1);
        m.movement.y = FloatAt(f + 5);
        m.movement.z = FloatAt(f + 9);
        m.movement.direction = f[13];
        m.movement.speed = f[14];
        m.movement.jump = f[15];
        m.movement.extra = f[16];
        m.movement.yaw = FloatAt(f + 17);
        m.movement.pitch = float(f[21]) / 8.0f;
        m.correctionStamp = f[22];
        return Pack(m, out);
    }
    case 2: {
        Morvane::MovementChannelMessage m(subtype);
        if (n >= 9) {
            std::memcpy(&m.entityId, r, 8);
            m.channel = r[8];
        }
        return Pack(m, out);
    }
    case 3: {
        Morvane::CallServerMethodMessage m(subtype);
        const size_t name = n == 0 ? 0 : std::min<size_t>(r[0], n - 1);
        m.methodName = n == 0 ? "Chat" : std::string(reinterpret_cast<const char*>(r + 1), name);
        if (m.methodName.empty())
            m.methodName = "Chat";
        m.methodId = subtype;
        const size_t at = n == 0 ? 0 : 1 + name;
        Morvane::DataBuffer arguments;
        arguments.Write(r + at, std::uint32_t(n - at));
        m.arguments.Swap(arguments);
        return Pack(m, out);
    }
    default:
        out.Write(r, std::uint32_t(n));
        return n != 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    static World* world = new World;
    if (size < 1 || size > 16384)
        return 0;
    GameService& service = world->service;
    auto* connection = new Morvane::TCPConnection;
    Morvane::server::Equip(*connection, 0, false, {});
    if (!connection->Open(Morvane::SocketAddress::Make(0x7F000001, service.Port()))) {
        delete connection;
        return 0;
    }
    std::unique_ptr<Morvane::NetSession> session;
    for (int i = 0; i < 2000 && !session; ++i) {
        service.Pump();
        if (!connection->Process())
            break;
        if (connection->IsConnected())
            session = std::make_unique<Morvane::NetSession>(connection);
    }
    if (!session) {
        delete connection;
        std::abort();  // the service takes every connection while it has room
    }
    // Bit 0: a game login with a good ticket first.
    if (data[0] & 1) {
        Morvane::GameLoginMessage login(1);
        world->book.Issue("fuzzer", login.firstValue, login.secondValue);
        login.version = "0.17.1.0";
        Morvane::DataBuffer packed;
        if (Pack(login, packed))
            session->Send(packed, 0);
    }
    // Records: a length byte, a channel byte, the record.
    for (size_t at = 1; at + 2 <= size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 2);
        const uint8_t channel = data[at + 1];
        Morvane::DataBuffer message;
        if (Build(data + at + 2, n, message))
            session->Send(message, channel);
        at += 2 + n;
    }
    for (int i = 0; i < 40; ++i) {
        session->Process(-1, true);
        service.Pump();
        world->now += 20;
    }
    session->Close(true);
    session.reset();
    for (int i = 0; i < 4000 && service.Sessions() != 0; ++i) {
        service.Pump();
        if (i % 100 == 99)
            world->now += GameService::kLoginWaitMs;
    }
    if (service.Sessions() != 0)
        std::abort();
    return 0;
}
