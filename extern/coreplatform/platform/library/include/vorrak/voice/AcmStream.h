#pragma once
// One Audio Compression Manager conversion stream that always converts one
// fixed-size block. A codec's two streams share the opened driver, which the
// last of them closes.
#include "compat/msacm/msacm.h"

#include <cstdint>

class AcmStream {
public:
    // Finds the driver by its short name and both tags by theirs (exact
    // comparisons), then makes the PCM-to-compressed and the
    // compressed-to-PCM streams for blocks of frameBytes PCM bytes. On success
    // frameBytes holds the compressed block size; on failure neither stream
    // is left. 0 or -1.
    static int Create(const char* driverName, const char* compressedTagName, const char* pcmTagName,
                      int32_t* frameBytes, AcmStream** encoder, AcmStream** decoder);
    ~AcmStream();

    // Action 0: PCM to compressed; 1: compressed to PCM. 0 or -1.
    int Open(int action, uint32_t* destinationBytes);
    // Converts one block of `length` (at most the block size) bytes; the whole
    // block's output goes to destination. 0 or -1.
    int Convert(const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t* outLength);

    AcmStream(const AcmStream&) = delete;
    AcmStream& operator=(const AcmStream&) = delete;

private:
    struct SharedDriver;
    AcmStream(SharedDriver* driver, const ACMDRIVERDETAILSA& details, uint32_t pcmTag, uint32_t gsmTag,
              uint32_t sourceBytes);

    SharedDriver* m_driver;
    [[maybe_unused]] ACMDRIVERDETAILSA m_driverDetails;   // kept from the search
    uint32_t m_pcmTag;
    uint32_t m_gsmTag;
    uint32_t m_sourceBytes;
    HACMSTREAM m_stream = nullptr;
    ACMSTREAMHEADER m_header = {};
    uint32_t m_sourceLength = 0;
    uint32_t m_destinationLength = 0;
    uint8_t* m_sourceBuffer = nullptr;
    uint8_t* m_destinationBuffer = nullptr;
};
