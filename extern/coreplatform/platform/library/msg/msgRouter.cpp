/*
 * Maps message types to a creator and a handler, and takes an incoming message from the stream to
 * its handler. Deliver has Create build and read the message; Dispatch then finds the handler by
 * the message's own type field, calls it and deletes the message. A type must be registered before
 * its messages arrive.
 */
#include "vorrak/msg/msgRouter.h"

#include "../net/netReport.h"
#include "vorrak/msg/msgMessage.h"

namespace {
const char* const kSource = "msg/msgRouter";
}

int msgRouter::Register(int type, msgCreator creator, msgHandler handler, void* context)
{
    if (m_creators.count(type))
        return -1;
    m_creators[type] = creator;
    // Handlers are keyed by 16 bits, so types must lie within 0 to 65535: 65537 would replace the
    // handler of 1.
    m_handlers[uint16_t(type)] = Entry{handler, context};
    return 0;
}

msgMessage* msgRouter::Create(uint32_t sessionId, int type, stoChunkReader& reader, bool* whole)
{
    auto it = m_creators.find(type);
    if (it == m_creators.end()) {
        NET_REPORT_PEER(kSource, corLevelWarning, "Unknown msg type: %d", type);
        return nullptr;
    }
    msgMessage* message = it->second();
    // A failed Read still gives the caller a message to own; only whole tells the difference.
    const int read = message->Read(reader);
    if (whole)
        *whole = read == 0;
    if (sessionId != 0)
        message->sessionId = sessionId;
    return message;
}

bool msgRouter::FindHandler(uint16_t type, msgHandler& handler, void*& context) const
{
    auto it = m_handlers.find(type);
    if (it == m_handlers.end() || !it->second.handler)
        return false;
    handler = it->second.handler;
    context = it->second.context;
    return true;
}

int msgRouter::Dispatch(msgMessage* message, bool deleteAfter)
{
    if (!message)
        return -1;
    msgHandler handler;
    void* context;
    if (!FindHandler(message->type, handler, context)) {
        // Without a handler the message is deleted whatever deleteAfter says, so a caller that
        // passed false no longer has it.
        delete message;
        return -1;
    }
    const int result = handler(message, context);
    if (deleteAfter)
        delete message;
    return result;
}

int msgRouter::Deliver(uint32_t sessionId, int type, stoChunkReader& reader)
{
    msgMessage* message = Create(sessionId, type, reader);
    if (!message)
        return -1;
    return Dispatch(message, true);
}

void msgRouter::Clear()
{
    m_creators.clear();
    m_handlers.clear();
}
