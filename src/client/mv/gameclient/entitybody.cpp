/*
 * Ties a game entity to its engine body: it owns the scene body around a gfxBody and gives scripts
 * and client systems placement, animation, accessories, effects, audio, looks, movement and bone
 * tracking through it. While the body is deferring, many calls are stored in one shared request
 * map under the body's pointer, and SetDeferRequests(false) replays them. Other calls act at once,
 * give a neutral answer or do nothing. Pointers to the engine body are held by the base, the
 * scene, collision, the trackers and the effect managers, so the destructor and ReplaceMesh must
 * tell each of them before the old body is freed.
 */
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/gameclient/usercontrollerstate.h"

#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybodyfactory.h"
#include "client/mv/gameclient/entitybodyrequests.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/audio/audiobase.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/costumeaccessory.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lodhandler_mv.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxparticleevent.h"
#include "client/mv/specialfx/sfxpackagescript.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matTransform.h"

#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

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

// The line number is passed in because __LINE__ must expand at the caller. The level and channel
// are tested first, so a filtered warning never reaches LogMessage.
void LogWarning(const char* function, const char* text, int line)
{
    if (ShouldLog(LEVEL_WARNING, kWorldLogChannel))
        LogMessage(text, LEVEL_WARNING, kSource, unsigned(line), function);
}

// An animation (or other asset) name as its key: null and empty give the
// empty id.
assId Key(const char* name) { return name && *name ? assId(name) : assId(); }

// The name of a body's geometry asset, empty when its id is no name.
const char* MeshName(gfxBody* body) { return body ? body->GetAssetId().GetNameText() : ""; }

// The format must hold exactly two %s, the mesh first and the connection point's name second.
// Output longer than 511 characters is cut off, since snprintf never writes past the buffer and
// always terminates it.
std::string FormatCP(const char* format, const char* mesh, int32_t cpName)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, mesh, ConnectionPointUtil::GetName(cpName));
    return buffer;
}

// The format must match the text argument: with text it needs a %s and then a %d, with null only a
// %d. "no accessory at cpID=%d" with null and 7 gives "no accessory at cpID=7"; giving that format
// a text would make %d read a pointer.
std::string FormatInt(const char* format, const char* text, int32_t value)
{
    char buffer[512];
    if (text)
        std::snprintf(buffer, sizeof buffer, format, text, int(value));
    else
        std::snprintf(buffer, sizeof buffer, format, int(value));
    return buffer;
}

}  // namespace

// Turns four kinds of animation markers into script calls on the entity,
// queued for the entity manager's next pass.
class EntityBody::MarkerListener : public AnimationMarkerListener {
public:
    // Keeps the entity's id, not a pointer to the body. The script call is queued and runs later,
    // so it must not depend on the body still being alive by then.
    explicit MarkerListener(uint64_t entityId) : m_entityId(entityId) {}
    void OnFirstReference() override {}
    // The object frees itself with its last reference, so it must live on the heap and be held
    // through Acquire and Release. InitAnimController takes the one reference the body holds and
    // the destructor gives it back.
    void OnLastRelease() override { delete this; }
    void OnMarker(uint32_t markerType) override
    {
        // A marker type outside the four cases returns before anything is queued. Type 1 is also
        // the type GetStrikeMarkerOffset searches for, so the two must change together.
        const char* method = nullptr;
        switch (markerType) {
        case 1: method = "OnMarker_Strike"; break;
        case 3: method = "OnMarker_WeaponSwing"; break;
        case 4: method = "OnMarker_WeaponSwing2"; break;
        case 29: method = "OnMarker_PreStrike"; break;
        default: return;
        }
        static const EntityManager::Refusal kRefused = {"Morvane::EntityBody::MarkerListener::OnMarker",
                                                        "Failed to schedule marker callback!", kSource, __LINE__};
        EntityManager::QueueOrReport(kRefused, m_entityId, 0, method, "()");
    }
    // Nothing to do here: the listener's life hangs on the body's reference, not on the blender,
    // and the body releases it after the scene body has been destroyed.
    void OnBlenderDestroyed() override {}

private:
    uint64_t m_entityId;
};

namespace requests {

// The interpreter is checked first because asking for a pending error needs a running one.
// PyErr_Print both shows the error and clears it, so the next Python call does not start with a
// stale exception.
void ReportFailure(const char* text)
{
    // A script error raised inside the request must not stay pending.
    if (Py_IsInitialized() && PyErr_Occurred())
        PyErr_Print();
    ReportErrorOrAbort(LEVEL_ERROR, "Morvane::InvokeExecuteAndDestroy", text, kSource, __LINE__);
}

}  // namespace requests

// The base is given pointers straight into the engine body: its transform, skeleton and connection
// points. They hold only as long as that gfxBody, which is why ReplaceMesh must call SetEngineBody
// before the old one is deleted. A null body is allowed and gives the base null pointers; the
// scene body is made all the same.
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
    // The links run both ways: the engine body's user data and the scene body's owner both lead
    // back to this object. SetDeferRequests and ReplaceMesh set the user data again for the body
    // then in use.
    m_sceneBody->SetOwner(this);
}

// The order matters. Loads and stored calls are cancelled first, so nothing can call in during the
// teardown. Then the world, the id map, the movement controller and the trackers let go while the
// scene body is still there to be named. Accessories, audio and trackers follow, the scene body
// after them, and the marker listener comes last.
EntityBody::~EntityBody()
{
    // No load completion may reach this body, nor any call stored for it
    // run, not even the rest of a run of them going on now.
    if (IsDeferring())
        EntityBodyFactory::CancelLoads(*this);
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
    // Runs even when the body is not in the world, since the world may still know it in some other
    // way than by membership.
    if (world)
        world->Forget(this);
    // Nothing may keep reaching this body by its id: neither the id map nor
    // a controller made for it (which unregistering alone would not drop
    // when it was never registered).
    const uint64_t id = GetEntityId();
    EntityManager* entities = EntityManager::Get();
    // The map is compared with this pointer, not just asked for the id: another body may be
    // registered under the same id by now, and it must keep its entry. The controller below is
    // checked the same way through GetBody.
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
    // Must run while m_sceneBody is still set, because each accessory was given that scene body as
    // its owner in AddAccessory.
    RemoveAllAccessories();
    if (m_attachedAudio) {
        for (AudioBase* audio : *m_attachedAudio)
            audio->Release();
        delete m_attachedAudio;
        m_attachedAudio = nullptr;
    }
    // Each tracker in the map carries one reference taken in AddBoneTracker. It is given back here
    // without calling Stop, since the tracker manager was told to drop this scene body's trackers
    // above.
    for (auto& entry : m_boneTrackers)
        entry.second->Release();
    m_boneTrackers.clear();
    // Out of the scene, its engine body deleted (whatever still points at
    // it weakly is told), its reference given up. The blender goes with it,
    // before the listener it lists without a reference.
    SceneBody* scene = m_sceneBody;
    // The member is cleared before the teardown, so anything that calls back into this object
    // meanwhile finds no scene body and takes the null path. The effect managers are told through
    // the local pointer before Destroy, while the engine body's address can still be read.
    m_sceneBody = nullptr;
    if (VfxManager* vfx = scene ? VfxManager::Get() : nullptr)
        vfx->RemoveBodyReferences(scene->GetGfxBody());
    if (SfxManager* sfx = scene ? SfxManager::GetSingletonPtr() : nullptr)
        sfx->OnGfxBodyRemoved(scene->GetGfxBody());
    if (scene)
        scene->Destroy();
    if (m_markerListener) {
        m_markerListener->Release();
        m_markerListener = nullptr;
    }
}

