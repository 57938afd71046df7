#include "lumarc/particle/pfxEmitFromParticle.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matUtils.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {

const char* const kSource = "particle/pfxEmitFromParticle";

template <class G>
G* CloneOf(G* generator)
{
    return static_cast<G*>(generator->Clone());
}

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
    if (!system || g < 1 || g >= system->GetGroupCount())
        return nullptr;
    return system->GetGroup(g - 1);
}

} // namespace

PRO_IMPLEMENT_CLASS(pfxEmitFromParticle, "pfxParticleOperator", proCreate<pfxEmitFromParticle>)

pfxEmitFromParticle::pfxEmitFromParticle()
    : m_rate(new (std::nothrow) pfxConstFloatGenerator(1.0f)),
      m_velocity(new (std::nothrow) pfxConstPointGenerator(matVector3(0.0f, 0.0f, 0.0f))),
      m_color(new (std::nothrow) pfxConstColorGenerator(matColor(0.0f, 0.0f, 0.0f, 1.0f))),
      m_size(new (std::nothrow) pfxConstFloatGenerator(1.0f)),
      m_growth(new (std::nothrow) pfxConstFloatGenerator(1.0f)),
      m_rotation(new (std::nothrow) pfxConstFloatGenerator(1.0f)),
      m_spin(new (std::nothrow) pfxConstFloatGenerator(1.0f)),
      m_stretch(new (std::nothrow) pfxConstFloatGenerator(1.0f)),
      m_lifetime(new (std::nothrow) pfxConstFloatGenerator(1.0f))
{
}

pfxEmitFromParticle::~pfxEmitFromParticle()
{
    DestroyGenerators();
}

pfxFloatGenerator** pfxEmitFromParticle::FloatSlot(Slot slot)
{
    switch (slot) {
    case kRate: return &m_rate;
    case kSize: return &m_size;
    case kGrowth: return &m_growth;
    case kRotation: return &m_rotation;
    case kSpin: return &m_spin;
    case kStretch: return &m_stretch;
    case kLifetime: return &m_lifetime;
    default: return nullptr;
    }
}

void pfxEmitFromParticle::DestroyGenerators()
{
    for (pfxFloatGenerator** slot : {&m_rate, &m_size, &m_growth, &m_rotation, &m_spin, &m_stretch, &m_lifetime}) {
        delete *slot;
        *slot = nullptr;
    }
    delete m_velocity;
    m_velocity = nullptr;
    delete m_color;
    m_color = nullptr;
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
    pfxReplaceOwned(m_velocity, generator);
}

void pfxEmitFromParticle::SetColor(pfxColorGenerator* generator)
{
    pfxReplaceOwned(m_color, generator);
}

bool pfxEmitFromParticle::IsComplete() const
{
    return m_rate && m_velocity && m_color && m_size && m_growth && m_rotation && m_spin && m_stretch && m_lifetime;
}

pfxParticleOperator* pfxEmitFromParticle::Clone()
{
    if (!IsComplete())
        return nullptr;
    auto* clone = new (std::nothrow) pfxEmitFromParticle;
    if (!clone)
        return nullptr;
    clone->DestroyGenerators();
    clone->m_rate = CloneOf(m_rate);
    clone->m_velocity = CloneOf(m_velocity);
    clone->m_color = CloneOf(m_color);
    clone->m_size = CloneOf(m_size);
    clone->m_growth = CloneOf(m_growth);
    clone->m_rotation = CloneOf(m_rotation);
    clone->m_spin = CloneOf(m_spin);
    clone->m_stretch = CloneOf(m_stretch);
    clone->m_lifetime = CloneOf(m_lifetime);
    clone->m_roundingMode = m_roundingMode;
    if (!clone->IsComplete()) {
        delete clone;
        return nullptr;
    }
    return clone;
}

