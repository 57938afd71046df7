/*
 * Turns three owned float generators into a point on a sphere around a centre, sampling each of
 * them at the same t. Generate puts up with missing generators, while Clone and Serialize need all
 * three and fail otherwise. The stored order is centre, radius, theta, phi, and Unserialize fills
 * the members in that order through the tagged factory, so each may come back as a different
 * generator class.
 */
#include "lumarc/particle/pfxSpherePointGenerator.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>

PRO_IMPLEMENT_CLASS(pfxSpherePointGenerator, "pfxPointGenerator", proCreate<pfxSpherePointGenerator>)
PFX_PROPERTY_VECTOR(pfxSpherePointGenerator, Center, GetCenter, SetCenter)
PFX_PROPERTY_OWNED(pfxSpherePointGenerator, RadiusGenerator, pfxFloatGenerator,
                   o->GetRadiusGenerator(), o->SetRadiusGenerator(t))
PFX_PROPERTY_OWNED(pfxSpherePointGenerator, ThetaGenerator, pfxFloatGenerator,
                   o->GetThetaGenerator(), o->SetThetaGenerator(t))
PFX_PROPERTY_OWNED(pfxSpherePointGenerator, PhiGenerator, pfxFloatGenerator,
                   o->GetPhiGenerator(), o->SetPhiGenerator(t))

pfxSpherePointGenerator::pfxSpherePointGenerator()
    : m_center(0.0f, 0.0f, 0.0f),
      m_radius(new pfxConstFloatGenerator(1.0f)),
      m_theta(new pfxConstFloatGenerator(1.0f)),
      m_phi(new pfxConstFloatGenerator(1.0f))
{
}

pfxSpherePointGenerator::~pfxSpherePointGenerator()
{
    // Each generator is deleted once here, so one object must not be given to two of the slots.
    delete m_radius;
    delete m_theta;
    delete m_phi;
}

void pfxSpherePointGenerator::Reset()
{
    if (m_phi)
        m_phi->Reset();
    if (m_theta)
        m_theta->Reset();
    if (m_radius)
        m_radius->Reset();
}

pfxPointGenerator* pfxSpherePointGenerator::Clone()
{
    // Stricter than Generate: a generator set to null makes the object impossible to clone.
    if (!m_radius || !m_theta || !m_phi)
        return nullptr;
    pfxFloatGenerator* radius = m_radius->Clone();
    pfxFloatGenerator* theta = m_theta->Clone();
    pfxFloatGenerator* phi = m_phi->Clone();
    // If just some of the copies were made, those are freed here; deleting a null pointer does
    // nothing.
    if (!radius || !theta || !phi) {
        delete radius;
        delete theta;
        delete phi;
        return nullptr;
    }
    return new pfxSpherePointGenerator(m_center, radius, theta, phi);
}

matVector3 pfxSpherePointGenerator::Generate(float t)
{
    // With the centre at the origin, radius 2, theta 0.25 and phi 0.5, both angles become a
    // quarter circle, s is 1 and the point is (0,0,2). The fallbacks of 1 skip the scaling, which
    // is why they are plain radians.
    const float r = m_radius ? m_radius->Generate(t) : 1.0f;
    const float theta = m_theta ? m_theta->Generate(t) * 6.2831855f : 1.0f;
    const float phi = m_phi ? m_phi->Generate(t) * 3.1415927f : 1.0f;
    const float s = std::sin(phi);
    return matVector3(m_center.x + r * std::cos(theta) * s, m_center.y + r * std::cos(phi),
                      m_center.z + r * std::sin(theta) * s);
}

int pfxSpherePointGenerator::Serialize(stoChunkWriter& writer)
{
    // Begun first: with an input missing the chunk stays empty.
    writer.BeginChunk(kTag, 1);
    // Stays -1 when a generator is missing, so the caller is told of the failure although the
    // chunk is still closed.
    int result = -1;
    if (m_radius && m_theta && m_phi) {
        writer.WriteFloatArray(3, &m_center.x);
        result = m_radius->Serialize(writer);
        if (result >= 0)
            result = m_theta->Serialize(writer);
        if (result >= 0)
            result = m_phi->Serialize(writer);
    }
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxSpherePointGenerator::Unserialize(stoChunkReader& reader)
{
    // Dropped before the chunk is opened, so a failure at the header leaves no generators rather
    // than the old ones.
    pfxReplaceOwned<pfxFloatGenerator>(m_radius, nullptr);
    pfxReplaceOwned<pfxFloatGenerator>(m_theta, nullptr);
    pfxReplaceOwned<pfxFloatGenerator>(m_phi, nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxSpherePointGenerator",
                       "pfxSpherePointGenerator", 155, 180))
        return -1;
    // A local buffer keeps m_center unchanged when the read fails.
    float center[3];
    if (reader.ReadFloatArray(3, center) < 0)
        return -1;
    m_center = matVector3(center[0], center[1], center[2]);
    // Create stores the new object in the member even when that object's own read fails, so the
    // destructor still frees it. The generators after a failed one stay null.
    int result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_radius);
    if (result >= 0)
        result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_theta);
    if (result >= 0)
        result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_phi);
    return result < 0 ? result : 0;
}

void pfxSpherePointGenerator::SetCenterX(float x)
{
    m_center.x = x;
    PropertyChanged("Center");
}

void pfxSpherePointGenerator::SetCenterY(float y)
{
    m_center.y = y;
    PropertyChanged("Center");
}

void pfxSpherePointGenerator::SetCenterZ(float z)
{
    m_center.z = z;
    PropertyChanged("Center");
}

void pfxSpherePointGenerator::SetCenter(const matVector3& center)
{
    m_center = center;
    PropertyChanged("CenterX");
    PropertyChanged("CenterY");
    PropertyChanged("CenterZ");
}
