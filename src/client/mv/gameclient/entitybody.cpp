#include "client/mv/gameclient/entitybody.h"

#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybodyrequests.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"

#include <Python.h>

#include <cstdio>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/entitybody";
constexpr uint64_t kWorldLogChannel = 0x4;

// Main thread only; emptied unrun at exit.
RequestMap<EntityBody>& Requests()
{
    static RequestMap<EntityBody> map;
    return map;
}

void LogWarning(const char* function, const char* text, int line)
{
    if (ShouldLog(LEVEL_WARNING, kWorldLogChannel))
        LogMessage(text, LEVEL_WARNING, kSource, unsigned(line), function);
}

}  // namespace

namespace requests {

void ReportFailure(const char* text)
{
    // A script error raised inside the request must not stay pending.
    if (Py_IsInitialized() && PyErr_Occurred())
        PyErr_Print();
    ReportErrorOrAbort(LEVEL_ERROR, "Morvane::InvokeExecuteAndDestroy", text, kSource, __LINE__);
}

}  // namespace requests

EntityBody::EntityBody(uint64_t entityId, gfxBody* body, int32_t value)
    : EntityBodyBase(body ? &body->EditTransform(phySkeletonDirtyAll) : nullptr, body ? &body->GetSkeleton() : nullptr,
                     body ? &body->GetConnectionPoints() : nullptr, nullptr, entityId, value)
{
    m_sceneBody = new SceneBody;
    m_sceneBody->Acquire();
    m_sceneBody->SetGfxBody(body);
    m_castsShadow = m_sceneBody->BitFlagTest(SceneBody::eBitCastsShadow);
    if (body)
        body->SetUserData(this);
    m_sceneBody->SetOwner(this);
}

EntityBody::~EntityBody()
{
    if (IsDeferring())
        Requests().Discard(this);
    World* world = World::Get();
    MV_INVARIANT(!IsInWorld());
    // Nothing may keep pointing at a body being freed: a body still in the
    // world leaves it properly first.
    if (IsInWorld()) {
        if (world)
            world->RemoveFromWorld(this);
        SetFlags(FLAG_IN_WORLD, false);
    }
    if (world)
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
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::EntityBody::~EntityBody", message, kSource, __LINE__);
        entities->UnregisterEntityBody(id);
    }
    if (ClientMovementManager* movement = ClientMovementManager::Get()) {
        const ClientMovingEntityController* controller = movement->FindControllerById(id);
        if (controller && controller->GetBody() == this)
            movement->RemoveController(id);
    }
    // No tracker may keep turning or aiming at this body (or what hangs on
    // it): the scene would drop them only if the body were in it.
    if (BoneTrackerManager* trackers = BoneTrackerManager::Get())
        trackers->DropTrackersOfSceneBody(m_sceneBody);
    // Out of the scene, its engine body deleted (whatever still points at
    // it weakly is told), its reference given up.
    SceneBody* scene = m_sceneBody;
    m_sceneBody = nullptr;
    if (scene)
        scene->Destroy();
}

gfxBody* EntityBody::GetGfxBody() const { return m_sceneBody ? m_sceneBody->GetGfxBody() : nullptr; }

size_t EntityBody::GetNumDeferredRequests() const { return Requests().Count(this); }

void EntityBody::SetDeferRequests(bool defer)
{
    EntityBodyBase::SetDeferRequests(defer);
    if (defer || !m_sceneBody)
        return;
    m_castsShadow = m_sceneBody->BitFlagTest(SceneBody::eBitCastsShadow);
    gfxBody* body = m_sceneBody->GetGfxBody();
    if (body)
        body->SetUserData(this);
    m_sceneBody->SetGfxBody(body);
    Requests().Run(this);
}

bool EntityBody::HasCollisionVolume() const
{
    // The skeleton the base refers to: the engine body's.
    const phySkeleton* skeleton = GetSkeleton();
    return skeleton && skeleton->GetNumBones() > 0 &&
           skeleton->GetBone(skeleton->GetPrimaryBoneIndex()).m_radius > 0.0f;
}

void EntityBody::TellContainer()
{
    if (!m_sceneBody)
        return;
    if (WorldSceneManager* scene = m_sceneBody->GetWorld())
        if (BodyContainerAABSP* container = scene->GetBodyContainer())
            container->UpdateBody(m_sceneBody);
}

void EntityBody::SetPosition(const matVector3& position)
{
    gfxBody* body = GetGfxBody();
    const matTransform* transform = GetTransform();
    const bool same = IsInWorld() && transform && transform->GetPosition().x == position.x &&
                      transform->GetPosition().y == position.y && transform->GetPosition().z == position.z;
    if (body && !same) {
        body->SetPosition(position);
        body->UpdateConnections();
    }
    TellContainer();
}

