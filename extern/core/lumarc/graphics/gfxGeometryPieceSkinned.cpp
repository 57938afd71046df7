/*
 * Draws, measures and picks geometry whose vertices follow the bones of a skeleton. A palette of
 * bone names is resolved to pointers to the bones' skin matrices, and a stream's blend indices
 * select entries of that palette. RefreshDeformation chooses between a shader that blends the
 * vertices and SkinVertices, which blends them on the processor into an output stream without skin
 * elements. Submit binds, decides and refreshes the matrices, and Render relies on that having
 * happened. Bounds, directional ordering, world vertices and picks use SkinVertices whichever way
 * the piece is drawn. Scratch memory and the last picked pose are shared by all skinned pieces.
 */
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matD3DX.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr const char* kSource = "gfxGeometryPieceSkinned";
// Output stream: dynamic and write-only (the effect's flag byte would add
// software processing; no engine effect sets it).
constexpr uint32_t kOutputFlags = gfxBufferDynamic | gfxBufferWriteOnly;
// Position-and-normal scratch buffers of bounds and picks.
constexpr uint32_t kScratchFlags = gfxBufferDynamic | gfxBufferSystemMemory;
// Blending stops once what is left of the weight is this small, and a
// first weight this large uses its bone alone.
constexpr float kRemainderDone = 0.0001f;
constexpr float kSingleBone = 0.9999f;

// Process-wide state of every skinned piece (main thread only).
struct SkinShared {
    std::vector<uint8_t> scratch;        // dynamic destinations are skinned here first
    std::vector<D3DXMATRIX> palette;     // the matrices handed to the effect
    gfxVertexBuffer pickBuffer;          // positions of the last picked pose
    std::vector<matMatrix4x4> pickPose;  // the matrices it was skinned with
    // Key of the pick cache: null means that pickBuffer and pickPose describe no usable pose,
    // whatever they still contain.
    const gfxGeometryPieceSkinned* pickPiece = nullptr;
};

SkinShared& Shared()
{
    static SkinShared shared;
    return shared;
}

// Gives null instead of throwing when memory runs out, so the code that uses the registered
// creator has to test the result.
gfxGeometryPiece* CreateSkinnedPiece() { return new (std::nothrow) gfxGeometryPieceSkinned(); }

// One weighted bone of a vertex's blend. The matrix is borrowed from the caller's table and is
// read only while that vertex is being skinned.
struct Term {
    float weight;
    const matMatrix4x4* m; // null: identity
};

// Adds to out rather than setting it, so out must start at zero. Points are row vectors with the
// translation in row 3, and the translation is weighted too: a weight of 0.25 on a bone moved 8
// units along x adds 2. The weights of a vertex must therefore sum to about 1, or it is pulled
// towards the origin.
inline void AddPoint(float* out, const float* p, const Term& t)
{
    if (!t.m) {
        out[0] += t.weight * p[0];
        out[1] += t.weight * p[1];
        out[2] += t.weight * p[2];
        return;
    }
    const matMatrix4x4& m = *t.m;
    for (int c = 0; c < 3; ++c)
        out[c] += t.weight * (p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c]);
}

// Same sum as AddPoint without row 3, because moving a bone must not turn a normal or tangent.
inline void AddDirection(float* out, const float* v, const Term& t)
{
    if (!t.m) {
        out[0] += t.weight * v[0];
        out[1] += t.weight * v[1];
        out[2] += t.weight * v[2];
        return;
    }
    const matMatrix4x4& m = *t.m;
    for (int c = 0; c < 3; ++c)
        out[c] += t.weight * (v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c]);
}

// Element pairs a skinning pass moves: directions blended, attributes copied.
struct Channel {
    // Both offsets are in bytes from the start of a vertex, from in the source layout and to in
    // the destination layout.
    int from;
    int to;
    int bytes;
};

bool IsFloat3(const D3DVERTEXELEMENT9& e) { return e.Type == D3DDECLTYPE_FLOAT3; }

// A position blended as three floats: a type holding three inside the vertex.
bool HoldsThreeFloats(const D3DVERTEXELEMENT9& e, uint32_t stride)
{
    return (e.Type == D3DDECLTYPE_FLOAT3 || e.Type == D3DDECLTYPE_FLOAT4) && uint32_t(e.Offset) + 12 <= stride;
}

// Relies on the D3D9 numbering, where FLOAT1 to FLOAT4 are the first four declaration types, 0 to
// 3.
bool IsFloats(BYTE type) { return type <= D3DDECLTYPE_FLOAT4; }
bool IsFourBytes(BYTE type) { return type == D3DDECLTYPE_D3DCOLOR || type == D3DDECLTYPE_UBYTE4; }

// `first` with `second`'s elements moved to stream 1.
void Combine(const effVertexDecl& first, const effVertexDecl& second, effVertexDecl& out)
{
    // out is overwritten before second is read, so the two must be different objects.
    out = first;
    second.CopyTo(out, 1, -1);
}

} // namespace

// ---- life ----

gfxGeometryPieceSkinned::gfxGeometryPieceSkinned()
{
    // A new piece counts as processor skinned until RefreshDeformation has looked at its effect
    // and palette.
    m_flags |= gfxPieceSkinned | gfxPieceSoftwareSkinned;
}

