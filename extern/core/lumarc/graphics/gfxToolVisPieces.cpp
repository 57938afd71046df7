/*
 * Builds and places tool meshes: bounding spheres and boxes, single bounding volumes, an arrow
 * tripod, a selection box and a ground quad. Each Build sets up the effect before the geometry,
 * because builder shapes and the tripod take their vertex layout from it; the quad has a fixed
 * layout. The Render methods cast the entry's user value to the type their piece expects, bind the
 * buffers and write a world matrix. Bounds shapes are modelled once at unit size and stretched by
 * that matrix, so they follow changing bounds without a rebuild.
 */
#include "lumarc/graphics/gfxToolVisPieces.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxShapeSweepBuilders.h"
#include "lumarc/graphics/gfxToolSkeletonPieces.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/math/matTransform.h"

#include <vector>

namespace {

const char* const kBoundsEffect = "LumVisibleBoundingShape.fx";

// The callers pass the number of rows as a literal 4, so adding or removing a row in any of these
// three tables means changing that number too.
const gfxVisColor kPieceColors[] = {
    {"SolidMatDiffuse", {0.0f, 0.5f, 0.5f, 0.2f}},
    {"SolidMatEmissive", {0.0f, 0.2f, 0.2f, 1.0f}},
    {"WireMatDiffuse", {0.0f, 0.5f, 0.5f, 0.4f}},
    {"WireMatEmissive", {0.0f, 0.4f, 0.4f, 1.0f}},
};
const gfxVisColor kBodyColors[] = {
    {"SolidMatDiffuse", {0.5f, 0.0f, 0.5f, 0.2f}},
    {"SolidMatEmissive", {0.2f, 0.0f, 0.2f, 1.0f}},
    {"WireMatDiffuse", {0.5f, 0.0f, 0.5f, 0.4f}},
    {"WireMatEmissive", {0.4f, 0.0f, 0.4f, 1.0f}},
};
const gfxVisColor kVolumeColors[] = {
    {"SolidMatDiffuse", {0.1f, 0.1f, 0.8f, 0.2f}},
    {"SolidMatEmissive", {0.1f, 0.0f, 0.2f, 1.0f}},
    {"WireMatDiffuse", {0.0f, 0.0f, 0.5f, 0.4f}},
    {"WireMatEmissive", {0.0f, 0.1f, 0.8f, 1.0f}},
};

const gfxVisColor* FamilyColors(gfxVisFamily family)
{
    switch (family) {
    case gfxVisFamily::Piece:
        return kPieceColors;
    case gfxVisFamily::Body:
        return kBodyColors;
    // The volume family is served here, and so is any value without a case of its own.
    default:
        return kVolumeColors;
    }
}

// Effect first, so the stream takes the effect's declaration.
int BuildUnitShape(gfxGeometryPiece& piece, bool box, gfxVisFamily family)
{
    int result = gfxVisSetupEffect(piece, kBoundsEffect, FamilyColors(family), 4);
    // The box has edges of length 1 and the sphere a radius of 1, which fixes what the placement
    // functions must pass as size: full extents for a box, the radius for a sphere.
    if (box) {
        gfxShapeBoxBuilder builder;
        builder.SetAndBuild(matVector3(0.0f, 0.0f, 0.0f), matVector3(1.0f, 1.0f, 1.0f), 1.0f);
        result |= piece.SetFromShapeBuilder(builder);
    } else {
        gfxSphereBuilder builder;
        builder.Build(matVector3(0.0f, 0.0f, 0.0f), 1.0f, 1.0f, 200);
        result |= piece.SetFromShapeBuilder(builder);
    }
    return result;
}

matMatrix4x4 WorldOf(matTransform* transform)
{
    // A piece without a transform is treated as lying in world space already, with a scale of one
    // to match.
    if (!transform)
        return matMatrix4x4::Identity;
    return transform->GetMatrix();
}

matVector3 InverseScaleOf(matTransform* transform)
{
    if (!transform)
        return matVector3(1.0f, 1.0f, 1.0f);
    return transform->GetInverseScale();
}

} // namespace

