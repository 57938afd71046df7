// Writes through the particle bindings that do more than store: stored
// forms, rebuilt discs and transforms, the notices in their order, resets,
// re-sorted keyframes, enabling passed down, and owned objects replaced.
#include "lumarc/particle/pfxAccelerate.h"
#include "lumarc/particle/pfxAddGenerator.h"
#include "lumarc/particle/pfxApplyAfter.h"
#include "lumarc/particle/pfxBounce.h"
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxCatmullRomBlendGenerator.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxCylinder.h"
#include "lumarc/particle/pfxCylinderPointGenerator.h"
#include "lumarc/particle/pfxDiscBounce.h"
#include "lumarc/particle/pfxDrag.h"
#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxEmitFromParticle.h"
#include "lumarc/particle/pfxGeoGenerator.h"
#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxHoldGenerator.h"
#include "lumarc/particle/pfxLinearBlendGenerator.h"
#include "lumarc/particle/pfxKeyframeGenerator.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxRangeColorGenerator.h"
#include "lumarc/particle/pfxRangePointGenerator.h"
#include "lumarc/particle/pfxRestore.h"
#include "lumarc/particle/pfxSequence.h"
#include "lumarc/particle/pfxSequenceStage.h"
#include "lumarc/particle/pfxSetAttribute.h"
#include "lumarc/particle/pfxSphere.h"
#include "lumarc/particle/pfxTargetColor.h"
#include "lumarc/particle/pfxTerminateWithin.h"
#include "lumarc/particle/pfxVortex.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proPropertyEnum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every notice, children sort and destruction of the objects it watches, in
// order; an object watched under a cookie other than 0 has its events
// prefixed "<cookie>:".
struct Log : proObserver {
    // Records the three kinds of event the tests compare and passes every event on to onEvent. The
    // callback runs inside the notice, so it sees the object exactly as it stands when observers
    // are told.
    void OnEvent(proObject*, int cookie, int event, const char* name) override
    {
        const std::string tag = cookie ? std::to_string(cookie) + ":" : "";
        if (event == proEventValueChanged)
            events.push_back(tag + name);
        else if (event == proEventChildrenSorted)
            events.push_back(tag + "sorted");
        else if (event == proEventObjectDestroyed)
            events.push_back(tag + "destroyed");
        if (onEvent)
            onEvent(event, name ? name : "");
    }
    // The object keeps a pointer to this log. Each test therefore removes the log under the same
    // cookie before the log ends, unless the watched object is destroyed first.
    void Watch(proObject& object, int cookie = 0) { object.AddObserver(this, cookie); }
    std::vector<std::string> events;
    // Optional hook, used to mix notices with generator calls in one trace or to check state in
    // the middle of a write.
    std::function<void(int, const std::string&)> onEvent;
};

// ASSERT cannot be used in a function that returns a value, so a missing name is reported here and
// null goes back to the caller; Set then stops at its own ASSERT.
proProperty* Prop(proObject& owner, const char* name)
{
    proProperty* p = owner.GetClass()->FindProperty(name);
    EXPECT_NE(p, nullptr) << name;
    return p;
}

// Writes through the reflected property instead of the object's own setter, since the binding's
// extra work is what these tests are about. Kind must match the property's real type, or the cast
// fails. The ASSERT ends this helper, not the calling test.
template <class Kind, class V>
void Set(proObject& owner, const char* name, const V& value)
{
    auto* p = dynamic_cast<Kind*>(Prop(owner, name));
    ASSERT_NE(p, nullptr) << name;
    p->SetValue(&owner, value);
}

// Reads through the binding as well, so the result is the outward form of the setting: 0.25 for a
// Friction that is stored as 0.75.
template <class Kind>
auto Get(proObject& owner, const char* name)
{
    auto* p = dynamic_cast<Kind*>(Prop(owner, name));
    EXPECT_NE(p, nullptr) << name;
    return p->GetValue(&owner);
}

// Shorthands that fix the property kind. A colour, flag, string or enum has to go through Set and
// Get with its own kind.
void SetF(proObject& o, const char* n, float v) { Set<proPropertyFloatNative>(o, n, v); }
float GetF(proObject& o, const char* n) { return Get<proPropertyFloatNative>(o, n); }
void SetV(proObject& o, const char* n, const matVector3& v) { Set<matPropertyVector3Native>(o, n, v); }
matVector3 GetV(proObject& o, const char* n) { return Get<matPropertyVector3Native>(o, n); }
// Passes a bare pointer. An accepted object belongs to the owner from then on, while a refused one
// stays with the caller, who must still delete it.
void SetO(proObject& o, const char* n, proObject* v) { Set<proPropertyObjectNative>(o, n, v); }
proObject* GetO(proObject& o, const char* n) { return Get<proPropertyObjectNative>(o, n); }

void ExpectVector(const matVector3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

// Spells out expected event lists. A list with several entries needs parentheses around it inside
// EXPECT_EQ, because the macro would split its arguments at the commas.
typedef std::vector<std::string> Names;

// A float generator telling its resets and draws into a log.
class LoggedFloat : public pfxConstFloatGenerator {
public:
    // The log is borrowed and must outlive the generator, and so also any object that has taken
    // the generator over.
    LoggedFloat(std::vector<std::string>* log, float value) : pfxConstFloatGenerator(value), m_log(log) {}
    // Notes the call without going on to the base class; the value is a constant, so Generate
    // gives the same result after a reset.
    void Reset() override { m_log->push_back("reset"); }
    float Generate(float t) override
    {
        m_log->push_back("draw");
        return pfxConstFloatGenerator::Generate(t);
    }

private:
    std::vector<std::string>* m_log;
};

class LoggedPoint : public pfxConstPointGenerator {
public:
    // The same for points. Its draws show how many control points a curve generator takes and when
    // it takes them.
    LoggedPoint(std::vector<std::string>* log, const matVector3& value) : pfxConstPointGenerator(value), m_log(log) {}
    void Reset() override { m_log->push_back("reset"); }
    matVector3 Generate(float t) override
    {
        m_log->push_back("draw");
        return pfxConstPointGenerator::Generate(t);
    }

private:
    std::vector<std::string>* m_log;
};

// Warnings reported while a case runs.
struct Warnings : corErrorHandler {
    // Installed for the lifetime of the object, so a test declares it ahead of the writes whose
    // warnings it counts.
    Warnings() { Install(); }
    ~Warnings() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        if (level == corLevelWarning)
            messages.push_back(message);
        return corAnswerContinue;
    }
    std::vector<std::string> messages;
};

} // namespace

