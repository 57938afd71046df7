#pragma once
// Skeletons and bones seen through the property system: a skeleton adapter
// builds one bone adapter per bone, hung under each other as the bones are,
// once; every property reads the engine record live.
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/properties/proAdapter.h"

class phySkeletonAdapter;

class phySkeletonAdapter : public proAdapter<phySkeleton> {
    PRO_DECLARE_CLASS()

    void Initialize() override;

    // The adapter of bone `index` among the bone adapters below `start`
    // (depth first, in property order), or null.
    static class phyBoneAdapter* FindBoneAdapter(proObject* start, int index);
};

class phyBoneAdapter : public proAdapter<phyBone> {
    PRO_DECLARE_CLASS()

    phySkeletonAdapter* GetSkeletonAdapter() const { return m_skeletonAdapter; }
    void SetSkeletonAdapter(phySkeletonAdapter* adapter) { m_skeletonAdapter = adapter; }

private:
    phySkeletonAdapter* m_skeletonAdapter = nullptr;  // not owned
};

// A bone with a bounding volume, told apart from plain bones by its class.
class phyBoundingVolumeAdapter : public phyBoneAdapter {
    PRO_DECLARE_CLASS()
};

// Adds an owned child adapter under `name`; when the parent already has that
// name (siblings named alike), under "name(n)", n the parent's property
// count. A child refused both ways is deleted: false.
bool phyAddAdapterChild(proObject* parent, proObject* child, const char* name);

// The kind name of a bone's volume: "BVSPHERE" ... "BVALIGNEDCYLINDER",
// "Invalid" for another type, "Null" without one.
const char* phyBoundingVolumeKindName(const phyBone& bone);
