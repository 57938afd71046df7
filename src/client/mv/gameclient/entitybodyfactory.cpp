/*
 * Creates entity bodies whose meshes load asynchronously, and fits them with collision shapes and
 * a level-of-detail mesh. CreateBody binds the main mesh, makes the body defer its calls and
 * queues OnGfxBodyComplete, which completes the bind, restores the placement, installs the
 * collision shape and, if a second mesh is named, queues OnLODComplete. The step that ends this
 * chain, by success or failure, turns deferring off. Collision data is looked up by mesh name when
 * the main mesh completes, so it has to be registered before that. The callbacks hold plain body
 * pointers, so CancelLoads must run before a body with loads under way is freed.
 */
#include "client/mv/gameclient/entitybodyfactory.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/graphics/lodhandler_mv.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/loglevel.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"

#include <boost/python.hpp>

#include <algorithm>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <utility>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/entitybodyfactory";

// Set by the constructor, so the newest factory is the current one; null when that one has been
// destroyed.
EntityBodyFactory* g_factory = nullptr;

void Report(const char* function, const std::string& text, int line)
{
    ReportErrorOrAbort(LEVEL_ERROR, function, text.c_str(), kSource, line);
}

// The format must hold exactly one %s and no other conversion. Results longer than 511 characters
// are cut.
std::string Format(const char* format, const std::string& text)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, text.c_str());
    return buffer;
}

// A level-of-detail mesh loading for a body. It owns that mesh's engine
// body until the load completes (or its callback is dropped), and is listed
// while it lives so that a body freed meanwhile can cancel it.
struct PendingLOD {
    // Takes ownership of lod but not of b. The list stores this object's address, which is why
    // copying is disabled below.
    PendingLOD(EntityBody* b, gfxBody* lod, float d) : body(b), lodBody(lod), distance(d) { List().push_back(this); }
    ~PendingLOD() { List().remove(this); }
    PendingLOD(const PendingLOD&) = delete;
    PendingLOD& operator=(const PendingLOD&) = delete;

    // Main thread only.
    static std::list<PendingLOD*>& List()
    {
        static std::list<PendingLOD*> list;
        return list;
    }

    EntityBody* body;
    std::unique_ptr<gfxBody> lodBody;
    // Becomes the threshold of level 1 once the mesh is in.
    float distance;
};

// Removes the body's level-of-detail handler unless it has levels to choose
// from; with them it starts at level 0 and follows the scene body.
void SettleLODHandler(EntityBody& body, gfxBody& engine, LODHandler_MV& handler)
{
    // A single level leaves nothing to switch between. Both callers make this call their last use
    // of the handler, since it may have been detached here.
    if (handler.GetLevelCount() > 1) {
        handler.SetLevel(0);
        handler.SetSceneBody(body.GetSceneBody());
    } else {
        engine.SetLODHandler(nullptr);
    }
}

// Owns its load, so destroying the functor, whether it ran or not, takes the load off the list and
// frees a mesh body still held.
struct OnLODComplete {
    std::unique_ptr<PendingLOD> load;

    void operator()()
    {
        EntityBody* body = load->body;
        gfxBody* lod = load->lodBody.get();
        const std::string id = lod->GetAssetId().ToString();
        if (lod->CompleteBind() < 0) {
            // The body goes on with its main mesh alone; only the deferring has to end.
            Report("Morvane::OnLODComplete::operator`()'", Format("Error loading LOD %s", id), __LINE__);
            body->SetDeferRequests(false);
            return;
        }
        if (gfxBody* engine = body->GetGfxBody()) {
            gfxLODHandler* current = engine->GetLODHandler();
            // The tag is compared before the downcast. A handler of another type counts as none
            // and is replaced by a new one.
            LODHandler_MV* handler = current && current->GetTypeTag() == LODHandler_MV::kTag
                                         ? static_cast<LODHandler_MV*>(current)
                                         : nullptr;
            if (!handler) {
                handler = new LODHandler_MV(engine);
                engine->SetLODHandler(handler);
            }
            // The second mesh supplies level 1; OnGfxBodyComplete has registered the main mesh as
            // level 0.
            handler->ReregisterBodyPieces(lod, 1, true);
            handler->SetLevelThreshold(1, load->distance);
            // The mesh's engine body is no longer needed once its pieces are registered. With it
            // gone, FindPendingLOD no longer reports this load.
            load->lodBody.reset();
            lod = nullptr;
            SettleLODHandler(*body, *engine, *handler);
        }
        // Comes last, so calls held back meanwhile meet a body whose levels are already settled.
        body->SetDeferRequests(false);
    }
};

