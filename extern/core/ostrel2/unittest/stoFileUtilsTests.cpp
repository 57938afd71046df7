// Self-test unit "stoFileUtils": splitting and joining paths, default
// extensions, file and directory queries, trees, listing and wildcards.
// The file-system cases work below a private directory made with mkdtemp, so
// no other process can take or plant the names they use.
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/unittest/tstUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Pins down the behaviour of the path and file helpers with literal inputs and expected results.
// The string cases need no disk: splitting, merging, default extensions and wildcard matching
// compare text alone. Most of the others take a TempPath, give up without a check if it could not
// be made, and then create, query and remove entries at that path. No state passes from one case
// to another, so their order does not matter, and TempPath's destructor clears what a case leaves
// behind.
#define TST_FILE ".\\storage\\stoFileUtils"

namespace {

// A unique path where nothing exists yet, inside a fresh private directory.
class TempPath {
public:
    explicit TempPath(const char* subject)
    {
        // An empty TMPDIR counts as unset; otherwise the pattern would start at the root
        // directory.
        const char* base = getenv("TMPDIR");
        // mkdtemp needs a name ending in six X characters, which it replaces. With TMPDIR unset
        // and the subject IsFile the pattern is "/tmp/stoFileUtilsTest_IsFileXXXXXX".
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/stoFileUtilsTest_" + subject + "XXXXXX";
        // mkdtemp writes into its argument, so it gets a writable copy; the iterators leave out
        // the end mark, which is therefore added by hand.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // If this fails, both strings stay empty and Valid returns false. On success only the
        // parent exists; m_path names an entry in it that the case creates itself.
        if (mkdtemp(buffer.data())) {
            m_parent = buffer.data();
            m_path = m_parent + "/" + subject;
        }
    }
    ~TempPath()
    {
        // Without a parent there is nothing to clear, and the calls below would work on empty
        // paths. The case may have left a directory, a file or nothing, so both kinds of removal
        // are tried and their results ignored. rmdir comes last because it removes only an empty
        // directory.
        if (!m_parent.empty()) {
            stoFileUtils::DeleteDirectory(m_path.c_str(), true);
            unlink(m_path.c_str());
            rmdir(m_parent.c_str());
        }
    }
    bool Valid() const { return !m_parent.empty(); }
    // The pointer stays good for as long as the TempPath lives, because m_path does not change
    // after construction; the cases rely on this when they keep it in a local variable.
    const char* c_str() const { return m_path.c_str(); }

private:
    std::string m_parent;
    std::string m_path;
};

// Creates the file, or empties an existing one. The mode applies to a newly created file and is
// reduced by the process umask. A failed open is not reported here; the caller's next check has to
// show it.
void CreateEmptyFile(const char* path, mode_t mode = S_IRUSR | S_IWUSR)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd >= 0)
        close(fd);
}

}  // namespace

class stoFileUtilsTests : public tstUnit {
public:
    void Register() override
    {
        SetName("stoFileUtils");
        AddCase(&stoFileUtilsTests::TestSplitPath, "SplitPath()");
        AddCase(&stoFileUtilsTests::TestMergePath, "MergePath()");
        AddCase(&stoFileUtilsTests::TestAddDefaultExtension, "AddDefaultExtension()");
        AddCase(&stoFileUtilsTests::TestGetExecutableDirectory, "GetExecutableDirectory()");
        AddCase(&stoFileUtilsTests::TestCreateDirectory, "CreateDirectory()");
        AddCase(&stoFileUtilsTests::TestFileExists, "FileExists()");
        AddCase(&stoFileUtilsTests::TestIsReadOnly, "IsReadOnly()");
        AddCase(&stoFileUtilsTests::TestIsFile, "IsFile()");
        AddCase(&stoFileUtilsTests::TestIsDirectory, "IsDirectory()");
        AddCase(&stoFileUtilsTests::TestDeleteDirectory, "DeleteDirectory()");
        AddCase(&stoFileUtilsTests::TestListDirectory, "ListDirectory()");
        AddCase(&stoFileUtilsTests::TestCreateDirectoryTree, "CreateDirectoryTree()");
        AddCase(&stoFileUtilsTests::TestCreateDirectoryForFile, "CreateDirectoryForFile()");
        AddCase(&stoFileUtilsTests::TestMatch, "Match()");
    }

