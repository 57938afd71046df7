#pragma once
// Assets that stand for a plain file found through the search paths: an
// open read-only descriptor, or the file's full path. Neither reads anything
// through its block.
#include "lumarc/assets/assHandle.h"

#include <string>

class assBaseOSFileHandle : public assBase {
public:
    explicit assBaseOSFileHandle(bool loaderThread = false) : assBase(loaderThread) {}
    int Read(stoFile*, const assId&, assContextBase*) override { return 0; }
};

class assOSFileHandle : public assBaseOSFileHandle {
public:
    assOSFileHandle() : assBaseOSFileHandle(true) {}
    ~assOSFileHandle() override;
    // 0 with the file open for reading, or -1. The id is referenced only
    // during the call.
    int Open(const assId& id);
    // The descriptor, -1 while closed.
    int GetHandle() const { return m_handle; }
    void Close();

private:
    int m_handle = -1;
    assHandle<assBaseOSFileHandle> m_asset;
};

class assOSFilePath : public assBaseOSFileHandle {
public:
    // 0 with the full path stored, or -1.
    int Set(const assId& id);
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
    assHandle<assBaseOSFileHandle> m_asset;
};