// Keeps its own copies of the names, as it may run long after CreateBody has returned. The body is
// not owned.
struct OnGfxBodyComplete {
    EntityBody* body;
    std::string lodMeshName;
    float lodDistance;
    std::string meshName;

    void operator()()
    {
        gfxBody* engine = body->GetGfxBody();
        if (!engine) {
            body->SetDeferRequests(false);
            return;
        }
        // Copied before CompleteBind and set again after it, so that a placement given while
        // loading outlasts the bind.
        const matTransform placed = body->GetTransform() ? *body->GetTransform() : matTransform();
        const std::string id = engine->GetAssetId().ToString();
        if (engine->CompleteBind() < 0) {
            Report("Morvane::OnGfxBodyComplete::operator`()'", Format("Error loading %s", id), __LINE__);
            body->SetDeferRequests(false);
            return;
        }
        body->SetPosition(placed.GetPosition());
        body->SetOrientation(placed.GetOrientation());
        // The scale is a single number taken from x: a stored (2, 3, 4) comes back as 2.
        body->SetScale(placed.GetScale().x);
        // Has to follow the bind, which supplies the skeleton the shape goes into. The factory may
        // be gone by now; the body then gets no shape.
        if (EntityBodyFactory* factory = EntityBodyFactory::Get())
            factory->InitCollisionSpecification(*body, meshName, false);

        auto* handler = new LODHandler_MV(engine);
        engine->SetLODHandler(handler);
        handler->ReregisterBodyPieces(engine, 0, false);
        handler->SetLevel(0);
        handler->SetLevelThreshold(0, 100.0f);
        if (lodMeshName.empty()) {
            SettleLODHandler(*body, *engine, *handler);
            body->SetDeferRequests(false);
            return;
        }
        auto lod = std::make_unique<gfxBody>();
        gfxBodyContext context(false, true);
        // Without the second mesh the body is still usable, so this ends the deferring and reports
        // nothing.
        if (lod->BindAsset(&context, assId(lodMeshName)) < 0) {
            body->SetDeferRequests(false);
            return;
        }
        // Kept because ownership moves into the load and then the callback. It is not touched
        // after Add, which may run the callback at once and free it.
        gfxBody* lodBody = lod.get();
        auto pending = std::make_unique<PendingLOD>(body, lod.release(), lodDistance);
        auto* callback = new assAsyncLoadManager::Callback<OnLODComplete>(OnLODComplete{std::move(pending)});
        // A handle that cannot take the callback drops it unrun: the body
        // must still stop deferring.
        if (assAsyncLoadManager::Instance().Add(&lodBody->GetAssetHandle(), callback) < 0)
            body->SetDeferRequests(false);
    }
};

}  // namespace

EntityBodyFactory::EntityBodyFactory() : m_collisionData(100) { g_factory = this; }

EntityBodyFactory::~EntityBodyFactory()
{
    m_collisionData.clear();
    // An older factory destroyed later must not unset a newer one.
    if (g_factory == this)
        g_factory = nullptr;
}

EntityBodyFactory* EntityBodyFactory::Get() { return g_factory; }

