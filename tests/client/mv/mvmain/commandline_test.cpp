/*
 * Pins the text rules for start-up options: process arguments are joined into one line, a line is
 * split into a key and value map, and launcher ids, server addresses and login hosts are accepted
 * or refused. Each test calls its function directly with literal input, so the tests share no
 * state and can run in any order. The refused rows matter as much as the accepted ones, since they
 * fix the edges of each rule.
 */
#include "client/mv/mvmain/commandline.h"
#include "client/mv/mvmain/winmain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Morvane::OptionMap;

struct ParseCase {
    const char* name;
    std::string line;
    OptionMap expected;
};

TEST(MvCommandLine, ParsesAsTheTable)
{
    // The parser reads 1023 characters. "/NoPatch " takes 9 and the x run 1010, which leaves 4 for
    // " /Cu"; the "t=1" after it is cut, so the last key is "/Cu" with an empty value.
    std::string longLine = "/NoPatch " + std::string(1023 - 9 - 4, 'x') + " /Cut=1";
    // A repeated pair keeps the first value, yet a bare flag after a pair resets that value to
    // empty.
    const ParseCase cases[] = {
        {"flags and pairs", "/NoPatch /AuthServer=host:1 -mem", {{"/NoPatch", ""}, {"/AuthServer", "host:1"}, {"-mem", ""}}},
        {"first key wins", "/AuthServer=a /AuthServer=b", {{"/AuthServer", "a"}}},
        {"value keeps later equals", "/K=a=b", {{"/K", "a=b"}}},
        {"flag after pair empties it", "/K=a /K", {{"/K", ""}}},
        {"case-sensitive keys", "/nopatch /NoPatch=1", {{"/nopatch", ""}, {"/NoPatch", "1"}}},
        {"quotes mean nothing", "\"/NoPatch \"", {{"\"/NoPatch", ""}, {"\"", ""}}},
        {"empty value", "/AuthServer=", {{"/AuthServer", ""}}},
        {"tail past 1023 characters ignored", longLine,
         {{"/NoPatch", ""}, {std::string(1023 - 9 - 4, 'x'), ""}, {"/Cu", ""}}},
    };
    for (const ParseCase& c : cases) {
        OptionMap options;
        Morvane::ParseCommandLine(c.line.c_str(), options);
        EXPECT_EQ(options, c.expected) << c.name;
    }
    // A null line is valid input and adds no options.
    OptionMap none;
    Morvane::ParseCommandLine(nullptr, none);
    EXPECT_TRUE(none.empty());
}

TEST(MvCommandLine, ArgumentsJoinWithSingleBlanks)
{
    // The program name in the first slot is skipped. The empty last argument still gets its
    // separating blank, hence the trailing blank in the joined line.
    const char* argv[] = {"./morvane", "/NoPatch", "/AuthServer=h", ""};
    EXPECT_EQ(Morvane::JoinArguments(4, argv), "/NoPatch /AuthServer=h ");
    EXPECT_EQ(Morvane::JoinArguments(1, argv), "");
}

TEST(MvCommandLine, LauncherIdsArePlainNames)
{
    struct Case {
        std::string id;
        bool ok;
    };
    // The length limits are 1 and 64. Blanks, quotes, slashes and line breaks are refused, so an
    // id cannot add a further option such as /Evil=1.
    const Case cases[] = {
        {"Morvane", true},     {"Game_2-x.y", true},  {std::string(64, 'a'), true}, {"", false},
        {std::string(65, 'a'), false}, {"a b", false}, {"a\"b", false}, {"a/b", false},
        {"x\" /Evil=1", false}, {"a\\b", false},        {"a\nb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Morvane::IsPlainLauncherId(c.id), c.ok) << c.id;
}

TEST(MvCommandLine, AuthServerIsAHostWithOptionalPort)
{
    struct Case {
        const char* host;
        bool ok;
    };
    // A port, when the colon is there, must be all digits from 1 to 65535. An IPv6 address needs
    // both brackets, with nothing but a port after them.
    const Case cases[] = {
        {"login.example.net", true}, {"10.0.0.1:7000", true}, {"[::1]:443", true}, {"[fe80::1]", true},
        {"host:65535", true},        {"host:0", false},       {"host:65536", false}, {"host:", false},
        {"host:12a", false},         {"", false},             {"a b", false},        {"h\n[Auth]", false},
        {"h\"", false},              {"-h", false},           {"[::1", false},       {"[::1]x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Morvane::IsValidAuthServer(c.host), c.ok) << c.host;
}

TEST(MvCommandLine, LoginHostMustBeTrustedByTheInstalledConfiguration)
{
    struct Case {
        const char* host;
        const char* current;
        const char* allowed;
        bool ok;
    };
    // An entry without a port admits the host on any port, while an entry with one admits that
    // port alone. Names compare whole and without regard to case, and the allowed list splits at
    // commas or blanks.
    const Case cases[] = {
        {"login.example.net", "login.example.net", "", true},
        {"LOGIN.example.net:7000", "login.example.net", "", true},
        {"login.example.net:7000", "login.example.net:7001", "", false},
        {"b.example", "a.example", "c.example, b.example", true},
        {"b.example:9", "a.example", "c.example b.example:9", true},
        {"b.example:10", "a.example", "b.example:9", false},
        {"[::1]:443", "a.example", "[::1]", true},
        {"evil.example", "a.example", "", false},
        {"evil.example", "", "", false},
        {"a.example.evil", "a.example", "a.example", false},
        {"a\n[X]", "a", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Morvane::IsAllowedLoginHost(c.host, c.current, c.allowed), c.ok) << c.host << " / " << c.allowed;
}

}  // namespace
