/*
 * The clock is a function-local static, so static initialisers in other files can already call
 * Get().
 */
#include "client/mv/gameclient/frameclock.h"

namespace Morvane {

FrameClock& FrameClock::Get()
{
    static FrameClock clock;
    return clock;
}

} // namespace Morvane
