#include "shared/mv/collision/movementcollision.h"

#include "compat/d3dx9/d3dx9math.h"

namespace Morvane {

namespace {

class OpenGround : public MovementCollision {
public:
    bool DropToGround(const matVector3&, float, float, float&) override { return false; }
    bool DropToSurface(matVector3&, float, float) override { return false; }
    void GetShapeRadiusAndHeight(const EntityBodyBase&, float& radius, float& height) override
    {
        radius = 1.0f;
        height = 0.0f;
    }
    void CheckGround(const matVector3& position, float, float, float& height, bool& onGround,
                     bool& tooSteep) override
    {
        height = position.y;
        onGround = true;
        tooSteep = false;
    }
    bool FindSlideTarget(const matVector3&, float, int, matVector3&) override { return false; }
    bool SweepEntity(EntityBodyBase&, const matVector3& start, const matVector3& direction, float length, float,
                     bool, float, bool, matVector3& reached, float& leftover) override
    {
        reached = matVector3(start.x + direction.x * length, start.y + direction.y * length,
                             start.z + direction.z * length);
        leftover = 0.0f;
        return length > 0.0f;
    }
    bool CanPlaceEntity(EntityBodyBase&, const matVector3&) override { return true; }
};

OpenGround g_openGround;
MovementCollision* g_service = nullptr;

}  // namespace

bool RotateForAttempt(int attempt, matVector3& direction, float step, float limit)
{
    if (attempt < 0)
        return false;
    const float angle = step * float(attempt / 2 + 1);
    if (angle > limit)
        return false;
    D3DXMATRIX rotation;
    D3DXMatrixRotationY(&rotation, attempt % 2 == 0 ? -angle : angle);
    const D3DXVECTOR3 in(direction.x, direction.y, direction.z);
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &in, &rotation);
    direction = matVector3(out.x, out.y, out.z);
    return true;
}

void SetMovementCollision(MovementCollision* service) { g_service = service; }

MovementCollision& GetMovementCollision() { return g_service ? *g_service : g_openGround; }

}  // namespace Morvane
