/*
 * Covers Config as a store of named text values: typed reading and writing, case-insensitive
 * names, export to a file and the binary serialized form. Values are kept as text and converted on
 * each typed get, so a default is used only when the item is missing, not when its text is
 * unusable. The export tests compare the whole file and often import it again. Items that came
 * from CopySection or the environment are readable but stay out of the exported file.
 */
#include "shared/mv/util/config.h"

#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/errorreport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using Morvane::Config;

namespace {

// Records reports between construction and destruction. It checks nothing itself, so each test
// compares the entries it cares about, file and function included.
class Reports : public Morvane::ErrorHandler
{
public:
    Reports() { Morvane::AddErrorHandler(this); }
    ~Reports() override { Morvane::RemoveErrorHandler(this); }
    int Handle(const char* file, int, const char* function, int level, const char* message) override
    {
        messages.push_back(message);
        functions.push_back(function);
        files.push_back(file);
        return Morvane::ANSWER_CONTINUE;
    }
    std::vector<std::string> messages, functions, files;
};

// A file that cannot be opened reads as an empty string, so a missing export shows up as a failed
// comparison.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on file before the next
// call reads it.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(ConfigItems, TypedGetters)
{
    Config c;
    struct IntCase { const char* text; std::int32_t want; };
    // The prefix picks the base: 0x1F is hexadecimal and 010 is octal 8. Parsing stops at the
    // first character that does not fit, so "12abc" gives 12, and text without digits gives 0.
    // Values out of range are clamped to the nearest 32-bit limit.
    const IntCase ints[] = {{"0x1F", 31}, {"010", 8}, {"12abc", 12}, {"", 0}, {"  -7", -7},
                            {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"abc", 0}};
    for (const IntCase& k : ints) {
        c.SetItem("S", "i", k.text);
        EXPECT_EQ(c.GetItemAsInt("s", "I", 5), k.want) << k.text;
    }
    // The default appears only when the item or its section does not exist.
    EXPECT_EQ(c.GetItemAsInt("S", "missing", 5), 5);
    EXPECT_EQ(c.GetItemAsInt("missing", "i", 6), 6);

    struct BoolCase { const char* text; bool want; };
    // Only true, yes, on and 1 count as true, in any case. Other text, even "2" or "enabled", is
    // false.
    const BoolCase bools[] = {{"TRUE", true}, {"Yes", true}, {"ON", true}, {"1", true},
                              {"2", false}, {"enabled", false}, {"", false}, {"false", false}};
    for (const BoolCase& k : bools) {
        c.SetItem("S", "b", k.text);
        // The default is the opposite of the wanted result, so falling back to it would fail the
        // check.
        EXPECT_EQ(c.GetItemAsBool("S", "b", !k.want), k.want) << k.text;
    }
    EXPECT_TRUE(c.GetItemAsBool("S", "nope", true));

    // Reads 2.5e1 as 25 and ignores the x. The type of the default selects the double or the float
    // getter.
    c.SetItem("S", "f", "2.5e1x");
    EXPECT_EQ(c.GetItemAsFloat("S", "f", 1.0), 25.0);
    EXPECT_EQ(c.GetItemAsFloat("S", "f", 1.0f), 25.0f);
    c.SetItem("S", "f", "none");
    EXPECT_EQ(c.GetItemAsFloat("S", "f", 1.0), 0.0);
    EXPECT_EQ(c.GetItemAsFloat("S", "nope", 1.5f), 1.5f);
    EXPECT_EQ(c.GetItemAsString("S", "nope", "dflt"), "dflt");
}

TEST(ConfigItems, UInt64RoundTripsThroughHex)
{
    Config c;
    for (std::uint64_t x : {0ull, 1ull, 0xFFull, 0x0123456789ABCDEFull, ~0ull}) {
        c.SetItemFromUInt64("ids", "x", x);
        // The value is padded with zeros to 16 lower-case hex digits, whatever its size.
        EXPECT_EQ(c.GetItemAsString("ids", "x", "").size(), 16u);
        EXPECT_EQ(c.GetItemAsUInt64("ids", "x", 7), x);
    }
    c.SetItemFromUInt64("ids", "x", 0xABull);
    EXPECT_EQ(c.GetItemAsString("ids", "x", ""), "00000000000000ab");
    // Fifteen digits, one short of the full form. The result is 0, neither 10 nor the default 7.
    c.SetItem("ids", "x", "00000000000000A");
    EXPECT_EQ(c.GetItemAsUInt64("ids", "x", 7), 0u);
    // With the full 16 characters, the invalid zz adds nothing to the value and the upper-case FF
    // is read.
    c.SetItem("ids", "x", "zz000000000000FF");
    EXPECT_EQ(c.GetItemAsUInt64("ids", "x", 7), 0xFFu);
    EXPECT_EQ(c.GetItemAsUInt64("ids", "missing", 7), 7u);
}

TEST(ConfigItems, SettersFormat)
{
    Config c;
    c.SetItemFromInt("s", "i", -42);
    c.SetItemFromBool("s", "b", true);
    // Six significant digits are kept. That hides the binary rounding of 0.1f, but it also means
    // that 1234567 does not come back exactly.
    c.SetItemFromFloat("s", "f", 0.1f);
    c.SetItemFromFloat("s", "d", 1234567.0);
    EXPECT_EQ(c.GetItemAsString("s", "i", ""), "-42");
    EXPECT_EQ(c.GetItemAsString("s", "b", ""), "true");
    EXPECT_EQ(c.GetItemAsString("s", "f", ""), "0.1");
    EXPECT_EQ(c.GetItemAsString("s", "d", ""), "1.23457e+06");
}

TEST(ConfigItems, NamesIgnoreCaseAndKeepFirstSpelling)
{
    Config c;
    c.SetItem("Audio", "Volume", "5");
    // Finds the existing section and item despite the other spelling and changes only the value;
    // the names stay "Audio" and "Volume".
    c.SetItem("AUDIO", "volume", "7");
    EXPECT_EQ(c.GetItemAsString("audio", "VOLUME", ""), "7");
    EXPECT_TRUE(c.HasSection("aUdIo"));
    EXPECT_TRUE(c.HasItem("audio", "VoLuMe"));
    EXPECT_FALSE(c.HasItem("audio", "pan"));
    ASSERT_NE(c.GetItem("audio", "volume"), nullptr);
    EXPECT_EQ(c.GetItem("audio", "volume")->name, "Volume");

    // The list starts with an entry to show that the call replaces its contents. An unknown
    // section also leaves the list empty.
    std::vector<std::string> names = {"stale"};
    c.GetAllSections(names);
    EXPECT_EQ(names, std::vector<std::string>{"Audio"});
    c.GetAllItems("audio", names);
    EXPECT_EQ(names, std::vector<std::string>{"Volume"});
    c.GetAllItems("none", names);
    EXPECT_TRUE(names.empty());
}

TEST(ConfigExport, OrderQuotingAndCopies)
{
    Config c;
    c.SetItem("Video", "width", "800");
    c.SetItem("Audio", "Volume", "5");
    c.SetItem("video", "Title", "My game #1");
    c.SetItem("VIDEO", "WIDTH", "1024"); // value changes, place does not
    c.SetItem("Audio", "path", "data/ui");
    c.SetItem("Audio", "level", "level_2.5");
    c.SetItem("Audio", "dot", "./data");
    c.SetItem("Audio", "quote", "say \"hi\" \\o/");
    c.SetItem("Audio", "empty", "");
    c.SetItem("Audio", "multi", "a\nb;c=d[e]");
    c.CopySection("Audio", "Copy"); // holds only copies: not exported
    // Copies into a section that has items of its own. Those are exported, but the copied ones,
    // such as Volume, are not.
    c.CopySection("Audio", "Video");

    ASSERT_TRUE(c.ExportFile("export.cfg"));
    // Sections and items appear in the order they were first set. A value is quoted only where the
    // reader would not take it as a plain word: spaces, a leading dot, quotes or special
    // characters. Inside quotes, a quote and a backslash are escaped, while a newline is written
    // as it is. An empty value needs no quotes.
    EXPECT_EQ(ReadAll("export.cfg"),
              "[Video]\n"
              "width = 1024\n"
              "Title = \"My game #1\"\n"
              "\n"
              "[Audio]\n"
              "Volume = 5\n"
              "path = data/ui\n"
              "level = level_2.5\n"
              "dot = \"./data\"\n"
              "quote = \"say \\\"hi\\\" \\\\o/\"\n"
              "empty = \n"
              "multi = \"a\nb;c=d[e]\"\n"
              "\n");

    // Reading the file back proves that the quoting and the importer agree.
    Config back;
    ASSERT_TRUE(back.ImportFile("export.cfg", false));
    for (const char* key : {"Volume", "path", "level", "dot", "quote", "empty", "multi"})
        EXPECT_EQ(back.GetItemAsString("audio", key, "?"), c.GetItemAsString("audio", key, "!")) << key;
    EXPECT_EQ(back.GetItemAsString("video", "title", ""), "My game #1");
    EXPECT_FALSE(back.HasSection("Copy"));
    EXPECT_FALSE(back.HasItem("Video", "Volume"));
}

TEST(ConfigExport, EmptyItemNameSurvivesRoundTrip)
{
    Reports reports;
    Config c;
    c.SetItem("s", "", "v");
    // An item with an empty name can be written as "", but a section with an empty name cannot. It
    // is skipped with a report, and the export still succeeds.
    c.SetItem("", "lost", "x");
    ASSERT_TRUE(c.ExportFile("empty.cfg"));
    EXPECT_EQ(ReadAll("empty.cfg"), "[s]\n\"\" = v\n\n");
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], "Skipping section with an empty name in \"empty.cfg\"!");

    Config back;
    ASSERT_TRUE(back.ImportFile("empty.cfg", false));
    EXPECT_EQ(back.GetItemAsString("s", "", "?"), "v");
}

