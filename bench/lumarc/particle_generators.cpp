// Particle generators: Generate per call of a constant, a uniform, a
// Gaussian, a sequence of eight and a random pick of eight, each beside the
// same arithmetic written inline on a direct draw (the cost of the virtual
// calls and the tree); and Create of a 100-node generator tree from a memory
// chunk beside building the same tree in code and reading each node directly
// (the cost of the table lookups).
#include "lumarc/particle/pfxAddGenerator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxGaussianGenerator.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxUniformGenerator.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Run and the inline loops share this bound, and SetItemsProcessed multiplies by it, so the
// reported rate is per Generate call rather than per benchmark iteration.
constexpr int kCalls = 1024;

pfxFactoryRegistry& Registry()
{
    // The static's initialiser runs once, on the first call, and the registry is never deleted, so
    // it lasts to the end of the process. Callers here ignore the returned reference and call only
    // to have the registration done before their timed loop.
    static pfxFactoryRegistry* registry = [] {
        proClassRegistry::Initialize();
        auto* r = new pfxFactoryRegistry;
        RegisterParticleFactories(*r);
        return r;
    }();
    return *registry;
}

// Taking the generator by its base class lets one loop serve each kind, with the call made through
// the base interface. The argument passed is the loop index, so it runs through the whole numbers
// 0 to 1023.
void Run(benchmark::State& state, pfxFloatGenerator& generator)
{
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i)
            sum += generator.Generate(float(i));
        // Makes the sum count as used; without it the compiler could drop the loop that computes
        // it.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_GenerateConstant(benchmark::State& state)
{
    pfxConstFloatGenerator generator(2.5f);
    Run(state, generator);
}
BENCHMARK(BM_GenerateConstant);

void BM_GenerateConstantPlain(benchmark::State& state)
{
    // Volatile forces a real load on each pass. A plain constant could be folded into the
    // additions, leaving nothing comparable to a call that fetches a stored value.
    volatile float stored = 2.5f;
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i)
            sum += stored;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GenerateConstantPlain);

void BM_GenerateUniform(benchmark::State& state)
{
    pfxUniformGenerator generator(2.0f, 6.0f);
    Run(state, generator);
}
BENCHMARK(BM_GenerateUniform);

void BM_GenerateUniformPlain(benchmark::State& state)
{
    const float lo = 2.0f, hi = 6.0f;
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const uint32_t u = Morvane::g_MersenneTwister.Next();
            // Scales a 32-bit draw by 2^-32 into [0, 1) and then into the range: a draw of 2^31
            // gives 2 + 4 * 0.5 = 4. The arithmetic is in double, but the final rounding to float
            // can turn the very largest draws into exactly 6.
            sum += float(double(lo) + double(u) * (double(hi) - double(lo)) * 0x1p-32);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GenerateUniformPlain);

void BM_GenerateGaussian(benchmark::State& state)
{
    pfxGaussianGenerator generator(0.0f, 1.0f);
    Run(state, generator);
}
BENCHMARK(BM_GenerateGaussian);

void BM_GenerateGaussianPlain(benchmark::State& state)
{
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            // The two draws are separate statements, so their order is fixed: the first sets the
            // angle, the second the radius.
            const uint32_t a = Morvane::g_MersenneTwister.Next();
            const uint32_t b = Morvane::g_MersenneTwister.Next();
            // Box-Muller radius. Subtracting from 1 keeps the logarithm's argument in (0, 1], so
            // it never sees zero: b = 0 gives radius 0, and b = 2^31 gives sqrt(-2 ln 0.5), about
            // 1.177.
            const double radius = std::sqrt(-2.0 * std::log(1.0 - double(b) * 0x1p-32));
            sum += float(radius * std::cos(double(a) * double(1.4629181e-9f)));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GenerateGaussianPlain);

// Makes eight new constants with the values 0 to 7 on each call. The list holds raw pointers and
// nothing in this function frees them; the callers pass it straight to a generator's constructor.
std::vector<pfxFloatGenerator*> EightConstants()
{
    std::vector<pfxFloatGenerator*> list;
    for (int i = 0; i < 8; ++i)
        list.push_back(new pfxConstFloatGenerator(float(i)));
    return list;
}

void BM_GenerateSequenceOfEight(benchmark::State& state)
{
    Registry();
    pfxSequenceFloatGenerator generator(EightConstants(), true);
    Run(state, generator);
}
BENCHMARK(BM_GenerateSequenceOfEight);

