/*
 * Implements a drawable mesh piece with its vertex streams, optional 16-bit indices, effect,
 * bounds and pick tree. Geometry enters through SetGeometry, SetFromShapeBuilder or Unserialize.
 * Submit works out a depth and queues the piece, Render binds buffers and transforms, and
 * DrawPrimitives draws with what is bound. Picking runs from IntersectRay through a sphere test to
 * IntersectTriangles, which asks the tree or walks the triangles. Bounds and the bone transform
 * are renewed lazily, so read them through GetBounds and GetTransform and mark them stale when
 * their sources change.
 */
#include "lumarc/graphics/gfxGeometryPiece.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxRenderSettings.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxToolInspection.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr const char* kSource = "gfxGeometryPiece";
constexpr uint32_t kIndexTag = assFourCC('I', 'N', 'D', 'X');
constexpr uint32_t kVertexTag = assFourCC('V', 'E', 'R', 'T');

// Creation flags the piece passes to the buffer factory.
constexpr uint32_t kScratchFlags = gfxBufferSystemMemory;
constexpr uint32_t kManagedFlags = gfxBufferManaged;

utlStringId Intern(const std::string& text) { return utlStringTable::GetGlobal().AddString(text.c_str()); }

// An invalid id becomes an empty string, so the writer and the "%s" messages never get a null from
// here.
const char* TextOf(utlStringId id) { return id.IsValid() ? id.GetString() : ""; }

int WriteName(stoChunkWriter& writer, utlStringId id) { return writer.WriteString(TextOf(id)); }

int ReadName(stoChunkReader& reader, utlStringId& out)
{
    std::string text;
    if (reader.ReadString(text) < 0)
        return -1;
    // Assigned after a successful read, so a failure leaves the caller's id as it was.
    out = Intern(text);
    return 0;
}

// Byte offset of an element read as three floats, -1 when the layout has
// none: a stored layout may give a position or normal any type, and a
// shorter one ending the vertex would be read past the slice.
int ElementOffset(const effVertexDecl& declaration, uint32_t stride, int usage, int usageIndex = 0)
{
    const D3DVERTEXELEMENT9* e = declaration.FindElement(usageIndex, usage);
    if (!e || e->Stream != 0 || (e->Type != D3DDECLTYPE_FLOAT3 && e->Type != D3DDECLTYPE_FLOAT4))
        return -1;
    // The three floats take 12 bytes and must end inside the vertex: with a stride of 32, offset
    // 20 passes and offset 24 gives -1.
    return uint32_t(e->Offset) + 12 <= stride ? int(e->Offset) : -1;
}

// Relies on the triangle list, strip and fan having neighbouring values, with the list lowest and
// the fan highest.
bool IsTriangleType(int faceType) { return faceType >= gfxFaceTriList && faceType <= gfxFaceTriFan; }

// Whether a layout can be written as a 'DECL' its reader takes back.
bool FitsStoredForm(const effVertexDecl& declaration)
{
    const int n = declaration.GetElementCount();
    if (n > effVertexDecl::kMaxStoredElements)
        return false;
    for (int i = 0; i < n; ++i)
        if (declaration.GetElements()[i].Offset > effVertexDecl::kMaxStoredOffset)
            return false;
    return true;
}

// Primitives `entries` index entries (or vertices) make for the face type.
int PrimitiveCapacity(int faceType, int entries)
{
    // Ten entries make 3 triangles as a list and 8 as a strip or fan. An unknown face type makes
    // none, so ValidateGeometry cuts such a piece to zero faces.
    switch (faceType) {
    case gfxFacePointList:
        return entries;
    case gfxFaceLineList:
        return entries / 2;
    case gfxFaceLineStrip:
        return std::max(0, entries - 1);
    case gfxFaceTriList:
        return entries / 3;
    case gfxFaceTriStrip:
    case gfxFaceTriFan:
        return std::max(0, entries - 2);
    default:
        return 0;
    }
}

// Running out of memory gives null here instead of an exception.
gfxGeometryPiece* CreatePlainPiece() { return new (std::nothrow) gfxGeometryPiece(); }

} // namespace

// ---- life ----

gfxGeometryPiece::gfxGeometryPiece() { NewPickTree(); }

// The clone starts with the same pick tree, and BuildPickTree gives it another once its buffers
// differ. m_visNormals is not copied, because the destructor deletes it and two owners would
// delete it twice. The added flags make the clone compute its own bounds and refresh its
// deformation.
gfxGeometryPiece::gfxGeometryPiece(const gfxGeometryPiece& other)
    : gfxPieceBase(other),
      stoAbstractUnserializationFactory<gfxGeometryPiece>(other),
      m_index(other.m_index),
      m_effect(other.m_effect),
      m_bounds(other.m_bounds),
      m_boneId(other.m_boneId),
      m_visibilityMode(other.m_visibilityMode),
      m_swappableId(other.m_swappableId),
      m_userData(other.m_userData),
      m_numFaces(other.m_numFaces),
      m_faceType(other.m_faceType),
      m_weightsPerVertex(other.m_weightsPerVertex),
      m_pickTree(other.m_pickTree),
      m_flags(other.m_flags | gfxPieceBoundsDirty | gfxPieceRefreshPending),
      m_directional(other.m_directional),
      m_directionSet(other.m_directionSet)
{
    m_streams[0] = other.m_streams[0];
    m_streams[1] = other.m_streams[1];
    m_labels[0] = other.m_labels[0];
    m_labels[1] = other.m_labels[1];
}

gfxGeometryPiece::~gfxGeometryPiece()
{
    delete m_visNormals;
}

// ---- factory ----