TEST(ConfigExport, ReplacesTargetOnlyWhenComplete)
{
    Reports reports;
    WriteAll("settings.cfg", "[old]\nkeep = 1\n");
    // A mode unlike the usual default shows that the new file takes over the permissions of the
    // one it replaces.
    chmod("settings.cfg", 0640);
    Config c;
    c.SetItem("new", "k", "v");
    ASSERT_TRUE(c.ExportFile("settings.cfg"));
    EXPECT_EQ(ReadAll("settings.cfg"), "[new]\nk = v\n\n");
    struct stat st;
    ASSERT_EQ(stat("settings.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A target in a folder that does not exist: nothing written, reported.
    EXPECT_FALSE(c.ExportFile("no/such/dir/x.cfg"));
    ASSERT_FALSE(reports.messages.empty());
    EXPECT_EQ(reports.messages.back(), "Failed to open file \"no/such/dir/x.cfg\" for export!");
    EXPECT_EQ(reports.functions.back(), "Morvane::Config::ExportFile");
    EXPECT_EQ(reports.files.back(), "util/config");

    // A full disk: the export fails and says so.
    EXPECT_FALSE(c.ExportFile("/dev/full"));
    EXPECT_EQ(reports.messages.back(), "Failed to write file \"/dev/full\" for export!");
    // The device must still be a character device: a failed export may not put a regular file in
    // its place.
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(ConfigExport, EnvironmentValuesAreNotWritten)
{
    setenv("MV_CONFIG_TEST_SECRET", "hunter2", 1);
    // The mark for environment values travels with them. The item copy gets its value by reference
    // from password and is left out of the export too.
    WriteAll("env.cfg", ".importenv MV_CONFIG_TEST_SECRET\n[auth]\npassword = $MV_CONFIG_TEST_SECRET\nuser = me\n"
                        "copy = %auth%password\n[token]\nkey = $MV_CONFIG_TEST_SECRET\n");
    Config c;
    ASSERT_TRUE(c.ImportFile("env.cfg", false));
    EXPECT_EQ(c.GetItemAsString("auth", "password", ""), "hunter2");
    EXPECT_EQ(c.GetItemAsString("auth", "copy", ""), "hunter2");
    ASSERT_TRUE(c.ExportFile("env_out.cfg"));
    // A section holding nothing else is left out whole.
    EXPECT_EQ(ReadAll("env_out.cfg"), "[auth]\nuser = me\n\n");

    // Set by the program afterwards, the value is the user's and is saved.
    c.SetItem("auth", "password", "typed");
    ASSERT_TRUE(c.ExportFile("env_out.cfg"));
    EXPECT_EQ(ReadAll("env_out.cfg"), "[auth]\npassword = typed\nuser = me\n\n");
    unsetenv("MV_CONFIG_TEST_SECRET");
}

TEST(ConfigSerialize, RoundTripAndWireForm)
{
    Config c;
    c.SetItem("S", "k", "v");
    // Importing a .define gives the Config a variable, so that the serialized form holds both of
    // its maps.
    WriteAll("vars.cfg", ".define Name value\n");
    ASSERT_TRUE(c.ImportFile("vars.cfg", false));

    Morvane::SerializerOutBuffer out;
    Morvane::Serializer w;
    ASSERT_TRUE(w.BeginWrite(&out, Morvane::Serializer::kTagged | Morvane::Serializer::kUnframed, 0));
    ASSERT_TRUE(c.Serialize(w));
    ASSERT_TRUE(w.EndWrite());
    // TakeBuffer hands the buffer over, and the unique_ptr frees it. The reads below use its
    // bytes, so it has to stay alive until the end.
    std::unique_ptr<Morvane::DataBuffer> bytes(out.TakeBuffer());
    const std::vector<std::uint8_t> want = {
        0x21, 0xCB, 0x01,                                     // sections map, 1 entry
        0x0F, 0x0D, 0xCB, 0x01, 'S',                          // key
        0x29, 0x0D, 0xCB, 0x01, 'S',                          // section object: name
        0x21, 0xCB, 0x01, 0x0F, 0x0D, 0xCB, 0x01, 'k',        // items map: key
        0x29, 0x0D, 0xCB, 0x01, 'k', 0x0D, 0xCB, 0x01, 'v', 0x2A, 0x10, 0x22, // item object
        0x2A, 0x10, 0x22,                                     // end section
        0x21, 0xCB, 0x01, 0x0F, 0x0D, 0xCB, 0x04, 'N', 'a', 'm', 'e',
        0x0D, 0xCB, 0x05, 'v', 'a', 'l', 'u', 'e', 0x10, 0x22};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->GetData(), bytes->GetData() + bytes->GetLength()), want);

    Config back;
    // An item that is not in the stream must be gone afterwards: Unserialize replaces the contents
    // and does not merge.
    back.SetItem("stale", "x", "y");
    Morvane::SerializerInBuffer in(*bytes);
    Morvane::Serializer r;
    // The reader needs the same flags as the writer, or it would expect a different layout.
    ASSERT_TRUE(r.BeginRead(&in, Morvane::Serializer::kTagged | Morvane::Serializer::kUnframed, 0));
    ASSERT_TRUE(back.Unserialize(r));
    ASSERT_TRUE(r.EndRead());
    EXPECT_EQ(back.GetItemAsString("s", "K", ""), "v");
    EXPECT_FALSE(back.HasSection("stale"));
    // The variable was defined as "Name", and both lookups find it, so the restored map ignores
    // case as well.
    ASSERT_EQ(back.GetVariables().count("NAME"), 1u);
    EXPECT_EQ(back.GetVariables().at("name").value, "value");

    // Cut short: fails and keeps nothing half-built of the broken entry.
    Config cut;
    // Variables follow the sections in the stream. Dropping the last three bytes cuts into the
    // text "value", so the read fails after the sections are complete, and S with its item k
    // remains.
    Morvane::SerializerInBuffer part(bytes->GetData(), bytes->GetLength() - 3);
    Morvane::Serializer r2;
    ASSERT_TRUE(r2.BeginRead(&part, 0x81, 0));
    EXPECT_FALSE(cut.Unserialize(r2));
    EXPECT_TRUE(cut.HasItem("S", "k"));
}
