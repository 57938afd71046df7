/*
 * Builds the debugging and editing visuals once and queues them on a display list beside the
 * objects they describe, as far as the flag word asks for them. Initialize creates the visuals,
 * the Submit methods test the flags and add entries, and Release deletes everything but the flags
 * and the skeleton choice. Light markers work differently: they are whole bodies drawn from two
 * pools, reused from pass to pass, with a small texture repainted in the light's colours. A marker
 * pass has to start with BeginMarkerPass, which trims the pools and resets the counts that
 * NextMarker advances.
 */
#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/graphics/Effects/effSurfaceFormat.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxShapeSweepBuilders.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/graphics/gfxToolSkeletonPieces.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matMatrix4x4.h"

#include <cstring>
#include <string>
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxToolInspection.h"
#include "lumarc/graphics/gfxToolOutlineMaterial.h"
#include "lumarc/graphics/gfxToolVisPieces.h"

namespace {

// Set by the constructor, so the factory made last is the one GetInstance returns.
gfxToolFactory* g_instance = nullptr;

const char* const kSource = "gfxToolFactory";

// Accepts a null visual, so callers can pass their pointers unchecked before Initialize or after
// Release.
void Queue(gfxDisplayList* list, gfxGeometryPiece* visual, gfxLightTriageBase* triage, void* user)
{
    if (visual && visual->GetEffect().IsValid() && visual->HasFaces())
        list->AddPiece(visual->GetEffect(), visual, triage, user, nullptr, nullptr);
}

// Like Queue but without the face test; the connection points and the bones go through here.
template <class Piece>
void QueueDrawn(gfxDisplayList* list, Piece* visual, gfxLightTriageBase* triage, void* user)
{
    if (visual && visual->GetEffect().IsValid())
        list->AddPiece(visual->GetEffect(), visual, triage, user, nullptr, nullptr);
}

// Texel (x, y) of a w x h texture from `pick`.
template <class Pick>
int FillTexture(effTextureImpl* texture, const char* unsupported, Pick pick)
{
    if (!texture)
        return -1;
    const D3DFORMAT format = texture->GetFormat();
    // A 32-bit format gives 4 bytes. Formats below 8 bits give 0 and those above 32 bits exceed
    // the texel buffers; both are refused next.
    const uint32_t bytes = effSurfaceFormat::GetBitsPerPixel(format) / 8;
    // Both colours are packed once and before the lock, so an unsupported format returns with the
    // texture still unlocked and the loop only copies bytes.
    uint8_t texelA[4] = {}, texelB[4] = {};
    if (bytes == 0 || bytes > 4 || !effSurfaceFormat::PackColor(format, texelA, pick(0, 0, true).value) ||
        !effSurfaceFormat::PackColor(format, texelB, pick(0, 0, false).value)) {
        COR_REPORT(kSource, corLevelError, "%s", unsupported);
        return -1;
    }
    auto* base = static_cast<uint8_t*>(texture->Lock(0, 0));
    if (!base) {
        COR_REPORT(kSource, corLevelError, "Unable to lock texture!");
        return -1;
    }
    const int w = texture->GetWidth(), h = texture->GetHeight();
    for (int y = 0; y < h; ++y) {
        // Rows are stepped by the pitch, which may be larger than the width times the texel size.
        uint8_t* row = base + size_t(y) * size_t(texture->GetPitch());
        for (int x = 0; x < w; ++x)
            std::memcpy(row + size_t(x) * bytes, pick.First(x, y, h) ? texelA : texelB, bytes);
    }
    texture->Unlock();
    return 0;
}

// A pick has two parts: the call operator gives one of the two colours, and First says which of
// them a texel gets.
struct CheckerPick {
    matColorInt a, b;
    matColorInt operator()(int, int, bool first) const { return first ? a : b; }
    // Texels (0,0) to (1,1) get a, (2,0) gets b because 1 differs from 0, and (2,2) gets a again.
    bool First(int x, int y, int) const { return (x / 2) % 2 == (y / 2) % 2; }
};
struct BandPick {
    matColorInt a, b;
    matColorInt operator()(int, int, bool first) const { return first ? a : b; }
    // For a height of 16, rows 0 to 8 take a and rows 9 to 15 take b.
    bool First(int, int y, int h) const { return y <= h / 2; }
};

// A light's colour parameter as a marker colour (opaque black when the light
// has none or cannot answer it).
matColorInt LightColor(gfxLightImpl& light, const char* name)
{
    matColor c(0, 0, 0, 1);
    const int index = light.GetParameterIndex(name);
    if (index >= 0)
        light.GetValue(index, c);
    matColorInt packed;
    // Light colours are scaled from 0..1 to the 0..255 range before packing, so 1.0 becomes 255.
    packed.SetFromFloats(c.r * 255.0f, c.g * 255.0f, c.b * 255.0f, c.a * 255.0f);
    return packed;
}

// Gives null when the body, its first piece's effect or the DiffuseMap parameter is missing; the
// callers then skip painting and still place the marker.
effTextureImpl* MarkerTexture(gfxBody* body)
{
    if (!body || body->GetPieces().empty())
        return nullptr;
    gfxGeometryPiece* piece = body->GetPieces()[0];
    piece->SetFlags(gfxPieceRefreshPending);
    effEffectImpl* impl = piece->GetEffect().GetImpl();
    const int index = impl ? impl->FindParameterBySemantic("DiffuseMap") : -1;
    return index < 0 ? nullptr : impl->GetTexture(index);
}

} // namespace