// Returns null if the name is empty or the mesh cannot be bound. Otherwise the caller owns the
// body, whose geometry may still be loading.
EntityBody* EntityBodyFactory::CreateBody(uint64_t entityId, const std::string& meshName,
                                          const std::string& lodMeshName, float lodDistance, int32_t value)
{
    MV_REQUIRE(!meshName.empty());
    const assId id = meshName.empty() ? assId() : assId(meshName);
    if (id == assId::Empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "Entity[ID:%llu] did not specify a mesh name",
                      static_cast<unsigned long long>(entityId));
        Report("Morvane::EntityBodyFactory::CreateBody", text, __LINE__);
        return nullptr;
    }
    auto engine = std::make_unique<gfxBody>();
    gfxBodyContext context(false, true);
    if (engine->BindAsset(&context, id) < 0)
        return nullptr;
    gfxBody* bound = engine.get();
    auto* pEntity = new EntityBody(entityId, engine.release(), value);
    MV_ENSURE(pEntity);
    // Must come before Add: the callback may run inside it and turn deferring off, and setting it
    // afterwards would leave the body deferring for good.
    pEntity->SetDeferRequests(true);
    auto* callback = new assAsyncLoadManager::Callback<OnGfxBodyComplete>(
        OnGfxBodyComplete{pEntity, lodMeshName, lodDistance, meshName});
    // Runs at once when the geometry is already there.
    if (assAsyncLoadManager::Instance().Add(&bound->GetAssetHandle(), callback) < 0)
        pEntity->SetDeferRequests(false);
    return pEntity;
}

// Returns 1 when stored and 0 for a name already present, whose first record stays. No shape is
// built yet; InitCollisionSpecification does that at first use.
int32_t EntityBodyFactory::RegisterCollisionData(const std::string& meshId, int32_t kind, float x, float y, float z)
{
    if (m_collisionData.count(meshId)) {
        Report("Morvane::EntityBodyFactory::RegisterCollisionData", Format("Adding duplicate meshId [%s]!", meshId),
               __LINE__);
        return 0;
    }
    auto record = std::make_unique<CollisionSpecification>();
    record->kind = kind;
    record->p1 = x;
    record->p2 = y;
    record->p3 = z;
    m_collisionData.emplace(meshId, std::move(record));
    return 1;
}

// The record stays the factory's. It is held through a pointer, so its address survives a rehash
// of the map.
const CollisionSpecification* EntityBodyFactory::FindCollisionData(const std::string& meshId) const
{
    const auto it = m_collisionData.find(meshId);
    return it == m_collisionData.end() ? nullptr : it->second.get();
}

