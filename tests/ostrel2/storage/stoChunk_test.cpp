/*
 * Tests a writer and a reader for a format of nested chunks, each with a tag and a version, in a
 * binary and a text form. A stoChunkWriter fills a memory block or a file, or a test spells the
 * bytes out by hand, and a stoChunkReader then takes them apart while results, positions and error
 * state are checked. Values carry no names or types in the stream, so they must be read in the
 * order they were written. A reader's failure inside a chunk lasts until EndChunk, which moves to
 * the chunk's end and lets reading go on. StorageReports gathers the messages raised while it
 * lives, so it is created just before the calls whose messages matter.
 */
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/util/utlStringTable.h"
#include "storage_test_util.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace
{

// A tag packs four ASCII characters with the first in the highest byte: 0x47, 0x42, 0x4F, 0x44
// spell G, B, O, D. Written as a little-endian number, the characters therefore appear reversed in
// a binary file.
constexpr uint32_t kGBOD = 0x47424F44;
constexpr uint32_t kBBOX = 0x42424F58;
constexpr uint32_t kTEST = 0x54455354;
constexpr uint32_t kSKIP = 0x534B4950;
constexpr uint32_t kNEXT = 0x4E455854;

// The length is passed explicitly because binary content holds zero bytes, at which a plain C
// string would stop.
std::string Content(stoFileMemory& file)
{
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

// Copies the value in the host's own byte order, so the expected bytes are little-endian only when
// the tests run on a little-endian machine.
std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    memcpy(s.data(), &v, 4);
    return s;
}

// A binary chunk header is 16 bytes: tag, size, version and a zero word. The size counts what
// follows the header, so an empty chunk has size 0.
std::string ChunkHeader(uint32_t tag, uint32_t size, uint32_t version)
{
    return Le32(tag) + Le32(size) + Le32(version) + Le32(0);
}

// A reader over bytes it owns.
struct Source {
    // Members are initialised in the order they are declared, so data must stay above file, which
    // is given a pointer into it. For the same reason a Source must not be copied or moved while
    // its file is in use: the copy's file would still point at the first object's bytes.
    explicit Source(const std::string& bytes) : data(bytes), file(data.data(), int(data.size())) {}
    std::string data;
    stoFileMemory file;
};

TEST(stoChunkWriterTest, BinaryBytesAreExact)
{
    stoFileMemory empty(0);
    {
        stoChunkWriter writer(&empty, stoChunkBinary);
        writer.BeginChunk(kTEST, 7);
        EXPECT_EQ(writer.EndChunk(), 0);
    }
    // Eight bytes of file header, then the chunk header alone. The chunk's size is known only once
    // EndChunk has run, so the content is compared after the writer's block has ended.
    EXPECT_EQ(Content(empty), "CHNKBLXX" + ChunkHeader(kTEST, 0, 7));

    stoFileMemory file(0);
    stoChunkWriter writer(&file, stoChunkBinary);
    float f = 1.5f;
    bool b = true;
    int16_t s = -2;
    std::string name = "ab";
    writer.BeginChunk(kGBOD, 3);
    writer.WriteFloat(&f);
    writer.BeginChunk(kBBOX, 2);
    writer.WriteBool(&b);
    writer.EndChunk();
    writer.WriteInt16(&s);
    writer.WriteString(name);
    EXPECT_EQ(writer.EndChunk(), 0);
    // A bool takes one byte and is not padded, so the inner chunk is 16 + 1 = 17 bytes and
    // whatever follows it starts at an odd offset.
    std::string inner = ChunkHeader(kBBOX, 1, 2) + "\x01";
    std::string floatBytes(4, '\0');
    memcpy(floatBytes.data(), &f, 4);
    // The int16 -2 is 0xFFFE, stored low byte first, and the string is stored with its ending
    // zero. The explicit lengths 2 and 3 build the strings by count; without the 3, the zero after
    // "ab" would be lost.
    std::string body = floatBytes + inner + std::string("\xFE\xFF", 2) + std::string("ab\0", 3);
    // The outer size covers the nested chunk's header as well as its data: 4 for the float, 17 for
    // the inner chunk, 2 for the int16 and 3 for the string make 26.
    EXPECT_EQ(Content(file), "CHNKBLXX" + ChunkHeader(kGBOD, uint32_t(body.size()), 3) + body);
    // The tag's first character is its most significant byte.
    EXPECT_EQ(Content(file).substr(8, 4), "DOBG");
    EXPECT_EQ(FourCCToString(kGBOD), "GBOD");
    // Zero bytes at the end of a tag are left out of its printed name.
    EXPECT_EQ(FourCCToString(0x41420000), "AB");
}

TEST(stoChunkWriterTest, TextFormIsExact)
{
    stoFileMemory file(0);
    stoChunkWriter writer(&file, stoChunkText);
    float f = 1.5f;
    bool b = true;
    writer.BeginChunk(kGBOD, 3);
    writer.WriteFloat(&f);
    writer.BeginChunk(kBBOX, 2);
    writer.WriteBool(&b);
    writer.EndChunk();
    EXPECT_EQ(writer.EndChunk(), 0);
    // The text form gives tag and version but no size, so the closing brace alone marks a chunk's
    // end. Each level indents by four spaces, lines end in CR LF, and a float shows its sign and
    // eight significant digits.
    EXPECT_EQ(Content(file), "CHNKTLXX\r\n"
                             "CHUNK \"GBOD\" 3\r\n"
                             "{\r\n"
                             "    +1.5000000\r\n"
                             "    CHUNK \"BBOX\" 2\r\n"
                             "    {\r\n"
                             "        1\r\n"
                             "    }\r\n"
                             "}\r\n");
}

TEST(stoChunkWriterTest, TextValueFormats)
{
    // Each case makes one or more writes and gives the exact line they must produce. Floats keep
    // eight significant digits with trailing zeros, so 123456.78 has six digits before the point
    // and two after, while 1e-12 moves to an exponent. A double token gets sixteen digits, and
    // tokens on the same line are parted by one space.
    struct Case {
        std::function<void(stoChunkWriter&)> write;
        std::string line;
    } cases[] = {
        {[](stoChunkWriter& w) { float v = 1.0f; w.WriteFloat(&v); }, "+1.0000000"},
        {[](stoChunkWriter& w) { float v = 0.0f; w.WriteFloat(&v); }, "+0.0000000"},
        {[](stoChunkWriter& w) { float v = -2.25f; w.WriteFloat(&v); }, "-2.2500000"},
        {[](stoChunkWriter& w) { float v = 123456.78f; w.WriteFloat(&v); }, "+123456.78"},
        {[](stoChunkWriter& w) { float v = 1e-12f; w.WriteFloat(&v); }, "+1.0000000e-12"},
        {[](stoChunkWriter& w) { int16_t v = -32768; w.WriteInt16(&v); }, "-32768"},
        {[](stoChunkWriter& w) { uint16_t v = 65535; w.WriteUint16(&v); }, "65535"},
        {[](stoChunkWriter& w) { int32_t v = -7; w.WriteInt32(&v); }, "-7"},
        {[](stoChunkWriter& w) { uint32_t v = 4294967295u; w.WriteUint32(&v); }, "4294967295"},
        {[](stoChunkWriter& w) { uint8_t v = 200; w.WriteByte(&v); }, "200"},
        {[](stoChunkWriter& w) { bool v = false; w.WriteBool(&v); }, "0"},
        {[](stoChunkWriter& w) { w.WriteString("a b"); }, "\"a b\""},
        {[](stoChunkWriter& w) { w.WriteString(""); }, "\"\""},
        {[](stoChunkWriter& w) { w.WriteToken(2.5); w.WriteToken(uint64_t(18446744073709551615ull)); w.Printf("x"); },
         "2.500000000000000 18446744073709551615 x"},
    };
    for (const Case& c : cases) {
        stoFileMemory file(0);
        // The last argument leaves out the file header, so the content is the written text alone.
        stoChunkWriter writer(&file, stoChunkText, false, true);
        c.write(writer);
        std::string text = Content(file);
        // A line end is dropped only if there is one, so the same comparison serves writes that
        // finish their line and writes that leave it open.
        if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
            text.resize(text.size() - 2);
        EXPECT_EQ(text, c.line);
    }
}

// Checks where the writer breaks long arrays, then that the broken lines read back as one array.
// Each float here takes 10 characters, so ten of them with blanks between and the indentation come
// to 4 + 109 = 113, and an eleventh would make 124. The shorts take 5 characters each, so nineteen
// fit in 4 + 113 = 117.
TEST(stoChunkWriterTest, TextArraysWrapAt120WithTheSameIndentation)
{
    stoFileMemory file(0);
    stoChunkWriter writer(&file, stoChunkText, false, true);
    std::vector<float> values(40);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(i) * -1.25f;
    writer.BeginChunk(kTEST, 1);
    EXPECT_EQ(writer.WriteFloatArray(int(values.size()), values.data()), 0);
    std::vector<uint16_t> shorts(100, 65535);
    EXPECT_EQ(writer.WriteUint16Array(int(shorts.size()), shorts.data()), 0);
    writer.EndChunk();

    std::istringstream lines(Content(file));
    std::string line;
    std::vector<std::string> arrayLines;
    while (std::getline(lines, line)) {
        // getline splits at the line feed and leaves the carriage return behind, which must be
        // there and is removed before the width is measured.
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        EXPECT_LE(line.size(), 120u) << line;
        // Asking rfind for a match at position 0 only is a starts-with test. It picks the lines
        // inside the chunk, as the CHUNK line and the braces of this outermost chunk start at
        // column 0.
        if (line.rfind("    ", 0) == 0)
            arrayLines.push_back(line);
    }
    ASSERT_GT(arrayLines.size(), 3u);
    size_t floatsSeen = 0;
    for (const std::string& l : arrayLines) {
        EXPECT_EQ(l.substr(0, 4), "    ");
        EXPECT_NE(l[4], ' ') << l;
        // Adding the next value would have crossed the limit.
        if (l.size() < 100 && &l != &arrayLines.back() && l[4] != '6')
            ADD_FAILURE() << "line ended early: " << l;
        // Of the blanks in a line four are indentation and the rest stand between values, so a
        // line with 13 blanks holds 13 - 4 + 1 = 10 floats. Summed over the lines, this shows that
        // no value was lost at a break.
        if (l[4] == '+' || l[4] == '-')
            floatsSeen += size_t(std::count(l.begin(), l.end(), ' ') - 4 + 1);
    }
    EXPECT_EQ(floatsSeen, values.size());

    // Read back.
    Source source(Content(file));
    // With the mode given as an argument the reader looks for no file header, matching the writer
    // above, which wrote none.
    stoChunkReader reader(&source.file, stoChunkText, false);
    ASSERT_EQ(reader.BeginChunk(), 0);
    std::vector<float> back(values.size());
    ASSERT_EQ(reader.ReadFloatArray(int(back.size()), back.data()), 0);
    EXPECT_EQ(back, values);
    std::vector<uint16_t> shortsBack(shorts.size());
    ASSERT_EQ(reader.ReadUint16Array(int(shortsBack.size()), shortsBack.data()), 0);
    EXPECT_EQ(shortsBack, shorts);
    EXPECT_TRUE(reader.AtChunkEnd());
    EXPECT_EQ(reader.EndChunk(), 0);
}

// A write failure must be visible at once, in later writes and at EndChunk, so that a caller may
// check as often or as seldom as it likes.
TEST(stoChunkWriterTest, FailuresStayInTheErrorState)
{
    // Room for the header and a chunk header only.
    char small[24];
    // The file is 8 + 16 = 24 bytes, all of it taken once the chunk is open, and a block supplied
    // by the caller cannot grow. The first value written therefore fails.
    stoFileMemory file(small, sizeof small, true);
    stoChunkWriter writer(&file, stoChunkBinary);
    EXPECT_EQ(writer.BeginChunk(kTEST, 1), 0);
    float values[4] = {1, 2, 3, 4};
    // Array writes report their own result and also mark the state.
    EXPECT_EQ(writer.WriteFloatArray(4, values), -1);
    EXPECT_LT(writer.GetErrorState(), 0);
    uint32_t u = 5;
    EXPECT_LT(writer.WriteUint32(&u), 0);
    // EndChunk passes on the earlier failure but still closes the chunk, so the depth returns to 0
    // and calls stay balanced.
    EXPECT_LT(writer.EndChunk(), 0);
    EXPECT_EQ(writer.GetDepth(), 0);

    for (int which = 0; which < 2; ++which) {
        char tiny[40];
        // Of these 40 bytes 24 go to the two headers, leaving 16. The twenty shorts need 40 bytes,
        // and the ten block elements of two uint32 each need 80, so both writes run out of room.
        stoFileMemory f(tiny, sizeof tiny, true);
        stoChunkWriter w(&f, stoChunkBinary);
        w.BeginChunk(kTEST, 1);
        uint16_t shorts[20] = {};
        // A block layout lists the type of each value in one element and ends with 0. The count
        // given to WriteBlock is the number of elements, here 10 times 2 values, which is what
        // block holds.
        uint16_t layout[] = {stoBlockUint32, stoBlockUint32, 0};
        uint32_t block[20] = {};
        if (which == 0)
            w.WriteUint16Array(20, shorts);
        else
            EXPECT_LT(w.WriteBlock(block, layout, 10), 0);
        // A caller that tests only the final result still sees the failure.
        EXPECT_LT(w.EndChunk(), 0) << which;
    }
}

// Some requests are refused with a report rather than a crash. The reports are checked in the
// order they were raised, so the calls must keep their order too.
TEST(stoChunkWriterTest, RefusalsAreReported)
{
    StorageReports reports;
    stoFileMemory file(0);
    {
        // Asking for big-endian output raises a report, yet the error state stays 0, so a caller
        // that looks only at the state does not learn of it.
        stoChunkWriter bigEndian(&file, stoChunkBinary, true, true);
        EXPECT_EQ(bigEndian.GetErrorState(), 0);
    }
    stoChunkWriter text(&file, stoChunkText, false, true);
    text.BeginChunk(kTEST, 1);
    // Double quotes delimit a string in the text form, so a string that holds one is refused.
    EXPECT_LT(text.WriteString("say \"hi\""), 0);
    // The second entry is not a type the block writer accepts, while the first is. The refusal has
    // to come from walking the layout and not just from looking at its start.
    uint16_t bad[] = {stoBlockFloat, 0x0B04, 0};
    float data[2] = {};
    stoChunkWriter binary(&file, stoChunkBinary, false, true);
    EXPECT_EQ(binary.WriteBlock(data, bad, 1), -1);
    EXPECT_EQ(text.WriteBlock(data, bad, 1), -1);
    ASSERT_EQ(reports.reports.size(), 4u);
    EXPECT_EQ(reports.reports[0].line, 28);
    EXPECT_EQ(reports.reports[0].message, "Unimplemented code reached");
    EXPECT_EQ(reports.reports[1].file, "storage/stoChunk");
    EXPECT_NE(reports.reports[1].message.find("double quote"), std::string::npos);
    // Both forms give the same line and message. These line numbers are plain values the tests
    // compare, so a change to what the code reports must be matched here.
    for (int i : {2, 3}) {
        EXPECT_EQ(reports.reports[i].line, 276);
        EXPECT_EQ(reports.reports[i].message, "Unhandled block data type");
    }
}

// Every value kind in both forms.
class ChunkRoundTrip : public ::testing::TestWithParam<int> {};

// Writes values of many kinds, nested chunks included, and reads them back in the same order, once
// for each form. The last read in every chunk must land exactly on its end, which shows that no
// value took more or less than it was given.
TEST_P(ChunkRoundTrip, EveryValueReadsBackAsWritten)
{
    const int mode = GetParam();
    // Packed, so that the fields lie one after the other just as the layout lists them, 50 bytes
    // in all. With ordinary alignment u32 would move from offset 18 to 20. It also means memcmp
    // meets no padding bytes, whose content would be undefined.
    struct Vertex {
        float x, y, z;
        uint8_t u8;
        int8_t i8;
        uint16_t u16;
        int16_t i16;
        uint32_t u32;
        int32_t i32;
        uint64_t u64;
        int64_t i64;
        double d;
    } __attribute__((packed));
    // One entry for each field of Vertex, in the same order, and then the closing 0. A field
    // added, removed or moved above must be changed here as well.
    const uint16_t layout[] = {stoBlockFloat,  stoBlockFloat,  stoBlockFloat, stoBlockUint8,
                               stoBlockInt8,   stoBlockUint16, stoBlockInt16, stoBlockUint32,
                               stoBlockInt32,  stoBlockUint64, stoBlockInt64, stoBlockDouble, 0};
    // The integers sit at the ends of their ranges, where a wrong sign or width would show: 255
    // and -128 for the bytes, for example.
    Vertex vertices[2] = {
        {1.5f, -0.25f, 3e10f, 255, -128, 65535, -32768, 4294967295u, INT32_MIN, UINT64_MAX, INT64_MIN, 0.1},
        {0, 0, 0, 0, 127, 0, 32767, 0, INT32_MAX, 0, INT64_MAX, -0.375},
    };
    // The float data are multiples of 1/8 and 3/8, which eight digits hold exactly. That is why
    // the text form can be compared bit for bit here.
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i) / 8.0f;
    std::vector<float> many(33);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = (float(i) - 16.0f) * 0.375f;
    uint16_t shorts[5] = {0, 1, 2, 65535, 300};
    utlStringId symbol = utlStringTable::GetGlobal().AddString("SymbolText");

    stoFileMemory file(0);
    {
        stoChunkWriter writer(&file, mode);
        bool t = true;
        uint8_t byte = 0xAB;
        int16_t i16 = -12345;
        int32_t i32 = -123456789;
        uint32_t u32 = 3000000000u;
        float f = -0.1f;
        // The scope opens the chunk here and closes it when the block ends. No byte of the file
        // may be read before that, and the inner scope has to end before more of the outer chunk's
        // values are written.
        stoChunkWriterScope outer(writer, kGBOD, 9);
        writer.WriteBool(&t);
        writer.WriteByte(&byte);
        writer.WriteInt16(&i16);
        writer.WriteInt32(&i32);
        writer.WriteUint32(&u32);
        writer.WriteFloat(&f);
        writer.WriteString("hello world");
        // A symbol is written as its text, so it is read back with ReadString and needs no table
        // on the reading side.
        writer.WriteSymbol(symbol);
        {
            stoChunkWriterScope inner(writer, kBBOX, 2);
            writer.WriteFloatArray(int(many.size()), many.data());
            writer.WriteUint16Array(5, shorts);
            writer.WriteBlock(vertices, layout, 2);
            // The matrix goes out as four arrays of four floats, and ReadMatrix must take the same
            // sixteen values in one call.
            for (int row = 0; row < 4; ++row)
                writer.WriteFloatArray(4, matrix + 4 * row);
        }
        writer.WriteString("");
    }

    // A second file over the same bytes starts reading at 0, while the first stands where writing
    // ended. It refers to memory owned by file, which must therefore stay alive and unchanged.
    stoFileMemory copy(file.GetData(), file.GetLength());
    // Without a mode argument the reader takes it from the file header, which is checked next.
    stoChunkReader reader(&copy);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetMode(), mode);
    EXPECT_EQ(reader.PeekChunkTag(), kGBOD);
    {
        stoChunkReaderScope outer(reader);
        ASSERT_TRUE(outer.Succeeded());
        EXPECT_EQ(outer.GetTag(), kGBOD);
        EXPECT_EQ(outer.GetVersion(), 9u);
        EXPECT_EQ(reader.GetChunkName(), "GBOD");
        bool t = false;
        uint8_t byte = 0;
        int16_t i16 = 0;
        int32_t i32 = 0;
        uint32_t u32 = 0;
        float f = 0;
        std::string text, sym;
        EXPECT_EQ(reader.ReadBool(&t), 0);
        EXPECT_EQ(reader.ReadByte(&byte), 0);
        EXPECT_EQ(reader.ReadInt16(&i16), 0);
        EXPECT_EQ(reader.ReadInt32(&i32), 0);
        EXPECT_EQ(reader.ReadUint32(&u32), 0);
        EXPECT_EQ(reader.ReadFloat(&f), 0);
        EXPECT_EQ(reader.ReadString(text), 0);
        EXPECT_EQ(reader.ReadString(sym), 0);
        EXPECT_TRUE(t);
        EXPECT_EQ(byte, 0xAB);
        EXPECT_EQ(i16, -12345);
        EXPECT_EQ(i32, -123456789);
        EXPECT_EQ(u32, 3000000000u);
        EXPECT_EQ(f, -0.1f);
        EXPECT_EQ(text, "hello world");
        EXPECT_EQ(sym, "SymbolText");
        // The values are used up but a nested chunk is still to come, so this is not the end of
        // the chunk.
        EXPECT_FALSE(reader.AtChunkEnd());
        EXPECT_EQ(reader.PeekChunkTag(), kBBOX);
        {
            stoChunkReaderScope inner(reader);
            ASSERT_TRUE(inner.Succeeded());
            EXPECT_EQ(inner.GetVersion(), 2u);
            std::vector<float> manyBack(many.size());
            uint16_t shortsBack[5] = {};
            Vertex back[2];
            float matrixBack[16];
            EXPECT_EQ(reader.ReadFloatArray(int(manyBack.size()), manyBack.data()), 0);
            EXPECT_EQ(reader.ReadUint16Array(5, shortsBack), 0);
            EXPECT_EQ(reader.ReadBlock(back, layout, 2), 0);
            EXPECT_EQ(reader.ReadMatrix(matrixBack), 0);
            EXPECT_EQ(manyBack, many);
            EXPECT_EQ(memcmp(shortsBack, shorts, sizeof shorts), 0);
            EXPECT_EQ(memcmp(back, vertices, sizeof vertices), 0);
            EXPECT_EQ(memcmp(matrixBack, matrix, sizeof matrix), 0);
            EXPECT_TRUE(reader.AtChunkEnd());
        }
        // Starts out non-empty, so that a read which reported success without storing the empty
        // string would be noticed.
        std::string empty = "x";
        EXPECT_EQ(reader.ReadString(empty), 0);
        EXPECT_EQ(empty, "");
        EXPECT_TRUE(reader.AtChunkEnd());
    }
    EXPECT_EQ(reader.GetDepth(), 0);
    EXPECT_FALSE(reader.HasFailed());
    // Reading stops just after the closing brace in the text form, which leaves the final CR LF
    // unread. The binary form has nothing after its last chunk.
    EXPECT_EQ(reader.Tell(), copy.GetLength() - (mode == stoChunkText ? 2 : 0));
}

