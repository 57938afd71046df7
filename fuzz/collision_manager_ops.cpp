// The collision manager driven by operations read from the input: adds in
// any role, removals, role changes between add and removal, clears, bodies
// destroyed after their removal, moves, and every query with points, radii
// and heights of any value (negative, NaN, infinite). No crash or hang, and
// no spatial object outlives its body (ASan sees any that does).
//
// A sphere drop descends in half-radius steps, so its cost is height / radius
// by design: a denormal radius under a small height is millions of steps.
// Callers floor the radius at 0.1 and drop at most a walk's length plus the
// shape's height, a few thousand steps; longer drops are left out.
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/spatialobjectentity.h"
#include "shared/mv/util/errorreport.h"

#include "fuzz_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kBodies = 8;
constexpr int kMaxOps = 512;
constexpr float kMaxDropSteps = 4096.0f;
constexpr float kMaxDropStepsAnInput = 65536.0f;

class Body : public Morvane::EntityBodyBase {
public:
    explicit Body(uint64_t id) : EntityBodyBase(nullptr, nullptr, nullptr, nullptr, id, 0)
    {
        SetEngineBody(&skeleton.GetRootTransform(), &skeleton, nullptr, nullptr);
    }
    bool HasCollisionVolume() const override { return skeleton.GetPrimaryVolume() != nullptr; }
    void SetPosition(const matVector3& p) override
    {
        skeleton.GetRootTransform().SetPosition(p);
        skeleton.Invalidate(phySkeletonDirtyPositions);
    }
    void SetOrientation(const matQuaternion&) override {}
    void SetScale(float) override {}
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }
    void PlaceCollisionAt(const matVector3& p) override { SetPosition(p); }
    EntityBodyBase* FindContactEntity(uint64_t id) override
    {
        return id >= 1 && id <= uint64_t(kBodies) ? (*all)[id - 1].get() : nullptr;
    }
    phySkeleton skeleton;
    std::vector<std::unique_ptr<Body>>* all = nullptr;
};

class Quiet : public Morvane::ErrorHandler {
public:
    int Handle(const char*, int, const char*, int, const char*) override { return Morvane::ANSWER_CONTINUE; }
};

phyBoundingVolume* MakeVolume(mvfuzz::ByteCursor& in)
{
    const float a = in.Next<float>(), b = in.Next<float>(), c = in.Next<float>();
    switch (in.Next<uint8_t>() % 4) {
    case 0: {
        auto* v = new phyBVSphere;
        v->Set(matVector3(0, 0, 0), a);
        return v;
    }
    case 1: {
        auto* v = new phyBVBox;
        v->Set(matVector3(0, 0, 0), matVector3(a, b, c));
        return v;
    }
    case 2: {
        auto* v = new phyBVCapsule;
        v->Set(matVector3(0, -b, 0), matVector3(c, b, 0), a);
        return v;
    }
    default: {
        auto* v = new phyBVAlignedCylinder;
        v->Set(matVector3(0, -b, 0), 2 * b, a);
        return v;
    }
    }
}

