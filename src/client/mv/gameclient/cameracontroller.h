#pragma once
// Camera controllers compute the pose of the game's view camera (position,
// orientation, zoom) and write it into the camera's transform and the view's
// zoom. The action camera follows an entity body from behind at a distance,
// looking at a point raised above the body, its distance eased toward the
// wanted one and pulled in where the scene's bodies stand behind it; it
// shakes on request. The direct camera flies free under yaw, pitch and local
// moves; the scripted camera plays a camera script and returns home. Angles
// are radians; orientations are yaw-pitch-roll quaternions of the graphics
// library. The owner hands each controller the view and its camera transform
// right after creating it and calls `Update` once per frame. Main thread only.
#include "lumarc/graphics/gfxBodyPredicate.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>

class gfxView;
class matTransform;

namespace Morvane {

class CameraScript;
class EntityBodyBase;
class WorldSceneManager;

// The forward axis of an orientation: +Z turned by it.
matVector3 CameraForward(const matQuaternion& q);
// Any vector turned by the orientation.
matVector3 CameraRotate(const matQuaternion& q, const matVector3& v);

class CameraController {
public:
    CameraController() = default;
    virtual ~CameraController() = default;
    virtual void SetView(gfxView* view) { m_view = view; }
    virtual void SetCameraTransform(matTransform* transform) { m_cameraTransform = transform; }
    virtual const matVector3& GetPosition() const { return m_position; }
    virtual matVector3& EditPosition()
    {
        m_dirty = true;
        return m_position;
    }
    virtual const matQuaternion& GetBaseOrientation() const { return m_baseOrientation; }
    virtual const matQuaternion& GetOrientation() const { return m_orientation; }
    virtual const matQuaternion& GetFinalOrientation() const { return m_finalOrientation; }
    virtual matQuaternion& EditBaseOrientation()
    {
        m_dirty = true;
        return m_baseOrientation;
    }
    virtual matQuaternion& EditOrientation()
    {
        m_dirty = true;
        return m_orientation;
    }
    virtual matQuaternion& EditFinalOrientation()
    {
        m_dirty = true;
        return m_finalOrientation;
    }
    // Applies a changed pose to the camera: true when it did.
    virtual bool Update(int32_t elapsedMs);

    float GetZoom() const { return m_zoom; }
    gfxView* GetView() const { return m_view; }
    matTransform* GetCameraTransform() const { return m_cameraTransform; }

    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

protected:
    matTransform* m_cameraTransform = nullptr;
    gfxView* m_view = nullptr;
    matVector3 m_position{0.0f, 0.0f, 0.0f};
    float m_zoom = 1.0f;
    matQuaternion m_baseOrientation{matIdentity};
    matQuaternion m_orientation{matIdentity};
    matQuaternion m_finalOrientation{matIdentity};
    bool m_dirty = true;
};

// The third-person camera behind a followed body.
class CameraControllerAction : public CameraController {
public:
    static constexpr float kMinPitch = -0.9424779f;
    static constexpr float kMaxPitch = 1.3351769f;
    static constexpr float kMinDistance = 2.0f;
    static constexpr float kMaxDistance = 10.0f;
    // A yaw beyond four turns either way is taken as four turns.
    static constexpr float kYawClamp = 25.132742f;
    // Units per second each component of the look-at offset moves by.
    static constexpr float kTargetOffsetSpeed = 1.0f;
    // The look-at point rises with the distance, so that a far camera looks
    // over the body rather than at its middle.
    static constexpr float kRisePerDistance = 0.02f;
    static constexpr float kRise = 0.2f;
    // The distance eases toward its target by this share per second (at
    // most all of it in a frame).
    static constexpr float kDistanceEasing = 12.0f;

    virtual float GetPitch() const { return m_pitch; }
    virtual float GetYaw() const { return m_yaw; }
    virtual const matVector3& GetTargetOffset() const { return m_targetOffset; }
    virtual float GetDistance() const { return m_desiredDistance; }
    virtual bool IsObstructed() const { return m_obstructed; }
    // Follows the body; no body and no manager detach.
    virtual void Attach(EntityBodyBase* body, WorldSceneManager* scene);
    // The yaw becomes the followed body's facing (0 without a body).
    virtual void ResetYaw();
    virtual void SetPitch(float pitch);
    virtual void SetYaw(float yaw);
    virtual void SetTargetOffset(const matVector3& offset);
    virtual void SetDistance(float distance);
    // False without a followed body.
    bool Update(int32_t elapsedMs) override;

