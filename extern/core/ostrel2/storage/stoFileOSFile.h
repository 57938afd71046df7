#pragma once
// An operating-system file. Transfers are positional (pread/pwrite at the
// object's own position), so two objects, or a file shared with another
// reader, never disturb each other's position. Paths may use "\" and differ
// in case from the names on disk (compat/crt/path.h).
#include "ostrel2/storage/stoFile.h"

enum {
    stoFileModeRead = 1,
    stoFileModeWrite = 2,
    stoFileModeCreate = 4,
    stoFileModeReadWrite = stoFileModeRead | stoFileModeWrite,
    // Write only, created when missing, truncated.
    stoFileModeCreateWrite = stoFileModeCreate | stoFileModeWrite,
};

class stoFileOSFile : public stoFile {
public:
    stoFileOSFile();
    ~stoFileOSFile() override;

    // Mode 1 read, 2 write (existing file), 3 read and write (existing file),
    // 6 write, created or truncated; mode 0 is refused; any other reads.
    int Open(const char* path, int mode);
    // Replaces the whole file safely, write only, like mode 6. A regular file
    // (or one that does not exist yet) is written as a new temporary file in
    // its directory, which Close renames over it, keeping its owner and
    // mode, only when every write, the flush to disk and the close
    // succeeded; until then the old file is untouched. A symbolic link is
    // followed and the file it names is replaced, so the link stays. A pipe
    // or a device is written in place, and so is a writable file in a
    // directory where no temporary file can be made. A directory is refused.
    int OpenForReplace(const char* path);
    // 0; for a replacing file, -1 when the old file was kept because
    // something failed (the temporary file is removed).
    int Close();
    // A replacement that is destroyed without Close is discarded.

    int Seek(int offset, int origin) override;
    int Rewind() override;
    int Flush() override;
    bool IsEOF() override;
    int Read(void* buffer, uint32_t count) override;
    int Write(const void* buffer, uint32_t count) override;
    int GetLength() override;
    bool IsOpen() override;
    bool CanRead() override;
    bool CanWrite() override;
    bool IsSeekable() override;
    int Tell() override;
    // Exactly count bytes from an absolute offset, without using or moving the
    // position, so threads sharing the descriptor never disturb each other.
    int ReadAt(int64_t offset, void* buffer, uint32_t count) const;
    // Maps the file as it is now for reading: ReadAt then copies from memory
    // within that length, without a system call. For files nobody resizes
    // while they are open (read-only packs); Close unmaps. 0 or -1.
    int MapForReading();
    bool IsMapped() const { return m_map != nullptr; }
    // Reads the whole file from offset 0; the position is left where it was.
    // Counted: each acquire needs one release, the last frees the buffer.
    void* AcquireMemoryBuffer(int* outLength) override;
    void ReleaseMemoryBuffer() override;

    stoFileOSFile(const stoFileOSFile&) = delete;
    stoFileOSFile& operator=(const stoFileOSFile&) = delete;

protected:
    // The bytes written so far reach the disk before anything written later.
    int SyncData();
    // Cuts (or extends) the file to length bytes. 0 or -1.
    int Truncate(int64_t length);

private:
    int OpenDescriptor(const char* path, int mode);
    int OpenReplacing(const char* path, bool report);
    friend int stoReplaceFile(const char* path, const void* data, size_t size);

    int m_mode;
    int m_fd;
    void* m_buffer;
    int m_lockCount;
    int64_t m_position;
    const uint8_t* m_map;
    int64_t m_mapLength;
    // Replacing files: the temporary file, the target, and whether any
    // transfer failed since the open.
    bool m_replacing;
    bool m_failed;
    // Written in place into a pipe or a device: transfers in order.
    bool m_sequential;
    std::string m_tempPath;
    std::string m_targetPath;
};

enum stoReplaceResult { stoReplaceOk = 0, stoReplaceOpenFailed = -1, stoReplaceWriteFailed = -2 };

// Every save of a whole file goes through here: the file at path becomes the
// size bytes, through OpenForReplace, without reports (callers report in
// their own words). A stoReplaceResult.
int stoReplaceFile(const char* path, const void* data, size_t size);
