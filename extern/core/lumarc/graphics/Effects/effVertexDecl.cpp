/*
 * Holds a vertex layout as a list of Direct3D 9 elements closed by an end marker, edits it, and
 * finds the device object that goes with it. Most edits end in Sort or ComputeOffsets, which pack
 * the elements again, and call Forget because the old device object no longer fits.
 * GetDeviceDeclaration asks the factory on first use; the factory compares the elements with its
 * registered and shared copies and creates a new object only when neither has them. Layouts also
 * go to and from FVF codes and tagged chunks, where a stored layout keeps neither streams nor
 * offsets.
 */
#include "lumarc/graphics/Effects/effVertexDecl.h"

#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9mesh.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kSource = "effVertexDecl";
const char* const kFactorySource = "effVertexDeclFactory";

constexpr uint32_t kTagDECL = uint32_t('D') << 24 | uint32_t('E') << 16 | uint32_t('C') << 8 | uint32_t('L');

// Usages of the older chunk version by their code.
constexpr BYTE kVersion1Usages[16] = {
    D3DDECLUSAGE_POSITION, D3DDECLUSAGE_BLENDWEIGHT, D3DDECLUSAGE_BLENDINDICES, D3DDECLUSAGE_NORMAL,
    D3DDECLUSAGE_PSIZE,    D3DDECLUSAGE_COLOR,       D3DDECLUSAGE_COLOR,        D3DDECLUSAGE_TEXCOORD,
    D3DDECLUSAGE_TANGENT,  D3DDECLUSAGE_BINORMAL,    D3DDECLUSAGE_TESSFACTOR,   D3DDECLUSAGE_POSITIONT,
    D3DDECLUSAGE_COLOR,    D3DDECLUSAGE_FOG,         D3DDECLUSAGE_DEPTH,        D3DDECLUSAGE_SAMPLE,
};

// Gives the order of usages within a stream. Those not listed, such as fog or depth, share the
// last rank and are told apart only by usage index.
int UsageRank(BYTE usage)
{
    switch (usage) {
    case D3DDECLUSAGE_POSITION: return 0;
    case D3DDECLUSAGE_POSITIONT: return 1;
    case D3DDECLUSAGE_BLENDWEIGHT: return 2;
    case D3DDECLUSAGE_BLENDINDICES: return 3;
    case D3DDECLUSAGE_NORMAL: return 4;
    case D3DDECLUSAGE_COLOR: return 5;
    case D3DDECLUSAGE_PSIZE: return 6;
    case D3DDECLUSAGE_TEXCOORD: return 7;
    case D3DDECLUSAGE_TANGENT: return 8;
    case D3DDECLUSAGE_BINORMAL: return 9;
    default: return 10;
    }
}

// Orders by stream, then usage, then usage index. In stream 0 the second texture coordinate gets 1
// + 7 * 8 = 57 and the first tangent 8 * 8 = 64. The groups stay apart while usage indices are
// below 8: the largest key in a stream is then 10 * 8 + 7 = 87, under the 100 of the next stream.
int SortKey(const D3DVERTEXELEMENT9& e) { return e.UsageIndex + e.Stream * 100 + UsageRank(e.Usage) * 8; }

// Stream 0xFF is what D3DDECL_END puts in the closing element.
bool IsEnd(const D3DVERTEXELEMENT9& e) { return e.Stream == 0xFF; }

// Builds an element of stream 0. The offset may stay 0 where a later Sort works it out.
D3DVERTEXELEMENT9 Element(BYTE type, BYTE usage, BYTE usageIndex, WORD offset = 0)
{
    return {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, usageIndex};
}

} // namespace

const D3DVERTEXELEMENT9 effVertexDecl::kEnd = D3DDECL_END();

effVertexDecl::effVertexDecl() : m_deviceDeclaration(nullptr), m_registeredIndex(0) {}

effVertexDecl::effVertexDecl(uint32_t fvf) : effVertexDecl() { FromFVF(fvf); }

effVertexDecl::~effVertexDecl() { Forget(); }

