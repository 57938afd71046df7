/*
 * Converts typed values to and from a compact byte stream, working through input and output
 * streams backed by memory or a file. A session runs from BeginRead or BeginWrite to the matching
 * End call; unless it is unframed, a header byte carries flags and format, and a trailer byte
 * checks the number of bytes transferred. Between them each value is an optional type tag followed
 * by its payload, with integers in variable length. The first failure is remembered and makes
 * later calls fail until the next Begin. Writes pass through Open and Put; reads pass through
 * Expect and Get, or take the bytes straight from memory where the input allows it.
 */
#include "shared/mv/serialize/serializer.h"

#include "ostrel2/thread/thrTimeValue.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace Morvane {

// ---- streams ---------------------------------------------------------------

int SerializerInBuffer::Read(std::uint32_t, void* destination, std::uint32_t n, bool peek)
{
    // Written as a subtraction because position plus n could wrap; the position never passes the
    // length, so the difference cannot. A short input consumes nothing.
    if (n > m_directLength - m_directPosition)
        return 0;
    if (n > 0)
        std::memcpy(destination, m_direct + m_directPosition, n);
    if (!peek)
        m_directPosition += n;
    return 1;
}

SerializerInFile::SerializerInFile(const char* fileName, std::uint32_t bufferSize)
    : m_name(fileName ? fileName : ""), m_bufferSize(bufferSize)
{
}

SerializerInFile::~SerializerInFile()
{
    if (m_file)
        std::fclose(m_file);
}

// May be called again on the same object: the file is closed, reopened and read from its start.
int SerializerInFile::Begin(Serializer&)
{
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(m_name.c_str(), "rb");
    if (!m_file)
        return 0;
    // setvbuf has to come before the first transfer on the file. A size of 0 keeps the library's
    // own buffering.
    if (m_bufferSize != 0)
        std::setvbuf(m_file, nullptr, _IOFBF, m_bufferSize);
    return 1;
}

int SerializerInFile::End()
{
    if (!m_file)
        return 1;
    const int rc = std::fclose(m_file);
    m_file = nullptr;
    return rc == 0;
}

int SerializerInFile::Read(std::uint32_t, void* destination, std::uint32_t n, bool peek)
{
    if (!m_file)
        return 0;
    if (n == 0)
        return 1;
    // A peek reads normally and then seeks back to the position noted here.
    const long at = peek ? std::ftell(m_file) : 0;
    const bool ok = std::fread(destination, 1, n, m_file) == n;
    if (peek)
        std::fseek(m_file, at, SEEK_SET);
    return ok;
}

// Bytes between the read position and the file's end. Failure also gives 0, so a caller checking a
// length against it refuses any length above zero.
std::uint64_t SerializerInFile::Available() const
{
    struct stat st;
    if (!m_file || fstat(fileno(m_file), &st) != 0)
        return 0;
    const long at = std::ftell(m_file);
    if (at < 0 || st.st_size < at)
        return 0;
    return static_cast<std::uint64_t>(st.st_size - at);
}

SerializerOutBuffer::~SerializerOutBuffer()
{
    if (m_buffer) {
        Flush();
        delete m_buffer;
    }
}

// Drops the buffer and staged bytes of an earlier session that were never taken.
int SerializerOutBuffer::Begin(Serializer&)
{
    delete m_buffer;
    m_buffer = new DataBuffer;
    m_staged = 0;
    return 1;
}

bool SerializerOutBuffer::Flush()
{
    if (!m_buffer)
        return false;
    const bool ok = m_buffer->Write(m_staging, m_staged);
    // Staging is emptied even when the buffer refused the bytes, so they are not offered again.
    m_staged = 0;
    return ok;
}

