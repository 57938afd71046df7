/*
 * Repeats a marker inside an effect package at random intervals. Trigger adds a product for each
 * target pair, up to a cap, and the product copies the event's settings. Its Update counts down in
 * seconds, sends the marker to the package and draws the next interval, until the lifetime runs
 * out, the product is stopped or its body is removed. A product whose package reference is gone
 * ends itself.
 */
#include "client/mv/specialfx/sfxtimerevent.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/util/log.h"

#include <cstdio>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxtimerevent";
constexpr uint64_t kSpecialFxLogChannel = 0x10;

}  // namespace

int SfxTimerEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    if (scope.GetVersion() != kVersion) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing SfxTimerEvent");
        return -1;
    }
    uint8_t marker = 0;
    // The fields come in the order Serialize writes them. The marker goes through a local, so
    // m_marker changes only when the whole chunk was read.
    if (reader.ReadByte(&marker) < 0 || reader.ReadFloat(&lifetime) < 0 || reader.ReadFloat(&minInterval) < 0 ||
        reader.ReadFloat(&maxInterval) < 0 || reader.ReadBool(&fireAtOnce) < 0 || reader.ReadByte(&fireMarker) < 0 ||
        SfxReadPastEnd(reader)) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxTimerEvent");
        return -1;
    }
    m_marker = marker;
    return 0;
}

int SfxTimerEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    int result = writer.WriteByte(&marker);
    if (result >= 0)
        result = writer.WriteFloat(&lifetime);
    if (result >= 0)
        result = writer.WriteFloat(&minInterval);
    if (result >= 0)
        result = writer.WriteFloat(&maxInterval);
    if (result >= 0)
        result = writer.WriteBool(&fireAtOnce);
    if (result >= 0)
        result = writer.WriteByte(&fireMarker);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxTimerEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(0, 0);
    while (package->NextTargetPair(it)) {
        // Counted afresh for each target pair. A timer that fires its own marker on one pair goes
        // 1, 2, 4 and so on, reaching 64 after six doublings.
        size_t mine = 0;
        for (const SfxProduct* product : package->GetProducts()) {
            const auto* timer = dynamic_cast<const SfxTimerProduct*>(product);
            if (timer && timer->IsAlive() && timer->GetEvent() == this)
                ++mine;
        }
        if (mine >= kMaxProductsPerPackage) {
            if (!m_capReported && ShouldLog(LEVEL_WARNING, kSpecialFxLogChannel)) {
                char text[160];
                std::snprintf(text, sizeof text, "Timer event on marker %u has %zu products in its package; no more",
                              unsigned(m_marker), mine);
                LogMessage(text, LEVEL_WARNING, kSource, __LINE__, "Morvane::SfxTimerEvent::Trigger");
            }
            m_capReported = true;
            continue;
        }
        package->AddProduct(new SfxTimerProduct(*this, package, it.first.GetGfxBody()));
    }
}

SfxTimerProduct::SfxTimerProduct(const SfxTimerEvent& event, SfxPackage* package, gfxBody* body)
    : m_event(&event),
      m_lifetime(event.lifetime),
      m_minInterval(event.minInterval),
      m_maxInterval(event.maxInterval),
      m_fireAtOnce(event.fireAtOnce),
      m_fireMarker(event.fireMarker),
      m_package(package),
      m_body(body)
{
    // With fireAtOnce the countdown stays 0, so the first Update sends the marker.
    if (!m_fireAtOnce)
        m_countdown = NextInterval();
}

float SfxTimerProduct::NextInterval() const
{
    const uint32_t r = g_MersenneTwister.Next();
    // Maps r linearly onto the range: between 0.5 and 1.5, r = 2^31 gives 1.0. Equal bounds give a
    // fixed interval.
    return m_minInterval + float(r) * (m_maxInterval - m_minInterval) * (1.0f / 4294967296.0f);
}

void SfxTimerProduct::Update(const SfxTime& time)
{
    if (!m_alive)
        return;
    if (!m_package.IsValid()) {
        m_alive = false;
        return;
    }
    const float seconds = float(time.delta_ms) * 0.001f;
    m_countdown -= seconds;
    // The local handle holds the package through OnMarker, in case that call leads to Stop, which
    // releases m_package.
    if (m_countdown <= 0.0f) {
        // The overshoot is dropped: at most one marker an update.
        utlRefHandle<SfxPackage> package = m_package;
        package->OnMarker(m_fireMarker);
        m_countdown = NextInterval();
    }
    // Tested after the marker, so the update that ends the product can still fire. A lifetime of 2
    // with steps of 500 ms ends on the fourth update.
    if (m_lifetime > 0.0f) {
        m_age += seconds;
        if (m_lifetime <= m_age)
            m_alive = false;
    }
}

void SfxTimerProduct::Stop(int32_t, int32_t)
{
    m_alive = false;
    m_package.Release();
}

void SfxTimerProduct::OnBodyRemoved(gfxBodyBase* body)
{
    // A null body is ignored, as it would otherwise match an empty m_body.
    if (body && static_cast<gfxBodyBase*>(m_body.Get()) == body) {
        m_alive = false;
        m_package.Release();
    }
}

void SfxTimerProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    if (oldBody && m_body.Get() == oldBody && newBody != oldBody)
        m_body = newBody;
}

}  // namespace Morvane
