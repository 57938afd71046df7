#pragma once
// Chunk objects of several classes under one base: each stored class
// registers a creator under the tag of its outermost chunk, and a reader
// makes the right class from the next chunk's tag.
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

template <class Base>
class stoAbstractUnserializationFactory {
public:
    using Creator = Base* (*)();
    using CreatorMap = std::unordered_map<uint32_t, Creator>;

    virtual ~stoAbstractUnserializationFactory() = default;
    virtual int Unserialize(stoChunkReader& reader) = 0;

    static CreatorMap& GetCreatorMap()
    {
        static CreatorMap map(100);
        return map;
    }
    // A tag that has a creator already is warned about and takes the new
    // one (false).
    static bool RegisterCreator(uint32_t tag, Creator creator)
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto placed = GetCreatorMap().emplace(tag, creator);
        if (!placed.second) {
            COR_REPORT("storage/stoAbstractUnserializationFactory", corLevelWarning,
                       "Inserting duplicate creator tag to factory");
            placed.first->second = creator;
            return false;
        }
        return true;
    }
    // A new object of the class registered under the tag, or null.
    static Base* Create(uint32_t tag)
    {
        Creator creator = nullptr;
        {
            std::lock_guard<std::mutex> guard(Lock());
            auto it = GetCreatorMap().find(tag);
            if (it != GetCreatorMap().end())
                creator = it->second;
        }
        return creator ? creator() : nullptr;
    }
    // The object of the next chunk's class in `out` (null when no class is
    // registered for its tag: -1, nothing reported) and its Unserialize
    // result. The caller owns what `out` holds, read or not.
    static int CreateFromChunk(stoChunkReader& reader, Base*& out)
    {
        out = Create(reader.PeekChunkTag());
        if (!out)
            return -1;
        return out->Unserialize(reader);
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
};
