/*
 * Keeps a tree of bodies, each with a skeleton, connection points and records, and fills them from
 * chunks or from an asset. Attach creates a connection and sets the child's m_parent, detaching
 * undoes both, and DeleteChildren destroys everything below a body. BindAsset resets the body,
 * copies the asset's master body into it and locks the asset for m_master. phyBodyMaster is the
 * asset side: it owns the body that gets copied, or an empty one as fallback.
 */
#include "lumarc/physics/phyBody.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyBodyMassageMachine.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
constexpr uint32_t kTagPBOD = phyTag("PBOD");
constexpr uint32_t kTagPYBD = phyTag("PYBD");
}  // namespace

phyBody::phyBody() : m_spareIndex(-1), m_master(nullptr), m_spare(0), m_parent(nullptr) { m_points.Create(); }

// The copy starts outside any tree; sharing child pointers would make two bodies delete the same
// child.
phyBody::phyBody(const phyBody& other)
    : m_spareIndex(-1),
      m_points(other.m_points),
      m_records(other.m_records),
      m_asset(other.m_asset),
      m_master(nullptr),
      m_spare(0),
      m_parent(nullptr)
{
    other.m_skeleton.CopyTo(m_skeleton);
    m_master = m_asset.Get();
}

phyBody::~phyBody()
{
    // A body deleted while attached leaves no dangling record behind.
    if (m_parent)
        m_parent->Detach(this);
    // This deletes the whole tree below the body, so a child meant to outlive it must be detached
    // first.
    Reset();
}

phySkeleton& phyBody::EditSkeleton(uint32_t dirtyBits)
{
    m_skeleton.Invalidate(dirtyBits);
    return m_skeleton;
}

phyBody& phyBody::CopyFrom(const phyBody& source)
{
    source.m_skeleton.CopyTo(m_skeleton);
    m_spareIndex = -1;
    m_points = source.m_points;
    // Attached bodies go even on a self-copy, and those of source are not copied.
    if (!m_children.empty())
        DeleteChildren();
    // On a self-copy, releasing m_asset would lose the very binding that is to be assigned next.
    if (&source != this) {
        m_records = source.m_records;
        m_asset.Release();
        m_asset.Base().Assign(source.m_asset.Base());
        m_master = m_asset.Base().IsBound() ? m_asset.Lock() : nullptr;
    }
    m_skeleton.Invalidate(phySkeletonDirtyAll);
    return *this;
}

void phyBody::Reset()
{
    m_skeleton.Clear();
    m_skeleton.Invalidate(phySkeletonDirtyAll);
    m_asset.Release();
    m_master = nullptr;
    m_spareIndex = -1;
    DeleteChildren();
}

int phyBody::SetNumBones(int count)
{
    m_skeleton.SetNumBones(count);
    return 0;
}

int phyBody::BindAsset(const assId& id)
{
    // Done first, so a failed bind leaves the body unbound rather than on its old asset.
    Reset();
    phyBodyMasterHandle bound;
    const int result = bound.Bind(id);
    if (result < 0) {
        COR_REPORT("phyBody", corLevelWarning, "Could not bind asset %s.", id.ToString().c_str());
        return -1;
    }
    phyBodyMaster* master = bound.Lock();
    if (!master) {
        COR_REPORT("phyBody", corLevelWarning, "Could not lock asset %s.", id.ToString().c_str());
        return -1;
    }
    // CopyFrom overwrites m_asset and m_master with the master body's own binding, so the new
    // binding must be assigned after it.
    if (master->GetBody())
        CopyFrom(*master->GetBody());
    // The body's handle takes over the binding and one lock; the temporary
    // one lets go of its own.
    m_asset.Release();
    m_asset.Base().Assign(bound.Base());
    m_master = m_asset.Lock();
    return result;
}

// --- attached bodies

int phyBody::Attach(int32_t socketId, phyBody* child, int32_t plugId)
{
    // An id of -1 skips the lookup; other ids must exist among their body's points.
    if (socketId != -1 && !m_points.FindById(socketId))
        return -1;
    if (plugId != -1 && (!child || !child->m_points.FindById(plugId)))
        return -1;
    if (!child) {
        COR_REPORT("phyBody", corLevelError, "Cannot attach a null body");
        return -1;
    }
    // Climbs from this body to the root. If A holds B, attaching A to B checks B, then finds A and
    // refuses.
    for (const phyBody* b = this; b; b = b->m_parent) {
        if (b == child) {
            COR_REPORT("phyBody", corLevelError, "Cannot attach a body to itself or to one of its descendants");
            return -1;
        }
    }
    if (child->m_parent) {
        COR_REPORT("phyBody", corLevelError, "Cannot attach a body that is already attached to another");
        return -1;
    }
    auto* connection = new (std::nothrow) phyBodyConnection;
    if (!connection)
        return -1;
    m_children.push_back(connection);
    if (connection->Connect(socketId, this, plugId, child) != 0) {
        connection->Disconnect();
        delete connection;
        m_children.pop_back();
        return -1;
    }
    // Set only after Connect succeeds, so a failed attach leaves the child free and still the
    // caller's.
    child->m_parent = this;
    m_skeleton.Invalidate(phySkeletonDirtyAll);
    return 0;
}

