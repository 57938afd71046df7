/*
 * Drives two AuthTcpStream ends over a connected socket pair to pin down the frame format and what
 * a reader does with bad, partial and early input. Bytes enter through Enqueue and leave on Pump,
 * or go straight onto the socket through SendRaw where a test needs a malformed frame. The far
 * side pumps and pops through b, or sees raw bytes through ReadRaw; one test must not mix the two,
 * since both drain socketB.
 */
#include "support/vorrak_login_server.h"
#include "support/vorrak_support.h"

#include <gtest/gtest.h>

#include <cstring>

using vortest::Bytes;

namespace {

// Members are destroyed in reverse order of declaration, so the streams go before the cipher and
// the sockets they were built on; keep a and b last.
struct StreamPair : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(vortest::ConnectedPair(socketA, socketB));
        const uint8_t key[21] = "Loopback20CharKey!!#";
        ASSERT_TRUE(cipher.SetKey(key, 21));
        a = std::make_unique<AuthTcpStream>(*socketA, cipher);
        b = std::make_unique<AuthTcpStream>(*socketB, cipher);
    }
    // Raw bytes that reach the far socket, read as they come.
    Bytes ReadRaw(size_t n)
    {
        // Whole chunks are appended, so the result can be longer than n, or shorter when the tries
        // run out. Compare the full contents or assert the size before indexing.
        Bytes out;
        for (int i = 0; i < 2000 && out.size() < n; ++i) {
            a->Pump();
            uint8_t chunk[256];
            uint32_t got = 0;
            socketB->Receive(chunk, sizeof chunk, got, false);
            out.insert(out.end(), chunk, chunk + got);
            if (got == 0)
                socketB->Wait(1, 1);
        }
        return out;
    }
    bool PopWithin(AuthTcpStream& s, Bytes& frame)
    {
        for (int i = 0; i < 2000; ++i) {
            a->Pump();
            s.Pump();
            if (s.PopFrame(frame))
                return true;
            socketB->Wait(1, 1);
        }
        return false;
    }
    void SendRaw(const Bytes& bytes) { ASSERT_EQ(socketA->SendAll(bytes.data(), uint32_t(bytes.size())), 0); }

    std::unique_ptr<netSocket> socketA, socketB;
    AuthBlowfishCipher cipher;
    std::unique_ptr<AuthTcpStream> a, b;
};

TEST_F(StreamPair, ClearFramesCountTheirLength)
{
    const uint8_t message[] = {7, 1, 2};
    a->Enqueue(message, 0);
    EXPECT_EQ(a->QueuedBytes(), 0u) << "an empty message sends nothing";
    a->Enqueue(message, 3);
    EXPECT_EQ(ReadRaw(5), (Bytes{5, 0, 7, 1, 2}));
}

TEST_F(StreamPair, EncipheredFrameOfANineByteMessage)
{
    a->SetCipher(0x1234);
    const uint8_t message[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    a->Enqueue(message, 9);
    // 9 bytes are padded to 16, the check word and junk add 8 and the length field 2, which gives
    // 26. The length itself stays in clear.
    const Bytes raw = ReadRaw(26);
    ASSERT_EQ(raw.size(), 26u);
    EXPECT_EQ(raw[0], 26);
    EXPECT_EQ(raw[1], 0);
    // Deciphered by hand: the padded message, the XOR of its four words, then 4 junk bytes.
    Bytes body(raw.begin() + 2, raw.end());
    cipher.Decipher(body.data(), 24);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 9), Bytes(message, message + 9));
    const uint32_t check = vortest::Le32(&body[0]) ^ vortest::Le32(&body[4]) ^ vortest::Le32(&body[8]) ^
                           vortest::Le32(&body[12]);
    EXPECT_EQ(vortest::Le32(&body[16]), check);
}

