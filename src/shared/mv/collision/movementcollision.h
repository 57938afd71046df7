#pragma once
// What movement asks of the collision world, behind one narrow seam so that
// movement runs without a world and tests can script the answers. Without
// an installed service nothing is found.
#include "ostrel2/math/matVector3.h"

namespace Morvane {

class MovementCollision {
public:
    virtual ~MovementCollision() = default;
    // The walkable surface below point, searched from up above it to down
    // below it: true with its height.
    virtual bool DropToGround(const matVector3& point, float up, float down, float& height) = 0;
};

// Not owned; null uninstalls.
void SetMovementCollision(MovementCollision* service);
MovementCollision* GetMovementCollision();

}  // namespace Morvane
