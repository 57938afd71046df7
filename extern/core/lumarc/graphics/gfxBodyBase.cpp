/*
 * Implements a tree of bodies in which a parent holds its children through gfxConnection objects
 * and each child points back with m_parent. Attach and RemoveConnection are where the two links
 * change, and they must change together. Placement flows down the tree through UpdateConnections,
 * which has to run before child transforms are read for drawing or for bounds. Bounds flow up:
 * UpdateBounds merges the boxes of the children when GetBounds finds m_boundsDirty set. Detaching
 * hands the child back to the caller, while DetachAll and the destructor delete it.
 */
#include "lumarc/graphics/gfxBodyBase.h"
#include "lumarc/graphics/gfxToolFactory.h"

#include "lumarc/physics/phyIntersectTest.h"
#include "ostrel2/core/corErrorHandler.h"

#include <new>

static const char* const kSource = "gfxBodyBase";

gfxBodyBase::gfxBodyBase() : m_boundsDirty(true), m_userData(nullptr), m_parent(nullptr)
{
    m_points.Create();
}

// The connection list is left out, so it starts empty: the children are owned by the other body,
// and a second list of the same pointers would delete them twice. The copied box is taken as it
// stands, including what the other's children added to it.
gfxBodyBase::gfxBodyBase(const gfxBodyBase& other)
    : m_boundsDirty(other.m_boundsDirty),
      m_bounds(other.m_bounds),
      m_points(other.m_points),
      m_userData(nullptr),
      m_records(other.m_records),
      m_parent(nullptr)
{
}

gfxBodyBase& gfxBodyBase::operator=(const gfxBodyBase& other)
{
    if (this == &other)
        return *this;
    m_boundsDirty = other.m_boundsDirty;
    m_bounds = other.m_bounds;
    m_points = other.m_points;
    m_records = other.m_records;
    return *this;
}

// Detach ends in RemoveConnection, which clears m_parent and deletes no body. A body may therefore
// be deleted directly while attached; when DetachAll deletes it, the link is already cut and the
// parent is not called back.
gfxBodyBase::~gfxBodyBase()
{
    // A parent that still holds this body would keep a dangling child.
    if (m_parent)
        m_parent->Detach(this);
    DetachAll();
}

int gfxBodyBase::GetBoneTransform(int index, matTransform& out)
{
    if (index != -1) {
        COR_REPORT(kSource, corLevelError, "Cannot get transform for invalid index");
        return -1;
    }
    const matTransform& source = GetTransform();
    out = source;
    // Connections compare change counters: the copy must carry the source's.
    out.m_changeCounter = source.m_changeCounter;
    return 0;
}

void gfxBodyBase::SetOrientation(const matQuaternion& q)
{
    EditTransform(2).SetOrientation(q);
}

void gfxBodyBase::SetPosition(const matVector3& p)
{
    EditTransform(1).SetPosition(p);
}

void gfxBodyBase::SetScale(float s)
{
    EditTransform(2).SetUniformScale(s);
}

void gfxBodyBase::Rotate(const matQuaternion& q)
{
    // EditTransform also records bit 2, orientation or scale changed. The product is built in a
    // value of its own before the orientation it reads from is overwritten.
    matTransform& t = EditTransform(2);
    const matQuaternion turned = matQuaternion::Multiply(t.GetOrientation(), q);
    t.EditOrientation() = turned;
}

void gfxBodyBase::Translate(const matVector3& v)
{
    EditTransform(1).Translate(v);
}

matVector3 gfxBodyBase::GetPosition()
{
    return GetTransform().GetPosition();
}

matQuaternion gfxBodyBase::GetOrientation()
{
    return GetTransform().GetOrientation();
}

void gfxBodyBase::UpdateConnections()
{
    for (size_t i = 0; i < m_connections.size(); ++i)
        m_connections[i]->Update();
}