TEST(stoChunkReaderTest, TextFloatsKeepEightDigits)
{
    // The text form is exact for values that need at most eight digits and
    // otherwise gives the nearest value of eight digits.
    const float values[] = {0.1f, -2.25f, 3e10f, 1.0f / 3.0f};
    stoFileMemory file(0);
    stoChunkWriter writer(&file, stoChunkText, false, true);
    for (float v : values)
        writer.WriteFloat(&v);
    Source source(Content(file));
    stoChunkReader reader(&source.file, stoChunkText, false);
    for (float v : values) {
        float back = 0;
        ASSERT_EQ(reader.ReadFloat(&back), 0);
        // The check is relative because 1/3 has no short decimal form: the difference allowed is
        // one ten-millionth of the value.
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-7f);
    }
}

// A reader must be able to pass over a chunk it does not know and to recover from a failure in one
// it does. Three siblings show this: the first is left unread, the second fails halfway, and the
// third must still read correctly from its first value.
TEST_P(ChunkRoundTrip, EndChunkSkipsToTheNextSiblingAndRecovers)
{
    const int mode = GetParam();
    stoFileMemory file(0);
    {
        stoChunkWriter writer(&file, mode);
        stoChunkWriterScope root(writer, kTEST, 1);
        for (uint32_t tag : {kSKIP, kGBOD, kNEXT}) {
            stoChunkWriterScope child(writer, tag, 1);
            for (int32_t i = 0; i < 3; ++i)
                writer.WriteInt32(&i);
            // Declared after child, so it is destroyed first. The grandchild is thus closed before
            // the chunk that holds it, as nesting requires.
            stoChunkWriterScope grandchild(writer, kBBOX, 1);
            float f = 2;
            writer.WriteFloat(&f);
        }
    }
    StorageReports reports;
    stoFileMemory copy(file.GetData(), file.GetLength());
    stoChunkReader reader(&copy);
    ASSERT_EQ(reader.BeginChunk(), 0);
    std::vector<uint32_t> seen;
    while (!reader.AtChunkEnd()) {
        uint32_t tag = reader.PeekChunkTag();
        ASSERT_NE(tag, 0u);
        ASSERT_EQ(reader.BeginChunk(), 0);
        seen.push_back(reader.GetChunkTag());
        int32_t value = -1;
        if (tag == kGBOD) {
            // Read part of it, then fail inside it.
            EXPECT_EQ(reader.ReadInt32(&value), 0);
            float tooMany[40];
            // In binary, 28 bytes of this chunk and the 48 of the next one are left, 76 in all,
            // while forty floats need 160. In text the next token is a number, but after two of
            // them comes a CHUNK keyword, which is no float.
            EXPECT_EQ(reader.ReadFloatArray(40, tooMany), -1);
            EXPECT_TRUE(reader.HasFailed());
        } else if (tag == kNEXT) {
            EXPECT_EQ(reader.ReadInt32(&value), 0);
            EXPECT_EQ(value, 0);
        }
        // kSKIP: unknown, left unread.
        EXPECT_EQ(reader.EndChunk(), 0) << FourCCToString(tag);
        EXPECT_FALSE(reader.HasFailed());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{kSKIP, kGBOD, kNEXT}));
    EXPECT_EQ(reader.EndChunk(), 0);
    // With no chunk left to find, the peek gives 0 instead of failing.
    EXPECT_EQ(reader.PeekChunkTag(), 0u);
}

