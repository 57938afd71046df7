#pragma once
// One triangle list gathered from the engine's shape builders (box, sphere,
// cylinder, cone: the builders of coloured, textured vertices), each part's
// vertices passed through an optional change on the way (a squash, a
// bend, a displacement by noise), its texture coordinates optionally
// projected from the positions so that one tiling texture covers every
// part alike. Drawn as one piece.
#include "lumarc/graphics/gfxShapeSweepBuilders.h"

#include <functional>

namespace Morvane::zonegen {

class CompoundShape : public gfxShapeTriListBuilder {
public:
    using Change = std::function<void(gfxShapeVertex&)>;

    // The builder's faces (indexed or listed); false for a builder of
    // another vertex kind or face type, which adds nothing.
    bool Add(const gfxShapeBuilder& part, const Change& change = nullptr);
    // Texture coordinates from the positions: around the vertical axis
    // for walls and trunks (u along the ground, v up), from above for the
    // faces that look up or down, `metres` of surface to one repeat.
    void ProjectTexture(float metres);
    // The lowest y of any vertex (the shape's base), 0 when empty.
    float Lowest() const;
    // Moves every vertex up or down by the same height.
    void Raise(float height);
    // Splits every triangle into four at its edges' midpoints until no edge
    // is longer than `metres` (at most eight rounds): a face lit per vertex
    // then carries a light hanging close to it, which its far corners
    // would only graze. Texture coordinates come after, from ProjectTexture.
    void Subdivide(float metres);
};

}  // namespace Morvane::zonegen
