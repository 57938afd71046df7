#pragma once
// The engine's public form of the per-class block allocator.
#include "ostrel2/memory/utlBlockAllocator.h"

template <class T, int N, int A>
class corBlockAllocator : public utlBlockAllocator<T, N, A> {
};
