/*
 * Feeds small config files, written to the working directory, to Config's importer and compares
 * the resulting items and the exact error messages. Most cases are rows of a table run by
 * RunImport, which writes the text, imports it under a listening Reports handler and checks
 * result, items and messages. Other tests cover includes, environment variables, files that cannot
 * be read and the include depth. An import stops at the first bad statement but keeps what came
 * before it, and nested failures are reported from the inside out. The last test drives the lexer
 * directly.
 */
#include "shared/mv/util/config.h"
#include "shared/mv/util/configlexer.h"

#include "shared/mv/util/errorreport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using Morvane::Config;

namespace {

// Collects error reports while it is in scope: it registers itself on construction and unregisters
// on destruction. Create it before the import whose reports matter.
class Reports : public Morvane::ErrorHandler
{
public:
    Reports() { Morvane::AddErrorHandler(this); }
    ~Reports() override { Morvane::RemoveErrorHandler(this); }
    // Also checks that each report names "util/config" and has error level, so a report from
    // elsewhere in the scope fails the test. The source line is ignored, as it would change with
    // edits to the importer.
    int Handle(const char* file, int, const char* function, int level, const char* message) override
    {
        messages.push_back(message);
        functions.push_back(function);
        EXPECT_STREQ(file, "util/config");
        EXPECT_EQ(level, Morvane::LEVEL_ERROR);
        return Morvane::ANSWER_CONTINUE;
    }
    std::vector<std::string> messages, functions;
};

// Binary mode writes newlines and NUL bytes unchanged. The temporary stream is closed at the end
// of the statement, so the file is complete before an import opens it.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

using Items = std::vector<std::pair<std::string, std::string>>; // "section.key", value

// One import and everything it should leave behind. Items are checked for failing imports too,
// since statements before the error stay in effect. The messages are the full list in order, so an
// empty list means that nothing may be reported.
struct ImportCase {
    const char* name;
    std::string text;
    bool ok;
    Items items;
    std::vector<std::string> messages;
};

void RunImport(const ImportCase& c)
{
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, which is why the expected messages all name case.cfg.
    WriteAll("case.cfg", c.text);
    Reports reports;
    Config config;
    EXPECT_EQ(config.ImportFile("case.cfg", false), c.ok);
    for (const auto& [where, value] : c.items) {
        // Splits at the first dot, so a key in the table may contain dots but a section name may
        // not.
        const std::size_t dot = where.find('.');
        const std::string section = where.substr(0, dot), key = where.substr(dot + 1);
        // Tells an item with an empty value from a missing one. A failure returns from RunImport
        // only, so the remaining cases still run.
        ASSERT_TRUE(config.HasItem(section, key)) << where;
        EXPECT_EQ(config.GetItemAsString(section, key, "?"), value) << where;
    }
    EXPECT_EQ(reports.messages, c.messages);
}

} // namespace

