/*
 * Interns C strings through a hash set whose elements point into the heap's own copies. AddString
 * looks a text up by content and, on a miss, allocates, copies and records the copy; without the
 * unique flag it skips the set, which then stays empty.
 */
#include "ostrel2/util/utlStringHeap.h"

#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/util/utlHash.h"

#include <cstring>

size_t utlStringHeap::Hasher::operator()(const char* s) const
{
    return Morvane::HashCString(s);
}

bool utlStringHeap::Equal::operator()(const char* a, const char* b) const
{
    return strcmp(a, b) == 0;
}

utlStringHeap::utlStringHeap() : m_strings(100), m_unique(true) {}

utlStringHeap::~utlStringHeap()
{
    // The set's pointers refer to heap memory, so they go before the heap is reset.
    m_strings.clear();
    m_heap.Reset();
}

bool utlStringHeap::Initialise(size_t blockSize, bool unique)
{
    m_strings.clear();
    m_heap.Reset();
    bool ok = m_heap.Initialise(4, blockSize, true);
    m_unique = unique;
    return ok;
}

void utlStringHeap::Clear()
{
    m_strings.clear();
    m_heap.Reset();
}

const char* utlStringHeap::AddString(const char* text)
{
    if (!text || !*text)
        return nullptr;
    if (m_unique) {
        auto found = m_strings.find(text);
        if (found != m_strings.end())
            return *found;
    }
    size_t bytes = strlen(text) + 1;
    auto* copy = static_cast<char*>(m_heap.Allocate(bytes));
    if (!copy)
        return nullptr;
    memcpy(copy, text, bytes);
    // The set keeps the heap copy, not the caller's pointer, which may not outlive the call.
    if (m_unique)
        m_strings.insert(copy);
    return copy;
}

void utlStringHeap::Dump() const
{
    if (m_strings.empty())
        return;
    COR_REPORT_AT("util/utlStringHeap", 157, corLevelInfo, "utlStringHeap Contents: (%d char* strings)\n",
                  static_cast<int>(m_strings.size()));
    for (const char* s : m_strings)
        corDebugPrintf("\t%s\n", s);
}
