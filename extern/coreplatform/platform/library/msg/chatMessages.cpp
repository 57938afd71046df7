/*
 * Writes and reads the voice chat's messages field by field over a msgBuffer, with numbers in
 * little-endian order and texts behind a 16-bit length. A message's writer puts the type byte
 * first, while the readers start at the field after it, so the type must be taken from the buffer
 * before a reader is called. Writer and reader agree only through the order and width of their
 * calls, so a change to one needs the same change in the other. Readers report no error: a field
 * that does not fit leaves its output as it was. The lookups at the end turn protocol numbers into
 * display names.
 */
#include "vorrak/msg/chatMessages.h"

#include "vorrak/msg/msgBuffer.h"

#include <cstring>
#include <iterator>

namespace {

void PutByte(msgBuffer& b, uint8_t v)
{
    b.Write(&v, 1);
}

// Splits by shifts, low byte first, so the result does not depend on the machine's byte order:
// 8841 is 0x2289 and goes out as 89 22.
void Put16(msgBuffer& b, uint16_t v)
{
    const uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
    b.Write(bytes, 2);
}

void Put32(msgBuffer& b, uint32_t v)
{
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    b.Write(bytes, 4);
}

// Sends the float's bit pattern as a 32-bit number, copied with memcpy because reading a float
// through an integer pointer is undefined. 1.1f is 0x3F8CCCCD and goes out as CD CC 8C 3F.
void PutFloat(msgBuffer& b, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    Put32(b, bits);
}

void PutString(msgBuffer& b, const std::string& s)
{
    b.WriteString(s);
}

// The pointer's type sets how many bytes are taken, so changing a reader's parameter type changes
// the layout it expects. A null pointer or too few bytes leaves the buffer untouched, and the next
// field then starts at the same bytes.
template <class T>
void Get(msgBuffer& b, T* out)
{
    if (!out || b.GetLength() < sizeof(T))
        return;
    uint8_t bytes[sizeof(T)];
    b.Read(sizeof(T), bytes);
    // Builds from the last byte down, as the first is the lowest: CD CC 8C 3F grows through 3F,
    // 3F8C and 3F8CCC to 3F8CCCCD.
    uint64_t v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        v = v << 8 | bytes[i];
    *out = T(v);
}

// Checks the length itself, since Get would leave bits at zero on a short buffer and the copy
// would then overwrite the caller's value with 0.0.
void GetFloat(msgBuffer& b, float* out)
{
    if (!out || b.GetLength() < 4)
        return;
    uint32_t bits = 0;
    Get(b, &bits);
    memcpy(out, &bits, 4);
}

void GetString(msgBuffer& b, std::string* out)
{
    // A text whose length field is missing is skipped like any other field.
    if (out && b.GetLength() >= 2)
        b.ReadString(*out);
}

// Appends without clearing, so pass an empty vector to get this message's sizes alone. A count
// larger than the bytes left stops at the end of the buffer and gives fewer entries than count.
void GetSizes(msgBuffer& b, uint8_t count, std::vector<uint8_t>* sizes)
{
    if (!sizes)
        return;
    for (uint8_t i = 0; i < count && b.GetLength() >= 1; ++i) {
        uint8_t v = 0;
        b.Read(1, &v);
        sizes->push_back(v);
    }
}

// Writes every entry as one byte, while the callers send the number of entries in one byte, so a
// message can describe at most 255 frames.
void PutSizes(msgBuffer& b, const std::vector<uint8_t>& sizes)
{
    if (!sizes.empty())
        b.Write(sizes.data(), uint32_t(sizes.size()));
}

// Tests the sign before the cast to size_t. Indexes from 0 to n - 1 give a name and others null,
// which callers must expect.
const char* Lookup(const char* const* table, size_t n, int index)
{
    return index >= 0 && size_t(index) < n ? table[index] : nullptr;
}

}  // namespace

void ChatWriteLogin(msgBuffer& b, float version, uint32_t value1, uint32_t value2, uint32_t value3,
                    const std::string& text1, uint8_t value4, uint8_t value5, const std::string& text2,
                    const std::string& text3)
{
    PutByte(b, chatLogin);
    PutFloat(b, version);
    Put32(b, value1);
    Put32(b, value2);
    Put32(b, value3);
    PutString(b, text1);
    PutByte(b, value4);
    PutByte(b, value5);
    PutString(b, text2);
    PutString(b, text3);
}

void ChatReadLogin(msgBuffer& b, float* version, uint32_t* value1, uint32_t* value2, uint32_t* value3,
                   std::string* text1, uint8_t* value4, uint8_t* value5, std::string* text2, std::string* text3)
{
    GetFloat(b, version);
    Get(b, value1);
    Get(b, value2);
    Get(b, value3);
    GetString(b, text1);
    Get(b, value4);
    Get(b, value5);
    GetString(b, text2);
    GetString(b, text3);
}

// No voice length is sent: the voice follows the 4 header bytes and runs to the end of the
// message, so nothing may be written behind it.
void ChatWriteVoiceToServer(msgBuffer& b, uint8_t frames, uint16_t sequence, const uint8_t* voice, uint32_t n)
{
    PutByte(b, chatVoiceToServer);
    PutByte(b, frames);
    Put16(b, sequence);
    if (voice && n)
        b.Write(voice, n);
}

