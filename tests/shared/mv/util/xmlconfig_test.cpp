/*
 * Checks how XMLConfig builds, saves, loads and queries XML documents, and how the nesting check
 * in front of the TinyXML parser counts. Most tests set items or write raw text to a file in the
 * working directory, load it into an XMLConfig and read it back through the typed getters, so that
 * values have to come from the file. Several tests depend on the caches of sections and items kept
 * beside the document, which setters fill, loading empties and IndexDocument rebuilds. The nesting
 * tests compare XmlElementNesting with the depth of the tree that TinyXML itself builds, measured
 * by ElementDepth.
 */
#include "shared/mv/util/xmlconfig.h"
#include "shared/mv/util/xmlload.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>

using Morvane::XMLConfig;

namespace {

// A file that cannot be opened gives an empty string, so a failed save shows as a content
// mismatch.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text goes out in binary mode, so the line ends and broken bytes used by later tests reach
// the file unchanged. The temporary stream closes the file before the function returns.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// Compares the whole file byte for byte, which fixes the declaration, the four-space indent, the
// order of the items and the spelling of integers and booleans.
TEST(XMLConfig, SavedFileLayout)
{
    XMLConfig c;
    c.SetItem("Lights", "Name", "sun");
    c.SetItemFromInt("Lights", "Count", -3);
    c.SetItemFromBool("Lights", "On", true);
    ASSERT_TRUE(c.SaveFile("layout.xml"));
    EXPECT_EQ(ReadAll("layout.xml"),
              "<?xml version=\"1.0\" standalone=\"yes\" ?>\n"
              "<Lights>\n"
              "    <Name>sun</Name>\n"
              "    <Count>-3</Count>\n"
              "    <On>true</On>\n"
              "</Lights>\n");
    // Saving again writes the same document, sections are linked once.
    ASSERT_TRUE(c.SaveFile("layout2.xml"));
    EXPECT_EQ(ReadAll("layout2.xml"), ReadAll("layout.xml"));
}

TEST(XMLConfig, TypedRoundTripThroughFile)
{
    XMLConfig c;
    c.SetItemFromInt("S", "i", 42);
    // The largest 64-bit value does not fit a signed type, so a detour through one would show
    // after the reload.
    c.SetItemFromUInt64("S", "u", std::numeric_limits<std::uint64_t>::max());
    c.SetItemFromFloat("S", "f", 0.1234567);
    c.SetItemFromBool("S", "b", false);
    c.SetItem("S", "t", "a < b & \"c\"");
    c.SetItem("Other", "x", "1");
    ASSERT_TRUE(c.SaveFile("typed.xml"));

    // A second object does the reading, so nothing cached by the first can answer for the file.
    XMLConfig r;
    ASSERT_TRUE(r.LoadFile("typed.xml"));
    EXPECT_EQ(r.GetItemAsInt("S", "i", 0), 42);
    EXPECT_EQ(r.GetItemAsUInt64("S", "u", 0), std::numeric_limits<std::uint64_t>::max());
    // Floats are written with six significant digits: 0.1234567 becomes 0.123457, and reading
    // gives the rounded value, not the one that was set.
    EXPECT_EQ(r.GetItemAsString("S", "f", ""), "0.123457");
    EXPECT_DOUBLE_EQ(r.GetItemAsFloat("S", "f", 0), 0.123457);
    EXPECT_FALSE(r.GetItemAsBool("S", "b", true));
    EXPECT_EQ(r.GetItemAsString("S", "t", ""), "a < b & \"c\"");
    EXPECT_EQ(r.GetItemAsInt("Other", "x", 0), 1);
    // Names are case-sensitive.
    EXPECT_EQ(r.GetItemAsInt("s", "i", -1), -1);
    EXPECT_EQ(r.GetItemAsInt("S", "I", -1), -1);
}

TEST(XMLConfig, GetterConversions)
{
    WriteAll("conv.xml",
             "<?xml version=\"1.0\" standalone=\"yes\" ?>\n"
             "<S><empty/><num>12abc</num><neg>-1</neg><big>99999999999999999999999</big>"
             "<word>yes</word><t>true</t><child><x/></child></S>\n");
    XMLConfig c;
    ASSERT_TRUE(c.LoadFile("conv.xml"));
    struct Case { const char* item; int asInt; std::uint64_t asU64; bool asBool; };
    // The two number getters treat bad text differently. With "yes" the int getter gives 0 while
    // the 64-bit getter keeps its default of 7; "12abc" gives 12 in both. For 64 bits, "-1" wraps
    // round to the maximum and a number that is too large stops at the maximum. A missing item
    // gives the caller's default, here 5 or 7.
    const Case cases[] = {
        {"empty", 0, 7, true},                    // empty text: int 0, stream reads keep the default
        {"num", 12, 12, true},
        {"neg", -1, std::numeric_limits<std::uint64_t>::max(), true},
        {"big", -1, std::numeric_limits<std::uint64_t>::max(), true},
        {"word", 0, 7, true},
        {"t", 0, 7, true},
        {"missing", 5, 7, true},
        {"child", 0, 7, true},                    // first child is an element: empty text
    };
    for (const Case& k : cases) {
        const int want = std::string(k.item) == "missing" ? 5 : k.asInt;
        // The int result for a number beyond the range is left unchecked; the -1 in that row is
        // not compared with anything.
        if (std::string(k.item) != "big") {
            EXPECT_EQ(c.GetItemAsInt("S", k.item, 5), want) << k.item;
        }
        EXPECT_EQ(c.GetItemAsUInt64("S", k.item, 7), k.asU64) << k.item;
        EXPECT_EQ(c.GetItemAsBool("S", k.item, true), k.asBool) << k.item;
    }
    EXPECT_FALSE(c.GetItemAsBool("S", "missing", false));
    // With false as the default, a true result can come only from the stored text, which the loop
    // above, passing true, cannot show.
    EXPECT_TRUE(c.GetItemAsBool("S", "t", false));
    // An item that exists but is empty returns its empty text; the default is for items that are
    // not there.
    EXPECT_EQ(c.GetItemAsString("S", "empty", "d"), "");
    EXPECT_EQ(c.GetItemAsString("S", "missing", "d"), "d");
    std::string text = "x";
    EXPECT_FALSE(c.GetItemText("S", "missing", text));
    EXPECT_TRUE(c.GetItemText("S", "num", text));
    EXPECT_EQ(text, "12abc");
}

// SetItem adds an element and does not overwrite an earlier one. Both values reach the file in the
// order they were set, so the first one wins before the save and after the reload.
TEST(XMLConfig, RepeatedSetAppendsAndGettersSeeTheFirst)
{
    XMLConfig c;
    c.SetItem("S", "k", "first");
    c.SetItem("S", "k", "second");
    EXPECT_EQ(c.GetItemAsString("S", "k", ""), "first");
    ASSERT_TRUE(c.SaveFile("twice.xml"));
    const std::string saved = ReadAll("twice.xml");
    EXPECT_NE(saved.find("<k>first</k>"), std::string::npos);
    EXPECT_NE(saved.find("<k>second</k>"), std::string::npos);
    XMLConfig r;
    ASSERT_TRUE(r.LoadFile("twice.xml"));
    EXPECT_EQ(r.GetItemAsString("S", "k", ""), "first");

    // After a load the caches are empty: a setter on a loaded section makes a
    // second element of that name.
    XMLConfig fresh;
    ASSERT_TRUE(fresh.LoadFile("twice.xml"));
    fresh.SetItem("S", "j", "v");
    ASSERT_TRUE(fresh.SaveFile("twice2.xml"));
    const std::string again = ReadAll("twice2.xml");
    // Different first and last positions of the tag mean that the file holds at least two sections
    // named S.
    EXPECT_NE(again.find("<S>"), again.rfind("<S>"));
}

// Both pairs run together to "Abc", so a cache key made by simply joining section and item would
// give one entry for two items.
TEST(XMLConfig, ItemKeysOfDifferentPairsDoNotCollide)
{
    XMLConfig c;
    c.SetItem("Ab", "c", "one");
    c.SetItem("A", "bc", "two");
    EXPECT_EQ(c.GetItemAsString("Ab", "c", ""), "one");
    EXPECT_EQ(c.GetItemAsString("A", "bc", ""), "two");
}

TEST(XMLConfig, NamesThatAreNotXmlNamesCreateNothing)
{
    XMLConfig c;
    // Each bad name is tried as a section, as an item in a good section and as a bare element. The
    // reload at the end shows that none of them left anything behind that spoils the document.
    for (const char* bad : {"", "with space", "a<b", "1st", "-x", ".x", "q\""}) {
        c.SetItem(bad, "k", "v");
        c.SetItem("S", bad, "v");
        EXPECT_EQ(c.AddChildElement(nullptr, bad), nullptr) << bad;
    }
    EXPECT_TRUE(XMLConfig::IsXmlName("Fog_Data-2.x:y"));
    c.SetItem("S", "ok", "v");
    ASSERT_TRUE(c.SaveFile("names.xml"));
    XMLConfig r;
    ASSERT_TRUE(r.LoadFile("names.xml"));
    EXPECT_EQ(r.GetItemAsString("S", "ok", ""), "v");
}

TEST(XMLConfig, ElementsAndAttributes)
{
    XMLConfig c;
    // A null parent puts the element at the top level of the document. AddTextElement below treats
    // null differently: it creates nothing and returns null.
    TiXmlElement* root = c.AddChildElement(nullptr, "Emitters");
    ASSERT_NE(root, nullptr);
    TiXmlElement* e = c.AddChildElement(root, "Emitter");
    XMLConfig::SetAttribute(e, "name", "river");
    XMLConfig::SetAttributeFromInt(e, "radius", 12);
    XMLConfig::SetAttributeFromFloat(e, "volume", 0.75);
    XMLConfig::SetAttributeFromBool(e, "loop", true);
    c.AddTextElement(e, "Sound", "water.wav", 0);
    // The last argument becomes the SectionID attribute, and 0 leaves it out. Count is given 7 and
    // reads back 7, while Sound is given 0 and has no such attribute.
    c.AddChildFromInt(e, "Count", 3, 7);
    c.AddChildFromUInt64(e, "Id", 1ull << 40, 0);
    c.AddChildFromFloat(e, "Pitch", 1.5, 0);
    c.AddChildFromBool(e, "Enabled", false, 0);
    EXPECT_EQ(c.AddTextElement(nullptr, "Orphan", "x", 0), nullptr);

    // Created without a parent, the element belongs to no tree until AppendDocumentChild links it;
    // the reload then finds it as a section.
    TiXmlElement* loose = c.CreateChildElement(nullptr, "Loose");
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->Parent(), nullptr);
    c.AppendDocumentChild(loose);