// Moves the shape to centre along the world's axes and stretches it by size. With a world that
// only translates by (10, 0, 0), centre (1, 2, 3) and size (2, 4, 6), the origin lands on (11, 2,
// 3) and the box corner (0.5, 0.5, 0.5) on (12, 4, 6).
matMatrix4x4 gfxVisPlaceUnitShape(const matMatrix4x4& world, const matVector3& centre, const matVector3& size)
{
    matMatrix4x4 m = world;
    const float c[3] = {centre.x, centre.y, centre.z};
    // The offset is computed from the untouched world and not from m, so the centre is never
    // multiplied by size.
    for (int col = 0; col < 3; ++col)
        m.m[3][col] += c[0] * world.m[0][col] + c[1] * world.m[1][col] + c[2] * world.m[2][col];
    const float s[3] = {size.x, size.y, size.z};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            m.m[row][col] *= s[row];
    return m;
}

int gfxVisSetupEffect(gfxGeometryPiece& piece, const char* file, const gfxVisColor* colors, int count)
{
    piece.SetFlags(gfxPieceRefreshPending);
    const int loaded = piece.GetEffect().Load(assId(file ? file : ""));
    for (int i = 0; i < count; ++i) {
        piece.SetFlags(gfxPieceRefreshPending);
        piece.GetEffect().SetVector(colors[i].name, colors[i].value);
    }
    // Sharing comes after the last colour is written. Callers that set further parameters
    // afterwards call Share again.
    piece.GetEffect().Share();
    return loaded < 0 ? -1 : 0;
}

// ---- shared tool piece ----

int gfxVisToolPiece::BindGeometry()
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    // Without a stream or faces the callers return before they write any transform.
    if (!stream || m_numFaces <= 0)
        return -1;
    BindIndices();
    stream->SetStreamSource(0);
    stream->ApplyDeclaration();
    return 0;
}

int gfxVisToolPiece::SetPlacedTransforms(gfxDisplayListEntry* context, const matMatrix4x4& world,
                                         const matVector3& inverseScale)
{
    const float scale[4] = {inverseScale.x, inverseScale.y, inverseScale.z, 1.0f};
    effTechnique* technique = context ? context->technique : nullptr;
    // The entry's instance takes precedence over the piece's own effect, which serves only when
    // the entry brings none.
    effEffectImpl* instance = context && context->effect ? context->effect : m_effect.GetImpl();
    return effSetTransforms(technique, instance, matD3DX(&world), 1, scale, 0, nullptr) < 0 ? -1 : 0;
}

// ---- placements ----

matMatrix4x4 gfxVisPiecePlacement(gfxGeometryPiece& piece, bool box)
{
    // Dirty bounds are brought up to date first, or the shape would be fitted to the piece's
    // earlier extent.
    if (piece.BoundsDirty())
        piece.UpdateBounds();
    matTransform* transform = piece.GetTransform(); // rebinds a stale bone first
    const phyBoundingBox& b = piece.GetBounds();
    const matMatrix4x4 world = WorldOf(transform);
    // The box is fitted to the midpoint and full extents of min and max, while the sphere uses the
    // stored centre and radius. Bounds from (0, 0, 0) to (2, 4, 6) give a box centred on (1, 2, 3)
    // with size (2, 4, 6).
    if (box)
        return gfxVisPlaceUnitShape(world, (b.GetMin() + b.GetMax()) * 0.5f, b.GetMax() - b.GetMin());
    const float r = b.GetRadius();
    return gfxVisPlaceUnitShape(world, b.GetCentre(), matVector3(r, r, r));
}

matMatrix4x4 gfxVisBodyPlacement(gfxBodyBase& body, bool box)
{
    // Unlike the piece placement, this makes no dirty test and takes the bounds as the body
    // returns them.
    const phyBoundingBox& b = body.GetBounds();
    const matMatrix4x4 world = body.GetTransform().GetMatrix();
    if (box)
        return gfxVisPlaceUnitShape(world, (b.GetMin() + b.GetMax()) * 0.5f, b.GetMax() - b.GetMin());
    const float r = b.GetRadius();
    return gfxVisPlaceUnitShape(world, b.GetCentre(), matVector3(r, r, r));
}

// ---- unit shapes ----

