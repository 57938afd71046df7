/*
 * Links mouse, wheel and direction input to the action camera and the character. Mouse movement is
 * held as a pending yaw and pitch until `Update` applies it to the camera and then passes the
 * result to the moving-entity controller through `Move` or `SetFacing`. `Update` also recomputes
 * the look-at height and takes the camera's resulting distance as the next wanted one. The clock
 * and audio listener helpers shared with the other modes are defined here too.
 */
#include "client/mv/gameclient/usercontrollerstatenormal.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/clientmovingentitycontroller.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/gameclient/world.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/characterstatemachine.h"
#include "shared/mv/util/contract.h"

#include <sys/time.h>

#include <climits>
#include <cmath>

namespace Morvane {

namespace {

constexpr const char* kSource = "src/client/mv/gameclient/usercontrollerstatenormal";
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kTallHead = 1.87f;
constexpr float kCrouchedShare = 0.75f;
// The wheel: new distance = d + steps x 100 / (1000 / d + 0.1).
constexpr float kWheelReach = 100.0f;
constexpr float kWheelScale = 1000.0f;
constexpr float kWheelBias = 0.1f;

int64_t SystemNow()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // Seconds plus the system time's milliseconds.
    return int64_t(now.tv_sec) * 1000000 + int64_t(now.tv_usec / 1000) * 1000;
}

UserControllerClock g_clock = &SystemNow;

// Brings an angle into 0 up to, but not including, a full turn: -1 becomes about 5.283. Infinite
// or NaN input gives 0, so it cannot spread into the facing.
float Wrap(float angle)
{
    if (!std::isfinite(angle))
        return 0.0f;
    angle = std::fmod(angle, kTwoPi);
    if (angle < 0.0f)
        angle += kTwoPi;
    // fmod of a value just below 0 can round up to the full turn.
    return angle >= kTwoPi ? 0.0f : angle;
}

uint8_t Quantise(float angle) { return uint8_t(int32_t(angle * UserControllerStateNormal::kStepsPerRadian)); }

WorldSceneManager* Scene()
{
    World* world = World::Get();
    return world ? world->GetSceneManager() : nullptr;
}

OptionsManager* Options() { return OptionsManager::Get(); }

}  // namespace

// Null brings the system clock back, so `g_clock` can always be called.
void SetUserControllerClock(UserControllerClock clock) { g_clock = clock ? clock : &SystemNow; }

int64_t UserControllerNow() { return g_clock(); }

int32_t UserControllerMillisecondsSince(int64_t stamp)
{
    // A wall clock can be set back, which leaves a stamp in the future; that counts as 0 ms.
    const int64_t now = g_clock();
    // In 64 bits, so that no stamp gives more than the 32 bits hold.
    const int64_t ms = now >= stamp ? (now - stamp) / 1000 : 0;
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}

void PlaceAudioListener(float x, float y, float z, const matQuaternion& orientation)
{
    if (AudioManager* audio = AudioManager::GetSingletonPtr())
        audio->SetListener(x, y, z, orientation);
}

bool IsControllerMoving(const ClientMovingEntityController& controller) { return controller.m_speedCode != 0; }

void SetControllerMoving(ClientMovingEntityController& controller, bool moving)
{
    controller.m_speedCode = moving ? UserControllerStateNormal::kRunCode : 0;
}

UserControllerStateNormal::UserControllerStateNormal(CameraControllerAction* camera,
                                                     ClientMovingEntityController* controller)
    : m_camera(camera), m_controller(controller)
{
}

UserControllerStateNormal::~UserControllerStateNormal() { delete m_camera; }

// Leaves -1 when there is no controller, body or skeleton, and `UpdateTargetHeight` then uses the
// fixed eye height. The index belongs to the current skeleton, so it must be looked up again
// whenever the body changes.
void UserControllerStateNormal::FindHeadBone()
{
    m_headBone = -1;
    EntityBodyBase* body = m_controller ? m_controller->GetBody() : nullptr;
    if (phySkeleton* skeleton = body ? body->GetSkeleton() : nullptr)
        m_headBone = skeleton->FindBoneIndexByName("Bip01 Head");
}

