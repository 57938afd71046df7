/*
 * Tests a map from names to values, where a value is a buffer holding a type tag and its data.
 * Value produces such a buffer with an unframed tagged Serializer, and the test passes it to the
 * map, which then owns it. Wire and Load carry a whole map through the Serializer and back, so the
 * cases can look at the exact bytes, the typed getters, copying and comparison, and what is left
 * after bad input.
 */
#include "shared/mv/serialize/namedvaluemap.h"

#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/serialize/serializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Morvane::DataBuffer;
using Morvane::NamedValueMap;
using Morvane::Serializer;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One tagged value as the map stores it: tag first, no header or trailer.
DataBuffer* Value(const std::function<int(Serializer&)>& write)
{
    Morvane::SerializerOutBuffer out;
    Serializer s;
    s.BeginWrite(&out, Serializer::kTagged | Serializer::kUnframed, 0);
    write(s);
    s.EndWrite();
    // The buffer is taken after EndWrite, when the stream is complete, and TakeBuffer gives the
    // caller ownership.
    return out.TakeBuffer();
}

Bytes Wire(const NamedValueMap& m, std::uint32_t flags)
{
    Morvane::SerializerOutBuffer out;
    Serializer s;
    s.BeginWrite(&out, flags, 0);
    EXPECT_TRUE(m.Serialize(s));
    EXPECT_TRUE(s.EndWrite());
    std::unique_ptr<DataBuffer> b(out.TakeBuffer());
    return Bytes(b->GetData(), b->GetData() + b->GetLength());
}

bool Load(NamedValueMap& m, const Bytes& bytes, std::uint32_t flags)
{
    Morvane::SerializerInBuffer in(bytes.data(), std::uint32_t(bytes.size()));
    Serializer s;
    int ok = s.BeginRead(&in, flags, 0);
    ok = ok && m.Unserialize(s);
    // EndRead stands first so that it runs even after a failed step; the result is true if all
    // three steps passed.
    ok = s.EndRead() && ok;
    return ok != 0;
}

} // namespace

TEST(NamedValueMap, WireFormOfOneEntry)
{
    NamedValueMap m;
    m.Set("x", Value([](Serializer& s) { return s.WriteUInt8(5); }));
    // 07 01 is the entry count as a tagged uint32. 0D CB 01 78 is the string "x": tag, count type,
    // length, text. 01 CB 02 opens a buffer of two bytes, which are the stored value itself, 03
    // for uint8 and then 5.
    EXPECT_EQ(Wire(m, Serializer::kTagged | Serializer::kUnframed),
              (Bytes{0x07, 0x01, 0x0D, 0xCB, 0x01, 0x78, 0x01, 0xCB, 0x02, 0x03, 0x05}));
}

TEST(NamedValueMap, TypedGetters)
{
    NamedValueMap m;
    m.Set("s", Value([](Serializer& s) { return s.WriteString("hello"); }));
    m.Set("i", Value([](Serializer& s) { return s.WriteInt32(-42); }));
    m.Set("w", Value([](Serializer& s) { return s.WriteWideString(L"wide"); }));
    m.Set("d", Value([](Serializer& s) { return s.WriteDouble(2.5); }));

    EXPECT_EQ(m.GetTypeTag("s"), 13);
    EXPECT_EQ(m.GetTypeTag("i"), 6);
    EXPECT_EQ(m.GetTypeTag("missing"), -1);

    std::string text;
    std::uint32_t wrong = 7;
    // A get of the wrong type fails and leaves the value readable.
    EXPECT_FALSE(m.GetValue("s", wrong));
    EXPECT_EQ(wrong, 7u);
    EXPECT_TRUE(m.GetValue("s", text));
    EXPECT_TRUE(m.GetValue("s", text));
    EXPECT_EQ(text, "hello");

    std::int32_t i = 0;
    EXPECT_TRUE(m.GetValue("i", i));
    EXPECT_EQ(i, -42);
    std::wstring w;
    EXPECT_TRUE(m.GetValue("w", w));
    EXPECT_EQ(w, L"wide");
    double d = 0;
    EXPECT_TRUE(m.GetValue("d", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(m.GetValue("missing", i));

    // GetNames adds to the vector rather than replacing it, so "pre" survives; sorting makes the
    // check independent of the order in which names come out.
    std::vector<std::string> names = {"pre"};
    m.GetNames(names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "i", "pre", "s", "w"}));
}

