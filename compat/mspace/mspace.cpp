// A boundary-tag allocator over segments mapped from the system.
//
// Chunk layout (all sizes multiples of 16):
//   [prev_size][size | flags][payload ...]
// prev_size is valid only while the previous chunk is free (it is that
// chunk's footer). A free chunk keeps its bin links in its payload. Each
// segment ends with a zero-sized in-use sentinel so coalescing stops there.
// Requests of kDirectThreshold bytes and more get a mapping of their own.
#include "compat/mspace/mspace.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

// Serves allocations for independent spaces, each an mspace_state with its own segments, free
// bins, direct mappings and counters. A request is rounded to a chunk size, taken from the bins by
// Find, or from a new segment when none fits, and cut to size by Carve. Release merges a freed
// chunk with its free neighbours and puts the result back in a bin, and Reallocate tries to work
// in place before it copies. Locking is done in the mspace_ functions, not in the mspace_state
// methods, which can therefore call each other. Segments stay mapped until Trim or ReleaseAll.
constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;
constexpr size_t kMinChunk = 32;
constexpr size_t kPage = 4096;
constexpr size_t kDefaultSegment = 64 * 1024;
constexpr size_t kDirectThreshold = 256 * 1024;
// Far enough below SIZE_MAX that adding headers, rounding to pages and the doubling in Reallocate
// cannot wrap around.
constexpr size_t kMaxRequest = SIZE_MAX / 4;

constexpr size_t CINUSE = 1; // this chunk is in use
constexpr size_t PINUSE = 2; // the previous chunk is in use
constexpr size_t DIRECT = 4; // the chunk has a mapping of its own
constexpr size_t FLAGS = 7;

struct Chunk {
    size_t prev_size;
    size_t head;
    // Only while free:
    Chunk* next;
    Chunk* prev;

    size_t Size() const { return head & ~FLAGS; }
    bool InUse() const { return head & CINUSE; }
    bool PrevInUse() const { return head & PINUSE; }
    void* Payload() { return reinterpret_cast<char*>(this) + kHeader; }
    Chunk* At(size_t offset) { return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(this) + offset); }
    Chunk* Next() { return At(Size()); }
    Chunk* Prev() { return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(this) - prev_size); }
    static Chunk* From(const void* p)
    {
        return reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(p)) - kHeader);
    }
};
static_assert(sizeof(Chunk) == kMinChunk);

struct Segment {
    Segment* next;
    Segment* prev;
    size_t size;
    size_t unused;
    Chunk* First() { return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(this) + sizeof(Segment)); }
    // The span of the chunks between the header and the sentinel.
    size_t Span() const { return size - sizeof(Segment) - kHeader; }
};
static_assert(sizeof(Segment) % kAlign == 0);

struct DirectMap {
    DirectMap* next;
    DirectMap* prev;
    Chunk* ChunkPart() { return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(this) + sizeof(DirectMap)); }
};
static_assert(sizeof(DirectMap) == 16);

// Bins 0..63 hold one exact chunk size each (size / 16, sizes below 1024);
// bins 64..127 hold ranges, four per power of two from 1024 up.
constexpr int kBins = 128;
constexpr int kSmallBins = 64;

int BinIndex(size_t size)
{
    if (size < kSmallBins * kAlign)
        return static_cast<int>(size / kAlign);
    // The top bit picks the power of two and the next two bits its quarter: 1536 has log 10 and
    // quarter 2, giving bin 66. Sizes from 64 MiB up would pass the table and share the last bin.
    int log = 63 - __builtin_clzll(size);            // >= 10
    int quarter = static_cast<int>((size >> (log - 2)) & 3);
    int index = kSmallBins + (log - 10) * 4 + quarter;
    return index < kBins ? index : kBins - 1;
}

size_t RoundUp(size_t v, size_t a)
{
    return (v + a - 1) & ~(a - 1);
}

void* MapPages(size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

[[noreturn]] void Corrupt(const char* what, const void* p)
{
    fprintf(stderr, "mspace: %s (%p)\n", what, p);
    abort();
}

} // namespace

struct mspace_state {
    pthread_mutex_t mutex;
    bool locked;
    size_t first_segment;
    Segment* segments = nullptr;
    DirectMap* direct = nullptr;
    Chunk* bins[kBins] = {};
    // Bit i is set exactly while bins[i] is not empty, which lets Find skip empty bins without
    // touching them.
    uint64_t binmap[2] = {};
    // Between calls, footprint equals in_use plus free_bytes plus 48 for each segment (header and
    // sentinel) and 16 for each direct mapping.
    size_t in_use = 0;
    size_t free_bytes = 0;
    size_t footprint = 0;
    size_t max_footprint = 0;

