#pragma once
// Installs itself as the engine's report handler for its lifetime and keeps
// every report's level and text, answering "continue" so tests can look at
// what was said instead of stopping.
#include "ostrel2/core/corErrorHandler.h"

#include <string>
#include <vector>

namespace mvtest {

class ReportCapture : public corErrorHandler {
public:
    ReportCapture() { Install(); }
    ~ReportCapture() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        messages.push_back(message);
        levels.push_back(level);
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
    std::vector<std::string> messages;
    std::vector<int> levels;
};

} // namespace mvtest