// Only the combined declaration and the bone names are taken from other here. Its bone pointers,
// matrix pointers and output stream are not, so the copy has to bind and build its own.
gfxGeometryPieceSkinned::gfxGeometryPieceSkinned(const gfxGeometryPieceSkinned& other)
    : gfxGeometryPiece(other), m_combined(other.m_combined), m_palette(other.m_palette)
{
    m_flags |= gfxPieceSkinned | gfxPieceSoftwareSkinned;
}

// The pick cache is dropped even if another piece filled it. The cache recognises its piece by
// address, and a later piece could be allocated at this one's address and be taken for it. Another
// owner merely skins again at its next pick.
gfxGeometryPieceSkinned::~gfxGeometryPieceSkinned()
{
    SkinShared& shared = Shared();
    shared.pickBuffer.Clear();
    shared.pickPose.clear();
    shared.pickPiece = nullptr;
}

// Returns a reference so that callers can switch it. A piece sees a new value only when
// RefreshDeformation runs with gfxPieceRefreshPending set; switching it does not mark pieces by
// itself.
bool& gfxGeometryPieceSkinned::ForceSoftwareSkinning()
{
    static bool on = false;
    return on;
}

void gfxGeometryPieceSkinned::RegisterCreators() { RegisterCreator(kTag, &CreateSkinnedPiece); }

void gfxGeometryPieceSkinned::SetBonePalette(const std::vector<utlStringId>& names)
{
    m_palette = names;
    // The bound pointers still match the old names. A revision of -1 differs from the skeleton's
    // counter, so the next BindToBone resolves the new names.
    m_boundRevision = -1;
    m_flags |= gfxPieceBoundsDirty;
}

// ---- binding ----

void gfxGeometryPieceSkinned::BindToBone()
{
    // Names are looked up again only when the skeleton's change counter has moved or the palette
    // has reset the revision, which makes this cheap enough to call before each use. Without a
    // skeleton the arrays stay as they are.
    if (!m_skeleton || m_boundRevision == m_skeleton->GetChangeCounter())
        return;
    // Both arrays run parallel to m_palette, because blend indices in the vertices are positions
    // in it. An entry that finds no bone must stay as a null and may not be dropped, or all later
    // indices would shift.
    m_bones.assign(m_palette.size(), nullptr);
    m_skinMatrices.assign(m_palette.size(), nullptr);
    for (size_t i = 0; i < m_palette.size(); ++i) {
        int bone = m_skeleton->FindBoneIndex(m_palette[i]);
        if (bone < 0) {
            COR_REPORT(kSource, corLevelError, "Bone (%s) for skin not found in skeleton",
                       m_palette[i].IsValid() ? m_palette[i].GetString() : "");
            // An unknown name follows bone 0, so its vertices still move with the skeleton.
            bone = 0;
        }
        // A skeleton without bones leaves the entry unbound (identity).
        if (bone < m_skeleton->GetNumBones()) {
            m_bones[i] = &m_skeleton->GetBone(bone);
            // Keeps the address of the bone's matrix, not its value. RefreshSkinMatrices can then
            // update the bones in place without touching this table.
            m_skinMatrices[i] = &m_bones[i]->GetSkinMatrix();
        }
    }
    m_boundRevision = m_skeleton->GetChangeCounter();
}

void gfxGeometryPieceSkinned::RefreshSkinMatrices()
{
    if (!m_skeleton)
        return;
    // The order matters: binding supplies the bones, the skeleton then brings their transforms up
    // to date, and only after that can each skin matrix be derived from its bone's current
    // transform.
    BindToBone();
    m_skeleton->UpdateBoneTransforms();
    for (phyBone* bone : m_bones)
        if (bone)
            bone->UpdateSkinMatrix();
}

// ---- the hardware or processor decision ----

void gfxGeometryPieceSkinned::RebuildCombined(const effVertexDecl& first)
{
    if (m_streams[1].IsValid())
        Combine(first, m_streams[1]->GetDeclaration(), m_combined);
    else
        m_combined = first;
}

void gfxGeometryPieceSkinned::EnableSoftwareSkinning()
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (stream) {
        // Works on a copy of the declaration, since the source stream keeps its weights and
        // indices; SkinVertices still reads them from there.
        effVertexDecl rigid = stream->GetDeclaration();
        rigid.RemoveSkinElements();
        gfxVertexBufferImpl* out = m_output.Get();
        // An output that is large enough and has the same elements is kept. With room for 500
        // vertices it serves a stream of 300, while a stream of 501 needs a new one.
        if (!out || out->GetCount() < stream->GetCount() || !out->GetDeclaration().SameElements(rigid)) {
            m_output.Clear();
            m_output.Create(rigid, stream->GetCount(), kOutputFlags, nullptr);
        }
        if (m_streams[1].IsValid())
            RebuildCombined(rigid);
    }
    // The device twin is not drawn in this mode, so the reference to it is given up.
    m_deviceSkinFor.Clear();
    m_flags |= gfxPieceSoftwareSkinned;
}

void gfxGeometryPieceSkinned::DisableSoftwareSkinning()
{
    m_output.Clear();
    // The shader needs the weights and indices, so the combined declaration goes back to the full
    // layout of stream 0 instead of the rigid one.
    if (m_streams[0].IsValid() && m_streams[1].IsValid())
        RebuildCombined(m_streams[0]->GetDeclaration());
    m_flags &= ~gfxPieceSoftwareSkinned;
}