TEST(ConfigReader, Statements)
{
    const ImportCase cases[] = {
        {"empty file", "", true, {}, {}},
        {"only comments", "# one\n; two\n\n   \n# last without newline", true, {}, {}},
        {"basic", "[a]\nk = v\nkey=value\n", true, {{"a.k", "v"}, {"a.key", "value"}}, {}},
        {"header and pair on one line", "[a] k = v", true, {{"a.k", "v"}}, {}},
        {"quoted value with spaces", "[a]\nk = \"a b\"\nb = `x y`\n", true, {{"a.k", "a b"}, {"a.b", "x y"}}, {}},
        {"empty values", "[a]\nk =\nj = # note\ne = \"\"\n", true, {{"a.k", ""}, {"a.j", ""}, {"a.e", ""}}, {}},
        {"comment after pair", "[a]\nk = v ; c\nj = \"#text\"\n", true, {{"a.k", "v"}, {"a.j", "#text"}}, {}},
        {"escapes", "[a]\nk = a\\ b\nq = \"say \\\"x\\\" \\\\\"\nn = a\\\nb\n", true,
         {{"a.k", "a b"}, {"a.q", "say \"x\" \\"}, {"a.n", "a\nb"}}, {}},
        {"words keep odd characters", "[a]\nk = a$x.y\"z\\\\\n", true, {{"a.k", "a$x.y\"z\\"}}, {}},
        {"variables", ".define greeting \"hello there\"\n[a]\nk = $greeting\nq = $\"GREETING\"\n", true,
         {{"a.k", "hello there"}, {"a.q", "hello there"}}, {}},
        {"variable resolved once", ".define v one\n[a]\nk = $v\n.define v two\nj = $v\n", true,
         {{"a.k", "one"}, {"a.j", "two"}}, {}},
        {"reference", "[s]\nx = 1\n[t]\ny = %S%X\n", true, {{"t.y", "1"}}, {}},
        {"section continues across case", "[Audio]\na = 1\n[audio]\nb = 2\n", true,
         {{"Audio.a", "1"}, {"AUDIO.b", "2"}}, {}},
        {"section with source", "[a]\nx = 1\ny = 2\n[b = a]\ny = 3\n", true,
         {{"b.x", "1"}, {"b.y", "3"}, {"a.y", "2"}}, {}},
        {"section directive keeps current", "[a]\nx = 1\n[c]\n.section d = a\nz = 9\n", true,
         {{"d.x", "1"}, {"c.z", "9"}}, {}},
        {"quoted dot value", "[a]\np = \"./data\"\n", true, {{"a.p", "./data"}}, {}},
        {"unterminated quote runs to end", "[a]\nk = \"abc\ndef", true, {{"a.k", "abc\ndef"}}, {}},
        {"NUL ends the import", std::string("[a]\nk = v\n\0\nbroken here\n", 23), true, {{"a.k", "v"}}, {}},
        {"pair before section", "k = v\n", false, {},
         {"In \"case.cfg:1\" (key, value) pair appeared before a section definition!"}},
        {"second word after value", "[a]\nk = a b\n", false, {},
         {"In \"case.cfg:2\" problem with (key,value) statement!"}},
        {"missing equals", "[a]\n\nk v\n", false, {},
         {"Expected token '=', got token 'v'!", "In \"case.cfg:3\" problem with (key,value) statement!"}},
        {"bad value token", "[a]\nk = [\n", false, {},
         {"Expecting string, variable, reference, or EOL/EOF, got '['!",
          "In \"case.cfg:2\" problem with (key,value) statement!"}},
        {"undefined variable", "[a]\nk = $nope\n", false, {},
         {"Undefined variable (nope) used by key (k)", "In \"case.cfg:3\" problem with (key,value) statement!"}},
        {"dollar then space", "[a]\nk = $ x\n", false, {},
         {"Expecting string, variable, reference, or EOL/EOF, got '$'!",
          "In \"case.cfg:2\" problem with (key,value) statement!"}},
        {"undefined reference", "[a]\nk = %s%x\n", false, {},
         {"Undefined reference (s%x) used by key (k)", "In \"case.cfg:3\" problem with (key,value) statement!"}},
        {"unquoted dot value", "[a]\np = ./data\n", false, {},
         {"Expecting string, variable, reference, or EOL/EOF, got '.'!",
          "In \"case.cfg:2\" problem with (key,value) statement!"}},
        {"variable outside", "[a]\n$v\n", false, {}, {"In case.cfg:2 variable outside of a .define or (key,value) pair!"}},
        {"reference outside", "%a%b\n", false, {},
         {"In case.cfg:1 item reference outside of a .define or (key,value) pair!"}},
        {"unexpected token", "[a]\n= x\n", false, {}, {"In case.cfg:2 unexpected token '='!"}},
        {"directive case matters", "[a]\n.Include x\n", false, {}, {"In case.cfg:2 unexpected token '.'!"}},
        {"section without name", "[]\n", false, {},
         {"Expected TOK_STRING for section name!", "In \"case.cfg:1\" problem with section definition!"}},
        {"section without source", "[b = ]\n", false, {},
         {"Expected TOK_STRING for source section name!", "In \"case.cfg:1\" problem with section definition!"}},
        {"section not closed", "[a\nk = v\n", false, {},
         {"Expected ']' to end section definition!", "In \"case.cfg:2\" problem with section definition!"}},
        {"define without value", ".define x\n", false, {},
         {"Expected TOK_STRING for .define variable value", "In \"case.cfg:2\" problem with .define statment!"}},
        {"define without name", ".define =\n", false, {},
         {"Expected TOK_STRING for .define variable name", "In \"case.cfg:1\" problem with .define statment!"}},
        {"section directive errors", ".section a b\n", false, {},
         {"Expected '=' in .section statement", "In \"case.cfg:1\" problem with .section statment!"}},
        {"section directive target", ".section = b\n", false, {},
         {"Expected TOK_STRING for .section target name", "In \"case.cfg:1\" problem with .section statment!"}},
        {"section directive source", ".section a = \n", false, {},
         {"Expected TOK_STRING for .section source name", "In \"case.cfg:2\" problem with .section statment!"}},
        {"importenv without name", ".importenv\n", false, {},
         {"Expected TOK_STRING for .importenv directive", "In \"case.cfg:2\" problem with .importenv statment!"}},
        {"include without path", ".include\n", false, {},
         {"Expected TOK_STRING for .include directive", "In \"case.cfg:2\" problem with .include statement!"}},
        {"line numbers count comment and quoted newlines", "[a]\n# c\nk = \"x\ny\"\n\nbad\n", false,
         {{"a.k", "x\ny"}}, {"Expected token '=', got token ''!", "In \"case.cfg:7\" problem with (key,value) statement!"}},
    };
    for (const ImportCase& c : cases)
        RunImport(c);
}

