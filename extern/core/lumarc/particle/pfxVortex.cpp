/*
 * Rotates particle positions about an axis through a centre, by an angle that shrinks with
 * distance. Apply settles the centre once per call, then splits each particle's direction into a
 * part along the axis and a part across it, turns the second and rebuilds the position at the old
 * distance. The split holds for an axis of unit length, which Clone gives its copy unless the axis
 * is zero.
 */
#include "lumarc/particle/pfxVortex.h"

#include "lumarc/particle/pfxGravity.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <new>

namespace {
// Versions 1 and 2 carry no Enabled; its read is not tested.
const pfxOperatorChunk kChunk = {"particle/pfxVortex", "pfxVortex", pfxVortex::kTag, 1, 3, 3, false};
}

PRO_IMPLEMENT_CLASS(pfxVortex, "pfxParticleOperator", proCreate<pfxVortex>)
PFX_PROPERTY_ENABLED(pfxVortex)
PFX_PROPERTY_VECTOR(pfxVortex, Center, GetCenter, SetCenter)
PFX_PROPERTY_VECTOR(pfxVortex, Axis, GetAxis, SetAxis)
PFX_PROPERTY_FLOAT(pfxVortex, Magnitude, GetMagnitude, SetMagnitude)

pfxParticleOperator* pfxVortex::Clone()
{
    auto* clone = new (std::nothrow) pfxVortex;
    if (clone) {
        clone->m_center = m_center;
        clone->m_magnitude = m_magnitude;
        clone->m_axis = m_axis;
        // Normalising a zero axis would give NaN and turn every particle NaN.
        if (m_axis.MagnitudeSquared() > 0.0f)
            clone->m_axis.Normalize();
        clone->SetEnabled(GetEnabled());
    }
    return clone;
}

void pfxVortex::Apply(pfxParticleGroup* group, float)
{
    if (!m_enabled || !group)
        return;
    matVector3 c = m_center;
    const int frame = group->GetReferenceFrame();
    // In other frames, or without a transform, the stored centre is used unchanged. The axis is
    // not transformed in either case.
    if (frame == pfxFrameWorld || frame == pfxFrameHybrid)
        if (matTransform* transform = group->GetTransform())
            c = transform->TransformPoint(c);
    const matVector3 a = m_axis;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* particle = group->CurrentParticle();
        // Stepping here, before the continue below, keeps a skipped particle from holding up the
        // walk.
        group->NextParticle();
        const matVector3 r = particle->Pos - c;
        const float q = r.MagnitudeSquared();
        // The negated test also catches NaN, which q <= 0 would let through.
        if (!(q > 0.0f))
            continue;
        const float h = std::sqrt(q);
        const matVector3 u = r * (1.0f / h);
        const float v = a.DotProduct(u);
        const matVector3 along = a * v;
        const matVector3 p = u - along;
        // w is p turned a quarter about the axis. With axis (0,1,0) and u = (1,0,0), p is (1,0,0)
        // and w is (0,0,-1), so a positive angle carries +X towards -Z.
        const matVector3 w = CrossProduct(a, p);
        // Magnitude 1 at distance 2 gives 1 / 4.001, about 0.25 radians. The added 0.001 keeps the
        // angle finite close to the centre.
        const float theta = m_magnitude / (q + 0.001f);
        const matVector3 turned = along + p * std::cos(theta) + w * std::sin(theta);
        particle->Pos = c + turned * h;
    }
}

int pfxVortex::Serialize(stoChunkWriter& writer)
{
    pfxWriteOperatorHead(writer, kTag, 3, m_enabled);
    for (const float* v : {&m_center.x, &m_center.y, &m_center.z, &m_axis.x, &m_axis.y, &m_axis.z})
        writer.WriteFloat(v);
    const int result = writer.WriteFloat(&m_magnitude);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxVortex::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    int result = pfxReadOperatorHead(reader, scope.Succeeded(), scope.GetTag(), scope.GetVersion(), *this, kChunk);
    if (result < 0)
        return result;
    reader.ReadFloat(&m_center.x);
    reader.ReadFloat(&m_center.y);
    reader.ReadFloat(&m_center.z);
    reader.ReadFloat(&m_axis.x);
    reader.ReadFloat(&m_axis.y);
    reader.ReadFloat(&m_axis.z);
    result = reader.ReadFloat(&m_magnitude);
    // Version 1 has one more float after the magnitude; its value is dropped, but its read still
    // decides the result.
    if (result >= 0 && scope.GetVersion() == 1) {
        float unused = 0.0f;
        result = reader.ReadFloat(&unused);
    }
    return result < 0 ? pfxShortRead(kChunk, result) : 0;
}
