/*
 * Turns one stored body into a skeleton, connection points and attribute records. ReadBody passes
 * the body's own containers to ReadBodyParts, which opens the outer chunk and reads the three
 * parts in stored order. Points have to come before records, because a record with a "cp" key is
 * attached to a point looked up by id. Results are ORed together, so one negative part keeps the
 * total negative while later parts may still be read. Targets are filled directly and nothing is
 * rolled back on failure.
 */
#include "lumarc/physics/phyBodyMassageMachine.h"

#include "lumarc/physics/phyBody.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <cstdint>
#include <new>
#include <string>

namespace {
const char* const kSource = "phyBodyMassageMachine";
constexpr uint32_t kTagPYBD = phyTag("PYBD");
constexpr uint32_t kTagSKEL = phyTag("SKEL");
constexpr uint32_t kTagBONE = phyTag("BONE");
constexpr uint32_t kTagCPDA = phyTag("CPDA");
constexpr uint32_t kTagUSER = phyTag("USER");
constexpr uint32_t kTagBDTA = phyTag("BDTA");
// Fewest bytes a nested chunk (a text header and its braces) and a stored
// point (nine numbers) can take in either mode; they bound every count
// before anything is allocated.
constexpr int64_t kMinChunkBytes = 8;
// The nine are bone index, id, four orientation and three position values, at two bytes each.
constexpr int64_t kMinPointBytes = 18;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A count the remaining bytes can hold, else an ERROR and false.
bool CountFits(stoChunkReader& reader, int32_t count, int64_t unit, const char* what)
{
    // The product is taken in 64 bits because a large count times the unit would overflow 32. With
    // 100 bytes left and a unit of 8, a count of 12 passes (96) and 13 is refused (104).
    if (count >= 0 && int64_t(count) * unit <= reader.GetBytesLeft())
        return true;
    COR_REPORT(kSource, corLevelError, "Invalid %s count %d unserializing phyBodyMassageMachine", what, int(count));
    return false;
}

// `count` nested chunks of any tag, each a key and a value.
int ReadPairs(stoChunkReader& reader, int32_t count, Pairs& pairs)
{
    if (!CountFits(reader, count, kMinChunkBytes, "pair"))
        return -1;
    pairs.resize(size_t(count));
    int result = 0;
    for (auto& pair : pairs) {
        // Declared inside the loop so that each pair's scope ends before the next one opens.
        stoChunkReaderScope scope(reader);
        if (!scope.Succeeded())
            return -1;
        result |= reader.ReadString(pair.first);
        result |= reader.ReadString(pair.second);
        if (result < 0)
            return -1;
    }
    return result;
}

// Touches only A to Z, whatever the locale, so the bytes of multi-byte characters pass through
// unchanged.
void LowerAscii(std::string& text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
}

// Leading blanks, an optional sign, then digits; 0 without digits. Values
// beyond 32 bits saturate.
int32_t DecimalValue(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The magnitude is held at 2147483648 after each digit, so the next multiplication by ten
    // stays far inside 64 bits however long the text is. That one extra step above INT32_MAX lets
    // "-2147483648" come out exactly; a positive overflow such as "99999999999" is cut to
    // 2147483647 at the end.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1)
            value = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return int32_t(value);
}

// The value of the last "cp" key, -1 when there is none.
int32_t ConnectionPointReference(const Pairs& pairs)
{
    // The key must match "cp" exactly, case included. A "cp" value without digits reads as 0 and
    // so refers to point 0, while a stored "-1" is the same as having no reference.
    int32_t reference = -1;
    for (const auto& pair : pairs) {
        if (pair.first == "cp")
            reference = DecimalValue(pair.second);
    }
    return reference;
}

// The points of a body version 0, appended to the group.
int ReadPoints(stoChunkReader& reader, phyCPDefinitionGroup& group)
{
    if (reader.AtChunkEnd() || reader.PeekChunkTag() != kTagCPDA)
        return -1;
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    const uint32_t version = scope.GetVersion();
    if (version > 1)
        return -1;
    int32_t count = 0;
    if (reader.ReadInt32(&count) < 0 || !CountFits(reader, count, kMinPointBytes, "point"))
        return -1;
    // An existing group is kept and appended to; a new one is made even when the count is zero.
    if (!group.IsValid())
        group.Create();
    int result = 0;
    for (int32_t i = 0; i < count && result >= 0; ++i) {
        phyCPDefinition point(new phyCPDefinitionImpl);
        result |= reader.ReadInt32(&point->m_boneIndex);
        result |= reader.ReadInt32(&point->m_id);
        // Fills x and the floats that follow it in memory, so the components must lie in a row in
        // this order.
        result |= reader.ReadFloatArray(4, &point->m_orientation.x);
        result |= reader.ReadFloatArray(3, &point->m_position.x);
        // Only version 1 stores attributes behind each point. The result is tested first so that a
        // count that was not read is never used.
        if (version == 1 && result >= 0) {
            int32_t attributes = 0;
            result |= reader.ReadInt32(&attributes);
            if (result >= 0)
                result |= ReadPairs(reader, attributes, point->m_attributes);
        }
        // A point cut short stays; the ones after it cannot be trusted.
        group->m_points.push_back(point);
    }
    return result < 0 ? -1 : result;
}

// One 'BDTA' record: onto the connection point it names, else a body record.
int ReadRecord(stoChunkReader& reader, phyCPDefinitionGroup& points, std::vector<phyBodyRecord>& records)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    // A chunk with another tag uses up one of the counted records but is ignored without an error.
    if (scope.GetTag() != kTagBDTA)
        return 0;
    phyBodyRecord record;
    int32_t count = 0;
    int result = reader.ReadInt32(&record.m_id);
    result |= reader.ReadInt32(&count);
    if (result < 0)
        return -1;
    // A failed pair read does not return here: the pairs obtained so far are still attached or
    // kept below, and the negative result tells the caller.
    result |= ReadPairs(reader, count, record.m_pairs);
    const int32_t reference = ConnectionPointReference(record.m_pairs);
    if (reference != -1) {
        // The whole pair list, "cp" included, replaces any attributes the point already had, so
        // the last of several records for one point wins. The record's own id is dropped.
        if (phyCPDefinition* point = points.FindById(reference)) {
            (*point)->m_attributes = std::move(record.m_pairs);
            return result;
        }
        COR_REPORT(kSource, corLevelWarning,
                   "Connection point %d of attribute record %d not found, kept as a body record", int(reference),
                   int(record.m_id));
    }
    records.push_back(std::move(record));
    return result;
}
}  // namespace

