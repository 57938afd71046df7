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
    bool failed = false;
    const auto fail = [&](bool bad, const char* text) {
        if (!failed && (bad || SfxReadPastEnd(reader))) {
            COR_REPORT(kSource, corLevelError, "%s", text);
            failed = true;
        }
    };
    const auto byte = [&](int32_t& field, const char* text) {
        uint8_t value = 0;
        if (failed)
            return;
        fail(reader.ReadByte(&value) < 0, text);
        if (!failed)
            field = value;
    };
    const auto real = [&](float& field, const char* text) {
        if (!failed)
            fail(reader.ReadFloat(&field) < 0, text);
    };
    const auto percent = [&](float& field, const char* text) {
        uint8_t value = 0;
        if (failed)
            return;
        fail(reader.ReadByte(&value) < 0, text);
        if (!failed)
            field = SfxFromPercentByte(value);
    };
    int32_t marker = 0;
    byte(marker, "failed to unserialize marker");
    if (!failed)
        m_marker = uint32_t(marker);
    if (!failed)
        fail(texture.Unserialize(reader) < 0, "failed to unserialize texture");
    if (!failed)
        fail(reader.ReadInt32(&duration) < 0, "failed to unserialize duration");
    byte(accessoryCP1, "failed to unserialize accessory CP1");
    byte(attachCP1, "failed to unserialize attach CP1");
    byte(accessoryCP2, "failed to unserialize accessory CP2");
    byte(attachCP2, "failed to unserialize attach CP2");
    if (version >= 2) {
        real(tileRate, "failed to unserialize tile rate");
        real(animRate, "failed to unserialize anim rate");
    }
    real(speed, "failed to unserialize speed");
    real(scale, "failed to unserialize scale");
    real(width, "failed to unserialize width");
    if (version >= 3)
        byte(location, "failed to unserialize location");
    // Mapping mode and divisions before the fork factor: the beam event's
    // chunk has them the other way round.
    if (version >= 4) {
        if (!failed)
            fail(reader.ReadUint32(&mappingMode) < 0, "failed to unserialize mapping mode");
        if (!failed)
            fail(reader.ReadInt32(&maxDivisions) < 0, "failed to unserialize max division per segment");
        percent(forkFactor, "failed to unserialize fork factor");
    }
    if (version >= 5) {
        percent(forkSpread, "failed to unserialize fork spread");
        percent(forkDampen, "failed to unserialize fork dampen");
        percent(forkSpreadLength, "failed to unserialize fork spread len");
    }
    return failed ? -1 : 0;
}

int SfxAccessoryBeamEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    bool failed = false;
    const auto check = [&](int result, const char* text) {
        if (!failed && result < 0) {
            COR_REPORT(kSource, corLevelError, "%s", text);
            failed = true;
        }
    };
    const auto byte = [&](uint8_t value, const char* text) {
        if (!failed)
            check(writer.WriteByte(&value), text);
    };
    const auto real = [&](const float& value, const char* text) {
        if (!failed)
            check(writer.WriteFloat(&value), text);
    };
    byte(uint8_t(m_marker & 0xFF), "failed to serialize marker");
    if (!failed)
        check(texture.Serialize(writer), "failed to serialize texture");
    if (!failed)
        check(writer.WriteInt32(&duration), "failed to serialize duration");
    byte(uint8_t(accessoryCP1), "failed to serialize accessory CP1");
    byte(uint8_t(attachCP1), "failed to serialize attach CP1");
    byte(uint8_t(accessoryCP2), "failed to serialize accessory CP2");
    byte(uint8_t(attachCP2), "failed to serialize attach CP2");
    real(tileRate, "failed to serialize tile rate");
    real(animRate, "failed to serialize anim rate");
    real(speed, "failed to serialize speed");
    real(scale, "failed to serialize scale");
    real(width, "failed to serialize width");
    byte(uint8_t(location), "failed to serialize location");
    if (!failed)
        check(writer.WriteUint32(&mappingMode), "failed to serialize mapping mode");
    if (!failed)
        check(writer.WriteInt32(&maxDivisions), "failed to serialize max divisions per beam");
    byte(SfxPercentByte(forkFactor), "failed to serialize fork factor");
    byte(SfxPercentByte(forkSpread), "failed to serialize fork spread");
    byte(SfxPercentByte(forkDampen), "failed to serialize fork dampen");
    byte(SfxPercentByte(forkSpreadLength), "failed to serialize fork spread len");
    writer.EndChunk();
    return failed ? -1 : 0;
}

void SfxAccessoryBeamEvent::CacheAssets()
{
    if (texture.GetPolicy() == assPolicyNone)
        return;
    effTexture cached;
    effTextureContext context;
    cached.Load(&context, texture);
}

void SfxAccessoryBeamEvent::ReleaseCachedAssets()
{
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(texture);
}

void SfxAccessoryBeamEvent::Trigger(SfxPackage* package)
{
    if (texture.GetPolicy() == assPolicyNone)
        return;
    std::vector<VfxSegment::Ptr> segments;
    SfxPackage::TargetPairIterator it(location, 0);
    VfxPoint::Ptr start(new VfxPoint), end(new VfxPoint);
    while (package->NextTargetPair(it)) {
        SceneBody* first = it.first.body.Get();
        gfxBody* own = first && !first->IsDestroyed() ? first->GetGfxBody() : nullptr;
        start->SetBody(package->ComputeGfxBody(accessoryCP1, own), attachCP1);
        end->SetBody(package->ComputeGfxBody(accessoryCP2, own), attachCP2);
        SfxBeamEvent::ForkParams fork;
        fork.spread = forkSpread;
        fork.dampen = forkDampen;
        fork.spreadLength = forkSpreadLength;
        fork.aim = end->UpdatePosition();
        SfxBeamEvent::BuildSegments(segments, start, end, forkFactor, fork, maxDivisions);
    }
    VfxManager* vfx = VfxManager::Get();
    const int64_t id = vfx ? vfx->AddBeam(segments, texture, float(duration) * 0.001f, tileRate, animRate, speed,
                                          scale, width, mappingMode)
                           : -1;
    if (id >= 0)
        package->AddProduct(new SfxAccessoryBeamProduct(id));
}

}  // namespace Morvane
