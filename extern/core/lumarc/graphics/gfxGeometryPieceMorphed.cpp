/*
 * Blends morph targets into a base shape, either by giving the effect the weights and targets, or
 * by writing the result into an output stream that is then drawn as a static mesh.
 * RefreshDeformation, when a refresh is pending, asks ChooseHardwareMorphing for the side and
 * converts the buffers if it changed; Render then follows the software-morphed flag. A streamed
 * piece can switch during play: RenderStreamed gives up the device when the active targets exceed
 * the input budget, and the processor path asks for it back once they fit. Picking, ApplyMorphTo
 * and CreateMorphedCopy use the same MorphVertices, each with its own destination.
 */
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/animation/anmMorphVector.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kSource = "gfxGeometryPieceMorphed";
// Tag that Unserialize looks for before it reads each target stream.
constexpr uint32_t kVertexTag = assFourCC('V', 'E', 'R', 'T');

// Creation flags the piece passes to the buffer factory.
constexpr uint32_t kProcessorFlags = gfxBufferDynamic | gfxBufferSystemMemory;  // 9
constexpr uint32_t kDeviceFlags = gfxBufferManaged;                               // 32
constexpr uint32_t kOutputFlags = gfxBufferNPatches | gfxBufferWriteOnly;        // 0x102
constexpr uint32_t kBakedFlags = gfxBufferManaged | gfxBufferWriteOnly;          // 34
constexpr uint32_t kPickFlags = gfxBufferSystemMemory;                           // 8

// Weights by device stream for streamed device morphing (entry s for the
// target bound on stream s).
float g_streamWeights[gfxGeometryPieceMorphed::kMaxStreams];

// Positions of the last morph a pick tested, grown to the largest piece.
gfxVertexBuffer& PickBuffer()
{
    // Shared by all pieces, so it holds the shape of the last pick only; IntersectTriangles
    // refills it before each test.
    static gfxVertexBuffer buffer;
    return buffer;
}

using namespace anmMorph;

// Usages copied from the base into a destination of another layout.
bool IsCopiedUsage(int usage)
{
    // The D3D usages from PSIZE to BINORMAL are point size, texture coordinates, tangent and
    // binormal. NORMAL lies just below that range and is left out on purpose: normals are scaled
    // by the base weight instead of being copied.
    return usage == D3DDECLUSAGE_POSITION || (usage >= D3DDECLUSAGE_PSIZE && usage <= D3DDECLUSAGE_BINORMAL) ||
           usage == D3DDECLUSAGE_COLOR;
}

bool IsAttributeUsage(int usage)
{
    // Leaves out POSITION as well, because the packed routine computes positions from the base and
    // its offsets.
    return (usage >= D3DDECLUSAGE_PSIZE && usage <= D3DDECLUSAGE_BINORMAL) || usage == D3DDECLUSAGE_COLOR;
}

// One copy within a vertex: `bytes` bytes from offset `from` of the source vertex to offset `to`
// of the destination vertex.
struct CopyOp {
    uint32_t from, to, bytes;
};

// Elements of the destination filled from the base element of the same usage
// and usage index (and type), those of `wanted` usages.
template <class Pred>
std::vector<CopyOp> MatchElements(const effVertexDecl& base, const effVertexDecl& destination, Pred wanted)
{
    std::vector<CopyOp> ops;
    const D3DVERTEXELEMENT9* e = destination.GetElements();
    for (int i = 0; i < destination.GetElementCount(); ++i) {
        if (!wanted(e[i].Usage))
            continue;
        const D3DVERTEXELEMENT9* b = base.FindElement(e[i].UsageIndex, e[i].Usage);
        // A destination element without a partner of the same type gets no entry, so the copy
        // loops do not write it. For example, a FLOAT2 texture coordinate 1 is filled only from a
        // FLOAT2 texture coordinate 1 of the base, both on stream 0.
        if (b && b->Type == e[i].Type && b->Stream == 0 && e[i].Stream == 0)
            ops.push_back({b->Offset, e[i].Offset, effVertexDecl::GetTypeSize(e[i].Type)});
    }
    return ops;
}

// Offsets of the FLOAT3 elements of a usage.
std::vector<uint32_t> Float3Offsets(const effVertexDecl& declaration, int usage)
{
    std::vector<uint32_t> out;
    const D3DVERTEXELEMENT9* e = declaration.GetElements();
    for (int i = 0; i < declaration.GetElementCount(); ++i)
        if (e[i].Usage == usage && e[i].Type == D3DDECLTYPE_FLOAT3 && e[i].Stream == 0)
            out.push_back(e[i].Offset);
    return out;
}

// Tells whether each copy stays inside both vertices; the callers test it before locking. A
// 12-byte element at offset 24 ends at 36 and is refused for a stride of 32.
bool Fits(const std::vector<CopyOp>& ops, uint32_t baseStride, uint32_t stride)
{
    for (const CopyOp& op : ops)
        if (op.from + op.bytes > baseStride || op.to + op.bytes > stride)
            return false;
    return true;
}