void gfxGeometryPieceSkinned::RefreshDeformation()
{
    if (!(m_flags & gfxPieceRefreshPending))
        return;
    // The shader path needs three things at once: no forced processor skinning, a palette that
    // fits the matrix array, and a skinning technique in the effect. With a MatrixArraySize of 50,
    // a palette of 50 bones can go to the device and one of 51 goes to the processor. A missing
    // effect or device effect counts as having no technique.
    const effDeviceEffect* device = m_effect.IsValid() ? m_effect.GetImpl()->GetDeviceEffect() : nullptr;
    const bool hardwareTechnique = device && !device->GetTechniqueList(RM_NORMAL, TM_SKINNING, TEM_ONE).empty();
    const bool processor = ForceSoftwareSkinning() ||
                           int(m_palette.size()) > effDeviceServices::Get().settings.MatrixArraySize ||
                           !hardwareTechnique;
    if (processor) {
        m_effect.SetTransformMode(TM_STATIC);
        EnableSoftwareSkinning();
        m_flags |= gfxPieceBoundsDirty;
    } else {
        m_effect.SetTransformMode(TM_SKINNING);
        DisableSoftwareSkinning();
    }
    m_flags &= ~gfxPieceRefreshPending;
}

// ---- device skinning ----

namespace {

// Stored vertices carry one weight fewer than their influences (the last
// takes what the others leave) and four index bytes, whatever the index
// element's type says; processor skinning reads them so. A skinning shader
// reads what its technique declares: the weights of every influence, and
// the indices as numbers (UBYTE4) or as a colour (D3DCOLOR, bytes swapped
// and scaled). Device skinning draws a twin of the stream in the declared
// types, so that both paths blend the same bones by the same weights.
gfxVertexBufferImpl* MakeSkinTwin(gfxVertexBufferImpl* stream, BYTE weightType, BYTE indexType)
{
    // Builds the twin in a managed buffer of the same vertex count and hands it to the stream with
    // SetTwin, where DeviceSkinStream finds it for later draws. Null means the twin could not be
    // made, and the caller then draws the stream itself.
    const effVertexDecl& have = stream->GetDeclaration();
    const D3DVERTEXELEMENT9* weights = have.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    std::vector<D3DVERTEXELEMENT9> elements(have.GetElements(), have.GetElements() + have.GetElementCount());
    for (D3DVERTEXELEMENT9& e : elements) {
        if (e.UsageIndex == 0 && e.Usage == D3DDECLUSAGE_BLENDWEIGHT)
            e.Type = weightType;
        else if (e.UsageIndex == 0 && e.Usage == D3DDECLUSAGE_BLENDINDICES)
            e.Type = indexType;
    }
    // A D3D9 element array is closed by an end marker, which the copied elements need before
    // SetElements reads them.
    elements.push_back(D3DDECL_END());
    effVertexDecl layout;
    gfxVertexBuffer out;
    const uint32_t n = stream->GetCount();
    if (n == 0 || layout.SetElements(int(elements.size()), elements.data()) < 0 ||
        out.Create(layout, n, gfxBufferManaged, nullptr) < 0)
        return nullptr;
    // Both slices may share one buffer: read the source through a copy.
    const uint32_t inStride = stream->GetStride(), outStride = out->GetStride();
    const uint8_t* in = stream->Lock(0, n, D3DLOCK_READONLY);
    if (!in)
        return nullptr;
    std::vector<uint8_t> source(in, in + size_t(n) * inStride);
    stream->Unlock();
    uint8_t* dst = out->Lock(0, n, 0);
    if (!dst)
        return nullptr;
    // Bytes that no copy below reaches, such as the tail of an element that became wider, read as
    // zero.
    std::memset(dst, 0, size_t(n) * outStride);
    // Number of weights present in the vertex, one fewer than its influences. With 4 influences
    // and stored weights 0.5, 0.25 and 0.125, the loop below puts the remaining 0.125 in all[3].
    // With 2 influences and a stored 0.75 the result is 0.75, 0.25, 0, 0, of which as many floats
    // are written as the new type holds.
    const int stored = weights ? std::clamp(have.GetBonesPerVertex(), 1, 4) - 1 : 0;
    const effVertexDecl& made = out->GetDeclaration();
    for (int k = 0; k < made.GetElementCount(); ++k) {
        const D3DVERTEXELEMENT9& d = made.GetElements()[k];
        const D3DVERTEXELEMENT9* s = have.FindElement(d.UsageIndex, d.Usage);
        if (!s)
            continue;
        if (s == weights && d.Type != s->Type) {
            const size_t bytes = effVertexDecl::GetTypeSize(d.Type);
            for (uint32_t v = 0; v < n; ++v) {
                float all[4] = {0, 0, 0, 0};
                std::memcpy(all, &source[size_t(v) * inStride + s->Offset], sizeof(float) * size_t(stored));
                float rest = 1.0f;
                for (int i = 0; i < stored; ++i)
                    rest -= all[i];
                all[stored] = rest;
                std::memcpy(dst + size_t(v) * outStride + d.Offset, all, bytes);
            }
            continue;
        }
        // Indices keep their bytes; every other element its type.
        const size_t bytes = std::min(effVertexDecl::GetTypeSize(d.Type), effVertexDecl::GetTypeSize(s->Type));
        for (uint32_t v = 0; v < n; ++v)
            std::memcpy(dst + size_t(v) * outStride + d.Offset, &source[size_t(v) * inStride + s->Offset], bytes);
    }
    out->Unlock();
    stream->SetTwin(out.Get());
    return out.Get();
}

bool HasTypes(const gfxVertexBufferImpl* twin, BYTE weightType, BYTE indexType)
{
    // An element the twin lacks counts as matching: MakeSkinTwin retypes elements but adds none,
    // so demanding it would rebuild the twin at each draw.
    const effVertexDecl& d = twin->GetDeclaration();
    const D3DVERTEXELEMENT9* w = d.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    const D3DVERTEXELEMENT9* i = d.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    return (!w || w->Type == weightType) && (!i || i->Type == indexType);
}

} // namespace

