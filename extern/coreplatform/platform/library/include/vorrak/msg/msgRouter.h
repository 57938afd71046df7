#pragma once
// Maps a message type to the class that reads it and the handler that
// consumes it.
#include <cstdint>
#include <map>

class msgMessage;
class stoChunkReader;

using msgHandler = int (*)(msgMessage* message, void* context);
using msgCreator = msgMessage* (*)();

class msgRouter {
public:
    // -1 when the type has a creator already.
    template <class Message>
    int Register(msgHandler handler, void* context)
    {
        return Register(Message::kType, &Message::Create, handler, context);
    }
    int Register(int type, msgCreator creator, msgHandler handler, void* context);

    // The caller owns the message; null (with a WARNING) for an unknown type.
    // whole, when given, tells whether every field read whole.
    msgMessage* Create(uint32_t sessionId, int type, stoChunkReader& reader, bool* whole = nullptr);
    int Dispatch(msgMessage* message, bool deleteAfter);
    int Deliver(uint32_t sessionId, int type, stoChunkReader& reader);
    // The handler of a type, or null.
    bool FindHandler(uint16_t type, msgHandler& handler, void*& context) const;
    void Clear();

private:
    struct Entry {
        msgHandler handler;
        void* context;
    };
    std::map<int, msgCreator> m_creators;
    std::map<uint16_t, Entry> m_handlers;
};
