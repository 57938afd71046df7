/*
 * Runs a piece's stored records through a table indexed by channel, in one pass over the
 * compressed slots.
 */
#include "client/mv/terrain/terrainslotmap.h"

#include "shared/mv/terrain/terrainpiece.h"

namespace Morvane {

void ApplySlotMap(TerrainPiece& piece, const TerrainSlotMap& map)
{
    constexpr int kSlots = TerrainSampleCompressed::kMaxTextureLayers;
    const TerrainSlotMap::Slot* const to = map.slots;
    piece.RewriteRecords([to](const TerrainPoint&, TerrainSampleCompressed& stored) {
        Terrain::TextureLayerInfo* slots = stored.GetTextureLayers();
        bool matched = false;
        for (int i = 0; i < kSlots; ++i)
            matched = matched || to[slots[i].GetChannelID()].matched;
        // Returning false reports the record as not rewritten.
        if (!matched)
            return false;
        for (int i = 0; i < kSlots; ++i) {
            // The lookup uses the old channel, once per slot, so mappings never chain: with 2 to 3
            // and 3 to 4, a slot holding 2 ends at 3.
            const TerrainSlotMap::Slot& slot = to[slots[i].GetChannelID()];
            slots[i].SetChannelID(slot.channel);
            if (!slot.keepsOpacity)
                slots[i].SetOpacityByte(slot.opacity);
        }
        return true;
    });
}

} // namespace Morvane
