/*
 * Reads and writes a file through a POSIX descriptor while keeping the position in the object. The
 * opening methods set m_fd last, and m_fd >= 0 is what the other methods take as open. A replacing
 * open directs writes to a temporary file; a failed Write sets m_failed, and Close reads that flag
 * to choose between renaming the temporary over the target and removing it. stoReplaceFile runs
 * that whole sequence for a block of bytes. A memory mapping and a counted whole-file buffer are
 * two further ways to read.
 */
#include "ostrel2/storage/stoFileOSFile.h"

#include "compat/crt/path.h"
#include "ostrel2/core/corErrorHandler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char kSource[] = "storage/stoFileOSFile";

// The error comes in as a value because getcwd may overwrite errno. Errors without a case here are
// not reported.
void ReportOpenError(int error, const char* path)
{
    switch (error) {
    case ENOENT: {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = '\0';
        COR_REPORT_AT(kSource, 126, corLevelError, "File or path not found: <%s> <%s>", cwd, path);
        break;
    }
    case EACCES:
    case EPERM:
    case EROFS:
        COR_REPORT_AT(kSource, 112, corLevelError,
                      "Tried to open read-only file for writing, or file's sharing mode does not allow "
                      "specified operations, or given path is directory.");
        break;
    case EEXIST:
        COR_REPORT_AT(kSource, 115, corLevelError, "_O_CREAT and _O_EXCL flags specified, but filename already exists.");
        break;
    case EINVAL:
        COR_REPORT_AT(kSource, 118, corLevelError, "Invalid oflag or pmode argument.");
        break;
    case EMFILE:
    case ENFILE:
        COR_REPORT_AT(kSource, 121, corLevelError, "No more file descriptors available (too many open files).");
        break;
    default:
        break;
    }
}

int FlagsForMode(int mode)
{
    switch (mode) {
    case 2:
        return O_WRONLY;
    case 3:
        return O_RDWR;
    case 6:
        return O_WRONLY | O_CREAT | O_TRUNC;
    default:
        return O_RDONLY;
    }
}

// Whole transfers at an offset; the count of bytes moved.
int64_t ReadAllAt(int fd, void* buffer, uint32_t count, int64_t offset)
{
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, static_cast<char*>(buffer) + done, count - done, offset + done);
        // A signal before any byte moved is no failure; the same request is made again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file, so the caller gets a count smaller than it asked for.
        if (n <= 0)
            break;
        done += uint32_t(n);
    }
    return done;
}

