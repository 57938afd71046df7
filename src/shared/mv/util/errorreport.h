#pragma once
// The client's error entry point and the base of its handlers. A report goes
// to every installed handler whose threshold it reaches; the strongest answer
// decides whether the caller continues, aborts or never hears of that source
// place again.
#include "shared/mv/util/loglevel.h"
#include "ostrel2/core/corErrorHandler.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

struct HWND__;

namespace Morvane {

// Answers to a client report; the largest wins.
enum ErrorAnswer : int {
    ANSWER_NONE = 0,      // no handler acted
    ANSWER_CONTINUE = 1,
    ANSWER_BREAK = 2,
    ANSWER_ABORT = 3,
    ANSWER_IGNORE = 4,    // suppress this file and line from now on
};

// Levels below WARNING answer 0 at once. A missing file, function or message
// is shown as "???".
int ReportError(const char* file, int line, const char* function, int level, const char* message);

// Levels below WARNING come back unchanged without a report; otherwise reports
// and, when the answer is 2 or 3, aborts as the Windows C run time does
// (SIGABRT, then exit code 3).
int ReportErrorOrAbort(int level, const char* function, const char* message, const char* file, int line);

class ErrorHandler {
public:
    // A threshold below WARNING becomes WARNING.
    explicit ErrorHandler(int threshold = LEVEL_WARNING, bool withSuppression = false);
    virtual ~ErrorHandler();

    virtual int Handle(const char* file, int line, const char* function, int level, const char* message) = 0;

    int GetThreshold() const { return m_threshold; }
    bool HasSuppression() const { return m_suppressed != nullptr; }
    // Places are compared by the identity of the file text (each site passes
    // its own static text) and the line.
    bool IsSuppressed(const char* file, int line) const;
    void Suppress(const char* file, int line);

    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;

private:
    struct SuppressionSet;
    int m_threshold;
    SuppressionSet* m_suppressed;
};

// The process-wide client handler chain, in order. Its owner fills it at
// start-up and empties it at shutdown, while no other thread reports; the
// chain does not own the handlers.
void AddErrorHandler(ErrorHandler* handler);
void RemoveErrorHandler(ErrorHandler* handler);
int ErrorHandlerCount();
ErrorHandler* GetErrorHandler(int index);

// The same file text at the same address for the rest of the run: places
// named by texts the caller does not keep (script reports) must be interned
// before they are reported, since suppression compares file texts by identity.
const char* InternSourceFile(const char* file);

// Writes "%s(%d) : %s: %s\n" (file, line, level name, message) to the
// debugger output; answers 1.
class ErrorHandlerLog : public ErrorHandler {
public:
    explicit ErrorHandlerLog(int threshold = LEVEL_WARNING);
    int Handle(const char* file, int line, const char* function, int level, const char* message) override;
};

// The crash dialog: shows the report (with its place when the line is
// positive) in dialog 102; answers 0 for ASSERT, else 1.
class ErrorHandlerDialog : public ErrorHandler {
public:
    ErrorHandlerDialog(int threshold, void* instance);
    int Handle(const char* file, int line, const char* function, int level, const char* message) override;
    // The text the dialog shows for a report.
    static void FormatReport(const char* file, int line, const char* message, char* out, unsigned size);
    // The dialog's procedure: a left-button release on a link of the
    // introduction box opens the support site.
    static intptr_t DialogProc(HWND__* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

private:
    void* m_instance;
};

// The assertion box: Abort 3, Retry 2, Ignore then Yes 4 (the place is
// suppressed) or No 1. Other levels answer 0.
class DebugAssert : public ErrorHandler {
public:
    explicit DebugAssert(int threshold = LEVEL_ASSERT);
    int Handle(const char* file, int line, const char* function, int level, const char* message) override;
};

// Answers 3 from ASSERT up, so the aborting callers end the process after
// the handlers before it have shown their boxes.
class ErrorHandlerExit : public ErrorHandler {
public:
    explicit ErrorHandlerExit(int threshold = LEVEL_ASSERT);
    int Handle(const char* file, int line, const char* function, int level, const char* message) override;
};

// The error file: client and engine reports as "%s(%d) : %s" lines, a run
// of identical lines folded into one "[last message repeated %u times]".
// One place in the code (file and line) writes at most
// kReportsPerPlaceAndMinute lines in a minute from its first; the lines it
// makes beyond that are left out, and their count is written as one
// "[last message repeated %u times]" line when that minute ends (at the next
// report from anywhere) or the file closes: a peer's varying texts cannot
// fill the disk.
class GameErrorHandler : public ErrorHandler {
public:
    static constexpr unsigned kReportsPerPlaceAndMinute = 100;
    static constexpr std::int64_t kPlaceWindowMilliseconds = 60000;

    GameErrorHandler(int threshold, const char* path, bool append);
    // Writes the pending repeat line, closes the file and leaves the engine chain.
    ~GameErrorHandler() override;
    int Handle(const char* file, int line, const char* function, int level, const char* message) override;
    virtual void Open();
    // Writes the pending repeat line first, so the last count is never lost.
    virtual void Close();
    // The side that takes part in the engine's chain.
    corErrorHandler& EngineSide() { return m_engine; }
    // Milliseconds of a monotonic clock (the steady clock unless set).
    using ClockSource = std::int64_t (*)();
    void SetClock(ClockSource clock) { m_clock = clock; }

private:
    class EngineHandler : public corErrorHandler {
    public:
        explicit EngineHandler(GameErrorHandler& owner) : m_owner(owner) {}
        int Handle(const char* file, int line, int level, const char* levelName, const char* message) override;

    private:
        GameErrorHandler& m_owner;
    };
    struct Place {
        std::int64_t windowStart = 0;
        unsigned written = 0, leftOut = 0;
    };
    void Fold(const char* file, int line, const std::string& text);
    void WriteLine(const std::string& line);
    void FlushRepeatsLocked();
    // Writes the counts of the places whose minute has ended (every place's
    // when closing) and forgets those places.
    void EndPlaceWindowsLocked(std::int64_t now, bool all);
    std::int64_t NowMilliseconds() const;

    std::recursive_mutex m_mutex;
    std::string m_path;
    bool m_append;
    FILE* m_file = nullptr;
    std::string m_lastLine;
    unsigned m_repeats = 0;
    EngineHandler m_engine;
    ClockSource m_clock = nullptr;
    // Bounded by the report sites of the program.
    std::map<std::pair<std::string, int>, Place> m_places;
};

// The support web site the crash dialog's link opens. Only a plain http or
// https address (host, optional port, path of visible characters) is ever
// handed to the desktop's browser.
bool IsPlainWebAddress(const char* address);
void SetSupportSiteAddress(const char* address);
std::string SupportSiteAddress();
// True when the browser was started.
bool OpenSupportSite();

// Installs the fatal-signal report for SIGSEGV, SIGBUS, SIGILL and SIGFPE
// (once). After the report the signal goes on to the action installed before.
// The report runs on an alternate stack, which the calling thread gets here:
// a stack overflow of that thread is reported too.
void InstallFatalSignalReport();

}  // namespace Morvane
