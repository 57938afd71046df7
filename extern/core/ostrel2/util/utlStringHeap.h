#pragma once
// Copies C strings into the large blocks of an explicit heap; with the unique
// flag, equal texts (case-sensitive) are stored once. No lock: the owner
// serialises access. Every copy lives until Clear or destruction.
#include "ostrel2/memory/memExplicitHeap.h"

#include <cstddef>
#include <unordered_set>

class utlStringHeap {
public:
    utlStringHeap();
    ~utlStringHeap();

    // Empties the set and sets the heap up with alignment 4, the block size
    // and growth allowed; true when the first block was obtained.
    bool Initialise(size_t blockSize, bool unique);
    // Empties the set and resets the heap: every stored string becomes invalid.
    void Clear();
    // The stored copy; null for a null or empty text or when the heap cannot
    // give the bytes.
    const char* AddString(const char* text);
    // Reports the number of strings and sends each to the debugger output.
    void Dump() const;

    size_t Count() const { return m_strings.size(); }
    bool IsUnique() const { return m_unique; }

    utlStringHeap(const utlStringHeap&) = delete;
    utlStringHeap& operator=(const utlStringHeap&) = delete;

private:
    struct Hasher {
        size_t operator()(const char* s) const;
    };
    struct Equal {
        bool operator()(const char* a, const char* b) const;
    };

    memExplicitHeap m_heap;
    std::unordered_set<const char*, Hasher, Equal> m_strings;
    bool m_unique;
};