gfxBody* EntityBody::GetGfxBody() const { return m_sceneBody ? m_sceneBody->GetGfxBody() : nullptr; }

size_t EntityBody::GetNumDeferredRequests() const { return Requests().Count(this); }

// For work that is no plain member call with arguments, such as the package set-up in
// AttachFXPackage. It is stored without a look at IsDeferring, so the caller has to test that
// first.
void EntityBody::DeferCall(const std::function<void(EntityBody&)>& call) { Requests().DeferFunctor(this, call); }

// Switching deferring off is the point where a loaded body comes into use. The base is told first,
// so that stored calls find IsDeferring false and do their work instead of storing themselves
// again. The shadow flag, user data and engine body are then refreshed from the scene body, and
// only after that do the stored calls run.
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
    // The stored calls use this body across the script calls they queue.
    EntityManager::CallHold hold;
    Requests().Run(this);
}

// True only when the primary bone has a positive radius. The bone count is tested first because an
// empty skeleton has no primary bone to index. GenerateCollisionBody and ReplaceMesh change what
// this reads, so ask again after either.
bool EntityBody::HasCollisionVolume() const
{
    // The skeleton the base refers to: the engine body's.
    const phySkeleton* skeleton = GetSkeleton();
    return skeleton && skeleton->GetNumBones() > 0 &&
           skeleton->GetBone(skeleton->GetPrimaryBoneIndex()).m_radius > 0.0f;
}

// The container files bodies by where they are, so every change of position, orientation or scale
// ends here. It does nothing while the body has no scene or the scene has no container.
void EntityBody::TellContainer()
{
    if (!m_sceneBody)
        return;
    if (WorldSceneManager* scene = m_sceneBody->GetWorld())
        if (BodyContainerAABSP* container = scene->GetBodyContainer())
            container->UpdateBody(m_sceneBody);
}

// An unchanged position skips the engine update, but only in the world; outside it the position is
// written every time. The container and the attached sounds are told in either case. The
// comparison is exact, with no tolerance, so even the smallest move counts.
void EntityBody::SetPosition(const matVector3& position)
{
    gfxBody* body = GetGfxBody();
    const matTransform* transform = GetTransform();
    const bool same = IsInWorld() && transform && transform->GetPosition().x == position.x &&
                      transform->GetPosition().y == position.y && transform->GetPosition().z == position.z;
    if (body && !same) {
        body->SetPosition(position);
        // Connection points are derived from the body's placement; without this, whatever hangs on
        // them would stay at the old place.
        body->UpdateConnections();
    }
    TellContainer();
    if (m_attachedAudio)
        for (AudioBase* audio : *m_attachedAudio)
            audio->SetPosition(position.x, position.y, position.z);
}

// Works like SetPosition, with an exact comparison of all four components. A quaternion and its
// negation describe the same rotation but compare as different here, which costs one needless
// update and nothing else. Sounds are not told, as they are given only a position.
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

// Places this body so that its plug meets the parent's socket, and returns 1, or 0 with the old
// placement restored. The result starts as a copy of the current transform. On success only
// orientation and position are written back, so the body's scale is kept.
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
        // The root was reset for the measurement, so a failure has to put the saved transform
        // back; otherwise the body would be left at the origin, unrotated.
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
    // The deferring pattern used throughout: the call stores itself with its arguments and
    // returns. When the stored calls are run, the same method is entered again with deferring over
    // and takes the path below.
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

// Two bodies are in the same dimension unless both numbers are known and differ: own 2 against
// current 3 gives false, while own -1 against current 3 gives true, since a negative number
// matches everything. Without a scene body, scene or container there is nothing to compare and the
// answer is true.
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

// A body without a scene body cannot be drawn, so it counts as culled.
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

// Forces the bounds to be worked out again: the body's bounds and its pieces are marked first,
// because UpdateBounds comes last and has to see the marks.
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

// The member and the scene body's bit are kept equal. SetDeferRequests reads the bit back into the
// member, so setting only the member would be undone at that point.
void EntityBody::SetCastsShadow(int on)
{
    m_castsShadow = on != 0;
    if (m_sceneBody)
        m_sceneBody->BitFlagSet(SceneBody::eBitCastsShadow, m_castsShadow);
}

// ---- animation

void EntityBody::InitAnimController()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::InitAnimController);
        return;
    }
    // One listener for the body's life, listed once however often this
    // runs: the blender's list holds no reference to it.
    if (!m_markerListener) {
        m_markerListener = new MarkerListener(GetEntityId());
        m_markerListener->Acquire();
    }
    AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr;
    if (!blender)
        return;
    // Removing before adding makes repeated calls harmless: the list ends with one entry for the
    // listener, so a marker queues its script call once, not once per InitAnimController.
    blender->RemoveMarkerListener(m_markerListener);
    blender->AddMarkerListener(m_markerListener);
}

bool EntityBody::IsAnimationReady(const char* name)
{
    AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr;
    return blender && blender->IsAnimationLoaded(Key(name));
}

float EntityBody::GetAnimationLength(const char* name)
{
    AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr;
    return blender ? blender->GetAnimationLength(Key(name)) : 0.0f;
}

bool EntityBody::PlayAnimation(const char* name, float blendTime, float weight, int32_t loop, float startTime,
                               const char* markers)
{
    return PlayAnimationNow(name, blendTime, weight, loop, startTime, markers, false);
}

bool EntityBody::PlayAnimationAligned(const char* name, float blendTime, float weight, int32_t loop,
                                      float startTime, const char* markers)
{
    return PlayAnimationNow(name, blendTime, weight, loop, startTime, markers, true);
}

// Shared by the plain and the aligned call. A deferred call stores the public method matching the
// aligned flag, so the ground is probed when the animation really starts, at the place the body
// has then. The true returned while deferring means only that the call was stored; a name that
// cannot be played is not found out until later.
bool EntityBody::PlayAnimationNow(const char* name, float blendTime, float weight, int32_t loop, float startTime,
                                  const char* markers, bool aligned)
{
    if (IsDeferring()) {
        Requests().Defer(this, aligned ? &EntityBody::PlayAnimationAligned : &EntityBody::PlayAnimation, name,
                         blendTime, weight, loop, startTime, markers);
        return true;
    }
    if (aligned)
        AlignToGround();
    AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr;
    // The blender takes the start time before the loop flag, the other way round from this
    // method's own parameters; both convert silently, so a swap would still compile.
    return blender && blender->PlayAnimation(Key(name), blendTime, weight, startTime, loop != 0, Key(markers));
}

