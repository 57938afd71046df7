#include "ostrel2/storage/stoFileOSFile.h"

#include "compat/crt/path.h"
#include "ostrel2/core/corErrorHandler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char kSource[] = "storage/stoFileOSFile";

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
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += uint32_t(n);
    }
    return done;
}

int64_t WriteAt(int fd, const void* buffer, uint32_t count, int64_t offset)
{
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, static_cast<const char*>(buffer) + done, count - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += uint32_t(n);
    }
    return done;
}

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
      m_replacing(false), m_failed(false)
{
}

stoFileOSFile::~stoFileOSFile()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    if (m_fd >= 0)
        Close();
}

int stoFileOSFile::OpenDescriptor(const char* path, int mode)
{
    if (m_fd >= 0)
        Close();
    m_mode = mode;
    m_position = 0;
    m_failed = false;
    m_replacing = false;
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
    if (!path)
        return -1;
    if (m_fd >= 0)
        Close();
    m_mode = stoFileModeCreateWrite;
    m_position = 0;
    m_failed = false;
    std::string target = crtResolvePath(path);
    std::string directory = crtDirectoryOf(target);
    std::string name = target.substr(target.find_last_of('/') == std::string::npos ? 0 : target.find_last_of('/') + 1);
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
        ReportOpenError(EACCES, path);
        return -1;
    }
    std::string temp;
    int fd = crtCreateTempFile(directory.c_str(), ("." + name + ".").c_str(), ".tmp", temp);
    if (fd < 0) {
        ReportOpenError(errno, path);
        return -1;
    }
    if (stat(target.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);
    m_fd = fd;
    m_replacing = true;
    m_tempPath = temp;
    m_targetPath = target;
    return 0;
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
    m_fd = -1;
    if (!m_replacing) {
        close(fd);
        return 0;
    }
    m_replacing = false;
    bool failed = m_failed;
    if (!failed && fsync(fd) != 0)
        failed = true;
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
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return true;
    return m_position >= st.st_size;
}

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
    int64_t done = WriteAt(m_fd, buffer, count, m_position);
    m_position += done;
    if (done != count) {
        m_failed = true;
        return -1;
    }
    return 0;
}

int stoFileOSFile::SyncData()
{
    return m_fd >= 0 && fdatasync(m_fd) == 0 ? 0 : -1;
}

int stoFileOSFile::Truncate(int64_t length)
{
    return m_fd >= 0 && length >= 0 && ftruncate(m_fd, off_t(length)) == 0 ? 0 : -1;
}

int stoFileOSFile::GetLength()
{
    struct stat st;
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
    if (m_lockCount > 0) {
        ++m_lockCount;
        return m_buffer;
    }
    if (length < 0)
        return nullptr;
    void* buffer = std::malloc(length > 0 ? size_t(length) : 1);
    if (!buffer)
        return nullptr;
    if (ReadAllAt(m_fd, buffer, uint32_t(length), 0) != length) {
        std::free(buffer);
        return nullptr;
    }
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
