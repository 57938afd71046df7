/*
 * Keeps a tree of bones as one flat array in pre-order, derives world transforms and bounding
 * radii from it, and saves, loads and prints it. A bone holds its own pose, links and world
 * transform, while name, default pose, inverse bind matrix and collision volume sit in a data
 * object reached through a handle that several bones may share. Edits to the array mark the
 * skeleton changed, and UpdateBoneTransforms later carries the root transform down through the
 * bones in one forward pass. That pass, subtree removal and the loader rely on parents coming
 * before their children. Skin matrices are refreshed per bone after the world transforms are up to
 * date.
 */
#include "lumarc/physics/phySkeleton.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <new>

namespace {
// The chunks nest: one PSKE holds a count and then a PBON per bone, and a PBON ends with the BDAT
// of its shared data.
constexpr uint32_t kTagPSKE = phyTag("PSKE");
constexpr uint32_t kTagPBON = phyTag("PBON");
constexpr uint32_t kTagBDAT = phyTag("BDAT");
// Fewest bytes one stored bone can take, which bounds the count before
// anything is allocated. Binary: the 'PBON' header and its four values, the
// 'BDAT' header, an empty name and the 23 floats of version 1. Text: the same
// tokens of one character each where they can be ("0", the empty name as
// two quotes), each followed by one blank: "CHUNK", "\"PBON\"", "1", "{",
// four values, "CHUNK", "\"BDAT\"", "1", "{", the name, 23 floats, "}", "}".
constexpr int64_t kMinBoneBytesBinary = 16 + 4 * 4 + 16 + 1 + 23 * 4;
// The 23 floats are 4 of orientation, 3 of position and 16 of matrix. This comes to 95 bytes
// against 141 in binary. Version 2 adds three scale floats, so the version 1 size stays the lower
// bound for both.
constexpr int64_t kMinBoneBytesText = (6 + 7 + 2 + 2) + 4 * 2 + (6 + 7 + 2 + 2) + 3 + 23 * 2 + 2 + 2;

// An invalid id becomes an empty string, so the writer and the %s of the dumps have text to work
// with even for an unnamed bone.
const char* NameText(utlStringId id) { return id.IsValid() ? id.GetString() : ""; }
}  // namespace

// --- shared data

phyBoneSharedData::phyBoneSharedData()
    : m_volume(nullptr),
      m_inverseBindMatrix(matMatrix4x4::Identity),
      m_defaultOrientation(matQuaternion::Identity),
      m_defaultPosition(matVector3::Zero),
      m_defaultScale(1.0f, 1.0f, 1.0f)
{
}

// The shared data owns its volume, so a volume handed to SetBoundingVolume must not be deleted
// elsewhere.
phyBoneSharedData::~phyBoneSharedData() { delete m_volume; }

// Writes version 2 in the field order Unserialize expects. Results are or-ed together, so one
// failed write still shows in the return value although the later writes are attempted. The name
// goes out as text, not as a string table id.
int phyBoneSharedData::Serialize(stoChunkWriter& writer) const
{
    int result = writer.BeginChunk(kTagBDAT, 2);
    result |= writer.WriteString(NameText(m_name));
    result |= writer.WriteFloatArray(4, &m_defaultOrientation.x);
    result |= writer.WriteFloatArray(3, &m_defaultPosition.x);
    result |= writer.WriteFloatArray(3, &m_defaultScale.x);
    for (int row = 0; row < 4; ++row)
        result |= writer.WriteFloatArray(4, m_inverseBindMatrix.m[row]);
    // The volume comes last and without a flag: when there is none, the chunk simply ends here,
    // which is what the reader tests for.
    if (m_volume)
        result |= m_volume->Serialize(writer);
    result |= writer.EndChunk();
    return result;
}

