// Tagged binary serializer: typed values to a compact byte stream and back.
//
// Stream: [header] values... [trailer]. In tagged mode every value is led by
// a one-byte type tag the reader checks, so a writer/reader mismatch shows at
// the first wrong value. After any failure every typed operation fails at
// once, so a sequence can be checked once at its end.
#pragma once

#include "shared/mv/serialize/databuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Morvane {

class Serializer;
class TimeValue;

class SerializerIn
{
public:
    virtual ~SerializerIn() = default;
    virtual int Begin(Serializer& serializer) { return 1; }
    virtual int End() { return 1; }
    // Delivers exactly n bytes or fails; with peek the position stays.
    virtual int Read(std::uint32_t accountingTag, void* destination, std::uint32_t n, bool peek) = 0;
    // Upper bound of the bytes still readable; lets readers refuse a count
    // the input cannot hold before allocating for it.
    virtual std::uint64_t Available() const { return UINT64_MAX; }

protected:
    // An input holding all its bytes in memory shows them here, and the
    // serializer then reads them in place (every read still checked against
    // the length) instead of through Read.
    const std::uint8_t* m_direct = nullptr;
    std::uint32_t m_directLength = 0;
    std::uint32_t m_directPosition = 0;
    friend class Serializer;
};

// Reads a memory range (normally a data buffer's unread bytes) without
// consuming anything from where it came from.
class SerializerInBuffer : public SerializerIn
{
public:
    SerializerInBuffer(const void* data, std::uint32_t length)
    {
        m_direct = static_cast<const std::uint8_t*>(data);
        m_directLength = length;
    }
    explicit SerializerInBuffer(const DataBuffer& buffer)
        : SerializerInBuffer(buffer.GetData(), buffer.GetLength())
    {
    }
    int Read(std::uint32_t accountingTag, void* destination, std::uint32_t n, bool peek) override;
    std::uint64_t Available() const override { return m_directLength - m_directPosition; }
};

class SerializerInFile : public SerializerIn
{
public:
    // bufferSize 0 keeps the C library's default buffering.
    SerializerInFile(const char* fileName, std::uint32_t bufferSize);
    ~SerializerInFile() override;
    int Begin(Serializer& serializer) override;
    int End() override;
    int Read(std::uint32_t accountingTag, void* destination, std::uint32_t n, bool peek) override;
    std::uint64_t Available() const override;

private:
    std::string m_name;
    std::uint32_t m_bufferSize;
    std::FILE* m_file = nullptr;
};

class SerializerOut
{
public:
    virtual ~SerializerOut() = default;
    virtual int Begin(Serializer& serializer) { return 1; }
    virtual int End() { return 1; }
    virtual int Write(std::uint32_t accountingTag, const void* source, std::uint32_t n) = 0;
};

// Writes into a data buffer it owns until TakeBuffer; small writes are staged
// so the many one-byte tags and varints do not each touch the buffer.
class SerializerOutBuffer : public SerializerOut
{
public:
    enum { kStagingSize = 2048 };

    SerializerOutBuffer() = default;
    ~SerializerOutBuffer() override;
    SerializerOutBuffer(const SerializerOutBuffer&) = delete;
    SerializerOutBuffer& operator=(const SerializerOutBuffer&) = delete;

    int Begin(Serializer& serializer) override;
    int Write(std::uint32_t accountingTag, const void* source, std::uint32_t n) override;
    // Flushes and hands the buffer over; the caller owns it (null before Begin).
    DataBuffer* TakeBuffer();
    bool Flush();

private:
    DataBuffer* m_buffer = nullptr;
    std::uint32_t m_staged = 0;
    std::uint8_t m_staging[kStagingSize];
};

class SerializerOutFile : public SerializerOut
{
public:
    SerializerOutFile(const char* fileName, std::uint32_t bufferSize);
    ~SerializerOutFile() override;
    int Begin(Serializer& serializer) override;
    // Fails when the close fails, so a short file never passes as written.
    int End() override;
    // Fails when not every byte was written.
    int Write(std::uint32_t accountingTag, const void* source, std::uint32_t n) override;

private:
    std::string m_name;
    std::uint32_t m_bufferSize;
    std::FILE* m_file = nullptr;
};

