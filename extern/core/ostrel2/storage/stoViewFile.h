#pragma once
// One byte range of another stream presented as a stream of its own, so
// readers reach a pack entry without knowing it lives inside a pack. Reads
// and writes are kept inside the range.
#include "ostrel2/storage/stoFile.h"

class stoFileOSFile;
class thrMutex;

class stoViewFile : public stoFile {
public:
    // A shared view over an operating-system file reads at its own offset
    // (positional reads) and never moves the file, so readers on other
    // threads and seeks of the file's owner cannot give it wrong bytes; over
    // any other stream a shared view seeks the stream to its own position
    // before every transfer. A view that is not shared seeks the file to
    // start at once. The file is not owned.
    stoViewFile(bool shared, stoFile* file, int start, int length);
    ~stoViewFile() override;

    int Seek(int offset, int origin) override;
    int Rewind() override;
    int Flush() override;
    bool IsEOF() override;
    // -1 without a transfer when the bytes would cross the view's end.
    int Read(void* buffer, uint32_t count) override;
    int Write(const void* buffer, uint32_t count) override;
    int GetLength() override;
    bool IsOpen() override;
    bool CanRead() override;
    bool CanWrite() override;
    bool IsSeekable() override;
    int Tell() override;
    void* AcquireMemoryBuffer(int* outLength) override;
    void ReleaseMemoryBuffer() override;

    // The one process-wide lock of every view's seek-and-transfer pairs;
    // pack files take it too, so their own seeks never split such a pair.
    static thrMutex& GetMutex();

    stoViewFile(const stoViewFile&) = delete;
    stoViewFile& operator=(const stoViewFile&) = delete;

private:
    int SyncPosition();

    stoFile* m_file;
    // The file when a shared view reads it positionally, else null.
    stoFileOSFile* m_positional;
    int m_length;
    int m_start;
    bool m_shared;
    int64_t m_position;
    void* m_buffer;
    int m_lockCount;
};

// Holds the views' mutex when it exists (threading on).
class stoViewLock {
public:
    stoViewLock();
    ~stoViewLock();
    stoViewLock(const stoViewLock&) = delete;
    stoViewLock& operator=(const stoViewLock&) = delete;

private:
    bool m_locked;
};
