#pragma once
// What the particle generator targets share: the registry filled as at
// start-up, the input's first byte choosing the chunk form, and one pass over
// a generator read whole (draws, reset, clone, and a written form that reads
// back and writes again as the same bytes).
#include "fuzz_support.h"

#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace mvfuzz {

constexpr size_t kMaxGeneratorInput = 16384;

inline void PrepareParticles()
{
    static const bool ready = [] {
        QuietEngineReports();
        proClassRegistry::Initialize();
        static pfxFactoryRegistry registry;
        RegisterParticleFactories(registry);
        return true;
    }();
    (void)ready;
}

template <class G>
std::vector<uint8_t> WriteGenerator(G& generator, int mode, int& result)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode, false, true);
        result = generator.Serialize(writer);
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

template <class Base>
void FuzzGenerator(const uint8_t* data, size_t size)
{
    PrepareParticles();
    if (size < 1 || size > kMaxGeneratorInput)
        return;
    const int mode = (data[0] & 1) ? stoChunkText : stoChunkBinary;
    stoFileMemory file(data + 1, int(size - 1));
    stoChunkReader reader(&file, mode, false);
    Base* made = nullptr;
    const int result = pfxTaggedFactory<Base>::Create(reader, made);
    std::unique_ptr<Base> generator(made);
    if (result < 0 || !generator)
        return;
    // Times from the input's bytes.
    for (int i = 0; i < 100; ++i) {
        const float t = float(data[(i * 7) % size]) * 0.03125f - 2.0f;
        generator->Generate(t);
    }
    generator->Reset();
    std::unique_ptr<Base> clone(generator->Clone());
    if (clone)
        clone->Generate(0.5f);
    int written = 0;
    const std::vector<uint8_t> first = WriteGenerator(*generator, mode, written);
    if (written < 0)
        return;
    stoFileMemory again(first.data(), int(first.size()));
    stoChunkReader rereader(&again, mode, false);
    Base* reread = nullptr;
    const int rereadResult = pfxTaggedFactory<Base>::Create(rereader, reread);
    std::unique_ptr<Base> second(reread);
    if (rereadResult < 0 || !second)
        std::abort();   // what was written must read back
    const std::vector<uint8_t> secondBytes = WriteGenerator(*second, mode, written);
    if (written < 0 || secondBytes != first)
        std::abort();
}

} // namespace mvfuzz
