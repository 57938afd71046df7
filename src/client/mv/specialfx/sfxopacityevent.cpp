/*
 * Loads, saves and fires two opacity events, and runs the product that fades a scene body over
 * time. Firing the older event only logs; firing the animated one picks a scene body per target
 * pair and gives the package a product for it. The product multiplies the body's opacity by a
 * factor from the event's key track, and remembers that factor so it can divide it out again. It
 * keeps a plain pointer to the track, so the event has to outlive the products it made.
 */
#include "client/mv/specialfx/sfxopacityevent.h"

#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/util/log.h"

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxopacityevent";
constexpr uint64_t kSpecialFxLogChannel = 0x10;

}  // namespace

// ---- 'OPAC'

int SfxOpacityEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxOpacityEvent. Unknown version '%d'",
                   int(version));
        return -1;
    }
    uint8_t marker = 0;
    int result = reader.ReadByte(&marker);
    if (result >= 0)
        result = reader.ReadByte(&location);
    if (result >= 0)
        result = reader.ReadFloat(&opacity);
    // Version 1 stored a single time, which serves for both ends with a fixed middle: a stored 250
    // gives 250, 100000, 250.
    if (version == 1) {
        if (result >= 0)
            result = reader.ReadInt32(&firstTime);
        lastTime = firstTime;
        middleTime = 100000;
    } else {
        for (int32_t* field : {&firstTime, &middleTime, &lastTime})
            if (result >= 0)
                result = reader.ReadInt32(field);
    }
    if (result >= 0 && SfxReadPastEnd(reader))
        result = -1;
    if (result < 0)
        return result;
    // The marker is stored only once the whole read has succeeded. The other fields are filled as
    // they are read, so a failed read can leave some of them changed.
    m_marker = marker;
    return 0;
}

int SfxOpacityEvent::Serialize(stoChunkWriter& writer) const
{
    // The current version is written whatever was read, so a version 1 chunk is saved with all
    // three times.
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    int result = writer.WriteByte(&marker);
    if (result >= 0)
        result = writer.WriteByte(&location);
    if (result >= 0)
        result = writer.WriteFloat(&opacity);
    for (const int32_t* field : {&firstTime, &middleTime, &lastTime})
        if (result >= 0)
            result = writer.WriteInt32(field);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxOpacityEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        if (ShouldLog(LEVEL_WARNING, kSpecialFxLogChannel))
            LogMessage("SfxOpacityEvent is deprecated.  Use animated version instead.", LEVEL_WARNING, kSource,
                       __LINE__, "Morvane::SfxOpacityEvent::Trigger");
    }
}

// ---- 'AOPC'

int SfxAnimateOpacityEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxAnimateOpacityEvent. Unknown version '%d'",
                   int(version));
        return -1;
    }
    uint8_t marker = 0;
    uint32_t keys = 0;
    int result = reader.ReadByte(&marker);
    if (result >= 0)
        result = reader.ReadByte(&location);
    if (result >= 0)
        result = reader.ReadBool(&restoreOpacity);
    if (result >= 0)
        result = reader.ReadUint32(&keys);
    if (result >= 0)
        track.ClearKeys();
    // The count comes from the file: the keys end where the reads do.
    for (uint32_t k = 0; k < keys && result >= 0; ++k) {
        float time = 0.0f, factor = 0.0f;
        result = reader.ReadFloat(&time);
        if (result >= 0)
            result = reader.ReadFloat(&factor);
        if (result >= 0)
            track.AddKey(time, factor);
    }
    // Version 1 has no duration and plays for the track's own length; version 2 stores one, and
    // version 3 adds the hard point.
    if (version == 1)
        duration = SfxSecondsToMs(track.GetLength());
    else if (result >= 0)
        result = reader.ReadUint32(&duration);
    if (version >= 3 && result >= 0)
        result = reader.ReadByte(&hardpoint);
    if (result >= 0 && SfxReadPastEnd(reader))
        result = -1;
    if (result < 0)
        return result;
    m_marker = marker;
    return 0;
}

int SfxAnimateOpacityEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    const uint32_t keys = uint32_t(track.GetKeys().size());
    int result = writer.WriteByte(&marker);
    if (result >= 0)
        result = writer.WriteByte(&location);
    if (result >= 0)
        result = writer.WriteBool(&restoreOpacity);
    if (result >= 0)
        result = writer.WriteUint32(&keys);
    for (const ModifierTrack::Key& key : track.GetKeys()) {
        if (result >= 0)
            result = writer.WriteFloat(&key.time);
        if (result >= 0)
            result = writer.WriteFloat(&key.weight);
    }
    if (result >= 0)
        result = writer.WriteUint32(&duration);
    if (result >= 0)
        result = writer.WriteByte(&hardpoint);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxAnimateOpacityEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        SceneBody* target = it.first.body.Get();
        utlRefHandle<SceneBody> faded(target);
        bool created = false;
        // Hard point 0 fades the target's own scene body; any other number looks for the mesh
        // mounted there.
        if (hardpoint != 0) {
            if (!target || target->IsDestroyed() || !target->GetGfxBody())
                continue;
            gfxBody* mounted = package->ComputeGfxBody(hardpoint, target->GetGfxBody());
            // Getting the same mesh back means no mesh was found at the hard point, so this target
            // is passed over instead of being faded whole.
            if (mounted == target->GetGfxBody())
                continue;
            faded = SfxPackage::FindOwner(package->GetScene(), mounted);
            if (!faded.IsValid()) {
                // The creator's reference, which Destroy gives up.
                auto* body = new SceneBody;
                body->Acquire();
                body->SetGfxBody(mounted);
                faded = body;
                created = true;
            }
        }
        package->AddProduct(
            new SfxAnimateOpacityProduct(package, faded.Get(), created, &track, duration, restoreOpacity));
    }
}