// Without an options manager the distance starts at 0 and both switches are off. The distance read
// here reaches the camera with the next `Update` of this state.
void UserControllerStateNormal::Enter()
{
    EntityBodyBase* body = m_controller ? m_controller->GetBody() : nullptr;
    m_camera->Attach(body, Scene());
    m_camera->ResetYaw();
    m_camera->Update(1);
    const OptionsManager* options = Options();
    m_desiredDistance = options ? options->GetOptionFloat("Camera_DesiredDistance") : 0.0f;
    m_cameraBobbing = options && options->GetOptionBool("Camera_CameraBobbing");
    m_cameraShake = options && options->GetOptionBool("Camera_CameraShake");
    FindHeadBone();
    m_targetOffset = matVector3(0.0f, 0.0f, 0.0f);
}

// The distance is written back because the wheel and `Update` change it while this mode runs.
void UserControllerStateNormal::Exit()
{
    m_camera->Attach(nullptr, nullptr);
    if (OptionsManager* options = Options()) {
        options->SetOptionFloat("Camera_DesiredDistance", m_desiredDistance);
        options->SetOptionBool("Camera_CameraBobbing", m_cameraBobbing);
        options->SetOptionBool("Camera_CameraShake", m_cameraShake);
    }
}

// Keeps the attached body, the wanted distance and the option switches; only the yaw, the head
// bone and the look-at offset start over.
void UserControllerStateNormal::Reset()
{
    m_camera->ResetYaw();
    m_camera->Update(1);
    FindHeadBone();
    m_targetOffset = matVector3(0.0f, 0.0f, 0.0f);
}

void UserControllerStateNormal::ReattachCamera()
{
    m_camera->Attach(m_controller ? m_controller->GetBody() : nullptr, Scene());
    // The new body's skeleton numbers its bones anew.
    FindHeadBone();
}

void UserControllerStateNormal::UpdateTargetHeight()
{
    EntityBodyBase* body = m_controller ? m_controller->GetBody() : nullptr;
    if (!body)
        return;
    const matTransform* transform = body->GetTransform();
    const float scale = transform ? transform->GetScale().x : 1.0f;
    phySkeleton* skeleton = body->GetSkeleton();
    // The index is checked against this skeleton's bone count before it is used.
    if (m_headBone >= 0 && skeleton && m_headBone < skeleton->GetNumBones()) {
        matTransform head;
        skeleton->GetBoneTransform(m_headBone, head);
        const float height = head.GetPosition().y - skeleton->GetRootTransform().GetPosition().y;
        if (height > kTallHead) {
            m_targetOffset.y = height;
            return;
        }
    }
    m_targetOffset = matVector3(0.0f, scale * kEyeHeight, 0.0f);
    const CharacterStateMachine* posture = m_controller->GetStateMachine();
    if (posture && posture->GetState() == CharacterStateMachine::CROUCHED)
        m_targetOffset.y *= kCrouchedShare;
}

bool UserControllerStateNormal::Update(int32_t elapsedMs)
{
    UpdateTargetHeight();
    const float yaw = m_camera->GetYaw() + m_pendingYaw;
    const float pitch = m_camera->GetPitch() + m_pendingPitch;
    // The camera must be turned first, since `Move` and the strafe case below read their yaw back
    // from it.
    m_camera->SetPitch(pitch);
    m_camera->SetYaw(yaw);
    m_camera->SetTargetOffset(m_targetOffset);
    m_camera->SetDistance(m_desiredDistance);
    if (m_controller) {
        // Turning the camera while the character runs steers it, by repeating the last direction
        // against the new yaw. Otherwise a character outside strafe mode keeps its own yaw and
        // takes only the pitch.
        if (m_pendingYaw != 0.0f && IsControllerMoving(*m_controller))
            Move(m_direction, true);
        else
            SetFacing(Wrap(m_strafeMode ? m_camera->GetYaw() : m_controller->m_facing.yaw), Wrap(pitch));
    }
    // Cleared so that one mouse movement turns the camera in one frame only.
    m_pendingYaw = 0.0f;
    m_pendingPitch = 0.0f;
    m_camera->Update(elapsedMs);
    if (EntityBodyBase* body = m_controller ? m_controller->GetBody() : nullptr) {
        // The listener sits at the character, not at the camera, but is oriented like the camera.
        const matVector3 at = body->GetPosition();
        PlaceAudioListener(at.x, at.y, at.z, m_camera->GetFinalOrientation());
    }
    // The distance the camera ended up with becomes the next frame's wish, and is also what `Exit`
    // saves.
    m_desiredDistance = m_camera->GetCurrentDistance();
    return true;
}

