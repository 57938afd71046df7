/*
 * Emits particles from the places of the particles in the preceding group of the same system, so
 * the rate counts births per source particle. Apply works out one base count for the step, then
 * walks the source group and adds births to its own group until that is full. Generators,
 * completeness rules and the filling of newborns are shared with pfxEmit through
 * pfxBirthGenerators and pfxFillNewborn. The result depends on group order and on how the
 * reference frames of the two groups combine.
 */
#include "lumarc/particle/pfxEmitFromParticle.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matUtils.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {

const char* const kSource = "particle/pfxEmitFromParticle";

// Overwrites the slot without freeing what it held, so slots must be null on entry; the Destroy in
// Unserialize sees to that.
template <class G>
int ReadInto(stoChunkReader& reader, G*& slot)
{
    const int result = pfxTaggedFactory<G>::Create(reader, slot);
    if (result < 0) {
        // A generator that failed its read is not kept half read.
        delete slot;
        slot = nullptr;
    }
    return result;
}

// The group before this one in its system, or none.
pfxParticleGroup* SourceOf(pfxParticleGroup* group)
{
    pfxParticleSystem* system = group->GetOwner();
    const int g = group->GetIndex();
    // Group 3 draws on group 2, and group 0 has no source. Moving a group within its system
    // therefore changes what it trails.
    if (!system || g < 1 || g >= system->GetGroupCount())
        return nullptr;
    return system->GetGroup(g - 1);
}

} // namespace

PRO_IMPLEMENT_CLASS(pfxEmitFromParticle, "pfxParticleOperator", proCreate<pfxEmitFromParticle>)
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Rate, pfxFloatGenerator,
                      o->GetFloat(pfxEmitFromParticle::kRate), o->SetFloat(pfxEmitFromParticle::kRate, t))
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Velocity, pfxPointGenerator, o->GetVelocity(), o->SetVelocity(t))
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Color, pfxColorGenerator, o->GetColor(), o->SetColor(t))
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Size, pfxFloatGenerator,
                      o->GetFloat(pfxEmitFromParticle::kSize), o->SetFloat(pfxEmitFromParticle::kSize, t))
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Growth, pfxFloatGenerator,
                      o->GetFloat(pfxEmitFromParticle::kGrowth), o->SetFloat(pfxEmitFromParticle::kGrowth, t))
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Rotation, pfxFloatGenerator,
                      o->GetFloat(pfxEmitFromParticle::kRotation), o->SetFloat(pfxEmitFromParticle::kRotation, t))
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Spin, pfxFloatGenerator,
                      o->GetFloat(pfxEmitFromParticle::kSpin), o->SetFloat(pfxEmitFromParticle::kSpin, t))
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Stretch, pfxFloatGenerator,
                      o->GetFloat(pfxEmitFromParticle::kStretch), o->SetFloat(pfxEmitFromParticle::kStretch, t))
PFX_PROPERTY_REQUIRED(pfxEmitFromParticle, Lifetime, pfxFloatGenerator,
                      o->GetFloat(pfxEmitFromParticle::kLifetime), o->SetFloat(pfxEmitFromParticle::kLifetime, t))

pfxEmitFromParticle::pfxEmitFromParticle() = default;

pfxEmitFromParticle::~pfxEmitFromParticle() = default;

// Returns the address of the slot, with null for anything that is not a float generator, so that
// GetFloat answers null and SetFloat does nothing for those.
pfxFloatGenerator** pfxEmitFromParticle::FloatSlot(Slot slot)
{
    switch (slot) {
    case kRate: return &m_generators.FloatAt(pfxBirthGenerators::kRate);
    case kSize: return &m_generators.FloatAt(pfxBirthGenerators::kSize);
    case kGrowth: return &m_generators.FloatAt(pfxBirthGenerators::kGrowth);
    case kRotation: return &m_generators.FloatAt(pfxBirthGenerators::kRotation);
    case kSpin: return &m_generators.FloatAt(pfxBirthGenerators::kSpin);
    case kStretch: return &m_generators.FloatAt(pfxBirthGenerators::kStretch);
    case kLifetime: return &m_generators.FloatAt(pfxBirthGenerators::kLifetime);
    default: return nullptr;
    }
}

pfxFloatGenerator* pfxEmitFromParticle::GetFloat(Slot slot) const
{
    pfxFloatGenerator** held = const_cast<pfxEmitFromParticle*>(this)->FloatSlot(slot);
    return held ? *held : nullptr;
}

void pfxEmitFromParticle::SetFloat(Slot slot, pfxFloatGenerator* generator)
{
    if (pfxFloatGenerator** held = FloatSlot(slot))
        pfxReplaceOwned(*held, generator);
}

void pfxEmitFromParticle::SetVelocity(pfxPointGenerator* generator)
{
    pfxReplaceOwned(m_generators.velocity, generator);
}

void pfxEmitFromParticle::SetColor(pfxColorGenerator* generator)
{
    pfxReplaceOwned(m_generators.color, generator);
}

pfxParticleOperator* pfxEmitFromParticle::Clone()
{
    if (!IsComplete())
        return nullptr;
    auto* clone = new (std::nothrow) pfxEmitFromParticle;
    if (!clone)
        return nullptr;
    clone->m_roundingMode = m_roundingMode;
    // CopyFrom may stop with some members cloned; deleting the clone frees those through its
    // generator set.
    if (!clone->m_generators.CopyFrom(m_generators)) {
        delete clone;
        return nullptr;
    }
    return clone;
}

