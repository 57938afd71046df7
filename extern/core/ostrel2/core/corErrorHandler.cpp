/*
 * Collects error reports, asks the installed handlers about them and turns their answers into one
 * result. The formatting entry points build the message and pass it to corReportError, which walks
 * the handler list or, when that is empty, uses the default report to stderr, the debugger and a
 * message box. Its callers end the process when the result is corAnswerAbort. Handlers join the
 * shared list through Install and leave it through Uninstall, which the destructor calls if
 * needed.
 */
#include "ostrel2/core/corErrorHandler.h"

#include "ostrel2/core/corDebugOutput.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/processexit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by level, so the order must follow the level values: 0 gives DEBUG, 5 gives FATAL, and 6
// is out of range.
const char* const kLevelNames[] = {
    "DEBUG", "INFO", "WARNING", "ERROR", "ASSERTION FAILED", "FATAL",
};

void VFormatMessage(char* buffer, const char* format, va_list args)
{
    // vsnprintf cuts at the buffer's end and terminates.
    if (std::vsnprintf(buffer, corMessageBufferSize, format, args) < 0)
        buffer[0] = '\0';
}

}  // namespace

const char* corErrorLevelName(int level)
{
    if (level < 0 || level >= static_cast<int>(sizeof kLevelNames / sizeof kLevelNames[0]))
        return "UNKNOWN";
    return kLevelNames[level];
}

// The size is not passed in: the buffer must hold corMessageBufferSize characters.
char* corFormatMessage(char* buffer, const char* format, ...)
{
    if (!format) {
        buffer[0] = '\0';
        return buffer;
    }
    va_list args;
    va_start(args, format);
    VFormatMessage(buffer, format, args);
    va_end(args);
    return buffer;
}

int corDefaultErrorReport(const char* file, int line, int level, const char* levelName, const char* message)
{
    char text[corMessageBufferSize];
    std::snprintf(text, sizeof text, "%s - %s(%d) : %s", levelName, file, line, message);
    std::fputs(text, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    corDebugPrintf("%s(%d) : %s: %s\n", file, line, levelName, message);
    // Levels below error are only written out; the box is kept for errors and worse.
    if (level < corLevelError)
        return corAnswerContinue;
    // Headless runs take the box's default answer without blocking.
    int pressed = MessageBoxA(nullptr, text, "Program error", MB_OKCANCEL);
    return pressed == IDCANCEL ? corAnswerBreak : corAnswerContinue;
}

int corReportError(const char* file, int line, int level, const char* message)
{
    const char* levelName = corErrorLevelName(level);
    if (!file)
        file = "";
    if (!message)
        message = "";
    corErrorHandler::List& chain = corErrorHandler::GetHandlerList();
    int answer = corAnswerNone;
    // The default stands in only for an empty list. If handlers exist but all ask for a higher
    // level, the answer stays corAnswerNone.
    if (chain.Count() == 0)
        answer = corDefaultErrorReport(file, line, level, levelName, message);
    // Every handler of sufficient level is asked; the largest answer wins.
    for (int i = 0; i < chain.Count(); ++i) {
        corErrorHandler* handler = chain.At(i);
        if (handler->GetLevel() > level)
            continue;
        int handled = handler->Handle(file, line, level, levelName, message);
        if (handled > answer)
            answer = handled;
    }
    // Checked before the level, so a handler's break on an assertion is returned as it is, while a
    // lesser answer to an assertion or fatal report becomes an abort.
    if (answer >= corAnswerBreak)
        return answer;
    if (level == corLevelAssertionFailed || level == corLevelFatal)
        return corAnswerAbort;
    return answer;
}

int corReportErrorOrAbort(const char* file, int line, int level, const char* message)
{
    int answer = corReportError(file, line, level, message);
    if (answer == corAnswerAbort)
        AbortProcessWithExitCode();
    return answer;
}

int corReportFormatted(const char* file, int line, int level, const char* format, ...)
{
    char* message = static_cast<char*>(std::malloc(corMessageBufferSize));
    // Without a buffer the raw format is reported, its placeholders unexpanded.
    if (!message)
        return corReportErrorOrAbort(file, line, level, format ? format : "");
    message[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        VFormatMessage(message, format, args);
        va_end(args);
    }
    int answer = corReportError(file, line, level, message);
    std::free(message);
    if (answer == corAnswerAbort)
        AbortProcessWithExitCode();
    return answer;
}

// ---------------------------------------------------------------------------

bool corErrorHandler::List::Contains(const corErrorHandler* handler) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_items[i] == handler)
            return true;
    return false;
}

void corErrorHandler::List::Append(corErrorHandler* handler)
{
    if (m_count == m_capacity) {
        // Capacity goes 8, 16, 32. The new block passes through a local, so a failed realloc keeps
        // the old list intact.
        int capacity = m_capacity ? m_capacity * 2 : 8;
        auto** items = static_cast<corErrorHandler**>(std::realloc(m_items, sizeof(*m_items) * capacity));
        if (!items)
            return;
        m_items = items;
        m_capacity = capacity;
    }
    m_items[m_count++] = handler;
}

void corErrorHandler::List::RemoveAll(const corErrorHandler* handler)
{
    // Compacts in place and keeps the order: removing A from A, B, A, C leaves B, C with a count
    // of 2 and the capacity unchanged.
    int kept = 0;
    for (int i = 0; i < m_count; ++i)
        if (m_items[i] != handler)
            m_items[kept++] = m_items[i];
    m_count = kept;
}

corErrorHandler::corErrorHandler() : m_level(0), m_installed(false) {}

corErrorHandler::~corErrorHandler()
{
    if (m_installed)
        Uninstall();
}

corErrorHandler::List& corErrorHandler::GetHandlerList()
{
    // Never destroyed: handlers with static lifetime may uninstall after
    // other statics are gone.
    static List* chain = new List;
    return *chain;
}

void corErrorHandler::Install()
{
    GetHandlerList().Append(this);
    m_installed = true;
    OnInstall();
}

int corErrorHandler::Uninstall()
{
    if (!m_installed)
        return COR_REPORT_AT("core/corErrorHandler", 85, corLevelError, "Attempt to remove non-installed handler");
    // Runs while the handler is still listed, so a report made from here can still reach it.
    OnUninstall();
    GetHandlerList().RemoveAll(this);
    m_installed = false;
    return corAnswerNone;
}

void corErrorHandler::SetLevel(int level)
{
    // Stored first, so OnLevelChanged already sees the new level.
    m_level = level;
    OnLevelChanged();
}