// Keeps its own copy of the bone name, so the caller's string need not outlive the call to
// DisplaySkeleton.
struct gfxToolFactory::SkeletonChoice {
    gfxBodySafePtr body;
    std::string bone;
};

gfxToolFactory::gfxToolFactory() { g_instance = this; }

// Defined here, where the visual classes and SkeletonChoice are complete, because the unique_ptr
// members need that to delete them.
gfxToolFactory::~gfxToolFactory()
{
    Release();
    m_arrowPool.shrink_to_fit();
    m_spherePool.shrink_to_fit();
    // A newer factory may have taken the place meanwhile; its pointer is then left alone.
    if (g_instance == this)
        g_instance = nullptr;
}

gfxToolFactory* gfxToolFactory::GetInstance() { return g_instance; }

int gfxToolFactory::Initialize()
{
    // Makes a repeated call start from nothing, including the marker pools, whose bodies are held
    // by plain pointers.
    Release();
    m_pieceSphere = std::make_unique<gfxVisPieceSphere>();
    m_pieceSphere->Build();
    m_pieceBox = std::make_unique<gfxVisPieceBox>();
    m_pieceBox->Build();
    m_bodySphere = std::make_unique<gfxVisBodySphere>();
    m_bodySphere->Build();
    m_bodyBox = std::make_unique<gfxVisBodyBox>();
    m_bodyBox->Build();
    m_boundingVolume = std::make_unique<gfxVisBodyBoundingVolume>();
    m_outline = std::make_unique<gfxToolOutlineMaterial>();
    // A failed outline is dropped rather than failing the whole start; SubmitTools tests for it.
    if (m_outline->Initialize() < 0)
        m_outline.reset();
    m_tripod = std::make_unique<gfxVisTripodPiece>();
    m_tripod->Build();
    m_points = std::make_unique<gfxVisCPPiece>();
    m_points->Build();
    m_bones = std::make_unique<gfxVisBonePiece>();
    m_bones->Build();
    // A restart keeps what the skeleton display shows.
    if (m_skeleton) {
        m_bones->SetSkeletonFilter(m_skeleton->body.Get());
        m_bones->SetHighlightedBone(m_skeleton->bone.c_str());
    }
    m_selection = std::make_unique<gfxSelectionBoxPiece>();
    m_selection->Build();
    auto* ground = new gfxVisGroundPlanePiece;
    ground->Build(10.0f, nullptr);
    m_ground = std::make_unique<gfxBody>();
    m_ground->AddPiece(ground);
    m_edges = std::make_unique<gfxVisEdgeGhostCache>();
    m_edges->Build();
    m_shadows = std::make_unique<gfxVisShadowVolumeCache>();
    m_shadows->Build();
    m_curves = std::make_unique<gfxVisCurveLineList>();
    return 0;
}

