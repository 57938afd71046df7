#include "client/mv/graphics/waterphase.h"

namespace Morvane {

int WaterPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<WaterPhaseMapper>(); }
int RefractionPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<RefractionPhaseMapper>(); }

}  // namespace Morvane