// Tilts the body onto the ground below it; out of the world, or where the
// ground is flat, it is levelled to its pure yaw. A body too small to probe
// for, or with no ground below, is left as it is.
void EntityBody::AlignToGround()
{
    gfxBody* body = GetGfxBody();
    if (!body)
        return;
    matTransform& transform = body->GetTransform();
    const matMatrix4x4& matrix = transform.GetMatrix();
    matVector3 normal(0.0f, 1.0f, 0.0f);
    if (World::Get() && IsInWorld()) {
        MovementCollision& collision = GetMovementCollision();
        float radius = 1.0f, height = 0.0f;
        // The reach is the full height of the shape: two radii plus the height between them.
        // Radius 0.5 and height 1.0 give 2.0. Below 0.1 the shape is too small to probe with, and
        // the body keeps its present tilt.
        collision.GetShapeRadiusAndHeight(*this, radius, height);
        const float reach = 2.0f * radius + height;
        if (reach < 0.1f)
            return;
        matVector3 p = transform.GetPosition();
        p.y -= radius;
        float ground = 0.0f;
        int32_t flag = 0;
        if (CollisionUtils::ProbeGroundHeight(collision, p, ground, radius, reach, flag, &normal, nullptr,
                                              nullptr) == 0)
            return;
    }
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    matMatrixToYawPitchRoll(matrix, yaw, pitch, roll);
    pitch = 0.0f;
    roll = 0.0f;
    // A normal of 0.99 or less means a slope of roughly 8 degrees or more. Anything flatter skips
    // the block and leaves pitch and roll at zero, so small bumps in the ground do not tilt the
    // body.
    if (normal.y <= 0.99f) {
        // Into the heading's frame: the engine's yaw rotation by 2 pi - yaw.
        const float turn = 6.2831855f - yaw;
        const float c = std::cos(turn), s = std::sin(turn);
        const matVector3 n(normal.x * c + normal.z * s, normal.y, normal.z * c - normal.x * s);
        constexpr float kHalfPi = 1.5707964f;
        // Pitch and roll are the angles between the normal and straight up, seen in the heading's
        // frame. With yaw 0 and a normal of (0, 0.8, 0.6), atan2(0.8, 0.6) is 0.927, so pitch
        // becomes 1.571 - 0.927 = 0.644 radians. The x part is about 0, under the 0.01 limit, so
        // roll stays 0.
        const float a = std::atan2(n.y, n.z);
        if (std::fabs(n.z) > 0.01f)
            pitch = (a > 0.0f ? kHalfPi : -kHalfPi) - a;
        const float b = std::atan2(n.y, n.x);
        if (std::fabs(n.x) > 0.01f)
            roll = (b > 0.0f ? kHalfPi : -kHalfPi) - b;
    }
    body->EditTransform(phySkeletonDirtyAll).SetYawPitchRoll(yaw, pitch, roll);
}

bool EntityBody::ScaleAnimation(const char* name, float scale)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::ScaleAnimation, name, scale);
        return true;
    }
    AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr;
    return blender && blender->SetAnimationSpeed(Key(name), scale);
}

bool EntityBody::SkipAnimationTo(const char* name, float time)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::SkipAnimationTo, name, time);
        return true;
    }
    AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr;
    return blender && blender->SetAnimationTime(Key(name), time);
}

void EntityBody::UnloadAnimation(const char* name, float blendTime)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::UnloadAnimation, name, blendTime);
        return;
    }
    if (AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr)
        blender->RemoveAnimation(Key(name), blendTime);
}

void EntityBody::PauseAnimations()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::PauseAnimations);
        return;
    }
    if (AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr)
        blender->Pause();
}

void EntityBody::UnpauseAnimations()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::UnpauseAnimations);
        return;
    }
    if (AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(true) : nullptr)
        blender->Resume();
}

// Returns type and time pairs in the blender's own order. The list is empty without a blender,
// without markers, or for an unknown name; a caller cannot tell these apart.
std::vector<std::pair<int32_t, int32_t>> EntityBody::GetAnimationMarkers(const char* name)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(false) : nullptr;
    if (const AnimationBlender::MarkerList* markers = blender ? blender->GetMarkers(Key(name)) : nullptr)
        for (const auto& marker : *markers)
            out.emplace_back(int32_t(marker.type), marker.time);
    return out;
}

// Gives the first marker of that type in list order, which need not be the earliest unless the
// list is sorted by time. The found flag is needed because 0 is both a possible marker time and
// the answer when there is none.
int32_t EntityBody::FirstMarkerTime(const char* name, uint32_t type, bool& found)
{
    found = false;
    AnimationBlender* blender = m_sceneBody ? m_sceneBody->GetAnimationBlender(false) : nullptr;
    if (const AnimationBlender::MarkerList* markers = blender ? blender->GetMarkers(Key(name)) : nullptr)
        for (const auto& marker : *markers)
            if (marker.type == type) {
                found = true;
                return marker.time;
            }
    return 0;
}

// Throws rather than returning 0, so a missing strike marker cannot be mistaken for a strike at
// the very start. The blender is checked on its own beforehand to give that case its own message.
int32_t EntityBody::GetStrikeMarkerOffset(const char* name)
{
    if (!m_sceneBody || !m_sceneBody->GetAnimationBlender(false))
        throw std::runtime_error("No anim controller");
    bool found = false;
    const int32_t time = FirstMarkerTime(name, 1, found);
    if (!found)
        throw std::runtime_error("No strike marker found");
    return time;
}

// Unlike the strike offset, a missing marker is no error here or in GetAnimScaleEndOffset: both
// drop the found flag and return 0.
int32_t EntityBody::GetAnimScaleBeginOffset(const char* name)
{
    bool found = false;
    return FirstMarkerTime(name, 25, found);
}

int32_t EntityBody::GetAnimScaleEndOffset(const char* name)
{
    bool found = false;
    return FirstMarkerTime(name, 26, found);
}

// The name is first turned into the id of a hard point socket on this body, and the accessories
// are then searched for that id, the one AddAccessory recorded. If two sit on one socket, the one
// added first is returned. Null covers both an unknown socket and an empty one.
CostumeAccessory* EntityBody::FindAccessory(int32_t cpName) const
{
    const phyCPDefinitionImpl* socket = ConnectionPointUtil::FindConnectionPoint(
        GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET, cpName);
    if (!socket)
        return nullptr;
    for (CostumeAccessory* accessory : m_accessories) {
        int at = 0, plug = 0;
        accessory->GetConnectionPoints(at, plug);
        if (at == socket->m_id)
            return accessory;
    }
    return nullptr;
}

