// A voice login result with any fields, then the client's frame steps and
// the rest of the bytes as the server's messages: the first byte is the
// length of the result's fields that follow, then records of a length byte
// and a message (type byte first). Checked: a
// client that is logged in has slots, its own slot among them and no more
// playback streams than slots, and its ignore and peer tables have one entry
// a slot; a refused login leaves it disconnected.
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

void CheckState(const ChatClientImpl& c)
{
    if (c.loggedIn) {
        Check(c.groupSize > 0);
        Check(c.mySlot < c.groupSize);
        Check(c.playbackStreams <= c.groupSize);
    }
    if (c.hasIgnoreTable)
        Check(c.ignored.size() == c.groupSize);
    Check(c.peerAddresses.empty() || c.peerAddresses.size() == c.groupSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    if (size < 2)
        return 0;
    ChatClient client;
    // No sound device: the login gets as far as the audio's start.
    client.Setup(0, 0, 0, 0, nullptr, 0, 15);
    // A peer-to-peer group binds a socket of the system's choosing.
    client.SetPeerEndpoint(INADDR_LOOPBACK, 0);
    ChatClientImpl& c = *client.Impl();
    const size_t loginBytes = data[0] < size - 1 ? data[0] : size - 1;
    msgBuffer login;
    const uint8_t type = 20;
    login.Write(&type, 1);
    login.Write(data + 1, uint32_t(loginBytes));
    c.HandleMessage(false, login);
    if (data[1] != 0)
        Check(!c.loggedIn && !c.connected);
    CheckState(c);
    for (int i = 0; i < 3; ++i) {
        client.Process();
        CheckState(c);
    }
    size_t at = 1 + loginBytes;
    while (at + 1 < size) {
        const size_t length = data[at] < size - at - 1 ? data[at] : size - at - 1;
        msgBuffer message;
        message.Write(data + at + 1, uint32_t(length));
        at += 1 + length;
        if (length && data[at - length] == 20)
            continue;
        c.HandleMessage(false, message);
        client.Process();
        CheckState(c);
    }
    client.Disconnect();
    return 0;
}
