#pragma once
// What the animation tests share: a report recorder and chunk streams in
// memory, written and read without a file header.
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace anmtest {

// Records the reports raised while it lives, answering "continue".
class Reports : public corErrorHandler {
public:
    Reports() { Install(); }
    ~Reports() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        messages.push_back(message);
        levels.push_back(level);
        return corAnswerContinue;
    }
    bool Saw(const std::string& text) const
    {
        for (const auto& m : messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> messages;
    std::vector<int> levels;
};

// The bytes a writer of the given form produced.
inline std::string Written(int mode, const std::function<void(stoChunkWriter&)>& write)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode, false, true);
        write(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// A reader over a copy of the bytes.
struct Reading {
    Reading(const std::string& bytes, int mode)
        : data(bytes), file(data.data(), int(data.size())), reader(&file, mode, false)
    {
    }
    std::string data;
    stoFileMemory file;
    stoChunkReader reader;
};

inline const char* ModeName(int mode) { return mode == stoChunkText ? "text" : "binary"; }

}  // namespace anmtest
