#pragma once
// The time-of-day event ('TODE'): its product watches the weather's time of
// day and sends one marker to its own package when the time enters a range
// of the day (both ends inside; a range does not wrap over midnight) and
// another when it leaves it, so that the package's events of those markers
// start and stop with the day. It changes nothing itself. A day of no
// length, or no weather, ends it. Main thread only.
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/graphics/gfxBody.h"

namespace Morvane {

class SfxTimeOfDayEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x544F4445;  // 'TODE'
    static constexpr uint32_t kVersion = 1;

    SfxTimeOfDayEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    float fromTime = 0.0f;  // fractions of the day
    float toTime = 0.0f;
    uint8_t enterMarker = 53;  // Timer1
    uint8_t leaveMarker = 53;
};

class SfxTimeOfDayProduct : public SfxProduct {
public:
    SfxTimeOfDayProduct(const SfxTimeOfDayEvent& event, SfxPackage* package, gfxBody* body);

    const char* GetTypeName() const override { return "SfxTimeOfDayProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    bool IsInside() const { return m_inside; }
    gfxBody* GetBody() const { return m_body.Get(); }

private:
    bool m_inside = false;
    float m_fromTime, m_toTime;
    uint8_t m_enterMarker, m_leaveMarker;
    utlRefHandle<SfxPackage> m_package;
    gfxBodySafePtr m_body;
};

}  // namespace Morvane