TEST_F(StreamPair, RoundTripAndBadFramesDropped)
{
    a->SetCipher(1);
    b->SetCipher(1);
    const uint8_t message[] = {3, 9, 9, 9};
    // A frame with a wrong check word, a 12-byte payload, then a good frame.
    Bytes bad(2 + 16, 0);
    // 18 counts 2 length bytes and 16 body bytes. The first two body words are 3 and 0, so their
    // XOR is 3 and cannot match the 0x77 below.
    bad[0] = 18;
    bad[2] = 3;
    bad[10] = 0x77;  // check word that is not the XOR
    cipher.Encipher(bad.data() + 2, 16);
    SendRaw(bad);
    SendRaw({14, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    a->Enqueue(message, 4);
    Bytes frame;
    int dropped = 0;
    for (int i = 0; i < 2000 && frame.empty(); ++i) {
        a->Pump();
        b->Pump();
        // Waits for all 50 bytes, so that a false from PopFrame means a dropped frame and not one
        // still on its way.
        if (b->UnreadBytes() >= 18 + 14 + 18) {
            while (!b->PopFrame(frame) && b->UnreadBytes() != 0)
                ++dropped;
        }
        socketB->Wait(1, 1);
    }
    EXPECT_EQ(dropped, 2) << "each bad frame is consumed and gives nothing in its pass";
    // The 4 message bytes and their 4 bytes of zero padding; the trailer
    // (check word and 4 more) stays behind.
    EXPECT_EQ(frame, (Bytes{3, 9, 9, 9, 0, 0, 0, 0}));
    EXPECT_FALSE(b->IsBroken());
}

TEST_F(StreamPair, ClearInitThenEncipheredFrameInOneRead)
{
    // The server's way: the init message in clear, the cipher on, a second frame.
    const uint8_t init[] = {0, 1, 0, 0, 0, 2, 0, 0, 0};
    const uint8_t next[] = {10, 5, 0, 0, 0, 1};
    // Enqueue frames the message at the call: init goes out in clear although the cipher is on by
    // the time Pump sends it.
    a->Enqueue(init, sizeof init);
    a->SetCipher(1);
    a->Enqueue(next, sizeof next);
    for (int i = 0; i < 2000 && b->UnreadBytes() < 11 + 2 + 16; ++i) {
        a->Pump();
        b->Pump();
        socketB->Wait(1, 1);
    }
    Bytes frame;
    ASSERT_TRUE(b->PopFrame(frame));
    EXPECT_EQ(frame, Bytes(init, init + sizeof init));
    b->SetCipher(1);
    ASSERT_TRUE(b->PopFrame(frame)) << "the frame read with it is deciphered once the cipher is on";
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), Bytes(next, next + 6));
}

TEST_F(StreamPair, AFrameSplitOverTwoReads)
{
    SendRaw({6, 0, 1});
    Bytes frame;
    for (int i = 0; i < 200 && b->UnreadBytes() < 3; ++i) {
        b->Pump();
        socketB->Wait(1, 1);
    }
    // 3 of the 6 announced bytes are in. Here false means "not yet", and the bytes stay buffered
    // for the rest to join them.
    EXPECT_FALSE(b->PopFrame(frame));
    SendRaw({2, 3, 4});
    ASSERT_TRUE(PopWithin(*b, frame));
    EXPECT_EQ(frame, (Bytes{1, 2, 3, 4}));
}

TEST_F(StreamPair, ImpossibleLengthsBreakTheStream)
{
    // A total of 0 or 1 does not even cover the 2 length bytes. With the cipher on, 2 leaves no
    // body and 6 leaves 4 bytes, less than the 8-byte trailer.
    struct Case {
        bool cipher;
        Bytes raw;
    } cases[] = {{false, {1, 0, 9, 9}}, {false, {0, 0, 9, 9}}, {true, {2, 0, 9, 9}}, {true, {6, 0, 1, 2, 3, 4}}};
    for (const Case& c : cases) {
        std::unique_ptr<netSocket> x, y;
        ASSERT_TRUE(vortest::ConnectedPair(x, y));
        AuthTcpStream stream(*y, cipher);
        if (c.cipher)
            stream.SetCipher(1);
        ASSERT_EQ(x->SendAll(c.raw.data(), uint32_t(c.raw.size())), 0);
        for (int i = 0; i < 200 && stream.UnreadBytes() < c.raw.size(); ++i) {
            stream.Pump();
            y->Wait(1, 1);
        }
        Bytes frame;
        EXPECT_FALSE(stream.PopFrame(frame));
        EXPECT_TRUE(stream.IsBroken()) << c.raw[0];
        EXPECT_FALSE(stream.Pump());
    }
}

TEST_F(StreamPair, APeerThatClosesBreaksThePump)
{
    // A pump that finds nothing to read still succeeds; silence is not a closed peer.
    EXPECT_TRUE(b->Pump());
    socketA->Close();
    bool pumped = true;
    for (int i = 0; i < 200 && pumped; ++i) {
        pumped = b->Pump();
        socketB->Wait(1, 1);
    }
    EXPECT_FALSE(pumped);
}

}  // namespace