gfxVertexBufferImpl* gfxGeometryPieceSkinned::DeviceSkinStream(gfxVertexBufferImpl* stream,
                                                               const effTechnique* technique)
{
    // Each exit that gives back stream itself tells Render to use m_combined; any other result is
    // the twin and goes with m_deviceSkinCombined.
    if (!technique)
        return stream;
    const effVertexDecl& have = stream->GetDeclaration();
    const D3DVERTEXELEMENT9* weights = have.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    const D3DVERTEXELEMENT9* indices = have.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    const D3DVERTEXELEMENT9* wantWeights = technique->vertexDecl.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    const D3DVERTEXELEMENT9* wantIndices = technique->vertexDecl.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    // Retyping stays within a family, floats to floats and four bytes to four bytes. For example,
    // stored FLOAT3 weights are retyped for a technique that declares FLOAT4, while any other
    // pairing is drawn as stored.
    const bool retypeWeights = weights && wantWeights && IsFloats(weights->Type) && IsFloats(wantWeights->Type) &&
                               weights->Type != wantWeights->Type;
    const bool retypeIndices = indices && wantIndices && IsFourBytes(indices->Type) &&
                               IsFourBytes(wantIndices->Type) && indices->Type != wantIndices->Type;
    if (!retypeWeights && !retypeIndices)
        return stream;
    // The 0 for an absent element is only a filler; neither HasTypes nor MakeSkinTwin uses the
    // type of an element that is not there.
    const BYTE weightType = retypeWeights ? wantWeights->Type : weights ? weights->Type : 0;
    const BYTE indexType = retypeIndices ? wantIndices->Type : indices ? indices->Type : 0;
    gfxVertexBufferImpl* twin = stream->GetTwin();
    // The stream holds one twin. It is replaced when the stream has changed since it was made or
    // when a technique asks for other types.
    if (!twin || stream->GetTwinStamp() != stream->GetChangeStamp() || !HasTypes(twin, weightType, indexType))
        twin = MakeSkinTwin(stream, weightType, indexType);
    if (!twin)
        return stream;
    // With a second stream the device needs one declaration covering both. It is rebuilt only when
    // a different twin is drawn.
    if (m_streams[1].IsValid() && m_deviceSkinFor.Get() != twin) {
        Combine(twin->GetDeclaration(), m_streams[1]->GetDeclaration(), m_deviceSkinCombined);
        m_deviceSkinFor.Set(twin);
    }
    return twin;
}

void gfxGeometryPieceSkinned::ReleaseDeviceData()
{
    // Lets go of the twin before the base class releases its own device data.
    m_deviceSkinFor.Clear();
    gfxGeometryPiece::ReleaseDeviceData();
}

// ---- processor skinning ----