// Reads versions 1 and 2; they differ only in the three scale floats. Fields are read straight
// into the members, so a failure part way leaves this object partly overwritten. The bone loader
// therefore calls it on freshly made data.
int phyBoneSharedData::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagBDAT) {
        COR_REPORT("phyBoneSharedData", corLevelError, "Invalid TAG unserializing phyBoneSharedData");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        char buffer[corMessageBufferSize];
        COR_REPORT("phyBoneSharedData", corLevelError, "%s",
                   corFormatMessage(buffer, "Invalid chunk version (%i) unserializing phyBoneSharedData",
                                    int(version)));
        return -1;
    }
    std::string name;
    reader.ReadString(name);
    m_name = utlStringTable::GetGlobal().AddString(name.c_str());
    reader.ReadFloatArray(4, &m_defaultOrientation.x);
    reader.ReadFloatArray(3, &m_defaultPosition.x);
    // Version 1 has no scale here; reading one would take the first three floats of the matrix and
    // shift everything after them.
    if (version == 2)
        reader.ReadFloatArray(3, &m_defaultScale.x);
    reader.ReadMatrix(&m_inverseBindMatrix.m[0][0]);
    if (reader.HasFailed())
        return -1;
    // From here on only the volume can change the result. A tag the factory does not know leaves
    // the bone without a new volume and is not an error.
    int result = 0;
    // At the end of this chunk the next tag would be a sibling's: look only
    // while data of this chunk is left.
    if (!reader.AtChunkEnd()) {
        const uint32_t tag = reader.PeekChunkTag();
        if (tag != 0) {
            phyBoundingVolume* volume = phyBoundingVolumeFactory::CreateFromTag(tag);
            if (volume) {
                // The member owns its volume, so the old one is released before the pointer is
                // replaced.
                delete m_volume;
                m_volume = volume;
                result = volume->Unserialize(reader);
            }
        }
    }
    if (version == 1)
        m_defaultScale.Set(1.0f, 1.0f, 1.0f);
    return result;
}

// Points the handle at new data with an identity pose, no volume and an identity inverse bind
// matrix.
void phyBoneSharedDataHandle::MakeNew() { Set(new phyBoneSharedData); }

// --- bone

phyBone::phyBone()
    : m_orientation(matQuaternion::Identity),
      m_position(matVector3::Zero),
      m_scale(1.0f, 1.0f, 1.0f),
      m_radius(0.0f),
      m_skinStamp(-1),
      m_skinMatrix(matMatrix4x4::Identity),
      m_index(0),
      m_parent(-1),
      m_nextSibling(-1),
      m_childCount(0)
{
}

void phyBone::CopyFrom(const phyBone& other)
{
    *this = other;
    // The stamp just copied counts changes of the other bone's transform. Going back to -1, as in
    // the constructor, marks the skin matrix as not built.
    m_skinStamp = -1;
}

// Makes the bone an unlinked one with data of its own, so naming it or giving it a volume does not
// reach into data it shared before. The index is returned unchanged.
int phyBone::Init(int index, int parent)
{
    m_index = index;
    m_parent = parent;
    m_orientation = matQuaternion::Identity;
    m_position = matVector3::Zero;
    m_scale.Set(1.0f, 1.0f, 1.0f);
    m_shared.MakeNew();
    m_childCount = 0;
    m_radius = 0.0f;
    m_nextSibling = -1;
    return index;
}

// Copies only the local pose. The world transform follows at the skeleton's next
// UpdateBoneTransforms, which does nothing unless the skeleton is marked dirty; a bone cannot mark
// it from here.
void phyBone::ResetToDefaultPose()
{
    m_orientation = m_shared->m_defaultOrientation;
    m_position = m_shared->m_defaultPosition;
    m_scale = m_shared->m_defaultScale;
    m_skinStamp = -1;
}

// The name lives in the shared data, so bones that share it are renamed together.
void phyBone::SetName(const char* text) { m_shared->m_name = utlStringTable::GetGlobal().AddString(text); }

const char* phyBone::GetNameText() const { return NameText(GetName()); }

// A volume can be set once. On success the shared data takes ownership; when one is already there
// the call returns -1 and the new volume stays with the caller.
int phyBone::SetBoundingVolume(phyBoundingVolume* volume)
{
    if (m_shared->m_volume) {
        COR_REPORT("phyBone", corLevelError, "Collision shape already set!\n");
        return -1;
    }
    m_shared->m_volume = volume;
    return 0;
}