    ASSERT_TRUE(c.SaveFile("elements.xml"));
    XMLConfig r;
    ASSERT_TRUE(r.LoadFile("elements.xml"));
    TiXmlElement* section = r.GetSection("Emitters");
    ASSERT_NE(section, nullptr);
    TiXmlElement* em = XMLConfig::FindChildElement(section, "Emitter");
    ASSERT_NE(em, nullptr);
    EXPECT_EQ(XMLConfig::GetAttribute(em, "name", ""), "river");
    EXPECT_EQ(XMLConfig::GetAttributeAsInt(em, "radius", 0), 12);
    EXPECT_EQ(XMLConfig::GetAttributeAsFloat(em, "volume", 0), 0.75);
    EXPECT_TRUE(XMLConfig::GetAttributeAsBool(em, "loop", false));
    // Text that is no number, here "river", gives the attribute getter's default, unlike the item
    // getter, which gives 0.
    EXPECT_EQ(XMLConfig::GetAttributeAsInt(em, "name", -1), -1);
    EXPECT_EQ(XMLConfig::GetAttribute(em, "none", "d"), "d");
    EXPECT_EQ(XMLConfig::GetChildAsString(em, "Sound", ""), "water.wav");
    EXPECT_EQ(XMLConfig::GetChildAsInt(em, "Count", 0), 3);
    EXPECT_EQ(XMLConfig::GetAttributeAsInt(XMLConfig::FindChildElement(em, "Count"), "SectionID", 0), 7);
    EXPECT_EQ(XMLConfig::GetAttribute(XMLConfig::FindChildElement(em, "Sound"), "SectionID", "none"), "none");
    EXPECT_EQ(XMLConfig::GetChildAsUInt64(em, "Id", 0), 1ull << 40);
    EXPECT_EQ(XMLConfig::GetChildAsFloat(em, "Pitch", 0), 1.5);
    EXPECT_FALSE(XMLConfig::GetChildAsBool(em, "Enabled", true));
    EXPECT_EQ(XMLConfig::GetChildAsInt(nullptr, "Count", 9), 9);
    EXPECT_NE(r.GetSection("Loose"), nullptr);

