#pragma once
// Installs itself as the engine's report handler for its lifetime and keeps
// every report's level and text (and, whole, in `reports` with its source and
// line), answering "continue" so tests can look at what was said instead of
// stopping.
#include "ostrel2/core/corErrorHandler.h"

#include <string>
#include <vector>

namespace mvtest {

class ReportCapture : public corErrorHandler {
public:
    struct Report {
        std::string file;
        int line;
        int level;
        std::string message;
    };
    ReportCapture() { Install(); }
    ~ReportCapture() override { Uninstall(); }
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        messages.push_back(message);
        levels.push_back(level);
        reports.push_back({file ? file : "", line, level, message ? message : ""});
        return corAnswerContinue;
    }
    // Whether any report holds `text`.
    bool Saw(const std::string& text) const
    {
        for (const auto& m : messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The first report whose text is `text`, or null.
    const Report* Find(const std::string& text) const
    {
        for (const Report& r : reports)
            if (r.message == text)
                return &r;
        return nullptr;
    }
    std::vector<std::string> messages;
    std::vector<int> levels;
    std::vector<Report> reports;
};

} // namespace mvtest
