/*
 * Keeps a particle group's live particles in order of birth, so that they can be drawn by age
 * without sorting. The pool is one array of nodes joined by index into two lists: the live one
 * from m_head to m_tail, and the free one from m_freeHead. A birth moves a node from the free list
 * to one end of the live list, and a death moves it back, so particles stay in their slots.
 * GetDrawOrder hands the live list to the drawing side as a linked order.
 */
#include "lumarc/particle/pfxParticleGroupSorted.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {

const char* const kSource = "particle/pfxParticleGroupSorted";

gfxGeometryPiece* CreateSorted()
{
    return new (std::nothrow) pfxParticleGroupSorted;
}

} // namespace

PRO_IMPLEMENT_CLASS(pfxParticleGroupSorted, "pfxParticleGroup", proCreate<pfxParticleGroupSorted>)
PRO_PROPERTY_CUSTOM_(pfxParticleGroupSorted, SortOrder, proPropertyEnumNative, o->GetSortOrder(),
                     o->SetSortOrder(int(v)), if (declared) ParseEnumValues("\"Oldest in Front,0,Youngest in Front,1\""),
                     proDeclareAnnotations(this, "NULL", declared))

pfxParticleGroupSorted::~pfxParticleGroupSorted()
{
    DeleteOperator();
    m_nodes.reset();
}

void pfxParticleGroupSorted::RegisterCreators()
{
    RegisterCreator(kTag, &CreateSorted);
}

// Links the whole pool into the free list and empties the live one; a count of 3 gives 0, 1, 2, -1
// with m_freeHead at 0. m_count is left alone.
void pfxParticleGroupSorted::InitFreeList(int count)
{
    m_head = m_tail = -1;
    m_freeHead = -1;
    if (count <= 0 || !m_nodes)
        return;
    for (int i = 0; i < count - 1; ++i)
        m_nodes[i].next = i + 1;
    m_nodes[count - 1].next = -1;
    m_freeHead = 0;
}

void pfxParticleGroupSorted::AllocateParticles()
{
    m_nodes.reset();
    // Both lists are emptied before the allocation, so if it fails no index points into a missing
    // array and NewParticle answers the scratch record.
    InitFreeList(0);
    if (m_maxParticles <= 0)
        return;
    m_nodes.reset(new (std::nothrow) Node[size_t(m_maxParticles)]);
    if (!m_nodes)
        return;
    for (int i = 0; i < m_maxParticles; ++i)
        m_nodes[i].particle.Color = matColor(0.0f, 0.0f, 0.0f, 1.0f);
    InitFreeList(m_maxParticles);
}

void pfxParticleGroupSorted::FreeParticles()
{
    m_nodes.reset();
    InitFreeList(0);
    pfxParticleGroup::FreeParticles();
}

void pfxParticleGroupSorted::ReleaseResources()
{
    FreeParticles();
    ReleaseGeometry();
}

void pfxParticleGroupSorted::Reset()
{
    InitFreeList(m_maxParticles);
    pfxParticleGroup::Reset();
}

// The index is a position in the live list, not a slot, so the cost grows with it. A negative
// index or one past the end gets the scratch record.
pfxParticle* pfxParticleGroupSorted::GetParticle(int index)
{
    int node = m_head;
    for (int i = 0; i < index && node >= 0; ++i)
        node = m_nodes[node].next;
    return node >= 0 && index >= 0 ? &m_nodes[node].particle : &m_scratch;
}

const pfxParticle* pfxParticleGroupSorted::GetParticle(int index) const
{
    return const_cast<pfxParticleGroupSorted*>(this)->GetParticle(index);
}

void pfxParticleGroupSorted::NextParticle()
{
    if (m_cursor < 0)
        return;
    // The links run one way only, so the node just left is kept for KillCurrentParticle to unlink
    // with.
    m_previous = m_cursor;
    m_cursor = m_nodes[m_cursor].next;
}

// `previous` must be the node directly before, or -1 for the head. With 4, 2, 7 live, Unlink(2, 4)
// leaves 4, 7 and makes 2 the next slot to be reused.
void pfxParticleGroupSorted::Unlink(int node, int previous)
{
    const int next = m_nodes[node].next;
    if (previous < 0)
        m_head = next;
    else
        m_nodes[previous].next = next;
    if (node == m_tail)
        m_tail = previous;
    m_nodes[node].next = m_freeHead;
    m_freeHead = node;
    --m_count;
    // An empty list holds no node at either end.
    if (m_count == 0)
        m_head = m_tail = -1;
}