// Runs each TEST_P above once for each form; the lambda only puts the form's name into the test's
// name.
INSTANTIATE_TEST_SUITE_P(Forms, ChunkRoundTrip, ::testing::Values(stoChunkBinary, stoChunkText),
                         [](const auto& info) { return info.param == stoChunkBinary ? "Binary" : "Text"; });

TEST(stoChunkReaderTest, FileHeaders)
{
    // The header is CHNK, a letter for the form, a letter for the byte order and two more
    // characters that may be anything. Refusing one of the two letters leaves the stream after the
    // 8 bytes and makes a report, while a wrong start or a short file leaves it at 0 in silence. A
    // refused file has the mode stoChunkBinary.
    struct Case {
        std::string bytes;
        bool valid;
        int mode;
        int64_t position;
        int line;  // the report's line, 0 for none
    } cases[] = {
        {"CHNKBLXX", true, stoChunkBinary, 8, 0},
        {"CHNKTLab\r\n", true, stoChunkText, 8, 0},
        {"CHNKXLXX", false, stoChunkBinary, 8, 401},
        {"CHNKBQXX", false, stoChunkBinary, 8, 412},
        // A big-endian file is refused rather than read as little-endian.
        {"CHNKBBXX", false, stoChunkBinary, 8, 418},
        {"CHNKBLX", false, stoChunkBinary, 0, 0},
        {"XHNKBLXXYYYY", false, stoChunkBinary, 0, 0},
        {"", false, stoChunkBinary, 0, 0},
    };
    for (const Case& c : cases) {
        // Created before the reader, because the header is read and reported on in the reader's
        // constructor.
        StorageReports reports;
        Source source(c.bytes);
        stoChunkReader reader(&source.file);
        EXPECT_EQ(reader.IsValid(), c.valid) << c.bytes;
        EXPECT_EQ(reader.GetMode(), c.mode) << c.bytes;
        EXPECT_EQ(reader.Tell(), c.position) << c.bytes;
        if (c.line == 0) {
            EXPECT_TRUE(reports.reports.empty()) << c.bytes;
        } else {
            ASSERT_EQ(reports.reports.size(), 1u) << c.bytes;
            EXPECT_EQ(reports.reports[0].line, c.line) << c.bytes;
        }
    }
    StorageReports reports;
    Source headerless("");
    stoChunkReader reader(&headerless.file, stoChunkText, true);
    // No header is looked for when the mode is given, so even an empty stream makes a valid
    // reader, though one report is raised.
    EXPECT_TRUE(reader.IsValid());
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].line, 377);
}

