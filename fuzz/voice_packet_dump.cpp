// The voice packet dump with any label, number and length: the first byte
// is the label's length, then the label, then the packet.
#include "vorrak/voice/voiceProtocol.h"

#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint16_t number = uint16_t(data[0] | (data[1] << 8));
    size_t labelLength = data[2];
    data += 3;
    size -= 3;
    if (labelLength > size)
        labelLength = size;
    const std::string label(reinterpret_cast<const char*>(data), labelLength);
    data += labelLength;
    size -= labelLength;
    // Repeat short inputs up to packets past the dump's limit.
    size_t length = size;
    if (size && number % 4 == 0)
        length = size * (1 + number % 97);
    std::unique_ptr<uint8_t[]> packet(new uint8_t[length ? length : 1]);
    for (size_t i = 0; i < length; ++i)
        packet[i] = data[i % size];
    VoiceDumpPacket(label.c_str(), number, packet.get(), int32_t(length));
    return 0;
}
