/*
 * Loads, saves, preloads and fires one beam between two points bound to a target's bodies.
 * Unserialize fills the fields from a versioned chunk, and Serialize writes them back in the same
 * order at the current version. Trigger walks the target pairs, gathers the segments of all of
 * them in one list and asks VfxManager for a single beam. The id that comes back goes into a
 * product, which the package then holds. An event with an empty texture neither preloads nor
 * fires.
 */
#include "client/mv/specialfx/sfxaccessorybeamevent.h"

#include "client/mv/specialfx/vfxmanager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxaccessorybeamevent";

}  // namespace

// Returns 0 only when every field the chunk's version promises was read, otherwise -1. Fields read
// before a failure keep their new values, so a caller should drop the event on -1.
int SfxAccessoryBeamEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const int32_t version = int32_t(scope.GetVersion());
    if (version < 1 || version > int32_t(kVersion)) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxAccessoryBeamEvent. Unknown version '%d'",
                   version);
        return -1;
    }
    SfxBeamFieldReader read(reader, kSource, __LINE__);
    int32_t marker = 0;
    // Read through a local so that m_marker changes only when the byte arrived.
    read.Byte(marker, "failed to unserialize marker");
    if (!read.Failed())
        m_marker = uint32_t(marker);
    read.Field([&](stoChunkReader& r) { return texture.Unserialize(r); }, "failed to unserialize texture");
    read.Field([&](stoChunkReader& r) { return r.ReadInt32(&duration); }, "failed to unserialize duration");
    read.Byte(accessoryCP1, "failed to unserialize accessory CP1");
    read.Byte(attachCP1, "failed to unserialize attach CP1");
    read.Byte(accessoryCP2, "failed to unserialize accessory CP2");
    read.Byte(attachCP2, "failed to unserialize attach CP2");
    // Each version adds fields, and the order must match the stored bytes. Fields an older chunk
    // lacks keep what the object held: a version 1 chunk read into a new event leaves tileRate at
    // 1 and animRate at 0.
    if (version >= 2) {
        read.Real(tileRate, "failed to unserialize tile rate");
        read.Real(animRate, "failed to unserialize anim rate");
    }
    read.Real(speed, "failed to unserialize speed");
    read.Real(scale, "failed to unserialize scale");
    read.Real(width, "failed to unserialize width");
    if (version >= 3)
        read.Byte(location, "failed to unserialize location");
    // Mapping mode and divisions before the fork factor: the beam event's
    // chunk has them the other way round.
    if (version >= 4) {
        read.Field([&](stoChunkReader& r) { return r.ReadUint32(&mappingMode); }, "failed to unserialize mapping mode");
        read.Field([&](stoChunkReader& r) { return r.ReadInt32(&maxDivisions); },
                   "failed to unserialize max division per segment");
        read.Percent(forkFactor, "failed to unserialize fork factor");
    }
    if (version >= 5) {
        read.Percent(forkSpread, "failed to unserialize fork spread");
        read.Percent(forkDampen, "failed to unserialize fork dampen");
        read.Percent(forkSpreadLength, "failed to unserialize fork spread len");
    }
    return read.Failed() ? -1 : 0;
}

// Writes every field without a version test, since the chunk is stamped with kVersion. A field
// added here needs a higher kVersion and a matching test in Unserialize, or older chunks would be
// read out of step.
int SfxAccessoryBeamEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    SfxBeamFieldWriter write(writer, kSource, __LINE__);
    // One byte is stored, so only markers from 0 to 255 come back unchanged; 300 would return as
    // 44.
    write.Byte(uint8_t(m_marker & 0xFF), "failed to serialize marker");
    write.Field([&](stoChunkWriter& w) { return texture.Serialize(w); }, "failed to serialize texture");
    write.Field([&](stoChunkWriter& w) { return w.WriteInt32(&duration); }, "failed to serialize duration");
    write.Byte(uint8_t(accessoryCP1), "failed to serialize accessory CP1");
    write.Byte(uint8_t(attachCP1), "failed to serialize attach CP1");
    write.Byte(uint8_t(accessoryCP2), "failed to serialize accessory CP2");
    write.Byte(uint8_t(attachCP2), "failed to serialize attach CP2");
    write.Real(tileRate, "failed to serialize tile rate");
    write.Real(animRate, "failed to serialize anim rate");
    write.Real(speed, "failed to serialize speed");
    write.Real(scale, "failed to serialize scale");
    write.Real(width, "failed to serialize width");
    write.Byte(uint8_t(location), "failed to serialize location");
    write.Field([&](stoChunkWriter& w) { return w.WriteUint32(&mappingMode); }, "failed to serialize mapping mode");
    write.Field([&](stoChunkWriter& w) { return w.WriteInt32(&maxDivisions); },
                "failed to serialize max divisions per beam");
    // The four fork values take a byte each, so a saved and reloaded value can differ slightly
    // from the one set.
    write.Byte(SfxPercentByte(forkFactor), "failed to serialize fork factor");
    write.Byte(SfxPercentByte(forkSpread), "failed to serialize fork spread");
    write.Byte(SfxPercentByte(forkDampen), "failed to serialize fork dampen");
    write.Byte(SfxPercentByte(forkSpreadLength), "failed to serialize fork spread len");
    writer.EndChunk();
    return write.Failed() ? -1 : 0;
}

void SfxAccessoryBeamEvent::CacheAssets()
{
    if (texture.GetPolicy() == assPolicyNone)
        return;
    // The texture object lives only for this call; it is there to make the load happen ahead of
    // the first Trigger.
    effTexture cached;
    effTextureContext context;
    cached.Load(&context, texture);
}

void SfxAccessoryBeamEvent::ReleaseCachedAssets()
{
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(texture);
}

// Makes at most one beam and one product a call, however many target pairs there are.
void SfxAccessoryBeamEvent::Trigger(SfxPackage* package)
{
    if (texture.GetPolicy() == assPolicyNone)
        return;
    std::vector<VfxSegment::Ptr> segments;
    SfxPackage::TargetPairIterator it(location, 0);
    VfxPoint::Ptr start(new VfxPoint), end(new VfxPoint);
    while (package->NextTargetPair(it)) {
        SceneBody* first = it.first.body.Get();
        // The pair's handle can still hold a scene body that was already destroyed, so that case
        // counts as having no body.
        gfxBody* own = first && !first->IsDestroyed() ? first->GetGfxBody() : nullptr;
        start->SetBody(package->ComputeGfxBody(accessoryCP1, own), attachCP1);
        end->SetBody(package->ComputeGfxBody(accessoryCP2, own), attachCP2);
        SfxBeamEvent::ForkParams fork;
        fork.spread = forkSpread;
        fork.dampen = forkDampen;
        fork.spreadLength = forkSpreadLength;
        // Taken after SetBody, so the forks aim at the end point of this pair and not of the one
        // before.
        fork.aim = end->UpdatePosition();
        SfxBeamEvent::BuildSegments(segments, start, end, forkFactor, fork, maxDivisions);
    }
    VfxManager* vfx = VfxManager::Get();
    // The duration is stored in milliseconds and passed in seconds: the default 500 becomes 0.5.
    const int64_t id = vfx ? vfx->AddBeam(segments, texture, float(duration) * 0.001f, tileRate, animRate, speed,
                                          scale, width, mappingMode)
                           : -1;
    // Without a manager the id is -1, and a negative id makes no product, so the package has
    // nothing to update or stop.
    if (id >= 0)
        package->AddProduct(new SfxAccessoryBeamProduct(id));
}

}  // namespace Morvane
