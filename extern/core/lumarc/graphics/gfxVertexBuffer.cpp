/*
 * Manages slices of Direct3D vertex buffers: a slice is a run of m_count vertices from m_start
 * inside a record handed out by the factory. Create obtains the slice, and the fill, copy, tangent
 * and chunk code then reaches the vertices through Lock and Unlock, with offsets relative to the
 * slice. LockForAppend instead moves the slice along its record for streaming. SetStreamSource
 * binds the slice through a stream state shared by the implementation objects, so repeated binds
 * of the same data cost no device call. The change stamp rises on Create and on writing locks, and
 * SetTwin remembers its value. The gfxVertexBuffer methods at the end are a thin handle over the
 * implementation.
 */
#include "lumarc/graphics/gfxVertexBuffer.h"

#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/graphics/gfxVertexBufferFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const char* const kSource = "graphics/gfxVertexBufferImpl";
const uint32_t kTag = assFourCC('V', 'E', 'R', 'T');

// Reads an element as four floats (missing components 0, w 1); false for
// types that are not floating point.
bool ReadFloats(int type, const uint8_t* p, float out[4])
{
    // The defaults go in before the switch, so a caller that ignores the result still reads
    // defined values. A FLOAT2 element holding (5, 7) comes back as (5, 7, 0, 1).
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    int n = 0;
    switch (type) {
    case D3DDECLTYPE_FLOAT1: n = 1; break;
    case D3DDECLTYPE_FLOAT2: n = 2; break;
    case D3DDECLTYPE_FLOAT3: n = 3; break;
    case D3DDECLTYPE_FLOAT4: n = 4; break;
    case D3DDECLTYPE_FLOAT16_2:
    case D3DDECLTYPE_FLOAT16_4: {
        D3DXFLOAT16 h[4];
        int count = type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4;
        std::memcpy(h, p, size_t(count) * 2);
        D3DXFloat16To32Array(out, h, UINT(count));
        return true;
    }
    default: return false;
    }
    std::memcpy(out, p, size_t(n) * 4);
    return true;
}

// Stores only the components the type has room for, so a FLOAT3 target drops w. Types outside the
// list leave the destination untouched.
void WriteFloats(int type, uint8_t* p, const float in[4])
{
    switch (type) {
    case D3DDECLTYPE_FLOAT1: std::memcpy(p, in, 4); break;
    case D3DDECLTYPE_FLOAT2: std::memcpy(p, in, 8); break;
    case D3DDECLTYPE_FLOAT3: std::memcpy(p, in, 12); break;
    case D3DDECLTYPE_FLOAT4: std::memcpy(p, in, 16); break;
    case D3DDECLTYPE_FLOAT16_2:
    case D3DDECLTYPE_FLOAT16_4: {
        D3DXFLOAT16 h[4];
        int count = type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4;
        D3DXFloat32To16Array(h, in, UINT(count));
        std::memcpy(p, h, size_t(count) * 2);
        break;
    }
    default: break;
    }
}

// The low byte of a layout code is that component's size in bytes, so the sum is what a block read
// or write moves per vertex. Serialize and Unserialize compare it with the stride before they
// touch vertex data.
uint32_t LayoutBytes(const std::vector<uint16_t>& layout)
{
    uint32_t n = 0;
    for (uint16_t code : layout)
        n += code & 0xFF;
    return n;
}

bool IsDynamic(const gfxVertexBufferRecord* r) { return r && (uint32_t(r->flags) & gfxBufferDynamic); }

// Version 1 leaves these elements out of its data.
bool AbsentFromPlanarData(int usage)
{
    switch (usage) {
    case D3DDECLUSAGE_BINORMAL: case D3DDECLUSAGE_TESSFACTOR: case D3DDECLUSAGE_POSITIONT:
    case D3DDECLUSAGE_FOG: case D3DDECLUSAGE_DEPTH: case D3DDECLUSAGE_SAMPLE:
        return true;
    default:
        return false;
    }
}

