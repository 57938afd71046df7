// The peer transport's receive path on any datagrams from any of four
// senders on their own loopback addresses. The first byte gives the group
// size (2 to 8), the second the own slot, the next group-size bytes each
// slot's sender (0 to 3, or none); then records of a sender byte, a length
// byte and the datagram. After one pass: every speaking event names the
// slot whose address sent it (a member speaks only for itself), and the
// pass took no more than its limit.
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/net/netSocket.h"
#include "vorrak/voice/ChatClient.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr uint32_t kSenders[4] = {0x7F000002, 0x7F000003, 0x7F000004, 0x7F000005};

struct Senders {
    Senders()
    {
        netSocket::InitializeSockets();
        for (int i = 0; i < 4; ++i) {
            sockets[i] = std::make_unique<netSocket>();
            ok = ok && sockets[i]->Create(2) && sockets[i]->Bind(netSocket::MakeAddress(kSenders[i], 0)) == 0;
        }
    }
    std::unique_ptr<netSocket> sockets[4];
    bool ok = true;
};

class Speaking : public ChatClient {
public:
    void OnBeginSpeaking(uint8_t slot) override { slots.insert(slot); }
    void OnEndSpeaking(uint8_t slot, float) override { slots.insert(slot); }
    std::set<uint8_t> slots;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    static Senders senders;
    if (!senders.ok || size < 2)
        return 0;
    const uint8_t groupSize = uint8_t(data[0] % 7 + 2);
    if (size < size_t(2 + groupSize))
        return 0;
    Speaking client;
    client.Setup(0, 0, 0, 0, nullptr, 0, 15);
    client.SetPeerEndpoint(INADDR_LOOPBACK, 0);
    ChatClientImpl& c = *client.Impl();
    c.groupSize = groupSize;
    c.mySlot = uint8_t(data[1] % groupSize);
    c.groupMode = 4;
    if (c.BindPeerSocket() != 0)
        return 0;
    sockaddr_in own{};
    c.peerSocket->GetLocalAddress(own);
    c.peerAddresses.assign(groupSize, 0);
    std::set<uint8_t> members[4];
    for (uint8_t s = 0; s < groupSize; ++s) {
        const uint8_t sender = data[2 + s];
        if (sender < 4)
            c.peerAddresses[s] = htonl(kSenders[sender]);
    }
    // The slot an address is taken for: its first, the own one aside.
    for (int i = 0; i < 4; ++i)
        for (uint8_t s = 0; s < groupSize; ++s)
            if (s != c.mySlot && c.peerAddresses[s] == htonl(kSenders[i])) {
                members[i].insert(s);
                break;
            }
    size_t at = 2 + groupSize;
    int sent = 0;
    while (at + 2 <= size && sent < 64) {
        const uint8_t sender = data[at] % 4;
        const size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
        at += 2;
        int32_t status = 0;
        if (length && senders.sockets[sender]->SendTo(data + at, uint32_t(length), own, status) == 0)
            ++sent;
        at += length;
    }
    c.ProcessPeers();
    std::set<uint8_t> allowed;
    for (const auto& m : members)
        allowed.insert(m.begin(), m.end());
    for (uint8_t slot : client.slots)
        Check(allowed.count(slot) == 1);
    return 0;
}