int SerializerOutBuffer::Write(std::uint32_t, const void* source, std::uint32_t n)
{
    if (!m_buffer)
        return 0;
    // Small writes collect in m_staging to spare the buffer many tiny appends. The test is strict:
    // with 10 bytes of staging free, 9 are added, while 10 cause a flush and then start the
    // staging area afresh.
    if (n < kStagingSize - m_staged) {
        if (n == 1)
            m_staging[m_staged] = *static_cast<const std::uint8_t*>(source);
        else
            std::memcpy(m_staging + m_staged, source, n);
        m_staged += n;
        return 1;
    }
    // Staged bytes must reach the buffer before a large write goes there directly, or the stream
    // would be out of order.
    if (!Flush())
        return 0;
    if (n <= kStagingSize) {
        std::memcpy(m_staging, source, n);
        m_staged = n;
        return 1;
    }
    // Only the buffer's size limit can refuse.
    return m_buffer->Write(source, n);
}

// Ownership passes to the caller. Write then fails until Begin makes a new buffer.
DataBuffer* SerializerOutBuffer::TakeBuffer()
{
    if (!m_buffer)
        return nullptr;
    Flush();
    DataBuffer* b = m_buffer;
    m_buffer = nullptr;
    return b;
}

SerializerOutFile::SerializerOutFile(const char* fileName, std::uint32_t bufferSize)
    : m_name(fileName ? fileName : ""), m_bufferSize(bufferSize)
{
}

SerializerOutFile::~SerializerOutFile()
{
    if (m_file)
        std::fclose(m_file);
}

int SerializerOutFile::Begin(Serializer&)
{
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(m_name.c_str(), "wb");
    if (!m_file)
        return 0;
    if (m_bufferSize != 0)
        std::setvbuf(m_file, nullptr, _IOFBF, m_bufferSize);
    return 1;
}

int SerializerOutFile::End()
{
    if (!m_file)
        return 1;
    // Bytes still held by the C library are written at close, so a full disk may show up only in
    // this result.
    const int rc = std::fclose(m_file);
    m_file = nullptr;
    return rc == 0;
}

int SerializerOutFile::Write(std::uint32_t, const void* source, std::uint32_t n)
{
    if (!m_file)
        return 0;
    return n == 0 || std::fwrite(source, 1, n, m_file) == n;
}

// ---- serializer ------------------------------------------------------------

namespace {

// Most bytes a 16- or 64-bit varint may take on reading (32-bit: kVarint32Bytes).
constexpr unsigned kMax16 = 4, kMax64 = 10;

std::uint8_t TrailerOf(std::uint32_t count)
{
    // Folds the four bytes of the count into one: 300 is 0x12C, and 0x2C ^ 0x01 gives 0x2D.
    return std::uint8_t(count ^ (count >> 8) ^ (count >> 16) ^ (count >> 24));
}

} // namespace

// The streams are not owned and not ended here; the trailer is written by EndWrite alone.
Serializer::~Serializer()
{
    m_mode = 'N';
    m_input = nullptr;
    m_inPlace = nullptr;
    m_output = nullptr;
}

// Every failure is made to stick here. m_failed is cleared only by BeginRead and BeginWrite, so a
// caller may run a series of calls and check the result of the End call.
int Serializer::Finish(bool ok)
{
    if (!ok)
        m_failed = true;
    return ok ? 1 : 0;
}

// Formats other than 0 are refused. The byte totals feed the trailer, so writer and reader must
// count the same bytes; transfers is the number of separate reads the value stands for, which for
// variable-length values is one per byte.
bool Serializer::Put(std::uint8_t accountingTag, const void* source, std::uint32_t n, std::uint32_t transfers)
{
    if (m_format != 0 || !m_output || !m_output->Write(accountingTag, source, n))
        return false;
    m_transfers += transfers;
    m_tagCounts[accountingTag] += transfers;
    (accountingTag == ACCT_TYPETAG ? m_tagBytes : m_dataBytes) += n;
    return true;
}

