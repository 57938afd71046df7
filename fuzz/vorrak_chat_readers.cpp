// The chat packet readers over any bytes: the first byte is the packet type,
// as the voice client reads it; every reader stays inside the packet.
#include "vorrak/msg/chatMessages.h"
#include "vorrak/msg/msgBuffer.h"

#include <cstdlib>
#include <string>
#include <vector>

// Each input is one packet: its type byte picks a reader, which parses the rest of the same buffer
// into locals. What a reader makes of a short or odd packet isn't checked; the run aborts itself
// only when a string or the size list ends up too large.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    msgBuffer b;
    b.Write(data, uint32_t(size));
    uint8_t type = 0;
    b.Read(1, &type);
    // The list entry case hands over this whole array, while the other cases pass single elements.
    uint8_t u8[8] = {};
    uint16_t u16 = 0, count = 0;
    uint32_t u32[4] = {};
    float f = 0;
    std::string s1, s2, s3;
    std::vector<uint8_t> sizes;
    switch (type) {
    case chatLogin:
        ChatReadLogin(b, &f, &u32[0], &u32[1], &u32[2], &s1, &u8[0], &u8[1], &s2, &s3);
        break;
    case chatVoiceToServer:
    case chatStartTalkingToServer:
        ChatReadByteAndUint16(b, &u8[0], &u16);
        break;
    case chatVoiceFramesToServer:
        ChatReadVoiceFramesToServer(b, &u8[0], &u16, &sizes, &count);
        break;
    case chatLoginReply:
        ChatReadLoginReply(b, &u8[0], &u32[0], &u8[1], &u8[2], &u8[3], &u8[4], &u32[1], &u32[2], &u8[5], &s1);
        break;
    case chatVoiceToPeer:
        ChatReadVoiceToPeerHeader(b, &u8[0], &u8[1], &u16);
        break;
    case chatPlayerAdded:
        ChatReadPlayerAdded(b, &u32[0], &u32[1], &u8[0], &u8[1], &u32[2], &u32[3], &s1);
        break;
    case chatPlayerRemoved:
        ChatReadPlayerRemoved(b, &u32[0], &u32[1], &u8[0]);
        break;
    case chatStopTalking:
        ChatReadStopTalking(b, &u8[0], &f, &u16);
        break;
    case chatVoiceFramesToPeer:
        ChatReadVoiceFramesToPeer(b, &u8[0], &u8[1], &u16, &sizes, &count);
        break;
    case chatList: {
        uint32_t entries = 0;
        ChatReadUint32(b, &entries);
        // The count comes from the packet, so the length test bounds the loop: a count of
        // 4,294,967,295 with 24 bytes behind it stops once those bytes are used up.
        for (uint32_t i = 0; i < entries && b.GetLength() != 0; ++i)
            ChatReadListEntry(b, &u32[0], u8, &s1);
        break;
    }
    default:
        ChatReadByte(b, &u8[0]);
        break;
    }
    // Outputs the chosen reader doesn't take are still empty here and pass.
    if (s1.size() > 1024 || s2.size() > 1024 || s3.size() > 1024 || sizes.size() > 255)
        std::abort();
    return 0;
}