// Drops const so that MorphVertices can have the device declaration made on the slice's own
// declaration and not on a copy.
effVertexDecl& Declaration(gfxVertexBufferImpl* slice) { return const_cast<effVertexDecl&>(slice->GetDeclaration()); }

// A new slice of `flags` holding the source's vertices; the messages name
// the lock that failed.
int CopySlice(gfxVertexBufferImpl* source, uint32_t flags, gfxVertexBuffer& out, const char* sourceFailure,
              const char* destinationFailure)
{
    if (!source)
        return -1;
    gfxVertexBuffer copy;
    if (copy.Create(source->GetDeclaration(), source->GetCount(), flags, nullptr) < 0)
        return -1;
    const uint8_t* from = source->Lock(0, source->GetCount(), D3DLOCK_READONLY);
    if (!from) {
        COR_REPORT(kSource, corLevelError, "%s", sourceFailure);
        return -1;
    }
    uint8_t* to = copy->Lock(0, copy->GetCount(), 0);
    if (!to) {
        source->Unlock();
        COR_REPORT(kSource, corLevelError, "%s", destinationFailure);
        return -1;
    }
    // Both slices have the same declaration, hence the same stride, so the vertices can go over as
    // one block.
    std::memcpy(to, from, size_t(source->GetCount()) * source->GetStride());
    source->Unlock();
    copy->Unlock();
    // The caller's handle changes only here, after the copy has succeeded; on the -1 returns above
    // it keeps what it held.
    out = copy;
    return 0;
}

// Reads the technique current at the time of the call, so the transform mode has to be set before
// CreateMorphOutput asks. Without an effect or a technique the answer is false.
bool EffectEmulatesVertices(const effEffect& effect)
{
    const effEffectImpl* impl = effect.GetImpl();
    const effTechnique* technique = impl ? impl->GetCurrentTechnique() : nullptr;
    return technique && technique->VertexPipelineEmulated;
}

// Does nothing when the global effect, its device effect or the parameter handle is missing.
void SetMaxWeightsPerVertex(int weights)
{
    effGlobalEffect* global = effGlobalEffect::Get();
    effDeviceEffect* device = global ? global->GetDeviceEffect() : nullptr;
    ID3DXEffect* fx = device ? device->GetEffect() : nullptr;
    if (fx && global->GetHandle(effGlobalEffect::MaxWeightsPerVertex))
        fx->SetInt(global->GetHandle(effGlobalEffect::MaxWeightsPerVertex), weights);
}

// Gives null instead of throwing when memory runs out.
gfxGeometryPiece* CreateMorphed() { return new (std::nothrow) gfxGeometryPieceMorphed; }

} // namespace

// Returns the switch itself for reading and writing. Changing it marks no piece for refresh, so a
// piece already drawn by the device stays there until its next pending refresh.
bool& gfxGeometryPieceMorphed::ForceSoftwareMorphing()
{
    static bool force = false;
    return force;
}

// Read by ChooseHardwareMorphing for pieces with targets in their own buffers; packed pieces
// ignore it.
bool& gfxGeometryPieceMorphed::StreamedHardwareMorphingAllowed()
{
    static bool allowed = true;
    return allowed;
}

void gfxGeometryPieceMorphed::RegisterCreator()
{
    stoAbstractUnserializationFactory<gfxGeometryPiece>::RegisterCreator(kTag, CreateMorphed);
}

gfxGeometryPieceMorphed::gfxGeometryPieceMorphed() { m_flags |= gfxPieceMorphed; }

// The output stream and the state of the streamed technique are not taken over; they start at
// their defaults. A software-morphed source therefore needs the preparation below, since Render
// fails without an output, and that step also replaces the shared base and target handles with
// copies.
gfxGeometryPieceMorphed::gfxGeometryPieceMorphed(const gfxGeometryPieceMorphed& other)
    : gfxGeometryPiece(other), m_weights(other.m_weights), m_packed(other.m_packed), m_targets(other.m_targets)
{
    if (other.IsSoftwareMorphed())
        PrepareForSoftwareMorphing();
}

gfxGeometryPieceMorphed::~gfxGeometryPieceMorphed()
{
    // Frees the pick buffer for all pieces, whichever piece is destroyed; the next pick finds it
    // invalid and creates it again.
    PickBuffer().Clear();
    m_output.Clear();
    m_targets.clear();
    m_weights.Release();
}

// The result borrows raw pointers to the piece's base, weights and target list, so it must not
// outlive a change to any of them. MorphVertices fetches a new one for each morph.
anmMorphSource gfxGeometryPieceMorphed::GetMorphSource() const
{
    return {m_streams[0].Get(), m_weights.Get(), &m_targets, m_weightsPerVertex};
}

