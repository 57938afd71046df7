/*
 * Tests the TCP connection and the socket layer under it over real loopback sockets. The first
 * test joins two connections and sends a message each way; most of the others put a raw socket on
 * the server side, so that exact bytes, split frames and broken offers can be fed to the client.
 * Both ends run on one thread: nothing moves unless a test steps the client by Process, Receive or
 * Send, mostly inside PumpUntil. A raw-server test first calls Start, or Negotiate where it needs
 * an established connection, before it writes or reads. The last tests cover addresses, their
 * serialized form and refused or blocked sockets.
 */
#include "loopback_peer.h"

#include "shared/mv/serialize/serializer.h"

#include "compat/winsock/winsock.h"

namespace Morvane::testnet {
namespace {

// Client connection and its accepted server side, negotiated.
struct Pair {
    Listener listener;
    TCPConnection client;
    TCPConnection server;

    // The client is equipped before it opens, the server side only after it has taken over the
    // accepted socket. False means that the open, the accept or the negotiation did not succeed
    // within the pump's limit.
    bool Connect(int type, const Bytes& prime)
    {
        Equip(client, type, false, prime);
        if (!client.Open(listener.address))
            return false;
        const int accepted = listener.AcceptOne();
        if (accepted == -1)
            return false;
        server.Adopt(accepted);
        Equip(server, type, true, prime);
        // Each side waits for the other's answers, so every round has to step both; stepping one
        // alone would stall the negotiation.
        return PumpUntil([&] {
            client.Process();
            server.Process();
            return client.IsConnected() && server.IsConnected();
        });
    }
};

// Only the receiving end is stepped here, so the message must already have left the sender's Send.
// False means that the pump gave up before a whole message came.
bool ReceiveOne(TCPConnection& c, DataBuffer& out)
{
    return PumpUntil([&] { return c.Receive(out); });
}

TEST(TcpConnection, NegotiationTypesAgainstTheLoopbackServer)
{
    struct Case {
        int type;
        int primeBits;
    };
    // 0 bits: the test peers' fixed group.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {1, 512}, {2, 768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " prime " << c.primeBits);
        Pair p;
        ASSERT_TRUE(p.Connect(c.type, c.primeBits ? PrimeBytes(c.primeBits) : TestGroupPrime()));
        EXPECT_EQ(p.client.GetState(), TCPConnection::ESTABLISHED);
        EXPECT_EQ(p.client.GetMaxPacketSize(), 65531u);
        for (TCPConnection* from : {&p.client, &p.server}) {
            TCPConnection* to = from == &p.client ? &p.server : &p.client;
            // The step 31 is odd, so the pattern runs through all 256 byte values before it
            // repeats, and lost or shifted bytes show. For type 2 it begins 2, 33, 64, and byte 9
            // is 281 - 256 = 25.
            Bytes message(300);
            for (std::size_t i = 0; i < message.size(); ++i)
                message[i] = std::uint8_t(i * 31 + c.type);
            DataBuffer out = BufferOf(message);
            std::uint32_t status = 99;
            ASSERT_TRUE(from->Send(out, status));
            DataBuffer in;
            ASSERT_TRUE(ReceiveOne(*to, in));
            EXPECT_EQ(BytesOf(in), message);
        }
    }
}

// The server side by hand: raw bytes on an accepted socket.
struct RawServer {
    Listener listener;
    TCPConnection client;
    // Empty until Start has accepted the connection; Write and Read dereference it. Tests reset it
    // to make the server side go away.
    std::unique_ptr<NetSocket> peer;

