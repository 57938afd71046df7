#pragma once
// The accessory tracer event ('ACTR'): a trace swept by two hard points of
// the package's body, or of the mesh it holds (a swung blade), handed to
// the surface-trace manager; the product keeps the trace's id. A missing
// point or an empty texture silently makes nothing.
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assId.h"

namespace Morvane {

class SfxAccessoryTracerEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x41435452;  // 'ACTR'
    static constexpr uint32_t kVersion = 2;

    SfxAccessoryTracerEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override;
    void ReleaseCachedAssets() override;

    assId texture;
    int32_t accessoryCP = 0;
    int32_t cp1 = 28;  // VFX1
    int32_t cp2 = 29;  // VFX2
    int32_t lifetime = 1500;  // ms
    int32_t fadeTime = 400;   // ms
};

// Ends when the trace is gone; stopping or deleting it expires a trace
// still there at the manager's next update.
class SfxAccessoryTracerProduct : public SfxProduct {
public:
    explicit SfxAccessoryTracerProduct(int64_t traceId) : m_traceId(traceId) {}
    ~SfxAccessoryTracerProduct() override { EndTrace(); }

    const char* GetTypeName() const override { return "SfxAccessoryTracerProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase*) override {}
    void OnBodyReplaced(gfxBody*, gfxBody*) override {}

    int64_t GetTraceId() const { return m_traceId; }

private:
    void EndTrace();

    int64_t m_traceId;
};

}  // namespace Morvane
