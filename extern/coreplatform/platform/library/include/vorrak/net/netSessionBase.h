#pragma once
// The platform session interface, implemented by the reliable session, the
// light session and the message session.
#include <cstdint>
struct sockaddr_in;

class msgBuffer;

class netSessionBase {
public:
    virtual ~netSessionBase() = default;
    virtual void Hook(int) {}
    // Takes the message's bytes (the caller's buffer is left empty).
    virtual int Send(msgBuffer& message, int channel);
    virtual bool PopReceived(msgBuffer& out, uint8_t& channel);
    virtual bool Process() { return true; }
    virtual void Close(bool immediate) {}
    virtual sockaddr_in GetRemoteAddress() const = 0;
    virtual sockaddr_in GetLocalAddress() const = 0;
    virtual bool HasReceived() const { return false; }
    virtual bool IsOpen() const { return false; }
    virtual void SetSessionNumber(uint32_t) {}
    virtual uint32_t GetSessionNumber() const { return 0; }
};