void EntityBody::SetOrientation(const matQuaternion& orientation)
{
    gfxBody* body = GetGfxBody();
    const matTransform* transform = GetTransform();
    bool same = false;
    if (IsInWorld() && transform) {
        const matQuaternion& q = transform->GetOrientation();
        same = q.x == orientation.x && q.y == orientation.y && q.z == orientation.z && q.w == orientation.w;
    }
    if (body && !same) {
        body->SetOrientation(orientation);
        body->UpdateConnections();
    }
    TellContainer();
}

void EntityBody::SetScale(float scale)
{
    if (gfxBody* body = GetGfxBody()) {
        body->SetScale(scale);
        body->UpdateConnections();
    }
    TellContainer();
}

int32_t EntityBody::ComputeAttachTransform(const phyCPDefinitionImpl* plug, phySkeleton* parentSkeleton,
                                           const phyCPDefinitionImpl* socket)
{
    gfxBody* body = GetGfxBody();
    if (!body || !parentSkeleton)
        return 0;
    // The plug is measured from an unplaced root, then the root is placed.
    phySkeleton& skeleton = body->GetSkeleton();
    const matTransform placed = skeleton.GetRootTransform();
    matTransform& root = body->EditTransform(phySkeletonDirtyAll);
    root.SetOrientation(matQuaternion::Identity);
    root.SetPosition(matVector3(0.0f, 0.0f, 0.0f));
    matTransform result = placed;
    if (!ConnectionPointUtil::ComputePlugTransform(result, skeleton, plug, *parentSkeleton, socket)) {
        body->EditTransform(phySkeletonDirtyAll) = placed;
        return 0;
    }
    matTransform& target = body->EditTransform(phySkeletonDirtyAll);
    target.SetOrientation(result.GetOrientation());
    target.SetPosition(result.GetPosition());
    return 1;
}

void EntityBody::SetIsTargetable(bool on)
{
    SetFlags(FLAG_TARGETABLE, on);
    OnFlagChanged(FLAG_TARGETABLE, on);
    if (m_sceneBody)
        m_sceneBody->SetPickMask(on ? 1 : 5);
}

void EntityBody::OnFlagChanged(uint32_t mask, bool on)
{
    if (!(mask & FLAG_ACTOR) || !m_sceneBody)
        return;
    m_sceneBody->BitFlagSet(SceneBody::eBitActor, on);
    m_sceneBody->BitFlagSet(SceneBody::eBitOcclusionTest, on);
}

void EntityBody::AddToWorld(const uint32_t flags)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::AddToWorld, flags);
        return;
    }
    World* world = World::Get();
    if (!world || world->AddToWorld(this, flags) != 1)
        LogWarning("Morvane::EntityBody::AddToWorld", "AddToWorld Failed.", __LINE__);
}

void EntityBody::RemoveFromWorld()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::RemoveFromWorld);
        return;
    }
    World* world = World::Get();
    if (!world || world->RemoveFromWorld(this) != 1)
        LogWarning("Morvane::EntityBody::RemoveFromWorld", "RemoveFromWorld Failed.", __LINE__);
}

void EntityBody::SetDimension(int dimension)
{
    if (m_sceneBody)
        m_sceneBody->SetDimension(dimension);
}

bool EntityBody::InAvatarDimension() const
{
    if (!m_sceneBody)
        return true;
    const int own = m_sceneBody->GetDimension();
    const WorldSceneManager* scene = m_sceneBody->GetWorld();
    const BodyContainerAABSP* container = scene ? scene->GetBodyContainer() : nullptr;
    if (!container)
        return true;
    const int current = container->GetCurrentDimension();
    return !(own >= 0 && current >= 0 && own != current);
}

float EntityBody::GetRelevance() const { return m_sceneBody ? m_sceneBody->GetRelevance() : 1.0f; }

void EntityBody::SetRelevanceFactor(float factor)
{
    if (m_sceneBody)
        m_sceneBody->SetRelevanceFactor(factor);
}

float EntityBody::GetRelevanceFactor() const { return m_sceneBody ? m_sceneBody->GetRelevanceFactor() : 1.0f; }

bool EntityBody::IsCulled() const { return !m_sceneBody || m_sceneBody->IsCulled(); }

void EntityBody::SetCullingLayerType(int type)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::SetCullingLayerType, type);
        return;
    }
    if (m_sceneBody)
        m_sceneBody->SetCullingLayerType(type);
}

void EntityBody::TickleCullingShape()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::TickleCullingShape);
        return;
    }
    gfxBody* body = GetGfxBody();
    if (!body)
        return;
    body->SetBoundsDirty();
    for (gfxGeometryPiece* piece : body->GetPieces())
        piece->SetFlags(0x1);
    body->UpdateBounds();
}

void EntityBody::SetTargetPickOverride(int mask)
{
    if (m_sceneBody)
        m_sceneBody->SetTargetPickOverride(true, mask);
}

void EntityBody::SetCastsShadow(int on)
{
    m_castsShadow = on != 0;
    if (m_sceneBody)
        m_sceneBody->BitFlagSet(SceneBody::eBitCastsShadow, m_castsShadow);
}

}  // namespace Morvane
