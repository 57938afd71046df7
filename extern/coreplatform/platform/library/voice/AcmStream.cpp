/*
 * Wraps the Windows Audio Compression Manager as a pair of fixed-size converters, one compressing
 * 8-bit, 8000 Hz mono audio and one expanding it. Create looks up a driver and two format tags by
 * name, then builds both streams on one shared, counted driver record. Open negotiates the formats
 * and prepares a header over buffers the stream owns, and Convert reuses that header for each
 * frame. Convert fails until Open has succeeded, and a stream can be opened successfully only
 * once.
 */
#include "vorrak/voice/AcmStream.h"

#include "ostrel2/core/corErrorHandler.h"

#include <cstring>
#include <new>

namespace {

const char kSource[] = "AcmStream";
constexpr DWORD kFormatRecordBytes = 1024;

// One per creation, handed to the enumeration callbacks as their instance
// value, so two threads may create codecs at once.
struct AcmDriverSearch {
    const char* wantedDriverName = nullptr;
    bool driverFound = false;
    HACMDRIVERID driverId = nullptr;
    ACMDRIVERDETAILSA driverDetails = {};
    const char* wantedTagName = nullptr;
    bool tagFound = false;
    DWORD tag = 0;
};

// Returning FALSE ends the enumeration at the first match, so driverDetails, refilled for each
// candidate, still describes the driver that was found. A driver whose details cannot be read is
// passed over.
BOOL FindDriver(HACMDRIVERID driverId, DWORD_PTR instance, DWORD)
{
    auto* search = reinterpret_cast<AcmDriverSearch*>(instance);
    std::memset(&search->driverDetails, 0, sizeof search->driverDetails);
    search->driverDetails.cbStruct = sizeof search->driverDetails;
    if (acmDriverDetailsA(driverId, &search->driverDetails, 0) != MMSYSERR_NOERROR)
        return TRUE;
    search->driverDetails.szShortName[sizeof search->driverDetails.szShortName - 1] = '\0';
    if (std::strcmp(search->driverDetails.szShortName, search->wantedDriverName) != 0)
        return TRUE;
    search->driverId = driverId;
    search->driverFound = true;
    return FALSE;
}

BOOL FindTag(HACMDRIVERID, ACMFORMATTAGDETAILSA* details, DWORD_PTR instance, DWORD)
{
    auto* search = reinterpret_cast<AcmDriverSearch*>(instance);
    details->szFormatTag[sizeof details->szFormatTag - 1] = '\0';
    if (std::strcmp(details->szFormatTag, search->wantedTagName) != 0)
        return TRUE;
    search->tag = details->dwFormatTag;
    search->tagFound = true;
    return FALSE;
}

bool FindTagNamed(HACMDRIVER driver, AcmDriverSearch& search, const char* name, DWORD* tag)
{
    search.wantedTagName = name;
    // The record serves both lookups; without this reset a failed second lookup would pass for a
    // hit.
    search.tagFound = false;
    ACMFORMATTAGDETAILSA details = {};
    details.cbStruct = sizeof details;
    if (acmFormatTagEnumA(driver, &details, FindTag, reinterpret_cast<DWORD_PTR>(&search), 0) != MMSYSERR_NOERROR ||
        !search.tagFound)
        return false;
    *tag = search.tag;
    return true;
}

} // namespace

// The AcmStream constructor and destructor keep the count; the stream that brings users to zero
// closes the handle and frees this record.
struct AcmStream::SharedDriver {
    HACMDRIVER handle = nullptr;
    int users = 0;
};

// frameBytes goes in as the uncompressed bytes per frame and comes out as the compressed bytes. It
// is written only on success, and both stream pointers stay null on failure. On success the caller
// owns both streams and may delete them in either order.
int AcmStream::Create(const char* driverName, const char* compressedTagName, const char* pcmTagName,
                      int32_t* frameBytes, AcmStream** encoder, AcmStream** decoder)
{
    *encoder = nullptr;
    *decoder = nullptr;
    AcmDriverSearch search;
    search.wantedDriverName = driverName;
    if (acmDriverEnum(FindDriver, reinterpret_cast<DWORD_PTR>(&search), 0) != MMSYSERR_NOERROR || !search.driverFound)
        return -1;
    auto* driver = new (std::nothrow) SharedDriver;
    if (!driver)
        return -1;
    if (acmDriverOpen(&driver->handle, search.driverId, 0) != MMSYSERR_NOERROR) {
        delete driver;
        return -1;
    }
    DWORD gsmTag = 0, pcmTag = 0;
    if (!FindTagNamed(driver->handle, search, compressedTagName, &gsmTag) ||
        !FindTagNamed(driver->handle, search, pcmTagName, &pcmTag)) {
        acmDriverClose(driver->handle, 0);
        delete driver;
        return -1;
    }

    // From here the streams own the driver; the last one closes it.
    auto* enc = new (std::nothrow) AcmStream(driver, search.driverDetails, pcmTag, gsmTag, uint32_t(*frameBytes));
    // No stream counts the driver yet, so it is closed by hand here. The later failures only
    // delete streams, whose destructor does it.
    if (!enc) {
        acmDriverClose(driver->handle, 0);
        delete driver;
        return -1;
    }
    uint32_t size = 0;
    if (enc->Open(0, &size) != 0) {
        delete enc;
        return -1;
    }
    // The encoder's output size becomes the decoder's input size, so one coded frame fills the
    // decoder's source buffer.
    auto* dec = new (std::nothrow) AcmStream(driver, search.driverDetails, pcmTag, gsmTag, size);
    if (!dec) {
        delete enc;
        return -1;
    }
    uint32_t size2 = 0;
    if (dec->Open(1, &size2) != 0) {
        delete enc;
        delete dec;
        return -1;
    }
    *frameBytes = int32_t(size);
    *encoder = enc;
    *decoder = dec;
    return 0;
}