    void Lock()
    {
        if (locked)
            pthread_mutex_lock(&mutex);
    }
    void Unlock()
    {
        if (locked)
            pthread_mutex_unlock(&mutex);
    }

    // Pushes onto the front of the bin. The head must already hold the final size, because both
    // the bin and free_bytes are derived from it.
    void Insert(Chunk* c)
    {
        int i = BinIndex(c->Size());
        c->prev = nullptr;
        c->next = bins[i];
        if (c->next)
            c->next->prev = c;
        bins[i] = c;
        binmap[i >> 6] |= uint64_t(1) << (i & 63);
        free_bytes += c->Size();
    }

    // Has to run before the size in head changes: the bin is looked up again from the size, and a
    // different result would update the wrong list head and bit.
    void Unlink(Chunk* c)
    {
        int i = BinIndex(c->Size());
        if (c->prev)
            c->prev->next = c->next;
        else
            bins[i] = c->next;
        if (c->next)
            c->next->prev = c->prev;
        if (!bins[i])
            binmap[i >> 6] &= ~(uint64_t(1) << (i & 63));
        free_bytes -= c->Size();
    }

    // A free chunk of at least size bytes, unlinked; null when none.
    Chunk* Find(size_t size)
    {
        int i = BinIndex(size);
        if (i >= kSmallBins) {
            // A range bin may hold smaller chunks than asked for: first fit.
            for (Chunk* c = bins[i]; c; c = c->next)
                if (c->Size() >= size) {
                    Unlink(c);
                    return c;
                }
            // Chunks in later bins are all larger than the request, so from here the first one
            // found will do. From bin 127 this gives 128 and the loop below is skipped.
            ++i;
        }
        for (int w = i >> 6; w < 2; ++w) {
            uint64_t bits = binmap[w];
            // Masks off the bins below i in the first word searched; for a 48-byte chunk i is 3,
            // so bits 0 to 2 are dropped. A word reached after that is taken whole.
            if (w == (i >> 6))
                bits &= ~uint64_t(0) << (i & 63);
            if (bits) {
                Chunk* c = bins[w * 64 + __builtin_ctzll(bits)];
                Unlink(c);
                return c;
            }
        }
        return nullptr;
    }

    // Marks c (free, unlinked) in use with size bytes, giving the rest back.
    void Carve(Chunk* c, size_t size)
    {
        size_t total = c->Size();
        size_t pflag = c->head & PINUSE;
        // A remainder under 32 bytes could not hold its links, so it stays with the block. A
        // 100-byte request needs a 128-byte chunk; cut from a fresh span of 65488 it leaves a free
        // rest of 65360.
        if (total - size >= kMinChunk) {
            c->head = size | CINUSE | pflag;
            Chunk* rest = c->At(size);
            rest->head = (total - size) | PINUSE;
            rest->Next()->prev_size = total - size;
            rest->Next()->head &= ~PINUSE;
            Insert(rest);
        } else {
            c->head = total | CINUSE | pflag;
            c->Next()->head |= PINUSE;
        }
        in_use += c->Size();
    }

    bool AddSegment(size_t need)
    {
        size_t want = segments ? kDefaultSegment : first_segment;
        size_t bytes = RoundUp(sizeof(Segment) + need + kHeader, kPage);
        if (bytes < want)
            bytes = want;
        auto* seg = static_cast<Segment*>(MapPages(bytes));
        if (!seg)
            return false;
        seg->size = bytes;
        seg->prev = nullptr;
        seg->next = segments;
        if (segments)
            segments->prev = seg;
        segments = seg;
        Chunk* c = seg->First();
        c->prev_size = 0;
        c->head = seg->Span() | PINUSE;
        Chunk* sentinel = c->Next();
        sentinel->prev_size = seg->Span();
        sentinel->head = 0 | CINUSE;
        Insert(c);
        Grow(bytes);
        return true;
    }

    void Grow(size_t bytes)
    {
        footprint += bytes;
        if (footprint > max_footprint)
            max_footprint = footprint;
    }

