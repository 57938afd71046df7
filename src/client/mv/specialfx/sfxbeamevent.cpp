#include "client/mv/specialfx/sfxbeamevent.h"

#include "client/mv/specialfx/vfxmanager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxbeamevent";

// In [0, 1]; NaN is 0.
float Unit(float value) { return value >= 0.0f ? std::min(value, 1.0f) : 0.0f; }

float Draw() { return MersenneTwister::ToUnitFloat(g_MersenneTwister.Next()); }
// A draw x 2^-31 - 1: in [-1, 1).
float DrawSigned() { return float(double(g_MersenneTwister.Next()) * (1.0 / 2147483648.0) - 1.0); }

}  // namespace

uint8_t SfxPercentByte(float value)
{
    // A thousandth of a percent further from 0: a fraction read from byte b (b x 0.01
    // in single precision, often just below) is written back as b.
    const double scaled = double(value) * 100.0;
    const double hundred = std::trunc(scaled + (scaled < 0.0 ? -1e-3 : 1e-3));
    // Out of range (or NaN) has no low bits to keep.
    if (!(hundred > -2147483648.0 && hundred < 2147483648.0))
        return 0;
    return uint8_t(int64_t(hundred) & 0xFF);
}

int SfxBeamEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const int32_t version = int32_t(scope.GetVersion());
    if (version < 1 || version > int32_t(kVersion)) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxBeamEvent. Unknown version '%d'", version);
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
    if (version >= 2)
        byte(accessoryCP, "failed to unserialize accessory CP");
    byte(sourceCP, "failed to unserialize source CP");
    byte(targetCP, "failed to unserialize target CP");
    if (version >= 4) {
        real(tileRate, "failed to unserialize tile rate");
        real(animRate, "failed to unserialize anim rate");
    }
    real(speed, "failed to unserialize speed");
    real(scale, "failed to unserialize scale");
    real(width, "failed to unserialize width");
    if (version >= 3)
        percent(forkFactor, "failed to unserialize fork factor");
    if (version >= 5) {
        if (!failed)
            fail(reader.ReadUint32(&mappingMode) < 0, "failed to unserialize mapping mode");
        if (!failed)
            fail(reader.ReadInt32(&maxDivisions) < 0, "failed to unserialize max division per segment");
    }
    if (version >= 6) {
        percent(forkSpread, "failed to unserialize fork spread");
        percent(forkDampen, "failed to unserialize fork dampen");
        percent(forkSpreadLength, "failed to unserialize fork spread len");
    }
    if (version >= 7) {
        int32_t chain = 0;
        byte(chain, "failed to unserialize m_chainBetweenTargets");
        if (!failed)
            chainBetweenTargets = chain != 0;
    }
    return failed ? -1 : 0;
}

int SfxBeamEvent::Serialize(stoChunkWriter& writer) const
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
    byte(uint8_t(accessoryCP), "failed to serialize accessory CP");
    byte(uint8_t(sourceCP), "failed to serialize source CP");
    byte(uint8_t(targetCP), "failed to serialize target CP");
    real(tileRate, "failed to serialize tile rate");
    real(animRate, "failed to serialize anim rate");
    real(speed, "failed to serialize speed");
    real(scale, "failed to serialize scale");
    real(width, "failed to serialize width");
    byte(SfxPercentByte(forkFactor), "failed to serialize fork factor");
    if (!failed)
        check(writer.WriteUint32(&mappingMode), "failed to serialize mapping mode");
    if (!failed)
        check(writer.WriteInt32(&maxDivisions), "failed to serialize max divisions per beam");
    byte(SfxPercentByte(forkSpread), "failed to serialize fork spread");
    byte(SfxPercentByte(forkDampen), "failed to serialize fork dampen");
    byte(SfxPercentByte(forkSpreadLength), "failed to serialize fork spread len");
    byte(chainBetweenTargets ? 1 : 0, "failed to serialize m_chainBetweenTargets");
    writer.EndChunk();
    return failed ? -1 : 0;
}

void SfxBeamEvent::CacheAssets()
{
    if (texture.GetPolicy() == assPolicyNone)
        return;
    effTexture cached;
    effTextureContext context;
    cached.Load(&context, texture);
}

void SfxBeamEvent::ReleaseCachedAssets()
{
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(texture);
}

int SfxBeamEvent::BuildSegments(std::vector<VfxSegment::Ptr>& segments, const VfxPoint::Ptr& start,
                                const VfxPoint::Ptr& end, float chance, const ForkParams& fork, int maxDivisions)
{
    return Build(segments, start, end, chance, fork, maxDivisions, 0);
}