void UserControllerStateNormal::SetFacing(float yaw, float pitch)
{
    if (m_characterBlocks > 0 || !m_controller)
        return;
    ClientMovingEntityController& c = *m_controller;
    // Compared before the fields are overwritten. The facing keeps its full precision; the
    // 256-step values only decide whether the move direction is worked out again, so a turn within
    // one step skips that.
    const bool turned = Quantise(yaw) != Quantise(c.m_facing.yaw) || Quantise(pitch) != Quantise(c.m_facing.pitch);
    c.m_facing.yaw = yaw;
    c.m_facing.pitch = pitch;
    c.m_facingChanged = true;
    if (turned)
        c.UpdateMoveDirection();
}

// Directions count in eighth turns. Outside strafe mode the body itself turns: direction 2 at
// camera yaw 1.0 faces it to about 2.571 and sends code 0. In strafe mode it faces along the
// camera and the direction goes out as the code.
void UserControllerStateNormal::Move(int32_t direction, bool moving)
{
    // Remembered even without a controller, because `Update` repeats it when the camera turns.
    m_direction = uint8_t(direction);
    if (!m_controller)
        return;
    ClientMovingEntityController& c = *m_controller;
    uint8_t sent = 0;
    float yaw = m_camera->GetYaw();
    if (m_strafeMode)
        sent = uint8_t(direction);
    else
        yaw += float(direction) * kEighthTurn;
    SetFacing(Wrap(yaw), Wrap(m_camera->GetPitch()));
    if (c.m_directionCode != sent) {
        c.SetDirectionCode(sent);
        c.m_facingChanged = true;
    }
    // A blocked controller still takes the new direction code but is set to stand still.
    SetControllerMoving(c, moving && c.GetBlockCount() <= 0);
}

// Movements of a single unit are ignored on each axis. The pending turn is replaced, not added to,
// so the last larger movement before `Update` counts; at sensitivity 1, a dx of 10 gives about
// 0.0157 radians.
void UserControllerStateNormal::OnMouseMove(int32_t dx, int32_t dy)
{
    if (dy > 1 || dy < -1) {
        m_pendingPitch = m_pitchSensitivity * m_pitchSpeed * float(dy);
        if (m_invertMouse)
            m_pendingPitch = -m_pendingPitch;
    }
    if (dx > 1 || dx < -1)
        m_pendingYaw = m_yawSensitivity * m_yawSpeed * float(dx);
}

void UserControllerStateNormal::OnMouseWheel(int32_t steps)
{
    const float d = m_camera->GetDistance();
    // The step grows with the distance, close to a tenth of it per notch: from 5, one step gives 5
    // + 100 / 200.1, about 5.5.
    const float wanted = d + float(steps) * kWheelReach / (kWheelScale / d + kWheelBias);
    m_camera->SetDistance(wanted);
    // Stored as well, since `Update` sets the camera's distance from this field and would
    // otherwise undo the notch.
    m_desiredDistance = wanted;
}

void UserControllerStateNormal::ShakeCamera(float seconds)
{
    if (m_cameraShake)
        m_camera->Shake(seconds);
}

void UserControllerStateNormal::SyncBoneTrackerToCamera(EntityBody* body, uint32_t trackerId)
{
    if (!body) {
        ::Morvane::detail::ContractFailed(kSource, 333, __PRETTY_FUNCTION__, "MV_REQUIRE", "pBody");
        return;
    }
    // Built from the camera's angles, so the tracker follows the view even when the character
    // faces elsewhere.
    EntityFacing facing;
    facing.yaw = Wrap(m_camera->GetYaw());
    facing.pitch = Wrap(m_camera->GetPitch());
    body->SyncBoneTrackerToFacing(trackerId, facing);
}

}  // namespace Morvane
