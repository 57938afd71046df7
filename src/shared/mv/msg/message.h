#pragma once
// Game messages: typed records with a 16-bit type, an optional subtype and
// fields per subtype, written through the tagged serializer. Every message is
// allocated from the "Message" heap.
#include "shared/mv/net/socketaddress.h"
#include "shared/mv/serialize/databuffer.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

class memNamedHeap;

namespace Morvane {

class Message;
class Serializer;

enum : std::uint32_t {
    MESSAGE_LOCAL = 0x1,       // between the network manager's threads only
    MESSAGE_HAS_SUBTYPE = 0x2,
    MESSAGE_COMPRESSED = 0x4,  // body compressed when packed
};

struct MessageDescriptor {
    std::uint16_t type;
    std::uint8_t lowestSubtype;
    std::uint8_t highestSubtype;
    std::uint32_t flags;
    std::uint32_t stamp;  // identifies the class definition's version
    Message* (*create)();
};

// The "Message" heap (16384 bytes to start), made once on first use.
memNamedHeap& GetMessagePool();

class Message
{
public:
    Message(const MessageDescriptor& descriptor, std::uint8_t subtype);
    virtual ~Message() = default;
    virtual Message* Clone() const = 0;
    virtual void Clear() {}
    virtual bool Serialize(Serializer& serializer) const = 0;
    virtual bool Unserialize(Serializer& serializer) = 0;

    const MessageDescriptor& GetDescriptor() const { return *m_descriptor; }
    std::uint16_t GetType() const { return m_descriptor->type; }
    std::uint8_t GetSubtype() const { return m_subtype; }
    // Any value: readers store the subtype byte as it came.
    void SetRawSubtype(std::uint8_t subtype) { m_subtype = subtype; }

    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t bytes);
    static void operator delete(void* block) noexcept;

protected:
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;

private:
    const MessageDescriptor* m_descriptor;
    std::uint8_t m_subtype;
};

// The message as one serializer value: compound marks (unless bare), the
// subtype when the class has one, the fields.
bool WriteMessage(Serializer& serializer, const Message& message, bool bare);
bool ReadMessage(Serializer& serializer, Message& message, bool bare);

// Movement of one entity, packed into 12 bytes of values.
struct MovementUpdate {
    std::uint8_t format = 0;
    float x = 0, y = 0, z = 0;
    std::uint8_t direction = 0;  // bits 0-2 travel
    std::uint8_t speed = 0;
    std::uint8_t jump = 0;   // bit 0 travels
    std::uint8_t extra = 0;  // bit 0 travels
    float yaw = 0, pitch = 0;

    bool Serialize(Serializer& serializer) const;
    bool Unserialize(Serializer& serializer);
};

// Radians to the wire's angle byte and back (128/pi and pi/128 as floats).
inline constexpr float kAngleToByte = 40.743664f;
inline constexpr float kByteToAngle = 0.024543693f;

struct MethodCallEntry {
    std::uint64_t entityId = 0;
    std::uint32_t methodId = 0;  // 0: called by name
    std::string methodName;
    DataBuffer arguments;
    std::uint32_t flags = 0;

    bool Serialize(Serializer& serializer) const;
    bool Unserialize(Serializer& serializer);
};

// Each class: its descriptor as a static member and a creator.
#define MV_MESSAGE_CLASS(Name)                                                     \
public:                                                                            \
    static const MessageDescriptor kDescriptor;                                    \
    explicit Name(std::uint8_t subtype = 0) : Message(kDescriptor, subtype) {}     \
    static Message* Create() { return new (std::nothrow) Name(); }                 \
    Message* Clone() const override { return new (std::nothrow) Name(*this); }     \
    bool Serialize(Serializer& serializer) const override;                         \
    bool Unserialize(Serializer& serializer) override;

class GameLoginMessage : public Message
{
    MV_MESSAGE_CLASS(GameLoginMessage)
    std::uint32_t firstValue = 0;
    std::uint32_t secondValue = 0;
    std::string version;
};

class GameLoginResultMessage : public Message
{
    MV_MESSAGE_CLASS(GameLoginResultMessage)
    enum : std::uint8_t { HANDOFF = 1, HANDOFF_FAILED = 2, SUCCESS = 3, FAILED = 4 };
    std::uint32_t firstValue = 0;
    std::uint32_t secondValue = 0;
    SocketAddress address;
    std::uint32_t reason = 0;
    std::string text;
    std::uint32_t thirdValue = 0;
};

class ClientMovementMessage : public Message
{
    MV_MESSAGE_CLASS(ClientMovementMessage)
    MovementUpdate movement;
    std::uint8_t correctionStamp = 0;
};

class MoveObjectMessage : public Message
{
    MV_MESSAGE_CLASS(MoveObjectMessage)
    enum : std::uint8_t { BOUND_CHANNEL = 1, BY_ID = 2, CORRECTION = 3 };
    std::uint64_t entityId = 0;
    MovementUpdate movement;
    std::uint8_t correctionStamp = 0;
};

class MovementChannelMessage : public Message
{
    MV_MESSAGE_CLASS(MovementChannelMessage)
    std::uint64_t entityId = 0;
    std::uint8_t channel = 0;
};

class CallServerMethodMessage : public Message
{
    MV_MESSAGE_CLASS(CallServerMethodMessage)
    void Clear() override { methodId = 0; }
    std::uint32_t methodId = 0;
    std::string methodName;
    DataBuffer arguments;
};

class ServerMethodCallMessage : public Message
{
    MV_MESSAGE_CLASS(ServerMethodCallMessage)
    std::uint64_t entityId = 0;
    std::uint32_t methodId = 0;
    std::string methodName;
    DataBuffer arguments;
    std::uint32_t flags = 0;
};

class ServerMethodCallBatchMessage : public Message
{
    MV_MESSAGE_CLASS(ServerMethodCallBatchMessage)
    // An entry takes a dozen bytes on the wire and far more in memory: a
    // batch stating more calls than this is refused before any is read.
    static constexpr std::uint32_t kMaxCalls = 16384;
    std::vector<MethodCallEntry> calls;
};

#undef MV_MESSAGE_CLASS

// Creates empty messages by type; each network manager owns one.
class MessageTypeRegistry
{
public:
    MessageTypeRegistry() : m_types(100) {}
    // Replaces an earlier descriptor of the same type.
    void Register(const MessageDescriptor& descriptor);
    // Null for an unknown type or a failed allocation.
    Message* Create(std::uint16_t type) const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint16_t, const MessageDescriptor*> m_types;
};

}  // namespace Morvane