bool Serializer::GetThrough(std::uint8_t accountingTag, void* destination, std::uint32_t n, bool peek)
{
    if (m_format != 0 || !m_input || !m_input->Read(accountingTag, destination, n, peek))
        return false;
    // Peeked bytes are read again later; counting them here would count them twice and upset the
    // trailer check.
    if (!peek) {
        ++m_transfers;
        ++m_tagCounts[accountingTag];
        (accountingTag == ACCT_TYPETAG ? m_tagBytes : m_dataBytes) += n;
    }
    return true;
}

void Serializer::ResetCounts()
{
    // Every count grows with the transfer count by the same amount, so with
    // no transfer since the last reset they are all still zero.
    if (m_transfers != 0)
        std::memset(m_tagCounts, 0, sizeof m_tagCounts);
    m_transfers = m_tagBytes = m_dataBytes = 0;
}

int Serializer::BeginRead(SerializerIn* input, std::uint32_t flags, std::uint32_t format)
{
    m_failed = false;
    ResetCounts();
    m_flags = flags;
    m_format = format;
    m_mode = 'R';
    m_input = input;
    m_output = nullptr;
    bool ok = input && input->Begin(*this);
    if (ok && !(m_flags & kUnframed)) {
        std::uint8_t header = 0;
        ok = Get(ACCT_HEADER, &header, 1);
        if (ok) {
            // The writer's choice of mode rules.
            m_flags = header & 0x3Fu;
            // The header holds flags in its low six bits and the format in the top two: 0x41 means
            // flags 1 and format 1.
            m_format = header >> 6;
        }
    }
    // In-place reading is offered only for format 0 and an input that exposes its memory;
    // otherwise the value readers go through Get.
    m_inPlace = ok && m_format == 0 && input->m_direct ? input : nullptr;
    return Finish(ok);
}

int Serializer::EndRead()
{
    bool ok = !m_failed;
    if (ok && !(m_flags & kUnframed)) {
        // Taken before the trailer is read, because that read adds to the totals itself. The
        // header byte is included on both sides.
        const std::uint32_t counted = m_tagBytes + m_dataBytes;
        std::uint8_t trailer = 0;
        ok = Get(ACCT_TRAILER, &trailer, 1) && trailer == TrailerOf(counted);
    }
    // After a failure the stream's End is not called; a file input then stays open until its
    // destructor or its next Begin.
    if (ok && m_input)
        ok = m_input->End() != 0;
    m_mode = 'N';
    m_input = nullptr;
    m_inPlace = nullptr;
    return Finish(ok);
}

int Serializer::BeginWrite(SerializerOut* output, std::uint32_t flags, std::uint32_t format)
{
    m_failed = false;
    ResetCounts();
    m_flags = flags;
    m_format = format;
    m_mode = 'W';
    m_output = output;
    m_input = nullptr;
    m_inPlace = nullptr;
    bool ok = output && output->Begin(*this);
    if (ok && !(m_flags & kUnframed)) {
        const std::uint8_t header = std::uint8_t((m_flags & 0x3Fu) | (m_format << 6));
        ok = Put(ACCT_HEADER, &header, 1);
    }
    return Finish(ok);
}

int Serializer::EndWrite()
{
    bool ok = !m_failed;
    if (ok && !(m_flags & kUnframed)) {
        // The argument is computed before Put runs, so the trailer does not count itself.
        const std::uint8_t trailer = TrailerOf(m_tagBytes + m_dataBytes);
        ok = Put(ACCT_TRAILER, &trailer, 1);
    }
    if (ok && m_output)
        ok = m_output->End() != 0;
    m_mode = 'N';
    m_output = nullptr;
    return Finish(ok);
}

// Start of every value written: refuses after an earlier failure and puts the type tag unless the
// session or this call is untagged.
bool Serializer::Open(std::uint8_t tag, bool untagged)
{
    if (m_failed)
        return false;
    if (!IsTagged() || untagged)
        return true;
    return Put(ACCT_TYPETAG, &tag, 1);
}

