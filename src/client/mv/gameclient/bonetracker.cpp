/*
 * Aims a set of bones at a target and keeps the list of trackers that do so. Tracker data is
 * turned into records bound to the owner's current body, then arranged as a forest by tracked
 * ancestor. Each update walks it from the roots down, so a child is aimed after its parent has
 * turned. The manager holds one reference per listed tracker, and the result of the tracker's
 * update decides whether it stays listed. The records hold raw pointers into a skeleton, so they
 * must be resolved again when the body is replaced.
 */
#include "client/mv/gameclient/bonetracker.h"

#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "shared/mv/game/connectionpointutil.h"

#include <algorithm>

namespace Morvane {

namespace {

// Pi / 180 / 1000: a turn rate of 90 degrees per second becomes about 0.00157 radians per
// millisecond, ready to be used with elapsed milliseconds.
constexpr float kDegreesPerSecondToRadiansPerMs = 0.000017453292f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kPi = 3.1415927f;

float Weight(float w) { return std::min(std::max(w, 0.0f), 1.0f); }
// Bytes reach 255, but angles stop at half a turn: 200 is taken as 180.
float Angle(uint8_t degrees) { return float(std::min<int>(degrees, 180)) * kDegreesToRadians; }

}  // namespace

// ---- BoneTracker

BoneTracker::BoneTracker(SceneBody* owner) : m_pOwner(owner)
{
    m_trackedBones.reserve(100);
    m_children.reserve(100);
}

// Asked for anew at each use, because the scene body may be given another body between calls.
gfxBody* BoneTracker::OwnerBody() const { return m_pOwner ? m_pOwner->GetGfxBody() : nullptr; }

void BoneTracker::ConvertTrackerData(const TrackerData& data, gfxBody* body, TrackedBone& out)
{
    out.SetDefaults();
    out.boneName = data.boneName;
    out.referenceId = data.connectionPoint;
    // No pose is read here; SetTrackerData fills in the joint's present angles afterwards.
    out.yaw = out.pitch = 0.0f;
    out.yawFactor = Weight(data.yawWeight);
    out.pitchFactor = Weight(data.pitchWeight);
    out.maxTurnRate = float(data.turnRate) * kDegreesPerSecondToRadiansPerMs;
    out.yawRange = Angle(data.yawAttention);
    out.pitchRange = Angle(data.pitchAttention);
    out.yawLimit = Angle(data.yawLimit);
    out.pitchLimit = Angle(data.pitchLimit);
    // An axis wraps only with a limit of at least 180 degrees and full weight. A limit of 170, or
    // a weight of 0.9, leaves the flag false.
    out.wrapYaw = out.yawLimit >= kPi && out.yawFactor >= 1.0f;
    out.wrapPitch = out.pitchLimit >= kPi && out.pitchFactor >= 1.0f;
    ResolveBone(out, body);
}

void BoneTracker::ResolveBone(TrackedBone& record, gfxBody* body)
{
    // Cleared first, so a failed lookup leaves null pointers instead of ones into a former body.
    // UpdateBone skips a record without a bone, together with its children.
    record.bone = nullptr;
    record.parentBone = nullptr;
    record.reference = nullptr;
    if (!body || !record.boneName.IsValid())
        return;
    phySkeleton& skeleton = body->GetSkeleton();
    const int index = skeleton.FindBoneIndex(record.boneName);
    if (index < 0 || index >= skeleton.GetNumBones())
        return;
    record.bone = &skeleton.GetBone(index);
    const int parent = record.bone->m_parent;
    // A bone without a parent, or one that names itself, keeps a null parentBone.
    if (parent != -1 && parent >= 0 && parent < skeleton.GetNumBones() && parent != index)
        record.parentBone = &skeleton.GetBone(parent);
    if (record.referenceId != 0)
        record.reference = ConnectionPointUtil::FindConnectionPoint(&body->GetConnectionPoints(),
                                                                    ConnectionPointUtil::CPTYPE_HARD_POINT,
                                                                    ConnectionPointUtil::CPUSAGE_SOCKET,
                                                                    record.referenceId);
}

// Works in two passes: the hierarchy can be built only when the names of all resolved bones are
// known, as an entry may precede its ancestor in the list.
void BoneTracker::SetTrackerData(const std::list<TrackerData>& data)
{
    gfxBody* body = OwnerBody();
    std::set<utlStringId> tracked;
    for (const TrackerData& entry : data) {
        TrackedBone record;
        ConvertTrackerData(entry, body, record);
        // A bone this body lacks is left out for good: a later body that has it will not bring the
        // record back.
        if (!record.bone)
            continue;
        // Turning starts from the angles the joint has now, not from zero.
        ReadJointAngles(record, record.yaw, record.pitch);
        tracked.insert(record.boneName);
        // The first entry of a bone stands.
        m_trackedBones.emplace(record.boneName, record);
    }
    for (utlStringId name : tracked) {
        // A bone with a tracked ancestor is listed under it, even if untracked bones lie between
        // them; the rest become roots.
        const utlStringId ancestor = body ? FindTrackedAncestor(body->GetSkeleton(), tracked, name) : utlStringId();
        if (ancestor.IsValid())
            m_children[ancestor].push_back(name);
        else
            m_roots.insert(name);
    }
    m_bRegistered = false;
    m_bStopRequested = false;
}

void BoneTracker::SetTarget(const VfxPoint& target)
{
    m_bStopRequested = false;
    // Without a manager the flag stays false, so the next target tries again.
    if (!m_bRegistered) {
        if (BoneTrackerManager* manager = BoneTrackerManager::Get()) {
            manager->AddTracker(this);
            m_bRegistered = true;
        }
    }
    m_target = target;
}

void BoneTracker::OnDropped()
{
    m_bStopRequested = true;
    m_bRegistered = false;
}

bool BoneTracker::Update(uint32_t elapsedMs)
{
    // The flag falls before the bones turn, so the last turn is still made and the false result
    // then takes the tracker off the list.
    if (m_bStopRequested)
        m_bRegistered = false;
    // Disabled, the tracker stays listed, yet a requested stop still gets through.
    if (!m_bEnabled)
        return m_bRegistered;
    // Evaluated once, so every bone of this update aims at the same point.
    const matVector3 target = m_target.UpdatePosition();
    if (gfxBody* body = OwnerBody())
        for (utlStringId root : m_roots)
            UpdateBone(*body, root, target, elapsedMs, 0);
    return m_bRegistered;
}

void BoneTracker::UpdateBone(gfxBody& body, utlStringId name, const matVector3& target, uint32_t elapsedMs, int depth)
{
    const auto it = m_trackedBones.find(name);
    // Among n tracked bones no chain is deeper than n - 1, so the depth test only ends a walk
    // caught in a cycle.
    if (it == m_trackedBones.end() || !it->second.bone || depth > int(m_trackedBones.size()))
        return;
    TrackedBone& record = it->second;
    phySkeleton& skeleton = body.GetSkeleton();
    // Turning the parent may have left the transforms out of date, and the angles below must be
    // computed from current ones.
    if (skeleton.GetDirtyFlags())
        skeleton.UpdateBoneTransforms();
    float yaw = 0.0f, pitch = 0.0f;
    // A target on the frame's origin gives no direction: the bone stays.
    if (ComputeJointTargetAngles(record, target, yaw, pitch)) {
        LimitJointAngles(record, elapsedMs, yaw, pitch);
        ApplyJointAngles(skeleton, &body, record, yaw, pitch);
        record.yaw = yaw;
        record.pitch = pitch;
    }
    const auto children = m_children.find(name);
    if (children == m_children.end())
        return;
    // Reached even when this bone stayed as it was.
    for (utlStringId child : children->second)
        UpdateBone(body, child, target, elapsedMs, depth + 1);
}

void BoneTracker::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    // The scene body still returns the old body at this point, so the new one has to be passed on
    // explicitly.
    if (oldBody && OwnerBody() == oldBody)
        for (auto& entry : m_trackedBones)
            ResolveBone(entry.second, newBody);
    if (oldBody && m_target.GetBody() == oldBody) {
        // The id is read before SetBody, since the point belongs to the old body; the same id is
        // then looked up in the new one.
        const phyCPDefinitionImpl* cp = m_target.GetConnectionPoint();
        const int32_t id = cp ? cp->m_id : -1;
        m_target.SetBody(newBody, 0);
        if (cp && newBody)
            if (phyCPDefinition* found = newBody->GetConnectionPoints().FindById(id))
                m_target.SetConnectionPoint(found->Get());
    }
}