    // There is no common fixture: each case declares the strings or the TempPath it needs.
    void SetUp() override {}

    virtual void Cleanup() {}

    // Fixes where the separators go: the drive keeps its colon, the directory its leading and
    // trailing slash, and the extension its dot. Joining the four parts in order therefore gives
    // the input back. The same strings are reused for all calls, so parts that are absent must be
    // set to empty, not left alone.
    void TestSplitPath()
    {
        std::string drive, dir, fname, ext;
        stoFileUtils::SplitPath("file.txt", &drive, &dir, &fname, &ext);
        TST_CHECK(strcmp(drive.c_str(), "") == 0);
        TST_CHECK(strcmp(dir.c_str(), "") == 0);
        TST_CHECK(strcmp(fname.c_str(), "file") == 0);
        TST_CHECK(strcmp(ext.c_str(), ".txt") == 0);
        stoFileUtils::SplitPath("c:/dir/file.txt", &drive, &dir, &fname, &ext);
        TST_CHECK(strcmp(drive.c_str(), "c:") == 0);
        TST_CHECK(strcmp(dir.c_str(), "/dir/") == 0);
        TST_CHECK(strcmp(fname.c_str(), "file") == 0);
        TST_CHECK(strcmp(ext.c_str(), ".txt") == 0);
        stoFileUtils::SplitPath("c:/dir1/dir2/file.txt", &drive, &dir, &fname, &ext);
        TST_CHECK(strcmp(drive.c_str(), "c:") == 0);
        TST_CHECK(strcmp(dir.c_str(), "/dir1/dir2/") == 0);
        TST_CHECK(strcmp(fname.c_str(), "file") == 0);
        TST_CHECK(strcmp(ext.c_str(), ".txt") == 0);
        // Spaces are ordinary characters, in the extension as well, and do not end a part.
        stoFileUtils::SplitPath("c:/Program Files/XYZ Corporation/Really long path/Big File Name.big extension",
                                &drive, &dir, &fname, &ext);
        TST_CHECK(strcmp(drive.c_str(), "c:") == 0);
        TST_CHECK(strcmp(dir.c_str(), "/Program Files/XYZ Corporation/Really long path/") == 0);
        TST_CHECK(strcmp(fname.c_str(), "Big File Name") == 0);
        TST_CHECK(strcmp(ext.c_str(), ".big extension") == 0);
        // A leading double slash is not a drive, so it stays in the directory. Dots in directory
        // names do not start an extension, and ".." is kept as written, not resolved.
        stoFileUtils::SplitPath("//machine name/directory.a/directory.b/../filename.extension", &drive, &dir, &fname,
                                &ext);
        TST_CHECK(strcmp(drive.c_str(), "") == 0);
        TST_CHECK(strcmp(dir.c_str(), "//machine name/directory.a/directory.b/../") == 0);
        TST_CHECK(strcmp(fname.c_str(), "filename") == 0);
        TST_CHECK(strcmp(ext.c_str(), ".extension") == 0);
    }

    // The result parameter stands in the middle, between directory and file name. Any other part
    // may be NULL and is then left out. ConvertBackslashes runs before each comparison so that the
    // expected texts can use forward slashes whichever separator MergePath inserts.
    void TestMergePath()
    {
        std::string path;
        stoFileUtils::MergePath(NULL, NULL, path, NULL, NULL);
        stoFileUtils::ConvertBackslashes(path);
        TST_CHECK(strcmp(path.c_str(), "") == 0);
        stoFileUtils::MergePath("c:", "/dir1/dir2/", path, "filename", ".ext");
        stoFileUtils::ConvertBackslashes(path);
        TST_CHECK(strcmp(path.c_str(), "c:/dir1/dir2/filename.ext") == 0);
        // The slash after the directory and the dot before the extension are missing here and must
        // be supplied, giving the same path as the call above, where both were present and not
        // doubled.
        stoFileUtils::MergePath("c:", "/dir1/dir2", path, "filename", "ext");
        stoFileUtils::ConvertBackslashes(path);
        TST_CHECK(strcmp(path.c_str(), "c:/dir1/dir2/filename.ext") == 0);
        // With no directory, no slash is inserted after the drive, so the result is
        // "c:filename.ext".
        stoFileUtils::MergePath("c:", NULL, path, "filename", "ext");
        stoFileUtils::ConvertBackslashes(path);
        TST_CHECK(strcmp(path.c_str(), "c:filename.ext") == 0);
        // The extension is added even without a file name, which makes the last component ".ext".
        stoFileUtils::MergePath("c:", "/dir1/dir2", path, NULL, "ext");
        stoFileUtils::ConvertBackslashes(path);
        TST_CHECK(strcmp(path.c_str(), "c:/dir1/dir2/.ext") == 0);
        stoFileUtils::MergePath("c:", "/dir1/dir2", path, "filename", NULL);
        stoFileUtils::ConvertBackslashes(path);
        TST_CHECK(strcmp(path.c_str(), "c:/dir1/dir2/filename") == 0);
    }