// Size in bytes. Unused and unknown types count as 0, so they take no room when offsets are
// summed.
uint32_t effVertexDecl::GetTypeSize(int type)
{
    switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR: case D3DDECLTYPE_UBYTE4: case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N: case D3DDECLTYPE_UDEC3: case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2:
        return 4;
    case D3DDECLTYPE_SHORT4: case D3DDECLTYPE_SHORT4N: case D3DDECLTYPE_USHORT4N: case D3DDECLTYPE_FLOAT16_4:
        return 8;
    default:
        return 0;
    }
}

// Counts up to the first end marker, or the whole list if it has none. Other methods rely on this
// to work on open and closed lists alike; whatever lies behind the first marker is ignored.
int effVertexDecl::GetElementCount() const
{
    int n = 0;
    while (n < int(m_elements.size()) && !IsEnd(m_elements[size_t(n)]))
        ++n;
    return n;
}

// Cuts the list at its first end marker and adds one again, so exactly one remains and it is last.
// Inserting at end() - 1 depends on this.
void effVertexDecl::EnsureEnd()
{
    const int n = GetElementCount();
    m_elements.resize(size_t(n));
    m_elements.push_back(kEnd);
}

// Compares bytes, so order, stream, offset and method must match as well as type and usage. The
// element is 8 bytes without padding, which makes memcmp valid. End markers are left out, so an
// open list can equal a closed one.
bool effVertexDecl::SameElements(const effVertexDecl& other) const
{
    const int n = GetElementCount();
    return n == other.GetElementCount() &&
           (n == 0 || std::memcmp(m_elements.data(), other.m_elements.data(), sizeof(D3DVERTEXELEMENT9) * size_t(n)) == 0);
}

// Adds elements in the fixed order in which FVF vertices lie in memory, so the running offset is
// right without a sort. Position, normal and one two-float texture coordinate land at 0, 12 and
// 24, for a vertex of 32 bytes.
int effVertexDecl::FromFVF(uint32_t fvf)
{
    m_elements.clear();
    Forget();
    uint8_t offset = 0; // vertices of FVF codes stay below 256 bytes
    auto add = [&](BYTE type, BYTE usage, BYTE usageIndex) {
        m_elements.push_back(Element(type, usage, usageIndex, offset));
        offset = uint8_t(offset + GetTypeSize(type));
    };
    const uint32_t position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZRHW)
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    else
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    if (position == D3DFVF_XYZB1 || position == D3DFVF_XYZB2 || position == D3DFVF_XYZB3 || position == D3DFVF_XYZB4) {
        // With LASTBETA_UBYTE4 the last beta holds the packed indices, so the weights are one
        // float fewer than the number in the name: XYZB3 gives two weight floats and then the
        // indices, XYZB1 the indices alone.
        if (fvf & D3DFVF_LASTBETA_UBYTE4) {
            if (position == D3DFVF_XYZB2)
                add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_BLENDWEIGHT, 0);
            else if (position == D3DFVF_XYZB3)
                add(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_BLENDWEIGHT, 0);
            else if (position == D3DFVF_XYZB4)
                add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0);
            add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0);
        } else {
            COR_REPORT(kSource, corLevelError, "FVF does not contain indices. Non-Indexed Skinning not supported");
        }
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    // Each set has a two-bit size code from bit 16 up, and 0 means two floats, not one. For set 1
    // the code is in bits 18 and 19; a value of 1 there picks FLOAT3.
    const uint32_t sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    static constexpr BYTE kCoordTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                            D3DDECLTYPE_FLOAT1};
    for (uint32_t i = 0; i < sets; ++i)
        add(kCoordTypes[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, BYTE(i));
    m_elements.push_back(kEnd);
    return 0;
}

// D3DX reads up to the end marker, so a closed copy is passed and this object stays unchanged. An
// empty layout, or one that no FVF code can express, is reported and gives 0.
uint32_t effVertexDecl::ToFVF() const
{
    DWORD fvf = 0;
    if (GetElementCount() > 0) {
        effVertexDecl closed(*this);
        closed.EnsureEnd();
        if (FAILED(D3DXFVFFromDeclarator(closed.m_elements.data(), &fvf)))
            fvf = 0;
    }
    if (fvf == 0)
        COR_REPORT(kSource, corLevelError, "Unimplemented code reached");
    return fvf;
}