    EntityBodyBase* GetBody() const { return m_body; }
    WorldSceneManager* GetScene() const { return m_scene; }
    float GetCurrentDistance() const { return m_currentDistance; }
    float GetCollidedDistance() const { return m_collidedDistance; }
    const matVector3& GetCurrentTargetOffset() const { return m_currentTargetOffset; }
    const matVector3& GetEyePoint() const { return m_eye; }
    // A shake of the given length, whose strength grows with it as well.
    void Shake(float seconds)
    {
        m_shakeLeft = seconds;
        m_shakeDuration = seconds;
    }
    float GetShakeTimeLeft() const { return m_shakeLeft; }
    float GetShakenPitch() const { return m_shakenPitch; }
    // How far the camera may stand from `origin` along `direction` (unit
    // length), up to `maxDistance`: the nearest body in the way that blocks
    // the camera; `maxDistance` itself without a followed body, a scene or
    // a body in the scene, which cast no ray.
    float Probe(const matVector3& origin, const matVector3& direction, float maxDistance) const;
    // The ground keeps the eye kGroundClearance above it: how far from
    // `origin` along `direction` the eye may stand before it comes nearer
    // the ground than that, up to `maxDistance`, asked of the movement
    // collision service (the terrain is drawn by its visualiser and holds
    // no scene body a ray could hit). `maxDistance` itself where no ground
    // is found.
    float GroundProbe(const matVector3& origin, const matVector3& direction, float maxDistance) const;
    static constexpr float kGroundClearance = 0.3f;

private:
    void ShakeStep(float seconds);
    void Pose();

    EntityBodyBase* m_body = nullptr;
    float m_pitch = 0.0f;
    float m_yaw = 0.0f;
    float m_desiredDistance = 0.0f;
    matVector3 m_targetOffset{0.0f, 0.0f, 0.0f};
    bool m_obstructed = false;
    float m_currentDistance = 0.0f;
    matVector3 m_currentTargetOffset{0.0f, 0.0f, 0.0f};
    float m_collidedDistance = 0.0f;
    matVector3 m_eye{0.0f, 0.0f, 0.0f};
    matQuaternion m_poseOrientation{matIdentity};
    matQuaternion m_poseFinalOrientation{matIdentity};
    WorldSceneManager* m_scene = nullptr;
    float m_shakeLeft = 0.0f;
    float m_shakeDuration = 0.0f;
    float m_shakenPitch = 0.0f;
    Random m_random{342};
    float m_elapsedSeconds = 0.0f;
};

// Whether a scene body blocks the camera that follows a body: a terrain cell
// always, another entity's body when that entity collides with the camera.
class CamCollisionPred : public gfxBodyPredicate {
public:
    explicit CamCollisionPred(const EntityBodyBase* followed) : m_followed(followed) {}
    bool Accept(gfxBodyBase* body) override;

private:
    const EntityBodyBase* m_followed;
};

// The free camera.
class CameraControllerDirect : public CameraController {
public:
    static constexpr float kPitchLimit = 1.5707964f;

    virtual void SetPitch(float pitch);
    virtual float GetPitch() const { return m_pitch; }
    virtual void SetYaw(float yaw);
    virtual float GetYaw() const { return m_yaw; }
    // Moves by v in the camera's own frame (yaw and pitch).
    virtual void MoveLocal(const matVector3& v);
    virtual void AddPitch(float delta) { SetPitch(m_pitch + delta); }
    virtual void AddYaw(float delta) { SetYaw(m_yaw + delta); }
    // False when nothing changed.
    bool Update(int32_t elapsedMs) override;

private:
    float m_pitch = 0.0f;
    float m_yaw = 0.0f;
};

// Plays a camera script from the pose the camera had when it began, and
// returns there after the last key. The script is looked up by its id on
// every update, so that a script cleared while it plays counts as finished.
class CameraControllerScripted : public CameraController {
public:
    virtual const matVector3& GetHomePosition() const { return m_homePosition; }
    // Also takes the camera's pose as home, from and current pose.
    void SetCameraTransform(matTransform* transform) override;
    // The script registered under the id starts from the camera's pose.
    void Start(int32_t scriptId);
    // The camera's pose becomes home, from and current pose.
    void BeginCut();
    // Back home at once; the script counts as finished.
    void Finish();
    bool Update(int32_t elapsedMs) override;

    bool IsPlaying() const { return m_playing; }
    bool IsFinished() const { return m_finished; }
    int32_t GetKeyIndex() const { return m_keyIndex; }
    int64_t GetElapsed() const { return m_elapsed; }
    const matQuaternion& GetHomeOrientation() const { return m_homeOrientation; }
    float GetHomeZoom() const { return m_homeZoom; }

private:
    void TakeCameraPose();
    // Where a transition of the fraction f from the from pose to the given
    // pose stands.
    void Between(const matVector3& position, const matQuaternion& orientation, float zoom, float f);

    matVector3 m_homePosition{0.0f, 0.0f, 0.0f};
    matQuaternion m_homeOrientation{matIdentity};
    float m_homeZoom = 1.0f;
    matVector3 m_fromPosition{0.0f, 0.0f, 0.0f};
    matQuaternion m_fromOrientation{matIdentity};
    float m_fromZoom = 1.0f;
    int32_t m_keyIndex = 0;
    // Milliseconds spent on the current key: 64 bits, so that times near
    // the largest a key holds add up without overflow.
    int64_t m_elapsed = 0;
    bool m_finished = false;
    bool m_playing = false;
    int32_t m_scriptId = 0;
    // The pose the last update computed.
    matVector3 m_posePosition{0.0f, 0.0f, 0.0f};
    matQuaternion m_poseOrientation{matIdentity};
    float m_poseZoom = 1.0f;
};

}  // namespace Morvane