bool gfxGeometryPieceSkinned::SkinVertices(gfxVertexBufferImpl* source, const matMatrix4x4* const* matrices,
                                           int count, gfxVertexBufferImpl* destination)
{
    // Blends positions and directions by the matrices and copies the other matched attributes, for
    // min(source, destination) vertices. The result is in whatever space the matrices lead to:
    // world for the bones' own matrices, local for those of LocalSkinMatrices. A null table entry
    // means identity. An empty table gives false, whereas streams without vertices give true with
    // nothing written.
    if (!matrices || count <= 0 || !source || !destination)
        return false;
    const effVertexDecl& in = source->GetDeclaration();
    const effVertexDecl& out = destination->GetDeclaration();
    const D3DVERTEXELEMENT9* inPosition = in.FindElement(0, D3DDECLUSAGE_POSITION);
    const D3DVERTEXELEMENT9* outPosition = out.FindElement(0, D3DDECLUSAGE_POSITION);
    if (!inPosition || !outPosition)
        return false;
    // Weights and indices wherever the layout puts them; without indices
    // every vertex follows entry 0, without weights its first bone alone.
    const D3DVERTEXELEMENT9* weights = in.FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    const D3DVERTEXELEMENT9* indices = in.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    // Clamped to 4 because there are four index bytes, so at most three weights are read and w
    // below needs only three floats.
    const int influences = weights ? std::clamp(in.GetBonesPerVertex(), 1, 4) : 1;
    // A stored layout may give these elements any type: one that cannot be
    // read (or written) as the blend does would take another vertex's bytes,
    // the last one's past the slice.
    const uint32_t inStride = source->GetStride(), outStride = destination->GetStride();
    if (!HoldsThreeFloats(*inPosition, inStride) || !HoldsThreeFloats(*outPosition, outStride) ||
        (indices && uint32_t(indices->Offset) + 4 > inStride))
        return false;

    std::vector<Channel> directions, copies;
    // Driven by the destination layout: elements are matched by usage and usage index, and an
    // attribute the destination does not ask for costs nothing. Where the types differ in size the
    // shorter one sets the byte count, so a copy stays inside both elements.
    for (int i = 0; i < out.GetElementCount(); ++i) {
        const D3DVERTEXELEMENT9& d = out.GetElements()[i];
        const D3DVERTEXELEMENT9* s = in.FindElement(d.UsageIndex, d.Usage);
        if (!s)
            continue;
        switch (d.Usage) {
        case D3DDECLUSAGE_NORMAL:
        case D3DDECLUSAGE_TANGENT:
        case D3DDECLUSAGE_BINORMAL:
            if (IsFloat3(d) && IsFloat3(*s))
                directions.push_back({int(s->Offset), int(d.Offset), 12});
            break;
        case D3DDECLUSAGE_PSIZE:
        case D3DDECLUSAGE_TEXCOORD:
        case D3DDECLUSAGE_TESSFACTOR:
        case D3DDECLUSAGE_COLOR:
            copies.push_back({int(s->Offset), int(d.Offset),
                              int(std::min(effVertexDecl::GetTypeSize(s->Type), effVertexDecl::GetTypeSize(d.Type)))});
            break;
        default:
            break;
        }
    }

    const uint32_t n = std::min(source->GetCount(), destination->GetCount());
    if (n == 0)
        return true;
    const uint8_t* src = source->Lock(0, source->GetCount(), D3DLOCK_READONLY);
    if (!src)
        return false;
    const gfxVertexBufferRecord* record = destination->GetRecord();
    // A dynamic destination is skinned into the shared scratch memory and then copied in one go
    // through LockForAppend; any other is written directly under its lock. The scratch only grows,
    // so it settles at the largest mesh skinned.
    const bool dynamic = record && record->flags >= 0 && (uint32_t(record->flags) & gfxBufferDynamic);
    uint8_t* dst = nullptr;
    if (dynamic) {
        std::vector<uint8_t>& scratch = Shared().scratch;
        if (scratch.size() < size_t(n) * outStride)
            scratch.resize(size_t(n) * outStride);
        dst = scratch.data();
    } else {
        dst = destination->Lock(0, n, 0);
        if (!dst) {
            source->Unlock();
            return false;
        }
    }

    for (uint32_t v = 0; v < n; ++v) {
        const uint8_t* sv = src + size_t(v) * inStride;
        uint8_t* dv = dst + size_t(v) * outStride;
        float w[3] = {0, 0, 0};
        if (weights)
            std::memcpy(w, sv + weights->Offset, sizeof(float) * size_t(influences - 1));
        uint8_t b[4] = {0, 0, 0, 0};
        if (indices)
            std::memcpy(b, sv + indices->Offset, 4);
        // An index beyond the table falls back to entry 0, which exists because count was checked
        // above. With 5 matrices, index 7 uses matrices[0].
        auto bone = [&](int k) { return b[k] < count ? matrices[b[k]] : matrices[0]; };
        // The blend as a list of weighted bones.
        Term terms[4];
        int used = 0;
        // Written as a negated less-than so that a weight that is not a number also lands here and
        // the vertex follows its first bone alone.
        if (influences == 1 || !(w[0] < kSingleBone)) {
            terms[used++] = {1.0f, bone(0)};
        } else {
            terms[used++] = {w[0], bone(0)};
            // The last influence takes the remainder, which keeps the sum at 1. With 3 influences
            // and weights 0.5 and 0.3, the terms are 0.5, 0.3 and 0.2. With 4 influences and
            // weights 0.5, 0.3 and 0.2, the third leaves about nothing, so the loop stops and the
            // fourth bone is skipped.
            float remainder = 1.0f - w[0];
            for (int i = 1; i < influences; ++i) {
                if (i < influences - 1) {
                    terms[used++] = {w[i], bone(i)};
                    remainder -= w[i];
                    if (remainder <= kRemainderDone)
                        break;
                } else {
                    terms[used++] = {remainder, bone(i)};
                }
            }
        }
        float p[3], r[3] = {0, 0, 0};
        std::memcpy(p, sv + inPosition->Offset, sizeof p);
        for (int t = 0; t < used; ++t)
            AddPoint(r, p, terms[t]);
        std::memcpy(dv + outPosition->Offset, r, sizeof r);
        for (const Channel& c : directions) {
            float d[3], o[3] = {0, 0, 0};
            std::memcpy(d, sv + c.from, sizeof d);
            for (int t = 0; t < used; ++t)
                AddDirection(o, d, terms[t]);
            // Blending shortens a direction and scaled bones change its length, so it is brought
            // back to unit length. Opposite directions at equal weight cancel to zero, and that
            // zero is stored as it is to avoid dividing by it.
            const float length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
            if (length > 0.0f)
                for (float& x : o)
                    x /= length;
            std::memcpy(dv + c.to, o, sizeof o);
        }
        for (const Channel& c : copies)
            std::memcpy(dv + c.to, sv + c.from, size_t(c.bytes));
    }
    source->Unlock();
    if (dynamic) {
        // The append lock is taken only once all vertices are ready, and the Unlock below closes
        // whichever of the two locks was used.
        void* ring = destination->LockForAppend(n);
        if (!ring)
            return false;
        std::memcpy(ring, dst, size_t(n) * outStride);
    }
    destination->Unlock();
    return true;
}

