/*
 * Checks the auth messages byte for byte, and the router that creates and dispatches them. Wire
 * turns a message into bytes with its type byte first, and ReadBody turns a body without that byte
 * back into a message, so a test can read a body, put the type byte in front and compare the two
 * directions. The router test counts calls in a global table through a plain handler function and
 * clears that table before it dispatches.
 */
#include "support/vorrak_support.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "vorrak/msg/msgMessage.h"
#include "vorrak/msg/msgRouter.h"

#include <gtest/gtest.h>

using vortest::Bytes;
using vortest::BytesOf;

namespace {

Bytes Wire(msgMessage& m)
{
    msgBuffer b;
    m.Serialize(b);
    return BytesOf(b);
}

// Reads a body (without its type byte) into a fresh message of the class.
template <class Message>
std::unique_ptr<Message> ReadBody(const Bytes& body, int* result = nullptr)
{
    // Fields that the body does not reach keep what construction gave them, which the short-body
    // tests rely on.
    auto m = std::make_unique<Message>();
    stoFileMemory memory(body.data(), int(body.size()));
    stoChunkReader reader(&memory, stoChunkBinary, false);
    const int r = m->Read(reader);
    if (result)
        *result = r;
    return m;
}

TEST(MsgMessage, ClientRequestLayouts)
{
    AuthLoginRequest login;
    memcpy(login.name, "bob", 3);
    memcpy(login.password, "pw", 2);
    login.value32 = 0x04030201;
    login.value16 = 0x0605;
    // One type byte of 0, 14 bytes of name from offset 1, 16 of password from offset 15, then the
    // 32-bit and 16-bit values low byte first: 1 + 14 + 16 + 4 + 2 = 37. The unused name and
    // password bytes go out as zeros.
    Bytes expected(37, 0);
    expected[1] = 'b', expected[2] = 'o', expected[3] = 'b';
    expected[15] = 'p', expected[16] = 'w';
    expected[31] = 1, expected[32] = 2, expected[33] = 3, expected[34] = 4, expected[35] = 5, expected[36] = 6;
    EXPECT_EQ(Wire(login), expected);

    AuthSessionRequest session;
    session.first = 1;
    session.second = 2;
    EXPECT_EQ(Wire(session), (Bytes{7, 1, 0, 0, 0, 2, 0, 0, 0}));

    AuthSelectServerRequest select;
    select.word1 = 0x11, select.word2 = 0x22, select.serverId = 3;
    EXPECT_EQ(Wire(select), (Bytes{2, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 3}));

    AuthServerListRequest list;
    list.word1 = 5, list.word2 = 6, list.flag = 1;
    EXPECT_EQ(Wire(list), (Bytes{5, 5, 0, 0, 0, 6, 0, 0, 0, 1}));

    AuthLogoutRequest logout;
    logout.first = 0xA0B0C0D0, logout.second = 0;
    EXPECT_EQ(Wire(logout), (Bytes{3, 0xD0, 0xC0, 0xB0, 0xA0, 0, 0, 0, 0}));
}

TEST(MsgMessage, ServerListCarriesItsExtraByteBeforeTheEntries)
{
    AuthServerListMessage empty;
    empty.extra = 9;
    // Type 4, a count of 0, then the extra byte, which is written even when the list has no
    // servers.
    EXPECT_EQ(Wire(empty), (Bytes{4, 0, 9}));

    const Bytes body = {2, 7,
                        // id, address 10.0.0.5, u32, b, b, u16, u16, b
                        1, 10, 0, 0, 5, 0x78, 0x56, 0x34, 0x12, 3, 4, 0x34, 0x12, 0xCD, 0xAB, 8,
                        2, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    auto m = ReadBody<AuthServerListMessage>(body);
    EXPECT_EQ(m->extra, 7);
    ASSERT_EQ(m->servers.size(), 2u);
    const AuthServerEntry& e = m->servers[0];
    EXPECT_EQ(e.id, 1);
    // Compared through its bytes in memory, because the address stays in network order while the
    // values below are host integers.
    const uint8_t* octets = reinterpret_cast<const uint8_t*>(&e.address);
    EXPECT_EQ(Bytes(octets, octets + 4), (Bytes{10, 0, 0, 5})) << "first octet in the first byte";
    EXPECT_EQ(e.value1, 0x12345678u);
    EXPECT_EQ(e.value2, 3);
    EXPECT_EQ(e.value3, 4);
    EXPECT_EQ(e.value4, 0x1234);
    EXPECT_EQ(e.value5, 0xABCD);
    EXPECT_EQ(e.value6, 8);
    EXPECT_EQ(m->servers[1].value6, 1);
    Bytes wire = {4};
    wire.insert(wire.end(), body.begin(), body.end());
    EXPECT_EQ(Wire(*m), wire) << "written back byte for byte";
}

TEST(MsgMessage, WideStringsAreUtf16OnTheWireAndWideInside)
{
    // kind 1, value 2, "Aé" then U+1F600 as a surrogate pair; kind 3, empty text.
    const Bytes body = {2, 1, 2, 0, 0, 0, 'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0,
                        3, 0, 0, 0, 0, 0, 0};
    auto m = ReadBody<AuthBlockedAccountTextMessage>(body);
    ASSERT_EQ(m->entries.size(), 2u);
    ASSERT_TRUE(m->entries[0].text);
    // U+1F600 minus 0x10000 is 0xF600, which splits into 0x3D and 0x200 and gives the units 0xD83D
    // and 0xDE00, stored low byte first in the body.
    EXPECT_EQ(std::wstring(m->entries[0].text.get()), std::wstring(L"A\u00e9\U0001F600"));
    EXPECT_EQ(m->entries[0].value, 2u);
    ASSERT_TRUE(m->entries[1].text);
    EXPECT_EQ(m->entries[1].text[0], L'\0') << "an empty string is one zero unit";
    Bytes wire = {9};
    wire.insert(wire.end(), body.begin(), body.end());
    EXPECT_EQ(Wire(*m), wire);

    vortest::ReportLog reports;
    int result = 0;
    // Kind 4 and value 5 are whole here, but the body ends after 'A' with no zero unit, so the
    // entry is dropped rather than kept with part of its text.
    auto cut = ReadBody<AuthBlockedAccountTextMessage>({1, 4, 5, 0, 0, 0, 'A', 0}, &result);
    EXPECT_TRUE(cut->entries.empty()) << "an entry whose text is unterminated is not kept";
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Error unserializing unicode string"));
}

TEST(MsgMessage, ReadTellsWhetherEveryFieldReadWhole)
{
    struct Row {
        const char* name;
        Bytes body;
        int result;
        size_t servers;
    };
    // A server entry is 16 bytes: id, address, u32, b, b, u16, u16, b.
    Bytes two = {2, 7};
    // Two 16-byte entries holding 0 to 31 follow the count 2 and the extra byte 7, 34 bytes in
    // all. The rows below cut this body at chosen places.
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 16; ++i)
            two.push_back(uint8_t(e * 16 + i));
    const Row rows[] = {
        {"two entries whole", two, 0, 2},
        {"the second entry one byte short", Bytes(two.begin(), two.end() - 1), -1, 1},
        {"the first entry cut in its address", Bytes(two.begin(), two.begin() + 4), -1, 0},
        {"255 stated, none present", {255, 0x42}, -1, 0},
        {"no extra byte", {0}, -1, 0},
        {"more bytes than the entries", {0, 1, 99, 99}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts at a value that no row expects, so a result that was not written would show.
        int result = 99;
        auto m = ReadBody<AuthServerListMessage>(row.body, &result);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(m->servers.size(), row.servers);
    }
    int result = 99;
    // 37 bytes fill this body exactly, and one byte less is enough to turn the result into -1.
    ReadBody<AuthLoginOkMessage>(Bytes(37, 1), &result);
    EXPECT_EQ(result, 0);
    ReadBody<AuthLoginOkMessage>(Bytes(36, 1), &result);
    EXPECT_EQ(result, -1);
}

TEST(MsgMessage, ShortBodiesKeepZeros)
{
    auto play = ReadBody<AuthPlayOkMessage>({1, 0, 0, 0});
    EXPECT_EQ(play->value1, 1u);
    EXPECT_EQ(play->value2, 0u);
    EXPECT_EQ(play->value3, 0);
    // Two words take eight of the nine bytes. The third word needs four, finds one and leaves it
    // unread, so the flag after the words gets the 3.
    auto ok = ReadBody<AuthLoginOkMessage>({1, 0, 0, 0, 2, 0, 0, 0, 3});
    EXPECT_EQ(ok->reply.words[0], 1u);
    EXPECT_EQ(ok->reply.words[1], 2u);
    EXPECT_EQ(ok->reply.words[2], 0u) << "a word cut short stays zero";
    EXPECT_EQ(ok->reply.flag, 3) << "the later fields are still tried: the byte field finds the last byte";
    auto request = ReadBody<AuthLoginRequest>({'a', 'b'});
    EXPECT_EQ(request->name[0], 0) << "a fixed field read in part stays zero";
}

// Calls counted by message type, with room for the 256 values a type byte can have.
int g_handled[256];
int Count(msgMessage* m, void*)
{
    ++g_handled[m->type];
    return 0;
}

TEST(MsgRouter, UnknownTypesWarnAndTheNextStillRoutes)
{
    vortest::ReportLog reports;
    msgRouter router;
    EXPECT_EQ(router.Register<AuthLoginFailMessage>(&Count, nullptr), 0);
    EXPECT_EQ(router.Register<AuthLoginFailMessage>(&Count, nullptr), -1);
    memset(g_handled, 0, sizeof g_handled);
    const uint8_t body[] = {42};
    stoFileMemory memory(body, 1);
    stoChunkReader reader(&memory, stoChunkBinary, false);
    // The refusal must leave the body byte unread, because Create below takes its reason of 42
    // from the same reader.
    EXPECT_EQ(router.Deliver(0, 77, reader), -1);
    EXPECT_TRUE(reports.HasAt(corLevelWarning, "Unknown msg type: 77"));
    std::unique_ptr<msgMessage> m(router.Create(5, 1, reader));
    ASSERT_TRUE(m);
    EXPECT_EQ(static_cast<AuthLoginFailMessage&>(*m).reason, 42);
    EXPECT_EQ(m->sessionId, 5u);
    // The pointer is given up before the call, so the test does not delete the message itself.
    EXPECT_EQ(router.Dispatch(m.release(), true), 0);
    EXPECT_EQ(g_handled[1], 1);
    EXPECT_EQ(router.Dispatch(nullptr, true), -1);
    EXPECT_EQ(router.Dispatch(new AuthPlayOkMessage, true), -1) << "no handler";
}

}  // namespace