int gfxVisPieceSphere::Build() { return BuildUnitShape(*this, false, gfxVisFamily::Piece); }
int gfxVisPieceBox::Build() { return BuildUnitShape(*this, true, gfxVisFamily::Piece); }
int gfxVisBodySphere::Build() { return BuildUnitShape(*this, false, gfxVisFamily::Body); }
int gfxVisBodyBox::Build() { return BuildUnitShape(*this, true, gfxVisFamily::Body); }

int gfxVisPieceSphere::Render(gfxDisplayListEntry* context)
{
    // The cast is unchecked: the piece shapes must be queued with a gfxGeometryPiece as user
    // value.
    auto* piece = context ? static_cast<gfxGeometryPiece*>(context->userValue) : nullptr;
    if (!piece || BindGeometry() < 0)
        return -1;
    const matMatrix4x4 m = gfxVisPiecePlacement(*piece, false);
    return SetPlacedTransforms(context, m, InverseScaleOf(piece->GetTransform()));
}

int gfxVisPieceBox::Render(gfxDisplayListEntry* context)
{
    auto* piece = context ? static_cast<gfxGeometryPiece*>(context->userValue) : nullptr;
    if (!piece || BindGeometry() < 0)
        return -1;
    const matMatrix4x4 m = gfxVisPiecePlacement(*piece, true);
    return SetPlacedTransforms(context, m, InverseScaleOf(piece->GetTransform()));
}

int gfxVisBodySphere::Render(gfxDisplayListEntry* context)
{
    // The body shapes expect a gfxBodyBase here, so an entry meant for the piece shapes must not
    // be reused for them.
    auto* body = context ? static_cast<gfxBodyBase*>(context->userValue) : nullptr;
    if (!body || BindGeometry() < 0)
        return -1;
    const matMatrix4x4 m = gfxVisBodyPlacement(*body, false);
    return SetPlacedTransforms(context, m, body->GetTransform().GetInverseScale());
}

int gfxVisBodyBox::Render(gfxDisplayListEntry* context)
{
    auto* body = context ? static_cast<gfxBodyBase*>(context->userValue) : nullptr;
    if (!body || BindGeometry() < 0)
        return -1;
    const matMatrix4x4 m = gfxVisBodyPlacement(*body, true);
    return SetPlacedTransforms(context, m, body->GetTransform().GetInverseScale());
}

// ---- one bounding volume ----

void gfxVisBodyBoundingVolume::SetOwnerBody(gfxBody* body) { m_owner = body; }

int gfxVisBodyBoundingVolume::SetVolume(phyBoundingVolume* volume, matTransform& transform, int boneIndex)
{
    m_volume = volume;
    m_boneIndex = boneIndex;
    // Whatever the last volume left is dropped first. A surface copy that stayed behind would make
    // GetPlacement use its transform for the new shape.
    m_surface.reset();
    ReleaseGeometry();
    int result = gfxVisSetupEffect(*this, kBoundsEffect, FamilyColors(gfxVisFamily::Volume), 4);
    switch (volume ? volume->GetType() : 0) {
    case phyBVTypes::Sphere: {
        // Shown at radius 1 whatever the volume's radius.
        gfxSphereBuilder builder;
        builder.Build(matVector3(0.0f, 0.0f, 0.0f), 1.0f, 1.0f, 200);
        result |= SetFromShapeBuilder(builder);
        break;
    }
    case phyBVTypes::Box: {
        auto* box = static_cast<phyBVBox*>(volume);
        gfxShapeBoxBuilder builder;
        // The builder takes full edge lengths, so half extents of (1, 2, 3) become a box of 2 by 4
        // by 6.
        builder.SetAndBuild(box->GetCentre(), box->GetHalfExtents() * 2.0f, 1.0f);
        result |= SetFromShapeBuilder(builder);
        break;
    }
    case phyBVTypes::Capsule: {
        auto* capsule = static_cast<phyBVCapsule*>(volume);
        gfxCapsuleBuilder builder;
        // The capsule is given by its two axis ends: a centre of (0, 1, 0) with a half axis of (0,
        // 0.5, 0) gives ends at heights 1.5 and 0.5.
        builder.Build(capsule->GetCentre() + capsule->GetHalfAxis(), capsule->GetCentre() - capsule->GetHalfAxis(),
                      capsule->GetCapsuleRadius(), 100);
        result |= SetFromShapeBuilder(builder);
        break;
    }
    case phyBVTypes::WalkableSurface: {
        // The vertices are transformed in a private copy, which leaves the caller's volume
        // unchanged. The copy is kept as a member because GetPlacement reads its transform at each
        // draw.
        m_surface = std::make_unique<phyBVWalkableSurface>(*static_cast<phyBVWalkableSurface*>(volume));
        m_surface->TransformVertices(transform);
        gfxWalkableSurfaceBuilder builder;
        builder.Build(*m_surface);
        result |= SetFromShapeBuilder(builder);
        break;
    }
    default:
        break; // surfaces, aligned cylinders and unknown kinds show nothing
    }
    return result;
}