void gfxGeometryPiece::RegisterCreators() { RegisterCreator(kTag, &CreatePlainPiece); }

int gfxGeometryPiece::CreateFromChunk(stoChunkReader& reader, gfxGeometryPiece*& out)
{
    out = Create(reader.PeekChunkTag());
    if (!out)
        return -1;
    // Set before reading, because Unserialize leaves the pick flags alone when it finds either of
    // them set. The piece therefore loads without a pick tree whatever its chunk says.
    out->SetFlags(gfxPiecePickTreeDisabled | gfxPieceNotPickable);
    // A failed read still leaves the new piece in out, so the caller has to deal with it even when
    // the result is -1.
    return out->Unserialize(reader);
}

int gfxGeometryPiece::CreateAndRead(stoChunkReader& reader, gfxGeometryPiece*& out)
{
    out = Create(reader.PeekChunkTag());
    if (out)
        return out->Unserialize(reader);
    // Step over the unknown chunk so that what follows is read from its own place.
    stoChunkReaderScope skip(reader);
    return -1;
}

// ---- drawing ----

int gfxGeometryPiece::DrawPrimitives(gfxDevice* device)
{
    // A piece without faces is a success, and this is tested before the device, so an empty piece
    // passes even with a null device.
    if (m_numFaces < 1)
        return 0;
    if (!device)
        return -1;
    // The face type goes to Direct3D unchanged, so the gfxFace values have to match
    // D3DPRIMITIVETYPE.
    const D3DPRIMITIVETYPE type = D3DPRIMITIVETYPE(m_faceType);
    // The choice looks at m_index alone, whichever buffer BindIndices has bound.
    if (m_index.IsValid())
        return device->DrawIndexedPrimitive(type, 0, UINT(m_numFaces), 0, 0);
    return device->DrawPrimitive(type, 0, UINT(m_numFaces));
}

void gfxGeometryPiece::BindIndices()
{
    if (!m_directional.empty()) {
        // An out of range direction uses the nearest valid one: 9 with eight buffers binds number
        // 7. The empty test above matters, since std::clamp must not get an upper limit below the
        // lower one. If the chosen buffer is invalid, m_index is bound instead.
        const size_t d = size_t(std::clamp<int32_t>(m_currentDirection, 0, int32_t(m_directional.size()) - 1));
        if (m_directional[d].IsValid()) {
            m_directional[d]->SetIndices(0);
            return;
        }
    }
    if (m_index.IsValid())
        m_index->SetIndices(0);
}

// Binds state without drawing, so it has to run before DrawPrimitives. Without a first stream it
// fails before touching any device state.
int gfxGeometryPiece::Render(gfxDisplayListEntry* context)
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return -1;
    BindIndices();
    stream->SetStreamSource(0);
    stream->ApplyDeclaration();
    return SetWorldTransforms(context, 0, nullptr);
}

int gfxGeometryPiece::SetWorldTransforms(gfxDisplayListEntry* context, int morphTargets, const float* morphWeights)
{
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    // Stays at one when the piece has no transform, to go with the identity matrix. The fourth
    // component is not changed.
    float inverseScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (matTransform* t = GetTransform()) {
        world = *matD3DX(&t->GetMatrix());
        const matVector3& s = t->GetInverseScale();
        inverseScale[0] = s.x;
        inverseScale[1] = s.y;
        inverseScale[2] = s.z;
    }
    effTechnique* technique = context ? context->technique : nullptr;
    // An effect named by the display list entry takes the place of the piece's own.
    effEffectImpl* instance = context && context->effect ? context->effect : m_effect.GetImpl();
    return effSetTransforms(technique, instance, &world, 1, inverseScale, morphTargets, morphWeights) < 0 ? -1 : 0;
}

int gfxGeometryPiece::Submit(gfxDisplayList* list)
{
    // Mode 1 hides the piece, mode 2 shows it while its value equals the current stamp, mode 3
    // shows it while the value is not zero, and other modes always show it. A hidden piece returns
    // 0 because hiding is not a failure.
    switch (m_visibilityMode) {
    case 1:
        return 0;
    case 2:
        if (m_visibilityValue != gfxVisibilityStamp())
            return 0;
        break;
    case 3:
        if (m_visibilityValue == 0)
            return 0;
        break;
    default:
        break;
    }
    // GetBounds may have to lock the vertex buffer and rebuild the pick tree here, if the bounds
    // are stale.
    matVector3 centre = GetBounds().GetCentre();
    if (matTransform* t = GetTransform())
        centre = t->TransformPoint(centre);
    if (list && list->GetView()) {
        const matMatrix4x4& v = list->GetView()->GetCamera().GetInverseMatrix();
        // Just the third column is needed, which gives the z of the centre in the camera's space.
        // Without a view the z of the transformed centre stands in for it.
        m_zDepth = centre.x * v.m[0][2] + centre.y * v.m[1][2] + centre.z * v.m[2][2] + v.m[3][2];
    } else {
        m_zDepth = centre.z;
    }
    int result = 0;
    if (m_numFaces > 0) {
        // Done before queueing, so that the list receives the piece with its deformation up to
        // date.
        RefreshDeformation();
        if (list)
            result = list->AddPiece(m_effect, this, m_lightTriage, nullptr, nullptr, nullptr);
    }
    // The result is dropped on purpose of the return value below: trouble with the normals display
    // does not make Submit fail.
    if (gfxRenderSettings::Get().ShowNormals && MakeVisNormals())
        SubmitVisNormals(list);
    // Takes effect when BindIndices reads the current direction during Render.
    if (!m_directional.empty() && list)
        SelectDirection(list->GetView());
    return result < 0 ? result : 0;
}