// Can be called repeatedly. The flags and m_skeleton are left as they are, so the next Initialize
// continues with the same display.
void gfxToolFactory::Release()
{
    m_pieceSphere.reset();
    m_pieceBox.reset();
    m_bodySphere.reset();
    m_bodyBox.reset();
    m_boundingVolume.reset();
    m_outline.reset();
    m_edges.reset();
    m_shadows.reset();
    m_tripod.reset();
    m_points.reset();
    m_bones.reset();
    m_selection.reset();
    m_ground.reset();
    m_curves.reset();
    // The pools hold plain pointers, so the bodies are deleted by hand.
    for (gfxBody* b : m_arrowPool)
        delete b;
    for (gfxBody* b : m_spherePool)
        delete b;
    m_arrowPool.clear();
    m_spherePool.clear();
    // The counts must fall together with the pools. With a count of 3 left over an empty pool,
    // NextMarker would resize to 4 and leave slots 0 to 2 null.
    m_arrowsInUse = m_spheresInUse = 0;
}

void gfxToolFactory::DisplaySkeleton(gfxBody* body, const char* boneName)
{
    m_flags |= gfxToolSkeleton;
    if (!m_skeleton)
        m_skeleton = std::make_unique<SkeletonChoice>();
    // The choice is stored before the test for m_bones, so a call made before Initialize still
    // takes effect when the bone piece is built.
    m_skeleton->body = body;
    m_skeleton->bone = boneName ? boneName : "";
    if (!m_bones)
        return;
    m_bones->SetSkeletonFilter(body);
    // Looked up at each draw: a body still loading has no bones yet.
    m_bones->SetHighlightedBone(boneName);
}

void gfxToolFactory::SubmitTools(gfxGeometryPiece* piece, gfxDisplayList* list)
{
    // With no flag set nothing below could be queued, so the common case ends here.
    if (!piece || !list || m_flags == 0)
        return;
    if (IsOn(gfxToolPieceSphere))
        Queue(list, m_pieceSphere.get(), piece->GetLightTriage(), piece);
    if (IsOn(gfxToolPieceBox))
        Queue(list, m_pieceBox.get(), piece->GetLightTriage(), piece);
    // The edge and outline helpers are called directly and need their own null test, unlike the
    // visuals that go through Queue.
    if (IsOn(gfxToolEdges) && m_edges)
        m_edges->Submit(list, piece);
    if (IsOn(gfxToolOutline) && m_outline)
        m_outline->Submit(list, piece);
}

void gfxToolFactory::SubmitBodyTools(gfxBody& body, gfxDisplayList* list)
{
    if (!list)
        return;
    // Highlighting does not depend on the flag word, so the selection box has to come before the
    // early return for no flags.
    if (body.IsHighlighted() && m_selection)
        m_selection->Submit(list, &body);
    if (m_flags == 0)
        return;
    gfxLightTriageBase* triage = body.GetLightTriage();
    // The user pointer tells a shared visual what it stands for: the tripod gets the body's
    // transform, the others here the body itself or one bone.
    if (IsOn(gfxToolTripod))
        Queue(list, m_tripod.get(), triage, &body.GetTransform());
    if (IsOn(gfxToolConnectionPoints))
        QueueDrawn(list, m_points.get(), triage, &body);
    if (IsOn(gfxToolBodySphere))
        Queue(list, m_bodySphere.get(), triage, &body);
    if (IsOn(gfxToolBodyBox))
        Queue(list, m_bodyBox.get(), triage, &body);
    // There is one bounding volume with one owner, so it is queued only when that very body is
    // submitted.
    if (IsOn(gfxToolBoundingVolume) && m_boundingVolume && m_boundingVolume->GetOwner() == &body)
        Queue(list, m_boundingVolume.get(), triage, &body);
    if (IsOn(gfxToolSkeleton) && m_bones) {
        phySkeleton& skeleton = body.GetSkeleton();
        // The same bone piece is queued once per bone; the bone's address as user pointer tells
        // the entries apart.
        for (int i = 0; i < skeleton.GetNumBones(); ++i)
            QueueDrawn(list, m_bones.get(), triage, &skeleton.GetBone(i));
    }
    if (IsOn(gfxToolShadowVolumes) && m_shadows)
        for (gfxGeometryPiece* shadow : body.GetShadowPieces())
            m_shadows->Submit(list, shadow);
}

