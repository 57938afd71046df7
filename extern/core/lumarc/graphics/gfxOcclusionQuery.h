#pragma once
// One occlusion query: begin and end around proxy geometry, then poll the
// number of visible pixels. Every live query is in one process-wide set so
// that all can be released before a device reset; a query that fails, times
// out or meets a lost device releases itself (status 0). Main thread only.
#include <cstdint>

struct IDirect3DQuery9;

class gfxOcclusionQuery {
public:
    enum Status : int32_t { eUninitialized = 0, eInitialized = 1, eStarted = 2, eSubmitted = 3, eResultReady = 4 };

    gfxOcclusionQuery() = default;
    ~gfxOcclusionQuery() { ReleaseIfInitialized(); }

    // Whether a query exists afterwards.
    bool Initialize();
    void IssueBegin();
    void IssueEnd();
    // The status after trying to fetch the result; the result is valid at 4
    // and keeps the last count while a new query runs (0xFFFFFFFF: none).
    int32_t Poll(bool wait);
    void Release();
    void ReleaseIfInitialized();
    static void ReleaseAll();
    static int LiveCount();
    // The 1 ms pause between the tries of a waiting poll; null sleeps for
    // real (tests pass one that returns at once).
    using SleepFunc = void (*)(int milliseconds);
    static void SetWaitSleep(SleepFunc sleep);

    bool IsInitialized() const { return m_query != nullptr; }
    int32_t GetStatus() const { return m_status; }
    uint32_t GetResult() const { return m_result; }

    gfxOcclusionQuery(const gfxOcclusionQuery&) = delete;
    gfxOcclusionQuery& operator=(const gfxOcclusionQuery&) = delete;

private:
    int32_t m_status = eUninitialized;
    IDirect3DQuery9* m_query = nullptr;
    uint32_t m_result = 0xFFFFFFFFu; // no result yet
};
