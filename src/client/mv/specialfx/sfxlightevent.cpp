/*
 * Reads and writes light events, creates their lights when triggered, and runs those lights frame
 * by frame. Trigger sets the properties that stay fixed, then hands the light and its property
 * binder to a product. The product keeps a pointer to the event, not a copy, and evaluates the
 * event's tracks on clocks of its own, so the event must outlive it. Update advances the clocks
 * and ApplyTracks pushes the resulting values into the binder. Stopping, losing a body and
 * destruction all end in EndLight; OnDestroy covers the case where the light goes first.
 */
#include "client/mv/specialfx/sfxlightevent.h"

#include "client/mv/graphics/lightkindsupport.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/game/connectionpointutil.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxlightevent";
constexpr uint32_t kSpotTag = 0x4C495350;   // 'LISP'
constexpr uint32_t kPointTag = 0x4C495054;  // 'LIPT'

// The default key of each track and its spare value, in chunk order.
constexpr float kDefaultKeys[SfxLightEvent::kTrackCount] = {1.0f, 1.0f, 1.0f, 1.0f, 10.0f, 0.7f, 1.0f, 1.0f, 1.0f};
constexpr float kDefaultSpares[SfxLightEvent::kTrackCount] = {1.0f,  1.0f, 1.0f,  1.0f, 50.0f,
                                                              1.0f, 10.0f, 150.0f, 150.0f};

}  // namespace

// Gives each track a single key at time 0, so a new event has a steady value to evaluate in all
// nine. Unserialize replaces these keys for the tracks a chunk contains; the others keep them.
SfxLightEvent::SfxLightEvent() : SfxEvent(kTag)
{
    for (size_t i = 0; i < kTrackCount; ++i) {
        tracks[i].keys.AddKey(0.0f, kDefaultKeys[i]);
        tracks[i].spareValue = kDefaultSpares[i];
    }
}

uint32_t SfxLightEvent::GetLightTag() const { return lightKind == 1 ? kSpotTag : kPointTag; }

float SfxLightEvent::Evaluate(size_t track, uint32_t clock_ms) const
{
    // Key times are in seconds while clocks count milliseconds: a clock of 1500 looks up 1.5.
    return tracks[track].keys.Evaluate(float(clock_ms) * 0.001f);
}

