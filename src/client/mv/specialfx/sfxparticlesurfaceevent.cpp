/*
 * Reads, writes and fires the event through the ParticleEvents functions with the Surface layout;
 * Fields and Take convert between the members and the record those functions work on.
 */
#include "client/mv/specialfx/sfxparticlesurfaceevent.h"

namespace Morvane {

ParticleEvents::Fields SfxParticleSurfaceEvent::Fields() const
{
    ParticleEvents::Fields fields;
    fields.marker = uint8_t(m_marker & 0xFF);
    fields.particle = particle;
    fields.targetMode = targetMode;
    return fields;
}

void SfxParticleSurfaceEvent::Take(const ParticleEvents::Fields& fields)
{
    m_marker = fields.marker;
    particle = fields.particle;
    targetMode = fields.targetMode;
}

int SfxParticleSurfaceEvent::Unserialize(stoChunkReader& reader)
{
    ParticleEvents::Fields fields;
    const int result =
        ParticleEvents::Read(reader, ParticleEvents::Layout::Surface, "SfxParticleSurfaceEvent", m_tag, fields);
    // Taken only on success, so a failed read leaves the marker, particle and target mode as they
    // were.
    if (result >= 0)
        Take(fields);
    return result;
}

int SfxParticleSurfaceEvent::Serialize(stoChunkWriter& writer) const
{
    // Fields cuts the marker to one byte before it is written.
    return ParticleEvents::Write(writer, ParticleEvents::Layout::Surface, m_tag, Fields());
}

void SfxParticleSurfaceEvent::Trigger(SfxPackage* package)
{
    ParticleEvents::Trigger(package, ParticleEvents::Layout::Surface, Fields());
}

} // namespace Morvane
