#pragma once
// The base of every object that moves one entity body: it owns the entity's
// posture state machine, keeps the movement rates and the movement-code
// scheme by which speeds travel between client, server and scripts, applies
// facings to the body and counts movement-block requests.
#include "shared/mv/game/entitybodybase.h"

#include <cstdint>

struct _object;

namespace Morvane {

class CharacterStateMachine;

class MovingEntityController {
public:
    // Codes 0-4 select a rate; 5-255 mean (code - 5) * 0.2 units per second.
    static constexpr int kRateCount = 5;

    // Throws the script bridge's error when the state machine's wrapper cannot
    // be made; then no controller exists.
    explicit MovingEntityController(EntityBodyBase* body);
    virtual ~MovingEntityController();

    // Stores the facing on the body; turns the body only when the yaw moved
    // by more than 0.001 rad (the short way round).
    virtual void SetCurrentFacing(const EntityFacing& facing, bool notify);

    EntityBodyBase* GetBody() const { return m_body; }
    CharacterStateMachine* GetStateMachine() const { return m_stateMachine; }
    // A new reference: the state machine's wrapper, or None.
    _object* GetStateMachineWrapper() const;

    float SpeedForCode(uint8_t code) const;
    static uint8_t CodeForSpeed(float speed);
    static float QuantizeSpeed(float speed);
    static int32_t DirectionCodeForAngle(float angle);

    void SetCustomMoveRate(float speed) { m_movementCode = CodeForSpeed(speed); }
    int32_t GetMovementCode() const { return m_movementCode; }
    void SetMovementCode(int32_t code) { m_movementCode = code; }
    float GetMoveRate(int index) const { return index >= 0 && index < kRateCount ? m_rates[index] : 0.0f; }
    // Ignored unless the index is below the rate count.
    void SetMoveRate(int index, float rate)
    {
        if (index >= 0 && index < kRateCount)
            m_rates[index] = rate;
    }
    bool IsSliding() const { return m_sliding; }
    void SetSliding(bool sliding) { m_sliding = sliding; }
    int32_t GetBlockCount() const { return m_blockCount; }

    MovingEntityController(const MovingEntityController&) = delete;
    MovingEntityController& operator=(const MovingEntityController&) = delete;

protected:
    EntityBodyBase* m_body;
    CharacterStateMachine* m_stateMachine;
    int32_t m_movementCode = 0;
    float m_rates[kRateCount] = {0, 0, 0, 0, 0};
    bool m_sliding = false;
    int32_t m_blockCount = 0;
};

// The controller classes and "CreateWrapper" of the script module
// "clientmovingentitycontroller_wrap", defined into the module being initialised.
void DefineMovingEntityControllerClass();

}  // namespace Morvane
