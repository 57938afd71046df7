/*
 * Manages runs of 16-bit indices that live inside Direct3D buffers owned by the index buffer
 * factory. A slice obtains a record and a start position in Create, and Lock, LockForAppend and
 * SetIndices then add that start to what the caller asks for, so callers work with positions
 * relative to the slice. Each successful lock must be paired with Unlock before the indices are
 * drawn. Serialize and Unserialize move the run through a tagged chunk, using the same lock path.
 * The handle class at the end adds bulk copies between slices.
 */
#include "lumarc/graphics/gfxIndexBuffer.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxIndexBufferFactory.h"
#include "lumarc/graphics/gfxStreamState.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
const char* const kSource = "graphics/gfxIndexBufferImpl";
const uint32_t kTag = assFourCC('I', 'N', 'D', 'X');
}

gfxIndexBufferImpl::~gfxIndexBufferImpl()
{
    Free();
    delete m_callback;
    SetOwner(nullptr);
}

void gfxIndexBufferImpl::SetOwner(utlRefCount* owner) { gfxSetSliceOwner(m_owner, owner); }

// Hands the run back using the m_start and m_count it was allocated or moved to, so it must run
// before either is overwritten; Create calls it first for that reason. With the factory gone the
// record is just forgotten. m_count is left as it was.
void gfxIndexBufferImpl::Free()
{
    gfxIndexBufferFactory* factory = gfxIndexBufferFactory::Get();
    if (m_record && factory)
        factory->Free(this, m_record, m_start, m_count);
    m_record = nullptr;
    m_start = 0;
}

// The slice takes ownership of the callback, even when allocation fails: it is then deleted here
// and the caller must not use it again.
int gfxIndexBufferImpl::Create(gfxIndexRestoreCallback* callback, uint32_t count, uint32_t flags)
{
    Free();
    // Passing the callback the slice already holds keeps it; deleting it here would leave
    // m_callback dangling.
    if (m_callback != callback)
        delete m_callback;
    m_count = count;
    m_callback = callback;
    gfxIndexBufferFactory* factory = gfxIndexBufferFactory::Get();
    if (count < 1 || !factory || factory->Allocate(this, count, flags, &m_record, &m_start) < 0) {
        m_record = nullptr;
        m_count = 0;
        delete m_callback;
        m_callback = nullptr;
        COR_REPORT(kSource, corLevelError, "Failed to Allocate Index Buffer");
        return -1;
    }
    // A failing callback makes Create fail too, but the run stays allocated.
    return m_callback ? m_callback->Restore(this) : 0;
}

int gfxIndexBufferImpl::RunRestoreCallback() { return m_callback ? m_callback->Restore(this) : 0; }

void gfxIndexBufferImpl::SetIndices(uint32_t first)
{
    gfxStreamState& s = gfxStreamState::Get();
    // The start index is updated before the early return because many slices share one buffer:
    // with the buffer already bound, a slice at 300 and first 6 must still draw from 306.
    s.startIndex = m_start + first;
    if (!m_record || !m_record->buffer || s.indexBuffer == m_record->buffer)
        return;
    gfxDevice* device = gfxDevice::Get();
    if (device && device->GetD3DDevice())
        device->GetD3DDevice()->SetIndices(m_record->buffer);
    s.indexBuffer = m_record->buffer;
}

uint16_t* gfxIndexBufferImpl::Lock(uint32_t first, uint32_t count, uint32_t lockFlags)
{
    // Comparing count with m_count - first avoids an overflowing sum. With 100 indices, first 90
    // and count 20 the test is 20 > 10, so the result is null.
    if (!m_record || !m_record->buffer || first > m_count || count > m_count - first)
        return nullptr;
    void* p = nullptr;
    if (FAILED(m_record->buffer->Lock(UINT(m_start + first) * 2, UINT(count) * 2, &p, lockFlags)))
        return nullptr;
    return static_cast<uint16_t*>(p);
}

// Treats the record as a ring. With capacity 1000 and the slice at 600 holding 300, the next free
// index is 900: appending 80 locks there, while appending 200 does not fit in the remaining 100
// and restarts at 0. Directly after Create a dynamic slice fills its whole buffer, so its first
// append also restarts at 0.
uint16_t* gfxIndexBufferImpl::LockForAppend(uint32_t count)
{
    if (!m_record || !m_record->buffer || count == 0 || count > m_record->capacity)
        return nullptr;
    const bool dynamic = (uint32_t(m_record->flags) & gfxBufferDynamic) != 0;
    uint32_t next = m_start + m_count;
    DWORD flags;
    if (next > m_record->capacity || m_record->capacity - next < count) {
        next = 0;
        // Discard gives a dynamic buffer fresh memory while pending draws keep the old contents;
        // no-overwrite promises that indices already in use are not touched.
        flags = dynamic ? D3DLOCK_DISCARD : 0;
    } else {
        flags = dynamic ? D3DLOCK_NOOVERWRITE : 0;
    }
    void* p = nullptr;
    if (FAILED(m_record->buffer->Lock(UINT(next) * 2, UINT(count) * 2, &p, flags)) || !p)
        return nullptr;
    // The slice moves only once the lock has succeeded, so after a failure it still describes the
    // previous run.
    m_start = next;
    m_count = count;
    return static_cast<uint16_t*>(p);
}