// Fills a separate list first, so a stream out of range leaves the present layout untouched. The
// count may include the end marker, as reading stops there. Offsets passed in are not kept: Sort
// reorders the elements and packs them again.
int effVertexDecl::SetElements(int count, const D3DVERTEXELEMENT9* elements)
{
    if (count <= 0 || !elements)
        return -1;
    std::vector<D3DVERTEXELEMENT9> list;
    for (int i = 0; i < count && !IsEnd(elements[i]); ++i) {
        if (elements[i].Stream >= kMaxStreams) {
            COR_REPORT(kSource, corLevelError, "Vertex element stream %u out of range", unsigned(elements[i].Stream));
            return -1;
        }
        list.push_back(elements[i]);
    }
    m_elements = std::move(list);
    m_elements.push_back(kEnd);
    Sort();
    return 0;
}

// The element goes in before the end marker, then Sort moves it to its place and replaces its
// offset.
void effVertexDecl::AddElement(const D3DVERTEXELEMENT9& element)
{
    EnsureEnd();
    m_elements.insert(m_elements.end() - 1, element);
    Sort();
}

// Adds a marker without looking for one. On a list that is already closed, the extra one lies
// behind the first and is not counted.
void effVertexDecl::AppendEnd()
{
    m_elements.push_back(kEnd);
    Forget();
}

// Appends to what the target already holds rather than replacing it. A negative stream or usage
// index keeps the element's own value, so -1, -1 into an empty target gives a closed copy, which
// is how the factory uses it. Offsets and order are carried over as they are, without a sort. A
// stream that is too large is refused before the target is touched.
int effVertexDecl::CopyTo(effVertexDecl& target, int stream, int usageIndex) const
{
    if (stream >= kMaxStreams)
        return -1;
    target.m_elements.resize(size_t(target.GetElementCount()));
    const int n = GetElementCount();
    for (int i = 0; i < n; ++i) {
        D3DVERTEXELEMENT9 e = m_elements[size_t(i)];
        if (stream >= 0)
            e.Stream = WORD(stream);
        if (usageIndex >= 0)
            e.UsageIndex = BYTE(usageIndex);
        target.m_elements.push_back(e);
    }
    target.m_elements.push_back(kEnd);
    target.Forget();
    return 0;
}

// Elements count as the same when usage and usage index match, whatever their stream or type. This
// layout's own element wins, except that blend indices take the other's type. The search is
// repeated for each element because an insert can move the list and leave earlier pointers
// dangling.
int effVertexDecl::Merge(const effVertexDecl& other)
{
    EnsureEnd();
    const int n = other.GetElementCount();
    for (int i = 0; i < n; ++i) {
        const D3DVERTEXELEMENT9& e = other.m_elements[size_t(i)];
        D3DVERTEXELEMENT9* mine = const_cast<D3DVERTEXELEMENT9*>(FindElement(e.UsageIndex, e.Usage));
        if (!mine)
            m_elements.insert(m_elements.end() - 1, e);
        else if (e.Usage == D3DDECLUSAGE_BLENDINDICES)
            mine->Type = e.Type;
    }
    Sort();
    return 0;
}

// Matches by usage and usage index only, and removes at most one element for each of the other's.
// The count is taken again every round because an erase shortens the list; the end marker is
// outside it and stays.
int effVertexDecl::Subtract(const effVertexDecl& other)
{
    const int n = other.GetElementCount();
    for (int i = 0; i < n; ++i) {
        const D3DVERTEXELEMENT9& e = other.m_elements[size_t(i)];
        const int mine = GetElementCount();
        for (int j = 0; j < mine; ++j) {
            if (m_elements[size_t(j)].Usage == e.Usage && m_elements[size_t(j)].UsageIndex == e.UsageIndex) {
                m_elements.erase(m_elements.begin() + j);
                break;
            }
        }
    }
    Sort();
    return 0;
}

