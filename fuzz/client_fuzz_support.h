#pragma once
// What the fuzz targets over the client's shared code share: quiet client
// reports and a standard input that never waits.
#include "shared/mv/util/errorreport.h"

#include <fcntl.h>
#include <unistd.h>

namespace mvfuzz {

// Reports are expected from damaged input: answer "continue", never abort.
inline void QuietClientReports()
{
    class Quiet : public Morvane::ErrorHandler {
    public:
        int Handle(const char*, int, const char*, int, const char*) override { return Morvane::ANSWER_CONTINUE; }
    };
    static Quiet* quiet = [] {
        auto* q = new Quiet;
        Morvane::AddErrorHandler(q);
        return q;
    }();
    (void)quiet;
}

// A configuration's include of the standard input must not wait for a
// terminal.
inline void StandardInputFromDevNull()
{
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
        ::dup2(null, 0);
        if (null != 0)
            ::close(null);
    }
}

} // namespace mvfuzz
