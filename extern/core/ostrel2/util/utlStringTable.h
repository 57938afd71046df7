#pragma once
// Interned names with stable identifiers. Texts compare without regard to
// case and the first spelling added is kept. A thread-safe table serialises
// every operation with its kernel mutex; identifiers stay valid until Clear,
// so readers use them without the lock.
#include "ostrel2/util/utlStringHeap.h"

#include <vector>

class thrKernelMutex;

// The address of an interned text; identifiers compare by address.
class utlStringId {
public:
    static const utlStringId ID_NONE;

    constexpr utlStringId() : m_text(nullptr) {}
    constexpr explicit utlStringId(const char* interned) : m_text(interned) {}

    bool IsValid() const { return m_text != nullptr; }
    const char* GetString() const { return m_text; }

    bool operator==(const utlStringId& other) const { return m_text == other.m_text; }
    bool operator!=(const utlStringId& other) const { return m_text != other.m_text; }
    bool operator<(const utlStringId& other) const { return m_text < other.m_text; }

private:
    const char* m_text;
};

class utlStringTable {
public:
    explicit utlStringTable(bool threadSafe = false);
    ~utlStringTable();

    // ID_NONE for a null, empty or unknown text.
    utlStringId GetId(const char* text) const;
    // The existing identifier of a case-insensitively equal text, else a new
    // one; ID_NONE for a null or empty text or when the heap is exhausted.
    utlStringId AddString(const char* text);
    const char* GetString(utlStringId id) const;
    // Every identifier becomes invalid.
    void Clear();

    size_t Count() const;
    bool IsThreadSafe() const { return m_mutex != nullptr; }

    // The process-wide tables: the program's names (thread safe) and a second
    // one without a lock. Both live until the process ends.
    static utlStringTable& GetGlobal();
    static utlStringTable& GetGlobalUnlocked();

    utlStringTable(const utlStringTable&) = delete;
    utlStringTable& operator=(const utlStringTable&) = delete;

private:
    std::vector<const char*> m_strings;
    utlStringHeap m_heap;
    thrKernelMutex* m_mutex;
};