int phyBody::DetachConnection(size_t index)
{
    phyBodyConnection* connection = m_children[index];
    // Clears the back link so the child's destructor will not call this body. The child itself is
    // not deleted.
    if (phyBody* child = connection->GetChild())
        child->m_parent = nullptr;
    connection->Disconnect();
    delete connection;
    m_children.erase(m_children.begin() + std::ptrdiff_t(index));
    return 0;
}

// Searches direct children only. The returned body is the caller's to delete.
phyBody* phyBody::Detach(phyBody* child)
{
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i]->GetChild() == child) {
            DetachConnection(i);
            return child;
        }
    }
    return nullptr;
}

phyBody* phyBody::DetachAt(int32_t socketId)
{
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i]->GetSocketId() == socketId) {
            // Read before DetachConnection deletes the connection that holds it.
            phyBody* child = m_children[i]->GetChild();
            DetachConnection(i);
            return child;
        }
    }
    return nullptr;
}

int phyBody::DeleteChildren()
{
    int total = 0;
    while (!m_children.empty()) {
        phyBody* child = m_children.front()->GetChild();
        if (!child) {
            DetachConnection(0);
            continue;
        }
        // Counts the child and all below it: a child with two leaves adds 2 + 1 = 3.
        total += child->DeleteChildren() + 1;
        // Detaching removes the front entry, which moves the loop on, and leaves the child's
        // destructor no parent to call.
        Detach(child);
        delete child;
    }
    return total;
}

void phyBody::UpdateConnections()
{
    m_skeleton.UpdateBoneTransforms();
    for (phyBodyConnection* connection : m_children)
        connection->Update();
}

phyBodyConnection* phyBody::FindChildConnection(int32_t socketId) const
{
    for (phyBodyConnection* connection : m_children) {
        if (connection->GetSocketId() == socketId)
            return connection;
    }
    return nullptr;
}

void phyBody::CollectBodies(std::vector<phyBody*>& out)
{
    // Parents come before their descendants: A with B and C, where B holds D, appends A, B, D, C.
    // The list is not cleared first.
    out.push_back(this);
    GetDescendants(out);
}

void phyBody::GetDescendants(std::vector<phyBody*>& out)
{
    for (phyBodyConnection* connection : m_children) {
        if (phyBody* child = connection->GetChild())
            child->CollectBodies(out);
    }
}

// --- storage

int phyBody::Serialize(stoChunkWriter& writer) const
{
    int result = writer.BeginChunk(kTagPBOD, 1);
    // Or-ing keeps the sign bit, so one negative result makes the total negative whatever the
    // later steps return.
    result |= m_skeleton.Serialize(writer);
    result |= m_points.Save(writer);
    result |= phySerializeRecords(writer, m_records);
    result |= writer.EndChunk();
    return result;
}

int phyBody::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagPBOD) {
        COR_REPORT("phyBody", corLevelError, "Invalid TAG unserializing phyBody");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        char buffer[corMessageBufferSize];
        COR_REPORT("phyBody", corLevelError, "%s",
                   corFormatMessage(buffer, "Invalid chunk version (%i) unserializing phyBody",
                                    int(scope.GetVersion())));
        return -1;
    }
    int result = m_skeleton.Unserialize(reader);
    result |= m_points.Load(reader);
    result |= phyUnserializeRecords(reader, m_records, "phyBody");
    // Or-ed codes lose their meaning, as -4 | 1 is -3, so a negative total becomes plain -1.
    return result < 0 ? -1 : result;
}

// --- the asset

phyBodyMaster::~phyBodyMaster() { delete m_body; }

int phyBodyMaster::Unserialize(stoChunkReader& reader)
{
    delete m_body;
    m_body = new (std::nothrow) phyBody;
    if (!m_body)
        return -1;
    // Peeked rather than opened, because phyBody::Unserialize opens the chunk itself.
    if (reader.PeekChunkTag() == kTagPYBD)
        return phyBodyMassageMachine::ReadBody(reader, *m_body);
    return m_body->Unserialize(reader);
}

phyBodyMaster* phyBodyMaster::CreateFallback(const assId& id, int reason)
{
    if (reason == 1)
        COR_REPORT("phyBodyMaster", corLevelWarning, "phyBodyMaster data %s not found. Using default fallback",
                   id.ToString().c_str());
    else if (reason == 2)
        COR_REPORT("phyBodyMaster", corLevelWarning, "Error loading phyBodyMaster data %s. Using default fallback",
                   id.ToString().c_str());
    auto* master = new (std::nothrow) phyBodyMaster;
    if (master)
        master->m_body = new (std::nothrow) phyBody;
    return master;
}

namespace {
assBase* BodyFallback(const assId* id, assContextBase*, int reason, void*)
{
    return phyBodyMaster::CreateFallback(id ? *id : assId::Empty(), reason);
}
}  // namespace

void phyBodyMaster::RegisterFallback()
{
    // Needs the manager to exist already; without one, nothing is registered and nothing reported.
    if (assManager* manager = assManager::GetInstance())
        manager->RegisterMetaInterface(phyBodyMasterHandle::GetMetaInterface(), nullptr, BodyFallback);
}