class PropertyWritesTest : public testing::Test {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
};

// Friction kept as one minus it, the cutoff squared, on both bounces.
TEST_F(PropertyWritesTest, StoredFrictionAndCutoff)
{
    // One write with the value the object must hold inside and the value the property must give
    // back.
    struct Row {
        const char* property;
        float written;
        float stored;
        float read;
    };
    // Friction 0.25 is stored as 1 - 0.25 = 0.75. Friction 1.5 becomes -0.5 and reads back as 1.5,
    // so nothing is clamped. Cutoff -2 is stored as 4 and reads back as its root 2, so the sign is
    // lost.
    const Row rows[] = {{"Friction", 0.25f, 0.75f, 0.25f}, {"Friction", 1.5f, -0.5f, 1.5f},
                        {"Cutoff", -2.0f, 4.0f, 2.0f},     {"Cutoff", 3.0f, 9.0f, 3.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.property << " " << row.written);
        Log log;
        pfxBounce bounce;
        pfxDiscBounce disc;
        // Two cookies in one log tell the two bounces apart and show that each write sends exactly
        // one notice.
        log.Watch(bounce, 1);
        log.Watch(disc, 2);
        SetF(bounce, row.property, row.written);
        SetF(disc, row.property, row.written);
        const bool friction = std::string(row.property) == "Friction";
        EXPECT_FLOAT_EQ(friction ? bounce.GetStoredOneMinusFriction() : bounce.GetStoredCutoffSquared(), row.stored);
        EXPECT_FLOAT_EQ(friction ? disc.GetStoredOneMinusFriction() : disc.GetStoredCutoffSquared(), row.stored);
        EXPECT_FLOAT_EQ(GetF(bounce, row.property), row.read);
        EXPECT_FLOAT_EQ(GetF(disc, row.property), row.read);
        EXPECT_EQ(log.events, (Names{std::string("1:") + row.property, std::string("2:") + row.property}));
        bounce.RemoveObserver(&log, 1);
        disc.RemoveObserver(&log, 2);
    }
}

// The disc rebuilt from the part written: a unit normal, radii by size, the
// plane distance following the centre; a normal of no length keeps the one
// held.
TEST_F(PropertyWritesTest, DiscWritesRebuildTheDisc)
{
    // Starts with a normal along x, radii 1 and 5 and the centre at the origin; the writes below
    // build on one another, so their order matters.
    pfxDiscBounce op(0.0f, 1.0f, 1.0f, matVector3(0, 0, 0), matVector3(1, 0, 0), 1.0f, 5.0f);
    Log log;
    log.Watch(op);
    // Scaling a vector of no length to a unit one would divide by zero and put NaN into the normal
    // and the plane distance. The write is dropped, yet its notice is sent, as the first entry of
    // the final list shows.
    SetV(op, "DiscNormal", matVector3(0, 0, 0));
    ExpectVector(GetV(op, "DiscNormal"), 1, 0, 0);
    EXPECT_FALSE(std::isnan(op.GetDisc().Distance));
    // The length 2 is divided out, leaving (0, 1, 0). The later distance check depends on this
    // normal.
    SetV(op, "DiscNormal", matVector3(0, 2, 0));
    ExpectVector(GetV(op, "DiscNormal"), 0, 1, 0);

    SetF(op, "InnerRadius", 2.0f);
    EXPECT_FLOAT_EQ(op.GetDisc().InnerRadius, 2.0f);
    EXPECT_FLOAT_EQ(op.GetDisc().OuterRadius, 5.0f);
    SetF(op, "OuterRadius", 8.0f);
    EXPECT_FLOAT_EQ(GetF(op, "InnerRadius"), 2.0f);
    EXPECT_FLOAT_EQ(GetF(op, "OuterRadius"), 8.0f);

    // A second disc with radii 1 and 5 is given an inner radius of 9. The two are put in order, so
    // 5 becomes the inner radius and 9 the outer one, whichever property was written.
    pfxDiscBounce small(0.0f, 1.0f, 1.0f, matVector3(0, 0, 0), matVector3(0, 1, 0), 1.0f, 5.0f);
    SetF(small, "InnerRadius", 9.0f);
    EXPECT_FLOAT_EQ(small.GetDisc().InnerRadius, 5.0f);
    EXPECT_FLOAT_EQ(small.GetDisc().OuterRadius, 9.0f);

    // The plane distance is minus the dot product of normal and centre: -(0*0 + 1*3 + 0*0) = -3.
    // Radii and normal must come through the rebuild unchanged.
    SetV(op, "DiscCenter", matVector3(0, 3, 0));
    ExpectVector(GetV(op, "DiscCenter"), 0, 3, 0);
    EXPECT_FLOAT_EQ(op.GetDisc().Distance, -3.0f);
    EXPECT_FLOAT_EQ(op.GetDisc().InnerRadius, 2.0f);
    EXPECT_FLOAT_EQ(op.GetDisc().OuterRadius, 8.0f);
    ExpectVector(op.GetDisc().Normal, 0, 1, 0);
    // Five writes and five notices, the refused normal included. The second disc is not watched
    // and adds none.
    EXPECT_EQ(log.events, (Names{"DiscNormal", "DiscNormal", "InnerRadius", "OuterRadius", "DiscCenter"}));
    op.RemoveObserver(&log, 0);
}

