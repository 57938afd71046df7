/*
 * Turns a rate into whole births per step and fills the new particles from a set of owned
 * generators. Apply advances the clock, asks the rate generator, rounds and clips the count,
 * places each particle in the group's reference frame and hands it to pfxFillNewborn, which sets
 * the rest. The set in pfxBirthGenerators is used only while complete, so emitting, resetting,
 * cloning and writing test that first. Its stored order is a contract between Serialize and the
 * readers, and chunks of versions 2 to 4 are accepted, with zero generators standing in for
 * members an older version lacks.
 */
#include "lumarc/particle/pfxEmit.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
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

// The cast gives the clone back the generator type of its slot. A null generator gives null, which
// IsComplete then reports.
template <class G>
G* CloneOf(G* generator)
{
    return generator ? static_cast<G*>(generator->Clone()) : nullptr;
}

// Frees the held generator and clears the slot before the read, so a Create that fails without
// storing anything cannot leave a pointer to freed memory.
template <class G>
int ReadInto(stoChunkReader& reader, G*& slot)
{
    delete slot;
    slot = nullptr;
    return pfxTaggedFactory<G>::Create(reader, slot);
}

} // namespace

PRO_IMPLEMENT_CLASS(pfxEmit, "pfxParticleOperator", proCreate<pfxEmit>)
PFX_PROPERTY_REQUIRED(pfxEmit, Rate, pfxFloatGenerator, o->GetFloat(pfxEmit::kRate), o->SetFloat(pfxEmit::kRate, t))
PFX_PROPERTY_REQUIRED(pfxEmit, Point, pfxPointGenerator, o->GetPoint(pfxEmit::kPoint), o->SetPoint(pfxEmit::kPoint, t))
PFX_PROPERTY_REQUIRED(pfxEmit, Velocity, pfxPointGenerator,
                      o->GetPoint(pfxEmit::kVelocity), o->SetPoint(pfxEmit::kVelocity, t))
PFX_PROPERTY_REQUIRED(pfxEmit, Color, pfxColorGenerator, o->GetColor(), o->SetColor(t))
PFX_PROPERTY_REQUIRED(pfxEmit, Size, pfxFloatGenerator, o->GetFloat(pfxEmit::kSize), o->SetFloat(pfxEmit::kSize, t))
PFX_PROPERTY_REQUIRED(pfxEmit, Growth, pfxFloatGenerator,
                      o->GetFloat(pfxEmit::kGrowth), o->SetFloat(pfxEmit::kGrowth, t))
PFX_PROPERTY_REQUIRED(pfxEmit, Rotation, pfxFloatGenerator,
                      o->GetFloat(pfxEmit::kRotation), o->SetFloat(pfxEmit::kRotation, t))
PFX_PROPERTY_REQUIRED(pfxEmit, Spin, pfxFloatGenerator, o->GetFloat(pfxEmit::kSpin), o->SetFloat(pfxEmit::kSpin, t))
PFX_PROPERTY_REQUIRED(pfxEmit, Stretch, pfxFloatGenerator,
                      o->GetFloat(pfxEmit::kStretch), o->SetFloat(pfxEmit::kStretch, t))
PFX_PROPERTY_REQUIRED(pfxEmit, Lifetime, pfxFloatGenerator,
                      o->GetFloat(pfxEmit::kLifetime), o->SetFloat(pfxEmit::kLifetime, t))
PRO_PROPERTY_CUSTOM_(pfxEmit, RoundingMode, proPropertyEnumNative, o->GetRoundingMode(), o->SetRoundingMode(int(v)),
                     if (declared) ParseEnumValues("\"Randomize,0,Accumulate,1\""),
                     proDeclareAnnotations(this, "NULL", declared))

float pfxDrawFraction()
{
    // A draw of 2147483648 gives 0.5. Each call advances the shared generator, so adding or
    // dropping a call shifts all later draws.
    return float(double(Morvane::g_MersenneTwister.Next()) * (1.0 / 4294967296.0));
}

