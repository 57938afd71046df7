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
    uLongf n = compressBound(text.size());
    std::vector<std::uint8_t> z(n);
    compress(z.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size());
    std::vector<std::uint8_t> out = {1, std::uint8_t(declared), std::uint8_t(declared >> 8),
                                     std::uint8_t(declared >> 16), std::uint8_t(declared >> 24)};
    out.insert(out.end(), z.begin(), z.begin() + n);
    return out;
}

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
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "the same words again and again ";
    DataBuffer packed;
    ASSERT_EQ(CompressBuffer(packed, text.data(), std::uint32_t(text.size()), 1), 1);
    ASSERT_GE(packed.GetLength(), 5u);
    EXPECT_EQ(packed.PeekByte(0), 1);
    std::uint32_t declared = 0;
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
    DataBuffer packed;
    packed.AppendUInt32(123);
    EXPECT_EQ(CompressBuffer(packed, nullptr, 0, 1), 1);
    EXPECT_EQ(packed.GetLength(), 0u);

    const char x[] = "abc";
    EXPECT_EQ(CompressBuffer(packed, x, 3, 2), 0);
    EXPECT_EQ(CompressBuffer(packed, x, 3, -1), 0);
}

TEST(DecompressBuffer, RejectsMalformedInput)
{
    const std::string text(1000, 'q');
    std::vector<std::uint8_t> wrongSize = ZlibForm(text, 999);
    std::vector<std::uint8_t> tooShortClaim = ZlibForm(text, 1001);
    std::vector<std::uint8_t> corrupt = ZlibForm(text, 1000);
    corrupt[7] ^= 0xFF;
    std::vector<std::uint8_t> cut = ZlibForm(text, 1000);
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

    Morvane::SetDecompressLimit(4999);
    EXPECT_EQ(DecompressBuffer(dst, src), 0);
    Morvane::SetDecompressLimit(5000);
    EXPECT_EQ(DecompressBuffer(dst, src), 1);
    EXPECT_EQ(dst.GetLength(), 5000u);

    // Within the cap, but more than the few compressed bytes could produce.
    Morvane::SetDecompressLimit(DataBuffer::kMaxSize);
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
    const DataBuffer original(b);

    DataBuffer packed;
    ASSERT_EQ(b.CompressTo(packed), 1);
    EXPECT_TRUE(b == original);

    ASSERT_EQ(b.Compress(), 1);
    EXPECT_TRUE(b == packed);
    ASSERT_EQ(b.Decompress(), 1);
    EXPECT_TRUE(b == original);

    DataBuffer bad = FromBytes({9, 9, 9});
    const DataBuffer badCopy(bad);
    EXPECT_EQ(bad.Decompress(), 0);
    EXPECT_TRUE(bad == badCopy);
}
