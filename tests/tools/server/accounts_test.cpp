// The server's accounts: the password hash against published vectors, the
// file's round trip and mode, damaged files refused whole, and the login
// service answering from the accounts without a password in any log line.
#include "tools/server/accounts.h"
#include "tools/server/loginserver.h"

#include "support/report_capture.h"
#include "support/scratch.h"
#include "support/vorrak_login_server.h"
#include "login_target.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Morvane::server::Accounts;
using Check = Accounts::Check;

// Writes two lowercase digits for each byte in order, so a 32-byte hash becomes 64 characters that
// can be compared with the vectors as text.
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    // Room for two digits and the null that snprintf adds.
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// A file that cannot be opened gives an empty string rather than an error, so a caller that
// searches the text for something absent must first know that the file exists.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream closes on return, so the bytes are in the file
// before a Load that follows.
void Write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(AccountsHash, MatchesThePublishedVectors)
{
    // PBKDF2-HMAC-SHA256 test vectors of RFC 7914, section 11: the first 32
    // of their 64 bytes.
    struct Row {
        std::string password, salt;
        std::uint32_t iterations;
        std::string hash;
    };
    // One iteration checks the first round alone; 80000 also checks that the rounds are chained
    // and counted correctly.
    const Row rows[] = {
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password);
        // Copied from the string's range, so the salt has no terminating null: "salt" gives four
        // bytes.
        const std::vector<std::uint8_t> salt(row.salt.begin(), row.salt.end());
        EXPECT_EQ(Hex(Accounts::Hash(row.password, salt, row.iterations)), row.hash);
    }
}

TEST(AccountsNames, WhatTheLoginBlockCanCarry)
{
    struct Row {
        std::string name;
        bool ok;
    };
    // The length limit lies between the third and fourth rows: 14 characters pass, 15 do not. A
    // space must fail because the accounts file separates its fields with spaces.
    const Row names[] = {
        {"wanderer", true},       {"Ab-9_.!", true},       {"fourteen_chars", true}, {"fifteen_chars__", false},
        {"", false},              {"two words", false},    {"tab\tname", false},     {"hash#name", false},
        {"caf\xc3\xa9", false},
    };
    // An empty problem text means the name is accepted.
    for (const Row& row : names)
        EXPECT_EQ(Accounts::NameProblem(row.name).empty(), row.ok) << row.name;
    // Here the limit is 16 characters, and spaces are allowed. The last row gives its length
    // explicitly, because a string made from the bare literal would stop at the null and become
    // "a", an acceptable password.
    const Row passwords[] = {
        {"p", true}, {"sixteen chars ok", true}, {"seventeen chars!!", false}, {"", false},
        {std::string("a\0b", 3), false},
    };
    for (const Row& row : passwords)
        EXPECT_EQ(Accounts::PasswordProblem(row.name).empty(), row.ok) << row.name;
}

// Each test starts in a folder of its own, so the relative name accounts.cfg cannot pick up a file
// left by another test.
struct AccountsFile : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(mvtest::EnterFreshFolder()); }
    std::string error;
};

