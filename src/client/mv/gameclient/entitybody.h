#pragma once
// The client's body of a game entity: what the player sees of it. It owns a
// scene body carrying the engine body, forwards its placement, enters and
// leaves the world, and stores the calls made while its geometry still
// loads, to run them in order once it is ready.
#include "shared/mv/game/entitybodybase.h"

#include "shared/mv/collision/bonetrackerjoint.h"

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

class assId;
class gfxBody;
class matColor;

typedef struct _object PyObject;

namespace Morvane {

class AudioBase;
class BoneTracker;
class ClientMovingEntityController;
class CostumeAccessory;
class SceneBody;

class EntityBody : public EntityBodyBase {
public:
    // Takes the engine body (usually still loading), which goes with this
    // body's scene body. The value is the base's.
    EntityBody(uint64_t entityId, gfxBody* body, int32_t value);
    ~EntityBody() override;

    // Ending the deferring binds the loaded body again and runs the calls
    // stored meanwhile.
    void SetDeferRequests(bool defer) override;
    bool HasCollisionVolume() const override;
    // Placement goes to the engine body; the scene's container is told.
    void SetPosition(const matVector3& position) override;
    void SetOrientation(const matQuaternion& orientation) override;
    void SetScale(float scale) override;
    // The collision skeleton is the engine body's: its root is moved, and the
    // collision world puts it back when its sweep is done.
    void PlaceCollisionAt(const matVector3& position) override { SetPosition(position); }
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl* plug, phySkeleton* parentSkeleton,
                                   const phyCPDefinitionImpl* socket) override;
    // Targetable bodies pick in mode 1, others in mode 5.
    void SetIsTargetable(bool on) override;
    void OnFlagChanged(uint32_t mask, bool on) override;

    // World membership; stored while deferring.
    void AddToWorld(const uint32_t flags);
    void RemoveFromWorld();

    // The scene body's settings the scripts reach.
    bool IsTargetable() const { return TestFlags(FLAG_TARGETABLE); }
    void SetDimension(int dimension);
    bool InAvatarDimension() const;
    float GetRelevance() const;
    void SetRelevanceFactor(float factor);
    float GetRelevanceFactor() const;
    bool IsCulled() const;
    void SetCullingLayerType(int type);
    void TickleCullingShape();
    void SetTargetPickOverride(int mask);
    void SetPickable(int on) { m_pickable = on != 0; }
    bool IsPickable() const { return m_pickable; }
    void SetCollidesWithCamera(int on) { m_collidesWithCamera = on != 0; }
    bool CollidesWithCamera() const { return m_collidesWithCamera; }
    void SetCastsShadow(int on);
    bool CastsShadow() const { return m_castsShadow; }

    // Animation through the scene body's blender. Calls that change what
    // plays are stored while deferring and then answer true at once; names
    // are animation asset names, an empty or null one the empty id. The
    // sixth argument of PlayAnimation names the animation's markers asset.
    void InitAnimController();
    bool IsAnimationReady(const char* name);
    float GetAnimationLength(const char* name);
    bool PlayAnimation(const char* name, float blendTime, float weight, int32_t loop, float startTime,
                       const char* markers);
    // Tilts the body onto the ground below it first (levels it out of the
    // world), then plays.
    bool PlayAnimationAligned(const char* name, float blendTime, float weight, int32_t loop, float startTime,
                              const char* markers);
    bool ScaleAnimation(const char* name, float scale);
    bool SkipAnimationTo(const char* name, float time);
    void UnloadAnimation(const char* name, float blendTime);
    void PauseAnimations();
    void UnpauseAnimations();
    // (type, milliseconds) of a loaded animation's markers; none without a
    // blender. None of these creates the blender.
    std::vector<std::pair<int32_t, int32_t>> GetAnimationMarkers(const char* name);
    // Throws "No anim controller" or "No strike marker found".
    int32_t GetStrikeMarkerOffset(const char* name);
    int32_t GetAnimScaleBeginOffset(const char* name);
    int32_t GetAnimScaleEndOffset(const char* name);
    // The accessory worn at the socket of that name; throw when there is none.
    bool PlayAccessoryAnimation(int32_t cpName, const char* name, float blendTime, float weight, int32_t loop,
                                float startTime);
    void ClearAccessoryAnimation(int32_t cpName, float blendTime);
    CostumeAccessory* FindAccessory(int32_t cpName) const;

    // Costume accessories: one engine body each, attached at a socket of
    // this body named like the accessory's plug. Both are stored while
    // deferring.
    void InitWearables();
    void AddAccessory(int32_t cpName, const char* meshName, const matColor& colour);
    size_t GetNumAccessories() const { return m_accessories.size(); }

    // Particle systems of the client's manager, recorded in the scene body;
    // 0 when none was made. A loading body attaches nothing (0), except by
    // point name, which first completes the geometry's load.
    int AttachParticle(const char* name);
    int AttachParticleByName(const char* name, int32_t cpName);
    // A special-effect package of the asset on this body, as its script
    // object (null with the script error set). Its set-up (velocity when not
    // 0, load, blender, the ids' bodies as targets with flags 1 and 0, run
    // state and, with start, marker 0) waits while the body defers.
    PyObject* AttachFXPackage(const char* name, PyObject* first, PyObject* second, float velocity, bool start);
    int AttachParticleByID(const char* name, int32_t cpId);
    // A running package of one particle event (attached, fired at once) for
    // each connection point of the sequence, bound to the scene body's
    // blender when it has one (none is made): its script object, None for
    // an empty sequence, null with the script error set for anything but a
    // sequence of ints naming connection points (0 to 255). Runs while the
    // body defers.
    PyObject* AttachParticleAtCPs(const char* name, PyObject* sequence);
    // An id the scene body does not list does nothing.
    void DetachParticle(int id);
    // Switched off, still attached and listed.
    void DisableParticle(int id);
    // Sounds that follow the body's position: each attach holds one
    // reference and starts the sound; detaching drops one and leaves the
    // sound playing.
    void AttachAudio(AudioBase* audio);
    void DetachAudio(AudioBase* audio);
    size_t GetNumAttachedAudio() const { return m_attachedAudio ? m_attachedAudio->size() : 0; }
    // Registers the engine body for an afterimage trail (duration, interval,
    // afterimage life, scale); nothing while deferring.
    void MotionBlur(float duration, float interval, float afterimageLife, float scale);