void gfxIndexBufferImpl::Unlock()
{
    if (m_record && m_record->buffer)
        m_record->buffer->Unlock();
}

int gfxIndexBufferImpl::Serialize(stoChunkWriter& writer)
{
    // The lock is taken before the chunk is opened, so a failed lock writes nothing at all.
    const uint16_t* indices = m_count ? Lock(0, m_count, D3DLOCK_READONLY) : nullptr;
    if (m_count && !indices) {
        COR_REPORT(kSource, corLevelError, "Failed to Serialize Index Buffer");
        return -1;
    }
    stoChunkWriterScope scope(writer, kTag, 1);
    writer.WriteUint32(&m_count);
    if (m_count) {
        writer.WriteUint16Array(int(m_count), indices);
        Unlock();
    }
    if (writer.GetErrorState() < 0) {
        COR_REPORT(kSource, corLevelError, "Failed to Serialize Index Buffer");
        return -1;
    }
    return 0;
}

int gfxIndexBufferImpl::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing gfxIndexBufferImpl");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing gfxIndexBufferImpl");
        return -1;
    }
    uint32_t count = 0;
    if (reader.ReadUint32(&count) < 0)
        return -1;
    // Binary indices take two bytes each, text ones at least one character.
    const uint64_t least = reader.GetMode() == stoChunkBinary ? uint64_t(count) * 2 : count;
    // Checked before Create, so a damaged count cannot cause a huge allocation. A binary count of
    // 500 needs at least 1000 bytes left. The INT32_MAX limit keeps the later cast to int valid.
    if (count > INT32_MAX || least > uint64_t(reader.GetBytesLeft())) {
        COR_REPORT(kSource, corLevelError, "Index count %u exceeds the chunk's size", count);
        return -1;
    }
    if (Create(nullptr, count, gfxBufferManaged) < 0)
        return -1;
    uint16_t* indices = Lock(0, count, 0);
    if (!indices)
        return -1;
    int result = reader.ReadUint16Array(int(count), indices);
    // Unlocked before the result is judged, so a failed read does not leave the buffer locked.
    Unlock();
    return result < 0 ? -1 : reader.GetErrorState();
}

int gfxIndexBuffer::Create(uint32_t count, uint32_t flags, gfxIndexRestoreCallback* callback)
{
    return EnsureImpl()->Create(callback, count, flags);
}

int gfxIndexBuffer::SetData(const uint16_t* indices, uint32_t count)
{
    gfxIndexBufferImpl* impl = Get();
    if (!impl || !indices)
        return -1;
    // A count of 0 or one beyond the slice becomes the slice's count, so with 0 the caller's array
    // must hold that many indices.
    if (count == 0 || count > impl->GetCount())
        count = impl->GetCount();
    uint16_t* p = impl->Lock(0, count, 0);
    if (!p)
        return -1;
    std::memcpy(p, indices, size_t(count) * 2);
    impl->Unlock();
    return 0;
}

int gfxIndexBuffer::CopyFrom(const gfxIndexBuffer& source, uint32_t offset, uint32_t first, uint32_t count)
{
    gfxIndexBufferImpl* dst = Get();
    gfxIndexBufferImpl* src = source.Get();
    if (!dst || !src || first > dst->GetCount())
        return -1;
    // With 100 indices here, first 90, count 0 and a source of 30, the room is 10 and indices 90
    // to 99 are written. When first equals the slice's count there is no room, and the call
    // succeeds without copying.
    uint32_t room = dst->GetCount() - first;
    if (count == 0 || count > room)
        count = room;
    count = std::min(count, src->GetCount());
    if (count == 0)
        return 0;
    // Both slices may live in one shared buffer: read through a copy.
    const uint16_t* in = src->Lock(0, count, D3DLOCK_READONLY);
    if (!in)
        return -1;
    std::vector<uint16_t> copy(in, in + count);
    src->Unlock();
    uint16_t* out = dst->Lock(first, count, 0);
    if (!out)
        return -1;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = uint16_t(copy[i] + offset);
    dst->Unlock();
    return 0;
}
