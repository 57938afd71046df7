/*
 * Checks the path, string, list, conversion and hash helpers of two utility headers against
 * literal results. Each test builds its own strings and shares no state with the others, so the
 * order they run in does not matter. Where many inputs go through one function, a table holds
 * input and expected output, and the loop adds the input to the failure text so that the failing
 * row can be told. The hash tests rest on one another: the plain narrow hash is tied to fixed
 * numbers, and the other variants are then compared with it.
 */
#include "ostrel2/util/utlHash.h"
#include "ostrel2/util/utlStringUtils.h"

#include <gtest/gtest.h>

using namespace Morvane;

TEST(PathPieces, FileNameAndSeparators)
{
    EXPECT_STREQ(GetFileName("dir/file.txt"), "file.txt");
    EXPECT_STREQ(GetFileName("a\\b/c\\file"), "file");
    EXPECT_STREQ(GetFileName("file.txt"), "file.txt");
    // Null comes back as null, not as an empty string, so callers have to test the pointer before
    // they read it.
    EXPECT_EQ(GetFileName(nullptr), nullptr);
    EXPECT_EQ(FindLastSeparator("nosep"), nullptr);
    EXPECT_EQ(FindLastSeparator(nullptr), nullptr);
    const char* p = "a/b\\c";
    // Both kinds of slash count and the last one wins: in a/b\c the characters sit at 0 to 4, and
    // the backslash is at index 3.
    EXPECT_EQ(FindLastSeparator(p), p + 3);

    EXPECT_EQ(GetFileNameString("dir/file.txt"), "file.txt");
    // The two functions differ when there is no separator: GetFileName returns the whole input,
    // this one an empty string.
    EXPECT_EQ(GetFileNameString("file.txt"), "");
}