TEST(ConfigReader, ImportEnv)
{
    // One variable is set and the other is surely absent, whatever environment the test was
    // started in. An unset variable is still defined by .importenv, with an empty value, so using
    // it is no error, unlike a name that was never defined. The lower-case $mv_reader_test_value
    // shows that variable names ignore case.
    setenv("MV_READER_TEST_VALUE", "from env", 1);
    unsetenv("MV_READER_TEST_UNSET");
    RunImport({"importenv",
               ".importenv MV_READER_TEST_VALUE\n.importenv MV_READER_TEST_UNSET\n[a]\n"
               "k = $mv_reader_test_value\nu = $MV_READER_TEST_UNSET\n",
               true,
               {{"a.k", "from env"}, {"a.u", ""}},
               {}});
    unsetenv("MV_READER_TEST_VALUE");
}

TEST(ConfigReader, MissingFiles)
{
    Reports reports;
    Config c;
    // A leftover from an earlier run would make the import succeed.
    std::remove("missing.cfg");
    EXPECT_FALSE(c.ImportFile("missing.cfg", false));
    // The second argument makes a missing file acceptable. Without it the direct import fails, but
    // still reports nothing.
    EXPECT_TRUE(c.ImportFile("missing.cfg", true));
    EXPECT_TRUE(reports.messages.empty());

    WriteAll("opt.cfg", "[a]\n.includeoptional missing.cfg\nk = v\n");
    EXPECT_TRUE(c.ImportFile("opt.cfg", false));
    EXPECT_EQ(c.GetItemAsString("a", "k", ""), "v");

    // An include does report a missing file, with the line of the directive. The import stops
    // there, so k keeps the "v" from opt.cfg and never becomes "w".
    WriteAll("req.cfg", "[a]\n.include missing.cfg\nk = w\n");
    EXPECT_FALSE(c.ImportFile("req.cfg", false));
    EXPECT_EQ(reports.messages, std::vector<std::string>{"In \"req.cfg:2\" problem with .include statement!"});
    EXPECT_EQ(c.GetItemAsString("a", "k", ""), "v");
}

