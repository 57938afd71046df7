#pragma once
// A piece of the level-of-detail terrain ('TPCE'): it blends its texture
// layers in passes of up to three and sets the terrain effect's per-piece
// layer parameters pass by pass for the terrain phase.
#include "lumarc/graphics/gfxGeometryPiece.h"

#include <cstdint>

class effEffect;

namespace Morvane {

class TerrainGeoPiece : public gfxGeometryPiece {
public:
    static constexpr uint32_t kTypeTag = 0x54504345u; // 'TPCE'
    // ApplyLayerParameters' answer bits.
    enum : uint32_t { kDrawPass = 1, kCommitPass = 4 };

    uint32_t GetTypeTag() const override { return kTypeTag; }
    // The layer passes the piece needs (0 when it has no layers).
    virtual int GetNumPasses() const { return 0; }
    // Sets the effect's layer parameters of one pass (only the base ones
    // with baseOnly, as shadow maps want); answers kDrawPass and kCommitPass.
    virtual uint32_t ApplyLayerParameters(int pass, effEffect& effect, bool setAlphaMatrix, bool baseOnly)
    {
        (void)pass;
        (void)effect;
        (void)setAlphaMatrix;
        (void)baseOnly;
        return 0;
    }
};

} // namespace Morvane
