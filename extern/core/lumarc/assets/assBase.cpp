/*
 * Compares load contexts, allocates preload contexts from a locked pool, and reads assets from a
 * stream either through a chunk reader or as raw bytes.
 */
#include "lumarc/assets/assBase.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/memory/utlBlockAllocator.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFile.h"

#include <cstdlib>
#include <mutex>
#include <new>

bool assContextsMatch(const assContextBase* a, const assContextBase* b)
{
    if (!a || !b)
        return a == b;
    if (a == b)
        return true;
    // Types are compared first because Equals casts its argument to its own class without
    // checking.
    return a->GetType() == b->GetType() && a->Equals(*b);
}

assContextBase* assPreloadContext::Clone() const { return new assPreloadContext(); }

namespace {
// Clones of the preload context are many and small: pooled.
std::mutex& PreloadPoolLock()
{
    static std::mutex lock;
    return lock;
}
}  // namespace

using PreloadPool = utlBlockAllocator<assPreloadContext, 100, 8>;

void* assPreloadContext::operator new(size_t size)
{
    // A derived class of another size does not fit a slot and goes to the heap; operator delete is
    // given the same size and makes the same choice.
    if (size != sizeof(assPreloadContext))
        return ::operator new(size);
    std::lock_guard<std::mutex> guard(PreloadPoolLock());
    void* slot = PreloadPool::GetPool().Allocate();
    if (!slot)
        throw std::bad_alloc();
    return slot;
}

void assPreloadContext::operator delete(void* pointer, size_t size)
{
    if (!pointer)
        return;
    if (size != sizeof(assPreloadContext)) {
        ::operator delete(pointer);
        return;
    }
    std::lock_guard<std::mutex> guard(PreloadPoolLock());
    PreloadPool::GetPool().Release(pointer);
}

assPreloadContext& assGetPreloadContext()
{
    // Never deleted, so the reference stays valid until the process ends.
    static assPreloadContext* context = new assPreloadContext();
    return *context;
}

bool assIsPreloadContext(const assContextBase* context)
{
    return context && context->GetType() == assFourCC('a', 'P', 'R', 'E');
}

int assSerializedBase::Read(stoFile* stream, const assId& loadId, assContextBase*)
{
    stoChunkReader reader(stream);
    if (!reader.IsValid()) {
        COR_REPORT_AT("assets/assBase", 56, corLevelError, "Serialized asset [%s] not valid\n",
                      loadId.ToString().c_str());
        return -1;
    }
    return Unserialize(reader);
}

assBaseGeneric::~assBaseGeneric() { free(m_data); }

int assBaseGeneric::Read(stoFile* stream, const assId&, assContextBase*)
{
    if (!stream)
        return -1;
    const int length = stream->GetLength();
    if (length < 0)
        return -1;
    // The old bytes go before the new ones arrive, so a failed read leaves the length at 0. The
    // extra byte gives an empty file a buffer too; it is not set, so it is no terminator.
    free(m_data);
    m_data = static_cast<uint8_t*>(malloc(size_t(length) + 1));
    m_length = 0;
    if (!m_data)
        return -1;
    const int result = length ? stream->Read(m_data, uint32_t(length)) : 0;
    if (result == 0)
        m_length = length;
    return result;
}
