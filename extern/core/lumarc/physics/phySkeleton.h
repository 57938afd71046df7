#pragma once
// The skeleton of a body: bones in pre-order with local poses, lazily
// computed world transforms, bounding radii and cached skin matrices, over
// per-asset bone data shared by every copy. Stored as 'PSKE', 'PBON', 'BDAT'.
#include "lumarc/animation/anmTarget.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/util/corRefHandle.h"
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <vector>

class phyBoundingVolume;
class stoChunkReader;
class stoChunkWriter;

enum : uint32_t {
    phySkeletonDirtyPositions = 1u,     // world positions and scales stale
    phySkeletonDirtyOrientations = 2u,  // world orientations stale as well
    phySkeletonDirtyAll = 3u,
};

class phyBoneSharedData : public utlRefCount {
public:
    phyBoneSharedData();
    ~phyBoneSharedData() override;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

    utlStringId m_name;
    phyBoundingVolume* m_volume;  // owned
    matMatrix4x4 m_inverseBindMatrix;
    matQuaternion m_defaultOrientation;
    matVector3 m_defaultPosition;
    matVector3 m_defaultScale;

    phyBoneSharedData(const phyBoneSharedData&) = delete;
    phyBoneSharedData& operator=(const phyBoneSharedData&) = delete;
};

class phyBoneSharedDataHandle : public corRefHandle<phyBoneSharedData> {
public:
    // Fresh default data; the old data is let go.
    void MakeNew();
};

class phyBone : public anmTarget {
public:
    phyBone();
    phyBone(const phyBone& other) = default;
    phyBone& operator=(const phyBone& other) = default;
    ~phyBone() override = default;

    // As assignment, but the skin matrix is rebuilt on next use.
    void CopyFrom(const phyBone& other);
    int Init(int index, int parent);
    void ResetToDefaultPose();
    void SetName(const char* text);
    // Takes ownership unless the data already has a volume (then the caller keeps it).
    int SetBoundingVolume(phyBoundingVolume* volume);

    phyBoundingVolume* GetBoundingVolume() const { return m_shared->m_volume; }
    const matQuaternion& GetDefaultOrientation() const { return m_shared->m_defaultOrientation; }
    const matMatrix4x4& GetInverseBindMatrix() const { return m_shared->m_inverseBindMatrix; }
    phyBoneSharedDataHandle& GetSharedDataHandle() { return m_shared; }
    const phyBoneSharedDataHandle& GetSharedDataHandle() const { return m_shared; }
    const matMatrix4x4& GetSkinMatrix() const { return m_skinMatrix; }
    utlStringId GetName() const { return m_shared.IsValid() ? m_shared->m_name : utlStringId(); }
    const char* GetNameText() const;

    void GetState(float* state) override;
    void SetState(const float* state) override;
    void GetDefaultState(float* state) override;
    void Release() override {}
    virtual int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

    void UpdateSkinMatrix();

    matQuaternion m_orientation;
    matVector3 m_position;
    matVector3 m_scale;
    matTransform m_world;
    phyBoneSharedDataHandle m_shared;
    float m_radius;
    int32_t m_skinStamp;
    matMatrix4x4 m_skinMatrix;
    int32_t m_index;
    int32_t m_parent;
    int32_t m_nextSibling;
    int32_t m_childCount;
};

class phySkeleton {
public:
    phySkeleton();
    ~phySkeleton();
    phySkeleton(const phySkeleton&) = delete;
    phySkeleton& operator=(const phySkeleton&) = delete;

    int GetNumBones() const { return int(m_bones.size()); }
    phyBone& GetBone(int index) { return m_bones[size_t(index)]; }
    const phyBone& GetBone(int index) const { return m_bones[size_t(index)]; }
    matTransform& GetRootTransform() { return m_root; }
    uint32_t GetDirtyFlags() const { return m_dirty; }
    void Invalidate(uint32_t bits) { m_dirty |= bits; }
    int32_t GetChangeCounter() const { return m_changeCounter; }
    float GetBoundingRadius() const { return m_radius; }
    // Tools may edit the radius; nothing else follows from it.
    void SetBoundingRadius(float radius) { m_radius = radius; }
    phyBoundingVolume* GetPrimaryVolume() const { return m_primaryVolume; }
    int GetPrimaryBoneIndex() const { return m_primaryIndex; }

    int FindBoneIndex(utlStringId name) const;
    int FindBoneIndexByName(const char* text) const;
    void SetNumBones(int count);
    int RemoveBone(int index);
    void RebuildLinks();
    int RenumberBones();
    int GetBoneDepth(int index) const;
    int GetSubtreeSize(int index) const;
    void UpdateBoneTransforms();
    int GetBoneTransform(int index, matTransform& out);
    int GetBoneScale(int index, float& out);
    void UpdateBoundingRadii();
    void CopyTo(phySkeleton& other) const;
    void Clear();
    void MarkChanged();
    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);
    void DumpHierarchy() const;
    void ValidateBindPose() const;

    // True when parents precede children, the array is in pre-order, the child
    // counts follow from the parents and every sibling link names the next
    // bone with the same parent (a root's may be -1 instead).
    static bool LinksAreConsistent(const std::vector<phyBone>& bones);

private:
    matTransform m_root;
    uint32_t m_dirty;
    std::vector<phyBone> m_bones;
    int32_t m_changeCounter;
    float m_radius;
    phyBoundingVolume* m_primaryVolume;
    int32_t m_primaryIndex;
};