// Only regular files read to their end are imported: a directory, a pipe
// (which would block the reader) and a file whose reading fails are refused,
// directly and through an include, which then reports.
TEST(ConfigReader, NonRegularAndUnreadableFilesFail)
{
    // mkfifo fails if the name exists, so a pipe left by an interrupted run has to go first.
    std::remove("pipe.cfg");
    ASSERT_EQ(mkfifo("pipe.cfg", 0600), 0);
    ::mkdir("folder.cfg", 0755);
    struct Case {
        const char* what;
        const char* path;
    };
    // On Linux /proc/self/mem opens like a regular file, but reading from offset 0 fails because
    // nothing is mapped at that address. It gives a read error without a broken disk.
    const Case cases[] = {
        {"directory", "folder.cfg"},
        {"pipe", "pipe.cfg"},
        {"read error", "/proc/self/mem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        Config direct;
        EXPECT_FALSE(direct.ImportFile(c.path, false));
        EXPECT_TRUE(reports.messages.empty());

        // The include sits between two pairs: k before it must survive the failure, and j after it
        // must never be read.
        WriteAll("includer.cfg", std::string("[a]\nk = 1\n.include ") + c.path + "\nj = 2\n");
        Config c2;
        EXPECT_FALSE(c2.ImportFile("includer.cfg", false));
        EXPECT_EQ(reports.messages, std::vector<std::string>{"In \"includer.cfg:3\" problem with .include statement!"});
        EXPECT_EQ(c2.GetItemAsString("a", "k", ""), "1");
        EXPECT_FALSE(c2.HasItem("a", "j"));
    }
    std::remove("pipe.cfg");
    ::rmdir("folder.cfg");
}

TEST(ConfigReader, IncludesShareSectionAndVariables)
{
    // The first pair has no header of its own and lands in [top], the section open in the
    // including file. The other way round, y follows the include and lands in [inner], the section
    // the included file ended in. Variables also pass both ways: outer is used inside and
    // fromInner outside.
    WriteAll("inner.cfg", "k = $outer\n[inner]\nx = 1\n.define fromInner yes\n");
    WriteAll("outer.cfg", ".define outer o\n[top]\n.include inner.cfg\ny = $frominner\n");
    Reports reports;
    Config c;
    ASSERT_TRUE(c.ImportFile("outer.cfg", false));
    EXPECT_EQ(c.GetItemAsString("top", "k", ""), "o");
    EXPECT_EQ(c.GetItemAsString("inner", "y", ""), "yes");
    EXPECT_EQ(c.GetCurrentSection(), "inner");

    // A second import continues in the section the first one ended in.
    WriteAll("more.cfg", "z = 2\n");
    ASSERT_TRUE(c.ImportFile("more.cfg", false));
    EXPECT_EQ(c.GetItemAsString("inner", "z", ""), "2");
    EXPECT_TRUE(reports.messages.empty());
}

TEST(ConfigReader, SelfIncludeStopsAtDepthLimit)
{
    WriteAll("self.cfg", "[a]\n.include self.cfg\n");
    Reports reports;
    Config c;
    EXPECT_FALSE(c.ImportFile("self.cfg", false));
    // The innermost of the 21 open files reports the depth and its include;
    // each of the 20 around it reports its include.
    ASSERT_EQ(reports.messages.size(), 22u);
    EXPECT_EQ(reports.messages[0], "Maximum include depth exceeded!  Not including \"self.cfg\"");
    // The depth message comes from the include statement itself, before the failure travels
    // outwards through the files around it.
    EXPECT_EQ(reports.functions[0], "Morvane::Config::FinishIncludeDirectiveStmt");
    for (std::size_t i = 1; i < reports.messages.size(); ++i)
        EXPECT_EQ(reports.messages[i], "In \"self.cfg:2\" problem with .include statement!");

    // Many includes one after the other, none nested, are fine.
    std::string chain = "[a]\n";
    // 21 includes in a row are more than the 20 that may be nested, so this passes only if the
    // depth goes down again after each one.
    for (int i = 0; i < 21; ++i) {
        const std::string name = "part" + std::to_string(i) + ".cfg";
        WriteAll(name, "k" + std::to_string(i) + " = " + std::to_string(i) + "\n");
        // The parts have no header, so their pairs all go to the [a] that opens chain.cfg; k20
        // comes from the last part.
        chain += ".include " + name + "\n";
    }
    WriteAll("chain.cfg", chain);
    Config flat;
    EXPECT_TRUE(flat.ImportFile("chain.cfg", false));
    EXPECT_EQ(flat.GetItemAsInt("a", "k20", -1), 20);
}

TEST(ConfigReader, FailedImportKeepsEarlierStatements)
{
    // .bad is no known directive and ends the import. Nothing is rolled back: k stays, and j is
    // never reached.
    WriteAll("half.cfg", "[a]\nk = 1\n.bad\nj = 2\n");
    Reports reports;
    Config c;
    EXPECT_FALSE(c.ImportFile("half.cfg", false));
    EXPECT_EQ(c.GetItemAsString("a", "k", ""), "1");
    EXPECT_FALSE(c.HasItem("a", "j"));
}

TEST(ConfigLexer, TokensAndTexts)
{
    // Covers each directive, both kinds of quotes, an escaped quote and a comment. The comment
    // gives no token of its own; only the newline that ends it does.
    WriteAll("lex.cfg", "[s=t] .includeoptional \"q\\\"x\" %a%b $v . = # c\n`bq` .define .section .importenv\n");
    std::FILE* f = std::fopen("lex.cfg", "r");
    ASSERT_NE(f, nullptr);
    Morvane::ConfigLexer lexer(f);
    // Single-character tokens are their own character codes, while the others use the TOK_
    // constants.
    struct Want { int token; const char* text; };
    const Want want[] = {{'[', "["},
                         {Morvane::TOK_STRING, "s"},
                         {'=', "="},
                         {Morvane::TOK_STRING, "t"},
                         {']', "]"},
                         {Morvane::TOK_INCLUDEOPTIONAL, ".includeoptional"},
                         {Morvane::TOK_STRING, "q\"x"},
                         {Morvane::TOK_REFERENCE, "a%b"},
                         {Morvane::TOK_VARIABLE, "v"},
                         {'.', "."},
                         {'=', "="},
                         {Morvane::TOK_EOL, ""},
                         {Morvane::TOK_STRING, "bq"},
                         {Morvane::TOK_DEFINE, ".define"},
                         {Morvane::TOK_SECTION, ".section"},
                         {Morvane::TOK_IMPORTENV, ".importenv"},
                         {Morvane::TOK_EOL, ""},
                         {Morvane::TOK_EOF, ""}};
    // The text comes without its marks: quotes and escapes are resolved, $v gives "v" and %a%b
    // gives "a%b". GetText belongs to the latest token, so it is read right after NextToken.
    for (const Want& w : want) {
        EXPECT_EQ(lexer.NextToken(), w.token) << w.text;
        EXPECT_EQ(lexer.GetText(), w.text);
    }
    // The file has two lines, and the newline ending the second moves the count to 3.
    EXPECT_EQ(lexer.GetLine(), 3);
    std::fclose(f);
}