// The text must be digits with at most a leading minus, which only signed targets accept. Range is
// judged by the target's size in bytes, so 255 fits one unsigned byte and 256 does not, while
// leading zeros do not count towards the length.
TEST(stoChunkReaderTest, ConvertToIntegerTable)
{
    struct Case {
        const char* text;
        int size;
        bool isSigned;
        int result;
        int64_t value;
    } cases[] = {
        {"-128", 1, true, 0, -128},
        {"127", 1, true, 0, 127},
        {"128", 1, true, -1, 0},
        {"-129", 1, true, -1, 0},
        {"255", 1, false, 0, 255},
        {"256", 1, false, -1, 0},
        {"12a", 4, false, -1, 0},
        {"-5", 4, false, -1, 0},
        {"+5", 4, true, -1, 0},
        {" 5", 4, true, -1, 0},
        {"", 4, true, -1, 0},
        {"-", 4, true, 0, 0},
        {"-32768", 2, true, 0, -32768},
        {"65535", 2, false, 0, 65535},
        {"65536", 2, false, -1, 0},
        {"4294967295", 4, false, 0, 4294967295LL},
        {"4294967296", 4, false, -1, 0},
        {"-2147483648", 4, true, 0, INT32_MIN},
        {"2147483648", 4, true, -1, 0},
        {"-9223372036854775808", 8, true, 0, INT64_MIN},
        {"9223372036854775808", 8, true, -1, 0},
        // Beyond 64 bits fails instead of wrapping.
        {"18446744073709551616", 8, false, -1, 0},
        {"00000000000000000000000042", 8, false, 0, 42},
    };
    for (const Case& c : cases) {
        uint8_t out[8];
        // The known fill shows what was written: after a failure all eight bytes must still hold
        // it, so callers keep their old value.
        memset(out, 0xCD, sizeof out);
        EXPECT_EQ(ConvertToInteger(c.text, out, c.size, c.isSigned), c.result) << c.text;
        if (c.result == 0) {
            int64_t value = 0;
            memcpy(&value, out, size_t(c.size));
            // Only the low bytes were copied, so a negative number has to be extended by hand. For
            // "-128" in one byte the copy gives 128, bit 7 is set, and 128 - 256 is -128.
            // Eight-byte values need no extension, and shifting by 64 bits would be undefined.
            if (c.isSigned && c.size < 8 && (value >> (c.size * 8 - 1)) & 1)
                value -= int64_t(1) << (c.size * 8);
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            for (uint8_t b : out)
                EXPECT_EQ(b, 0xCD) << c.text;
        }
    }
    // This value does not fit the table's int64_t column, so it is checked separately.
    uint64_t big = 0;
    EXPECT_EQ(ConvertToInteger("18446744073709551615", &big, 8, false), 0);
    EXPECT_EQ(big, UINT64_MAX);
    StorageReports reports;
    // Three bytes is not a supported size. The signed and the unsigned path each make their own
    // check, hence two reports with different lines.
    EXPECT_EQ(ConvertToInteger("1", &big, 3, false), -1);
    EXPECT_EQ(ConvertToInteger("1", &big, 3, true), -1);
    ASSERT_EQ(reports.reports.size(), 2u);
    EXPECT_EQ(reports.reports[0].line, 918);
    EXPECT_EQ(reports.reports[1].line, 942);
    EXPECT_EQ(reports.reports[0].message, "Invalid integer length in ConvertToInteger()");
}

// Quotes hold blanks together inside a token, single ones included, and a token runs on past its
// closing quote until the next blank. So 'x y'z and "a"b are one token each.
TEST(stoChunkReaderTest, TokensAndQuotedStrings)
{
    Source source("\"abc def\"  'x y'z \t\"\" \"a\"b }");
    stoChunkReader reader(&source.file, stoChunkText, false);
    std::string token;
    // A peek gives the token with its quotes and does not consume it, as the read that follows
    // gets the same token.
    ASSERT_EQ(reader.PeekToken(), "\"abc def\"");
    ASSERT_EQ(reader.ReadQuotedString(token), 0);
    EXPECT_EQ(token, "abc def");
    // A token that is not in double quotes is refused, but it has been consumed and is handed back
    // whole. The next call therefore already meets the empty string.
    EXPECT_EQ(reader.ReadQuotedString(token), -1);
    EXPECT_EQ(token, "'x y'z");
    ASSERT_EQ(reader.ReadQuotedString(token), 0);
    EXPECT_EQ(token, "");
    ASSERT_EQ(reader.ReadToken(token, false), 0);
    EXPECT_EQ(token, "\"a\"b");
    ASSERT_EQ(reader.ReadToken(token, true), 0);
    EXPECT_EQ(token, "}");
    // Nothing is left in the stream, which is a failure and also sets the error state.
    EXPECT_EQ(reader.ReadToken(token, true), -1);
    EXPECT_TRUE(reader.HasFailed());
}

TEST(stoChunkReaderTest, TypedTextReadAtTheBraceReportsTwiceAndLeavesIt)
{
    Source source("CHUNK \"TEST\" 1 { 5 } CHUNK \"NEXT\" 2 { }");
    stoChunkReader reader(&source.file, stoChunkText, false);
    ASSERT_EQ(reader.BeginChunk(), 0);
    int32_t value = 0;
    ASSERT_EQ(reader.ReadInt32(&value), 0);
    EXPECT_EQ(value, 5);
    StorageReports reports;
    // The token reader reports the closing brace first and yields an empty token, then the typed
    // read reports that this is no int32. The brace itself is not consumed.
    EXPECT_EQ(reader.ReadInt32(&value), -1);
    EXPECT_EQ(reports.Messages(),
              (std::vector<std::string>{"Attempt to read past end of chunk. Ignoring reads until chunk exit",
                                        "Expected int32 but got \"\" in chunk \"TEST\""}));
    EXPECT_EQ(reports.reports[0].line, 649);
    EXPECT_EQ(reports.reports[1].line, 1023);
    // Every further read fails until the chunk is left.
    float f;
    EXPECT_EQ(reader.ReadFloat(&f), -1);
    EXPECT_TRUE(reader.HasFailed());
    // Finds its closing brace because the failed reads left it in place. If they had taken it, the
    // skip would run on into the next chunk.
    EXPECT_EQ(reader.EndChunk(), 0);
    EXPECT_EQ(reader.PeekChunkTag(), kNEXT);
    ASSERT_EQ(reader.BeginChunk(), 0);
    EXPECT_EQ(reader.GetChunkVersion(), 2u);
    EXPECT_TRUE(reader.AtChunkEnd());
    EXPECT_EQ(reader.EndChunk(), 0);
}

