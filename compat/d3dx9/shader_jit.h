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
//
// Routines are made on one compile thread of the machine's (started with the
// first routine queued, joined when the process ends), never on the thread
// that creates or runs a program: until a program's routine is ready its runs
// take the interpreter, and until its routine for a run's sampler states is
// ready, its first routine; each run takes the newest that is ready, and all
// give the same bits.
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

// Whether `p` (from any machine) runs a compiled routine now (a program of
// the compiling machine does once the compile thread has made it).
bool IsCompiled(const mvd3d9::PixelProgram* p);
bool IsCompiled(const mvd3d9::VertexProgram* p);

// Routines the cache holds now (refusals and routines still queued
// included), and its bound; routines queued to be compiled at most. A routine
// met when the queue is full is queued by a later run.
size_t CachedRoutines();
constexpr size_t kCacheRoutines = 256;
constexpr size_t kQueueRoutines = kCacheRoutines;
// Routines compiled (or refused) so far: the work the cache saved is what it
// did not count.
size_t Compilations();

// Returns once no routine is queued or being compiled (at once while a
// CompileHold is alive). Routines queued by runs after it are not waited for.
void WaitForCompiles();

// Stops the compile thread: routines queued and not begun are dropped (their
// programs run as they do now and queue them again at their next run, which
// starts the thread again), the one being compiled ends first. The process's
// end does the same.
void StopCompiles();

// While one is alive the compile thread begins no routine and no run waits
// for one: what runs before their routines are ready do, held still.
class CompileHold {
public:
    CompileHold();
    ~CompileHold();
    CompileHold(const CompileHold&) = delete;
    CompileHold& operator=(const CompileHold&) = delete;
};

} // namespace mvsh::jit
