#pragma once
// Movable global and local memory blocks (clipboard data, message buffers
// and streams over memory). A handle names a block; Lock gives its address,
// which stays put for the life of the block.
#include "compat/win32/wintypes.h"

using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040

// Fails (null) for sizes above 1 GiB rather than trying.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
// Returns null on success, the block on failure.
HGLOBAL GlobalFree(HGLOBAL block);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL block);