class Serializer
{
public:
    // Flags.
    enum : std::uint32_t { kTagged = 0x01, kUnframed = 0x80 };
    // Type tags.
    enum : std::uint8_t {
        TAG_BUFFER = 1, TAG_INT8, TAG_UINT8, TAG_INT16, TAG_UINT16, TAG_INT32, TAG_UINT32,
        TAG_INT64, TAG_UINT64, TAG_FLOAT, TAG_DOUBLE, TAG_BOOL, TAG_STRING, TAG_WSTRING,
        TAG_PAIR_BEGIN = 15, TAG_PAIR_END = 16, TAG_VECTOR_BEGIN = 17, TAG_VECTOR_END = 18,
        TAG_HASHMAP_BEGIN = 33, TAG_HASHMAP_END = 34, TAG_TIMEVALUE = 40,
        TAG_OBJECT_BEGIN = 41, TAG_OBJECT_END = 42,
    };
    // Accounting tags; 203 is also the type tag written before a count.
    enum : std::uint8_t { ACCT_TYPETAG = 200, ACCT_HEADER = 201, ACCT_TRAILER = 202, ACCT_COUNT = 203 };
    // Counts are limited to 30 bits.
    static constexpr std::uint32_t kMaxCount = (1u << 30) - 1;

    Serializer() = default;
    ~Serializer();
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    int BeginRead(SerializerIn* input, std::uint32_t flags, std::uint32_t format);
    int EndRead();
    int BeginWrite(SerializerOut* output, std::uint32_t flags, std::uint32_t format);
    int EndWrite();

    int WriteBuffer(const DataBuffer& v, bool untagged = false);
    int ReadBuffer(DataBuffer& v, bool untagged = false);
    int WriteInt8(std::int8_t v, bool untagged = false);
    int ReadInt8(std::int8_t& v, bool untagged = false);
    int WriteUInt8(std::uint8_t v, bool untagged = false);
    int ReadUInt8(std::uint8_t& v, bool untagged = false);
    int WriteInt16(std::int16_t v, bool untagged = false);
    int ReadInt16(std::int16_t& v, bool untagged = false);
    int WriteUInt16(std::uint16_t v, bool untagged = false);
    int ReadUInt16(std::uint16_t& v, bool untagged = false);
    int WriteInt32(std::int32_t v, bool untagged = false);
    int ReadInt32(std::int32_t& v, bool untagged = false)
    {
        std::uint64_t m = 0;
        bool negative = false;
        if (!ReadSigned(TAG_INT32, m, negative, kVarint32Bytes, untagged))
            return Finish(false);
        v = static_cast<std::int32_t>(negative ? std::uint32_t(0) - std::uint32_t(m) : std::uint32_t(m));
        return 1;
    }
    int WriteUInt32(std::uint32_t v, bool untagged = false);
    int ReadUInt32(std::uint32_t& v, bool untagged = false)
    {
        std::uint64_t u = 0;
        if (!ReadUnsigned(TAG_UINT32, u, kVarint32Bytes, untagged))
            return Finish(false);
        v = std::uint32_t(u);
        return 1;
    }
    int WriteVarInt(std::uint32_t v, bool untagged = false) { return WriteUInt32(v, untagged); }
    int ReadVarInt(std::uint32_t& v, bool untagged = false) { return ReadUInt32(v, untagged); }
    int WriteInt64(std::int64_t v, bool untagged = false);
    int ReadInt64(std::int64_t& v, bool untagged = false);
    int WriteUInt64(std::uint64_t v, bool untagged = false);
    int ReadUInt64(std::uint64_t& v, bool untagged = false);
    int WriteFloat(float v, bool untagged = false);
    int ReadFloat(float& v, bool untagged = false);
    int WriteDouble(double v, bool untagged = false);
    int ReadDouble(double& v, bool untagged = false);
    int WriteBool(bool v, bool untagged = false);
    int ReadBool(bool& v, bool untagged = false);
    int WriteString(const std::string& v, bool untagged = false);
    int ReadString(std::string& v, bool untagged = false);
    // Wide text travels as UTF-16 code units.
    int WriteWideString(const std::wstring& v, bool untagged = false);
    int ReadWideString(std::wstring& v, bool untagged = false);
    int WriteTimeValue(const TimeValue& v, bool untagged = false);
    int ReadTimeValue(TimeValue& v, bool untagged = false);

    int WriteCount(std::uint32_t v);
    int ReadCount(std::uint32_t& v);
    // Succeed at once without transferring anything outside tagged mode.
    int WriteTypeTag(std::uint8_t tag);
    int ReadTypeTag(std::uint8_t tag);

