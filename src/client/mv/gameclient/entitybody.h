#pragma once
// The client's body of a game entity: what the player sees of it. It owns a
// scene body carrying the engine body, forwards its placement, enters and
// leaves the world, and stores the calls made while its geometry still
// loads, to run them in order once it is ready.
#include "shared/mv/game/entitybodybase.h"

#include <cstdint>

class gfxBody;

namespace Morvane {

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

    // The engine body (may be null).
    gfxBody* GetGfxBody() const;
    SceneBody* GetSceneBody() const { return m_sceneBody; }

    // Stored calls (the process-wide request map's entry for this body).
    size_t GetNumDeferredRequests() const;

    EntityBody(const EntityBody&) = delete;
    EntityBody& operator=(const EntityBody&) = delete;

private:
    void TellContainer();

    SceneBody* m_sceneBody = nullptr;  // one reference
    bool m_collidesWithCamera = false;
    bool m_castsShadow = false;
    bool m_pickable = false;
};

// Registers the script class "EntityBody" in the module being defined.
void DefineEntityBodyClass();

}  // namespace Morvane