TEST(stoChunkReaderTest, TextFailureMessages)
{
    // One value of the wrong kind for each typed read. The last field tells the two sorts of
    // failure apart: a single value that does not convert leaves the reader's error state clear,
    // so the caller must look at the result, whereas a failing array or block sets it.
    struct Case {
        std::string text;
        std::function<int(stoChunkReader&)> read;
        std::string message;
        int line;
        bool setsError;
    } cases[] = {
        {"abc", [](stoChunkReader& r) { int32_t v; return r.ReadInt32(&v); },
         "Expected int32 but got \"abc\" in chunk \"TEST\"", 1023, false},
        {"256", [](stoChunkReader& r) { uint8_t v; return r.ReadByte(&v); },
         "Expected byte but got \"256\" in chunk \"TEST\"", 977, false},
        {"x1", [](stoChunkReader& r) { float v; return r.ReadFloat(&v); },
         "Expected float32 but got \"x1\" in chunk \"TEST\"", 1055, false},
        {"notquoted", [](stoChunkReader& r) { std::string v; return r.ReadString(v); },
         "Expected string but got \"notquoted\" in chunk \"TEST\"", 1077, false},
        {"-1", [](stoChunkReader& r) { bool v; return r.ReadBool(&v); },
         "Expected bool but got \"-1\" in chunk \"TEST\"", 968, false},
        {"70000", [](stoChunkReader& r) { int16_t v; return r.ReadInt16(&v); },
         "Expected int16 but got \"70000\" in chunk \"TEST\"", 1005, false},
        {"200", [](stoChunkReader& r) { int8_t v[1]; const uint16_t l[] = {stoBlockInt8, 0}; return r.ReadBlock(v, l, 1); },
         "Expected char but got \"200\" in chunk \"TEST\"", 987, true},
        {"1 2", [](stoChunkReader& r) { float v[3]; return r.ReadFloatArray(3, v); },
         "Expected float32 but got \"\" in chunk \"TEST\"", 1055, true},
    };
    for (const Case& c : cases) {
        // The chunk is never closed, so a read that asks for more than the text holds meets the
        // end of the stream: "1 2" gives two of the three floats, and the third gets an empty
        // token.
        Source source("CHUNK \"TEST\" 1 {\r\n" + c.text);
        stoChunkReader reader(&source.file, stoChunkText, false);
        ASSERT_EQ(reader.BeginChunk(), 0);
        StorageReports reports;
        EXPECT_EQ(c.read(reader), -1) << c.text;
        // Only the last report is compared, since one failing read may raise more than one.
        ASSERT_FALSE(reports.reports.empty()) << c.text;
        EXPECT_EQ(reports.reports.back().message, c.message);
        EXPECT_EQ(reports.reports.back().line, c.line);
        EXPECT_EQ(reader.HasFailed(), c.setsError) << c.text;
    }
}

TEST(stoChunkReaderTest, TextBeginChunkFailures)
{
    // Each case breaks the next part of a chunk's opening, which is the keyword, the quoted
    // four-character tag, the version and the brace. The report thus shows how far BeginChunk got.
    struct Case {
        std::string text;
        std::string message;
        int line;
    } cases[] = {
        {"", "Error finding chunk token", 441},
        {"}", "Error finding chunk token", 441},
        {"CHUNKS \"TEST\" 1 {", "Expected \"CHUNK\" keyword but got \"CHUNKS\"", 446},
        {"CHUNK TEST 1 {", "Invalid chunk tag: \"TEST\"", 450},
        {"CHUNK \"TES\" 1 {", "Chunk tag not FOURCC: \"TES\"", 455},
        {"CHUNK \"TEST\" -1 {", "Could not read chunk version", 467},
        {"CHUNK \"TEST\" 1", "Error reading text block marker", 470},
        {"CHUNK \"TEST\" 1 [", "Expected block marker \"{\" but got: \"[\"", 475},
    };
    for (const Case& c : cases) {
        Source source(c.text);
        stoChunkReader reader(&source.file, stoChunkText, false);
        StorageReports reports;
        EXPECT_EQ(reader.BeginChunk(), -1) << c.text;
        EXPECT_TRUE(reader.HasFailed());
        // A failed BeginChunk does not enter the chunk, so it must not be paired with an EndChunk.
        EXPECT_EQ(reader.GetDepth(), 0);
        ASSERT_FALSE(reports.reports.empty()) << c.text;
        EXPECT_EQ(reports.reports.back().message, c.message);
        EXPECT_EQ(reports.reports.back().line, c.line);
    }
    // The keyword ignores case; the peek does not.
    Source lower("chunk \"TEST\" 4 { }");
    stoChunkReader reader(&lower.file, stoChunkText, false);
    // The peek finds no chunk here but does no harm either: the BeginChunk after it still succeeds
    // from the same place. Code that chooses by the peeked tag would take this for the end.
    EXPECT_EQ(reader.PeekChunkTag(), 0u);
    ASSERT_EQ(reader.BeginChunk(), 0);
    EXPECT_EQ(reader.GetChunkTag(), kTEST);
}

// The text form has no sizes, so leaving a chunk means walking over its tokens and matching
// braces.
TEST(stoChunkReaderTest, TextEndChunkSkipsNestedChunksAndFailsWithoutItsBrace)
{
    // The skip begins just inside TEST and must pass two nested levels. The brace within quotes is
    // a string and must not be counted, or the skip would end too early.
    Source nested("CHUNK \"TEST\" 1 { 1 CHUNK \"BBOX\" 1 { 2 CHUNK \"GBOD\" 1 { \"}\" } } 3 } CHUNK \"NEXT\" 1 { }");
    stoChunkReader reader(&nested.file, stoChunkText, false);
    ASSERT_EQ(reader.BeginChunk(), 0);
    ASSERT_EQ(reader.EndChunk(), 0);
    EXPECT_EQ(reader.PeekChunkTag(), kNEXT);

    // Two chunks are opened and only the inner one is closed, so the single brace is used up by
    // BBOX and the text ends before that of TEST.
    Source broken("CHUNK \"TEST\" 1 { 1 CHUNK \"BBOX\" 1 { 2 }");
    stoChunkReader damaged(&broken.file, stoChunkText, false);
    ASSERT_EQ(damaged.BeginChunk(), 0);
    StorageReports reports;
    EXPECT_EQ(damaged.EndChunk(), -1);
    EXPECT_EQ(reports.Messages(), std::vector<std::string>{"Could not find end of text chunk"});
    EXPECT_EQ(reports.reports[0].line, 498);
}

