/*
 * Keeps the client's collision bodies from being stored twice and pairs the stored ones with debug
 * scene bodies that can be thrown away and rebuilt. Add files a body through the base class and
 * opens a registry entry whose scene body is null at first; the Remove methods undo both halves.
 * The registry is also the way back to the Trigger bodies, which the base's set and lists don't
 * hold, so it must be walked before it is cleared. The constructor derives two recoloured effects
 * from the debug effect, and BuildDebugPieces turns a skeleton's volumes into pieces drawn with
 * whichever effect the caller passes.
 */
#include "client/mv/gameclient/clientcollisionmanager.h"

#include "client/mv/gameclient/capsulebuilder.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeSweepBuilders.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matColor.h"
#include "shared/mv/spatial/bucket.h"

#include <vector>

namespace Morvane {

namespace {

const char kShapeEffect[] = "LumVisibleBoundingShape.fx";
const char* const kColourNames[] = {"SolidMatDiffuse", "SolidMatEmissive", "WireMatDiffuse", "WireMatEmissive"};

void DestroySceneBody(SceneBody* scene)
{
    if (!scene)
        return;
    // The world lets go of the body before it is destroyed, so that the scene doesn't keep a
    // pointer to it.
    if (WorldSceneManager* world = scene->GetWorld())
        world->RemoveBody(scene);
    scene->Destroy();
}

void DestroyObject(EntityBodyBase* body)
{
    auto* object = static_cast<iSpatialObject*>(body->GetSpatialObject());
    // Cleared before the delete, so the body doesn't point at a dead object while its destructor
    // runs.
    body->SetSpatialObject(nullptr);
    delete object;  // leaves its partition
}

// Segments (or a sphere's level) for a radius: trunc(r x 25.68), kept to
// what 16-bit indices can hold for a radius that is huge or not a number.
int Segments(float radius)
{
    // A radius of 0.5 gives 12.84 and so 12, while one below about 0.039 gives 0. A NaN fails the
    // first comparison and yields 0, and infinity fails the second and yields 4096, so the
    // conversion to int only sees values it can represent.
    const float n = radius * 25.68f;
    return n > 0.0f ? (n < 4096.0f ? int(n) : 4096) : 0;
}

// The piece flags debug pieces carry: not pickable, no pick tree, and 0x2.
constexpr uint32_t kDebugPieceFlags = 0x180u | 0x2u;

void AddPiece(const gfxShapeBuilder& builder, const effEffect& effect, matTransform& follow, gfxBody& body)
{
    auto* piece = new gfxGeometryPiece;
    piece->SetFlags(kDebugPieceFlags);
    piece->GetEffect() = effect;
    piece->SetFromShapeBuilder(builder);
    body.AddPiece(piece);
    // Adding applies the body's own pick flags: set ours again after it.
    piece->SetFlags(kDebugPieceFlags);
    piece->SetTransform(&follow);
}

}  // namespace

// Works on bytes, so a red of 0.2 becomes 51, its complement 204, and comes back as 0.8. Alpha is
// complemented with the rest: 1 turns into 0.
void InvertEffectColour(const float in[4], float out[4])
{
    matColorInt packed;
    packed.SetFromFloats(in[0] * 255.0f, in[1] * 255.0f, in[2] * 255.0f, in[3] * 255.0f);
    const matColorInt inverse(~packed.value);
    out[0] = float(inverse.GetRed()) * (1.0f / 255.0f);
    out[1] = float(inverse.GetGreen()) * (1.0f / 255.0f);
    out[2] = float(inverse.GetBlue()) * (1.0f / 255.0f);
    out[3] = float(inverse.GetAlpha()) * (1.0f / 255.0f);
}

ClientCollisionManager::ClientCollisionManager()
{
    m_debugRegistry.max_load_factor(1.0f);
    m_debugRegistry.reserve(100);
    const assId id(kShapeEffect);
    m_debugEffect.Load(id);
    m_inverseEffect.Load(id);
    m_dimInverseEffect.Load(id);
    float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (const char* name : kColourNames) {
        if (m_debugEffect.GetParameterIndex(name) >= 0)
            m_debugEffect.GetVector(name, colour);
        float inverse[4];
        InvertEffectColour(colour, inverse);
        m_inverseEffect.SetVector(name, inverse);
    }
    // Reads the inverted colours back and quarters red, green and blue but not alpha, so an
    // inverted red of 0.8 is dimmed to 0.2 at the same opacity.
    for (const char* name : kColourNames) {
        if (m_inverseEffect.GetParameterIndex(name) >= 0)
            m_inverseEffect.GetVector(name, colour);
        const float dim[4] = {colour[0] * 0.25f, colour[1] * 0.25f, colour[2] * 0.25f, colour[3]};
        m_dimInverseEffect.SetVector(name, dim);
    }
}

ClientCollisionManager::~ClientCollisionManager()
{
    SetDebugDisplay(false, false);
    DestroySceneBodies();
    m_debugEffect.Release();
    m_inverseEffect.Release();
    m_dimInverseEffect.Release();
    // The base's own clearing knows only the bodies in its set and lists.
    DetachRegisteredObjects();
    m_debugRegistry.clear();
}

// Refuses null and bodies already stored, then lets the role decide. A body without a collision
// role is accepted but neither stored nor registered, and a Trigger body gets nothing here but its
// debug entry.
bool ClientCollisionManager::Add(EntityBodyBase* body, BodyList& list)
{
    if (!body)
        return false;
    if (m_bodySet.count(body))
        return false;
    const CollisionRole role = body->GetCollisionRole();
    if (role == kRoleTrigger) {
        // Not in the set: a Trigger body already filed is told by its object.
        const auto* object = static_cast<const iSpatialObject*>(body->GetSpatialObject());
        if (object && object->GetSpatialPartition() == m_triggerPartition)
            return false;
    } else if (role != kRoleNone && !CollisionManager::Add(body, list)) {
        return false;
    }
    // If the body already has an entry, emplace leaves it alone, so an existing scene body is
    // neither lost nor replaced.
    if (role != kRoleNone)
        m_debugRegistry.emplace(body, nullptr);
    return true;
}

// As in the three removals below, the registry uses the body's address purely as a key, so
// dropping the entry after the base's removal doesn't look into the body.
void ClientCollisionManager::RemoveBlockingBody(EntityBodyBase* body)
{
    CollisionManager::RemoveBlockingBody(body);
    RemoveDebugEntry(body);
}

void ClientCollisionManager::RemoveMobileBody(EntityBodyBase* body)
{
    CollisionManager::RemoveMobileBody(body);
    RemoveDebugEntry(body);
}

void ClientCollisionManager::RemoveStaticBody(EntityBodyBase* body)
{
    CollisionManager::RemoveStaticBody(body);
    RemoveDebugEntry(body);
}

void ClientCollisionManager::RemoveTriggerBody(EntityBodyBase* body)
{
    CollisionManager::RemoveTriggerBody(body);
    RemoveDebugEntry(body);
}

void ClientCollisionManager::Clear()
{
    // Must come before the registry is cleared, since the entries are what leads to the Trigger
    // bodies' objects.
    DetachRegisteredObjects();
    DestroySceneBodies();
    m_debugRegistry.clear();
    CollisionManager::Clear();
}

// Reads through the registered body pointers, so a body has to be removed from the manager before
// it is deleted. Objects that sit in none of these four partitions are left alone.
void ClientCollisionManager::DetachRegisteredObjects()
{
    const SpatialPartitionBucket* partitions[] = {m_mobilePartition, m_blockingPartition, m_staticPartition,
                                                  m_triggerPartition};
    for (auto& entry : m_debugRegistry) {
        const auto* object = static_cast<const iSpatialObject*>(entry.first->GetSpatialObject());
        if (!object)
            continue;
        for (const SpatialPartitionBucket* p : partitions)
            if (object->GetSpatialPartition() == p) {
                DestroyObject(entry.first);
                // The object has just been deleted, so another turn of this loop would read freed
                // memory.
                break;
            }
    }
}

// The entries themselves stay, with a null scene body, because the bodies are still registered and
// can be given new ones.
void ClientCollisionManager::DestroySceneBodies()
{
    for (auto& entry : m_debugRegistry) {
        SceneBody* scene = entry.second;
        entry.second = nullptr;
        DestroySceneBody(scene);
    }
}

void ClientCollisionManager::SetDebugDisplay(bool solid, bool wire)
{
    // Setting the same switches again keeps the existing scene bodies instead of throwing them
    // away for nothing.
    if (solid == m_showSolid && wire == m_showWire)
        return;
    DestroySceneBodies();
    m_showSolid = solid;
    m_showWire = wire;
}

void ClientCollisionManager::RemoveDebugEntry(EntityBodyBase* body)
{
    const auto it = m_debugRegistry.find(body);
    if (it == m_debugRegistry.end())
        return;
    SceneBody* scene = it->second;
    // Erased first, so the registry doesn't hold the scene body while it is being destroyed. A
    // body without an entry is ignored above.
    m_debugRegistry.erase(it);
    DestroySceneBody(scene);
}

void ClientCollisionManager::BuildDebugPieces(phySkeleton& skeleton, const effEffect& effect, gfxBody& body)
{
    // The pieces are attached to the bones' world matrices, so these are brought up to date before
    // the first piece is made.
    skeleton.UpdateBoneTransforms();
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        phyBone& bone = skeleton.GetBone(i);
        const phyBoundingVolume* volume = bone.GetBoundingVolume();
        if (!volume)
            continue;
        switch (volume->GetType()) {
        case phyBVTypes::Sphere: {
            const auto& sphere = static_cast<const phyBVSphere&>(*volume);
            gfxSphereBuilder builder;
            builder.Build(sphere.GetCentre(), sphere.GetSphereRadius(), 1.0f,
                          Segments(sphere.GetSphereRadius()));
            AddPiece(builder, effect, bone.m_world, body);
            break;
        }
        case phyBVTypes::Box: {
            const auto& box = static_cast<const phyBVBox&>(*volume);
            gfxShapeBoxBuilder builder;
            // The builder is given full sizes: half extents of (1, 2, 3) become a box of (2, 4,
            // 6).
            builder.SetAndBuild(box.GetCentre(), box.GetHalfExtents() * 2.0f, 1.0f);
            AddPiece(builder, effect, bone.m_world, body);
            break;
        }
        case phyBVTypes::Capsule: {
            const auto& capsule = static_cast<const phyBVCapsule&>(*volume);
            const float r = capsule.GetCapsuleRadius();
            // The axis starts one radius above the stored centre and runs for twice the half axis.
            // With the centre at height 0, a radius of 0.5 and a half axis of (0, 1, 0), its ends
            // lie at 0.5 and 2.5.
            const matVector3 a = capsule.GetCentre() + matVector3(0.0f, r, 0.0f);
            const int segments = Segments(r);
            CapsuleBuilder builder;
            // Capsules stop at 10 segments: a radius of 0.5 would give 12 and is cut to 10, while
            // 0.3 keeps its 7.
            builder.Build(a, a + capsule.GetHalfAxis() * 2.0f, r, unsigned(segments < 10 ? segments : 10));
            AddPiece(builder, effect, bone.m_world, body);
            break;
        }
        case phyBVTypes::AlignedCylinder: {
            const auto& cylinder = static_cast<const phyBVAlignedCylinder&>(*volume);
            gfxShapeCylinderBuilder builder;
            const matVector3 bottom = cylinder.GetBase();
            // The volume stores its base and height, so the upper end is worked out: a base at
            // height 1 with a height of 2 puts it at 3.
            builder.SetAndBuild(bottom + matVector3(0.0f, cylinder.GetHeight(), 0.0f), bottom,
                                cylinder.GetCylinderRadius(), Segments(cylinder.GetCylinderRadius()), 1.0f);
            AddPiece(builder, effect, bone.m_world, body);
            break;
        }
        default:
            break;  // surfaces draw nothing here
        }
    }
}

}  // namespace Morvane