int gfxGeometryPiece::SubmitVisNormals(gfxDisplayList* list) { return SubmitVisNormalsFor(list, 0); }

// Keeps one cached normals piece and submits that. The bone count matters when the copy is built;
// a later call with another count reuses the existing copy.
int gfxGeometryPiece::SubmitVisNormalsFor(gfxDisplayList* list, int boneCount)
{
    if (!list)
        return 0;
    gfxVertexBufferImpl* source = m_streams[0].Get();
    // The copy is stale when the piece has another stream, or when the same stream's change stamp
    // has moved since the copy was made.
    if (m_visNormals && (source != m_visNormalsSource || (source && source->GetChangeStamp() != m_visNormalsStamp)))
        DropVisNormals();
    if (!m_visNormals) {
        m_visNormals = gfxVisBuildNormalsPiece(this, boneCount);
        m_visNormalsSource = source;
        m_visNormalsStamp = source ? source->GetChangeStamp() : 0;
    }
    // A copy that could not be made queues nothing.
    if (!m_visNormals)
        return 0;
    // The copy draws with this piece's current skeleton and transform: a
    // piece moved to another body must not leave it pointing into the old one.
    if (m_visNormals->GetSkeleton() != GetSkeleton())
        m_visNormals->SetSkeleton(GetSkeleton());
    m_visNormals->SetTransform(GetTransform());
    m_visNormals->SetFlags(gfxPieceRefreshPending);
    const float length = gfxRenderSettings::Get().LineLengthMultiplier;
    m_visNormals->GetEffect().SetNamedValue("LineLengthMultiplier", length);
    return m_visNormals->Submit(list);
}

// ---- geometry ----

void gfxGeometryPiece::DropVisNormals()
{
    // The piece owns the copy. The saved stamp can stay, since it is compared only while a copy
    // exists.
    delete m_visNormals;
    m_visNormals = nullptr;
    m_visNormalsSource = nullptr;
}

// The effect stays. Setting the face count to zero makes DrawPrimitives return at once until new
// geometry is set.
void gfxGeometryPiece::ReleaseGeometry()
{
    m_streams[0].Clear();
    m_streams[1].Clear();
    m_index.Clear();
    m_numFaces = 0;
    m_weightsPerVertex = 0;
    DropVisNormals();
    m_flags |= gfxPieceBoundsDirty;
    // A new slice may sit where the old one was: never take the old tree for it.
    NewPickTree();
}

// A null stream or index buffer means keep the current one, not remove it. Turning an indexed
// piece into one without indices therefore takes ReleaseGeometry first. The bounds are only marked
// here and computed at the next GetBounds.
int gfxGeometryPiece::SetGeometry(gfxVertexBufferImpl* stream0, gfxIndexBufferImpl* indices, int numFaces,
                                  int faceType, int weightsPerVertex)
{
    // The normals copy shows the vertices it was made from.
    if (stream0 && stream0 != m_streams[0].Get())
        DropVisNormals();
    if (stream0)
        m_streams[0].Set(stream0);
    if (indices)
        m_index.Set(indices);
    m_numFaces = numFaces;
    m_faceType = faceType;
    m_weightsPerVertex = weightsPerVertex;
    m_flags |= gfxPieceBoundsDirty;
    NewPickTree();
    return 0;
}

// Loads the builder's vertices into a system memory buffer in their own layout, then copies them
// into a managed buffer in the layout the effect requires. The old geometry is released first, so
// a failure does not bring it back.
int gfxGeometryPiece::SetFromShapeBuilder(const gfxShapeBuilder& builder)
{
    ReleaseGeometry();
    m_numFaces = builder.GetNumFaces();
    m_faceType = builder.GetFaceType();
    m_weightsPerVertex = 0;
    m_flags |= gfxPieceBoundsDirty;
    // A builder with no faces or vertices leaves a valid empty piece.
    if (m_numFaces <= 0 || !builder.GetVertices())
        return 0;
    const uint32_t count = uint32_t(builder.GetNumVertices());
    const effVertexDecl layout(builder.GetFVF());
    gfxVertexBuffer scratch;
    if (scratch.Create(layout, count, kScratchFlags, nullptr) < 0 ||
        scratch.SetData(builder.GetVertices(), count, uint32_t(builder.GetVertexSize())) < 0)
        return -1;
    if (builder.IsIndexed() && builder.GetIndices()) {
        if (m_index.Create(uint32_t(builder.GetNumIndices()), kManagedFlags, nullptr) < 0 ||
            m_index.SetData(builder.GetIndices(), uint32_t(builder.GetNumIndices())) < 0)
            return -1;
    }
    const effDeviceEffect* device = m_effect.IsValid() ? m_effect.GetImpl()->GetDeviceEffect() : nullptr;
    // Without a device effect the piece keeps the builder's own layout.
    const effVertexDecl declaration = device ? device->GetRequiredDeclaration() : layout;
    if (m_streams[0].Create(declaration, count, kManagedFlags, nullptr) < 0)
        return -1;
    return m_streams[0].CopyWithSemantics(scratch, 0, nullptr, 0);
}