    // The ASSERT macros return from this helper only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on with an empty peer. The floor is the
    // smallest prime, in bits, that the client accepts.
    void Start(int type = 0, std::uint32_t clientFloor = DHKeyExchanger::kMinPrimeBits)
    {
        Equip(client, type, false, {}, clientFloor);
        ASSERT_TRUE(client.Open(listener.address));
        const int s = listener.AcceptOne();
        ASSERT_NE(s, -1);
        peer = std::make_unique<NetSocket>(s);
    }
    void Write(const Bytes& b) { ASSERT_TRUE(peer->SendAll(b.data(), std::uint32_t(b.size()))); }
    // The length prefix is little-endian and does not count its own four bytes: the payload 1, 2,
    // 3 becomes 03 00 00 00 01 02 03.
    Bytes Frame(const Bytes& payload)
    {
        Bytes f;
        PutLE32(f, std::uint32_t(payload.size()));
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }
    // The checks want more than two bytes of prime and generator together
    // (P + 14 < T = P + Q + G + 12).
    Bytes NullOffer()
    {
        // Key 8, prime 2 and generator 1 make T = 8 + 2 + 1 + 12 = 23, and 8 + 14 = 22 is below
        // it. With a one-byte prime T would be 22 and the offer would be refused.
        Bytes offer;
        PutLE32(offer, 8);
        PutLE32(offer, 2);
        PutLE32(offer, 1);
        for (char ch : std::string("ZANOVI47"))
            offer.push_back(std::uint8_t(ch));
        offer.push_back(1);
        offer.push_back(1);
        offer.push_back(5);
        return offer;
    }
    // Steps the client as well, since the awaited bytes may not have been sent yet. The result can
    // be longer than n, because a round takes whatever is there up to 256 bytes, or shorter when
    // the pump gives up; callers check the size.
    Bytes Read(std::size_t n)
    {
        Bytes got;
        PumpUntil([&] {
            client.Process();
            std::uint8_t buffer[256];
            // Reset every round, so that a Receive that fails without setting it adds nothing to
            // the result.
            std::uint32_t r = 0;
            if (WaitForSocket(0, 1, peer->GetHandle()) & 1) {
                peer->Receive(buffer, sizeof(buffer), false, r);
                got.insert(got.end(), buffer, buffer + r);
            }
            return got.size() >= n;
        });
        return got;
    }
    // Runs the type-0 negotiation by hand up to the established state.
    void Negotiate()
    {
        Start(0);
        Write(Frame(NullOffer()));
        // The key answer: length 12, N = 8, the null exchanger's public key.
        const Bytes expected = {0x0C, 0, 0, 0, 0x08, 0, 0, 0, 'Z', 'A', 'N', 'O', 'V', 'I', '4', '7'};
        // Sixteen bytes are the 4-byte length, the 4-byte N and the 8-byte key. Taking them off
        // the socket here also matters later: what a test reads next begins at a message frame.
        EXPECT_EQ(Read(16), expected);
        // With type 0 the confirmation goes in the clear; a keyed type expects the same six
        // characters encrypted, as the shared-secret test sends them.
        Write(Frame({'E', 'N', 'C', ' ', 'O', 'K'}));
        ASSERT_TRUE(PumpUntil([&] {
            client.Process();
            return client.IsConnected();
        }));
    }
};

TEST(TcpConnection, FrameSplitOverManyReadsIsDeliveredWholeOnce)
{
    RawServer s;
    ASSERT_NO_FATAL_FAILURE(s.Negotiate());
    Bytes message(1000);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = std::uint8_t(i ^ 0x5A);
    const Bytes frame = s.Frame(message);
    DataBuffer in;
    // The frame is 1004 bytes, so it goes out as ten pieces of 97 and a last one of 34. The length
    // is complete after the first piece, yet nothing may be delivered until the last has arrived.
    for (std::size_t at = 0; at < frame.size(); at += 97) {
        EXPECT_FALSE(s.client.Receive(in));
        const std::size_t n = std::min<std::size_t>(97, frame.size() - at);
        s.Write(Bytes(frame.begin() + at, frame.begin() + at + n));
        // Gives the piece time to arrive, so that the next Receive is likely to meet a partial
        // frame rather than several pieces at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ReceiveOne(s.client, in));
    EXPECT_EQ(BytesOf(in), message);
    EXPECT_FALSE(s.client.Receive(in));
    EXPECT_TRUE(s.client.IsConnected());

    // Two frames in one write come out as two messages.
    Bytes two = s.Frame({1, 2, 3});
    const Bytes second = s.Frame({4});
    two.insert(two.end(), second.begin(), second.end());
    // The write holds 7 + 5 = 12 bytes. If the client reads them all at once, the second frame
    // must be kept and delivered by a later Receive, though no more data comes.
    s.Write(two);
    ASSERT_TRUE(ReceiveOne(s.client, in));
    EXPECT_EQ(BytesOf(in), (Bytes{1, 2, 3}));
    ASSERT_TRUE(ReceiveOne(s.client, in));
    EXPECT_EQ(BytesOf(in), Bytes{4});
}

TEST(TcpConnection, SixteenMebibytesRefusedBothWays)
{
    RawServer s;
    ASSERT_NO_FATAL_FAILURE(s.Negotiate());
    CapturedReports reports;
    DataBuffer big;
    // 0x1000000 is 16777216, filled below by 256 chunks of 65536 bytes.
    big.Allocate(0x1000000);
    const Bytes chunk(0x10000, 0x11);
    for (int i = 0; i < 256; ++i)
        big.Write(chunk.data(), std::uint32_t(chunk.size()));
    std::uint32_t status = 0;
    EXPECT_FALSE(s.client.Send(big, status));
    EXPECT_EQ(status, SEND_TOO_LARGE);
    EXPECT_TRUE(reports.Saw("TCP session send: message of 16777216 bytes too big"));
    // A message refused on sending leaves the connection usable, whereas an oversized length from
    // the peer, below, closes it.
    EXPECT_TRUE(s.client.IsConnected());

    // Only the length is sent. The client has to refuse on the header alone, without waiting for a
    // payload that never comes.
    s.Write({0x00, 0x00, 0x00, 0x01});  // 0x01000000
    DataBuffer in;
    EXPECT_TRUE(PumpUntil([&] {
        EXPECT_FALSE(s.client.Receive(in));
        return !s.client.IsConnected();
    }));
    EXPECT_TRUE(reports.Saw("Received a packet that exceeds the max payload size (packet size 16777216)"));
}

TEST(TcpConnection, KeyOfferValidationTable)
{
    struct Case {
        const char* name;
        // Lengths of the public key, prime and generator as the offer claims them; they need not
        // agree with the total, which is what the rows test.
        std::uint32_t p, q, g;
        std::size_t total;  // frame length
        const char* text;   // without the address
    };
    // The total must equal P + Q + G + 12, with room left after each part. The wrapping rows would
    // pass in plain 32-bit sums: 0xFFFFFFF5 + 14 comes to 3, below 16, and 2 + 0xFFFFFFFC + 10 +
    // 12 comes to exactly 20. The "one short" and "one long" rows sum to 19 and 21 against 20.
    const Case cases[] = {
        {"no public key", 0, 1, 1, 20, "bad public key received during negotiation with "},
        {"public key reaches the end", 6, 1, 1, 20, "bad public key received during negotiation with "},
        {"public key length wraps", 0xFFFFFFF5u, 1, 1, 16, "bad public key received during negotiation with "},
        {"no prime", 2, 0, 1, 20, "bad prime received during negotiation with "},
        {"prime reaches the end", 2, 6, 1, 20, "bad prime received during negotiation with "},
        {"prime length wraps", 2, 0xFFFFFFFCu, 10, 20, "bad prime received during negotiation with "},
        {"no generator", 2, 1, 0, 20, "bad generator received during negotiation with "},
        {"lengths one short", 2, 1, 4, 20, "bad generator received during negotiation with "},
        {"lengths one long", 2, 1, 6, 20, "bad generator received during negotiation with "},
        {"huge generator length", 2, 1, 0xFFFFFFFFu, 20, "bad generator received during negotiation with "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer s;
        ASSERT_NO_FATAL_FAILURE(s.Start(0));
        // Taken while the connection is still open, because the refusal closes it and the expected
        // report ends with this address.
        const std::string remote = FormatSocketAddress(s.client.GetRemoteAddress(), true);
        CapturedReports reports;
        Bytes offer;
        PutLE32(offer, c.p);
        PutLE32(offer, c.q);
        PutLE32(offer, c.g);
        // The three lengths fill 12 bytes; the rest, whatever the lengths claim, is filled with
        // sevens up to the row's total.
        offer.resize(c.total, 7);
        s.Write(s.Frame(offer));
        EXPECT_TRUE(PumpUntil([&] { return !s.client.Process(); }));
        EXPECT_EQ(s.client.GetState(), TCPConnection::CLOSED);
        EXPECT_TRUE(reports.Saw(std::string(c.text) + remote)) << (reports.texts.empty() ? "" : reports.texts[0]);
    }
    // The exact sum passes the checks.
    RawServer s;
    ASSERT_NO_FATAL_FAILURE(s.Start(0));
    Bytes offer;
    // 2 + 1 + 5 + 12 = 20 matches the total. The one-byte prime is no obstacle with type 0; the
    // next test shows type 2 refusing small groups.
    PutLE32(offer, 2);
    PutLE32(offer, 1);
    PutLE32(offer, 5);
    offer.resize(20, 7);
    s.Write(s.Frame(offer));
    EXPECT_TRUE(PumpUntil([&] {
        s.client.Process();
        return s.client.GetState() == TCPConnection::WAITING_CONFIRMATION;
    }));
}

TEST(TcpConnection, AGroupBelow512BitsIsRefusedWithTheBadPrimeReport)
{
    struct Row {
        const char* name;
        Bytes frame;
    };
    // Key 5, prime 11, generator 2; and key 2, prime 2^64 - 59, generator 2.
    const Row rows[] = {
        {"prime 11", {0x11, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x05, 0x00, 0x0B, 0x02}},
        {"prime 2^64 - 59", {0x16, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xC5, 0x02}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawServer s;
        ASSERT_NO_FATAL_FAILURE(s.Start(2));
        CapturedReports reports;
        s.Write(row.frame);
        EXPECT_TRUE(PumpUntil([&] { return !s.client.Process(); }));
        EXPECT_EQ(s.client.GetState(), TCPConnection::CLOSED);
        EXPECT_TRUE(reports.Saw("set prime and generator in key exchanger failed - bad prime?"));
    }
}

TEST(TcpConnection, KeyedWithTheSharedSecretWorkedOutApart)
{
    // The server's side by hand over the prime 2^64 - 59 and generator 5 with
    // a fixed private key; its public key 0x445FEA74F4A7A181 was worked out
    // apart from this code (python3: pow(5, 0x0123456789ABCDEF, 2**64 - 59)).
    // Agreement between two copies of the same code would not show a secret
    // whose bytes went astray; this does.
    constexpr std::uint64_t p = 0xFFFFFFFFFFFFFFC5u, serverPrivate = 0x0123456789ABCDEFu;
    constexpr std::uint64_t serverPublic = 0x445FEA74F4A7A181u;
    // Checks the test's own PowMod against the value worked out elsewhere, before the shared
    // secret is derived with it.
    ASSERT_EQ(PowMod(5, serverPrivate, p), serverPublic);
    RawServer s;
    // Small enough for 128-bit arithmetic apart from the library: the floor
    // is lowered for it.
    ASSERT_NO_FATAL_FAILURE(s.Start(1, 64));
    Bytes offer;
    PutLE32(offer, 8);
    PutLE32(offer, 8);
    PutLE32(offer, 1);
    for (const Bytes& part : {Minimal(serverPublic), Minimal(p), Bytes{5}})
        offer.insert(offer.end(), part.begin(), part.end());
    s.Write(s.Frame(offer));
    // The answer frame: its length, N, the client's N-byte public key.
    Bytes answer = s.Read(8);
    ASSERT_GE(answer.size(), 8u);
    // The last byte is widened to unsigned before the shift, since a value of 128 or more shifted
    // by 24 would not fit a signed int.
    const std::uint32_t n = answer[4] | answer[5] << 8 | answer[6] << 16 | std::uint32_t(answer[7]) << 24;
    // The public key is below the 8-byte prime, so it never needs more than eight bytes; it may
    // take fewer when its leading bytes are zero.
    ASSERT_TRUE(n >= 1 && n <= 8) << n;
    // The first Read may already have brought the whole answer. Without this check the unsigned
    // subtraction could wrap to a huge count.
    if (answer.size() < 8 + n) {
        const Bytes rest = s.Read(8 + n - answer.size());
        answer.insert(answer.end(), rest.begin(), rest.end());
    }
    ASSERT_EQ(answer.size(), 8u + n);
    std::uint64_t clientPublic = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        clientPublic = clientPublic << 8 | answer[8 + i];
    // The same secret the client reaches from its side: its public key raised to the server's
    // private key, modulo p. The cipher is keyed with the bytes themselves, so their order and the
    // dropped leading zeros must match the client's.
    const Bytes secret = Minimal(PowMod(clientPublic, serverPrivate, p));

    BlowfishEncryptor server;
    ASSERT_EQ(server.Init(std::string(secret.begin(), secret.end()), 1), 0);
    // Encrypt hands back a new array that the caller must free with delete[]; the lambda copies it
    // out first.
    auto sealed = [&](const Bytes& plain) {
        std::uint8_t* block = nullptr;
        std::uint32_t size = 0;
        EXPECT_EQ(server.Encrypt(&block, &size, plain.data(), std::uint32_t(plain.size()), true), 0);
        Bytes out(block, block + size);
        delete[] block;
        return out;
    };
    s.Write(s.Frame(sealed({'E', 'N', 'C', ' ', 'O', 'K'})));
    ASSERT_TRUE(PumpUntil([&] {
        s.client.Process();
        return s.client.IsConnected();
    })) << "the client took the confirmation sealed with the worked-out secret";

    const Bytes message = {'k', 'n', 'o', 'w', 'n', ' ', 'a', 'n', 's', 'w', 'e', 'r'};
    DataBuffer out = BufferOf(message);
    std::uint32_t status = 0;
    ASSERT_TRUE(s.client.Send(out, status));
    // Blowfish works on 8-byte blocks, so the 12 characters take 16 bytes of cipher text after the
    // 4-byte length. Decrypting must give back exactly 12.
    const Bytes frame = s.Read(4 + 16);
    ASSERT_EQ(frame.size(), 4u + 16u);
    std::uint8_t* block = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(server.Decrypt(&block, &size, frame.data() + 4, 16, true), 0);
    EXPECT_EQ(Bytes(block, block + size), message);
    delete[] block;
}

TEST(TcpConnection, ConfirmationMustBeExact)
{
    struct Case {
        Bytes text;
        const char* report;
    };
    // One text has the right length but wrong letters; the other begins correctly and has one byte
    // too many, which the report gives as len=7.
    const Case cases[] = {{{'E', 'N', 'C', ' ', 'N', 'O'}, "Bad OK packet received during negotiation"},
                          {{'E', 'N', 'C', ' ', 'O', 'K', '!'}, "Bad OK packet received during negotiation; len=7"}};
    for (const Case& c : cases) {
        RawServer s;
        ASSERT_NO_FATAL_FAILURE(s.Start(0));
        CapturedReports reports;
        s.Write(s.Frame(s.NullOffer()));
        // Steps the client until its key answer is out, so that the next frame is taken as the
        // confirmation.
        s.Read(16);
        s.Write(s.Frame(c.text));
        EXPECT_TRUE(PumpUntil([&] { return !s.client.Process(); }));
        EXPECT_TRUE(reports.Saw(c.report));
    }
}

TEST(TcpConnection, OutputKeptUnderWouldBlockAndDrainedInOrder)
{
    RawServer s;
    ASSERT_NO_FATAL_FAILURE(s.Negotiate());
    s.client.GetSocket()->SetSendBufferSize(4096);
    // Queue far more than the sockets hold while the peer does not read.
    constexpr int kMessages = 100;
    constexpr std::size_t kSize = 6000;
    bool blocked = false;
    for (int i = 0; i < kMessages; ++i) {
        // Each message is filled with its own number, so that a swapped, lost or torn one shows:
        // message 37 begins at byte 37 * 6004 = 222148 of the stream and carries 37 from its
        // second byte to its last.
        Bytes m(kSize, std::uint8_t(i));
        m[0] = std::uint8_t(i >> 8);
        DataBuffer b = BufferOf(m);
        std::uint32_t status = 0;
        // Send succeeds even when the socket would block: the connection keeps the unsent rest and
        // tells of it through the status.
        ASSERT_TRUE(s.client.Send(b, status));
        blocked = blocked || status == SEND_WOULD_BLOCK;
    }
    EXPECT_TRUE(blocked);
    EXPECT_GT(s.client.PendingOutput(), 0u);
    EXPECT_TRUE(s.client.IsConnected());
    // Drain: the peer reads while the client flushes with empty sends.
    Bytes got;
    const std::size_t total = std::size_t(kMessages) * (kSize + 4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline turns lost output into a failed size check instead of an endless loop.
    while (got.size() < total && std::chrono::steady_clock::now() < deadline) {
        DataBuffer empty;
        std::uint32_t status = 0;
        // An empty send pushes out what is pending and must add no bytes of its own, or the stream
        // would not come to exactly 100 * 6004 = 600400.
        s.client.Send(empty, status);
        std::uint8_t buffer[65536];
        std::uint32_t r = 0;
        while (WaitForSocket(0, 1, s.peer->GetHandle()) & 1) {
            if (!s.peer->Receive(buffer, sizeof(buffer), false, r) || r == 0)
                break;
            got.insert(got.end(), buffer, buffer + r);
        }
        WaitForSocket(1, 1, s.peer->GetHandle());
    }
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(s.client.PendingOutput(), 0u);
    for (int i = 0; i < kMessages; ++i) {
        const std::uint8_t* f = got.data() + std::size_t(i) * (kSize + 4);
        ASSERT_EQ(std::size_t(f[0] | f[1] << 8 | f[2] << 16 | f[3] << 24), kSize) << i;
        EXPECT_EQ(f[4], std::uint8_t(i >> 8)) << i;
        EXPECT_EQ(f[5], std::uint8_t(i)) << i;
        EXPECT_EQ(f[kSize + 3], std::uint8_t(i)) << i;
    }
}

TEST(TcpConnection, NegotiationTimesOutAfterSixtySecondsOnTheClock)
{
    // Made before the connection, so that the negotiation's start is also taken from this clock.
    ManualClock clock;
    RawServer s;
    ASSERT_NO_FATAL_FAILURE(s.Start(1));
    CapturedReports reports;
    // Rounds alone must not use up the time: the clock stands still here, so the client goes on
    // waiting for its key offer.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(s.client.Process());
    clock.Advance(60.5);
    EXPECT_TRUE(s.client.Process());  // 60 whole seconds: not yet
    // The clock is now at 61.5 seconds, which counts as 61 whole seconds and is past the limit.
    clock.Advance(1.0);
    EXPECT_FALSE(s.client.Process());
    EXPECT_TRUE(reports.Saw("Negotiation timed out."));
    EXPECT_EQ(s.client.GetState(), TCPConnection::CLOSED);
}

TEST(TcpConnection, PeerCloseEndsTheConnection)
{
    RawServer s;
    ASSERT_NO_FATAL_FAILURE(s.Negotiate());
    // The header promises 16 bytes and only two follow, so the client is in the middle of a frame
    // when the stream ends.
    s.Write({0x10, 0, 0, 0, 1, 2});  // half a frame, then the peer goes
    s.peer.reset();
    DataBuffer in;
    EXPECT_TRUE(PumpUntil([&] {
        s.client.Receive(in);
        return !s.client.IsConnected();
    }));
}

TEST(TcpConnection, AResetFromThePeerEndsTheConnectionAtOnce)
{
    // The clock stands still: no time-out can end the connection, only the reset.
    ManualClock clock;
    for (bool established : {false, true}) {
        SCOPED_TRACE(established ? "established" : "waiting for the key offer");
        RawServer s;
        if (established) {
            ASSERT_NO_FATAL_FAILURE(s.Negotiate());
        } else {
            ASSERT_NO_FATAL_FAILURE(s.Start(1));
            // Waits until the connect is complete and the client expects the offer; a reset before
            // that would test a failing connect instead.
            ASSERT_TRUE(PumpUntil([&] {
                s.client.Process();
                return s.client.GetState() == TCPConnection::WAITING_KEY_OFFER;
            }));
        }
        // A zero linger time makes the close a reset.
        const linger abort{1, 0};
        ASSERT_EQ(setsockopt(s.peer->GetHandle(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                             sizeof(abort)),
                  0);
        s.peer.reset();
        DataBuffer in;
        EXPECT_TRUE(PumpUntil([&] {
            // An established client is driven by Receive, a negotiating one by Process, so both
            // calls must notice the reset.
            if (established) {
                EXPECT_FALSE(s.client.Receive(in));
            } else {
                s.client.Process();
            }
            return s.client.GetState() == TCPConnection::CLOSED;
        }));
    }
}

TEST(NetSocket, AddressHelpers)
{
    struct Parse {
        const char* text;
        bool ok;
        const char* formatted;
    };
    const Parse parses[] = {{"7000", true, "0.0.0.0:7000"},       {"0", false, ""},
                            {"10.0.0.1:7000", true, "10.0.0.1:7000"}, {"localhost:80", true, "127.0.0.1:80"},
                            {"999.0.0.1:80", false, ""},           {"10.0.0.5:80x", true, "10.0.0.5:80"}};
    for (const Parse& p : parses) {
        SCOPED_TRACE(p.text);
        SocketAddress a;
        EXPECT_EQ(ParseHostPort(p.text, true, a), p.ok);
        if (p.ok) {
            EXPECT_EQ(FormatSocketAddress(a, true), p.formatted);
        }
    }
    EXPECT_EQ(ResolveHostAddress("localhost"), 0x7F000001u);
    EXPECT_EQ(ResolveHostAddress("10.1.2.3"), 0x0A010203u);
    SocketAddress a;
    // With the flag false a host name is refused and only a dotted address is taken.
    EXPECT_FALSE(MakeSocketAddress("localhost", 1, false, a));
    ASSERT_TRUE(MakeSocketAddress("10.1.2.3", 7000, false, a));
    EXPECT_EQ(FormatSocketAddress(a, true), "10.1.2.3:7000");
    EXPECT_EQ(FormatSocketAddress(a, false), "10.1.2.3");
    // Looks at the address as it lies in memory: the family first, then the port and the address
    // in network order, as the socket calls expect.
    const std::uint8_t* raw = reinterpret_cast<const std::uint8_t*>(&a);
    EXPECT_EQ(raw[0], 2);
    EXPECT_EQ(raw[2], 0x1B);  // 7000 in network order
    EXPECT_EQ(raw[3], 0x58);
    EXPECT_EQ(raw[4], 10);
    EXPECT_EQ(raw[7], 3);
    NetSocket none;
    EXPECT_EQ(FormatSocketAddress(none.GetPeerAddress(), true), "255.255.255.255:0");
    EXPECT_EQ(WaitForSocket(0, 1, -1), -4);
}

TEST(NetSocket, SocketAddressInTheSerializer)
{
    // 10.1.2.3: 10 + 1*256 + 2*65536 + 3*16777216 = 0x0302010A -> 8A 82 88 18;
    // port 7000 signed: 0x98 0x6D; family 2.
    const Bytes expected = {0x07, 0x8A, 0x82, 0x88, 0x18, 0x06, 0x98, 0x6D, 0x07, 0x02};
    Serializer s;
    SerializerOutBuffer stream;
    ASSERT_TRUE(s.BeginWrite(&stream, Serializer::kTagged | Serializer::kUnframed, 0));
    ASSERT_TRUE(WriteSocketAddress(SocketAddress::Make(0x0A010203, 7000), s));
    ASSERT_TRUE(s.EndWrite());
    // The test now owns the buffer, which has to outlive the reader made on it below.
    std::unique_ptr<DataBuffer> out(stream.TakeBuffer());
    EXPECT_EQ(BytesOf(*out), expected);
    Serializer r;
    SerializerInBuffer in(*out);
    ASSERT_TRUE(r.BeginRead(&in, Serializer::kTagged | Serializer::kUnframed, 0));
    SocketAddress back;
    ASSERT_TRUE(ReadSocketAddress(r, back));
    EXPECT_EQ(back, SocketAddress::Make(0x0A010203, 7000));
}

TEST(NetSocket, ClosedPortAndWouldBlock)
{
    // A bound port that does not listen refuses.
    NetSocket closed;
    ASSERT_TRUE(closed.Create(NetSocket::STREAM));
    // Port 0 lets the system choose a free port, and staying bound keeps other programs from
    // listening there during the test.
    ASSERT_TRUE(closed.Bind(SocketAddress::Make(0x7F000001, 0)));
    NetSocket s;
    ASSERT_TRUE(s.Create(NetSocket::STREAM));
    std::uint32_t status = 0;
    ASSERT_TRUE(s.ConnectNonBlocking(closed.GetSockAddress(), status));
    EXPECT_EQ(status, SEND_WOULD_BLOCK);
    bool failed = false;
    EXPECT_TRUE(PumpUntil([&] { return s.IsConnectComplete(failed); }));
    // A refused connect also counts as complete; only this flag tells it from a successful one.
    EXPECT_TRUE(failed);

    // A send that would block keeps the socket, with status 2.
    Listener l;
    NetSocket c;
    ASSERT_TRUE(c.Create(NetSocket::STREAM));
    ASSERT_TRUE(c.Connect(l.address));
    const int accepted = l.AcceptOne();
    ASSERT_NE(accepted, -1);
    // Keeps the accepted end open without ever reading from it, so that the buffers fill and the
    // sends below must block at last.
    NetSocket server(accepted);
    ASSERT_TRUE(c.SetNonBlocking(true));
    ASSERT_TRUE(c.SetSendBufferSize(4096));
    Bytes chunk(65536, 1);
    std::uint32_t sent = 0;
    status = 0;
    // The bound of 1000 chunks, about 65 MB, ends the loop if blocking is never reported. The
    // blocked call itself returns true with nothing sent.
    for (int i = 0; i < 1000 && status != SEND_WOULD_BLOCK; ++i)
        ASSERT_TRUE(c.Send(chunk.data(), std::uint32_t(chunk.size()), status, sent));
    EXPECT_EQ(status, SEND_WOULD_BLOCK);
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(c.IsValid());
}

}  // namespace
}  // namespace Morvane::testnet