    // One overload per serialisable type, so containers can be nested.
    int WriteValue(const DataBuffer& v) { return WriteBuffer(v); }
    int WriteValue(std::int8_t v) { return WriteInt8(v); }
    int WriteValue(std::uint8_t v) { return WriteUInt8(v); }
    int WriteValue(std::int16_t v) { return WriteInt16(v); }
    int WriteValue(std::uint16_t v) { return WriteUInt16(v); }
    int WriteValue(std::int32_t v) { return WriteInt32(v); }
    int WriteValue(std::uint32_t v) { return WriteUInt32(v); }
    int WriteValue(std::int64_t v) { return WriteInt64(v); }
    int WriteValue(std::uint64_t v) { return WriteUInt64(v); }
    int WriteValue(float v) { return WriteFloat(v); }
    int WriteValue(double v) { return WriteDouble(v); }
    int WriteValue(bool v) { return WriteBool(v); }
    int WriteValue(const std::string& v) { return WriteString(v); }
    int WriteValue(const std::wstring& v) { return WriteWideString(v); }
    int WriteValue(const TimeValue& v) { return WriteTimeValue(v); }
    template <class A, class B> int WriteValue(const std::pair<A, B>& v) { return WritePair(v); }
    template <class T, class Al> int WriteValue(const std::vector<T, Al>& v) { return WriteVector(v); }
    template <class K, class V, class... R>
    int WriteValue(const std::unordered_map<K, V, R...>& v) { return WriteHashMap(v); }
    template <class K, class V, class... R>
    int WriteValue(const std::map<K, V, R...>& v) { return WriteHashMap(v); }

    int ReadValue(DataBuffer& v) { return ReadBuffer(v); }
    int ReadValue(std::int8_t& v) { return ReadInt8(v); }
    int ReadValue(std::uint8_t& v) { return ReadUInt8(v); }
    int ReadValue(std::int16_t& v) { return ReadInt16(v); }
    int ReadValue(std::uint16_t& v) { return ReadUInt16(v); }
    int ReadValue(std::int32_t& v) { return ReadInt32(v); }
    int ReadValue(std::uint32_t& v) { return ReadUInt32(v); }
    int ReadValue(std::int64_t& v) { return ReadInt64(v); }
    int ReadValue(std::uint64_t& v) { return ReadUInt64(v); }
    int ReadValue(float& v) { return ReadFloat(v); }
    int ReadValue(double& v) { return ReadDouble(v); }
    int ReadValue(bool& v) { return ReadBool(v); }
    int ReadValue(std::string& v) { return ReadString(v); }
    int ReadValue(std::wstring& v) { return ReadWideString(v); }
    int ReadValue(TimeValue& v) { return ReadTimeValue(v); }
    template <class A, class B> int ReadValue(std::pair<A, B>& v) { return ReadPair(v); }
    template <class T, class Al> int ReadValue(std::vector<T, Al>& v) { return ReadVector(v); }
    template <class K, class V, class... R>
    int ReadValue(std::unordered_map<K, V, R...>& v) { return ReadHashMap(v); }
    template <class K, class V, class... R>
    int ReadValue(std::map<K, V, R...>& v) { return ReadHashMap(v); }

    template <class A, class B> int WritePair(const std::pair<A, B>& v, bool untagged = false)
    {
        return Finish(Open(TAG_PAIR_BEGIN, untagged) && WriteValue(v.first) && WriteValue(v.second) &&
                      Open(TAG_PAIR_END, untagged));
    }
    template <class A, class B> int ReadPair(std::pair<A, B>& v, bool untagged = false)
    {
        return Finish(Expect(TAG_PAIR_BEGIN, untagged) && ReadValue(v.first) && ReadValue(v.second) &&
                      Expect(TAG_PAIR_END, untagged));
    }

