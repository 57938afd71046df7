/*
 * Sends a report to the debug output and then, while a log file is open, writes it there as one
 * styled line, echoed to stdout on request. Setup and Handle take the lock before they call
 * OpenFile, which takes none itself, so a new caller must hold it too. OpenFile compares today's
 * date with that of the open file and switches files when they differ. Handle always answers
 * Continue, so it never asks for an abort.
 */
#include "ostrel2/core/errErrorHandlerLogger.h"

#include "ostrel2/core/corDebugOutput.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

struct errErrorHandlerLogger::Lock {
    std::mutex mutex;
};

namespace {

char* CopyText(const char* text)
{
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

// During construction the virtual GetLocalDate resolves to this class's own version; an override
// first counts at the next Setup or report.
errErrorHandlerLogger::errErrorHandlerLogger(const char* baseName, bool echo, int style, int append)
    : m_echo(echo), m_style(style), m_baseName(nullptr), m_file(nullptr), m_append(append), m_date(-1),
      m_lock(new Lock)
{
    m_fileName[0] = '\0';
    if (baseName) {
        m_baseName = CopyText(baseName);
        OpenFile();
    }
}

errErrorHandlerLogger::~errErrorHandlerLogger()
{
    std::free(m_baseName);
    m_baseName = nullptr;
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    delete m_lock;
    m_lock = nullptr;
}

// A null baseName changes only the options: the open file stays, and append applies from the next
// opening.
void errErrorHandlerLogger::Setup(const char* baseName, bool echo, int style, int append)
{
    std::lock_guard<std::mutex> guard(m_lock->mutex);
    m_echo = echo;
    m_style = style;
    m_append = append;
    if (baseName) {
        std::free(m_baseName);
        m_baseName = CopyText(baseName);
        // A new name means a new file even on the same day.
        m_date = -1;
        OpenFile();
    }
}

void errErrorHandlerLogger::GetLocalDate(int& year, int& month, int& day) const
{
    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
}

void errErrorHandlerLogger::OpenFile()
{
    if (!m_baseName)
        return;
    int year = 0, month = 0, day = 0;
    GetLocalDate(year, month, day);
    // The whole date is compared: the same day of another month or year is a
    // new file.
    const int date = (year * 100 + month) * 100 + day;
    // 7 March 2024 gives 20240307.
    if (date == m_date)
        return;
    char name[512];
    std::snprintf(name, sizeof name, "%s_%4.4d_%2.2d_%2.2d.log", m_baseName, year, month, day);
    FILE* file = std::fopen(name, m_append == 1 ? "a" : "w");
    // On failure the old file and m_date stay as they were, so reports continue in the old file
    // and the next one tries again.
    if (!file) {
        std::perror("Unable to open new log file!");
        return;
    }
    if (m_file)
        std::fclose(m_file);
    m_file = file;
    m_date = date;
    std::memcpy(m_fileName, name, sizeof name);
}

int errErrorHandlerLogger::Handle(const char* file, int line, int level, const char* levelName, const char* message)
{
    corDebugPrintf("%s(%d): [%d] %s: %s\n", file, line, static_cast<int>(gettid()), levelName, message);

    std::lock_guard<std::mutex> guard(m_lock->mutex);
    if (!m_file)
        return corAnswerContinue;
    if (m_baseName)
        OpenFile();

    char text[corMessageBufferSize];
    switch (m_style) {
    case 0:
        std::snprintf(text, sizeof text, "%s(%d) : %s: %s\n", file, line, levelName, message);
        break;
    case 1: {
        const char* name = std::strrchr(file, '\\');
        name = name ? name + 1 : file;
        std::snprintf(text, sizeof text, "%-25.25s(%6d) : %s: %s\n", name, line, levelName, message);
        break;
    }
    default:
        std::snprintf(text, sizeof text, "%s: %s\n", levelName, message);
        break;
    }
    if (m_echo)
        std::fputs(text, stdout);
    std::fputs(text, m_file);
    // The reporting site may raise SIGABRT once the chain has answered, and that would lose text
    // still in the stdio buffer.
    std::fflush(m_file);
    return corAnswerContinue;
}
