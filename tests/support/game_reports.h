#pragma once
// Installs itself as a game-code report handler for its lifetime and keeps
// every report (where, level and text), answering "continue" so tests can
// look at what was said instead of stopping. The engine's reports go through
// report_capture.h instead.
#include "shared/mv/util/errorreport.h"

#include <string>
#include <vector>

namespace mvtest {

struct GameReport {
    std::string file;
    int line;
    std::string function;
    int level;
    std::string message;
};

class GameReports : public Morvane::ErrorHandler {
public:
    GameReports() : Morvane::ErrorHandler(Morvane::LEVEL_WARNING, false) { Morvane::AddErrorHandler(this); }
    ~GameReports() override { Morvane::RemoveErrorHandler(this); }
    int Handle(const char* file, int line, const char* function, int level, const char* message) override
    {
        list.push_back({file ? file : "", line, function ? function : "", level, message ? message : ""});
        return Morvane::ANSWER_CONTINUE;
    }
    void Clear() { list.clear(); }
    bool Empty() const { return list.empty(); }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const GameReport& r : list)
            out.push_back(r.message);
        return out;
    }
    // "LEVEL function: message" a report.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const GameReport& r : list)
            out.push_back(std::to_string(r.level) + " " + r.function + ": " + r.message);
        return out;
    }
    // Lines(), then forgotten.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out = Lines();
        list.clear();
        return out;
    }
    // The first report made at `line`, or null.
    const GameReport* At(int line) const
    {
        for (const GameReport& r : list)
            if (r.line == line)
                return &r;
        return nullptr;
    }
    std::vector<GameReport> list;
};

}  // namespace mvtest