// Adds a position and a normal for each morph target from usage index 1 up, leaving index 0 to the
// base mesh, plus packed blend indices. One packed element holds four values, so more than four
// targets need a second: a count of 6 gives 6 positions, 6 normals and 2 index elements. The cap
// of 255 keeps the index within a byte. Offsets stay 0 here, as Merge sorts and packs the result.
int effVertexDecl::AddMorphElements(int count)
{
    if (count <= 0)
        return 0;
    effVertexDecl morph;
    for (int i = 1; i <= count && i < 256; ++i)
        morph.m_elements.push_back(Element(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, BYTE(i)));
    for (int i = 1; i <= count && i < 256; ++i)
        morph.m_elements.push_back(Element(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, BYTE(i)));
    morph.m_elements.push_back(Element(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0));
    if (count > 4)
        morph.m_elements.push_back(Element(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 1));
    morph.m_elements.push_back(kEnd);
    return Merge(morph);
}

// Works only on the elements before the end marker, which therefore survives. Removal keeps the
// order, so no sort is needed, but the gap must be closed: without its normal, a layout of
// position, normal and texture coordinate has the coordinate at 12 instead of 24. If nothing
// matches, the device object is kept.
template <class Pred>
bool effVertexDecl::RemoveIf(Pred pred)
{
    const int n = GetElementCount();
    auto last = std::remove_if(m_elements.begin(), m_elements.begin() + n, pred);
    const bool removed = last != m_elements.begin() + n;
    m_elements.erase(last, m_elements.begin() + n);
    if (removed) {
        Forget();
        ComputeOffsets();
    }
    return removed;
}

// Base position and normal stay. Blend indices go at every usage index, including any that were
// there before AddMorphElements.
int effVertexDecl::RemoveMorphElements()
{
    RemoveIf([](const D3DVERTEXELEMENT9& e) {
        return ((e.Usage == D3DDECLUSAGE_POSITION || e.Usage == D3DDECLUSAGE_NORMAL) && e.UsageIndex > 0) ||
               e.Usage == D3DDECLUSAGE_BLENDINDICES;
    });
    return 0;
}

int effVertexDecl::RemoveSkinElements()
{
    RemoveIf([](const D3DVERTEXELEMENT9& e) {
        return e.Usage == D3DDECLUSAGE_BLENDWEIGHT || e.Usage == D3DDECLUSAGE_BLENDINDICES;
    });
    return 0;
}

// Together with RemoveGeometryElements this splits a layout in two: the usages removed here are
// the ones kept there. Fog, depth and sample elements are removed by neither.
int effVertexDecl::RemoveAttributeElements()
{
    RemoveIf([](const D3DVERTEXELEMENT9& e) {
        return e.Usage == D3DDECLUSAGE_PSIZE || e.Usage == D3DDECLUSAGE_TEXCOORD || e.Usage == D3DDECLUSAGE_TESSFACTOR ||
               e.Usage == D3DDECLUSAGE_COLOR;
    });
    return 0;
}

int effVertexDecl::RemoveGeometryElements()
{
    RemoveIf([](const D3DVERTEXELEMENT9& e) {
        switch (e.Usage) {
        case D3DDECLUSAGE_POSITION: case D3DDECLUSAGE_BLENDWEIGHT: case D3DDECLUSAGE_BLENDINDICES:
        case D3DDECLUSAGE_NORMAL: case D3DDECLUSAGE_TANGENT: case D3DDECLUSAGE_BINORMAL: case D3DDECLUSAGE_POSITIONT:
            return true;
        default:
            return false;
        }
    });
    return 0;
}

// Puts all elements in one stream, with offsets running on in the present order. A position in
// stream 0 and a texture coordinate in stream 1, both at offset 0, end up at 0 and 12. The list is
// not sorted again.
int effVertexDecl::SetStream(int stream)
{
    if (stream < 0 || stream >= kMaxStreams) {
        COR_REPORT(kSource, corLevelError, "Vertex element stream %d out of range", stream);
        return -1;
    }
    const int n = GetElementCount();
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        changed |= m_elements[size_t(i)].Stream != stream;
        m_elements[size_t(i)].Stream = WORD(stream);
    }
    ComputeOffsets();
    // A moved layout needs its own device declaration.
    if (changed)
        Forget();
    return 0;
}

