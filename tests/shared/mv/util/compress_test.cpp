/*
 * Checks the buffer codec from both sides: the exact bytes it writes, and what it does with input
 * it must refuse. An encoded form starts with a method byte. After 0 come the raw bytes; after 1
 * come a four-byte length, low byte first, and a zlib stream. Well-formed cases go through
 * CompressBuffer and back through DecompressBuffer, while damaged ones are built by hand with
 * ZlibForm and loaded with FromBytes. The decompression limit is shared by the whole process, so a
 * test that changes it must restore it.
 */
#include "shared/mv/util/compress.h"

#include "shared/mv/serialize/databuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

using Morvane::CompressBuffer;
using Morvane::DataBuffer;
using Morvane::DecompressBuffer;

namespace {

// Copies the range given by GetData and GetLength into a vector, so that a failed comparison
// prints the whole contents.
std::vector<std::uint8_t> Unread(const DataBuffer& b)
{
    return std::vector<std::uint8_t>(b.GetData(), b.GetData() + b.GetLength());
}

DataBuffer FromBytes(const std::vector<std::uint8_t>& v)
{
    DataBuffer b;
    b.Write(v.data(), std::uint32_t(v.size()));
    return b;
}

// The codec's method-1 form built by hand: 01, declared length, zlib stream.
std::vector<std::uint8_t> ZlibForm(const std::string& text, std::uint32_t declared)
{
    // compressBound gives the worst-case size. compress then lowers n to the bytes really written,
    // and only those are appended. The declared length is not checked against the text, which lets
    // callers build forms that lie about it.
    uLongf n = compressBound(text.size());
    std::vector<std::uint8_t> z(n);
    compress(z.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size());
    std::vector<std::uint8_t> out = {1, std::uint8_t(declared), std::uint8_t(declared >> 8),
                                     std::uint8_t(declared >> 16), std::uint8_t(declared >> 24)};
    out.insert(out.end(), z.begin(), z.begin() + n);
    return out;
}

// Saves the process-wide limit and puts it back in the destructor, so it is restored even when a
// failed ASSERT leaves the test early. Without it, later tests would run under the changed limit.
class LimitGuard
{
public:
    LimitGuard() : m_saved(Morvane::GetDecompressLimit()) {}
    ~LimitGuard() { Morvane::SetDecompressLimit(m_saved); }

private:
    std::uint32_t m_saved;
};

} // namespace

TEST(CompressBuffer, CompressibleDataRoundTrips)
{
    // 200 copies of a 31-character phrase make 6200 bytes, repetitive enough for the zlib form to
    // be chosen.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "the same words again and again ";
    DataBuffer packed;
    ASSERT_EQ(CompressBuffer(packed, text.data(), std::uint32_t(text.size()), 1), 1);
    // The method byte and the length take five bytes, so this must hold before they are peeked at
    // below.
    ASSERT_GE(packed.GetLength(), 5u);
    EXPECT_EQ(packed.PeekByte(0), 1);
    std::uint32_t declared = 0;
    // Rebuilds the length low byte first: 6200 is 0x1838 and is stored as 38 18 00 00.
    for (int i = 0; i < 4; ++i)
        declared |= std::uint32_t(packed.PeekByte(1 + i)) << (8 * i);
    EXPECT_EQ(declared, text.size());
    EXPECT_LT(packed.GetLength(), text.size());

    DataBuffer plain;
    ASSERT_EQ(DecompressBuffer(plain, packed), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.GetData()), plain.GetLength()), text);
    EXPECT_EQ(packed.PeekByte(0), 1) << "source must not be consumed";
}

TEST(CompressBuffer, StoredFormsCarryMethodByteZero)
{
    // Incompressible input under method 1, and every input under method 0,
    // give 00 followed by the bytes unchanged.
    const std::vector<std::uint8_t> raw = {0x01, 0x9C, 0x33, 0xF0, 0x7E};
    // DecompressBuffer takes no method and must learn it from the first byte. The raw data itself
    // starts with 01, the marker of the zlib form, so only the leading 00 keeps it from being read
    // as one.
    for (int method : {0, 1}) {
        DataBuffer packed;
        ASSERT_EQ(CompressBuffer(packed, raw.data(), std::uint32_t(raw.size()), method), 1);
        std::vector<std::uint8_t> want = {0};
        want.insert(want.end(), raw.begin(), raw.end());
        EXPECT_EQ(Unread(packed), want) << method;
        DataBuffer plain;
        ASSERT_EQ(DecompressBuffer(plain, packed), 1);
        EXPECT_EQ(Unread(plain), raw) << method;
    }
}