TEST(stoChunkReaderTest, BinaryChunkMustLieInsideItsParentAndTheStream)
{
    // In the first case the parent has 20 bytes, of which the child's header takes 16, so a child
    // of 5 is one too long. In the second the child's data start at 40, and 40 + 0xFFFFFFF8 cut to
    // 32 bits is 32, which would seem to lie before the parent's end at 56. The sum must not wrap.
    struct Case {
        const char* what;
        std::string bytes;
        int failingDepth;  // depth at which BeginChunk fails
    } cases[] = {
        {"child past parent", ChunkHeader(kTEST, 20, 1) + ChunkHeader(kBBOX, 5, 1) + std::string(4, 'x'), 1},
        {"size wraps 32 bits", ChunkHeader(kTEST, 32, 1) + ChunkHeader(kBBOX, 0xFFFFFFF8u, 1) + std::string(16, 'x'), 1},
        {"top level past stream", ChunkHeader(kTEST, 100, 1) + std::string(10, 'x'), 0},
        {"truncated header", ChunkHeader(kTEST, 4, 1) + std::string(4, 'x'), 1},
    };
    for (const Case& c : cases) {
        Source source("CHNKBLXX" + c.bytes);
        {
            // A peek at the same place fails quietly and stays put.
            stoChunkReader peek(&source.file);
            StorageReports reports;
            if (c.failingDepth == 1) {
                ASSERT_EQ(peek.BeginChunk(), 0) << c.what;
            }
            // The position is taken after the parent was entered, at the very place where
            // BeginChunk fails below.
            const int64_t at = peek.Tell();
            EXPECT_EQ(peek.PeekChunkTag(), 0u) << c.what;
            EXPECT_TRUE(reports.reports.empty()) << c.what;
            EXPECT_EQ(peek.Tell(), at) << c.what;
        }
        stoChunkReader reader(&source.file);
        StorageReports reports;
        if (c.failingDepth == 1) {
            ASSERT_EQ(reader.BeginChunk(), 0) << c.what;
        }
        EXPECT_EQ(reader.BeginChunk(), -1) << c.what;
        EXPECT_TRUE(reader.HasFailed()) << c.what;
        EXPECT_EQ(reader.GetDepth(), c.failingDepth) << c.what;
        // A header cut short is left out of this check, as it is refused without the report the
        // other cases make.
        if (std::string(c.what) != "truncated header") {
            EXPECT_EQ(reports.reports.size(), 1u) << c.what;
        }
        if (c.failingDepth == 1) {
            // Leaving the parent lands exactly at its end.
            EXPECT_EQ(reader.EndChunk(), 0) << c.what;
            // The file header is 8 bytes and the parent's 16, and the rest of the bytes are the
            // parent's data. For the first case that is 8 + 16 + 20 = 44, whatever the child
            // claimed.
            EXPECT_EQ(reader.Tell(), 8 + 16 + int64_t(c.bytes.size() - 16)) << c.what;
        }
    }
}

TEST(stoChunkReaderTest, BinaryShortArraysFailAndMarkTheState)
{
    std::string payload(12, '\0');
    for (int count : {4, 20}) {
        Source source("CHNKBLXX" + ChunkHeader(kTEST, 12, 1) + payload + ChunkHeader(kNEXT, 0, 1));
        stoChunkReader reader(&source.file);
        ASSERT_EQ(reader.BeginChunk(), 0);
        std::vector<float> values(size_t(count), 9.0f);
        // Reads are bounded by the stream; the next chunk's header is there
        // for the long array, which still runs out of bytes.
        std::vector<uint16_t> shorts(size_t(count) * 4);
        // Sixteen shorts need 32 bytes, but 12 of data and the next header's 16 make only 28.
        // Eighty shorts need 160.
        EXPECT_EQ(reader.ReadUint16Array(int(shorts.size()), shorts.data()), -1) << count;
        EXPECT_TRUE(reader.HasFailed());
        // The failed read may have gone beyond this chunk, but EndChunk still returns to its end,
        // so the next header is read from its proper start. That chunk is empty and last, which
        // leaves no bytes for the floats.
        EXPECT_EQ(reader.EndChunk(), 0);
        ASSERT_EQ(reader.BeginChunk(), 0);
        EXPECT_EQ(reader.ReadFloatArray(count, values.data()), -1) << count;
        EXPECT_TRUE(reader.HasFailed());
    }
}

TEST(stoChunkReaderTest, SeekStaysInsideTheChunkFrame)
{
    stoFileMemory file(0);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        stoChunkWriterScope scope(writer, kTEST, 1);
        for (uint32_t i = 0; i < 4; ++i)
            writer.WriteUint32(&i);
    }
    stoFileMemory copy(file.GetData(), file.GetLength());
    stoChunkReader reader(&copy);
    stoChunkReaderScope scope(reader);
    ASSERT_TRUE(scope.Succeeded());
    // The chunk's data start after the 8-byte file header and the 16-byte chunk header.
    EXPECT_EQ(scope.GetDataStart(), 24);
    StorageReports reports;
    // Positions count from the start of the stream, not of the chunk: 32 is 24 + 2 * 4, the third
    // value, which is 2.
    EXPECT_EQ(reader.Seek(32), 0);
    uint32_t v = 0;
    ASSERT_EQ(reader.ReadUint32(&v), 0);
    EXPECT_EQ(v, 2u);
    // The end itself, 24 + 16 = 40, is a valid place to seek to, though nothing can be read there.
    // One byte before the data or beyond that end is refused.
    EXPECT_EQ(reader.Seek(24 + 16), 0);
    EXPECT_TRUE(reader.AtChunkEnd());
    EXPECT_EQ(reader.Seek(23), -1);
    EXPECT_EQ(reader.Seek(41), -1);
    EXPECT_EQ(reports.Messages(), (std::vector<std::string>(2, "Cannot seek outside current chunk frame")));
    EXPECT_EQ(reports.reports[0].line, 856);
}

TEST(stoChunkReaderTest, LargeFilesThroughTheWindow)
{
    // Values spread over many windows, a block larger than the window, and
    // seeks backwards across window boundaries.
    char name[] = "chunk_XXXXXX";
    // mkstemp creates the file and puts its real name into the array, which must therefore be
    // writable. The descriptor is closed at once, as the file is opened again by name.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<uint32_t> big(30000);
    // The odd multiplier gives each index a different 32-bit value, so data copied from a wrong
    // place cannot match by chance.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint32_t(i * 2654435761u);
    {
        stoFileOSFile out;
        ASSERT_EQ(out.Open(name, 6), 0);
        stoChunkWriter writer(&out, stoChunkBinary);
        // Leaving the block ends the root chunk first, then the writer, and the file last. Only
        // after that may the file be opened for reading, since the chunk's size is settled when it
        // closes.
        stoChunkWriterScope root(writer, kTEST, 1);
        for (uint32_t i = 0; i < 5000; ++i)
            writer.WriteUint32(&i);
        const uint16_t layout[] = {stoBlockUint32, 0};
        writer.WriteBlock(big.data(), layout, int(big.size()));
        uint32_t tail = 0xC0FFEE;
        writer.WriteUint32(&tail);
        ASSERT_EQ(writer.GetErrorState(), 0);
    }
    stoFileOSFile in;
    ASSERT_EQ(in.Open(name, 1), 0);
    stoChunkReader reader(&in);
    ASSERT_EQ(reader.BeginChunk(), 0);
    for (uint32_t i = 0; i < 5000; ++i) {
        uint32_t v = 0;
        ASSERT_EQ(reader.ReadUint32(&v), 0);
        ASSERT_EQ(v, i);
    }
    std::vector<uint32_t> back(big.size());
    const uint16_t layout[] = {stoBlockUint32, 0};
    // The block is 120000 bytes, far more than the 16 KB window, and starts partway through a
    // window after 5000 single reads. It must join what the window still holds to what is read
    // from the file, and the value after it shows that the position stayed right.
    ASSERT_EQ(reader.ReadBlock(back.data(), layout, int(back.size())), 0);
    EXPECT_EQ(back, big);
    uint32_t tail = 0;
    ASSERT_EQ(reader.ReadUint32(&tail), 0);
    EXPECT_EQ(tail, 0xC0FFEEu);
    // The indices jump back and forth: 4999 is at 24 + 19996 = 20020 and 10 at 64, too far apart
    // for one window to cover both.
    for (int64_t index : {4999, 10, 4000, 0, 2500}) {
        ASSERT_EQ(reader.Seek(24 + index * 4), 0);
        uint32_t v = 0;
        ASSERT_EQ(reader.ReadUint32(&v), 0);
        EXPECT_EQ(v, uint32_t(index));
    }
    EXPECT_EQ(reader.EndChunk(), 0);
    unlink(name);
}

} // namespace