// Fills ten floats: scale in 0 to 2, orientation x, y, z, w in 3 to 6, position in 7 to 9.
// SetState and GetDefaultState use the same layout, so all three must change together. The stored
// chunk has another order, with orientation first and scale last.
void phyBone::GetState(float* s)
{
    s[0] = m_scale.x, s[1] = m_scale.y, s[2] = m_scale.z;
    s[3] = m_orientation.x, s[4] = m_orientation.y, s[5] = m_orientation.z, s[6] = m_orientation.w;
    s[7] = m_position.x, s[8] = m_position.y, s[9] = m_position.z;
}

// Takes the layout of GetState. Like ResetToDefaultPose it changes the local pose only, so the
// skeleton has to be marked dirty before world transforms reflect it.
void phyBone::SetState(const float* s)
{
    m_scale.Set(s[0], s[1], s[2]);
    m_orientation = matQuaternion(s[3], s[4], s[5], s[6]);
    m_position.Set(s[7], s[8], s[9]);
}

void phyBone::GetDefaultState(float* s)
{
    const phyBoneSharedData& d = *m_shared;
    s[0] = d.m_defaultScale.x, s[1] = d.m_defaultScale.y, s[2] = d.m_defaultScale.z;
    s[3] = d.m_defaultOrientation.x, s[4] = d.m_defaultOrientation.y, s[5] = d.m_defaultOrientation.z;
    s[6] = d.m_defaultOrientation.w;
    s[7] = d.m_defaultPosition.x, s[8] = d.m_defaultPosition.y, s[9] = d.m_defaultPosition.z;
}

// Rebuilds the matrix only when the world transform's change count differs from the one remembered
// at the last build. It uses the world transform as it stands, so UpdateBoneTransforms must have
// run first.
void phyBone::UpdateSkinMatrix()
{
    if (m_skinStamp == m_world.GetChangeCount())
        return;
    // The inverse bind matrix comes first: it takes a vertex from bind space into the bone's
    // space, and the world matrix then places it.
    matMatrixMultiply(m_shared->m_inverseBindMatrix, m_world.GetMatrix(), m_skinMatrix);
    m_skinStamp = m_world.GetChangeCount();
}

// Neither the index nor the current pose is stored. The loader takes the index from the bone's
// place in the array and the pose from the defaults.
int phyBone::Serialize(stoChunkWriter& writer) const
{
    int result = writer.BeginChunk(kTagPBON, 1);
    result |= writer.WriteInt32(&m_parent);
    result |= writer.WriteInt32(&m_nextSibling);
    result |= writer.WriteInt32(&m_childCount);
    result |= writer.WriteFloat(&m_radius);
    result |= m_shared->Serialize(writer);
    result |= writer.EndChunk();
    return result;
}

int phyBone::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagPBON) {
        COR_REPORT("phyBone", corLevelError, "Invalid TAG unserializing phyBone");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        char buffer[corMessageBufferSize];
        COR_REPORT("phyBone", corLevelError, "%s",
                   corFormatMessage(buffer, "Invalid chunk version (%i) unserializing phyBone",
                                    int(scope.GetVersion())));
        return -1;
    }
    int result = reader.ReadInt32(&m_parent);
    result |= reader.ReadInt32(&m_nextSibling);
    result |= reader.ReadInt32(&m_childCount);
    result |= reader.ReadFloat(&m_radius);
    // Loading never writes into data another bone shares.
    m_shared.MakeNew();
    result |= m_shared->Unserialize(reader);
    // The pose is not in the file, so the loaded bone starts in its default one.
    ResetToDefaultPose();
    return result;
}

// --- skeleton

phySkeleton::phySkeleton()
    : m_dirty(phySkeletonDirtyAll), m_changeCounter(-1), m_radius(0.0f), m_primaryVolume(nullptr), m_primaryIndex(0)
{
}

phySkeleton::~phySkeleton() { Clear(); }

// Compares ids in array order, so the first of several equal names wins. It returns the stored
// index, which is right only while it equals the array position; RenumberBones restores that.
int phySkeleton::FindBoneIndex(utlStringId name) const
{
    for (const phyBone& bone : m_bones) {
        if (bone.GetName() == name)
            return bone.m_index;
    }
    return -1;
}

