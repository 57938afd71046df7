/*
 * Converts between the event's members and the ParticleEvents::Fields record; the marker goes out
 * as its low 8 bits, so 300 would leave as 44.
 */
#include "client/mv/specialfx/sfxparticlepositionevent.h"

namespace Morvane {

ParticleEvents::Fields SfxParticlePositionEvent::Fields() const
{
    ParticleEvents::Fields fields;
    fields.marker = uint8_t(m_marker & 0xFF);
    fields.particle = particle;
    fields.targetMode = targetMode;
    return fields;
}

void SfxParticlePositionEvent::Take(const ParticleEvents::Fields& fields)
{
    m_marker = fields.marker;
    particle = fields.particle;
    targetMode = fields.targetMode;
}

} // namespace Morvane
