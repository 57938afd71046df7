/*
 * Keeps a vector of heap copies sorted without regard to case and finds texts in it by binary
 * search. An identifier wraps the address of the stored copy, so GetString needs neither a search
 * nor the lock. Additions shift only the vector's pointers; the copies stay where they are.
 */
#include "ostrel2/util/utlStringTable.h"

#include "ostrel2/thread/thrKernelObject.h"

#include <strings.h>

#include <algorithm>

namespace
{
constexpr size_t kBlockSize = 65536;

bool LessNoCase(const char* a, const char* b)
{
    return strcasecmp(a, b) < 0;
}
} // namespace

const utlStringId utlStringId::ID_NONE;

utlStringTable::utlStringTable(bool threadSafe) : m_mutex(threadSafe ? new thrKernelMutex : nullptr)
{
    // The heap need not look for duplicates: AddString searches the sorted vector before it stores
    // anything.
    m_heap.Initialise(kBlockSize, false);
}

utlStringTable::~utlStringTable()
{
    {
        thrKernelMutexLock lock(m_mutex);
        m_strings.clear();
        m_heap.Clear();
    }
    // The inner scope has released the lock by now; the mutex must outlive it.
    delete m_mutex;
}

utlStringId utlStringTable::GetId(const char* text) const
{
    if (!text || !*text)
        return utlStringId::ID_NONE;
    thrKernelMutexLock lock(m_mutex);
    auto it = std::lower_bound(m_strings.begin(), m_strings.end(), text, LessNoCase);
    if (it != m_strings.end() && strcasecmp(*it, text) == 0)
        return utlStringId(*it);
    return utlStringId::ID_NONE;
}

utlStringId utlStringTable::AddString(const char* text)
{
    if (!text || !*text)
        return utlStringId::ID_NONE;
    thrKernelMutexLock lock(m_mutex);
    auto it = std::lower_bound(m_strings.begin(), m_strings.end(), text, LessNoCase);
    if (it != m_strings.end() && strcasecmp(*it, text) == 0)
        return utlStringId(*it);
    const char* copy = m_heap.AddString(text);
    if (!copy)
        return utlStringId::ID_NONE;
    // Inserting at the search position keeps the order that lower_bound relies on: "BETA" goes
    // between "Alpha" and "gamma".
    m_strings.insert(it, copy);
    return utlStringId(copy);
}

const char* utlStringTable::GetString(utlStringId id) const
{
    return id.GetString();
}

void utlStringTable::Clear()
{
    thrKernelMutexLock lock(m_mutex);
    m_strings.clear();
    m_heap.Initialise(kBlockSize, false);
}

size_t utlStringTable::Count() const
{
    thrKernelMutexLock lock(m_mutex);
    return m_strings.size();
}

utlStringTable& utlStringTable::GetGlobal()
{
    // Never destroyed: thread names and asset names are read until the very end.
    static utlStringTable* table = new utlStringTable(true);
    return *table;
}

utlStringTable& utlStringTable::GetGlobalUnlocked()
{
    static utlStringTable* table = new utlStringTable(false);
    return *table;
}
