/*
 * Links objects to partitions and keeps both sides in step. AddObject sets the object's partition
 * pointer before DoAddObject, so the partition can already store its data there, and RemoveObject
 * clears it after DoRemoveObject succeeds. UpdateKey sends a filed object's new key through its
 * partition and otherwise stores it directly.
 */
#include "shared/mv/spatial/spatialobject.h"

#include "shared/mv/util/contract.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace Morvane {

SpatialKey::SpatialKey(const matVector3& lo, const matVector3& hi)
    : min(lo), max(hi), centre((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f)
{
    const matVector3 d(hi.x - centre.x, hi.y - centre.y, hi.z - centre.z);
    // Half the box diagonal: corners (0,0,0) and (2,4,4) give d = (1,2,2) and radius 3.
    radius = std::sqrt(d.MagnitudeSquared());
}

void BoundsAccumulator::Reset()
{
    max.Set(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    min.Set(FLT_MAX, FLT_MAX, FLT_MAX);
}

void BoundsAccumulator::Add(const matVector3& p)
{
    // Written as comparisons so a NaN component never replaces a bound.
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
    if (p.z > max.z) max.z = p.z;
    // Tested apart from the max side, since the first point after Reset must set both bounds.
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.z < min.z) min.z = p.z;
}

void BoundsAccumulator::Inflate(const matVector3& v)
{
    max.Set(max.x + v.x, max.y + v.y, max.z + v.z);
    min.Set(min.x - v.x, min.y - v.y, min.z - v.z);
}

iSpatialObject::~iSpatialObject()
{
    // The derived part is already destroyed here, so removal must not call BuildKey or GetTypeTag
    // on this object.
    if (m_partition)
        m_partition->RemoveObject(this);
}

bool iSpatialObject::TestFlag(unsigned bit) const
{
    return bit < 32 && (m_flags >> bit) & 1u;
}

void iSpatialObject::SetFlag(unsigned bit)
{
    if (bit < 32)
        m_flags |= 1u << bit;
}

void iSpatialObject::ClearFlag(unsigned bit)
{
    if (bit < 32)
        m_flags &= ~(1u << bit);
}

void iSpatialObject::SetSpatialPartition(iSpatialPartition* pObj)
{
    const bool ok = (pObj && !IsInSpatialPartition()) || ((pObj == NULL) && (IsInSpatialPartition()));
    MV_REQUIRE((pObj && !IsInSpatialPartition()) || ((pObj == NULL) && (IsInSpatialPartition())));
    if (!ok)
        return;
    // Cleared on both joining and leaving, so no partition reads data left by another.
    m_partitionData = 0;
    m_partition = pObj;
}

void iSpatialObject::SetSpatialPartitionData(std::uintptr_t data)
{
    MV_REQUIRE(IsInSpatialPartition());
    if (!IsInSpatialPartition())
        return;
    m_partitionData = data;
}

void iSpatialObject::UpdateKey()
{
    SpatialKey key;
    BuildKey(key);
    // GetKey still answers the old key when UpdateObject starts.
    if (m_partition)
        m_partition->UpdateObject(this, key);
    else
        m_key = key;
}

SpatialObjectDummy::SpatialObjectDummy(const SpatialKey& key) : m_stored(key)
{
    SetFlag(0);
    UpdateKey();
}

SpatialKey& SpatialObjectDummy::BuildKey(SpatialKey& out)
{
    out = m_stored;
    return out;
}

iSpatialPartition::~iSpatialPartition()
{
    // A derived partition has to empty itself in its own destructor, as DoRemoveObject can no
    // longer be reached from here.
    MV_ENSURE(GetNumObjects()==0);
}

bool iSpatialPartition::AddObject(iSpatialObject* thisObject)
{
    MV_REQUIRE(thisObject && !thisObject->IsInSpatialPartition());
    if (!thisObject || thisObject->IsInSpatialPartition())
        return false;
    thisObject->SetSpatialPartition(this);
    if (DoAddObject(thisObject)) {
        ++m_numObjects;
        return true;
    }
    thisObject->SetSpatialPartition(nullptr);
    return false;
}

bool iSpatialPartition::RemoveObject(iSpatialObject* thisObject)
{
    MV_REQUIRE(thisObject && (thisObject->GetSpatialPartition()==this));
    if (!thisObject || thisObject->GetSpatialPartition() != this)
        return false;
    // A refused removal leaves both the link and the count unchanged.
    if (!DoRemoveObject(thisObject))
        return false;
    thisObject->SetSpatialPartition(nullptr);
    --m_numObjects;
    return true;
}

}  // namespace Morvane
