/*
 * Checks that Windows-style paths reach the right files on a case-sensitive file system. The first
 * test converts text alone; the fixture tests put real files in a scratch directory and then ask
 * for them under other spellings. Expected paths are built from the fixture's directory, so a
 * result has to match the spelling on disk exactly. Names that differ only in case must be able to
 * coexist there, or the tie-breaking test loses its meaning.
 */
#include "compat/crt/path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{

class CrtPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array. The name
        // is relative, which puts the scratch directory under the current working directory.
        char name[] = "crt_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + dir + "'";
        (void)system(command.c_str());
    }
    // The file holds its own name as text, so an untouched file can be told from an overwritten
    // one. The temporary stream closes at the end of the statement, leaving the file complete on
    // return.
    void Touch(const std::string& name) const { std::ofstream(dir + "/" + name) << name; }
    void MakeDir(const std::string& name) const { ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0); }
    // Reads the first line only, and gives an empty string when the file can't be opened. It takes
    // a full path, whereas Touch adds the directory itself.
    std::string Content(const std::string& native) const
    {
        std::ifstream in(native);
        std::string text;
        std::getline(in, text);
        return text;
    }

    std::string dir;
};

TEST(CrtNativePath, SeparatorsAndDrives)
{
    // A letter and colon are dropped even without a separator, so "c:file" becomes the relative
    // "file". A digit is no drive letter, so "1:" stays, and the double separator that starts a
    // share name survives.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\\b\\c.txt", "a/b/c.txt"}, {"c:\\data\\x", "/data/x"}, {"D:/data", "/data"},
        {"c:file", "file"},           {"1:\\x", "1:/x"},          {"\\\\host\\share", "//host/share"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crtNativePath(c.in), c.out) << c.in;
    EXPECT_EQ(crtNativePath(nullptr), "");
}

TEST_F(CrtPathTest, ResolvesEveryComponentWithoutRegardToCase)
{
    MakeDir("Data");
    MakeDir("Data/Sub");
    Touch("Data/Sub/File.TXT");
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {dir + "\\data\\sub\\file.txt", dir + "/Data/Sub/File.TXT"},
        {dir + "/DATA/SUB/FILE.TXT", dir + "/Data/Sub/File.TXT"},
        {dir + "/Data/Sub/File.TXT", dir + "/Data/Sub/File.TXT"},
        // Missing names keep their spelling; existing directories before them resolve.
        {dir + "\\data\\new.txt", dir + "/Data/new.txt"},
        {dir + "\\data\\missing\\sub\\x", dir + "/Data/missing/sub/x"},
        {dir + "/data/sub/", dir + "/Data/Sub/"},
        {dir + "/data/../DATA/./sub", dir + "/Data/../Data/./Sub"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crtResolvePath(c.in.c_str()), c.out) << c.in;
}

TEST_F(CrtPathTest, SeveralSpellingsResolveToTheSmallest)
{
    // An exact match wins, even over a smaller name. "Ab" matches none exactly, so byte order
    // decides: 'A' (0x41) sorts before 'a' (0x61), which puts "AB" first.
    Touch("ab");
    Touch("AB");
    Touch("aB");
    EXPECT_EQ(crtResolvePath((dir + "/Ab").c_str()), dir + "/AB");
    EXPECT_EQ(crtResolvePath((dir + "/aB").c_str()), dir + "/aB");
}

TEST_F(CrtPathTest, ListingsFollowChangesMadeBehindTheCache)
{
    Touch("First");
    // This lookup comes before the changes so that a listing without Second can already be cached.
    EXPECT_EQ(crtResolvePath((dir + "/first").c_str()), dir + "/First");
    // Created, renamed and removed without telling the cache, at once (the
    // directory's time stamp may not even change).
    Touch("Second");
    EXPECT_EQ(crtResolvePath((dir + "/SECOND").c_str()), dir + "/Second");
    ASSERT_EQ(rename((dir + "/First").c_str(), (dir + "/Renamed").c_str()), 0);
    EXPECT_EQ(crtResolvePath((dir + "/RENAMED").c_str()), dir + "/Renamed");
    // The old name has no match left, so the requested spelling comes back instead of the stale
    // "First".
    EXPECT_EQ(crtResolvePath((dir + "/first").c_str()), dir + "/first");
    ASSERT_EQ(unlink((dir + "/Second").c_str()), 0);
    EXPECT_EQ(crtResolvePath((dir + "/SECOND").c_str()), dir + "/SECOND");
}

TEST_F(CrtPathTest, OpenRefusesDirectoriesInEveryMode)
{
    MakeDir("Folder");
    // A plain POSIX open accepts a directory for reading and reports EISDIR for writing, so EACCES
    // in these four modes has to come from crtOpen.
    for (int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_WRONLY | O_CREAT | O_TRUNC}) {
        errno = 0;
        EXPECT_EQ(crtOpen((dir + "\\folder").c_str(), flags, 0600), -1) << flags;
        EXPECT_EQ(errno, EACCES) << flags;
    }
}

TEST_F(CrtPathTest, OpenFindsOtherCaseAndCreateKeepsOneName)
{
    Touch("Config.ini");
    int fd = crtOpen((dir + "\\CONFIG.INI").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    close(fd);
    // O_CREAT with the spelling as given would make a second file beside Config.ini. The content
    // check and the failing lstat below show that the existing file was reused.
    fd = crtOpen((dir + "\\config.INI").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(Content(dir + "/Config.ini"), "new");
    struct stat st;
    EXPECT_NE(lstat((dir + "/config.INI").c_str(), &st), 0);

    errno = 0;
    EXPECT_EQ(crtOpen((dir + "\\missing\\x").c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // A file used as a directory is "not found", as on Windows.
    errno = 0;
    // The native error for this path would be ENOTDIR.
    EXPECT_EQ(crtOpen((dir + "/Config.ini/x").c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(CrtPathTest, StatResolvesAndTempFilesAreCreatedUnique)
{
    MakeDir("Tmp");
    struct stat st;
    EXPECT_EQ(crtStat((dir + "\\TMP").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(crtStat((dir + "\\nothing").c_str(), &st), -1);

    std::string a, b;
    int fa = crtCreateTempFile((dir + "\\tmp").c_str(), "pre", ".tmp", a);
    int fb = crtCreateTempFile((dir + "\\tmp").c_str(), "pre", ".tmp", b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    close(fa);
    close(fb);
    EXPECT_NE(a, b);
    // rfind with position 0 tests for a prefix. It also shows that "tmp" was resolved to the
    // existing "Tmp".
    EXPECT_EQ(a.rfind(dir + "/Tmp/pre", 0), 0u) << a;
    EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
    EXPECT_EQ(lstat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Filled beforehand to show that a failed call clears the output path.
    std::string none = "x";
    EXPECT_EQ(crtCreateTempFile((dir + "/absent").c_str(), "p", "", none), -1);
    EXPECT_EQ(none, "");
}

} // namespace
