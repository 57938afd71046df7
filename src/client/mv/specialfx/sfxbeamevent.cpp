/*
 * Builds forking beams from a source point to a package's targets and hands them to VfxManager,
 * along with helpers that read and write chunk fields and report the first failure. Trigger makes
 * a start and an end point for each usable target, Build grows segments and their forks into one
 * shared list, and a single AddBeam call takes the whole list. The product keeps the beam's id and
 * ends once the manager no longer has it. Random numbers come from the shared generator, so
 * changing the number or order of draws shifts what its other users get.
 */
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
    // Byte 29 reads back as about 0.28999999, which scales to 28.999999 and would be cut to 28;
    // with the nudge it is 29.001 and stays 29. A real fraction is still dropped: 0.295 also gives
    // 29.
    const double hundred = std::trunc(scaled + (scaled < 0.0 ? -1e-3 : 1e-3));
    // Out of range (or NaN) has no low bits to keep.
    if (!(hundred > -2147483648.0 && hundred < 2147483648.0))
        return 0;
    // Values outside the byte's range wrap: 3.0 becomes 300 and is stored as 44.
    return uint8_t(int64_t(hundred) & 0xFF);
}

void SfxBeamFieldReader::Check(bool bad, const char* text)
{
    // Running past the end fails the field even if the read itself reported success. m_failed
    // stays set, so one bad chunk gives one report, for the first field that failed.
    if (!m_failed && (bad || SfxReadPastEnd(m_reader))) {
        COR_REPORT_AT(m_source, m_line, corLevelError, "%s", text);
        m_failed = true;
    }
}

void SfxBeamFieldReader::Byte(int32_t& field, const char* text)
{
    // Read into a temporary, so the field keeps its value when this read or an earlier one has
    // failed.
    uint8_t value = 0;
    Field([&](stoChunkReader& r) { return r.ReadByte(&value); }, text);
    if (!m_failed)
        field = value;
}

void SfxBeamFieldReader::Real(float& field, const char* text)
{
    Field([&](stoChunkReader& r) { return r.ReadFloat(&field); }, text);
}

void SfxBeamFieldReader::Percent(float& field, const char* text)
{
    uint8_t value = 0;
    Field([&](stoChunkReader& r) { return r.ReadByte(&value); }, text);
    // The byte counts hundredths, so 75 becomes about 0.75, and 255 gives a value above 1.
    if (!m_failed)
        field = SfxFromPercentByte(value);
}

void SfxBeamFieldWriter::Check(int result, const char* text)
{
    // Like the reader, reports the first failure and then stays failed, so callers need to ask
    // just once at the end.
    if (!m_failed && result < 0) {
        COR_REPORT_AT(m_source, m_line, corLevelError, "%s", text);
        m_failed = true;
    }
}

void SfxBeamFieldWriter::Byte(uint8_t value, const char* text)
{
    Field([&](stoChunkWriter& w) { return w.WriteByte(&value); }, text);
}

void SfxBeamFieldWriter::Real(float value, const char* text)
{
    Field([&](stoChunkWriter& w) { return w.WriteFloat(&value); }, text);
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
    // The line number is taken here once, so reports from this reader all carry it; the text is
    // what tells the fields apart.
    SfxBeamFieldReader read(reader, kSource, __LINE__);
    int32_t marker = 0;
    read.Byte(marker, "failed to unserialize marker");
    if (!read.Failed())
        m_marker = uint32_t(marker);
    read.Field([&](stoChunkReader& r) { return texture.Unserialize(r); }, "failed to unserialize texture");
    read.Field([&](stoChunkReader& r) { return r.ReadInt32(&duration); }, "failed to unserialize duration");
    // Newer fields sit between older ones in the stream, so each version test must stay at its
    // place in the order. A version 3 chunk, for example, has accessoryCP and forkFactor but goes
    // straight from targetCP to speed.
    if (version >= 2)
        read.Byte(accessoryCP, "failed to unserialize accessory CP");
    read.Byte(sourceCP, "failed to unserialize source CP");
    read.Byte(targetCP, "failed to unserialize target CP");
    if (version >= 4) {
        read.Real(tileRate, "failed to unserialize tile rate");
        read.Real(animRate, "failed to unserialize anim rate");
    }
    read.Real(speed, "failed to unserialize speed");
    read.Real(scale, "failed to unserialize scale");
    read.Real(width, "failed to unserialize width");
    if (version >= 3)
        read.Percent(forkFactor, "failed to unserialize fork factor");
    if (version >= 5) {
        read.Field([&](stoChunkReader& r) { return r.ReadUint32(&mappingMode); }, "failed to unserialize mapping mode");
        read.Field([&](stoChunkReader& r) { return r.ReadInt32(&maxDivisions); },
                   "failed to unserialize max division per segment");
    }
    if (version >= 6) {
        read.Percent(forkSpread, "failed to unserialize fork spread");
        read.Percent(forkDampen, "failed to unserialize fork dampen");
        read.Percent(forkSpreadLength, "failed to unserialize fork spread len");
    }
    if (version >= 7) {
        int32_t chain = 0;
        read.Byte(chain, "failed to unserialize m_chainBetweenTargets");
        if (!read.Failed())
            chainBetweenTargets = chain != 0;
    }
    return read.Failed() ? -1 : 0;
}

int SfxBeamEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    // The current layout is written whatever version was loaded, so an old event gains the newer
    // fields with the values it holds.
    SfxBeamFieldWriter write(writer, kSource, __LINE__);
    write.Byte(uint8_t(m_marker & 0xFF), "failed to serialize marker");
    write.Field([&](stoChunkWriter& w) { return texture.Serialize(w); }, "failed to serialize texture");
    write.Field([&](stoChunkWriter& w) { return w.WriteInt32(&duration); }, "failed to serialize duration");
    write.Byte(uint8_t(accessoryCP), "failed to serialize accessory CP");
    write.Byte(uint8_t(sourceCP), "failed to serialize source CP");
    write.Byte(uint8_t(targetCP), "failed to serialize target CP");
    write.Real(tileRate, "failed to serialize tile rate");
    write.Real(animRate, "failed to serialize anim rate");
    write.Real(speed, "failed to serialize speed");
    write.Real(scale, "failed to serialize scale");
    write.Real(width, "failed to serialize width");
    // The fork values are stored in whole hundredths: 0.294 is saved as 29 and comes back as about
    // 0.29.
    write.Byte(SfxPercentByte(forkFactor), "failed to serialize fork factor");
    write.Field([&](stoChunkWriter& w) { return w.WriteUint32(&mappingMode); }, "failed to serialize mapping mode");
    write.Field([&](stoChunkWriter& w) { return w.WriteInt32(&maxDivisions); },
                "failed to serialize max divisions per beam");
    write.Byte(SfxPercentByte(forkSpread), "failed to serialize fork spread");
    write.Byte(SfxPercentByte(forkDampen), "failed to serialize fork dampen");
    write.Byte(SfxPercentByte(forkSpreadLength), "failed to serialize fork spread len");
    write.Byte(chainBetweenTargets ? 1 : 0, "failed to serialize m_chainBetweenTargets");
    writer.EndChunk();
    return write.Failed() ? -1 : 0;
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
    // The outermost segment is generation 0. The result is the number of segments this call added,
    // forks included.
    return Build(segments, start, end, chance, fork, maxDivisions, 0);
}

