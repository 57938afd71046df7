/*
 * Flies a camera on its own through the world. Keys and wheel only set bits in `m_keys`; `Update`
 * turns those bits into one ramp per direction and the ramps into a local move, then updates the
 * camera and the audio listener. Mouse movement skips this path and turns the camera at once.
 */
#include "client/mv/gameclient/usercontrollerstatedetached.h"

#include "client/mv/gameclient/cameracontroller.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

UserControllerStateDetached::UserControllerStateDetached(ClientMovingEntityController* controller,
                                                         CameraControllerDirect* camera)
    : m_camera(camera), m_controller(controller), m_lastWheel(UserControllerNow())
{
}

UserControllerStateDetached::~UserControllerStateDetached() { delete m_camera; }

void UserControllerStateDetached::Enter()
{
    // The free camera starts exactly where the previous camera was.
    matTransform* camera = m_camera->GetCameraTransform();
    if (!camera)
        return;
    m_camera->EditPosition() = camera->GetPosition();
    const matMatrix4x4& m = camera->GetMatrix();
    // Roll is not read, and a uniform scale cancels out in each ratio.
    m_camera->SetYaw(std::atan2(-m.m[0][2], m.m[0][0]));
    m_camera->SetPitch(std::atan2(-m.m[2][1], m.m[1][1]));
}

void UserControllerStateDetached::Exit() { std::fill(std::begin(m_ramps), std::end(m_ramps), 0.0f); }

// A notch against the current motion only stops it: while `kDown` is set, -1 clears it, and a
// second -1 sets `kUp`. The size of the count does not matter.
void UserControllerStateDetached::OnMouseWheel(int32_t steps)
{
    // A negative count rises.
    if (steps < 0)
        m_keys = (m_keys & kDown) ? (m_keys & ~kDown) : (m_keys | kUp);
    else if (steps > 0)
        m_keys = (m_keys & kUp) ? (m_keys & ~kUp) : (m_keys | kDown);
    else
        m_keys &= ~(kUp | kDown);
    m_lastWheel = UserControllerNow();
}

void UserControllerStateDetached::OnMouseMove(int32_t dx, int32_t dy)
{
    if (dy != 0) {
        float f = m_pitchSensitivity * m_pitchSpeed * float(-dy);
        if (m_invertMouse)
            f = -f;
        m_camera->SetPitch(m_camera->GetPitch() - f);
    }
    if (dx != 0)
        m_camera->SetYaw(m_camera->GetYaw() + m_yawSensitivity * m_yawSpeed * float(dx));
}

bool UserControllerStateDetached::Update(int32_t elapsedMs)
{
    const float t = float(uint32_t(elapsedMs));
    const float step = t * m_rampRate;
    static constexpr uint32_t kOrder[6] = {kForward, kBackward, kLeft, kRight, kUp, kDown};
    // The index order here must match the ramp indices used for `v` below. A 16 ms frame adds
    // 0.008 to a held direction and takes 0.016 from a released one.
    for (int i = 0; i < 6; ++i) {
        float& ramp = m_ramps[i];
        if ((m_keys & kOrder[i]) && ramp < 1.0f)
            ramp = std::min(ramp + step, 1.0f);
        else if (!(m_keys & kOrder[i]) && ramp > 0.0f)
            ramp = std::max(ramp - 2.0f * step, 0.0f);
    }
    const float scale = m_flySpeed * t;
    const matVector3 v((m_ramps[3] - m_ramps[2]) * scale, (m_ramps[4] - m_ramps[5]) * scale,
                       (m_ramps[0] - m_ramps[1]) * scale);
    // Moves of 0.01 or less are dropped, not saved up.
    if (v.x * v.x + v.y * v.y + v.z * v.z > 0.0001f)
        m_camera->MoveLocal(v);
    const bool result = m_camera->Update(elapsedMs);
    const matVector3& at = m_camera->GetPosition();
    PlaceAudioListener(at.x, at.y, at.z, m_camera->GetFinalOrientation());
    // Checked after the move, so the ramp starts to fall in the next frame.
    if (UserControllerMillisecondsSince(m_lastWheel) > int32_t(kWheelHold))
        m_keys &= ~(kUp | kDown);
    return result;
}

}  // namespace Morvane
