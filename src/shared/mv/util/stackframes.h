#pragma once
// Call-stack capture and its text form, for stack-trace records and crash texts.
#include <cstddef>
#include <cstdint>

// For a function whose frames a stack capture counts or names: it always
// keeps a frame of its own under its own symbol (never inlined, nor cloned or
// split by the optimiser). A call in tail position still needs something after
// it to keep the caller's frame.
#if defined(__clang__)
#define MV_OWN_FRAME __attribute__((noinline))
#else
#define MV_OWN_FRAME __attribute__((noinline, noipa))
#endif

namespace Morvane {

// Control registers of a stopped thread (for example from a signal context).
struct StackContext {
    uintptr_t instructionPointer;
    uintptr_t framePointer;
};

// Fills the first `capacity` entries of `frames` with zeros, then stores up to
// `capacity` return addresses after skipping `skip` frames. Without a context
// it starts at the caller's own frame; with one, at the context's instruction
// pointer (which counts as one skipped frame) and its frame chain. Returns the
// number of addresses stored. Frames are only read after the memory is checked.
int CaptureStackFrames(int skip, const StackContext* context, uintptr_t* frames, int capacity);

// Writes one text per non-zero address (module, symbol, source line when
// known) into `out` of `size` bytes and returns the length written; 0 for no
// addresses. Ends with "..." when the next text would not fit.
int FormatStackFrames(char* out, size_t size, const uintptr_t* frames, int count);

}  // namespace Morvane