int phySkeleton::FindBoneIndexByName(const char* text) const
{
    const utlStringId id = utlStringTable::GetGlobal().GetId(text);
    // An invalid id is answered here with -1, before it could be compared with a bone that has no
    // name.
    return id.IsValid() ? FindBoneIndex(id) : -1;
}

// Added bones are roots without sibling links; once their parents are set, RebuildLinks derives
// the links. A negative count is treated as zero.
void phySkeleton::SetNumBones(int count)
{
    if (count < 0)
        count = 0;
    const int old = GetNumBones();
    m_bones.resize(size_t(count));
    for (int i = old; i < count; ++i)
        m_bones[size_t(i)].Init(i, -1);
    MarkChanged();
}

// Removes the bone with all its descendants and returns how many went, or 0 for an index out of
// range. In pre-order the subtree is the block from i to i + n - 1, so one erase is enough. Size
// and links must be read before that erase.
int phySkeleton::RemoveBone(int i)
{
    if (i < 0 || i >= GetNumBones())
        return 0;
    const int n = GetSubtreeSize(i);
    const int s = m_bones[size_t(i)].m_nextSibling;
    const int p = m_bones[size_t(i)].m_parent;
    if (p >= 0 && p < GetNumBones())
        --m_bones[size_t(p)].m_childCount;
    // The primary volume goes with its bone, or follows it down.
    if (m_primaryVolume && m_primaryIndex >= i && m_primaryIndex < i + n) {
        m_primaryVolume = nullptr;
        m_primaryIndex = 0;
    } else if (m_primaryVolume && m_primaryIndex >= i + n) {
        // Example: with i = 4 and n = 2, a primary volume on bone 7 is found on bone 5 afterwards.
        m_primaryIndex -= n;
    }
    m_bones.erase(m_bones.begin() + i, m_bones.begin() + i + n);
    for (int k = 0; k < i; ++k) {
        phyBone& b = m_bones[size_t(k)];
        // If the removed bone had a next sibling, that was bone i + n, which the erase has moved
        // to i, so a link to i is already right. Example: bone 1 links to 4, bones 4 and 5 go, and
        // old bone 6 now sits at 4. Only without a next sibling must the link be ended.
        if (b.m_nextSibling == i) {
            if (s == -1)
                b.m_nextSibling = -1;
        } else if (b.m_nextSibling > i) {
            b.m_nextSibling -= n;
        }
        b.m_index = k;
    }
    // These bones stood behind the removed block. Their sibling links point further back in the
    // array and all shift by n, while a parent in front of the block keeps its number. None can
    // name i itself as its old parent, since such a bone left with the subtree.
    for (int k = i; k < GetNumBones(); ++k) {
        phyBone& b = m_bones[size_t(k)];
        if (b.m_parent > i)
            b.m_parent -= n;
        if (b.m_nextSibling != -1)
            b.m_nextSibling -= n;
        b.m_index = k;
    }
    MarkChanged();
    return n;
}

// Derives index, child count and next sibling from the parent numbers alone. It neither sorts the
// array into pre-order nor marks the skeleton changed. A bone whose parent is out of range is
// counted nowhere and gets no sibling.
void phySkeleton::RebuildLinks()
{
    const int count = GetNumBones();
    for (int i = 0; i < count; ++i) {
        m_bones[size_t(i)].m_index = i;
        m_bones[size_t(i)].m_childCount = 0;
    }
    for (int i = 0; i < count; ++i) {
        const int p = m_bones[size_t(i)].m_parent;
        if (p >= 0 && p < count)
            ++m_bones[size_t(p)].m_childCount;
    }
    // The next bone with the same parent, found from the back in one pass.
    std::vector<int> nextOf(size_t(count) + 1, -1);  // by parent + 1
    // While walking back, the slot holds the nearest later bone with that parent. Example: for
    // parents -1, 0, 1, 0 bone 3 enters the slot of parent 0, so bone 1 gets 3 as its next sibling
    // and the others get -1. Roots share slot 0 and are linked to each other the same way.
    for (int j = count - 1; j >= 0; --j) {
        const int p = m_bones[size_t(j)].m_parent;
        const size_t slot = (p >= -1 && p < count) ? size_t(p + 1) : size_t(count);
        m_bones[size_t(j)].m_nextSibling = (p >= -1 && p < count) ? nextOf[slot] : -1;
        if (p >= -1 && p < count)
            nextOf[slot] = j;
    }
}

