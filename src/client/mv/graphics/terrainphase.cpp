#include "client/mv/graphics/terrainphase.h"

namespace Morvane {

int TerrainPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<PhaseMapper>(); }

}  // namespace Morvane
