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

private:
    SceneBody* m_body;
};

} // namespace Morvane
