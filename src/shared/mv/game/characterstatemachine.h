#pragma once
// The posture of a character entity for the scripts. Every moving-entity
// controller owns one; a script-side wrapper made by the module's
// "CreateWrapper" accompanies each instance.
#include <cstdint>

struct _object;

namespace Morvane {

class CharacterStateMachine {
public:
    enum State : int32_t {
        STANDING = 0,
        SITTING = 1,
        LYING_DOWN = 2,
        SWIMMING = 3,
        CROUCHED = 4,
        FLYING = 5,
        FLAILING = 6,
    };

    // Makes the script wrapper; an error raised by "CreateWrapper" (or a
    // missing module) propagates as the script bridge's error with the
    // interpreter's error set, and no instance is made.
    CharacterStateMachine();
    ~CharacterStateMachine();

    int32_t GetState() const { return m_state; }
    void EnterStanding() { m_state = STANDING; }
    void EnterSitting() { m_state = SITTING; }
    void EnterLyingDown() { m_state = LYING_DOWN; }
    void EnterSwimming() { m_state = SWIMMING; }
    void EnterCrouched() { m_state = CROUCHED; }
    void EnterFlying() { m_state = FLYING; }
    void EnterFlailing() { m_state = FLAILING; }

    // Borrowed; null only while the constructor runs.
    _object* GetScriptWrapper() const { return m_wrapper; }

    CharacterStateMachine(const CharacterStateMachine&) = delete;
    CharacterStateMachine& operator=(const CharacterStateMachine&) = delete;

private:
    int32_t m_state;
    _object* m_wrapper;
};

// The contents of the script module "characterstatemachine_wrap", defined
// into the module being initialised.
void DefineCharacterStateMachineModule();

}  // namespace Morvane
