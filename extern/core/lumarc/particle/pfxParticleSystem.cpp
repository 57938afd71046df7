/*
 * Runs one particle effect as an ordered list of owned groups that all read the same m_transform.
 * Groups come from a locked asset's prototype, from a stored chunk or from editing, and are named,
 * owned and placed alike on the way in. Each frame Update ages the system and steps the groups,
 * and SubmitGeometry then hands them to the display list in list order. A group's index is its
 * list position, so insertions, removals and swaps end by renumbering. The lifetime is derived
 * from the groups' durations, and the culling calls read and write the body's bounds.
 */
#include "lumarc/particle/pfxParticleSystem.h"

#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/graphics/gfxToolVisPieces.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/matAdapter.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <unordered_set>

namespace {
const char* const kSource = "particle/pfxParticleSystem";
}

PRO_IMPLEMENT_CLASS(pfxParticleSystem, "proObject", proCreate<pfxParticleSystem>)

PRO_PROPERTY_EXPR(pfxParticleSystem, Position, matPropertyVector3Native, o->GetPosition(), o->SetPosition(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleSystem, Orientation, matPropertyQuaternionNative, o->GetOrientation(),
                  o->SetOrientation(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleSystem, WarmupInterval, proPropertyFloatNative, o->GetWarmupInterval(),
                  o->SetWarmupInterval(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleSystem, WarmupCount, proPropertyIntNative, o->GetWarmupCount(), o->SetWarmupCount(v),
                  "NULL")
PRO_PROPERTY_EXPR(pfxParticleSystem, Enabled, proPropertyBoolNative, o->IsEnabled(), o->SetEnabled(v), "NULL")
// The adapter belongs to the binding: a write only tells.
PRO_PROPERTY_CUSTOM_(pfxParticleSystem, TransformAdapter, proPropertyObjectNative,
                     static_cast<proObject*>(o->GetTransformAdapter()), ((void)o, (void)v), (void)0,
                     proDeclareObjectAnnotations(this, "NULL", "matTransformAdapter", declared))
PRO_PROPERTY_EXPR(pfxParticleSystem, CullingRadius, proPropertyFloatNative, o->GetCullingRadius(),
                  o->SetCullingRadius(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleSystem, CullingOriginX, proPropertyFloatNative, o->GetCullingOriginX(),
                  o->SetCullingOriginX(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleSystem, CullingOriginY, proPropertyFloatNative, o->GetCullingOriginY(),
                  o->SetCullingOriginY(v), "NULL")
PRO_PROPERTY_EXPR(pfxParticleSystem, CullingOriginZ, proPropertyFloatNative, o->GetCullingOriginZ(),
                  o->SetCullingOriginZ(v), "NULL")

pfxParticleSystem::pfxParticleSystem() = default;

pfxParticleSystem::~pfxParticleSystem()
{
    // The lock is given back through m_master, so Clear has to run before the handle is released.
    Clear();
    RemoveAllChildren();
    m_master.Release();
}

void pfxParticleSystem::Clear()
{
    // m_locked also records that a lock is held, so clearing twice unlocks once.
    if (m_locked) {
        m_master.Unlock();
        m_locked = nullptr;
    }
    for (pfxParticleGroup* group : m_groups) {
        // The child entry refers to the group's reflected part, so it goes before the group is
        // deleted.
        RemoveChild(group->GetReflected());
        delete group;
    }
    m_groups.clear();
    delete m_transformAdapter;
    // Nulled because the pointer is deleted again later, by NewTransformAdapter or by the next
    // Clear.
    m_transformAdapter = nullptr;
}

void pfxParticleSystem::NewTransformAdapter()
{
    delete m_transformAdapter;
    m_transformAdapter = new (std::nothrow) matTransformAdapter;
    // Without memory the pointer stays null and the system goes on with no adapter.
    if (m_transformAdapter)
        m_transformAdapter->SetTarget(&m_transform, 1, true);
}

void pfxParticleSystem::ResetDefaults()
{
    SetSphere(matVector3(0.0f, 0.0f, 0.0f), 4.0f);
    m_warmupInterval = 0.0f;
    m_warmupCount = 0;
    NewTransformAdapter();
}

// ---- binding and frames ----

int pfxParticleSystem::BindAsset(const assId& id)
{
    Clear();
    m_master.Release();
    // Emptied until the lock succeeds, so a failed binding leaves the system with the empty id.
    m_assetId = assId();
    const int bound = m_master.Bind(id);
    // A negative bind result skips the lock. A bind that works can still give no lock, and both
    // cases take the error path below.
    m_locked = bound < 0 ? nullptr : m_master.Lock();
    if (!m_locked) {
        COR_REPORT(kSource, corLevelError, "Could not bind asset %s.", id.ToString().c_str());
        m_master.Release();
        return -1;
    }
    m_assetId = id;
    pfxParticleSystem* prototype = m_locked->GetPrototype();
    for (int i = 0; i < prototype->GetGroupCount(); ++i) {
        const pfxParticleGroup* source = prototype->GetGroup(i);
        // A group that cannot be cloned is left out and the binding goes on with the others.
        // AddGroup takes ownership of the clone and points it at this system's transform instead
        // of the prototype's.
        if (pfxParticleGroup* clone = source->Clone())
            AddGroup(clone);
    }
    // These are copied before the warm-up because it reads them: the count and interval directly,
    // the lifetime through Update.
    m_lifetime = prototype->m_lifetime;
    m_warmupInterval = prototype->m_warmupInterval;
    m_warmupCount = prototype->m_warmupCount;
    if (m_warmupCount > kMaxWarmupSteps)
        COR_REPORT(kSource, corLevelWarning, "Particle system %s asks for %d warm-up steps; %d are run",
                   id.ToString().c_str(), m_warmupCount, kMaxWarmupSteps);
    Warmup();
    // Warm-up steps age the system and can switch it off once its lifetime is passed. Applying the
    // prototype's flag afterwards makes that flag the state the binding ends with, for the system
    // and its groups.
    SetEnabled(prototype->m_enabled);
    EditBounds() = prototype->GetBounds();
    NewTransformAdapter();
    return bound;
}

bool pfxParticleSystem::Update(float dt, bool buildGeometry)
{
    // One NaN step would leave the age, and every emitter's clock, NaN for good.
    if (!std::isfinite(dt))
        dt = 0.0f;
    // Only the age depends on the flag. The groups below are stepped either way, so particles
    // still alive after the system is switched off can run out.
    if (m_enabled) {
        m_elapsedTime += dt;
        // An age equal to the lifetime still counts as running. With a lifetime of 2 and steps of
        // 0.75 the ages are 0.75, 1.5 and 2.25, so the third step disables the groups before it
        // steps them.
        if (m_elapsedTime > m_lifetime && m_lifetime < kUnbounded)
            SetEnabled(false);
    }
    bool working = false;
    // No early exit: each group needs its step, even when an earlier one has already answered
    // true.
    for (pfxParticleGroup* group : m_groups)
        if (group->Update(dt, buildGeometry))
            working = true;
    return working;
}

void pfxParticleSystem::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    for (pfxParticleGroup* group : m_groups) {
        group->SetEnabled(enabled);
        // The groups' notices are sent here, but the system's own is not; Restart sends that
        // itself.
        group->PropertyChanged("Enabled");
    }
}

void pfxParticleSystem::Restart()
{
    m_elapsedTime = 0.0f;
    for (pfxParticleGroup* group : m_groups)
        group->Reset();
    SetEnabled(true);
    // Computed again so that durations edited since the last time count. The warm-up is not
    // repeated, so a restarted effect begins from its reset groups.
    ComputeLifetime();
    PropertyChanged("Enabled");
}

void pfxParticleSystem::Warmup()
{
    // A stored count can be anything: the frame that binds must end. A step
    // visits every particle, so large pools also end it by the work done.
    const int steps = std::min(m_warmupCount, kMaxWarmupSteps);
    // A negative count passes through std::min unchanged and ends here too.
    if (steps <= 0)
        return;
    if (!(std::isfinite(m_warmupInterval) && m_warmupInterval >= 0.0f)) {
        COR_REPORT(kSource, corLevelWarning, "Particle system %s has warm-up interval %f; no warm-up is run",
                   m_assetId.ToString().c_str(), double(m_warmupInterval));
        return;
    }
    // Capacity stands in for live particles: it is known before the first step and bounds what a
    // step can visit.
    int64_t capacity = 0;
    for (const pfxParticleGroup* group : m_groups)
        capacity += group->GetMaxParticles();
    int64_t work = 0;
    int done = 0;
    // The work is tested before each step, so the step that crosses the limit still runs. The
    // limit is 10,000,000: a capacity of 40,000 gets 250 steps, and 30,000 gets 334, since 333
    // steps cover only 9,990,000.
    for (; done < steps && work < kWarmupParticleSteps; ++done) {
        Update(m_warmupInterval, false);
        work += capacity;
    }
    if (done < steps)
        COR_REPORT(kSource, corLevelWarning, "Particle system %s holds %lld particles; %d of its %d warm-up steps are run",
                   m_assetId.ToString().c_str(), static_cast<long long>(capacity), done, steps);
}

void pfxParticleSystem::ComputeLifetime()
{
    // The longest group decides: durations of 2 and 5 give 5, and a single group at 100000 makes
    // the whole system unbounded. Starting from 0 lets a shorter result replace an older, longer
    // one.
    m_lifetime = 0.0f;
    for (pfxParticleGroup* group : m_groups)
        m_lifetime = std::max(m_lifetime, group->GetDuration());
}

void pfxParticleSystem::ComputeParticleBounds()
{
    // The corners start inverted, so the first group's box replaces both of them.
    matVector3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (pfxParticleGroup* group : m_groups) {
        const phyBoundingBox box = group->GetParticleBounds();
        lo = matVector3(std::min(lo.x, box.GetMin().x), std::min(lo.y, box.GetMin().y), std::min(lo.z, box.GetMin().z));
        hi = matVector3(std::max(hi.x, box.GetMax().x), std::max(hi.y, box.GetMax().y), std::max(hi.z, box.GetMax().z));
    }
    EditBounds().SetMinMax(lo, hi);
}

int pfxParticleSystem::SubmitGeometry(gfxDisplayList& list)
{
    for (pfxParticleGroup* group : m_groups)
        group->Submit(&list);
    gfxToolFactory* tools = gfxToolFactory::GetInstance();
    // The marker needs a tools factory, its flag, and a sphere with a valid effect and faces;
    // without any one of these only the groups are submitted.
    if (tools && (tools->GetFlags() & gfxToolParticleSpheres)) {
        gfxVisBodySphere* sphere = tools->GetBodySphere();
        if (sphere && sphere->GetEffect().IsValid() && sphere->HasFaces())
            list.AddPiece(sphere->GetEffect(), sphere, nullptr, static_cast<gfxBodyBase*>(this), nullptr, nullptr);
    }
    return 0;
}

// ---- culling ----

matVector3 pfxParticleSystem::GetCullingOrigin()
{
    return GetBounds().GetCentre();
}

float pfxParticleSystem::GetCullingRadius()
{
    return GetBounds().GetRadius();
}

// The culling setters all end here, so the parent hears of each change, whichever value was set.
void pfxParticleSystem::SetSphere(const matVector3& centre, float radius)
{
    EditBounds().SetSphere(centre, radius);
    if (gfxBodyBase* parent = GetParent())
        parent->SetBoundsDirty();
}

void pfxParticleSystem::SetCullingOrigin(const matVector3& origin)
{
    SetSphere(origin, GetCullingRadius());
}

void pfxParticleSystem::SetCullingRadius(float radius)
{
    SetSphere(GetCullingOrigin(), radius);
}

void pfxParticleSystem::SetCullingOriginX(float x)
{
    // The whole centre is read first, because the sphere is rewritten as one piece and the other
    // two axes must keep their values.
    const matVector3 c = GetCullingOrigin();
    SetSphere(matVector3(x, c.y, c.z), GetCullingRadius());
}

void pfxParticleSystem::SetCullingOriginY(float y)
{
    const matVector3 c = GetCullingOrigin();
    SetSphere(matVector3(c.x, y, c.z), GetCullingRadius());
}

void pfxParticleSystem::SetCullingOriginZ(float z)
{
    const matVector3 c = GetCullingOrigin();
    SetSphere(matVector3(c.x, c.y, z), GetCullingRadius());
}

// ---- the 'PSYS' chunk ----

int pfxParticleSystem::Serialize(stoChunkWriter& writer)
{
    // The order is the Enabled byte, the group count, each group's chunk followed by its
    // operator's, the bounds, then the warm-up interval and count. Unserialize reads in the same
    // order, so a change here needs a new version there. The lifetime is not stored, since reading
    // derives it from the groups.
    writer.BeginChunk(kTypeTag, kVersion);
    const uint8_t enabled = m_enabled ? 1 : 0;
    int result = writer.WriteByte(&enabled);
    const uint32_t count = uint32_t(m_groups.size());
    if (result >= 0)
        result = writer.WriteUint32(&count);
    for (size_t i = 0; i < m_groups.size() && result >= 0; ++i) {
        pfxParticleGroup* group = m_groups[i];
        // A group without an operator could not be read back.
        pfxParticleOperator* op = group->GetOperator();
        result = op ? group->Serialize(writer) : -1;
        if (result >= 0)
            result = op->Serialize(writer);
    }
    if (result >= 0)
        result = GetBounds().Serialize(writer);
    if (result >= 0)
        result = writer.WriteFloat(&m_warmupInterval);
    if (result >= 0)
        result = writer.WriteInt32(&m_warmupCount);
    // Reached after a failure too, so the chunk begun above is ended on every path.
    writer.EndChunk();
    // The nested chunks' own field writes are not all checked by them.
    if (result >= 0 && writer.GetErrorState() < 0)
        result = writer.GetErrorState();
    return result < 0 ? result : 0;
}

int pfxParticleSystem::ReadGroups(stoChunkReader& reader, bool indexBias)
{
    uint32_t count = 0;
    int result = reader.ReadUint32(&count);
    if (result < 0)
        return result;
    if (count > kMaxStoredGroups) {
        COR_REPORT(kSource, corLevelError, "Particle system stores %u groups, more than %u", unsigned(count),
                   unsigned(kMaxStoredGroups));
        return -1;
    }
    // Nothing is reserved from the count: reading stops at the first group
    // that is not there.
    int64_t total = 0, bytes = 0;
    // Groups already in the system count as well, so both limits cover what is held plus what is
    // read.
    for (int i = 0; i < GetGroupCount(); ++i) {
        total += int64_t(m_groups[size_t(i)]->GetMaxParticles());
        bytes += m_groups[size_t(i)]->GetPoolBytes();
    }
    for (uint32_t i = 0; i < count; ++i) {
        gfxGeometryPiece* piece = nullptr;
        result = gfxGeometryPiece::CreateFromChunk(reader, piece);
        // Owned before the result is tested, so an object left by a failed creation is still
        // freed.
        std::unique_ptr<gfxGeometryPiece> ownedPiece(piece);
        if (result < 0)
            return result;
        // The chunk may hold some other kind of geometry piece; that, like a null piece, ends the
        // read.
        auto* group = dynamic_cast<pfxParticleGroup*>(piece);
        if (!group)
            return -1;
        pfxParticleOperator* op = nullptr;
        result = pfxTaggedFactory<pfxParticleOperator>::Create(reader, op);
        std::unique_ptr<pfxParticleOperator> ownedOp(op);
        if (result < 0)
            return result;
        // Each pool is capped; so is their sum, or a short file could ask
        // for any number of full pools.
        total += int64_t(group->GetMaxParticles());
        if (total > pfxParticleGroup::kMaxParticlesCap) {
            COR_REPORT(kSource, corLevelError, "Particle system asks for more than %d particles",
                       pfxParticleGroup::kMaxParticlesCap);
            return -1;
        }
        // Particles of each kind take a different number of bytes with
        // their vertices: the sum of those is what is bounded.
        bytes += group->GetPoolBytes();
        if (bytes > pfxParticleGroup::kMaxSystemBytes) {
            COR_REPORT(kSource, corLevelError, "Particle system asks for %lld bytes, more than %lld",
                       static_cast<long long>(bytes), static_cast<long long>(pfxParticleGroup::kMaxSystemBytes));
            return -1;
        }
        // Ownership is given up only once every check has passed, so each return above frees both
        // the group and its operator.
        ownedPiece.release();
        group->SetOperator(ownedOp.release());
        AddGroup(group);
        // Only versions 1 and 2 ask for this. The index is valid because AddGroup has just
        // renumbered the list: in a system that began empty, the third group read gets a bias of
        // 2.
        if (indexBias)
            group->SetZBias(group->GetIndex());
    }
    return 0;
}

int pfxParticleSystem::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTypeTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxParticleSystem");
        return -1;
    }
    // Version 1 holds only the groups, version 2 adds the bounds and warm-up settings, and version
    // 4 puts the Enabled byte in front.
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > 4) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxParticleSystem");
        return -1;
    }
    int result = 0;
    if (version == 4) {
        uint8_t enabled = 1;
        result = reader.ReadByte(&enabled);
        if (result < 0)
            return result;
        // Sets the system's flag alone; the groups keep theirs until SetEnabled passes it on, as
        // BindAsset does. Versions before 4 leave the flag as it was.
        m_enabled = enabled != 0;
    }
    result = ReadGroups(reader, version <= 2);
    if (result < 0)
        return result;
    if (version >= 2) {
        result = EditBounds().Unserialize(reader);
        if (result >= 0)
            result = reader.ReadFloat(&m_warmupInterval);
        if (result >= 0)
            result = reader.ReadInt32(&m_warmupCount);
        if (result < 0)
            return result;
    }
    // A culling sphere this small (or unordered) stands for none.
    const phyBoundingBox& bounds = EditBounds();
    // A radius of exactly 0.5 is replaced and 0.6 is kept; the centre stays in both cases. For
    // version 1, which stores no bounds, the system's present ones are tested.
    if (!(bounds.GetRadius() > 0.5f))
        EditBounds().SetSphere(bounds.GetCentre(), 4.0f);
    ComputeLifetime();
    // The sphere read stays: only a parent recomputes its own bounds.
    if (gfxBodyBase* parent = GetParent())
        parent->SetBoundsDirty();
    return 0;
}