void gfxToolFactory::SubmitConnectionPoints(gfxBodyBase& body, gfxDisplayList* list)
{
    if (list && IsOn(gfxToolConnectionPoints))
        QueueDrawn(list, m_points.get(), nullptr, &body);
}

void gfxToolFactory::SubmitGroundPlane(gfxDisplayList* list)
{
    // The ground plane is a complete body, so it submits its own pieces instead of going through
    // Queue.
    if (list && IsOn(gfxToolGroundPlane) && m_ground)
        m_ground->SubmitGeometry(*list);
}

void gfxToolFactory::SubmitCurveLines(gfxDisplayList* list)
{
    if (list && m_curves && IsOn(gfxToolCurveLines))
        m_curves->SubmitAll(list);
}

// ---- marker bodies ----

gfxBody* gfxToolFactory::NextMarker(std::vector<gfxBody*>& pool, uint32_t& inUse, bool arrow)
{
    // A reused marker still has the texture and placement of its last use; the Make methods set
    // them again.
    if (inUse < pool.size())
        return pool[inUse++];
    auto* body = new gfxBody;
    auto* piece = new gfxGeometryPiece;
    piece->SetFlags(gfxPieceRefreshPending);
    piece->GetEffect().Load(assId("LumDiffMap.fx"));
    piece->SetFlags(gfxPieceRefreshPending);
    effEffectImpl* impl = piece->GetEffect().GetImpl();
    const int index = impl ? impl->FindParameterBySemantic("DiffuseMap") : -1;
    if (index >= 0) {
        effTexture texture;
        // 32 bits per texel is a size FillTexture can write. If creation fails the marker is still
        // made, without a texture of its own.
        if (texture.Create(16, 16, D3DFMT_X8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED) >= 0) {
            piece->GetEffect().MakeUnique();
            // The implementation is fetched again, since MakeUnique may have replaced the one impl
            // points to.
            piece->GetEffect().GetImpl()->SetTexture(index, texture.Get());
        }
    }
    if (arrow) {
        gfxShapeArrowBuilder builder;
        const matVector3 direction(0, 0, 1);
        // The arrow starts at z = -0.2 and its shaft and head add up to 0.24 + 0.16 = 0.4, so it
        // reaches z = 0.2 and is centred on the body's origin.
        builder.SetOrigin(direction * -0.2f);
        builder.SetDirection(direction);
        builder.SetShaftRadius(0.05f);
        builder.SetHeadRadius(0.1f);
        builder.SetShaftLength(0.24f);
        builder.SetHeadLength(0.16f);
        builder.Build(36);
        piece->SetFromShapeBuilder(builder);
    } else {
        gfxSphereBuilder builder;
        builder.Build(matVector3(0, 0, 0), 0.1f, 1.0f, 200);
        piece->SetFromShapeBuilder(builder);
    }
    piece->UpdateBounds();
    body->AddPiece(piece);
    // The count equals the pool size here, so this adds exactly one slot. The count never exceeds
    // the size, which keeps the reuse test above valid.
    pool.resize(inUse + 1, nullptr);
    pool[inUse++] = body;
    return body;
}

gfxBody* gfxToolFactory::GetSphereMarker() { return NextMarker(m_spherePool, m_spheresInUse, false); }
gfxBody* gfxToolFactory::GetArrowMarker() { return NextMarker(m_arrowPool, m_arrowsInUse, true); }

gfxBody* gfxToolFactory::MakeCheckerMarker(const matVector3& position, matColorInt a, matColorInt b)
{
    gfxBody* body = GetSphereMarker();
    if (effTextureImpl* texture = MarkerTexture(body))
        localBuildCheckerboardTexture(texture, a, b);
    body->SetPosition(position);
    return body;
}

gfxBody* gfxToolFactory::MakeBandMarker(const matVector3& position, matColorInt upper, matColorInt lower)
{
    gfxBody* body = GetSphereMarker();
    if (effTextureImpl* texture = MarkerTexture(body))
        localBuildBandTexture(texture, upper, lower);
    body->SetPosition(position);
    return body;
}

