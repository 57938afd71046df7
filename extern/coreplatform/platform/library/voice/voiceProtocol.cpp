/*
 * Writes one voice packet to the debugger as a line of text with its label, number, length and
 * bytes in hex.
 */
#include "vorrak/voice/voiceProtocol.h"

#include "compat/win32/debugoutput.h"

#include <cstdio>
#include <string>

void VoiceDumpPacket(const char* label, uint16_t number, const uint8_t* bytes, int32_t length)
{
    // A null buffer or negative length is shown as an empty packet.
    if (length < 0 || !bytes)
        length = 0;
    char head[64];
    std::string text = label ? label : "";
    std::snprintf(head, sizeof head, ": [%d] %d bytes < ", int(number), int(length));
    text += head;
    // The hex text keeps to one 4096-character buffer: 2047 bytes and its end.
    char hex[4096];
    const int32_t shown = length < voiceDumpLongest ? length : voiceDumpLongest;
    static const char digits[] = "0123456789abcdef";
    for (int32_t i = 0; i < shown; ++i) {
        // Two digits per byte, high half first: packet 5 labelled "in" with bytes 10 and 255
        // prints "in: [5] 2 bytes < 0aff >".
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 15];
    }
    hex[2 * shown] = '\0';
    text += hex;
    if (shown < length)
        text += " ...cut";
    text += " >\n";
    OutputDebugStringA(text.c_str());
}