    template <class Vec> int WriteVector(const Vec& v, bool untagged = false)
    {
        if (!Open(TAG_VECTOR_BEGIN, untagged) || !WriteContainerCount(v.size()))
            return Finish(false);
        for (const auto& e : v)
            if (!WriteValue(e))
                return Finish(false);
        return Finish(Open(TAG_VECTOR_END, untagged));
    }
    template <class Vec> int ReadVector(Vec& v, bool untagged = false)
    {
        v.clear();
        std::uint32_t count = 0;
        if (!Expect(TAG_VECTOR_BEGIN, untagged) || !ReadCount(count))
            return Finish(false);
        // Each element takes at least one byte: never reserve for more
        // elements than the input still holds; past a modest size the
        // vector grows as elements actually arrive.
        v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({count, InputAvailable(), 4096})));
        for (std::uint32_t i = 0; i < count; ++i) {
            typename Vec::value_type e{};
            if (!ReadValue(e))
                return Finish(false);
            v.push_back(std::move(e));
        }
        return Finish(Expect(TAG_VECTOR_END, untagged));
    }

    template <class Map> int WriteHashMap(const Map& m, bool untagged = false)
    {
        if (!Open(TAG_HASHMAP_BEGIN, untagged) || !WriteContainerCount(m.size()))
            return Finish(false);
        for (const auto& entry : m) {
            if (!Open(TAG_PAIR_BEGIN, false) || !WriteValue(entry.first) || !WriteValue(entry.second) ||
                !Open(TAG_PAIR_END, false))
                return Finish(false);
        }
        return Finish(Open(TAG_HASHMAP_END, untagged));
    }
    // A key already present keeps its first value.
    template <class Map> int ReadHashMap(Map& m, bool untagged = false)
    {
        m.clear();
        std::uint32_t count = 0;
        if (!Expect(TAG_HASHMAP_BEGIN, untagged) || !ReadCount(count))
            return Finish(false);
        for (std::uint32_t i = 0; i < count; ++i) {
            typename Map::key_type key{};
            typename Map::mapped_type value{};
            if (!Expect(TAG_PAIR_BEGIN, false) || !ReadValue(key) || !ReadValue(value) ||
                !Expect(TAG_PAIR_END, false))
                return Finish(false);
            m.emplace(std::move(key), std::move(value));
        }
        return Finish(Expect(TAG_HASHMAP_END, untagged));
    }

    // The object's own routine: obj.Serialize(*this) / obj.Unserialize(*this),
    // each returning non-zero on success.
    template <class T> int WriteObject(T& obj, bool untagged = false)
    {
        return Finish(Open(TAG_OBJECT_BEGIN, untagged) && obj.Serialize(*this) && Open(TAG_OBJECT_END, untagged));
    }
    template <class T> int ReadObject(T& obj, bool untagged = false)
    {
        return Finish(Expect(TAG_OBJECT_BEGIN, untagged) && obj.Unserialize(*this) &&
                      Expect(TAG_OBJECT_END, untagged));
    }

    bool IsFailed() const { return m_failed; }
    char GetMode() const { return static_cast<char>(m_mode); }
    std::uint32_t GetFlags() const { return m_flags; }
    std::uint32_t GetFormat() const { return m_format; }
    bool IsTagged() const { return (m_flags & kTagged) != 0; }
    std::uint32_t GetTransfers() const { return m_transfers; }
    std::uint32_t GetTagBytes() const { return m_tagBytes; }
    std::uint32_t GetDataBytes() const { return m_dataBytes; }
    std::uint32_t GetTagCount(std::uint8_t accountingTag) const { return m_tagCounts[accountingTag]; }

