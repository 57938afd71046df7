/*
 * Holds the connection points a body offers and stores them, singly or as a group, in tagged
 * chunks. A handle's Load makes a new object, takes hold of it and lets it read itself; Save
 * passes on to the held object and gives -1 when there is none. Step results are combined with |,
 * so callers should test for a negative value, not for a particular code.
 */
#include "lumarc/physics/phyCPDefinition.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
constexpr uint32_t kTagCPDF = phyTag("CPDF");
constexpr uint32_t kTagCPDG = phyTag("CPDG");
// A stored attribute takes at least its two terminating zeros (binary) or
// two pairs of quotes (text).
constexpr int64_t kMinAttributeBytes = 2;
// A stored definition takes at least its chunk framing and fixed fields.
constexpr int64_t kMinDefinitionBytes = 16;
}  // namespace

// Bone index -1 stands for the body's own transform, so a new definition sits unrotated at the
// body's origin.
phyCPDefinitionImpl::phyCPDefinitionImpl()
    : m_id(-1), m_boneIndex(-1), m_orientation(matQuaternion::Identity), m_position(matVector3::Zero)
{
}

// The reference count starts afresh instead of being copied, since whoever holds the other object
// does not hold this one.
phyCPDefinitionImpl::phyCPDefinitionImpl(const phyCPDefinitionImpl& other)
    : utlRefCount(),
      m_id(other.m_id),
      m_boneIndex(other.m_boneIndex),
      m_orientation(other.m_orientation),
      m_position(other.m_position),
      m_attributes(other.m_attributes)
{
}

int phyCPDefinitionImpl::Serialize(stoChunkWriter& writer) const
{
    // A negative int has its sign bit set and | keeps it, so one failure marks the whole result: 0
    // | -1 | 0 is -1.
    int result = writer.BeginChunk(kTagCPDF, 1);
    result |= writer.WriteInt32(&m_id);
    result |= writer.WriteInt32(&m_boneIndex);
    result |= writer.WriteFloatArray(4, &m_orientation.x);
    result |= writer.WriteFloatArray(3, &m_position.x);
    const uint32_t count = uint32_t(m_attributes.size());
    result |= writer.WriteUint32(&count);
    for (const auto& a : m_attributes) {
        result |= writer.WriteString(a.first);
        result |= writer.WriteString(a.second);
    }
    result |= writer.EndChunk();
    return result;
}

int phyCPDefinitionImpl::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagCPDF) {
        COR_REPORT("phyCPDefinition", corLevelError, "Invalid TAG unserializing phyCPDefinitionImpl");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT("phyCPDefinition", corLevelError, "Invalid version unserializing phyCPDefinitionImpl");
        return -1;
    }
    int result = reader.ReadInt32(&m_id);
    result |= reader.ReadInt32(&m_boneIndex);
    result |= reader.ReadFloatArray(4, &m_orientation.x);
    result |= reader.ReadFloatArray(3, &m_position.x);
    uint32_t count = 0;
    result |= reader.ReadUint32(&count);
    if (result < 0)
        return -1;
    // More pairs than bytes left cannot be real.
    if (int64_t(count) * kMinAttributeBytes > reader.GetBytesLeft()) {
        COR_REPORT("phyCPDefinition", corLevelError, "Attribute count %u exceeds the chunk unserializing phyCPDefinitionImpl",
                   unsigned(count));
        return -1;
    }
    // The check above bounds this allocation: with 100 bytes left, at most 50 pairs get here.
    m_attributes.resize(count);
    for (auto& a : m_attributes) {
        result |= reader.ReadString(a.first);
        result |= reader.ReadString(a.second);
        if (result < 0)
            break;
    }
    return result;
}

int phyCPDefinition::Save(stoChunkWriter& writer) const { return IsValid() ? Get()->Serialize(writer) : -1; }

int phyCPDefinition::Load(stoChunkReader& reader)
{
    auto* fresh = new (std::nothrow) phyCPDefinitionImpl;
    if (!fresh)
        return -1;
    // Set comes first so that the handle owns the object whatever the read does. After a failure
    // it holds the partly read definition, not the earlier one.
    Set(fresh);
    return fresh->Unserialize(reader);
}

// The first match wins. The pointer leads into the group's own list, so it should be copied, as
// AttachSide does, before the group changes.
phyCPDefinition* phyCPDefinitionGroupImpl::FindById(int32_t id)
{
    for (phyCPDefinition& p : m_points) {
        if (p.IsValid() && p->m_id == id)
            return &p;
    }
    return nullptr;
}

// An empty handle turns the result negative but does not stop the loop, so the chunk is still
// closed.
int phyCPDefinitionGroupImpl::Serialize(stoChunkWriter& writer) const
{
    int result = writer.BeginChunk(kTagCPDG, 1);
    const uint32_t count = uint32_t(m_points.size());
    result |= writer.WriteUint32(&count);
    for (const phyCPDefinition& p : m_points)
        result |= p.IsValid() ? p->Serialize(writer) : -1;
    result |= writer.EndChunk();
    return result;
}

int phyCPDefinitionGroupImpl::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagCPDG) {
        COR_REPORT("phyCPDefinition", corLevelError, "Invalid TAG unserializing phyCPDefinitionGroupImpl");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT("phyCPDefinition", corLevelError, "Invalid version unserializing phyCPDefinitionGroupImpl");
        return -1;
    }
    int32_t count = 0;
    int result = reader.ReadInt32(&count);
    if (result < 0)
        return -1;
    // Three definitions need at least 48 bytes, so a count of 3 with 40 left is refused.
    if (int64_t(count) * kMinDefinitionBytes > reader.GetBytesLeft()) {
        COR_REPORT("phyCPDefinition", corLevelError, "Point count %d exceeds the chunk unserializing phyCPDefinitionGroupImpl",
                   count);
        return -1;
    }
    // Points are appended to what the group already holds; Load starts from a new group, so there
    // the list begins empty.
    for (int32_t i = 0; i < count; ++i) {
        m_points.emplace_back();
        result |= m_points.back().Load(reader);
        // The failed definition stays; the ones after it cannot be trusted.
        if (result < 0)
            break;
    }
    return result;
}

// Replaces whatever group was held. Unlike Load, this uses plain new, so running out of memory
// throws.
void phyCPDefinitionGroup::Create() { Set(new phyCPDefinitionGroupImpl); }

int phyCPDefinitionGroup::Save(stoChunkWriter& writer) const { return IsValid() ? Get()->Serialize(writer) : -1; }

int phyCPDefinitionGroup::Load(stoChunkReader& reader)
{
    auto* fresh = new (std::nothrow) phyCPDefinitionGroupImpl;
    if (!fresh)
        return -1;
    Set(fresh);
    return fresh->Unserialize(reader);
}
