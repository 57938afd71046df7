/*
 * Fixes the voice protocol's bytes: what each writer puts in a msgBuffer, and what the readers do
 * with texts over the limit and with messages that end early. Writers start from an empty buffer
 * and are compared byte for byte, type byte included. Readers get a buffer that begins after the
 * type byte and fill variables holding known values, which shows the fields they left alone. The
 * last test covers the packet dump, which goes to the debugger output and not to the error
 * handler.
 */
#include "voice_test_support.h"

#include "compat/win32/debugoutput.h"
#include "vorrak/msg/chatMessages.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/voice/voiceProtocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace voicetest;

namespace {

// Copies the bytes from the read position on; GetLength counts only what is still unread.
Bytes BytesOf(msgBuffer& b)
{
    const uint8_t* p = b.GetReadPointer(0);
    return Bytes(p, p + b.GetLength());
}

msgBuffer BufferOf(const Bytes& bytes)
{
    msgBuffer b;
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!bytes.empty())
        b.Write(bytes.data(), uint32_t(bytes.size()));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The values run on from `first` and wrap after 255. Neighbouring bytes differ, so a shifted or
// reordered payload cannot match.
Bytes Counting(size_t n, uint8_t first)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

TEST(VoiceProtocol, ConstantsHoldTheirWireValues)
{
    uint32_t bits;
    // Copying the bits compares the exact wire pattern, free of rounding: 0x3F8CCCCD is the float
    // nearest 1.1, and the login rows carry it as CD CC 8C 3F.
    std::memcpy(&bits, &VoiceLoginVersion, 4);
    EXPECT_EQ(bits, 0x3F8CCCCDu);
    EXPECT_EQ(bits, voiceLoginVersionBits);
    EXPECT_EQ(voicePeerPort, 8841);
    EXPECT_EQ(voiceControlStream, 0);
    EXPECT_EQ(voiceVoiceStream, 254);
    EXPECT_EQ(voiceLongestText, 1024);
    EXPECT_STREQ(ChatModeName(voiceGroupPeerToPeer), "Peer-to-Peer");
    EXPECT_STREQ(ChatLoginResultName(voiceLoginCannotJoinGroup), "Unable to join group");
    EXPECT_STREQ(ChatAuthKindName(voiceAccessOpen), "Open");
    EXPECT_STREQ(ChatVoiceEffectName(voiceEffect1_5SecDelay), "1.5 Sec Delay");
    EXPECT_STREQ(ChatVoiceEffectName(voiceEffect250msChorus), "250ms Chorus");
}

// `expected` is the whole message, starting with its type byte.
struct WireRow {
    const char* name;
    std::function<void(msgBuffer&)> write;
    Bytes expected;
};

TEST(VoiceProtocol, MessagesHaveTheirExactBytes)
{
    const Bytes eightByteFrames = Counting(80, 0x20);
    const Bytes speexFrames = Counting(98, 0x01);
    // The sequence number is 16 bits wide, so the step after 65535 gives 0, and the row below
    // expects 00 00.
    uint16_t wrapped = 65535;
    ++wrapped;
    // Integers go out low byte first, and a text follows a 16-bit length. The empty login adds up
    // to 1 + 4 x 4 + 2 + 1 + 1 + 2 + 2 = 25 bytes. Sized frames list one length byte per frame and
    // then a 16-bit total: 20 + 20 + 18 + 20 + 20 = 98 = 0x62, so that message takes 1 + 1 + 2 + 5
    // + 2 + 98 = 109 bytes.
    const WireRow rows[] = {
        {"empty login (25 bytes)",
         [](msgBuffer& b) { ChatWriteLogin(b, VoiceLoginVersion, 0x11223344, 7, 0xA0B0C0D0, "", 5, 0, "", ""); },
         {0x0A, 0xCD, 0xCC, 0x8C, 0x3F, 0x44, 0x33, 0x22, 0x11, 0x07, 0x00, 0x00, 0x00, 0xD0, 0xC0, 0xB0, 0xA0,
          0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"login with texts",
         [](msgBuffer& b) { ChatWriteLogin(b, VoiceLoginVersion, 1, 2, 3, "ab", 5, 0, "g", "xyz"); },
         {0x0A, 0xCD, 0xCC, 0x8C, 0x3F, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x02, 0x00, 'a', 'b', 0x05, 0x00,
          0x01, 0x00, 'g', 0x03, 0x00, 'x', 'y', 'z'}},
        {"ten 8-byte frames (84 bytes)",
         [&](msgBuffer& b) { ChatWriteVoiceToServer(b, 10, 0x1234, eightByteFrames.data(), 80); },
         Cat({{0x0B, 0x0A, 0x34, 0x12}, eightByteFrames})},
        {"five sized Speex frames (109 bytes)",
         [&](msgBuffer& b) { ChatWriteVoiceFramesToServer(b, 7, {20, 20, 18, 20, 20}, speexFrames.data(), 98); },
         Cat({{0x0F, 0x05, 0x07, 0x00, 20, 20, 18, 20, 20, 0x62, 0x00}, speexFrames})},
        {"sequence after 65535",
         [&](msgBuffer& b) { ChatWriteVoiceToServer(b, 4, wrapped, eightByteFrames.data(), 4); },
         {0x0B, 0x04, 0x00, 0x00, 0x20, 0x21, 0x22, 0x23}},
        {"start", [](msgBuffer& b) { ChatWriteStartTalkingToServer(b, 3, 1); }, {0x0D, 0x03, 0x01, 0x00}},
        {"stop", [](msgBuffer& b) { ChatWriteStopTalkingToServer(b, 3); }, {0x0C, 0x03}},
        {"keep-alive", [](msgBuffer& b) { ChatWriteKeepAlive(b, 9); }, {0x0E, 0x09}},
        {"group list request", [](msgBuffer& b) { ChatWriteType16(b); }, {0x10}},
        {"peer stop", [](msgBuffer& b) { ChatWriteStopTalking(b, 2, 0.0f, 0); }, {0x18, 0x02, 0, 0, 0, 0, 0, 0}},
        {"peer start", [](msgBuffer& b) { ChatWriteStartTalking(b, 2); }, {0x19, 0x02}},
        {"peer frames",
         [&](msgBuffer& b) { ChatWriteVoiceToPeer(b, 2, 1, 0x0105, eightByteFrames.data(), 8); },
         Cat({{0x15, 0x02, 0x01, 0x05, 0x01}, Counting(8, 0x20)})},
        {"peer sized frames",
         [&](msgBuffer& b) { ChatWriteVoiceFramesToPeer(b, 2, 9, {3, 2}, speexFrames.data(), 5); },
         {0x1B, 0x02, 0x02, 0x09, 0x00, 0x03, 0x02, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}},
    };
    for (const WireRow& row : rows) {
        SCOPED_TRACE(row.name);
        msgBuffer b;
        row.write(b);
        EXPECT_EQ(BytesOf(b), row.expected);
    }
}

TEST(VoiceProtocol, TextsOutsideTheirLimitReadEmptyAndConsumeOnlyTheLength)
{
    struct Row {
        const char* name;
        Bytes lengthField;
    };
    // 1025 is one past voiceLongestText; the other two also have the top bit set, so they would be
    // negative as signed 16-bit numbers.
    for (const Row& row : {Row{"0x8000", {0x00, 0x80}}, Row{"1025", {0x01, 0x04}}, Row{"0xFFFF", {0xFF, 0xFF}}}) {
        SCOPED_TRACE(row.name);
        // A player-added message after its type byte, with the text last.
        msgBuffer b = BufferOf(Cat({{1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 10, 0, 0, 1, 4, 0, 0, 0}, row.lengthField,
                                    {'a', 'b', 'c'}}));
        uint32_t group = 0, player = 0, address = 0, value = 0;
        uint8_t slot = 0, speaking = 0;
        // Must become empty: a refused length clears the old text, whereas a message that ends
        // before the text leaves it alone, as the next test shows.
        std::string name = "old";
        ChatReadPlayerAdded(b, &group, &player, &slot, &speaking, &address, &value, &name);
        EXPECT_EQ(name, "");
        EXPECT_EQ(value, 4u);
        // Only the two length bytes are consumed, so 'a', 'b' and 'c' are still unread.
        EXPECT_EQ(b.GetLength(), 3u);
    }
}

TEST(VoiceProtocol, ShortMessagesFillWhatTheyHold)
{
    // A player-added message cut after the slot.
    msgBuffer added = BufferOf({0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x05});
    // These starting values differ from those in the message, so a field that was read can be told
    // from one that was left alone.
    uint32_t group = 1, player = 2, address = 3, value = 4;
    uint8_t slot = 9, speaking = 9;
    std::string name = "keep";
    ChatReadPlayerAdded(added, &group, &player, &slot, &speaking, &address, &value, &name);
    EXPECT_EQ(group, 0x10u);
    EXPECT_EQ(player, 0x20u);
    EXPECT_EQ(slot, 5);
    EXPECT_EQ(speaking, 9);
    EXPECT_EQ(address, 3u);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(name, "keep");

    // A login result cut after the codec type.
    msgBuffer result = BufferOf({0x00, 0x2A, 0, 0, 0, 3, 8, 4, 5});
    uint8_t status = 7, own = 0, size = 0, streams = 0, codec = 0, mode = 6;
    uint32_t groupId = 0, a = 11, b = 12;
    std::string text = "keep";
    ChatReadLoginReply(result, &status, &groupId, &own, &size, &streams, &codec, &a, &b, &mode, &text);
    EXPECT_EQ(status, voiceLoginSuccess);
    EXPECT_EQ(groupId, 0x2Au);
    EXPECT_EQ(own, 3);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(streams, 4);
    EXPECT_EQ(codec, 5);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 12u);
    EXPECT_EQ(mode, 6);
    EXPECT_EQ(text, "keep");

    // A group list of no entries: the count is 0 and nothing follows.
    msgBuffer list = BufferOf({0, 0, 0, 0});
    uint32_t count = 99;
    ChatReadUint32(list, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list.GetLength(), 0u);
}

// Collects the debugger output for as long as it lives. Each case below has its own block, so the
// sink is put back before the next capture starts.
class DumpCapture {
public:
    // The sink is handed this object's address, so the object must stay where it was built until
    // its destructor runs.
    DumpCapture() { m_previous = SetDebugOutputSink(&DumpCapture::On, this); }
    ~DumpCapture() { SetDebugOutputSink(m_previous, nullptr); }
    std::string text;

private:
    // Static, because the sink is a plain function; `user` brings the object back. Appending keeps
    // the text whole if a dump arrives in several pieces.
    static void On(const char* t, void* user) { static_cast<DumpCapture*>(user)->text += t; }
    DebugOutputSink m_previous = nullptr;
};

// `n` must not exceed bytes.size(). Each byte gives two lower-case digits, and `two` has room for
// them and the terminating zero.
std::string Hex(const Bytes& bytes, size_t n)
{
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%2.2x", bytes[i]);
        s += two;
    }
    return s;
}