// Values version 1 stores for one element of every vertex: one 32-bit
// integer for blend indices and colours, else the element's whole floats.
uint32_t PlanarValues(const D3DVERTEXELEMENT9& e)
{
    // UnserializePlanar applies the same three rules when it reads. Change both together, or the
    // size check in Unserialize will measure something other than what is read. FLOAT3 gives 12 /
    // 4 = 3 values, a colour gives 1 and a binormal 0.
    if (AbsentFromPlanarData(e.Usage))
        return 0;
    if (e.Usage == D3DDECLUSAGE_BLENDINDICES || e.Usage == D3DDECLUSAGE_COLOR)
        return 1;
    return effVertexDecl::GetTypeSize(e.Type) / 4;
}

// Every element must lie inside the vertex it is written into.
bool ElementsFitStride(const effVertexDecl& declaration, uint32_t stride)
{
    // The end of an element may equal the stride: 12 bytes at offset 12 fit a 24-byte vertex but
    // not a 20-byte one.
    const D3DVERTEXELEMENT9* elements = declaration.GetElements();
    for (int i = 0; i < declaration.GetElementCount(); ++i)
        if (uint32_t(elements[i].Offset) + effVertexDecl::GetTypeSize(elements[i].Type) > stride)
            return false;
    return true;
}

} // namespace

gfxVertexBufferImpl::gfxVertexBufferImpl()
{
    // The device option is copied into the shared state on each construction; without an options
    // object the state keeps its present value.
    if (gfxDeviceOptions* o = gfxDeviceOptions::Get())
        gfxStreamState::Get().streamOffsets = o->streamOffsets;
}

gfxVertexBufferImpl::~gfxVertexBufferImpl()
{
    // The twin's reference is dropped and the slice returned first. The callback is owned by this
    // object and is deleted here.
    SetTwin(nullptr);
    Free();
    delete m_callback;
    SetOwner(nullptr);
}

void gfxVertexBufferImpl::SetOwner(utlRefCount* owner) { gfxSetSliceOwner(m_owner, owner); }

void gfxVertexBufferImpl::SetTwin(gfxVertexBufferImpl* twin)
{
    // The new twin is acquired before the old one is released, so setting the same twin again
    // cannot drop its last reference in between.
    if (twin)
        twin->Acquire();
    if (m_twin)
        m_twin->Release();
    m_twin = twin;
    // Remembers this buffer's stamp at the time of pairing. A later writing lock raises
    // m_changeStamp, and the difference shows that the contents have changed since.
    m_twinStamp = m_changeStamp;
}

// Returns the slice by its current start and count, so both must still describe the allocation
// when this runs. m_count is left as it was; Lock and SetStreamSource test the record and
// therefore refuse a freed slice. If the factory is already gone, the record is only forgotten.
void gfxVertexBufferImpl::Free()
{
    gfxVertexBufferFactory* factory = gfxVertexBufferFactory::Get();
    if (m_record && factory)
        factory->Free(this, m_record, m_start, m_count);
    m_record = nullptr;
    m_start = 0;
}

int gfxVertexBufferImpl::Create(const effVertexDecl& declaration, uint32_t count, uint32_t flags,
                                gfxVertexRestoreCallback* callback)
{
    // This has to come before m_count is overwritten, because Free passes the old count to the
    // factory.
    Free();
    SetTwin(nullptr);
    ++m_changeStamp;
    // Takes ownership of the callback. Passing the one already held keeps it, where deleting it
    // would leave m_callback dangling.
    if (m_callback != callback)
        delete m_callback;
    m_count = count;
    m_callback = callback;
    m_declaration = declaration;
    gfxVertexBufferFactory* factory = gfxVertexBufferFactory::Get();
    // A count of zero is treated as a failed allocation. Failure leaves an empty object with no
    // record, count, callback or declaration, and the callback passed in has been deleted.
    if (count < 1 || !factory ||
        factory->Allocate(this, m_declaration.GetVertexSize(), count, flags, &m_record, &m_start) < 0) {
        m_record = nullptr;
        m_count = 0;
        delete m_callback;
        m_callback = nullptr;
        m_declaration = effVertexDecl();
        COR_REPORT(kSource, corLevelError, "Failed to Allocate Vertex Buffer");
        return -1;
    }
    // The callback fills the new slice, and its result becomes the result of Create. If it fails,
    // the slice stays allocated.
    return m_callback ? m_callback->Restore(this) : 0;
}