bool EntityBody::PlayAccessoryAnimation(int32_t cpName, const char* name, float blendTime, float weight,
                                        int32_t loop, float startTime)
{
    // While deferring, the socket is not looked up, so the missing accessory that would throw
    // below is noticed only when the stored call runs.
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::PlayAccessoryAnimation, cpName, name, blendTime, weight, loop,
                         startTime);
        return true;
    }
    CostumeAccessory* accessory = FindAccessory(cpName);
    if (!accessory)
        throw std::runtime_error(FormatInt("no accessory at cpID=%d", nullptr, cpName));
    return accessory->PlayAnimation(Key(name), blendTime, weight, loop != 0, startTime);
}

// Stops whatever the accessory at that socket is playing, blending out over blendTime. An empty
// socket throws, and the message names the mesh only when there is an engine body to take the name
// from.
void EntityBody::ClearAccessoryAnimation(int32_t cpName, float blendTime)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::ClearAccessoryAnimation, cpName, blendTime);
        return;
    }
    CostumeAccessory* accessory = FindAccessory(cpName);
    if (!accessory) {
        gfxBody* body = GetGfxBody();
        throw std::runtime_error(body ? FormatInt("Mesh(%s) no accessory at cpID=%d", MeshName(body), cpName)
                                      : FormatInt("<No GFXBody> no accessory at cpID=%d", nullptr, cpName));
    }
    accessory->StopAnimation(blendTime);
}

// ---- accessories

void EntityBody::InitWearables()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::InitWearables);
        return;
    }
    RemoveAllAccessories();
}

// The list is swapped into a local first, so the member is already empty while the accessories are
// being deleted, and nothing called from there can find a half-deleted one. The effect manager has
// to drop each accessory's body before the delete frees it.
void EntityBody::RemoveAllAccessories()
{
    std::vector<CostumeAccessory*> accessories;
    accessories.swap(m_accessories);
    VfxManager* vfx = VfxManager::Get();
    for (CostumeAccessory* accessory : accessories) {
        if (vfx && accessory->GetBody())
            vfx->RemoveBodyReferences(accessory->GetBody());
        delete accessory;
    }
}

void EntityBody::AddAccessory(int32_t cpName, const char* meshName, const matColor& colour)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::AddAccessory, cpName, meshName, colour);
        return;
    }
    // The unique_ptr frees the new body on every path that does not attach it: a failed bind, a
    // missing socket or plug, or no scene body. Ownership moves to the accessory only at
    // release().
    auto accessoryBody = std::make_unique<gfxBody>();
    gfxBodyContext context(false, false);
    if (accessoryBody->BindAsset(&context, Key(meshName)) >= 0) {
        // The same name is looked up twice: as a socket on this body and as a plug on the
        // accessory. Each miss is reported on its own, so one call can report both before the
        // attachment is skipped.
        const phyCPDefinitionImpl* socket = ConnectionPointUtil::FindConnectionPoint(
            GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET,
            cpName);
        if (!socket)
            ReportErrorOrAbort(LEVEL_ERROR, "Morvane::EntityBody::AddAccessory",
                               FormatCP("Invalid avatar CP -- mesh: %s, cpName: %s", MeshName(GetGfxBody()),
                                        cpName)
                                   .c_str(),
                               kSource, __LINE__);
        const phyCPDefinitionImpl* plug = ConnectionPointUtil::FindConnectionPoint(
            &accessoryBody->GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT,
            ConnectionPointUtil::CPUSAGE_PLUG, cpName);
        if (!plug)
            ReportErrorOrAbort(LEVEL_ERROR, "Morvane::EntityBody::AddAccessory",
                               FormatCP("Invalid accessory CP -- mesh: %s, cpName: %s", meshName ? meshName : "",
                                        cpName)
                                   .c_str(),
                               kSource, __LINE__);
        if (socket && plug && m_sceneBody) {
            auto* accessory = new CostumeAccessory;
            // Owner, body, connection points and colour are all set before Attach, which needs to
            // know what to join and where.
            accessory->SetOwner(m_sceneBody);
            accessory->SetBody(accessoryBody.release());
            accessory->SetConnectionPoints(socket->m_id, plug->m_id);
            accessory->SetColour(colour);
            accessory->Attach();
            m_accessories.push_back(accessory);
        }
    }
    if (m_sceneBody)
        m_sceneBody->ApplyToGfxBody();
}

// ---- particles and audio

int EntityBody::AttachParticle(const char* name)
{
    ParticleSystemManager* particles = ParticleSystemManager::GetInstance();
    if (IsDeferring() || !particles || !m_sceneBody)
        return 0;
    const int id = particles->AddParticleToBody(Key(name), m_sceneBody, GetGfxBody(), false);
    if (id != 0)
        m_sceneBody->AddParticleSystemId(id);
    return id;
}

// The one particle call that forces a pending load to finish instead of refusing. If the body
// still defers after that, it returns 0 like the others.
int EntityBody::AttachParticleByName(const char* name, int32_t cpName)
{
    // The scripts need the answer now: the load completes here, which ends
    // the deferring and runs the stored calls first.
    if (IsDeferring()) {
        assAsyncLoadManager& loads = assAsyncLoadManager::Instance();
        if (gfxBody* body = GetGfxBody())
            loads.Complete(&body->GetAssetHandle());
        if (assHandleBase* lod = EntityBodyFactory::FindPendingLOD(this))
            loads.Complete(lod);
    }
    if (cpName == 0)
        return 0;
    // Looked up only after the loads are complete, since the connection points come with the
    // geometry. The socket's own id is then passed on, as AttachParticleByID expects an id and not
    // a name.
    const phyCPDefinitionImpl* socket = ConnectionPointUtil::FindConnectionPoint(
        GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET, cpName);
    if (!socket || IsDeferring())
        return 0;
    return AttachParticleByID(name, socket->m_id);
}

namespace {

// The entity ids of a sequence: None and anything but an integer (a bool
// is none) skipped.
std::vector<uint64_t> EntityIds(PyObject* sequence)
{
    // The result may be shorter than the sequence and keeps its order. Integers are taken modulo 2
    // to the 64th, so -1 becomes the largest id rather than an error.
    std::vector<uint64_t> ids;
    const Py_ssize_t n = PySequence_Size(sequence);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(sequence, i);
        if (!item) {
            PyErr_Clear();
            continue;
        }
        if (PyLong_Check(item) && !PyBool_Check(item)) {
            const unsigned long long id = PyLong_AsUnsignedLongLongMask(item);
            if (!PyErr_Occurred())
                ids.push_back(uint64_t(id));
            PyErr_Clear();
        }
        Py_DECREF(item);
    }
    return ids;
}

}  // namespace