// ---- drawing ----

int gfxGeometryPieceSkinned::Submit(gfxDisplayList* list)
{
    // Matrices are refreshed here and not in Render, which uses them as it finds them. The
    // decision comes before the base class submits, since it sets the transform mode of the
    // effect.
    BindToBone();
    RefreshDeformation();
    RefreshSkinMatrices();
    return gfxGeometryPiece::Submit(list);
}

int gfxGeometryPieceSkinned::Render(gfxDisplayListEntry* context)
{
    // Normally Submit has already cleared this flag. If the effect was marked again in between,
    // the decision must be made now, because the branch below depends on it.
    if (m_flags & gfxPieceRefreshPending) {
        corDebugPrintf("Effect dirty in prepare geometry (%d)\n", int(m_flags));
        RefreshDeformation();
    }
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return -1;
    effTechnique* technique = context ? context->technique : nullptr;
    effEffectImpl* instance = context && context->effect ? context->effect : m_effect.GetImpl();
    if (IsSoftwareSkinned()) {
        gfxVertexBufferImpl* out = m_output.Get();
        if (!out)
            return -1;
        SkinVertices(stream, Matrices(), int(m_skinMatrices.size()), out);
        out->SetStreamSource(0);
        if (m_streams[1].IsValid()) {
            m_streams[1]->SetStreamSource(1);
            m_combined.Apply();
        } else {
            out->ApplyDeclaration();
        }
        BindIndices();
        // Processor skinning has already put the vertices in world space, so the effect gets an
        // identity matrix and a unit scale; the piece's own transform would move them twice.
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        static const float kUnitScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        return effSetTransforms(technique, instance, &identity, 1, kUnitScale, 0, nullptr) < 0 ? -1 : 0;
    }
    BindIndices();
    gfxVertexBufferImpl* drawn = DeviceSkinStream(stream, technique);
    drawn->SetStreamSource(0);
    if (m_streams[1].IsValid()) {
        m_streams[1]->SetStreamSource(1);
        (drawn == stream ? m_combined : m_deviceSkinCombined).Apply();
    } else {
        drawn->ApplyDeclaration();
    }
    if (m_palette.empty())
        return 0;
    // Shared and never shrunk, so it may still hold matrices of a larger piece at its end. Only
    // the first m_skinMatrices.size() entries are filled and passed on.
    std::vector<D3DXMATRIX>& palette = Shared().palette;
    if (palette.size() < m_skinMatrices.size())
        palette.resize(m_skinMatrices.size());
    for (size_t i = 0; i < m_skinMatrices.size(); ++i) {
        if (m_skinMatrices[i])
            palette[i] = *matD3DX(m_skinMatrices[i]);
        else
            D3DXMatrixIdentity(&palette[i]);
    }
    // The parameter belongs to the global effect and not to this piece, so it is set again for
    // each draw with this piece's own count.
    if (effGlobalEffect* global = effGlobalEffect::Get()) {
        effDeviceEffect* device = global->GetDeviceEffect();
        if (ID3DXEffect* fx = device ? device->GetEffect() : nullptr) {
            if (D3DXHANDLE h = fx->GetParameterByName(nullptr, "gMaxWeightsPerVertex"))
                fx->SetValue(h, &m_weightsPerVertex, sizeof m_weightsPerVertex);
        }
    }
    // Stays at 1 for a piece without a transform, and the fourth component is 1 in either case.
    float inverseScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (matTransform* t = GetTransform()) {
        const matVector3& s = t->GetInverseScale();
        inverseScale[0] = s.x;
        inverseScale[1] = s.y;
        inverseScale[2] = s.z;
    }
    return effSetTransforms(technique, instance, palette.data(), int(m_skinMatrices.size()), inverseScale, 0,
                            nullptr) < 0
               ? -1
               : 0;
}

// ---- bounds, world vertices and picks ----

void gfxGeometryPieceSkinned::LocalSkinMatrices(std::vector<matMatrix4x4>& local,
                                                std::vector<const matMatrix4x4*>& table)
{
    // Skin matrices lead to world space. Multiplying each by the inverse of the piece's transform
    // gives vertices in the piece's own space, and an unbound entry, being identity, becomes that
    // inverse alone.
    RefreshSkinMatrices();
    matMatrix4x4 toLocal = matMatrix4x4::Identity;
    if (matTransform* t = GetTransform())
        toLocal = t->GetInverseMatrix();
    local.resize(m_skinMatrices.size());
    // table points into local, so local gets its final size first, and the caller must keep it
    // alive and unresized for as long as table is used.
    table.resize(m_skinMatrices.size());
    for (size_t i = 0; i < local.size(); ++i) {
        if (m_skinMatrices[i])
            matMatrixMultiply(*m_skinMatrices[i], toLocal, local[i]);
        else
            local[i] = toLocal;
        table[i] = &local[i];
    }
}

int gfxGeometryPieceSkinned::SkinIntoScratch(const matMatrix4x4* const* table, int count, uint32_t flags,
                                             gfxVertexBuffer& out)
{
    // The scratch layout is a position followed by a normal, 24 bytes a vertex, which
    // GetWorldVertices counts on. A piece without stream 0 or with an empty table gives -1.
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return -1;
    if (out.Create(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL), stream->GetCount(), flags, nullptr) < 0 ||
        !SkinVertices(stream, table, count, out.Get()))
        return -1;
    return 0;
}