// Stores one weight float fewer than there are bones: 3 bones give FLOAT2 and 4 give FLOAT3. Any
// other count, 1 included, gives FLOAT1, which GetBonesPerVertex reads back as 2. Weights of usage
// index 0 are preferred, then the first weights found; without any the result is -1. A size change
// moves the later elements, hence the new offsets.
int effVertexDecl::SetBonesPerVertex(int bones)
{
    D3DVERTEXELEMENT9* weights = const_cast<D3DVERTEXELEMENT9*>(FindElement(0, D3DDECLUSAGE_BLENDWEIGHT));
    if (!weights) {
        const int n = GetElementCount();
        for (int i = 0; i < n && !weights; ++i)
            if (m_elements[size_t(i)].Usage == D3DDECLUSAGE_BLENDWEIGHT)
                weights = &m_elements[size_t(i)];
    }
    if (!weights)
        return -1;
    const BYTE type = bones == 3 ? D3DDECLTYPE_FLOAT2 : bones == 4 ? D3DDECLTYPE_FLOAT3 : D3DDECLTYPE_FLOAT1;
    if (weights->Type != type) {
        weights->Type = type;
        ComputeOffsets();
        Forget();
    }
    return 0;
}

int effVertexDecl::GetBonesPerVertex() const
{
    // Skinning reads the weights of usage index 0: the count is that
    // element's, or its floats are read past (a stored layout may put other
    // weights first).
    const D3DVERTEXELEMENT9* e = FindElement(0, D3DDECLUSAGE_BLENDWEIGHT);
    if (!e)
        return 1;
    switch (e->Type) {
    case D3DDECLTYPE_FLOAT1: return 2;
    case D3DDECLTYPE_FLOAT2: return 3;
    case D3DDECLTYPE_FLOAT3: return 4;
    default: return 1;
    }
}

// The usage index comes first and the usage second; both are int, so swapped arguments still
// compile. The first match in any stream is returned, and the pointer holds only until the list
// changes.
const D3DVERTEXELEMENT9* effVertexDecl::FindElement(int usageIndex, int usage) const
{
    const int n = GetElementCount();
    for (int i = 0; i < n; ++i)
        if (m_elements[size_t(i)].Usage == usage && m_elements[size_t(i)].UsageIndex == usageIndex)
            return &m_elements[size_t(i)];
    return nullptr;
}

// When the usage is absent, the result is false and maxIndex is left as it was, so callers must
// test the result first. With texture coordinates 0 and 1 it gives 1, not the count 2.
bool effVertexDecl::GetMaxUsageIndex(int usage, int* maxIndex) const
{
    bool found = false;
    int best = 0;
    const int n = GetElementCount();
    for (int i = 0; i < n; ++i) {
        if (m_elements[size_t(i)].Usage != usage)
            continue;
        best = found ? std::max(best, int(m_elements[size_t(i)].UsageIndex)) : int(m_elements[size_t(i)].UsageIndex);
        found = true;
    }
    if (found && maxIndex)
        *maxIndex = best;
    return found;
}

// Takes the end of the last element, so offsets must be up to date and rising. Position, normal
// and a two-float coordinate give 24 + 8 = 32. With several streams this is the size of the last
// element's stream, not a sum.
uint32_t effVertexDecl::GetVertexSize() const
{
    const int n = GetElementCount();
    if (n == 0)
        return 0;
    const D3DVERTEXELEMENT9& last = m_elements[size_t(n - 1)];
    return last.Offset + GetTypeSize(last.Type);
}

// Packs each stream on its own from 0 without gaps, in list order: position and normal in stream 0
// get 0 and 12, while a coordinate in stream 1 starts at 0 again. Every known type size is a
// multiple of 4, so offsets stay aligned to 4 bytes.
void effVertexDecl::ComputeOffsets()
{
    uint32_t running[kMaxStreams] = {};
    const int n = GetElementCount();
    for (int i = 0; i < n; ++i) {
        D3DVERTEXELEMENT9& e = m_elements[size_t(i)];
        if (e.Stream >= kMaxStreams)
            continue; // refused where elements come in; never indexes past the table
        e.Offset = WORD(running[e.Stream]);
        running[e.Stream] += GetTypeSize(e.Type);
    }
}