bool gfxVisBodyBoundingVolume::GetPlacement(gfxBodyBase* body, matMatrix4x4& out)
{
    if (!body || body != m_owner || !m_volume)
        return false;
    // A surface brings its own placement, so it needs neither a skeleton nor a valid bone index.
    if (m_surface) {
        matTransform t = m_surface->GetTransform();
        out = t.GetMatrix();
        return true;
    }
    // Only a mesh body carries a skeleton; a bone past its end draws nothing.
    if (body->GetTypeTag() != gfxBody::kTag)
        return false;
    // The type tag has been compared by now, which is what permits the downcast to gfxBody.
    phySkeleton& skeleton = static_cast<gfxBody*>(body)->GetSkeleton();
    if (m_boneIndex < 0 || m_boneIndex >= skeleton.GetNumBones())
        return false;
    out = skeleton.GetBone(m_boneIndex).m_world.GetMatrix();
    return true;
}

int gfxVisBodyBoundingVolume::Render(gfxDisplayListEntry* context)
{
    auto* body = context ? static_cast<gfxBodyBase*>(context->userValue) : nullptr;
    matMatrix4x4 m;
    // GetPlacement also turns down a null body, so the body can be used below without another
    // test.
    if (!GetPlacement(body, m) || BindGeometry() < 0)
        return -1;
    return SetPlacedTransforms(context, m, body->GetTransform().GetInverseScale());
}

// ---- tripod, selection box, ground plane ----

int gfxVisTripodPiece::Build()
{
    static const gfxVisColor kColors[] = {
        {"MatDiffuse", {1, 1, 1, 1}},
        {"MatAmbient", {1, 1, 1, 1}},
        {"MatSpecular", {1, 1, 1, 1}},
        {"MatEmissive", {0, 0, 0, 1}},
    };
    int result = gfxVisSetupEffect(*this, "LumToolMaterialNoMap.fx", kColors, 4);
    const int32_t one = 1;
    // Written after gfxVisSetupEffect has already shared the effect, hence the second Share.
    m_effect.SetParameter("UseVertexColor", &one);
    m_effect.Share();
    const gfxVisArrowSet arrows = gfxVisBuildAxisArrows(0.05f, 0.1f, 0.7f, 0.3f, 166);
    ReleaseGeometry();
    gfxVertexBuffer stream;
    if (gfxVisFillStream(arrows.bytes.data(), arrows.GetNumVertices(), arrows.fvf, arrows.stride, m_effect, stream) < 0)
        return -1;
    // One unindexed triangle list holds all three arrows, so the face count is three times that of
    // a single arrow.
    SetGeometry(stream.Get(), nullptr, 3 * arrows.triangles, gfxFaceTriList, 0);
    return result;
}

int gfxVisTripodPiece::Render(gfxDisplayListEntry* context)
{
    // The user value is the transform itself, so the tripod can mark any frame without a piece or
    // body behind it.
    auto* transform = context ? static_cast<matTransform*>(context->userValue) : nullptr;
    if (!transform || BindGeometry() < 0)
        return -1;
    return SetPlacedTransforms(context, transform->GetMatrix(), transform->GetInverseScale());
}