// A pipe or a device has no offsets: it takes the bytes in order.
int64_t WriteAt(int fd, const void* buffer, uint32_t count, int64_t offset, bool sequential)
{
    uint32_t done = 0;
    while (done < count) {
        const char* from = static_cast<const char*>(buffer) + done;
        // pwrite fails on a pipe, so a sequential target gets plain write. Either call may take
        // fewer bytes than asked, and the loop then goes on from done.
        ssize_t n = sequential ? write(fd, from, count - done) : pwrite(fd, from, count - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += uint32_t(n);
    }
    return done;
}

// A rename survives a power loss only once the directory itself is on disk. Failure is ignored,
// since the new file is already in place by then.
void SyncDirectory(const std::string& directory)
{
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
} // namespace

stoFileOSFile::stoFileOSFile()
    : m_mode(0), m_fd(-1), m_buffer(nullptr), m_lockCount(0), m_position(0), m_map(nullptr), m_mapLength(0),
      m_replacing(false), m_failed(false), m_sequential(false)
{
}

stoFileOSFile::~stoFileOSFile()
{
    // The buffer goes whatever m_lockCount says, so pointers from AcquireMemoryBuffer end with the
    // object.
    std::free(m_buffer);
    m_buffer = nullptr;
    // A replacement never closed may be incomplete: it is discarded.
    if (m_replacing)
        m_failed = true;
    if (m_fd >= 0)
        Close();
}

int stoFileOSFile::OpenDescriptor(const char* path, int mode)
{
    // Reopening goes through Close, so a pending replacement without a failed write is committed
    // here, while the destructor would discard it.
    if (m_fd >= 0)
        Close();
    m_mode = mode;
    m_position = 0;
    m_failed = false;
    m_replacing = false;
    m_sequential = false;
    // The permission bits count only when mode 6 creates the file, which then is open to its owner
    // alone.
    int fd = crtOpen(path, FlagsForMode(mode), S_IRUSR | S_IWUSR);
    if (fd < 0) {
        ReportOpenError(errno, path);
        return -1;
    }
    m_fd = fd;
    return 0;
}

int stoFileOSFile::Open(const char* path, int mode)
{
    if (mode == 0 || !path)
        return -1;
    return OpenDescriptor(path, mode);
}

int stoFileOSFile::OpenForReplace(const char* path)
{
    return OpenReplacing(path, true);
}

namespace
{
// The file a path names once every symbolic link on its last component is
// followed (links to links included); the path itself when it is no link.
bool FollowLinks(std::string& path)
{
    // The bound ends a ring of links, which would otherwise be followed forever.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // A name that does not exist also ends the walk: a link to a missing file yields the path
        // where that file is to be created.
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        // Some file systems, such as /proc, give a link the size 0; PATH_MAX is used for those.
        std::string link(size_t(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || size_t(n) > link.size())
            return false;
        link.resize(size_t(n));
        // A relative link counts from the directory that holds the link, not from the current
        // directory.
        path = link[0] == '/' ? link : crtDirectoryOf(path) + "/" + link;
    }
    // No system call failed here, so errno is set by hand for the caller's report.
    errno = ELOOP;
    return false;
}
} // namespace

int stoFileOSFile::OpenReplacing(const char* path, bool report)
{
    if (!path)
        return -1;
    if (m_fd >= 0)
        Close();
    m_mode = stoFileModeCreateWrite;
    m_position = 0;
    m_failed = false;
    m_replacing = false;
    m_sequential = false;
    std::string target = crtResolvePath(path);
    if (!FollowLinks(target)) {
        if (report)
            ReportOpenError(errno, path);
        return -1;
    }
    struct stat old;
    // old is filled only when exists is true, so each use of it below tests exists first.
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        // EACCES picks the message that mentions directories, while errno leaves as EISDIR for the
        // caller.
        if (report)
            ReportOpenError(EACCES, path);
        errno = EISDIR;
        return -1;
    }
    auto inPlace = [&]() {
        // Pipes and devices cannot be renamed over: their reader or driver
        // gets the bytes.
        const bool regular = exists && S_ISREG(old.st_mode);
        // There is no O_CREAT, because both uses come after the target was found to exist.
        // m_replacing stays false, so Close only closes the descriptor and the old content is not
        // kept.
        int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_TRUNC : 0));
        if (fd < 0) {
            if (report)
                ReportOpenError(errno, path);
            return -1;
        }
        m_fd = fd;
        m_sequential = !regular;
        return 0;
    };
    if (exists && !S_ISREG(old.st_mode))
        return inPlace();

    // The temporary must lie in the target's own directory, because rename cannot cross file
    // systems. For a target named a.cfg the prefix is ".a.cfg.", which keeps it out of plain
    // listings.
    const std::string directory = crtDirectoryOf(target);
    const size_t slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp;
    int fd = crtCreateTempFile(directory.c_str(), ("." + name + ".").c_str(), ".tmp", temp);
    if (fd < 0) {
        // No room for a temporary beside it (a read-only directory): a file
        // the user may write is still saved, in place.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS) && access(target.c_str(), W_OK) == 0)
            return inPlace();
        if (report)
            ReportOpenError(errno, path);
        return -1;
    }
    if (exists) {
        // The owner is kept where the platform allows it (a file of another
        // user saved through its group keeps it only for root); the mode
        // always.
        const int owned = fchown(fd, old.st_uid, old.st_gid);
        (void)owned;
        // The mode is set after the owner, because fchown may clear the set-user-ID and
        // set-group-ID bits.
        fchmod(fd, old.st_mode & 07777);
    } else {
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // a new file the mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    m_fd = fd;
    m_replacing = true;
    m_tempPath = temp;
    m_targetPath = target;
    return 0;
}