// The sort is stable, so elements with equal keys keep their order. Offsets depend on the order
// and must come after it. Lists that held the same elements in another order become equal here,
// barring ties, which lets the factory share one device object between them.
void effVertexDecl::Sort()
{
    const int n = GetElementCount();
    std::stable_sort(m_elements.begin(), m_elements.begin() + n,
                     [](const D3DVERTEXELEMENT9& a, const D3DVERTEXELEMENT9& b) { return SortKey(a) < SortKey(b); });
    Forget();
    ComputeOffsets();
}

// A failed lookup leaves null, so the next call tries again. Null comes back for an empty layout,
// without a factory, or when the device refuses.
IDirect3DVertexDeclaration9* effVertexDecl::GetDeviceDeclaration()
{
    if (!m_deviceDeclaration && effVertexDeclFactory::GetInstance())
        effVertexDeclFactory::GetInstance()->CreateDeclaration(*this);
    return m_deviceDeclaration;
}

// The state manager, when there is one, takes the call in place of the device. With neither the
// result is -1.
int effVertexDecl::Apply()
{
    IDirect3DVertexDeclaration9* declaration = GetDeviceDeclaration();
    if (effEffectStateManager* manager = effEffectStateManager::GetInstance())
        return manager->SetVertexDeclaration(declaration);
    IDirect3DDevice9* device = effDeviceServices::Get().GetDevice();
    return device ? device->SetVertexDeclaration(declaration) : -1;
}

// Turns each vertex element into component codes for block storage, in list order, and closes them
// with an end code. Position, packed colour and a two-float coordinate give 3 float codes, 1
// 32-bit code, 2 float codes and the end, 7 in all. An unknown type is reported and adds no code,
// and the result is still 0.
int effVertexDecl::BuildComponentLayout(std::vector<uint16_t>& codes) const
{
    codes.clear();
    const int n = GetElementCount();
    auto put = [&codes](uint16_t code, int count) { codes.insert(codes.end(), size_t(count), code); };
    for (int i = 0; i < n; ++i) {
        switch (m_elements[size_t(i)].Type) {
        case D3DDECLTYPE_FLOAT1: put(stoBlockFloat, 1); break;
        case D3DDECLTYPE_FLOAT2: put(stoBlockFloat, 2); break;
        case D3DDECLTYPE_FLOAT3: put(stoBlockFloat, 3); break;
        case D3DDECLTYPE_FLOAT4: put(stoBlockFloat, 4); break;
        // Packed 4-byte types move as one 32-bit value, half floats as 16-bit
        // values, so the stored bytes are the vertex's own.
        case D3DDECLTYPE_D3DCOLOR: case D3DDECLTYPE_UBYTE4: case D3DDECLTYPE_UBYTE4N: case D3DDECLTYPE_UDEC3:
        case D3DDECLTYPE_DEC3N:
            put(stoBlockUint32, 1);
            break;
        case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N: case D3DDECLTYPE_FLOAT16_2:
            put(stoBlockUint16, 2);
            break;
        case D3DDECLTYPE_SHORT4: case D3DDECLTYPE_SHORT4N: case D3DDECLTYPE_USHORT4N: case D3DDECLTYPE_FLOAT16_4:
            put(stoBlockUint16, 4);
            break;
        case D3DDECLTYPE_UNUSED:
            break;
        default:
            COR_REPORT(kSource, corLevelError, "Unhandled type VDECL encounted while building chunk block");
            break;
        }
    }
    codes.push_back(stoBlockEnd);
    return 0;
}

// Writes the count without the end marker, then four bytes for each element. Stream and offset are
// left out, so a layout read back lies wholly in stream 0.
int effVertexDecl::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(kTagDECL, 2);
    const int32_t count = GetElementCount();
    writer.WriteInt32(&count);
    for (int i = 0; i < count; ++i) {
        const D3DVERTEXELEMENT9& e = m_elements[size_t(i)];
        const uint8_t values[4] = {e.Type, e.Method, e.Usage, e.UsageIndex};
        for (const uint8_t& v : values)
            writer.WriteByte(&v);
    }
    writer.EndChunk();
    return writer.GetErrorState();
}