// ---- groups ----

pfxParticleGroup* pfxParticleSystem::NewGroup(int position)
{
    auto* group = new (std::nothrow) pfxParticleGroup;
    if (!group)
        return nullptr;
    const std::string name = MakeUniqueGroupName("Group", group);
    group->SetOwner(nullptr);
    group->SetName(name);
    // Placed as AddGroup places: its drawing and emitters read the transform.
    group->SetOwner(this);
    group->SetTransform(&m_transform);
    // With three groups, position -1 inserts at 0 and position 9 appends at 3.
    const size_t at = size_t(std::clamp(position, 0, GetGroupCount()));
    m_groups.insert(m_groups.begin() + std::ptrdiff_t(at), group);
    AddChild(group->GetReflected(), name.c_str(), true);
    RenumberGroups();
    return group;
}

void pfxParticleSystem::RemoveGroup(int index)
{
    pfxParticleGroup* group = GetGroup(index);
    if (!group)
        return;
    // GetGroup has already refused an index outside the list, so the iterator is valid. The group
    // leaves both lists before it is deleted.
    m_groups.erase(m_groups.begin() + index);
    RemoveChild(group->GetReflected());
    delete group;
    RenumberGroups();
}

void pfxParticleSystem::MoveGroupUp(int index)
{
    if (index < 1 || index >= GetGroupCount())
        return;
    // Only the list order and the indices change; the child entries stay as they were.
    std::swap(m_groups[size_t(index)], m_groups[size_t(index - 1)]);
    RenumberGroups();
}