TEST_F(PropertyWritesTest, RestoreTimeRefusesNegativeAndNaN)
{
    struct Row {
        float written;
        float restore;
        float left;
    };
    // A refused value leaves the 2 set beforehand in both times, while an accepted one sets both.
    // Zero is accepted. NaN has its own row because it compares false with everything, so a plain
    // test for less than zero would let it in.
    const Row rows[] = {{-1.0f, 2.0f, 2.0f}, {std::numeric_limits<float>::quiet_NaN(), 2.0f, 2.0f}, {0.0f, 0.0f, 0.0f},
                        {3.5f, 3.5f, 3.5f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.written);
        pfxRestore op;
        // Set before the log is attached, so that the list holds the notice of the binding write
        // alone.
        op.SetRestoreTime(2.0f);
        Log log;
        log.Watch(op);
        SetF(op, "RestoreTime", row.written);
        EXPECT_FLOAT_EQ(op.GetRestoreTime(), row.restore);
        EXPECT_FLOAT_EQ(op.GetRemainingTime(), row.left);
        // One notice is sent whether the value was taken or refused.
        EXPECT_EQ(log.events, Names{"RestoreTime"});
        op.RemoveObserver(&log, 0);
    }
}

// Channel and component writes tell the owner's setter's notice first.
TEST_F(PropertyWritesTest, ChannelAndComponentNoticesInOrder)
{
    // A case makes an object, does one write, lists the notices in order and then checks a related
    // property for the same value.
    struct Row {
        std::function<proObject*()> make;
        std::function<void(proObject&)> write;
        Names notices;
        std::function<void(proObject&)> check;
    };
    // Two directions appear here. Where the parts are views of a whole, writing ColorR sets the
    // whole colour, so ColorRaw is told before ColorR. Where a vector is written through its
    // parts, as with Value or Axis, the X, Y and Z notices come before the vector's own. A setting
    // with no such link sends one notice. An axis of length 2 or 0 is kept as given, not scaled to
    // a unit vector.
    const Row rows[] = {
        {[] { return new pfxTargetColor; }, [](proObject& o) { SetF(o, "ColorR", 0.25f); }, {"ColorRaw", "ColorR"},
         [](proObject& o) { EXPECT_FLOAT_EQ(Get<matPropertyColorNative>(o, "ColorRaw").r, 0.25f); }},
        {[] { return new pfxTargetColor; },
         [](proObject& o) { Set<matPropertyColorNative>(o, "ColorRaw", matColor(0.1f, 0.2f, 0.3f, 0.4f)); },
         {"ColorRaw"}, [](proObject& o) { EXPECT_FLOAT_EQ(GetF(o, "ColorB"), 0.3f); }},
        {[] { return new pfxConstColorGenerator; }, [](proObject& o) { SetF(o, "ValueG", 0.5f); },
         {"ValueRaw", "ValueG"},
         [](proObject& o) { EXPECT_FLOAT_EQ(Get<matPropertyColorNative>(o, "ValueRaw").g, 0.5f); }},
        {[] { return new pfxRangeColorGenerator; }, [](proObject& o) { SetF(o, "Color2B", 0.75f); },
         {"Color2Raw", "Color2B"},
         [](proObject& o) { EXPECT_FLOAT_EQ(Get<matPropertyColorNative>(o, "Color2Raw").b, 0.75f); }},
        {[] { return new pfxConstPointGenerator; }, [](proObject& o) { SetV(o, "Value", matVector3(1, 2, 3)); },
         {"ValueX", "ValueY", "ValueZ", "Value"}, [](proObject& o) { EXPECT_FLOAT_EQ(GetF(o, "ValueY"), 2.0f); }},
        {[] { return new pfxRangePointGenerator; }, [](proObject& o) { SetF(o, "DirectionZ", 4.0f); },
         {"Direction", "DirectionZ"}, [](proObject& o) { EXPECT_FLOAT_EQ(GetV(o, "Direction").z, 4.0f); }},
        {[] { return new pfxVortex; }, [](proObject& o) { SetF(o, "CenterX", 1.0f); }, {"Center", "CenterX"},
         [](proObject& o) { EXPECT_FLOAT_EQ(GetV(o, "Center").x, 1.0f); }},
        {[] { return new pfxVortex; }, [](proObject& o) { SetV(o, "Axis", matVector3(0, 2, 0)); },
         {"AxisX", "AxisY", "AxisZ", "Axis"}, [](proObject& o) { ExpectVector(GetV(o, "Axis"), 0, 2, 0); }},
        {[] { return new pfxVortex; }, [](proObject& o) { SetV(o, "Axis", matVector3(0, 0, 0)); },
         {"AxisX", "AxisY", "AxisZ", "Axis"}, [](proObject& o) { ExpectVector(GetV(o, "Axis"), 0, 0, 0); }},
        {[] { return new pfxAccelerate; }, [](proObject& o) { SetV(o, "AccelerationValue", matVector3(0, -9, 0)); },
         {"AccelerationValue"}, [](proObject& o) { ExpectVector(GetV(o, "AccelerationValue"), 0, -9, 0); }},
        {[] { return new pfxDrag; }, [](proObject& o) { SetF(o, "Coefficient", 0.5f); }, {"Coefficient"},
         [](proObject& o) { EXPECT_FLOAT_EQ(static_cast<pfxDrag&>(o).GetCoefficient(), 0.5f); }},
        {[] { return new pfxDrag; }, [](proObject& o) { Set<proPropertyBoolNative>(o, "Enabled", true); },
         {"Enabled"}, [](proObject& o) { EXPECT_TRUE(static_cast<pfxDrag&>(o).GetEnabled()); }},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const Row& row = rows[i];
        // Declared before the object, so the log is still alive when the object is destroyed, even
        // if a check ends the case early.
        Log log;
        std::unique_ptr<proObject> object(row.make());
        log.Watch(*object);
        row.write(*object);
        EXPECT_EQ(log.events, row.notices);
        row.check(*object);
        object->RemoveObserver(&log, 0);
    }
}

