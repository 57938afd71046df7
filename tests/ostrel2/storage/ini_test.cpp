/*
 * Covers stoConfigFile, which loads an INI file into a list of sections with items, lets a program
 * look up and edit them, and saves the tree again. Most file cases write a small text to the
 * scratch directory, load it, inspect the sections, and compare the saved bytes. Lines ahead of
 * the first header belong to an unnamed section at the front of the list, which a new tree has as
 * well. Blank lines that end a section are held as a count on it, and a failed load or save must
 * leave the tree or the old file as it was.
 */
#include "ostrel2/storage/stoConfigFile.h"
#include "storage_test_util.h"

#include <signal.h>
#include <sys/resource.h>

#include <climits>

namespace
{

using IniTest = ScratchTest;
using Section = stoConfigFile::Section;
using Item = stoConfigFile::Item;

// The pointers lead into the tree's own sections and not to copies, so they must not be used after
// the section is removed or the tree is reset.
std::vector<Section*> Sections(stoConfigFile& tree)
{
    std::vector<Section*> out;
    for (Section& s : tree.GetSections())
        out.push_back(&s);
    return out;
}

TEST_F(IniTest, LoadsAndSavesTheDocumentedExample)
{
    WriteText("a.ini", "a=1\n\n[One]\nb = 2 ; note\n\n\n");
    stoConfigFile tree;
    // -1 until a load has succeeded, then 0.
    EXPECT_EQ(tree.GetLoadState(), -1);
    ASSERT_EQ(tree.Load(Path("a.ini").c_str()), 0);
    EXPECT_EQ(tree.GetLoadState(), 0);

    std::vector<Section*> sections = Sections(tree);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0]->header, "");
    ASSERT_EQ(sections[0]->items.size(), 1u);
    EXPECT_EQ(sections[0]->items[0].key, "a");
    EXPECT_EQ(sections[0]->items[0].value, "1");
    // The blank line between a=1 and [One] is a count on the section before it and not an item.
    EXPECT_EQ(sections[0]->trailingBlankLines, 1);
    EXPECT_EQ(sections[1]->header, "[One]");
    ASSERT_EQ(sections[1]->items.size(), 1u);
    EXPECT_EQ(sections[1]->items[0].key, "b");
    EXPECT_EQ(sections[1]->items[0].value, "2");
    // The space before the ";" is part of the comment, so saving can put it straight after the
    // value.
    EXPECT_EQ(sections[1]->items[0].comment, " ; note");
    EXPECT_EQ(sections[1]->trailingBlankLines, 2);

    ASSERT_EQ(tree.Save(), 0);
    // Saving drops the spaces around "=" and ends each line with CR LF, whatever the file had
    // before.
    EXPECT_EQ(ReadText("a.ini"), "a=1\r\n\r\n[One]\r\nb=2 ; note\r\n\r\n\r\n");
}

// A file in the saved layout comes back byte for byte.
TEST_F(IniTest, CanonicalFileRoundTripsByteExact)
{
    const std::string text = "; leading comment\r\n"
                             "\r\n"
                             "top=level # why\r\n"
                             "[Display]   ; video\r\n"
                             "Width=1024\r\n"
                             "\r\n"
                             "# inner comment\r\n"
                             "Name=\"x\"\r\n"
                             "free standing line\r\n"
                             "Empty=\r\n"
                             "\r\n"
                             "\r\n"
                             "[Audio]\r\n"
                             "Volume=0.500000\r\n";
    WriteText("client.ini", text);
    stoConfigFile tree(Path("client.ini").c_str());
    ASSERT_EQ(tree.GetLoadState(), 0);
    ASSERT_EQ(tree.Save(), 0);
    // Only the quotes of Name are gone.
    std::string expected = text;
    // The quotes around x go because the value has nothing in it that needs them.
    expected.replace(expected.find("\"x\""), 3, "x");
    EXPECT_EQ(ReadText("client.ini"), expected);
}