// Accepts versions 1 to 4 and converts older layouts to the current members as it reads. Fields go
// straight into the event, so a failed read leaves it partly changed, and the caller should
// discard it.
int SfxLightEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxLightEvent. Unknown version '%d'", int(version));
        return -1;
    }
    uint8_t marker = 0;
    int result = reader.ReadByte(&marker);
    // Once a read has failed, the later steps are skipped, so the first error code is the one
    // returned.
    const auto read = [&](auto&& step) {
        if (result >= 0)
            result = step();
    };
    read([&] { return reader.ReadByte(&location); });
    read([&] { return reader.ReadByte(&attachPoint); });
    read([&] { return reader.ReadByte(&hardpoint); });
    read([&] { return reader.ReadUint32(&lifetime); });
    read([&] { return reader.ReadFloat(&priority); });
    read([&] { return reader.ReadBool(&castsShadows); });
    read([&] { return reader.ReadUint32(&shadowQuality); });
    read([&] { return reader.ReadFloat(&shadowBiasPercent); });
    for (float* v : {&position.x, &position.y, &position.z, &offset.x, &offset.y, &offset.z})
        read([&] { return reader.ReadFloat(v); });
    if (version >= 4) {
        read([&] { return globeMapFile.Unserialize(reader); });
    } else {
        // Before version 4 the globe map was stored as a plain string, which is turned into an
        // asset id here.
        std::string name;
        read([&] { return reader.ReadString(name); });
        if (result >= 0)
            globeMapFile = assId(name);
    }
    if (version >= 3) {
        read([&] { return reader.ReadFloat(&pitch); });
        read([&] { return reader.ReadFloat(&yaw); });
        read([&] { return reader.ReadFloat(&roll); });
    } else {
        // Before version 3 the orientation was a quaternion in x, y, z, w order. It is converted
        // to degrees so that Trigger and Serialize deal with angles alone.
        matQuaternion q(matQuaternion::Identity);
        for (float* v : {&q.x, &q.y, &q.z, &q.w})
            read([&] { return reader.ReadFloat(v); });
        if (result >= 0) {
            const matVector3 degrees = QuaternionToDegrees(q);
            pitch = degrees.x;
            yaw = degrees.y;
            roll = degrees.z;
        }
    }
    // Version 1 stops after Intensity, the seventh track. Penumbra and Cone then keep the
    // constructor's keys, 1.0 each.
    const size_t count = version == 1 ? 7 : kTrackCount;
    for (size_t i = 0; i < count && result >= 0; ++i) {
        Track& track = tracks[i];
        uint32_t keys = 0;
        read([&] { return reader.ReadBool(&track.loop); });
        read([&] { return reader.ReadFloat(&track.spareValue); });
        read([&] { return reader.ReadUint32(&keys); });
        if (result < 0)
            break;
        // The keys from the constructor must go first, or the file's keys would be added to them.
        // A count of 0 leaves the track without keys.
        track.keys.ClearKeys();
        // The count comes from the file: the keys end where the reads do.
        for (uint32_t k = 0; k < keys && result >= 0; ++k) {
            float time = 0.0f, value = 0.0f;
            read([&] { return reader.ReadFloat(&time); });
            read([&] { return reader.ReadFloat(&value); });
            if (result >= 0)
                track.keys.AddKey(time, value);
        }
    }
    // Version 1 has no kind byte, so a newly made event keeps 0 and becomes a point light.
    if (version >= 2)
        read([&] { return reader.ReadByte(&lightKind); });
    // Reads can succeed by running into the data after a chunk that is too short, so the position
    // is tested once everything has been read.
    if (result >= 0 && SfxReadPastEnd(reader))
        result = -1;
    if (result < 0)
        return result;
    m_marker = marker;
    return 0;
}

// Writes the version 4 layout whatever version was read, so an event from an older file comes out
// with angles, an asset id and nine tracks. The order must match Unserialize step by step.
int SfxLightEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    // The marker takes one byte in the file, so just its low eight bits survive: 0x0102 is written
    // as 2.
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    int result = writer.WriteByte(&marker);
    const auto write = [&](auto&& step) {
        if (result >= 0)
            result = step();
    };
    write([&] { return writer.WriteByte(&location); });
    write([&] { return writer.WriteByte(&attachPoint); });
    write([&] { return writer.WriteByte(&hardpoint); });
    write([&] { return writer.WriteUint32(&lifetime); });
    write([&] { return writer.WriteFloat(&priority); });
    write([&] { return writer.WriteBool(&castsShadows); });
    write([&] { return writer.WriteUint32(&shadowQuality); });
    write([&] { return writer.WriteFloat(&shadowBiasPercent); });
    for (const float* v : {&position.x, &position.y, &position.z, &offset.x, &offset.y, &offset.z})
        write([&] { return writer.WriteFloat(v); });
    write([&] { return globeMapFile.Serialize(writer); });
    write([&] { return writer.WriteFloat(&pitch); });
    write([&] { return writer.WriteFloat(&yaw); });
    write([&] { return writer.WriteFloat(&roll); });
    for (const Track& track : tracks) {
        // The count goes ahead of the keys because the reader uses it to know how many pairs
        // follow.
        const uint32_t keys = uint32_t(track.keys.GetKeys().size());
        write([&] { return writer.WriteBool(&track.loop); });
        write([&] { return writer.WriteFloat(&track.spareValue); });
        write([&] { return writer.WriteUint32(&keys); });
        for (const ModifierTrack::Key& key : track.keys.GetKeys()) {
            write([&] { return writer.WriteFloat(&key.time); });
            write([&] { return writer.WriteFloat(&key.weight); });
        }
    }
    write([&] { return writer.WriteByte(&lightKind); });
    // Reached after a failed write too, so the chunk opened above is closed on both paths.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxLightEvent::ReleaseCachedAssets()
{
    if (assManager* assets = assManager::GetInstance())
        assets->UnloadAsset(globeMapFile);
}

