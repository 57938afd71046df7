#include "shared/mv/util/errorreport.h"

#include "compat/win32/processexit.h"
#include "ostrel2/core/corDebugOutput.h"

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Morvane {

namespace {

const char* LevelName(int level)
{
    static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "ASSERT", "FATAL"};
    return level >= 0 && level <= LEVEL_FATAL ? kNames[level] : "none";
}

std::vector<ErrorHandler*>& Chain()
{
    // Never destroyed, so handlers with static lifetime may still report.
    static auto* chain = new std::vector<ErrorHandler*>;
    return *chain;
}

}  // namespace

struct ErrorHandler::SuppressionSet {
    struct Place {
        const char* file;
        int line;
        bool operator==(const Place& other) const { return file == other.file && line == other.line; }
    };
    struct PlaceHash {
        size_t operator()(const Place& p) const
        {
            return std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(p.file) * 31u + static_cast<unsigned>(p.line));
        }
    };
    std::mutex mutex;
    std::unordered_set<Place, PlaceHash> places{100};
};

ErrorHandler::ErrorHandler(int threshold, bool withSuppression)
    : m_threshold(threshold < LEVEL_WARNING ? LEVEL_WARNING : threshold),
      m_suppressed(withSuppression ? new SuppressionSet : nullptr)
{
}

ErrorHandler::~ErrorHandler()
{
    delete m_suppressed;
}

bool ErrorHandler::IsSuppressed(const char* file, int line) const
{
    if (!m_suppressed)
        return false;
    std::lock_guard<std::mutex> lock(m_suppressed->mutex);
    return m_suppressed->places.count({file, line}) != 0;
}

void ErrorHandler::Suppress(const char* file, int line)
{
    if (!m_suppressed)
        return;
    std::lock_guard<std::mutex> lock(m_suppressed->mutex);
    m_suppressed->places.insert({file, line});
}

void AddErrorHandler(ErrorHandler* handler)
{
    if (handler)
        Chain().push_back(handler);
}

void RemoveErrorHandler(ErrorHandler* handler)
{
    auto& chain = Chain();
    for (auto it = chain.begin(); it != chain.end();)
        it = *it == handler ? chain.erase(it) : it + 1;
}

int ErrorHandlerCount()
{
    return static_cast<int>(Chain().size());
}

ErrorHandler* GetErrorHandler(int index)
{
    auto& chain = Chain();
    return index >= 0 && index < static_cast<int>(chain.size()) ? chain[index] : nullptr;
}

int ReportError(const char* file, int line, const char* function, int level, const char* message)
{
    if (level < LEVEL_WARNING)
        return ANSWER_NONE;
    if (!file)
        file = "???";
    if (!function)
        function = "???";
    if (!message)
        message = "???";

    auto& chain = Chain();
    if (chain.empty()) {
        if (level > LEVEL_FATAL)
            return ANSWER_IGNORE;
        DebugPrintf("%s(%d): [%s] %s: %s\n", file, line, function, LevelName(level), message);
        return level >= LEVEL_ASSERT ? ANSWER_ABORT : ANSWER_CONTINUE;
    }

    int result = ANSWER_NONE;
    for (ErrorHandler* handler : chain) {
        int answer;
        if (level < handler->GetThreshold())
            answer = ANSWER_NONE;
        else if (handler->IsSuppressed(file, line))
            answer = ANSWER_IGNORE;
        else {
            answer = handler->Handle(file, line, function, level, message);
            if (answer == ANSWER_IGNORE)
                handler->Suppress(file, line);
        }
        if (answer > result)
            result = answer;
    }
    return result;
}

int ReportErrorOrAbort(int level, const char* function, const char* message, const char* file, int line)
{
    if (level < LEVEL_WARNING)
        return level;
    int answer = ReportError(file, line, function, level, message);
    // The C run time's abort on Windows: SIGABRT, then exit code 3.
    if (answer == ANSWER_BREAK || answer == ANSWER_ABORT)
        AbortProcessWithExitCode();
    return answer;
}

}  // namespace Morvane