float gfxGeometryPieceMorphed::BaseWeight(const gfxMorphWeightArrayImpl* weights)
{
    float sum = 0.0f;
    for (int i = 1; weights && i < weights->GetCount(); ++i)
        sum += weights->GetWeights()[i];
    return sum >= 1.0f ? 0.0f : 1.0f - sum;
}

// ---- processor morphing ----

int gfxGeometryPieceMorphed::MorphStreamedGeneral(const anmMorphSource& source, gfxVertexBuffer& destination)
{
    gfxVertexBufferImpl* base = source.base;
    gfxVertexBufferImpl* out = destination.Get();
    if (!base || !out || base->GetCount() == 0)
        return 0;
    const uint32_t n = base->GetCount();
    const uint32_t baseStride = base->GetStride(), stride = out->GetStride();
    const effVertexDecl& baseDecl = base->GetDeclaration();
    const effVertexDecl& outDecl = out->GetDeclaration();
    // Equal layouts allow one block copy of the whole base, so the per-element copy lists stay
    // empty. Otherwise the base is spread element by element, with normals kept in a list of their
    // own because they are scaled on the way.
    const bool same = outDecl.SameElements(baseDecl);
    const std::vector<CopyOp> copies = same ? std::vector<CopyOp>()
                                            : MatchElements(baseDecl, outDecl, [](int u) { return IsCopiedUsage(u); });
    const std::vector<CopyOp> normals =
        same ? std::vector<CopyOp>() : MatchElements(baseDecl, outDecl, [](int u) { return u == D3DDECLUSAGE_NORMAL; });
    const std::vector<uint32_t> outNormals = Float3Offsets(outDecl, D3DDECLUSAGE_NORMAL);
    if (!Fits(copies, baseStride, stride) || !Fits(normals, baseStride, stride))
        return 0;
    const float w0 = BaseWeight(source.weights);
    const uint8_t* from = base->Lock(0, n, D3DLOCK_READONLY);
    if (!from)
        return 0;
    uint8_t* to = anmLockMorphDestination(out, n, stride);
    if (!to) {
        base->Unlock();
        return 0;
    }
    if (same) {
        std::memcpy(to, from, size_t(n) * stride);
        // A base weight of exactly 1 keeps the copied normals untouched, without scaling or
        // normalizing. The -1 sets this case apart from 0 targets added, and MorphVertices turns
        // it into true.
        if (w0 == 1.0f) {
            base->Unlock();
            out->Unlock();
            return -1;
        }
        // Normals are blended as a weighted sum of whole normals, so the base's share is scaled
        // first. Positions keep their full base value, since targets hold offsets from it.
        for (uint32_t v = 0; v < n; ++v)
            for (uint32_t at : outNormals) {
                Vec3 normal = Load(to + size_t(v) * stride + at);
                Store(to + size_t(v) * stride + at, {w0 * normal.x, w0 * normal.y, w0 * normal.z});
            }
    } else {
        for (uint32_t v = 0; v < n; ++v) {
            const uint8_t* b = from + size_t(v) * baseStride;
            uint8_t* d = to + size_t(v) * stride;
            for (const CopyOp& op : copies)
                std::memcpy(d + op.to, b + op.from, op.bytes);
            for (const CopyOp& op : normals) {
                if (op.bytes != 12)
                    continue;
                const Vec3 normal = Load(b + op.from);
                Store(d + op.to, {w0 * normal.x, w0 * normal.y, w0 * normal.z});
            }
        }
    }
    // Targets: position offsets and whole normals, added by weight; zero
    // weights after the last non-zero one cost nothing.
    int used = 0;
    const gfxMorphWeightArrayImpl* weights = source.weights;
    const std::vector<gfxVertexBuffer>* targets = source.targets;
    int last = 0;
    if (weights && targets) {
        // Weight i belongs to target i - 1, so the last usable index is limited by both arrays: 5
        // weights and 3 targets give min(4, 3) = 3. If weight 3 is 0, the loop below lowers it to
        // 2.
        last = int(std::min<size_t>(size_t(std::max(weights->GetCount() - 1, 0)), targets->size()));
        while (last > 0 && weights->GetWeights()[last] == 0.0f)
            --last;
    }
    for (int i = 1; i <= last; ++i) {
        const float w = weights->GetWeights()[i];
        gfxVertexBufferImpl* target = (*targets)[size_t(i - 1)].Get();
        // Vertices are paired by number, so a target with fewer vertices than the base is skipped
        // instead of being read past its end.
        if (w == 0.0f || !target || target->GetCount() < n)
            continue;
        std::vector<CopyOp> adds =
            MatchElements(target->GetDeclaration(), outDecl, [](int u) { return u == D3DDECLUSAGE_POSITION || u == D3DDECLUSAGE_NORMAL; });
        // The sum below works on three floats, so elements of any other size are dropped.
        adds.erase(std::remove_if(adds.begin(), adds.end(), [](const CopyOp& op) { return op.bytes != 12; }), adds.end());
        if (!Fits(adds, target->GetStride(), stride))
            continue;
        const uint8_t* t = target->Lock(0, target->GetCount(), D3DLOCK_READONLY);
        if (!t)
            continue;
        // For a base x of 10, an offset of 4 and a weight of 0.5, the position becomes 12. Normals
        // go through the same sum, starting from the base normal already scaled by w0.
        for (uint32_t v = 0; v < n; ++v) {
            uint8_t* d = to + size_t(v) * stride;
            const uint8_t* s = t + size_t(v) * target->GetStride();
            for (const CopyOp& op : adds) {
                Vec3 value = Load(d + op.to);
                AddScaled(value, w, Load(s + op.from));
                Store(d + op.to, value);
            }
        }
        target->Unlock();
        // Counts only targets that were really blended; MorphVertices sets this number against the
        // shader-input budget.
        ++used;
    }
    // The weighted sum of normals is in general not of unit length, so it is normalized once,
    // after the last target.
    for (uint32_t v = 0; v < n; ++v)
        for (uint32_t at : outNormals)
            Store(to + size_t(v) * stride + at, Normalized(Load(to + size_t(v) * stride + at)));
    base->Unlock();
    out->Unlock();
    return used;
}