// Handles two faults differently. Too many faces is a warning and the count is cut to what the
// buffers hold: 10 indices as a triangle list turn 5 faces into 3. An index past the last vertex
// cannot be repaired, so it returns false.
bool gfxGeometryPiece::ValidateGeometry()
{
    const uint32_t vertices = m_streams[0].GetCount();
    const uint32_t entries = m_index.IsValid() ? m_index.GetCount() : vertices;
    // Limited to the largest int, so that a huge count does not turn negative in the cast.
    const int capacity = PrimitiveCapacity(m_faceType, int(std::min<uint32_t>(entries, 0x7FFFFFFF)));
    if (m_numFaces < 0 || m_numFaces > capacity) {
        COR_REPORT(kSource, corLevelWarning, "Piece draws %d faces, its buffers hold %d", m_numFaces, capacity);
        m_numFaces = std::clamp(m_numFaces, 0, capacity);
    }
    if (!m_index.IsValid() || m_index.GetCount() == 0)
        return true;
    const uint16_t* indices = m_index->Lock(0, m_index.GetCount(), D3DLOCK_READONLY);
    if (!indices)
        return true;
    bool ok = true;
    for (uint32_t i = 0; i < m_index.GetCount() && ok; ++i) {
        if (indices[i] >= vertices) {
            COR_REPORT(kSource, corLevelError, "Index %u names no vertex of %u unserializing gfxGeometryPiece",
                       unsigned(indices[i]), unsigned(vertices));
            ok = false;
        }
    }
    m_index->Unlock();
    if (!ok)
        m_flags |= gfxPieceNotPickable;
    return ok;
}

// Returns null without locking for a missing or empty slice. The caller must call Unlock exactly
// when the result is not null.
uint8_t* gfxGeometryPiece::LockRead(gfxVertexBufferImpl* slice)
{
    if (!slice || slice->GetCount() == 0)
        return nullptr;
    return slice->Lock(0, slice->GetCount(), D3DLOCK_READONLY);
}

int gfxGeometryPiece::MergeStreams(gfxVertexBufferImpl* first, gfxVertexBufferImpl* second, uint32_t flags,
                                   gfxVertexBuffer& out)
{
    // Starts from the second layout, moved to stream 0 so that all elements share one buffer, and
    // merges the first layout into it. The vertex count comes from the first stream, so both are
    // expected to hold the same number.
    effVertexDecl declaration = second->GetDeclaration();
    declaration.SetStream(0);
    declaration.Merge(first->GetDeclaration());
    out.Clear();
    if (out.Create(declaration, first->GetCount(), flags, nullptr) < 0)
        return -1;
    int result = out->CopyWithSemantics(0, first, nullptr, 0);
    // Results are joined with OR: a negative value has its sign bit set, so -1 | 0 stays negative
    // and one failure is enough. The reading and writing methods below use the same scheme.
    result |= out->CopyWithSemantics(0, second, nullptr, 0);
    return result < 0 ? -1 : 0;
}

// Widens stream 0 by the elements the effect requires and neither stream has. With position and
// normal present and a tangent required, just the tangent is added. A missing effect or stream
// counts as success and changes nothing.
int gfxGeometryPiece::AddMissingVBElements(const effEffect& effect)
{
    const effDeviceEffect* device = effect.IsValid() ? effect.GetImpl()->GetDeviceEffect() : nullptr;
    if (!device) {
        COR_REPORT(kSource, corLevelWarning, "Ignoring AddMissingVBElements() because effect is uninitialized");
        return 0;
    }
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return 0;
    effVertexDecl missing = device->GetRequiredDeclaration();
    // Moved to stream 0 before subtracting, since that is where the new elements will live.
    missing.SetStream(0);
    missing.Subtract(stream->GetDeclaration());
    if (m_streams[1].IsValid())
        missing.Subtract(m_streams[1]->GetDeclaration());
    if (missing.GetElementCount() == 0)
        return 0;
    effVertexDecl merged = stream->GetDeclaration();
    merged.Merge(missing);
    gfxVertexBuffer replacement;
    if (replacement.Create(merged, stream->GetCount(), kManagedFlags, nullptr) < 0) {
        COR_REPORT(kSource, corLevelError, "Error Allocating Vertex buffer!");
        return -1;
    }
    replacement->CopyWithSemantics(0, stream, nullptr, 0);
    bool frame = false;
    for (int i = 0; i < missing.GetElementCount(); ++i) {
        const int usage = missing.GetElements()[i].Usage;
        frame |= usage == D3DDECLUSAGE_TANGENT || usage == D3DDECLUSAGE_BINORMAL;
    }
    // Tangents and binormals can be derived from the existing geometry. That takes whole
    // triangles, hence the indices; with none, null and a count of 0 are passed.
    if (frame) {
        const uint16_t* indices = m_index.IsValid() ? m_index->Lock(0, m_index.GetCount(), D3DLOCK_READONLY) : nullptr;
        replacement->ComputeTangentFrame(indices, indices ? m_index.GetCount() : 0);
        if (indices)
            m_index->Unlock();
    }
    // Swapped in after it has been filled, so a failed creation above leaves the old stream in
    // place.
    m_streams[0] = replacement;
    m_flags |= gfxPieceBoundsDirty;
    return 0;
}

// ---- bounds and transforms ----

const phyBoundingBox& gfxGeometryPiece::GetBounds()
{
    if (m_flags & gfxPieceBoundsDirty)
        UpdateBounds();
    return m_bounds;
}

// Takes the box as given and clears the dirty flag, so the vertices are not consulted until
// something marks the bounds stale again.
void gfxGeometryPiece::SetBounds(const phyBoundingBox& box)
{
    m_bounds = box;
    m_flags &= ~gfxPieceBoundsDirty;
}