int gfxVertexBufferImpl::RunRestoreCallback() { return m_callback ? m_callback->Restore(this) : 0; }

// Takes ownership of the callback on every path: it is either attached to the copy or deleted. The
// copy is returned with the reference acquired here, which the caller must release.
gfxVertexBufferImpl* gfxVertexBufferImpl::Clone(gfxVertexBufferImpl* source, gfxVertexRestoreCallback* callback)
{
    if (!source || !source->m_record) {
        delete callback;
        return nullptr;
    }
    auto* copy = new gfxVertexBufferImpl();
    copy->Acquire();
    // Created without a callback, so that Restore does not run now; the contents come from the
    // source instead. The callback is attached at the end and serves later restores.
    if (copy->Create(source->m_declaration, source->m_count, uint32_t(source->m_record->flags), nullptr) < 0) {
        copy->Release();
        delete callback;
        return nullptr;
    }
    const uint32_t bytes = source->m_count * source->GetStride();
    const uint8_t* in = source->Lock(0, source->m_count, D3DLOCK_READONLY);
    // The vertices pass through a temporary array so that the source is unlocked before the copy
    // is locked, since both slices may lie in the same Direct3D buffer.
    std::vector<uint8_t> data(in ? in : nullptr, in ? in + bytes : nullptr);
    if (in)
        source->Unlock();
    uint8_t* out = copy->Lock(0, copy->m_count, 0);
    if (!in || !out) {
        if (out)
            copy->Unlock();
        copy->Release();
        delete callback;
        return nullptr;
    }
    std::memcpy(out, data.data(), bytes);
    copy->Unlock();
    copy->m_callback = callback;
    return copy;
}

// Binds the slice to one of 16 streams and skips the device call when the shared state shows it
// already bound. It does nothing for a higher stream number or without a buffer or device.
void gfxVertexBufferImpl::SetStreamSource(uint32_t stream)
{
    gfxStreamState& s = gfxStreamState::Get();
    gfxDevice* device = gfxDevice::Get();
    if (stream >= 16 || !m_record || !m_record->buffer || !device || !device->GetD3DDevice())
        return;
    IDirect3DDevice9* d3d = device->GetD3DDevice();
    gfxStreamState::Stream& bound = s.streams[stream];
    const uint32_t stride = GetStride();
    if (s.streamOffsets) {
        if (bound.buffer != m_record->buffer || bound.start != m_start) {
            // With stream offsets the slice start goes into the binding as bytes: start 100 with a
            // 32-byte stride binds at 3200.
            d3d->SetStreamSource(stream, m_record->buffer, m_start * stride, stride);
            bound.buffer = m_record->buffer;
            bound.start = m_start;
        }
    } else {
        if (bound.buffer != m_record->buffer) {
            d3d->SetStreamSource(stream, m_record->buffer, 0, stride);
            bound.buffer = m_record->buffer;
            bound.start = 0;
        }
        // Without stream offsets the buffer is bound at byte 0 and the start must reach the draw
        // call as a base vertex. This is set even when the bind was skipped, because two slices of
        // one buffer differ only here. There is one base vertex for all streams, so streams used
        // together need the same start.
        s.baseVertex = m_start;
    }
    s.vertexCount = m_count;
}

