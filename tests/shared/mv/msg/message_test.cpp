/*
 * Checks that game messages become exact bytes, come back with the same fields, and are refused
 * with one report when the bytes are wrong. Most tests pack a message with
 * MessageUtil::PackMessage, compare the buffer through BytesOf, and give bytes to Unpack, which
 * creates the message from a registry. The Ping message serves as the known good example, and the
 * rejection cases are made by changing it or by wrapping other bodies in its header.
 * CapturedReports sees only what happens in its scope, so it is declared before the calls whose
 * reports matter.
 */
#include "shared/mv/msg/message.h"
#include "shared/mv/msg/messageutil.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/errorreport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a copy, so the result stays as it was when the same buffer is packed into again.
Bytes BytesOf(const DataBuffer& b) { return Bytes(b.GetData(), b.GetData() + b.GetLength()); }

DataBuffer BufferOf(const Bytes& bytes)
{
    DataBuffer b;
    // An empty vector may give a null data pointer, so nothing is written and the buffer keeps
    // length 0.
    if (!bytes.empty())
        b.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return b;
}

// Keeps the texts of the reports made while it lives.
class CapturedReports : public ErrorHandler {
public:
    CapturedReports() : ErrorHandler(LEVEL_WARNING) { AddErrorHandler(this); }
    ~CapturedReports() override { RemoveErrorHandler(this); }
    int Handle(const char*, int, const char* function, int, const char* message) override
    {
        // Both vectors grow together, so one index names the same report in each. Handle needs
        // both strings to be non-null, as it builds std::string from them.
        texts.emplace_back(message);
        functions.emplace_back(function);
        return ANSWER_CONTINUE;
    }
    std::vector<std::string> texts;
    std::vector<std::string> functions;
};

MessageTypeRegistry& EveryWireType()
{
    static MessageTypeRegistry r;
    static bool filled = false;
    // The registry is shared by all callers for the life of the process; the flag keeps later
    // calls from registering the types again.
    if (!filled) {
        for (const MessageDescriptor* d :
             {&GameLoginMessage::kDescriptor, &GameLoginResultMessage::kDescriptor, &ClientMovementMessage::kDescriptor,
              &MoveObjectMessage::kDescriptor, &MovementChannelMessage::kDescriptor,
              &CallServerMethodMessage::kDescriptor, &ServerMethodCallMessage::kDescriptor,
              &ServerMethodCallBatchMessage::kDescriptor})
            r.Register(*d);
        filled = true;
    }
    return r;
}

// The registry the game registers: the types it receives.
MessageTypeRegistry& ClientTypes()
{
    // Leaves out GameLoginMessage, ClientMovementMessage and CallServerMethodMessage, so a type 6
    // message that unpacks with EveryWireType cannot be created from this one.
    static MessageTypeRegistry r;
    static bool filled = false;
    if (!filled) {
        for (const MessageDescriptor* d : {&GameLoginResultMessage::kDescriptor, &ServerMethodCallMessage::kDescriptor,
                                           &ServerMethodCallBatchMessage::kDescriptor,
                                           &MovementChannelMessage::kDescriptor, &MoveObjectMessage::kDescriptor})
            r.Register(*d);
        filled = true;
    }
    return r;
}

std::unique_ptr<Message> Unpack(const Bytes& packed, const MessageTypeRegistry& registry = EveryWireType())
{
    DataBuffer in = BufferOf(packed);
    Message* m = nullptr;
    // On failure the pointer has been set to null, so there is nothing to free. On success the
    // caller owns the message, and the unique_ptr takes it over.
    if (!MessageUtil::UnpackMessage(in, registry, &m))
        return nullptr;
    return std::unique_ptr<Message>(m);
}

// The 16-byte tagged body of a CallServerMethodMessage with subtype 2, the name "Ping" and no
// arguments. Byte 3 holds the subtype, which the subtype mismatch case changes.
const Bytes kPingBody = {0x01, 0x29, 0x03, 0x02, 0x0D, 0xCB, 0x04, 0x50, 0x69, 0x6E, 0x67, 0x01, 0xCB, 0x00, 0x2A, 0x0F};