void ChatWriteStopTalkingToServer(msgBuffer& b, uint8_t slot)
{
    PutByte(b, chatStopTalkingToServer);
    PutByte(b, slot);
}

void ChatWriteStartTalkingToServer(msgBuffer& b, uint8_t slot, uint16_t talkNumber)
{
    PutByte(b, chatStartTalkingToServer);
    PutByte(b, slot);
    Put16(b, talkNumber);
}

void ChatWriteKeepAlive(msgBuffer& b, uint8_t slot)
{
    PutByte(b, chatKeepAlive);
    PutByte(b, slot);
}

// Sends each frame's size ahead of the voice, so frames may differ in length. Three frames of 20,
// 22 and 18 bytes take 9 header bytes (type, count, sequence, three sizes, a voiceCount of 60) and
// then the 60 voice bytes.
void ChatWriteVoiceFramesToServer(msgBuffer& b, uint16_t sequence, const std::vector<uint8_t>& frameSizes,
                                  const uint8_t* voice, uint16_t voiceCount)
{
    PutByte(b, chatVoiceFramesToServer);
    PutByte(b, uint8_t(frameSizes.size()));
    Put16(b, sequence);
    PutSizes(b, frameSizes);
    Put16(b, voiceCount);
    if (voice && voiceCount)
        b.Write(voice, voiceCount);
}

void ChatReadVoiceFramesToServer(msgBuffer& b, uint8_t* frames, uint16_t* sequence, std::vector<uint8_t>* frameSizes,
                                 uint16_t* voiceCount)
{
    // Read into a local because GetSizes needs the count even when frames is null, and a null
    // handed to Get would leave the byte in place and shift the later fields.
    uint8_t count = 0;
    Get(b, &count);
    if (frames)
        *frames = count;
    Get(b, sequence);
    GetSizes(b, count, frameSizes);
    Get(b, voiceCount);
}

void ChatWriteType16(msgBuffer& b)
{
    PutByte(b, chatType16);
}

void ChatWriteLoginReply(msgBuffer& b, uint8_t result, uint32_t value1, uint8_t value2, uint8_t value3,
                         uint8_t value4, uint8_t value5, uint32_t value6, uint32_t value7, uint8_t mode,
                         const std::string& text)
{
    PutByte(b, chatLoginReply);
    PutByte(b, result);
    Put32(b, value1);
    PutByte(b, value2);
    PutByte(b, value3);
    PutByte(b, value4);
    PutByte(b, value5);
    Put32(b, value6);
    Put32(b, value7);
    PutByte(b, mode);
    PutString(b, text);
}

void ChatReadLoginReply(msgBuffer& b, uint8_t* result, uint32_t* value1, uint8_t* value2, uint8_t* value3,
                        uint8_t* value4, uint8_t* value5, uint32_t* value6, uint32_t* value7, uint8_t* mode,
                        std::string* text)
{
    Get(b, result);
    Get(b, value1);
    Get(b, value2);
    Get(b, value3);
    Get(b, value4);
    Get(b, value5);
    Get(b, value6);
    Get(b, value7);
    Get(b, mode);
    GetString(b, text);
}

void ChatWriteVoiceToPeer(msgBuffer& b, uint8_t slot, uint8_t frames, uint16_t sequence, const uint8_t* voice,
                          uint32_t n)
{
    PutByte(b, chatVoiceToPeer);
    PutByte(b, slot);
    PutByte(b, frames);
    Put16(b, sequence);
    if (voice && n)
        b.Write(voice, n);
}

// Takes the 4 bytes after the type and leaves the voice as all that remains in the buffer, so its
// length is what GetLength then gives.
void ChatReadVoiceToPeerHeader(msgBuffer& b, uint8_t* slot, uint8_t* frames, uint16_t* sequence)
{
    Get(b, slot);
    Get(b, frames);
    Get(b, sequence);
}

void ChatWritePlayerAdded(msgBuffer& b, uint32_t value1, uint32_t value2, uint8_t value3, uint8_t value4,
                          uint32_t value5, uint32_t value6, const std::string& name)
{
    PutByte(b, chatPlayerAdded);
    Put32(b, value1);
    Put32(b, value2);
    PutByte(b, value3);
    PutByte(b, value4);
    Put32(b, value5);
    Put32(b, value6);
    PutString(b, name);
}

void ChatReadPlayerAdded(msgBuffer& b, uint32_t* value1, uint32_t* value2, uint8_t* value3, uint8_t* value4,
                         uint32_t* value5, uint32_t* value6, std::string* name)
{
    Get(b, value1);
    Get(b, value2);
    Get(b, value3);
    Get(b, value4);
    Get(b, value5);
    Get(b, value6);
    GetString(b, name);
}

void ChatWritePlayerRemoved(msgBuffer& b, uint32_t value1, uint32_t value2, uint8_t value3)
{
    PutByte(b, chatPlayerRemoved);
    Put32(b, value1);
    Put32(b, value2);
    PutByte(b, value3);
}