TEST(NamedValueMap, SetReplacesAndCopiesAreDeep)
{
    NamedValueMap m;
    m.Set("k", Value([](Serializer& s) { return s.WriteUInt8(1); }));
    m.Set("k", Value([](Serializer& s) { return s.WriteUInt8(2); })); // old buffer freed (ASan checks)
    std::uint8_t v = 0;
    EXPECT_TRUE(m.GetValue("k", v));
    EXPECT_EQ(v, 2);

    NamedValueMap copy(m);
    EXPECT_TRUE(copy == m);
    // Different pointers mean separate buffers; a shared one would have two owners.
    EXPECT_NE(copy.Find("k"), m.Find("k"));
    copy.Set("k", Value([](Serializer& s) { return s.WriteUInt8(3); }));
    EXPECT_TRUE(copy != m);

    // Self-assignment, through a reference as it happens in real code.
    NamedValueMap& same = copy;
    // An assignment that emptied its target first would lose the source here.
    copy = same;
    EXPECT_EQ(copy.Size(), 1u);
    EXPECT_TRUE(copy.GetValue("k", v));
    EXPECT_EQ(v, 3);
    copy = m;
    EXPECT_TRUE(copy == m);
}

TEST(NamedValueMap, EqualityIgnoresInsertionOrder)
{
    NamedValueMap a, b;
    a.Set("one", Value([](Serializer& s) { return s.WriteInt16(1); }));
    a.Set("two", Value([](Serializer& s) { return s.WriteBool(true); }));
    b.Set("two", Value([](Serializer& s) { return s.WriteBool(true); }));
    b.Set("one", Value([](Serializer& s) { return s.WriteInt16(1); }));
    EXPECT_TRUE(a == b);
    b.Set("three", Value([](Serializer& s) { return s.WriteInt16(3); }));
    EXPECT_TRUE(a != b);
}

TEST(NamedValueMap, SerializeRoundTrip)
{
    NamedValueMap m;
    m.Set("name", Value([](Serializer& s) { return s.WriteString("Aria"); }));
    m.Set("", Value([](Serializer& s) { return s.WriteUInt64(1ull << 40); }));
    m.Set("v", Value([](Serializer& s) { return s.WriteVector(std::vector<std::int32_t>{-1, 0, 1}); }));
    for (std::uint32_t flags : {0u, 1u, 0x81u}) {
        NamedValueMap got;
        got.Set("stale", Value([](Serializer& s) { return s.WriteUInt8(0); }));
        // A framed reader learns from the header whether tags are present, so it starts from 0; an
        // unframed one has to be told. "stale" has to be gone afterwards, since loading replaces
        // the contents.
        ASSERT_TRUE(Load(got, Wire(m, flags), flags & 0x80 ? flags : 0)) << flags;
        EXPECT_TRUE(got == m) << flags;
    }

    NamedValueMap empty;
    empty.Set("stale", Value([](Serializer& s) { return s.WriteUInt8(0); }));
    EXPECT_TRUE(Load(empty, {0x07, 0x00}, 0x81));
    EXPECT_EQ(empty.Size(), 0u);
}

TEST(NamedValueMap, TruncatedInputKeepsEntriesReadSoFar)
{
    // Two entries announced; the second buffer is cut short.
    const Bytes bytes = {0x07, 0x02, 0x0D, 0xCB, 0x01, 0x61, 0x01, 0xCB, 0x02, 0x03, 0x05,
                         0x0D, 0xCB, 0x01, 0x62, 0x01, 0xCB, 0x05, 0x03};
    NamedValueMap m;
    // The second buffer claims five bytes and one is left, so the load fails. "a" was complete and
    // stays; "b" is not added with partial data.
    EXPECT_FALSE(Load(m, bytes, 0x81));
    EXPECT_EQ(m.Size(), 1u);
    EXPECT_EQ(m.GetTypeTag("a"), 3);
    EXPECT_EQ(m.Find("b"), nullptr);
}
