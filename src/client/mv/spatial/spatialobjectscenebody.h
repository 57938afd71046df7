#pragma once
// The spatial object of a scene body: holds a counted reference to it and
// files it under the world box and sphere of its engine body's bounds.
#include "ostrel2/memory/utlBlockAllocator.h"
#include "shared/mv/spatial/spatialobject.h"

namespace Morvane {

class SceneBody;

class SpatialObjectSceneBody : public iSpatialObject, public utlBlockAllocator<SpatialObjectSceneBody, 256, 16> {
public:
    // Takes a reference; partition flag bit 1 for bodies that are not
    // terrain-built (flag 0 clear) or are editor objects.
    explicit SpatialObjectSceneBody(SceneBody* body);
    // The release may delete the scene body.
    ~SpatialObjectSceneBody() override;

    SpatialObjectType GetTypeTag() const override { return SOSCENEBODY; }
    // Empty bounds are reported and stand in as a 0.01 box at the origin.
    SpatialKey& BuildKey(SpatialKey& out) override;

    SceneBody* GetSceneBody() const { return m_body; }

protected:
    struct Uncounted {};
    // Holds no reference and keeps the empty key (radius -1).
    SpatialObjectSceneBody(SceneBody* body, Uncounted) : m_body(body), m_counted(false) {}

private:
    SceneBody* m_body;
    bool m_counted = true;
};

// Made on the stack for a body kept outside the partition, so the
// partition's predicates and functors can run on it.
class SpatialObjectSceneBodyDummy : public SpatialObjectSceneBody {
public:
    explicit SpatialObjectSceneBodyDummy(SceneBody* body) : SpatialObjectSceneBody(body, Uncounted{}) {}
};

} // namespace Morvane
