#pragma once
// The particle events start particle systems of the particle-system manager
// where their kind says, one per target pair, each watched by a particle
// product that holds only the system's id:
//   'PFXA' attached to a hard point (or the origin) of the source body,
//   'PFXS' on the ground under it, 'PFXP' left at its place, 'PFXT' left at
//   a source point facing a target point, and the older 'PFX ' (this file)
//   doing the first, second or fourth by its orientation. 'PFX ' is read
//   but always written as the chunk of the kind its orientation selects.
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assId.h"

#include <cstdint>

class gfxBody;
class gfxBodyBase;

namespace Morvane {

// Lives as long as its system: a stop with a fade lets the particles die
// out, one without destroys the system; follows the body it hangs on.
class SfxParticleProduct : public SfxProduct {
public:
    // id 0: nothing was made, and the product ends at its first update.
    // host: the body the system hangs on, or null for a host of its own.
    SfxParticleProduct(int particleId, gfxBody* host) : m_particleId(particleId), m_host(host) {}
    // Destroys a system still held.
    ~SfxParticleProduct() override;

    const char* GetTypeName() const override { return "SfxParticleProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    int GetParticleId() const { return m_particleId; }
    gfxBody* GetHost() const { return m_host; }

private:
    void DestroySystem();

    int m_particleId;
    gfxBody* m_host;  // compared only, never followed
};

// What the five kinds share: their chunk's fields and where a system goes.
namespace ParticleEvents {

enum class Layout { Attach, Surface, Position, Towards, General };

struct Fields {
    uint8_t marker = 0;
    assId particle;
    uint8_t targetMode = 0;
    uint8_t sourceCP = 0;     // 0: the body's origin
    uint8_t accessoryCP = 0;  // not 0: the mesh mounted there
    uint8_t targetCP = 38;    // Damage1
    uint8_t orientation = 0;
};

// Version 1 only, else "Invalid chunk version unserializing <className>".
int Read(stoChunkReader& reader, Layout layout, const char* className, uint32_t& tag, Fields& fields);
int Write(stoChunkWriter& writer, Layout layout, uint32_t tag, const Fields& fields);
// A system and a product for each target pair of the package.
void Trigger(SfxPackage* package, Layout layout, const Fields& fields);
void CacheAssets(const assId& particle);
void ReleaseCachedAssets(const assId& particle);

} // namespace ParticleEvents

// The body the four fixed-orientation kinds share: the chunk read and
// written in the kind's layout, the trigger and the asset cache, each
// through the kind's own fields.
template <ParticleEvents::Layout kLayout>
class SfxParticleEventKind : public SfxEvent {
public:
    int Unserialize(stoChunkReader& reader) override
    {
        ParticleEvents::Fields fields;
        const int result = ParticleEvents::Read(reader, kLayout, ClassName(), m_tag, fields);
        if (result >= 0)
            Take(fields);
        return result;
    }
    int Serialize(stoChunkWriter& writer) const override
    {
        return ParticleEvents::Write(writer, kLayout, m_tag, Fields());
    }
    void Trigger(SfxPackage* package) override { ParticleEvents::Trigger(package, kLayout, Fields()); }
    void CacheAssets() override { ParticleEvents::CacheAssets(particle); }
    void ReleaseCachedAssets() override { ParticleEvents::ReleaseCachedAssets(particle); }

    assId particle;  // empty: the event does nothing

protected:
    explicit SfxParticleEventKind(uint32_t tag) : SfxEvent(tag) {}
    // The name a version error reports.
    virtual const char* ClassName() const = 0;
    virtual ParticleEvents::Fields Fields() const = 0;
    virtual void Take(const ParticleEvents::Fields& fields) = 0;
};

class SfxParticleEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x50465820;  // 'PFX '
    static constexpr uint32_t kVersion = 1;
    enum Orientation : uint8_t { Attach = 0, Surface = 1, Towards = 2 };

    SfxParticleEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    // As 'PFXA', 'PFXS' or 'PFXT' by the orientation; -1 (reported) for any
    // other.
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override { ParticleEvents::CacheAssets(particle); }
    void ReleaseCachedAssets() override { ParticleEvents::ReleaseCachedAssets(particle); }

    assId particle;
    uint8_t targetMode = 0;
    uint8_t sourceCP = 0;
    uint8_t accessoryCP = 0;
    uint8_t targetCP = 38;
    uint8_t orientation = Attach;
};

} // namespace Morvane
