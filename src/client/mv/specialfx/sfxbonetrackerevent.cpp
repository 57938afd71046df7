/*
 * Turns one bone of a body toward a target, a little at each update. Unserialize or Serialize
 * moves the event's settings between chunk and fields, and Trigger makes one product for each
 * usable pair of bodies, handing it the pair's first body as the tracker and the second as the
 * target. The product finds its bone by name, measures how far it is already turned, and from then
 * on keeps the turn as a yaw and a pitch in radians. Each update computes the wanted angles, steps
 * the kept ones toward them and writes the bone afresh from its default pose.
 */
#include "client/mv/specialfx/sfxbonetrackerevent.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/game/connectionpointutil.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxbonetrackerevent";
constexpr float kDegreesToRadians = 0.017453292f;
// The degree factor divided by 1000, since Update works in milliseconds: 360 degrees a second
// becomes about 0.00628 radians a millisecond.
constexpr float kDegreesPerSecondToRadiansPerMs = 0.000017453292f;

// Yaw about y and pitch about x of a rotation, as its matrix holds them.
void YawPitchOf(const matQuaternion& q, float& yaw, float& pitch)
{
    const D3DXQUATERNION dq(q.x, q.y, q.z, q.w);
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &dq);
    // With row vectors and no roll, the matrix holds -sin(yaw) in _13 and cos(yaw) in _11, and
    // -sin(pitch) in _32 and cos(pitch) in _22. So this reads back exactly the angles that
    // D3DXQuaternionRotationYawPitchRoll is given in Update; a yaw of 90 degrees gives atan2(1,
    // 0). A rotation with roll in it does not split so cleanly.
    yaw = std::atan2(-m._13, m._11);
    pitch = std::atan2(-m._32, m._22);
}

matQuaternion Inverse(const matQuaternion& q)
{
    matQuaternion out;
    matQuaternion::Inverse(q, out);
    return out;
}

// A NaN value comes through unchanged, because both comparisons with it are false; callers that
// cannot take one must test for it themselves.
float Clamp(float value, float low, float high) { return std::min(std::max(value, low), high); }

// The byte can hold up to 255, but 180 degrees is already a half turn either way, so 255 gives the
// same limit as 180, about 3.1416 radians.
float LimitInRadians(uint8_t degrees) { return float(std::min<unsigned>(degrees, 180u)) * kDegreesToRadians; }

}  // namespace

// ---- chunk

int SfxBoneTrackerEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    // Only versions of 0 or less are refused here; one above 5 is read in the version 5 layout.
    const int32_t version = int32_t(scope.GetVersion());
    if (version <= 0) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxBoneTrackerEvent. Unknown version '%d'", version);
        return -1;
    }
    // The first failure is reported and turns every later read into a no-op, so one bad field
    // gives one message. Fields read before it have already been stored in the event when -1 is
    // returned.
    bool failed = false;
    const auto fail = [&](const char* word) {
        if (!failed)
            COR_REPORT(kSource, corLevelError, "failed to unserialize %s", word);
        failed = true;
    };
    const auto byte = [&](uint8_t& field, const char* word) {
        if (!failed && (reader.ReadByte(&field) < 0 || SfxReadPastEnd(reader)))
            fail(word);
    };
    const auto name = [&] {
        std::string text;
        if (!failed && (reader.ReadString(text) < 0 || SfxReadPastEnd(reader)))
            fail("boneID");
        else if (!failed)
            boneId = utlStringTable::GetGlobal().AddString(text.c_str());
    };
    const auto real = [&](float& field, const char* word) {
        if (!failed && (reader.ReadFloat(&field) < 0 || SfxReadPastEnd(reader)))
            fail(word);
    };
    // Read signed and cast back to unsigned, which restores the upper half of the range: a stored
    // -25536 becomes 40000.
    const auto rate = [&] {
        int16_t value = 0;
        if (!failed && (reader.ReadInt16(&value) < 0 || SfxReadPastEnd(reader)))
            fail("rate limit");
        else if (!failed)
            rateLimit = uint16_t(value);
    };
    uint8_t marker = 0;
    if (version >= 5) {
        byte(marker, "marker");
        byte(location, "location");
        name();
        byte(correctionPoint, "correction CP");
        byte(targetPoint, "target CP");
        real(yawPercent, "yaw percent");
        real(pitchPercent, "pitch percent");
        byte(yawTrackLimit, "yaw track limit");
        byte(pitchTrackLimit, "pitch track limit");
        byte(yawLimit, "yaw limit");
        byte(pitchLimit, "pitch limit");
        rate();
    } else {
        // The older order: the name before the location.
        byte(marker, "marker");
        name();
        byte(location, "location");
        byte(correctionPoint, "correction CP");
        byte(targetPoint, "target CP");
        // The priority is read only to step past it, so that the fields after it line up; its
        // value is dropped. Fields that an older version lacks, such as the two percents, keep the
        // values the event already had.
        if (version >= 2) {
            uint32_t priority = 0;
            if (!failed && (reader.ReadUint32(&priority) < 0 || SfxReadPastEnd(reader)))
                fail("priority");
        }
        if (version >= 3) {
            byte(yawLimit, "yaw limit");
            byte(pitchLimit, "pitch limit");
        }
        if (version >= 4)
            rate();
    }
    if (failed)
        return -1;
    // The marker goes to the event only once every field has been read.
    m_marker = marker;
    return 0;
}