void ChatReadPlayerRemoved(msgBuffer& b, uint32_t* value1, uint32_t* value2, uint8_t* value3)
{
    Get(b, value1);
    Get(b, value2);
    Get(b, value3);
}

void ChatWriteStopTalking(msgBuffer& b, uint8_t slot, float talkSeconds, uint16_t talkNumber)
{
    PutByte(b, chatStopTalking);
    PutByte(b, slot);
    PutFloat(b, talkSeconds);
    Put16(b, talkNumber);
}

void ChatReadStopTalking(msgBuffer& b, uint8_t* slot, float* talkSeconds, uint16_t* talkNumber)
{
    Get(b, slot);
    GetFloat(b, talkSeconds);
    Get(b, talkNumber);
}

void ChatWriteStartTalking(msgBuffer& b, uint8_t slot)
{
    PutByte(b, chatStartTalking);
    PutByte(b, slot);
}

void ChatWriteType26(msgBuffer& b, uint8_t value)
{
    PutByte(b, chatType26);
    PutByte(b, value);
}

void ChatWriteVoiceFramesToPeer(msgBuffer& b, uint8_t slot, uint16_t sequence, const std::vector<uint8_t>& frameSizes,
                                const uint8_t* voice, uint16_t voiceCount)
{
    PutByte(b, chatVoiceFramesToPeer);
    PutByte(b, slot);
    PutByte(b, uint8_t(frameSizes.size()));
    Put16(b, sequence);
    PutSizes(b, frameSizes);
    Put16(b, voiceCount);
    if (voice && voiceCount)
        b.Write(voice, voiceCount);
}

void ChatReadVoiceFramesToPeer(msgBuffer& b, uint8_t* slot, uint8_t* frames, uint16_t* sequence,
                               std::vector<uint8_t>* frameSizes, uint16_t* voiceCount)
{
    Get(b, slot);
    uint8_t count = 0;
    Get(b, &count);
    if (frames)
        *frames = count;
    Get(b, sequence);
    GetSizes(b, count, frameSizes);
    Get(b, voiceCount);
}

// Entries carry no type byte of their own, so they have meaning only behind this header, whose
// count tells a reader how many to expect.
void ChatWriteListHeader(msgBuffer& b, uint32_t count)
{
    PutByte(b, chatList);
    Put32(b, count);
}

void ChatWriteListEntry(msgBuffer& b, uint32_t value, const uint8_t bytes[6], const std::string& text)
{
    Put32(b, value);
    b.Write(bytes, 6);
    PutString(b, text);
}

void ChatReadListEntry(msgBuffer& b, uint32_t* value, uint8_t bytes[6], std::string* text)
{
    Get(b, value);
    // The conditional keeps the argument a uint8_t pointer, from which Get takes its width, even
    // when bytes is null.
    for (int i = 0; i < 6; ++i)
        Get(b, bytes ? &bytes[i] : nullptr);
    GetString(b, text);
}

void ChatReadByte(msgBuffer& b, uint8_t* value)
{
    Get(b, value);
}

// Matches the body of ChatWriteStartTalkingToServer: the slot, then talkNumber.
void ChatReadByteAndUint16(msgBuffer& b, uint8_t* value1, uint16_t* value2)
{
    Get(b, value1);
    Get(b, value2);
}

void ChatReadUint32(msgBuffer& b, uint32_t* value)
{
    Get(b, value);
}

// Positions are the VoiceLoginStatus values, so a new result must go in at the same place in both.
const char* ChatLoginResultName(int index)
{
    static const char* const names[] = {"Success", "Incorrect Version", "Unable to verify player information",
                                        "Bad Message Type", "Unable to join group"};
    return Lookup(names, std::size(names), index);
}

const char* ChatModeName(int index)
{
    static const char* const names[] = {"Forward", "Broadcast", "Mixed", "Queued", "Peer-to-Peer"};
    return Lookup(names, std::size(names), index);
}

const char* ChatAuthKindName(int index)
{
    static const char* const names[] = {"Token", "Password", "Open"};
    return Lookup(names, std::size(names), index);
}

const char* ChatCodecName(int index)
{
    static const char* const names[] = {"Clear Codec", "Sase 3200", "Sase 6500", "Speex Low",
                                        "Speex Medium", "Speex High", "GSM 13kbps"};
    return Lookup(names, std::size(names), index);
}

// Thirteen names for VoiceEffectPreset's 0 to 12, in its order; swapping two would mislabel the
// presets without any error.
const char* ChatVoiceEffectName(int index)
{
    static const char* const names[] = {"None",
                                        "Sub 200ms Osc Delay",
                                        "Sub 100ms Osc Delay",
                                        "2sec Delay",
                                        "Sub 500ms Delay",
                                        "Sub 10ms Delay",
                                        "1.5 Sec Delay",
                                        "1.0 Sec Delay",
                                        "50ms Modulation",
                                        "500ms Modulation",
                                        "80ms Modulation",
                                        "300ms Chorus",
                                        "250ms Chorus"};
    return Lookup(names, std::size(names), index);
}