// Pos and Vel must be set before the call, because the last steps move Pos along Vel. Pos2 is not
// touched and keeps the place the caller gave it.
void pfxFillNewborn(pfxParticle& p, const pfxNewbornGenerators& g, float t, float dt)
{
    p.Color = g.color->Generate(t);
    p.Age = 0.0f;
    const float lifetime = g.lifetime->Generate(t);
    // Written as a negated test so that NaN, which fails every comparison, lands here with zero
    // and negative lifetimes.
    if (!(lifetime > 0.0f)) {
        // No life to divide by: born dead, gone at the next move.
        p.Age = 1.0f;
        p.AgeRate = 0.0f;
    } else {
        // Age runs from 0 to 1 over a lifetime, so a lifetime of 4 gives a rate of 0.25. From
        // 100000 on the rate is 0 and the particle does not age.
        p.AgeRate = lifetime < 100000.0f ? 1.0f / lifetime : 0.0f;
    }
    p.Size = g.size->Generate(t);
    p.Growth = g.growth->Generate(t);
    p.Rotation = g.rotation->Generate(t);
    p.Spin = g.spin->Generate(t);
    p.Stretch = g.stretch->Generate(t);
    // Gives each newborn a random part of the step already lived, so that births of one step do
    // not bunch at the emitter. With dt 0.1 and a draw of 0.5, s is 0.05: a speed of 20 moves the
    // particle by 1, and a rate of 0.25 makes its age 0.0125. One s serves all four fields, which
    // keeps them at the same moment.
    const float s = pfxDrawFraction() * dt;
    p.Pos = p.Pos + p.Vel * s;
    p.Age = p.Age + p.AgeRate * s;
    p.Size = p.Size + p.Growth * s;
    p.Rotation = p.Rotation + p.Spin * s;
}

// The rate starts at 1 whatever value is. m_withPoint records whether an absent point is intended,
// so that IsComplete does not take it for a missing member; an allocation that fails leaves null
// and an incomplete set.
pfxBirthGenerators::pfxBirthGenerators(bool withPoint, float value)
    : rate(new (std::nothrow) pfxConstFloatGenerator(1.0f)),
      point(withPoint ? new (std::nothrow) pfxConstPointGenerator(matVector3(0.0f, 0.0f, 0.0f)) : nullptr),
      velocity(new (std::nothrow) pfxConstPointGenerator(matVector3(0.0f, 0.0f, 0.0f))),
      color(new (std::nothrow) pfxConstColorGenerator(matColor(0.0f, 0.0f, 0.0f, 1.0f))),
      size(new (std::nothrow) pfxConstFloatGenerator(value)),
      growth(new (std::nothrow) pfxConstFloatGenerator(value)),
      rotation(new (std::nothrow) pfxConstFloatGenerator(value)),
      spin(new (std::nothrow) pfxConstFloatGenerator(value)),
      stretch(new (std::nothrow) pfxConstFloatGenerator(value)),
      lifetime(new (std::nothrow) pfxConstFloatGenerator(value)),
      m_withPoint(withPoint)
{
}

// Each pointer is nulled after its delete, so the call can be repeated: CopyFrom and Unserialize
// use it before refilling the set, and the destructor runs it again at the end.
void pfxBirthGenerators::Destroy()
{
    for (pfxFloatGenerator** slot : {&rate, &size, &growth, &rotation, &spin, &stretch, &lifetime}) {
        delete *slot;
        *slot = nullptr;
    }
    delete point;
    delete velocity;
    point = velocity = nullptr;
    delete color;
    color = nullptr;
}

bool pfxBirthGenerators::IsComplete() const
{
    return rate && (point || !m_withPoint) && velocity && color && size && growth && rotation && spin && stretch &&
           lifetime;
}

// This set is emptied before other is looked at, so other must be a different object: copying a
// set onto itself would destroy it. A clone that fails leaves its slot null, and the final
// IsComplete turns that into false.
bool pfxBirthGenerators::CopyFrom(const pfxBirthGenerators& other)
{
    Destroy();
    if (!other.IsComplete())
        return false;
    rate = CloneOf(other.rate);
    if (m_withPoint)
        point = CloneOf(other.point);
    velocity = CloneOf(other.velocity);
    color = CloneOf(other.color);
    size = CloneOf(other.size);
    growth = CloneOf(other.growth);
    rotation = CloneOf(other.rotation);
    spin = CloneOf(other.spin);
    stretch = CloneOf(other.stretch);
    lifetime = CloneOf(other.lifetime);
    return IsComplete();
}

void pfxBirthGenerators::Reset()
{
    if (!IsComplete())
        return;
    rate->Reset();
    if (point)
        point->Reset();
    velocity->Reset();
    color->Reset();
    for (pfxFloatGenerator* g : {size, growth, rotation, spin, stretch, lifetime})
        g->Reset();
}