// Makes one light and one product for each target pair whose first body has a gfxBody. A target
// that fails is passed over and the remaining ones are still tried.
void SfxLightEvent::Trigger(SfxPackage* package)
{
    WorldSceneManager* scene = package->GetScene();
    LightMaster* master = scene ? scene->GetLightMaster() : nullptr;
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        gfxBody* target = it.first.GetGfxBody();
        if (!target)
            continue;
        Light* light = CreateLight(master, GetLightTag());
        LightProperties* properties = light ? CreateLightProperties(light) : nullptr;
        // A light without a bound binder could not be given its properties, so whatever was made
        // for this target is given back before moving on.
        if (!properties || !properties->IsBound()) {
            DeleteLightProperties(properties);
            DestroyLight(master, light);
            continue;
        }
        // These values hold for the light's whole life and are set once here. Colour, range,
        // falloff, intensity and cone angles come from the tracks and are left to ApplyTracks.
        properties->SetProperty("Priority", priority);
        properties->SetProperty("CastsShadows", castsShadows);
        properties->SetProperty("ShadowQuality", shadowQuality);
        properties->SetProperty("ShadowBiasPercent", shadowBiasPercent);
        properties->SetProperty("Position", position);
        properties->SetProperty("Offset", offset);
        properties->SetProperty("GlobeMapFile",
                                globeMapFile.GetPolicy() == assPolicyString ? globeMapFile.GetNameText() : "");
        matQuaternion orientation;
        // The factor is pi / 180, so 90 degrees becomes about 1.5708 radians. FromYPR takes yaw
        // first, although the event stores pitch first.
        orientation.FromYPR(yaw * 0.017453292f, pitch * 0.017453292f, roll * 0.017453292f);
        properties->SetProperty("LocalOrientation", orientation);
        properties->SetProperty("Enabled", true);
        properties->SetProperty("IsStatic", false);
        package->AddProduct(new SfxLightProduct(package, scene, target, light, properties, *this));
    }
}

// ---- product

SfxLightProduct::SfxLightProduct(SfxPackage* package, WorldSceneManager* scene, gfxBody* target, Light* light,
                                 LightProperties* properties, const SfxLightEvent& event)
    : m_scene(scene), m_target(target), m_light(light), m_properties(properties), m_event(&event)
{
    // Observing the light lets OnDestroy drop the pointer when something else destroys it.
    light->RegisterObserver(this);
    gfxBody* carrier = package->ComputeGfxBody(event.hardpoint, target);
    m_carrier = carrier;
    // A connection point is looked up when attachPoint is not 0. If none is found, the light is
    // attached with bone index -1, and without a carrier it is not attached at all.
    const phyCPDefinitionImpl* point =
        carrier && event.attachPoint != 0
            ? ConnectionPointUtil::FindConnectionPoint(&carrier->GetConnectionPoints(),
                                                       ConnectionPointUtil::CPTYPE_HARD_POINT,
                                                       ConnectionPointUtil::CPUSAGE_SOCKET, event.attachPoint)
            : nullptr;
    if (carrier)
        light->AttachToBody(carrier, point ? point->m_boneIndex : -1);
    ApplyTracks();
}

SfxLightProduct::~SfxLightProduct()
{
    EndLight();
}

// Evaluates each track at its own clock and passes the results to the binder. Called by the
// constructor with all clocks at 0, then by Update after the clocks have moved.
void SfxLightProduct::ApplyTracks()
{
    if (!m_properties || !m_light || !m_event)
        return;
    const SfxLightEvent& e = *m_event;
    const auto value = [&](size_t track) { return e.Evaluate(track, m_clocks[track]); };
    const float range = value(SfxLightEvent::Range);
    // Range decides first: at 0.05 the light is switched off and the other tracks are not applied,
    // while from 0.06 up it is switched on again.
    if (range < SfxLightEvent::kOffRange) {
        m_light->SetEnabled(false);
        return;
    }
    m_light->SetEnabled(true);
    m_properties->SetProperty("Color", matColor(value(SfxLightEvent::Red), value(SfxLightEvent::Green),
                                                value(SfxLightEvent::Blue), value(SfxLightEvent::Alpha)));
    m_properties->SetProperty("Range", range);
    m_properties->SetProperty("FalloffPercent", value(SfxLightEvent::Falloff));
    m_properties->SetProperty("Intensity", value(SfxLightEvent::Intensity));
    m_properties->SetProperty("PenumbraAngle", value(SfxLightEvent::Penumbra));
    m_properties->SetProperty("ConeAngle", value(SfxLightEvent::Cone));
}