gfxBody* gfxToolFactory::MakeArrowMarker(const matVector3& direction, const matVector3& position, matColorInt color)
{
    gfxBody* body = GetArrowMarker();
    if (effTextureImpl* texture = MarkerTexture(body))
        localBuildMonotoneTexture(texture, color);
    body->SetPosition(position);
    // Works on a copy because the length is removed before the direction is turned into an
    // orientation.
    matVector3 d = direction;
    d.Normalize();
    matQuaternion q;
    matQuaternionFromDirection(d, matVector3(0, 1, 0), q);
    body->SetOrientation(q);
    return body;
}

void gfxToolFactory::TrimMarkerPools()
{
    // Loops over pointers to the pools, so the members themselves are changed and the address can
    // pick the matching count.
    for (auto* pool : {&m_arrowPool, &m_spherePool}) {
        const uint32_t keep = pool == &m_arrowPool ? m_arrowsInUse : m_spheresInUse;
        // With 5 bodies and 3 in use, slots 3 and 4 are deleted and the pool shrinks to 3.
        for (size_t i = keep; i < pool->size(); ++i) {
            delete (*pool)[i];
            (*pool)[i] = nullptr;
        }
        if (pool->size() > keep)
            pool->resize(keep);
    }
}

void gfxToolFactory::BeginMarkerPass()
{
    // Must precede the reset: with the counts already at 0 the trim would delete every marker.
    // This way the pools keep as many bodies as the last pass used.
    TrimMarkerPools();
    m_arrowsInUse = m_spheresInUse = 0;
}

void gfxToolFactory::SubmitLightMarkers(gfxLightManager* manager, gfxDisplayList* list)
{
    // Runs even when markers are off. The first such call trims to the last pass's count and sets
    // it to 0, and the second then frees the remaining bodies.
    BeginMarkerPass();
    if (!IsOn(gfxToolLightMarkers) || !manager || !list)
        return;
    // These pointers stay valid through the submit loop, since the pools are only trimmed at the
    // start of the next pass.
    std::vector<gfxBody*> markers;
    for (gfxLightImpl* light : manager->GetLights()) {
        const char* kind = light->GetTypeName();
        // strcmp needs a real string, so a light without a type name is passed over.
        if (!kind)
            continue;
        const matVector3& position = light->GetTransform().GetPosition();
        // Type names are compared exactly, including case.
        if (std::strcmp(kind, "Directional") == 0) {
            matVector3 direction(0, 0, 0);
            const int index = light->GetParameterIndex("Direction");
            if (index >= 0)
                light->GetValue(index, direction);
            markers.push_back(MakeArrowMarker(direction, position, LightColor(*light, "Color")));
        } else if (std::strcmp(kind, "Hemispheric") == 0) {
            markers.push_back(
                MakeBandMarker(position, LightColor(*light, "ColorTop"), LightColor(*light, "ColorBottom")));
        } else if (std::strcmp(kind, "Point") == 0) {
            markers.push_back(MakeCheckerMarker(position, LightColor(*light, "Color"), LightColor(*light, "Ambient")));
        }
    }
    // Submitted after the loop, when every marker has its texture and placement.
    for (gfxBody* marker : markers)
        marker->SubmitGeometry(*list);
}

int localBuildCheckerboardTexture(effTextureImpl* texture, matColorInt a, matColorInt b)
{
    return FillTexture(texture, "localBuildCheckerboardTexture() called with unsupported surface format",
                       CheckerPick{a, b});
}

int localBuildBandTexture(effTextureImpl* texture, matColorInt a, matColorInt b)
{
    return FillTexture(texture, "localBuildCheckerboardTexture() called with unsupported surface format",
                       BandPick{a, b});
}

int localBuildMonotoneTexture(effTextureImpl* texture, matColorInt color)
{
    // Uses the checker pattern with the same colour in both cells, which gives one even colour.
    return FillTexture(texture, "localBuildMonotoneTexture() called with unsupported surface format",
                       CheckerPick{color, color});
}