    // Looks. The default colour (0, 0, 0, 1) changes nothing; any other
    // reaches the engine body's pieces with a "HueColor" parameter (stored
    // while deferring).
    void SetHue(const matColor& colour);
    // Adds the colour's red, green and blue bytes (ARGB, 1/255 each) to every
    // piece's "MatEmissive": on a loading body only the pieces already there.
    void AdjustEmissive(uint32_t argb);
    // The swap set's pieces with a "HueColor" parameter take the colour, or
    // the flesh colour for those whose material (the piece's second label)
    // is "flesh"; the default colour leaves a piece alone. Stored while
    // deferring.
    void HueSwapset(int32_t number, const matColor& colour, const matColor& flesh);
    // The swap set's pieces replaced by the same set of another mesh
    // ("Failed to load swapset %s" when it cannot be bound). Stored while
    // deferring.
    void ReplaceSwapset(int32_t number, const assId& mesh);
    // A new mesh in place of the engine body, keeping the placement and the
    // world membership; the accessories go. Role 1 for roles below 1 and
    // for meshes without a collision volume. False when the mesh cannot be
    // bound (the old mesh stays); stored while deferring, answering true.
    bool ReplaceMesh(const char* meshName, int32_t role, bool withCollision, const char* collisionName);
    void SetOpacity(float opacity);
    float GetOpacity() const;
    // Puts a new shape (kinds of CollisionUtils::CreateCollisionShape, resting
    // on the origin) into the engine body's first bone, making that bone's
    // data this body's own; 1 done, 0 for a bad shape or no engine body.
    int32_t GenerateCollisionBody(int32_t kind, float x, float y, float z);

    // Movement through the entity's controller, asked of the movement
    // manager each time (it may drop the controller); neutral answers
    // without one.
    ClientMovingEntityController* GetController();
    void SetJumpVelocity(float velocity);
    float GetJumpVelocity();
    float GetVerticalVelocity();
    bool GetIsDescending();
    bool GetIsAscending();
    bool GetIsFalling();
    float GetMoveSpeed();
    void SetCustomMoveRate(float rate);
    void SetMoveRate(uint8_t index, float rate);
    // Makes the controller when there is none (not user controlled).
    void RegisterAsMovingEntity(float rate1, float rate2, float turnRate);
    EntityFacing GetPredictedFacing();
    void SyncFacingToYaw();
    // Throws "GetEntityBodyController() returned NULL!" without a controller.
    void FaceEntity(uint64_t targetId, bool notify);

    // Bone trackers by the scripts' ids; all stored while deferring.
    void AddBoneTracker(unsigned int id, const std::list<BoneTrackerData>& data);
    void RemoveBoneTracker(unsigned int id);
    void EnableBoneTracker(unsigned int id, bool on);
    void EnableBoneTracking(bool on);
    void PushBoneTrackingPause();
    void PopBoneTrackingPause();
    // Aims along the facing, 1024 units out from the body.
    void SyncBoneTrackerToFacing(unsigned int id, const EntityFacing& facing);
    // The target is looked up by its id when the call runs, so a body freed
    // meanwhile is never reached.
    void SyncBoneTrackerToTarget(unsigned int id, int32_t cpName, uint64_t targetId);
    BoneTracker* FindBoneTracker(unsigned int id) const;
    bool IsBoneTrackingEnabled() const { return m_boneTrackingEnabled; }
    int32_t GetBoneTrackingPauseCount() const { return m_boneTrackingPauses; }

    // The engine body (may be null).
    gfxBody* GetGfxBody() const;
    SceneBody* GetSceneBody() const { return m_sceneBody; }

    // Stored calls (the process-wide request map's entry for this body).
    size_t GetNumDeferredRequests() const;
    // Stores a call of the body's to run when the deferring ends.
    void DeferCall(const std::function<void(EntityBody&)>& call);

    EntityBody(const EntityBody&) = delete;
    EntityBody& operator=(const EntityBody&) = delete;

private:
    class MarkerListener;

    void TellContainer();
    void ApplyHue(const matColor& colour);
    void ApplySwapsetHue(int32_t number, const matColor& colour, const matColor& flesh);
    void RemoveAllAccessories();
    bool PlayAnimationNow(const char* name, float blendTime, float weight, int32_t loop, float startTime,
                          const char* markers, bool aligned);
    void AlignToGround();
    int32_t FirstMarkerTime(const char* name, uint32_t type, bool& found);

    SceneBody* m_sceneBody = nullptr;  // one reference
    std::vector<CostumeAccessory*> m_accessories;  // owned
    std::vector<AudioBase*>* m_attachedAudio = nullptr;  // one reference each; made on the first attach
    MarkerListener* m_markerListener = nullptr;  // one reference
    bool m_collidesWithCamera = false;
    bool m_castsShadow = false;
    bool m_pickable = false;
    std::unordered_map<unsigned int, BoneTracker*> m_boneTrackers;  // one reference each
    bool m_boneTrackingEnabled = true;
    int32_t m_boneTrackingPauses = 0;
};

// Registers the script class "EntityBody" in the module being defined.
void DefineEntityBodyClass();

}  // namespace Morvane