    // Indexing fills the caches: items are then found by section and name.
    r.IndexDocument();
    EXPECT_EQ(r.GetItemAsString("Emitters", "Emitter", "d"), "");
}

// A section created but not yet saved is freed when indexing finds one of
// that name in the document; its cached items go with it.
TEST(XMLConfig, IndexingDropsTheItemsOfAReplacedUnsavedSection)
{
    XMLConfig c;
    c.SetItem("S", "k", "unsaved");
    EXPECT_EQ(c.GetItemAsString("S", "k", "?"), "unsaved");   // cached now
    // AddChildElement links its element into the document at once, whereas the section made by
    // SetItem above is still outside it. There are now two sections named S, and indexing has to
    // settle on the linked one.
    TiXmlElement* linked = c.AddChildElement(nullptr, "S");
    c.AddTextElement(linked, "other", "x", 0);
    c.IndexDocument();
    // The old item must be gone from the cache, as it would otherwise refer to an element freed
    // with its section.
    EXPECT_EQ(c.GetItemAsString("S", "k", "?"), "?");
    EXPECT_EQ(c.GetItemAsString("S", "other", "?"), "x");
    EXPECT_EQ(c.GetSection("S"), linked);
}

TEST(XMLConfig, LoadFailuresAndSafeSave)
{
    XMLConfig c;
    EXPECT_FALSE(c.LoadFile("no_such_file.xml"));
    // A failed load still leaves a document that can be asked for its children, and it is empty.
    EXPECT_EQ(c.GetDocument()->FirstChild(), nullptr);

    WriteAll("broken.xml", "<a><b></a>");
    EXPECT_FALSE(c.LoadFile("broken.xml"));

    // Nesting deep enough to exhaust the parser's stack is refused up front;
    // ordinary depth with comments, attributes and self-closing tags loads.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    WriteAll("deep.xml", deep);
    EXPECT_FALSE(c.LoadFile("deep.xml"));
    // The tags in the comment and the > inside the quoted value must not be counted. The real
    // depth is 202: Root, 200 nested n elements and the innermost e.
    std::string fine = "<?xml version=\"1.0\" ?><!-- <x><x><x> --><Root>";
    for (int i = 0; i < 200; ++i)
        fine += "<n k=\"a>b\"><e/>";
    for (int i = 0; i < 200; ++i)
        fine += "</n>";
    fine += "</Root>";
    WriteAll("fine.xml", fine);
    EXPECT_TRUE(c.LoadFile("fine.xml"));

    WriteAll("keep.xml", "<?xml version=\"1.0\" ?>\n<Old />\n");
    XMLConfig w;
    w.SetItem("New", "k", "v");
    EXPECT_FALSE(w.SaveFile("missing_dir/keep.xml"));
    // A full disk fails the save (a device is written in place, never replaced).
    EXPECT_FALSE(w.SaveFile("/dev/full"));
    // Writing to /dev/full always fails for lack of space. The path must still name a character
    // device afterwards, which a save that renamed a new file over it would have changed.
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(ReadAll("keep.xml"), "<?xml version=\"1.0\" ?>\n<Old />\n");
    ASSERT_TRUE(w.SaveFile("keep.xml"));
    EXPECT_NE(ReadAll("keep.xml").find("<New>"), std::string::npos);

    // Clear drops sections never saved (ASan checks they are freed).
    w.GetOrCreateSection("Unsaved");
    w.Clear();
    EXPECT_EQ(w.GetSection("New"), nullptr);
}

