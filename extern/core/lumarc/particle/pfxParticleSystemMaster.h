#pragma once
// The particle-system asset: one unbound system, the prototype, read from
// the asset's 'PSYS' chunk. Systems bound to the asset clone its groups.
// Read on the main thread only: the groups' resets draw from the
// process-wide generator and reading makes device buffers.
#include "lumarc/assets/assBase.h"

class pfxParticleSystem;
class stoChunkReader;
class stoChunkWriter;

class pfxParticleSystemMaster : public assSerializedBase {
public:
    // An empty prototype.
    pfxParticleSystemMaster();
    ~pfxParticleSystemMaster() override;
    pfxParticleSystemMaster(const pfxParticleSystemMaster&) = delete;
    pfxParticleSystemMaster& operator=(const pfxParticleSystemMaster&) = delete;

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer);
    pfxParticleSystem* GetPrototype() const { return m_prototype; }

private:
    pfxParticleSystem* m_prototype;  // owned
};

template <>
struct assAssetTypeName<pfxParticleSystemMaster> {
    static const char* Get() { return "pfxParticleSystemMaster"; }
};