int SfxBoneTrackerEvent::Serialize(stoChunkWriter& writer) const
{
    // The version 5 layout is written whatever version the event was read from, so the order of
    // fields below must match the first branch of Unserialize. EndChunk is reached after a failed
    // write too, which keeps the chunk calls paired.
    writer.BeginChunk(m_tag, kVersion);
    bool failed = false;
    const auto check = [&](int result, const char* word) {
        if (!failed && result < 0) {
            COR_REPORT(kSource, corLevelError, "failed to serialize %s", word);
            failed = true;
        }
    };
    const auto byte = [&](const uint8_t& field, const char* word) {
        if (!failed)
            check(writer.WriteByte(&field), word);
    };
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    byte(marker, "marker");
    byte(location, "location");
    if (!failed)
        check(writer.WriteString(boneId.IsValid() ? boneId.GetString() : ""), "boneID");
    byte(correctionPoint, "correction CP");
    byte(targetPoint, "target CP");
    if (!failed)
        check(writer.WriteFloat(&yawPercent), "yaw percent");
    if (!failed)
        check(writer.WriteFloat(&pitchPercent), "pitch percent");
    byte(yawTrackLimit, "yaw track limit");
    byte(pitchTrackLimit, "pitch track limit");
    byte(yawLimit, "yaw limit");
    byte(pitchLimit, "pitch limit");
    // Stored as the signed word it is read as: a rate above 32767 written
    // unsigned would have a text form that does not read back.
    const int16_t rate = int16_t(rateLimit);
    if (!failed)
        check(writer.WriteInt16(&rate), "rate limit");
    writer.EndChunk();
    return failed ? -1 : 0;
}

// Makes a product for each pair whose first body is there. If a target point is asked for, the
// second body must be alive and have that point, or the pair is skipped; with targetPoint 0 the
// anchor is set on the body alone, and a missing second body does not stop the product from being
// made.
void SfxBoneTrackerEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(location, 2);
    while (package->NextTargetPair(it)) {
        SceneBody* second = it.second.body.Get();
        gfxBody* target = second && !second->IsDestroyed() ? second->GetGfxBody() : nullptr;
        VfxPoint anchor;
        anchor.SetBody(target, 0);
        if (targetPoint != 0 && (!target || !anchor.SetBody(target, targetPoint)))
            continue;
        SceneBody* tracker = it.first.body.Get();
        if (tracker)
            package->AddProduct(new SfxBoneTrackerProduct(anchor, tracker, *this));
    }
}

// ---- product