int stoReplaceFile(const char* path, const void* data, size_t size)
{
    stoFileOSFile file;
    if (file.OpenReplacing(path, false) != 0)
        return stoReplaceOpenFailed;
    const char* bytes = static_cast<const char*>(data);
    int result = 0;
    for (size_t done = 0; done < size && result == 0;) {
        // Write takes a 32-bit count, so the data goes in pieces of at most 1 GB: 2.5 GB takes
        // three writes. Size 0 makes no write and yields an empty file.
        const uint32_t n = uint32_t(std::min<size_t>(size - done, 1u << 30));
        result = file.Write(bytes + done, n);
        done += n;
    }
    if (result != 0)
        file.m_failed = true;
    // Close comes first so that it runs even after a failed write. Its result alone is not enough:
    // for a file written in place it returns 0 whatever happened to the writes.
    return file.Close() == 0 && result == 0 ? stoReplaceOk : stoReplaceWriteFailed;
}

int stoFileOSFile::Close()
{
    if (m_map) {
        munmap(const_cast<uint8_t*>(m_map), size_t(m_mapLength));
        m_map = nullptr;
        m_mapLength = 0;
    }
    if (m_fd < 0)
        return 0;
    int fd = m_fd;
    // Cleared before anything can fail, so a second Close returns 0 and never closes a descriptor
    // number that was given out again.
    m_fd = -1;
    if (!m_replacing) {
        close(fd);
        return 0;
    }
    m_replacing = false;
    bool failed = m_failed;
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on an incomplete file.
    if (!failed && fsync(fd) != 0)
        failed = true;
    // Some file systems report a failed write only at close, so this result also decides about the
    // rename.
    if (close(fd) != 0)
        failed = true;
    if (!failed && rename(m_tempPath.c_str(), m_targetPath.c_str()) != 0)
        failed = true;
    if (failed)
        unlink(m_tempPath.c_str());
    else
        SyncDirectory(crtDirectoryOf(m_targetPath));
    crtPathChanged(m_targetPath);
    m_tempPath.clear();
    m_targetPath.clear();
    return failed ? -1 : 0;
}

// An origin other than 0 and 2 counts from the current position. A target past the end is
// accepted, unlike in a memory stream: in a 100-byte file, offset 10 with origin 2 gives 110, and
// a Read there fails.
int stoFileOSFile::Seek(int offset, int origin)
{
    if (m_fd < 0)
        return -1;
    int64_t base;
    if (origin == 0) {
        base = 0;
    } else if (origin == 2) {
        struct stat st;
        if (fstat(m_fd, &st) != 0)
            return -1;
        base = st.st_size;
    } else {
        base = m_position;
    }
    int64_t target = base + offset;
    if (target < 0)
        return -1;
    m_position = target;
    return 0;
}

int stoFileOSFile::Rewind()
{
    return Seek(0, 0);
}

int stoFileOSFile::Flush()
{
    COR_REPORT_AT(kSource, 190, corLevelError, "Unimplemented code reached");
    return -1;
}

bool stoFileOSFile::IsEOF()
{
    struct stat st;
    // A closed file counts as ended, so a loop that reads until the end stops.
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return true;
    return m_position >= st.st_size;
}

// A short read still moves the position: at 90 of 100 bytes, a request for 20 stores 10, moves to
// 100 and returns -1.
int stoFileOSFile::Read(void* buffer, uint32_t count)
{
    if (m_fd < 0)
        return -1;
    int64_t done = ReadAllAt(m_fd, buffer, count, m_position);
    m_position += done;
    return done == count ? 0 : -1;
}