void gfxGeometryPieceMorphed::MorphPackedGeneral(const anmMorphSource& source, gfxVertexBuffer& destination)
{
    gfxVertexBufferImpl* base = source.base;
    gfxVertexBufferImpl* out = destination.Get();
    if (!base || !out || base->GetCount() == 0)
        return;
    const uint32_t n = base->GetCount();
    const uint32_t baseStride = base->GetStride(), stride = out->GetStride();
    const effVertexDecl& baseDecl = base->GetDeclaration();
    const effVertexDecl& outDecl = out->GetDeclaration();
    // The count is stored: no vertex holds more than stride / 12 offsets.
    if (source.packedTargetCount < 0 || uint64_t(source.packedTargetCount) > baseStride / 12)
        return;
    const uint32_t k = uint32_t(source.packedTargetCount);
    // Bytes taken by the base vector and its k offsets, stored one after another: 3 targets need
    // 12 * 4 = 48. The 64-bit type keeps the bounds tests below from wrapping.
    const uint64_t run = 12 * (uint64_t(k) + 1);
    const D3DVERTEXELEMENT9* position = baseDecl.FindElement(0, D3DDECLUSAGE_POSITION);
    const D3DVERTEXELEMENT9* indices = baseDecl.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    const D3DVERTEXELEMENT9* normal = baseDecl.FindElement(0, D3DDECLUSAGE_NORMAL);
    const D3DVERTEXELEMENT9* outPosition = outDecl.FindElement(0, D3DDECLUSAGE_POSITION);
    const D3DVERTEXELEMENT9* outNormal = outDecl.FindElement(0, D3DDECLUSAGE_NORMAL);
    // Positions and slot indices are required, and without them nothing is written. There is one
    // index byte for each slot, hence offset + k.
    if (!position || !indices || position->Offset + run > baseStride || indices->Offset + k > baseStride)
        return;
    // A run of normals that does not fit in the vertex only switches normals off; positions are
    // still morphed.
    if (normal && normal->Offset + run > baseStride)
        normal = nullptr;
    if (outPosition && (outPosition->Type != D3DDECLTYPE_FLOAT3 || outPosition->Offset + 12u > stride))
        outPosition = nullptr;
    // Without base normals there is nothing to blend, so the destination's normal is left
    // unwritten. The loop below relies on this: a non-null outNormal means normal is non-null too.
    if (!normal || (outNormal && (outNormal->Type != D3DDECLTYPE_FLOAT3 || outNormal->Offset + 12u > stride)))
        outNormal = nullptr;
    const std::vector<CopyOp> copies = MatchElements(baseDecl, outDecl, [](int u) { return IsAttributeUsage(u); });
    if (!Fits(copies, baseStride, stride))
        return;
    const uint8_t* from = base->Lock(0, n, D3DLOCK_READONLY);
    if (!from)
        return;
    uint8_t* to = anmLockMorphDestination(out, n, stride);
    if (!to) {
        base->Unlock();
        return;
    }
    const gfxMorphWeightArrayImpl* array = source.weights;
    const int count = array ? array->GetCount() : 0;
    const float* weights = array ? array->GetWeights() : nullptr;
    for (uint32_t v = 0; v < n; ++v) {
        const uint8_t* b = from + size_t(v) * baseStride;
        uint8_t* d = to + size_t(v) * stride;
        Vec3 p = Load(b + position->Offset);
        Vec3 nrm = {0, 0, 0};
        float taken = 0.0f;
        // Slot 0 is the base vector itself, so offsets start at slot 1, while the index bytes
        // count from 0: slot 1 uses byte 0 and the vector 12 bytes after the base.
        for (uint32_t slot = 1; slot <= k; ++slot) {
            const uint8_t index = b[indices->Offset + slot - 1];
            // An index past the array names no weight.
            const float w = index < count ? weights[index] : 0.0f;
            AddScaled(p, w, Load(b + position->Offset + 12u * slot));
            // Only positive weights contribute normals and count as taken, whereas the position
            // above moves with a weight of either sign.
            if (normal && w > 0.0f) {
                AddScaled(nrm, w, Load(b + normal->Offset + 12u * slot));
                taken += w;
            }
        }
        if (outPosition)
            Store(d + outPosition->Offset, p);
        if (outNormal) {
            // The base normal receives what this vertex's own slots leave over, so the share can
            // differ from vertex to vertex. Slots weighing 0.25 and 0.5 leave 0.25; at 1 or more
            // the base normal is not added.
            const float rest = 1.0f - taken;
            if (rest > 0.0f)
                AddScaled(nrm, rest, Load(b + normal->Offset));
            Store(d + outNormal->Offset, Normalized(nrm));
        }
        for (const CopyOp& op : copies)
            std::memcpy(d + op.to, b + op.from, op.bytes);
    }
    base->Unlock();
    out->Unlock();
}