uint8_t* gfxVertexBufferImpl::Lock(uint32_t first, uint32_t count, uint32_t lockFlags)
{
    // The range is tested by subtraction because first + count could wrap round. With 100
    // vertices, first 90 and count 20 fail, since 20 is more than the 10 left.
    if (!m_record || !m_record->buffer || first > m_count || count > m_count - first)
        return nullptr;
    const uint32_t stride = GetStride();
    void* p = nullptr;
    if (FAILED(m_record->buffer->Lock(UINT((m_start + first) * stride), UINT(count * stride), &p, lockFlags)) || !p)
        return nullptr;
    ++m_locks;
    // Read-only locks leave the stamp alone, so reading a buffer does not make it look changed.
    if (!(lockFlags & D3DLOCK_READONLY))
        ++m_changeStamp;
    return static_cast<uint8_t*>(p);
}

void gfxVertexBufferImpl::Unlock()
{
    if (m_record && m_record->buffer)
        m_record->buffer->Unlock();
}

// Moves the slice to fresh room behind its present end and locks it; afterwards m_start and
// m_count describe only the new vertices. The limit is the capacity of the whole record, not the
// current count. A failed lock leaves the slice where it was.
void* gfxVertexBufferImpl::LockForAppend(uint32_t count)
{
    if (!m_record || !m_record->buffer || count == 0 || count > m_record->capacity)
        return nullptr;
    const uint32_t stride = GetStride();
    const bool dynamic = IsDynamic(m_record);
    uint32_t next = m_start + m_count;
    DWORD flags;
    // With capacity 1000, start 600 and count 300, the next free vertex is 900. A request for 50
    // fits and goes there; one for 200 does not fit in the remaining 100 and starts again at 0. On
    // a dynamic buffer the restart discards the old storage, so the GPU can finish reading it.
    if (next > m_record->capacity || m_record->capacity - next < count) {
        next = 0;
        flags = dynamic ? D3DLOCK_DISCARD : 0;
    } else {
        // NOOVERWRITE promises the driver that vertices already handed to draw calls are not
        // touched. That holds because the locked range starts at the end of the current slice.
        flags = dynamic ? D3DLOCK_NOOVERWRITE : 0;
    }
    void* p = nullptr;
    if (FAILED(m_record->buffer->Lock(UINT(next * stride), UINT(count * stride), &p, flags)) || !p)
        return nullptr;
    ++m_locks;
    ++m_changeStamp;
    m_start = next;
    m_count = count;
    return p;
}

