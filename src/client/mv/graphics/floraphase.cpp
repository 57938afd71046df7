#include "client/mv/graphics/floraphase.h"

namespace Morvane {

int FloraPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<PhaseMapper>(); }

}  // namespace Morvane
