#pragma once
// The client's levels, shared by error reports and the log.

namespace Morvane {

enum Level : int {
    LEVEL_TRACE = 0,
    LEVEL_DEBUG = 1,
    LEVEL_INFO = 2,
    LEVEL_WARNING = 3,
    LEVEL_ERROR = 4,
    LEVEL_ASSERT = 5,
    LEVEL_FATAL = 6,
};

}  // namespace Morvane
