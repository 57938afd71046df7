/*
 * Turns messages into bytes and back through stoChunkWriter and stoChunkReader, and manages the
 * attachment a message owns. Send has Serialize run the message's Write into memory, copies the
 * result to a temporary msgBuffer and hands that to the session. The string and block helpers fix
 * the stream formats, each writer matched by the reader that undoes it. msgFieldWriter and
 * msgFieldReader take the same argument types, so one field list can run through either, and its
 * order is then the byte layout.
 */
#include "vorrak/msg/msgMessage.h"

#include "../net/netReport.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/net/netSessionBase.h"

#include <vector>

namespace {
const char* const kSource = "msg/msgMessage";
}

msgMessage::~msgMessage()
{
    delete m_attachment;
}

msgAttachment* msgMessage::ReleaseAttachment()
{
    msgAttachment* attachment = m_attachment;
    m_attachment = nullptr;
    return attachment;
}

// Takes ownership and deletes the attachment held before. Setting the one already held must not
// delete it, or m_attachment would dangle.
void msgMessage::SetAttachment(msgAttachment* attachment)
{
    if (attachment != m_attachment)
        delete m_attachment;
    m_attachment = attachment;
}

void msgMessage::Serialize(msgBuffer& out)
{
    stoFileMemory memory(1024);
    {
        // The inner scope ends the writer before the memory's data and length are read, so
        // anything it completes on destruction is included.
        stoChunkWriter writer(&memory, stoChunkBinary, false, true);
        Write(writer);
    }
    out.Write(memory.GetData(), uint32_t(memory.GetLength()));
}

int msgMessage::Send(netSessionBase& session, int option)
{
    msgBuffer bytes;
    Serialize(bytes);
    return session.Send(bytes, option);
}

// A zero byte ends the text in the stream, so one inside the text cuts it there. Results are
// or-ed, so writing goes on after a failure and the answer still shows it.
int msgMessage::WriteString(stoChunkWriter& writer, const std::string& text)
{
    int result = 0;
    for (char c : text) {
        if (c == 0)
            break;
        uint8_t b = uint8_t(c);
        result |= writer.WriteByte(&b);
    }
    uint8_t zero = 0;
    return result | writer.WriteByte(&zero);
}

// The end of the stream ends the text just as a zero byte does, and both answer 0.
int msgMessage::ReadString(stoChunkReader& reader, std::string& text)
{
    text.clear();
    uint8_t b = 0;
    while (reader.ReadByte(&b) == 0 && b != 0)
        text.push_back(char(b));
    return 0;
}

int msgMessage::WriteWideString(stoChunkWriter& writer, const wchar_t* text)
{
    int result = 0;
    for (const wchar_t* p = text; p && *p; ++p) {
        uint32_t c = uint32_t(*p);
        uint16_t units[2];
        int n = 1;
        // Characters above 0xFFFF become a UTF-16 surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // which gives 0xD83D and 0xDE00.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            c -= 0x10000;
            units[0] = uint16_t(0xD800 | (c >> 10));
            units[1] = uint16_t(0xDC00 | (c & 0x3FF));
            n = 2;
        } else {
            units[0] = c > 0x10FFFF ? uint16_t(0xFFFD) : uint16_t(c);
        }
        for (int i = 0; i < n; ++i)
            result |= writer.WriteUint16(&units[i]);
    }
    uint16_t zero = 0;
    return result | writer.WriteUint16(&zero);
}

// After a failure out is null; on success it holds at least the terminating zero, so an empty text
// can be told from a failed read.
int msgMessage::ReadWideString(stoChunkReader& reader, std::unique_ptr<wchar_t[]>& out)
{
    out.reset();
    std::vector<wchar_t> text;
    for (;;) {
        int16_t raw = 0;
        if (reader.ReadInt16(&raw) != 0) {
            NET_REPORT_PEER(kSource, corLevelWarning, "Error unserializing unicode string");
            return -1;
        }
        const uint16_t unit = uint16_t(raw);
        if (unit == 0)
            break;
        // A surrogate pair is one wide character; a lone surrogate stays as it came.
        if (unit >= 0xDC00 && unit <= 0xDFFF && !text.empty()) {
            const uint32_t high = uint32_t(text.back());
            if (high >= 0xD800 && high <= 0xDBFF) {
                text.back() = wchar_t(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
        }
        text.push_back(wchar_t(unit));
    }
    out.reset(new wchar_t[text.size() + 1]);
    std::copy(text.begin(), text.end(), out.get());
    out[text.size()] = 0;
    return 0;
}

// Empties out first and fills it only once all n bytes have arrived, so a failed read leaves it
// empty.
int msgMessage::ReadBlock(stoChunkReader& reader, msgBuffer& out)
{
    out.Allocate(0);
    int16_t raw = 0;
    if (reader.ReadInt16(&raw) != 0)
        return -1;
    const uint16_t n = uint16_t(raw);
    std::vector<uint8_t> bytes(n);
    if (n != 0 && reader.ReadBytes(bytes.data(), n) != 0)
        return -1;
    out.Write(bytes.data(), n);
    return 0;
}

void msgFieldWriter::operator()(uint8_t& v)
{
    m_writer.WriteByte(&v);
}

void msgFieldWriter::operator()(uint16_t& v)
{
    m_writer.WriteUint16(&v);
}

void msgFieldWriter::operator()(uint32_t& v)
{
    m_writer.WriteUint32(&v);
}

void msgFieldWriter::operator()(std::unique_ptr<wchar_t[]>& text)
{
    msgMessage::WriteWideString(m_writer, text.get());
}

void msgFieldWriter::Bytes(uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        m_writer.WriteByte(&bytes[i]);
}

// Reads into a local so that a failure leaves the caller's value alone. The readers set m_failed
// without clearing it and still try later fields, so one check after the last field is enough.
void msgFieldReader::operator()(uint8_t& v)
{
    uint8_t value = 0;
    if (m_reader.ReadByte(&value) == 0)
        v = value;
    else
        m_failed = true;
}

void msgFieldReader::operator()(uint16_t& v)
{
    int16_t value = 0;
    if (m_reader.ReadInt16(&value) == 0)
        v = uint16_t(value);
    else
        m_failed = true;
}

void msgFieldReader::operator()(uint32_t& v)
{
    uint32_t value = 0;
    if (m_reader.ReadUint32(&value) == 0)
        v = value;
    else
        m_failed = true;
}

void msgFieldReader::operator()(std::unique_ptr<wchar_t[]>& text)
{
    if (msgMessage::ReadWideString(m_reader, text) != 0)
        m_failed = true;
}

// More than 64 bytes fail without being read, though the writer's Bytes has no such limit, so keep
// byte fields within 64.
void msgFieldReader::Bytes(uint8_t* bytes, size_t n)
{
    uint8_t value[64];
    if (n <= sizeof value && m_reader.ReadBytes(value, uint32_t(n)) == 0)
        std::copy(value, value + n, bytes);
    else
        m_failed = true;
}