// Builds an effect package with this body as primary target and returns it as a Python object, or
// null with a Python error set. The first sequence is added with target flag 1, the second with 0.
// The ids are read from the sequences now, but the entities are looked up when the set-up runs, so
// one that has gone by then is passed over.
PyObject* EntityBody::AttachFXPackage(const char* name, PyObject* first, PyObject* second, float velocity, bool start)
{
    if (!PySequence_Check(first)) {
        PyErr_Format(PyExc_TypeError, "arg 2 expected seq; found '%s'", Py_TYPE(first)->tp_name);
        return nullptr;
    }
    if (!PySequence_Check(second)) {
        PyErr_Format(PyExc_TypeError, "arg 3 expected seq; found '%s'", Py_TYPE(second)->tp_name);
        return nullptr;
    }
    utlRefHandle<SfxPackage> package(new SfxPackage);
    const std::string asset = name ? name : "";
    const std::vector<uint64_t> targets = EntityIds(first);
    const std::vector<uint64_t> sources = EntityIds(second);
    // Everything is captured by value, the package through a counted handle, because the set-up
    // may run long after this call has returned. The body arrives as a parameter and not as a
    // captured this. A velocity of 0 leaves the package's own value alone.
    const auto setUp = [package, asset, targets, sources, velocity, start](EntityBody& body) {
        if (velocity != 0.0f)
            package->SetVelocity(velocity);
        SceneBody* scene = body.m_sceneBody;
        if (!scene || package->Load(scene->GetWorld(), Key(asset.c_str()), true) < 0)
            return false;
        package->SetPrimaryTarget(scene, 0, scene->GetAnimationBlender(true));
        EntityManager* entities = EntityManager::Get();
        for (int list = 0; list < 2; ++list)
            for (uint64_t id : list == 0 ? targets : sources) {
                auto* other = dynamic_cast<EntityBody*>(entities ? entities->FindEntityBody(id) : nullptr);
                if (other && other->GetSceneBody())
                    package->AddTarget(other->GetSceneBody(), list == 0 ? 1 : 0);
            }
        package->Start(start);
        return true;
    };
    // When deferred, the script gets its package object straight away, before the asset is loaded,
    // and the result of the later set-up is not looked at. Only the immediate path can raise the
    // RuntimeError.
    if (IsDeferring()) {
        DeferCall([setUp](EntityBody& body) { setUp(body); });
    } else if (!setUp(*this)) {
        PyErr_Format(PyExc_RuntimeError, "failed to create specialFX package; asset=%s", asset.c_str());
        return nullptr;
    }
    return MakeSfxPackageObject(package.Get());
}

int EntityBody::AttachParticleByID(const char* name, int32_t cpId)
{
    ParticleSystemManager* particles = ParticleSystemManager::GetInstance();
    if (IsDeferring() || !particles || !m_sceneBody)
        return 0;
    const int id = particles->AddParticleToCP(Key(name), m_sceneBody, GetGfxBody(), cpId, false);
    if (id != 0)
        m_sceneBody->AddParticleSystemId(id);
    return id;
}

// Makes one particle event for each connection point and plays them all as a single package. An
// empty sequence returns None; a bad item raises and returns null. A Python bool passes the
// integer check, so True means point 1.
PyObject* EntityBody::AttachParticleAtCPs(const char* name, PyObject* sequence)
{
    if (!PySequence_Check(sequence)) {
        PyErr_Format(PyExc_RuntimeError, "arg 2 expected sequence; found '%s'", Py_TYPE(sequence)->tp_name);
        return nullptr;
    }
    const Py_ssize_t n = PySequence_Size(sequence);
    if (n < 0)
        return nullptr;
    if (n == 0)
        Py_RETURN_NONE;
    // Every item is checked before anything is made: a bad one anywhere
    // attaches nothing.
    std::vector<uint8_t> points;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(sequence, i);
        if (!item)
            return nullptr;
        if (!PyLong_Check(item)) {
            PyErr_Format(PyExc_RuntimeError, "arg 2/item #%d; expected int, found '%s'", int(i),
                         Py_TYPE(item)->tp_name);
            Py_DECREF(item);
            return nullptr;
        }
        // The overflow flag catches integers too large for a long without raising an exception, so
        // they end in the same range error as -1 or 256.
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(item, &overflow);
        Py_DECREF(item);
        // The event keeps a connection point in a byte: a larger number
        // would name another point.
        if (overflow != 0 || value < 0 || value > 255) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "arg 2/item #%d; connection point out of range 0 to 255", int(i));
            return nullptr;
        }
        points.push_back(uint8_t(value));
    }
    const assId particle = Key(name);
    std::vector<SfxEvent*> events;
    for (uint8_t point : points) {
        auto* event = new SfxParticleEvent;  // on marker 0, the start
        event->particle = particle;
        event->sourceCP = point;
        events.push_back(event);
    }
    utlRefHandle<SfxPackage> package(new SfxPackage);
    package->LoadEvents(m_sceneBody ? m_sceneBody->GetWorld() : nullptr, events);
    package->SetPrimaryTarget(m_sceneBody, 0, m_sceneBody ? m_sceneBody->GetAnimationBlender(false) : nullptr);
    package->Start(true);
    return MakeSfxPackageObject(package.Get());
}

void EntityBody::DetachParticle(int id)
{
    if (m_sceneBody)
        m_sceneBody->RemoveParticleSystem(id);
}

void EntityBody::DisableParticle(int id)
{
    if (ParticleSystemManager* particles = ParticleSystemManager::GetInstance())
        particles->DisableParticleSystem(id);
}

// Each attachment takes its own reference, so a sound attached twice has two entries and needs two
// detaches. It is given the body's position before it plays, so it does not start at its old
// place; SetPosition moves it from then on.
void EntityBody::AttachAudio(AudioBase* audio)
{
    if (!audio)
        return;
    if (!m_attachedAudio)
        m_attachedAudio = new std::vector<AudioBase*>;
    audio->Acquire();
    m_attachedAudio->push_back(audio);
    const matVector3 at = GetPosition();
    audio->SetPosition(at.x, at.y, at.z);
    audio->Play(-1.0f);
}

// Removes the first matching entry only. The entry is erased before the release, as the release
// may free the sound and the list must not hold a dead pointer. A sound that was never attached is
// left alone, which keeps its reference count right.
void EntityBody::DetachAudio(AudioBase* audio)
{
    if (!m_attachedAudio)
        return;
    const auto it = std::find(m_attachedAudio->begin(), m_attachedAudio->end(), audio);
    if (it == m_attachedAudio->end())
        return;
    m_attachedAudio->erase(it);
    audio->Release();
}

// Dropped while deferring rather than stored: the effect belongs to this moment and would make no
// sense later.
void EntityBody::MotionBlur(float duration, float interval, float afterimageLife, float scale)
{
    if (IsDeferring())
        return;
    VfxManager* vfx = VfxManager::Get();
    if (vfx && GetGfxBody())
        vfx->MotionBlur(GetGfxBody(), duration, interval, afterimageLife, scale);
}

// ---- looks

void EntityBody::SetHue(const matColor& colour)
{
    // Black with full alpha stands for "no hue" and changes nothing; it does not take an earlier
    // hue away. The test comes before the deferring check, so such a call is not stored at all.
    if (colour == matColor(0.0f, 0.0f, 0.0f, 1.0f))
        return;
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::ApplyHue, colour);
        return;
    }
    ApplyHue(colour);
}

