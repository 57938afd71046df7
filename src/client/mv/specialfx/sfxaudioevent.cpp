/*
 * Plays a sound at each target of a package and keeps it in place while it lasts. Trigger takes
 * one of two routes: a nonzero audioId becomes a request by id, otherwise a random entry of
 * m_sounds is played as a 3D sound with the event's own volume, distances, priority and looping.
 * Each sound goes to an SfxAudioProduct, which calls back into PlaceSound on its updates. The
 * product holds a plain pointer to the event, so the event must outlive it.
 */
#include "client/mv/specialfx/sfxaudioevent.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioset.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxaudioevent";
constexpr uint64_t kSpecialFxLogChannel = 0x10;
constexpr int32_t kDefaultMinDistance = 6;
constexpr int32_t kDefaultMaxDistance = 50;

bool ReadPastEnd(const stoChunkReader& reader) { return reader.GetMode() != stoChunkText && reader.GetBytesLeft() < 0; }

}  // namespace

bool SfxAudioEvent::AddSound(const assId& sound)
{
    if (m_sounds.size() >= kMaxSounds)
        return false;
    m_sounds.push_back(sound);
    return true;
}

int SfxAudioEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const uint32_t version = scope.GetVersion();
    // Version 1 is refused as well as anything newer than kVersion.
    if (version < 2 || version > kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxAudioEvent. Unknown version '%d'", int(version));
        return -1;
    }
    // Cleared before reading, so loading into a used event replaces its list instead of adding to
    // it.
    m_sounds.clear();
    uint8_t marker = 0, count = 0;
    int result = reader.ReadByte(&marker);
    if (result >= 0)
        result = reader.ReadByte(&count);
    for (unsigned i = 0; i < count && result >= 0; ++i) {
        assId sound;
        // The count byte can promise up to 255 sounds whatever the chunk really holds, so the end
        // is tested before each one and the loop stops there.
        if (ReadPastEnd(reader))
            result = -1;
        else if ((result = sound.Unserialize(reader)) >= 0)
            m_sounds.push_back(sound);
    }
    const auto byte = [&](uint8_t& field) {
        if (result >= 0)
            result = reader.ReadByte(&field);
    };
    const auto flag = [&](bool& field) {
        uint8_t value = field ? 1 : 0;
        byte(value);
        if (result >= 0)
            field = value != 0;
    };
    byte(location);
    if (result >= 0)
        result = reader.ReadFloat(&volume);
    // Later versions added their fields at the end, so an older chunk simply stops early. A
    // version 4 chunk gives looping and priority, and the fields from the distances onward keep
    // the values they had.
    if (version >= 3)
        flag(looping);
    if (version >= 4)
        byte(priority);
    if (version >= 5) {
        uint8_t distances = 0;
        byte(distances);
        // A zero here means the distances were not stored. The fields are not reset, so they are 6
        // and 50 if the event is new.
        if (distances != 0) {
            if (result >= 0)
                result = reader.ReadInt32(&minDistance);
            if (result >= 0)
                result = reader.ReadInt32(&maxDistance);
        }
    }
    if (version >= 6 && result >= 0)
        result = reader.ReadInt32(&audioId);
    if (version >= 7) {
        byte(soundPoint);
        byte(hardpoint);
    }
    if (version >= 8) {
        flag(fadeOutOnStop);
        if (result >= 0)
            result = reader.ReadFloat(&fadeOutTime);
    }
    // One test covers what was read after the sound list, since nothing before this point acts on
    // those values beyond storing them.
    if (result >= 0 && ReadPastEnd(reader))
        result = -1;
    if (result < 0)
        return result;
    m_marker = marker;
    return 0;
}

