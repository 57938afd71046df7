/*
 * Blends the colour of a group's particles towards one stored colour, and keeps that colour and
 * its rate in a chunk. Apply walks the group once per call and writes each result back into the
 * particle, so repeated calls close in on the target by a share of what is left. The per-channel
 * setters change one component and then announce it.
 */
#include "lumarc/particle/pfxTargetColor.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
const pfxOperatorChunk kChunk = {"particle/pfxTargetColor", "pfxTargetColor", pfxTargetColor::kTag, 1, 2, 2, true};
}

PRO_IMPLEMENT_CLASS(pfxTargetColor, "pfxParticleOperator", proCreate<pfxTargetColor>)
PFX_PROPERTY_ENABLED(pfxTargetColor)
PFX_PROPERTY_FLOAT(pfxTargetColor, Time, GetTime, SetTime)
PFX_PROPERTY_COLOR(pfxTargetColor, Color, GetColor, SetColor, SetColor)

void pfxTargetColor::SetColorR(float r)
{
    m_color.r = r;
    PropertyChanged("ColorRaw");
}

void pfxTargetColor::SetColorG(float g)
{
    m_color.g = g;
    PropertyChanged("ColorRaw");
}

void pfxTargetColor::SetColorB(float b)
{
    m_color.b = b;
    PropertyChanged("ColorRaw");
}

void pfxTargetColor::SetColorA(float a)
{
    m_color.a = a;
    PropertyChanged("ColorRaw");
}

pfxParticleOperator* pfxTargetColor::Clone()
{
    auto* clone = new (std::nothrow) pfxTargetColor(m_color, m_time);
    if (clone)
        clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxTargetColor::Apply(pfxParticleGroup* group, float dt)
{
    if (!m_enabled || !group)
        return;
    // A share of the remaining distance, not a speed: dt 0.1 with Time 2 gives 0.2, so a channel
    // at 1 heading for 0 goes to 0.8, then to 0.64.
    const float f = dt * m_time;
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        pfxParticle* p = group->CurrentParticle();
        // The cursor moves on before the blend; p still points at the particle taken above.
        group->NextParticle();
        matColorLerp(p->Color, m_color, f, p->Color);
    }
}

int pfxTargetColor::Serialize(stoChunkWriter& writer)
{
    pfxWriteOperatorHead(writer, kTag, 2, m_enabled);
    writer.WriteFloatArray(4, &m_color.r);
    const int result = writer.WriteFloat(&m_time);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxTargetColor::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    int result = pfxReadOperatorHead(reader, scope.Succeeded(), scope.GetTag(), scope.GetVersion(), *this, kChunk);
    if (result < 0)
        return result;
    // Filled with the present colour and copied back only when the read succeeds, so a failed
    // array read leaves m_color as it was.
    float color[4] = {m_color.r, m_color.g, m_color.b, m_color.a};
    if (reader.ReadFloatArray(4, color) >= 0)
        m_color = matColor(color[0], color[1], color[2], color[3]);
    result = reader.ReadFloat(&m_time);
    return result < 0 ? pfxShortRead(kChunk, result) : 0;
}