void gfxGeometryPiece::UpdateBounds()
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    // With no stream the present box is kept and merely counts as up to date.
    if (!stream) {
        m_flags &= ~gfxPieceBoundsDirty;
        return;
    }
    const gfxVertexBufferRecord* record = stream->GetRecord();
    // The sign is tested first, so that negative flags are not read as a set of bits.
    const bool writeOnly = record && record->flags >= 0 && (uint32_t(record->flags) & gfxBufferWriteOnly);
    if (writeOnly && !(m_flags & gfxPiecePickTreeDisabled)) {
        COR_REPORT(kSource, corLevelWarning,
                   "Disabling pick tree on geometry because its vertex buffer was created as WRITEONLY");
        m_flags |= gfxPiecePickTreeDisabled;
    }
    m_bounds.Clear();
    // A vertex smaller than a position holds none: a position read at the
    // start of each would run past the last vertex.
    if (stream->GetCount() == 0 || stream->GetStride() < sizeof(matVector3)) {
        m_flags &= ~gfxPieceBoundsDirty;
        return;
    }
    // Direct3D does not accept a read-only lock on a write-only buffer, so that flag is left out
    // for one.
    const uint8_t* data = stream->Lock(0, stream->GetCount(), writeOnly ? 0 : D3DLOCK_READONLY);
    // Returning with the dirty flag still set makes the next GetBounds try again.
    if (!data)
        return;
    m_bounds.FromPoints(data, int(stream->GetStride()), int(stream->GetCount()));
    stream->Unlock();
    BuildPickTree();
    m_flags &= ~gfxPieceBoundsDirty;
}

void gfxGeometryPiece::SetSkeleton(phySkeleton* skeleton)
{
    m_skeleton = skeleton;
    // The value -1 marks the binding as stale, so the next GetTransform looks the bone up again.
    m_boundRevision = -1;
}

void gfxGeometryPiece::SetBoneId(utlStringId bone)
{
    m_boneId = bone;
    m_boundRevision = -1;
}

void gfxGeometryPiece::BindToBone()
{
    if (!m_skeleton)
        return;
    const int bone = m_skeleton->FindBoneIndex(m_boneId);
    if (bone >= 0) {
        m_skeleton->UpdateBoneTransforms();
        // Points into the skeleton instead of copying, so the piece follows the bone as it moves.
        m_transform = &m_skeleton->GetBone(bone).m_world;
    } else {
        COR_REPORT(kSource, corLevelError, "Bone (%s) for piece not found in skeleton", TextOf(m_boneId));
        // An unknown bone falls back to the root so that the piece still has a place. The revision
        // is stored in this case too, which keeps the error from repeating until the skeleton
        // changes.
        m_transform = &m_skeleton->GetRootTransform();
    }
    // Read after UpdateBoneTransforms, so a change made by that call counts as already seen.
    m_boundRevision = m_skeleton->GetChangeCounter();
}

// Rebinds when the skeleton's counter has moved since the last binding. The result can be null for
// a piece without a transform, which callers treat as identity.
matTransform* gfxGeometryPiece::GetTransform()
{
    if (m_boneId.IsValid() && m_skeleton && m_skeleton->GetChangeCounter() != m_boundRevision)
        BindToBone();
    return m_transform;
}

// Either array may be null; one that is given needs three floats per vertex. If the layout has no
// matching float element, that array is left untouched. Without a transform the values come out in
// the piece's own space.
int gfxGeometryPiece::GetWorldVertices(float* positions, float* normals)
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream || stream->GetCount() == 0)
        return 0;
    matTransform* t = GetTransform();
    const uint8_t* data = LockRead(stream);
    if (!data)
        return -1;
    const effVertexDecl& layout = stream->GetDeclaration();
    const uint32_t stride = stream->GetStride();
    const int position = ElementOffset(layout, stride, D3DDECLUSAGE_POSITION);
    const int normal = ElementOffset(layout, stride, D3DDECLUSAGE_NORMAL);
    for (uint32_t i = 0; i < stream->GetCount(); ++i) {
        const uint8_t* v = data + size_t(i) * stride;
        if (positions && position >= 0) {
            matVector3 p;
            std::memcpy(&p, v + position, sizeof p);
            if (t)
                p = t->TransformPoint(p);
            std::memcpy(positions + size_t(i) * 3, &p, sizeof p);
        }
        if (normals && normal >= 0) {
            matVector3 n;
            std::memcpy(&n, v + normal, sizeof n);
            // Normals are directions, so they are rotated but not moved.
            if (t)
                n = t->RotateVector(n);
            std::memcpy(normals + size_t(i) * 3, &n, sizeof n);
        }
    }
    stream->Unlock();
    return 0;
}

void gfxGeometryPiece::ReleaseDeviceData()
{
    ReleaseGeometry();
    m_effect.Release();
    m_swappableId = 0;
}

// ---- stored form ----

int gfxGeometryPiece::SerializeUserData(stoChunkWriter& writer) const
{
    int result = writer.BeginChunk(kUserDataTag, 1);
    const uint32_t count = uint32_t(m_userData.size());
    result |= writer.WriteUint32(&count);
    for (const auto& pair : m_userData) {
        result |= WriteName(writer, pair.first);
        result |= WriteName(writer, pair.second);
    }
    result |= writer.EndChunk();
    return result;
}

int gfxGeometryPiece::UnserializeUserData(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    // Leaving early is harmless to the caller's position, because the scope steps over the rest of
    // the chunk. That is why Unserialize can ignore a failure here.
    if (!scope.Succeeded() || scope.GetTag() != kUserDataTag || scope.GetVersion() != 1)
        return -1;
    uint32_t count = 0;
    if (reader.ReadUint32(&count) < 0)
        return -1;
    // A pair takes two zero bytes at least, or two quoted names and blanks.
    const int64_t least = reader.GetMode() == stoChunkBinary ? 2 : 6;
    // Rejects an absurd count before the loop starts. In binary form 1000 pairs need at least 2000
    // bytes. The product is taken in 64 bits so that it cannot wrap.
    if (int64_t(count) * least > reader.GetBytesLeft())
        return -1;
    // Binary strings are read up to their zero byte wherever it is: a name
    // that ends past this chunk took a sibling's bytes.
    const int64_t end = reader.Tell() + reader.GetBytesLeft();
    // Filled aside and moved in at the end, so a bad chunk never leaves half a list behind.
    UserData data;
    for (uint32_t i = 0; i < count; ++i) {
        std::pair<utlStringId, utlStringId> pair;
        if (ReadName(reader, pair.first) < 0 || ReadName(reader, pair.second) < 0 || reader.Tell() > end)
            return -1;
        data.push_back(pair);
    }
    m_userData = std::move(data);
    return 0;
}