void EntityBody::ApplyHue(const matColor& colour)
{
    gfxBody* body = GetGfxBody();
    if (body && body->GetTypeTag() == gfxBody::kTag)
        GraphicsUtil::SetBodyHueColor(body, colour, false);
}

void EntityBody::HueSwapset(int32_t number, const matColor& colour, const matColor& flesh)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::ApplySwapsetHue, number, colour, flesh);
        return;
    }
    ApplySwapsetHue(number, colour, flesh);
}

// Colours only the pieces whose swap id is number; those with the second label "flesh" take the
// flesh colour, the others the main one. Black with full alpha again means no change, chosen per
// piece, so one of the two colours can be left out. Pieces whose effect has no HueColor parameter
// are passed over.
void EntityBody::ApplySwapsetHue(int32_t number, const matColor& colour, const matColor& flesh)
{
    gfxBody* body = GetGfxBody();
    if (!body)
        return;
    const matColor none(0.0f, 0.0f, 0.0f, 1.0f);
    const utlStringId fleshName = utlStringTable::GetGlobal().AddString("flesh");
    for (gfxGeometryPiece* piece : body->GetPieces()) {
        if (piece->GetSwappablePieceID() != number)
            continue;
        const matColor& chosen = piece->GetSecondLabel() == fleshName ? flesh : colour;
        effEffectImpl* impl = piece->GetEffect().GetImpl();
        const int index = impl ? impl->FindParameterBySemantic("HueColor") : -1;
        if (chosen == none || index < 0)
            continue;
        const float value[4] = {chosen.r, chosen.g, chosen.b, chosen.a};
        piece->SetFlags(gfxPieceRefreshPending);
        // Pieces may share an effect, so this one gets its own copy before the value is written;
        // otherwise the hue would show on every piece using the same effect.
        piece->GetEffect().MakeUnique();
        piece->GetEffect().SetVector(index, value);
    }
    if (m_sceneBody)
        m_sceneBody->ApplyToGfxBody();
}

void EntityBody::ReplaceSwapset(int32_t number, const assId& mesh)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::ReplaceSwapset, number, mesh);
        return;
    }
    gfxBody* body = GetGfxBody();
    if (!body)
        return;
    auto source = std::make_unique<gfxBody>();
    gfxBodyContext context(false, false);
    // The new mesh is bound before any old piece is removed, so a failed load reports the error
    // and leaves the body as it was.
    if (source->BindAsset(&context, mesh) < 0) {
        char text[512];
        std::snprintf(text, sizeof text, "Failed to load swapset %s", mesh.ToString().c_str());
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::EntityBody::ReplaceSwapset", text, kSource, __LINE__);
        return;
    }
    body->RemovePiecesBySwapId(number, true, false);
    // The pieces are copied into a body that has a level-of-detail handler set to level 0. One
    // that has none is given a handler for the purpose, with its present pieces registered at
    // level 0.
    gfxLODHandler* handler = body->GetLODHandler();
    if (handler) {
        handler->SetLevel(0);
    } else {
        auto* own = new LODHandler_MV(body);
        body->SetLODHandler(own);
        own->ReregisterBodyPieces(body, 0, false);
        own->SetLevel(0);
        own->SetLevelThreshold(0, 100.0f);
        handler = own;
    }
    body->CopyPiecesBySwapId(number, *source, true, false);
    source.reset();
    // A handler is worth keeping only when the copied pieces brought more than one level; with a
    // single level the body goes on without one. The tag is checked before the cast because a
    // handler that was already there may be of another type.
    if (handler->GetLevelCount() > 1) {
        if (handler->GetTypeTag() == LODHandler_MV::kTag)
            static_cast<LODHandler_MV*>(handler)->SetSceneBody(m_sceneBody);
        handler->SetLevel(0);
    } else {
        body->SetLODHandler(nullptr);
    }
    if (!m_sceneBody)
        return;
    m_sceneBody->ApplyToGfxBody();
    if (WorldSceneManager* scene = m_sceneBody->GetWorld())
        scene->NotifyBodyReplaced(m_sceneBody, body);
}

// Swaps in a whole new engine body while the entity, its scene body and its place in the world
// stay. The new body is fully prepared beside the old one, every holder of the old address is
// told, and the old one is deleted last. Returns false when there is no scene body or the mesh
// does not bind; true while deferring means only that the call was stored.
bool EntityBody::ReplaceMesh(const char* meshName, int32_t role, bool withCollision, const char* collisionName)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::ReplaceMesh, meshName, role, withCollision, collisionName);
        return true;
    }
    if (!m_sceneBody)
        return false;
    RemoveAllAccessories();
    auto fresh = std::make_unique<gfxBody>();
    gfxBodyContext context(false, false);
    if (fresh->BindAsset(&context, Key(meshName)) < 0)
        return false;
    gfxBody* body = fresh.get();
    auto* handler = new LODHandler_MV(body);
    body->SetLODHandler(handler);
    handler->ReregisterBodyPieces(body, 0, false);
    handler->SetLevel(0);
    handler->SetLevelThreshold(0, 100.0f);

    World* world = World::Get();
    const bool refile = world && IsInWorld();
    // Collision and walkable surfaces are taken out while the base still refers to the old
    // geometry they were filed with. They go back in only after the new skeleton, volume and role
    // are in place, and only where the ignore flags allow it.
    if (refile) {
        world->GetCollisionManager().RemoveBody(this);
        world->GetWalkableSurfaceManager().RemoveWalkableSurfaces(this);
    }
    gfxBody* old = m_sceneBody->GetGfxBody();
    body->SetUserData(this);
    // The new body takes over the old transform before its bounds are worked out, so they are
    // right for where the entity stands.
    if (old)
        body->EditTransform(phySkeletonDirtyAll) = old->GetTransform();
    body->SetBoundsDirty();
    body->UpdateBounds();
    SetEngineBody(&body->EditTransform(phySkeletonDirtyAll), &body->GetSkeleton(), &body->GetConnectionPoints(),
                  nullptr);
    // Told before the scene body takes the new engine body, so the old one is still alive and
    // still installed while the listeners react.
    WorldSceneManager* scene = m_sceneBody->GetWorld();
    if (scene)
        scene->NotifyBodyReplaced(m_sceneBody, body);
    // No tracker may keep bones of the old body: the scene tells only its
    // listeners, the tracker manager among them, so outside a scene the
    // manager is told here, and this body's trackers it does not hold (not
    // aimed yet) follow on their own.
    if (old) {
        BoneTrackerManager* trackers = BoneTrackerManager::Get();
        if (trackers && !scene)
            trackers->OnBodyReplaced(m_sceneBody, old, body);
        for (auto& entry : m_boneTrackers)
            if (!trackers || !trackers->Contains(entry.second))
                entry.second->OnBodyReplaced(old, body);
    }
    // The scene body drops what it attached to the old body (its particle
    // systems among them) before taking the new one.
    m_sceneBody->SetGfxBody(fresh.release());
    if (withCollision)
        if (EntityBodyFactory* factory = EntityBodyFactory::Get())
            factory->InitCollisionSpecification(*this, collisionName ? collisionName : "", false);
    // Has to follow both SetEngineBody and the collision set-up, since HasCollisionVolume reads
    // the new skeleton. A body without a volume gets role 1 whatever was asked for.
    SetCollisionRole(HasCollisionVolume() ? role : 1);
    if (refile) {
        if (!TestFlags(FLAG_IGNORE_ABVS))
            world->GetCollisionManager().AddBody(this);
        if (!TestFlags(FLAG_IGNORE_WS))
            world->GetWalkableSurfaceManager().AddWalkableSurfaces(this);
    }
    // Nothing may keep the old body's address.
    if (old)
        if (VfxManager* vfx = VfxManager::Get())
            vfx->RemoveBodyReferences(old);
    if (old)
        if (SfxManager* sfx = SfxManager::GetSingletonPtr())
            sfx->OnGfxBodyRemoved(old);
    delete old;
    // The avatar's camera follows its new body.
    if (GameClient* client = GameClient::Get())
        if (UserController* user = client->GetUserController(); user && user->GetPlayerBody() == this)
            if (UserControllerState* state = user->GetState())
                state->ReattachCamera();
    return true;
}