// Moves the centre of the local box into world space and scales its radius by the largest axis
// scale, so that the sphere still encloses a body scaled unevenly. A radius of 2 with a largest
// scale of 3 is tested as 6.
int gfxBodyBase::ClassifyAgainstPlanes(const gfxPlaneList& planes)
{
    const phyBoundingBox& bounds = GetBounds();
    matTransform& t = GetTransform();
    const matVector3 centre = matVector3::TransformCoord(bounds.GetCentre(), t.GetMatrix());
    const float radius = bounds.GetRadius() * t.GetMaxScale();
    // The cast below reads the planes as rows of four packed floats, which holds only while
    // D3DXPLANE has exactly that size.
    static_assert(sizeof(D3DXPLANE) == 4 * sizeof(float));
    return phyIntersectTest::ClassifySphere(reinterpret_cast<const float(*)[4]>(planes.data()), int(planes.size()),
                                            centre, radius);
}

int gfxBodyBase::SubmitGeometry(gfxDisplayList& list)
{
    // Children are placed before they submit themselves; each child then does the same for its own
    // children. SubmitShadowGeometry has no such step and draws with the placement of the last
    // update.
    UpdateConnections();
    for (size_t i = 0; i < m_connections.size(); ++i) {
        if (gfxBodyBase* child = m_connections[i]->GetChild())
            child->SubmitGeometry(list);
    }
    if (gfxToolFactory* tools = gfxToolFactory::GetInstance())
        tools->SubmitConnectionPoints(*this, &list);
    return 0;
}

int gfxBodyBase::SubmitShadowGeometry(gfxDisplayList& list)
{
    for (size_t i = 0; i < m_connections.size(); ++i) {
        if (gfxBodyBase* child = m_connections[i]->GetChild())
            child->SubmitShadowGeometry(list);
    }
    return 0;
}

bool gfxBodyBase::IntersectRay(gfxRayQuery& query)
{
    if (!query.origin || !query.direction)
        return false;
    const matVector3& origin = *query.origin;
    const matVector3& direction = *query.direction;
    const phyBoundingBox& bounds = GetBounds();
    float distance = 0.0f;
    bool hit;
    if (query.mode == 0) {
        // The sphere test wants a unit direction and answers world lengths;
        // the record counts in multiples of the caller's direction.
        const float length = direction.Magnitude();
        // Written as a negation so that a NaN length is refused along with zero, before the
        // division.
        if (!(length > 0.0f))
            return false;
        hit = bounds.IntersectRaySphere(direction * (1.0f / length), origin, GetTransform(), &distance);
        // With direction (0, 0, 2) the length is 2; a hit 6 world units away becomes 3, and origin
        // + direction * 3 gives the same point again.
        distance /= length;
    } else if (query.mode == 1)
        hit = bounds.IntersectRay(GetTransform(), origin, direction, &distance);
    else
        return false;
    if (hit && query.record) {
        query.record->distance = distance;
        query.record->hitPoint = origin + direction * distance;
    }
    return hit;
}

const phyBoundingBox& gfxBodyBase::GetBounds()
{
    if (m_boundsDirty)
        UpdateBounds();
    return m_bounds;
}

phyBoundingBox& gfxBodyBase::EditBounds()
{
    m_boundsDirty = false;
    return m_bounds;
}

void gfxBodyBase::UpdateBounds()
{
    if (!m_boundsDirty)
        return;
    m_bounds.Clear();
    UpdateConnections();
    bool clean = true;
    for (size_t i = 0; i < m_connections.size(); ++i) {
        gfxConnection* c = m_connections[i];
        gfxBodyBase* child = c->GetChild();
        if (c->IsExcludedFromBounds() || !child)
            continue;
        c->Update();
        const phyBoundingBox& childBounds = child->GetBounds();
        m_bounds.MergeTransformed(child->GetTransform(), childBounds, GetTransform());
        // A derived child may leave its own bounds dirty through SetBoundsClean(false). This body
        // then stays dirty too, so the next GetBounds merges again instead of keeping a
        // provisional box.
        if (child->m_boundsDirty)
            clean = false;
    }
    m_boundsDirty = !clean;
}

// Deletes the children but keeps the link to the parent, so an attached body stays attached. The 3
// passed to Invalidate joins both dirty bits, position and orientation or scale.
void gfxBodyBase::Reset()
{
    DetachAll();
    m_bounds.Clear();
    m_boundsDirty = false;
    m_points.Create();
    m_userData = nullptr;
    m_records.clear();
    Invalidate(3);
}