Bytes PingPacked()
{
    // Seven bytes go ahead of the body and two after it. The first of the two counts everything
    // before it, 7 + 16 = 23 or 0x17, and the last one is the packing method.
    Bytes p = {0x00, 0x25, 0x06, 0x10, 0x02, 0x24, 0x10};
    p.insert(p.end(), kPingBody.begin(), kPingBody.end());
    p.push_back(0x17);
    p.push_back(0x02);
    return p;
}

TEST(GameMessagePacking, WorkedExampleByteForByte)
{
    CallServerMethodMessage m(2);
    m.methodName = "Ping";
    DataBuffer out;
    MessageHeader h;
    ASSERT_TRUE(MessageUtil::PackMessage(m, out, PACK_HEADER_TAGGED, &h));
    EXPECT_EQ(BytesOf(out), PingPacked());
    EXPECT_EQ(h.format, 0x25);
    // 6 * (2 + 1) + 16 + 2 = 36, inverted FFFFFFDB; FF ^ FF ^ FF ^ DB = 0x24. That 36 is also 0x24
    // in hex is chance, as the other rows of the checksum table show.
    EXPECT_EQ(h.checksum, 0x24);
    EXPECT_EQ(h.length, 16u);

    std::unique_ptr<Message> back = Unpack(PingPacked());
    ASSERT_TRUE(back);
    auto* call = dynamic_cast<CallServerMethodMessage*>(back.get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetSubtype(), 2);
    EXPECT_EQ(call->methodName, "Ping");
    EXPECT_EQ(call->arguments.GetLength(), 0u);
}

TEST(GameMessagePacking, HeaderFormatAndChecksumTable)
{
    struct Case {
        std::uint16_t type;
        std::uint32_t length;
        std::uint8_t subtype;
        std::uint8_t format;
        std::uint8_t checksum;
    };
    // checksum: XOR of the bytes of (type*(subtype+1)+length+subtype) ^ 0xFFFFFFFF
    const Case cases[] = {
        {6, 16, 2, 0x25, 0x24},      // 36 -> FFFFFFDB
        {5, 9, 0, 0x05, 0x0E},       // 14 -> FFFFFFF1
        {256, 256, 0, 0x0A, 0x02},   // 0x200 -> FFFFFDFF
        {1, 256, 0, 0x09, 0x51},     // 0x101: the bytes cancel, 0 becomes 0x51
        {1, 255, 0, 0x05, 0x01},     // 0x100 -> FFFFFEFF
        {2900, 70000, 3, 0x32, 0},   // checksum not pinned here
        {255, 65535, 1, 0x29, 0},
        {256, 65536, 0, 0x12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.length << "/" << int(c.subtype));
        // Across the rows, 0x01 goes with a type up to 255 and 0x02 with a larger one; 0x04, 0x08
        // and 0x10 go with lengths up to 255, up to 65535 and above that; 0x20 is added when the
        // subtype is not 0. So type 255, length 65535, subtype 1 gives 0x01 + 0x08 + 0x20 = 0x29.
        EXPECT_EQ(MessageHeader::FormatFor(c.type, c.length, c.subtype), c.format);
        // Zero can mark a value that is not pinned, because a checksum that works out to 0 is
        // replaced by 0x51.
        if (c.checksum) {
            EXPECT_EQ(MessageHeader::ChecksumFor(c.type, c.length, c.subtype, 0, 0), c.checksum);
        }
    }
    // A 256-byte body takes the two length bytes 0x80 0x02 after the type.
    CallServerMethodMessage big(2);
    DataBuffer out;
    MessageHeader h;
    // Finds by trial the name length whose body is exactly 256 bytes, so the test need not know
    // how many bytes the body adds around the name. If no length fits, the assertion after the
    // loop fails.
    for (std::size_t name = 200; name < 300; ++name) {
        big.methodName.assign(name, 'a');
        ASSERT_TRUE(MessageUtil::PackMessage(big, out, PACK_HEADER_TAGGED, &h));
        if (h.length == 256)
            break;
    }
    ASSERT_EQ(h.length, 256u);
    EXPECT_EQ(h.format, 0x29);
    const Bytes b = BytesOf(out);
    EXPECT_EQ(b[1], 0x29);
    EXPECT_EQ(b[2], 0x06);
    // The length is written seven bits at a time, low bits first, with 0x80 set while more
    // follows: 0x80 0x02 is 0 + 2 * 128 = 256.
    EXPECT_EQ(b[3], 0x80);
    EXPECT_EQ(b[4], 0x02);
    EXPECT_EQ(b[5], 0x02);  // subtype
}

