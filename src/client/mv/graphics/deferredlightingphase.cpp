#include "client/mv/graphics/deferredlightingphase.h"

namespace Morvane {

int DeferredLightingPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<PhaseMapper>(); }

}  // namespace Morvane
