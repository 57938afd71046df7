#pragma once
// Mode 1: a free camera flown through the world by the movement keys, each
// direction ramping up to full speed in two seconds and down in one, the
// wheel starting a rise or a descent that lasts half a second after the
// last notch.
#include "client/mv/gameclient/usercontrollerstate.h"

namespace Morvane {

class CameraControllerDirect;

class UserControllerStateDetached : public UserControllerState {
public:
    enum : uint32_t { kForward = 1, kBackward = 2, kLeft = 4, kRight = 8, kUp = 0x10, kDown = 0x20 };
    static constexpr float kRampRate = 0.0005f;  // per millisecond
    static constexpr uint32_t kWheelHold = 500;  // ms

    // Takes the camera.
    UserControllerStateDetached(ClientMovingEntityController* controller, CameraControllerDirect* camera);
    ~UserControllerStateDetached() override;

    bool Update(int32_t elapsedMs) override;
    void Enter() override;
    void Exit() override;
    void Stop() override { m_keys = 0; }
    void MoveForward(bool on) override { SetKey(kForward, on); }
    void MoveBackward(bool on) override { SetKey(kBackward, on); }
    void MoveLeft(bool on) override { SetKey(kLeft, on); }
    void MoveRight(bool on) override { SetKey(kRight, on); }
    void SetMovementRate(float rate) override { m_flySpeed = rate; }
    float GetMovementRate() const override { return m_flySpeed; }
    void OnMouseMove(int32_t dx, int32_t dy) override;
    void OnMouseWheel(int32_t steps) override;

    CameraControllerDirect* GetCamera() const { return m_camera; }
    uint32_t GetKeys() const { return m_keys; }
    // forward, backward, left, right, up, down
    float GetRamp(int index) const { return m_ramps[index]; }

private:
    void SetKey(uint32_t key, bool on) { m_keys = on ? (m_keys | key) : (m_keys & ~key); }

    CameraControllerDirect* m_camera;
    ClientMovingEntityController* m_controller;
    float m_flySpeed = 0.005f;
    uint32_t m_keys = 0;
    float m_pitchSpeed = kMouseSpeed;
    float m_yawSpeed = kMouseSpeed;
    float m_ramps[6] = {0, 0, 0, 0, 0, 0};
    float m_rampRate = kRampRate;
    int64_t m_lastWheel;
};

}  // namespace Morvane