// Returns -1 if there is no engine body or the shape cannot be built, and 0 in all other cases, so
// 0 does not tell whether a shape was installed. Setting force only skips the early return for
// equal volumes.
int32_t EntityBodyFactory::InitCollisionSpecification(EntityBody& body, const std::string& meshId, bool force)
{
    gfxBody* engine = body.GetGfxBody();
    if (!engine)
        return -1;
    phySkeleton& skeleton = engine->GetSkeleton();
    skeleton.UpdateBoundingRadii();
    const auto it = m_collisionData.find(meshId);
    if (it == m_collisionData.end())
        return 0;
    CollisionSpecification& record = *it->second;
    // Bodies of one geometry share its bones' data through the master.
    gfxBody* master = engine->GetMaster() && engine->GetMaster()->GetBody() ? engine->GetMaster()->GetBody() : engine;
    // A mesh without bones gets one, so that bone 0 exists for the shape below. It is made on the
    // master and copied over when this body is not the master.
    if (skeleton.GetNumBones() == 0) {
        master->SetNumBones(1);
        if (master != engine)
            master->GetSkeleton().CopyTo(skeleton);
    }
    // For the first body of a mesh the record has no volume and one is built. A second body finds
    // the record's volume equal to the master's primary one and returns here.
    if (record.volume) {
        if (CollisionUtils::VolumesEqual(master->GetSkeleton().GetPrimaryVolume(), record.volume) && !force)
            return 0;
    } else if (!CollisionUtils::EnsureCollisionShape(record)) {
        return -1;
    }
    // The bone gets a copy, and the record keeps its own volume for later comparisons and clones.
    std::unique_ptr<phyBoundingVolume> copy = CollisionUtils::CloneVolume(*record.volume);
    if (!copy) {
        char text[96];
        std::snprintf(text, sizeof text, "Unable to copy generated collision shape [%p]",
                      static_cast<const void*>(record.volume));
        Report("Morvane::EntityBodyFactory::InitCollisionSpecification", text, __LINE__);
        return 0;
    }
    phyBone& bone = skeleton.GetBone(0);
    if (!bone.GetBoundingVolume()) {
        // Read before release() empties the pointer. The volume goes in through the shared bone
        // data, while the radius is a member of each bone and is set on both skeletons.
        const float radius = copy->GetRadius();
        bone.GetSharedDataHandle()->m_volume = copy.release();
        bone.m_radius = radius;
        master->GetSkeleton().GetBone(0).m_radius = radius;
        // The shape becomes the skeletons' collision volume, which the next
        // body of this mesh compares with.
        skeleton.UpdateBoundingRadii();
        if (master != engine)
            master->GetSkeleton().UpdateBoundingRadii();
        return 0;
    }
    // A volume already on bone 0 is kept, even with force, and the unused copy is freed on return.
    Report("Morvane::EntityBodyFactory::InitCollisionSpecification",
           Format("Mesh [%s] has embedded collision shape - REMOVE IT", meshId), __LINE__);
    return 0;
}

// The handle belongs to the pending load and lives no longer than it does. Null means no load, or
// one whose mesh is already used up.
assHandleBase* EntityBodyFactory::FindPendingLOD(const EntityBody* body)
{
    for (PendingLOD* load : PendingLOD::List())
        if (load->body == body && load->lodBody)
            return &load->lodBody->GetAssetHandle();
    return nullptr;
}

void EntityBodyFactory::CancelLoads(EntityBody& body)
{
    assAsyncLoadManager& loads = assAsyncLoadManager::Instance();
    // The main load goes first, since its callback is what queues the second one.
    if (gfxBody* engine = body.GetGfxBody())
        loads.Remove(&engine->GetAssetHandle());
    if (assHandleBase* lod = FindPendingLOD(&body))
        loads.Remove(lod);
}

// ---- script functions

namespace {

namespace bp = boost::python;

// A missing factory and a failed creation look the same to the script: both raise RuntimeError.
EntityBody* ScriptCreateBody(unsigned long long entityId, const std::string& meshName, const std::string& lodMeshName,
                             float lodDistance, int value)
{
    EntityBodyFactory* factory = EntityBodyFactory::Get();
    EntityBody* body = factory ? factory->CreateBody(entityId, meshName, lodMeshName, lodDistance, value) : nullptr;
    if (!body)
        throw std::runtime_error(Format("Failed to create body for mesh=%s", meshName));
    return body;
}

// Registering the same mesh twice raises too, because the factory returns 0 for a duplicate.
void ScriptRegisterCollisionData(const std::string& meshId, int kind, float x, float y, float z)
{
    EntityBodyFactory* factory = EntityBodyFactory::Get();
    if (!factory || factory->RegisterCollisionData(meshId, kind, x, y, z) != 1)
        throw std::runtime_error("Failed to register generated collision data!");
}

}  // namespace

void DefineEntityBodyFactoryFunctions()
{
    // With manage_new_object the Python object owns the body and deletes it when it is released
    // itself. The EntityBody class must be registered before the first call, or the result cannot
    // be converted.
    bp::def("CreateBody", &ScriptCreateBody, bp::return_value_policy<bp::manage_new_object>());
    bp::def("RegisterCollisionData", &ScriptRegisterCollisionData);
}

}  // namespace Morvane