int gfxSelectionBoxPiece::Build()
{
    // Diffuse and specular are black so that the box gets its colour from the emissive value,
    // which is the one SetColor replaces.
    static const gfxVisColor kColors[] = {
        {"MatDiffuse", {0, 0, 0, 1}},
        {"MatSpecular", {0, 0, 0, 1}},
        {"MatEmissive", {1, 1, 1, 1}},
    };
    gfxVisSetupEffect(*this, "LumToolMaterialNoMap.fx", kColors, 3);
    m_effect.SetNamedValue("DepthBias", 0.001f);
    m_effect.Share();
    gfxShapeSelectionBoxBuilder builder;
    builder.Build();
    return SetFromShapeBuilder(builder);
}

int gfxSelectionBoxPiece::Render(gfxDisplayListEntry* context)
{
    auto* body = context ? static_cast<gfxBodyBase*>(context->userValue) : nullptr;
    if (!body || BindGeometry() < 0)
        return -1;
    const phyBoundingBox& b = body->GetBounds();
    // Half extents are passed here, where the unit box gets full ones: bounds from (0, 0, 0) to
    // (2, 4, 6) give size (1, 2, 3). The fit relies on a builder shape that reaches one unit each
    // way from its centre.
    const matMatrix4x4 m = gfxVisPlaceUnitShape(body->GetTransform().GetMatrix(), (b.GetMin() + b.GetMax()) * 0.5f,
                                                (b.GetMax() - b.GetMin()) * 0.5f);
    return SetPlacedTransforms(context, m, body->GetTransform().GetInverseScale());
}

void gfxSelectionBoxPiece::SetColor(const float color[4])
{
    SetFlags(gfxPieceRefreshPending);
    m_effect.SetVector("MatEmissive", color);
    m_effect.Share();
}

int gfxSelectionBoxPiece::Submit(gfxDisplayList* list, void* userData)
{
    // A box that was not built, or whose effect is missing, is skipped and reported as 0 rather
    // than as an error.
    if (!list || !m_effect.IsValid() || m_numFaces <= 0)
        return 0;
    // Render reads the user value as a gfxBodyBase, so userData must be the body to frame.
    const int result = list->AddPiece(m_effect, this, nullptr, userData, nullptr, nullptr);
    return result < 0 ? result : 0;
}

int gfxVisGroundPlanePiece::Build(float halfSize, effTextureImpl* texture)
{
    static const gfxVisColor kColors[] = {
        {"MatAmbient", {1, 1, 1, 1}},
        {"MatDiffuse", {1, 1, 1, 1}},
        {"MatSpecular", {0, 0, 0, 1}},
        {"MatEmissive", {0, 0, 0, 1}},
    };
    int result = gfxVisSetupEffect(*this, "LumDiffMap.fx", kColors, 4);
    if (texture) {
        SetFlags(gfxPieceRefreshPending);
        m_effect.SetTexture("DiffuseTexture", texture);
        m_effect.Share();
    }
    // The quad is built even when the effect failed to load, and a failure of either step makes
    // the result negative.
    return result | BuildQuad(halfSize, 1.0f);
}

int gfxVisGroundPlanePiece::BuildQuad(float h, float r)
{
    struct Vertex {
        float p[3], n[3], t[2];
    };
    // The corners are ordered for a triangle strip, so four vertices give the two faces passed
    // below. With h = 10 and r = 1 the quad spans -10 to 10 in x and z at height 0, and the
    // texture covers it once.
    const Vertex quad[4] = {
        {{-h, 0, h}, {0, 1, 0}, {0, 0}},
        {{h, 0, h}, {0, 1, 0}, {r, 0}},
        {{-h, 0, -h}, {0, 1, 0}, {0, r}},
        {{h, 0, -h}, {0, 1, 0}, {r, r}},
    };
    ReleaseGeometry();
    gfxVertexBuffer stream;
    // The format code is position, normal and one texture pair in Direct3D's flexible vertex
    // format. It has to match Vertex, whose 12 + 12 + 8 bytes make a stride of 32.
    if (stream.Create(effVertexDecl(0x112), 4, gfxBufferManaged, nullptr) < 0 || stream.SetData(quad, 4, sizeof(Vertex)) < 0)
        return -1;
    SetGeometry(stream.Get(), nullptr, 2, gfxFaceTriStrip, 0);
    return 0;
}
