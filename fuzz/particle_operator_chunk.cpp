// Operator chunks through a factory holding only the integrating, combining,
// acceleration and dummy operators, so that nested composites and delayed
// operators are reached cheaply; the first byte picks the chunk form. An
// operator read whole runs over a group of particles placed from the input,
// is cloned and reset, and writes a chunk that reads back to the same bytes.
// No crash, no read past the input, no endless loop.
#include "fuzz_support.h"

#include "lumarc/particle/pfxAccelerate.h"
#include "lumarc/particle/pfxAlignToVelocity.h"
#include "lumarc/particle/pfxApplyAfter.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

template <class C>
pfxParticleOperator* Make()
{
    return new (std::nothrow) C;
}

void Prepare()
{
    static const bool ready = [] {
        mvfuzz::QuietEngineReports();
        proClassRegistry::Initialize();
        static pfxFactoryRegistry registry;
        pfxFactoryTable<pfxParticleOperator>& operators = registry.Operators();
        operators.Register(pfxAccelerate::kTag, &Make<pfxAccelerate>);
        operators.Register(pfxAccelerateSpin::kTag, &Make<pfxAccelerateSpin>);
        operators.Register(pfxAlignToVelocity::kTag, &Make<pfxAlignToVelocity>);
        operators.Register(pfxApplyAfter::kTag, &Make<pfxApplyAfter>);
        operators.Register(pfxCompositeParticleOperator::kTag, &Make<pfxCompositeParticleOperator>);
        operators.Register(pfxMove::kTag, &Make<pfxMove>);
        operators.Register(pfxDummyOp::kTag, &Make<pfxDummyOp>);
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
    pfxParticleGroup group;
    group.Setup(pfxPrimitivePoint, 64, assId(), 5, 2, 1, 3, true, false);
    for (int i = 0; i < 64; ++i) {
        pfxParticle* p = group.NewParticle();
        std::memset(p, 0, sizeof *p);
        const size_t at = size_t(i) * 7 % size;
        std::memcpy(p, data + at, std::min(sizeof *p, size - at));
    }
    op->Apply(&group, 0.05f);
    op->GetDuration();
    std::unique_ptr<pfxParticleOperator> clone(op->Clone());
    if (clone) {
        clone->Reset();
        clone->Apply(&group, 0.05f);
    }
    int written = 0;
    const std::vector<uint8_t> bytes = Written(*op, mode, written);
    if (written < 0)
        return 0;
    stoFileMemory again(bytes.data(), int(bytes.size()));
    stoChunkReader back(&again, mode, false);
    pfxParticleOperator* reread = nullptr;
    if (pfxTaggedFactory<pfxParticleOperator>::Create(back, reread) < 0)
        std::abort();
    std::unique_ptr<pfxParticleOperator> owned(reread);
    int rewritten = 0;
    if (Written(*owned, mode, rewritten) != bytes || rewritten < 0)
        std::abort();
    return 0;
}
