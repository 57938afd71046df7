// Every save of a whole file (INI, configuration export, XML) replaces its
// target the same way, whatever kind of entry the path names.
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoConfigFile.h"
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/xmlconfig.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Failures are expected here; both report paths are kept quiet.
struct QuietReports : corErrorHandler, Morvane::ErrorHandler {
    // Both registrations happen before the first save and the destructor undoes them in the
    // reverse order. AddErrorHandler is given this object's own pointer, so it has to be removed
    // again before the object goes away.
    QuietReports() { corErrorHandler::Install(); Morvane::AddErrorHandler(this); }
    ~QuietReports() override
    {
        Morvane::RemoveErrorHandler(this);
        corErrorHandler::Uninstall();
    }
    // The two Handle overloads differ only in the order of their parameter types, and that is what
    // ties each one to its base. Both answer continue, so the verdict on a failed save is left to
    // the value it returns.
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
    int Handle(const char*, int, const char*, int, const char*) override { return Morvane::ANSWER_CONTINUE; }
};

// Without the override of file permissions (which root has), a read-only
// directory refuses new entries to this thread as it does to any user.
class WithoutPermissionOverride
{
public:
    // Version 3 of the capability header works on two data words, hence the arrays of two. A pid
    // of 0 means the calling thread. If capget fails, m_changed stays false and the destructor
    // restores nothing.
    WithoutPermissionOverride()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // The change is made in a copy so that m_saved keeps the original for the destructor. Just
        // the effective bit is cleared; the permitted set is left alone, because a capability
        // dropped from there could not be raised again.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (m_changed)
            syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

// A path that cannot be opened reads as an empty string, not as an error, so callers that need a
// real file must also check that the result is not empty.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the text
// is on file before the caller goes on.
void WriteSave(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// readdir gives names in no fixed order, so they are sorted to be comparable with a literal list.
// A directory that cannot be opened yields an empty list.
std::vector<std::string> Entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

enum Kind { Regular, Link, Pipe, Directory, Missing };

// lstat looks at the entry itself, so a symbolic link counts as Link whatever it points to. A
// failing lstat counts as Missing, and kinds not tested for fall through to Regular.
Kind KindOf(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return Missing;
    if (S_ISLNK(st.st_mode))
        return Link;
    if (S_ISFIFO(st.st_mode))
        return Pipe;
    return S_ISDIR(st.st_mode) ? Directory : Regular;
}

struct Saver {
    const char* what;
    std::function<bool(const std::string& path)> save;
};

} // namespace

TEST(SaveFile, EveryKindOfTargetForEverySaver)
{
    const Saver savers[] = {
        {"INI",
         [](const std::string& path) {
             stoConfigFile ini;
             stoConfigFile::SetValue(ini.AddSection("s"), "k", "v");
             ini.SetPath(path.c_str());
             // Save reports success as 0, which is turned into the true that the other two savers
             // return.
             return ini.Save() == 0;
         }},
        {"configuration export",
         [](const std::string& path) {
             Morvane::Config config;
             config.SetItem("s", "k", "v");
             return config.ExportFile(path);
         }},
        {"XML",
         [](const std::string& path) {
             Morvane::XMLConfig xml;
             xml.SetItem("s", "k", "v");
             return xml.SaveFile(path);
         }},
    };
    struct Case {
        const char* what;
        Kind kind;       // of the entry at the path before the save
        bool saved;
        Kind left;       // what the path names afterwards
    };
    const Case cases[] = {
        {"regular file", Regular, true, Regular},
        {"symbolic link to a file", Link, true, Link},
        {"named pipe", Pipe, true, Pipe},
        {"missing", Missing, true, Regular},
        {"directory", Directory, false, Directory},
        {"file in a read-only directory", Regular, true, Regular},
    };
    QuietReports quiet;
    for (const Saver& saver : savers) {
        // Each saver stores the same single item every time, so the bytes of this plain save serve
        // as the expected content for its six cases. The check for emptiness keeps a missing file
        // from matching a missing file.
        ASSERT_TRUE(saver.save("reference.out"));
        const std::string expected = ReadAll("reference.out");
        ASSERT_FALSE(expected.empty());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(saver.what) + ", " + c.what);
            // The case's index names its directory, save_0 to save_5. The next saver uses the same
            // names again, so the old directory is removed first.
            const std::string dir = std::string("save_") + std::to_string(&c - cases);
            ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir " + dir).c_str()), 0);
            const std::string path = dir + "/target";
            const std::string real = dir + "/real";
            int reader = -1;
            switch (c.kind) {
            case Regular:
                WriteSave(path, "old");
                chmod(path.c_str(), 0640);
                break;
            case Link:
                WriteSave(real, "old");
                // A relative link target is resolved from the link's own directory, so "real"
                // means the file beside it.
                ASSERT_EQ(symlink("real", path.c_str()), 0);
                break;
            case Pipe:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                // The read end must be open before the save, since opening a pipe for writing
                // waits for a reader. O_NONBLOCK lets this open return although there is no writer
                // yet.
                reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
                break;
            case Directory:
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                break;
            case Missing:
                break;
            }
            const bool readOnly = std::string(c.what) == "file in a read-only directory";
            bool saved;
            {
                // The directory is locked only after its target has been set up, and the inner
                // scope gives the capability back before the checks run.
                if (readOnly)
                    chmod(dir.c_str(), 0555);
                WithoutPermissionOverride limited;
                saved = saver.save(path);
            }
            chmod(dir.c_str(), 0755);
            EXPECT_EQ(saved, c.saved);
            EXPECT_EQ(KindOf(path), c.left);
            switch (c.kind) {
            case Regular: {
                EXPECT_EQ(ReadAll(path), expected);
                struct stat st;
                ASSERT_EQ(stat(path.c_str(), &st), 0);
                // The mode set before the save, 0640, has to survive it; a file newly created with
                // default permissions would show up here.
                EXPECT_EQ(st.st_mode & 0777, 0640u);
                break;
            }
            case Link:
                EXPECT_EQ(ReadAll(real), expected);
                EXPECT_EQ(ReadAll(path), expected);
                break;
            case Pipe: {
                // Sixteen spare bytes make surplus output visible as a mismatch instead of being
                // cut off at the expected length.
                std::string got(expected.size() + 16, '\0');
                const ssize_t n = read(reader, got.data(), got.size());
                EXPECT_EQ(got.substr(0, n > 0 ? size_t(n) : 0), expected);
                close(reader);
                break;
            }
            case Missing:
                EXPECT_EQ(ReadAll(path), expected);
                break;
            case Directory:
                break;
            }
            // No temporary file is left behind, whatever happened.
            std::vector<std::string> left = Entries(dir);
            std::vector<std::string> want = {"target"};
            if (c.kind == Link)
                want = {"real", "target"};
            EXPECT_EQ(left, want);
        }
    }
}
