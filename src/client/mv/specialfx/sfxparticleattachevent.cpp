#include "client/mv/specialfx/sfxparticleattachevent.h"

namespace Morvane {

ParticleEvents::Fields SfxParticleAttachEvent::Fields() const
{
    ParticleEvents::Fields fields;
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

int SfxParticleAttachEvent::Unserialize(stoChunkReader& reader)
{
    ParticleEvents::Fields fields;
    const int result =
        ParticleEvents::Read(reader, ParticleEvents::Layout::Attach, "SfxParticleAttachEvent", m_tag, fields);
    if (result >= 0)
        Take(fields);
    return result;
}

int SfxParticleAttachEvent::Serialize(stoChunkWriter& writer) const
{
    return ParticleEvents::Write(writer, ParticleEvents::Layout::Attach, m_tag, Fields());
}

void SfxParticleAttachEvent::Trigger(SfxPackage* package)
{
    ParticleEvents::Trigger(package, ParticleEvents::Layout::Attach, Fields());
}

} // namespace Morvane
