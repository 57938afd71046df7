#pragma once
// Independent memory spaces: each space takes its memory from the system in
// segments of its own, so one purpose's allocations never mix with another's
// and a whole space goes back to the system in one call. A locked space may be
// used from several threads at once.
#include <cstddef>

using mspace = struct mspace_state*;

struct mspace_stats {
    size_t in_use;        // bytes held by live allocations (with their headers)
    size_t free_bytes;    // free bytes inside the space's segments
    size_t releasable;    // bytes mspace_trim(space, 0) would return to the system
    size_t footprint;     // bytes the space currently holds from the system
    size_t max_footprint; // the most the space has ever held at once
};

// capacity: the size of the first segment (0 for the default); locked: guard
// every call with the space's own mutex. Null when the system refuses.
mspace mspace_create(size_t capacity, bool locked);
// Returns every byte of the space to the system, live allocations included.
void mspace_destroy(mspace space);

// 16-byte aligned; null for a zero-sized space, an impossible size or when the
// system refuses memory.
void* mspace_malloc(mspace space, size_t bytes);
// Null pointer: allocates; zero bytes: frees and returns null. On failure the
// old block stays valid and null is returned.
void* mspace_realloc(mspace space, void* pointer, size_t bytes);
// Null is ignored. The pointer must come from this space.
void mspace_free(mspace space, void* pointer);
// Bytes usable at pointer (at least what was asked for).
size_t mspace_usable_size(const void* pointer);

void mspace_get_stats(mspace space, mspace_stats* out);
// Returns wholly free segments to the system while keeping at least pad free
// bytes in the space; 1 when anything was returned, else 0.
int mspace_trim(mspace space, size_t pad);