// The result answers whether the device could take over, not whether vertices were written. That
// is why picks and baked copies ignore it and only Render uses it. An invalid destination gives
// false.
bool gfxGeometryPieceMorphed::MorphVertices(gfxVertexBuffer& destination)
{
    if (!destination.IsValid())
        return false;
    effVertexDecl& declaration = Declaration(destination.Get());
    // The device declaration is made before the registered index is read, and that index then
    // selects the routine.
    if (!declaration.PeekDeviceDeclaration())
        declaration.GetDeviceDeclaration();
    const int kind = declaration.GetRegisteredIndex();
    const anmMorphSource source = GetMorphSource();
    if (m_packed) {
        if (anmIsFastMorphKind(kind))
            anmPackedMorphTable[kind](source, destination);
        else
            MorphPackedGeneral(source, destination);
        return true;
    }
    if (anmIsFastMorphKind(kind))
        return anmSeparateMorphTable[kind](source, destination);
    const int used = MorphStreamedGeneral(source, destination);
    if (used < 0)
        return true;
    // The device binds target s only while inputs + 2 × s fit: the same
    // count here, or a piece whose targets the device cannot take would come
    // back to it every other frame and draw without its last target.
    return m_streamedTechnique && m_shaderInputs + 2 * used <= kShaderInputBudget;
}

// ---- choosing and preparing the mode ----

bool gfxGeometryPieceMorphed::ChooseHardwareMorphing()
{
    bool ok;
    if (m_packed) {
        m_flags |= gfxPieceRefreshPending;
        ok = m_effect.SetTransformMode(TM_MORPHING) == 0;
    } else if (StreamedHardwareMorphingAllowed()) {
        m_flags |= gfxPieceRefreshPending;
        m_streamedTechnique = m_effect.SetTransformMode(TM_MORPHINGNONINDEXED) == 0;
        // Having the technique is not enough: m_streamedAllowed is false after RenderStreamed ran
        // out of inputs, and stays so until Render finds that the targets fit again.
        ok = m_streamedTechnique && m_streamedAllowed;
    } else {
        m_streamedTechnique = false;
        ok = false;
    }
    // The count must be read before the fallback to TM_STATIC below. It belongs to the morphing
    // technique, and MorphVertices needs it later, while the piece is on the processor, to judge a
    // return to the device.
    const effEffectImpl* impl = m_effect.GetImpl();
    const effTechnique* technique = impl ? impl->GetCurrentTechnique() : nullptr;
    m_shaderInputs = technique ? technique->NumShaderInputs : 0;
    const int count = m_weights.IsValid() ? m_weights->GetCount() : 0;
    // For packed pieces the whole weight array has to fit: with 8 shader inputs, 5 weights need 8
    // + 10 - 2 = 16 and pass, 6 need 18 and fail. Streamed pieces are not tested here, because
    // their need depends on how many weights are active in a frame.
    if (ok && !ForceSoftwareMorphing() && (!m_packed || InputsFor(count) <= kShaderInputBudget))
        return true;
    m_flags |= gfxPieceRefreshPending;
    m_effect.SetTransformMode(TM_STATIC);
    return false;
}

// Acts only on a change of side, or when a software-morphed piece has no output yet.
void gfxGeometryPieceMorphed::RefreshDeformation()
{
    if (!(m_flags & gfxPieceRefreshPending))
        return;
    const bool hardware = ChooseHardwareMorphing();
    if (IsSoftwareMorphed() && hardware)
        PrepareForHardwareMorphing();
    else if (!IsSoftwareMorphed() && !hardware)
        PrepareForSoftwareMorphing();
    else if (IsSoftwareMorphed() && !hardware && !m_output.IsValid())
        CreateMorphOutput();
    // Cleared last, because ChooseHardwareMorphing raises the same flag while it works.
    m_flags &= ~gfxPieceRefreshPending;
}

