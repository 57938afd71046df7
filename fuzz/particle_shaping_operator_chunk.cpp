// Chunks of the shaping operators, sequences, trails and keyframe colours
// through the operator factory of the whole registry, in the form the first
// byte picks. An operator read whole runs ten steps over the second group of
// a system whose first group (its trails' source) and own particles are
// placed from the input, in frames the input picks; it is cloned, reset and
// run again, and writes a chunk that reads back to the same bytes. No crash,
// no read past the input, no count allocated or sorted past what the input
// holds, nesting bounded.
#include "fuzz_support.h"

#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Prepare()
{
    static const bool ready = [] {
        mvfuzz::QuietEngineReports();
        proClassRegistry::Initialize();
        static pfxFactoryRegistry registry;
        RegisterParticleFactories(registry);
        return true;
    }();
    (void)ready;
}

std::vector<uint8_t> Written(pfxParticleOperator& op, int mode, int& result)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode, false, true);
        result = op.Serialize(writer);
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

void Fill(pfxParticleGroup& group, const uint8_t* data, size_t size, int count, size_t stride)
{
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group.NewParticle();
        std::memset(p, 0, sizeof *p);
        const size_t at = (size_t(i) * stride) % size;
        std::memcpy(p, data + at, std::min(sizeof *p, size - at));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Prepare();
    if (size < 1 || size > 16384)
        return 0;
    const int mode = (data[0] & 1) ? stoChunkText : stoChunkBinary;
    stoFileMemory file(data + 1, int(size - 1));
    stoChunkReader reader(&file, mode, false);
    pfxParticleOperator* made = nullptr;
    const int result = pfxTaggedFactory<pfxParticleOperator>::Create(reader, made);
    std::unique_ptr<pfxParticleOperator> op(made);
    if (result < 0 || !op)
        return 0;

    pfxParticleSystem system;
    auto* source = new pfxParticleGroup;
    source->Setup(pfxPrimitivePoint, 16, assId(), 5, 2, 1, 3, true, false);
    source->SetReferenceFrame((data[0] >> 1) % 3);
    Fill(*source, data, size, 16, 5);
    auto* group = new pfxParticleGroup;
    group->Setup(pfxPrimitivePoint, 64, assId(), 5, 2, 1, 3, true, false);
    group->SetReferenceFrame((data[0] >> 3) % 3);
    Fill(*group, data, size, 32, 7);
    system.AddGroup(source);
    system.AddGroup(group);
    system.GetTransform().SetPosition(matVector3(1, 2, 3));
    for (int step = 0; step < 10; ++step)
        op->Apply(group, float(data[(size_t(step) * 11) % size]) * (1.0f / 256.0f));
    op->GetDuration();
    std::unique_ptr<pfxParticleOperator> clone(op->Clone());
    if (clone) {
        clone->Reset();
        clone->Apply(group, 0.05f);
    }
    op->Reset();
    op->Apply(group, 0.0f);

    int written = 0;
    const std::vector<uint8_t> bytes = Written(*op, mode, written);
    if (written < 0)
        return 0;
    stoFileMemory again(bytes.data(), int(bytes.size()));
    stoChunkReader back(&again, mode, false);
    pfxParticleOperator* reread = nullptr;
    if (pfxTaggedFactory<pfxParticleOperator>::Create(back, reread) < 0)
        std::abort();  // what was written must read back
    std::unique_ptr<pfxParticleOperator> owned(reread);
    int rewritten = 0;
    if (Written(*owned, mode, rewritten) != bytes || rewritten < 0)
        std::abort();
    return 0;
}
