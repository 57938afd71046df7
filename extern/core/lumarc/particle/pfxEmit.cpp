#include "lumarc/particle/pfxEmit.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matUtils.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <new>

namespace {

const char* const kSource = "particle/pfxEmit";

template <class G>
G* CloneOf(G* generator)
{
    return generator ? static_cast<G*>(generator->Clone()) : nullptr;
}

template <class G>
int WriteGenerator(G* generator, stoChunkWriter& writer)
{
    return generator->Serialize(writer);
}

template <class G>
int ReadInto(stoChunkReader& reader, G*& slot)
{
    delete slot;
    slot = nullptr;
    return pfxTaggedFactory<G>::Create(reader, slot);
}

} // namespace

PRO_IMPLEMENT_CLASS(pfxEmit, "pfxParticleOperator", proCreate<pfxEmit>)

float pfxDrawFraction()
{
    return float(double(Morvane::g_MersenneTwister.Next()) * (1.0 / 4294967296.0));
}

void pfxFillNewborn(pfxParticle& p, const pfxNewbornGenerators& g, float t, float dt)
{
    p.Color = g.color->Generate(t);
    p.Age = 0.0f;
    const float lifetime = g.lifetime->Generate(t);
    if (!(lifetime > 0.0f)) {
        // No life to divide by: born dead, gone at the next move.
        p.Age = 1.0f;
        p.AgeRate = 0.0f;
    } else {
        p.AgeRate = lifetime < 100000.0f ? 1.0f / lifetime : 0.0f;
    }
    p.Size = g.size->Generate(t);
    p.Growth = g.growth->Generate(t);
    p.Rotation = g.rotation->Generate(t);
    p.Spin = g.spin->Generate(t);
    p.Stretch = g.stretch->Generate(t);
    const float s = pfxDrawFraction() * dt;
    p.Pos = p.Pos + p.Vel * s;
    p.Age = p.Age + p.AgeRate * s;
    p.Size = p.Size + p.Growth * s;
    p.Rotation = p.Rotation + p.Spin * s;
}

pfxEmit::pfxEmit()
    : m_rate(new (std::nothrow) pfxConstFloatGenerator(1.0f)),
      m_point(new (std::nothrow) pfxConstPointGenerator(matVector3(0.0f, 0.0f, 0.0f))),
      m_velocity(new (std::nothrow) pfxConstPointGenerator(matVector3(0.0f, 0.0f, 0.0f))),
      m_color(new (std::nothrow) pfxConstColorGenerator(matColor(0.0f, 0.0f, 0.0f, 1.0f))),
      m_size(new (std::nothrow) pfxConstFloatGenerator(0.0f)),
      m_growth(new (std::nothrow) pfxConstFloatGenerator(0.0f)),
      m_rotation(new (std::nothrow) pfxConstFloatGenerator(0.0f)),
      m_spin(new (std::nothrow) pfxConstFloatGenerator(0.0f)),
      m_stretch(new (std::nothrow) pfxConstFloatGenerator(0.0f)),
      m_lifetime(new (std::nothrow) pfxConstFloatGenerator(0.0f))
{
}

pfxEmit::~pfxEmit()
{
    DestroyGenerators();
}

void pfxEmit::DestroyGenerators()
{
    for (int s = 0; s < kSlots; ++s) {
        if (s == kPoint || s == kVelocity || s == kColor)
            continue;
        pfxFloatGenerator*& slot = FloatSlot(Slot(s));
        delete slot;
        slot = nullptr;
    }
    delete m_point;
    delete m_velocity;
    delete m_color;
    m_point = m_velocity = nullptr;
    m_color = nullptr;
}

pfxFloatGenerator*& pfxEmit::FloatSlot(Slot slot)
{
    switch (slot) {
    case kRate: return m_rate;
    case kSize: return m_size;
    case kGrowth: return m_growth;
    case kRotation: return m_rotation;
    case kSpin: return m_spin;
    case kStretch: return m_stretch;
    default: return m_lifetime;
    }
}

pfxFloatGenerator* pfxEmit::GetFloat(Slot slot) const
{
    return const_cast<pfxEmit*>(this)->FloatSlot(slot);
}

void pfxEmit::SetFloat(Slot slot, pfxFloatGenerator* generator)
{
    if (slot == kPoint || slot == kVelocity || slot == kColor)
        return;
    pfxFloatGenerator*& held = FloatSlot(slot);
    if (held != generator) {
        delete held;
        held = generator;
    }
}

void pfxEmit::SetPoint(Slot slot, pfxPointGenerator* generator)
{
    pfxPointGenerator*& held = slot == kPoint ? m_point : m_velocity;
    if (held != generator) {
        delete held;
        held = generator;
    }
}

void pfxEmit::SetColor(pfxColorGenerator* generator)
{
    if (m_color != generator) {
        delete m_color;
        m_color = generator;
    }
}

bool pfxEmit::IsComplete() const
{
    return m_rate && m_point && m_velocity && m_color && m_size && m_growth && m_rotation && m_spin && m_stretch &&
           m_lifetime;
}