int Serializer::WriteTypeTag(std::uint8_t tag)
{
    return Finish(Open(tag, false));
}

int Serializer::ReadTypeTag(std::uint8_t tag)
{
    return Finish(Expect(tag, false));
}

// The top two bits of the first byte tell how many bytes follow, leaving 6 + 3 * 8 = 30 bits for
// the value. 300 gives 0x2C and 0x04; with one extra byte the first becomes 0x6C, so the stream
// holds 6C 04.
int Serializer::WriteCount(std::uint32_t v)
{
    if (m_failed)
        return 0;
    if (v > kMaxCount) {
        char text[kFormatTextSize];
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::Serializer::WriteCount", FormatText(text, "count too big"),
                           "serialize/serializer", 393);
        return Finish(false);
    }
    std::uint8_t bytes[4] = {std::uint8_t(v & 0x3F), std::uint8_t(v >> 6), std::uint8_t(v >> 14),
                             std::uint8_t(v >> 22)};
    // Looks for the highest byte that is not zero, so zero bytes below it are still written.
    const unsigned n = bytes[3] ? 3 : bytes[2] ? 2 : bytes[1] ? 1 : 0;
    bytes[0] |= std::uint8_t(n << 6);
    return Finish(Open(ACCT_COUNT, false) && Put(ACCT_COUNT, bytes, n + 1, n + 1));
}

int Serializer::ReadCount(std::uint32_t& v)
{
    std::uint32_t left = 0;
    bool tagged = false;
    if (const std::uint8_t* p = TaggedDirect(ACCT_COUNT, false, 1, left, tagged)) {
        const unsigned n = p[0] >> 6;
        // The first byte and its n followers must all lie in memory. If not, nothing has been
        // consumed yet and the slow path below starts from the same place.
        if (n < left) {
            std::uint32_t value = p[0] & 0x3Fu;
            for (unsigned i = 1; i <= n; ++i)
                value |= std::uint32_t(p[i]) << (6 + 8 * (i - 1));
            ConsumedValue(tagged, ACCT_COUNT, n + 1, n + 1);
            v = value;
            return 1;
        }
    }
    std::uint8_t first = 0;
    // Peeks at the first byte to learn the length; the loop then reads it again as byte 0.
    if (!Expect(ACCT_COUNT, false) || !Get(ACCT_COUNT, &first, 1, true))
        return Finish(false);
    const unsigned n = first >> 6;
    std::uint32_t value = 0;
    for (unsigned i = 0; i <= n; ++i) {
        std::uint8_t b = 0;
        if (!Get(ACCT_COUNT, &b, 1))
            return Finish(false);
        value |= i == 0 ? (b & 0x3Fu) : std::uint32_t(b) << (6 + 8 * (i - 1));
    }
    v = value;
    return 1;
}

bool Serializer::WriteContainerCount(std::size_t n)
{
    // A plain cast would turn a size of 2^32 + 5 into 5. Sizes over the limit become kMaxCount + 1
    // instead, which WriteCount reports and refuses.
    return WriteCount(n > kMaxCount ? kMaxCount + 1 : static_cast<std::uint32_t>(n)) != 0;
}

// ---- varints ---------------------------------------------------------------

bool Serializer::WriteUnsigned(std::uint8_t tag, std::uint64_t v, bool untagged)
{
    if (!Open(tag, untagged))
        return false;
    // Seven bits per byte, lowest first, with 0x80 set while more follow: 300 becomes AC 02, and 0
    // still takes one byte. Ten bytes cover 70 bits, enough for any 64-bit value.
    std::uint8_t bytes[10];
    std::uint32_t n = 0;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v)
            b |= 0x80;
        bytes[n++] = b;
    } while (v);
    return Put(tag, bytes, n, n);
}

