#pragma once
// Shared by the particle tests: chunk bytes in memory in both forms, the
// registry filled as at start-up, the class registry initialised once, the
// process-wide generator reseeded, and reports captured.
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pfxtest {

typedef std::vector<uint8_t> Bytes;

inline bool Near(const matVector3& a, const matVector3& b, float tolerance = 1e-5f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The chunk file (header included) one write leaves, and the write's result.
template <class W>
Bytes Write(int mode, W&& write, int* result = nullptr)
{
    stoFileMemory file(256);
    int answer = 0;
    {
        stoChunkWriter writer(&file, mode);
        answer = write(writer);
    }
    if (result)
        *result = answer;
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

template <class G>
Bytes WriteObject(int mode, G& object, int* result = nullptr)
{
    return Write(mode, [&](stoChunkWriter& writer) { return object.Serialize(writer); }, result);
}

// Reads the chunk file with the reader handed to read; answers read's result.
template <class R>
int Read(const Bytes& bytes, R&& read, int64_t* endPosition = nullptr)
{
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    EXPECT_TRUE(reader.IsValid());
    const int result = read(reader);
    if (endPosition)
        *endPosition = reader.Tell();
    return result;
}

// A binary chunk body in little-endian words after the file header.
inline Bytes BinaryFile(const Bytes& body)
{
    Bytes bytes = {'C', 'H', 'N', 'K', 'B', 'L', 'X', 'X'};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline void Put32(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

inline void PutFloat(Bytes& bytes, float value)
{
    uint32_t word;
    static_assert(sizeof word == sizeof value);
    memcpy(&word, &value, sizeof word);
    Put32(bytes, word);
}

// A chunk header: tag, size, version, 0.
inline Bytes Header(uint32_t tag, uint32_t size, uint32_t version)
{
    Bytes bytes;
    Put32(bytes, tag);
    Put32(bytes, size);
    Put32(bytes, version);
    Put32(bytes, 0);
    return bytes;
}

inline Bytes Chunk(uint32_t tag, uint32_t version, const Bytes& body)
{
    Bytes bytes = Header(tag, uint32_t(body.size()), version);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline Bytes FloatBody(std::initializer_list<float> values)
{
    Bytes bytes;
    for (float v : values)
        PutFloat(bytes, v);
    return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// On request (MV_PARTICLE_SEED_DIR), a chunk file written by a round trip
// kept as a fuzz seed: the form byte, then the chunk without the file header.
inline void SaveSeed(const char* target, const std::string& name, int mode, const Bytes& file)
{
    const char* folder = getenv("MV_PARTICLE_SEED_DIR");
    if (!folder || file.size() < 8)
        return;
    const std::string path = std::string(folder) + "/" + target + "/" + name + (mode == stoChunkText ? "_text" : "_binary");
    if (FILE* f = fopen(path.c_str(), "wb")) {
        const uint8_t form = mode == stoChunkText ? 1 : 0;
        fwrite(&form, 1, 1, f);
        fwrite(file.data() + 8, 1, file.size() - 8, f);
        fclose(f);
    }
}

// Draws of the process-wide generator made since `reference` was its copy,
// found without drawing from it (-1 past 1,000).
inline int DrawsSince(Morvane::MersenneTwister reference)
{
    Morvane::MersenneTwister now = Morvane::g_MersenneTwister;
    const uint32_t next = now.Next();
    for (int n = 0; n < 1000; ++n)
        if (reference.Next() == next)
            return n;
    return -1;
}

// The calls recording generators get, in order: each generator's name with
// the draws made since the log began, and the t it was asked at.
struct CallLog {
    Morvane::MersenneTwister start = Morvane::g_MersenneTwister;
    std::vector<std::string> calls;
    std::vector<float> times;
};

template <class T>
class RecordingGenerator : public pfxGenerator<T> {
public:
    RecordingGenerator(CallLog* log, std::string name, std::function<T(float)> value)
        : m_log(log), m_name(std::move(name)), m_value(std::move(value))
    {
    }
    pfxGenerator<T>* Clone() override { return new RecordingGenerator(m_log, m_name, m_value); }
    T Generate(float t) override
    {
        m_log->calls.push_back(m_name + " " + std::to_string(DrawsSince(m_log->start)));
        m_log->times.push_back(t);
        return m_value(t);
    }
    int Serialize(stoChunkWriter&) override { return -1; }
    int Unserialize(stoChunkReader&) override { return -1; }

private:
    CallLog* m_log;
    std::string m_name;
    std::function<T(float)> m_value;
};

class ParticleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        registry = std::make_unique<pfxFactoryRegistry>();
        RegisterParticleFactories(*registry);
        Morvane::g_MersenneTwister.Seed(4357);
    }
    void TearDown() override { registry.reset(); }

    std::unique_ptr<pfxFactoryRegistry> registry;
    mvtest::ReportCapture reports;
};

} // namespace pfxtest