// Reads version 2, with one byte per field, or version 1, with 16-bit fields and its own usage
// codes. Errors up to the element count leave the old layout in place; later ones leave the
// elements read so far, closed by an end marker. Elements keep their stored order, as nothing
// sorts them here.
int effVertexDecl::Unserialize(stoChunkReader& reader)
{
    if (reader.BeginChunk() < 0)
        return -1;
    // Closes the chunk on every error after BeginChunk has succeeded, so that the reader is not
    // left inside it.
    auto fail = [&reader](const char* message) {
        if (message)
            COR_REPORT(kSource, corLevelError, "%s", message);
        reader.EndChunk();
        return -1;
    };
    if (reader.GetChunkTag() != kTagDECL)
        return fail("Invalid TAG unserializing effVertexDecl");
    const uint32_t version = reader.GetChunkVersion();
    if (version != 1 && version != 2)
        return fail("Invalid chunk version unserializing effVertexDecl");
    int32_t count = 0;
    if (reader.ReadInt32(&count) < 0)
        return fail(nullptr);
    if (count < 0 || count > kMaxStoredElements)
        return fail("Invalid element count unserializing effVertexDecl");
    m_elements.clear();
    Forget();
    // Offsets are not stored: the running sum, which must fit the 8 bits
    // stored layouts have always been read with.
    uint32_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Tests where an element starts, not where it ends, so the last one may reach past the
        // limit.
        if (offset > kMaxStoredOffset) {
            m_elements.push_back(kEnd);
            return fail("Vertex layout past 255 bytes unserializing effVertexDecl");
        }
        uint16_t values[4] = {};
        if (version == 2) {
            for (uint16_t& v : values) {
                uint8_t byte = 0;
                if (reader.ReadByte(&byte) < 0) {
                    m_elements.push_back(kEnd);
                    return fail(nullptr);
                }
                v = byte;
            }
        } else {
            if (reader.ReadUint16Array(4, values) < 0) {
                m_elements.push_back(kEnd);
                return fail(nullptr);
            }
            // The code is an index into the 16-entry usage table and must be checked before the
            // lookup.
            if (values[2] > 15) {
                m_elements.push_back(kEnd);
                return fail("Invalid usage code unserializing effVertexDecl");
            }
            values[2] = kVersion1Usages[values[2]];
        }
        D3DVERTEXELEMENT9 e = {0, WORD(offset), BYTE(values[0]), BYTE(values[1]), BYTE(values[2]), BYTE(values[3])};
        m_elements.push_back(e);
        offset += GetTypeSize(e.Type);
    }
    m_elements.push_back(kEnd);
    const bool failed = reader.HasFailed();
    reader.EndChunk();
    return failed ? -1 : 0;
}

// ---- factory ----------------------------------------------------------------------

effVertexDeclFactory* effVertexDeclFactory::s_instance = nullptr;

effVertexDeclFactory::effVertexDeclFactory()
{
    m_shared.reserve(16);
    m_registered.reserve(16);
    s_instance = this;
}

// Clears the instance pointer only if it is still this factory's, so a newer factory stays
// current.
effVertexDeclFactory::~effVertexDeclFactory()
{
    ReleaseAll();
    if (s_instance == this)
        s_instance = nullptr;
}

