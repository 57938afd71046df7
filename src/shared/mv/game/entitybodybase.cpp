#include "shared/mv/game/entitybodybase.h"

namespace Morvane {

EntityBodyBase::~EntityBodyBase() = default;

}  // namespace Morvane