// Fails when maxBytes bytes have passed and the last still announces another; v is written only on
// success.
bool Serializer::ReadUnsignedThrough(std::uint8_t tag, std::uint64_t& v, unsigned maxBytes, bool untagged)
{
    if (!Expect(tag, untagged))
        return false;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < maxBytes; ++i) {
        std::uint8_t b = 0;
        if (!Get(tag, &b, 1))
            return false;
        value |= std::uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            v = value;
            return true;
        }
    }
    return false;
}

bool Serializer::WriteSigned(std::uint8_t tag, std::uint64_t magnitude, bool negative, bool untagged)
{
    if (!Open(tag, untagged))
        return false;
    std::uint8_t bytes[10];
    std::uint32_t n = 0;
    // The first byte gives up a bit for the sign (0x40) and carries six bits of the magnitude;
    // later bytes carry seven. -300 has 0x2C in the low six bits, so it becomes EC 04.
    std::uint8_t b = std::uint8_t(magnitude & 0x3F) | (negative ? 0x40 : 0);
    magnitude >>= 6;
    if (magnitude)
        b |= 0x80;
    bytes[n++] = b;
    while (magnitude) {
        b = magnitude & 0x7F;
        magnitude >>= 7;
        if (magnitude)
            b |= 0x80;
        bytes[n++] = b;
    }
    return Put(tag, bytes, n, n);
}

bool Serializer::ReadSignedThrough(std::uint8_t tag, std::uint64_t& magnitude, bool& negative, unsigned maxBytes,
                                   bool untagged)
{
    if (!Expect(tag, untagged))
        return false;
    std::uint64_t value = 0;
    bool neg = false;
    for (unsigned i = 0; i < maxBytes; ++i) {
        std::uint8_t b = 0;
        if (!Get(tag, &b, 1))
            return false;
        if (i == 0) {
            value = b & 0x3F;
            neg = (b & 0x40) != 0;
        } else {
            // The first byte supplied six bits, so the second lands at bit 6, the third at bit 13.
            // For EC 04 this is 44 + (4 << 6) = 300, with the sign taken from the first byte.
            value |= std::uint64_t(b & 0x7F) << (6 + 7 * (i - 1));
        }
        if (!(b & 0x80)) {
            magnitude = value;
            negative = neg;
            return true;
        }
    }
    return false;
}

namespace {

// Negates in the unsigned type because the smallest value has no positive counterpart: -32768 as
// int16 gives 32768.
template <class S> std::uint64_t Magnitude(S v)
{
    using U = std::make_unsigned_t<S>;
    return v < 0 ? std::uint64_t(U(U(0) - U(v))) : std::uint64_t(v);
}

// Reverses Magnitude, again in unsigned arithmetic, so 32768 with the sign set gives -32768.
// Magnitude bits beyond the width of S are cut off.
template <class S> S FromMagnitude(std::uint64_t magnitude, bool negative)
{
    using U = std::make_unsigned_t<S>;
    const U m = U(magnitude);
    return static_cast<S>(negative ? U(U(0) - m) : m);
}

} // namespace

int Serializer::WriteInt16(std::int16_t v, bool untagged)
{
    return Finish(WriteSigned(TAG_INT16, Magnitude(v), v < 0, untagged));
}

// Reads into temporaries so that a failed read leaves v alone; the other integer readers here do
// the same.
int Serializer::ReadInt16(std::int16_t& v, bool untagged)
{
    std::uint64_t m = 0;
    bool neg = false;
    if (!ReadSigned(TAG_INT16, m, neg, kMax16, untagged))
        return Finish(false);
    v = FromMagnitude<std::int16_t>(m, neg);
    return 1;
}

int Serializer::WriteUInt16(std::uint16_t v, bool untagged)
{
    return Finish(WriteUnsigned(TAG_UINT16, v, untagged));
}

