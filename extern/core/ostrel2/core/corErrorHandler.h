#pragma once
// The engine's single error entry point and its chain of installable handlers.
// A failing site formats its message, reports it with its source and level and
// carries on unless the answer is "abort". Sites name their source by module
// folder and file without extension ("core/corErrorHandler").

// Report levels; their names appear verbatim in every report text.
enum corErrorLevel : int {
    corLevelDebug = 0,
    corLevelInfo = 1,
    corLevelWarning = 2,
    corLevelError = 3,
    corLevelAssertionFailed = 4,
    corLevelFatal = 5,
};

// Answers to a report; the strongest (largest) answer of the chain wins.
enum corErrorAnswer : int {
    corAnswerNone = 0,      // no handler took a position; continue
    corAnswerContinue = 1,
    corAnswerBreak = 2,     // Cancel in the default box; the caller continues
    corAnswerAbort = 3,     // the reporting site raises SIGABRT and exits with code 3
};

enum { corMessageBufferSize = 1024 };

// The level's name ("DEBUG" ... "FATAL"); "UNKNOWN" outside the table.
const char* corErrorLevelName(int level);

// Routes one already formatted report to the handler chain, or to the default
// report when the chain is empty.
int corReportError(const char* file, int line, int level, const char* message);

// corReportError, then on the abort answer raises SIGABRT and ends the process
// with exit code 3; returns every other answer.
int corReportErrorOrAbort(const char* file, int line, int level, const char* message);

// Formats into a corMessageBufferSize-byte buffer, cut to 1023 characters and
// always terminated; returns the buffer.
char* corFormatMessage(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What a report does when no handler is installed: prints it and, from ERROR up,
// asks with an OK/Cancel box. Returns 1 (OK or no box) or 2 (Cancel).
int corDefaultErrorReport(const char* file, int line, int level, const char* levelName, const char* message);

// The body of the report macro: formats, reports, aborts on answer 3.
int corReportFormatted(const char* file, int line, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Report from the current line: COR_REPORT("storage/stoChunk", corLevelError, "Bad tag %d", tag).
#define COR_REPORT(source, level, ...) ::corReportFormatted((source), __LINE__, (level), __VA_ARGS__)
// Report with an explicit source line.
#define COR_REPORT_AT(source, line, level, ...) ::corReportFormatted((source), (line), (level), __VA_ARGS__)

class corErrorHandler {
public:
    class List;   // the process-wide chain, in installation order

    corErrorHandler();
    virtual ~corErrorHandler();

    virtual int Handle(const char* file, int line, int level, const char* levelName, const char* message) = 0;
    virtual void OnInstall() {}
    virtual void OnUninstall() {}
    virtual void OnLevelChanged() {}

    // Appends to the end of the chain (no test for a second installation).
    void Install();
    // Removes every occurrence from the chain; reports an ERROR when not installed.
    int Uninstall();

    void SetLevel(int level);
    int GetLevel() const { return m_level; }
    bool IsInstalled() const { return m_installed; }

    static List& GetHandlerList();

    corErrorHandler(const corErrorHandler&) = delete;
    corErrorHandler& operator=(const corErrorHandler&) = delete;

private:
    int m_level;
    bool m_installed;
};

// The chain: a plain array of handler pointers. The chain takes no lock;
// handlers are installed and removed only while no other thread reports.
class corErrorHandler::List {
public:
    int Count() const { return m_count; }
    corErrorHandler* At(int index) const { return m_items[index]; }
    bool Contains(const corErrorHandler* handler) const;

private:
    friend class corErrorHandler;
    void Append(corErrorHandler* handler);
    void RemoveAll(const corErrorHandler* handler);

    corErrorHandler** m_items = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};
