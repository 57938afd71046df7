/*
 * Copies the attach event's members to and from the shared field record that the common chunk and
 * trigger code works on.
 */
#include "client/mv/specialfx/sfxparticleattachevent.h"

namespace Morvane {

ParticleEvents::Fields SfxParticleAttachEvent::Fields() const
{
    ParticleEvents::Fields fields;
    // The chunk stores one byte, so higher bits are lost: 0x10F becomes 0x0F.
    fields.marker = uint8_t(m_marker & 0xFF);
    fields.particle = particle;
    fields.targetMode = targetMode;
    fields.sourceCP = sourceCP;
    fields.accessoryCP = accessoryCP;
    return fields;
}

void SfxParticleAttachEvent::Take(const ParticleEvents::Fields& fields)
{
    m_marker = fields.marker;
    particle = fields.particle;
    targetMode = fields.targetMode;
    sourceCP = fields.sourceCP;
    accessoryCP = fields.accessoryCP;
}

} // namespace Morvane