// The order of the writes is the format: Unserialize reads the same fields in the same sequence,
// so a change here needs a new version and a matching branch there.
int gfxGeometryPiece::Serialize(stoChunkWriter& writer)
{
    int result = writer.BeginChunk(kTag, kVersion);
    const uint8_t pickDisabled = (m_flags & gfxPiecePickTreeDisabled) ? 1 : 0;
    result |= writer.WriteByte(&pickDisabled);
    result |= m_effect.Serialize(writer);
    if (m_index.IsValid())
        result |= m_index->Serialize(writer);
    if (m_streams[0].IsValid()) {
        // The current format holds a single vertex chunk, so two streams are merged into a
        // temporary buffer. The piece itself keeps both.
        if (m_streams[1].IsValid()) {
            gfxVertexBuffer both;
            if (MergeStreams(m_streams[0].Get(), m_streams[1].Get(), kScratchFlags, both) < 0)
                result = -1;
            else
                result |= both->Serialize(writer);
        } else {
            result |= m_streams[0]->Serialize(writer);
        }
    }
    // Goes through GetBounds so that a stale box is computed before it is stored.
    result |= GetBounds().Serialize(writer);
    result |= WriteName(writer, m_boneId);
    result |= writer.WriteUint32(&m_visibilityMode);
    result |= writer.WriteInt32(&m_swappableId);
    result |= WriteName(writer, m_labels[0]);
    result |= WriteName(writer, m_labels[1]);
    result |= SerializeUserData(writer);
    result |= writer.WriteInt32(&m_numFaces);
    const uint32_t faceType = uint32_t(m_faceType);
    result |= writer.WriteUint32(&faceType);
    result |= writer.WriteInt32(&m_weightsPerVertex);
    result |= writer.WriteInt32(&m_directionSet);
    const uint32_t directions = uint32_t(m_directional.size());
    result |= writer.WriteUint32(&directions);
    for (gfxIndexBuffer& d : m_directional) {
        if (d.IsValid())
            result |= d->Serialize(writer);
        else
            result = -1;
    }
    result |= writer.EndChunk();
    return result < 0 ? -1 : result;
}

// Tells whether an optional chunk comes next, without consuming it. In binary form the next bytes
// may be a plain number instead of a chunk header, so the first four are compared before
// PeekChunkTag is asked.
bool gfxGeometryPiece::NextChunkIs(stoChunkReader& reader, uint32_t tag)
{
    if (reader.GetMode() == stoChunkBinary) {
        // A header leads with its tag: other bytes are not this chunk.
        const int64_t at = reader.Tell();
        uint32_t lead = 0;
        // Seeking back belongs to the test: the position must be restored before the tag is
        // compared, so that a mismatch leaves the reader where it was.
        if (reader.GetBytesLeft() < 16 || reader.ReadUint32(&lead) < 0 || reader.Seek(at) < 0 || lead != tag)
            return false;
    }
    return reader.PeekChunkTag() == tag;
}

int gfxGeometryPiece::ReadVertexStreams(stoChunkReader& reader, uint32_t version)
{
    if (version >= 10) {
        // A piece stored without vertices has no 'VERT' chunk.
        if (reader.PeekChunkTag() != kVertexTag)
            return 0;
        return m_streams[0].Unserialize(reader) < 0 ? -1 : 0;
    }
    // Versions 8 and 9 store a stream count first. Two streams are merged into one; any other
    // count is read as a single stream.
    int32_t streams = 0;
    if (reader.ReadInt32(&streams) < 0)
        return -1;
    if (streams != 2)
        return m_streams[0].Unserialize(reader) < 0 ? -1 : 0;
    gfxVertexBuffer first, second;
    if (first.Unserialize(reader) < 0 || second.Unserialize(reader) < 0 ||
        MergeStreams(first.Get(), second.Get(), kManagedFlags, m_streams[0]) < 0)
        return -1;
    // Each stream fits the stored form; the one layout they merge into may
    // not, and the piece would write what no reader takes back.
    const effVertexDecl& merged = m_streams[0]->GetDeclaration();
    if (!FitsStoredForm(merged)) {
        COR_REPORT(kSource, corLevelError,
                   "Vertex streams merge into %d elements of %u bytes, past a stored layout, unserializing "
                   "gfxGeometryPiece",
                   merged.GetElementCount(), unsigned(merged.GetVertexSize()));
        // Dropped so that the piece does not keep a layout it could not store again.
        m_streams[0].Clear();
        return -1;
    }
    return 0;
}

