#include "ostrel2/thread/thrThreadName.h"

#include "compat/win32/kernel.h"
#include "compat/win32/threadname.h"
#include "ostrel2/thread/thrMutex.h"
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <unordered_map>

namespace {

struct Registry {
    thrMutex mutex{thrMutexStatic};
    std::unordered_map<uint32_t, const char*> names;
};

// Never destroyed: threads may still name themselves while the process ends.
Registry& GetRegistry()
{
    static Registry* registry = new Registry();
    return *registry;
}

// Drops the calling thread's entry when the thread ends: ids of ended
// threads never come back soon, so a program that starts threads by the
// thousand would otherwise keep one entry for each.
struct ForgetAtExit {
    uint32_t id = 0;
    bool named = false;
    ~ForgetAtExit()
    {
        if (!named)
            return;
        Registry& registry = GetRegistry();
        thrMutexLock lock(registry.mutex);
        registry.names.erase(id);
    }
};

thread_local ForgetAtExit t_forget;

}  // namespace

void thrSetCurrentThreadName(const char* name)
{
    Registry& registry = GetRegistry();
    {
        thrMutexLock lock(registry.mutex);
        // The table keeps no empty texts; an empty name is stored as such.
        const char* interned = "";
        if (name && *name) {
            const utlStringId id = utlStringTable::GetGlobal().AddString(name);
            if (id.IsValid())
                interned = id.GetString();
        }
        registry.names[GetCurrentThreadId()] = interned;
    }
    t_forget.id = GetCurrentThreadId();
    t_forget.named = true;
    thrNameThreadForDebugger(name);
}

const char* thrGetCurrentThreadName()
{
    Registry& registry = GetRegistry();
    thrMutexLock lock(registry.mutex);
    const auto found = registry.names.find(GetCurrentThreadId());
    return found == registry.names.end() ? "*unknown*" : found->second;
}

size_t thrCountThreadNames()
{
    Registry& registry = GetRegistry();
    thrMutexLock lock(registry.mutex);
    return registry.names.size();
}

void thrNameThreadForDebugger(const char* name) { SetCurrentThreadDebuggerName(name); }