int phySkeleton::RenumberBones()
{
    for (int i = 0; i < GetNumBones(); ++i)
        m_bones[size_t(i)].m_index = i;
    return GetNumBones();
}

// Counts the ancestors: a root gives 0, and so does an index out of range.
int phySkeleton::GetBoneDepth(int index) const
{
    int depth = 0;
    const int count = GetNumBones();
    if (index < 0 || index >= count)
        return 0;
    // Parents precede children, so a walk up takes at most count steps.
    for (int p = m_bones[size_t(index)].m_parent; p >= 0 && p < count && depth < count;
         p = m_bones[size_t(p)].m_parent)
        ++depth;
    return depth;
}

// The bones are in pre-order: the subtree runs up to the next sibling of the
// bone or of its nearest ancestor that has one.
int phySkeleton::GetSubtreeSize(int index) const
{
    const int count = GetNumBones();
    if (index < 0 || index >= count)
        return 0;
    int steps = 0;
    // Example: with parents -1, 0, 1, 0 bone 2 has no next sibling, its parent 1 has 3, so its
    // size is 3 - 2 = 1. Bone 0 finds none on the way up and its subtree runs to the end, giving
    // 4. The step limit ends the walk should the parent links form a loop.
    for (int k = index; k >= 0 && k < count && steps <= count; k = m_bones[size_t(k)].m_parent, ++steps) {
        const int next = m_bones[size_t(k)].m_nextSibling;
        if (next > index && next <= count)
            return next - index;
    }
    return count - index;
}

// Recomputes world transforms from the local poses, and only when something is dirty. When
// positions alone are dirty the world orientations are kept as they are.
void phySkeleton::UpdateBoneTransforms()
{
    if (m_dirty == 0)
        return;
    const bool positionsOnly = m_dirty == phySkeletonDirtyPositions;
    m_dirty = 0;
    // Only a lone bone takes over the root's three scale factors separately. In the general pass
    // below, the parent's x factor stands for all three axes.
    if (m_bones.size() == 1 && m_root.IsNonUniform()) {
        phyBone& bone = m_bones[0];
        const matVector3& rs = m_root.GetScale();
        if (!positionsOnly)
            bone.m_world.SetOrientation(matQuaternion::Multiply(bone.m_orientation, m_root.GetOrientation()));
        bone.m_world.SetPosition(m_root.TransformPoint(bone.m_position));
        bone.m_world.SetScale(bone.m_scale.x * rs.x, bone.m_scale.y * rs.y, bone.m_scale.z * rs.z);
        return;
    }
    const int count = GetNumBones();
    for (int i = 0; i < count; ++i) {
        phyBone& bone = m_bones[size_t(i)];
        const int p = bone.m_parent;
        // One forward pass works because a valid parent has a smaller index and is already up to
        // date. Any other parent number falls back to the root transform.
        matTransform& parent = (p >= 0 && p < i) ? m_bones[size_t(p)].m_world : m_root;
        const float s = parent.GetScale().x;
        if (!positionsOnly)
            bone.m_world.SetOrientation(matQuaternion::Multiply(bone.m_orientation, parent.GetOrientation()));
        bone.m_world.SetPosition(matVector3::TransformCoord(bone.m_position, parent.GetMatrix()));
        // Example: under a parent scaled 2, 2, 2 a bone scaled 1, 1, 1.5 becomes 2, 2, 3, and its
        // own children then inherit 2 from x. The scale affects the children's positions too,
        // through this bone's matrix.
        bone.m_world.SetScale(bone.m_scale.x * s, bone.m_scale.y * s, bone.m_scale.z * s);
    }
}

