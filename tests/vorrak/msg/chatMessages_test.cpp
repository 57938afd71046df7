/*
 * Checks the chat packet writers byte by byte, then reads packets back through the matching
 * readers. The writers append to a msgBuffer, so several packets can sit back to back; a reader
 * takes its fields off the front and expects the type byte to be gone already, which is what
 * TypeOf is for. For short or oversized input the tests look at what the destinations hold
 * afterwards. The last test looks up display names by number.
 */
#include "support/vorrak_support.h"
#include "vorrak/msg/chatMessages.h"

#include <gtest/gtest.h>

using vortest::Bytes;
using vortest::BytesOf;

namespace {

// Consumes the type byte, so call it once per packet, before the reader for that type.
uint8_t TypeOf(msgBuffer& b)
{
    uint8_t type = 0;
    b.Read(1, &type);
    return type;
}

TEST(ChatMessages, PacketBytes)
{
    msgBuffer login;
    ChatWriteLogin(login, 1.1f, 2, 3, 4, "ab", 5, 6, "", "c");
    // Numbers go low byte first: 1.1f is 0x3F8CCCCD, sent as CD CC 8C 3F. Strings carry a 16-bit
    // length and no terminator, so the empty one is just two zero bytes.
    const Bytes expected = {0x0A, 0xCD, 0xCC, 0x8C, 0x3F, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
                            2, 0, 'a', 'b', 5, 6, 0, 0, 1, 0, 'c'};
    EXPECT_EQ(BytesOf(login), expected);

    msgBuffer voice;
    const Bytes bytes(40, 0xEE);
    ChatWriteVoiceToPeer(voice, 3, 2, 258, bytes.data(), 40);
    // 258 is 0x0102, sent as 02 01. The 40 voice bytes follow with no length in front of them,
    // which gives 5 + 40 = 45.
    Bytes voiceExpected = {0x15, 0x03, 0x02, 0x02, 0x01};
    voiceExpected.insert(voiceExpected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(BytesOf(voice), voiceExpected);
    EXPECT_EQ(voiceExpected.size(), 45u);

    msgBuffer stop;
    ChatWriteStopTalking(stop, 5, 0.0f, 0);
    EXPECT_EQ(BytesOf(stop), (Bytes{0x18, 0x05, 0, 0, 0, 0, 0, 0}));

    msgBuffer frames;
    const uint8_t voiceBytes[] = {9, 8, 7};
    ChatWriteVoiceFramesToServer(frames, 0x0102, {1, 2}, voiceBytes, 3);
    // The count byte 2 comes from the size of the list. Unlike the packet above, this one puts a
    // 16-bit length, 3, before the voice bytes.
    EXPECT_EQ(BytesOf(frames), (Bytes{15, 2, 0x02, 0x01, 1, 2, 3, 0, 9, 8, 7}));

    msgBuffer list;
    ChatWriteListHeader(list, 1);
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    ChatWriteListEntry(list, 0x11, six, "n");
    EXPECT_EQ(BytesOf(list), (Bytes{28, 1, 0, 0, 0, 0x11, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 0, 'n'}));

    msgBuffer tiny;
    ChatWriteType16(tiny);
    ChatWriteType26(tiny, 4);
    ChatWriteKeepAlive(tiny, 9);
    ChatWriteStartTalking(tiny, 1);
    ChatWriteStopTalkingToServer(tiny, 2);
    ChatWriteStartTalkingToServer(tiny, 3, 0x0405);
    EXPECT_EQ(BytesOf(tiny), (Bytes{16, 26, 4, 14, 9, 25, 1, 12, 2, 13, 3, 5, 4}));
}

TEST(ChatMessages, RoundTrips)
{
    msgBuffer b;
    ChatWriteLogin(b, 1.1f, 10, 20, 30, "player", 1, 2, "group", "token");
    // Voice bytes here would stay unread after ChatReadByteAndUint16, which takes 3 bytes, and the
    // next TypeOf would return one of them.
    ChatWriteVoiceToServer(b, 4, 77, nullptr, 0);
    ChatWriteVoiceFramesToPeer(b, 6, 900, {10, 20, 30}, nullptr, 0);
    ChatWriteLoginReply(b, 0, 1, 2, 3, 4, 5, 6, 7, 4, "welcome");
    ChatWritePlayerAdded(b, 1, 2, 3, 4, 5, 6, "guest");
    ChatWritePlayerRemoved(b, 8, 9, 10);
    ChatWriteStopTalking(b, 7, 2.5f, 3);

    // Reads must follow the order of the writes. A reader that takes too many or too few bytes
    // shows up as a wrong type at the next TypeOf, or as a length other than 0 at the end.
    EXPECT_EQ(TypeOf(b), chatLogin);
    float version = 0;
    uint32_t v1 = 0, v2 = 0, v3 = 0;
    uint8_t b1 = 0, b2 = 0;
    std::string s1, s2, s3;
    ChatReadLogin(b, &version, &v1, &v2, &v3, &s1, &b1, &b2, &s2, &s3);
    EXPECT_FLOAT_EQ(version, 1.1f);
    EXPECT_EQ(v3, 30u);
    EXPECT_EQ(s1, "player");
    EXPECT_EQ(b2, 2);
    EXPECT_EQ(s3, "token");

    EXPECT_EQ(TypeOf(b), chatVoiceToServer);
    uint8_t frames = 0;
    uint16_t sequence = 0;
    ChatReadByteAndUint16(b, &frames, &sequence);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(sequence, 77);

    EXPECT_EQ(TypeOf(b), chatVoiceFramesToPeer);
    uint8_t slot = 0;
    std::vector<uint8_t> sizes;
    uint16_t count = 1;
    ChatReadVoiceFramesToPeer(b, &slot, &frames, &sequence, &sizes, &count);
    EXPECT_EQ(slot, 6);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(sequence, 900);
    EXPECT_EQ(sizes, (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(count, 0);

    EXPECT_EQ(TypeOf(b), chatLoginReply);
    uint8_t result = 9, r2, r3, r4, r5, mode = 0;
    uint32_t r1, r6, r7;
    std::string text;
    ChatReadLoginReply(b, &result, &r1, &r2, &r3, &r4, &r5, &r6, &r7, &mode, &text);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(r7, 7u);
    EXPECT_EQ(mode, 4);
    EXPECT_STREQ(ChatModeName(mode), "Peer-to-Peer");
    EXPECT_EQ(text, "welcome");

    EXPECT_EQ(TypeOf(b), chatPlayerAdded);
    uint32_t p1, p2, p5, p6;
    uint8_t p3, p4;
    std::string name;
    ChatReadPlayerAdded(b, &p1, &p2, &p3, &p4, &p5, &p6, &name);
    EXPECT_EQ(p6, 6u);
    EXPECT_EQ(name, "guest");

    EXPECT_EQ(TypeOf(b), chatPlayerRemoved);
    uint8_t removed = 0;
    ChatReadPlayerRemoved(b, &v1, &v2, &removed);
    EXPECT_EQ(removed, 10);

    EXPECT_EQ(TypeOf(b), chatStopTalking);
    float seconds = 0;
    uint16_t talk = 0;
    ChatReadStopTalking(b, &slot, &seconds, &talk);
    EXPECT_EQ(slot, 7);
    EXPECT_FLOAT_EQ(seconds, 2.5f);
    EXPECT_EQ(talk, 3);
    EXPECT_EQ(b.GetLength(), 0u);
}

TEST(ChatMessages, ShortPacketsKeepWhatTheDestinationsHeld)
{
    // One byte is enough for slot; the other two fields find nothing and leave their destinations
    // alone.
    msgBuffer stop = vortest::BufferOf({5});
    uint8_t slot = 0;
    float seconds = 9.0f;
    uint16_t talk = 44;
    ChatReadStopTalking(stop, &slot, &seconds, &talk);
    EXPECT_EQ(slot, 5);
    EXPECT_FLOAT_EQ(seconds, 9.0f);
    EXPECT_EQ(talk, 44);

    // A name length of 2000 reads as empty.
    msgBuffer added = vortest::BufferOf({1, 0, 0, 0, 2, 0, 0, 0, 3, 4, 5, 0, 0, 0, 6, 0, 0, 0, 0xD0, 0x07, 'x'});
    uint32_t a, b2, c, d;
    uint8_t e, f;
    // A string does not keep its old value as the numbers do: D0 07 is 2000, more than is
    // accepted, and "old" gives way to an empty name.
    std::string name = "old";
    ChatReadPlayerAdded(added, &a, &b2, &e, &f, &c, &d, &name);
    EXPECT_EQ(name, "");
    EXPECT_EQ(d, 6u);

    msgBuffer cut = vortest::BufferOf({3, 1, 0, 7});
    uint8_t frames = 0;
    uint16_t sequence = 0;
    std::vector<uint8_t> sizes;
    uint16_t count = 99;
    // 3 frames are announced but one size is there, so frames can exceed sizes.size(); a loop over
    // the sizes must go by the vector.
    ChatReadVoiceFramesToServer(cut, &frames, &sequence, &sizes, &count);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(sequence, 1);
    EXPECT_EQ(sizes, (std::vector<uint8_t>{7})) << "only the sizes that are there";
    EXPECT_EQ(count, 99);
}

TEST(ChatMessages, NameTables)
{
    // A null name marks an index outside its table: login result 4 has a name and 5 has none, and
    // a negative index gives null as well.
    struct Case {
        const char* (*table)(int);
        int index;
        const char* name;
    } cases[] = {
        {ChatLoginResultName, 0, "Success"},
        {ChatLoginResultName, 4, "Unable to join group"},
        {ChatLoginResultName, 5, nullptr},
        {ChatModeName, 3, "Queued"},
        {ChatAuthKindName, 2, "Open"},
        {ChatAuthKindName, -1, nullptr},
        {ChatCodecName, 6, "GSM 13kbps"},
        {ChatVoiceEffectName, 12, "250ms Chorus"},
        {ChatVoiceEffectName, 13, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = c.table(c.index);
        if (c.name)
            EXPECT_STREQ(name, c.name);
        else
            EXPECT_EQ(name, nullptr);
    }
}

}  // namespace