void pfxParticleSystem::MoveGroupDown(int index)
{
    if (index < 0 || index + 1 >= GetGroupCount())
        return;
    std::swap(m_groups[size_t(index)], m_groups[size_t(index + 1)]);
    RenumberGroups();
}

void pfxParticleSystem::AddGroup(pfxParticleGroup* group)
{
    if (!group)
        return;
    const std::string before = group->GetName();
    // The group itself is left out of the comparison, so adding one that is already listed does
    // not number it against its own name.
    const std::string unique = MakeUniqueGroupName(before, group);
    group->SetOwner(nullptr);  // the name is this system's to give
    group->SetName(unique);
    group->SetOwner(this);
    group->SetTransform(&m_transform);
    // Only a group already listed has a child entry to replace: looking for
    // one walks every child's record.
    if (GetGroupIndex(group) < 0)
        m_groups.push_back(group);
    else
        RemoveChild(group->GetReflected());
    AddChild(group->GetReflected(), unique.c_str(), true);
    RenumberGroups();
    // Compared with the name the group arrived with: "Smoke" added beside "smoke" becomes
    // "Smoke_0" and sends the notice.
    if (unique != before)
        group->PropertyChanged("Name");
}

bool pfxParticleSystem::RenameGroup(int index, const std::string& name)
{
    pfxParticleGroup* group = GetGroup(index);
    if (name.empty() || !group)
        return false;
    const pfxParticleGroup* other = FindGroup(name);
    // A group may be given the name it already has; only another group's name is refused.
    if (other && other != group) {
        COR_REPORT(kSource, corLevelInfo, "The name %s is already taken.", name.c_str());
        return false;
    }
    RemoveChild(group->GetReflected());
    AddChild(group->GetReflected(), name.c_str(), true);
    RenumberGroups();
    return true;
}