// Reads versions 8 up to the current one. The pick byte exists from 9, the stream count is gone
// from 10, directional buffers come with 11 and the direction set with 12. Broken chunks for
// effect, indices or vertices end the read at once, while errors in plain fields are collected.
// After a -1 the piece may be partly overwritten.
int gfxGeometryPiece::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing gfxGeometryPiece");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version < 8 || version > kVersion) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing gfxGeometryPiece");
        return -1;
    }
    const bool keepPickFlags = (m_flags & (gfxPiecePickTreeDisabled | gfxPieceNotPickable)) != 0;
    int result = 0;
    if (version >= 9) {
        uint8_t pickDisabled = 0;
        // Read even when the flags are kept, so that the reader stays in step.
        result |= reader.ReadByte(&pickDisabled);
        if (!keepPickFlags) {
            if (pickDisabled)
                m_flags |= gfxPiecePickTreeDisabled;
            else
                m_flags &= ~gfxPiecePickTreeDisabled;
        }
    }
    if (m_effect.Unserialize(reader) < 0)
        return -1;
    if (version <= 9)
        m_flags |= gfxPieceRefreshPending;
    m_index.Clear();
    // A piece stored without indices has no 'INDX' chunk (before version 10
    // the stream count follows).
    if (NextChunkIs(reader, kIndexTag) && m_index.Unserialize(reader) < 0)
        return -1;
    m_streams[0].Clear();
    m_streams[1].Clear();
    if (ReadVertexStreams(reader, version) < 0)
        return -1;
    // Must come before the bounds are read: it can mark them dirty, and the stored box then
    // decides whether that mark stays.
    AddMissingVBElements(m_effect);
    result |= m_bounds.Unserialize(reader);
    // An empty stored box is computed from the vertices at the next GetBounds.
    if (m_bounds.IsEmpty())
        m_flags |= gfxPieceBoundsDirty;
    else
        m_flags &= ~gfxPieceBoundsDirty;
    result |= ReadName(reader, m_boneId);
    m_boundRevision = -1;
    result |= reader.ReadUint32(&m_visibilityMode);
    result |= reader.ReadInt32(&m_swappableId);
    result |= ReadName(reader, m_labels[0]);
    result |= ReadName(reader, m_labels[1]);
    UnserializeUserData(reader); // a damaged 'USDA' keeps the data as it was
    result |= reader.ReadInt32(&m_numFaces);
    // Starts from the present value, so a failed read does not leave it undefined.
    uint32_t faceType = uint32_t(m_faceType);
    result |= reader.ReadUint32(&faceType);
    m_faceType = int32_t(faceType);
    result |= reader.ReadInt32(&m_weightsPerVertex);
    if (version >= 12)
        result |= reader.ReadInt32(&m_directionSet);
    m_directional.clear();
    if (version >= 11) {
        uint32_t directions = 0;
        result |= reader.ReadUint32(&directions);
        // Appended as read: a count beyond the chunk ends at the first failure.
        for (uint32_t i = 0; i < directions && result >= 0; ++i) {
            gfxIndexBuffer d;
            if (d.Unserialize(reader) < 0)
                result = -1;
            else
                m_directional.push_back(d);
        }
    }
    if (reader.HasFailed())
        result = -1;
    // Needs the buffers, face count and face type, so it waits until all of them have been read.
    if (!ValidateGeometry())
        result = -1;
    // Built now because a stored box leaves the bounds up to date, so UpdateBounds would not build
    // it. The result is not used: lines, points and pieces with the tree disabled still load.
    BuildPickTree();
    return result < 0 ? -1 : 0;
}

// ---- picking ----

bool& gfxGeometryPiece::PickTreeSwitch()
{
    // One switch shared by all pieces. Setting it to false through the reference makes
    // IntersectTriangles walk the triangles instead of using the trees.
    static bool on = true;
    return on;
}

// Replaces the tree instead of emptying it, because a clone may still be using the old one.
void gfxGeometryPiece::NewPickTree() { m_pickTree = new gfxKDTriangleTree(); }

// Returns 0 when the tree can be used and -1 when the caller has to do without it. Calling it
// again for the same buffers costs one comparison, so IntersectTriangles can do so for every ray.
int gfxGeometryPiece::BuildPickTree()
{
    if (m_flags & gfxPiecePickTreeDisabled)
        return -1;
    // Lines and points have nothing to pick.
    if (!IsTriangleType(m_faceType))
        return -1;
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    gfxIndexBufferImpl* indices = m_index.Get();
    if (m_pickTree->IsBuiltFor(stream, indices))
        return 0;
    // Built for other buffers (a clone's): this piece gets a tree of its own.
    if (m_pickTree->GetRoot())
        NewPickTree();
    m_pickTree->Build(stream, indices, m_faceType);
    if (!m_pickTree->GetRoot()) {
        // A build that yields no root is not tried again for each ray; picking then goes straight
        // to the triangle walk.
        m_flags |= gfxPiecePickTreeDisabled;
        return -1;
    }
    return 0;
}

// Cheap rejection before any triangle is tested. An origin inside the sphere always passes, since
// the triangles may lie on any side of it.
bool gfxGeometryPiece::RayReachesSphere(const gfxPickRecord& query)
{
    const phyBoundingBox& bounds = GetBounds();
    matTransform identity;
    matTransform* t = GetTransform();
    if (!t)
        t = &identity;
    if (bounds.SphereContainsPoint(*t, query.origin))
        return true;
    const float length = query.direction.Magnitude();
    float distance = 0.0f;
    // Written as a negated comparison so that a NaN length is refused along with zero, before the
    // division.
    if (!(length > 0.0f) ||
        !bounds.IntersectRaySphere(query.direction * (1.0f / length), query.origin, *t, &distance))
        return false;
    // The sphere answers in world units, the query counts in lengths of its direction. With a
    // direction of length 2, a sphere 10 units away lies at 5 and is passed over if a hit at 4 is
    // already known.
    return !(query.flags & gfxPickNearer) || distance / length <= query.distance;
}

