// The client program turns threading on before anything starts a thread,
// and so does this test program, before any case runs: a game client's
// asset manager starts its loader thread as it is made, and a loader started
// with threading off spins on locks that do nothing. A case that made its
// client first and turned threading on after (in a process of its own, where
// no earlier case had) could catch that loader between a lock that did
// nothing and a wait that did, on a condition it never held the lock of: the
// stop at the client's end was missed and its join waited for ever.
#include "ostrel2/thread/thrThreading.h"

namespace {

const bool g_threadingOn = [] {
    thrEnableThreading();
    return true;
}();

}  // namespace
