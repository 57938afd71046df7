/*
 * Bounces particles off a flat ring by changing their velocity when the coming step would cross
 * it. pfxDisc::Set derives the unit normal, the in-plane axes and the plane distance from centre,
 * normal and radii; the disc setters rebuild through it so these stay in agreement. Apply tests
 * each particle against that plane and leaves positions alone, so moving the particle is another
 * operator's work. Friction is kept as one minus its value and cutoff as its square, in memory and
 * in the chunk.
 */
#include "lumarc/particle/pfxDiscBounce.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <new>

namespace {

const char* const kSource = "particle/pfxDiscBounce";

// v must not be zero: the division would give no usable direction. Set checks the normal first and
// picks a helper that does not lie along it.
matVector3 Unit(const matVector3& v)
{
    const float length = std::sqrt(v.MagnitudeSquared());
    return v * (1.0f / length);
}

} // namespace

// ---- the disc ----

pfxDisc pfxDisc::Set(const matVector3& center, const matVector3& normal, float radiusA, float radiusB)
{
    pfxDisc disc;
    disc.Center = center;
    // Dividing by no length would store a NaN disc.
    disc.Normal = normal.MagnitudeSquared() > 0.0f ? Unit(normal) : matVector3(0.0f, 1.0f, 0.0f);
    if (radiusA > radiusB) {
        disc.OuterRadius = radiusA;
        disc.InnerRadius = radiusB;
    } else {
        disc.InnerRadius = radiusA;
        disc.OuterRadius = radiusB;
    }
    // A vector not along the normal is needed to start the in-plane axes; x serves unless the
    // normal is nearly x itself. A normal of (0, 1, 0) gives Axis1 (1, 0, 0).
    const matVector3 helper = std::fabs(double(disc.Normal.x)) > 0.999 ? matVector3(0.0f, 0.0f, 1.0f)
                                                                        : matVector3(1.0f, 0.0f, 0.0f);
    disc.Axis1 = Unit(helper - disc.Normal * helper.DotProduct(disc.Normal));
    disc.Axis2 = CrossProduct(disc.Normal, disc.Axis1);
    // Makes Normal.DotProduct(p) + Distance the signed distance of p from the plane: centre (0, 2,
    // 0) and normal (0, 1, 0) store -2, and a point at y 5 comes out at 3.
    disc.Distance = -disc.Normal.DotProduct(disc.Center);
    return disc;
}

int pfxDisc::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(kTag, 1);
    for (const matVector3* v : {&Center, &Normal, &Axis1, &Axis2}) {
        const float f[3] = {v->x, v->y, v->z};
        writer.WriteFloatArray(3, f);
    }
    int result = 0;
    for (const float* f : {&OuterRadius, &InnerRadius, &Distance})
        if (result >= 0)
            result = writer.WriteFloat(f);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

// Takes the axes and Distance as stored, without deriving them again through Set.
int pfxDisc::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT_AT(kSource, 75, corLevelError, "Invalid TAG unserializing pfxDisc");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT_AT(kSource, 102, corLevelError, "Invalid chunk version unserializing pfxDisc");
        return -1;
    }
    for (matVector3* v : {&Center, &Normal, &Axis1, &Axis2}) {
        float f[3] = {v->x, v->y, v->z};
        reader.ReadFloatArray(3, f);
        *v = matVector3(f[0], f[1], f[2]);
    }
    int result = 0;
    for (float* f : {&OuterRadius, &InnerRadius, &Distance})
        if (result >= 0)
            result = reader.ReadFloat(f);
    return result < 0 ? result : 0;
}

// ---- the operator ----

PRO_IMPLEMENT_CLASS(pfxDiscBounce, "pfxParticleOperator", proCreate<pfxDiscBounce>)
PFX_PROPERTY_ENABLED(pfxDiscBounce)
PFX_PROPERTY_FLOAT(pfxDiscBounce, Friction, GetFriction, SetFriction)
PFX_PROPERTY_FLOAT(pfxDiscBounce, Resilience, GetResilience, SetResilience)
PFX_PROPERTY_FLOAT(pfxDiscBounce, Cutoff, GetCutoff, SetCutoff)
PRO_PROPERTY_EXPR(pfxDiscBounce, DiscCenter, matPropertyVector3Native, o->GetDisc().Center, o->SetDiscCenter(v), "NULL")
PRO_PROPERTY_EXPR(pfxDiscBounce, DiscNormal, matPropertyVector3Native, o->GetDisc().Normal, o->SetDiscNormal(v), "NULL")
PRO_PROPERTY_EXPR(pfxDiscBounce, InnerRadius, proPropertyFloatNative, o->GetDisc().InnerRadius, o->SetInnerRadius(v),
                  "NULL")
PRO_PROPERTY_EXPR(pfxDiscBounce, OuterRadius, proPropertyFloatNative, o->GetDisc().OuterRadius, o->SetOuterRadius(v),
                  "NULL")

pfxDiscBounce::pfxDiscBounce()
    : m_disc(pfxDisc::Set(matVector3(0.0f, 0.0f, 0.0f), matVector3(0.0f, 1.0f, 0.0f), 1.0f, 0.0f))
{
}

void pfxDiscBounce::SetDiscCenter(const matVector3& center)
{
    m_disc = pfxDisc::Set(center, m_disc.Normal, m_disc.OuterRadius, m_disc.InnerRadius);
}