// Takes red, green and blue from the low three bytes and ignores the top one; the added alpha is
// 0. For 0x80FF8000 red is 255 / 255 = 1.0, green 128 / 255, about 0.502, and blue 0.
void EntityBody::AdjustEmissive(uint32_t argb)
{
    constexpr float kByte = 0.003921569f;
    const matColor colour(float((argb >> 16) & 0xFF) * kByte, float((argb >> 8) & 0xFF) * kByte,
                          float(argb & 0xFF) * kByte, 0.0f);
    gfxBody* body = GetGfxBody();
    if (body && body->GetTypeTag() == gfxBody::kTag)
        GraphicsUtil::AddBodyEmissive(body, colour, false);
}

void EntityBody::SetOpacity(float opacity)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::SetOpacity, opacity);
        return;
    }
    if (m_sceneBody)
        m_sceneBody->SetOpacity(opacity);
}

float EntityBody::GetOpacity() const { return m_sceneBody ? m_sceneBody->GetOpacity() : 0.0f; }

// Gives bone 0 a new collision volume of the given kind and size, replacing the one it had.
// Returns 1, or 0 when the shape cannot be made or there is no engine body. The base's skeleton
// pointer stays good, as the skeleton is changed in place.
int32_t EntityBody::GenerateCollisionBody(int32_t kind, float x, float y, float z)
{
    phyBoundingVolume* created = nullptr;
    if (!CollisionUtils::CreateCollisionShape(kind, x, y, z, true, created))
        return 0;
    // Owns the new volume until the bone takes it over, so the early return below does not leak
    // it.
    std::unique_ptr<phyBoundingVolume> volume(created);
    gfxBody* body = GetGfxBody();
    if (!body)
        return 0;
    if (body->GetSkeleton().GetNumBones() == 0)
        body->SetNumBones(1);
    // Other bodies of this geometry share the bone's data: this body gets
    // its own copy before the volume changes.
    phyBoneSharedDataHandle& shared = body->GetSkeleton().GetBone(0).GetSharedDataHandle();
    if (!shared.IsValid()) {
        shared.MakeNew();
    } else if (shared->GetRefCount() > 1) {
        const phyBoneSharedData& old = *shared;
        auto* own = new phyBoneSharedData;
        // Everything but the volume is copied. The old volume still belongs to the bodies sharing
        // the old data; carrying its pointer over would make the delete below free it under them.
        own->m_name = old.m_name;
        own->m_inverseBindMatrix = old.m_inverseBindMatrix;
        own->m_defaultOrientation = old.m_defaultOrientation;
        own->m_defaultPosition = old.m_defaultPosition;
        own->m_defaultScale = old.m_defaultScale;
        shared.Set(own);
    }
    delete shared->m_volume;
    shared->m_volume = volume.release();
    // The bone keeps its own copy of the radius, and HasCollisionVolume reads that copy, so it has
    // to follow the new volume.
    body->GetSkeleton().GetBone(0).m_radius = shared->m_volume->GetRadius();
    body->UpdateConnections();
    return 1;
}

// ---- movement

ClientMovingEntityController* EntityBody::GetController()
{
    ClientMovementManager* movement = ClientMovementManager::Get();
    return movement ? movement->FindController(this) : nullptr;
}

void EntityBody::SetJumpVelocity(float velocity)
{
    if (ClientMovingEntityController* c = GetController())
        c->SetJumpVelocity(velocity);
}

float EntityBody::GetJumpVelocity()
{
    const ClientMovingEntityController* c = GetController();
    // The controller keeps the jump velocity in quarter units: a stored 10 is returned as 2.5.
    return c ? float(c->m_jumpVelocity) * 0.25f : 0.0f;
}

float EntityBody::GetVerticalVelocity()
{
    const ClientMovingEntityController* c = GetController();
    return c ? c->GetVerticalVelocity() : 0.0f;
}

bool EntityBody::GetIsDescending()
{
    const ClientMovingEntityController* c = GetController();
    return c && c->GetVerticalVelocity() < 0.0f;
}

bool EntityBody::GetIsAscending()
{
    const ClientMovingEntityController* c = GetController();
    return c && c->GetVerticalVelocity() > 0.0f;
}

bool EntityBody::GetIsFalling()
{
    const ClientMovingEntityController* c = GetController();
    return c && c->m_falling;
}

float EntityBody::GetMoveSpeed()
{
    const ClientMovingEntityController* c = GetController();
    if (!c)
        return 0.0f;
    const uint8_t code = c->m_speedCode;
    // A code below kRateCount is an index into the controller's rate table; a higher one carries
    // the speed itself in steps of 0.2, counted from 5. Code 30, if past the table, gives (30 - 5)
    // * 0.2 = 5.0.
    return code < MovingEntityController::kRateCount ? c->GetMoveRate(code) : float(code - 5) * 0.2f;
}

void EntityBody::SetCustomMoveRate(float rate)
{
    ClientMovingEntityController* c = GetController();
    if (!c)
        return;
    c->SetCustomMoveRate(rate);
    // The speed code is worked out again so that the new rate takes effect at once: 0 while
    // anything blocks movement, otherwise the low byte of the movement code.
    c->m_speedCode = c->GetBlockCount() != 0 ? 0 : uint8_t(c->GetMovementCode() & 0xFF);
}

// An index outside the rate table is ignored, which keeps the write in bounds.
void EntityBody::SetMoveRate(uint8_t index, float rate)
{
    ClientMovingEntityController* c = GetController();
    if (c && index < MovingEntityController::kRateCount)
        c->SetMoveRate(index, rate);
}