TEST_F(PropertyWritesTest, SpaceWritesRebuildTheirTransforms)
{
    {
        pfxSphere sphere;
        Log log;
        log.Watch(sphere);
        // The component write goes through the setter of the whole centre, which tells first and
        // rebuilds the transform. The position follows, and w stays 1 because a sphere's centre
        // brings no rotation.
        SetF(sphere, "CenterX", 2.0f);
        EXPECT_EQ(log.events, (Names{"Center", "CenterX"}));
        ExpectVector(sphere.GetTransform().GetPosition(), 2, 0, 0);
        const matQuaternion q = sphere.GetTransform().GetOrientation();
        EXPECT_FLOAT_EQ(q.w, 1.0f);
        sphere.RemoveObserver(&log, 0);
    }
    {
        pfxBox box;
        // 90 degrees has a half angle of 45, and both its sine and its cosine are 0.7071068, so y
        // and w are equal while x and z stay zero.
        SetF(box, "RotationY", 90.0f);
        matQuaternion q = box.GetTransform().GetOrientation();
        EXPECT_NEAR(q.x, 0.0f, 1e-6f);
        EXPECT_NEAR(q.y, 0.7071068f, 1e-6f);
        EXPECT_NEAR(q.z, 0.0f, 1e-6f);
        EXPECT_NEAR(q.w, 0.7071068f, 1e-6f);
        Log log;
        log.Watch(box);
        // Moving the box rebuilds the transform from all its settings, so the rotation written
        // earlier must still be there afterwards.
        SetV(box, "Center", matVector3(1, 2, 3));
        EXPECT_EQ(log.events, (Names{"CenterX", "CenterY", "CenterZ", "Center"}));
        const matQuaternion kept = box.GetTransform().GetOrientation();
        EXPECT_FLOAT_EQ(kept.y, q.y);
        EXPECT_FLOAT_EQ(kept.w, q.w);
        ExpectVector(box.GetTransform().GetPosition(), 1, 2, 3);
        box.RemoveObserver(&log, 0);

        // A fresh box, so that the turn about x stands alone and is not combined with the turn
        // about y above.
        pfxBox pitched;
        SetF(pitched, "RotationX", 90.0f);
        q = pitched.GetTransform().GetOrientation();
        EXPECT_NEAR(q.x, 0.7071068f, 1e-6f);
        EXPECT_NEAR(q.y, 0.0f, 1e-6f);
        EXPECT_NEAR(q.w, 0.7071068f, 1e-6f);

        // Dimension plays no part in the transform, but rebuilds it.
        const int32_t before = box.GetTransform().GetChangeCount();
        SetF(box, "DimensionX", 4.0f);
        // Asks for growth and not for an exact count, so the check does not depend on how many
        // changes one rebuild makes.
        EXPECT_GT(box.GetTransform().GetChangeCount(), before);
    }
    {
        // Plain writes: one notice, the transform's counter untouched.
        struct Row {
            const char* property;
            bool flag;
        };
        // The flag picks the property kind for the write, since a bool property fails the cast to
        // the float kind.
        const Row rows[] = {{"Radius", false}, {"Length", false}, {"Invert", true}, {"CollideWithCaps", true}};
        for (const Row& row : rows) {
            SCOPED_TRACE(row.property);
            pfxCylinder cylinder;
            // Read after construction, which may itself change the counter.
            const int32_t before = cylinder.GetTransform().GetChangeCount();
            Log log;
            log.Watch(cylinder);
            if (row.flag)
                Set<proPropertyBoolNative>(cylinder, row.property, true);
            else
                SetF(cylinder, row.property, 3.0f);
            EXPECT_EQ(log.events, Names{row.property});
            EXPECT_EQ(cylinder.GetTransform().GetChangeCount(), before);
            cylinder.RemoveObserver(&log, 0);
        }
        pfxSphere sphere;
        const int32_t before = sphere.GetTransform().GetChangeCount();
        SetF(sphere, "Radius", 2.0f);
        EXPECT_EQ(sphere.GetTransform().GetChangeCount(), before);
    }
    {
        // Unlike the disc's normal, this one is not scaled: (0, 2, 0) stays as written, both in
        // the property and in the world normal derived from it.
        pfxHalfSpace half;
        Log log;
        log.Watch(half);
        SetV(half, "Normal", matVector3(0, 2, 0));
        ExpectVector(GetV(half, "Normal"), 0, 2, 0);
        ExpectVector(half.GetWorldNormal(), 0, 2, 0);
        // Drops the notices of the normal, so that the next comparison covers the distance write
        // alone.
        log.events.clear();
        SetF(half, "Distance", 1.5f);
        EXPECT_EQ(log.events, Names{"Distance"});
        EXPECT_FLOAT_EQ(half.GetWorldDistance(), 1.5f);
        half.RemoveObserver(&log, 0);
    }
    {
        // A parent an operator composed in is dropped by a binding write.
        pfxSphere sphere;
        matTransform parent;
        parent.SetPosition(matVector3(10, 0, 0));
        // Composes the parent's offset of 10 into the sphere's transform. The binding write that
        // follows rebuilds from the sphere's own settings, which gives (0, 1, 0) and not (10, 1,
        // 0).
        sphere.UpdateTransform(&parent);
        SetF(sphere, "CenterY", 1.0f);
        ExpectVector(sphere.GetTransform().GetPosition(), 0, 1, 0);
    }
}