TEST_F(IniTest, SplitsLinesIntoKeyValueAndComment)
{
    struct Case {
        const char* line;
        const char* key;
        const char* value;
        const char* comment;
    };
    // The loader drops one matching pair of quotes around a value and trims the spaces outside it.
    // Text without "=" becomes a value with an empty key, and the blanks ahead of a comment, or at
    // the end of such a line, go into the comment.
    const Case cases[] = {
        {"  b = 2 ; note", "b", "2", " ; note"},
        {"k=\"x y\"", "k", "x y", ""},
        {"k=\"", "k", "\"", ""},                  // one quote stays
        {"k=\"a;b\"", "k", "a;b", ""},            // no comment inside quotes
        {"k='a#b'   # c", "k", "a#b", "   # c"},
        {"k=\"a'", "k", "\"a'", ""},              // quotes that do not match
        {"k = a=b", "k", "a=b", ""},              // only the first "=" splits
        {"\"a=b\" = c", "\"a=b\"", "c", ""},      // "=" inside a quoted key
        {"k=\"open ; x", "k", "\"open ; x", ""},  // an open quote runs to the end
        {"free standing  ", "", "free standing", "  "},
        {"=5", "", "5", ""},
        {"k=;c", "k", "", ";c"},
        {"#only", "", "", "#only"},
    };
    for (const Case& c : cases) {
        WriteText("p.ini", std::string("[S]\n") + c.line + "\nend=1\n");
        stoConfigFile tree(Path("p.ini").c_str());
        Section* s = tree.FindSection("S");
        ASSERT_NE(s, nullptr) << c.line;
        // Each line has to give exactly one item, followed by the one from end=1, even when it
        // holds nothing but a comment.
        ASSERT_EQ(s->items.size(), 2u) << c.line;
        EXPECT_EQ(s->items[0].key, c.key) << c.line;
        EXPECT_EQ(s->items[0].value, c.value) << c.line;
        EXPECT_EQ(s->items[0].comment, c.comment) << c.line;
    }
}

TEST_F(IniTest, AcceptsEveryLineEnding)
{
    // After c=3 and its CR LF come two lone CRs, which make two empty lines, and the last line has
    // no ending at all.
    WriteText("e.ini", "a=1\rb=2\nc=3\r\n\r\rd=4");
    stoConfigFile tree(Path("e.ini").c_str());
    Section* s = tree.FindSection("");
    ASSERT_NE(s, nullptr);
    std::vector<std::string> keys;
    for (const Item& item : s->items)
        keys.push_back(item.key);
    // A lone CR ends a line, so CR CR gives two empty lines.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "", "", "d"}));
    // The empty lines are followed by d, so they are kept as empty items; only blank lines at the
    // end of a section are counted.
    EXPECT_EQ(s->trailingBlankLines, 0);
}

TEST_F(IniTest, LongLinesCrossTheReadWindow)
{
    // With the key the line is 40002 characters long. The value has to arrive whole, and next has
    // to be found right after it.
    const std::string value(40000, 'v');
    WriteText("long.ini", "[S]\r\nk=" + value + "\r\nnext=1\r\n");
    stoConfigFile tree(Path("long.ini").c_str());
    Section* s = tree.FindSection("S");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->items.size(), 2u);
    EXPECT_EQ(s->items[0].value, value);
    EXPECT_EQ(s->items[1].key, "next");
}

TEST_F(IniTest, BrokenHeaderIsReportedAndItsItemsGoToThePreviousSection)
{
    WriteText("h.ini", "[One]\r\na=1\r\n   [broken\r\nb=2\r\n");
    StorageReports reports;
    stoConfigFile tree(Path("h.ini").c_str());
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].file, "storage/stoConfigFile");
    EXPECT_EQ(reports.reports[0].line, 286);
    EXPECT_EQ(reports.reports[0].level, corLevelError);
    EXPECT_EQ(reports.reports[0].message, "Error in INI section header: \"   [broken\"\n");
    Section* one = tree.FindSection("One");
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->items.size(), 2u);
    EXPECT_EQ(one->items[1].key, "b");
    ASSERT_EQ(tree.Save(), 0);
    // The bad header is kept nowhere in the tree, so saving loses that line while b stays under
    // [One].
    EXPECT_EQ(ReadText("h.ini"), "[One]\r\na=1\r\nb=2\r\n");
}

