/*
 * Picks one of two ways to store the contents by what stat finds at the path. Both end in
 * WriteAndClose, which takes over the stream and returns one combined result.
 */
#include "shared/mv/util/replacefile.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvane {

namespace {

bool WriteAndClose(std::FILE* file, const std::string& contents, bool sync)
{
    bool ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    ok = ok && std::fflush(file) == 0;
    if (sync)
        ok = ok && ::fsync(::fileno(file)) == 0;
    // The close stands first in the expression so that it also runs after a failed write.
    return (std::fclose(file) == 0) && ok;
}

} // namespace

ReplaceFileResult ReplaceFileContents(const std::string& path, const std::string& contents)
{
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (!file)
            return ReplaceFileResult::OpenFailed;
        return WriteAndClose(file, contents, false) ? ReplaceFileResult::Ok : ReplaceFileResult::WriteFailed;
    }

    // The temporary shares the target's directory because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return ReplaceFileResult::OpenFailed;
    // Keep the permissions the user gave the file (a new one gets 0644).
    ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return ReplaceFileResult::OpenFailed;
    }
    // The sync puts the data on disk before the rename gives them the target's name.
    if (!WriteAndClose(file, contents, true) || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ReplaceFileResult::WriteFailed;
    }
    return ReplaceFileResult::Ok;
}

} // namespace Morvane