int stoFileOSFile::ReadAt(int64_t offset, void* buffer, uint32_t count) const
{
    if (m_fd < 0 || offset < 0 || (count > 0 && !buffer))
        return -1;
    // A range that reaches past the mapped length goes to the descriptor, so bytes appended after
    // the mapping can still be read.
    if (m_map && offset + int64_t(count) <= m_mapLength) {
        if (count > 0)
            memcpy(buffer, m_map + offset, count);
        return 0;
    }
    return ReadAllAt(m_fd, buffer, count, offset) == count ? 0 : -1;
}

int stoFileOSFile::MapForReading()
{
    struct stat st;
    // An empty file is refused because mmap does not accept length 0, and a second mapping because
    // Close unmaps just one.
    if (m_fd < 0 || m_map || !(m_mode & stoFileModeRead) || fstat(m_fd, &st) != 0 || st.st_size <= 0)
        return -1;
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED)
        return -1;
    m_map = static_cast<const uint8_t*>(map);
    m_mapLength = st.st_size;
    return 0;
}

int stoFileOSFile::Write(const void* buffer, uint32_t count)
{
    if (m_fd < 0)
        return -1;
    int64_t done = WriteAt(m_fd, buffer, count, m_position, m_sequential);
    m_position += done;
    if (done != count) {
        // The flag stays set until the next open, so one short write dooms a replacement even when
        // later writes succeed.
        m_failed = true;
        return -1;
    }
    return 0;
}

int stoFileOSFile::SyncData()
{
    return m_fd >= 0 && fdatasync(m_fd) == 0 ? 0 : -1;
}

// The position is not moved; after a cut it may lie past the new end, and a write there leaves a
// gap that reads as zeros.
int stoFileOSFile::Truncate(int64_t length)
{
    return m_fd >= 0 && length >= 0 && ftruncate(m_fd, off_t(length)) == 0 ? 0 : -1;
}

int stoFileOSFile::GetLength()
{
    struct stat st;
    // The stream interface counts in int, so a file over INT_MAX bytes has no length here, and
    // AcquireMemoryBuffer refuses it too.
    if (m_fd < 0 || fstat(m_fd, &st) != 0 || st.st_size > INT_MAX)
        return -1;
    return int(st.st_size);
}

bool stoFileOSFile::IsOpen()
{
    return m_fd >= 0;
}

bool stoFileOSFile::CanRead()
{
    return (m_mode & stoFileModeRead) != 0;
}

bool stoFileOSFile::CanWrite()
{
    return (m_mode & stoFileModeWrite) != 0;
}

bool stoFileOSFile::IsSeekable()
{
    return true;
}

int stoFileOSFile::Tell()
{
    if (m_fd < 0 || m_position > INT_MAX)
        return -1;
    return int(m_position);
}

void* stoFileOSFile::AcquireMemoryBuffer(int* outLength)
{
    int length = GetLength();
    if (outLength)
        *outLength = length;
    // Later acquires share the buffer already read instead of reading the file again.
    if (m_lockCount > 0) {
        ++m_lockCount;
        return m_buffer;
    }
    if (length < 0)
        return nullptr;
    // One byte is allocated for an empty file, so that null means failure only.
    void* buffer = std::malloc(length > 0 ? size_t(length) : 1);
    if (!buffer)
        return nullptr;
    if (ReadAllAt(m_fd, buffer, uint32_t(length), 0) != length) {
        std::free(buffer);
        return nullptr;
    }
    // The members change only after a full read, so a failed acquire needs no release.
    m_buffer = buffer;
    m_lockCount = 1;
    return m_buffer;
}

void stoFileOSFile::ReleaseMemoryBuffer()
{
    if (m_lockCount <= 0)
        return;
    if (--m_lockCount == 0) {
        std::free(m_buffer);
        m_buffer = nullptr;
    }
}
