/*
 * Stores a range of the day with two markers, and when fired adds a product for each target pair
 * that turns crossings of that range into markers. The product copies the range and markers from
 * the event and then works alone: each Update compares the weather's time with the range and the
 * remembered inside state. It holds a reference to the package it reports to, which Stop and the
 * removal of its body release.
 */
#include "client/mv/specialfx/sfxtimeofdayevent.h"

#include "client/mv/graphics/weathermanager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxtimeofdayevent";

// Binary reads are not stopped at the chunk's end.
bool ReadPastEnd(const stoChunkReader& reader) { return reader.GetMode() != stoChunkText && reader.GetBytesLeft() < 0; }

}  // namespace

int SfxTimeOfDayEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    if (scope.GetVersion() != kVersion) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing SfxTimeOfDayEvent");
        return -1;
    }
    uint8_t marker = 0;
    int result = reader.ReadByte(&marker);
    if (result >= 0)
        result = reader.ReadFloat(&fromTime);
    if (result >= 0)
        result = reader.ReadFloat(&toTime);
    if (result >= 0)
        result = reader.ReadByte(&enterMarker);
    if (result >= 0)
        result = reader.ReadByte(&leaveMarker);
    // Tested once after the last field, as an overrun by any earlier read still shows here.
    if (result >= 0 && ReadPastEnd(reader))
        result = -1;
    if (result < 0) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxTimeOfDayEvent");
        return result;
    }
    m_marker = marker;
    return 0;
}

int SfxTimeOfDayEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    int result = writer.WriteByte(&marker);
    if (result >= 0)
        result = writer.WriteFloat(&fromTime);
    if (result >= 0)
        result = writer.WriteFloat(&toTime);
    if (result >= 0)
        result = writer.WriteByte(&enterMarker);
    if (result >= 0)
        result = writer.WriteByte(&leaveMarker);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxTimeOfDayEvent::Trigger(SfxPackage* package)
{
    // Only the first body of each pair is used; the product follows it just to end when it is
    // removed.
    SfxPackage::TargetPairIterator it(0, 0);
    while (package->NextTargetPair(it))
        package->AddProduct(new SfxTimeOfDayProduct(*this, package, it.first.GetGfxBody()));
}

SfxTimeOfDayProduct::SfxTimeOfDayProduct(const SfxTimeOfDayEvent& event, SfxPackage* package, gfxBody* body)
    : m_fromTime(event.fromTime),
      m_toTime(event.toTime),
      m_enterMarker(event.enterMarker),
      m_leaveMarker(event.leaveMarker),
      m_package(package),
      m_body(body)
{
}

void SfxTimeOfDayProduct::Update(const SfxTime&)
{
    if (!m_alive)
        return;
    const BaseWeatherManager* weather = BaseWeatherManager::Get();
    // Without a package to tell or a running day the product ends for good; it does not wait for
    // the weather to come back.
    if (!m_package.IsValid() || !weather || weather->GetLengthOfDay() == 0) {
        m_alive = false;
        return;
    }
    const float t = weather->GetTimeOfDay();
    // With a range of 0.25 to 0.5, both 0.25 and 0.5 are inside and 0.51 is out. A range of 0.9 to
    // 0.1 holds for no time, so it sends no marker.
    const bool in = m_fromTime <= t && t <= m_toTime;
    // The package may end this product from its marker: hold it meanwhile.
    utlRefHandle<SfxPackage> package = m_package;
    // Markers go out only on a change. As m_inside begins false, a product made within the range
    // sends the enter marker on its first Update.
    if (m_inside && !in) {
        m_inside = false;
        package->OnMarker(m_leaveMarker);
    } else if (!m_inside && in) {
        // The state is set before the marker is sent and no member is touched afterwards, since
        // the package may end this product during the call.
        m_inside = true;
        package->OnMarker(m_enterMarker);
    }
}

void SfxTimeOfDayProduct::Stop(int32_t, int32_t)
{
    m_alive = false;
    // The package keeps its products while this product refers back to it, so letting go here
    // breaks the circle. No leave marker is sent, even when the time is inside the range.
    m_package.Release();
}

void SfxTimeOfDayProduct::OnBodyRemoved(gfxBodyBase* body)
{
    if (body && static_cast<gfxBodyBase*>(m_body.Get()) == body) {
        m_alive = false;
        m_package.Release();
    }
}

void SfxTimeOfDayProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    // Follows the body to its replacement, so that a later removal of the new body still ends the
    // product.
    if (oldBody && m_body.Get() == oldBody && newBody != oldBody)
        m_body = newBody;
}

}  // namespace Morvane