// Fills TANGENT 0 with the direction in which position changes along u, TANGENT 1 with that along
// v, and BINORMAL, if declared, with their cross product. Needs a position and texture coordinate
// set 0, plus a normal when there is a binormal. A declaration with none of the three outputs
// succeeds without work.
int gfxVertexBufferImpl::ComputeTangentFrame(const uint16_t* indices, uint32_t indexCount)
{
    const effVertexDecl& d = m_declaration;
    const D3DVERTEXELEMENT9* t0 = d.FindElement(0, D3DDECLUSAGE_TANGENT);
    const D3DVERTEXELEMENT9* t1 = d.FindElement(1, D3DDECLUSAGE_TANGENT);
    const D3DVERTEXELEMENT9* binormal = d.FindElement(0, D3DDECLUSAGE_BINORMAL);
    if (!t0 && !t1 && !binormal)
        return 0;
    if (!t0 || !t1) {
        COR_REPORT(kSource, corLevelError, "Must at least generate Tangent and BiTangent");
        return -1;
    }
    const D3DVERTEXELEMENT9* uv = d.FindElement(0, D3DDECLUSAGE_TEXCOORD);
    if (!uv) {
        COR_REPORT(kSource, corLevelError, "Vertex does not contain any texture coords");
        return -1;
    }
    const D3DVERTEXELEMENT9* normal = d.FindElement(0, D3DDECLUSAGE_NORMAL);
    if (binormal && !normal) {
        COR_REPORT(kSource, corLevelError, "Vertex does not contain a normal, can't generate BiNormal");
        return -1;
    }
    const D3DVERTEXELEMENT9* position = d.FindElement(0, D3DDECLUSAGE_POSITION);
    if (!position || (indexCount && !indices))
        return -1;
    // Triangle indices come from files: every one must name a vertex of the slice.
    for (uint32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= m_count) {
            COR_REPORT(kSource, corLevelError, "Triangle index %u beyond the %u vertices of the slice",
                       unsigned(indices[i]), unsigned(m_count));
            return -1;
        }
    // Locked without the read-only or discard flag, because positions and texture coordinates are
    // read from the same vertices the results are written to.
    uint8_t* v = Lock(0, m_count, 0);
    if (!v)
        return -1;
    const uint32_t stride = GetStride();
    auto at = [&](uint32_t vertex, const D3DVERTEXELEMENT9* e) { return v + size_t(vertex) * stride + e->Offset; };
    std::vector<D3DXVECTOR3> tan0(m_count, D3DXVECTOR3(0, 0, 0)), tan1(m_count, D3DXVECTOR3(0, 0, 0));
    // Takes whole triangles only; one or two leftover indices are ignored.
    for (uint32_t i = 0; i + 2 < indexCount; i += 3) {
        const uint32_t corner[3] = {indices[i], indices[i + 1], indices[i + 2]};
        float p[3][4], t[3][4];
        for (int k = 0; k < 3; ++k) {
            ReadFloats(position->Type, at(corner[k], position), p[k]);
            ReadFloats(uv->Type, at(corner[k], uv), t[k]);
        }
        for (int axis = 0; axis < 3; ++axis) {
            // For one position axis, the triangle is a plane in (position, u, v) space and c is
            // its normal. The slopes are therefore -c.y / c.x along u and -c.z / c.x along v.
            // Edges (1, 1, 0) and (0, 0, 1) give c = (1, -1, 0): the position rises by 1 per unit
            // of u and by 0 per unit of v.
            D3DXVECTOR3 e1(p[1][axis] - p[0][axis], t[1][0] - t[0][0], t[1][1] - t[0][1]);
            D3DXVECTOR3 e2(p[2][axis] - p[0][axis], t[2][0] - t[0][0], t[2][1] - t[0][1]);
            D3DXVECTOR3 c;
            D3DXVec3Cross(&c, &e1, &e2);
            // c.x is twice the triangle's signed area in texture space. A triangle whose mapping
            // collapses to a line or point has no usable slope and would divide by nearly zero, so
            // it adds nothing.
            if (std::fabs(c.x) > 0.00001f) {
                for (uint32_t k : corner) {
                    (&tan0[k].x)[axis] -= c.y / c.x;
                    (&tan1[k].x)[axis] -= c.z / c.x;
                }
            }
        }
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        // Vertices shared by several triangles hold the sum of their slopes; normalizing turns
        // that sum into an averaged direction.
        D3DXVec3Normalize(&tan0[i], &tan0[i]);
        D3DXVec3Normalize(&tan1[i], &tan1[i]);
        float a[4] = {tan0[i].x, tan0[i].y, tan0[i].z, 1}, b[4] = {tan1[i].x, tan1[i].y, tan1[i].z, 1};
        WriteFloats(t0->Type, at(i, t0), a);
        WriteFloats(t1->Type, at(i, t1), b);
        if (binormal) {
            D3DXVECTOR3 n3, c;
            float n[4];
            ReadFloats(normal->Type, at(i, normal), n);
            n3 = D3DXVECTOR3(n[0], n[1], n[2]);
            D3DXVec3Cross(&c, &tan0[i], &tan1[i]);
            D3DXVec3Normalize(&c, &c);
            // The cross product's sign depends on whether the texture is mirrored, so it is
            // flipped to the side of the vertex normal.
            if (D3DXVec3Dot(&c, &n3) < 0)
                c = -c;
            float w[4] = {c.x, c.y, c.z, 1};
            WriteFloats(binormal->Type, at(i, binormal), w);
        }
    }
    Unlock();
    return 0;
}