// Looks in the registered layouts, then in the shared ones, and only then creates an object. A
// registered match also passes on its index, while shared and new ones get 0. The first search
// starts at 1 because 0 stands for not registered. An empty layout is left unchanged.
void effVertexDeclFactory::CreateDeclaration(effVertexDecl& declaration)
{
    if (declaration.GetElementCount() == 0)
        return;
    for (size_t i = 1; i < m_registered.size(); ++i) {
        if (m_registered[i]->SameElements(declaration)) {
            declaration.SetDeviceDeclaration(m_registered[i]->PeekDeviceDeclaration(), int(i));
            return;
        }
    }
    for (effVertexDecl* shared : m_shared) {
        if (shared->SameElements(declaration)) {
            declaration.SetDeviceDeclaration(shared->PeekDeviceDeclaration(), 0);
            return;
        }
    }
    // The device reads elements up to the end marker, which the caller's list may lack, so a
    // closed copy is used.
    effVertexDecl closed;
    declaration.CopyTo(closed, -1, -1);
    IDirect3DDevice9* device = effDeviceServices::Get().GetDevice();
    IDirect3DVertexDeclaration9* object = nullptr;
    if (!device || FAILED(device->CreateVertexDeclaration(closed.GetElements(), &object)) || !object) {
        COR_REPORT(kFactorySource, corLevelError, "Unable to build device vertex declaration object");
        declaration.SetDeviceDeclaration(nullptr, 0);
        return;
    }
    // The local copy carries the object only while the shared one is made from it, and is cleared
    // before it goes out of scope.
    closed.SetDeviceDeclaration(object, 0);
    m_shared.push_back(new effVertexDecl(closed));
    closed.SetDeviceDeclaration(nullptr, 0);
    declaration.SetDeviceDeclaration(object, 0);
}

// Always makes a new device object, without looking for an equal layout. The index is the position
// in m_registered, so the order of calls decides it. On failure nothing is added.
int effVertexDeclFactory::RegisterDeclaration(const effVertexDecl& declaration)
{
    auto* copy = new effVertexDecl;
    declaration.CopyTo(*copy, -1, -1);
    IDirect3DDevice9* device = effDeviceServices::Get().GetDevice();
    IDirect3DVertexDeclaration9* object = nullptr;
    if (!device || FAILED(device->CreateVertexDeclaration(copy->GetElements(), &object)) || !object) {
        delete copy;
        COR_REPORT(kFactorySource, corLevelError, "Unable to build device vertex declaration object");
        return -1;
    }
    copy->SetDeviceDeclaration(object, int(m_registered.size()));
    m_registered.push_back(copy);
    return 0;
}

// Index 0 is refused even when that slot is filled, because it means not registered.
const effVertexDecl* effVertexDeclFactory::GetRegistered(int index) const
{
    if (index <= 0 || index >= int(m_registered.size())) {
        COR_REPORT(kFactorySource, corLevelWarning, "Registered VDecl Index Out of Range");
        return nullptr;
    }
    return m_registered[size_t(index)];
}

// The order of this list fixes the indices. On an empty factory, with every creation successful,
// the point size layout takes slot 0, position alone gets 1, and position, normal and one
// coordinate get 3. A failure does not stop the loop; the combined result is then negative.
int effVertexDeclFactory::RegisterBuiltIns()
{
    const D3DVERTEXELEMENT9 position = Element(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    const D3DVERTEXELEMENT9 normal = Element(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    const D3DVERTEXELEMENT9 uv0 = Element(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
    const D3DVERTEXELEMENT9 uv1 = Element(D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1);
    const D3DVERTEXELEMENT9 tangent = Element(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0);
    // The second tangent carries the binormal.
    const D3DVERTEXELEMENT9 binormal = Element(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 1);
    const std::vector<std::vector<D3DVERTEXELEMENT9>> builtIns = {
        {Element(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0)},
        {position},
        {position, normal},
        {position, normal, uv0},
        {position, normal, uv0, uv1},
        {position, normal, uv0, tangent, binormal},
        {position, normal, uv0, uv1, tangent, binormal},
    };
    int result = 0;
    for (std::vector<D3DVERTEXELEMENT9> elements : builtIns) {
        elements.push_back(effVertexDecl::kEnd);
        effVertexDecl declaration;
        declaration.SetElements(int(elements.size()), elements.data());
        result |= RegisterDeclaration(declaration);
    }
    return result;
}

// The object is released before its copy is deleted, since the pointer is read from the copy. Only
// the factory's own copies are visited, not the declarations that were given one of these objects.
void effVertexDeclFactory::ReleaseAll()
{
    for (std::vector<effVertexDecl*>* list : {&m_registered, &m_shared}) {
        for (effVertexDecl* copy : *list) {
            if (IDirect3DVertexDeclaration9* object = copy->PeekDeviceDeclaration())
                object->Release();
            delete copy;
        }
        list->clear();
    }
}
