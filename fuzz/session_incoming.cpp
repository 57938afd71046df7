// Session packets from the peer (headers, bundles, fragments, sequence
// numbers) through a connection that hands over the input's packets:
// nothing crashes, hangs or grows without bound.
#include "fuzz/client_fuzz_support.h"
#include "shared/mv/net/connection.h"
#include "shared/mv/net/netsession.h"
#include "shared/mv/serialize/databuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

// Hands out the packets it was given; what the session sends is dropped.
class Feed : public Morvane::BaseConnection {
public:
    // Filled before the session exists and then only taken from the front, so packets arrive in
    // input order.
    std::deque<std::vector<std::uint8_t>> packets;
    std::uint32_t maxPacket = 480;
    // Reports success with a zero status, so to the session every send looks accepted.
    bool Send(Morvane::DataBuffer&, std::uint32_t& status) override
    {
        status = 0;
        return true;
    }
    bool Receive(Morvane::DataBuffer& message) override
    {
        // False here means nothing is waiting, not a closed link: Process and IsConnected still
        // return true.
        if (packets.empty())
            return false;
        // An empty packet still counts as received; only the copy is skipped.
        message.Allocate(packets.front().size());
        if (!packets.front().empty())
            message.Write(packets.front().data(), static_cast<std::uint32_t>(packets.front().size()));
        packets.pop_front();
        return true;
    }
    bool Process() override { return true; }
    bool Close() override { return true; }
    bool Open(const Morvane::SocketAddress&, const Morvane::SocketAddress&) override { return true; }
    bool IsConnected() const override { return true; }
    Morvane::SocketAddress GetRemoteAddress() const override { return {}; }
    Morvane::SocketAddress GetLocalAddress() const override { return {}; }
    void SetEncryptor(Morvane::Encryptor*, bool) override {}
    void SetKeyExchanger(Morvane::KeyExchanger*, bool) override {}
    bool IsBuffered() const override { return false; }
    std::uint32_t PendingOutput() const override { return 0; }
    void SetSocketBufferSize(int) override {}
    std::uint32_t GetMaxPacketSize() const override { return maxPacket; }
    Morvane::NetSocket* GetSocket() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietClientReports();
    if (size < 1)
        return 0;
    auto* feed = new Feed;
    feed->maxPacket = (data[0] & 1) ? 65531 : 480;
    // Packets: a 2-byte little-endian length, then that many bytes.
    std::size_t at = 1;
    while (at + 2 <= size) {
        // Low byte first: 0x03 then 0x01 gives 3 | 1 << 8 = 259, as the shift binds before the or.
        const std::size_t n = data[at] | data[at + 1] << 8;
        at += 2;
        // A length running past the input is cut to what is left: with size 10, at 3 and n 50,
        // take is 7. The loop condition keeps at no larger than size, so the subtraction cannot
        // wrap.
        const std::size_t take = n < size - at ? n : size - at;
        feed->packets.emplace_back(data + at, data + at + take);
        at += take;
    }
    Morvane::NetSession session(feed);
    std::int64_t now = 1000000;
    // The pass limit ends the loop even if the session stays open. The clock is simulated,
    // stepping from 1000000 to 2890000 on the 64th pass.
    for (int pass = 0; pass < 64 && session.IsOpen(); ++pass) {
        session.Process(now, true);
        now += 30000;
        Morvane::DataBuffer out;
        std::uint8_t channel = 0;
        // Drained on each pass, so every message popped is measured against the reassembly limit.
        while (session.PopReceived(out, channel)) {
            if (out.GetLength() > Morvane::NetSession::kMaxReassembly)
                std::abort();
        }
    }
    return 0;
}
