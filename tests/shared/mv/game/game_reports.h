/*
 * Registers itself with the error reporting on construction and takes itself off on destruction,
 * so a report is caught only while the object exists. Handle appends to three parallel vectors, so
 * one index names the same report in each until Clear empties them.
 */
#pragma once
// Keeps the game code's reports (function and text) for the test's lifetime,
// answering "continue".
#include "shared/mv/util/errorreport.h"

#include <string>
#include <vector>

namespace mvtest {

class GameReports : public Morvane::ErrorHandler {
public:
    GameReports() : Morvane::ErrorHandler(Morvane::LEVEL_WARNING) { Morvane::AddErrorHandler(this); }
    ~GameReports() override { Morvane::RemoveErrorHandler(this); }
    int Handle(const char*, int, const char* function, int level, const char* message) override
    {
        // Null becomes an empty string, as std::string cannot be built from null.
        functions.push_back(function ? function : "");
        messages.push_back(message ? message : "");
        levels.push_back(level);
        return Morvane::ANSWER_CONTINUE;
    }
    void Clear()
    {
        functions.clear();
        messages.clear();
        levels.clear();
    }
    std::vector<std::string> functions, messages;
    std::vector<int> levels;
};

}  // namespace mvtest
