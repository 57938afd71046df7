/*
 * Converts between the event's members and the ParticleEvents::Fields record, here with three hard
 * point bytes as well. Both methods must cover the same members, or a value would be lost in one
 * direction.
 */
#include "client/mv/specialfx/sfxparticletowardsevent.h"

namespace Morvane {

ParticleEvents::Fields SfxParticleTowardsEvent::Fields() const
{
    ParticleEvents::Fields fields;
    fields.marker = uint8_t(m_marker & 0xFF);
    fields.particle = particle;
    fields.targetMode = targetMode;
    fields.sourceCP = sourceCP;
    fields.accessoryCP = accessoryCP;
    fields.targetCP = targetCP;
    return fields;
}

void SfxParticleTowardsEvent::Take(const ParticleEvents::Fields& fields)
{
    m_marker = fields.marker;
    particle = fields.particle;
    targetMode = fields.targetMode;
    sourceCP = fields.sourceCP;
    accessoryCP = fields.accessoryCP;
    targetCP = fields.targetCP;
}

} // namespace Morvane