int SfxBeamEvent::Build(std::vector<VfxSegment::Ptr>& segments, const VfxPoint::Ptr& start, const VfxPoint::Ptr& end,
                        float chance, const ForkParams& fork, int maxDivisions, int generation)
{
    if (!start || !end || segments.size() >= kMaxSegments)
        return 0;
    const matVector3 a = start->UpdatePosition();
    const matVector3 b = end->UpdatePosition();
    const matVector3 ab = b - a;
    const float d = std::sqrt(ab.x * ab.x + ab.y * ab.y + ab.z * ab.z);
    if (d == 0.0f)
        return 0;
    VfxSegment::Ptr segment(new VfxSegment(start, end));
    segments.push_back(segment);
    // Four a whole unit, at least one, at most the event's (and the bound's).
    const int most = std::min(maxDivisions, kMaxDivisions);
    const double quarters = 4.0 * std::trunc(double(d));
    const int divisions = quarters >= double(most) ? most : std::max(int(quarters), 1);
    segment->Subdivide(divisions);

    int count = 1;
    // The stored chance and dampen may exceed 1.
    chance = Unit(chance);
    const float dampen = Unit(fork.dampen);
    const std::vector<VfxPoint::Ptr>& points = segment->GetPoints();
    for (size_t n = points.size() >= 2 ? points.size() - 2 : 0; n >= 1; --n) {
        const float r = Draw();
        if (r < chance && generation < kMaxForkGenerations && segments.size() < kMaxSegments) {
            const VfxPoint::Ptr& inner = points[n];
            const matVector3 p = inner->UpdatePosition();
            const float u = Draw();
            const float reach = (0.25f + 0.75f * u) * fork.spread * chance;
            const float e1 = DrawSigned();
            const float e2 = DrawSigned();
            const float j = Draw();
            const matVector3 aimed(fork.aim.x + reach * e1, fork.aim.y + reach * j, fork.aim.z + reach * e2);
            const matVector3 f = p + (aimed - p) * fork.spreadLength;
            VfxPoint::Ptr forkStart(new VfxPoint);
            forkStart->SetFollowPoint(inner);
            VfxPoint::Ptr forkEnd(new VfxPoint);
            forkEnd->SetFixedPosition(f);
            count += Build(segments, forkStart, forkEnd, chance * dampen, fork, maxDivisions, generation + 1);
        }
        chance *= 0.75f;
    }
    return count;
}

void SfxBeamEvent::Trigger(SfxPackage* package)
{
    std::vector<VfxSegment::Ptr> segments;
    SfxPackage::TargetPairIterator it(0, 2);
    VfxPoint::Ptr chain;
    while (package->NextTargetPair(it)) {
        VfxPoint::Ptr end(new VfxPoint);
        VfxPoint::Ptr start = chain;
        if (!start) {
            start.reset(new VfxPoint);
            SceneBody* first = it.first.body.Get();
            gfxBody* own = first && !first->IsDestroyed() ? first->GetGfxBody() : nullptr;
            start->SetBody(package->ComputeGfxBody(accessoryCP, own), sourceCP);
            start->UpdatePosition();
        }
        SceneBody* second = it.second.body.Get();
        gfxBody* target = second && !second->IsDestroyed() ? second->GetGfxBody() : nullptr;
        if (!target)
            continue;
        if (it.second.flag & 1) {
            end->SetBody(target, targetCP);
            end->UpdatePosition();
        } else {
            // A near miss above the body: x and z within its radius, y up.
            const matVector3 at = target->GetTransform().GetPosition();
            const float r = target->GetBounds().GetRadius();
            const float u1 = Draw();
            const float u2 = Draw();
            const float u3 = Draw();
            end->SetFixedPosition(matVector3(at.x + u2 * 2.0f * r - r, at.y + u1 * r, at.z + u3 * 2.0f * r - r));
        }
        ForkParams fork;
        fork.spread = forkSpread;
        fork.dampen = forkDampen;
        fork.spreadLength = forkSpreadLength;
        fork.aim = end->GetCurrent();
        BuildSegments(segments, start, end, forkFactor, fork, maxDivisions);
        if (chainBetweenTargets)
            chain = end;
    }
    VfxManager* vfx = VfxManager::Get();
    const int64_t id = vfx ? vfx->AddBeam(segments, texture, float(duration) * 0.001f, tileRate, animRate, speed,
                                          scale, width, mappingMode)
                           : -1;
    if (id >= 0)
        package->AddProduct(new SfxBeamProduct(id));
}

// ---- product

void SfxBeamProduct::Update(const SfxTime&)
{
    VfxManager* vfx = VfxManager::Get();
    if (!vfx || !vfx->HasBeam(m_beamId))
        m_alive = false;
}

void SfxBeamProduct::Stop(int32_t, int32_t)
{
    EndBeam();
    m_alive = false;
}

void SfxBeamProduct::EndBeam()
{
    VfxManager* vfx = VfxManager::Get();
    if (vfx && vfx->HasBeam(m_beamId))
        vfx->StopBeam(m_beamId);
}

}  // namespace Morvane
