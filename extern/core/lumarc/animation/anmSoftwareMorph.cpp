/*
 * Applies weighted morph offsets to vertices on the CPU and writes the result to a destination
 * vertex buffer. The separate routines read offsets from one buffer per target, while the packed
 * routines find them inside the base vertices and pick each weight through a per-vertex index. In
 * both, a template on Kind selects positions, positions with normals, or those plus texture
 * coordinates. Sizes are checked before anything is locked, and a MorphLocks object on the stack
 * releases the locks on every way out. The two tables at the end choose a routine by number.
 */
#include "lumarc/animation/anmSoftwareMorph.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/animation/anmMorphVector.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/graphics/gfxVertexBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace anmMorph;

// Negative flags are refused before the cast, since as an unsigned value they would have high bits
// set and could pass the bit test.
bool IsDynamic(const gfxVertexBufferImpl* slice)
{
    const gfxVertexBufferRecord* record = slice->GetRecord();
    return record && record->flags >= 0 && (uint32_t(record->flags) & gfxBufferDynamic);
}

// The locks of one morph, undone in order (base, destination, targets) when
// it goes out of scope.
class MorphLocks {
public:
    // Only successful locks were recorded, so a morph abandoned halfway releases exactly what it
    // holds.
    ~MorphLocks()
    {
        if (m_base)
            m_base->Unlock();
        if (m_destination)
            m_destination->Unlock();
        for (int i = 0; i < m_targets; ++i)
            s_unlock[i]->Unlock();
    }
    const uint8_t* LockBase(gfxVertexBufferImpl* base)
    {
        const uint8_t* p = base->Lock(0, base->GetCount(), D3DLOCK_READONLY);
        if (p)
            m_base = base;
        return p;
    }
    uint8_t* LockDestination(gfxVertexBufferImpl* destination, uint32_t n, uint32_t step)
    {
        uint8_t* p = anmLockMorphDestination(destination, n, step);
        if (p)
            m_destination = destination;
        return p;
    }
    // Gathers the targets with a weight other than 0; the base weight is 1
    // minus their weights, taken in gathering order.
    int GatherTargets(const anmMorphSource& source, uint32_t n, float* baseWeight);
    const uint8_t* TargetData(int i) const { return s_active[i].data; }
    float TargetWeight(int i) const { return s_active[i].weight; }

private:
    // The data pointer is usable only while its target stays locked, that is, until the MorphLocks
    // object is destroyed.
    struct Active {
        const uint8_t* data;
        float weight;
    };
    // Shared by every separate-target morph: no allocation per call.
    static Active s_active[anmMaxMorphTargets];
    // Being static, these arrays allow just one MorphLocks with gathered targets at a time; a
    // second one, nested or on another thread, would overwrite the entries the first still has to
    // unlock.
    static gfxVertexBufferImpl* s_unlock[anmMaxMorphTargets];

    gfxVertexBufferImpl* m_base = nullptr;
    gfxVertexBufferImpl* m_destination = nullptr;
    int m_targets = 0;
};

MorphLocks::Active MorphLocks::s_active[anmMaxMorphTargets];
gfxVertexBufferImpl* MorphLocks::s_unlock[anmMaxMorphTargets];

int MorphLocks::GatherTargets(const anmMorphSource& source, uint32_t n, float* baseWeight)
{
    // Starts at 1 and loses the weight of each target that takes part: weights 0.25 and 0.5 leave
    // 0.25. A skipped target takes nothing away.
    float b = 1.0f;
    const gfxMorphWeightArrayImpl* weights = source.weights;
    const std::vector<gfxVertexBuffer>* targets = source.targets;
    if (weights && targets) {
        // Weight j drives target j - 1: a weight without a target is passed over.
        const int count = weights->GetCount();
        // The highest usable weight index. Four weights and two targets give min(3, 2) = 2, so
        // weights 1 and 2 drive targets 0 and 1. With no weights or just weight 0 the loop does
        // not run.
        const int last = int(std::min<size_t>(size_t(count > 0 ? count - 1 : 0), targets->size()));
        for (int j = 1; j <= last && m_targets < anmMaxMorphTargets; ++j) {
            const float w = weights->GetWeights()[j];
            // An idle target is neither locked nor given one of the limited slots.
            if (w == 0.0f)
                continue;
            gfxVertexBufferImpl* target = (*targets)[size_t(j - 1)].Get();
            // A target shorter than the base or not of (offset, normal)
            // vertices cannot be read for every vertex: it takes no part.
            if (!target || target->GetCount() < n || target->GetStride() < 24)
                continue;
            const uint8_t* p = target->Lock(0, target->GetCount(), D3DLOCK_READONLY);
            if (!p)
                continue;
            s_active[m_targets] = {p, w};
            s_unlock[m_targets] = target;
            ++m_targets;
            b -= w;
        }
    }
    if (baseWeight)
        *baseWeight = b;
    return m_targets;
}