int Serializer::ReadUInt16(std::uint16_t& v, bool untagged)
{
    std::uint64_t u = 0;
    if (!ReadUnsigned(TAG_UINT16, u, kMax16, untagged))
        return Finish(false);
    v = std::uint16_t(u);
    return 1;
}

int Serializer::WriteInt32(std::int32_t v, bool untagged)
{
    return Finish(WriteSigned(TAG_INT32, Magnitude(v), v < 0, untagged));
}

int Serializer::WriteUInt32(std::uint32_t v, bool untagged)
{
    return Finish(WriteUnsigned(TAG_UINT32, v, untagged));
}

int Serializer::WriteInt64(std::int64_t v, bool untagged)
{
    return Finish(WriteSigned(TAG_INT64, Magnitude(v), v < 0, untagged));
}

int Serializer::ReadInt64(std::int64_t& v, bool untagged)
{
    std::uint64_t m = 0;
    bool neg = false;
    if (!ReadSigned(TAG_INT64, m, neg, kMax64, untagged))
        return Finish(false);
    v = FromMagnitude<std::int64_t>(m, neg);
    return 1;
}

int Serializer::WriteUInt64(std::uint64_t v, bool untagged)
{
    return Finish(WriteUnsigned(TAG_UINT64, v, untagged));
}

int Serializer::ReadUInt64(std::uint64_t& v, bool untagged)
{
    std::uint64_t u = 0;
    if (!ReadUnsigned(TAG_UINT64, u, kMax64, untagged))
        return Finish(false);
    v = u;
    return 1;
}

// ---- fixed-width values ----------------------------------------------------

int Serializer::WriteInt8(std::int8_t v, bool untagged)
{
    return Finish(Open(TAG_INT8, untagged) && Put(TAG_INT8, &v, 1));
}

int Serializer::ReadInt8(std::int8_t& v, bool untagged)
{
    std::int8_t b = 0;
    if (!Expect(TAG_INT8, untagged) || !Get(TAG_INT8, &b, 1))
        return Finish(false);
    v = b;
    return 1;
}

int Serializer::WriteUInt8(std::uint8_t v, bool untagged)
{
    return Finish(Open(TAG_UINT8, untagged) && Put(TAG_UINT8, &v, 1));
}

int Serializer::ReadUInt8(std::uint8_t& v, bool untagged)
{
    std::uint8_t b = 0;
    if (!Expect(TAG_UINT8, untagged) || !Get(TAG_UINT8, &b, 1))
        return Finish(false);
    v = b;
    return 1;
}

int Serializer::WriteBool(bool v, bool untagged)
{
    const std::uint8_t b = v ? 1 : 0;
    return Finish(Open(TAG_BOOL, untagged) && Put(TAG_BOOL, &b, 1));
}

int Serializer::ReadBool(bool& v, bool untagged)
{
    std::uint8_t b = 0;
    std::uint32_t left = 0;
    bool tagged = false;
    if (const std::uint8_t* p = TaggedDirect(TAG_BOOL, untagged, 1, left, tagged)) {
        b = p[0];
        ConsumedValue(tagged, TAG_BOOL, 1, 1);
    } else if (!Expect(TAG_BOOL, untagged) || !Get(TAG_BOOL, &b, 1)) {
        return Finish(false);
    }
    // Only the byte 1 reads as true; any other value gives false.
    v = b == 1;
    return 1;
}

// The bit pattern is sent low byte first whatever the host's order: 1.0f is 0x3F800000 and goes
// out as 00 00 80 3F.
int Serializer::WriteFloat(float v, bool untagged)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const std::uint8_t b[4] = {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16),
                               std::uint8_t(bits >> 24)};
    return Finish(Open(TAG_FLOAT, untagged) && Put(TAG_FLOAT, b, 4));
}