TEST(GameMessagePacking, SmallTypeWithoutSubtypeByHand)
{
    MovementChannelMessage m;
    m.channel = 7;
    m.entityId = 300;
    DataBuffer out;
    ASSERT_TRUE(MessageUtil::PackMessage(m, out, PACK_HEADER_TAGGED));
    // With subtype 0 the header has no subtype byte, so it takes 6 bytes where Ping's takes 7.
    // With the 9-byte body that makes 15, the 0x0F in front of the method byte. The entity id 300
    // is 2 * 128 + 44, written as 0xAC 0x02.
    const Bytes expected = {0x00, 0x05, 0x05, 0x09, 0x0E, 0x09, 0x01, 0x29, 0x03,
                            0x07, 0x09, 0xAC, 0x02, 0x2A, 0x08, 0x0F, 0x02};
    EXPECT_EQ(BytesOf(out), expected);
    // Untagged and body-first forms of the same message.
    struct Form {
        std::uint8_t method;
        Bytes bytes;
    };
    // Both forms hold the same 11 bytes in a different order, so the count is 0x0B in each, and
    // the last byte tells the reader which order was used.
    const Form forms[] = {
        // body 00 07 AC 02 04; checksum of 5+5: FFFFFFF5 -> 0x0A
        {PACK_HEADER_UNTAGGED, {0x00, 0x05, 0x05, 0x05, 0x0A, 0x05, 0x00, 0x07, 0xAC, 0x02, 0x04, 0x0B, 0x01}},
        {PACK_BODY_FIRST_UNTAGGED, {0x00, 0x05, 0x00, 0x07, 0xAC, 0x02, 0x04, 0x05, 0x05, 0x05, 0x0A, 0x0B, 0x03}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(int(f.method));
        ASSERT_TRUE(MessageUtil::PackMessage(m, out, f.method));
        EXPECT_EQ(BytesOf(out), f.bytes);
        std::unique_ptr<Message> back = Unpack(f.bytes);
        ASSERT_TRUE(back);
        auto* c = dynamic_cast<MovementChannelMessage*>(back.get());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->channel, 7);
        EXPECT_EQ(c->entityId, 300u);
    }
}

// Several values go beyond what the wire keeps. y and z wrap at 65536, so -1 comes back as 65535
// and 65536.5 as 0.5; direction keeps three bits, so 9 becomes 1; jump keeps one bit, so 2 becomes
// 0.
MovementUpdate SampleMovement()
{
    MovementUpdate u;
    u.x = 100.5f;
    u.y = -1.0f;
    u.z = 65536.5f;
    u.yaw = -0.5f;
    u.pitch = 1.5707964f;  // pi/2 as a float
    u.speed = 7;
    u.direction = 9;
    u.jump = 2;
    u.extra = 1;
    return u;
}

