#pragma once
// The game message format on the wire: a checksummed header, the body (an
// inner serializer frame, optionally compressed) and a packing-method byte,
// all inside an outer frame.
#include <cstdint>
#include <vector>

namespace Morvane {

class DataBuffer;
class Message;
class MessageTypeRegistry;

struct MessageHeader {
    std::uint8_t format = 0;
    std::uint8_t checksum = 0;
    std::uint16_t type = 0;
    std::uint32_t length = 0;
    std::uint8_t subtype = 0;
    std::uint16_t extra16 = 0;
    std::uint32_t extra32 = 0;

    // Format byte for the type, length and subtype.
    static std::uint8_t FormatFor(std::uint16_t type, std::uint32_t length, std::uint8_t subtype);
    // Never 0 (0 becomes 0x51).
    static std::uint8_t ChecksumFor(std::uint16_t type, std::uint32_t length, std::uint8_t subtype,
                                    std::uint16_t extra16, std::uint32_t extra32);
};

enum PackingMethod : std::uint8_t {
    PACK_HEADER_UNTAGGED = 1,
    PACK_HEADER_TAGGED = 2,  // what the client sends
    PACK_BODY_FIRST_UNTAGGED = 3,
    PACK_BODY_FIRST_TAGGED = 4,
    PACK_COMPRESSED = 0x80,
};

// Largest decompressed body a packed message may state.
inline constexpr std::uint32_t kMaxUnpackedBody = 16u << 20;

namespace MessageUtil {

// Replaces out's contents by the packed message; out is unchanged on failure.
bool PackMessage(const Message& message, DataBuffer& out, std::uint8_t method, MessageHeader* headerOut = nullptr);
// Reads in's unread bytes without consuming them; on success *message is a
// new message the caller deletes. The method comes out without bit 7.
bool UnpackMessage(const DataBuffer& in, const MessageTypeRegistry& registry, Message** message,
                   MessageHeader* headerOut = nullptr, std::uint8_t* methodOut = nullptr);

}  // namespace MessageUtil

class MessageStatistics
{
public:
    struct Direction {
        std::uint32_t count = 0;
        std::uint32_t totalBytes = 0;
        std::uint32_t smallest = 0;
        std::uint32_t largest = 0;
        std::uint32_t perSubtype[256] = {};
    };
    struct Entry {
        std::uint16_t type = 0;
        Direction sent;
        Direction received;
    };

    void RecordSent(std::uint16_t type, std::uint8_t subtype, std::uint32_t size);
    void RecordReceived(std::uint16_t type, std::uint8_t subtype, std::uint32_t size);
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    Entry& Find(std::uint16_t type);
    std::vector<Entry> m_entries;
};

// Prints the statistics to the debugger output.
void DumpMessageStatistics(const MessageStatistics& statistics, bool withSubtypes);

}  // namespace Morvane