matVector3 Point(mvfuzz::ByteCursor& in)
{
    const float x = in.Next<float>(), y = in.Next<float>(), z = in.Next<float>();
    return matVector3(x, y, z);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    static Quiet* quiet = [] {
        auto* q = new Quiet;
        Morvane::AddErrorHandler(q);
        return q;
    }();
    (void)quiet;
    mvfuzz::ByteCursor in{data, data + size};
    std::vector<std::unique_ptr<Body>> bodies;
    for (int i = 0; i < kBodies; ++i) {
        bodies.push_back(std::make_unique<Body>(uint64_t(i + 1)));
        bodies.back()->all = &bodies;
    }
    {
        Morvane::CollisionManager m;
        float dropSteps = 0.0f;
        for (int op = 0; op < kMaxOps && in.p < in.end; ++op) {
            const uint8_t code = in.Next<uint8_t>();
            const int index = in.Next<uint8_t>() % kBodies;
            Body* b = bodies[std::size_t(index)].get();
            switch (code % 16) {
            case 0: {  // a new shape: one bone, or a root and a child
                if (m.ContainsBody(b))
                    break;
                const bool two = in.Next<uint8_t>() & 1;
                b->skeleton.SetNumBones(two ? 2 : 1);
                // Fresh bone data: a bone keeps a volume it already has.
                for (int i = 0; i < b->skeleton.GetNumBones(); ++i)
                    b->skeleton.GetBone(i).GetSharedDataHandle().MakeNew();
                b->skeleton.GetBone(0).SetBoundingVolume(MakeVolume(in));
                if (two) {
                    b->skeleton.GetBone(1).m_parent = 0;
                    b->skeleton.GetBone(1).m_position = Point(in);
                    b->skeleton.GetBone(1).SetBoundingVolume(MakeVolume(in));
                    b->skeleton.RebuildLinks();
                }
                b->skeleton.UpdateBoundingRadii();
                b->skeleton.Invalidate(phySkeletonDirtyAll);
                break;
            }
            case 1:
                b->SetCollisionRole(in.Next<uint8_t>() % 8);
                break;
            case 2:
                m.AddBody(b);
                break;
            case 3:
                m.RemoveBody(b);
                break;
            case 4:
                b->SetPosition(Point(in));
                break;
            case 5:
                m.Clear();
                break;
            case 6: {  // a stored body destroyed after its removal, replaced by a new one
                m.RemoveBody(b);
                bodies[std::size_t(index)] = std::make_unique<Body>(uint64_t(index + 1));
                bodies[std::size_t(index)]->all = &bodies;
                break;
            }
            case 7: {
                phyBVSphere probe;
                probe.Set(matVector3(0, 0, 0), in.Next<float>());
                m.TestVolumeAgainstBodies(b, probe, Point(in));
                m.TestVolumeAgainstTriggers(b, probe, Point(in));
                break;
            }
            case 8:
                m.IsBodyBlocked(b);
                break;
            case 9: {
                const matVector3 from = Point(in), to = Point(in);
                m.IsSegmentClear(from, to, b, nullptr, nullptr);
                matVector3 hit;
                m.TraceSegment(from, to, hit);
                break;
            }
            case 10: {
                float landing = 0;
                const matVector3 p = Point(in);
                const float radius = in.Next<float>(), height = in.Next<float>();
                // Radii and heights the drop refuses at once still go in.
                const bool measured = radius > 0.0f && std::isfinite(radius) && std::isfinite(height);
                const float steps = measured ? std::max(height, 0.0f) / (0.5f * radius) : 0.0f;
                if (steps > kMaxDropSteps || dropSteps + steps > kMaxDropStepsAnInput)
                    break;
                dropSteps += steps;
                m.DropSphereOnBodies(p, landing, radius, height);
                break;
            }
            case 11: {
                const matVector3 from = Point(in);
                m.UpdateContacts(b, from, in.Next<uint8_t>() & 1);
                break;
            }
            case 12:
                m.InLineOfSight(b, bodies[std::size_t(in.Next<uint8_t>() % kBodies)].get(), nullptr);
                break;
            case 13: {
                std::vector<matVector3> path{Point(in), Point(in), Point(in)};
                std::vector<uint64_t> ids;
                b->SetQueryMarkA(true);
                m.FindBodiesCrossingPath(path, ids);
                break;
            }
            case 14:
                for (Morvane::EntityBodyBase* s = m.GetFirstStaticBody(); s; s = m.GetNextStaticBody()) {
                }
                break;
            default:
                b->GetContacts().push_back(in.Next<uint8_t>() % (kBodies + 2));
                break;
            }
        }
    }
    // The manager is gone: no body may still point at a spatial object.
    for (const auto& b : bodies)
        if (b->GetSpatialObject())
            __builtin_trap();
    return 0;
}
