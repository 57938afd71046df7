#pragma once
// Calling surface of the SASE speech codec library: opaque handles checked by
// a magic number and a kind, caller-owned frame records over a byte ring,
// integer result codes (0 is success) and out-parameters. Nothing throws and
// nothing calls back into the caller apart from the replaceable memory
// functions. A handle and its records belong to one thread at a time; the
// handle count and the memory functions are process-wide.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kScMagic = 0xFACE;
constexpr uint8_t kScEncoderKind = 10;
constexpr uint8_t kScDecoderKind = 11;

// Result codes.
enum : int {
    kScOk = 0,
    kScOutOfMemory = 6000,
    kScNotHandle = 6100,
    kScIncompatibleHandle = 6105,
    kScNotEncoder = 6110,
    kScNotDecoder = 6115,
    kScNoDetector = 6120,
    kScNoSamples = 6125,
    kScNoBytes = 6130,
    kScBadReadBit = 6135,
    kScBadWriteBit = 6140,
    kScBadReadIndex = 6145,
    kScBadWriteIndex = 6150,
    kScNoFrame = 6155,
    kScBadTimeScale = 6165,
    kScNullArgument = 6170,
    kScBadLayerSequence = 6185,
    kScBadLayerMask = 6186,
    kScBufferFull = 6187,
    kScLayersUnavailable = 6191,
    kScNotFound = 6200,
    kScHandlesExist = 6220,
    kScLayerMismatch = 6500,
    kScRecordTooSmall = 6501,
    kScRecordTooLarge = 6502,
    kScMixGainStored = 6503,
    kScBadThreshold = 6504,
};

struct ScFrameIo;

// One encoder or decoder, allocated zeroed by its create call.
struct ScHandle {
    uint32_t magic;            // kScMagic while the handle lives, 0 after destroy
    uint32_t infoWord1;
    uint32_t infoWord2;
    uint8_t kind;              // kScEncoderKind or kScDecoderKind
    void* state;               // the codec's encoder or decoder state
    void* registry;            // SC6
    ScFrameIo* lastFrame;      // the record of the last encode or decode
    void* entryTable;          // SC6
    void* layerTable;          // SC6
};

// The caller's frame record. The byte buffer is a ring of size bytes; bits go
// least significant first. Encoders write at the write position, decoders
// read at the read position.
struct ScFrameIo {
    int16_t* samples;
    int16_t sampleCount;       // decode: samples written by the call
    uint8_t* bytes;
    uint16_t size;
    uint16_t readIndex;
    uint8_t readBit;
    uint16_t writeIndex;
    uint8_t writeBit;
};

struct ScCodecInfo {
    uint16_t recordVersion;
    char versionText[13];
    uint32_t infoWord1;
    uint32_t infoWord2;
    uint16_t sampleRate;
    uint16_t bitsPerSample;
    uint16_t frameLength;
    uint16_t word1;
    uint16_t word2;
    uint32_t bitRate;
    uint32_t frameBits[3];
    uint16_t delayFrames;
    uint16_t delayRemainder;
};

// Replaceable memory functions of SC3. The allocation zeroes count x size bytes.
typedef void* (*ScAllocFunction)(size_t count, size_t size);
typedef void (*ScFreeFunction)(void* block);
typedef void* (*ScMemsetFunction)(void* block, int value, size_t size);
typedef void* (*ScMemcpyFunction)(void* destination, const void* source, size_t size);
typedef double (*ScTrigFunction)(double x);

// Floats handed out per decoded stream: the gain, the first 12 values of the
// all-pole polynomial (from its leading 1) and the 12 reflection coefficients.
constexpr int kScDecodedParams = 25;

int SC3_GetInfo(ScCodecInfo* info);
int SC3_CreateEncoder(ScHandle** handle);
int SC3_DestroyEncoder(ScHandle** handle);   // clears the caller's pointer
int SC3_CreateDecoder(ScHandle** handle);
int SC3_DestroyDecoder(ScHandle* handle);

// 160 samples into 64 bits at the write position.
int SC3_Encode(ScHandle* encoder, ScFrameIo* io);
// Half a frame per call: 80 samples; the first call of a frame leaves the
// read position where it was, the second moves it past the frame.
int SC3_Decode(ScHandle* decoder, ScFrameIo* io);
int SC3_DecodeWithParams(ScHandle* decoder, ScFrameIo* io, float* params);
int SC3_IsFrameComplete(ScHandle* decoder, uint8_t* complete);
// The mix of three (four) streams goes to the first record's samples; the
// other records get zeros. Each params output may be null.
int SC3_DecodeMix3(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScFrameIo* io1, ScFrameIo* io2, ScFrameIo* io3);
int SC3_DecodeMix3WithParams(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScFrameIo* io1, ScFrameIo* io2,
                             ScFrameIo* io3, float* p1, float* p2, float* p3);
int SC3_DecodeMix4(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScHandle* d4, ScFrameIo* io1, ScFrameIo* io2,
                   ScFrameIo* io3, ScFrameIo* io4);
