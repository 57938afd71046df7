/*
 * Gives the physics tests a recorder for error reports and a pair of functions that write a chunk
 * stream into a string and read it back. WriteChunks and ReadChunks hand the caller's function a
 * writer or reader on a memory file, so streams can be built, altered and read without touching
 * disk. The float macros compare bit patterns.
 */
#pragma once
// Shared fixtures of the physics tests: captured reports, connection points
// and chunk streams written and read in memory.
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Records reports for as long as it lives, so declare it just before the calls whose messages
// matter. The three lists grow together: index i in each is the same report.
class PhysicsReports : public corErrorHandler {
public:
    PhysicsReports() { Install(); }
    ~PhysicsReports() override { Uninstall(); }
    int Handle(const char* file, int, int level, const char*, const char* message) override
    {
        files.push_back(file);
        levels.push_back(level);
        messages.push_back(message);
        // Lets the code under test carry on after an error, so its return value can be checked.
        return corAnswerContinue;
    }
    void Reset()
    {
        files.clear();
        levels.clear();
        messages.clear();
    }
    std::vector<std::string> files;
    std::vector<int> levels;
    std::vector<std::string> messages;
};

// A connection point with the given id on a bone (-1: the owner's origin).
inline phyCPDefinition Point(int id, int bone, const matVector3& position)
{
    phyCPDefinition p(new phyCPDefinitionImpl);
    p->m_id = id;
    p->m_boneIndex = bone;
    p->m_position = position;
    return p;
}

inline const char* ModeName(int mode) { return mode == stoChunkText ? "text" : "binary"; }

inline std::string WriteChunks(int mode, const std::function<void(stoChunkWriter&)>& body)
{
    stoFileMemory file(1024);
    {
        // The inner scope ends the writer before the file's length is taken.
        stoChunkWriter writer(&file, mode);
        body(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

inline int ReadChunks(const std::string& bytes, const std::function<int(stoChunkReader&)>& body)
{
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    EXPECT_TRUE(reader.IsValid());
    return body(reader);
}

// Bitwise comparison tells 0.0 from -0.0.
inline uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

#define EXPECT_SAME_FLOAT(a, b) EXPECT_EQ(Bits(a), Bits(b))
#define EXPECT_SAME_VECTOR(a, b) \
    do {                         \
        EXPECT_SAME_FLOAT((a).x, (b).x); \
        EXPECT_SAME_FLOAT((a).y, (b).y); \
        EXPECT_SAME_FLOAT((a).z, (b).z); \
    } while (0)