// kind 1: positions only, the base read at its stride; kinds 2 and 3: 24- or
// 32-byte base vertices whatever the stride.
template <int Kind>
bool MorphSeparate(const anmMorphSource& source, gfxVertexBuffer& destination)
{
    // The result is true on every path, so it does not tell whether vertices were written.
    gfxVertexBufferImpl* base = source.base;
    if (!base || base->GetCount() == 0)
        return true;
    const uint32_t n = base->GetCount();
    constexpr uint32_t step = Kind == 1 ? 12 : Kind == 2 ? 24 : 32;
    const uint32_t baseStep = Kind == 1 ? base->GetStride() : step;
    // A shorter base vertex would make the loop read past the end of the buffer.
    if (base->GetStride() < step)
        return true;
    MorphLocks locks;
    float b = 1.0f;
    // Targets are locked before the base. If a later lock fails, the destructor still releases
    // them.
    const int active = locks.GatherTargets(source, n, &b);
    const uint8_t* from = locks.LockBase(base);
    uint8_t* to = from ? locks.LockDestination(destination.Get(), n, step) : nullptr;
    if (!to)
        return true;
    for (uint32_t v = 0; v < n; ++v, from += baseStep, to += step) {
        Vec3 position = Load(from);
        Vec3 normal = {0, 0, 0};
        if (Kind != 1 && b > 0.0f)
            normal = Load(from + 12);
        for (int t = 0; t < active; ++t) {
            // A target vertex takes 24 bytes, the position offset first and the normal offset at
            // byte 12; vertex 10 starts at byte 240. Widening v first keeps the product from
            // wrapping at 32 bits where size_t is wider.
            const uint8_t* target = locks.TargetData(t) + size_t(v) * 24;
            const float w = locks.TargetWeight(t);
            // Offsets are added on top of the full base position, so positions need no base
            // weight.
            AddScaled(position, w, Load(target));
            if (Kind != 1)
                AddScaled(normal, w, Load(target + 12));
        }
        Store(to, position);
        // Sums of weighted normals lose unit length, hence the normalization; a zero sum stays
        // zero.
        if (Kind != 1)
            Store(to + 12, Normalized(normal));
        // Texture coordinates are not morphed; their 8 bytes are copied as they are.
        if (Kind == 3)
            std::memcpy(to + 24, from + 24, 8);
    }
    return true;
}

// Byte offsets inside one base vertex. The position has no field because it is read from byte 0;
// fields a kind does not need stay 0.
struct PackedLayout {
    uint32_t normal = 0, blendIndices = 0, texture = 0;
};

// The base's packed layout, checked to lie inside its vertices; false when
// an element the kind needs is missing or the targets overrun the vertex.
template <int Kind>
bool FindPackedLayout(const gfxVertexBufferImpl* base, int targets, PackedLayout& layout)
{
    const effVertexDecl& declaration = base->GetDeclaration();
    const uint32_t stride = base->GetStride();
    // The count is stored: no vertex holds more than stride / 12 offsets.
    if (targets < 0 || uint64_t(targets) > stride / 12)
        return false;
    // Size of a base vector followed by one offset per target. With 4 targets a run is 60 bytes:
    // positions at 0, normals at 60, four index bytes at 120 and texture coordinates at 124 just
    // fit a stride of 132.
    const uint64_t run = 12 * (uint64_t(targets) + 1);
    const D3DVERTEXELEMENT9* indices = declaration.FindElement(0, D3DDECLUSAGE_BLENDINDICES);
    // There is one index byte per target. The element is required even with no targets, and the
    // position run must fit from byte 0.
    if (!indices || indices->Offset + uint64_t(targets) > stride || run > stride)
        return false;
    layout.blendIndices = indices->Offset;
    if (Kind != 1) {
        const D3DVERTEXELEMENT9* normal = declaration.FindElement(0, D3DDECLUSAGE_NORMAL);
        if (!normal || normal->Offset + run > stride)
            return false;
        layout.normal = normal->Offset;
    }
    if (Kind == 3) {
        const D3DVERTEXELEMENT9* texture = declaration.FindElement(0, D3DDECLUSAGE_TEXCOORD);
        if (!texture || texture->Offset + 8u > stride)
            return false;
        layout.texture = texture->Offset;
    }
    return true;
}

