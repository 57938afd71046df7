/*
 * Owns the prototype from construction to destruction and passes reading and writing straight to
 * it, returning its result code unchanged, so the asset adds no data of its own.
 */
#include "lumarc/particle/pfxParticleSystemMaster.h"

#include "lumarc/particle/pfxParticleSystem.h"

pfxParticleSystemMaster::pfxParticleSystemMaster() : assSerializedBase(false), m_prototype(new pfxParticleSystem) {}

pfxParticleSystemMaster::~pfxParticleSystemMaster()
{
    delete m_prototype;
}

int pfxParticleSystemMaster::Unserialize(stoChunkReader& reader)
{
    return m_prototype->Unserialize(reader);
}

int pfxParticleSystemMaster::Serialize(stoChunkWriter& writer)
{
    return m_prototype->Serialize(writer);
}
