#include "shared/mv/util/stackframes.h"

#include "compat/dbghelp/dbghelp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <mutex>
#include <vector>
#include <sys/uio.h>
#include <unistd.h>

namespace Morvane {

namespace {

// The symbol engine's process handle (the current-process pseudo handle).
const HANDLE kProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Reads memory that may not be mapped: the kernel checks the range, so a bad
// frame address fails the read instead of faulting.
bool ReadChecked(uintptr_t address, void* out, size_t size)
{
    struct iovec local = {out, size};
    struct iovec remote = {reinterpret_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

int WalkFramePointers(int skip, const StackContext& context, uintptr_t* frames, int capacity)
{
    int stored = 0;
    if (skip == 0)
        frames[stored++] = context.instructionPointer;
    else
        --skip;
    uintptr_t frame = context.framePointer;
    while (stored < capacity && frame > 65536) {
        // A frame holds the caller's frame address and then the return address.
        uintptr_t record[2];
        if (!ReadChecked(frame, record, sizeof record))
            break;
        if (record[1] == 0)
            break;
        if (skip > 0)
            --skip;
        else
            frames[stored++] = record[1];
        uintptr_t next = record[0];
        if (next <= frame || next - frame > 8192)
            break;
        frame = next;
    }
    return stored;
}

std::mutex g_symbolMutex;
bool g_symbolsReady = false;

bool InitialiseSymbols()
{
    if (!g_symbolsReady) {
        SymSetOptions(SymGetOptions() | SYMOPT_LOAD_LINES | SYMOPT_UNDNAME);
        g_symbolsReady = SymInitialize(kProcess, nullptr, TRUE) != FALSE;
    }
    return g_symbolsReady;
}

__attribute__((format(printf, 4, 5))) void AppendText(char* out, size_t size, int& n, const char* format, ...)
{
    if (n < 0 || static_cast<size_t>(n) >= size)
        return;
    va_list args;
    va_start(args, format);
    int added = std::vsnprintf(out + n, size - n, format, args);
    va_end(args);
    if (added > 0)
        n += added;
}

// One address as text: address, module, symbol and, when known, source line.
void DescribeAddress(uintptr_t address, char* out, size_t size)
{
    int n = std::snprintf(out, size, "0x%016llX ", static_cast<unsigned long long>(address));

    IMAGEHLP_MODULE64 module{};
    module.SizeOfStruct = sizeof module;
    bool known = SymGetModuleInfo64(kProcess, address, &module) != FALSE;
    if (!known) {
        DWORD64 base = SymGetModuleBase64(kProcess, address);
        if (base && SymLoadModule64(kProcess, nullptr, nullptr, nullptr, base, 0))
            known = SymGetModuleInfo64(kProcess, address, &module) != FALSE;
    }
    if (known) {
        const char* name = std::strrchr(module.ImageName, '\\');
        AppendText(out, size, n, "%s: ", name ? name + 1 : module.ImageName);
    } else {
        AppendText(out, size, n, "<unknown module>: ");
    }

    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 512];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    std::memset(storage, 0, sizeof storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 512;
    DWORD64 displacement = 0;
    if (!SymFromAddr(kProcess, address, &displacement, symbol))
        AppendText(out, size, n, "<unknown symbol>\r\n");
    else if (displacement != 0)
        AppendText(out, size, n, "%s + %d bytes\r\n", symbol->Name, static_cast<int>(displacement));
    else
        AppendText(out, size, n, "%s\r\n", symbol->Name);

    IMAGEHLP_LINE64 source{};
    source.SizeOfStruct = sizeof source;
    DWORD lineDisplacement = 0;
    // A return address can lie just past its call's line: the 99 addresses
    // below it are tried too, nearest first.
    bool found = false;
    for (uintptr_t back = 0; back < 100 && back <= address && !found; ++back)
        found = SymGetLineFromAddr64(kProcess, address - back, &lineDisplacement, &source) && source.FileName;
    if (found)
        AppendText(out, size, n, "  %s(%d)\r\n", source.FileName, static_cast<int>(source.LineNumber));
}

}  // namespace

MV_OWN_FRAME int CaptureStackFrames(int skip, const StackContext* context, uintptr_t* frames,
                                                 int capacity)
{
    if (!frames || capacity <= 0)
        return 0;
    std::memset(frames, 0, sizeof(*frames) * static_cast<size_t>(capacity));
    if (skip < 0)
        skip = 0;
    if (context)
        return WalkFramePointers(skip, *context, frames, capacity);

    // The platform unwinder reads only what the unwind tables describe. Its
    // first entries lie in itself (or an interposed wrapper) and in this
    // function; the walk starts at this function's own return address.
    enum { kMaxDepth = 256 };
    void* raw[kMaxDepth];
    int depth = backtrace(raw, kMaxDepth);
    void* own = __builtin_extract_return_addr(__builtin_return_address(0));
    int start = 1;
    for (int i = 0; i < depth && i < 8; ++i)
        if (raw[i] == own) {
            start = i;
            break;
        }
    int first = start + skip;
    int stored = 0;
    for (int i = first; i < depth && stored < capacity; ++i)
        frames[stored++] = reinterpret_cast<uintptr_t>(raw[i]);
    return stored;
}

int FormatStackFrames(char* out, size_t size, const uintptr_t* frames, int count)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!frames || count <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_symbolMutex);
    // A failed start is tried again at the next call.
    InitialiseSymbols();

    // Every frame's source line in one look-up per image.
    std::vector<uint64_t> addresses(frames, frames + count);
    mvcompat::PrefetchLines(addresses.data(), count);

    size_t length = 0;
    char text[1024];
    for (int i = 0; i < count; ++i) {
        if (frames[i] == 0)
            continue;
        DescribeAddress(frames[i], text, sizeof text);
        size_t n = std::strlen(text);
        if (length + n + 1 > size) {
            if (length + 4 <= size) {
                std::memcpy(out + length, "...", 4);
                length += 3;
            }
            break;
        }
        std::memcpy(out + length, text, n + 1);
        length += n;
    }
    return static_cast<int>(length);
}

}  // namespace Morvane
