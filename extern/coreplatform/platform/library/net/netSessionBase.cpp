/*
 * Discards whatever is sent, reports success, and has nothing to receive, emptying the caller's
 * buffer either way.
 */
#include "vorrak/net/netSessionBase.h"

#include "vorrak/msg/msgBuffer.h"

int netSessionBase::Send(msgBuffer& message, int)
{
    message.Allocate(0);
    msgBuffer empty;
    message.Swap(empty);
    return 0;
}

bool netSessionBase::PopReceived(msgBuffer& out, uint8_t&)
{
    msgBuffer empty;
    out.Swap(empty);
    return false;
}