TEST(PathPieces, GetDirectory)
{
    struct { const char* in; const char* out; } cases[] = {
        {"a/b/c.txt", "a/b"},
        {"a\\b\\c.txt", "a\\b"},
        {"file.txt", ""},
        {"a", ""},     // one character without a separator has no directory
        {"/", "/"},    // a lone separator is kept whole
        {"\\", "\\"},
        {"/file", ""},
        {"", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(GetDirectory(c.in), c.out) << c.in;
}

TEST(PathPieces, PathTail)
{
    // The number says how many separators the tail may contain. One keeps b/c of a/b/c, zero or
    // less keeps only the last piece, and a number beyond what the path holds returns the path
    // whole.
    struct { const char* in; int n; const char* out; } cases[] = {
        {"a/b/c", 1, "b/c"},
        {"a/b/c", 0, "c"},
        {"a/b/c", -3, "c"},
        {"a/b/c", 2, "a/b/c"},
        {"a\\b/c", 1, "b/c"},
        {"/a/b", 1, "/a/b"}, // the leading separator does not count
        {"/a/b", 0, "b"},
        {"plain", 0, "plain"},
    };
    for (auto& c : cases)
        EXPECT_STREQ(PathTail(c.in, c.n), c.out) << c.in << " n=" << c.n;
    EXPECT_EQ(PathTail(nullptr, 0), nullptr);
}

TEST(PathPieces, ReplaceExtension)
{
    struct { const char* in; const char* ext; const char* out; } cases[] = {
        {"x.tga", "dds", "x.dds"},
        {"x.dds", "dds", "x.dds"},
        {"x", "dds", "x.dds"},
        {"x.DDS", "dds", "x.dds"},       // the comparison is case-sensitive
        {"a.b.c", "d", "a.b.d"},
        {"dir.v2/file", "dds", "dir.v2/file.dds"}, // a dot in a folder name is no extension
        {"dir.v2\\file.tga", "dds", "dir.v2\\file.dds"},
        {"x.", "dds", "x.dds"},
    };
    for (auto& c : cases) {
        std::string s = c.in;
        ReplaceExtension(s, c.ext);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(StringEdits, ReplaceAll)
{
    std::string s = "aaa";
    // Text just put in is not searched again, or replacing a by aa would never end: three matches
    // give six letters.
    EXPECT_EQ(ReplaceAll(s, "a", "aa"), 3);
    EXPECT_EQ(s, "aaaaaa");
    s = "one two one";
    EXPECT_EQ(ReplaceAll(s, "one", ""), 2);
    EXPECT_EQ(s, " two ");
    // An empty search text matches nothing; the string stays as it is and the count is zero.
    EXPECT_EQ(ReplaceAll(s, "", "x"), 0);
    EXPECT_EQ(s, " two ");
}

TEST(StringEdits, TrimCaseTruncate)
{
    struct { const char* in; const char* left; const char* right; const char* both; } cases[] = {
        {"  ab c \t", "ab c \t", "  ab c", "ab c"},
        {" \t ", "", "", ""},
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
    };
    for (auto& c : cases) {
        // The trim functions edit their argument in place, so each one gets its own copy of the
        // input.
        std::string l = c.in, r = c.in, b = c.in;
        TrimLeft(l, " \t");
        TrimRight(r, " \t");
        Trim(b, " \t");
        EXPECT_EQ(l, c.left) << '"' << c.in << '"';
        EXPECT_EQ(r, c.right) << '"' << c.in << '"';
        EXPECT_EQ(b, c.both) << '"' << c.in << '"';
    }
    std::string s = "MiXeD1";
    ToLower(s);
    EXPECT_EQ(s, "mixed1");
    ToUpper(s);
    EXPECT_EQ(s, "MIXED1");
    Truncate(s, 3);
    EXPECT_EQ(s, "MIX");
    // A limit beyond the length leaves the string alone and does not pad it.
    Truncate(s, 10);
    EXPECT_EQ(s, "MIX");
}

TEST(StringLists, SplitAndJoin)
{
    std::vector<std::string> list{"keep"};
    // Split adds to the list without clearing it and drops empty pieces. The 3 agrees with the
    // size of the list afterwards, "keep" included, not with the two pieces added.
    EXPECT_EQ(Split(",a,,b,", list, ","), 3);
    EXPECT_EQ(list, (std::vector<std::string>{"keep", "a", "b"}));
    // Each character of the second argument separates on its own; it is not one two-character
    // separator.
    EXPECT_EQ(SplitToList("x y;z", " ;"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(SplitToList(",,,", ",").empty());

    EXPECT_EQ(JoinToString({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(JoinToString({}, ","), "");
    std::string out = "old";
    // Unlike Split, Join replaces what the output held before.
    Join(out, {"one"}, "-");
    EXPECT_EQ(out, "one");
}

TEST(StringLists, AppendHex)
{
    const unsigned char bytes[] = {0x01, 0xAB, 0xF0};
    std::string out = ">";
    // The last argument counts bytes. The separator goes only between bytes, so neither the
    // existing text nor the end gets one.
    AppendHex(out, ":", bytes, 2);
    EXPECT_EQ(out, ">01:ab");
    out.clear();
    AppendHex(out, nullptr, bytes, 3);
    EXPECT_EQ(out, "01abf0");
}

TEST(StringConversion, WideAndNarrowKeepLength)
{
    EXPECT_EQ(ToWideString("abc 1"), L"abc 1");
    EXPECT_EQ(Narrow(L"abc 1"), "abc 1");
    // Characters without a narrow form become the at sign.
    EXPECT_EQ(Narrow(std::wstring(L"a") + wchar_t(0x263A) + L"b"), "a@b");
}

TEST(Djb2, KnownValuesAndFolding)
{
    // djb2 of "" is the seed; of "a" 5381 * 33 + 97.
    EXPECT_EQ(HashCString(""), 5381u);
    EXPECT_EQ(HashCString("a"), 5381u * 33u + 97u);
    EXPECT_EQ(HashCString("hello"), 261238937u);
    // The length ends the hash, not a terminator: only the first five characters of the longer
    // text enter.
    EXPECT_EQ(Hash("hello world", 5), HashCString("hello"));
    EXPECT_EQ(HashString("hello"), HashCString("hello"));
    // Folding goes to lower case, so a no-case hash equals the plain hash of text that is already
    // lower case.
    EXPECT_EQ(HashCStringNoCase("HeLLo"), HashCString("hello"));
    EXPECT_EQ(HashNoCase("HELLO", 5), HashCString("hello"));
    EXPECT_EQ(HashStringNoCase("HELLO"), HashCString("hello"));
    EXPECT_NE(HashCString("HeLLo"), HashCString("hello"));
    // A null pointer hashes like the empty string and gives the seed.
    EXPECT_EQ(HashCString(nullptr), 5381u);

    // Narrow bytes above 127 enter as signed values.
    const char high[] = {static_cast<char>(0xE9), 0};
    // 0xE9 is 233, which as a signed byte is 233 - 256 = -23.
    EXPECT_EQ(HashCString(high), 5381u * 33u - 23u);

    // Wide text hashes the same as its ASCII narrow form; units enter as 16-bit.
    EXPECT_EQ(HashWideCString(L"hello"), HashCString("hello"));
    EXPECT_EQ(HashWide(L"hello", 5), HashCString("hello"));
    EXPECT_EQ(HashWideString(L"hello"), HashCString("hello"));
    EXPECT_EQ(HashWideCStringNoCase(L"HELLO"), HashCString("hello"));
    EXPECT_EQ(HashWideNoCase(L"HELLO", 5), HashCString("hello"));
    EXPECT_EQ(HashWideStringNoCase(L"HeLlO"), HashCString("hello"));
    const wchar_t wide[] = {static_cast<wchar_t>(0x1E9), 0};
    // The whole unit 0x1E9 (489) is added; cutting it to its low byte would add 0xE9 instead.
    EXPECT_EQ(HashWideCString(wide), 5381u * 33u + 0x1E9u);
}
