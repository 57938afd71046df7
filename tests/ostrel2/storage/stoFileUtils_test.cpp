/*
 * Pins the behaviour of the stoFileUtils helpers, first those that work on path text alone, then
 * those that query, create, delete, copy, move and list entries on disk. Most tests run a table of
 * inputs and expected results, and print the input with a mismatch so the failing row can be
 * found. The disk tests build their entries inside a scratch folder and then address them with
 * backslashes or changed letter case as well. This fixes the rule that a path finds an existing
 * entry whatever its spelling. The assertions also settle what becomes of output arguments, which
 * are replaced by some helpers and appended to by others.
 */
#include "ostrel2/storage/stoFileUtils.h"
#include "storage_test_util.h"

#include <algorithm>
#include <climits>

namespace
{

using stoFileUtilsFsTest = ScratchTest;

// Takes its argument by value, so a caller's vector keeps its order and a braced list can be
// passed directly. Listings are compared through it because the tests do not fix the order in
// which entries are returned.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(stoFileUtilsTest, MatchTable)
{
    // The pattern has to cover the whole text: "cows*" fails on "All cows eat grass" because
    // nothing in it may skip "All ". A star must be able to try again further on: for "abab" and
    // "*ab" the first "ab" fits but leaves text over, so the star has to take it and match the
    // second. Letters compare without case, the dot is an ordinary character, and "?" needs a
    // character, so it fails on empty text.
    struct Case {
        const char* text;
        const char* pattern;
        bool result;
    } cases[] = {
        {"", "*", true},
        {"", "?", false},
        {"", "", true},
        {"something", "", false},
        {"fileC.extC", "*.*", true},
        {"fileD.extD", "*.", false},
        {"fileE.extE", "*.txt", false},
        {"fileG.extG", "fileG.*", true},
        {"fileL.extL", "*L.*L", true},
        {"fileM.extM", "*_.*M", false},
        {"fileR.extR", "f*l*R.*x*R", true},
        {"fileT.extT", "?????.????", true},
        {"fileV.extV", "f?l?_.?x?_", false},
        {"fileW.extW", "fileW?.extW?", false},
        {"fileY.extY", "f*e?.*?", true},
        {"All cows eat grass", "*c?w? ?a? ?r*", true},
        {"All cows eat grass", "*c?w? ?a? ?a*", false},
        {"All cows eat grass", "cows*", false},
        {"To be or not to be, that is the question.", "*be*the*question*", true},
        {"To be or not to be, that is the question.", "*be? *not*", false},
        {"To be or not to be, that is the question.", "*n?t*t?e*", true},
        {"To be or not to be, that is the question.", "*t??t*,*", false},
        // A trailing wildcard accepts whatever text remains.
        {"fileA", "f?", true},
        {"fileA", "f*", true},
        {"FILEa.TXT", "filea.txt", true},
        {"file.txt", "*.TXT", true},
        {"file.txt.bak", "*.txt", false},
        {"abab", "*ab", true},
        {"ab", "abc", false},
        {"abc", "ab", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stoFileUtils::Match(c.text, c.pattern), c.result) << c.text << " ~ " << c.pattern;
}

TEST(stoFileUtilsTest, SplitPathTable)
{
    // The extension begins at the first dot of the last path part, so "archive.tar.gz" gives
    // "archive" and ".tar.gz", while the dot in "dir.ext/noext" belongs to the directory. The
    // directory keeps its closing separator and the extension its dot, so joining the four parts
    // in order gives back the input in each row.
    struct Case {
        const char* path;
        const char *drive, *directory, *name, *extension;
    } cases[] = {
        {"c:/dir/file.txt", "c:", "/dir/", "file", ".txt"},
        {"file.txt", "", "", "file", ".txt"},
        {"archive.tar.gz", "", "", "archive", ".tar.gz"},
        {"//machine name/directory.a/directory.b/../filename.extension", "", "//machine name/directory.a/directory.b/../",
         "filename", ".extension"},
        {"d:\\Some Dir\\Big File Name.big extension", "d:", "\\Some Dir\\", "Big File Name", ".big extension"},
        {"dir.ext/noext", "", "dir.ext/", "noext", ""},
        {"c:", "c:", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // Start values that no row expects, so a part that is absent must be set to empty and not
        // just left alone.
        std::string drive = "x", directory = "x", name = "x", extension = "x";
        stoFileUtils::SplitPath(c.path, &drive, &directory, &name, &extension);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
    std::string onlyName;
    // Parts the caller does not want are passed as null and skipped.
    stoFileUtils::SplitPath("a/b.c", nullptr, nullptr, &onlyName, nullptr);
    EXPECT_EQ(onlyName, "b");
}

TEST(stoFileUtilsTest, MergeAndDefaultExtensionTables)
{
    // A slash is put between directory and name only if the directory does not end in a separator
    // already, and a dot before the extension only if it lacks one. A null extension adds nothing,
    // but an empty one still adds the dot, giving "f.". A directory on its own gets no slash, yet
    // one followed by just an extension does: "c:/dir1/dir2/.ext".
    struct Merge {
        const char *drive, *directory, *name, *extension, *out;
    } merges[] = {
        {"c:", "/dir1/dir2", "filename", "ext", "c:/dir1/dir2/filename.ext"},
        {"c:", nullptr, "filename", "ext", "c:filename.ext"},
        {"c:", "/dir1/dir2", nullptr, "ext", "c:/dir1/dir2/.ext"},
        {"c:", "/dir1/dir2", "filename", nullptr, "c:/dir1/dir2/filename"},
        {"c:", "\\dir\\", "f", ".e", "c:\\dir\\f.e"},
        {nullptr, "dir", nullptr, nullptr, "dir"},
        {nullptr, nullptr, "f", "", "f."},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const Merge& m : merges) {
        // Old content must be replaced, even when the parts are null and the result is empty.
        std::string out = "junk";
        stoFileUtils::MergePath(m.drive, m.directory, out, m.name, m.extension);
        EXPECT_EQ(out, m.out);
    }
    // The extension is added only if the last path part has none. Dots in folder names do not
    // count, so "c:/dir.ext/dir.ext/filename" still gets ".exe". The extension may be given with
    // or without its dot.
    struct Default {
        const char *extension, *path, *out;
    } defaults[] = {
        {"exe", "filename", "filename.exe"},
        {"exe", "filename.txt", "filename.txt"},
        {"exe", "c:/dir.ext/dir.ext/filename", "c:/dir.ext/dir.ext/filename.exe"},
        {".glm", "data\\pack", "data\\pack.glm"},
    };
    for (const Default& d : defaults) {
        std::string out;
        stoFileUtils::AddDefaultExtension(d.extension, d.path, out);
        EXPECT_EQ(out, d.out) << d.path;
    }
}

TEST(stoFileUtilsTest, NamesThatStayBelowTheirFolder)
{
    // A ".." is refused as a whole path part wherever it stands, even in "a/../b", which would end
    // up inside the folder again. Dots that are just part of a name, as in "..x" and "x..", are
    // accepted, and so is a single ".". An empty name, a leading separator of either kind and a
    // drive prefix are refused.
    struct Case {
        const char* name;
        bool below;
    } cases[] = {
        {"sky.cfg", true},     {"a/b\\c.dds", true}, {"..x/y", true},    {"x../y", true},  {"a/./b", true},
        {"", false},           {"/etc/passwd", false}, {"\\share", false}, {"C:sky", false}, {"..", false},
        {"../sky", false},     {"a\\..\\b", false},  {"a/..", false},    {"a/../b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stoFileUtils::StaysBelowFolder(c.name), c.below) << c.name;
}

TEST(stoFileUtilsTest, SlashAndQuoteHelpers)
{
    // A single backslash becomes a slash. In a run of two or three the first backslash stays and
    // the rest become slashes, so a\\b turns into a\/b. Backslashes at the end are dropped, both
    // of them in the case of a\\.
    struct Case {
        const char *in, *fixed;
    } cases[] = {
        {"a\\b\\c", "a/b/c"}, {"dir\\", "dir"},       {"a\\\\b", "a\\/b"},  {"a\\\\", "a"},
        {"\\\\net\\share", "\\/net/share"}, {"a/b", "a/b"}, {"a\\\\\\b", "a\\//b"}, {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        stoFileUtils::FixSlashes(text);
        EXPECT_EQ(text, c.fixed) << c.in;
        // The overload for character arrays edits in place and must agree with the string
        // overload. The buffer has to hold the longest input in the table with its closing zero.
        char buffer[64];
        strcpy(buffer, c.in);
        stoFileUtils::FixSlashes(buffer);
        EXPECT_STREQ(buffer, c.fixed) << c.in;
    }
    // Unlike FixSlashes, this converts each backslash, doubled ones included, and keeps the
    // separator at the end.
    char text[] = "a\\b\\\\c\\";
    stoFileUtils::ConvertBackslashes(text);
    EXPECT_STREQ(text, "a/b//c/");

    // Overlong paths are shortened: of 600 characters the first 510 remain. The separator at index
    // 510 goes too, so the cut does not leave a path that ends in a slash.
    std::string longPath(600, 'p');
    longPath[510] = '\\';
    stoFileUtils::NormalizePath(longPath);
    EXPECT_EQ(longPath, std::string(510, 'p'));

    // Quotes are removed wherever they stand, not just as an outer pair. The space between the two
    // arguments stays.
    EXPECT_EQ(stoFileUtils::StripQuotes("\"C:\\Program Files\\x\" \"/NoPatch\""), "C:\\Program Files\\x /NoPatch");
}

TEST(stoFileUtilsTest, ExecutableAndWorkingDirectory)
{
    char self[PATH_MAX];
    // readlink does not write a closing zero, so one byte is held back for it and it is set at the
    // returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string selfPath(self);
    std::string directory = stoFileUtils::GetExecutableDirectory();
    // The returned directory includes its last slash, hence the + 1. The next check relies on that
    // when it appends the file name directly.
    EXPECT_EQ(directory, selfPath.substr(0, selfPath.rfind('/') + 1));
    EXPECT_TRUE(stoFileUtils::IsFile((directory + selfPath.substr(selfPath.rfind('/') + 1)).c_str()));

    std::string cwd;
    ASSERT_EQ(stoFileUtils::GetCurrentDirectory(cwd), 0);
    char expected[PATH_MAX];
    ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
    EXPECT_EQ(cwd, expected);
}

TEST_F(stoFileUtilsFsTest, TempFileNamesAreCreatedAndUnique)
{
    std::string a, b;
    ASSERT_EQ(stoFileUtils::GetTempFileName("ini", dir.c_str(), a), 0);
    // The same arguments must give another name, although nothing has been written to the first
    // file. The call creates the file, which is what reserves the name.
    ASSERT_EQ(stoFileUtils::GetTempFileName("ini", dir.c_str(), b), 0);
    EXPECT_NE(a, b);
    EXPECT_TRUE(stoFileUtils::IsFile(a.c_str()));
    EXPECT_EQ(stoFileUtils::GetFileSize(a.c_str()), 0);
    // rfind with position 0 looks at the start alone, so this checks that the name begins with the
    // folder, a slash and the prefix.
    EXPECT_EQ(a.rfind(dir + "/ini", 0), 0u) << a;
    // On failure the output is emptied, so a caller cannot go on with a name from an earlier call.
    std::string none = "stale";
    EXPECT_EQ(stoFileUtils::GetTempFileName("ini", Path("missing").c_str(), none), -1);
    EXPECT_EQ(none, "");
}

TEST_F(stoFileUtilsFsTest, QueriesTable)
{
    MakeDir("Sub");
    WriteText("Sub/Data.bin", "12345");
    WriteText("locked.txt", "x");
    ASSERT_EQ(chmod(Path("locked.txt").c_str(), 0444), 0);
    struct Case {
        std::string path;
        bool exists, file, directory, readOnly;
        // The value -2 marks rows whose size is not checked, namely the directories. A size of -1
        // is a real expectation: the answer for a path that does not exist.
        int64_t size;
    } cases[] = {
        {Path("Sub/Data.bin"), true, true, false, false, 5},
        {dir + "\\sub\\DATA.BIN", true, true, false, false, 5},
        {Path("Sub"), true, false, true, false, -2},
        {Path("sub/"), true, false, true, false, -2},
        {dir + "\\SUB\\", true, false, true, false, -2},
        {Path("locked.txt"), true, true, false, true, 1},
        {Path("missing"), false, false, false, false, -1},
        {"", false, false, false, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stoFileUtils::FileExists(c.path.c_str()), c.exists) << c.path;
        EXPECT_EQ(stoFileUtils::IsFile(c.path.c_str()), c.file) << c.path;
        EXPECT_EQ(stoFileUtils::IsDirectory(c.path.c_str()), c.directory) << c.path;
        EXPECT_EQ(stoFileUtils::IsReadOnly(c.path.c_str()), c.readOnly) << c.path;
        if (c.size != -2) {
            EXPECT_EQ(stoFileUtils::GetFileSize(c.path.c_str()), c.size) << c.path;
        }
        // A time of 0 stands for a missing entry. Directories have a time as well, so the result
        // must agree with exists and not with file.
        EXPECT_EQ(stoFileUtils::GetFileTime(c.path.c_str()) != 0, c.exists) << c.path;
    }
    struct stat st;
    ASSERT_EQ(stat(Path("Sub/Data.bin").c_str(), &st), 0);
    EXPECT_EQ(stoFileUtils::GetFileTime(Path("Sub/Data.bin").c_str()), uint32_t(st.st_mtime));
}

TEST_F(stoFileUtilsFsTest, CreateDirectoryTreeAndReplace)
{
    const std::string base = dir;
    // Only the folders in front of the last path part are made. That part is taken as the file's
    // name and is not created.
    ASSERT_TRUE(stoFileUtils::CreateDirectoryForFile((base + "/a/b/c/d/file.txt").c_str(), false));
    for (const char* d : {"a", "a/b", "a/b/c", "a/b/c/d"})
        EXPECT_TRUE(stoFileUtils::IsDirectory(Path(d).c_str())) << d;
    EXPECT_FALSE(Exists("a/b/c/d/file.txt"));
    // Existing parts in another case and separator are reused.
    ASSERT_TRUE(stoFileUtils::CreateDirectoryTree((base + "\\A\\B\\e\\").c_str(), false));
    EXPECT_TRUE(Exists("a/b/e"));
    EXPECT_FALSE(Exists("A"));
    // A path with no folder to make, empty or just a drive, counts as success.
    EXPECT_TRUE(stoFileUtils::CreateDirectoryTree("", false));
    EXPECT_TRUE(stoFileUtils::CreateDirectoryTree("c:", false));

    // Without the second argument an existing entry makes the call fail. With it the entry is
    // removed first, so a folder loses its content and comes back empty.
    EXPECT_FALSE(stoFileUtils::CreateDirectory(Path("a").c_str(), false));
    WriteText("a/keep.txt", "k");
    ASSERT_TRUE(stoFileUtils::CreateDirectory(Path("a").c_str(), true));
    EXPECT_FALSE(Exists("a/keep.txt"));
    WriteText("plain", "p");
    // Replacing also has to work on a plain file, and on one marked read-only.
    ASSERT_EQ(chmod(Path("plain").c_str(), 0444), 0);
    EXPECT_FALSE(stoFileUtils::CreateDirectory(Path("plain").c_str(), false));
    ASSERT_TRUE(stoFileUtils::CreateDirectory(Path("plain").c_str(), true));
    EXPECT_TRUE(stoFileUtils::IsDirectory(Path("plain").c_str()));
    // A file in the way of a tree fails it.
    WriteText("blocker", "b");
    EXPECT_FALSE(stoFileUtils::CreateDirectoryTree(Path("blocker/x").c_str(), false));
}

TEST_F(stoFileUtilsFsTest, DeleteDirectoryRemovesTreeButNeverFollowsLinks)
{
    MakeDir("outside");
    WriteText("outside/precious.txt", "keep");
    MakeDir("tree");
    MakeDir("tree/sub");
    MakeDir("tree/sub/deeper");
    WriteText("tree/a.txt", "a");
    WriteText("tree/sub/ro.txt", "r");
    WriteText("tree/sub/deeper/b.txt", "b");
    ASSERT_EQ(chmod(Path("tree/sub/ro.txt").c_str(), 0444), 0);
    // A relative link target is resolved from the folder that holds the link, so two steps up from
    // tree/sub leads to outside. A wrong count would leave the link dangling, and the test would
    // no longer show that its target is spared.
    ASSERT_EQ(symlink("../../outside", Path("tree/sub/link").c_str()), 0);
    ASSERT_EQ(symlink("../outside/precious.txt", Path("tree/filelink").c_str()), 0);

    // Without the flag a folder that has content is refused and its files stay.
    EXPECT_FALSE(stoFileUtils::DeleteDirectory(Path("tree").c_str(), false));
    EXPECT_TRUE(Exists("tree/a.txt"));
    // Failures are printed to standard output, so an empty capture shows that no step of the
    // deletion failed, the read-only file and the links included.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stoFileUtils::DeleteDirectory((dir + "\\TREE").c_str(), true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(ReadText("outside/precious.txt"), "keep");

    // A link to a directory is not a directory to delete.
    ASSERT_EQ(symlink("outside", Path("dirlink").c_str()), 0);
    EXPECT_FALSE(stoFileUtils::DeleteDirectory(Path("dirlink").c_str(), true));
    EXPECT_EQ(ReadText("outside/precious.txt"), "keep");
}

TEST_F(stoFileUtilsFsTest, DeleteDirectoryPrintsFailuresAndGoesOn)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    MakeDir("tree");
    MakeDir("tree/stuck");
    WriteText("tree/stuck/inner.txt", "i");
    WriteText("tree/gone.txt", "g");
    // Removing a file needs write permission on its folder, not on the file. With 0555 inner.txt
    // cannot be deleted, and stuck then cannot be removed because it is not empty.
    ASSERT_EQ(chmod(Path("tree/stuck").c_str(), 0555), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(stoFileUtils::DeleteDirectory(Path("tree").c_str(), true));
    std::string printed = testing::internal::GetCapturedStdout();
    // Files are reported by bare name and directories by path. The number is the system error,
    // here 13 for permission denied.
    EXPECT_NE(printed.find("Delete file failed for: inner.txt 13\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Delete directory failed for: " + Path("tree") + "/stuck "), std::string::npos) << printed;
    // The failure in stuck must not stop the work on its siblings, whatever order the entries are
    // visited in.
    EXPECT_FALSE(Exists("tree/gone.txt"));
}

TEST_F(stoFileUtilsFsTest, DeleteCopyAndMoveFiles)
{
    WriteText("ro.txt", "r");
    ASSERT_EQ(chmod(Path("ro.txt").c_str(), 0444), 0);
    EXPECT_TRUE(stoFileUtils::DeleteFile((dir + "\\RO.TXT").c_str(), true));
    EXPECT_FALSE(Exists("ro.txt"));
    // A file that is already gone is a failure, not a success, and so is a directory below.
    EXPECT_FALSE(stoFileUtils::DeleteFile(Path("ro.txt").c_str(), true));
    MakeDir("d");
    EXPECT_FALSE(stoFileUtils::DeleteFile(Path("d").c_str(), true));

    WriteText("from.txt", "content");
    EXPECT_TRUE(stoFileUtils::CopyFile(Path("from.txt").c_str(), Path("to.txt").c_str()));
    EXPECT_EQ(ReadText("to.txt"), "content");
    // Different content makes an overwrite visible: the copy must refuse an existing target and
    // leave it as it is.
    WriteText("to.txt", "other");
    EXPECT_FALSE(stoFileUtils::CopyFile(Path("from.txt").c_str(), Path("to.txt").c_str()));
    EXPECT_EQ(ReadText("to.txt"), "other");
    EXPECT_FALSE(stoFileUtils::CopyFile(Path("absent").c_str(), Path("x").c_str()));
    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(Exists("x"));

    // Moving refuses an existing target as well, where a plain rename would replace it.
    EXPECT_FALSE(stoFileUtils::MoveFile(Path("from.txt").c_str(), Path("to.txt").c_str()));
    EXPECT_EQ(ReadText("to.txt"), "other");
    EXPECT_TRUE(stoFileUtils::MoveFile((dir + "\\FROM.txt").c_str(), Path("d/moved.txt").c_str()));
    EXPECT_FALSE(Exists("from.txt"));
    EXPECT_EQ(ReadText("d/moved.txt"), "content");
}

TEST_F(stoFileUtilsFsTest, ListDirectoryAndTrees)
{
    MakeDir("list");
    for (const char* f : {"fileA", "fileB", "fileC"})
        WriteText(std::string("list/") + f, f);
    // ListDirectory replaces the content of the vector, so the old entry must disappear. ListTree
    // further down appends instead.
    std::vector<std::string> out = {"stale"};
    stoFileUtils::ListDirectory(Path("list").c_str(), out, true, true);
    EXPECT_EQ(Sorted(out), (std::vector<std::string>{"fileA", "fileB", "fileC"}));

    MakeDir("list/Sub");
    WriteText("list/notes.txt", "n");
    WriteText("list/Sub/deep.txt", "d");
    // A last path part with wildcards is a pattern for the names in its folder, compared without
    // case. The results are bare names. The two flags choose between folders and files, and no
    // match or an empty path gives an empty list.
    struct Case {
        std::string path;
        bool directories, files;
        // Must be written in sorted order, because only the actual result is sorted before the
        // comparison.
        std::vector<std::string> names;
    } cases[] = {
        {Path("list"), true, false, {"Sub"}},
        {Path("list/"), false, true, {"fileA", "fileB", "fileC", "notes.txt"}},
        {Path("list/*.TXT"), true, true, {"notes.txt"}},
        {dir + "\\LIST\\file?", true, true, {"fileA", "fileB", "fileC"}},
        {Path("list/nothing*"), true, true, {}},
        {"", true, true, {}},
    };
    for (const Case& c : cases) {
        stoFileUtils::ListDirectory(c.path.c_str(), out, c.directories, c.files);
        EXPECT_EQ(Sorted(out), c.names) << c.path;
    }

    // ListTree adds to what is there and gives full paths of files at any depth. The folder Sub
    // itself is not listed.
    std::vector<std::string> tree = {"kept"};
    ASSERT_EQ(stoFileUtils::ListTree(Path("list").c_str(), tree), 0);
    EXPECT_EQ(Sorted(tree), Sorted({"kept", Path("list/fileA"), Path("list/fileB"), Path("list/fileC"),
                                    Path("list/notes.txt"), Path("list/Sub/deep.txt")}));
    EXPECT_EQ(stoFileUtils::ListTree(Path("list/fileA").c_str(), tree), -1);

    std::vector<std::string> excluding;
    // The excluded folder name is compared without case, and the whole folder is left out, so
    // deep.txt does not appear.
    ASSERT_EQ(stoFileUtils::ListTreeExcluding(Path("list").c_str(), excluding, {"SUB"}), 0);
    EXPECT_EQ(Sorted(excluding), Sorted({Path("list/fileA"), Path("list/fileB"), Path("list/fileC"),
                                         Path("list/notes.txt")}));
}

} // namespace