bool BoneTracker::IsUnaffectedBy(const gfxBodyBase* body) const
{
    // A null argument would match a tracker whose owner or target has no body; DropTrackersOfBody
    // turns null away beforehand.
    return body != OwnerBody() && body != m_target.GetBody();
}

const BoneTracker::TrackedBone* BoneTracker::FindTrackedBone(utlStringId name) const
{
    const auto it = m_trackedBones.find(name);
    return it == m_trackedBones.end() ? nullptr : &it->second;
}

std::vector<utlStringId> BoneTracker::GetChildren(utlStringId name) const
{
    const auto it = m_children.find(name);
    return it == m_children.end() ? std::vector<utlStringId>() : it->second;
}

// ---- BoneTrackerManager

BoneTrackerManager* BoneTrackerManager::s_instance = nullptr;

BoneTrackerManager::BoneTrackerManager() : m_bEnabled(true) { s_instance = this; }

BoneTrackerManager::~BoneTrackerManager()
{
    std::list<BoneTracker*> trackers;
    // Emptied before any release, so code run by a tracker's destruction finds no half-walked
    // list.
    trackers.swap(m_trackers);
    for (BoneTracker* tracker : trackers) {
        tracker->OnDropped();
        tracker->Release();
    }
    // A manager created later has taken over the pointer and must keep it.
    if (s_instance == this)
        s_instance = nullptr;
}