pfxParticleGroup* pfxParticleSystem::FindGroup(const std::string& name) const
{
    for (pfxParticleGroup* group : m_groups)
        if (group->GetName() == name)
            return group;
    return nullptr;
}

int pfxParticleSystem::GetGroupIndex(const pfxParticleGroup* group) const
{
    const auto at = std::find(m_groups.begin(), m_groups.end(), group);
    return at == m_groups.end() ? -1 : int(at - m_groups.begin());
}

std::string pfxParticleSystem::MakeUniqueGroupName(const std::string& base, const pfxParticleGroup* except) const
{
    std::string stem = base;
    std::string candidate = base;
    int counter = 0;
    auto numbered = [&](int n) {
        // Room for the underscore, the longest int with its sign (11 characters) and the
        // terminator.
        char suffix[16];
        snprintf(suffix, sizeof suffix, "_%d", n);
        return stem + suffix;
    };
    if (stem.empty()) {
        stem = "Group";
        // With three groups an empty base tries "Group_3" first, then "Group_4". Any other base is
        // tried as it stands, then with _0, _1 and so on.
        candidate = numbered(GetGroupCount());
        counter = GetGroupCount() + 1;
    }
    // The taken names once, case folded, rather than a walk of every group
    // for each candidate.
    auto folded = [](std::string name) {
        // The cast matters: tolower is undefined for negative values other than EOF, which a plain
        // char can hold for non-ASCII bytes.
        for (char& c : name)
            c = char(tolower(static_cast<unsigned char>(c)));
        return name;
    };
    std::unordered_set<std::string> taken;
    taken.reserve(m_groups.size());
    for (const pfxParticleGroup* group : m_groups)
        if (group != except)
            taken.insert(folded(group->GetName()));
    // Ends because the set is finite and each new number gives a different name. Only the
    // comparison is folded; the name returned keeps its letter case.
    while (taken.count(folded(candidate)))
        candidate = numbered(counter++);
    return candidate;
}

void pfxParticleSystem::RenumberGroups()
{
    // Every index is written again, because an insertion or removal shifts all the groups behind
    // it.
    for (size_t i = 0; i < m_groups.size(); ++i)
        m_groups[i]->SetIndex(int(i));
}