// Replaces the base and each valid target by device copies. Swapping handles instead of changing
// buffers in place leaves other holders of the old slices unaffected.
int gfxGeometryPieceMorphed::PrepareForHardwareMorphing()
{
    gfxVertexBuffer stream;
    if (CopySlice(m_streams[0].Get(), kDeviceFlags, stream,
                  "Error locking Target's Source Vertex buffer in PrepareForHardwareMorphing!",
                  "Error locking Target's Destination Vertex buffer in PrepareForHardwareMorphing!") < 0)
        return -1;
    m_streams[0] = stream;
    m_flags |= gfxPieceBoundsDirty;
    for (gfxVertexBuffer& target : m_targets) {
        if (!target.IsValid())
            continue;
        gfxVertexBuffer copy;
        if (CopySlice(target.Get(), kDeviceFlags, copy,
                      "Error locking Target's Source Vertex buffer in PrepareForHardwareMorphing!",
                      "Error locking Target's Destination Vertex buffer in PrepareForHardwareMorphing!") < 0)
            return -1;
        target = copy;
    }
    // Reached only after all copies succeeded, so a failure above leaves the piece
    // software-morphed with its output still in place.
    m_output.Clear();
    m_flags &= ~gfxPieceSoftwareMorphed;
    return 0;
}

// Moves the base stream to processor memory and then lets CreateMorphOutput copy the targets and
// make the output.
int gfxGeometryPieceMorphed::PrepareForSoftwareMorphing()
{
    gfxVertexBuffer stream;
    if (CopySlice(m_streams[0].Get(), kProcessorFlags, stream,
                  "Error locking Source Vertex buffer in PrepareForSoftwareMorphing!",
                  "Error locking Destination Vertex buffer in PrepareForSoftwareMorphing!") < 0)
        return -1;
    m_streams[0] = stream;
    m_flags |= gfxPieceBoundsDirty;
    if (CreateMorphOutput() < 0)
        return -1;
    // Set last, because Render takes this flag to mean that m_output can be drawn.
    m_flags |= gfxPieceSoftwareMorphed;
    return 0;
}

int gfxGeometryPieceMorphed::CreateMorphOutput()
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return -1;
    // A copy by value, so removing the morph elements changes the output's layout and leaves the
    // base stream's declaration, which still describes the packed offsets, as it is.
    effVertexDecl declaration = stream->GetDeclaration();
    if (m_packed) {
        declaration.RemoveMorphElements();
    } else {
        for (gfxVertexBuffer& target : m_targets) {
            if (!target.IsValid())
                continue;
            gfxVertexBuffer copy;
            if (CopySlice(target.Get(), kProcessorFlags, copy,
                          "Error locking Target's Source Vertex buffer in PrepareForSoftwareMorphing!",
                          "Error locking Target's Destination Vertex buffer in PrepareForSoftwareMorphing!") < 0)
                return -1;
            target = copy;
        }
    }
    // The output has to match the vertex pipeline of the current technique: when that is emulated,
    // the buffer is created for software processing.
    const uint32_t flags = kOutputFlags | (EffectEmulatesVertices(m_effect) ? gfxBufferSoftwareProcessing : 0u);
    gfxVertexBuffer output;
    if (output.Create(declaration, stream->GetCount(), flags, nullptr) < 0)
        return -1;
    m_output = output;
    return 0;
}

// Switches the buffers directly, without consulting the effect or the budget; a later pending
// refresh can therefore reverse the choice.
void gfxGeometryPieceMorphed::SetHardwareMorphing(bool on)
{
    if (on && IsSoftwareMorphed())
        PrepareForHardwareMorphing();
    else if (!on && !IsSoftwareMorphed())
        PrepareForSoftwareMorphing();
    else if (!on && !m_output.IsValid())
        CreateMorphOutput();
}

// ---- drawing ----

int gfxGeometryPieceMorphed::Render(gfxDisplayListEntry* context)
{
    if (IsSoftwareMorphed()) {
        if (!m_output.IsValid())
            return -1;
        const bool fits = MorphVertices(m_output);
        // Asks for the device again as soon as the active targets fit. The buffers are not
        // converted here but in the next RefreshDeformation, so this frame is still drawn from the
        // output.
        if (m_streamedTechnique && !ForceSoftwareMorphing() && fits) {
            m_streamedAllowed = true;
            m_flags |= gfxPieceRefreshPending;
        }
        m_output->SetStreamSource(0);
        m_output->ApplyDeclaration();
        BindIndices();
        return SetWorldTransforms(context, 0, nullptr);
    }
    if (!m_packed)
        return RenderStreamed(context);
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return -1;
    BindIndices();
    stream->SetStreamSource(0);
    stream->ApplyDeclaration();
    SetMaxWeightsPerVertex(m_weightsPerVertex);
    // The whole array goes to the effect: packed slots name weights by index.
    const int count = m_weights.IsValid() ? m_weights->GetCount() : 0;
    return SetWorldTransforms(context, count - 1, m_weights.IsValid() ? m_weights->GetWeights() : nullptr);
}

