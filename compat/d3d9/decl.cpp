// Vertex declarations: element types, flexible vertex formats and reading
// vertex elements.
#include "compat/d3d9/internal.h"

namespace mvd3d9 {

// Turns Direct3D 9's compact vertex descriptions into explicit ones: a flexible vertex format code
// becomes a list of elements with offsets, and the bytes of one element become four floats.
// BuildDeclFromFVF appends elements through Add, which moves a running offset on by the sizes
// tabled here, so the order of the appends is the vertex's layout in memory. FVFStride builds the
// same list to measure a vertex. ReadElement stands apart: it takes a pointer already placed at
// the element and keeps nothing between calls.
unsigned DeclTypeSize(BYTE type) {
    static const unsigned kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};
    return type <= D3DDECLTYPE_UNUSED ? kSizes[type] : 0;
}

namespace {
// Elements go into stream 0 packed without gaps. The offset is the caller's running total: a
// FLOAT3 position added at 0 leaves 12 there for whatever comes next.
void Add(DeclInfo& d, WORD& offset, BYTE type, BYTE usage, BYTE index) {
    d.elements.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = WORD(offset + DeclTypeSize(type));
}
} // namespace

// The ifs after the switch follow the fixed order of a flexible vertex, so they cannot be
// reordered without moving every later offset. On false, d keeps whatever was added so far and has
// to be discarded.
bool BuildDeclFromFVF(DWORD fvf, DeclInfo& d) {
    d.elements.clear();
    d.fvf = fvf;
    d.pretransformed = false;
    WORD off = 0;
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    switch (pos) {
    case 0:
        break;
    case D3DFVF_XYZ:
        Add(d, off, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        break;
    case D3DFVF_XYZRHW:
        Add(d, off, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
        d.pretransformed = true;
        break;
    case D3DFVF_XYZW:
        Add(d, off, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
        Add(d, off, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // The codes with blend values step by 2 from D3DFVF_XYZRHW (4): XYZB1 is 6 and gives 1,
        // XYZB5 is 14 and gives 5.
        int betas = int((pos - D3DFVF_XYZRHW) / 2);
        bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
        int weights = lastIndices ? betas - 1 : betas;
        // Five values pass only when the last one holds indices, leaving four weights; five
        // weights would have no float type to hold them.
        if (weights > 4) return false;
        if (weights > 0) Add(d, off, BYTE(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
        if (lastIndices)
            Add(d, off, (fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
                D3DDECLUSAGE_BLENDINDICES, 0);
        break;
    }
    default:
        return false;
    }
    if (fvf & D3DFVF_NORMAL) Add(d, off, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE) Add(d, off, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE) Add(d, off, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR) Add(d, off, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    unsigned tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (tex > 8) return false;
    for (unsigned i = 0; i < tex; ++i) {
        static const BYTE kSize[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        // Each coordinate set has two bits from bit 16 up, and code 0 means two floats, not one: 1
        // in bits 18 and 19 makes set 1 a FLOAT3.
        Add(d, off, kSize[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, BYTE(i));
    }
    return true;
}

unsigned FVFStride(DWORD fvf) {
    DeclInfo d;
    if (!BuildDeclFromFVF(fvf, d)) return 0;
    unsigned s = 0;
    // Elements are in ascending order, so the last one's end is the stride: position and diffuse
    // give 12 + 4 = 16. An empty format gives 0, the same as an invalid one.
    for (const D3DVERTEXELEMENT9& e : d.elements) s = e.Offset + DeclTypeSize(e.Type);
    return s;
}

void ReadElement(BYTE type, const uint8_t* p, float o[4]) {
    o[0] = 0;
    o[1] = 0;
    o[2] = 0;
    // Components the type does not hold keep these values, so a FLOAT3 position reads with w = 1.
    o[3] = 1;
    auto f32 = [&](int i) {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    };
    auto s16 = [&](int i) {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return v;
    };
    auto u16 = [&](int i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return v;
    };
    switch (type) {
    case D3DDECLTYPE_FLOAT4:
        o[3] = f32(3);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT3:
        o[2] = f32(2);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT2:
        o[1] = f32(1);
        [[fallthrough]];
    case D3DDECLTYPE_FLOAT1:
        o[0] = f32(0);
        return;
    case D3DDECLTYPE_D3DCOLOR: // bytes B, G, R, A
        o[0] = p[2] / 255.0f;
        o[1] = p[1] / 255.0f;
        o[2] = p[0] / 255.0f;
        o[3] = p[3] / 255.0f;
        return;
    case D3DDECLTYPE_UBYTE4:
        for (int i = 0; i < 4; ++i) o[i] = p[i];
        return;
    case D3DDECLTYPE_UBYTE4N:
        for (int i = 0; i < 4; ++i) o[i] = p[i] / 255.0f;
        return;
    case D3DDECLTYPE_SHORT2:
        o[0] = s16(0);
        o[1] = s16(1);
        return;
    case D3DDECLTYPE_SHORT4:
        for (int i = 0; i < 4; ++i) o[i] = s16(i);
        return;
    case D3DDECLTYPE_SHORT2N:
        o[0] = s16(0) / 32767.0f;
        o[1] = s16(1) / 32767.0f;
        return;
    case D3DDECLTYPE_SHORT4N:
        for (int i = 0; i < 4; ++i) o[i] = s16(i) / 32767.0f;
        return;
    case D3DDECLTYPE_USHORT2N:
        o[0] = u16(0) / 65535.0f;
        o[1] = u16(1) / 65535.0f;
        return;
    case D3DDECLTYPE_USHORT4N:
        for (int i = 0; i < 4; ++i) o[i] = u16(i) / 65535.0f;
        return;
    case D3DDECLTYPE_UDEC3: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        o[0] = float(v & 1023);
        o[1] = float((v >> 10) & 1023);
        o[2] = float((v >> 20) & 1023);
        return;
    }
    case D3DDECLTYPE_DEC3N: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        for (int i = 0; i < 3; ++i) {
            int c = int((v >> (10 * i)) & 1023);
            // Sign extension of 10 bits: 1023 becomes -1 and 512 becomes -512. The latter over 511
            // is just below -1, hence the clamp.
            if (c & 512) c -= 1024;
            o[i] = c / 511.0f;
            if (o[i] < -1) o[i] = -1;
        }
        return;
    }
    case D3DDECLTYPE_FLOAT16_2:
        o[0] = HalfToFloat(u16(0));
        o[1] = HalfToFloat(u16(1));
        return;
    case D3DDECLTYPE_FLOAT16_4:
        for (int i = 0; i < 4; ++i) o[i] = HalfToFloat(u16(i));
        return;
    default:
        return;
    }
}

} // namespace mvd3d9