void gfxGeometryPieceSkinned::UpdateBounds()
{
    // Each early return leaves the dirty flag set and the old bounds in place, so a later call
    // tries again once a skeleton and vertices are there.
    if (!(m_flags & gfxPieceBoundsDirty) || m_palette.empty() || !m_skeleton || !m_streams[0].IsValid())
        return;
    std::vector<matMatrix4x4> local;
    std::vector<const matMatrix4x4*> table;
    LocalSkinMatrices(local, table);
    gfxVertexBuffer skinned;
    if (SkinIntoScratch(table.data(), int(table.size()), kScratchFlags, skinned) < 0)
        return;
    const uint8_t* p = skinned->Lock(0, skinned->GetCount(), D3DLOCK_READONLY);
    if (!p)
        return;
    m_bounds.Clear();
    // The position is the first element of the scratch vertex, so the locked pointer and the
    // stride are enough to walk the points.
    m_bounds.FromPoints(p, int(skinned->GetStride()), int(skinned->GetCount()));
    skinned->Unlock();
    m_flags &= ~gfxPieceBoundsDirty;
}

int gfxGeometryPieceSkinned::BuildDirectionalIndices(int directionSet)
{
    if (m_palette.empty() || !m_skeleton)
        return gfxGeometryPiece::BuildDirectionalIndices(directionSet);
    // Called while stream 0 is still the stored one; after the exchange below, bounds would be
    // computed from vertices that are already posed.
    GetBounds();
    std::vector<matMatrix4x4> local;
    std::vector<const matMatrix4x4*> table;
    LocalSkinMatrices(local, table);
    gfxVertexBuffer posed;
    if (SkinIntoScratch(table.data(), int(table.size()), gfxBufferSystemMemory, posed) < 0)
        return -1;
    // The plain ordering reads stream 0: it reads the pose for this call.
    gfxVertexBuffer stored = m_streams[0];
    // Nothing between this exchange and the restore may return early, or the piece would keep the
    // posed copy, which has no weights or indices, as its source.
    m_streams[0] = posed;
    const int result = gfxGeometryPiece::BuildDirectionalIndices(directionSet);
    m_streams[0] = stored;
    return result;
}

int gfxGeometryPieceSkinned::MergeCombinedBones(const gfxGeometryPiece& piece, std::vector<uint8_t>& remap)
{
    // Fills remap so that remap[i] is the place in this palette of the other piece's bone i. If
    // this palette is A, B, C and the other is C, D, remap becomes 2, 3 and D is appended. A piece
    // of another type gives 0 with an empty remap. After -1 remap is incomplete and must not be
    // applied.
    remap.clear();
    if (piece.GetTypeTag() != kTag)
        return 0;
    for (utlStringId name : static_cast<const gfxGeometryPieceSkinned&>(piece).m_palette) {
        auto at = std::find(m_palette.begin(), m_palette.end(), name);
        if (at == m_palette.end()) {
            if (m_palette.size() >= 256)
                return -1; // blend indices are bytes
            m_palette.push_back(name);
            // push_back may move the storage, which makes the old iterator invalid, so it is taken
            // anew.
            at = m_palette.end() - 1;
        }
        remap.push_back(uint8_t(at - m_palette.begin()));
    }
    m_boundRevision = -1;
    return 0;
}

int gfxGeometryPieceSkinned::GetWorldVertices(float* positions, float* normals)
{
    // Either array may be null to skip it; one that is given needs room for three floats per
    // vertex of stream 0. A piece without vertices returns 0 and writes nothing.
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream || stream->GetCount() == 0)
        return 0;
    RefreshSkinMatrices();
    gfxVertexBuffer skinned;
    if (SkinIntoScratch(Matrices(), int(m_skinMatrices.size()), gfxBufferSystemMemory, skinned) < 0)
        return -1;
    const uint8_t* p = skinned->Lock(0, skinned->GetCount(), D3DLOCK_READONLY);
    if (!p)
        return -1;
    for (uint32_t i = 0; i < skinned->GetCount(); ++i) {
        // 24 is the stride of the scratch vertex, with the position in bytes 0 to 11 and the
        // normal in bytes 12 to 23.
        if (positions)
            std::memcpy(positions + size_t(i) * 3, p + size_t(i) * 24, 12);
        if (normals)
            std::memcpy(normals + size_t(i) * 3, p + size_t(i) * 24 + 12, 12);
    }
    skinned->Unlock();
    return 0;
}

