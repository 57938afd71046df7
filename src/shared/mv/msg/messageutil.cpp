/*
 * Turns a message into wire bytes and back, and keeps traffic counts per message type. Packing
 * serializes the message into an inner frame, compresses it if its descriptor asks for that,
 * derives a header from the result, frames both and appends the method byte. Unpacking starts from
 * that last byte, since it tells whether header or body comes first, then checks the header
 * against itself and the body before it decompresses or creates anything. The statistics stand
 * apart: neither direction records here, so callers have to do it.
 */
#include "shared/mv/msg/messageutil.h"

#include "shared/mv/msg/message.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include "compat/win32/debugoutput.h"

#include <cstring>
#include <memory>

namespace Morvane {

namespace {

const char kSource[] = "src/shared/mv/msg/messageutil";

bool Fail(const char* function, int line, const char* text)
{
    ReportErrorOrAbort(LEVEL_ERROR, function, text, kSource, line);
    return false;
}

// The format byte comes first because its bits tell the reader which fields follow and how wide
// they are. Any change here needs the same change in ReadHeader.
bool WriteHeader(Serializer& s, const MessageHeader& h)
{
    // ChecksumFor never yields 0 and FormatFor sets at least two bits, so a zero in either field
    // means the header was not filled in.
    if (h.format == 0 || h.checksum == 0)
        return false;
    bool ok = s.WriteUInt8(h.format);
    // Of the bits for one field the lowest wins. With neither bit set the type is not written and
    // reads back as 0.
    if (h.format & 0x01)
        ok = ok && s.WriteUInt8(static_cast<std::uint8_t>(h.type));
    else if (h.format & 0x02)
        ok = ok && s.WriteUInt16(h.type);
    if (h.format & 0x04)
        ok = ok && s.WriteUInt8(static_cast<std::uint8_t>(h.length));
    else if (h.format & 0x08)
        ok = ok && s.WriteUInt16(static_cast<std::uint16_t>(h.length));
    else if (h.format & 0x10)
        ok = ok && s.WriteUInt32(h.length);
    if (h.format & 0x20)
        ok = ok && s.WriteUInt8(h.subtype);
    if (h.format & 0x40)
        ok = ok && s.WriteUInt16(h.extra16);
    if (h.format & 0x80)
        ok = ok && s.WriteUInt32(h.extra32);
    return ok && s.WriteUInt8(h.checksum);
}

bool ReadHeader(Serializer& s, MessageHeader& h)
{
    // Fields whose bits are clear are not on the wire, so they must be 0 here and not left over
    // from an earlier use; the checksum is computed over them too.
    h = MessageHeader{};
    if (!s.ReadUInt8(h.format))
        return false;
    bool ok = true;
    if (h.format & 0x01) {
        std::uint8_t t = 0;
        ok = s.ReadUInt8(t);
        h.type = t;
    } else if (h.format & 0x02) {
        ok = s.ReadUInt16(h.type);
    }
    // Testing ok first stops the chain at the first short read, so no later field is taken from
    // the wrong place.
    if (ok && (h.format & 0x04)) {
        std::uint8_t n = 0;
        ok = s.ReadUInt8(n);
        h.length = n;
    } else if (ok && (h.format & 0x08)) {
        std::uint16_t n = 0;
        ok = s.ReadUInt16(n);
        h.length = n;
    } else if (ok && (h.format & 0x10)) {
        ok = s.ReadUInt32(h.length);
    }
    if (ok && (h.format & 0x20))
        ok = s.ReadUInt8(h.subtype);
    if (ok && (h.format & 0x40))
        ok = s.ReadUInt16(h.extra16);
    if (ok && (h.format & 0x80))
        ok = s.ReadUInt32(h.extra32);
    return ok && s.ReadUInt8(h.checksum);
}

bool BodyTagged(std::uint8_t method) { return method == PACK_HEADER_TAGGED || method == PACK_BODY_FIRST_TAGGED; }
// Works on a method without the compression bit and already checked to be 1 to 4; 0x81 would
// wrongly count as body first.
bool BodyFirst(std::uint8_t method) { return method >= PACK_BODY_FIRST_UNTAGGED; }

// The stated length of a codec-1 body, refused above the cap before anything
// is allocated for it.
bool CompressedBodyFits(const DataBuffer& body)
{
    // Byte 0 is the codec and bytes 1 to 4 the stated length, hence the minimum of 5. A length of
    // exactly 16777216 still passes.
    if (body.GetLength() >= 5 && body.PeekByte(0) == 1) {
        std::uint32_t stated = 0;
        std::memcpy(&stated, body.GetData() + 1, 4);
        return stated <= kMaxUnpackedBody;
    }
    return true;
}

}  // namespace

// Picks the narrowest width for each field. Type 300, length 70000 and subtype 5 give 0x02 | 0x10
// | 0x20 = 0x32. Bits 0x40 and 0x80 are not set here, so a header with this format carries no
// extra fields.
std::uint8_t MessageHeader::FormatFor(std::uint16_t type, std::uint32_t length, std::uint8_t subtype)
{
    return std::uint8_t((type < 256 ? 0x01 : 0x02) | (length < 256 ? 0x04 : length < 65536 ? 0x08 : 0x10) |
                        (subtype != 0 ? 0x20 : 0));
}

std::uint8_t MessageHeader::ChecksumFor(std::uint16_t type, std::uint32_t length, std::uint8_t subtype,
                                        std::uint16_t extra16, std::uint32_t extra32)
{
    // Covers the header fields, not the body's bytes. Type 1 and length 10 with the rest 0 give 11
    // ^ 0xFFFFFFFF = 0xFFFFFFF4, whose four bytes fold to 0x0B.
    const std::uint32_t v = (std::uint32_t(type) * (std::uint32_t(subtype) + 1) + length + subtype) ^
                            ~std::uint32_t(extra16) ^ extra32;
    const std::uint8_t c = std::uint8_t(v ^ (v >> 8) ^ (v >> 16) ^ (v >> 24));
    return c == 0 ? 0x51 : c;
}

namespace MessageUtil {

bool PackMessage(const Message& message, DataBuffer& out, std::uint8_t method, MessageHeader* headerOut)
{
    static const char kFunction[] = "Morvane::MessageUtil::PackMessage";
    char text[kFormatTextSize];
    // The caller passes the bare method; the compression bit is added at the end from the
    // descriptor's flags.
    if (method < 1 || method > 4)
        return Fail(kFunction, __LINE__, "invalid packing method");

    std::unique_ptr<DataBuffer> body;
    {
        Serializer s;
        SerializerOutBuffer stream;
        bool ok = s.BeginWrite(&stream, BodyTagged(method) ? Serializer::kTagged : 0, 0) &&
                  WriteMessage(s, message, false) && s.EndWrite();
        // Taken before ok is tested, so that the buffer has an owner on the failure path as well.
        body.reset(stream.TakeBuffer());
        if (!ok || !body)
            return Fail(kFunction, __LINE__, FormatText(text, "could not serialize message (type %u)",
                                                         unsigned(message.GetType())));
    }
    const bool compressed = (message.GetDescriptor().flags & MESSAGE_COMPRESSED) != 0;
    // Must come before the header is filled in: h.length is the size of the body as sent, which
    // the receiver compares before it decompresses.
    if (compressed && !body->Compress())
        return Fail(kFunction, __LINE__, "could not compress msgbuf");

    MessageHeader h;
    h.type = message.GetType();
    h.subtype = message.GetSubtype();
    h.length = body->GetLength();
    h.format = MessageHeader::FormatFor(h.type, h.length, h.subtype);
    h.checksum = MessageHeader::ChecksumFor(h.type, h.length, h.subtype, h.extra16, h.extra32);

    Serializer s;
    SerializerOutBuffer stream;
    bool ok = s.BeginWrite(&stream, 0, 0);
    if (BodyFirst(method))
        ok = ok && s.WriteBuffer(*body) && WriteHeader(s, h);
    else
        ok = ok && WriteHeader(s, h) && s.WriteBuffer(*body);
    ok = ok && s.EndWrite();
    std::unique_ptr<DataBuffer> packed(stream.TakeBuffer());
    // The method byte goes after the closed outer frame, so the receiver can read it without
    // decoding the frame whose order it describes.
    if (!ok || !packed || !packed->AppendByte(std::uint8_t(method | (compressed ? PACK_COMPRESSED : 0))))
        return Fail(kFunction, __LINE__, "could not serialize header+msgbuf");
    out.Swap(*packed);
    if (headerOut)
        *headerOut = h;
    return true;
}

bool UnpackMessage(const DataBuffer& in, const MessageTypeRegistry& registry, Message** message,
                   MessageHeader* headerOut, std::uint8_t* methodOut)
{
    static const char kFunction[] = "Morvane::MessageUtil::UnpackMessage";
    char text[kFormatTextSize];
    // Cleared first, so each failure below leaves the caller with a null pointer.
    if (message)
        *message = nullptr;
    const std::uint32_t n = in.GetLength();
    if (n == 0)
        return Fail(kFunction, __LINE__, "empty input buffer");
    const std::uint8_t methodByte = in.PeekByte(n - 1);
    const bool compressed = (methodByte & PACK_COMPRESSED) != 0;
    // Strips the compression bit: 0x82 is method 2 with a compressed body.
    const std::uint8_t method = methodByte & 0x7F;
    if (method < 1 || method > 4)
        return Fail(kFunction, __LINE__, "invalid packing method");

    MessageHeader h;
    DataBuffer body;
    {
        Serializer s;
        // The frame ends before the method byte, hence n - 1.
        SerializerInBuffer stream(in.GetData(), n - 1);
        bool ok = s.BeginRead(&stream, 0, 0);
        if (BodyFirst(method))
            ok = ok && s.ReadBuffer(body) && ReadHeader(s, h);
        else
            ok = ok && ReadHeader(s, h) && s.ReadBuffer(body);
        ok = ok && s.EndRead();
        if (!ok)
            return Fail(kFunction, __LINE__, "could not unserialize header+msgbuf");
    }
    // The type and length are used further down, so they are verified before anything depends on
    // them.
    if (MessageHeader::ChecksumFor(h.type, h.length, h.subtype, h.extra16, h.extra32) != h.checksum)
        return Fail(kFunction, __LINE__, "message header checksum mismatch");
    // Compares the size before decompression, matching what PackMessage stored.
    if (h.length != body.GetLength())
        return Fail(kFunction, __LINE__, "message buffer size mismatch");
    if (compressed && (!CompressedBodyFits(body) || !body.Decompress()))
        return Fail(kFunction, __LINE__, FormatText(text, "could not uncompress msgbuf (type %u)", unsigned(h.type)));

    std::unique_ptr<Message> m(registry.Create(h.type));
    if (!m)
        return Fail(kFunction, __LINE__, FormatText(text, "could not create message (type %u)", unsigned(h.type)));
    {
        Serializer s;
        SerializerInBuffer stream(body);
        const bool ok = s.BeginRead(&stream, 0, 0) && ReadMessage(s, *m, false) && s.EndRead();
        if (!ok)
            return Fail(kFunction, __LINE__,
                        FormatText(text, "could not unserialize message (type %u)", unsigned(h.type)));
    }
    // The subtype is known only once the body has been read into the message, so this check comes
    // last.
    if (m->GetSubtype() != h.subtype)
        return Fail(kFunction, __LINE__, "message subtype mismatch");
    if (headerOut)
        *headerOut = h;
    if (methodOut)
        *methodOut = method;
    // Ownership passes to the caller only here. With a null message pointer the object is deleted
    // on return and the call just validates the input.
    if (message)
        *message = m.release();
    return true;
}

}  // namespace MessageUtil

// Adds an entry for a type not seen before. That can move the vector's storage, so the reference
// holds only until the next call that adds one.
MessageStatistics::Entry& MessageStatistics::Find(std::uint16_t type)
{
    for (Entry& e : m_entries)
        if (e.type == type)
            return e;
    m_entries.emplace_back();
    m_entries.back().type = type;
    return m_entries.back();
}

namespace {

void Record(MessageStatistics::Direction& d, std::uint8_t subtype, std::uint32_t size)
{
    // Smallest starts at 0, so without the count test no size could ever go below it. The count
    // must therefore be raised after both comparisons.
    if (d.count == 0 || size < d.smallest)
        d.smallest = size;
    if (d.count == 0 || size > d.largest)
        d.largest = size;
    ++d.count;
    d.totalBytes += size;
    ++d.perSubtype[subtype];
}

void Dump(const MessageStatistics::Direction& d, const char* title, const char* perSubtype, bool withSubtypes)
{
    // Also keeps the average below from dividing by zero.
    if (d.count == 0)
        return;
    char text[kFormatTextSize];
    OutputDebugStringA(FormatText(text, "  %s: %u  totalBytes=%u  min/max=%u/%u  avg=%u\n", title, d.count,
                                  d.totalBytes, d.smallest, d.largest, d.totalBytes / d.count));
    if (!withSubtypes)
        return;
    // Starts at 1: messages with subtype 0 appear in the totals but get no line of their own.
    for (unsigned t = 1; t < 256; ++t)
        if (d.perSubtype[t])
            OutputDebugStringA(FormatText(text, "    Subtype=%u  %s=%u\n", t, perSubtype, d.perSubtype[t]));
}

}  // namespace

void MessageStatistics::RecordSent(std::uint16_t type, std::uint8_t subtype, std::uint32_t size)
{
    Record(Find(type).sent, subtype, size);
}

void MessageStatistics::RecordReceived(std::uint16_t type, std::uint8_t subtype, std::uint32_t size)
{
    Record(Find(type).received, subtype, size);
}

void DumpMessageStatistics(const MessageStatistics& statistics, bool withSubtypes)
{
    char text[kFormatTextSize];
    // Types come out in the order in which they were first recorded, not sorted.
    for (const MessageStatistics::Entry& e : statistics.Entries()) {
        OutputDebugStringA(FormatText(text, "Message type=%u:\n", unsigned(e.type)));
        Dump(e.sent, "Sent", "sent", withSubtypes);
        Dump(e.received, "Recv", "recv", withSubtypes);
    }
}

}  // namespace Morvane