    // The extension comes first, then the path, then the result. A path that already has an
    // extension is returned as it is.
    void TestAddDefaultExtension()
    {
        std::string path;
        stoFileUtils::AddDefaultExtension("exe", "filename.txt", path);
        TST_CHECK(strcmp(path.c_str(), "filename.txt") == 0);
        stoFileUtils::AddDefaultExtension("exe", "filename", path);
        TST_CHECK(strcmp(path.c_str(), "filename.exe") == 0);
        // The default may be given with or without its dot; both forms yield "filename.exe".
        stoFileUtils::AddDefaultExtension(".exe", "filename", path);
        TST_CHECK(strcmp(path.c_str(), "filename.exe") == 0);
        // Only a dot in the last component counts as an extension, so the dots in "dir.ext" do not
        // stop ".exe" from being added.
        stoFileUtils::AddDefaultExtension(".exe", "c:/dir.ext/dir.ext/filename", path);
        TST_CHECK(strcmp(path.c_str(), "c:/dir.ext/dir.ext/filename.exe") == 0);
        stoFileUtils::AddDefaultExtension(".exe", "c:/dir.ext/dir.ext/filename.txt", path);
        TST_CHECK(strcmp(path.c_str(), "c:/dir.ext/dir.ext/filename.txt") == 0);
    }

