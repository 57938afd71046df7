/*
 * Numbers the voice chat packets and gives them functions that append them to a buffer or take
 * their fields out again. A receiver takes the type byte first and picks the reader from it;
 * packets without a reader of their own fit the small generic ones near the end. Writers and
 * readers return nothing, so a short packet is not signalled: give the destinations recognisable
 * values before reading. A packet's writer and reader have to change together.
 */
#pragma once
// The voice chat packets, built and read directly in a msgBuffer: a type
// byte, then the fields, little-endian. Writers append the type byte and the
// fields; readers start after the type byte and fill each destination given
// (null skips nothing: it stops that field) when enough bytes remain.
#include <cstdint>
#include <string>
#include <vector>

class msgBuffer;

// These numbers are the type bytes on the wire, so existing ones must stay and a new packet needs
// an unused one.
enum chatPacketType : uint8_t {
    chatLogin = 10,
    chatVoiceToServer = 11,
    chatStopTalkingToServer = 12,
    chatStartTalkingToServer = 13,
    chatKeepAlive = 14,
    chatVoiceFramesToServer = 15,
    chatType16 = 16,
    chatLoginReply = 20,
    chatVoiceToPeer = 21,
    chatPlayerAdded = 22,
    chatPlayerRemoved = 23,
    chatStopTalking = 24,
    chatStartTalking = 25,
    chatType26 = 26,
    chatVoiceFramesToPeer = 27,
    chatList = 28,
};

// The numbers before text1 take 16 bytes: a 4-byte float and three 4-byte words. With the type
// byte in front, text1 starts at offset 17.
void ChatWriteLogin(msgBuffer& b, float version, uint32_t value1, uint32_t value2, uint32_t value3,
                    const std::string& text1, uint8_t value4, uint8_t value5, const std::string& text2,
                    const std::string& text3);
void ChatReadLogin(msgBuffer& b, float* version, uint32_t* value1, uint32_t* value2, uint32_t* value3,
                   std::string* text1, uint8_t* value4, uint8_t* value5, std::string* text2, std::string* text3);
// The 16-bit sequence wraps from 65535 to 0, so a plain comparison of two values misorders them at
// the wrap.
void ChatWriteVoiceToServer(msgBuffer& b, uint8_t frames, uint16_t sequence, const uint8_t* voice, uint32_t n);
void ChatWriteStopTalkingToServer(msgBuffer& b, uint8_t slot);
// Four bytes in all: type, slot and the 16-bit talk number. ChatReadByteAndUint16 has the shape to
// read the two fields.
void ChatWriteStartTalkingToServer(msgBuffer& b, uint8_t slot, uint16_t talkNumber);
void ChatWriteKeepAlive(msgBuffer& b, uint8_t slot);
// The frame count written is the number of frame sizes.
void ChatWriteVoiceFramesToServer(msgBuffer& b, uint16_t sequence, const std::vector<uint8_t>& frameSizes,
                                  const uint8_t* voice, uint16_t voiceCount);
// Hands out the frame sizes and the voice byte count but no voice bytes; those are the caller's to
// take from the buffer.
void ChatReadVoiceFramesToServer(msgBuffer& b, uint8_t* frames, uint16_t* sequence, std::vector<uint8_t>* frameSizes,
                                 uint16_t* voiceCount);
void ChatWriteType16(msgBuffer& b);
void ChatWriteLoginReply(msgBuffer& b, uint8_t result, uint32_t value1, uint8_t value2, uint8_t value3,
                         uint8_t value4, uint8_t value5, uint32_t value6, uint32_t value7, uint8_t mode,
                         const std::string& text);
void ChatReadLoginReply(msgBuffer& b, uint8_t* result, uint32_t* value1, uint8_t* value2, uint8_t* value3,
                        uint8_t* value4, uint8_t* value5, uint32_t* value6, uint32_t* value7, uint8_t* mode,
                        std::string* text);
void ChatWriteVoiceToPeer(msgBuffer& b, uint8_t slot, uint8_t frames, uint16_t sequence, const uint8_t* voice,
                          uint32_t n);
void ChatReadVoiceToPeerHeader(msgBuffer& b, uint8_t* slot, uint8_t* frames, uint16_t* sequence);
void ChatWritePlayerAdded(msgBuffer& b, uint32_t value1, uint32_t value2, uint8_t value3, uint8_t value4,
                          uint32_t value5, uint32_t value6, const std::string& name);
void ChatReadPlayerAdded(msgBuffer& b, uint32_t* value1, uint32_t* value2, uint8_t* value3, uint8_t* value4,
                         uint32_t* value5, uint32_t* value6, std::string* name);
void ChatWritePlayerRemoved(msgBuffer& b, uint32_t value1, uint32_t value2, uint8_t value3);
void ChatReadPlayerRemoved(msgBuffer& b, uint32_t* value1, uint32_t* value2, uint8_t* value3);
void ChatWriteStopTalking(msgBuffer& b, uint8_t slot, float talkSeconds, uint16_t talkNumber);
void ChatReadStopTalking(msgBuffer& b, uint8_t* slot, float* talkSeconds, uint16_t* talkNumber);
void ChatWriteStartTalking(msgBuffer& b, uint8_t slot);
void ChatWriteType26(msgBuffer& b, uint8_t value);
// Each frame size is one byte, so a frame can have at most 255 bytes; voiceCount limits the voice
// to 65535.
void ChatWriteVoiceFramesToPeer(msgBuffer& b, uint8_t slot, uint16_t sequence, const std::vector<uint8_t>& frameSizes,
                                const uint8_t* voice, uint16_t voiceCount);
void ChatReadVoiceFramesToPeer(msgBuffer& b, uint8_t* slot, uint8_t* frames, uint16_t* sequence,
                               std::vector<uint8_t>* frameSizes, uint16_t* voiceCount);
// The count goes out ahead of the entries, so it must be known first and matched by that many
// ChatWriteListEntry calls.
void ChatWriteListHeader(msgBuffer& b, uint32_t count);
// C++ treats the array parameter as a pointer, so nothing checks that six bytes are really there.
void ChatWriteListEntry(msgBuffer& b, uint32_t value, const uint8_t bytes[6], const std::string& text);
void ChatReadListEntry(msgBuffer& b, uint32_t* value, uint8_t bytes[6], std::string* text);

// Fits packets whose single field is a byte, such as chatKeepAlive and chatStartTalking.
void ChatReadByte(msgBuffer& b, uint8_t* value);
void ChatReadByteAndUint16(msgBuffer& b, uint8_t* value1, uint16_t* value2);
void ChatReadUint32(msgBuffer& b, uint32_t* value);

// Names of the protocol's enumerations; null outside each table.
const char* ChatLoginResultName(int index);
// Test the result before printing it with %s or building a std::string from it, since neither
// accepts null.
const char* ChatModeName(int index);
const char* ChatAuthKindName(int index);
const char* ChatCodecName(int index);
const char* ChatVoiceEffectName(int index);
