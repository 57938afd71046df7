#include "shared/mv/collision/movementcollision.h"

namespace Morvane {

namespace {
MovementCollision* g_service = nullptr;
}

void SetMovementCollision(MovementCollision* service) { g_service = service; }

MovementCollision* GetMovementCollision() { return g_service; }

}  // namespace Morvane