AcmStream::AcmStream(SharedDriver* driver, const ACMDRIVERDETAILSA& details, uint32_t pcmTag, uint32_t gsmTag,
                     uint32_t sourceBytes)
    : m_driver(driver), m_driverDetails(details), m_pcmTag(pcmTag), m_gsmTag(gsmTag), m_sourceBytes(sourceBytes)
{
    ++m_driver->users;
}

AcmStream::~AcmStream()
{
    // The header has to be unprepared while the stream is open and its buffers exist. A failed
    // Open leaves m_stream null, so this part is skipped, while buffers it had already made are
    // freed below.
    if (m_stream) {
        acmStreamUnprepareHeader(m_stream, &m_header, 0);
        acmStreamClose(m_stream, 0);
    }
    delete[] m_sourceBuffer;
    delete[] m_destinationBuffer;
    if (--m_driver->users == 0) {
        acmDriverClose(m_driver->handle, 0);
        delete m_driver;
    }
}

// Action 0 converts PCM to compressed and 1 the reverse. Each failure after the stream is opened
// closes it and nulls m_stream, the mark by which Convert and the destructor tell a usable stream.
int AcmStream::Open(int action, uint32_t* destinationBytes)
{
    if (m_stream)
        return -1;
    WAVEFORMATEX pcm = {};
    pcm.wFormatTag = WORD(m_pcmTag);
    pcm.nChannels = 1;
    pcm.nSamplesPerSec = 8000;
    pcm.nAvgBytesPerSec = 8000;
    pcm.nBlockAlign = 1;
    pcm.wBitsPerSample = 8;
    pcm.cbSize = 18;

    auto* compressed = new (std::nothrow) uint8_t[kFormatRecordBytes]();
    if (!compressed)
        return -1;
    auto* compressedFormat = reinterpret_cast<WAVEFORMATEX*>(compressed);
    // Only the tag is fixed; acmFormatSuggest fills in the rest of the record to suit pcm.
    compressedFormat->wFormatTag = WORD(m_gsmTag);
    const MMRESULT suggested =
        acmFormatSuggest(nullptr, &pcm, compressedFormat, kFormatRecordBytes, ACM_FORMATSUGGESTF_WFORMATTAG);
    const char* why = suggested == MMSYSERR_INVALHANDLE ? "bad handle"
                      : suggested == MMSYSERR_INVALFLAG ? "bad flag"
                      : suggested == MMSYSERR_INVALPARAM ? "bad param"
                                                          : nullptr;
    // Only the three results above end here. Any other goes on, and acmStreamOpen then decides
    // whether the two formats can be converted.
    if (why) {
        delete[] compressed;
        COR_REPORT(kSource, corLevelError, "ACM Stream error: %s", why);
        return -1;
    }
    const WAVEFORMATEX* source;
    const WAVEFORMATEX* destination;
    if (action == 0) {
        source = &pcm;
        destination = compressedFormat;
    } else if (action == 1) {
        source = compressedFormat;
        destination = &pcm;
    } else {
        delete[] compressed;
        COR_REPORT(kSource, corLevelError, "Invalid stream action");
        return -1;
    }
    // A null driver handle lets the system choose a driver for this pair of formats. Without the
    // async flag, a conversion is complete when acmStreamConvert returns.
    const MMRESULT opened = acmStreamOpen(&m_stream, nullptr, source, destination, nullptr, 0, 0, 0);
    delete[] compressed;
    if (opened != MMSYSERR_NOERROR) {
        m_stream = nullptr;
        return -1;
    }
    m_sourceLength = m_sourceBytes;
    DWORD size = 0;
    // Asks how many bytes a full source buffer can produce; the destination buffer and each length
    // Convert reports come from this answer.
    if (acmStreamSize(m_stream, m_sourceLength, &size, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR || size == 0) {
        acmStreamClose(m_stream, 0);
        m_stream = nullptr;
        return -1;
    }
    m_destinationLength = size;
    *destinationBytes = size;
    m_sourceBuffer = new (std::nothrow) uint8_t[m_sourceLength];
    m_destinationBuffer = new (std::nothrow) uint8_t[m_destinationLength]();
    if (!m_sourceBuffer || !m_destinationBuffer) {
        acmStreamClose(m_stream, 0);
        m_stream = nullptr;
        return -1;
    }
    std::memset(m_sourceBuffer, 0x7F, m_sourceLength);
    m_header = {};
    m_header.cbStruct = sizeof m_header;
    m_header.pbSrc = m_sourceBuffer;
    m_header.cbSrcLength = m_sourceLength;
    m_header.pbDst = m_destinationBuffer;
    m_header.cbDstLength = m_destinationLength;
    if (acmStreamPrepareHeader(m_stream, &m_header, 0) != MMSYSERR_NOERROR) {
        acmStreamClose(m_stream, 0);
        m_stream = nullptr;
        return -1;
    }
    return 0;
}

// Data passes through the stream's own buffers because the prepared header points at them. The
// source may not exceed m_sourceLength, and destination needs room for m_destinationLength bytes
// however short the source is.
int AcmStream::Convert(const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t* outLength)
{
    if (!m_stream || length > m_sourceLength)
        return -1;
    std::memcpy(m_sourceBuffer, source, length);
    if (acmStreamConvert(m_stream, &m_header, ACM_STREAMCONVERTF_BLOCKALIGN) != MMSYSERR_NOERROR)
        return -1;
    // The whole prepared length, whatever the driver reports as used.
    std::memcpy(destination, m_destinationBuffer, m_destinationLength);
    *outLength = m_destinationLength;
    return 0;
}
