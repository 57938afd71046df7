/*
 * Each count is a fresh linear pass over the records captured so far, so its value depends on when
 * in a test it is taken.
 */
#pragma once
// Shared by the partition tests: a log-capturing fixture that counts reports
// by text, and shorthand for keys.
#include "shared/mv/spatial/spatialobject.h"
#include "shared/mv/util/log_capture.h"

#include <cstring>
#include <string>

class SpatialTest : public LogTest {
protected:
    int Logged(const std::string& text)
    {
        int n = 0;
        for (const Morvane::LogRecord& r : events.Records())
            n += text == r.message ? 1 : 0;
        return n;
    }
    int LoggedStartingWith(const std::string& prefix)
    {
        int n = 0;
        // Only the first prefix.size() characters are compared, so the message may run on; an
        // empty prefix matches each record.
        for (const Morvane::LogRecord& r : events.Records())
            n += std::strncmp(r.message, prefix.c_str(), prefix.size()) == 0 ? 1 : 0;
        return n;
    }
    size_t NumLogged() { return events.Records().size(); }
};

inline Morvane::SpatialKey Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return Morvane::SpatialKey(matVector3(x0, y0, z0), matVector3(x1, y1, z1));
}