int SfxAudioEvent::Serialize(stoChunkWriter& writer) const
{
    // Tested before BeginChunk, so nothing is written on refusal. The count is cast to one byte
    // below, where 256 would turn into 0.
    if (m_sounds.size() > kMaxSounds)
        return -1;
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    const uint8_t count = uint8_t(m_sounds.size());
    int result = writer.WriteByte(&marker);
    if (result >= 0)
        result = writer.WriteByte(&count);
    for (const assId& sound : m_sounds)
        if (result >= 0)
            result = sound.Serialize(writer);
    const auto byte = [&](uint8_t value) {
        if (result >= 0)
            result = writer.WriteByte(&value);
    };
    byte(location);
    if (result >= 0)
        result = writer.WriteFloat(&volume);
    byte(looping ? 1 : 0);
    byte(priority);
    // These constants must equal the header's initial values, because the reader leaves the fields
    // alone when the flag is 0. With 6 and 80 the flag is 1 and both numbers are written, not just
    // the changed one.
    const bool distances = minDistance != kDefaultMinDistance || maxDistance != kDefaultMaxDistance;
    byte(distances ? 1 : 0);
    if (distances) {
        if (result >= 0)
            result = writer.WriteInt32(&minDistance);
        if (result >= 0)
            result = writer.WriteInt32(&maxDistance);
    }
    if (result >= 0)
        result = writer.WriteInt32(&audioId);
    byte(soundPoint);
    byte(hardpoint);
    byte(fadeOutOnStop ? 1 : 0);
    if (result >= 0)
        result = writer.WriteFloat(&fadeOutTime);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxAudioEvent::CacheAssets()
{
    AudioManager* audio = AudioManager::GetSingletonPtr();
    if (!audio) {
        if (ShouldLog(LEVEL_WARNING, kSpecialFxLogChannel))
            LogMessage("SfxAudioEvent unable to cache assets. AudioManager not initialized.", LEVEL_WARNING, kSource,
                       __LINE__, "Morvane::SfxAudioEvent::CacheAssets");
        return;
    }
    const utlRefHandle<AudioBase> none;
    // The list is cached even when audioId is set and Trigger will not use it.
    for (const assId& sound : m_sounds)
        if (!(sound == assId::Empty()))
            audio->GetCacheEntry(sound, none);
    if (audioId == 0)
        return;
    if (const AudioSet* set = audio->FindAudioSet(audioId)) {
        // Every member, by index: a choice would load only one.
        for (size_t i = 0; i < set->GetMemberCount(); ++i) {
            const AudioSetMember* member = set->GetMember(i);
            if (member && member->GetSound())
                audio->GetCacheEntry(assId(member->GetSound()->GetName()), none);
        }
    }
}

size_t SfxAudioEvent::PickSound() const
{
    return g_MersenneTwister.NextInt(uint32_t(m_sounds.size()));
}

matVector3 SfxAudioEvent::PlaceSound(SfxPackage* package, gfxBody* body) const
{
    // With no package there is nothing to resolve hardpoint against, so body itself is used.
    gfxBody* carrier = package ? package->ComputeGfxBody(hardpoint, body) : body;
    // The point is built anew on each call and gives the position at that moment. Trigger and the
    // product's Update both come through here, so a sound starts and moves by the same rule.
    VfxPoint anchor;
    anchor.SetBody(carrier, soundPoint);
    return anchor.UpdatePosition();
}

void SfxAudioEvent::Trigger(SfxPackage* package)
{
    if (m_sounds.empty() && audioId == 0)
        return;
    AudioManager* audio = AudioManager::GetSingletonPtr();
    if (!audio)
        return;
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        gfxBody* body = it.first.GetGfxBody();
        if (!body)
            continue;
        const matVector3 at = PlaceSound(package, body);
        utlRefHandle<AudioBase> sound;
        if (audioId != 0) {
            sound = audio->CreateAudioRequest(uint32_t(audioId));
            // A sound that can't be made skips this target alone; the walk goes on to the next
            // pair.
            if (!sound.IsValid())
                continue;
            // Placed before Play, so the sound does not start somewhere else. Volume, looping and
            // distances are not applied on this route.
            sound->SetPosition(at.x, at.y, at.z);
            sound->Play(-1.0f);
        } else {
            // The list can't be empty here: audioId is 0 on this branch, and the first test in
            // Trigger returns when both are missing. PickSound depends on that.
            const assId& picked = m_sounds[PickSound()];
            const std::string name = picked.GetPolicy() == assPolicyString ? picked.GetNameText() : "";
            sound = audio->GetAudio3D(name, float(minDistance), float(maxDistance));
            if (!sound.IsValid())
                continue;
            AudioParams params;
            params.loop = looping ? 1 : 0;
            params.priority = priority;
            params.selection = -1.0f;
            sound->SetAudioParams(params);
            sound->SetPosition(at.x, at.y, at.z);
            sound->SetVolume(volume, 0.5f);
            sound->Play(-1.0f);
        }
        package->AddProduct(new SfxAudioProduct(package, body, sound, this));
    }
}

// ---- product

SfxAudioProduct::SfxAudioProduct(SfxPackage* package, gfxBody* body, const utlRefHandle<AudioBase>& audio,
                                 const SfxAudioEvent* event)
    : m_package(package), m_body(body), m_audio(audio), m_event(event)
{
    MV_REQUIRE(m_event);
    // A product without an event starts out dead, and Update then returns before it would use
    // m_event.
    if (!m_event)
        m_alive = false;
}

SfxAudioProduct::~SfxAudioProduct() { EndEarly(); }

void SfxAudioProduct::Update(const SfxTime&)
{
    if (!m_audio.IsValid() || m_audio->GetState() == AudioBase::Orphaned) {
        m_alive = false;
        return;
    }
    if (!m_alive)
        return;
    // When m_body is null the sound stays at its last position and can still play to its end.
    if (gfxBody* body = m_body.Get()) {
        const matVector3 at = m_event->PlaceSound(m_package.Get(), body);
        m_audio->SetPosition(at.x, at.y, at.z);
    }
    if (m_audio->IsDone()) {
        // Releasing the handle here means a later EndEarly finds no audio and starts no fade on a
        // finished sound.
        m_audio->Stop();
        m_audio.Release();
        m_alive = false;
    }
}

void SfxAudioProduct::EndEarly()
{
    // Shared by Stop, the destructor and OnBodyRemoved. The handle is released below, so a second
    // call does not start the fade again.
    if (m_audio.IsValid() && m_event && m_event->fadeOutOnStop)
        m_audio->FadeOut(m_event->fadeOutTime);
    m_audio.Release();
    m_body = nullptr;
    m_alive = false;
}

// The fade time given by the caller is ignored; the event's fadeOutTime is used instead.
void SfxAudioProduct::Stop(int32_t, int32_t) { EndEarly(); }

void SfxAudioProduct::OnBodyRemoved(gfxBodyBase* body)
{
    if (body && body == static_cast<gfxBodyBase*>(m_body.Get()))
        EndEarly();
}

void SfxAudioProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    // Just the followed body changes; the sound plays on, and the next Update moves it to the new
    // body.
    if (oldBody && m_body.Get() == oldBody && newBody != oldBody)
        m_body = newBody;
}

}  // namespace Morvane