// Index -1 asks for the root. Pending changes are applied first, so the result matches the current
// poses.
int phySkeleton::GetBoneTransform(int index, matTransform& out)
{
    if (index >= GetNumBones() || index < -1) {
        COR_REPORT("phySkeleton", corLevelError, "Cannot get transform for invalid bone index");
        return -1;
    }
    if (m_dirty)
        UpdateBoneTransforms();
    const matTransform& source = index == -1 ? m_root : m_bones[size_t(index)].m_world;
    out = source;
    // Whatever the assignment does with the counter, out ends up with the source's, so the two can
    // be compared by change count.
    out.m_changeCounter = source.m_changeCounter;
    return 0;
}

int phySkeleton::GetBoneScale(int index, float& out)
{
    if (index >= GetNumBones() || index < -1) {
        COR_REPORT("phySkeleton", corLevelError, "Cannot get scale for invalid bone index");
        return -1;
    }
    out = index == -1 ? m_root.GetScale().x : m_bones[size_t(index)].m_world.GetScale().x;
    return 0;
}

// Gives each bone a radius that covers its volume and its descendants, then the skeleton one that
// covers the roots. Bone radii are not cleared first: a larger value already stored, for example a
// loaded one, is kept.
void phySkeleton::UpdateBoundingRadii()
{
    m_radius = 0.0f;
    const int count = GetNumBones();
    // Children come after their parents, so going backwards a bone has heard from all its children
    // before it passes its own radius on.
    for (int i = count - 1; i >= 0; --i) {
        phyBone& bone = m_bones[size_t(i)];
        const phyBoundingVolume* volume = bone.GetBoundingVolume();
        const float v = volume ? volume->GetRadius() : 0.0f;
        if (bone.m_radius < v)
            bone.m_radius = v;
        if (bone.m_radius > 0.0f) {
            // Example: a child of radius 2 at (3, 4, 0) reaches 2 + 5 = 7, so a parent of radius 5
            // grows to 7. Bones with radius zero contribute nothing.
            const float e = bone.m_radius + bone.m_position.Magnitude();
            const int p = bone.m_parent;
            if (p < 0 || p >= i) {
                if (e > m_radius)
                    m_radius = e;
            } else if (e > m_bones[size_t(p)].m_radius) {
                m_bones[size_t(p)].m_radius = e;
            }
        }
    }
    m_primaryVolume = nullptr;
    m_primaryIndex = 0;
    // The primary volume is the first in array order that is not a walkable surface and whose bone
    // has a radius. It stays null if there is none.
    for (int i = 0; i < count; ++i) {
        phyBoundingVolume* volume = m_bones[size_t(i)].GetBoundingVolume();
        if (m_bones[size_t(i)].m_radius > 0.0f && volume && volume->GetType() != phyBVTypes::WalkableSurface) {
            m_primaryVolume = volume;
            m_primaryIndex = i;
            break;
        }
    }
}

// Copies bones, radius and primary volume but not the root transform. The other skeleton's own
// counter moves on, so its world transforms are recomputed from its own root.
void phySkeleton::CopyTo(phySkeleton& other) const
{
    other.m_bones.resize(m_bones.size());
    for (size_t i = 0; i < m_bones.size(); ++i)
        other.m_bones[i].CopyFrom(m_bones[i]);
    other.m_radius = m_radius;
    other.m_primaryVolume = m_primaryVolume;
    other.m_primaryIndex = m_primaryIndex;
    other.MarkChanged();
}

void phySkeleton::Clear()
{
    m_bones.clear();
    m_primaryVolume = nullptr;
    m_primaryIndex = 0;
    m_changeCounter = -1;
}

// Growing, removing, copying into and loading all end here. The counter starts at -1, so the first
// change makes it 0, and every world transform is due for recomputation.
void phySkeleton::MarkChanged()
{
    ++m_changeCounter;
    m_dirty = phySkeletonDirtyAll;
}

int phySkeleton::Serialize(stoChunkWriter& writer) const
{
    int result = writer.BeginChunk(kTagPSKE, 1);
    const uint32_t count = uint32_t(m_bones.size());
    result |= writer.WriteUint32(&count);
    for (const phyBone& bone : m_bones)
        result |= bone.Serialize(writer);
    result |= writer.EndChunk();
    return result;
}

