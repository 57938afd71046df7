/*
 * Serves a byte range of another stream as a stream, keeping its position as an absolute offset in
 * that stream. A shared view over a stoFileOSFile reads with ReadAt and takes no lock; other
 * views, and every write, run under one process-wide mutex. On that locked path a shared view
 * first seeks the stream to its own position, while an unshared one relies on the stream still
 * being where it left it.
 */
#include "ostrel2/storage/stoViewFile.h"

#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/thread/thrMutex.h"

#include <climits>
#include <cstdlib>

namespace
{
thrMutex* g_viewMutex;

// Destroys the mutex but does not delete the object, so references handed out by ViewMutex still
// point to an object during exit.
void DestroyViewMutex()
{
    if (g_viewMutex)
        g_viewMutex->Destroy();
}

thrMutex& ViewMutex()
{
    // The static's initialiser runs once even when threads race to it, so there is one mutex and
    // one exit handler.
    static thrMutex* mutex = [] {
        g_viewMutex = new thrMutex(thrMutexCreateNow);
        atexit(DestroyViewMutex);
        return g_viewMutex;
    }();
    return *mutex;
}

// The first attempt at creating the mutex happens at start-up.
const bool g_viewMutexMade = (ViewMutex(), true);
} // namespace

thrMutex& stoViewFile::GetMutex()
{
    return ViewMutex();
}

// The outcome is remembered so that the destructor unlocks exactly when this constructor locked.
stoViewLock::stoViewLock() : m_locked(ViewMutex().LazyInit())
{
    if (m_locked)
        pthread_mutex_lock(ViewMutex().GetHandle());
}

stoViewLock::~stoViewLock()
{
    if (m_locked)
        pthread_mutex_unlock(ViewMutex().GetHandle());
}

stoViewFile::stoViewFile(bool shared, stoFile* file, int start, int length)
    : m_file(file),
      m_positional(shared ? dynamic_cast<stoFileOSFile*>(file) : nullptr),
      m_length(length < 0 ? 0 : length),
      m_start(start),
      m_shared(shared),
      m_position(start),
      m_buffer(nullptr),
      m_lockCount(0)
{
    (void)g_viewMutexMade;
    // The only positioning an unshared view gets by itself, since SyncPosition does nothing for it
    // later.
    if (!m_shared && m_file) {
        stoViewLock lock;
        m_file->Seek(m_start, 0);
    }
}

stoViewFile::~stoViewFile()
{
    std::free(m_buffer);
}

// Called with the lock held.
int stoViewFile::SyncPosition()
{
    // This is also the null check for Seek, Rewind, Flush, Read and Write: on the locked path they
    // touch m_file only after this function has returned 0.
    if (!m_file)
        return -1;
    if (!m_shared)
        return 0;
    if (m_position > INT_MAX)
        return -1;
    return m_file->Seek(int(m_position), 0);
}

// With start 1000 and length 200, Seek(-50, 2) goes to 1150, which Tell reports as 150. The target
// is checked against 0 and INT_MAX but not against the view, so a position outside it is accepted
// and the next transfer is refused.
int stoViewFile::Seek(int offset, int origin)
{
    int64_t target;
    switch (origin) {
    case 0:
        target = int64_t(m_start) + offset;
        break;
    case 1:
        target = m_position + offset;
        break;
    case 2:
        target = int64_t(m_start) + m_length + offset;
        break;
    default:
        return -1;
    }
    if (target < 0 || target > INT_MAX)
        return -1;
    if (m_positional) {
        m_position = target;
        return 0;
    }
    stoViewLock lock;
    if (SyncPosition() != 0 || m_file->Seek(int(target), 0) != 0)
        return -1;
    m_position = target;
    return 0;
}

int stoViewFile::Rewind()
{
    if (m_positional) {
        m_position = m_start;
        return 0;
    }
    stoViewLock lock;
    if (SyncPosition() != 0 || m_file->Seek(m_start, 0) != 0)
        return -1;
    m_position = m_start;
    return 0;
}

int stoViewFile::Flush()
{
    if (m_positional)
        return m_positional->Flush();
    stoViewLock lock;
    if (SyncPosition() != 0)
        return -1;
    return m_file->Flush();
}

bool stoViewFile::IsEOF()
{
    if (m_positional)
        return m_position >= int64_t(m_start) + m_length;
    stoViewLock lock;
    return m_position >= int64_t(m_start) + m_length;
}

int stoViewFile::Read(void* buffer, uint32_t count)
{
    if (m_positional) {
        // The sum is 64-bit and cannot wrap. With start 1000, length 200 and position 1150, 50
        // bytes pass and 51 fail. The position moves only after a successful read.
        if (m_position < m_start || m_position + count > int64_t(m_start) + m_length ||
            m_positional->ReadAt(m_position, buffer, count) != 0)
            return -1;
        m_position += count;
        return 0;
    }
    stoViewLock lock;
    if (m_position < m_start || m_position + count > int64_t(m_start) + m_length)
        return -1;
    if (SyncPosition() != 0 || m_file->Read(buffer, count) != 0)
        return -1;
    m_position += count;
    return 0;
}

// There is no positional path here: even a view that reads with ReadAt seeks the file under the
// lock to write.
int stoViewFile::Write(const void* buffer, uint32_t count)
{
    stoViewLock lock;
    if (m_position < m_start || m_position + count > int64_t(m_start) + m_length)
        return -1;
    if (SyncPosition() != 0 || m_file->Write(buffer, count) != 0)
        return -1;
    m_position += count;
    return 0;
}

int stoViewFile::GetLength()
{
    return m_length;
}

bool stoViewFile::IsOpen()
{
    return m_file && m_file->IsOpen();
}

bool stoViewFile::CanRead()
{
    return m_file && m_file->CanRead();
}

bool stoViewFile::CanWrite()
{
    return m_file && m_file->CanWrite();
}

bool stoViewFile::IsSeekable()
{
    return m_file && m_file->IsSeekable();
}

int stoViewFile::Tell()
{
    if (m_positional)
        return int(m_position - m_start);
    stoViewLock lock;
    return int(m_position - m_start);
}

// The whole view, whatever the position; the position is kept.
void* stoViewFile::AcquireMemoryBuffer(int* outLength)
{
    if (outLength)
        *outLength = m_length;
    // Nested acquisitions share one buffer, which is freed when the last of them is released.
    if (m_lockCount > 0) {
        ++m_lockCount;
        return m_buffer;
    }
    // malloc(0) may return null, which would make an empty view look like a failed allocation.
    void* buffer = std::malloc(m_length > 0 ? size_t(m_length) : 1);
    if (!buffer)
        return nullptr;
    int result;
    if (m_positional) {
        result = m_positional->ReadAt(m_start, buffer, uint32_t(m_length));
    } else {
        stoViewLock lock;
        result = m_file && m_file->Seek(m_start, 0) == 0 ? m_file->Read(buffer, uint32_t(m_length)) : -1;
        // The underlying file goes back to the view's position.
        if (m_file && m_file->Seek(int(m_position), 0) != 0)
            result = -1;
    }
    if (result != 0) {
        std::free(buffer);
        return nullptr;
    }
    m_buffer = buffer;
    m_lockCount = 1;
    return m_buffer;
}

void stoViewFile::ReleaseMemoryBuffer()
{
    if (m_lockCount <= 0)
        return;
    // Changes made in the buffer are dropped here; nothing writes them back to the file.
    if (--m_lockCount == 0) {
        std::free(m_buffer);
        m_buffer = nullptr;
    }
}