TEST(VoiceProtocol, DumpGoesToTheDebuggerOutputAndIsCutAt2047Bytes)
{
    // Lives through all three dumps to show that none of them reaches the error handler.
    VoiceReports reports;
    {
        DumpCapture capture;
        const Bytes packet = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
        VoiceDumpPacket("label", 7, packet.data(), 5);
        EXPECT_EQ(capture.text, "label: [7] 5 bytes < 0a0b0c0d0e >\n");
    }
    {
        DumpCapture capture;
        // A null packet is allowed with a length of 0; the empty hex text leaves two spaces
        // between the brackets.
        VoiceDumpPacket("none", 65535, nullptr, 0);
        EXPECT_EQ(capture.text, "none: [65535] 0 bytes <  >\n");
    }
    {
        DumpCapture capture;
        Bytes packet(3000);
        // 31 is odd, so all 256 byte values appear before the pattern repeats.
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = uint8_t(i * 31 + 7);
        VoiceDumpPacket("big", 1, packet.data(), 3000);
        // The header still gives the full 3000 bytes; only the hex part stops, after 2047 of them.
        EXPECT_EQ(capture.text, "big: [1] 3000 bytes < " + Hex(packet, 2047) + " ...cut >\n");
    }
    EXPECT_TRUE(reports.reports.empty());
}

} // namespace