// Copies vertices from the start of the source to position `first` of this slice, pairing elements
// by usage and usage index. Elements the source lacks keep their old contents.
int gfxVertexBufferImpl::CopyWithSemantics(uint32_t first, gfxVertexBufferImpl* source, const uint16_t* indices,
                                           uint32_t indexCount)
{
    if (!source || first > m_count)
        return -1;
    // Both slices may share one buffer: read the source through a copy.
    const uint32_t srcStride = source->GetStride(), dstStride = GetStride();
    const uint8_t* in = source->Lock(0, source->m_count, D3DLOCK_READONLY);
    if (!in)
        return -1;
    std::vector<uint8_t> src(in, in + size_t(source->m_count) * srcStride);
    source->Unlock();
    uint8_t* out = Lock(first, m_count - first, 0);
    if (!out)
        return -1;
    // The shorter side decides: with 100 vertices here, first 80 and 30 in the source, 20 are
    // copied.
    const uint32_t n = std::min(m_count - first, source->m_count);
    bool missingFrame = false;
    const D3DVERTEXELEMENT9* elements = m_declaration.GetElements();
    for (int i = 0; i < m_declaration.GetElementCount(); ++i) {
        const D3DVERTEXELEMENT9& de = elements[i];
        const D3DVERTEXELEMENT9* se = source->m_declaration.FindElement(de.UsageIndex, de.Usage);
        if (!se) {
            if (de.Usage == D3DDECLUSAGE_TANGENT || de.Usage == D3DDECLUSAGE_BINORMAL)
                missingFrame = true;
            continue;
        }
        // Half-float targets are converted from FLOAT3 with w set to 1. With another source type
        // the element is left as it was.
        if (de.Type == D3DDECLTYPE_FLOAT16_4) {
            if (se->Type != D3DDECLTYPE_FLOAT3)
                continue;
            for (uint32_t v = 0; v < n; ++v) {
                float f[4] = {0, 0, 0, 1.0f};
                std::memcpy(f, &src[size_t(v) * srcStride + se->Offset], 12);
                D3DXFLOAT16 h[4];
                D3DXFloat32To16Array(h, f, 4);
                std::memcpy(out + size_t(v) * dstStride + de.Offset, h, 8);
            }
            continue;
        }
        if (se->Type != de.Type)
            COR_REPORT(kSource, corLevelInfo, "CopyWithSemantics() elements not the same type, truncation may occur.");
        // Differing types are copied as raw bytes up to the smaller size, without conversion.
        // FLOAT3 into FLOAT4 moves 12 bytes, and w keeps its old value.
        const uint32_t bytes = std::min(effVertexDecl::GetTypeSize(de.Type), effVertexDecl::GetTypeSize(se->Type));
        for (uint32_t v = 0; v < n; ++v)
            std::memcpy(out + size_t(v) * dstStride + de.Offset, &src[size_t(v) * srcStride + se->Offset], bytes);
    }
    // Must come before ComputeTangentFrame, which takes its own lock. That call covers the whole
    // slice, so the indices count from the slice start and not from `first`.
    Unlock();
    if (missingFrame && indices && indexCount >= 1)
        return ComputeTangentFrame(indices, indexCount);
    return 0;
}

int gfxVertexBufferImpl::Serialize(stoChunkWriter& writer)
{
    std::vector<uint16_t> layout;
    m_declaration.BuildComponentLayout(layout);
    const uint32_t stride = GetStride();
    const uint8_t* data = m_count ? Lock(0, m_count, D3DLOCK_READONLY) : nullptr;
    // Checked before the chunk is opened, so this failure writes nothing. WriteBlock walks the
    // data by the layout, which must therefore add up to exactly one stride.
    if ((m_count && !data) || LayoutBytes(layout) != stride) {
        if (data)
            Unlock();
        COR_REPORT(kSource, corLevelError, "Error serializing vertex buffer");
        return -1;
    }
    // Writes version 2: declaration, vertex count, then the vertices as one interleaved block.
    // Unserialize depends on this order.
    stoChunkWriterScope scope(writer, kTag, 2);
    m_declaration.Serialize(writer);
    writer.WriteUint32(&m_count);
    int result = m_count ? writer.WriteBlock(data, layout.data(), int(m_count)) : 0;
    if (data)
        Unlock();
    if (result < 0 || writer.GetErrorState() < 0) {
        COR_REPORT(kSource, corLevelError, "Error serializing vertex buffer");
        return -1;
    }
    return 0;
}