void BoneTrackerManager::AddTracker(BoneTracker* tracker)
{
    if (!tracker)
        return;
    tracker->Acquire();
    m_trackers.push_back(tracker);
}

void BoneTrackerManager::Update(uint32_t elapsedMs)
{
    if (!m_bEnabled)
        return;
    for (auto it = m_trackers.begin(); it != m_trackers.end();) {
        BoneTracker* tracker = *it;
        if (tracker->Update(elapsedMs)) {
            ++it;
            continue;
        }
        // Unlinked before the release, which may delete the tracker.
        it = m_trackers.erase(it);
        tracker->Release();
    }
}

template <class Pred>
void BoneTrackerManager::Drop(Pred pred)
{
    for (auto it = m_trackers.begin(); it != m_trackers.end();) {
        BoneTracker* tracker = *it;
        if (!pred(*tracker)) {
            ++it;
            continue;
        }
        it = m_trackers.erase(it);
        // Must precede Release: this may be the last reference. A tracker held elsewhere lives on
        // and can register again.
        tracker->OnDropped();
        tracker->Release();
    }
}

void BoneTrackerManager::OnBodyRemoved(SceneBody* body)
{
    if (gfxBody* engine = body ? body->GetGfxBody() : nullptr)
        DropTrackersOfBody(engine);
}

void BoneTrackerManager::OnBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody)
{
    (void)body;
    for (BoneTracker* tracker : m_trackers)
        tracker->OnBodyReplaced(oldBody, newBody);
}

void BoneTrackerManager::DropTrackersOfBody(gfxBodyBase* body)
{
    if (!body)
        return;
    Drop([body](const BoneTracker& t) { return !t.IsUnaffectedBy(body); });
    // Attachment never makes a cycle, so this ends.
    for (int i = 0; i < body->GetNumConnections(); ++i)
        if (gfxConnection* connection = body->GetConnection(i))
            DropTrackersOfBody(connection->GetChild());
}

void BoneTrackerManager::DropTrackersOfSceneBody(SceneBody* body)
{
    if (!body)
        return;
    // The owner is compared by address, which also finds trackers whose scene body holds no engine
    // body; the walk below cannot reach those.
    Drop([body](const BoneTracker& t) { return t.GetOwner() == body; });
    DropTrackersOfBody(body->GetGfxBody());
}

bool BoneTrackerManager::Contains(const BoneTracker* tracker) const
{
    // Compares addresses without touching the tracker; null gives false, as it is never added.
    return std::find(m_trackers.begin(), m_trackers.end(), tracker) != m_trackers.end();
}

}  // namespace Morvane