namespace
{

// Many small chunks in a stream several windows long, so headers, values
// and strings fall across every position of the 16 KB window's end: the
// reads that take their bytes straight from the window and those that refill
// it must agree.
TEST(stoChunkReaderTest, SmallChunksReadAlikeAcrossWindowEnds)
{
    stoFileMemory file(1 << 16);
    const int kItems = 3000;
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        stoChunkWriterScope root(writer, kTEST, 1);
        for (int i = 0; i < kItems; ++i) {
            stoChunkWriterScope item(writer, kBBOX, uint32_t(i));
            int32_t id = i;
            float position[3] = {float(i), 0.5f, -float(i)};
            int16_t flags = int16_t(i * 7);
            bool odd = (i & 1) != 0;
            writer.WriteInt32(&id);
            writer.WriteFloatArray(3, position);
            writer.WriteInt16(&flags);
            writer.WriteBool(&odd);
            // The length runs from 0 to 36 and back to 0, so items differ in size and their parts
            // move against the window's end from one item to the next.
            writer.WriteString(std::string(size_t(i % 37), char('a' + i % 26)));
        }
    }
    // Makes sure that the data really cross several window ends; a smaller item count could let
    // the test pass without trying what it is for.
    ASSERT_GT(file.GetLength(), 3 * stoFileBuffer::kCapacity);
    stoFileMemory copy(file.GetData(), file.GetLength());
    stoChunkReader reader(&copy);
    ASSERT_EQ(reader.BeginChunk(), 0);
    // Used again for each item without being cleared, so strings are also read over a longer or a
    // shorter old value.
    std::string name = "reused";
    int i = 0;
    for (; !reader.AtChunkEnd(); ++i) {
        SCOPED_TRACE(i);
        // The peek may have to refill the window to see a whole header, and the position must be
        // unchanged even then.
        const int64_t at = reader.Tell();
        ASSERT_EQ(reader.PeekChunkTag(), kBBOX);
        ASSERT_EQ(reader.Tell(), at);
        stoChunkReaderScope item(reader);
        ASSERT_TRUE(item.Succeeded());
        EXPECT_EQ(item.GetVersion(), uint32_t(i));
        int32_t id = -1;
        float position[3] = {};
        int16_t flags = 0;
        bool odd = false;
        ASSERT_EQ(reader.ReadInt32(&id), 0);
        ASSERT_EQ(reader.ReadFloatArray(3, position), 0);
        ASSERT_EQ(reader.ReadInt16(&flags), 0);
        ASSERT_EQ(reader.ReadBool(&odd), 0);
        ASSERT_EQ(reader.ReadString(name), 0);
        EXPECT_EQ(id, i);
        EXPECT_EQ(position[2], -float(i));
        EXPECT_EQ(flags, int16_t(i * 7));
        EXPECT_EQ(odd, (i & 1) != 0);
        EXPECT_EQ(name, std::string(size_t(i % 37), char('a' + i % 26)));
    }
    EXPECT_EQ(i, kItems);
    EXPECT_EQ(reader.EndChunk(), 0);
    EXPECT_EQ(reader.Tell(), file.GetLength());
}

} // namespace