pfxParticleOperator* pfxEmit::Clone()
{
    if (!IsComplete())
        return nullptr;
    auto* clone = new (std::nothrow) pfxEmit;
    if (!clone)
        return nullptr;
    clone->DestroyGenerators();
    clone->m_rate = CloneOf(m_rate);
    clone->m_point = CloneOf(m_point);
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

void pfxEmit::Apply(pfxParticleGroup* group, float dt)
{
    m_elapsedTime += dt;
    const float t = m_elapsedTime;
    if (!group || !group->GetEnabled() || !IsComplete())
        return;
    const int live = group->GetParticleCount();
    const int room = std::max(0, group->GetMaxParticles() - live);
    // Clamped in float first: a huge or NaN count has no integer.
    float n = m_rate->Generate(t) * dt;
    if (!(n > 0.0f))
        n = 0.0f;
    if (n > float(room))
        n = float(room);
    int c = matFloatToIntFloor(n);
    const float f = n - float(c);
    if (m_roundingMode == pfxRoundRandomize) {
        if (pfxDrawFraction() < f)
            ++c;
    } else if (m_roundingMode == pfxRoundAccumulate) {
        m_fractionCarry += f;
        if (m_fractionCarry > 1.0f) {
            m_fractionCarry -= 1.0f;
            ++c;
        }
    }
    if (live + c > group->GetMaxParticles())
        c = group->GetMaxParticles() - live;
    if (c <= 0)
        return;
    const int frame = group->GetReferenceFrame();
    matTransform* transform = group->GetTransform();
    const pfxNewbornGenerators newborn = {m_color, m_lifetime, m_size, m_growth, m_rotation, m_spin, m_stretch};
    for (int i = 0; i < c; ++i) {
        pfxParticle* p = group->NewParticle();
        p->Pos = m_point->Generate(t);
        if ((frame == pfxFrameWorld || frame == pfxFrameHybrid) && transform)
            p->Pos = transform->TransformPoint(p->Pos);
        p->Pos2 = p->Pos;
        p->Vel = m_velocity->Generate(t);
        if (frame == pfxFrameHybrid && transform)
            p->Vel = transform->TransformNormal(p->Vel);
        pfxFillNewborn(*p, newborn, t, dt);
    }
}

void pfxEmit::Reset()
{
    m_elapsedTime = 0.0f;
    if (!IsComplete())
        return;
    m_rate->Reset();
    m_point->Reset();
    m_velocity->Reset();
    m_color->Reset();
    m_size->Reset();
    m_growth->Reset();
    m_rotation->Reset();
    m_spin->Reset();
    m_stretch->Reset();
    m_lifetime->Reset();
}

int pfxEmit::Serialize(stoChunkWriter& writer)
{
    if (!IsComplete())
        return -1;
    writer.BeginChunk(kTag, kVersion);
    int result = WriteGenerator(m_rate, writer);
    if (result >= 0)
        result = WriteGenerator(m_point, writer);
    if (result >= 0)
        result = WriteGenerator(m_velocity, writer);
    if (result >= 0)
        result = WriteGenerator(m_color, writer);
    for (pfxFloatGenerator* g : {m_size, m_growth, m_rotation, m_spin, m_stretch, m_lifetime})
        if (result >= 0)
            result = WriteGenerator(g, writer);
    if (result >= 0)
        result = writer.WriteInt32(&m_roundingMode);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxEmit::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT_AT(kSource, 302, corLevelError, "Invalid TAG unserializing pfxEmit");
        return -1;
    }
    DestroyGenerators();
    const uint32_t version = scope.GetVersion();
    if (version == 1) {
        COR_REPORT_AT(kSource, 310, corLevelError, "pfxEmit version 1 not supported - reexport");
        return -1;
    }
    if (version < 2 || version > 4) {
        COR_REPORT_AT(kSource, 454, corLevelError, "Invalid chunk version unserializing pfxEmit");
        return -1;
    }
    int result = ReadInto(reader, m_rate);
    if (result >= 0)
        result = ReadInto(reader, m_point);
    if (result >= 0)
        result = ReadInto(reader, m_velocity);
    if (result >= 0)
        result = ReadInto(reader, m_color);
    if (result >= 0)
        result = ReadInto(reader, m_size);
    if (version >= 3 && result >= 0)
        result = ReadInto(reader, m_growth);
    if (result >= 0)
        result = ReadInto(reader, m_rotation);
    if (version >= 3 && result >= 0)
        result = ReadInto(reader, m_spin);
    if (version >= 4 && result >= 0)
        result = ReadInto(reader, m_stretch);
    if (result >= 0)
        result = ReadInto(reader, m_lifetime);
    if (result < 0)
        return result;
    if (version < 3) {
        m_growth = new (std::nothrow) pfxConstFloatGenerator(0.0f);
        m_spin = new (std::nothrow) pfxConstFloatGenerator(0.0f);
    }
    if (version < 4)
        m_stretch = new (std::nothrow) pfxConstFloatGenerator(0.0f);
    if (version == 2) {
        m_roundingMode = pfxRoundRandomize;
        return 0;
    }
    result = reader.ReadInt32(&m_roundingMode);
    return result < 0 ? result : 0;
}
