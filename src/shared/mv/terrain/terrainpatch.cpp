/*
 * Requires a patch to be freed before its base part is destroyed.
 */
#include "shared/mv/terrain/terrainpatch.h"

#include "shared/mv/util/contract.h"

namespace Morvane {

TerrainPatch::~TerrainPatch()
{
    MV_REQUIRE(!IsInitialized());
}

}  // namespace Morvane