void pfxParticleGroupSorted::KillCurrentParticle()
{
    if (m_cursor < 0)
        return;
    const int node = m_cursor;
    // Read before Unlink, which points the node's link into the free list. m_previous stays right,
    // since it now precedes `next`.
    const int next = m_nodes[node].next;
    Unlink(node, m_previous);
    m_cursor = m_count == 0 ? -1 : next;
}

// The order of the others is kept: the following particle takes over this index, not the last one.
int pfxParticleGroupSorted::KillParticle(int index)
{
    int previous = -1;
    int node = m_head;
    for (int i = 0; i < index && node >= 0; ++i) {
        previous = node;
        node = m_nodes[node].next;
    }
    if (node >= 0 && index >= 0)
        Unlink(node, previous);
    return index;
}

pfxParticle* pfxParticleGroupSorted::NewParticle()
{
    if (m_freeHead < 0)
        return &m_scratch;  // past the pool: callers keep below MaxParticles
    // An empty list has m_tail at -1, which the append below would use as an index.
    if (m_count == 0) {
        const int node = m_freeHead;
        m_freeHead = m_nodes[node].next;
        m_nodes[node].next = -1;
        m_head = m_tail = node;
        ++m_count;
        return &m_nodes[node].particle;
    }
    const int node = m_freeHead;
    // Births A, B, C give the list C, B, A here, so the oldest is drawn last; the other order
    // appends and gives A, B, C.
    if (m_sortOrder == pfxOldestInFront) {
        m_freeHead = m_nodes[node].next;
        m_nodes[node].next = m_head;
        m_head = node;
    } else if (m_sortOrder == pfxYoungestInFront) {
        m_freeHead = m_nodes[node].next;
        m_nodes[node].next = -1;
        m_nodes[m_tail].next = node;
        m_tail = node;
    } else {
        COR_REPORT(kSource, corLevelError, "Invalid sort order");
        return &m_scratch;
    }
    ++m_count;
    return &m_nodes[node].particle;
}

// The two orders are exact reverses, so the live links are turned round in one pass: 4, 2, 7
// becomes 7, 2, 4.
void pfxParticleGroupSorted::SetSortOrder(int order)
{
    if (order == m_sortOrder)
        return;
    m_sortOrder = order;
    int previous = -1;
    int node = m_head;
    while (node >= 0) {
        const int next = m_nodes[node].next;
        m_nodes[node].next = previous;
        previous = node;
        node = next;
    }
    const int head = m_head;
    m_head = m_tail;
    m_tail = head;
}

pfxParticleGroup::DrawOrder pfxParticleGroupSorted::GetDrawOrder() const
{
    return {reinterpret_cast<const uint8_t*>(m_nodes.get()), sizeof(Node), m_head, true};
}

pfxParticleGroupSorted* pfxParticleGroupSorted::Clone() const
{
    auto* clone = new (std::nothrow) pfxParticleGroupSorted(*this, CopyPiece());
    if (!clone)
        return nullptr;
    // Set directly, as the clone has no particles to relink.
    clone->m_sortOrder = m_sortOrder;
    FinishClone(clone);
    return clone;
}

int pfxParticleGroupSorted::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    const int group = pfxParticleGroup::Serialize(writer);
    const uint8_t order = uint8_t(m_sortOrder);
    const int sort = writer.WriteByte(&order);
    writer.EndChunk();
    return group | sort;
}

int pfxParticleGroupSorted::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxParticleGroupSorted");
        return -1;
    }
    // Any version reads. A broken nested group fails the read: an
    // unconfigured group must not join a system.
    const int group = pfxParticleGroup::Unserialize(reader);
    if (group < 0)
        return group;
    // Read into a local and checked first, so a failed read leaves m_sortOrder as it was.
    uint8_t order = 0;
    const int result = reader.ReadByte(&order);
    if (result < 0)
        return result;
    // Any other order has every birth refused with a report, and an emitter
    // asks again for the whole pool each step.
    if (order != pfxOldestInFront && order != pfxYoungestInFront) {
        COR_REPORT(kSource, corLevelError, "Invalid sort order");
        return -1;
    }
    m_sortOrder = order;
    return 0;
}