TEST(CompressBuffer, EmptyInputAndBadMethod)
{
    // An empty input is the stored form without bytes, and decodes to nothing.
    for (int method : {0, 1}) {
        DataBuffer packed;
        // Bytes already in the output must disappear: both functions replace the contents of their
        // destination and do not append to it.
        packed.AppendUInt32(123);
        EXPECT_EQ(CompressBuffer(packed, nullptr, 0, method), 1) << method;
        EXPECT_EQ(Unread(packed), std::vector<std::uint8_t>{0}) << method;
        DataBuffer plain;
        plain.AppendUInt32(7);
        EXPECT_EQ(DecompressBuffer(plain, packed), 1) << method;
        EXPECT_EQ(plain.GetLength(), 0u) << method;
    }
    // And the same through the buffer's own wrappers.
    DataBuffer body;
    ASSERT_EQ(body.Compress(), 1);
    EXPECT_EQ(Unread(body), std::vector<std::uint8_t>{0});
    ASSERT_EQ(body.Decompress(), 1);
    EXPECT_EQ(body.GetLength(), 0u);

    DataBuffer packed;
    const char x[] = "abc";
    // Methods other than 0 and 1 are refused with a return value of 0, on either side of the
    // range.
    EXPECT_EQ(CompressBuffer(packed, x, 3, 2), 0);
    EXPECT_EQ(CompressBuffer(packed, x, 3, -1), 0);
}

TEST(CompressBuffer, FormatExamples)
{
    // Method 1 deflates at level 1: the zlib header is 78 01 (deflate, 32 KiB
    // window, fastest level; 0x7801 is a multiple of 31). The trailer is the
    // Adler-32 of the input, high byte first: for n zero bytes a = 1 and
    // b = n, so 1000 zeros end in 03 E8 00 01.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
        std::vector<std::uint8_t> head;   // the encoded form starts so
        std::vector<std::uint8_t> tail;   // and ends so
        bool exact;                        // head is the whole form
    };
    const std::string text = "0123456789";
    // Ten bytes are stored as 11. The zlib form would need 11 bytes for the method, length, zlib
    // header and trailer alone, before any deflate data.
    std::vector<std::uint8_t> stored = {0};
    stored.insert(stored.end(), text.begin(), text.end());
    std::string words;
    for (int i = 0; i < 50; ++i)
        words += "abcd";
    // Adler-32 of 50 times "abcd": a = 1 + 50 * 394 = 19701 (0x4CF5);
    // b = sum over the 200 bytes of the running a, worked out below.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : words) {
        // Adler-32 updates a first and then adds the new a to b, both modulo 65521. The four
        // letters of "abcd" sum to 97 + 98 + 99 + 100 = 394.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // The length after the method byte has its low byte first, so 1000 (0x3E8) appears as E8 03 00
    // 00. The trailer has its high byte first, with b before a.
    const Case cases[] = {
        {"10 bytes of text", std::vector<std::uint8_t>(text.begin(), text.end()), stored, {}, true},
        {"1000 zero bytes", std::vector<std::uint8_t>(1000, 0), {1, 0xE8, 0x03, 0x00, 0x00, 0x78, 0x01},
         {0x03, 0xE8, 0x00, 0x01}, false},
        {"200 bytes of text", std::vector<std::uint8_t>(words.begin(), words.end()),
         {1, 200, 0, 0, 0, 0x78, 0x01},
         {std::uint8_t(b >> 8), std::uint8_t(b), std::uint8_t(a >> 8), std::uint8_t(a)}, false},
    };
    EXPECT_EQ(a, 0x4CF5u);
    for (const Case& c : cases) {
        DataBuffer packed;
        ASSERT_EQ(CompressBuffer(packed, c.input.data(), std::uint32_t(c.input.size()), 1), 1) << c.name;
        const std::vector<std::uint8_t> got = Unread(packed);
        if (c.exact) {
            EXPECT_EQ(got, c.head) << c.name;
        } else {
            // Strictly greater, so that head and tail cannot overlap and at least one byte of
            // deflate data lies between them.
            ASSERT_GT(got.size(), c.head.size() + c.tail.size()) << c.name;
            EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + c.head.size()), c.head) << c.name;
            EXPECT_EQ(std::vector<std::uint8_t>(got.end() - c.tail.size(), got.end()), c.tail) << c.name;
            // The stream inflates to exactly the input under zlib itself.
            std::vector<std::uint8_t> inflated(c.input.size() + 1);
            // The output has one spare byte, so a stream that inflates to one byte too many shows
            // up in the compared contents. The source starts after the 5 bytes of method and
            // length.
            uLongf outLength = inflated.size();
            uLong inLength = got.size() - 5;
            ASSERT_EQ(uncompress2(inflated.data(), &outLength, got.data() + 5, &inLength), Z_OK) << c.name;
            inflated.resize(outLength);
            EXPECT_EQ(inflated, c.input) << c.name;
            // uncompress2 sets inLength to the bytes it consumed. Equality means that nothing
            // follows the zlib stream.
            EXPECT_EQ(inLength, got.size() - 5) << c.name;
        }
        DataBuffer plain;
        ASSERT_EQ(DecompressBuffer(plain, packed), 1) << c.name;
        EXPECT_EQ(Unread(plain), c.input) << c.name;
    }
}