SfxAnimateOpacityProduct::SfxAnimateOpacityProduct(SfxPackage* package, SceneBody* body, bool createdBody,
                                                   const ModifierTrack* track, uint32_t duration, bool restoreOpacity)
    : m_package(package),
      m_body(body),
      m_createdBody(createdBody),
      m_track(track),
      m_duration(duration),
      m_restoreOpacity(restoreOpacity)
{
    // A product without a body is born dead: it can still be added to the package, which frees it
    // at a later purge.
    if (!m_body.IsValid()) {
        m_alive = false;
        return;
    }
    if (m_package.IsValid() && m_createdBody && m_package->GetScene())
        m_package->GetScene()->AddBody(m_body.Get());
    // Applied at clock 0 at once, so the body does not keep its old opacity until the first
    // update.
    ApplyTrack();
}

SfxAnimateOpacityProduct::~SfxAnimateOpacityProduct()
{
    // Finish reaches the scene through the package, so the package is let go only afterwards. If
    // the product has ended already, the body handle is empty and nothing is undone twice.
    Finish();
    m_package.Release();
}

bool SfxAnimateOpacityProduct::HasLiveBody() const
{
    return m_body.IsValid() && !m_body->IsDestroyed() && m_body->GetGfxBody();
}

void SfxAnimateOpacityProduct::ApplyTrack()
{
    if (!HasLiveBody() || !m_track)
        return;
    // The clock is in milliseconds and the track in seconds, so 1500 is looked up at 1.5. With a
    // body at 0.8, a factor of 0.5 gives 0.4; a next factor of 0.25 gives 0.4 / 0.5 * 0.25 = 0.2.
    float v = m_track->Evaluate(float(m_trackClock) * 0.001f);
    // Written as a negated test so that NaN is caught as well. The floor keeps the factor above
    // zero, since a later step divides by it.
    if (!(v >= kLeastFactor))
        v = kLeastFactor;
    // Only this product's own factor is divided out, so products on one
    // body stack.
    m_body->SetOpacity(m_body->GetOpacity() / m_factor * v);
    m_factor = v;
}

void SfxAnimateOpacityProduct::Update(const SfxTime& time)
{
    if (!m_alive || !HasLiveBody() || !m_track) {
        m_alive = false;
        return;
    }
    // The track is applied before the clock moves on, so an update shows the value for the time
    // the last one reached.
    ApplyTrack();
    const int64_t delta = time.delta_ms > 0 ? time.delta_ms : 0;
    m_elapsed += delta;
    m_trackClock += delta;
    if (m_duration > 0 && m_elapsed >= int64_t(m_duration)) {
        Finish();
        return;
    }
    // The clock goes back to 0 and drops the overshoot: for a track of 1000 ms, 990 plus 33 starts
    // again at 0, not at 23.
    if (int64_t(SfxSecondsToMs(m_track->GetLength())) <= m_trackClock)
        m_trackClock = 0;
}

void SfxAnimateOpacityProduct::Finish()
{
    if (m_restoreOpacity && HasLiveBody())
        m_body->SetOpacity(m_body->GetOpacity() / m_factor);
    m_factor = 1.0f;
    // A body the world destroyed at shutdown is not destroyed again.
    if (m_body.IsValid() && m_createdBody && !m_body->IsDestroyed()) {
        // The made scene body only borrowed the mesh from its mount, so the mesh is taken off
        // before that body goes.
        m_body->SetGfxBody(nullptr);
        WorldSceneManager* scene = m_package.IsValid() ? m_package->GetScene() : nullptr;
        if (scene)
            SceneBody::RemoveFromWorldAndDestroy(m_body.Get(), scene);
        else
            m_body->Destroy();
    }
    m_body.Release();
    m_alive = false;
}

void SfxAnimateOpacityProduct::Stop(int32_t, int32_t) { Finish(); }

void SfxAnimateOpacityProduct::OnBodyRemoved(gfxBodyBase* body)
{
    if (body && m_body.IsValid() && static_cast<gfxBodyBase*>(m_body->GetGfxBody()) == body)
        Finish();
}

void SfxAnimateOpacityProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    // Only a scene body made for this product is given the new mesh here; one that was already in
    // the scene is left as it is.
    if (newBody && m_createdBody && m_package.IsValid() && m_body.IsValid() && m_body->GetGfxBody() == oldBody &&
        oldBody != newBody)
        m_body->SetGfxBody(newBody);
}

}  // namespace Morvane
