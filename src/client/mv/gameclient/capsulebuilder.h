#pragma once
// A closed capsule for debug drawing: two hemispheres of one radius around
// the ends of a segment joined by their equators, as an indexed triangle
// list of positions, normals and one texture coordinate set.
#include "lumarc/graphics/gfxShapeBuilder.h"

namespace Morvane {

class CapsuleBuilder : public gfxIndexedShapeBuilder<gfxShapeTexVertex, gfxShapeTexVertexFVF> {
public:
    // Appends, so it is meant for an empty builder. Fewer than 3 segments
    // make 3; a count whose vertices would pass the 16-bit indices is
    // lowered until they fit. Equal ends give a sphere about the vertical.
    void Build(const matVector3& a, const matVector3& b, float radius, unsigned segments);
};

}  // namespace Morvane
