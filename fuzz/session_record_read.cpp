// Session record files: any file replays as far as it holds together and
// then ends, without crashing or allocating past the record cap.
#include "fuzz_support.h"

#include "fuzz/client_fuzz_support.h"
#include "shared/mv/clientnet/sessionrecorder.h"
#include "shared/mv/serialize/databuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietClientReports();
    mvfuzz::QuietEngineReports();
    const std::string path = mvfuzz::WriteInputFile("session_record", ".rec", data, size);
    if (path.empty())
        return 0;
    {
        Morvane::SessionRecorder replay;
        if (replay.OpenPlayback(path)) {
            for (int i = 0; i < 100000 && (replay.GetState() == 'R' || replay.GetState() == 'S'); ++i) {
                Morvane::DataBuffer packet;
                std::uint8_t channel = 0;
                replay.TakePacket(packet, channel);
                if (packet.GetLength() > Morvane::SessionRecorder::kMaxRecordedPacket)
                    std::abort();
            }
            replay.ClosePlayback();
        }
    }
    std::remove(path.c_str());
    return 0;
}