template <int Kind>
void MorphPacked(const anmMorphSource& source, gfxVertexBuffer& destination)
{
    gfxVertexBufferImpl* base = source.base;
    if (!base || base->GetCount() == 0)
        return;
    // A negative stored count is treated as no targets.
    const int targets = source.packedTargetCount > 0 ? source.packedTargetCount : 0;
    PackedLayout layout;
    // Everything the loop reads is checked here once against the stride, so the loop itself needs
    // no bounds checks on the vertex.
    if (!FindPackedLayout<Kind>(base, targets, layout))
        return;
    const uint32_t n = base->GetCount();
    const uint32_t stride = base->GetStride();
    constexpr uint32_t step = Kind == 1 ? 12 : Kind == 2 ? 24 : 32;
    MorphLocks locks;
    const uint8_t* from = locks.LockBase(base);
    uint8_t* to = from ? locks.LockDestination(destination.Get(), n, step) : nullptr;
    if (!to)
        return;
    const gfxMorphWeightArrayImpl* array = source.weights;
    const int count = array ? array->GetCount() : 0;
    const float* weights = array ? array->GetWeights() : nullptr;
    const bool active = array && array->HasActiveWeights();
    for (uint32_t v = 0; v < n; ++v, from += stride, to += step) {
        Vec3 position = Load(from);
        // Without active weights the base values pass straight through, and the normal is copied
        // without being normalized.
        if (!active) {
            Store(to, position);
            if (Kind != 1)
                Store(to + 12, Load(from + layout.normal));
            if (Kind == 3)
                std::memcpy(to + 24, from + layout.texture, 8);
            continue;
        }
        float b = 1.0f;
        Vec3 normal = {0, 0, 0};
        for (int k = 1; k <= targets; ++k) {
            // The byte selects the weight, so vertices can follow different targets: an index of 3
            // in slot k applies weights[3] to the k-th offset of this vertex.
            const uint8_t index = from[layout.blendIndices + uint32_t(k - 1)];
            // An index past the array names no weight.
            const float w = index < count ? weights[index] : 0.0f;
            // Offset k lies 12 * k bytes after the base vector, so the second one starts at byte
            // 24.
            AddScaled(position, w, Load(from + 12u * uint32_t(k)));
            if (Kind != 1) {
                AddScaled(normal, w, Load(from + layout.normal + 12u * uint32_t(k)));
                b -= w;
            }
        }
        Store(to, position);
        if (Kind != 1) {
            // The base normal gets what the targets left over: weights 0.3 and 0.2 leave it 0.5.
            // If they add up to 1 or more it is left out, so it is never subtracted.
            if (b > 0.0f)
                AddScaled(normal, b, Load(from + layout.normal));
            Store(to + 12, Normalized(normal));
        }
        if (Kind == 3)
            std::memcpy(to + 24, from + layout.texture, 8);
    }
}

// These fill the table slots without a morph, so a caller can call any slot without testing for
// null.
bool MorphNothingSeparate(const anmMorphSource&, gfxVertexBuffer&) { return true; }
void MorphNothingPacked(const anmMorphSource&, gfxVertexBuffer&) {}

} // namespace

// Returns null, with nothing locked, if there is no destination, no vertex to write or too small a
// stride. A dynamic buffer is locked for appending n vertices; any other is locked from its first
// vertex, so its earlier contents there are overwritten.
uint8_t* anmLockMorphDestination(gfxVertexBufferImpl* destination, uint32_t n, uint32_t step)
{
    if (!destination || n == 0 || destination->GetStride() < step)
        return nullptr;
    if (IsDynamic(destination))
        return static_cast<uint8_t*>(destination->LockForAppend(n));
    return destination->Lock(0, n, 0);
}

bool MorphSeparatePosition(const anmMorphSource& s, gfxVertexBuffer& d) { return MorphSeparate<1>(s, d); }
bool MorphSeparatePositionNormal(const anmMorphSource& s, gfxVertexBuffer& d) { return MorphSeparate<2>(s, d); }
bool MorphSeparatePositionNormalTex(const anmMorphSource& s, gfxVertexBuffer& d) { return MorphSeparate<3>(s, d); }
void MorphPackedPosition(const anmMorphSource& s, gfxVertexBuffer& d) { MorphPacked<1>(s, d); }
void MorphPackedPositionNormal(const anmMorphSource& s, gfxVertexBuffer& d) { MorphPacked<2>(s, d); }
void MorphPackedPositionNormalTex(const anmMorphSource& s, gfxVertexBuffer& d) { MorphPacked<3>(s, d); }

// The index equals the Kind of the routine for 1 to 3; 0 and 4 to 6 do nothing. The packed table
// below has to keep the same order.
const anmSeparateMorphRoutine anmSeparateMorphTable[anmMorphTableSize] = {
    MorphNothingSeparate, MorphSeparatePosition, MorphSeparatePositionNormal, MorphSeparatePositionNormalTex,
    MorphNothingSeparate, MorphNothingSeparate,  MorphNothingSeparate,
};

const anmPackedMorphRoutine anmPackedMorphTable[anmMorphTableSize] = {
    MorphNothingPacked, MorphPackedPosition, MorphPackedPositionNormal, MorphPackedPositionNormalTex,
    MorphNothingPacked, MorphNothingPacked,  MorphNothingPacked,
};
