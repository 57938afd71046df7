#pragma once
// Tool visuals that show bounds: the bounding sphere and box of a geometry
// piece or of a body, and one bounding volume of one body. Each holds a
// unit shape (or the volume's own shape) and, when drawn, places it onto
// the piece or body it is queued with as the display list's user data.
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matVector3.h"

#include <memory>

class gfxBodyBase;

// W with its translation moved by the local centre (through W's rotation and
// scale) and rows 0 to 2 scaled by the sizes.
matMatrix4x4 gfxVisPlaceUnitShape(const matMatrix4x4& world, const matVector3& centre, const matVector3& size);

// Loads the effect by name into the piece's handle, sets the four-float
// colours by name (refresh pending before each change) and swaps to an
// equal shared instance. Negative when the load failed.
struct gfxVisColor {
    const char* name;
    float value[4];
};
int gfxVisSetupEffect(gfxGeometryPiece& piece, const char* file, const gfxVisColor* colors, int count);

// Everything the tool pieces share: never stored, copied or picked.
class gfxVisToolPiece : public gfxGeometryPiece {
public:
    void SetOwnerBody(gfxBody*) override {}
    int Serialize(stoChunkWriter&) override { return -1; }
    gfxGeometryPiece* Clone() const override { return nullptr; }
    int BuildPickTree() override { return -1; }

protected:
    // Index buffer, stream 0 and its declaration as a plain piece binds
    // them; -1 without geometry.
    int BindGeometry();
    // The entry's technique (or the piece's effect) gets one world matrix.
    int SetPlacedTransforms(gfxDisplayListEntry* context, const matMatrix4x4& world, const matVector3& inverseScale);
};

// The unit shape and the colours of a family.
enum class gfxVisFamily { Piece, Body, Volume };

class gfxVisPieceSphere : public gfxVisToolPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'V', 'P', 'S');
    uint32_t GetTypeTag() const override { return kTag; }
    int Build();
    // User data: a geometry piece.
    int Render(gfxDisplayListEntry* context) override;
};

class gfxVisPieceBox : public gfxVisToolPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'V', 'P', 'B');
    uint32_t GetTypeTag() const override { return kTag; }
    int Build();
    int Render(gfxDisplayListEntry* context) override;
};

class gfxVisBodySphere : public gfxVisToolPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'V', 'B', 'S');
    uint32_t GetTypeTag() const override { return kTag; }
    int Build();
    // User data: a body.
    int Render(gfxDisplayListEntry* context) override;
};

class gfxVisBodyBox : public gfxVisToolPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'V', 'B', 'B');
    uint32_t GetTypeTag() const override { return kTag; }
    int Build();
    int Render(gfxDisplayListEntry* context) override;
};

class gfxVisBodyBoundingVolume : public gfxVisToolPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'V', 'B', 'W');
    uint32_t GetTypeTag() const override { return kTag; }
    // The only body this piece draws for.
    void SetOwnerBody(gfxBody* body) override;
    void SetOwner(gfxBodyBase* body) { m_owner = body; }
    gfxBodyBase* GetOwner() const { return m_owner; }
    // Geometry of one volume: a unit sphere for spheres, the box, the
    // capsule, or the walkable surface moved by `transform`; none for
    // other kinds.
    int SetVolume(phyBoundingVolume* volume, matTransform& transform, int boneIndex);
    // User data: a body. Nothing unless it is the owner; sphere, box and
    // capsule sit at the owner's bone, the surface at its own transform.
    int Render(gfxDisplayListEntry* context) override;
    // The world matrix the volume is drawn with for `body`; false when
    // nothing is drawn (another body, no volume, a bone the body lacks).
    bool GetPlacement(gfxBodyBase* body, matMatrix4x4& out);

private:
    gfxBodyBase* m_owner = nullptr;
    phyBoundingVolume* m_volume = nullptr;
    std::unique_ptr<phyBVWalkableSurface> m_surface;
    int m_boneIndex = -1;
};

// The placement of each unit-shape piece for its user data (a piece for the
// piece family, a body for the body family); exposed for the tools' tests.
matMatrix4x4 gfxVisPiecePlacement(gfxGeometryPiece& piece, bool box);
matMatrix4x4 gfxVisBodyPlacement(gfxBodyBase& body, bool box);

class effTextureImpl;

// Three axis arrows (red x, green y, blue z) placed at a transform.
class gfxVisTripodPiece : public gfxVisToolPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'T', 'R', 'I');
    uint32_t GetTypeTag() const override { return kTag; }
    int Build();
    // User data: a matTransform.
    int Render(gfxDisplayListEntry* context) override;
};

// Corner brackets of a body's bounding box.
class gfxSelectionBoxPiece : public gfxVisToolPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'S', 'B', 'X');
    uint32_t GetTypeTag() const override { return kTag; }
    int Build();
    // User data: a body; the cube from -1 to 1 covers its bounds.
    int Render(gfxDisplayListEntry* context) override;
    void SetColor(const float color[4]);
    using gfxGeometryPiece::Submit;
    int Submit(gfxDisplayList* list, void* userData);
};

// A textured square on the ground, facing up.
class gfxVisGroundPlanePiece : public gfxGeometryPiece {
public:
    int Build(float halfSize, effTextureImpl* texture);
    // Four vertices, a strip of two triangles, texture coordinates 0 to repeat.
    int BuildQuad(float halfSize, float repeat);
};