void BM_GenerateSequenceOfEightPlain(benchmark::State& state)
{
    const float values[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // The counter runs on across iterations. Its wrap at 2^32 is a multiple of 8, so index 7 is
    // still followed by 0 there.
    uint32_t next = 0;
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i)
            sum += values[next++ % 8u];
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(next);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GenerateSequenceOfEightPlain);

void BM_GenerateRandomPickOfEight(benchmark::State& state)
{
    Registry();
    pfxDiscreteRandomFloatGenerator generator(EightConstants(), true);
    Run(state, generator);
}
BENCHMARK(BM_GenerateRandomPickOfEight);

void BM_GenerateRandomPickOfEightPlain(benchmark::State& state)
{
    const float values[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    float sum = 0.0f;
    for (auto _ : state) {
        // Multiplying by 8 and keeping the high 32 bits maps a draw to an index from 0 to 7
        // without a division: 0xC0000000 gives 6. The widening to 64 bits must come before the
        // multiplication, or the high bits would be lost.
        for (int i = 0; i < kCalls; ++i)
            sum += values[(uint64_t(Morvane::g_MersenneTwister.Next()) * 8u) >> 32];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_GenerateRandomPickOfEightPlain);

// 49 sums over 51 constants: 100 nodes, nested 50 deep at most.
pfxFloatGenerator* BuildTree()
{
    pfxFloatGenerator* tree = new pfxConstFloatGenerator(1.0f);
    // Each pass makes the tree so far the first child of a new sum and a fresh constant the
    // second, so the tree deepens on one side only.
    for (int i = 0; i < 49; ++i)
        tree = new pfxAddFloatGenerator(tree, new pfxConstFloatGenerator(float(i)));
    return new pfxAddFloatGenerator(tree, new pfxConstFloatGenerator(0.5f));
}

std::vector<uint8_t> TreeChunk()
{
    std::unique_ptr<pfxFloatGenerator> tree(BuildTree());
    stoFileMemory file(4096);
    {
        // The inner block destroys the writer before the file's bytes are copied, so anything it
        // still writes on destruction is included.
        stoChunkWriter writer(&file, stoChunkBinary, false, true);
        tree->Serialize(writer);
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

void BM_CreateTreeOfHundred(benchmark::State& state)
{
    Registry();
    const std::vector<uint8_t> bytes = TreeChunk();
    for (auto _ : state) {
        // A new file and reader each time start the parse from the first byte. Their construction,
        // and the delete below, are timed here and in the direct version alike, so they do not
        // skew the comparison.
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file, stoChunkBinary, false);
        // Starting from null keeps the delete harmless if Create leaves the pointer unset.
        pfxFloatGenerator* tree = nullptr;
        benchmark::DoNotOptimize(pfxTaggedFactory<pfxFloatGenerator>::Create(reader, tree));
        delete tree;
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CreateTreeOfHundred);

// The same objects made in code, each reading its own chunk straight from
// the stream: what remains is the cost of peeking tags and looking them up.
pfxFloatGenerator* ReadDirect(stoChunkReader& reader)
{
    // Anything that is not a constant is taken to be a sum, without a check, so this reader suits
    // only chunks made by TreeChunk. Peeking leaves the tag in place for the constant's own
    // Unserialize.
    if (reader.PeekChunkTag() == pfxConstFloatGenerator::kTag) {
        auto* constant = new pfxConstFloatGenerator;
        constant->Unserialize(reader);
        return constant;
    }
    stoChunkReaderScope scope(reader);
    // The children are read in two statements because the order of evaluating function arguments
    // is unspecified; nested in the constructor call, they could be read in either order and
    // swapped.
    pfxFloatGenerator* one = ReadDirect(reader);
    pfxFloatGenerator* two = ReadDirect(reader);
    return new pfxAddFloatGenerator(one, two);
}

void BM_CreateTreeOfHundredPlain(benchmark::State& state)
{
    Registry();
    const std::vector<uint8_t> bytes = TreeChunk();
    for (auto _ : state) {
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file, stoChunkBinary, false);
        pfxFloatGenerator* tree = ReadDirect(reader);
        benchmark::DoNotOptimize(tree);
        delete tree;
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CreateTreeOfHundredPlain);

} // namespace