void pfxEmitFromParticle::Apply(pfxParticleGroup* group, float dt)
{
    m_elapsedTime += dt;
    const float t = m_elapsedTime;
    if (!group || !group->GetEnabled() || !IsComplete())
        return;
    pfxParticleGroup* source = SourceOf(group);
    if (!source)
        return;
    const int frame = group->GetReferenceFrame();
    const int sourceFrame = source->GetReferenceFrame();
    if (frame == pfxFrameObject && sourceFrame != pfxFrameObject)
        return;
    const int capacity = group->GetMaxParticles();
    const int room = std::max(0, capacity - group->GetParticleCount());
    // Clamped in float first: a huge or NaN count has no integer.
    float n = m_rate->Generate(t) * dt;
    if (!(n > 0.0f))
        n = 0.0f;
    if (n > float(room))
        n = float(room);
    int base = matFloatToIntFloor(n);
    const float frac = n - float(base);
    if (m_roundingMode == pfxRoundAccumulate) {
        m_fractionCarry += frac;
        if (m_fractionCarry > 1.0f) {
            ++base;
            m_fractionCarry -= 1.0f;
        }
    }
    matTransform* transform = group->GetTransform();
    const bool placeAsPoint = sourceFrame == pfxFrameObject && frame != pfxFrameObject && transform;
    const bool turnVelocity = frame == pfxFrameHybrid && transform;
    const pfxNewbornGenerators newborn = {m_color, m_lifetime, m_size, m_growth, m_rotation, m_spin, m_stretch};
    const int sources = source->GetParticleCount();
    source->BeginIteration();
    for (int i = 0; i < sources; ++i) {
        int k = base;
        if (m_roundingMode == pfxRoundRandomize && frac > pfxDrawFraction())
            k = base + 1;
        const matVector3 at = source->CurrentParticle()->Pos;
        source->NextParticle();
        const int count = group->GetParticleCount();
        if (count + k > capacity)
            k = capacity - count;
        for (int j = 0; j < k; ++j) {
            pfxParticle* p = group->NewParticle();
            p->Pos = placeAsPoint ? transform->TransformPoint(at) : at;
            p->Pos2 = p->Pos;
            p->Vel = m_velocity->Generate(t);
            if (turnVelocity)
                p->Vel = transform->TransformNormal(p->Vel);
            pfxFillNewborn(*p, newborn, t, dt);
        }
    }
}

void pfxEmitFromParticle::Reset()
{
    m_elapsedTime = 0.0f;
    if (!IsComplete())
        return;
    m_rate->Reset();
    m_velocity->Reset();
    m_color->Reset();
    for (pfxFloatGenerator* g : {m_size, m_growth, m_rotation, m_spin, m_stretch, m_lifetime})
        g->Reset();
}

int pfxEmitFromParticle::Serialize(stoChunkWriter& writer)
{
    if (!IsComplete())
        return -1;
    writer.BeginChunk(kTag, 1);
    int result = m_rate->Serialize(writer);
    if (result >= 0)
        result = m_velocity->Serialize(writer);
    if (result >= 0)
        result = m_color->Serialize(writer);
    for (pfxFloatGenerator* g : {m_size, m_growth, m_rotation, m_spin, m_stretch, m_lifetime})
        if (result >= 0)
            result = g->Serialize(writer);
    if (result >= 0)
        result = writer.WriteInt32(&m_roundingMode);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxEmitFromParticle::Unserialize(stoChunkReader& reader)
{
    DestroyGenerators();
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
    int result = ReadInto(reader, m_rate);
    if (result >= 0)
        result = ReadInto(reader, m_velocity);
    if (result >= 0)
        result = ReadInto(reader, m_color);
    for (pfxFloatGenerator** slot : {&m_size, &m_growth, &m_rotation, &m_spin, &m_stretch, &m_lifetime})
        if (result >= 0)
            result = ReadInto(reader, *slot);
    if (result < 0)
        return result;
    result = reader.ReadInt32(&m_roundingMode);
    return result < 0 ? pfxShortRead(kSource, "pfxEmitFromParticle", result) : 0;
}
