/*
 * Lets tests see what the process-wide log hands to its sink. LogTest installs a CaptureSink that
 * reports into the fixture's own SinkEvents, and puts sink, level, channels, suppression and
 * identity back to fixed values before and after each test. ScopedUtc changes the time zone of the
 * whole process while it lives.
 */
#pragma once
// A log sink that keeps every record, and a fixture that leaves the
// process-wide log as it found it.
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// Lives apart from the sink, so that counts and records can still be read once uninstalling has
// deleted the sink.
struct SinkEvents {
    std::mutex mutex;
    std::vector<Morvane::LogRecord> records;
    int opens = 0;
    int closes = 0;
    bool deleted = false;

    std::vector<Morvane::LogRecord> Records()
    {
        // Returning a copy made under the lock lets a caller walk the records while other threads
        // log.
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
};

class CaptureSink : public Morvane::LogBase {
public:
    explicit CaptureSink(SinkEvents& events) : m_events(events) {}
    ~CaptureSink() override { m_events.deleted = true; }
    void Open() override { ++m_events.opens; }
    void Close() override { ++m_events.closes; }
    void Write(const Morvane::LogRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_events.mutex);
        m_events.records.push_back(record);
    }

private:
    SinkEvents& m_events;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A sink left installed would make the InstallLogSink below fail.
        Reset();
        ASSERT_TRUE(Morvane::InstallLogSink(new CaptureSink(events)));
    }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        Morvane::SetRepeatSuppression(false, 3);
        Morvane::SetLogIdentity("", "", 0);
    }
    SinkEvents events;
};

// Local time as UTC for the duration of a test, so stamps format the same anywhere.
class ScopedUtc {
public:
    ScopedUtc()
    {
        const char* tz = std::getenv("TZ");
        m_had = tz != nullptr;
        if (tz)
            m_previous = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~ScopedUtc()
    {
        if (m_had)
            setenv("TZ", m_previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_previous;
};