namespace phyBodyMassageMachine {

int ReadRecords(stoChunkReader& reader, phyCPDefinitionGroup& points, std::vector<phyBodyRecord>& records)
{
    // A missing record chunk is a failure, not an empty list.
    if (reader.AtChunkEnd())
        return -1;
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagUSER || scope.GetVersion() != 0)
        return -1;
    int32_t count = 0;
    if (reader.ReadInt32(&count) < 0 || !CountFits(reader, count, kMinChunkBytes, "record"))
        return -1;
    // An upper bound: records that go onto points leave part of this room unused.
    records.reserve(records.size() + size_t(count));
    int result = 0;
    for (int32_t i = 0; i < count; ++i) {
        result |= ReadRecord(reader, points, records);
        // Only a failed reader ends the loop. A record refused for its pair count leaves its -1 in
        // the result, and the following records are still read.
        if (reader.HasFailed())
            return -1;
    }
    return result;
}

// The outer version selects the point format: 0 is read by ReadPoints here, 1 by the group's own
// Load. The outer scope stays open until all three parts are done.
int ReadBodyParts(stoChunkReader& reader, phySkeleton& skeleton, phyCPDefinitionGroup& points,
                  std::vector<phyBodyRecord>& records)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagPYBD || scope.GetVersion() > 1)
        return -1;
    int result = ReadSkeleton(reader, skeleton);
    // Only a 'CPDA' chunk is taken for the points: when it is missing the
    // next chunk is left for the records.
    if (scope.GetVersion() == 0)
        result |= ReadPoints(reader, points);
    else
        result |= points.Load(reader);
    // Attempted even when the skeleton or points failed, so usable records are still collected;
    // the earlier -1 survives the OR.
    result |= ReadRecords(reader, points, records);
    return result < 0 ? -1 : result;
}

int ReadBody(stoChunkReader& reader, phyBody& body)
{
    return ReadBodyParts(reader, body.EditSkeleton(phySkeletonDirtyAll), body.GetConnectionPoints(),
                         body.GetRecords());
}

