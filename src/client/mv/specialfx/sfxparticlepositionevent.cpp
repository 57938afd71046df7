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

int SfxParticlePositionEvent::Unserialize(stoChunkReader& reader)
{
    ParticleEvents::Fields fields;
    const int result =
        ParticleEvents::Read(reader, ParticleEvents::Layout::Position, "SfxParticlePositionEvent", m_tag, fields);
    if (result >= 0)
        Take(fields);
    return result;
}

int SfxParticlePositionEvent::Serialize(stoChunkWriter& writer) const
{
    return ParticleEvents::Write(writer, ParticleEvents::Layout::Position, m_tag, Fields());
}

void SfxParticlePositionEvent::Trigger(SfxPackage* package)
{
    ParticleEvents::Trigger(package, ParticleEvents::Layout::Position, Fields());
}

} // namespace Morvane