// The order written here is the one both emitters read back, so a change to it must be made in
// their Unserialize methods too. The first negative result stops further writes and is returned.
int pfxBirthGenerators::Serialize(stoChunkWriter& writer) const
{
    if (!IsComplete())
        return -1;
    int result = rate->Serialize(writer);
    if (point && result >= 0)
        result = point->Serialize(writer);
    if (result >= 0)
        result = velocity->Serialize(writer);
    if (result >= 0)
        result = color->Serialize(writer);
    for (pfxFloatGenerator* g : {size, growth, rotation, spin, stretch, lifetime})
        if (result >= 0)
            result = g->Serialize(writer);
    return result;
}

// Returns the slot itself by reference, so a caller can replace the generator as well as read it.
pfxFloatGenerator*& pfxBirthGenerators::FloatAt(Float which)
{
    switch (which) {
    case kRate: return rate;
    case kSize: return size;
    case kGrowth: return growth;
    case kRotation: return rotation;
    case kSpin: return spin;
    case kStretch: return stretch;
    default: return lifetime;
    }
}

pfxEmit::pfxEmit() = default;

pfxEmit::~pfxEmit() = default;

pfxFloatGenerator*& pfxEmit::FloatSlot(Slot slot)
{
    switch (slot) {
    case kRate: return m_generators.FloatAt(pfxBirthGenerators::kRate);
    case kSize: return m_generators.FloatAt(pfxBirthGenerators::kSize);
    case kGrowth: return m_generators.FloatAt(pfxBirthGenerators::kGrowth);
    case kRotation: return m_generators.FloatAt(pfxBirthGenerators::kRotation);
    case kSpin: return m_generators.FloatAt(pfxBirthGenerators::kSpin);
    case kStretch: return m_generators.FloatAt(pfxBirthGenerators::kStretch);
    default: return m_generators.FloatAt(pfxBirthGenerators::kLifetime);
    }
}

// The cast lets the const getter share FloatSlot's switch; the slot is only read here.
pfxFloatGenerator* pfxEmit::GetFloat(Slot slot) const
{
    return const_cast<pfxEmit*>(this)->FloatSlot(slot);
}

void pfxEmit::SetFloat(Slot slot, pfxFloatGenerator* generator)
{
    // FloatSlot sends slots it does not name to the lifetime, so without this test a point or
    // colour slot would replace the lifetime generator.
    if (slot == kPoint || slot == kVelocity || slot == kColor)
        return;
    pfxReplaceOwned(FloatSlot(slot), generator);
}

void pfxEmit::SetPoint(Slot slot, pfxPointGenerator* generator)
{
    pfxReplaceOwned(slot == kPoint ? m_generators.point : m_generators.velocity, generator);
}

void pfxEmit::SetColor(pfxColorGenerator* generator)
{
    pfxReplaceOwned(m_generators.color, generator);
}

pfxParticleOperator* pfxEmit::Clone()
{
    if (!IsComplete())
        return nullptr;
    auto* clone = new (std::nothrow) pfxEmit;
    if (!clone)
        return nullptr;
    clone->m_roundingMode = m_roundingMode;
    // A partial copy is deleted rather than returned, so callers get either a complete emitter or
    // null.
    if (!clone->m_generators.CopyFrom(m_generators)) {
        delete clone;
        return nullptr;
    }
    return clone;
}