TEST_F(AccountsFile, RoundTripKeepsNoPasswordAndMode0600)
{
    Accounts accounts;
    ASSERT_TRUE(accounts.Set("wanderer", "lantern-oil", error)) << error;
    // Same password as wanderer on purpose, for the salt comparison further down.
    ASSERT_TRUE(accounts.Set("second", "lantern-oil", error)) << error;
    ASSERT_TRUE(accounts.Set("third", "x", error)) << error;
    // A new password replaces the old one.
    ASSERT_TRUE(accounts.Set("third", "moss and stone", error)) << error;
    // Even with a permissive mask, only the owner may read the file.
    const mode_t mask = umask(0);
    // The result is kept and checked only after the mask is restored. The mask belongs to the
    // whole process, and a failing ASSERT here would return at once and leave it at 0 for later
    // tests.
    const bool saved = accounts.Save("accounts.cfg", error);
    umask(mask);
    ASSERT_TRUE(saved) << error;

    struct stat info{};
    // The mask 0777 drops the file type bits that st_mode also carries.
    ASSERT_EQ(stat("accounts.cfg", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No file under the .new name may be left behind by a successful save.
    EXPECT_NE(access("accounts.cfg.new", F_OK), 0);

    const std::string text = ReadAll("accounts.cfg");
    // The shorter words catch a password stored only in part, for example cut at the hyphen or the
    // space.
    for (const char* password : {"lantern-oil", "moss and stone", "lantern", "moss"})
        EXPECT_EQ(text.find(password), std::string::npos) << password;
    // The same password under two random salts: two different lines.
    std::istringstream lines(text);
    std::string line, first, second;
    while (std::getline(lines, line)) {
        // rfind with position 0 tests only the start of the line. "wanderer " is nine characters
        // and "second " seven, so what is kept is the count, salt and hash; the names cannot be
        // what makes the two differ.
        if (line.rfind("wanderer ", 0) == 0)
            first = line.substr(9);
        if (line.rfind("second ", 0) == 0)
            second = line.substr(7);
    }
    // Without these two checks, a missing line could pass as a difference.
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(std::to_string(Accounts::kIterations) + " ", 0), 0u);

    // A second object, so the answers below come from what the file holds and not from what Set
    // left in memory.
    Accounts loaded;
    ASSERT_TRUE(loaded.Load("accounts.cfg", error)) << error;
    struct Row {
        std::string name, password;
        Check expected;
    };
    // The third account's first password must no longer work. Near misses, one letter short or
    // with another case, are wrong passwords, while another case in the name makes it an unknown
    // account.
    const Row rows[] = {
        {"wanderer", "lantern-oil", Check::Accepted},
        {"second", "lantern-oil", Check::Accepted},
        {"third", "moss and stone", Check::Accepted},
        {"third", "x", Check::WrongPassword},
        {"wanderer", "lantern-oi", Check::WrongPassword},
        {"wanderer", "Lantern-oil", Check::WrongPassword},
        {"wanderer", "", Check::WrongPassword},
        {"Wanderer", "lantern-oil", Check::UnknownAccount},
        {"nobody", "lantern-oil", Check::UnknownAccount},
    };
    for (const Row& row : rows)
        EXPECT_EQ(loaded.Verify(row.name, row.password), row.expected) << row.name << " / " << row.password;
}

TEST_F(AccountsFile, AMissingFileIsNoAccounts)
{
    Accounts accounts;
    // A missing file counts as a successful load with nothing in it, unlike a damaged one, for
    // which Load returns false.
    EXPECT_TRUE(accounts.Load("accounts.cfg", error)) << error;
    EXPECT_EQ(accounts.Verify("wanderer", "anything"), Check::UnknownAccount);
}

TEST_F(AccountsFile, ADamagedFileIsReportedAndRefusesEveryLogin)
{
    // A good account to begin each file with: it must not survive the damage.
    Accounts good;
    ASSERT_TRUE(good.Set("wanderer", "lantern-oil", error)) << error;
    ASSERT_TRUE(good.Save("good.cfg", error)) << error;
    std::string goodLine;
    {
        std::istringstream lines(ReadAll("good.cfg"));
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("wanderer ", 0) == 0)
                goodLine = line;
    }
    ASSERT_FALSE(goodLine.empty());
    // Both are valid hex of the right length, so a row fails only for the fault it names.
    const std::string salt(32, 'a'), hash(64, 'b');
    struct Row {
        const char* what;
        std::string line;
        std::string error;  // after "accounts.cfg line 2: "
    };
    // Several rows sit just past a limit: 10000001 is one over the largest count, and the short
    // hash has 63 digits. The salt ending in g keeps its 32 characters, so only the digit check
    // can refuse it. "1e5" begins with a digit, so the whole field must be a number.
    const Row rows[] = {
        {"missing hash", "bob 100000 " + salt, "not \"NAME ITERATIONS SALT HASH\""},
        {"extra field", "bob 100000 " + salt + " " + hash + " more", "not \"NAME ITERATIONS SALT HASH\""},
        {"long name", "fifteen_chars__ 100000 " + salt + " " + hash, "not an account name"},
        {"count zero", "bob 0 " + salt + " " + hash, "the iteration count is not a number from 1 to 10000000"},
        {"count too large", "bob 10000001 " + salt + " " + hash,
         "the iteration count is not a number from 1 to 10000000"},
        {"count not a number", "bob 1e5 " + salt + " " + hash, "the iteration count is not a number from 1 to 10000000"},
        {"short salt", "bob 100000 " + salt.substr(2) + " " + hash, "the salt is not 32 hex digits"},
        {"salt not hex", "bob 100000 " + salt.substr(1) + "g " + hash, "the salt is not 32 hex digits"},
        {"truncated hash", "bob 100000 " + salt + " " + hash.substr(0, 63), "the hash is not 64 hex digits"},
        {"listed twice", goodLine, "the account wanderer is listed twice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Write("accounts.cfg", goodLine + "\n" + row.line + "\n");
        Accounts accounts;
        // Neighbouring rows expect the same message, so one left from the row before could hide a
        // Load that sets none.
        error.clear();
        EXPECT_FALSE(accounts.Load("accounts.cfg", error));
        EXPECT_EQ(error, "accounts.cfg line 2: " + row.error);
        EXPECT_EQ(accounts.Size(), 0u);
        EXPECT_EQ(accounts.Verify("wanderer", "lantern-oil"), Check::UnknownAccount);
    }

    // Larger than any accounts file: refused unread.
    Write("accounts.cfg", goodLine + "\n" + std::string(Accounts::kMaxFileBytes, '#') + "\n");
    // The # characters alone reach the limit; the good line and line ends push the file past it.
    // The message names no line.
    Accounts accounts;
    EXPECT_FALSE(accounts.Load("accounts.cfg", error));
    EXPECT_EQ(error, "accounts.cfg: larger than 1 MiB, not an accounts file");
    EXPECT_EQ(accounts.Verify("wanderer", "lantern-oil"), Check::UnknownAccount);
}

TEST(AccountsLogin, TheLoginServiceAnswersFromTheAccountsAndLogsNoPassword)
{
    std::string error;
    Accounts accounts;
    ASSERT_TRUE(accounts.Set("wanderer", "lantern-oil", error)) << error;
    // Set up before the server, so that reports from its construction are captured too.
    mvtest::ReportCapture reports;
    Morvane::server::LoginServer server(vortest::kTestDesText, vortest::kTestBlowfishKey);
    ASSERT_TRUE(server.Listening());
    // The server is given a pointer, so the accounts must outlive it; they do, being declared
    // first.
    server.accounts = &accounts;
    std::vector<std::string> log;
    server.log = [&](const std::string& line) { log.push_back(line); };

    struct Row {
        std::string name, password, answer, logged;
    };
    // The client gets the same refusal for a wrong password and an unknown name. Only the server's
    // log tells them apart.
    const Row rows[] = {
        {"wanderer", "lantern-oil", "accepted", "login: logged in as wanderer"},
        {"wanderer", "lantern-oi", "refused 3", "login: refused wanderer: wrong password"},
        {"stranger", "lantern-oil", "refused 3", "login: refused stranger: unknown account"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " / " + row.password);
        // One server handles all the rows, so the log is emptied for the count of three below to
        // cover this login alone.
        log.clear();
        mvtest::LoginTarget client;
        AuthClientSettings keys;
        keys.desKeyText = vortest::kTestDesText;
        keys.blowfishKeyText = vortest::kTestBlowfishKey;
        ASSERT_EQ(client.Create(keys), 0);
        // Client and server share this thread, so both must be processed in turn for either to get
        // an answer. After 5000 rounds of at least a millisecond, about five seconds, it gives up
        // and returns false.
        const auto runUntil = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 5000; ++i) {
                client.Process();
                server.Process();
                if (done())
                    return true;
                usleep(1000);
            }
            return false;
        };
        ASSERT_EQ(client.Connect(server.Address()), 0);
        ASSERT_TRUE(runUntil([&] { return client.GetState() == 2; }));
        ASSERT_EQ(client.Login(row.name.c_str(), row.password.c_str(), 1, 1), 0);
        ASSERT_TRUE(runUntil([&] { return !client.answers.empty(); }));
        // Comparing the whole list also fails if a second answer came.
        EXPECT_EQ(client.answers, std::vector<std::string>{row.answer});
        client.Disconnect();
        // Waiting for the server to drop the client gets the "left" line logged and lets the next
        // row start without an old connection.
        ASSERT_TRUE(runUntil([&] { return !server.HasClient(); }));
        ASSERT_EQ(log.size(), 3u);
        // Only the beginning is compared, since the client's port differs from run to run.
        EXPECT_EQ(log[0].rfind("login: connected from 127.0.0.1:", 0), 0u) << log[0];
        EXPECT_EQ(log[1], row.logged);
        EXPECT_EQ(log[2], "login: left");
        // A plain server keeps nothing of what arrived.
        EXPECT_TRUE(server.passwords.empty());
        EXPECT_TRUE(server.blocks.empty());
        // "lantern" is part of every password tried here, the wrong one included.
        for (const std::string& line : log)
            EXPECT_EQ(line.find("lantern"), std::string::npos) << line;
    }
    for (const std::string& message : reports.messages)
        EXPECT_EQ(message.find("lantern"), std::string::npos) << message;
}

}  // namespace