int SC3_DecodeMix4WithParams(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScHandle* d4, ScFrameIo* io1,
                             ScFrameIo* io2, ScFrameIo* io3, ScFrameIo* io4, float* p1, float* p2, float* p3,
                             float* p4);
int SC3_SetMixGains3(ScHandle* d1, ScHandle* d2, ScHandle* d3, float g1, float g2, float g3);
int SC3_SetMixGains4(ScHandle* d1, ScHandle* d2, ScHandle* d3, ScHandle* d4, float g1, float g2, float g3,
                     float g4);
int SC3_SetMixGain(ScHandle* decoder, float gain);   // answers kScMixGainStored
int SC3_ClearBuffer(ScFrameIo* io);
int SC3_GetNoiseLevel(ScHandle* decoder, int16_t* level);
int SC3_SetNoiseLevel(ScHandle* decoder, int16_t level);
// 80 samples of comfort noise in place of a half frame.
int SC3_DecodeSilence(ScHandle* decoder, ScFrameIo* io);

// Voice transformation of the next encoded frames.
int SC3_SetPitchWarp(ScHandle* encoder, float warp);
int SC3_SetPitchOffset(ScHandle* encoder, float hz);
int SC3_SetPitch(ScHandle* encoder, float warp, float hz);
int SC3_SetSpecWarp(ScHandle* encoder, float warp);
int SC3_SetSpecOffset(ScHandle* encoder, float hz);
int SC3_SetSpecLedge(ScHandle* encoder, float hz);
int SC3_SetSpectrum(ScHandle* encoder, float warp, float offsetHz, float ledgeHz);
int SC3_SetWhisper(ScHandle* encoder, float amount);
int SC3_SetRobot(ScHandle* encoder, float amount, float pitchHz);

// Voice detector and level control of an encoder.
int SC3_CreateVad(ScHandle* encoder);
int SC3_DestroyVad(ScHandle* encoder);
int SC3_SetVadHangover(ScHandle* encoder, int16_t milliseconds);
int SC3_GetVadHangover(ScHandle* encoder, int16_t* milliseconds);
int SC3_SetVadThreshold(ScHandle* encoder, uint16_t threshold);
int SC3_GetVadThreshold(ScHandle* encoder, uint16_t* threshold);
int SC3_GetVoiceActive(ScHandle* encoder, int16_t* active);
int SC3_EnableAgc(ScHandle* encoder);
int SC3_DisableAgc(ScHandle* encoder);
int SC3_SetAgcTarget(ScHandle* encoder, int16_t target);
int SC3_GetAgcTarget(ScHandle* encoder, int16_t* target);
int SC3_SetAgcGain(ScHandle* encoder, int16_t gain);
int SC3_GetAgcGain(ScHandle* encoder, int16_t* gain);

// Memory functions; null restores the run-time library's. Allocation and
// release change only while no SC3 handle exists.
int SC3_SetAllocFunction(ScAllocFunction function);
int SC3_SetFreeFunction(ScFreeFunction function);
int SC3_SetMemsetFunction(ScMemsetFunction function);
int SC3_SetMemcpyFunction(ScMemcpyFunction function);
int SC3_SetCosFunction(ScTrigFunction function);
int SC3_SetSinFunction(ScTrigFunction function);

// ------------------------------------------------------------ SC6
// Frames of a 64-bit base layer, optionally followed by a 64-bit enhancement
// layer. SC6 calls the run-time library's memory functions directly.

// Interface records of the versioning calls are 20 bytes.
constexpr int kScInterfaceRecordSize = 20;
constexpr uint32_t kSc6InterfaceVersion = 0x3000006;

struct ScTimeScaleRange {
    uint16_t steps;
    float minimum;
    float maximum;
};

typedef int (*ScQueryFunction)(int32_t recordType, uint32_t* version);

int SC6_GetInfo(ScCodecInfo* info);
int SC6_CreateEncoder(ScHandle** handle);
int SC6_CreateDecoder(ScHandle** handle);
// The caller's pointer is left as it was.
int SC6_DestroyEncoder(ScHandle* handle);
int SC6_DestroyDecoder(ScHandle* handle);
// The base layer at the write position, and the enhancement layer when two
// layers are in use.
int SC6_Encode(ScHandle* encoder, ScFrameIo* io);
// Output in 160-sample blocks: the sample count is 160 or 0. Call until the
// frame-complete query answers 1.
int SC6_Decode(ScHandle* decoder, ScFrameIo* io);
int SC6_DecodeLostFrame(ScHandle* decoder, ScFrameIo* io);
ScQueryFunction SC6_GetQueryFunction();
int SC6_QueryInterface(int32_t recordType, uint32_t* version);
int SC6_CheckInterface(ScQueryFunction query);
int SC6_GetTimeScaleRange(ScTimeScaleRange* range);

