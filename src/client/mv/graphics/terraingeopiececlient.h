#pragma once
// The piece that draws the game's terrain ('TPCC'): it renders itself
// completely through its render set-up and draw operations.
#include "lumarc/graphics/gfxGeometryPiece.h"

#include <cstdint>

namespace Morvane {

class TerrainGeoPieceClient : public gfxGeometryPiece {
public:
    static constexpr uint32_t kTypeTag = 0x54504343u; // 'TPCC'
    uint32_t GetTypeTag() const override { return kTypeTag; }
};

} // namespace Morvane