TEST_F(PropertyWritesTest, GeneratorWritesResetWhereTheyShould)
{
    {
        // Declared before the cylinder because the generator inside it writes to this trace;
        // locals are destroyed in reverse order.
        std::vector<std::string> trace;
        pfxCylinderPointGenerator cylinder;
        cylinder.SetDistanceGenerator(new LoggedFloat(&trace, 1.0f));
        Log log;
        log.Watch(cylinder);
        // Notices go into the same trace as the generator's resets and draws, so their order
        // relative to each other can be checked.
        log.onEvent = [&](int, const std::string& name) { trace.push_back(name); };
        trace.clear();
        SetF(cylinder, "Point1X", 1.0f);
        // At least the whole point's notice, a reset and the component's notice. With the two
        // notices at the ends, a reset found anywhere must lie between them. The number of draws
        // is left open.
        ASSERT_GE(trace.size(), 3u);
        EXPECT_EQ(trace.front(), "Point1");
        EXPECT_EQ(trace.back(), "Point1X");
        EXPECT_NE(std::find(trace.begin(), trace.end(), "reset"), trace.end()) << "Reset between the notices";

        trace.clear();
        // The logged distance generator is still in place, so a reset of the cylinder would show
        // up in the trace as an extra entry.
        SetO(cylinder, "AngleGenerator", new pfxConstFloatGenerator(0.5f));
        EXPECT_EQ(trace, Names{"AngleGenerator"}) << "replacing a float generator resets nothing";

        // The cross-section axes follow the new axis before its notice.
        log.onEvent = [&](int, const std::string& name) {
            // Runs inside the notice. With Point1 at x = 1 and Point2 moved to (3, 0, 0), the
            // cylinder lies along x, so both cross-section axes must have a zero dot product with
            // (1, 0, 0) by now. A check after the write would not prove that they were ready in
            // time.
            if (name == "Point2") {
                EXPECT_NEAR(cylinder.GetFirstAxis().DotProduct(matVector3(1, 0, 0)), 0.0f, 1e-6f);
                EXPECT_NEAR(cylinder.GetSecondAxis().DotProduct(matVector3(1, 0, 0)), 0.0f, 1e-6f);
            }
        };
        SetV(cylinder, "Point2", matVector3(3, 0, 0));
        cylinder.RemoveObserver(&log, 0);
    }
    for (const char* property : {"PointGenerator", "CountGenerator"}) {
        SCOPED_TRACE(property);
        std::vector<std::string> trace;
        pfxCatmullRomBlendGenerator curve;
        Log log;
        log.Watch(curve);
        log.onEvent = [&](int, const std::string& name) { trace.push_back(name); };
        // In one case the logged generator is itself the value written. In the other it is
        // installed first and its entries are cleared, so that the trace shows what the count
        // write alone sets off. Both must lead to the same sequence.
        if (std::string(property) == "PointGenerator") {
            SetO(curve, property, new LoggedPoint(&trace, matVector3(1, 2, 3)));
        } else {
            curve.SetPointGenerator(new LoggedPoint(&trace, matVector3(1, 2, 3)));
            trace.clear();
            SetO(curve, property, new pfxConstFloatGenerator(4.0f));
        }
        EXPECT_EQ(trace, (Names{"reset", "draw", "draw", "draw", "draw", property}))
            << "four new control points before the notice";
        curve.RemoveObserver(&log, 0);
    }
    {
        // A hold draws from its new base at once.
        pfxHoldFloatGenerator hold(new pfxConstFloatGenerator(5.0f), new pfxConstFloatGenerator(1.0f));
        EXPECT_FLOAT_EQ(hold.Generate(0.0f), 1.0f);
        // The first value would otherwise be held for further calls, and the second call would
        // still give 1. Getting 7 shows that the write ended the hold.
        SetO(hold, "BaseGenerator", new pfxConstFloatGenerator(7.0f));
        EXPECT_FLOAT_EQ(hold.Generate(0.0f), 7.0f);
    }
    {
        // A linear blend runs its segment to the end with the values drawn
        // before: segments of 4 calls from a base of 2, the new base of 10
        // written after the first call. The segment then open gives 2 three
        // times more; the next blends from 2 toward 10 in quarters, and the
        // one after starts at 10.
        const std::vector<float> expected = {2, 2, 2, 2, 2, 4, 6, 8, 10};
        pfxLinearBlendFloatGenerator blend(new pfxConstFloatGenerator(4.0f), new pfxConstFloatGenerator(2.0f));
        pfxLinearBlendPointGenerator points(new pfxConstFloatGenerator(4.0f),
                                            new pfxConstPointGenerator(matVector3(2, 0, -2)));
        std::vector<float> got;
        std::vector<matVector3> gotPoints;
        for (size_t call = 0; call < expected.size(); ++call) {
            // The new bases go in after exactly one value has been drawn, while the first segment
            // is still open. Both generators are changed at the same call so that one expected
            // list serves for both.
            if (call == 1) {
                SetO(blend, "BaseGenerator", new pfxConstFloatGenerator(10.0f));
                SetO(points, "BaseGenerator", new pfxConstPointGenerator(matVector3(10, 0, -10)));
            }
            got.push_back(blend.Generate(0.0f));
            gotPoints.push_back(points.Generate(0.0f));
        }
        // Exact comparison is fine here, as all the values and quarter steps are exactly
        // representable as floats.
        EXPECT_EQ(got, expected);
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            // The point bases are (2, 0, -2) and (10, 0, -10), so x follows the float blend, z
            // mirrors it and y stays zero.
            ExpectVector(gotPoints[i], expected[i], 0.0f, -expected[i]);
        }
    }
}