bool gfxGeometryPieceSkinned::IntersectRay(int kind, gfxPickRecord& query)
{
    if (kind != gfxRayTriangles)
        return gfxGeometryPiece::IntersectRay(kind, query);
    if (m_flags & gfxPieceNotPickable)
        return false;
    // The bounding sphere is tested first because skinning the whole mesh for a ray that misses it
    // would be the costly part.
    if (m_faceType < gfxFaceTriList || m_faceType > gfxFaceTriFan || !RayReachesSphere(query))
        return false;
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    RefreshSkinMatrices();
    if (!stream || m_skinMatrices.empty())
        return false;
    SkinShared& shared = Shared();
    // Repeated picks of an unmoved piece reuse the skinned positions. That takes the same piece, a
    // buffer with enough vertices and a pose equal in each matrix.
    bool same = shared.pickPiece == this && shared.pickBuffer.IsValid() &&
                shared.pickBuffer.GetCount() >= stream->GetCount() && shared.pickPose.size() == m_skinMatrices.size();
    for (size_t i = 0; same && i < m_skinMatrices.size(); ++i) {
        matMatrix4x4 m;
        m = matMatrix4x4::Identity;
        if (m_skinMatrices[i])
            m = *m_skinMatrices[i];
        // Compares bytes, not numbers, so 0 and -0 count as different. The only effect is one more
        // skinning pass.
        same = std::memcmp(&m, &shared.pickPose[i], sizeof m) == 0;
    }
    if (!same) {
        if (!shared.pickBuffer.IsValid() || shared.pickBuffer.GetCount() < stream->GetCount()) {
            shared.pickBuffer.Clear();
            if (shared.pickBuffer.Create(effVertexDecl(D3DFVF_XYZ), stream->GetCount(), kScratchFlags, nullptr) < 0)
                return false;
        }
        shared.pickPose.resize(m_skinMatrices.size());
        for (size_t i = 0; i < m_skinMatrices.size(); ++i) {
            if (m_skinMatrices[i])
                shared.pickPose[i] = *m_skinMatrices[i];
            else
                shared.pickPose[i] = matMatrix4x4::Identity;
        }
        // pickPose already holds the new matrices at this point. The owner is set again only after
        // skinning has succeeded, so a failure cannot leave a pose that matches next time with
        // positions that do not.
        shared.pickPiece = nullptr;
        if (!SkinVertices(stream, Matrices(), int(m_skinMatrices.size()), shared.pickBuffer.Get()))
            return false;
        shared.pickPiece = this;
    }
    // The pick buffer holds world positions: the query is tested as it is.
    gfxPickRecord world = query;
    // Tested on a copy, so a miss leaves the caller's query untouched.
    if (!IntersectTriangles(kind, world, shared.pickBuffer.Get()))
        return false;
    query.distance = world.distance;
    if (query.flags & gfxPickHitPoint)
        query.hitPoint = query.origin + query.direction * world.distance;
    query.hitNormal = world.hitNormal;
    query.triangle = world.triangle;
    query.u = world.u;
    query.v = world.v;
    query.hitPiece = this;
    return true;
}

// The buffer is common to all skinned pieces: it holds the pose of whichever was skinned last for
// a pick, and destroying any skinned piece clears it.
gfxVertexBufferImpl* gfxGeometryPieceSkinned::GetPickBuffer() { return Shared().pickBuffer.Get(); }

// ---- stored form ----

int gfxGeometryPieceSkinned::Serialize(stoChunkWriter& writer)
{
    // Results are joined with a bitwise or: a negative code has its sign bit set, so one failure
    // keeps the total negative to the end. The order of base data, count and names must match
    // Unserialize.
    int result = writer.BeginChunk(kTag, 1);
    result |= gfxGeometryPiece::Serialize(writer);
    const uint32_t count = uint32_t(m_palette.size());
    result |= writer.WriteUint32(&count);
    // An invalid name is written as an empty string instead of being left out, which keeps the
    // count right and the later names at the positions the blend indices use.
    for (utlStringId name : m_palette)
        result |= writer.WriteString(name.IsValid() ? name.GetString() : "");
    result |= writer.EndChunk();
    return result < 0 ? -1 : result;
}

int gfxGeometryPieceSkinned::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing gfxGeometryPieceSkinned");
        return -1;
    }
    if (scope.GetVersion() != 1)
        return -1;
    int result = gfxGeometryPiece::Unserialize(reader);
    uint32_t count = 0;
    if (reader.ReadUint32(&count) < 0)
        result = -1;
    else if (count == 0)
        COR_REPORT(kSource, corLevelWarning, "No bones in skinned mesh");
    // A name takes its zero byte at least, or two quotes and a blank.
    const int64_t least = reader.GetMode() == stoChunkBinary ? 1 : 3;
    // Rejects an impossible count before any name is read. In binary form 1000 names need at least
    // 1000 bytes, so 900 bytes left is an error. The product is taken in 64 bits, where even the
    // largest count times 3 fits.
    if (result >= 0 && int64_t(count) * least > reader.GetBytesLeft()) {
        COR_REPORT(kSource, corLevelError, "Bone count %u exceeds the chunk unserializing gfxGeometryPieceSkinned",
                   unsigned(count));
        result = -1;
    }
    // Binary strings are read up to their zero byte wherever it is: a name
    // that ends past this chunk took a sibling's bytes.
    const int64_t end = reader.Tell() + reader.GetBytesLeft();
    std::vector<utlStringId> palette;
    std::string name;
    for (uint32_t i = 0; i < count && result >= 0; ++i) {
        if (reader.ReadString(name) < 0 || reader.Tell() > end)
            result = -1;
        else
            palette.push_back(utlStringTable::GetGlobal().AddString(name.c_str()));
    }
    // A failed read installs an empty palette and not a partial one, whose missing entries the
    // blend indices could still refer to.
    if (result < 0)
        palette.clear();
    SetBonePalette(palette);
    if (reader.HasFailed())
        result = -1;
    return result < 0 ? -1 : 0;
}