// Checks that parents, pre-order, sibling links and child counts agree, since subtree sizes and
// removal are computed from them without further checks.
bool phySkeleton::LinksAreConsistent(const std::vector<phyBone>& bones)
{
    const int count = int(bones.size());
    std::vector<int> children(size_t(count), 0);
    std::vector<int> lastWithParent(size_t(count) + 1, -1);  // by parent + 1
    std::vector<int> path;  // the ancestors of the previous bone, and itself
    for (int i = 0; i < count; ++i) {
        const int p = bones[size_t(i)].m_parent;
        // A parent must be -1 or an earlier bone. This also rules out loops and keeps the array
        // accesses below in range.
        if (p < -1 || p >= i)
            return false;
        // Pre-order: the parent is the previous bone or one of its ancestors.
        while (!path.empty() && path.back() != p)
            path.pop_back();
        if (p != -1 && path.empty())
            return false;
        path.push_back(i);
        if (p >= 0)
            ++children[size_t(p)];
        // A bone added by growing the skeleton leaves the root before it
        // naming no next sibling: between roots -1 is kept as written. Under
        // a parent the link must name this bone (a -1 there would cut the
        // parent's subtree short, and removing one child remove the next).
        int& last = lastWithParent[size_t(p + 1)];
        const int link = last != -1 ? bones[size_t(last)].m_nextSibling : i;
        if (link != i && !(link == -1 && p == -1))
            return false;
        last = i;
    }
    for (int i = 0; i < count; ++i) {
        if (bones[size_t(i)].m_childCount != children[size_t(i)])
            return false;
    }
    // The last bone of each sibling group must end the chain, or a subtree would be measured up to
    // a bone that does not belong there.
    for (int slot = 0; slot <= count; ++slot) {
        const int last = lastWithParent[size_t(slot)];
        if (last != -1 && bones[size_t(last)].m_nextSibling != -1)
            return false;
    }
    return true;
}

// Reads into a separate array and swaps it in only after all checks, so a refused load leaves the
// existing bones untouched.
int phySkeleton::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagPSKE) {
        COR_REPORT("phySkeleton", corLevelError, "Invalid TAG unserializing phySkeleton");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        char buffer[corMessageBufferSize];
        COR_REPORT("phySkeleton", corLevelError, "%s",
                   corFormatMessage(buffer, "Invalid chunk version (%i) unserializing phySkeleton",
                                    int(scope.GetVersion())));
        return -1;
    }
    uint32_t count = 0;
    if (reader.ReadUint32(&count) < 0)
        return -1;
    const int64_t least = reader.GetMode() == stoChunkBinary ? kMinBoneBytesBinary : kMinBoneBytesText;
    // Compares in 64 bits, where the product cannot overflow for any 32-bit count. Example: 100
    // binary bones need at least 14100 bytes left in the chunk.
    if (int64_t(count) * least > reader.GetBytesLeft()) {
        COR_REPORT("phySkeleton", corLevelError, "Bone count %u exceeds the chunk unserializing phySkeleton",
                   unsigned(count));
        return -1;
    }
    std::vector<phyBone> bones(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The data ends before the bone does: the rest cannot be read either.
        if (reader.PeekChunkTag() == 0) {
            COR_REPORT("phySkeleton", corLevelError, "Bone %u of %u missing unserializing phySkeleton",
                       unsigned(i), unsigned(count));
            return -1;
        }
        bones[i].Unserialize(reader);
        bones[i].m_index = int32_t(i);
        // A bone whose chunk failed before its data was made still gets some.
        if (!bones[i].GetSharedDataHandle().IsValid())
            bones[i].GetSharedDataHandle().MakeNew();
    }
    // Links drive every later walk of the array: bad ones are refused here.
    if (!LinksAreConsistent(bones)) {
        COR_REPORT("phySkeleton", corLevelError, "Invalid bone links unserializing phySkeleton");
        return -1;
    }
    m_bones.swap(bones);
    // The old bones' volumes went with them; radii are not recomputed here.
    m_primaryVolume = nullptr;
    m_primaryIndex = 0;
    // The primary volume stays null until UpdateBoundingRadii is called.
    MarkChanged();
    return 0;
}