TEST_F(PropertyWritesTest, GeoGeneratorBodyAndAdapter)
{
    Warnings quiet;  // the missing body's report
    pfxGeoGenerator geo;
    EXPECT_EQ(Get<proPropertyStringNative>(geo, "Body"), "");
    EXPECT_EQ(GetO(geo, "BodyAdapter"), nullptr);
    Log log;
    log.Watch(geo);
    // No such body is found, but the name is kept and an adapter is set all the same. The
    // adapter's notice comes first because it is replaced on the way to storing the name.
    Set<proPropertyStringNative>(geo, "Body", std::string("nothing here.body"));
    EXPECT_EQ(log.events, (Names{"BodyAdapter", "Body"}));
    EXPECT_EQ(Get<proPropertyStringNative>(geo, "Body"), "nothing here.body");
    proObject* adapter = GetO(geo, "BodyAdapter");
    EXPECT_NE(adapter, nullptr);
    log.events.clear();
    // A stack object can be passed here because the adapter slot refuses it and never takes
    // ownership. The null after it is refused too, and each of the two writes still sends its
    // notice.
    pfxConstFloatGenerator stranger(1.0f);
    SetO(geo, "BodyAdapter", &stranger);
    SetO(geo, "BodyAdapter", nullptr);
    EXPECT_EQ(log.events, (Names{"BodyAdapter", "BodyAdapter"}));
    EXPECT_EQ(GetO(geo, "BodyAdapter"), adapter);
    Set<proPropertyStringNative>(geo, "Body", std::string());
    EXPECT_EQ(Get<proPropertyStringNative>(geo, "Body"), "");
    EXPECT_EQ(geo.GetBodyId().GetName(), nullptr);
    geo.RemoveObserver(&log, 0);
}

TEST_F(PropertyWritesTest, KeyframeTimesKeepTheirOwnersInOrder)
{
    // The generator owns the keyframes after AddKeyframe; the array keeps their original
    // numbering, so a change of order shows up as a changed position of the same pointer.
    pfxKeyframeFloatGenerator generator;
    pfxKeyframeFloat* keys[3];
    const float times[] = {0.0f, 0.5f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        keys[i] = new pfxKeyframeFloat(nullptr, times[i], float(i));
        generator.AddKeyframe(keys[i]);
    }
    Log log;
    log.Watch(generator, 1);
    log.Watch(*keys[1], 2);
    // Moving the middle keyframe from 0.5 to 2 puts it last, giving the order 0, 2, 1. The owner
    // sorts before the keyframe's own notice, so whoever hears about Time already finds the list
    // in order.
    SetF(*keys[1], "Time", 2.0f);
    EXPECT_EQ(log.events, (Names{"1:sorted", "2:Time"}));
    EXPECT_EQ(generator.GetKeyframe(2), keys[1]);
    std::vector<proObject*> children;
    // The children seen through the properties must follow the same order as the keyframe list,
    // since a tree view or a writer goes by the properties.
    for (int i = 0; i < generator.GetPropertyCount(); ++i)
        children.push_back(pfxChildObject(&generator, generator.GetPropertyAt(i)));
    EXPECT_EQ(children, (std::vector<proObject*>{keys[0], keys[2], keys[1]}));

    // An equal time goes after the keyframe it equals.
    SetF(*keys[0], "Time", 1.0f);
    EXPECT_EQ(generator.GetKeyframe(0), keys[2]);
    EXPECT_EQ(generator.GetKeyframe(1), keys[0]);

    log.events.clear();
    Set<proPropertyFloatNative>(*keys[1], "Data", 9.0f);
    EXPECT_EQ(log.events, Names{"2:Data"}) << "data re-sorts nothing";
    EXPECT_EQ(generator.GetKeyframe(2), keys[1]);
    keys[1]->RemoveObserver(&log, 2);
    generator.RemoveObserver(&log, 1);

    // Unowned: only the notice. Owned by another kind: the children sort,
    // the list stays.
    pfxKeyframeFloat loose;
    Log alone;
    alone.Watch(loose);
    SetF(loose, "Time", 3.0f);
    EXPECT_EQ(alone.events, Names{"Time"});
    EXPECT_FLOAT_EQ(loose.GetTime(), 3.0f);
    loose.RemoveObserver(&alone, 0);

    pfxKeyframeColorGenerator colours;
    colours.AddKeyframe(new pfxKeyframeColor(nullptr, 0.0f, matColor(1, 0, 0, 1)));
    // Names the colour generator as its owner without being added to its keyframes. A float
    // keyframe cannot enter a colour list, so its time write sorts the owner's children and leaves
    // the count at 1.
    pfxKeyframeFloat stray(&colours, 0.0f, 1.0f);
    Log other;
    other.Watch(colours);
    SetF(stray, "Time", 5.0f);
    EXPECT_EQ(other.events, Names{"sorted"});
    EXPECT_EQ(colours.GetKeyframeCount(), 1);
    colours.RemoveObserver(&other, 0);
}

TEST_F(PropertyWritesTest, EnablingIsPassedDown)
{
    {
        pfxSequence sequence;
        Log log;
        pfxParticleOperator* ops[3];
        for (int i = 0; i < 3; ++i) {
            ops[i] = new pfxDrag;
            // Each operator is watched under its own number and the sequence under 9, so the list
            // shows that all stages are told, in stage order, before the sequence tells its own
            // change.
            log.Watch(*ops[i], i + 1);
            sequence.AddStage(float(i), ops[i]);
        }
        log.Watch(sequence, 9);
        Set<proPropertyBoolNative>(sequence, "Enabled", false);
        EXPECT_EQ(log.events, (Names{"1:Enabled", "2:Enabled", "3:Enabled", "9:Enabled"}));
        for (pfxParticleOperator* op : ops)
            EXPECT_FALSE(op->GetEnabled());
        // The log was declared after the sequence and ends before it, so it has to be removed from
        // the sequence and from every operator the sequence still owns.
        sequence.RemoveObserver(&log, 9);
        for (int i = 0; i < 3; ++i)
            ops[i]->RemoveObserver(&log, i + 1);
    }
    {
        // The same rule for a composite, here with operators of two different classes.
        pfxCompositeParticleOperator composite;
        Log log;
        auto* a = new pfxMove;
        auto* b = new pfxDrag;
        log.Watch(*a, 1);
        log.Watch(*b, 2);
        composite.AddOperator(a);
        composite.AddOperator(b);
        log.Watch(composite, 9);
        Set<proPropertyBoolNative>(composite, "Enabled", false);
        EXPECT_EQ(log.events, (Names{"1:Enabled", "2:Enabled", "9:Enabled"}));
        a->RemoveObserver(&log, 1);
        b->RemoveObserver(&log, 2);
        composite.RemoveObserver(&log, 9);
    }
}