// Layer operations: each checks the handle's magic and every record it reads,
// and none moves a source record's read position.
int SC6_IsFrameComplete(ScHandle* decoder, uint8_t* complete);
int SC6_SetTimeScale(ScHandle* decoder, float scale);
int SC6_GetTimeScale(ScHandle* decoder, float* scale);
int SC6_MarkFrameLost(ScHandle* decoder);
int SC6_GetLevel(ScHandle* handle, uint16_t* level);
int SC6_CountFrames(ScHandle* handle, ScFrameIo* io, uint32_t* count, uint16_t* position, uint8_t* bit);
int SC6_FindFrameEnd(ScHandle* handle, ScFrameIo* io, uint32_t frames, uint16_t* position, uint8_t* bit);
int SC6_ArmPhaseReset(ScHandle* decoder, int32_t value);
int SC6_MarkGap(ScHandle* decoder);
int SC6_ExtractLayers(ScHandle* handle, ScFrameIo* source, ScFrameIo* destination, uint32_t mask);
int SC6_MergeLayers(ScHandle* handle, ScFrameIo* source1, ScFrameIo* source2, ScFrameIo* destination,
                    uint32_t mask1, uint32_t mask2);
int SC6_GetStreamLayers(ScHandle* handle, ScFrameIo* io, uint32_t* mask);
int SC6_SetEncodeLayers(ScHandle* encoder, uint32_t mask);
int SC6_GetEncodeLayers(ScHandle* encoder, uint32_t* mask);
int SC6_GetAvailableLayers(ScHandle* handle, uint32_t* mask);
int SC6_LayersToBitRate(ScHandle* handle, uint32_t mask, uint16_t* bitRate);
int SC6_BitRateToLayers(ScHandle* handle, uint16_t bitRate, uint32_t* mask);

// The seven main entry points, in this order.
struct ScSc6EntryTable {
    int (*getInfo)(ScCodecInfo*);
    int (*encode)(ScHandle*, ScFrameIo*);
    int (*decode)(ScHandle*, ScFrameIo*);
    int (*createEncoder)(ScHandle**);
    int (*createDecoder)(ScHandle**);
    int (*destroyEncoder)(ScHandle*);
    int (*destroyDecoder)(ScHandle*);
};

// The layer operations in this order, then the layer-size table the handle's
// operations use (zero-terminated; null: the built-in 8, 8).
struct ScLayerInterface {
    int (*isFrameComplete)(ScHandle*, uint8_t*);
    int (*setTimeScale)(ScHandle*, float);
    int (*getTimeScale)(ScHandle*, float*);
    int (*markFrameLost)(ScHandle*);
    int (*getLevel)(ScHandle*, uint16_t*);
    int (*countFrames)(ScHandle*, ScFrameIo*, uint32_t*, uint16_t*, uint8_t*);
    int (*findFrameEnd)(ScHandle*, ScFrameIo*, uint32_t, uint16_t*, uint8_t*);
    int (*armPhaseReset)(ScHandle*, int32_t);
    int (*markGap)(ScHandle*);
    int (*extractLayers)(ScHandle*, ScFrameIo*, ScFrameIo*, uint32_t);
    int (*mergeLayers)(ScHandle*, ScFrameIo*, ScFrameIo*, ScFrameIo*, uint32_t, uint32_t);
    int (*getStreamLayers)(ScHandle*, ScFrameIo*, uint32_t*);
    int (*setEncodeLayers)(ScHandle*, uint32_t);
    int (*getEncodeLayers)(ScHandle*, uint32_t*);
    int (*getAvailableLayers)(ScHandle*, uint32_t*);
    int (*layersToBitRate)(ScHandle*, uint32_t, uint16_t*);
    int (*bitRateToLayers)(ScHandle*, uint16_t, uint32_t*);
    const uint16_t* layerSizes;
};
int SC6_CreateLayerInterface(ScHandle* handle);
int SC6_DestroyLayerInterface(ScHandle* handle);

// Voice detector and level control, through the registry's "vad agc"
// extension on "post encode".
int SC6_CreateVad(ScHandle* encoder);
int SC6_DestroyVad(ScHandle* encoder);
int SC6_SetVadHangover(ScHandle* encoder, int16_t milliseconds);
int SC6_GetVadHangover(ScHandle* encoder, int16_t* milliseconds);
int SC6_SetVadThreshold(ScHandle* encoder, uint16_t threshold);   // any value is stored
int SC6_GetVadThreshold(ScHandle* encoder, uint16_t* threshold);
int SC6_GetVoiceActive(ScHandle* encoder, int16_t* active);
int SC6_EnableAgc(ScHandle* encoder);
int SC6_DisableAgc(ScHandle* encoder);
int SC6_SetAgcTarget(ScHandle* encoder, int16_t target);
int SC6_GetAgcTarget(ScHandle* encoder, int16_t* target);
int SC6_SetAgcGain(ScHandle* encoder, int16_t gain);
int SC6_GetAgcGain(ScHandle* encoder, int16_t* gain);
