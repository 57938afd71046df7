/*
 * Generates points around an axis from three owned float generators, and saves and loads that
 * setup. Reset turns the axis offset m_point2 into two vectors across the axis, and Generate
 * combines them with the distance, angle and radius it draws. Because the cross axes depend on
 * m_point2, the constructor and the point setters end in Reset, which also restarts the inputs;
 * Unserialize instead takes the axes from the chunk. An input may be null: Generate then uses 1,
 * while Clone and Serialize fail.
 */
#include "lumarc/particle/pfxCylinderPointGenerator.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxGeneratorCount.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>

PRO_IMPLEMENT_CLASS(pfxCylinderPointGenerator, "pfxPointGenerator", proCreate<pfxCylinderPointGenerator>)
PFX_PROPERTY_VECTOR(pfxCylinderPointGenerator, Point1, GetPoint1, SetPoint1)
PFX_PROPERTY_VECTOR(pfxCylinderPointGenerator, Point2, GetPoint2, SetPoint2)
PFX_PROPERTY_OWNED(pfxCylinderPointGenerator, DistanceGenerator, pfxFloatGenerator,
                   o->GetDistanceGenerator(), o->SetDistanceGenerator(t))
PFX_PROPERTY_OWNED(pfxCylinderPointGenerator, AngleGenerator, pfxFloatGenerator,
                   o->GetAngleGenerator(), o->SetAngleGenerator(t))
PFX_PROPERTY_OWNED(pfxCylinderPointGenerator, RadiusGenerator, pfxFloatGenerator,
                   o->GetRadiusGenerator(), o->SetRadiusGenerator(t))

namespace {
const char* const kSource = "particle/pfxCylinderPointGenerator";
const matVector3 kZero(0.0f, 0.0f, 0.0f);
} // namespace

pfxCylinderPointGenerator::pfxCylinderPointGenerator()
    : pfxCylinderPointGenerator(kZero, kZero, new pfxConstFloatGenerator(1.0f), new pfxConstFloatGenerator(1.0f),
                                new pfxConstFloatGenerator(1.0f))
{
}

// m_point2 is kept as an offset: from (1, 0, 0) to a far end of (1, 4, 0) it is (0, 4, 0). The
// axes given here are placeholders that Reset replaces.
pfxCylinderPointGenerator::pfxCylinderPointGenerator(const matVector3& point1, const matVector3& farEnd,
                                                     pfxFloatGenerator* distance, pfxFloatGenerator* angle,
                                                     pfxFloatGenerator* radius)
    : m_point1(point1),
      m_point2(farEnd - point1),
      m_axisU(1.0f, 0.0f, 0.0f),
      m_axisW(kZero),
      m_distance(distance),
      m_angle(angle),
      m_radius(radius)
{
    Reset();
}

pfxCylinderPointGenerator::~pfxCylinderPointGenerator()
{
    delete m_distance;
    delete m_angle;
    delete m_radius;
}

void pfxCylinderPointGenerator::Reset()
{
    if (m_distance)
        m_distance->Reset();
    if (m_angle)
        m_angle->Reset();
    if (m_radius)
        m_radius->Reset();
    matVector3 n = m_point2;
    n.Normalize();
    // The helper must not lie along the axis.
    const matVector3 h = std::fabs(n.x) > 0.999f ? matVector3(0.0f, 1.0f, 0.0f) : matVector3(1.0f, 0.0f, 0.0f);
    // Takes from the helper its part along the axis, leaving a vector across it; the cross product
    // of n with that gives the second axis. An axis of (0, 1, 0) gives m_axisU (1, 0, 0) and
    // m_axisW (0, 0, -1).
    m_axisU = h - n * h.DotProduct(n);
    m_axisU.Normalize();
    m_axisW = matVector3(n.y * m_axisU.z - n.z * m_axisU.y, n.z * m_axisU.x - n.x * m_axisU.z,
                         n.x * m_axisU.y - n.y * m_axisU.x);
}

pfxPointGenerator* pfxCylinderPointGenerator::Clone()
{
    if (!m_distance || !m_angle || !m_radius)
        return nullptr;
    // The inputs are cloned before the new generator exists, so a failure has just these to free;
    // deleting a null one does nothing.
    pfxFloatGenerator* radius = m_radius->Clone();
    pfxFloatGenerator* angle = m_angle->Clone();
    pfxFloatGenerator* distance = m_distance->Clone();
    if (!radius || !angle || !distance) {
        delete radius;
        delete angle;
        delete distance;
        return nullptr;
    }
    // The constructor expects the far end, so the offset is added back to m_point1. It also runs
    // Reset, which reaches the cloned inputs too.
    return new pfxCylinderPointGenerator(m_point1, m_point1 + m_point2, distance, angle, radius);
}