// Checks that the light may go on, advances the elapsed time and the clocks, then applies the
// tracks. Clearing m_alive leaves the light in place; the destructor ends it.
void SfxLightProduct::Update(const SfxTime& time)
{
    if (!m_alive)
        return;
    if (!m_event || !m_target.Get() || !m_light) {
        m_alive = false;
        return;
    }
    // Compared before it is advanced: the light lives one frame past its
    // lifetime.
    if (m_event->lifetime != 0 && m_elapsed > m_event->lifetime) {
        // With a lifetime of 100 and 40 ms frames, elapsed is 0, 40 and 80 at the first three
        // checks and 120 at the fourth, which gets here.
        m_alive = false;
        return;
    }
    // A negative delta counts as 0, since converted to unsigned it would become a huge step.
    const uint32_t delta = time.delta_ms > 0 ? uint32_t(time.delta_ms) : 0u;
    m_elapsed += delta;
    for (size_t i = 0; i < SfxLightEvent::kTrackCount; ++i) {
        m_clocks[i] += delta;
        const SfxLightEvent::Track& track = m_event->tracks[i];
        if (!track.loop)
            continue;
        const float length = track.keys.GetLength();
        // A loop of no length would never bring the clock back.
        const uint32_t wrap = SfxSecondsToMs(length);
        // Subtracting the length keeps the overshoot, so the loop stays in time: a 2 second track
        // at clock 2030 goes on from 30. One length at most is taken off per update. The min keeps
        // the unsigned clock from going below 0.
        if (wrap > 0 && length < float(m_clocks[i]) * 0.001f)
            m_clocks[i] -= std::min(wrap, m_clocks[i]);
    }
    ApplyTracks();
}

// Clears m_light and unregisters before destroying, so destroying the light does not call back
// into this product. The binder goes before the light it is bound to. Later calls find m_light
// null and leave the light alone.
void SfxLightProduct::EndLight()
{
    if (m_light) {
        Light* light = m_light;
        m_light = nullptr;
        light->UnregisterObserver(this);
        DeleteLightProperties(m_properties);
        if (m_scene && m_scene->GetLightMaster())
            m_scene->GetLightMaster()->DestroyLight(light);
    }
    DeleteLightProperties(m_properties);
}

// Both arguments are ignored: the light goes out at once, without a fade.
void SfxLightProduct::Stop(int32_t, int32_t)
{
    EndLight();
    m_alive = false;
}

void SfxLightProduct::OnBodyGone(const gfxBodyBase* body)
{
    // The light depends on both bodies, and with a hard point the carrier may differ from the
    // target, so losing either one ends it.
    if (!body || (body != static_cast<gfxBodyBase*>(m_target.Get()) && body != m_carrier.Get()))
        return;
    EndLight();
    m_target = nullptr;
    m_carrier = nullptr;
    m_alive = false;
}

void SfxLightProduct::OnBodyRemoved(gfxBodyBase* body) { OnBodyGone(body); }

// A replaced body counts as gone; the light is not moved to the new one.
void SfxLightProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody*) { OnBodyGone(oldBody); }

// The light is already being destroyed by someone else, so the product forgets it and deletes the
// binder without asking the master to destroy it again.
void SfxLightProduct::OnDestroy(Light* light)
{
    if (light != m_light)
        return;
    m_light = nullptr;
    DeleteLightProperties(m_properties);
    m_alive = false;
}

}  // namespace Morvane