TEST_F(IniTest, SectionsAreFoundByNamePrefixWithoutCase)
{
    WriteText("s.ini", "x=0\r\n[One]   ; c\r\n[Two]\r\n");
    stoConfigFile tree(Path("s.ini").c_str());
    // The second section in the list, after the unnamed one, is found in spite of the comment
    // behind its header and the different case.
    EXPECT_EQ(tree.FindSection("one"), &*std::next(tree.GetSections().begin()));
    // Part of a name is not enough: "On" must not find [One].
    EXPECT_EQ(tree.FindSection("On"), nullptr);
    EXPECT_EQ(tree.FindSection(""), &tree.GetSections().front());
    EXPECT_TRUE(tree.HasSection("TWO"));

    tree.RemoveSection("one");
    EXPECT_FALSE(tree.HasSection("One"));
    tree.RemoveSection("absent");
    EXPECT_EQ(tree.GetSections().size(), 2u);

    Section* added = tree.GetOrAddSection("New");
    EXPECT_EQ(added->header, "[New]");
    // A section made by the program starts with one blank line after it, which separates it from
    // the next when saved.
    EXPECT_EQ(added->trailingBlankLines, 1);
    EXPECT_EQ(tree.GetOrAddSection("new"), added);
    // AddSection does not look for an existing one.
    EXPECT_NE(tree.AddSection("New"), added);
    // Reset leaves just the unnamed section, so section pointers taken before it are no longer
    // usable.
    tree.Reset();
    ASSERT_EQ(tree.GetSections().size(), 1u);
    EXPECT_EQ(tree.GetSections().front().header, "");
}

TEST(IniItemsTest, AddSetGetAndRemove)
{
    stoConfigFile tree;
    Section* s = tree.AddSection("S");
    stoConfigFile::AddItem(s, "KEY", "value", false);
    stoConfigFile::AddItem(s, "Key", "Value", false);   // same key and value: not added
    stoConfigFile::AddItem(s, "Key", "Other", false);
    // With true the item is added even though the pair exists; with false it is added only if no
    // item has both the same key, whatever its case, and the same value.
    stoConfigFile::AddItem(s, "key", "value", true);
    std::vector<std::string> values;
    stoConfigFile::GetValues(s, "key", values);
    EXPECT_EQ(values, (std::vector<std::string>{"value", "Other", "value"}));

    // Several items share this key, and only the first of them is changed. A key that is not there
    // is appended, as fresh shows.
    stoConfigFile::SetValue(s, "kEy", "first");
    EXPECT_EQ(s->items[0].value, "first");
    EXPECT_EQ(s->items.size(), 3u);
    stoConfigFile::SetValue(s, "fresh", "1");
    ASSERT_EQ(s->items.size(), 4u);
    EXPECT_EQ(s->items[3].key, "fresh");
    EXPECT_EQ(s->items[3].comment, "");

    EXPECT_TRUE(tree.HasItem("s", "FRESH"));
    EXPECT_FALSE(tree.HasItem("absent", "fresh"));
    stoConfigFile::RemoveItem(s, "missing");
    EXPECT_EQ(s->items.size(), 4u);
    // Takes out only the first match. Of value, Other and value under this key, the item holding
    // Other is then in front.
    tree.RemoveItem("S", "key");
    ASSERT_EQ(s->items.size(), 3u);
    EXPECT_EQ(s->items[0].value, "Other");
    EXPECT_EQ(stoConfigFile::FindItem(s, "KEY"), &s->items[0]);
}

