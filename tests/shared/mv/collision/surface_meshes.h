#pragma once
// Two walkable meshes side by side for walking over real surfaces: a flat
// 4 x 4 floor at y = 0 over x 0..4, z 0..4, and beyond it a ramp over x 4..8
// rising 2 per unit of x (normal y 1/sqrt(5) = 0.447, steeper than a climb
// limit of 0.5), so that y = 2 (x - 4) on it.
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/spatial/spatialobjectbvws.h"

#include <cstdint>

namespace mvtest {

class SurfaceMesh : public FakeBody {
public:
    SurfaceMesh(std::uint64_t id, const float (&vertices)[12]) : FakeBody(id)
    {
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        skeleton.SetNumBones(1);
        phyBone& bone = skeleton.GetBone(0);
        bone.Init(0, -1);
        auto* v = new phyBVWalkableSurface;
        v->SetGeometry(4, 6, vertices, 12, indices);
        bone.SetBoundingVolume(v);
        GetBoneProperties()[0] = {{"WSName", "mesh"}};
        skeleton.UpdateBoundingRadii();
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
};

inline const float kFlatFloor[12] = {0, 0, 0, 4, 0, 0, 0, 0, 4, 4, 0, 4};
inline const float kSteepRamp[12] = {4, 0, 0, 8, 8, 0, 4, 0, 4, 8, 8, 4};

// A walkable-surface manager holding the floor (entity 101) and the ramp
// (entity 102), over a collision-model cache of its own.
class FloorAndRamp {
public:
    FloorAndRamp()
    {
        Morvane::SetCollisionModelCache(&cache);
        added = manager.AddWalkableSurfaces(&floor) == 1 && manager.AddWalkableSurfaces(&ramp) == 1;
    }
    ~FloorAndRamp()
    {
        manager.ClearWalkableSurfaces();
        Morvane::ClearCollisionModelCache(&cache);
    }

    Morvane::CollisionModelCache cache;
    SurfaceMesh floor{101, kFlatFloor};
    SurfaceMesh ramp{102, kSteepRamp};
    Morvane::WalkableSurfaceManager manager;
    bool added = false;
};

}  // namespace mvtest
