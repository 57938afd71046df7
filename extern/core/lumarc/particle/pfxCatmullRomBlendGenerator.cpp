/*
 * Moves a point smoothly through positions drawn from an owned point generator. Reset draws a step
 * count and four control points; each Generate call returns one point between the middle two and
 * advances a step. When the steps are used up, the control points shift by one and a single new
 * one is drawn. The old end is then the new start, so the path has no jump.
 */
#include "lumarc/particle/pfxCatmullRomBlendGenerator.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxGeneratorCount.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

// Setting an input through its property also resets the generator; the plain setters do not, and
// leave the period and points already drawn in use.
PRO_IMPLEMENT_CLASS(pfxCatmullRomBlendGenerator, "pfxPointGenerator", proCreate<pfxCatmullRomBlendGenerator>)
PFX_PROPERTY_OWNED(pfxCatmullRomBlendGenerator, CountGenerator, pfxFloatGenerator,
                   o->GetCountGenerator(), (o->SetCountGenerator(t), o->Reset()))
PFX_PROPERTY_OWNED(pfxCatmullRomBlendGenerator, PointGenerator, pfxPointGenerator,
                   o->GetPointGenerator(), (o->SetPointGenerator(t), o->Reset()))

namespace {
const matVector3 kZero(0.0f, 0.0f, 0.0f);
}

pfxCatmullRomBlendGenerator::pfxCatmullRomBlendGenerator()
    : pfxCatmullRomBlendGenerator(new pfxConstPointGenerator(kZero), new pfxConstFloatGenerator(1.0f))
{
}

pfxCatmullRomBlendGenerator::pfxCatmullRomBlendGenerator(pfxPointGenerator* points, pfxFloatGenerator* count)
    : m_count(count), m_control{kZero, kZero, kZero, kZero}, m_points(points)
{
    // Draws from both inputs during construction, so Generate can be called at once.
    Reset();
}

pfxCatmullRomBlendGenerator::~pfxCatmullRomBlendGenerator()
{
    delete m_count;
    delete m_points;
}

void pfxCatmullRomBlendGenerator::Reset()
{
    if (m_count) {
        m_count->Reset();
        m_period = pfxCountFromFloat(m_count->Generate(0.0f));
    } else {
        m_period = 1;
    }
    if (m_points)
        m_points->Reset();
    // Filled from index 0 up, so the first draw becomes the point before the segment.
    for (matVector3& p : m_control)
        p = m_points ? m_points->Generate(0.0f) : kZero;
    m_step = 0;
}

pfxPointGenerator* pfxCatmullRomBlendGenerator::Clone()
{
    pfxFloatGenerator* count;
    pfxPointGenerator* points;
    // The two locals are unset until the helper succeeds, and are used only then. The clone's
    // constructor draws new control points, so it starts a curve of its own instead of continuing
    // from the current step.
    return pfxCloneCounted(m_count, m_points, count, points) ? new pfxCatmullRomBlendGenerator(points, count) : nullptr;
}

matVector3 pfxCatmullRomBlendGenerator::CurvePoint(const matVector3& p0, const matVector3& p1, const matVector3& p2,
                                                   const matVector3& p3, float s)
{
    const float s2 = s * s;
    const float s3 = s2 * s;
    const float w0 = -s3 + 2.0f * s2 - s;
    const float w1 = 3.0f * s3 - 5.0f * s2 + 2.0f;
    const float w2 = -3.0f * s3 + 4.0f * s2 + s;
    const float w3 = s3 - s2;
    // The weights add up to 2 for any s, hence the half. At s = 0.5 they are -0.125, 1.125, 1.125
    // and -0.125.
    return (p0 * w0 + p1 * w1 + p2 * w2 + p3 * w3) * 0.5f;
}

matVector3 pfxCatmullRomBlendGenerator::Generate(float t)
{
    // With a period of 4 the calls use s = 0, 0.25, 0.5 and 0.75. The fifth shifts the points and
    // starts at 0 again, so s = 1 is never used.
    if (m_step >= m_period) {
        // Unlike Reset, a new segment takes its count at the call's time.
        m_period = m_count ? pfxCountFromFloat(m_count->Generate(t)) : 1;
        m_control[0] = m_control[1];
        m_control[1] = m_control[2];
        m_control[2] = m_control[3];
        m_step = 0;
        m_control[3] = m_points ? m_points->Generate(t) : kZero;
    }
    // A period below 1 has no steps: the segment's start, then a new one.
    const float s = m_period > 0 ? float(m_step) / float(m_period) : 0.0f;
    ++m_step;
    return CurvePoint(m_control[0], m_control[1], m_control[2], m_control[3], s);
}

int pfxCatmullRomBlendGenerator::Serialize(stoChunkWriter& writer)
{
    // Begun first: with an input missing the chunk stays empty.
    writer.BeginChunk(kTag, 2);
    const int result = m_count && m_points ? pfxWriteCounted(writer, *m_count, *m_points) : -1;
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxCatmullRomBlendGenerator::Unserialize(stoChunkReader& reader)
{
    pfxReplaceOwned<pfxFloatGenerator>(m_count, nullptr);
    pfxReplaceOwned<pfxPointGenerator>(m_points, nullptr);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxCheckChunkVersions(scope.GetTag(), scope.GetVersion(), kTag, 1, 2, "particle/pfxCatmullRomBlendGenerator",
                               "pfxCatmullRomBlendGenerator", 158, 162))
        return -1;
    const int result = pfxReadCounted(reader, scope.GetVersion(), m_count, m_points);
    if (result < 0)
        return result;
    // The period and control points still come from the old inputs until this call.
    Reset();
    return 0;
}
