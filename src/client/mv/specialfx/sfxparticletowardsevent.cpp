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

int SfxParticleTowardsEvent::Unserialize(stoChunkReader& reader)
{
    ParticleEvents::Fields fields;
    const int result =
        ParticleEvents::Read(reader, ParticleEvents::Layout::Towards, "SfxParticleTowardsEvent", m_tag, fields);
    if (result >= 0)
        Take(fields);
    return result;
}

int SfxParticleTowardsEvent::Serialize(stoChunkWriter& writer) const
{
    return ParticleEvents::Write(writer, ParticleEvents::Layout::Towards, m_tag, Fields());
}

void SfxParticleTowardsEvent::Trigger(SfxPackage* package)
{
    ParticleEvents::Trigger(package, ParticleEvents::Layout::Towards, Fields());
}

} // namespace Morvane