    // The platform's record of the program's own path stands in for the
    // command line, which need not name the executable here.
    void TestGetExecutableDirectory()
    {
        char self[PATH_MAX];
        // readlink does not end the text with a null character, so one byte is held back for the
        // mark set below. If the link cannot be read, the case ends without a check.
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0)
            return;
        self[n] = '\0';
        std::string line = stoFileUtils::StripQuotes(self);
        std::string drive, dir, path;
        // The name and extension are not wanted, so NULL is passed for them. A program at
        // "/opt/bin/tests" leaves the directory "/opt/bin/", and merging keeps the final slash, so
        // GetExecutableDirectory has to return that slash too.
        stoFileUtils::SplitPath(line.c_str(), &drive, &dir, NULL, NULL);
        stoFileUtils::MergePath(drive.c_str(), dir.c_str(), path, NULL, NULL);
        TST_CHECK(strcmp(path.c_str(), stoFileUtils::GetExecutableDirectory().c_str()) == 0);
    }

    void TestCreateDirectory()
    {
        TempPath temp("CreateDirectory");
        if (!temp.Valid())
            return;
        const char* path = temp.c_str();
        // Confirms that the path is still free; otherwise the check after the creation would prove
        // nothing.
        TST_CHECK(stoFileUtils::IsDirectory(path) == false);
        stoFileUtils::CreateDirectory(path, true);
        TST_CHECK(stoFileUtils::IsDirectory(path) == true);
        rmdir(path);
    }

    // Existence covers files and directories alike, unlike IsFile and IsDirectory. One path serves
    // both kinds in turn, so the file has to be removed before the directory can be created.
    void TestFileExists()
    {
        TempPath temp("FileExists");
        if (!temp.Valid())
            return;
        const char* path = temp.c_str();
        TST_CHECK(stoFileUtils::FileExists(path) == false);
        CreateEmptyFile(path);
        TST_CHECK(stoFileUtils::FileExists(path) == true);
        unlink(path);
        TST_CHECK(stoFileUtils::FileExists(path) == false);
        stoFileUtils::CreateDirectory(path, true);
        TST_CHECK(stoFileUtils::FileExists(path) == true);
        rmdir(path);
        TST_CHECK(stoFileUtils::FileExists(path) == false);
    }

    // Follows one path through four states: missing, readable and writable, readable only,
    // writable only. Just the third counts as read-only, so a missing file and one that cannot be
    // read both give false.
    void TestIsReadOnly()
    {
        TempPath temp("IsReadOnly");
        if (!temp.Valid())
            return;
        const char* path = temp.c_str();
        TST_CHECK(stoFileUtils::IsReadOnly(path) == false);
        CreateEmptyFile(path);
        TST_CHECK(stoFileUtils::IsReadOnly(path) == false);
        // chmod sets the bits exactly, without the umask that affects newly created files.
        chmod(path, S_IRUSR);
        TST_CHECK(stoFileUtils::IsReadOnly(path) == true);
        chmod(path, S_IWUSR);
        TST_CHECK(stoFileUtils::IsReadOnly(path) == false);
        // Removing the file depends on the rights of its directory, not on the file's own mode.
        unlink(path);
    }

    void TestIsFile()
    {
        TempPath temp("IsFile");
        if (!temp.Valid())
            return;
        const char* path = temp.c_str();
        TST_CHECK(stoFileUtils::FileExists(path) == false);
        CreateEmptyFile(path);
        TST_CHECK(stoFileUtils::IsFile(path) == true);
        unlink(path);
        // The same name now belongs to a directory, which IsFile must reject although FileExists
        // would accept it.
        stoFileUtils::CreateDirectory(path, true);
        TST_CHECK(stoFileUtils::IsFile(path) == false);
        rmdir(path);
    }

    void TestIsDirectory()
    {
        TempPath temp("IsDirectory");
        if (!temp.Valid())
            return;
        const char* path = temp.c_str();
        TST_CHECK(stoFileUtils::IsDirectory(path) == false);
        CreateEmptyFile(path);
        // An existing plain file is not enough: the entry has to be a directory.
        TST_CHECK(stoFileUtils::IsDirectory(path) == false);
        unlink(path);
        stoFileUtils::CreateDirectory(path, true);
        TST_CHECK(stoFileUtils::IsDirectory(path) == true);
        rmdir(path);
    }

    // Deletes a directory that still has files in it, including files its owner may not read or
    // write.
    void TestDeleteDirectory()
    {
        TempPath temp("DeleteDirectory");
        if (!temp.Valid())
            return;
        const char* path = temp.c_str();
        stoFileUtils::CreateDirectory(path, true);
        TST_CHECK(stoFileUtils::IsDirectory(path) == true);
        for (int i = 0; i < 16; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "dummy%04i", i);
            std::string file;
            stoFileUtils::MergePath(NULL, path, file, name, NULL);
            // The two low bits of i choose the mode, so the 16 files run four times through none,
            // read, write and both. For i = 5 the read bit is set and the write bit is not, which
            // makes dummy0005 read-only.
            mode_t mode = ((i & 1) ? S_IRUSR : 0) | ((i & 2) ? S_IWUSR : 0);
            // Even mode 0 works here: the mode of a new file limits later opens, not the one that
            // creates it.
            CreateEmptyFile(file.c_str(), mode);
        }
        stoFileUtils::DeleteDirectory(path, true);
        // The three queries together show that nothing of any kind is left under the name.
        TST_CHECK(stoFileUtils::IsDirectory(path) == false);
        TST_CHECK(stoFileUtils::IsFile(path) == false);
        TST_CHECK(stoFileUtils::FileExists(path) == false);
    }

    void TestListDirectory()
    {
        TempPath temp("ListDirectory");
        if (!temp.Valid())
            return;
        const char* path = temp.c_str();
        stoFileUtils::CreateDirectory(path, true);
        for (const char* name : {"fileA", "fileB", "fileC"}) {
            std::string file;
            stoFileUtils::MergePath(NULL, path, file, name, NULL);
            CreateEmptyFile(file.c_str());
        }
        std::vector<std::string> results;
        // Results are bare names without the directory. Exactly three are expected, so the entries
        // "." and ".." must not be listed.
        stoFileUtils::ListDirectory(path, results, true, true);
        // A directory listing has no fixed order, so the names are sorted before they are compared
        // by position.
        std::sort(results.begin(), results.end());
        TST_CHECK(results.size() == 3);
        // at() throws when the index is out of range, so the names are read only once the count is
        // right.
        if (results.size() == 3) {
            TST_CHECK(strcmp(results.at(0).c_str(), "fileA") == 0);
            TST_CHECK(strcmp(results.at(1).c_str(), "fileB") == 0);
            TST_CHECK(strcmp(results.at(2).c_str(), "fileC") == 0);
        }
        stoFileUtils::DeleteDirectory(path, true);
    }

    // Not even the base path exists at the start, so one call has to make six levels: the base and
    // a to e below it. Each level is then checked on its own.
    void TestCreateDirectoryTree()
    {
        TempPath temp("CreateDirectoryTree");
        if (!temp.Valid())
            return;
        std::string path = temp.c_str();
        std::string dir1 = path + "/a";
        std::string dir2 = dir1 + "/b";
        std::string dir3 = dir2 + "/c";
        std::string dir4 = dir3 + "/d";
        std::string dir5 = dir4 + "/e";
        TST_CHECK(stoFileUtils::IsDirectory(path.c_str()) == false);
        TST_CHECK(stoFileUtils::CreateDirectoryTree(dir5.c_str(), true));
        TST_CHECK(stoFileUtils::IsDirectory(path.c_str()) == true);
        TST_CHECK(stoFileUtils::IsDirectory(dir1.c_str()) == true);
        TST_CHECK(stoFileUtils::IsDirectory(dir2.c_str()) == true);
        TST_CHECK(stoFileUtils::IsDirectory(dir3.c_str()) == true);
        TST_CHECK(stoFileUtils::IsDirectory(dir4.c_str()) == true);
        TST_CHECK(stoFileUtils::IsDirectory(dir5.c_str()) == true);
        stoFileUtils::DeleteDirectory(path.c_str(), true);
    }

    // The last component is taken as a file name: the directories down to d are made, but file.txt
    // itself is not.
    void TestCreateDirectoryForFile()
    {
        TempPath temp("CreateDirectoryForFile");
        if (!temp.Valid())
            return;
        std::string base = temp.c_str();
        std::string path = base + "/a/b/c/d/file.txt";
        TST_CHECK(stoFileUtils::CreateDirectoryForFile(path.c_str(), true));
        TST_CHECK(stoFileUtils::IsDirectory((base + "/a").c_str()) == true);
        TST_CHECK(stoFileUtils::IsDirectory((base + "/a/b").c_str()) == true);
        TST_CHECK(stoFileUtils::IsDirectory((base + "/a/b/c").c_str()) == true);
        TST_CHECK(stoFileUtils::IsDirectory((base + "/a/b/c/d").c_str()) == true);
        TST_CHECK(stoFileUtils::FileExists((base + "/a/b/c/d/file.txt").c_str()) == false);
        stoFileUtils::DeleteDirectory(base.c_str(), true);
    }

    // The text comes first, the pattern second, and the pattern has to cover the whole text. A
    // star stands for any run of characters, even an empty one, a question mark for exactly one,
    // and the rest, including the dot, stands for itself.
    void TestMatch()
    {
        TST_CHECK(stoFileUtils::Match("", "*") == true);
        TST_CHECK(stoFileUtils::Match("", "?") == false);
        TST_CHECK(stoFileUtils::Match("", "") == true);
        TST_CHECK(stoFileUtils::Match("something", "") == false);
        TST_CHECK(stoFileUtils::Match("fileA", "*") == true);
        TST_CHECK(stoFileUtils::Match("fileB.extB", "*") == true);
        TST_CHECK(stoFileUtils::Match("fileC.extC", "*.*") == true);
        // Nothing in the pattern covers the text after the dot, so the match fails.
        TST_CHECK(stoFileUtils::Match("fileD.extD", "*.") == false);
        TST_CHECK(stoFileUtils::Match("fileE.extE", "*.txt") == false);
        TST_CHECK(stoFileUtils::Match("fileF.extF", "*.extF") == true);
        TST_CHECK(stoFileUtils::Match("fileG.extG", "fileG.*") == true);
        TST_CHECK(stoFileUtils::Match("fileH.extH", "fileH.extH") == true);
        TST_CHECK(stoFileUtils::Match("fileI.extI", "f*.e*") == true);
        TST_CHECK(stoFileUtils::Match("fileJ.extJ", "x*.e*") == false);
        TST_CHECK(stoFileUtils::Match("fileK.extK", "f*.x*") == false);
        TST_CHECK(stoFileUtils::Match("fileL.extL", "*L.*L") == true);
        TST_CHECK(stoFileUtils::Match("fileM.extM", "*_.*M") == false);
        TST_CHECK(stoFileUtils::Match("fileN.extN", "*N.*_") == false);
        TST_CHECK(stoFileUtils::Match("fileO.extO", "f*O.e*O") == true);
        TST_CHECK(stoFileUtils::Match("fileP.extP", "f*_.e*P") == false);
        TST_CHECK(stoFileUtils::Match("fileQ.extQ", "f*Q.e*_") == false);
        TST_CHECK(stoFileUtils::Match("fileR.extR", "f*l*R.*x*R") == true);
        TST_CHECK(stoFileUtils::Match("fileS.extS", "f*l*_.*x*_") == false);
        // The counts must agree exactly: five characters for "fileT", the dot, then four for
        // "extT".
        TST_CHECK(stoFileUtils::Match("fileT.extT", "?????.????") == true);
        TST_CHECK(stoFileUtils::Match("fileU.extU", "f?l?U.?x?U") == true);
        TST_CHECK(stoFileUtils::Match("fileV.extV", "f?l?_.?x?_") == false);
        // The question mark after W needs a character of its own, but the dot follows at once.
        TST_CHECK(stoFileUtils::Match("fileW.extW", "fileW?.extW?") == false);
        TST_CHECK(stoFileUtils::Match("fileX.extX", "*fileX*.*extX*") == true);
        // The first star takes "il", the question mark Y, the second star "ext" and the last
        // question mark the final Y, so a star must leave enough text for what follows it.
        TST_CHECK(stoFileUtils::Match("fileY.extY", "f*e?.*?") == true);
        // The closing parenthesis is a literal that the text would have to end with.
        TST_CHECK(stoFileUtils::Match("fileZ.extZ", "?il*.?x*)") == false);
        TST_CHECK(stoFileUtils::Match("To be or not to be, that is the question.", "*be*the*question*") == true);
        // The one "be" followed by a single character and a space is "be, ", and no "not" comes
        // after it.
        TST_CHECK(stoFileUtils::Match("To be or not to be, that is the question.", "*be? *not*") == false);
        TST_CHECK(stoFileUtils::Match("To be or not to be, that is the question.", "*be*t*t*the*") == true);
        // After the comma just two t's, both in "that", come before "is", but the pattern asks for
        // three.
        TST_CHECK(stoFileUtils::Match("To be or not to be, that is the question.", "*,*t*t*t*is*") == false);
        // After "not" the matcher must pass over several t's that do not fit, in "to" and "that",
        // until "the" satisfies "t?e".
        TST_CHECK(stoFileUtils::Match("To be or not to be, that is the question.", "*n?t*t?e*") == true);
        TST_CHECK(stoFileUtils::Match("To be or not to be, that is the question.", "*t??t*,*") == false);
        TST_CHECK(stoFileUtils::Match("All cows eat grass", "*c?w? ?a? ?r*") == true);
        TST_CHECK(stoFileUtils::Match("All cows eat grass", "*c?w? ?a? ?a*") == false);
        // Without a leading star the pattern is tied to the start of the text, which begins with
        // "All".
        TST_CHECK(stoFileUtils::Match("All cows eat grass", "cows*") == false);
    }
};

static stoFileUtilsTests s_stoFileUtilsTests;
// Gives other source files access to the unit, whose object is local to this one.
tstUnit* stoFileUtilsTestsInstance = &s_stoFileUtilsTests;
