/*
 * Implements handle-based memory blocks on malloc. A handle is the address of a Block header, and
 * g_blocks holds the live ones, so a handle that is not in the set is refused without being read.
 * Local blocks share the allocator but are known by their data address.
 */
#include "compat/win32/globalmem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// Each block is a header followed by its bytes; the handle is the header.
struct Block {
    SIZE_T size;
    LONG locks;
    alignas(16) unsigned char data[1];
};

constexpr SIZE_T kMaxBlock = SIZE_T{1} << 30;
std::mutex g_lock;
std::set<Block*> g_blocks;

// The caller must hold g_lock.
Block* Get(HANDLE h)
{
    auto* b = static_cast<Block*>(h);
    return g_blocks.count(b) ? b : nullptr;
}

HANDLE Allocate(UINT flags, SIZE_T bytes)
{
    if (bytes > kMaxBlock)
        return nullptr;
    // The size limit keeps this sum from overflowing; zero bytes still give a valid block.
    void* p = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(Block) + bytes) : std::malloc(sizeof(Block) + bytes);
    if (!p)
        return nullptr;
    auto* b = static_cast<Block*>(p);
    b->size = bytes;
    b->locks = 0;
    std::lock_guard<std::mutex> lock(g_lock);
    g_blocks.insert(b);
    return b;
}

HANDLE Release(HANDLE h)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Block* b = Get(h);
    if (!b)
        return h;
    g_blocks.erase(b);
    std::free(b);
    return nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    return Allocate(flags, bytes);
}

LPVOID GlobalLock(HGLOBAL block)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Block* b = Get(block);
    if (!b)
        return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL block)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Block* b = Get(block);
    if (!b || b->locks == 0)
        return FALSE;
    // Tells whether the block is still locked: a count of 2 gives TRUE, a count of 1 drops to 0
    // and gives FALSE.
    return --b->locks > 0;
}

SIZE_T GlobalSize(HGLOBAL block)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Block* b = Get(block);
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    return Release(block);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    HLOCAL h = Allocate(flags, bytes);
    // Local blocks are used by address, as with LMEM_FIXED.
    return h ? static_cast<HLOCAL>(static_cast<Block*>(h)->data) : nullptr;
}

HLOCAL LocalFree(HLOCAL block)
{
    if (!block)
        return nullptr;
    // Steps back from the data to its header. Release returns null on success and the handle on
    // failure, so an unknown address comes back unchanged.
    auto* b = reinterpret_cast<Block*>(static_cast<unsigned char*>(block) - offsetof(Block, data));
    return Release(b) ? block : nullptr;
}