    void* AllocateDirect(size_t size)
    {
        size_t bytes = RoundUp(sizeof(DirectMap) + size, kPage);
        auto* map = static_cast<DirectMap*>(MapPages(bytes));
        if (!map)
            return nullptr;
        map->prev = nullptr;
        map->next = direct;
        if (direct)
            direct->prev = map;
        direct = map;
        Chunk* c = map->ChunkPart();
        c->prev_size = 0;
        // The chunk takes up all of the page rounding: a request for 300000 bytes needs 300016
        // with its header, gets a mapping of 303104 and so a chunk of 303088. DIRECT keeps it out
        // of merging and binning.
        c->head = (bytes - sizeof(DirectMap)) | CINUSE | DIRECT;
        in_use += c->Size();
        Grow(bytes);
        return c->Payload();
    }

    void FreeDirect(Chunk* c)
    {
        auto* map = reinterpret_cast<DirectMap*>(reinterpret_cast<char*>(c) - sizeof(DirectMap));
        if (map->prev)
            map->prev->next = map->next;
        else
            direct = map->next;
        if (map->next)
            map->next->prev = map->prev;
        size_t bytes = c->Size() + sizeof(DirectMap);
        in_use -= c->Size();
        footprint -= bytes;
        munmap(map, bytes);
    }

    void* Allocate(size_t bytes)
    {
        if (bytes > kMaxRequest)
            return nullptr;
        // Zero bytes still yield a block of their own: the 16 computed here is raised to the
        // 32-byte minimum.
        size_t size = RoundUp(bytes + kHeader, kAlign);
        if (size < kMinChunk)
            size = kMinChunk;
        if (size >= kDirectThreshold)
            return AllocateDirect(size);
        Chunk* c = Find(size);
        if (!c) {
            if (!AddSegment(size))
                return nullptr;
            // Cannot fail: the new segment's single chunk spans at least size bytes and is already
            // binned.
            c = Find(size);
        }
        Carve(c, size);
        return c->Payload();
    }

    void Release(void* p)
    {
        Chunk* c = Chunk::From(p);
        if (!c->InUse())
            Corrupt("free of a block not in use", p);
        if (c->head & DIRECT) {
            FreeDirect(c);
            return;
        }
        in_use -= c->Size();
        size_t size = c->Size();
        size_t pflag = PINUSE;
        // Free chunks never lie side by side, so one merge each way is enough. Freeing 128 bytes
        // between free chunks of 64 and 256 leaves one chunk of 448 at the address of the first.
        if (!c->PrevInUse()) {
            Chunk* prev = c->Prev();
            Unlink(prev);
            size += prev->Size();
            pflag = prev->head & PINUSE;
            c = prev;
        }
        Chunk* next = c->At(size);
        if (!next->InUse()) {
            Unlink(next);
            size += next->Size();
            next = c->At(size);
        }
        c->head = size | pflag;
        next->prev_size = size;
        next->head &= ~PINUSE;
        Insert(c);
    }

    void* Reallocate(void* p, size_t bytes)
    {
        if (bytes > kMaxRequest)
            return nullptr;
        Chunk* c = Chunk::From(p);
        if (!c->InUse())
            Corrupt("realloc of a block not in use", p);
        size_t size = RoundUp(bytes + kHeader, kAlign);
        if (size < kMinChunk)
            size = kMinChunk;
        size_t have = c->Size();
        if (!(c->head & DIRECT) && size < kDirectThreshold) {
            size_t pflag = c->head & PINUSE;
            Chunk* next = c->Next();
            if (have < size && !next->InUse() && have + next->Size() >= size) {
                // Grow into the free neighbour.
                Unlink(next);
                // Counts the whole neighbour; if a tail is cut below, Release takes it off again.
                // Growing 128 to 224 over a free 256 adds 256, then subtracts the 160-byte tail, a
                // net 96.
                in_use += next->Size();
                have += next->Size();
                c->head = have | CINUSE | pflag;
                c->Next()->head |= PINUSE;
            }
            if (have >= size) {
                if (have - size >= kMinChunk) {
                    // Shrink in place: the tail becomes an in-use chunk that
                    // is then freed, so it merges with what follows.
                    c->head = size | CINUSE | pflag;
                    Chunk* rest = c->At(size);
                    rest->head = (have - size) | PINUSE | CINUSE;
                    Release(rest->Payload());
                }
                return p;
            }
        } else if ((c->head & DIRECT) && size <= have && size * 2 >= have) {
            // A direct block stays put while the new size is at least half of its chunk: one of
            // 303088 bytes is kept for a size of 200016 but moved for 100016.
            return p;
        }
        // The old block is released only after the copy, so a failed allocation leaves it
        // untouched.
        void* fresh = Allocate(bytes);
        if (!fresh)
            return nullptr;
        size_t keep = c->Size() - kHeader;
        memcpy(fresh, p, keep < bytes ? keep : bytes);
        Release(p);
        return fresh;
    }

