// Platform messages from any bytes: the first byte picks the router and the
// type, the rest is the body. Every message reads without failing and writes
// itself back.
#include "fuzz_support.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "vorrak/msg/msgBuffer.h"
#include "vorrak/msg/msgMessage.h"
#include "vorrak/msg/msgRouter.h"

#include <cstdlib>
#include <memory>

namespace {

// Registration takes a handler, but the run goes only through Create and Serialize, so what this
// returns plays no part in the checks.
int Ignore(msgMessage*, void*)
{
    return 0;
}

// The tables that let a type byte become a message object. They are filled once, when the static
// instance is built on the first run, and reused by later inputs.
struct Routers {
    msgRouter server, session, client;
    Routers()
    {
        server.Register<AuthInitMessage>(&Ignore, nullptr);
        server.Register<AuthLoginFailMessage>(&Ignore, nullptr);
        server.Register<AuthBlockedAccountMessage>(&Ignore, nullptr);
        server.Register<AuthLoginOkMessage>(&Ignore, nullptr);
        server.Register<AuthServerListMessage>(&Ignore, nullptr);
        server.Register<AuthServerFailMessage>(&Ignore, nullptr);
        server.Register<AuthPlayFailMessage>(&Ignore, nullptr);
        server.Register<AuthPlayOkMessage>(&Ignore, nullptr);
        server.Register<AuthAccountKickedMessage>(&Ignore, nullptr);
        server.Register<AuthBlockedAccountTextMessage>(&Ignore, nullptr);
        server.Register<AuthServerMessage10>(&Ignore, nullptr);
        server.Register<AuthServerMessage11>(&Ignore, nullptr);
        server.Register<AuthServerMessage12>(&Ignore, nullptr);
        session.Register<AuthSessionMessage13>(&Ignore, nullptr);
        session.Register<AuthSessionMessage14>(&Ignore, nullptr);
        session.Register<msgSessionLostMessage>(&Ignore, nullptr);
        session.Register<msgSessionFailedMessage>(&Ignore, nullptr);
        session.Register<msgSessionConnectedMessage>(&Ignore, nullptr);
        client.Register<AuthLoginRequest>(&Ignore, nullptr);
        client.Register<AuthSelectServerRequest>(&Ignore, nullptr);
        client.Register<AuthLogoutRequest>(&Ignore, nullptr);
        client.Register<AuthServerListRequest>(&Ignore, nullptr);
        client.Register<AuthType6Request>(&Ignore, nullptr);
        client.Register<AuthSessionRequest>(&Ignore, nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    static Routers routers;
    // One byte for the router and one for the type; an input of exactly two bytes goes on with an
    // empty body.
    if (size < 2)
        return 0;
    // The remainder picks the router: 0 server, 1 session, 2 client, so a first byte of 7 gives
    // the session router.
    msgRouter* router = data[0] % 3 == 0 ? &routers.server : data[0] % 3 == 1 ? &routers.session : &routers.client;
    stoFileMemory memory(data + 2, int(size - 2));
    stoChunkReader reader(&memory, stoChunkBinary, false);
    // The 7 is just a session number to look for again in the message. The pointer owns what
    // Create returns.
    std::unique_ptr<msgMessage> message(router->Create(7, data[1], reader));
    // No message for this router and type is an ordinary outcome, so the run ends without
    // aborting.
    if (!message)
        return 0;
    if (message->type != data[1] || message->sessionId != 7)
        std::abort();
    msgBuffer out;
    message->Serialize(out);
    // The length is tested first, so the first byte is looked at only when something was written.
    // That byte must be the type again; the rest of the body isn't compared with the input.
    if (out.GetLength() == 0 || *out.GetReadPointer(0) != data[1])
        std::abort();
    return 0;
}