SfxBoneTrackerProduct::SfxBoneTrackerProduct(const VfxPoint& target, SceneBody* tracker,
                                             const SfxBoneTrackerEvent& event)
    : m_target(target),
      m_tracker(tracker),
      m_boneId(event.boneId),
      m_correctionName(event.correctionPoint),
      m_yawPercent(Clamp(event.yawPercent, 0.0f, 1.0f)),
      m_pitchPercent(Clamp(event.pitchPercent, 0.0f, 1.0f)),
      m_yawTrackLimit(LimitInRadians(event.yawTrackLimit)),
      m_pitchTrackLimit(LimitInRadians(event.pitchTrackLimit)),
      m_yawLimit(LimitInRadians(event.yawLimit)),
      m_pitchLimit(LimitInRadians(event.pitchLimit)),
      m_rateLimit(float(event.rateLimit) * kDegreesPerSecondToRadiansPerMs)
{
    // NaN percents track nothing rather than poison the bone.
    if (!(m_yawPercent == m_yawPercent))
        m_yawPercent = 0.0f;
    // Tested after the clamp, since Clamp lets a NaN through.
    if (!(m_pitchPercent == m_pitchPercent))
        m_pitchPercent = 0.0f;
    // The bone and the correction point must be bound first, because the measurement uses both.
    // Starting from the measured angles lets the first update move on from the present pose
    // instead of from zero.
    BindBone();
    MeasurePresent();
}

void SfxBoneTrackerProduct::BindBone()
{
    // Cleared before anything can return early, so a missing body or an unknown bone leaves -1 and
    // no correction rather than indices from an earlier skeleton. Update needs both indices, so a
    // bone without a parent is never turned.
    m_bone = m_parent = -1;
    m_correction = phyCPDefinition();
    gfxBody* body = m_tracker.IsValid() ? m_tracker->GetGfxBody() : nullptr;
    if (!body)
        return;
    phySkeleton& skeleton = body->GetSkeleton();
    m_bone = m_boneId.IsValid() ? skeleton.FindBoneIndex(m_boneId) : -1;
    if (m_bone >= 0 && m_bone < skeleton.GetNumBones())
        m_parent = skeleton.GetBone(m_bone).m_parent;
    else
        m_bone = -1;
    if (m_correctionName != 0)
        m_correction = phyCPDefinition(const_cast<phyCPDefinitionImpl*>(ConnectionPointUtil::FindConnectionPoint(
            &body->GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET,
            m_correctionName)));
}

const phyCPDefinitionImpl* SfxBoneTrackerProduct::Correction() const { return m_correction.Get(); }

void SfxBoneTrackerProduct::MeasurePresent()
{
    gfxBody* body = m_tracker.IsValid() ? m_tracker->GetGfxBody() : nullptr;
    if (!body || m_bone < 0)
        return;
    const phyBone& bone = body->GetSkeleton().GetBone(m_bone);
    // Undoes what Update does when it writes the bone. There the orientation is the default times
    // the turn, so the inverse default times the orientation gives the turn back; with a
    // correction point the turn is also carried back into that point's axes.
    matQuaternion q = matQuaternion::Multiply(Inverse(bone.GetDefaultOrientation()), bone.m_orientation);
    if (const phyCPDefinitionImpl* c = Correction())
        q = matQuaternion::Multiply(c->m_orientation, matQuaternion::Multiply(q, Inverse(c->m_orientation)));
    YawPitchOf(q, m_yaw, m_pitch);
}

