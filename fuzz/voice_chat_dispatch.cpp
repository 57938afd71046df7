// The voice chat client's message dispatch on any bytes, from either
// carrier: the first byte gives the group size (1 to 8), the second the own
// slot, the third the group mode (bit 0: peer-to-peer) and the ignored slots
// (bits 1 to 7); then records of a carrier byte (bit 0: from a peer), a
// length byte and that many bytes, each handed to HandleMessage. Checked
// after every message: every event names a slot inside the group, a message
// raises no more events than its bytes can carry, and the ignore and peer
// tables keep the group's size.
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/voice/ChatClient.h"

#include <cstdint>
#include <cstdlib>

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

class Counting : public ChatClient {
public:
    void Slot(uint8_t slot)
    {
        ++events;
        Check(slot < size);
    }
    void OnBeginSpeaking(uint8_t slot) override { Slot(slot); }
    void OnEndSpeaking(uint8_t slot, float) override { Slot(slot); }
    void OnPlayerAddedToVoiceGroup(uint32_t, uint32_t, uint8_t slot, uint32_t, uint32_t, const std::string&) override
    {
        Slot(slot);
    }
    void OnPlayerRemovedFromVoiceGroup(uint32_t, uint32_t, uint8_t slot) override { Slot(slot); }
    void OnVoiceGroupListEntry(uint32_t, const uint8_t*, const std::string&) override { ++events; }
    void OnVoiceServerLoginFailed(uint8_t) override { ++events; }
    void OnVoiceServerDisconnected() override { ++events; }
    uint8_t size = 0;
    int events = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    if (size < 3)
        return 0;
    Counting client;
    client.Setup(0, 0, 0, 0, nullptr, 0, 15);
    ChatClientImpl& c = *client.Impl();
    const uint8_t groupSize = uint8_t(data[0] % 8 + 1);
    client.size = groupSize;
    c.groupSize = groupSize;
    c.mySlot = uint8_t(data[1] % groupSize);
    c.groupMode = data[2] & 1 ? 4 : 0;
    c.ignored.assign(groupSize, 0);
    for (uint8_t s = 0; s < groupSize && s < 7; ++s)
        c.ignored[s] = (data[2] >> (s + 1)) & 1;
    c.hasIgnoreTable = true;
    if (c.groupMode == 4)
        c.peerAddresses.assign(groupSize, 0);
    size_t at = 3;
    while (at + 2 <= size) {
        const bool fromPeer = data[at] & 1;
        const size_t length = data[at + 1];
        at += 2;
        const size_t n = length < size - at ? length : size - at;
        msgBuffer message;
        if (n)
            message.Write(data + at, uint32_t(n));
        at += n;
        // Login results are the login target's: a good one starts the audio.
        if (n && data[at - n] == 20 && !fromPeer)
            continue;
        const int before = client.events;
        c.HandleMessage(fromPeer, message);
        // A group list entry takes at least 12 bytes; a login result ends in
        // two events; any other message raises at most two.
        Check(client.events - before <= int(n / 12) + 2);
        if (c.hasIgnoreTable)
            Check(c.ignored.size() == groupSize);
        Check(c.peerAddresses.empty() || c.peerAddresses.size() == c.groupSize);
    }
    return 0;
}
