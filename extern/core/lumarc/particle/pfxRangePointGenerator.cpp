/*
 * Produces a point on a line, stored as a start point and a direction and placed by a factor from
 * the owned float generator. At factor 0 the result is the start, at 1 the start plus the whole
 * direction, and other factors reach beyond the two ends. Moving the point therefore shifts the
 * whole line. The setters keep the vector properties and their component properties in step by
 * announcing each other's names.
 */
#include "lumarc/particle/pfxRangePointGenerator.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

PRO_IMPLEMENT_CLASS(pfxRangePointGenerator, "pfxPointGenerator", proCreate<pfxRangePointGenerator>)
PFX_PROPERTY_OWNED(pfxRangePointGenerator, FloatGenerator, pfxFloatGenerator,
                   o->GetFloatGenerator(), o->SetFloatGenerator(t))
PFX_PROPERTY_VECTOR(pfxRangePointGenerator, Point, GetPoint, SetPoint)
PFX_PROPERTY_VECTOR(pfxRangePointGenerator, Direction, GetDirection, SetDirection)

pfxRangePointGenerator::pfxRangePointGenerator()
    : m_point(0.0f, 0.0f, 0.0f), m_direction(0.0f, 0.0f, 0.0f), m_floatGenerator(new pfxConstFloatGenerator(1.0f))
{
}

// Takes the two ends but keeps only their difference: start (1, 2, 3) and end (4, 2, 1) give the
// direction (3, 0, -2). The generator is taken over and may be null.
pfxRangePointGenerator::pfxRangePointGenerator(const matVector3& start, const matVector3& end,
                                               pfxFloatGenerator* generator)
    : m_point(start), m_direction(end.x - start.x, end.y - start.y, end.z - start.z), m_floatGenerator(generator)
{
}

void pfxRangePointGenerator::Reset()
{
    if (m_floatGenerator)
        m_floatGenerator->Reset();
}

pfxPointGenerator* pfxRangePointGenerator::Clone()
{
    pfxFloatGenerator* generator = m_floatGenerator ? m_floatGenerator->Clone() : nullptr;
    if (!generator)
        return nullptr;
    // The end is needed only because the constructor asks for one. Rounding can lose the
    // direction: with a point x of 100000000 and a direction x of 1, the float sum is 100000000
    // again and the constructor would derive 0.
    const matVector3 end(m_point.x + m_direction.x, m_point.y + m_direction.y, m_point.z + m_direction.z);
    auto* clone = new pfxRangePointGenerator(m_point, end, generator);
    // Start plus direction minus start can differ from the direction in the
    // last bit; the clone keeps the exact one.
    clone->m_direction = m_direction;
    return clone;
}

matVector3 pfxRangePointGenerator::Generate(float t)
{
    // Without a generator the factor is 1, so the result is the far end of the line.
    const float f = m_floatGenerator ? m_floatGenerator->Generate(t) : 1.0f;
    return matVector3(m_point.x + f * m_direction.x, m_point.y + f * m_direction.y, m_point.z + f * m_direction.z);
}

int pfxRangePointGenerator::Serialize(stoChunkWriter& writer)
{
    if (!m_floatGenerator)
        return -1;
    writer.BeginChunk(kTag, 1);
    int result = m_floatGenerator->Serialize(writer);
    // The direction is written, not the end point, and Unserialize reads it back as such. Each
    // array is three floats starting at x, so x, y and z must lie next to each other.
    if (result >= 0) {
        writer.WriteFloatArray(3, &m_point.x);
        writer.WriteFloatArray(3, &m_direction.x);
    }
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxRangePointGenerator::Unserialize(stoChunkReader& reader)
{
    pfxReplaceOwned<pfxFloatGenerator>(m_floatGenerator, nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), kTag, 1, "particle/pfxRangePointGenerator",
                       "pfxRangePointGenerator", 119, 137))
        return -1;
    const int result = pfxTaggedFactory<pfxFloatGenerator>::Create(reader, m_floatGenerator);
    if (result < 0)
        return result;
    // Point and direction are stored only once both have been read, so a short read cannot leave a
    // new point with an old direction.
    float values[6];
    if (reader.ReadFloatArray(3, values) < 0 || reader.ReadFloatArray(3, values + 3) < 0)
        return -1;
    m_point = matVector3(values[0], values[1], values[2]);
    m_direction = matVector3(values[3], values[4], values[5]);
    return 0;
}

// The component setters announce the whole vector. The name must match the one PFX_PROPERTY_VECTOR
// declares.
void pfxRangePointGenerator::SetPointX(float x)
{
    m_point.x = x;
    PropertyChanged("Point");
}

void pfxRangePointGenerator::SetPointY(float y)
{
    m_point.y = y;
    PropertyChanged("Point");
}

void pfxRangePointGenerator::SetPointZ(float z)
{
    m_point.z = z;
    PropertyChanged("Point");
}

// The whole vector changes three component properties, so each is announced, even if its value
// stayed the same.
void pfxRangePointGenerator::SetPoint(const matVector3& point)
{
    m_point = point;
    PropertyChanged("PointX");
    PropertyChanged("PointY");
    PropertyChanged("PointZ");
}

void pfxRangePointGenerator::SetDirectionX(float x)
{
    m_direction.x = x;
    PropertyChanged("Direction");
}

void pfxRangePointGenerator::SetDirectionY(float y)
{
    m_direction.y = y;
    PropertyChanged("Direction");
}

void pfxRangePointGenerator::SetDirectionZ(float z)
{
    m_direction.z = z;
    PropertyChanged("Direction");
}

void pfxRangePointGenerator::SetDirection(const matVector3& direction)
{
    m_direction = direction;
    PropertyChanged("DirectionX");
    PropertyChanged("DirectionY");
    PropertyChanged("DirectionZ");
}