void SfxBoneTrackerProduct::Update(const SfxTime& time)
{
    gfxBody* body = m_tracker.IsValid() ? m_tracker->GetGfxBody() : nullptr;
    if (!body || m_bone < 0 || m_parent < 0)
        return;
    const float dt = float(time.delta_ms);
    // The step is divided by dt below, so an update of less than a millisecond is passed over.
    if (dt < 1.0f)
        return;
    phySkeleton& skeleton = body->GetSkeleton();
    // The indices were found at bind time, so they are checked again against the skeleton as it is
    // now.
    if (m_bone >= skeleton.GetNumBones() || m_parent >= skeleton.GetNumBones())
        return;
    phyBone& bone = skeleton.GetBone(m_bone);
    const phyBone& parent = skeleton.GetBone(m_parent);
    const phyCPDefinitionImpl* c = Correction();

    // The frame the turn is measured in: the correction point, or the
    // bone's default pose, placed in the parent's world frame.
    matTransform frame = parent.m_world;
    matTransform local;
    if (c) {
        local.SetPosition(c->m_position);
        local.SetOrientation(c->m_orientation);
    } else {
        local.SetPosition(bone.m_shared->m_defaultPosition);
        local.SetOrientation(bone.GetDefaultOrientation());
    }
    frame.Concatenate(local);
    const matVector3 v = frame.InverseTransformPoint(m_target.UpdatePosition());
    // The test below is written as a negated >= so that a NaN length returns as well, before the
    // division.
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A target on the frame's origin has no direction: the bone stays.
    if (!(length >= 1e-6f))
        return;
    const matVector3 d(v.x / length, v.y / length, v.z / length);
    // World up is brought into the same frame as the direction, so that both arguments of the
    // facing rotation are in one space.
    const matVector3 up = frame.InverseRotateVector(matVector3(0.0f, 1.0f, 0.0f));
    matQuaternion facing;
    matQuaternionFromDirection(d, up, facing);
    float yaw = 0.0f, pitch = 0.0f;
    YawPitchOf(facing, yaw, pitch);

    // The cone is tested on the full angles, before the percents: with a track limit of 90 and a
    // percent of 0.5, a target at 100 degrees is outside, although its share would be 50. One
    // angle outside sends both back to zero.
    if (std::fabs(yaw) >= m_yawTrackLimit || std::fabs(pitch) >= m_pitchTrackLimit) {
        yaw = pitch = 0.0f;
    } else {
        // The share is taken first and limited after: 80 degrees at 0.5 is 40, which a limit of 30
        // cuts to 30.
        yaw = Clamp(m_yawPercent * yaw, -m_yawLimit, m_yawLimit);
        pitch = Clamp(m_pitchPercent * pitch, -m_pitchLimit, m_pitchLimit);
    }
    // At 360 degrees a second and 16 ms, a step is at most 5.76 degrees, so a turn from 0 to 30
    // takes six updates, the last covering only the remaining 1.2. The difference is not wrapped:
    // going from 170 to -170 passes back through zero.
    const float newYaw = m_yaw + Clamp((yaw - m_yaw) / dt, -m_rateLimit, m_rateLimit) * dt;
    const float newPitch = m_pitch + Clamp((pitch - m_pitch) / dt, -m_rateLimit, m_rateLimit) * dt;

    D3DXQUATERNION turn;
    D3DXQuaternionRotationYawPitchRoll(&turn, newYaw, newPitch, 0.0f);
    matQuaternion q(turn.x, turn.y, turn.z, turn.w);
    // The turn was measured in the correction point's axes, so it is changed to the bone's own
    // before it is applied.
    if (c)
        q = matQuaternion::Multiply(matQuaternion::Multiply(Inverse(c->m_orientation), q), c->m_orientation);
    // Built from the default pose and not from the present orientation, so turns do not pile up
    // from one update to the next.
    bone.m_orientation = matQuaternion::Multiply(bone.GetDefaultOrientation(), q);
    skeleton.MarkChanged();
    body->UpdateConnections();
    m_yaw = newYaw;
    m_pitch = newPitch;
}

// Ends at once, ignoring the time and the fade, and leaves the bone as last turned. With the
// indices cleared, a later Update does nothing.
void SfxBoneTrackerProduct::Stop(int32_t, int32_t)
{
    m_bone = m_parent = -1;
    m_correction = phyCPDefinition();
    m_alive = false;
}

void SfxBoneTrackerProduct::OnBodyRemoved(gfxBodyBase* body)
{
    // Without this test a null argument would match a tracker or target that has no body and end
    // the product.
    if (!body)
        return;
    const gfxBodyBase* tracking = m_tracker.IsValid() ? m_tracker->GetGfxBody() : nullptr;
    if (body == tracking || body == m_target.GetBody())
        m_alive = false;
}

void SfxBoneTrackerProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    if (oldBody && m_target.GetBody() == static_cast<gfxBodyBase*>(oldBody)) {
        const phyCPDefinitionImpl* cp = m_target.GetConnectionPoint();
        m_target.SetBody(newBody, 0);
        m_target.SetConnectionPoint(const_cast<phyCPDefinitionImpl*>(cp));
    }
    // Done whichever body was replaced, since the tracker may now have another skeleton with other
    // indices. The yaw and pitch are kept, so the turn goes on from the last angles.
    BindBone();
}

}  // namespace Morvane