int SfxBeamEvent::Build(std::vector<VfxSegment::Ptr>& segments, const VfxPoint::Ptr& start, const VfxPoint::Ptr& end,
                        float chance, const ForkParams& fork, int maxDivisions, int generation)
{
    // The limit applies to the shared list, so segments made for earlier targets in the same
    // trigger count against later ones.
    if (!start || !end || segments.size() >= kMaxSegments)
        return 0;
    const matVector3 a = start->UpdatePosition();
    const matVector3 b = end->UpdatePosition();
    const matVector3 ab = b - a;
    const float d = std::sqrt(ab.x * ab.x + ab.y * ab.y + ab.z * ab.z);
    // Start and end in the same place give nothing to divide or fork.
    if (d == 0.0f)
        return 0;
    VfxSegment::Ptr segment(new VfxSegment(start, end));
    segments.push_back(segment);
    // Four a whole unit, at least one, at most the event's (and the bound's).
    const int most = std::min(maxDivisions, kMaxDivisions);
    // Compared as a double before any cast to int, so a huge distance can't overflow. At distance
    // 3.7 the whole part 3 gives 12 divisions, or 10 if that is the most allowed; at 0.6 it gives
    // 0, raised to 1.
    const double quarters = 4.0 * std::trunc(double(d));
    const int divisions = quarters >= double(most) ? most : std::max(int(quarters), 1);
    segment->Subdivide(divisions);

    int count = 1;
    // The stored chance and dampen may exceed 1.
    chance = Unit(chance);
    // A stored byte of 255 reads back as about 2.55. Held to 1, the dampening can't make a fork
    // likelier to branch than its parent.
    const float dampen = Unit(fork.dampen);
    // The local segment pointer keeps this reference good while the recursion below adds to the
    // list.
    const std::vector<VfxPoint::Ptr>& points = segment->GetPoints();
    // Visits the inner points from the end backwards, leaving out both end points: with 5 points
    // the indices are 3, 2, 1. With fewer than 3 points n starts at 0 and the loop does not run.
    for (size_t n = points.size() >= 2 ? points.size() - 2 : 0; n >= 1; --n) {
        // Drawn before the limits are tested, so each inner point uses up this number even when no
        // fork is allowed.
        const float r = Draw();
        if (r < chance && generation < kMaxForkGenerations && segments.size() < kMaxSegments) {
            const VfxPoint::Ptr& inner = points[n];
            const matVector3 p = inner->UpdatePosition();
            const float u = Draw();
            // Between a quarter and the whole of spread x chance. With u 0.5, spread 0.8 and
            // chance 0.5 it is 0.625 x 0.4 = 0.25.
            const float reach = (0.25f + 0.75f * u) * fork.spread * chance;
            const float e1 = DrawSigned();
            const float e2 = DrawSigned();
            const float j = Draw();
            // x and z can shift either way, but j is not negative, so with a positive reach the y
            // shift goes upward.
            const matVector3 aimed(fork.aim.x + reach * e1, fork.aim.y + reach * j, fork.aim.z + reach * e2);
            // spreadLength sets how far the fork goes towards the shifted aim: 0.5 ends it
            // halfway, 1 at the aim itself.
            const matVector3 f = p + (aimed - p) * fork.spreadLength;
            VfxPoint::Ptr forkStart(new VfxPoint);
            // The fork's root follows the parent's inner point, while its far end stays fixed in
            // the world.
            forkStart->SetFollowPoint(inner);
            VfxPoint::Ptr forkEnd(new VfxPoint);
            forkEnd->SetFixedPosition(f);
            // The fork starts from the chance left at this point, dampened once more: 0.8 with
            // dampen 0.5 gives 0.4. The generation count bounds the depth.
            count += Build(segments, forkStart, forkEnd, chance * dampen, fork, maxDivisions, generation + 1);
        }
        // Lowered after each point, forked or not. From 0.8 the next chances are 0.6 and 0.45, so
        // forks gather near the far end of the beam.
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
        // When chaining, the last target's end point becomes this start, so the beam runs from the
        // source to the first target and on to the next. Otherwise chain stays empty and each pair
        // gets its own start.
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
        // A skipped target leaves chain as it was, so the next usable one is linked to the last
        // usable one.
        if (!target)
            continue;
        // Bit 0 set ties the end to the target's connection point; clear, it becomes a fixed
        // position near the body.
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
            // With radius 2, u2 0.75 and u1 0.5, the end lies 1 along x and 1 up from the body's
            // position.
            end->SetFixedPosition(matVector3(at.x + u2 * 2.0f * r - r, at.y + u1 * r, at.z + u3 * 2.0f * r - r));
        }
        ForkParams fork;
        fork.spread = forkSpread;
        fork.dampen = forkDampen;
        fork.spreadLength = forkSpreadLength;
        // Forks aim at the beam's own end, so the end must have its position before this line.
        fork.aim = end->GetCurrent();
        BuildSegments(segments, start, end, forkFactor, fork, maxDivisions);
        if (chainBetweenTargets)
            chain = end;
    }
    VfxManager* vfx = VfxManager::Get();
    // All targets share one beam and one id. The duration goes from milliseconds to seconds, and
    // without a manager the id is -1 and no product is made.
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
    // The beam may have run out before the stop arrives, so the manager is asked for it first.
    VfxManager* vfx = VfxManager::Get();
    if (vfx && vfx->HasBeam(m_beamId))
        vfx->StopBeam(m_beamId);
}

}  // namespace Morvane
