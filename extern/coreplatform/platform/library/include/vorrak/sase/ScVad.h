#pragma once
// Voice activity detector with level control, one per encoder of either
// codec: decides per frame whether the talker speaks (with a hangover),
// tracks the long-term speech level and suggests a gain step towards a
// target level. Nothing in the library applies the suggestion.
#include <cstdint>

struct ScParameter;
struct ScState;

struct ScNoiseTracker {
    float noiseFloor;        // energy
    float speechThreshold;   // energy a frame must exceed to count as loud
    float hangoverFactor;    // frames per millisecond
    int16_t loudCount;
    int16_t hangoverCount;
    int8_t startCount;       // the first frames (up to 0) follow a falling floor at once
    uint8_t above;
    uint8_t speech;
    uint8_t decision;
};

struct ScLevelHistogram {
    float bins[33];   // 8 level units each
    float meanLevel;
    int16_t idleCount;
};

struct ScVad {
    void* owner;   // the encoder handle
    ScNoiseTracker tracker;
    ScLevelHistogram levels;
    int16_t suggestion;       // gain step for the next frames, in 1/4000
    int16_t targetLevel;      // below 1 means 176
    int16_t threshold;        // speech level 0..255; 0 becomes 1 at the next frame
    int16_t hangover;         // milliseconds; 0 becomes 90 at the next frame
    int16_t voiceActive;      // the last frame's decision
    int16_t levelControlOn;
    // The SC6 encoder's "energy" and "pv" parameters, read by the extension.
    ScParameter* energyInput;
    ScParameter* voicingInput;
};

// Start values for frames of frameLength samples at sampleRate.
void ScVad_Init(ScVad& vad, void* owner, int frameLength, int sampleRate);
// Level of an energy: 28.333334 log10(x + 1), 2.8333 units per dB.
float ScVad_Level(float energy);
// One frame of the given energy (mean square) and voicing.
void ScVad_Frame(ScVad& vad, float energy, float voicing);
// The "vad agc" extension's function: one frame from the record's two input
// parameters. 1 when either is missing or unreadable.
int ScVadAgcExtension(void* memory, ScState* state);