void pfxEmit::Apply(pfxParticleGroup* group, float dt)
{
    // Advanced before the early return, so time runs on while the group is disabled, and
    // generators are asked at the time of the step's end.
    m_elapsedTime += dt;
    const float t = m_elapsedTime;
    if (!group || !group->GetEnabled() || !IsComplete())
        return;
    const int live = group->GetParticleCount();
    const int room = std::max(0, group->GetMaxParticles() - live);
    // Clamped in float first: a huge or NaN count has no integer.
    float n = m_generators.rate->Generate(t) * dt;
    if (!(n > 0.0f))
        n = 0.0f;
    if (n > float(room))
        n = float(room);
    // Rate 50 with dt 0.05 gives n 2.5, so c is 2 and f is 0.5. Randomize then adds a third birth
    // in about half the steps, for an average of 2.5. A mode that is neither of the two keeps the
    // floor.
    int c = matFloatToIntFloor(n);
    const float f = n - float(c);
    if (m_roundingMode == pfxRoundRandomize) {
        if (pfxDrawFraction() < f)
            ++c;
    } else if (m_roundingMode == pfxRoundAccumulate) {
        // The carry starts at 1, so the first fraction above 0 rounds up. With f 0.5 the carry
        // goes 1.5, back to 0.5, then 1.0, which is not above 1: the counts run 3, 2, 3, 2.
        m_fractionCarry += f;
        if (m_fractionCarry > 1.0f) {
            m_fractionCarry -= 1.0f;
            ++c;
        }
    }
    // A group already over its maximum, say 12 of 10, has room 0 and gets c = -2 here, which the
    // next test ends.
    if (live + c > group->GetMaxParticles())
        c = group->GetMaxParticles() - live;
    if (c <= 0)
        return;
    const int frame = group->GetReferenceFrame();
    matTransform* transform = group->GetTransform();
    const pfxNewbornGenerators newborn = m_generators.Newborn();
    for (int i = 0; i < c; ++i) {
        pfxParticle* p = group->NewParticle();
        p->Pos = m_generators.point->Generate(t);
        // Object-frame groups keep the generated place. World and hybrid groups get it through the
        // transform, but only hybrid also turns the velocity; a world group takes the velocity as
        // generated.
        if ((frame == pfxFrameWorld || frame == pfxFrameHybrid) && transform)
            p->Pos = transform->TransformPoint(p->Pos);
        // Taken before pfxFillNewborn moves Pos, so Pos2 holds the birth place itself.
        p->Pos2 = p->Pos;
        p->Vel = m_generators.velocity->Generate(t);
        if (frame == pfxFrameHybrid && transform)
            p->Vel = transform->TransformNormal(p->Vel);
        pfxFillNewborn(*p, newborn, t, dt);
    }
}

void pfxEmit::Reset()
{
    // Restarts the clock and the generators; the carry of the accumulate mode keeps its value.
    m_elapsedTime = 0.0f;
    m_generators.Reset();
}

int pfxEmit::Serialize(stoChunkWriter& writer)
{
    if (!IsComplete())
        return -1;
    writer.BeginChunk(kTag, kVersion);
    int result = m_generators.Serialize(writer);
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
    // Placed after the tag test, so a foreign chunk leaves the generators as they were, while any
    // later failure leaves the set incomplete.
    m_generators.Destroy();
    const uint32_t version = scope.GetVersion();
    if (version == 1) {
        COR_REPORT_AT(kSource, 310, corLevelError, "pfxEmit version 1 not supported - reexport");
        return -1;
    }
    if (version < 2 || version > 4) {
        COR_REPORT_AT(kSource, 454, corLevelError, "Invalid chunk version unserializing pfxEmit");
        return -1;
    }
    pfxBirthGenerators& g = m_generators;
    // Version 2 has no growth, spin or stretch, version 3 adds the first two and version 4 the
    // third. Each is skipped at its own position, since the reads must follow the stored order.
    int result = ReadInto(reader, g.rate);
    if (result >= 0)
        result = ReadInto(reader, g.point);
    if (result >= 0)
        result = ReadInto(reader, g.velocity);
    if (result >= 0)
        result = ReadInto(reader, g.color);
    if (result >= 0)
        result = ReadInto(reader, g.size);
    if (version >= 3 && result >= 0)
        result = ReadInto(reader, g.growth);
    if (result >= 0)
        result = ReadInto(reader, g.rotation);
    if (version >= 3 && result >= 0)
        result = ReadInto(reader, g.spin);
    if (version >= 4 && result >= 0)
        result = ReadInto(reader, g.stretch);
    if (result >= 0)
        result = ReadInto(reader, g.lifetime);
    if (result < 0)
        return result;
    // Destroy left these slots null; filling them makes the set complete, or an older chunk would
    // load into an emitter that never emits.
    if (version < 3) {
        g.growth = new (std::nothrow) pfxConstFloatGenerator(0.0f);
        g.spin = new (std::nothrow) pfxConstFloatGenerator(0.0f);
    }
    if (version < 4)
        g.stretch = new (std::nothrow) pfxConstFloatGenerator(0.0f);
    // Version 2 stores no rounding mode, so its payload ends with the lifetime.
    if (version == 2) {
        m_roundingMode = pfxRoundRandomize;
        return 0;
    }
    result = reader.ReadInt32(&m_roundingMode);
    return result < 0 ? result : 0;
}
