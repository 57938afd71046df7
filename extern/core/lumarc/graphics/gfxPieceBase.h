#pragma once
// What the display list needs of a submitted geometry piece; bodies and
// their pieces derive from it.
#include <cstdint>

class gfxPieceBase {
public:
    static constexpr uint32_t kTypeTag = 0x47504345u; // 'GPCE'
    virtual ~gfxPieceBase() = default;
    virtual uint32_t GetTypeTag() const { return kTypeTag; }
    // The depth the piece sorts by.
    virtual float GetZDepth() = 0;
    // Pieces with equal keys share device state; state order groups them.
    virtual uint32_t GetStateKey() { return 0; }
};
