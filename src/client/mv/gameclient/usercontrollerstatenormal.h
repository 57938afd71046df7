#pragma once
// Mode 0: the action camera follows the player's body; mouse movement turns
// the camera and, through the moving-entity controller's facing and
// direction, the character. The camera distance and its two switches are
// the options "Camera_DesiredDistance", "Camera_CameraBobbing" and
// "Camera_CameraShake", read on entry and written back on exit.
#include "client/mv/gameclient/usercontrollerstate.h"
#include "ostrel2/math/matVector3.h"

namespace Morvane {

class CameraControllerAction;

class UserControllerStateNormal : public UserControllerState {
public:
    // Facing bytes: 256 steps per turn.
    static constexpr float kStepsPerRadian = 40.743664f;
    static constexpr float kEighthTurn = 0.7853982f;
    // The look-at height without a head bone, times the body's scale.
    static constexpr float kEyeHeight = 1.62f;
    // The speed code a moving character runs at: its first rate.
    static constexpr uint8_t kRunCode = 1;

    // Takes the camera.
    UserControllerStateNormal(CameraControllerAction* camera, ClientMovingEntityController* controller);
    ~UserControllerStateNormal() override;

    bool Update(int32_t elapsedMs) override;
    void Enter() override;
    void Exit() override;
    void Reset() override;
    void Stop() override {}
    void MoveForward(bool) override {}
    void MoveBackward(bool) override {}
    void MoveLeft(bool) override {}
    void MoveRight(bool) override {}
    void SetMovementRate(float rate) override { m_movementRate = rate; }
    float GetMovementRate() const override { return m_movementRate; }
    void Move(int32_t direction, bool moving) override;
    void OnMouseMove(int32_t dx, int32_t dy) override;
    void OnMouseWheel(int32_t steps) override;
    void ShakeCamera(float seconds) override;
    void ReattachCamera() override;
    void SyncBoneTrackerToCamera(EntityBody* body, uint32_t trackerId) override;
    virtual void SetSpareFlag(bool on) { m_spareFlag = on; }

    CameraControllerAction* GetCamera() const { return m_camera; }
    float GetPendingYaw() const { return m_pendingYaw; }
    float GetPendingPitch() const { return m_pendingPitch; }
    float GetDesiredDistance() const { return m_desiredDistance; }
    bool GetCameraShake() const { return m_cameraShake; }
    bool GetCameraBobbing() const { return m_cameraBobbing; }
    const matVector3& GetTargetOffset() const { return m_targetOffset; }
    int32_t GetHeadBone() const { return m_headBone; }
    // Quantised and set, unless the character is blocked.
    void SetFacing(float yaw, float pitch);

private:
    void FindHeadBone();
    void UpdateTargetHeight();

    CameraControllerAction* m_camera;
    ClientMovingEntityController* m_controller;
    float m_movementRate = 0.0f;
    float m_yawSpeed = kMouseSpeed;
    float m_pitchSpeed = kMouseSpeed;
    float m_pendingYaw = 0.0f;
    float m_pendingPitch = 0.0f;
    uint8_t m_direction = 0;
    int32_t m_headBone = -1;
    matVector3 m_targetOffset{0.0f, 0.0f, 0.0f};
    bool m_spareFlag = false;
    float m_desiredDistance = 0.0f;
    bool m_cameraBobbing = false;
    bool m_cameraShake = false;
};

// The moving-entity controller's moving flag: a speed code other than 0.
bool IsControllerMoving(const ClientMovingEntityController& controller);
void SetControllerMoving(ClientMovingEntityController& controller, bool moving);

}  // namespace Morvane
