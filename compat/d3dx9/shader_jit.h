#pragma once
// The shader machine's compiler: a decoded vertex or pixel program becomes
// one native routine (through LLVM's ORC JIT, when this build has it) that
// runs the batch's lanes (a vertex block's vertices, a pixel batch's quads)
// as vectors of the processor's widest lanes; flow control on lanes runs
// under execution masks, and a pixel program's 2D samplers' states it meets
// are compiled into its sampling. Routines are cached by program tokens and
// sampler states (bounded, the least recently used dropped first);
// a program that uses what the compiler does not yet take, or a process
// without the compiler, runs on the interpreter after one WARNING naming why.
// Any thread may create programs; compiled programs run on any thread.
#include "compat/d3dx9/shader_machine_internal.h"

#include <cstddef>
#include <cstdint>

namespace mvsh::jit {

// Whether the compiler runs in this process (starts it on the first call;
// reports once when it cannot).
bool Available();

// The compiled program of `p` (decoded from `tokens`), or null when it is to
// be interpreted; `p` is taken only on success.
mvd3d9::PixelProgram* CreatePixelProgram(const uint32_t* tokens, size_t count, vm::Program& p);

// The same for a vertex program: the vertex stage's block of vertices as lanes.
mvd3d9::VertexProgram* CreateVertexProgram(const uint32_t* tokens, size_t count, vm::Program& p);

// Whether `p` (from any machine) runs a compiled routine.
bool IsCompiled(const mvd3d9::PixelProgram* p);
bool IsCompiled(const mvd3d9::VertexProgram* p);

// Routines the cache holds now (refusals included), and its bound.
size_t CachedRoutines();
constexpr size_t kCacheRoutines = 256;
// Programs compiled (or refused) so far: the work the cache saved is what it
// did not count.
size_t Compilations();

} // namespace mvsh::jit
