#pragma once
// An error handler that appends reports to a log file named after the current
// date ("<base>_YYYY_MM_DD.log"), rolling over at the first report of a new day.
#include "ostrel2/core/corErrorHandler.h"

#include <cstdio>

class errErrorHandlerLogger : public corErrorHandler {
public:
    // style 0 "file(line) : LEVEL: message", 1 the same with the file name cut
    // to 25 columns, 2 "LEVEL: message". append 1 appends, anything else truncates.
    errErrorHandlerLogger(const char* baseName = nullptr, bool echo = false, int style = 0, int append = 1);
    ~errErrorHandlerLogger() override;

    void Setup(const char* baseName, bool echo, int style, int append);

    int Handle(const char* file, int line, int level, const char* levelName, const char* message) override;

    const char* GetFileName() const { return m_fileName; }
    bool HasFile() const { return m_file != nullptr; }

protected:
    // The local date; a seam for tests that need a given day.
    virtual void GetLocalDate(int& year, int& month, int& day) const;

private:
    struct Lock;
    void OpenFile();

    bool m_echo;
    int m_style;
    char* m_baseName;
    FILE* m_file;
    int m_append;
    int m_date; // of the open file as YYYYMMDD, -1 for none
    char m_fileName[512];
    // Rollover closes the file another thread may be writing; the open-and-write
    // sequence runs under this lock.
    Lock* m_lock;
};