int ReadSkeleton(stoChunkReader& reader, phySkeleton& skeleton)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagSKEL) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing phySkeletonMaster");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing phySkeletonMaster");
        return -1;
    }
    int32_t count = 0;
    int result = reader.ReadInt32(&count);
    if (result < 0)
        return -1;
    // A count of zero is not refused, it only leads to the warning below.
    if (count > 0 && !CountFits(reader, count, kMinChunkBytes, "bone"))
        return -1;
    if (count < 1)
        COR_REPORT(kSource, corLevelWarning, "no bones in skeleton");
    // Cleared only once tag, version and count have passed, so a chunk refused above leaves the
    // previous skeleton as it was.
    skeleton.Clear();
    skeleton.SetNumBones(count);
    // A bone that fails alone does not stop the others. When the reader itself fails, the
    // remaining bones keep the state SetNumBones gave them and still go through the parent check
    // below.
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        phyBone& bone = skeleton.GetBone(i);
        bone.m_index = i;
        result |= ReadBone(reader, bone);
        if (reader.HasFailed())
            break;
    }
    // The links are rebuilt from the parents, so the parents must precede
    // their children; any other index makes the bone a root.
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        phyBone& bone = skeleton.GetBone(i);
        // Bone 3 may name -1, 0, 1 or 2; a 3 or 5 becomes -1 and fails the read. Bone 0 can
        // therefore only be a root, and with each parent before its child no chain of parents can
        // form a loop.
        if (bone.m_parent < -1 || bone.m_parent >= i) {
            COR_REPORT(kSource, corLevelError, "Invalid parent index %d of bone %d unserializing phySkeletonMaster",
                       int(bone.m_parent), i);
            bone.m_parent = -1;
            result = -1;
        }
    }
    skeleton.RebuildLinks();
    skeleton.UpdateBoundingRadii();
    // Every later walk of the bones relies on pre-order, as after 'PSKE'.
    std::vector<phyBone> bones;
    // The check takes a vector, so it gets copies. A mismatch changes only the result; the
    // skeleton stays filled.
    bones.reserve(size_t(skeleton.GetNumBones()));
    for (int i = 0; i < skeleton.GetNumBones(); ++i)
        bones.push_back(skeleton.GetBone(i));
    if (!phySkeleton::LinksAreConsistent(bones)) {
        COR_REPORT(kSource, corLevelError, "Invalid bone links unserializing phySkeletonMaster");
        result = -1;
    }
    return result < 0 ? -1 : result;
}

// Version 1 holds name, default pose and links; version 2 adds a radius and an optional bounding
// volume; version 3 leaves name and pose to the shared data's own reader, then has links and
// radius.
int ReadBone(stoChunkReader& reader, phyBone& bone)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagBONE) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing phyBoneMaster");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > 3) {
        char buffer[corMessageBufferSize];
        COR_REPORT(kSource, corLevelError, "%s",
                   corFormatMessage(buffer, "Invalid chunk version (%i) unserializing phyBoneMaster", int(version)));
        return -1;
    }
    // Has to precede the reference taken next, through which the stored name and default pose are
    // written.
    bone.m_shared.MakeNew();
    phyBoneSharedData& shared = *bone.m_shared;
    int result = 0;
    if (version == 3) {
        result |= shared.Unserialize(reader);
        // The current pose starts out equal to the default pose; the branch for older versions
        // does the same.
        bone.m_orientation = shared.m_defaultOrientation;
        bone.m_position = shared.m_defaultPosition;
    } else {
        if (version == 1)
            COR_REPORT(kSource, corLevelInfo, "DEPRECATED bone type detected, reexport files");
        std::string name;
        result |= reader.ReadString(name);
        // Done before the name enters the string table, so names differing only in ASCII case give
        // the same entry.
        LowerAscii(name);
        shared.m_name = utlStringTable::GetGlobal().AddString(name.c_str());
        result |= reader.ReadFloatArray(4, &shared.m_defaultOrientation.x);
        result |= reader.ReadFloatArray(3, &shared.m_defaultPosition.x);
        bone.m_orientation = shared.m_defaultOrientation;
        bone.m_position = shared.m_defaultPosition;
    }
    result |= reader.ReadInt32(&bone.m_parent);
    // Read to keep in step with the stored layout; ReadSkeleton later rebuilds the links from the
    // parent indices.
    result |= reader.ReadInt32(&bone.m_nextSibling);
    result |= reader.ReadInt32(&bone.m_childCount);
    // The version 1 layout ends with the child count, so reading on for a radius would run past
    // it.
    if (version == 1) {
        bone.ResetToDefaultPose();
        return result < 0 ? -1 : result;
    }
    result |= reader.ReadFloat(&bone.m_radius);
    if (version == 2 && result >= 0 && !reader.AtChunkEnd()) {
        const uint32_t tag = reader.PeekChunkTag();
        if (tag != 0) {
            // A tag the factory returns null for is no error; the bone merely gets no volume from
            // this chunk.
            if (phyBoundingVolume* volume = phyBoundingVolumeFactory::CreateFromTag(tag)) {
                bone.SetBoundingVolume(volume);
                result |= volume->Unserialize(reader);
                // A stored radius of exactly zero counts as not set and is taken from the volume,
                // which must have been read by then.
                if (bone.m_radius == 0.0f)
                    bone.m_radius = volume->GetRadius();
            }
        }
    }
    return result < 0 ? -1 : result;
}

}  // namespace phyBodyMassageMachine
