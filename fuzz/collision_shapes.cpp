// Collision shapes from arbitrary kinds and parameters (negative, NaN,
// infinite): the volume, the shape body, the grown box body, the radius and
// height, and the sight points of a body carrying the shape. No crash, and
// the failures leave nothing behind.
#include "lumarc/physics/phyBody.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/util/errorreport.h"

#include "fuzz_support.h"

#include <cstdint>
#include <memory>

namespace {

// Reads the input as a run of records, each a shape kind, three floats, a stand flag and a growth,
// until the cursor reaches its end. A record's volume is hung on the one bone of a Body, whose
// skeleton the radius, height and sight point queries then work on. The same numbers next build a
// phyBody, from which a grown box body is made, and last fill a specification. Apart from the
// cursor, nothing is carried from one record to the next.
class Body : public Morvane::EntityBodyBase {
public:
    explicit Body(uint64_t id) : EntityBodyBase(nullptr, nullptr, nullptr, nullptr, id, 0)
    {
        // Done in the constructor's body because the skeleton is a member: it does not exist yet
        // while the base is built, so the base gets null pointers first.
        SetEngineBody(&skeleton.GetRootTransform(), &skeleton, nullptr, nullptr);
    }
    bool HasCollisionVolume() const override { return skeleton.GetPrimaryVolume() != nullptr; }
    void SetPosition(const matVector3& p) override { skeleton.GetRootTransform().SetPosition(p); }
    void SetOrientation(const matQuaternion&) override {}
    void SetScale(float) override {}
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }
    phySkeleton skeleton;
};

class Quiet : public Morvane::ErrorHandler {
public:
    int Handle(const char*, int, const char*, int, const char*) override { return Morvane::ANSWER_CONTINUE; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    // The static's initializer runs once per process, so repeated inputs do not add further
    // handlers.
    static Quiet* quiet = [] {
        auto* q = new Quiet;
        Morvane::AddErrorHandler(q);
        return q;
    }();
    (void)quiet;
    mvfuzz::ByteCursor in{data, data + size};
    while (in.p < in.end) {
        const int32_t kind = in.Next<int32_t>();
        const float p1 = in.Next<float>(), p2 = in.Next<float>(), p3 = in.Next<float>();
        const bool stand = in.Next<uint8_t>() & 1;
        const float growth = in.Next<float>();
        phyBoundingVolume* volume = nullptr;
        const bool made = Morvane::CollisionUtils::CreateCollisionShape(kind, p1, p2, p3, stand, volume);
        // Result and pointer must agree: true with a null volume traps, and so does false with a
        // volume set.
        if (made != (volume != nullptr))
            __builtin_trap();
        Body body(1);
        body.SetPosition(matVector3(p3, p1, p2));
        // A refused shape does not end the record: the queries below then meet a body without a
        // volume.
        if (volume) {
            body.skeleton.SetNumBones(1);
            body.skeleton.GetBone(0).SetBoundingVolume(volume);
            body.skeleton.UpdateBoundingRadii();
        }
        float radius = 1.0f, height = 0.0f;
        matVector3 bottom = body.GetPosition(), middle, top, foot;
        Morvane::CollisionUtils::GetShapeRadiusAndHeight(nullptr, body, radius, height, bottom);
        Morvane::CollisionUtils::GetSightPoints(nullptr, body, middle, top, &foot);

        phyBody* shaped = nullptr;
        if (Morvane::CollisionUtils::CreateShapeBody(kind, p1, p2, p3, stand, shaped)) {
            phyBody* grown = nullptr;
            Morvane::CollisionUtils::CreateGrownBoxBody(*shaped, growth, grown);
            // Stays null when no grown body was made, and deleting null does nothing.
            delete grown;
        } else if (shaped) {
            __builtin_trap();
        }
        delete shaped;

        Morvane::CollisionSpecification spec;
        spec.kind = kind;
        spec.p1 = p1;
        spec.p2 = p2;
        spec.p3 = p3;
        Morvane::CollisionUtils::EnsureCollisionShape(spec);
    }
    return 0;
}