// Counts the levels of elements below and including the node. The document, text and comments add
// no level of their own: for <a><b/></a>, b gives 1, a gives 2 and the document passes on 2. It
// recurses once per level, so it is meant for shallow trees.
int ElementDepth(const TiXmlNode* node)
{
    int deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        deepest = std::max(deepest, ElementDepth(child));
    return node->ToElement() ? deepest + 1 : deepest;
}

// Nesting hidden from the depth check behind each construct that ends
// differently from an element tag. A few levels of each must be counted
// exactly as the parser nests them; 200,000 levels must be refused before
// they reach the parser (or, hidden inside a comment, never nest at all).
TEST(XMLConfig, DeepNestingIsRefusedBehindEveryConstruct)
{
    // The text under test is prefix once, then unit repeated. Loads tells whether 200,000
    // repetitions are accepted.
    struct Case {
        const char* what;
        std::string prefix, unit;
        bool loads;
    };
    // After a prefix with a stray quote, a counter that took it for the start of an attribute
    // value would miss the tags behind it. In the units holding </a>, the parser swallows that end
    // tag as part of something else, so each unit goes one level deeper although its tags look
    // balanced.
    const Case cases[] = {
        {"plain", "", "<a>", false},
        {"quoted text in a construct that is no element", "<1 \">", "<a>", false},
        {"quoted text after <!", "<!x \">", "<a>", false},
        {"quoted text after <?", "<?x \">", "<a>", false},
        {"CDATA holding a quote", "<![CDATA[ \" ]]>", "<a>", false},
        {"unterminated comment", "<!--", "<a>", true},
        {"end tags in a declaration's quoted value", "", "<a><?xml version=\"x>\"</a>", false},
        {"end tags inside a UTF-8 sequence", "<?xml version=\"1.0\"?>", "<a>\xF0</a>", false},
        {"end tags inside a character reference", "", "<a>&#x</a>x1;", false},
        {"an end tag with white space before its >", "<r></r \n>", "<a>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string few = c.prefix;
        for (int i = 0; i < 5; ++i)
            few += c.unit;
        for (int i = 0; i < 5; ++i)
            few += "</a>";
        // The counter is given zero bytes after the text. The parser takes a C string and stops at
        // the first of them, so both see the same document.
        few.append(8, '\0');
        TiXmlDocument parsed;
        parsed.Parse(few.c_str());
        EXPECT_EQ(Morvane::XmlElementNesting(few, Morvane::kXmlMaxNesting), ElementDepth(&parsed));

        std::string deep = c.prefix;
        deep.reserve(c.prefix.size() + c.unit.size() * 200000);
        for (int i = 0; i < 200000; ++i)
            deep += c.unit;
        // The same text goes in by file and directly from memory, and both ways must reach the
        // same verdict.
        WriteAll("hostile.xml", deep);
        XMLConfig config;
        EXPECT_EQ(config.LoadFile("hostile.xml"), c.loads);
        TiXmlDocument document;
        EXPECT_EQ(Morvane::ParseXmlText(document, deep), c.loads);
    }
}

TEST(XMLConfig, LineEndsAndTextCutInsideACharacter)
{
    // Windows and old Mac line ends read as plain ones (which the parser then
    // folds with other white space).
    for (const char* text : {"<S>\r\n<k>a\r\nb</k>\r\n</S>\r\n", "<S>\r<k>a\rb</k>\r</S>\r", "<S>\n<k>a\nb</k>\n</S>\n"}) {
        WriteAll("ends.xml", text);
        XMLConfig c;
        ASSERT_TRUE(c.LoadFile("ends.xml")) << text;
        // The three spellings must give the same result, with the pair \r\n folded to one space
        // and not two.
        EXPECT_EQ(c.GetItemAsString("S", "k", "?"), "a b") << text;
    }
    // A file that ends inside a multi-byte character is refused or read, but
    // never read past its end (the sanitizer checks).
    for (const char* text : {"<S><k>x\xC3", "<S><k\xE2\x82", "<S>\n<L\xFF\xFF>cl\x93\x93wl\x8A\x9B\x8C\xC3"}) {
        WriteAll("cut.xml", text);
        XMLConfig c;
        // The result is ignored on purpose, because refusing and accepting are both allowed here.
        c.LoadFile("cut.xml");
    }
}

TEST(XMLConfig, LineEndsInsideAttributeValuesReadAsOne)
{
    // Attribute values keep their white space, so they show each line end as
    // the parser was given it.
    struct Row {
        const char* value;
        const char* read;
    };
    // A \r directly followed by \n is one line end, and any other \r or \n is one by itself. So
    // "a\r\rb" holds two, and so does "a\n\rb", where the \n comes first and cannot pair up.
    const Row rows[] = {
        {"a\r\nb", "a\nb"},         {"a\rb", "a\nb"},           {"a\r\rb", "a\n\nb"},
        {"a\n\rb", "a\n\nb"},       {"a\r\n\r\nb", "a\n\nb"},   {"\r", "\n"},
        {"\r\n", "\n"},             {"no line end", "no line end"}, {"a\n\nb", "a\n\nb"},
        {"x\r\ny\rz\n", "x\ny\nz\n"},
    };
    for (const Row& row : rows) {
        // These endings put a lone \r or a pair at the very end of the text, where there is no
        // next character to look at. Ten rows with four endings make 40 texts.
        for (const char* after : {"", "\r", "\r\n", "\n"}) {
            const std::string text = std::string("<r v=\"") + row.value + "\"/>" + after;
            // PrintToString shows control characters as escapes, so a failure message tells \r
            // from \n.
            SCOPED_TRACE(testing::PrintToString(text));
            TiXmlDocument document;
            ASSERT_TRUE(Morvane::ParseXmlText(document, text));
            ASSERT_NE(document.RootElement(), nullptr);
            ASSERT_NE(document.RootElement()->Attribute("v"), nullptr);
            EXPECT_EQ(std::string(document.RootElement()->Attribute("v")), row.read);
        }
    }
}

TEST(XMLConfig, NestingIsCountedAsTheParserNests)
{
    // Depths worked out by hand; the parser's own tree must agree.
    struct Row {
        const char* what;
        std::string text;
        int depth;
    };
    // In the row with quoted values, both > signs and the tags in y are part of a's attributes, so
    // c is the second and deepest level. Text between top-level elements matters: without it b and
    // c count and give 2, while "tail" ends the document after a and leaves 1.
    const Row rows[] = {
        {"elements, one empty", "<a><b/><c><d>t</d></c></a>", 3},
        {"tags inside quoted values", "<a x='>' y=\"</a><b>\"><c></c></a>", 2},
        {"tags inside a comment", "<a><!-- <b><c> --><d></d></a>", 2},
        {"tags inside CDATA", "<a><![CDATA[<b><c>]]><d></d></a>", 2},
        {"references in text and values", "<a v=\"&amp;&#62;\">&lt;b&gt;<c>&#60;d&#x3e;</c></a>", 2},
        {"white space runs", "<a>  words  and\n\tspaces  <b>x</b>\n\t</a>", 2},
        {"a declaration first", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b><c></c></b></a>", 3},
        {"unquoted values", "<a\nk=v\tm=w><b></b></a>", 2},
        {"multi-byte characters", "<?xml version=\"1.0\"?><a>\xC3\xA9\xE2\x82\xAC<b>\xF0\x9F\x98\x80</b></a>", 2},
        {"two top-level elements", "<a></a><b><c></c></b>", 2},
        {"text after the root ends the document", "<a>x</a>tail<b><c></c></b>", 1},
        {"an end tag with white space before its >", "<a><b></b\n></a >", 2},
        {"an unknown construct", "<a><!DOCTYPE x><b></b></a>", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string prepared = row.text;
        prepared.append(8, '\0');
        // The counter and the parser's tree are each held against the depth worked out by hand, so
        // a mistake common to both would still be noticed.
        EXPECT_EQ(Morvane::XmlElementNesting(prepared, Morvane::kXmlMaxNesting), row.depth);
        TiXmlDocument parsed;
        parsed.Parse(prepared.c_str());
        EXPECT_EQ(ElementDepth(&parsed), row.depth);
    }
}