int gfxVertexBufferImpl::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing gfxVertexBufferImpl");
        return -1;
    }
    if (scope.GetVersion() != 1 && scope.GetVersion() != 2) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing gfxVertexBufferImpl");
        return -1;
    }
    // Declaration and count are read into locals, so a chunk refused before Create leaves the
    // present buffer intact.
    effVertexDecl declaration;
    uint32_t count = 0;
    if (declaration.Unserialize(reader) < 0 || reader.ReadUint32(&count) < 0)
        return -1;
    std::vector<uint16_t> layout;
    declaration.BuildComponentLayout(layout);
    const uint32_t stride = declaration.GetVertexSize();
    if (!ElementsFitStride(declaration, stride)) {
        COR_REPORT(kSource, corLevelError, "Vertex element beyond its %u-byte vertex", stride);
        return -1;
    }
    // The values stored for one vertex: version 2 every component of the
    // layout, version 1 only the elements it keeps.
    uint64_t values = layout.size() - 1, bytes = stride;
    if (scope.GetVersion() == 1) {
        values = 0;
        // A FLOAT3 position, FLOAT3 normal, colour and FLOAT2 texture coordinate make 3 + 3 + 1 +
        // 2 = 9 values, or 36 bytes in binary mode.
        const D3DVERTEXELEMENT9* elements = declaration.GetElements();
        for (int i = 0; i < declaration.GetElementCount(); ++i)
            values += PlanarValues(elements[i]);
        bytes = values * 4;
    }
    // Binary vertices take their bytes, text ones a character a value at least.
    // A vertex that stores nothing takes none, so the chunk cannot bound the
    // count: such a layout holds no vertices, or a short chunk could ask for
    // any number of them.
    const uint64_t perVertex = reader.GetMode() == stoChunkBinary ? bytes : values;
    // Multiplied in 64 bits, as a large count times the vertex size would wrap in 32 and pass the
    // test. The count must also fit an int, because ReadBlock takes one.
    const uint64_t least = uint64_t(count) * perVertex;
    if (count > INT32_MAX || stride == 0 || least > uint64_t(reader.GetBytesLeft()) || (perVertex == 0 && count > 0)) {
        COR_REPORT(kSource, corLevelError, "Vertex count %u exceeds the chunk's size", count);
        return -1;
    }
    // ReadBlock fills memory by the layout, so a sum other than the stride would misplace vertices
    // or run past the lock. Version 1 places each element by its offset and does not need this.
    if (scope.GetVersion() == 2 && LayoutBytes(layout) != stride) {
        COR_REPORT(kSource, corLevelError, "Vertex layout of %u bytes does not match its %u-byte vertices",
                   LayoutBytes(layout), stride);
        return -1;
    }
    if (Create(declaration, count, gfxBufferManaged, nullptr) < 0)
        return -1;
    if (scope.GetVersion() == 1)
        return UnserializePlanar(reader);
    uint8_t* data = Lock(0, count, 0);
    if (!data)
        return -1;
    int result = reader.ReadBlock(data, layout.data(), int(count));
    Unlock();
    return result < 0 ? -1 : reader.GetErrorState();
}