private:
    // `transfers` is how many accounted transfers the bytes stand for: a
    // varint is one transfer per byte but goes to the stream in one call.
    bool Put(std::uint8_t accountingTag, const void* source, std::uint32_t n, std::uint32_t transfers = 1);
    bool Get(std::uint8_t accountingTag, void* destination, std::uint32_t n, bool peek = false)
    {
        if (const std::uint8_t* p = Direct(n)) {
            std::memcpy(destination, p, n);
            if (!peek)
                Consumed(accountingTag, n, 1);
            return true;
        }
        return GetThrough(accountingTag, destination, n, peek);
    }
    bool GetThrough(std::uint8_t accountingTag, void* destination, std::uint32_t n, bool peek);
    // The next n bytes of an input read in place, or null (not such an
    // input, or fewer bytes left).
    const std::uint8_t* Direct(std::uint32_t n) const
    {
        if (!m_inPlace || n > m_inPlace->m_directLength - m_inPlace->m_directPosition)
            return nullptr;
        return m_inPlace->m_direct + m_inPlace->m_directPosition;
    }
    // After a check of the type tag (when there is one) in place: the bytes
    // that follow it, at least need of them, or null when anything is not
    // as the fast path needs; the general path then decides and fails alike.
    const std::uint8_t* TaggedDirect(std::uint8_t tag, bool untagged, std::uint32_t need, std::uint32_t& left,
                                     bool& tagged) const
    {
        tagged = IsTagged() && !untagged;
        const std::uint8_t* p = m_failed ? nullptr : Direct(need + (tagged ? 1 : 0));
        if (!p || (tagged && p[0] != tag))
            return nullptr;
        left = m_inPlace->m_directLength - m_inPlace->m_directPosition - (tagged ? 1 : 0);
        return tagged ? p + 1 : p;
    }
    // A value read in place: its type tag (when tagged) and n bytes standing
    // for the given transfers, counted as separate reads would count them.
    void ConsumedValue(bool tagged, std::uint8_t tag, std::uint32_t n, std::uint32_t transfers)
    {
        const std::uint32_t t = tagged ? 1 : 0;
        m_inPlace->m_directPosition += t + n;
        m_transfers += t + transfers;
        m_tagCounts[ACCT_TYPETAG] += t;
        m_tagBytes += t;
        m_tagCounts[tag] += transfers;
        (tag == ACCT_TYPETAG ? m_tagBytes : m_dataBytes) += n;
    }
    // n bytes of an in-place input taken, standing for the given transfers.
    void Consumed(std::uint8_t accountingTag, std::uint32_t n, std::uint32_t transfers)
    {
        m_inPlace->m_directPosition += n;
        m_transfers += transfers;
        m_tagCounts[accountingTag] += transfers;
        (accountingTag == ACCT_TYPETAG ? m_tagBytes : m_dataBytes) += n;
    }
    // Type tag of a value or container mark, unless untagged or not in tagged mode.
    bool Open(std::uint8_t tag, bool untagged);
    bool Expect(std::uint8_t tag, bool untagged)
    {
        if (m_failed)
            return false;
        if (!IsTagged() || untagged)
            return true;
        std::uint8_t got = 0;
        return Get(ACCT_TYPETAG, &got, 1) && got == tag;
    }
    bool WriteContainerCount(std::size_t n);
    std::uint64_t InputAvailable() const
    {
        if (m_input && m_input->m_direct)
            return m_input->m_directLength - m_input->m_directPosition;
        return m_input ? m_input->Available() : 0;
    }
    int Finish(bool ok);
    void ResetCounts();

    bool WriteUnsigned(std::uint8_t tag, std::uint64_t v, bool untagged);
    // Most bytes a 32-bit varint may take on reading.
    static constexpr unsigned kVarint32Bytes = 6;
    // Varints are read in place when the input allows (each byte still
    // counts as one transfer), else through the input.
    bool ReadUnsigned(std::uint8_t tag, std::uint64_t& v, unsigned maxBytes, bool untagged)
    {
        std::uint32_t left = 0;
        bool tagged = false;
        if (const std::uint8_t* p = TaggedDirect(tag, untagged, 1, left, tagged)) {
            std::uint64_t value = 0;
            const unsigned limit = std::min<unsigned>(maxBytes, left);
            for (unsigned i = 0; i < limit; ++i) {
                value |= std::uint64_t(p[i] & 0x7F) << (7 * i);
                if (!(p[i] & 0x80)) {
                    ConsumedValue(tagged, tag, i + 1, i + 1);
                    v = value;
                    return true;
                }
            }
        }
        return ReadUnsignedThrough(tag, v, maxBytes, untagged);
    }
    bool ReadUnsignedThrough(std::uint8_t tag, std::uint64_t& v, unsigned maxBytes, bool untagged);
    bool WriteSigned(std::uint8_t tag, std::uint64_t magnitude, bool negative, bool untagged);
    bool ReadSigned(std::uint8_t tag, std::uint64_t& magnitude, bool& negative, unsigned maxBytes, bool untagged)
    {
        std::uint32_t left = 0;
        bool tagged = false;
        if (const std::uint8_t* p = TaggedDirect(tag, untagged, 1, left, tagged)) {
            std::uint64_t value = p[0] & 0x3F;
            const unsigned limit = std::min<unsigned>(maxBytes, left);
            for (unsigned i = 0; i < limit; ++i) {
                if (i > 0)
                    value |= std::uint64_t(p[i] & 0x7F) << (6 + 7 * (i - 1));
                if (!(p[i] & 0x80)) {
                    ConsumedValue(tagged, tag, i + 1, i + 1);
                    magnitude = value;
                    negative = (p[0] & 0x40) != 0;
                    return true;
                }
            }
        }
        return ReadSignedThrough(tag, magnitude, negative, maxBytes, untagged);
    }
    bool ReadSignedThrough(std::uint8_t tag, std::uint64_t& magnitude, bool& negative, unsigned maxBytes,
                           bool untagged);
    bool ReadBytesOfCount(std::uint8_t tag, std::uint32_t& count);

    bool m_failed = false;
    std::uint32_t m_mode = 'N';
    std::uint32_t m_flags = kTagged;
    std::uint32_t m_format = 0;
    std::uint32_t m_transfers = 0;
    std::uint32_t m_tagBytes = 0;
    std::uint32_t m_dataBytes = 0;
    std::uint32_t m_tagCounts[256] = {};
    SerializerIn* m_input = nullptr;
    // The input while it is read in place (it shows its bytes and the form
    // is the plain one).
    SerializerIn* m_inPlace = nullptr;
    SerializerOut* m_output = nullptr;
};

} // namespace Morvane