void phySkeleton::DumpHierarchy() const
{
    for (int i = 0; i < GetNumBones(); ++i) {
        const phyBone& b = m_bones[size_t(i)];
        if (b.m_parent != -1) {
            for (int d = GetBoneDepth(i); d > 0; --d)
                corDebugPrintf("    ");
        }
        corDebugPrintf("bonename(#%d): %s    Parent index: %d    NumChild: %d    Next Sib: %d\n", i, b.GetNameText(),
                       b.m_parent, b.m_childCount, b.m_nextSibling);
    }
}

namespace {
// Leaves out the closing brace, so the caller decides whether the line ends or a second row
// follows beside it.
void PrintRow(const float* row)
{
    corDebugPrintf("  {");
    for (int c = 0; c < 4; ++c)
        corDebugPrintf(c ? ", %+2.3f" : " %+2.3f", row[c]);
}
}  // namespace

// Chains the default orientations and positions from the roots down, leaving default scales out,
// and compares the inverse of each result with the stored inverse bind matrix. It only prints and
// changes nothing.
void phySkeleton::ValidateBindPose() const
{
    const int count = GetNumBones();
    std::vector<matTransform> bind(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const phyBone& b = m_bones[size_t(i)];
        const phyBoneSharedData& d = *b.m_shared;
        corDebugPrintf("Bone %i, %s, parent is ", i, b.GetNameText());
        const int p = b.m_parent;
        if (p < 0 || p >= i) {
            corDebugPrintf("ROOT");
            bind[size_t(i)].SetOrientation(d.m_defaultOrientation);
            bind[size_t(i)].SetPosition(d.m_defaultPosition);
        } else {
            corDebugPrintf("%s", m_bones[size_t(p)].GetNameText());
            const matQuaternion& q = d.m_defaultOrientation;
            // Written as a negated comparison so that a quaternion containing NaN is reported too.
            if (!(std::fabs(1.0f - q.LengthSq()) < 1e-6f))
                corDebugPrintf("Skeleton bone #%i (%s) has unnormalized quaternion (%f,%f,%f%f)\n", i, b.GetNameText(),
                               q.x, q.y, q.z, q.w);
            bind[size_t(i)].SetOrientation(matQuaternion::Multiply(q, bind[size_t(p)].GetOrientation()));
            bind[size_t(i)].SetPosition(matVector3::TransformCoord(d.m_defaultPosition, bind[size_t(p)].GetMatrix()));
        }
        corDebugPrintf("\n");
        const matMatrix4x4& m = bind[size_t(i)].GetMatrix();
        for (int r = 0; r < 4; ++r) {
            PrintRow(m.m[r]);
            corDebugPrintf("}\n");
        }
        // Identity is the value the data starts with, so such a bone has its matrix printed but is
        // not compared.
        if (d.m_inverseBindMatrix == matMatrix4x4::Identity)
            continue;
        corDebugPrintf("Bone %2i - %-20s: ", i, b.GetNameText());
        const matMatrix4x4& inverse = bind[size_t(i)].GetInverseMatrix();
        float sum = 0.0f;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const float diff = inverse.m[r][c] - d.m_inverseBindMatrix.m[r][c];
                sum += diff * diff;
            }
        // The limit applies to the sum of squared differences over all 16 entries. One entry off
        // by 0.2 gives 0.04 and passes; one off by 0.25 gives 0.0625 and fails.
        if (sum < 0.05f) {
            corDebugPrintf("VALIDATED\n");
            continue;
        }
        corDebugPrintf("INVALID\n");
        // Prints the computed inverse on the left and the stored matrix on the right, row by row.
        for (int r = 0; r < 4; ++r) {
            PrintRow(inverse.m[r]);
            corDebugPrintf("}");
            PrintRow(d.m_inverseBindMatrix.m[r]);
            corDebugPrintf("}\n");
        }
    }
}
