/*
 * Writes game messages to a tagged serializer and reads them back field by field. WriteMessage and
 * ReadMessage frame a message and move its subtype first, then hand over to the class's own
 * Serialize or Unserialize, which picks the layout from that subtype where the class has one. A
 * write and its matching read must keep the same fields in the same order, so a change on one side
 * needs the same change on the other. The registry turns a type number into an empty message that
 * ReadMessage can fill. A false result can leave the stream or the message partly processed.
 */
#include "shared/mv/msg/message.h"

#include "shared/mv/serialize/serializer.h"

#include "ostrel2/memory/memNamedHeap.h"

#include <cmath>

namespace Morvane {

memNamedHeap& GetMessagePool()
{
    // Made once, even when both threads ask first at the same time. It is
    // never torn down: a message freed by a late static destructor must
    // still find its heap.
    static memNamedHeap* pool = new memNamedHeap("Message", 0x4000);
    return *pool;
}

void* Message::operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return GetMessagePool().Allocate(bytes); }

void* Message::operator new(std::size_t bytes)
{
    void* block = GetMessagePool().Allocate(bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

// Blocks from both forms of operator new come here, so both must draw on the same pool.
void Message::operator delete(void* block) noexcept
{
    if (block)
        GetMessagePool().Free(block);
}

// A subtype outside the descriptor's range becomes 0. Create passes no subtype, so a fresh message
// of a class with subtypes holds 0, which its Serialize refuses until a real one is set.
Message::Message(const MessageDescriptor& descriptor, std::uint8_t subtype) : m_descriptor(&descriptor), m_subtype(0)
{
    if ((descriptor.flags & MESSAGE_HAS_SUBTYPE) && subtype >= descriptor.lowestSubtype &&
        subtype <= descriptor.highestSubtype)
        m_subtype = subtype;
}

bool WriteMessage(Serializer& s, const Message& message, bool bare)
{
    if (s.IsFailed())
        return false;
    bool ok = bare || s.WriteTypeTag(Serializer::TAG_OBJECT_BEGIN);
    // The subtype goes ahead of the fields because the reader needs it to know which fields
    // follow.
    if (ok && (message.GetDescriptor().flags & MESSAGE_HAS_SUBTYPE))
        ok = s.WriteUInt8(message.GetSubtype());
    ok = ok && message.Serialize(s);
    ok = ok && (bare || s.WriteTypeTag(Serializer::TAG_OBJECT_END));
    return ok && !s.IsFailed();
}

bool ReadMessage(Serializer& s, Message& message, bool bare)
{
    if (s.IsFailed())
        return false;
    bool ok = bare || s.ReadTypeTag(Serializer::TAG_OBJECT_BEGIN);
    if (ok && (message.GetDescriptor().flags & MESSAGE_HAS_SUBTYPE)) {
        std::uint8_t subtype = 0;
        ok = s.ReadUInt8(subtype);
        // Stored without a range check; the class's Unserialize refuses values it has no layout
        // for.
        message.SetRawSubtype(subtype);
    }
    // Clearing comes before the fields are read, so a reused CallServerMethodMessage that now
    // arrives by name does not keep its old methodId.
    if (ok)
        message.Clear();
    ok = ok && message.Unserialize(s);
    ok = ok && (bare || s.ReadTypeTag(Serializer::TAG_OBJECT_END));
    return ok && !s.IsFailed();
}

// --- movement -------------------------------------------------------------

namespace {

// v * 256 truncated toward zero, kept modulo 2^24 (positions wrap at 65536).
std::uint32_t PositionBits(float v)
{
    // For example, 1.5 becomes 384, sent as bytes 0, 1, 128. A value of -1 becomes -256, kept as
    // 0xFFFF00, which ReadPosition returns as 65535.
    const double t = std::trunc(static_cast<double>(v) * 256.0);
    if (!std::isfinite(t))
        return 0;
    const double wrapped = std::fmod(t, 16777216.0);  // exact, keeps the sign
    // The cast goes through a signed integer because converting a negative double straight to an
    // unsigned type is undefined.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped)) & 0xFFFFFFu;
}

// The low 8 bits of angle * 128/pi truncated toward zero. The product is
// formed in double precision: rounded to a float, pi/2 would give 64.0
// where the servers send 63.
std::uint8_t AngleByte(float angle)
{
    // One radian gives 40.74, so byte 40, which reads back as about 0.98. Minus one radian gives
    // -40, so byte 216, which reads back as about 5.30, the same direction one turn on.
    const double product = static_cast<double>(angle) * static_cast<double>(kAngleToByte);
    if (!std::isfinite(product))
        return 0;
    const double wrapped = std::fmod(std::trunc(product), 256.0);
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(wrapped) & 0xFF);
}

// The three bytes go out highest first inside their own object tags, and ReadPosition reassembles
// them in that order.
bool WritePosition(Serializer& s, float v)
{
    const std::uint32_t n = PositionBits(v);
    return s.WriteTypeTag(Serializer::TAG_OBJECT_BEGIN) && s.WriteUInt8(std::uint8_t(n >> 16)) &&
           s.WriteUInt8(std::uint8_t(n >> 8)) && s.WriteUInt8(std::uint8_t(n)) &&
           s.WriteTypeTag(Serializer::TAG_OBJECT_END);
}

bool ReadPosition(Serializer& s, float& v)
{
    std::uint8_t b[3] = {};
    if (!s.ReadTypeTag(Serializer::TAG_OBJECT_BEGIN) || !s.ReadUInt8(b[0]) || !s.ReadUInt8(b[1]) ||
        !s.ReadUInt8(b[2]) || !s.ReadTypeTag(Serializer::TAG_OBJECT_END))
        return false;
    v = static_cast<float>((std::uint32_t(b[0]) << 16 | std::uint32_t(b[1]) << 8 | b[2]) / 256.0);
    return true;
}

}  // namespace

bool MovementUpdate::Serialize(Serializer& s) const
{
    // Only format 0 has a layout here; any other value fails on both the writing and the reading
    // side.
    if (!s.WriteUInt8(format) || format != 0)
        return false;
    // Direction 5 with jump 1 and extra 0 packs to 0x45. Bits 3 to 5 stay zero, and Unserialize
    // ignores them.
    const std::uint8_t flags =
        std::uint8_t((extra & 1) << 7 | (jump & 1) << 6 | (direction & 7));
    return WritePosition(s, x) && WritePosition(s, y) && WritePosition(s, z) &&
           s.WriteTypeTag(Serializer::TAG_OBJECT_BEGIN) && s.WriteUInt8(AngleByte(yaw)) &&
           s.WriteUInt8(AngleByte(pitch)) && s.WriteTypeTag(Serializer::TAG_OBJECT_END) && s.WriteUInt8(speed) &&
           s.WriteUInt8(flags);
}

bool MovementUpdate::Unserialize(Serializer& s)
{
    std::uint8_t yawByte = 0, pitchByte = 0, flags = 0;
    if (!s.ReadUInt8(format) || format != 0)
        return false;
    // Position and speed are read straight into the members, so a failure part way leaves a mix of
    // old and new values; use the update only when true is returned.
    if (!ReadPosition(s, x) || !ReadPosition(s, y) || !ReadPosition(s, z) ||
        !s.ReadTypeTag(Serializer::TAG_OBJECT_BEGIN) || !s.ReadUInt8(yawByte) || !s.ReadUInt8(pitchByte) ||
        !s.ReadTypeTag(Serializer::TAG_OBJECT_END) || !s.ReadUInt8(speed) || !s.ReadUInt8(flags))
        return false;
    // Angles come back from 0 to about 6.26 and are never negative, whatever sign was sent.
    yaw = yawByte * kByteToAngle;
    pitch = pitchByte * kByteToAngle;
    direction = flags & 7;
    jump = (flags >> 6) & 1;
    extra = (flags >> 7) & 1;
    return true;
}

bool MethodCallEntry::Serialize(Serializer& s) const
{
    // A nonzero id wins over a name when both are set. With neither, the call could not be
    // identified, so nothing is written.
    const bool byId = methodId != 0;
    if (!byId && methodName.empty())
        return false;
    return s.WriteTypeTag(Serializer::TAG_OBJECT_BEGIN) && s.WriteUInt64(entityId) && s.WriteBool(byId) &&
           (byId ? s.WriteUInt32(methodId) : s.WriteString(methodName)) && s.WriteBuffer(arguments) &&
           s.WriteUInt32(flags) && s.WriteTypeTag(Serializer::TAG_OBJECT_END);
}

bool MethodCallEntry::Unserialize(Serializer& s)
{
    bool byId = false;
    if (!s.ReadTypeTag(Serializer::TAG_OBJECT_BEGIN) || !s.ReadUInt64(entityId) || !s.ReadBool(byId))
        return false;
    // The form that did not arrive is reset, because Serialize chooses by methodId: an old id left
    // beside a new name would send the wrong call.
    if (byId) {
        methodName.clear();
        if (!s.ReadUInt32(methodId))
            return false;
    } else {
        methodId = 0;
        if (!s.ReadString(methodName))
            return false;
    }
    return s.ReadBuffer(arguments) && s.ReadUInt32(flags) && s.ReadTypeTag(Serializer::TAG_OBJECT_END);
}

// --- classes --------------------------------------------------------------

const MessageDescriptor GameLoginMessage::kDescriptor = {1, 1, 2, MESSAGE_HAS_SUBTYPE, 0x45367BF4, &Create};
// The fields are type, lowest and highest subtype, flags, stamp and creator. Type numbers must
// stay unique, as registering a second descriptor with the same type displaces the first.
const MessageDescriptor GameLoginResultMessage::kDescriptor = {2, 1, 4, MESSAGE_HAS_SUBTYPE, 0x45367BF4, &Create};
const MessageDescriptor ClientMovementMessage::kDescriptor = {3, 0, 0, 0, 0x4329C93D, &Create};
const MessageDescriptor MoveObjectMessage::kDescriptor = {4, 1, 3, MESSAGE_HAS_SUBTYPE, 0x4329C940, &Create};
const MessageDescriptor MovementChannelMessage::kDescriptor = {5, 0, 0, 0, 0x419D1FE5, &Create};
const MessageDescriptor CallServerMethodMessage::kDescriptor = {6, 1, 8, MESSAGE_HAS_SUBTYPE, 0x43CEB601, &Create};
const MessageDescriptor ServerMethodCallMessage::kDescriptor = {7, 1, 4, MESSAGE_HAS_SUBTYPE, 0x419D1FE5, &Create};
const MessageDescriptor ServerMethodCallBatchMessage::kDescriptor = {8, 0, 0, 0, 0x419D1FE5, &Create};

bool GameLoginMessage::Serialize(Serializer& s) const
{
    // Both subtypes share one layout, so the subtype byte alone tells them apart.
    if (GetSubtype() != 1 && GetSubtype() != 2)
        return false;
    return s.WriteUInt32(firstValue) && s.WriteUInt32(secondValue) && s.WriteString(version);
}

bool GameLoginMessage::Unserialize(Serializer& s)
{
    if (GetSubtype() != 1 && GetSubtype() != 2)
        return false;
    return s.ReadUInt32(firstValue) && s.ReadUInt32(secondValue) && s.ReadString(version);
}

namespace {

bool WriteAddressValue(Serializer& s, const SocketAddress& a)
{
    return s.WriteTypeTag(Serializer::TAG_OBJECT_BEGIN) && WriteSocketAddress(a, s) &&
           s.WriteTypeTag(Serializer::TAG_OBJECT_END);
}

bool ReadAddressValue(Serializer& s, SocketAddress& a)
{
    return s.ReadTypeTag(Serializer::TAG_OBJECT_BEGIN) && ReadSocketAddress(s, a) &&
           s.ReadTypeTag(Serializer::TAG_OBJECT_END);
}

}  // namespace

bool GameLoginResultMessage::Serialize(Serializer& s) const
{
    // Only the fields of the current subtype travel: FAILED sends reason and text, SUCCESS sends
    // firstValue, thirdValue and text. The rest are not sent, and a read leaves them as they were.
    switch (GetSubtype()) {
    case HANDOFF:
        return s.WriteUInt32(firstValue) && s.WriteUInt32(secondValue) && WriteAddressValue(s, address) &&
               s.WriteString(text);
    case HANDOFF_FAILED:
    case FAILED: return s.WriteUInt32(reason) && s.WriteString(text);
    case SUCCESS: return s.WriteUInt32(firstValue) && s.WriteUInt32(thirdValue) && s.WriteString(text);
    default: return false;
    }
}

bool GameLoginResultMessage::Unserialize(Serializer& s)
{
    switch (GetSubtype()) {
    case HANDOFF:
        return s.ReadUInt32(firstValue) && s.ReadUInt32(secondValue) && ReadAddressValue(s, address) &&
               s.ReadString(text);
    case HANDOFF_FAILED:
    case FAILED: return s.ReadUInt32(reason) && s.ReadString(text);
    case SUCCESS: return s.ReadUInt32(firstValue) && s.ReadUInt32(thirdValue) && s.ReadString(text);
    default: return false;
    }
}

bool ClientMovementMessage::Serialize(Serializer& s) const
{
    return s.WriteUInt8(correctionStamp) && movement.Serialize(s);
}

bool ClientMovementMessage::Unserialize(Serializer& s) { return s.ReadUInt8(correctionStamp) && movement.Unserialize(s); }

bool MoveObjectMessage::Serialize(Serializer& s) const
{
    // BOUND_CHANNEL and CORRECTION carry no entity id, so the receiver has to know the entity by
    // other means.
    switch (GetSubtype()) {
    case BOUND_CHANNEL: return movement.Serialize(s);
    case BY_ID: return s.WriteUInt64(entityId) && movement.Serialize(s);
    case CORRECTION: return s.WriteUInt8(correctionStamp) && movement.Serialize(s);
    default: return false;
    }
}

bool MoveObjectMessage::Unserialize(Serializer& s)
{
    switch (GetSubtype()) {
    case BOUND_CHANNEL: return movement.Unserialize(s);
    case BY_ID: return s.ReadUInt64(entityId) && movement.Unserialize(s);
    case CORRECTION: return s.ReadUInt8(correctionStamp) && movement.Unserialize(s);
    default: return false;
    }
}

// The channel goes first although it is declared after the id; the wire order is set here and in
// Unserialize, not by the class.
bool MovementChannelMessage::Serialize(Serializer& s) const { return s.WriteUInt8(channel) && s.WriteUInt64(entityId); }
bool MovementChannelMessage::Unserialize(Serializer& s) { return s.ReadUInt8(channel) && s.ReadUInt64(entityId); }

bool CallServerMethodMessage::Serialize(Serializer& s) const
{
    const std::uint8_t t = GetSubtype();
    if (t < 1 || t > 8)
        return false;
    // Odd subtypes identify the method by id and even ones by name, so 3 sends methodId and 4
    // sends methodName.
    return ((t & 1) ? s.WriteUInt32(methodId) : s.WriteString(methodName)) && s.WriteBuffer(arguments);
}

bool CallServerMethodMessage::Unserialize(Serializer& s)
{
    const std::uint8_t t = GetSubtype();
    if (t < 1 || t > 8)
        return false;
    return ((t & 1) ? s.ReadUInt32(methodId) : s.ReadString(methodName)) && s.ReadBuffer(arguments);
}

bool ServerMethodCallMessage::Serialize(Serializer& s) const
{
    const std::uint8_t t = GetSubtype();
    if (t < 1 || t > 4)
        return false;
    // The low bit again picks id or name, while subtypes 3 and 4 also append flags: 2 is name
    // without flags, 3 is id with flags.
    return s.WriteUInt64(entityId) && ((t & 1) ? s.WriteUInt32(methodId) : s.WriteString(methodName)) &&
           s.WriteBuffer(arguments) && (t < 3 || s.WriteUInt32(flags));
}

bool ServerMethodCallMessage::Unserialize(Serializer& s)
{
    const std::uint8_t t = GetSubtype();
    if (t < 1 || t > 4)
        return false;
    // Subtypes 1 and 2 carry no flags, so a reused message would otherwise keep those of an
    // earlier call.
    flags = 0;
    return s.ReadUInt64(entityId) && ((t & 1) ? s.ReadUInt32(methodId) : s.ReadString(methodName)) &&
           s.ReadBuffer(arguments) && (t < 3 || s.ReadUInt32(flags));
}

bool ServerMethodCallBatchMessage::Serialize(Serializer& s) const
{
    // The size is checked before it is narrowed to 32 bits, so the cast cannot drop high bits.
    if (calls.size() > Serializer::kMaxCount)
        return false;
    if (!s.WriteTypeTag(Serializer::TAG_VECTOR_BEGIN) || !s.WriteCount(static_cast<std::uint32_t>(calls.size())))
        return false;
    for (const MethodCallEntry& e : calls)
        if (!e.Serialize(s))
            return false;
    return s.WriteTypeTag(Serializer::TAG_VECTOR_END);
}

bool ServerMethodCallBatchMessage::Unserialize(Serializer& s)
{
    calls.clear();
    std::uint32_t count = 0;
    if (!s.ReadTypeTag(Serializer::TAG_VECTOR_BEGIN) || !s.ReadCount(count) || count > kMaxCalls)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries arrive one at a time, so a stated count costs nothing
        // until its entries are really there.
        calls.emplace_back();
        // A failed entry stays in the vector, partly filled, so the calls are usable only after a
        // true result.
        if (!calls.back().Unserialize(s))
            return false;
    }
    return s.ReadTypeTag(Serializer::TAG_VECTOR_END);
}

// --- registry -------------------------------------------------------------

void MessageTypeRegistry::Register(const MessageDescriptor& descriptor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the address is kept, so a descriptor must outlive the registry; messages also point to
    // theirs.
    m_types[descriptor.type] = &descriptor;
}

Message* MessageTypeRegistry::Create(std::uint16_t type) const
{
    const MessageDescriptor* d = nullptr;
    {
        // The lock covers just the lookup. The creator runs after it is released, so allocation
        // does not hold up other threads using the registry.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_types.find(type);
        if (it != m_types.end())
            d = it->second;
    }
    if (!d || !d->create)
        return nullptr;
    Message* m = d->create();
    // Guards against a descriptor whose creator builds a class of another type; the wrong object
    // is freed and the caller gets null. Otherwise the caller owns the returned message.
    if (m && m->GetType() != type) {
        delete m;
        return nullptr;
    }
    return m;
}

}  // namespace Morvane
