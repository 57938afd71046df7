// A bone tracker over a skeleton read from any skeleton chunk, with tracker
// entries, a connection point and targets from the input, turned for a few
// frames (no time passing among them): no crash, and a skeleton whose own
// values are sane never gets a non-finite bone orientation.
//
// Input: entry count (1 byte, 0-7 used), then per entry 10 bytes (bone
// index, connection-point flag, yaw and pitch weights in hundredths, yaw and
// pitch attention, yaw and pitch limits, turn rate), a connection point
// (bone byte, then 4 floats of orientation and 3 of position), 4 frames of
// (target x, y, z as floats, elapsed ms as 2 bytes), then the chunk.
#include "fuzz_support.h"

#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "shared/mv/util/log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>

namespace {

struct Input {
    const uint8_t* p;
    size_t left;
    bool Take(void* out, size_t n)
    {
        if (left < n)
            return false;
        std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
};

bool Finite(const matQuaternion& q) { return std::isfinite(q.x + q.y + q.z + q.w); }
bool Sane(float v) { return std::isfinite(v) && std::fabs(v) < 1e4f; }
bool Sane(const matVector3& v) { return Sane(v.x) && Sane(v.y) && Sane(v.z); }
bool Sane(const matQuaternion& q) { return Sane(q.x) && Sane(q.y) && Sane(q.z) && Sane(q.w) && q.LengthSq() > 0.5f; }

bool SaneSkeleton(phySkeleton& s)
{
    for (int i = 0; i < s.GetNumBones(); ++i) {
        const phyBone& b = s.GetBone(i);
        if (!Sane(b.m_orientation) || !Sane(b.m_position) || !Sane(b.m_scale))
            return false;
        if (b.m_shared.IsValid() && (!Sane(b.m_shared->m_defaultOrientation) || !Sane(b.m_shared->m_defaultPosition)))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    Morvane::SetLogLevel(7);
    if (size > 16384)
        return 0;
    Input in{data, size};
    uint8_t count = 0;
    if (!in.Take(&count, 1))
        return 0;
    count &= 7;
    uint8_t entries[7][10] = {};
    for (int i = 0; i < count; ++i)
        if (!in.Take(entries[i], 10))
            return 0;
    uint8_t cpBone = 0;
    float cp[7] = {};
    struct Frame {
        float x, y, z;
        uint16_t ms;
    } frames[4] = {};
    if (!in.Take(&cpBone, 1) || !in.Take(cp, sizeof cp))
        return 0;
    for (Frame& f : frames)
        if (!in.Take(&f.x, 4) || !in.Take(&f.y, 4) || !in.Take(&f.z, 4) || !in.Take(&f.ms, 2))
            return 0;

    stoFileMemory file(in.p, int(in.left));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    auto* body = new gfxBody;
    if (body->GetSkeleton().Unserialize(reader) < 0 || body->GetSkeleton().GetNumBones() == 0) {
        delete body;
        return 0;
    }
    phySkeleton& skeleton = body->GetSkeleton();
    const bool sane = SaneSkeleton(skeleton) && Sane(matVector3(cp[4], cp[5], cp[6])) &&
                      Sane(matQuaternion(cp[0], cp[1], cp[2], cp[3]));
    body->GetConnectionPoints().Create();
    auto* point = new phyCPDefinitionImpl;
    point->m_id = 0;
    point->m_boneIndex = int32_t(cpBone) - 1;
    point->m_orientation = matQuaternion(cp[0], cp[1], cp[2], cp[3]);
    point->m_position = matVector3(cp[4], cp[5], cp[6]);
    point->m_attributes.push_back({"cpName", "HPS_BoneTracker1"});
    body->GetConnectionPoints()->m_points.push_back(phyCPDefinition(point));

    std::list<Morvane::BoneTracker::TrackerData> list;
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = entries[i];
        Morvane::BoneTracker::TrackerData d;
        d.boneName = skeleton.GetBone(e[0] % skeleton.GetNumBones()).GetName();
        d.connectionPoint = e[1] & 1;
        d.yawWeight = float(e[2]) * 0.01f;
        d.pitchWeight = float(e[3]) * 0.01f;
        d.yawAttention = e[4];
        d.pitchAttention = e[5];
        d.yawLimit = e[6];
        d.pitchLimit = e[7];
        d.turnRate = uint16_t(e[8] | (e[9] << 8));
        list.push_back(d);
    }

    Morvane::BoneTrackerManager manager;
    auto* scene = new Morvane::SceneBody;
    scene->Acquire();
    scene->SetGfxBody(body);
    auto* tracker = new Morvane::BoneTracker(scene);
    tracker->Acquire();
    tracker->SetTrackerData(list);
    for (const Frame& f : frames) {
        const matVector3 target(f.x, f.y, f.z);
        tracker->SetTarget(Morvane::VfxPoint(target));
        manager.Update(f.ms);
        if (sane && Sane(target))
            for (int i = 0; i < skeleton.GetNumBones(); ++i)
                if (!Finite(skeleton.GetBone(i).m_orientation))
                    std::abort();
    }
    tracker->Stop();
    manager.Update(10);
    tracker->Release();
    scene->Destroy();
    return 0;
}