// Owned objects: the one replaced is destroyed, the one held kept when given
// again; an object of the wrong kind, one another holder owns, and none in an
// emitter are refused with a WARNING, the notice still sent.
TEST_F(PropertyWritesTest, ObjectWrites)
{
    // The field taken says whether the write must be accepted; it decides who owns the given
    // object afterwards and which events are expected.
    struct Row {
        const char* what;
        std::function<proObject*()> owner;
        const char* property;
        std::function<proObject*()> given;
        bool taken;
    };
    // The refusals cover wrong kinds (a space as a float, a float as a colour, a colour as a
    // space) and null for emitters. Null is accepted by the set-attribute and range generators, so
    // whether a slot may be empty depends on its owner.
    const Row rows[] = {
        {"stage operator", [] { return new pfxSequenceStage; }, "Operator", [] { return new pfxMove; }, true},
        {"emitter rate", [] { return new pfxEmit; }, "Rate", [] { return new pfxConstFloatGenerator(2.0f); }, true},
        {"bounce domain", [] { return new pfxBounce; }, "Domain", [] { return new pfxSphere; }, true},
        {"within domain", [] { return new pfxTerminateWithin; }, "Domain", [] { return new pfxBox; }, true},
        {"add generator", [] { return new pfxAddPointGenerator; }, "Generator2",
         [] { return new pfxConstPointGenerator(matVector3(1, 1, 1)); }, true},
        {"sphere as a rate", [] { return new pfxEmit; }, "Rate", [] { return new pfxSphere; }, false},
        {"float as a colour", [] { return new pfxSetColorAttribute; }, "Generator",
         [] { return new pfxConstFloatGenerator(1.0f); }, false},
        {"colour as a space", [] { return new pfxBounce; }, "Domain", [] { return new pfxConstColorGenerator; },
         false},
        {"none as a rate", [] { return new pfxEmit; }, "Rate", []() -> proObject* { return nullptr; }, false},
        {"none as a trail velocity", [] { return new pfxEmitFromParticle; }, "Velocity",
         []() -> proObject* { return nullptr; }, false},
        {"none as a set-attribute generator", [] { return new pfxSetSizeAttribute; }, "Generator",
         []() -> proObject* { return nullptr; }, true},
        {"none as a range generator", [] { return new pfxRangePointGenerator; }, "FloatGenerator",
         []() -> proObject* { return nullptr; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Warnings warnings;
        std::unique_ptr<proObject> owner(row.owner());
        // Every owner here starts with a default object in the slot, which gives the test
        // something to see destroyed or kept.
        proObject* held = GetO(*owner, row.property);
        ASSERT_NE(held, nullptr);
        Log log;
        log.Watch(*held, 1);
        log.Watch(*owner, 2);
        proObject* given = row.given();
        // A refused object still belongs to the test and is freed here. An accepted one belongs to
        // the owner, and holding it here as well would delete it twice.
        std::unique_ptr<proObject> refused(row.taken ? nullptr : given);
        SetO(*owner, row.property, given);
        if (row.taken) {
            EXPECT_EQ(GetO(*owner, row.property), given);
            // The old object is gone before the owner's notice, so an observer of the owner must
            // not use a pointer it kept to the old one. From here on held is dangling.
            EXPECT_EQ(log.events, (Names{"1:destroyed", std::string("2:") + row.property}));
            EXPECT_TRUE(warnings.messages.empty());
        } else {
            EXPECT_EQ(GetO(*owner, row.property), held);
            EXPECT_EQ(log.events, Names{std::string("2:") + row.property});
            ASSERT_EQ(warnings.messages.size(), 1u);
            // The single warning names the property, so that a refusal can be traced to its slot.
            EXPECT_NE(warnings.messages[0].find(row.property), std::string::npos);
            // Needed in this branch alone: a refused write leaves the held object alive with the
            // log attached, while an accepted one has destroyed it.
            held->RemoveObserver(&log, 1);
        }
        owner->RemoveObserver(&log, 2);
    }
}

TEST_F(PropertyWritesTest, TheHeldObjectWrittenAgainStaysAndAnOwnedOneIsRefused)
{
    Warnings warnings;
    pfxSequenceStage stage;
    proObject* held = GetO(stage, "Operator");
    Log log;
    log.Watch(*held, 1);
    log.Watch(stage, 2);
    // Replacing without comparing first would delete the object and then store the dead pointer.
    // The log shows no destruction, just the notice, and no warning is due.
    SetO(stage, "Operator", held);
    EXPECT_EQ(GetO(stage, "Operator"), held);
    EXPECT_EQ(log.events, Names{"2:Operator"});
    EXPECT_TRUE(warnings.messages.empty());

    // Another stage's operator would be destroyed twice.
    pfxSequenceStage other;
    SetO(other, "Operator", held);
    // The second stage keeps the operator it was created with, and the first stage goes on owning
    // its own.
    EXPECT_NE(GetO(other, "Operator"), held);
    EXPECT_EQ(warnings.messages.size(), 1u);
    held->RemoveObserver(&log, 1);
    stage.RemoveObserver(&log, 2);
}

// An object written into its own slot, or into a slot of one of its parts,
// would make the tree a loop (each draw recursing without end, each part
// destroyed twice): refused as another owner's object is, the held one kept.
TEST_F(PropertyWritesTest, AnObjectIsRefusedBelowItselfAtAnyDepth)
{
    Warnings warnings;
    // Itself, unowned and owned.
    auto* root = new pfxAddFloatGenerator;
    // Nothing else owns the root, so this pointer frees it, and the whole tree below it, at the
    // end of the test.
    std::unique_ptr<proObject> rootHeld(root);
    proObject* first = GetO(*root, "Generator1");
    SetO(*root, "Generator1", root);
    EXPECT_EQ(GetO(*root, "Generator1"), first);
    ASSERT_EQ(warnings.messages.size(), 1u);
    // An object given to itself has no owner yet, but it is reported with the same words as one
    // that another holder owns.
    EXPECT_NE(warnings.messages[0].find("owned elsewhere"), std::string::npos) << warnings.messages[0];

    // root > middle > leaf: the leaf's slots refuse both ancestors, the
    // middle's refuses the root; every slot keeps what it held.
    auto* middle = new pfxAddFloatGenerator;
    // Accepted, since the new generator is neither owned nor above the slot. The default object in
    // the slot is destroyed, so first must not be used after this.
    SetO(*root, "Generator1", middle);
    auto* leaf = new pfxAddFloatGenerator;
    SetO(*middle, "Generator2", leaf);
    // Still the one warning from the self write: building a proper tree adds none.
    ASSERT_EQ(warnings.messages.size(), 1u);
    struct Row {
        const char* what;
        proObject* owner;
        const char* property;
        proObject* given;
    };
    // The root is the telling case. It has no owner, so asking whether the given object is already
    // owned would let it pass; the search has to go up from the slot's holder to the top, through
    // the middle to the root for the leaf.
    const Row rows[] = {
        {"leaf into itself", leaf, "Generator1", leaf},
        {"parent into its child", leaf, "Generator2", middle},
        {"root into its grandchild", leaf, "Generator1", root},
        {"root into its child", middle, "Generator1", root},
        {"child into itself", middle, "Generator2", middle},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = warnings.messages.size();
        proObject* held = GetO(*row.owner, row.property);
        SetO(*row.owner, row.property, row.given);
        EXPECT_EQ(GetO(*row.owner, row.property), held);
        // Exactly one more warning for each refusal, counted from the number before the write, so
        // that the rows do not depend on one another.
        ASSERT_EQ(warnings.messages.size(), before + 1);
        EXPECT_NE(warnings.messages.back().find(row.property), std::string::npos);
    }
    EXPECT_EQ(GetO(*root, "Generator1"), middle);
    EXPECT_EQ(GetO(*middle, "Generator2"), leaf);
    // Still a tree: it draws (no endless recursion) and is destroyed once.
    EXPECT_TRUE(std::isfinite(root->Generate(0.5f)));

    // A sibling's part is no ancestor: taken.
    auto* other = new pfxConstFloatGenerator(1.5f);
    SetO(*leaf, "Generator1", other);
    EXPECT_EQ(GetO(*leaf, "Generator1"), other);

    // Operators: an apply-after operator in its own slot.
    pfxApplyAfter after;
    proObject* op = GetO(after, "Operator");
    const size_t before = warnings.messages.size();
    // The operator lives on the stack, so taking itself would make its own destructor delete it.
    // The rule is the same for operators as for generators.
    SetO(after, "Operator", &after);
    EXPECT_EQ(GetO(after, "Operator"), op);
    EXPECT_EQ(warnings.messages.size(), before + 1);
}

TEST_F(PropertyWritesTest, RoundingModeByNameAndNumber)
{
    pfxEmit emit;
    // Writing by name belongs to the enum kind, so the general property has to be cast first.
    auto* mode = dynamic_cast<proPropertyEnumNative*>(Prop(emit, "RoundingMode"));
    ASSERT_NE(mode, nullptr);
    Log log;
    log.Watch(emit);
    // The names stand for numbers: Accumulate is 1 and Randomize is 0. Writing them in this order
    // shows a change in each direction.
    mode->SetValueByName(&emit, "Accumulate");
    EXPECT_EQ(emit.GetRoundingMode(), 1);
    mode->SetValueByName(&emit, "Randomize");
    EXPECT_EQ(emit.GetRoundingMode(), 0);
    // Text made of digits is taken as the number itself. 7 belongs to neither of the two names
    // used above, yet it is stored and read back unchanged, so code that uses the mode must cope
    // with other values.
    mode->FromString(&emit, "7");
    EXPECT_EQ(mode->GetValue(&emit), 7u);
    EXPECT_EQ(emit.GetRoundingMode(), 7);
    EXPECT_EQ(log.events.back(), "RoundingMode");
    emit.RemoveObserver(&log, 0);

    // The object kind's text: the held object's class, or "null".
    pfxBounce bounce;
    EXPECT_EQ(Prop(bounce, "Domain")->ToString(&bounce), "pfxHalfSpace");
    // A bounce accepts an empty domain, unlike an emitter's Rate, and its text then becomes "null"
    // instead of a class name.
    SetO(bounce, "Domain", nullptr);
    EXPECT_EQ(Prop(bounce, "Domain")->ToString(&bounce), "null");
}

// A set-attribute operator's generator is its own: another operator refuses
// it, so that neither destroys it twice.
TEST_F(PropertyWritesTest, ASetAttributeGeneratorHasOneOwner)
{
    Warnings warnings;
    pfxSetSizeAttribute first;
    pfxSetSizeAttribute second;
    proObject* held = GetO(first, "Generator");
    ASSERT_NE(held, nullptr);
    // The generator comes from the first operator's defaults and not from a binding write, so
    // default objects must be marked as owned as well. The second operator keeps its own one and
    // warns.
    SetO(second, "Generator", held);
    EXPECT_NE(GetO(second, "Generator"), held);
    EXPECT_EQ(warnings.messages.size(), 1u);
    auto* mine = new pfxConstFloatGenerator(2.0f);
    // A new generator has no owner and is accepted without a warning. That write makes the second
    // operator its owner, so offering it to the first one next is refused and brings the count to
    // 2.
    SetO(second, "Generator", mine);
    SetO(first, "Generator", mine);
    EXPECT_EQ(GetO(first, "Generator"), held);
    EXPECT_EQ(warnings.messages.size(), 2u);
}