// Binds the active targets to consecutive streams from 1 on. With weights 0, 0.4 and 0.6 in
// entries 1 to 3, target 2 goes to stream 1 and target 3 to stream 2, and g_streamWeights[1] and
// [2] become 0.4 and 0.6.
int gfxGeometryPieceMorphed::RenderStreamed(gfxDisplayListEntry* context)
{
    gfxVertexBufferImpl* stream = m_streams[0].Get();
    if (!stream)
        return -1;
    // A local copy that grows by two elements for each bound target; the base stream's own
    // declaration stays unchanged.
    effVertexDecl declaration = stream->GetDeclaration();
    const int count = m_weights.IsValid() ? m_weights->GetCount() : 0;
    const float* weights = m_weights.IsValid() ? m_weights->GetWeights() : nullptr;
    int considered = int(m_targets.size());
    // When not all weights could be bound together, the scan ends at the last non-zero one. With
    // no weight array, count - 1 is -1 below, the loop does not run and the base is drawn alone.
    if (InputsFor(count) > kShaderInputBudget) {
        considered = 0;
        for (int i = count - 1; i >= 1; --i)
            if (weights[i] != 0.0f) {
                considered = i;
                break;
            }
    }
    // A weight without a target stream binds nothing.
    considered = std::min({considered, count - 1, int(m_targets.size())});
    int s = 1;
    bool failed = false;
    for (int i = 1; i <= considered; ++i) {
        if (!(weights[i] > 0.0f) || !m_targets[size_t(i - 1)].IsValid())
            continue;
        // With 6 shader inputs, stream 5 still fits (6 + 10 = 16) and a sixth target would need
        // 18. The second test keeps s inside g_streamWeights, whose last entry is 15.
        if (m_shaderInputs + 2 * s > kShaderInputBudget || s >= kMaxStreams) {
            failed = true;
            break;
        }
        m_targets[size_t(i - 1)]->SetStreamSource(uint32_t(s));
        // The array is shared by all pieces, so it is filled anew for each draw; entries above s -
        // 1 may be left from another piece and are not passed on by count.
        g_streamWeights[s] = weights[i];
        // Each target vertex starts with its position offset, followed at byte 12 by its normal.
        // The usage index equals the stream number, which keeps the targets apart from the base's
        // own position and normal.
        declaration.AddElement({WORD(s), 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, BYTE(s)});
        declaration.AddElement({WORD(s), 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, BYTE(s)});
        ++s;
    }
    declaration.Apply();
    stream->SetStreamSource(0);
    BindIndices();
    SetMaxWeightsPerVertex(s - 1);
    const int result = SetWorldTransforms(context, s - 1, g_streamWeights);
    // This frame is drawn with the targets already bound; the next refresh then finds the device
    // disallowed and moves the piece to the processor.
    if (failed) {
        m_streamedAllowed = false;
        m_flags |= gfxPieceRefreshPending;
    }
    return result;
}

// ---- owner, mesh operations, picking ----

void gfxGeometryPieceMorphed::SetOwnerBody(gfxBody* body)
{
    gfxGeometryPiece::SetOwnerBody(body);
    if (body)
        body->ShareMorphWeights(m_weights);
}

// Separate targets match the base by vertex number, so reordering the base stream alone would pair
// offsets with the wrong vertices.
int gfxGeometryPieceMorphed::Optimize(uint32_t flags) { return m_packed ? gfxGeometryPiece::Optimize(flags) : -1; }

// An override stream is tested as it is, without morphing again; a piece without a base stream or
// marked not pickable also goes straight to the plain test.
bool gfxGeometryPieceMorphed::IntersectTriangles(int kind, gfxPickRecord& local, gfxVertexBufferImpl* override)
{
    if (override || !m_streams[0].IsValid() || (m_flags & gfxPieceNotPickable))
        return gfxGeometryPiece::IntersectTriangles(kind, local, override);
    gfxVertexBuffer& pick = PickBuffer();
    const uint32_t n = m_streams[0].GetCount();
    // The buffer may hold more vertices than this piece; only the first n are written for it.
    if (!pick.IsValid() || pick.GetCount() < n) {
        pick.Clear();
        if (pick.Create(effVertexDecl(D3DFVF_XYZ), n, kPickFlags, nullptr) < 0)
            return false;
    }
    MorphVertices(pick);
    return gfxGeometryPiece::IntersectTriangles(kind, local, pick.Get());
}

// ---- copies of the morphed shape ----