// Reads version 1 data, which holds one element for all vertices before the next element begins,
// and scatters it into the interleaved buffer. Errors end the loop rather than return, so that
// Unlock still runs.
int gfxVertexBufferImpl::UnserializePlanar(stoChunkReader& reader)
{
    const uint32_t stride = GetStride();
    uint8_t* data = Lock(0, m_count, 0);
    if (!data)
        return -1;
    std::vector<float> values;
    const D3DVERTEXELEMENT9* elements = m_declaration.GetElements();
    int result = 0;
    for (int i = 0; i < m_declaration.GetElementCount() && result == 0; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        if (AbsentFromPlanarData(e.Usage))
            continue;
        const uint32_t size = effVertexDecl::GetTypeSize(e.Type);
        if (e.Usage == D3DDECLUSAGE_BLENDINDICES || e.Usage == D3DDECLUSAGE_COLOR) {
            for (uint32_t v = 0; v < m_count && result == 0; ++v) {
                int32_t value = 0;
                result = reader.ReadInt32(&value);
                // The file holds four bytes for this value, but no more than the element's own
                // size is written, so a neighbouring element is not overwritten.
                std::memcpy(data + size_t(v) * stride + e.Offset, &value, std::min<uint32_t>(size, 4));
            }
            continue;
        }
        const uint32_t floats = size / 4;
        if (floats == 0)
            continue;
        // Tested before the array is resized, so a short chunk cannot cause a large allocation.
        // Text values may take more than the one character counted in Unserialize, so what is left
        // has to be measured again for each element.
        if (uint64_t(floats) * m_count * (reader.GetMode() == stoChunkBinary ? 4 : 1) >
            uint64_t(reader.GetBytesLeft())) {
            result = -1;
            break;
        }
        values.resize(size_t(floats) * m_count);
        result = reader.ReadFloatArray(int(values.size()), values.data());
        for (uint32_t v = 0; v < m_count && result == 0; ++v)
            std::memcpy(data + size_t(v) * stride + e.Offset, &values[size_t(v) * floats], size_t(floats) * 4);
    }
    Unlock();
    return result < 0 ? -1 : reader.GetErrorState();
}

int gfxVertexBuffer::Create(const effVertexDecl& declaration, uint32_t count, uint32_t flags,
                            gfxVertexRestoreCallback* callback)
{
    // N-patch buffers are made dynamic as well, whatever the caller asked for.
    if (flags & gfxBufferNPatches)
        flags |= gfxBufferDynamic;
    return EnsureImpl()->Create(declaration, count, flags, callback);
}

int gfxVertexBuffer::SetData(const void* source, uint32_t count, uint32_t stride)
{
    gfxVertexBufferImpl* impl = Get();
    if (!impl || !source || !impl->GetRecord())
        return -1;
    // Zero or too large a count means the whole slice, so the source must then hold that many
    // vertices. A stride of zero means the source is packed like the buffer.
    if (count == 0 || count > impl->GetCount())
        count = impl->GetCount();
    const uint32_t own = impl->GetStride();
    if (stride == 0)
        stride = own;
    const bool dynamic = (uint32_t(impl->GetRecord()->flags) & gfxBufferDynamic) != 0;
    // Discarding gives up the buffer's old contents, so on a dynamic buffer vertices beyond
    // `count` are undefined afterwards. Other buffers keep them.
    uint8_t* out = impl->Lock(0, count, dynamic ? D3DLOCK_DISCARD : 0);
    if (!out)
        return -1;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    // With unequal strides the leading bytes common to both are copied. A 24-byte source in a
    // 32-byte vertex leaves the last 8 bytes unwritten, and a 40-byte source loses its last 8.
    if (stride == own)
        std::memcpy(out, in, size_t(count) * own);
    else
        for (uint32_t v = 0; v < count; ++v)
            std::memcpy(out + size_t(v) * own, in + size_t(v) * stride, std::min(stride, own));
    impl->Unlock();
    return 0;
}

int gfxVertexBuffer::CopyWithSemantics(const gfxVertexBuffer& source, uint32_t first, const uint16_t* indices,
                                       uint32_t indexCount)
{
    // An empty handle on either side gives -1: this one is tested here, the source inside the
    // implementation.
    gfxVertexBufferImpl* impl = Get();
    return impl ? impl->CopyWithSemantics(first, source.Get(), indices, indexCount) : -1;
}