matVector3 pfxCylinderPointGenerator::Generate(float t)
{
    // Called in this order once each: stateful inputs see it.
    const float d = m_distance ? m_distance->Generate(t) : 1.0f;
    // The input is in turns: with Point1 at the origin, Point2 (0, 4, 0), distance 0.5, angle 0.25
    // and radius 2, the point lies at about (0, 2, -2).
    const float a = m_angle ? m_angle->Generate(t) * 6.2831855f : 1.0f;
    const float r = m_radius ? m_radius->Generate(t) : 1.0f;
    return m_point1 + m_point2 * d + m_axisU * (r * std::cos(a)) + m_axisW * (r * std::sin(a));
}

int pfxCylinderPointGenerator::Serialize(stoChunkWriter& writer)
{
    // Begun first: with an input missing the chunk stays empty.
    writer.BeginChunk(kTag, 2);
    // Stays -1 when an input is missing, so the caller learns of it although the chunk is still
    // ended below.
    int result = -1;
    if (m_distance && m_angle && m_radius) {
        writer.WriteFloatArray(3, &m_point1.x);
        writer.WriteFloatArray(3, &m_point2.x);
        writer.WriteFloatArray(3, &m_axisU.x);
        writer.WriteFloatArray(3, &m_axisW.x);
        result = m_distance->Serialize(writer);
        if (result >= 0)
            result = m_angle->Serialize(writer);
        if (result >= 0)
            result = m_radius->Serialize(writer);
    }
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxCylinderPointGenerator::Unserialize(stoChunkReader& reader)
{
    // The old inputs go before anything is checked, so after a failed read they may be null.
    pfxReplaceOwned<pfxFloatGenerator>(m_radius, nullptr);
    pfxReplaceOwned<pfxFloatGenerator>(m_distance, nullptr);
    pfxReplaceOwned<pfxFloatGenerator>(m_angle, nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunkVersions(scope.GetTag(), scope.GetVersion(), kTag, 1, 2, kSource, "pfxCylinderPointGenerator",
                               __LINE__, __LINE__))
        return -1;
    // Read whole before any is kept: a short chunk changes no setting.
    float values[14];
    // Version 1 carries two more floats after the axes; they are read to get past them and then
    // dropped. The loop reads threes at 0, 3, 6 and 9, then for version 1 the pair at 12.
    const int count = scope.GetVersion() == 1 ? 14 : 12;
    for (int i = 0; i < count; i += i < 12 ? 3 : 2) {
        const int result = reader.ReadFloatArray(i < 12 ? 3 : 2, values + i);
        if (result < 0)
            return result;
    }
    m_point1 = matVector3(values[0], values[1], values[2]);
    m_point2 = matVector3(values[3], values[4], values[5]);
    m_axisU = matVector3(values[6], values[7], values[8]);
    m_axisW = matVector3(values[9], values[10], values[11]);
    // The stored axes stand; the inputs start from their own read state.
    int result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_distance);
    if (result >= 0)
        result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_angle);
    if (result >= 0)
        result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_radius);
    return result < 0 ? result : 0;
}

// Sets the vector whole rather than through SetComponent, so Reset runs once and not three times.
void pfxCylinderPointGenerator::SetPoint(matVector3& point, const matVector3& value, const char* x, const char* y,
                                         const char* z)
{
    point = value;
    PropertyChanged(x);
    PropertyChanged(y);
    PropertyChanged(z);
    Reset();
}

// component refers into m_point1 or m_point2, and vector names the property that holds it.
void pfxCylinderPointGenerator::SetComponent(float& component, float value, const char* vector)
{
    component = value;
    PropertyChanged(vector);
    Reset();
}

void pfxCylinderPointGenerator::SetPoint1(const matVector3& point)
{
    SetPoint(m_point1, point, "Point1X", "Point1Y", "Point1Z");
}

void pfxCylinderPointGenerator::SetPoint1X(float x)
{
    SetComponent(m_point1.x, x, "Point1");
}

void pfxCylinderPointGenerator::SetPoint1Y(float y)
{
    SetComponent(m_point1.y, y, "Point1");
}

void pfxCylinderPointGenerator::SetPoint1Z(float z)
{
    SetComponent(m_point1.z, z, "Point1");
}

// Takes an offset from Point1, not a position; moving Point1 alone therefore carries the whole
// axis along.
void pfxCylinderPointGenerator::SetPoint2(const matVector3& offset)
{
    SetPoint(m_point2, offset, "Point2X", "Point2Y", "Point2Z");
}

void pfxCylinderPointGenerator::SetPoint2X(float x)
{
    SetComponent(m_point2.x, x, "Point2");
}

void pfxCylinderPointGenerator::SetPoint2Y(float y)
{
    SetComponent(m_point2.y, y, "Point2");
}

void pfxCylinderPointGenerator::SetPoint2Z(float z)
{
    SetComponent(m_point2.z, z, "Point2");
}