int Serializer::ReadFloat(float& v, bool untagged)
{
    std::uint8_t b[4];
    std::uint32_t left = 0;
    bool tagged = false;
    if (const std::uint8_t* p = TaggedDirect(TAG_FLOAT, untagged, 4, left, tagged)) {
        std::memcpy(b, p, 4);
        ConsumedValue(tagged, TAG_FLOAT, 4, 1);
    } else if (!Expect(TAG_FLOAT, untagged) || !Get(TAG_FLOAT, b, 4)) {
        return Finish(false);
    }
    // Rebuilt by shifts rather than copied as a whole, so the result does not depend on the host's
    // byte order.
    const std::uint32_t bits = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                               std::uint32_t(b[3]) << 24;
    std::memcpy(&v, &bits, 4);
    return 1;
}

// Same scheme as WriteFloat with eight bytes; copying through an integer keeps every bit, NaN
// payloads included.
int Serializer::WriteDouble(double v, bool untagged)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = std::uint8_t(bits >> (8 * i));
    return Finish(Open(TAG_DOUBLE, untagged) && Put(TAG_DOUBLE, b, 8));
}

int Serializer::ReadDouble(double& v, bool untagged)
{
    std::uint8_t b[8];
    std::uint32_t left = 0;
    bool tagged = false;
    if (const std::uint8_t* p = TaggedDirect(TAG_DOUBLE, untagged, 8, left, tagged)) {
        std::memcpy(b, p, 8);
        ConsumedValue(tagged, TAG_DOUBLE, 8, 1);
    } else if (!Expect(TAG_DOUBLE, untagged) || !Get(TAG_DOUBLE, b, 8)) {
        return Finish(false);
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= std::uint64_t(b[i]) << (8 * i);
    std::memcpy(&v, &bits, 8);
    return 1;
}

// After its own tag the value is two complete UInt32 values. untagged concerns the outer tag and
// is not passed on to them. Microseconds go through an unsigned cast that ReadTimeValue undoes, so
// a negative number survives.
int Serializer::WriteTimeValue(const TimeValue& v, bool untagged)
{
    return Finish(Open(TAG_TIMEVALUE, untagged) && WriteUInt32(v.GetSeconds()) &&
                  WriteUInt32(std::uint32_t(v.GetMicroseconds())));
}

int Serializer::ReadTimeValue(TimeValue& v, bool untagged)
{
    std::uint32_t seconds = 0, micro = 0;
    if (!Expect(TAG_TIMEVALUE, untagged) || !ReadUInt32(seconds) || !ReadUInt32(micro))
        return Finish(false);
    v.Set(seconds, std::int32_t(micro));
    return 1;
}

// ---- byte runs -------------------------------------------------------------

// Reads a count and refuses one the input cannot hold, before anything is
// allocated for it.
bool Serializer::ReadBytesOfCount(std::uint8_t tag, std::uint32_t& count)
{
    return ReadCount(count) && count <= InputAvailable();
}

int Serializer::WriteString(const std::string& v, bool untagged)
{
    // Refused before the tag is written; the call to WriteContainerCount serves to report the
    // error.
    if (v.size() > kMaxCount) {
        WriteContainerCount(v.size());
        return Finish(false);
    }
    const auto n = static_cast<std::uint32_t>(v.size());
    // The count is a value with a tag of its own, so in a tagged session "abc" is the string tag,
    // the count tag, 03 and then 61 62 63. An empty string ends after its count.
    return Finish(Open(TAG_STRING, untagged) && WriteCount(n) && (n == 0 || Put(TAG_STRING, v.data(), n)));
}

int Serializer::ReadString(std::string& v, bool untagged)
{
    if (m_failed)
        return 0;
    // Cleared before the tag is checked, so a wrong type or a bad count leaves the string empty.
    v.clear();
    std::uint32_t n = 0;
    if (!Expect(TAG_STRING, untagged) || !ReadBytesOfCount(TAG_STRING, n))
        return Finish(false);
    if (n == 0)
        return 1;
    // With the bytes in memory the string is filled by one copy; otherwise they are read into a
    // temporary that replaces v once complete.
    if (const std::uint8_t* p = Direct(n)) {
        v.assign(reinterpret_cast<const char*>(p), n);
        Consumed(TAG_STRING, n, 1);
        return 1;
    }
    std::string text(n, '\0');
    if (!Get(TAG_STRING, text.data(), n))
        return Finish(false);
    v.swap(text);
    return 1;
}

int Serializer::WriteWideString(const std::wstring& v, bool untagged)
{
    // wchar_t holds full code points here; the wire carries UTF-16.
    std::vector<std::uint8_t> units;
    units.reserve(v.size() * 2);
    auto put = [&units](std::uint32_t u) {
        units.push_back(std::uint8_t(u));
        units.push_back(std::uint8_t(u >> 8));
    };
    for (wchar_t wc : v) {
        const auto c = static_cast<std::uint32_t>(wc);
        // Code points above 0xFFFF become a surrogate pair. For 0x1F600 the remainder is 0xF600,
        // whose upper bits give D83D and lower ten bits DE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            // Values beyond the Unicode range are replaced by U+FFFD. Surrogate values pass
            // unchanged, so a high one followed by a low one comes back as a single character.
            put(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    if (units.size() > kMaxCount) {
        WriteContainerCount(units.size());
        return Finish(false);
    }
    // The count is in bytes, two per UTF-16 unit, which is why the reader refuses an odd one.
    const auto n = static_cast<std::uint32_t>(units.size());
    return Finish(Open(TAG_WSTRING, untagged) && WriteCount(n) && (n == 0 || Put(TAG_WSTRING, units.data(), n)));
}

int Serializer::ReadWideString(std::wstring& v, bool untagged)
{
    if (m_failed)
        return 0;
    v.clear();
    std::uint32_t n = 0;
    if (!Expect(TAG_WSTRING, untagged) || !ReadBytesOfCount(TAG_WSTRING, n) || (n & 1))
        return Finish(false);
    if (n == 0)
        return 1;
    std::vector<std::uint8_t> bytes(n);
    if (!Get(TAG_WSTRING, bytes.data(), n))
        return Finish(false);
    std::wstring text;
    text.reserve(n / 2);
    for (std::uint32_t i = 0; i < n; i += 2) {
        std::uint32_t u = bytes[i] | std::uint32_t(bytes[i + 1]) << 8;
        // A pair needs four bytes, so i + 3 must still be inside the data before the second unit
        // is looked at.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            const std::uint32_t lo = bytes[i + 2] | std::uint32_t(bytes[i + 3]) << 8;
            if (lo >= 0xDC00 && lo < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // below skips the second unit.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        // A lone surrogate is kept as its code unit.
        text.push_back(static_cast<wchar_t>(u));
    }
    v.swap(text);
    return 1;
}

// Writes the unread bytes and leaves the buffer unconsumed.
int Serializer::WriteBuffer(const DataBuffer& v, bool untagged)
{
    const std::uint32_t n = v.GetLength();
    return Finish(Open(TAG_BUFFER, untagged) && WriteCount(n) && (n == 0 || Put(TAG_BUFFER, v.GetData(), n)));
}

int Serializer::ReadBuffer(DataBuffer& v, bool untagged)
{
    std::uint32_t n = 0;
    if (!Expect(TAG_BUFFER, untagged) || !ReadBytesOfCount(TAG_BUFFER, n))
        return Finish(false);
    if (n == 0)
        return 1;
    // Allocate empties the buffer and sets its offset to 0, so the bytes can be read straight to
    // m_data. The length is set last, which leaves the buffer empty if that read fails.
    if (!v.Allocate(n))
        return Finish(false);
    if (!Get(TAG_BUFFER, v.m_data, n))
        return Finish(false);
    v.m_length = n;
    return 1;
}

} // namespace Morvane
