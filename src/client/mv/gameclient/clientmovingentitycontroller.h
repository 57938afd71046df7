#pragma once
// The client's movement state of one entity: where it is, which way it moves
// and faces, how fast, whether it jumps, falls or runs a scripted special
// movement, and a short history of positions from which other players'
// displayed positions are smoothed. The movement manager owns these.
#include "shared/mv/game/movingentitycontroller.h"

#include <cstdint>
#include <deque>

namespace Morvane {

class ClientMovingEntityController : public MovingEntityController {
public:
    struct HistorySample {
        float time;  // seconds
        matVector3 position;
        uint8_t code;
    };

    // The application clock in milliseconds; the game client's by default.
    using Clock = uint32_t (*)();
    static void SetClock(Clock clock);
    static uint32_t Now();
    static float NowSeconds() { return float(Now()) * 0.001f; }

    // Drops the body's position onto the ground and makes the script
    // wrapper; an error raised by "CreateWrapper" propagates and no
    // controller is made.
    ClientMovingEntityController(EntityBodyBase* body, bool userControlled);
    ~ClientMovingEntityController() override;

    // Stores the facing on the body (without turning it) and schedules
    // "OnFacingChange".
    void SetCurrentFacing(const EntityFacing& facing, bool notify) override;
    void SetDirectionCode(uint8_t code);
    void SetTargetFacing(const EntityFacing& facing) { m_facing = facing; }
    void UpdateMoveDirection();
    void StartSpecialMovement(const matVector3& target, float targetYaw, uint32_t durationMs);
    void ResetMovementState();

    void StartJump();
    bool BeginPendingJump(float nowSeconds);
    void SetFalling(bool falling);
    void UpdateFallState(bool onGround, float nowSeconds, bool tooSteep);
    // Positive downward; never below the vertical speed limit.
    float GetFallSpeed(float nowSeconds) const;
    float GetVerticalVelocity() const;

    void AddHistorySample(const matVector3& position, float time, uint8_t code);
    // The time-weighted mean of the samples within window of now; code is
    // written only when there are two or more samples.
    matVector3 GetSmoothedPosition(float window, float nowSeconds, uint8_t& code) const;
    const std::deque<HistorySample>& GetHistory() const { return m_history; }

    // Quarter units per second, stored in 8 bits: a speed beyond them is
    // held at the nearer end, NaN at 0.
    void SetJumpVelocity(float speed)
    {
        const float quarters = speed * 4.0f;
        m_jumpVelocity = quarters >= 255.0f ? 255 : quarters > 0.0f ? uint8_t(quarters) : 0;
    }
    float GetJumpVelocity() const { return float(m_jumpVelocity) * 0.25f; }
    float GetTurnRate() const { return m_turnRate; }
    void SetTurnRate(float degreesPerSecond) { m_turnRate = degreesPerSecond; }
    // The process-wide history sample lifetime.
    static void SetSmoothingTime(float seconds);
    static float GetSmoothingTime();

    void RequestMovementBlock();
    void UnrequestMovementBlock();
    bool CanMove() const { return m_blockCount == 0; }

    // Borrowed; the object "CreateWrapper" answered.
    _object* GetScriptWrapper() const { return m_wrapper; }

    bool m_userControlled;
    matVector3 m_position;
    uint8_t m_directionCode = 0;
    matVector3 m_moveDirection{0.0f, 0.0f, 1.0f};
    EntityFacing m_facing;
    bool m_facingChanged = false;  // set by the body's facing calls
    uint8_t m_speedCode = 0;
    uint8_t m_jumpMarker = 0;
    uint8_t m_jumpVelocity = 24;
    bool m_jumpPending = false;
    float m_verticalSpeedLimit = -50.0f;
    uint32_t m_lastUpdateTime;
    uint32_t m_lastSendTime;
    uint32_t m_directionChangeTime;
    double m_fallReferenceTime = 0.0;
    bool m_falling = false;
    bool m_fallAnnounced = false;
    float m_fallAnnounceDelay = 0.7f;
    std::deque<HistorySample> m_history;
    float m_leftoverDistance = 0.0f;
    float m_hoverHeight = 0.0f;
    bool m_specialActive = false;
    uint32_t m_specialDuration = 0;
    matVector3 m_specialStart{0.0f, 0.0f, 0.0f};
    uint32_t m_specialElapsed = 0;
    float m_specialSpeed = 0.0f;
    float m_specialTargetYaw = 0.0f;
    float m_specialStartYaw = 0.0f;
    // 0 (does not turn) until the body registers as a moving entity.
    float m_turnRate = 0.0f;

private:
    void Schedule(const char* method, int32_t flags);

    _object* m_wrapper = nullptr;
};

// The client controller's class in "clientmovingentitycontroller_wrap".
void DefineClientMovingEntityControllerClass();

}  // namespace Morvane