int gfxBodyBase::Attach(int32_t socketId, gfxBodyBase* child, int32_t plugId, bool excludeFromBounds)
{
    if (socketId != -1 && !m_points.FindById(socketId))
        return -1;
    if (!child) {
        COR_REPORT(kSource, corLevelError, "Cannot attach a null body");
        return -1;
    }
    if (plugId != -1 && !child->m_points.FindById(plugId))
        return -1;
    // Owning a body twice deletes it twice; a loop never ends a walk.
    for (const gfxBodyBase* b = this; b; b = b->m_parent) {
        if (b == child) {
            COR_REPORT(kSource, corLevelError, "Cannot attach a body to itself or to one of its ancestors");
            return -1;
        }
    }
    if (child->m_parent) {
        COR_REPORT(kSource, corLevelError, "Cannot attach a body that is already attached to another");
        return -1;
    }
    auto* connection = new (std::nothrow) gfxConnection(excludeFromBounds);
    if (!connection)
        return -1;
    m_connections.push_back(connection);
    // The connection was pushed last, so pop_back takes out exactly this one on failure. The
    // child's m_parent is still untouched then, and the child remains the caller's to delete.
    if (connection->Connect(socketId, this, plugId, child) != 0) {
        delete connection;
        m_connections.pop_back();
        return -1;
    }
    Invalidate(3);
    UpdateConnections();
    connection->Update();
    m_boundsDirty = true;
    child->m_parent = this;
    return 0;
}

// Cuts both links and frees the connection, not the child. The pointer is fetched before the erase
// because the later entries move down; index must be below the number of connections.
void gfxBodyBase::RemoveConnection(size_t index)
{
    gfxConnection* connection = m_connections[index];
    m_connections.erase(m_connections.begin() + std::ptrdiff_t(index));
    if (gfxBodyBase* child = connection->GetChild())
        child->m_parent = nullptr;
    delete connection;
    m_boundsDirty = true;
}

int gfxBodyBase::Detach(gfxBodyBase* child)
{
    for (size_t i = 0; i < m_connections.size(); ++i) {
        if (m_connections[i]->GetChild() == child) {
            RemoveConnection(i);
            return 0;
        }
    }
    return -1;
}

gfxBodyBase* gfxBodyBase::DetachByPlug(int32_t plugId)
{
    // Takes the first match in order of attachment. Plug -1 may be shared by several children, and
    // one call releases one of them.
    for (size_t i = 0; i < m_connections.size(); ++i) {
        if (m_connections[i]->GetPlugId() == plugId) {
            gfxBodyBase* child = m_connections[i]->GetChild();
            RemoveConnection(i);
            return child;
        }
    }
    return nullptr;
}

int gfxBodyBase::DetachAndDeleteByPlug(int32_t plugId)
{
    gfxBodyBase* child = DetachByPlug(plugId);
    if (!child)
        return -1;
    delete child;
    return 0;
}

// Works from the front until the list is empty, cutting each link before the delete so that the
// child's destructor does not search this list. With two children, the first having one of its
// own, the count goes 1, 2, 3.
int gfxBodyBase::DetachAll()
{
    int count = 0;
    while (!m_connections.empty()) {
        gfxBodyBase* child = m_connections.front()->GetChild();
        if (child)
            count += child->DetachAll();
        RemoveConnection(0);
        if (child) {
            delete child;
            ++count;
        }
    }
    return count;
}

gfxConnection* gfxBodyBase::FindConnectionAtSocket(int32_t socketId) const
{
    for (gfxConnection* c : m_connections) {
        if (c->GetSocketId() == socketId)
            return c;
    }
    return nullptr;
}

// Appends parents before their children and does not clear out first, so several trees can be
// gathered in one list. The body itself is not included.
void gfxBodyBase::CollectDescendants(std::vector<gfxBodyBase*>& out) const
{
    for (const gfxConnection* c : m_connections) {
        if (gfxBodyBase* child = c->GetChild()) {
            out.push_back(child);
            child->CollectDescendants(out);
        }
    }
}

// Leaves the dirty flag alone. A later UpdateBounds of the base starts from a cleared box, so what
// is merged here lasts until then.
void gfxBodyBase::MergeBounds(const phyBoundingBox& box, matTransform& boxTransform)
{
    m_bounds.MergeTransformed(boxTransform, box, GetTransform());
}