TEST(IniTypedTest, ReadsAndWritesTheDocumentedForms)
{
    struct IntCase {
        const char* text;
        bool ok;
        int value;
    };
    // Numbers follow the C prefixes, so 0x10 is 16 and 010 is octal 8, and leading space is
    // allowed. Text without a number gives false and leaves the variable at 99.
    const IntCase ints[] = {
        {"42", true, 42}, {"-5", true, -5}, {"0x10", true, 16}, {"010", true, 8},
        {" 7", true, 7},  {"abc", false, 99}, {"", false, 99},
    };
    for (const IntCase& c : ints) {
        Item item{"k", c.text, ""};
        int value = 99;
        EXPECT_EQ(item.GetInt(value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        bool flag = false;
        EXPECT_EQ(item.GetBool(flag), c.ok) << c.text;
        // A flag is read as a number, where anything but 0 is true.
        EXPECT_EQ(flag, c.ok && c.value != 0) << c.text;
    }

    Item item;
    item.SetUint(4294967295u);
    // The bits are written as a signed number, so the largest 32-bit value is stored as -1 and
    // wraps back when read as unsigned.
    EXPECT_EQ(item.value, "-1");
    unsigned u = 0;
    ASSERT_TRUE(item.GetUint(u));
    EXPECT_EQ(u, 4294967295u);
    item.SetInt(INT_MIN);
    EXPECT_EQ(item.value, "-2147483648");

    item.SetBool(true);
    EXPECT_EQ(item.value, "1");
    item.SetBool(false);
    EXPECT_EQ(item.value, "0");

    item.SetFloat(1e10f);
    // Written in full with six decimals and no exponent.
    EXPECT_EQ(item.value, "10000000000.000000");
    item.SetFloat(0.5f);
    EXPECT_EQ(item.value, "0.500000");
    float f = 0;
    ASSERT_TRUE(item.GetFloat(f));
    EXPECT_EQ(f, 0.5f);
    item.value = "x";
    f = 3;
    EXPECT_FALSE(item.GetFloat(f));
    EXPECT_EQ(f, 3);

    item.SetText("some text");
    std::string text;
    ASSERT_TRUE(item.GetText(text));
    EXPECT_EQ(text, "some text");
}

TEST_F(IniTest, MissingFileIsReportedAndLeavesTheTreeAlone)
{
    StorageReports reports;
    stoConfigFile tree;
    tree.AddSection("Kept");
    EXPECT_LT(tree.Load(Path("absent.ini").c_str()), 0);
    EXPECT_EQ(tree.GetLoadState(), -1);
    // Two reports come from one failed load: the error from the open itself, then the note from
    // the configuration file.
    ASSERT_EQ(reports.reports.size(), 2u);
    EXPECT_EQ(reports.reports[0].level, corLevelError);   // the open's own report
    EXPECT_EQ(reports.reports[1].level, corLevelInfo);
    EXPECT_EQ(reports.reports[1].line, 259);
    EXPECT_EQ(reports.reports[1].message, "Unable to open configuration file <" + Path("absent.ini") + ">");
    // The unnamed section and Kept are both still there, so the failed load did not clear the
    // tree.
    EXPECT_EQ(tree.GetSections().size(), 2u);
}

// Loading adds to the tree; blank-line counts of earlier sections are
// recomputed from their items.
TEST_F(IniTest, SecondLoadAddsToTheTree)
{
    WriteText("d.ini", "a=1\r\n[S]\r\nb=2\r\n\r\n");
    stoConfigFile tree(Path("d.ini").c_str());
    // Without an argument, Load uses the path the tree already has.
    ASSERT_EQ(tree.Load(), 0);
    std::vector<Section*> sections = Sections(tree);
    // The second [S] becomes a section of its own and is not merged with the first, which gives
    // the unnamed section and two of [S].
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0]->items.size(), 1u);
    // The second load's first lines go to the tree's last section; that
    // section's blank line was a count, which the new items replace.
    ASSERT_EQ(sections[1]->items.size(), 2u);
    EXPECT_EQ(sections[1]->items[1].key, "a");
    EXPECT_EQ(sections[1]->trailingBlankLines, 0);
    EXPECT_EQ(sections[2]->trailingBlankLines, 1);
}

TEST_F(IniTest, ProgramBuiltTreeKeepsABlankLineBetweenSections)
{
    stoConfigFile tree;
    tree.SetPath(Path("new.ini").c_str());
    stoConfigFile::SetValue(tree.AddSection("A"), "x", "1");
    tree.AddSection("Empty");
    stoConfigFile::SetValue(tree.AddSection("B"), "y", "2");
    ASSERT_EQ(tree.Save(), 0);
    // The unnamed section has no items and writes nothing. Each of the others is followed by its
    // one blank line, the empty one included.
    EXPECT_EQ(ReadText("new.ini"), "[A]\r\nx=1\r\n\r\n[Empty]\r\n\r\n[B]\r\ny=2\r\n\r\n");
}

TEST_F(IniTest, FailedSaveKeepsTheOldFile)
{
    StorageReports reports;
    stoConfigFile tree;
    tree.SetPath(Path("missing_dir/x.ini").c_str());
    // The directory does not exist, so the file cannot be opened for writing.
    EXPECT_EQ(tree.Save(), -1);
    ASSERT_FALSE(reports.reports.empty());
    EXPECT_EQ(reports.reports.back().line, 410);
    EXPECT_EQ(reports.reports.back().message, "Could not open file " + Path("missing_dir/x.ini"));

    // A file size limit makes a write fail part way, as a full disk would.
    WriteText("keep.ini", "old=1\r\n");
    tree.SetPath(Path("keep.ini").c_str());
    stoConfigFile::SetValue(tree.AddSection("Big"), "k", std::string(4096, 'z').c_str());
    // By default this signal ends the process when a write goes past the limit. Ignored, it lets
    // the write fail with an error that Save can act on.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered, so it can be raised again without special rights. 64 bytes
    // is far less than the 4096 character value needs.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    int result = tree.Save();
    // Put back before the result is checked, so that a failing check does not leave the limit on
    // for the rest of the run.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(result, -1);
    // The old text has to be whole, neither cut short nor mixed with the start of the new one.
    EXPECT_EQ(ReadText("keep.ini"), "old=1\r\n");
}

} // namespace