// A zero or NaN normal is ignored and the old one kept; passed on to Set it would turn the disc to
// face (0, 1, 0).
void pfxDiscBounce::SetDiscNormal(const matVector3& normal)
{
    if (!(normal.MagnitudeSquared() > 0.0f))
        return;
    m_disc = pfxDisc::Set(m_disc.Center, normal, m_disc.OuterRadius, m_disc.InnerRadius);
}

// Set sorts the radii, so an inner radius beyond the outer swaps roles: with outer 1, setting 3
// gives outer 3 and inner 1.
void pfxDiscBounce::SetInnerRadius(float radius)
{
    m_disc = pfxDisc::Set(m_disc.Center, m_disc.Normal, m_disc.OuterRadius, radius);
}

void pfxDiscBounce::SetOuterRadius(float radius)
{
    m_disc = pfxDisc::Set(m_disc.Center, m_disc.Normal, radius, m_disc.InnerRadius);
}

pfxDiscBounce::pfxDiscBounce(float friction, float resilience, float cutoff, const matVector3& center,
                             const matVector3& normal, float radiusA, float radiusB)
    : m_oneMinusFriction(1.0f - friction), m_resilience(resilience), m_cutoffSquared(cutoff * cutoff),
      m_disc(pfxDisc::Set(center, normal, radiusA, radiusB))
{
}

float pfxDiscBounce::GetCutoff() const
{
    return std::sqrt(m_cutoffSquared);
}

// Copies the stored forms as they are; the other constructor would take plain friction and cutoff
// and convert them again.
pfxParticleOperator* pfxDiscBounce::Clone()
{
    auto* clone = new (std::nothrow) pfxDiscBounce;
    if (!clone)
        return nullptr;
    clone->m_oneMinusFriction = m_oneMinusFriction;
    clone->m_resilience = m_resilience;
    clone->m_cutoffSquared = m_cutoffSquared;
    clone->m_disc = m_disc;
    clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxDiscBounce::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled || !group)
        return;
    const pfxDisc& disc = m_disc;
    const float outer2 = disc.OuterRadius * disc.OuterRadius;
    const float inner2 = disc.InnerRadius * disc.InnerRadius;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        // Advances before the tests, so the continue statements below cannot stall the iteration;
        // p still points at the particle taken.
        group->NextParticle();
        const matVector3& n = disc.Normal;
        // Signed distances from the plane now and after dt; a crossing has opposite signs. At
        // height 1 with speed -3 and dt 0.5 they are 1 and -0.5.
        const float s0 = n.DotProduct(p->Pos) + disc.Distance;
        const float s1 = n.DotProduct(p->Pos + p->Vel * dt) + disc.Distance;
        // Not crossing, or touching the plane (NaN sides cross nothing).
        if (!(s0 * s1 < 0.0f))
            continue;
        const float u = n.DotProduct(p->Vel);
        // Moves along the velocity for the time at which the distance reaches zero, in that
        // example -1 / -3 or about 0.33. u cannot be zero here, since the two sides would not
        // differ then.
        const matVector3 hit = p->Pos + p->Vel * (-s0 / u);
        const matVector3 off = hit - disc.Center;
        // hit lies in the plane, so this is measured along the disc and compares with the squared
        // radii without a root.
        const float r2 = off.MagnitudeSquared();
        // The ring's edges count as inside; a NaN distance is outside.
        if (!(r2 <= outer2 && r2 >= inner2))
            continue;
        // Splits the velocity: the part along the normal is reversed and scaled by resilience, the
        // part along the disc is cut by friction only above the cutoff. With resilience 0.5,
        // friction 0.1 and cutoff 1, velocity (2, -3, 0) on a level disc becomes (1.8, 1.5, 0).
        const matVector3 vn = n * u;
        const matVector3 vt = p->Vel - vn;
        if (vt.MagnitudeSquared() > m_cutoffSquared)
            p->Vel = vt * m_oneMinusFriction - vn * m_resilience;
        else
            p->Vel = vt - vn * m_resilience;
    }
}

int pfxDiscBounce::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 2);
    const uint8_t enabled = m_enabled ? 1 : 0;
    int result = writer.WriteByte(&enabled);
    for (const float* f : {&m_oneMinusFriction, &m_resilience, &m_cutoffSquared})
        if (result >= 0)
            result = writer.WriteFloat(f);
    // The disc goes in as a chunk of its own, nested in this one.
    if (result >= 0)
        result = m_disc.Serialize(writer);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxDiscBounce::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT_AT(kSource, 243, corLevelError, "Invalid TAG unserializing pfxDiscBounce");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        COR_REPORT_AT(kSource, 279, corLevelError, "Invalid chunk version unserializing pfxDiscBounce");
        return -1;
    }
    int result = 0;
    // Version 1 has no enabled byte, so the current flag stays.
    if (version == 2) {
        uint8_t enabled = 1;
        result = reader.ReadByte(&enabled);
        if (result < 0)
            return result;
        SetEnabled(enabled != 0);
    }
    for (float* f : {&m_oneMinusFriction, &m_resilience, &m_cutoffSquared})
        if (result >= 0)
            result = reader.ReadFloat(f);
    if (result < 0)
        return result;
    result = m_disc.Unserialize(reader);
    return result < 0 ? result : 0;
}