TEST(GameMessagePacking, MovementUpdateTable)
{
    struct Case {
        const char* name;
        MovementUpdate update;
        Bytes bytes;  // untagged: format, x, y, z, yaw, pitch, speed, flags
        float x, y, z;
        std::uint8_t yawByte, pitchByte, direction, jump, extra;
    };
    MovementUpdate zero;
    MovementUpdate plain;
    plain.x = 0.25f;
    plain.y = 1.0f;
    plain.z = 2.0f;
    plain.yaw = 3.1415927f;
    plain.direction = 7;
    plain.jump = 1;
    // In the first row x = 100.5 is 100 in two bytes, high byte first, then 0.5 * 256 = 0x80. Yaw
    // -0.5 * 128/pi is about -20.4, cut to -20 and stored as 0xEC. The flags 0x81 are direction 1
    // plus 0x80 for extra; 0x47 in the last row is direction 7 plus 0x40 for jump.
    const Case cases[] = {
        {"wraps and truncations", SampleMovement(),
         {0x00, 0x00, 0x64, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xEC, 0x3F, 0x07, 0x81},
         100.5f, 65535.0f, 0.5f, 0xEC, 0x3F, 1, 0, 1},
        {"zero", zero, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0, 0, 0, 0, 0},
        // pi (as a float) * 128/pi (as a float) = 127.99999: 127
        {"half turn", plain, {0x00, 0x00, 0x00, 0x40, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x7F, 0x00, 0x00, 0x47},
         0.25f, 1.0f, 2.0f, 0x7F, 0x00, 7, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serializer s;
        SerializerOutBuffer stream;
        ASSERT_TRUE(s.BeginWrite(&stream, Serializer::kUnframed, 0));
        ASSERT_TRUE(c.update.Serialize(s));
        ASSERT_TRUE(s.EndWrite());
        // TakeBuffer hands the buffer over to the caller, so the unique_ptr has to free it. The
        // refused write at the end takes its buffer for the same reason.
        std::unique_ptr<DataBuffer> written(stream.TakeBuffer());
        ASSERT_TRUE(written);
        EXPECT_EQ(BytesOf(*written), c.bytes);

        Serializer r;
        SerializerInBuffer in(*written);
        ASSERT_TRUE(r.BeginRead(&in, Serializer::kUnframed, 0));
        MovementUpdate back;
        ASSERT_TRUE(back.Unserialize(r));
        EXPECT_EQ(back.x, c.x);
        EXPECT_EQ(back.y, c.y);
        EXPECT_EQ(back.z, c.z);
        // The byte is read as unsigned, so a negative yaw comes back as a positive angle: -0.5
        // returns as 236 steps. Exact comparison works because both sides are the same product.
        EXPECT_EQ(back.yaw, c.yawByte * kByteToAngle);
        EXPECT_EQ(back.pitch, c.pitchByte * kByteToAngle);
        EXPECT_EQ(back.speed, c.update.speed);
        EXPECT_EQ(back.direction, c.direction);
        EXPECT_EQ(back.jump, c.jump);
        EXPECT_EQ(back.extra, c.extra);
    }
    // Only format 0 exists.
    MovementUpdate bad;
    bad.format = 1;
    Serializer s;
    SerializerOutBuffer stream;
    ASSERT_TRUE(s.BeginWrite(&stream, Serializer::kUnframed, 0));
    EXPECT_FALSE(bad.Serialize(s));
    std::unique_ptr<DataBuffer> discard(stream.TakeBuffer());
}

// A read angle is not always written back to the same byte (236 comes back
// as 235), so the round trips use angles 0.
MovementUpdate StableMovement()
{
    MovementUpdate u = SampleMovement();
    // The other fields can stay as they are: what is lost on the first write stays lost, and 65535
    // read back for y writes the same bytes as -1 did.
    u.yaw = u.pitch = 0;
    return u;
}

// Every wire class and subtype, through all four packing methods.
TEST(GameMessagePacking, RoundTripOfEveryWireTypeAndSubtype)
{
    DataBuffer args = BufferOf({0x4F, 0x01, 0x02});
    // The order matters, as the end of the test picks messages by position. Two GameLoginMessage
    // entries come first, so index 2 is the login result of subtype 1 and index 4 the one of
    // subtype 3.
    std::vector<std::unique_ptr<Message>> messages;
    for (std::uint8_t t = 1; t <= 2; ++t) {
        auto m = std::make_unique<GameLoginMessage>(t);
        m->firstValue = 123456;
        m->secondValue = 0xFFFFFFFF;
        m->version = "0.17.1.0";
        messages.push_back(std::move(m));
    }
    for (std::uint8_t t = 1; t <= 4; ++t) {
        auto m = std::make_unique<GameLoginResultMessage>(t);
        m->firstValue = 5;
        m->secondValue = 6;
        m->address = SocketAddress::Make(0x0A010203, 7000);
        m->reason = 77;
        m->text = "text";
        m->thirdValue = 9;
        messages.push_back(std::move(m));
    }
    {
        auto m = std::make_unique<ClientMovementMessage>();
        m->movement = StableMovement();
        m->correctionStamp = 200;
        messages.push_back(std::move(m));
    }
    for (std::uint8_t t = 1; t <= 3; ++t) {
        auto m = std::make_unique<MoveObjectMessage>(t);
        m->entityId = 0x1122334455667788ull;
        m->movement = StableMovement();
        m->correctionStamp = 3;
        messages.push_back(std::move(m));
    }
    {
        auto m = std::make_unique<MovementChannelMessage>();
        m->entityId = ~0ull;
        m->channel = 255;
        messages.push_back(std::move(m));
    }
    for (std::uint8_t t = 1; t <= 8; ++t) {
        auto m = std::make_unique<CallServerMethodMessage>(t);
        m->methodId = 4242;
        m->methodName = "Recv_Name";
        args.CopyTo(m->arguments);
        messages.push_back(std::move(m));
    }
    for (std::uint8_t t = 1; t <= 4; ++t) {
        auto m = std::make_unique<ServerMethodCallMessage>(t);
        m->entityId = 99;
        m->methodId = 17;
        m->methodName = "Chat";
        args.CopyTo(m->arguments);
        m->flags = 0x80000001u;
        messages.push_back(std::move(m));
    }
    {
        auto m = std::make_unique<ServerMethodCallBatchMessage>();
        for (int i = 0; i < 3; ++i) {
            MethodCallEntry e;
            e.entityId = 1000u + i;
            // The middle entry names its method by text and the other two by id, so both ways of
            // addressing a call go through the batch. An entry must have one of them, or the batch
            // does not pack.
            e.methodId = i == 1 ? 0 : 30u + i;
            e.methodName = i == 1 ? "ByName" : "";
            args.CopyTo(e.arguments);
            e.flags = i;
            m->calls.push_back(e);
        }
        messages.push_back(std::move(m));
    }

    for (const auto& m : messages) {
        for (std::uint8_t method = 1; method <= 4; ++method) {
            SCOPED_TRACE(testing::Message() << "type " << m->GetType() << " subtype " << int(m->GetSubtype())
                                            << " method " << int(method));
            DataBuffer packed;
            ASSERT_TRUE(MessageUtil::PackMessage(*m, packed, method));
            std::unique_ptr<Message> back = Unpack(BytesOf(packed));
            ASSERT_TRUE(back);
            ASSERT_EQ(back->GetType(), m->GetType());
            EXPECT_EQ(back->GetSubtype(), m->GetSubtype());
            // The same bytes again prove every field came back.
            DataBuffer again;
            ASSERT_TRUE(MessageUtil::PackMessage(*back, again, method));
            EXPECT_EQ(BytesOf(again), BytesOf(packed));
            // Clone returns a new object that the caller owns. Packing it to the same bytes shows
            // that it copied the fields this subtype sends.
            std::unique_ptr<Message> copy(back->Clone());
            ASSERT_TRUE(copy);
            ASSERT_TRUE(MessageUtil::PackMessage(*copy, again, method));
            EXPECT_EQ(BytesOf(again), BytesOf(packed));
        }
    }
    // Fields that only some subtypes carry come back at their defaults.
    DataBuffer packed;
    auto* success = static_cast<GameLoginResultMessage*>(messages[2 + 2].get());
    ASSERT_TRUE(MessageUtil::PackMessage(*success, packed, PACK_HEADER_TAGGED));
    std::unique_ptr<Message> back = Unpack(BytesOf(packed));
    auto* r = dynamic_cast<GameLoginResultMessage*>(back.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->firstValue, 5u);
    EXPECT_EQ(r->thirdValue, 9u);
    // These were 6 and 77 before packing, so the zeros show that subtype 3 does not send them.
    EXPECT_EQ(r->secondValue, 0u);
    EXPECT_EQ(r->reason, 0u);
    auto* handoff = static_cast<GameLoginResultMessage*>(messages[2].get());
    ASSERT_TRUE(MessageUtil::PackMessage(*handoff, packed, PACK_HEADER_TAGGED));
    back = Unpack(BytesOf(packed));
    r = dynamic_cast<GameLoginResultMessage*>(back.get());
    ASSERT_NE(r, nullptr);
    // The address given to Make has its first part in the highest byte, so 0x0A010203 reads as
    // 10.1.2.3.
    EXPECT_EQ(FormatSocketAddress(r->address, true), "10.1.2.3:7000");
}

TEST(GameMessagePacking, SubtypesOutsideTheRangeBecomeZeroAndDoNotPack)
{
    struct Case {
        std::unique_ptr<Message> message;
        std::uint8_t subtype;
    };
    // Each of the first three lies just outside its class's range (1 to 2, 1 to 3 and 1 to 8). The
    // last one is the highest valid subtype and must still pack.
    Case cases[] = {{std::make_unique<GameLoginMessage>(3), 0},   {std::make_unique<MoveObjectMessage>(0), 0},
                    {std::make_unique<CallServerMethodMessage>(9), 0}, {std::make_unique<CallServerMethodMessage>(8), 8}};
    CapturedReports reports;
    for (Case& c : cases) {
        EXPECT_EQ(c.message->GetSubtype(), c.subtype);
        // The marker byte shows that a refused message leaves the output buffer as it was.
        DataBuffer out = BufferOf({0xAA});
        const bool packed = MessageUtil::PackMessage(*c.message, out, PACK_HEADER_TAGGED);
        EXPECT_EQ(packed, c.subtype != 0);
        if (!packed) {
            EXPECT_EQ(BytesOf(out), Bytes{0xAA});
        }
    }
    // One report for each refused message, and none for the one that packed.
    ASSERT_EQ(reports.texts.size(), 3u);
    EXPECT_EQ(reports.texts[0], "could not serialize message (type 1)");
    EXPECT_EQ(reports.functions[0], "Morvane::MessageUtil::PackMessage");
    DataBuffer out;
    // This message packed above, so only the method, one past the last valid value 4, can be the
    // cause.
    EXPECT_FALSE(MessageUtil::PackMessage(*cases[3].message, out, 5));
    EXPECT_EQ(reports.texts.back(), "invalid packing method");
    // A batch entry with neither id nor name.
    ServerMethodCallBatchMessage batch;
    batch.calls.emplace_back();
    EXPECT_FALSE(MessageUtil::PackMessage(batch, out, PACK_HEADER_TAGGED));
}

TEST(GameMessagePacking, BatchCallCountIsBoundedBeforeItsEntriesAreRead)
{
    // Untagged entries of a dozen bytes each: the count alone decides.
    struct Case {
        std::uint32_t calls;
        bool unpacks;
    };
    // The limit itself is allowed; one call more is refused.
    const Case cases[] = {{1, true}, {ServerMethodCallBatchMessage::kMaxCalls, true},
                          {ServerMethodCallBatchMessage::kMaxCalls + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        ServerMethodCallBatchMessage batch;
        batch.calls.resize(c.calls);
        for (std::uint32_t i = 0; i < c.calls; ++i) {
            batch.calls[i].entityId = i;
            // Gives ids from 1 to 64 and so avoids 0, since an entry with neither id nor name
            // would already fail to pack.
            batch.calls[i].methodId = 1 + (i & 0x3F);
        }
        DataBuffer packed;
        // The limit applies on reading only: a batch with one call too many still packs.
        ASSERT_TRUE(MessageUtil::PackMessage(batch, packed, PACK_HEADER_UNTAGGED));
        CapturedReports reports;
        std::unique_ptr<Message> back = Unpack(BytesOf(packed));
        ASSERT_EQ(back != nullptr, c.unpacks);
        if (back) {
            auto* b = static_cast<ServerMethodCallBatchMessage*>(back.get());
            ASSERT_EQ(b->calls.size(), std::size_t(c.calls));
            // The last id is one less than the count, which shows that the entries were read to
            // the end and in order.
            EXPECT_EQ(b->calls.back().entityId, c.calls - 1);
        } else {
            EXPECT_EQ(reports.texts, std::vector<std::string>{"could not unserialize message (type 8)"});
        }
    }
}

Bytes CompressedPing(std::uint32_t statedLength)
{
    uLongf size = compressBound(static_cast<uLong>(kPingBody.size()));
    // compressBound gives the worst-case size. compress2 then puts the real size in its place, and
    // the stream is cut to it.
    Bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, kPingBody.data(), static_cast<uLong>(kPingBody.size()), 1), Z_OK);
    stream.resize(size);
    // A compressed body is the codec byte 1, the uncompressed length in four bytes with the low
    // byte first, then the zlib stream. The length is a parameter so that a case can state
    // something other than the true 16.
    Bytes body = {0x01, std::uint8_t(statedLength), std::uint8_t(statedLength >> 8), std::uint8_t(statedLength >> 16),
                  std::uint8_t(statedLength >> 24)};
    body.insert(body.end(), stream.begin(), stream.end());
    return body;
}

