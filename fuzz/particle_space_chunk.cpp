// Space chunks through the space factory, or termination and bounce chunks
// (off spaces and off discs) through the operator factory, in the form and
// kind the first byte picks. A space read whole is placed with and without a
// parent made from the input and asked about points and steps from it; an
// operator read whole runs over a group of particles placed and sent moving
// from the input. No crash, no read past the input, no endless loop.
#include "particle_generator_fuzz.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxSpace.h"
#include "ostrel2/math/matTransform.h"

namespace {

// Values from the input's bytes, cycling, with some out of any sane range.
class Values {
public:
    Values(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    float Next()
    {
        const uint8_t b = m_data[m_at++ % m_size];
        if (b == 0xFF)
            return 1e30f;
        if (b == 0xFE)
            return -1e30f;
        return (float(b) - 128.0f) * 0.0625f;
    }
    matVector3 Point() { return matVector3(Next(), Next(), Next()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void Probe(pfxSpace& space, Values& values)
{
    for (int i = 0; i < 32; ++i) {
        const matVector3 a = values.Point(), b = values.Point();
        matVector3 normal(0, 0, 0);
        space.Contains(a);
        space.Intersect(a, b, normal);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::PrepareParticles();
    if (size < 1 || size > mvfuzz::kMaxGeneratorInput)
        return 0;
    const int mode = (data[0] & 1) ? stoChunkText : stoChunkBinary;
    stoFileMemory file(data + 1, int(size - 1));
    stoChunkReader reader(&file, mode, false);
    Values values(data, size);
    if (data[0] & 2) {
        pfxParticleOperator* made = nullptr;
        const int result = pfxTaggedFactory<pfxParticleOperator>::Create(reader, made);
        std::unique_ptr<pfxParticleOperator> op(made);
        if (result < 0 || !op)
            return 0;
        pfxParticleGroup group;
        group.Setup(pfxPrimitivePoint, 64, assId(), 5, 2, 1, 3, true, false);
        const int count = int(data[size - 1] % 65);
        for (int i = 0; i < count && group.GetParticleCount() < group.GetMaxParticles(); ++i) {
            pfxParticle* p = group.NewParticle();
            *p = pfxParticle{};
            p->Pos = values.Point();
            p->Vel = values.Point();
            p->Age = values.Next();
        }
        op->Apply(&group, 0.016f);
        std::unique_ptr<pfxParticleOperator> clone(op->Clone());
        if (clone)
            clone->Apply(&group, 0.016f);
        return 0;
    }
    pfxSpace* made = nullptr;
    const int result = pfxTaggedFactory<pfxSpace>::Create(reader, made);
    std::unique_ptr<pfxSpace> space(made);
    if (result < 0 || !space)
        return 0;
    Probe(*space, values);
    matTransform parent;
    parent.SetPosition(values.Point());
    parent.SetScale(values.Next(), values.Next(), values.Next());
    parent.SetYawPitchRoll(values.Next(), values.Next(), values.Next());
    space->UpdateTransform(&parent);
    Probe(*space, values);
    space->UpdateTransform(nullptr);
    std::unique_ptr<pfxSpace> clone(space->Clone());
    if (clone)
        Probe(*clone, values);
    return 0;
}