int gfxGeometryPieceMorphed::ApplyMorphTo(gfxGeometryPiece& piece)
{
    gfxVertexBuffer& other = piece.GetStream(0);
    if (!other.IsValid() || !m_streams[0].IsValid() || other.GetCount() != m_streams[0].GetCount())
        return -1;
    // The scratch buffer uses the other piece's layout without its morph elements, so
    // MorphVertices fills an ordinary vertex and CopyWithSemantics carries the result over to the
    // real stream.
    effVertexDecl declaration = other->GetDeclaration();
    declaration.RemoveMorphElements();
    gfxVertexBuffer scratch;
    if (scratch.Create(declaration, other.GetCount(), gfxBufferDynamic, nullptr) < 0)
        return -1;
    MorphVertices(scratch);
    const int result = other.CopyWithSemantics(scratch, 0, nullptr, 0);
    // The positions may have changed, so bounds computed earlier no longer hold.
    piece.SetFlags(gfxPieceBoundsDirty);
    return result;
}

gfxGeometryPiece* gfxGeometryPieceMorphed::CreateMorphedCopy()
{
    if (!m_streams[0].IsValid())
        return nullptr;
    effVertexDecl declaration = m_streams[0]->GetDeclaration();
    declaration.RemoveMorphElements();
    gfxVertexBuffer baked;
    if (baked.Create(declaration, m_streams[0].GetCount(), kBakedFlags, nullptr) < 0)
        return nullptr;
    MorphVertices(baked);
    // The cast selects the plain piece's copy constructor, so weights and targets are not taken
    // along. The morph flags come over with the base part and have to be cleared.
    auto* copy = new gfxGeometryPiece(static_cast<const gfxGeometryPiece&>(*this));
    copy->ClearFlags(gfxPieceMorphed | gfxPieceSoftwareMorphed);
    copy->SetGeometry(baked.Get(), nullptr, m_numFaces, m_faceType, 0);
    return copy;
}

// ---- storage ----

int gfxGeometryPieceMorphed::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, kVersion);
    // Error codes are combined with |: a negative value keeps its sign bit, so one failure makes
    // the whole result negative.
    int result = gfxGeometryPiece::Serialize(writer);
    if (m_weights.IsValid())
        result |= m_weights->Serialize(writer);
    const uint8_t packed = m_packed ? 1 : 0;
    writer.WriteByte(&packed);
    if (!m_packed) {
        // The number of targets is written only for streamed pieces, after the packing byte, and
        // Unserialize must read in this same order.
        const uint32_t count = uint32_t(m_targets.size());
        writer.WriteUint32(&count);
        for (gfxVertexBuffer& target : m_targets)
            if (target.IsValid())
                result |= target->Serialize(writer);
    }
    writer.EndChunk();
    return result | writer.GetErrorState();
}

int gfxGeometryPieceMorphed::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing gfxGeometryPieceMorphed");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2)
        return -1;
    int result = gfxGeometryPiece::Unserialize(reader);
    // A piece written without weights has no 'MWGT' chunk: it reads back
    // without weights (the packing byte follows).
    m_weights.Release();
    if (NextChunkIs(reader, gfxMorphWeightArrayImpl::kTag)) {
        m_weights = new gfxMorphWeightArrayImpl;
        result |= m_weights->Unserialize(reader);
    }
    int mode = TM_MORPHING;
    m_targets.clear();
    // Version 1 chunks have no packing byte and are read as packed; trying to read one would
    // consume data that is not there.
    if (version == 1) {
        m_packed = true;
    } else {
        uint8_t packed = 1;
        result |= reader.ReadByte(&packed);
        m_packed = packed != 0;
        if (!m_packed) {
            mode = TM_MORPHINGNONINDEXED;
            uint32_t count = 0;
            // Tested before the vector is resized, so a damaged count cannot cause a huge
            // allocation. The product is formed in 64 bits because a count of 0x10000000 times 16
            // would wrap to 0 in 32.
            result |= reader.ReadUint32(&count);
            // Every target is a chunk of at least a header's 16 bytes.
            if (int64_t(count) * 16 > reader.GetBytesLeft()) {
                COR_REPORT(kSource, corLevelError,
                           "Target stream count %u exceeds the chunk unserializing gfxGeometryPieceMorphed", count);
                return -1;
            }
            m_targets.resize(count);
            for (gfxVertexBuffer& target : m_targets) {
                // Stops at the first chunk that is not a vertex stream; the remaining targets stay
                // invalid handles, which the morph and draw loops skip.
                if (reader.PeekChunkTag() != kVertexTag)
                    break;
                result |= target.Unserialize(reader);
                m_flags |= gfxPieceRefreshPending;
            }
        }
    }
    m_flags |= gfxPieceRefreshPending;
    // If the effect has no technique for this layout, the processor buffers are made at once;
    // otherwise the pending refresh makes the full choice later.
    if (m_effect.SetTransformMode(mode) < 0)
        PrepareForSoftwareMorphing();
    return result < 0 ? -1 : 0;
}
