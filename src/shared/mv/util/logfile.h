#pragma once
// The log's file sink: one formatted line per record, written and flushed
// under the sink's lock so lines of different threads never interleave.
#include "shared/mv/util/log.h"

#include <cstdio>
#include <pthread.h>
#include <string>

namespace Morvane {

class LogFile : public LogBase {
public:
    // Format flags 349: date and time, host, program, process and thread,
    // place with function, level name.
    LogFile(const char* path, bool append);
    ~LogFile() override;

    void Open() override;
    void Write(const LogRecord& record) override;
    void Close() override;
    void Reopen() override;

    uint32_t GetBytesWritten();
    bool IsOpen();
    void SetEnabled(bool enabled) { m_enabled = enabled; }

private:
    void OpenLocked();
    void CloseLocked();

    pthread_mutex_t m_mutex;
    std::string m_path;
    bool m_append;
    FILE* m_file;
    uint32_t m_bytesWritten;
    bool m_enabled;
};

}  // namespace Morvane
