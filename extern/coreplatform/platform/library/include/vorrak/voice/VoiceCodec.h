#pragma once
// The voice chat's codec contract. The capture thread owns one encoder, the
// playback thread one decoder per stream; the client reads the frame and
// packet sizes from the capture thread's encoder. Operations answer 0 or -1.
#include <cstdint>

enum VoiceCodecMode : int32_t {
    voiceCodecEncoder = 0,
    voiceCodecDecoder = 1,
};

// The codec type the voice server gives at login.
enum VoiceCodecType : int32_t {
    voiceCodecClear = 0,
    voiceCodecSase3200 = 1,
    voiceCodecSase6500 = 2,
    voiceCodecSpeexLow = 3,
    voiceCodecSpeexMedium = 4,
    voiceCodecSpeexHigh = 5,
    voiceCodecGsm = 6,
    voiceCodecTypeCount = 7,
};

// What the client fills once and lends to both voice threads.
struct VoiceCodecConfig {
    int32_t sampleRate = 8000;
    int32_t bitsPerSample = 8;   // the playback thread writes its decoders' value back
    int32_t channels = 1;
    int32_t bitRate = 6400;      // Init's first argument
    uint8_t codecFlag = 0;       // Init's second argument
    int32_t codecType = voiceCodecSase3200;
    char codecName[9] = "Sase3200";
};

class VoiceCodec {
public:
    virtual ~VoiceCodec();
    // Only the low byte of flag is used.
    virtual int Init(int32_t bitRate, int32_t flag, uint8_t voiceActivated) = 0;
    // One frame of pcmFrameBytes in; the coded length out. Updates speaking.
    virtual int Encode(const uint8_t* source, uint8_t* destination, int32_t* length) = 0;
    // One frame out into room for pcmFrameBytes. Note the destination comes first.
    virtual int Decode(uint8_t* destination, const uint8_t* source, int32_t length) = 0;
    virtual int FillSilence(uint8_t* buffer, int32_t length) = 0;
    // Stored only; a SASE codec applies them at its next Init.
    virtual void SetActivation(uint8_t flag, uint16_t level, uint16_t cutoff);
    // Writes both settings out and takes voiceActivated from the first argument.
    virtual void GetActivation(uint8_t activated, uint16_t* level, uint16_t* cutoff);

    // For the playback stream's Start: a decoder reports the first frame it
    // refuses after it and only counts the rest, since a peer can send
    // undecodable frames at packet rate and each ERROR may raise a dialog.
    void RestartDecodeReports() { m_decodeFailures = 0; }
    // Frames refused since the last RestartDecodeReports (or construction).
    uint32_t DecodeFailures() const { return m_decodeFailures; }

    int32_t mode = voiceCodecEncoder;
    int32_t bitRate = 0;
    int32_t pcmFrameBytes = 0;
    uint8_t variableFrames = 0;
    uint8_t speaking = 0;
    uint8_t voiceActivated = 0;
    int32_t codedFrameBytes = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t framesPerPacket = 0;
    uint16_t activationLevel = 190;
    uint16_t cutoffDelay = 300;

    VoiceCodec(const VoiceCodec&) = delete;
    VoiceCodec& operator=(const VoiceCodec&) = delete;

protected:
    explicit VoiceCodec(int32_t codecMode) : mode(codecMode) {}
    // False after the ERROR report (under `source`) when this codec may not
    // go that way; an abort answer ends the process.
    bool MayEncode(const char* source) const;
    bool MayDecode(const char* source) const;

    // The built-in codecs' detector over the last 20 frames' measures:
    // speaking turns on when more than 4 exceed the threshold, off when fewer
    // than 4 do.
    struct ActivityRing {
        int32_t measures[20] = {};
        int32_t next = 0;
    };
    void UpdateSpeaking(ActivityRing& ring, int32_t measure, int32_t threshold);

    // Counts a refused frame; true for the first since the last restart,
    // which alone is reported.
    bool CountDecodeFailure() { return ++m_decodeFailures == 1; }

private:
    uint32_t m_decodeFailures = 0;
};

// A new codec of the table's row for `type` in `mode`, not yet initialised;
// null for a type outside the table or one whose codec is not built in.
VoiceCodec* CreateVoiceCodec(int32_t type, int32_t mode);
// The codec's name in the player's list; null outside the table.
const char* VoiceCodecDisplayName(int32_t type);
