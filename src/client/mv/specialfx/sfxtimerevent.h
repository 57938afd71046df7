#pragma once
// The timer event ('TIME'): its product sends a marker to its own package
// again and again at random intervals, so the events of that marker fire
// repeatedly.
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/graphics/gfxBody.h"

namespace Morvane {

class SfxTimerEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x54494D45;  // 'TIME'
    static constexpr uint32_t kVersion = 1;
    // Timer products of one event in one package: a timer that fires its own
    // marker would otherwise double them each period.
    static constexpr size_t kMaxProductsPerPackage = 64;

    SfxTimerEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}

    float lifetime = 0.0f;     // seconds; 0 or less: until stopped
    float minInterval = 0.5f;  // seconds
    float maxInterval = 0.5f;
    bool fireAtOnce = true;
    uint8_t fireMarker = 53;   // Timer1

private:
    bool m_capReported = false;
};

class SfxTimerProduct : public SfxProduct {
public:
    SfxTimerProduct(const SfxTimerEvent& event, SfxPackage* package, gfxBody* body);

    const char* GetTypeName() const override { return "SfxTimerProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase* body) override;
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody) override;

    const SfxTimerEvent* GetEvent() const { return m_event; }
    float GetCountdown() const { return m_countdown; }
    float GetAge() const { return m_age; }

private:
    float NextInterval() const;

    const SfxTimerEvent* m_event;
    float m_age = 0.0f;
    float m_countdown = 0.0f;
    float m_lifetime, m_minInterval, m_maxInterval;
    bool m_fireAtOnce;
    uint8_t m_fireMarker;
    utlRefHandle<SfxPackage> m_package;
    gfxBodySafePtr m_body;
};

}  // namespace Morvane
