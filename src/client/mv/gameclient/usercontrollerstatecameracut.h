#pragma once
// Mode 2: a camera script plays on the scripted camera; once it has ended
// the scripts hear "OnCameraScriptFinished" on the current input state
// (entity 6) every update, until the mode changes or another script starts.
#include "client/mv/gameclient/usercontrollerstate.h"

namespace Morvane {

class CameraControllerScripted;

class UserControllerStateCameraCut : public UserControllerState {
public:
    static constexpr uint64_t kCurrentInputStateId = 6;

    // Takes the camera.
    UserControllerStateCameraCut(CameraControllerScripted* camera, ClientMovingEntityController* controller);
    ~UserControllerStateCameraCut() override;

    bool Update(int32_t elapsedMs) override;
    void Enter() override;
    void Exit() override {}
    void Stop() override {}
    void MoveForward(bool) override {}
    void MoveBackward(bool) override {}
    void MoveLeft(bool) override {}
    void MoveRight(bool) override {}
    void SetMovementRate(float) override {}
    float GetMovementRate() const override { return 0.0f; }
    void OnMouseMove(int32_t, int32_t) override {}
    void OnMouseWheel(int32_t) override {}
    void RunCameraScript(int32_t id) override;
    void CancelCameraScript() override;

    CameraControllerScripted* GetCamera() const { return m_camera; }

private:
    CameraControllerScripted* m_camera;
    ClientMovingEntityController* m_controller;
};

}  // namespace Morvane
