/*
 * Writes log records to one file that can be opened, closed and reopened while other threads log.
 * Open, Close and Reopen take the mutex and leave the work to OpenLocked and CloseLocked, which
 * expect it to be held. Write formats its text outside the lock and holds it only for the output,
 * so formatting does not block other threads.
 */
#include "shared/mv/util/logfile.h"

#include <cstring>

namespace Morvane {

namespace {

class Locked {
public:
    explicit Locked(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~Locked() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t& m_mutex;
};

}  // namespace

LogFile::LogFile(const char* path, bool append)
    : m_path(path ? path : ""), m_append(append), m_file(nullptr), m_bytesWritten(0), m_enabled(true)
{
    pthread_mutex_init(&m_mutex, nullptr);
    m_formatFlags = LOGFMT_DATETIME | LOGFMT_HOST | LOGFMT_PROGRAM | LOGFMT_PROCESS_THREAD |
                    LOGFMT_PLACE_FUNCTION | LOGFMT_LEVEL;
}

LogFile::~LogFile()
{
    {
        // The inner scope releases the mutex before it is destroyed, as destroying a locked one is
        // undefined. The file is closed here even when the sink is disabled.
        Locked lock(m_mutex);
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }
    pthread_mutex_destroy(&m_mutex);
}

void LogFile::OpenLocked()
{
    if (!m_enabled)
        return;
    if (m_file)
        std::fclose(m_file);
    // A file that cannot be opened leaves the sink without one; writes then do nothing.
    m_file = std::fopen(m_path.c_str(), m_append ? "a" : "w");
    // Counts from this open, so appending to an existing file also starts at 0.
    m_bytesWritten = 0;
}

void LogFile::CloseLocked()
{
    if (!m_enabled || !m_file)
        return;
    std::fclose(m_file);
    m_file = nullptr;
    m_bytesWritten = 0;
}

void LogFile::Open()
{
    Locked lock(m_mutex);
    OpenLocked();
}

void LogFile::Close()
{
    Locked lock(m_mutex);
    CloseLocked();
}

void LogFile::Reopen()
{
    Locked lock(m_mutex);
    // Both steps run under one lock, so no other thread finds the sink without a file between
    // them.
    CloseLocked();
    OpenLocked();
}

uint32_t LogFile::GetBytesWritten()
{
    Locked lock(m_mutex);
    return m_bytesWritten;
}

bool LogFile::IsOpen()
{
    Locked lock(m_mutex);
    return m_file != nullptr;
}

void LogFile::Write(const LogRecord& record)
{
    if (!IsOpen())
        return;
    std::string text;
    text.reserve(256 + std::strlen(record.message));
    FormatLogLine(record, m_formatFlags, text);
    if (m_formatFlags & LOGFMT_SPLIT) {
        text += ":\n  ";
        // Script messages that start with a space keep their indent one step deeper.
        if (record.message[0] == ' ' && (std::strstr(record.file, ".py") || std::strcmp(record.file, "python") == 0))
            text += "  ";
        text += LogLevelName(record.level);
    }
    text += ": ";
    text += record.message;
    if (text.back() != '\n')
        text += '\n';

    Locked lock(m_mutex);
    // Another thread may have closed the file since the IsOpen test, which released the lock.
    if (!m_file)
        return;
    std::fwrite(text.data(), 1, text.size(), m_file);
    std::fflush(m_file);
    m_bytesWritten += static_cast<uint32_t>(text.size());
}

}  // namespace Morvane
