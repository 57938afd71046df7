/*
 * Answers the movement code's collision questions from public fields and queues that a test fills,
 * so no real geometry is needed. Constructing an object installs it as the shared movement
 * collision and destroying it leaves none, so it must outlive the code that asks. Queued answers
 * are used first, one per call; when a queue is empty, the plain fields decide. The height asked
 * about and the sweeps requested are kept in lists for the test to compare.
 */
#pragma once
// A collision world the movement tests script: the ground below (or none),
// whether it is too steep, a slide target, and each sweep's answer in turn
// and each ground check's answer in turn (unscripted sweeps move freely); what was asked is kept.
#include "shared/mv/collision/movementcollision.h"

#include <deque>
#include <vector>

namespace mvtest {

class MovementWorld : public Morvane::MovementCollision {
public:
    MovementWorld() { Morvane::SetMovementCollision(this); }
    ~MovementWorld() override { Morvane::SetMovementCollision(nullptr); }

    bool DropToGround(const matVector3& point, float up, float down, float& height) override
    {
        asked.push_back({point.y, up, down});
        if (!groundPresent)
            return false;
        height = groundLevel;
        return true;
    }
    // Goes through DropToGround, so it is kept in `asked` too; the point stays as it was when
    // there is no ground.
    bool DropToSurface(matVector3& point, float up, float down) override
    {
        float height = 0.0f;
        if (!DropToGround(point, up, down, height))
            return false;
        point.y = height;
        return true;
    }
    void GetShapeRadiusAndHeight(const Morvane::EntityBodyBase&, float& radius, float& height) override
    {
        radius = 0.5f;
        height = 2.0f;
    }
    void CheckGround(const matVector3& position, float, float, float& height, bool& onGround,
                     bool& tooSteep) override
    {
        height = groundLevel;
        // A queued answer replaces only the two flags; the height is groundLevel either way.
        if (!groundAnswers.empty()) {
            onGround = groundAnswers.front().onGround;
            tooSteep = groundAnswers.front().tooSteep;
            groundAnswers.pop_front();
            return;
        }
        // With the ground at 0, a position at y 0.01 still stands on it and one at 0.02 does not.
        onGround = groundPresent && position.y <= groundLevel + 0.01f;
        tooSteep = onGround && steep;
    }
    bool FindSlideTarget(const matVector3&, float, int, matVector3& target, float) override
    {
        if (!slideTo)
            return false;
        target = slideTarget;
        return true;
    }
    struct Sweep {
        bool moved;
        matVector3 reached;
        float leftover;
    };
    bool SweepEntity(Morvane::EntityBodyBase&, const matVector3& start, const matVector3& direction, float length,
                     float, bool, float, bool, matVector3& reached, float& leftover) override
    {
        // Kept before any answer is chosen, so queued and blocked sweeps are listed as well.
        directions.push_back(direction);
        lengths.push_back(length);
        if (!sweeps.empty()) {
            const Sweep s = sweeps.front();
            sweeps.pop_front();
            // A queued sweep that did not move ends at its start, whatever its `reached` says.
            reached = s.moved ? s.reached : start;
            leftover = s.leftover;
            return s.moved;
        }
        if (blocked) {
            reached = start;
            leftover = length;
            return false;
        }
        // From y 2 straight down by 3 this gives -1, which ground at 0 raises to 0.
        reached = matVector3(start.x + direction.x * length, start.y + direction.y * length,
                             start.z + direction.z * length);
        // Free flight stops on the ground.
        if (groundPresent && reached.y < groundLevel)
            reached.y = groundLevel;
        // Nothing is left over even when the ground cut the way short; a zero length counts as not
        // moved.
        leftover = 0.0f;
        return length > 0.0f;
    }
    bool CanPlaceEntity(Morvane::EntityBodyBase&, const matVector3&) override { return true; }

    bool groundPresent = true;
    float groundLevel = 0.0f;
    bool steep = false;
    bool blocked = false;
    bool slideTo = false;
    matVector3 slideTarget{0.0f, 0.0f, 0.0f};
    std::deque<Sweep> sweeps;
    struct Ground {
        bool onGround, tooSteep;
    };
    std::deque<Ground> groundAnswers;  // each ground check's answer in turn
    struct Ask {
        float y, up, down;
    };
    std::vector<Ask> asked;
    std::vector<matVector3> directions;
    std::vector<float> lengths;
};

}  // namespace mvtest