// Tests the piece as sphere, box, both or triangles. On a hit, query.distance is a multiple of
// query.direction, whatever its length. With gfxPickNearer set, sphere and box hits count only if
// they are closer than the distance already in the query.
bool gfxGeometryPiece::IntersectRay(int kind, gfxPickRecord& query)
{
    if (m_flags & gfxPieceNotPickable)
        return false;
    const phyBoundingBox& bounds = GetBounds();
    matTransform identity;
    matTransform* t = GetTransform();
    if (!t)
        t = &identity;
    const bool nearer = (query.flags & gfxPickNearer) != 0;
    const float length = query.direction.Magnitude();
    // The sphere test takes a unit direction and answers world lengths.
    auto sphere = [&](float& distance) {
        if (!(length > 0.0f) || !bounds.IntersectRaySphere(query.direction * (1.0f / length), query.origin, *t,
                                                          &distance))
            return false;
        distance /= length;
        return true;
    };
    auto record = [&](float distance) {
        if (nearer && !(distance < query.distance))
            return false;
        query.distance = distance;
        query.hitPiece = this;
        if (query.flags & gfxPickHitPoint)
            query.hitPoint = query.origin + query.direction * distance;
        return true;
    };
    float distance = 0.0f;
    switch (kind) {
    case gfxRaySphere:
        // The order matters: record writes into the query, so it runs after the shape test has
        // succeeded.
        return sphere(distance) && record(distance);
    case gfxRayBox:
        return bounds.IntersectRay(*t, query.origin, query.direction, &distance) && record(distance);
    case gfxRaySphereBox: {
        float boxDistance = 0.0f;
        // The box only confirms the hit; the distance recorded is the sphere's.
        return sphere(distance) && bounds.IntersectRay(*t, query.origin, query.direction, &boxDistance) &&
               record(distance);
    }
    case gfxRayTriangles:
        break;
    default:
        COR_REPORT(kSource, corLevelError, "Unimplemented code reached");
        return false;
    }
    if (!IsTriangleType(m_faceType) || !RayReachesSphere(query))
        return false;
    // Into the piece's space: unit direction, the limit in its lengths.
    gfxPickRecord local = query;
    local.origin = t->InverseTransformPoint(query.origin);
    matVector3 direction = t->InverseTransformVector(query.direction);
    // Length of the world direction once it is in the piece's space, used to convert distances
    // both ways. For a piece scaled by 2 and a unit direction it is 0.5: a limit of 10 becomes 5,
    // and a local hit at 3 goes back as 3 / 0.5 = 6.
    const float scale = direction.Magnitude();
    if (!(scale > 0.0f))
        return false;
    local.direction = direction * (1.0f / scale);
    if (nearer)
        local.distance = query.distance * scale;
    // Works on the copy, so a miss leaves the caller's query untouched.
    if (!IntersectTriangles(kind, local, nullptr))
        return false;
    query.distance = local.distance / scale;
    if (query.flags & gfxPickHitPoint)
        query.hitPoint = t->TransformPoint(local.origin + local.direction * local.distance);
    if (query.flags & (gfxPickNearer | gfxPickHitPoint | gfxPickHitNormal)) {
        // The normal comes back in the piece's space and is rotated into the world, then brought
        // to unit length.
        matVector3 n = t->RotateVector(local.hitNormal);
        query.hitNormal = n.Normalize();
    }
    query.triangle = local.triangle;
    query.u = local.u;
    query.v = local.v;
    std::copy(local.extra, local.extra + 3, query.extra);
    query.hitPiece = this;
    return true;
}

// Tests a ray already in the piece's space. A caller may pass other vertices to be used with the
// piece's own indices; the tree is then skipped, because it was built for the piece's own stream.
bool gfxGeometryPiece::IntersectTriangles(int kind, gfxPickRecord& local, gfxVertexBufferImpl* override)
{
    (void)kind;
    if (m_flags & gfxPieceNotPickable)
        return false;
    if (!override && PickTreeSwitch() && !(m_flags & gfxPiecePickTreeDisabled) && BuildPickTree() == 0)
        return m_pickTree->IntersectRay(local);
    gfxVertexBufferImpl* stream = override ? override : m_streams[0].Get();
    if (!stream)
        return false;
    const int position = ElementOffset(stream->GetDeclaration(), stream->GetStride(), D3DDECLUSAGE_POSITION);
    if (position < 0)
        return false;
    const uint8_t* vertices = LockRead(stream);
    if (!vertices)
        return false;
    const uint16_t* indices = nullptr;
    if (m_index.IsValid()) {
        indices = m_index.GetCount() ? m_index->Lock(0, m_index.GetCount(), D3DLOCK_READONLY) : nullptr;
        // An index buffer that is empty or cannot be locked means no hit, and the vertex lock
        // taken above must be given back first.
        if (!indices) {
            stream->Unlock();
            return false;
        }
    }
    // Without a limit from the caller, the search starts at the largest float and switches to
    // nearest mode, so that the closest triangle is kept and not just the last one tested.
    if (!(local.flags & gfxPickNearer)) {
        local.distance = FLT_MAX;
        local.flags |= gfxPickNearer;
    }
    // Never more triangles than the buffers hold.
    const uint32_t entries = indices ? m_index.GetCount() : stream->GetCount();
    const uint32_t faces = std::min<uint32_t>(uint32_t(std::max(0, m_numFaces)), gfxTriangleCount(m_faceType, entries));
    // Shifted by the position's offset, so that stepping by the stride lands on the position of
    // each vertex.
    TrianglePickHelper helper(vertices + position, int(stream->GetStride()), indices, m_faceType);
    bool hit = false;
    for (uint32_t n = 0; n < faces; ++n)
        hit |= helper.TestAtom(local, n);
    if (indices)
        m_index->Unlock();
    stream->Unlock();
    return hit;
}
