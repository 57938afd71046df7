/*
 * Sets and reads the calling thread's name through pthreads, cutting names that exceed the
 * kernel's limit beforehand, because pthread_setname_np rejects a longer name instead of
 * shortening it.
 */
#include "compat/win32/threadname.h"

#include <cstring>
#include <pthread.h>

namespace {
constexpr size_t kKernelNameMax = 15;
}

bool SetCurrentThreadDebuggerName(const char* name)
{
    if (!name)
        return false;
    char cut[kKernelNameMax + 1];
    // Looking one byte past the limit is enough to tell a name that fits from one that must be
    // cut.
    size_t length = strnlen(name, kKernelNameMax + 1);
    if (length > kKernelNameMax) {
        length = kKernelNameMax;
        // Back up over continuation bytes so the cut lands on a sequence start.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    memcpy(cut, name, length);
    cut[length] = '\0';
    return pthread_setname_np(pthread_self(), cut) == 0;
}

bool GetCurrentThreadDebuggerName(char* buffer, unsigned size)
{
    if (!buffer || size < kKernelNameMax + 1)
        return false;
    return pthread_getname_np(pthread_self(), buffer, size) == 0;
}
