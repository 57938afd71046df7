#include "client/mv/gameclient/entitybody.h"

#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/world.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/errorreport.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phySkeleton.h"

#include <cstdio>

namespace Morvane {

EntityBody::EntityBody(uint64_t entityId, gfxBody* body, int32_t value)
    : EntityBodyBase(body ? &body->GetTransform() : nullptr, body ? &body->GetSkeleton() : nullptr,
                     body ? &body->GetConnectionPoints() : nullptr, nullptr, entityId, value),
      m_body(body)
{
}

bool EntityBody::HasCollisionVolume() const
{
    const phySkeleton* skeleton = GetSkeleton();
    return skeleton && skeleton->GetNumBones() > 0 &&
           skeleton->GetBone(skeleton->GetPrimaryBoneIndex()).m_radius > 0.0f;
}

void EntityBody::SetPosition(const matVector3& position)
{
    if (m_body)
        m_body->EditTransform(phySkeletonDirtyPositions).SetPosition(position);
}

void EntityBody::SetOrientation(const matQuaternion& orientation)
{
    if (m_body)
        m_body->EditTransform(phySkeletonDirtyAll).SetOrientation(orientation);
}

void EntityBody::SetScale(float scale)
{
    if (m_body)
        m_body->EditTransform(phySkeletonDirtyAll).SetUniformScale(scale);
}

int32_t EntityBody::ComputeAttachTransform(const phyCPDefinitionImpl* plug, phySkeleton* parentSkeleton,
                                           const phyCPDefinitionImpl* socket)
{
    if (!m_body || !parentSkeleton)
        return 0;
    // The plug is measured from an unplaced root, then the root is placed.
    phySkeleton& skeleton = m_body->GetSkeleton();
    const matTransform placed = skeleton.GetRootTransform();
    matTransform& root = m_body->EditTransform(phySkeletonDirtyAll);
    root.SetOrientation(matQuaternion::Identity);
    root.SetPosition(matVector3(0.0f, 0.0f, 0.0f));
    matTransform result = placed;
    if (!ConnectionPointUtil::ComputePlugTransform(result, skeleton, plug, *parentSkeleton, socket)) {
        m_body->EditTransform(phySkeletonDirtyAll) = placed;
        return 0;
    }
    matTransform& target = m_body->EditTransform(phySkeletonDirtyAll);
    target.SetOrientation(result.GetOrientation());
    target.SetPosition(result.GetPosition());
    return 1;
}

EntityBody::~EntityBody()
{
    if (World* world = World::Get())
        world->Forget(this);
    // Nothing may keep reaching this body by its id: neither the id map nor
    // a controller made for it (which unregistering alone would not drop
    // when it was never registered).
    const uint64_t id = GetEntityId();
    EntityManager* entities = EntityManager::Get();
    if (entities && entities->FindEntityBody(id) == this) {
        char message[112];
        std::snprintf(message, sizeof message, "Entity body %llu destroyed while registered; unregistering it.",
                      static_cast<unsigned long long>(id));
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::EntityBody::~EntityBody", message,
                           "src/client/mv/gameclient/entitybody", __LINE__);
        entities->UnregisterEntityBody(id);
    }
    if (ClientMovementManager* movement = ClientMovementManager::Get()) {
        const ClientMovingEntityController* controller = movement->FindControllerById(id);
        if (controller && controller->GetBody() == this)
            movement->RemoveController(id);
    }
    // Whatever still points at the engine body weakly is told it is gone.
    delete m_body;
}

}  // namespace Morvane