namespace
{

// The three kinds of stream a reader meets: the caller's bytes (read in
// place), a growable memory block and a file (both copied into the window).
struct StreamKinds {
    // The same bytes are set up three ways. Here too data must be declared before fixed, which
    // points into it. The owned block is filled by writing and so has to be rewound before it can
    // be read. If the temporary file cannot be made or is written only in part, file stays
    // unopened.
    explicit StreamKinds(const std::string& bytes) : data(bytes), fixed(data.data(), int(data.size())), owned(0)
    {
        owned.Write(data.data(), uint32_t(data.size()));
        owned.Rewind();
        char pattern[] = "window_XXXXXX";
        const int fd = mkstemp(pattern);
        path = pattern;
        if (fd >= 0) {
            ssize_t written = write(fd, data.data(), data.size());
            close(fd);
            if (written == ssize_t(data.size()))
                file.Open(path.c_str(), 1);
        }
    }
    ~StreamKinds()
    {
        // The file is closed before its name is removed. The path was stored after mkstemp had
        // filled in the real name.
        file.Close();
        unlink(path.c_str());
    }
    // Hands out pointers to the members, so the StreamKinds object must outlive the readers built
    // on them.
    std::vector<std::pair<const char*, stoFile*>> All()
    {
        return {{"caller memory", &fixed}, {"memory block", &owned}, {"file", &file}};
    }
    std::string data;
    stoFileMemory fixed;
    stoFileMemory owned;
    stoFileOSFile file;
    std::string path;
};

constexpr uint32_t kITEM = 0x4954454D;

// Strings of every length around the 8-byte word the reader tests first,
// read into a string that already holds something else of each kind, both
// with bytes after the string and as the stream's last bytes.
TEST(stoChunkReaderTest, ShortStringsReadWholeWhateverTheStringHeld)
{
    // Lengths 7, 8 and 9 lie around the word boundary: with its ending zero a 7-character string
    // just fills 8 bytes, while one of 8 needs a ninth.
    const std::string texts[] = {"",        "a",        "abcdefg", "abcdefgh", "abcdefghi", std::string(15, 'q'),
                                 std::string(63, 'r'), std::string(64, 's'), std::string(300, 't')};
    for (const std::string& text : texts) {
        // Has the text's length but a different last character, so a read that kept the old value
        // after comparing too few bytes would be caught.
        std::string differsLast = text;
        if (!differsLast.empty())
            differsLast.back() = '!';
        // What the target may hold beforehand: nothing, the same text, nearly the same text,
        // something short, and a long string that is cut down below.
        const std::string held[] = {"", text, differsLast, "x", std::string(40, 'h') + "abcdefg"};
        for (const std::string& before : held) {
            for (bool atStreamEnd : {false, true}) {
                SCOPED_TRACE(std::to_string(text.size()) + " over \"" + before + "\"" + (atStreamEnd ? " at end" : ""));
                // A value first, so that the string's bytes are in the window.
                const std::string bytes =
                    "HEAD" + text + std::string(1, '\0') + (atStreamEnd ? "" : "TAIL\x01\x02\x03\x04");
                StreamKinds kinds(bytes);
                for (auto [kind, stream] : kinds.All()) {
                    SCOPED_TRACE(kind);
                    stoChunkReader reader(stream, stoChunkBinary, false);
                    uint32_t head = 0;
                    ASSERT_EQ(reader.ReadUint32(&head), 0);
                    std::string value = before;
                    // Cutting off the first 40 characters turns the last entry into "abcdefg". The
                    // longer texts are shortened too: one of 63 characters keeps 23.
                    if (before.size() > 40)
                        value.erase(0, 40);  // a short text in a long string's memory
                    ASSERT_EQ(reader.ReadStringBinary(value), 0);
                    EXPECT_EQ(value, text);
                    // Four bytes for HEAD, then the text and its ending zero. The reader must not
                    // be left further on, even if it looked at bytes beyond the string.
                    EXPECT_EQ(reader.Tell(), int64_t(4 + text.size() + 1));
                    uint32_t tail = 0;
                    EXPECT_EQ(reader.ReadUint32(&tail), atStreamEnd ? -1 : 0);
                    if (!atStreamEnd) {
                        // Read as a little-endian number, T is the lowest byte and L the highest,
                        // the reverse of how chunk tags are spelled.
                        EXPECT_EQ(tail, 0x4C494154u);  // "TAIL"
                    }
                }
            }
        }
    }
    // No zero before the stream ends, however few bytes are left.
    for (size_t n = 0; n <= 10; ++n) {
        // After the first value n bytes remain, from none to more than a word, and none of them is
        // zero. The read has to stop at the stream's end and fail.
        StreamKinds kinds("HEAD" + std::string(n, 'z'));
        for (auto [kind, stream] : kinds.All()) {
            stoChunkReader reader(stream, stoChunkBinary, false);
            uint32_t head = 0;
            ASSERT_EQ(reader.ReadUint32(&head), 0);
            std::string value = "kept?";
            EXPECT_EQ(reader.ReadStringBinary(value), -1) << kind << " " << n;
        }
    }
}

// Small float arrays copied in place: every count up to 16, ending exactly at
// the stream's end and one byte short of it.
TEST(stoChunkReaderTest, SmallFloatArraysEndingAtTheStreamEnd)
{
    for (int count = 1; count <= 16; ++count) {
        std::vector<float> values(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            values[size_t(i)] = 1.5f * float(i + 1) - 40.0f;
        std::string bytes(size_t(count) * 4, '\0');
        memcpy(bytes.data(), values.data(), bytes.size());
        // With one byte cut off, four floats have only 15 bytes left. The array then fails as a
        // whole and also sets the error state.
        for (size_t cut : {size_t(0), size_t(1)}) {
            StreamKinds kinds(bytes.substr(0, bytes.size() - cut));
            for (auto [kind, stream] : kinds.All()) {
                SCOPED_TRACE(std::string(kind) + " count " + std::to_string(count) + " cut " + std::to_string(cut));
                stoChunkReader reader(stream, stoChunkBinary, false);
                // One element more than is read serves as a guard. The written values are all
                // negative, so 7 cannot come from them.
                std::vector<float> read(size_t(count) + 1, 7.0f);
                if (cut == 0) {
                    ASSERT_EQ(reader.ReadFloatArray(count, read.data()), 0);
                    EXPECT_EQ(std::vector<float>(read.begin(), read.end() - 1), values);
                    EXPECT_EQ(read.back(), 7.0f);  // nothing written past the array
                    EXPECT_FALSE(reader.HasFailed());
                    EXPECT_EQ(reader.Tell(), int64_t(count) * 4);
                } else {
                    EXPECT_EQ(reader.ReadFloatArray(count, read.data()), -1);
                    EXPECT_TRUE(reader.HasFailed());
                }
            }
        }
    }
}

// Items of 39 bytes (16 header, 19 data, a 3-character name) one after the
// other from offset 8, so every cut length falls in a known item: the items
// before it read whole, its beginning fails with one report, and every kind
// of stream agrees, including where it leaves the stream.
TEST(stoChunkReaderTest, CutShortFilesFailAtTheSameItemInEveryStream)
{
    const int kItems = 1300;  // about three windows
    stoFileMemory written(0);
    {
        stoChunkWriter writer(&written, stoChunkBinary);
        // The items stand at the top level with no chunk around them, so only the stream's end
        // limits them. That is how a shortened file still gives whole items before the cut.
        for (int i = 0; i < kItems; ++i) {
            stoChunkWriterScope item(writer, kITEM, 1);
            int32_t id = i;
            float position[3] = {float(i), -0.25f, 2.0f};
            int16_t flags = int16_t(i);
            bool odd = (i & 1) != 0;
            writer.WriteInt32(&id);
            writer.WriteFloatArray(3, position);
            writer.WriteInt16(&flags);
            writer.WriteBool(&odd);
            writer.WriteString("abc");
        }
    }
    // The 39 bytes are 16 of header, 4 + 12 + 2 + 1 of values and 4 for "abc" with its zero. The
    // arithmetic below relies on this size.
    ASSERT_EQ(written.GetLength(), 8 + 39 * kItems);
    const std::string whole = Content(written);
    const int64_t window = stoFileBuffer::kCapacity;
    for (int64_t length : {int64_t(8), int64_t(8 + 39), int64_t(8 + 39 + 20), window - 1, window, window + 1, window + 31,
                           2 * window + 3, int64_t(whole.size()) - 1, int64_t(whole.size())}) {
        SCOPED_TRACE(length);
        // A length of 32771 leaves 32763 after the file header, which is 840 whole items and 3
        // bytes. That is less than a header, so the cut item is refused without a report.
        const int64_t complete = (length - 8) / 39;
        const bool cutInside = (length - 8) % 39 != 0;
        StreamKinds kinds(whole.substr(0, size_t(length)));
        // Set by the first kind of stream and compared with the others, hence declared outside
        // their loop.
        int streamEnd = -1;
        for (auto [kind, stream] : kinds.All()) {
            SCOPED_TRACE(kind);
            StorageReports reports;
            stoChunkReader reader(stream);
            ASSERT_TRUE(reader.IsValid());
            int64_t items = 0;
            std::string name;
            while (!reader.AtChunkEnd()) {
                if (cutInside && items == complete) {
                    // A header cut short is refused quietly, one whole but
                    // past the end with a report; a peek then finds nothing.
                    const bool wholeHeader = length - (8 + 39 * complete) >= 16;
                    EXPECT_EQ(reader.BeginChunk(), -1);
                    EXPECT_TRUE(reader.HasFailed());
                    EXPECT_EQ(reports.reports.size(), wholeHeader ? 1u : 0u);
                    EXPECT_EQ(reader.PeekChunkTag(), 0u);
                    EXPECT_EQ(reader.GetDepth(), 0);
                    break;
                }
                ASSERT_EQ(reader.PeekChunkTag(), kITEM) << items;
                stoChunkReaderScope item(reader);
                ASSERT_TRUE(item.Succeeded()) << items;
                // Item n starts at 8 + 39 * n and its data 16 bytes later, so the data of item 2
                // start at 102.
                EXPECT_EQ(item.GetDataStart(), 8 + 39 * items + 16);
                int32_t id = -1;
                float position[3] = {};
                int16_t flags = 0;
                bool odd = false;
                ASSERT_EQ(reader.ReadInt32(&id), 0);
                ASSERT_EQ(reader.ReadFloatArray(3, position), 0);
                ASSERT_EQ(reader.ReadInt16(&flags), 0);
                ASSERT_EQ(reader.ReadBool(&odd), 0);
                ASSERT_EQ(reader.ReadString(name), 0);
                EXPECT_EQ(reader.GetBytesLeft(), 0);
                ASSERT_EQ(id, int32_t(items));
                ASSERT_EQ(position[0], float(items));
                ASSERT_EQ(name, "abc");
                ++items;
            }
            EXPECT_EQ(items, complete);
            if (!cutInside) {
                EXPECT_TRUE(reports.reports.empty());
            }
            // The stream is left where copying the windows leaves it.
            if (streamEnd < 0)
                streamEnd = stream->Tell();
            EXPECT_EQ(stream->Tell(), streamEnd);
        }
    }
}

// The window reads 16 KB from wherever a refill starts, moving the stream
// there; a window over the caller's bytes moves it the same way.
TEST(stoChunkReaderTest, TheStreamMovesAsTheWindowRefills)
{
    std::string bytes(40000, '\0');
    // The first term alone would repeat every 256 bytes. Adding i >> 8 shifts each such run, so
    // byte 0 is 0 and byte 256 is 1, and a window wrong by 256 bytes is noticed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + (i >> 8));
    StreamKinds kinds(bytes);
    for (auto [kind, stream] : kinds.All()) {
        SCOPED_TRACE(kind);
        stoChunkReader reader(stream, stoChunkBinary, false);
        uint32_t v = 0;
        // Read offset and where the stream is afterwards: a refill at 0 reads
        // 16384 bytes, one at 30000 the last 10000; 39996 is inside that
        // window; 100 is outside, so the window starts again there; 16480
        // is inside it, and at 16482 the 2 bytes held are kept and 16382 read.
        const struct {
            int64_t offset;
            int streamAfter;
        } steps[] = {{0, 16384}, {30000, 40000}, {39996, 40000}, {100, 16484}, {16480, 16484}, {16482, 32866}};
        // The steps share one reader and must stay in order, since how far the stream moves
        // depends on the window the step before left behind.
        for (const auto& step : steps) {
            ASSERT_EQ(reader.Seek(step.offset), 0);
            ASSERT_EQ(reader.ReadUint32(&v), 0) << step.offset;
            uint32_t expected;
            memcpy(&expected, bytes.data() + step.offset, 4);
            EXPECT_EQ(v, expected) << step.offset;
            EXPECT_EQ(stream->Tell(), step.streamAfter) << step.offset;
        }
        // The window moved up by hand keeps what it holds and reads the gap.
        stoFileBuffer buffer(stream);
        // The window now covers 20000 to 36384. Filling from 10000 keeps 20000 to 26384 and reads
        // only the 10000 bytes before it, which is why the stream stops at 20000.
        ASSERT_EQ(buffer.FillBuffer(20000), 0);
        ASSERT_EQ(buffer.FillBuffer(10000), 0);
        EXPECT_EQ(stream->Tell(), 20000);
        ASSERT_EQ(buffer.Available(), 16384u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Current()), 16384), bytes.substr(10000, 16384));
        // The window held 10000 to 26384, so 1384 bytes are kept and the other 13616 come from the
        // stream, up to its end at 40000. Less than a full window is then available.
        ASSERT_EQ(buffer.FillBuffer(25000), 0);
        EXPECT_EQ(stream->Tell(), 40000);
        ASSERT_EQ(buffer.Available(), 15000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Current()), 15000), bytes.substr(25000));
    }
}

TEST(stoChunkWriterTest, BinaryStringWithAZeroByteIsRefused)
{
    stoFileMemory file(0);
    stoChunkWriter writer(&file, stoChunkBinary, false, true);
    StorageReports reports;
    EXPECT_EQ(writer.WriteString("ok"), 0);
    // A binary string ends at its first zero, so this one would read back as "a" and leave its
    // last two bytes to be taken for the next value. The explicit length 3 keeps the inner zero in
    // the string passed in.
    EXPECT_LT(writer.WriteString(std::string("a\0b", 3)), 0);
    EXPECT_LT(writer.GetErrorState(), 0);
    // Nothing of the refused string is written.
    EXPECT_EQ(Content(file), std::string("ok\0", 3));
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].level, corLevelError);
    // The message shows the text only up to the zero byte.
    EXPECT_EQ(reports.reports[0].message, "String holding a zero byte cannot be written in binary form: \"a\"");
    // The text form quotes such a string whole.
    stoFileMemory text(0);
    stoChunkWriter textWriter(&text, stoChunkText, false, true);
    EXPECT_EQ(textWriter.WriteString(std::string("a\0b", 3)), 0);
    // A search rather than an exact comparison, as only the quoted string matters here: quote, a,
    // zero, b, quote, five bytes in all.
    EXPECT_NE(Content(text).find(std::string("\"a\0b\"", 5)), std::string::npos);
}

} // namespace
