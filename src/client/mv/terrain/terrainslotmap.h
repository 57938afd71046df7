#pragma once
// What a run of per-slot texture-layer commands makes of a sample's texture
// slot, by the channel the slot holds, and the walk that puts every stored
// record of a piece through it. The client terrain manager works the map
// out once per run of commands; the walk lives in a file of its own because
// it runs over every sample of the terrain (the fuzz build compiles it
// without comparison hooks, see fuzz/CMakeLists.txt).
#include <cstdint>

namespace Morvane {

class TerrainPiece;

struct TerrainSlotMap {
    struct Slot {
        uint8_t channel = 0;
        uint8_t opacity = 0;
        bool keepsOpacity = true;
        bool matched = false; // some command's test held for it
    };
    Slot slots[256];
};

// Rewrites, in place, every stored record of the piece whose slots hold a
// matched channel: each slot takes its channel's new channel, and its
// opacity unless the map keeps it. A record that holds no matched channel
// is left as it is; any rewrite makes the piece dirty.
void ApplySlotMap(TerrainPiece& piece, const TerrainSlotMap& map);

} // namespace Morvane