TEST(DecompressBuffer, RejectsMalformedInput)
{
    const std::string text(1000, 'q');
    // The streams in these two are intact; only the declared length is off by one, below and above
    // the real 1000.
    std::vector<std::uint8_t> wrongSize = ZlibForm(text, 999);
    std::vector<std::uint8_t> tooShortClaim = ZlibForm(text, 1001);
    std::vector<std::uint8_t> corrupt = ZlibForm(text, 1000);
    // Offset 7 is the first byte of deflate data, after 5 bytes of method and length and the
    // 2-byte zlib header.
    corrupt[7] ^= 0xFF;
    std::vector<std::uint8_t> cut = ZlibForm(text, 1000);
    // Removes three of the four Adler-32 bytes. The deflate data is complete, so only a decoder
    // that insists on the whole trailer refuses this.
    cut.resize(cut.size() - 3);

    struct Case { const char* name; std::vector<std::uint8_t> bytes; };
    const Case cases[] = {
        {"empty", {}},
        {"unknown method", {2, 1, 2, 3}},
        {"length cut short", {1, 10, 0, 0}},
        {"inflates longer than declared", wrongSize},
        {"inflates shorter than declared", tooShortClaim},
        {"corrupt stream", corrupt},
        {"truncated stream", cut},
        {"declares 4 GiB", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x9C, 0x03, 0x00}},
    };
    for (const Case& c : cases) {
        DataBuffer src = FromBytes(c.bytes);
        DataBuffer dst;
        // The destination starts out filled to show that a failure empties it, while the source
        // keeps its length.
        dst.AppendUInt32(7);
        EXPECT_EQ(DecompressBuffer(dst, src), 0) << c.name;
        EXPECT_EQ(dst.GetLength(), 0u) << c.name;
        EXPECT_EQ(src.GetLength(), c.bytes.size()) << c.name;
    }
}

TEST(DecompressBuffer, DeclaredLengthIsCapped)
{
    LimitGuard guard;
    const std::string text(5000, 'z');
    DataBuffer src = FromBytes(ZlibForm(text, 5000));
    DataBuffer dst;

    // The cap is inclusive: a declared 5000 fails under a limit of 4999 and passes under 5000.
    Morvane::SetDecompressLimit(4999);
    EXPECT_EQ(DecompressBuffer(dst, src), 0);
    Morvane::SetDecompressLimit(5000);
    EXPECT_EQ(DecompressBuffer(dst, src), 1);
    EXPECT_EQ(dst.GetLength(), 5000u);

    // Within the cap, but more than the few compressed bytes could produce.
    Morvane::SetDecompressLimit(DataBuffer::kMaxSize);
    // The empty text compresses to 8 bytes, yet 8 MiB are declared. Deflate expands at most about
    // 1032 to 1, so the claim can be refused from the sizes alone.
    DataBuffer liar = FromBytes(ZlibForm("", 0x00800000));
    EXPECT_EQ(DecompressBuffer(dst, liar), 0);
}

TEST(DataBufferCodec, InPlaceWrappers)
{
    std::string text(3000, 'k');
    DataBuffer b;
    b.AppendUInt32(0); // consumed prefix: only unread bytes are encoded
    b.Write(text.data(), std::uint32_t(text.size()));
    b.Read(4, nullptr);
    // Taken after the prefix is consumed, so it stands for the 3000 unread bytes that the round
    // trip must bring back.
    const DataBuffer original(b);

    DataBuffer packed;
    ASSERT_EQ(b.CompressTo(packed), 1);
    EXPECT_TRUE(b == original);

    // Compressing in place must give the same bytes as CompressTo, which left its source alone.
    ASSERT_EQ(b.Compress(), 1);
    EXPECT_TRUE(b == packed);
    ASSERT_EQ(b.Decompress(), 1);
    EXPECT_TRUE(b == original);

    // 9 is not a known method. In-place decompression that fails keeps the buffer as it was,
    // whereas DecompressBuffer empties its separate destination.
    DataBuffer bad = FromBytes({9, 9, 9});
    const DataBuffer badCopy(bad);
    EXPECT_EQ(bad.Decompress(), 0);
    EXPECT_TRUE(bad == badCopy);
}