void pfxEmitFromParticle::Apply(pfxParticleGroup* group, float dt)
{
    // The clock runs even when there is no source or the group is disabled, so generators that
    // vary with time do not pause.
    m_elapsedTime += dt;
    const float t = m_elapsedTime;
    if (!group || !group->GetEnabled() || !IsComplete())
        return;
    pfxParticleGroup* source = SourceOf(group);
    if (!source)
        return;
    const int frame = group->GetReferenceFrame();
    const int sourceFrame = source->GetReferenceFrame();
    // Source positions outside object coordinates would have to be brought back through an inverse
    // transform, which is not done here, so this pairing emits nothing.
    if (frame == pfxFrameObject && sourceFrame != pfxFrameObject)
        return;
    const int capacity = group->GetMaxParticles();
    // Bounds the births of a single source only; the total over all sources is clipped again
    // inside the loop.
    const int room = std::max(0, capacity - group->GetParticleCount());
    // Clamped in float first: a huge or NaN count has no integer.
    float n = m_generators.rate->Generate(t) * dt;
    if (!(n > 0.0f))
        n = 0.0f;
    if (n > float(room))
        n = float(room);
    int base = matFloatToIntFloor(n);
    const float frac = n - float(base);
    // The carry moves once per step, not once per source, so all sources get the same count. With
    // rate 12 and dt 0.1, n is 1.2; a carry of 0.9 becomes 1.1, base rises to 2 and about 0.1
    // stays. Five sources then give 10 births.
    if (m_roundingMode == pfxRoundAccumulate) {
        m_fractionCarry += frac;
        if (m_fractionCarry > 1.0f) {
            ++base;
            m_fractionCarry -= 1.0f;
        }
    }
    matTransform* transform = group->GetTransform();
    // Applies this group's transform only when the source holds object coordinates and this group
    // does not. Otherwise the position is copied unchanged, since transforming it again would
    // displace it.
    const bool placeAsPoint = sourceFrame == pfxFrameObject && frame != pfxFrameObject && transform;
    const bool turnVelocity = frame == pfxFrameHybrid && transform;
    const pfxNewbornGenerators newborn = m_generators.Newborn();
    const int sources = source->GetParticleCount();
    // Uses the source group's own cursor, so an iteration already under way on that group would
    // lose its place.
    source->BeginIteration();
    for (int i = 0; i < sources; ++i) {
        int k = base;
        // Each source has its own draw here, so with n 1.2 about one in five gives two births and
        // the others one.
        if (m_roundingMode == pfxRoundRandomize && frac > pfxDrawFraction())
            k = base + 1;
        const matVector3 at = source->CurrentParticle()->Pos;
        source->NextParticle();
        // Read again for each source because the births below raise it. With 9 of 10 places taken,
        // a k of 2 becomes 1 and later sources get 0; a negative k simply skips the inner loop.
        const int count = group->GetParticleCount();
        if (count + k > capacity)
            k = capacity - count;
        for (int j = 0; j < k; ++j) {
            pfxParticle* p = group->NewParticle();
            p->Pos = placeAsPoint ? transform->TransformPoint(at) : at;
            // Records the birth place before pfxFillNewborn advances Pos by part of the step.
            p->Pos2 = p->Pos;
            p->Vel = m_generators.velocity->Generate(t);
            if (turnVelocity)
                p->Vel = transform->TransformNormal(p->Vel);
            pfxFillNewborn(*p, newborn, t, dt);
        }
    }
}

void pfxEmitFromParticle::Reset()
{
    // As in pfxEmit, the clock and generators restart while the fraction carry stays.
    m_elapsedTime = 0.0f;
    m_generators.Reset();
}

int pfxEmitFromParticle::Serialize(stoChunkWriter& writer)
{
    if (!IsComplete())
        return -1;
    writer.BeginChunk(kTag, 1);
    // The set has no birth place, so velocity follows the rate directly in the chunk.
    int result = m_generators.Serialize(writer);
    if (result >= 0)
        result = writer.WriteInt32(&m_roundingMode);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxEmitFromParticle::Unserialize(stoChunkReader& reader)
{
    // Comes before the chunk is even opened, so any failure, a wrong tag included, leaves this
    // emitter without generators and thus idle.
    m_generators.Destroy();
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxEmitFromParticle");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxEmitFromParticle");
        return -1;
    }
    pfxBirthGenerators& g = m_generators;
    int result = ReadInto(reader, g.rate);
    if (result >= 0)
        result = ReadInto(reader, g.velocity);
    if (result >= 0)
        result = ReadInto(reader, g.color);
    // The order of this list must match the one in pfxBirthGenerators::Serialize, as the chunk
    // does not say which float is which. After a failure the remaining slots stay null.
    for (pfxFloatGenerator** slot : {&g.size, &g.growth, &g.rotation, &g.spin, &g.stretch, &g.lifetime})
        if (result >= 0)
            result = ReadInto(reader, *slot);
    if (result < 0)
        return result;
    result = reader.ReadInt32(&m_roundingMode);
    return result < 0 ? pfxShortRead(kSource, "pfxEmitFromParticle", result) : 0;
}
