// The platform session's incoming path: any sequence of packets (each a
// 2-byte length and its bytes) over an in-memory connection, handled over a
// few passes of a clock that moves on.
#include "fuzz_support.h"
#include "tests/support/vorrak_support.h"
#include "vorrak/net/netSession.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size < 1)
        return 0;
    vortest::FakeClock clock;
    auto* pipe = new vortest::PipeConnection(data[0] & 1 ? 992 : 65531);
    netSession session(pipe);
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        pipe->inbox.emplace_back(data + at + 2, data + at + 2 + n);
        at += 2 + n;
    }
    for (int pass = 0; pass < 4 && session.Process(); ++pass) {
        clock.AdvanceMs(700);
        msgBuffer m;
        uint8_t channel = 0;
        while (session.PopReceived(m, channel)) {
            if (m.GetLength() > netSession::kMaxReassembly)
                std::abort();
        }
        pipe->sent.clear();
    }
    return 0;
}