// Only a controller made here is marked as not user controlled; one that already exists keeps its
// mark, so registering the player's own body does not take control away. The rates go to slots 1
// and 2 in both cases.
void EntityBody::RegisterAsMovingEntity(float rate1, float rate2, float turnRate)
{
    ClientMovingEntityController* c = GetController();
    if (!c) {
        ClientMovementManager* movement = ClientMovementManager::Get();
        c = movement ? movement->GetOrCreateController(this) : nullptr;
        if (!c)
            return;
        c->m_userControlled = false;
    }
    c->SetMoveRate(1, rate1);
    c->SetMoveRate(2, rate2);
    c->SetTurnRate(turnRate);
}

// Prefers the controller's facing, which can be ahead of the body's own. Without a controller it
// is the body's yaw with a level pitch.
EntityFacing EntityBody::GetPredictedFacing()
{
    if (const ClientMovingEntityController* c = GetController())
        return c->m_facing;
    EntityFacing facing;
    facing.yaw = GetYaw();
    facing.pitch = 0.0f;
    return facing;
}

// Makes the facing follow the way the body is turned now. With a controller, both its current and
// its predicted facing take the yaw while each keeps its own pitch. Without one, the body's facing
// is set directly with pitch 0.
void EntityBody::SyncFacingToYaw()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::SyncFacingToYaw);
        return;
    }
    const float yaw = GetYaw();
    if (ClientMovingEntityController* c = GetController()) {
        c->SetCurrentFacing(EntityFacing(yaw, GetFacing().pitch), true);
        c->m_facing = EntityFacing(yaw, c->m_facing.pitch);
        c->m_facingChanged = true;
        return;
    }
    SetFacing(EntityFacing(yaw, 0.0f));
}

void EntityBody::FaceEntity(uint64_t targetId, bool notify)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::FaceEntity, targetId, notify);
        return;
    }
    EntityManager* entities = EntityManager::Get();
    const EntityBodyBase* target = entities ? entities->FindEntityBody(targetId) : nullptr;
    if (!target || target == this)
        return;
    const matVector3 from = GetPosition();
    const matVector3 to = target->GetPosition();
    // Yaw 0 looks along -z, hence both signs: a target 10 units away along -z gives atan2(0, 10) =
    // 0, and one 10 units along -x gives atan2(10, 0), a quarter turn. SyncBoneTrackerToFacing
    // uses the same convention.
    const float yaw = std::atan2(-(to.x - from.x), -(to.z - from.z));
    ClientMovingEntityController* c = GetController();
    if (!c)
        throw std::runtime_error("GetEntityBodyController() returned NULL!");
    // Only the yaw turns towards the target; the pitch stays. The predicted facing is changed in
    // every case, the current one only when notify is set.
    const EntityFacing facing(yaw, c->m_facing.pitch);
    c->m_facing = facing;
    c->m_facingChanged = true;
    if (notify)
        c->SetCurrentFacing(facing, true);
}

// ---- bone trackers

BoneTracker* EntityBody::FindBoneTracker(unsigned int id) const
{
    const auto it = m_boneTrackers.find(id);
    return it == m_boneTrackers.end() ? nullptr : it->second;
}

// An id already in use keeps its tracker and the new data is ignored, so remove the old one first
// to change it. The map's reference is taken here and given back in RemoveBoneTracker or the
// destructor.
void EntityBody::AddBoneTracker(unsigned int id, const std::list<BoneTrackerData>& data)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::AddBoneTracker, id, data);
        return;
    }
    if (m_boneTrackers.count(id) || !m_sceneBody)
        return;
    auto* tracker = new BoneTracker(m_sceneBody);
    tracker->Acquire();
    tracker->SetTrackerData(data);
    tracker->SetEnabled(m_boneTrackingEnabled);
    m_boneTrackers.emplace(id, tracker);
}

void EntityBody::RemoveBoneTracker(unsigned int id)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::RemoveBoneTracker, id);
        return;
    }
    const auto it = m_boneTrackers.find(id);
    if (it == m_boneTrackers.end())
        return;
    BoneTracker* tracker = it->second;
    // Out of the map before it is stopped and released, so FindBoneTracker can no longer return it
    // once it may be freed.
    m_boneTrackers.erase(it);
    tracker->Stop();
    tracker->Release();
}

void EntityBody::EnableBoneTracker(unsigned int id, bool on)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::EnableBoneTracker, id, on);
        return;
    }
    if (BoneTracker* tracker = FindBoneTracker(id))
        tracker->SetEnabled(on);
}

void EntityBody::EnableBoneTracking(bool on)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::EnableBoneTracking, on);
        return;
    }
    for (auto& entry : m_boneTrackers)
        entry.second->SetEnabled(on && m_boneTrackingPauses == 0);
    m_boneTrackingEnabled = on;
}

void EntityBody::PushBoneTrackingPause()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::PushBoneTrackingPause);
        return;
    }
    // Counted first: the switch below sees the pause.
    if (m_boneTrackingPauses++ == 0 && m_boneTrackingEnabled)
        EnableBoneTracking(false);
}

void EntityBody::PopBoneTrackingPause()
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::PopBoneTrackingPause);
        return;
    }
    // The count is tested before it is lowered, so a pop without a matching push does nothing and
    // the count cannot go negative. With nested pauses only the last pop can switch the trackers
    // on.
    if (m_boneTrackingPauses > 0 && --m_boneTrackingPauses == 0 && !m_boneTrackingEnabled)
        EnableBoneTracking(true);
}

void EntityBody::SyncBoneTrackerToFacing(unsigned int id, const EntityFacing& facing)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::SyncBoneTrackerToFacing, id, facing);
        return;
    }
    BoneTracker* tracker = FindBoneTracker(id);
    if (!tracker)
        return;
    // A facing has no end point, so the tracker is aimed at a spot 1024 units out from the body's
    // position. Yaw 0 and pitch 0 put it 1024 units along -z. The spot is fixed when set, so call
    // this again after the body has moved or turned.
    const matVector3 at = GetPosition() + matVector3(-std::sin(facing.yaw), -std::sin(facing.pitch),
                                                     -std::cos(facing.yaw)) * 1024.0f;
    tracker->SetTarget(VfxPoint(at));
}

// Aims the tracker at a connection point of another entity's body, so unlike a fixed spot the
// target is tied to that body. An unknown target, the body itself, an unknown tracker id or a
// target without an engine body leaves the tracker's present target unchanged.
void EntityBody::SyncBoneTrackerToTarget(unsigned int id, int32_t cpName, uint64_t targetId)
{
    if (IsDeferring()) {
        Requests().Defer(this, &EntityBody::SyncBoneTrackerToTarget, id, cpName, targetId);
        return;
    }
    EntityManager* entities = EntityManager::Get();
    auto* target = dynamic_cast<EntityBody*>(entities ? entities->FindEntityBody(targetId) : nullptr);
    if (!target || target == this)
        return;
    BoneTracker* tracker = FindBoneTracker(id);
    gfxBody* body = target->GetGfxBody();
    if (!tracker || !body)
        return;
    VfxPoint point;
    // Without that point the body itself is the target.
    if (!point.SetBody(body, cpName))
        point.SetBody(body, 0);
    tracker->SetTarget(point);
}

}  // namespace Morvane