    // Enough as a test because Release merges neighbours: a segment without live blocks is one
    // free chunk covering the span.
    static bool SegmentFree(Segment* seg)
    {
        Chunk* c = seg->First();
        return !c->InUse() && c->Size() == seg->Span();
    }

    size_t Releasable()
    {
        size_t total = 0;
        for (Segment* s = segments; s; s = s->next)
            if (SegmentFree(s))
                total += s->size;
        return total;
    }

    int Trim(size_t pad)
    {
        int released = 0;
        for (Segment* s = segments; s;) {
            Segment* next = s->next;
            // free_bytes falls with each Unlink, so every segment is judged on what is left. With
            // two empty default segments as the only free memory and a pad of 65488, the first
            // goes and the second stays.
            if (SegmentFree(s) && free_bytes - s->First()->Size() >= pad) {
                Unlink(s->First());
                if (s->prev)
                    s->prev->next = s->next;
                else
                    segments = s->next;
                if (s->next)
                    s->next->prev = s->prev;
                footprint -= s->size;
                munmap(s, s->size);
                released = 1;
            }
            s = next;
        }
        return released;
    }

    // Leaves the bins pointing into unmapped memory, so the space must be deleted straight after,
    // as mspace_destroy does.
    void ReleaseAll()
    {
        for (Segment* s = segments; s;) {
            Segment* next = s->next;
            munmap(s, s->size);
            s = next;
        }
        for (DirectMap* m = direct; m;) {
            DirectMap* next = m->next;
            munmap(m, m->ChunkPart()->Size() + sizeof(DirectMap));
            m = next;
        }
        segments = nullptr;
        direct = nullptr;
    }
};

mspace mspace_create(size_t capacity, bool locked)
{
    if (capacity > kMaxRequest)
        return nullptr;
    auto* s = new (std::nothrow) mspace_state;
    if (!s)
        return nullptr;
    s->locked = locked;
    if (locked)
        pthread_mutex_init(&s->mutex, nullptr);
    // The capacity is the mapping size, headers included: 100000 becomes 102400, of which 102352
    // bytes are left for chunks.
    s->first_segment = capacity ? RoundUp(capacity, kPage) : kDefaultSegment;
    if (!s->AddSegment(0)) {
        if (locked)
            pthread_mutex_destroy(&s->mutex);
        delete s;
        return nullptr;
    }
    return s;
}

// Takes no lock, so the caller must make sure no other thread is still using the space.
void mspace_destroy(mspace space)
{
    if (!space)
        return;
    space->ReleaseAll();
    if (space->locked)
        pthread_mutex_destroy(&space->mutex);
    delete space;
}

void* mspace_malloc(mspace space, size_t bytes)
{
    if (!space)
        return nullptr;
    space->Lock();
    void* p = space->Allocate(bytes);
    space->Unlock();
    return p;
}

void* mspace_realloc(mspace space, void* pointer, size_t bytes)
{
    if (!space)
        return nullptr;
    // The null and zero-byte cases go to the public functions before Lock is called, because those
    // take the mutex themselves and it is not created as recursive.
    if (!pointer)
        return mspace_malloc(space, bytes);
    if (bytes == 0) {
        mspace_free(space, pointer);
        return nullptr;
    }
    space->Lock();
    void* p = space->Reallocate(pointer, bytes);
    space->Unlock();
    return p;
}

void mspace_free(mspace space, void* pointer)
{
    if (!space || !pointer)
        return;
    space->Lock();
    space->Release(pointer);
    space->Unlock();
}

size_t mspace_usable_size(const void* pointer)
{
    if (!pointer)
        return 0;
    // A 100-byte request sits in a 128-byte chunk, so this gives 112.
    return Chunk::From(pointer)->Size() - kHeader;
}

void mspace_get_stats(mspace space, mspace_stats* out)
{
    if (!out)
        return;
    *out = mspace_stats{};
    if (!space)
        return;
    space->Lock();
    out->in_use = space->in_use;
    out->free_bytes = space->free_bytes;
    out->releasable = space->Releasable();
    out->footprint = space->footprint;
    out->max_footprint = space->max_footprint;
    space->Unlock();
}

int mspace_trim(mspace space, size_t pad)
{
    if (!space)
        return 0;
    space->Lock();
    int r = space->Trim(pad);
    space->Unlock();
    return r;
}
