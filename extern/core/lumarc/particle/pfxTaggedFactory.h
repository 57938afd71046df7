#pragma once
// Creation of polymorphic particle objects from stored chunks: the next
// chunk's four-character tag picks a creator in one of the registry's tables,
// and the new object reads its own chunk. Nesting is bounded so a crafted file
// of nested headers cannot exhaust the stack.
#include "ostrel2/storage/stoChunk.h"

#include <cstdint>
#include <unordered_map>

// A four-character tag, first character in the most significant byte.
constexpr uint32_t pfxTag(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

// The most children a stored composite, sequence or sequence generator may
// bring, and the most keyframes of one stored set, counting those held
// before the read: each child added searches its owner's names.
constexpr uint32_t pfxMaxStoredChildren = 1024;
constexpr uint32_t pfxMaxStoredKeyframes = 4096;
// Reports "<what> count %u exceeds <room left> unserializing <name>" at
// ERROR from source (the room being what `bound` leaves beside the `held`
// ones); answers -1.
int pfxRefuseStoredCount(size_t held, uint32_t stored, uint32_t bound, const char* what, const char* source,
                         const char* name);

// Tag to creator; a creator makes a default object or answers null.
template <class T>
class pfxFactoryTable {
public:
    typedef T* (*Creator)();

    pfxFactoryTable() : m_creators(100) {}
    pfxFactoryTable(const pfxFactoryTable&) = delete;
    pfxFactoryTable& operator=(const pfxFactoryTable&) = delete;

    // The first registration of a tag stays; later ones are ignored.
    void Register(uint32_t tag, Creator creator)
    {
        if (creator)
            m_creators.emplace(tag, creator);
    }
    Creator Find(uint32_t tag) const
    {
        auto found = m_creators.find(tag);
        return found == m_creators.end() ? nullptr : found->second;
    }
    size_t GetCount() const { return m_creators.size(); }

private:
    std::unordered_map<uint32_t, Creator> m_creators;
};

enum { pfxMaxCreateDepth = 64 };

// "failed to create op for tag 0x%.8x" at ERROR; answers -1.
int pfxReportCreateFailure(uint32_t tag);
// The same report for a chunk nested deeper than pfxMaxCreateDepth; -1.
int pfxReportCreateTooDeep(uint32_t tag);

// Counts the Create calls under way on this thread.
class pfxCreateDepth {
public:
    pfxCreateDepth() { ++t_depth; }
    ~pfxCreateDepth() { --t_depth; }
    bool TooDeep() const { return t_depth > pfxMaxCreateDepth; }
    pfxCreateDepth(const pfxCreateDepth&) = delete;
    pfxCreateDepth& operator=(const pfxCreateDepth&) = delete;

private:
    static thread_local int t_depth;
};

template <class T>
class pfxTaggedFactory {
public:
    // The table the registry published for this kind, or null.
    static const pfxFactoryTable<T>* GetTable() { return s_table; }
    static void Publish(const pfxFactoryTable<T>* table) { s_table = table; }

    // Stores the new object in out (null when none could be made) and answers
    // its read's result; the object stays the caller's whatever that result.
    // An unknown tag leaves the chunk unread.
    static int Create(const pfxFactoryTable<T>* table, stoChunkReader& reader, T*& out)
    {
        out = nullptr;
        if (!table)
            return pfxReportCreateFailure(0);
        pfxCreateDepth depth;
        const uint32_t tag = reader.PeekChunkTag();
        if (depth.TooDeep())
            return pfxReportCreateTooDeep(tag);
        typename pfxFactoryTable<T>::Creator creator = table->Find(tag);
        out = creator ? creator() : nullptr;
        if (!out)
            return pfxReportCreateFailure(tag);
        return out->Unserialize(reader);
    }
    // Through the published table.
    static int Create(stoChunkReader& reader, T*& out) { return Create(s_table, reader, out); }

private:
    static inline const pfxFactoryTable<T>* s_table = nullptr;
};
