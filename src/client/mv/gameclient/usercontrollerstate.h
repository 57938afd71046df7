#pragma once
// The user controller delegates everything that depends on its control mode
// to one state per mode: Normal (the action camera follows the player's body
// and mouse movement turns the camera and steers the character), Detached
// (a free camera flown by the movement keys) and CameraCut (a camera script
// plays). Each state owns the camera controller it drives and knows the
// player's moving-entity controller (not owned). The controller enters and
// exits states as its mode changes and calls the current one's `Update`
// once per frame. Main thread only.
#include <cstdint>

class matQuaternion;

namespace Morvane {

class ClientMovingEntityController;
class EntityBody;

// The wall clock the user controller stamps presses and wheel notches with:
// microseconds, at the system time's millisecond grain. Tests set their own.
using UserControllerClock = int64_t (*)();
void SetUserControllerClock(UserControllerClock clock);
int64_t UserControllerNow();
// Milliseconds from a stamp to now, held within 0 .. INT32_MAX.
int32_t UserControllerMillisecondsSince(int64_t stamp);

class UserControllerState {
public:
    // Radians per UI unit of mouse movement (pi / 2000).
    static constexpr float kMouseSpeed = 0.0015707963f;

    UserControllerState() = default;
    virtual ~UserControllerState() = default;

    virtual bool Update(int32_t elapsedMs) = 0;
    virtual void Enter() = 0;
    virtual void Exit() = 0;
    virtual void Reset() {}
    virtual bool GetStateFlag() const { return m_stateFlag; }
    virtual void Stop() = 0;
    virtual void MoveForward(bool on) = 0;
    virtual void MoveBackward(bool on) = 0;
    virtual void MoveLeft(bool on) = 0;
    virtual void MoveRight(bool on) = 0;
    virtual void SetMovementRate(float rate) = 0;
    virtual float GetMovementRate() const = 0;
    virtual void Move(int32_t direction, bool moving)
    {
        (void)direction;
        (void)moving;
    }
    virtual void SetCameraHeightAdjust(bool on) { m_cameraHeightAdjust = on; }
    virtual bool GetCameraHeightAdjust() const { return m_cameraHeightAdjust; }
    virtual void OnMouseMove(int32_t dx, int32_t dy) = 0;
    virtual void OnMouseWheel(int32_t steps) = 0;
    virtual void ShakeCamera(float seconds) { (void)seconds; }
    virtual void RunCameraScript(int32_t id) { (void)id; }
    virtual void CancelCameraScript() {}
    // The avatar's body changed: the camera follows the new one.
    virtual void ReattachCamera() {}
    virtual void SetInvertMouse(bool on) { m_invertMouse = on; }
    virtual bool GetInvertMouse() const { return m_invertMouse; }
    virtual void SetPitchSensitivity(float value) { m_pitchSensitivity = value; }
    virtual float GetPitchSensitivity() const { return m_pitchSensitivity; }
    virtual void SetYawSensitivity(float value) { m_yawSensitivity = value; }
    virtual float GetYawSensitivity() const { return m_yawSensitivity; }
    virtual void SetStrafeMode(bool on) { m_strafeMode = on; }
    virtual bool GetStrafeMode() const { return m_strafeMode; }
    virtual void SetCloseTarget(bool on) { m_closeTarget = on; }
    virtual bool GetCloseTarget() const { return m_closeTarget; }
    virtual void SyncBoneTrackerToCamera(EntityBody* body, uint32_t trackerId)
    {
        (void)body;
        (void)trackerId;
    }

    // While above 0 the character keeps its facing.
    int32_t GetCharacterBlockCount() const { return m_characterBlocks; }
    void RequestCharacterBlock() { ++m_characterBlocks; }
    void UnrequestCharacterBlock()
    {
        if (m_characterBlocks > 0)
            --m_characterBlocks;
    }

    UserControllerState(const UserControllerState&) = delete;
    UserControllerState& operator=(const UserControllerState&) = delete;

protected:
    bool m_stateFlag = false;
    bool m_cameraHeightAdjust = false;
    bool m_invertMouse = false;
    float m_pitchSensitivity = 1.0f;
    float m_yawSensitivity = 1.0f;
    bool m_strafeMode = false;
    bool m_closeTarget = false;
    int32_t m_characterBlocks = 0;
};

// Places the 3D audio listener, when there is an audio manager.
void PlaceAudioListener(float x, float y, float z, const matQuaternion& orientation);

}  // namespace Morvane
