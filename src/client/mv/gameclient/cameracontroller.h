#pragma once
// Camera controllers compute the pose of the game's view camera (position,
// orientation, zoom) and write it into the camera's transform and the view's
// zoom. The action camera follows an entity body from behind at a distance,
// looking at a point raised above the body, its distance eased toward the
// wanted one. Angles are radians; orientations are yaw-pitch-roll quaternions
// of the graphics library. The owner hands each controller the view and its
// camera transform right after creating it and calls `Update` once per frame.
// Main thread only.
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>

class gfxView;
class matTransform;

namespace Morvane {

class EntityBodyBase;
class WorldSceneManager;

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
    float GetCurrentDistance() const { return m_currentDistance; }
    const matVector3& GetCurrentTargetOffset() const { return m_currentTargetOffset; }
    const matVector3& GetEyePoint() const { return m_eye; }

private:
    // How far the camera may stand from `origin` along `direction`, up to
    // `maxDistance`.
    float Probe(const matVector3& origin, const matVector3& direction, float maxDistance) const;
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
    float m_elapsedSeconds = 0.0f;
};

}  // namespace Morvane