// Header (type 6, subtype 2, method 2) around any body, checksum made right.
Bytes PackAround(const Bytes& body, std::uint8_t methodByte)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    // A body this short keeps both its length and the total count below 0x80, so each fits the
    // single byte written for it.
    EXPECT_LT(n, 64u);
    // The checksum is computed from the same type, length and subtype as the header holds, so the
    // header passes its check and a refusal must come from a later step. Adding 0x80 to the method
    // byte marks the body as starting with a codec byte.
    Bytes p = {0x00, 0x25, 0x06, std::uint8_t(n), 0x02, MessageHeader::ChecksumFor(6, n, 2, 0, 0), std::uint8_t(n)};
    p.insert(p.end(), body.begin(), body.end());
    const std::uint32_t count = static_cast<std::uint32_t>(p.size());
    p.push_back(std::uint8_t(count));
    p.push_back(methodByte);
    return p;
}

TEST(GameMessagePacking, UnpackRejectionsKeepTheInput)
{
    // Each copy has a single byte changed: 2 is the type, 3 the length, 5 the checksum, and 23 the
    // count that follows the body.
    Bytes flippedType = PingPacked();
    flippedType[2] = 0x07;
    Bytes flippedLength = PingPacked();
    flippedLength[3] = 0x11;
    Bytes flippedCheck = PingPacked();
    flippedCheck[23] ^= 0x01;
    Bytes flippedChecksum = PingPacked();
    flippedChecksum[5] = 0x25;
    // Length 15 with its own checksum (35 -> FFFFFFDC -> 0x23) over 16 bytes.
    Bytes sizeMismatch = PingPacked();
    sizeMismatch[3] = 0x0F;
    sizeMismatch[5] = 0x23;
    // Subtype 4 in the body, 2 in the header.
    Bytes subtypeBody = kPingBody;
    subtypeBody[3] = 0x04;
    Bytes subtypeMismatch = PackAround(subtypeBody, 0x02);
    struct Case {
        const char* name;
        Bytes input;
        const char* text;
    };
    // The bad lengths are one below and one above the true 16, plus a huge one; all must end in
    // the same report. The 0x02 method with a one-byte input is valid in itself, so that case
    // fails on the missing header instead.
    const Case cases[] = {
        {"empty", {}, "empty input buffer"},
        {"method 00", {0x00, 0x05, 0x00}, "invalid packing method"},
        {"method 05", {0x00, 0x05, 0x05}, "invalid packing method"},
        {"method 85", {0x00, 0x05, 0x85}, "invalid packing method"},
        {"one byte 02", {0x02}, "could not unserialize header+msgbuf"},
        {"flipped type", flippedType, "message header checksum mismatch"},
        {"flipped length", flippedLength, "message header checksum mismatch"},
        {"flipped checksum", flippedChecksum, "message header checksum mismatch"},
        {"flipped check byte", flippedCheck, "could not unserialize header+msgbuf"},
        {"size mismatch", sizeMismatch, "message buffer size mismatch"},
        {"unregistered type", PackAround(kPingBody, 0x02), "could not create message (type 6)"},
        {"subtype mismatch", subtypeMismatch, "message subtype mismatch"},
        {"stated length too short", PackAround(CompressedPing(15), 0x82), "could not uncompress msgbuf (type 6)"},
        {"stated length too long", PackAround(CompressedPing(17), 0x82), "could not uncompress msgbuf (type 6)"},
        {"stated length huge", PackAround(CompressedPing(0xFFFFFFF0u), 0x82), "could not uncompress msgbuf (type 6)"},
        {"unknown codec", PackAround({0x02, 0x01}, 0x82), "could not uncompress msgbuf (type 6)"},
        {"bad body frame", PackAround({0x01, 0x29, 0x2A}, 0x02), "could not unserialize message (type 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedReports reports;
        DataBuffer in = BufferOf(c.input);
        // Starts as a non-null pointer that is not a message, so the null check below proves that
        // UnpackMessage clears it on failure. It must not be dereferenced.
        Message* m = reinterpret_cast<Message*>(&in);
        MessageHeader h;
        // The bytes of this case are good and unpack with EveryWireType; only a registry without
        // type 6 makes them fail.
        const MessageTypeRegistry& registry =
            std::string(c.name) == "unregistered type" ? ClientTypes() : EveryWireType();
        EXPECT_FALSE(MessageUtil::UnpackMessage(in, registry, &m, &h));
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(BytesOf(in), c.input);
        ASSERT_EQ(reports.texts.size(), 1u);
        EXPECT_EQ(reports.texts[0], c.text);
        EXPECT_EQ(reports.functions[0], "Morvane::MessageUtil::UnpackMessage");
    }
    // The codec-1 body with the right length, and a codec-0 body, both unpack.
    for (const Bytes& body : {CompressedPing(16), [] {
             // After codec byte 0 the body follows as it is, without a stated length.
             Bytes b = {0x00};
             b.insert(b.end(), kPingBody.begin(), kPingBody.end());
             return b;
         }()}) {
        std::unique_ptr<Message> back = Unpack(PackAround(body, 0x82));
        ASSERT_TRUE(back);
        EXPECT_EQ(static_cast<CallServerMethodMessage*>(back.get())->methodName, "Ping");
    }
}

TEST(GameMessagePacking, RegistryCreatesOnlyRegisteredTypes)
{
    const MessageTypeRegistry& r = ClientTypes();
    // 1, 3 and 6 are wire types that this registry leaves out; 9 and 2900 are not in either
    // registry.
    for (std::uint16_t type : {1, 3, 6, 9, 2900}) {
        std::unique_ptr<Message> m(r.Create(type));
        EXPECT_EQ(m, nullptr) << type;
    }
    for (std::uint16_t type : {2, 4, 5, 7, 8}) {
        std::unique_ptr<Message> m(r.Create(type));
        ASSERT_NE(m, nullptr) << type;
        EXPECT_EQ(m->GetType(), type);
        // A created message starts with subtype 0; the real one is filled in when its bytes are
        // read.
        EXPECT_EQ(m->GetSubtype(), 0);
    }
}

TEST(GameMessagePacking, StatisticsKeepFirstUseOrderAndExtremes)
{
    MessageStatistics stats;
    stats.RecordSent(6, 2, 25);
    stats.RecordReceived(7, 1, 40);
    stats.RecordSent(6, 2, 10);
    stats.RecordSent(6, 0, 90);
    // Entries are kept per type, so the three type 6 records share one entry although their
    // subtypes differ. They stand in order of first use, type 6 before type 7.
    ASSERT_EQ(stats.Entries().size(), 2u);
    const MessageStatistics::Entry& e = stats.Entries()[0];
    EXPECT_EQ(e.type, 6);
    EXPECT_EQ(e.sent.count, 3u);
    // 25 + 10 + 90, with subtypes 2 and 0 added together; perSubtype counts them apart.
    EXPECT_EQ(e.sent.totalBytes, 125u);
    EXPECT_EQ(e.sent.smallest, 10u);
    EXPECT_EQ(e.sent.largest, 90u);
    EXPECT_EQ(e.sent.perSubtype[2], 2u);
    EXPECT_EQ(e.sent.perSubtype[0], 1u);
    EXPECT_EQ(e.received.count, 0u);
    EXPECT_EQ(stats.Entries()[1].type, 7);
    // The first record sets the smallest size, so it is 40 and not a starting 0.
    EXPECT_EQ(stats.Entries()[1].received.smallest, 40u);
}

}  // namespace
}  // namespace Morvane
