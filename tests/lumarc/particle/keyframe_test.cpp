// Keyframes: the generators' curves (extrapolated before the first key, the
// last key's value after the last), their ordered lists and children, the
// colour operator that colours by age, the shared ordering functions, the
// 'PKFM' creators, and differentials against plain evaluations and sorts.
#include "shaping_test_support.h"

#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxKeyframeColorOperator.h"
#include "lumarc/particle/pfxKeyframeGenerator.h"
#include "lumarc/particle/pfxTargetAlpha.h"
#include "ostrel2/properties/proProperty.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pfxtest;

namespace {

// The children's names: the owner's properties but those its class declares.
std::vector<std::string> ChildNames(proObject& owner)
{
    std::vector<std::string> names;
    for (int i = 0; i < owner.GetPropertyCount(); ++i)
        if (!owner.GetPropertyAt(i)->IsNative())
            names.push_back(owner.GetPropertyAt(i)->GetName());
    return names;
}

// One entry for each property, in property order and without ChildNames' filter, so the result
// also shows where keyframes stand among the declared properties.
std::vector<proObject*> Children(proObject& owner)
{
    std::vector<proObject*> children;
    for (int i = 0; i < owner.GetPropertyCount(); ++i)
        children.push_back(pfxChildObject(&owner, owner.GetPropertyAt(i)));
    return children;
}

template <class G>
std::vector<float> Times(const G& generator)
{
    std::vector<float> times;
    for (int i = 0; i < generator.GetKeyframeCount(); ++i)
        times.push_back(generator.GetKeyframe(i)->GetTime());
    return times;
}

// The generator takes over the new keyframe and becomes its owner, so tests do not delete it. The
// returned pointer serves to recognise the keyframe after the list has been re-sorted.
template <class G, class T>
typename G::Keyframe* Key(G& generator, float time, const T& value)
{
    auto* k = new typename G::Keyframe(nullptr, time, value);
    generator.AddKeyframe(k);
    return k;
}

// A tolerance of 0 asks for exact equality, which callers use where a value should be copied and
// not calculated.
void ExpectColor(const matColor& got, const matColor& want, float tolerance = 1e-6f)
{
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
    EXPECT_NEAR(got.a, want.a, tolerance);
}

// A small generator of fixed arithmetic, so that a seed gives the same sequence on each platform
// and a failing run can be repeated by its number.
class Numbers {
public:
    explicit Numbers(uint64_t seed) : m_state(seed) {}
    float Unit()
    {
        // Unsigned arithmetic wraps modulo 2^64, which is well defined and is part of the
        // recurrence.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves the top 24 bits, which a float holds exactly. The largest result is
        // 16777215 / 16777216, so 1 itself is never reached.
        return float(m_state >> 40) / float(1 << 24);
    }
    // The cap keeps the answer within 0 to n - 1 however the product is rounded. n has to be at
    // least 1: 0 would give -1.
    int Below(int n) { return std::min(n - 1, int(Unit() * float(n))); }

private:
    uint64_t m_state;
};

} // namespace

class KeyframeTest : public ParticleTest {};

TEST_F(KeyframeTest, NoKeyframesGiveTheTypeDefaults)
{
    pfxKeyframeFloatGenerator f;
    pfxKeyframePointGenerator p;
    pfxKeyframeColorGenerator c;
    // With an empty list there is no first or last key to read, so the answer must not depend on
    // t: 1 for numbers, the origin for points, opaque black for colours.
    for (float t : {-1.0f, 0.0f, 0.5f, 7.0f}) {
        EXPECT_EQ(f.Generate(t), 1.0f);
        const matVector3 v = p.Generate(t);
        EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0);
        ExpectColor(c.Generate(t), {0, 0, 0, 1}, 0);
    }
}

TEST_F(KeyframeTest, TheCurveInsideAndOutsideItsSpan)
{
    pfxKeyframeFloatGenerator f;
    Key(f, 0.0f, 0.0f);
    Key(f, 1.0f, 10.0f);
    // Before the first key the first segment is carried on: at -0.5 the slope of 10 gives -5. Past
    // the last key nothing is carried on, so 2 answers 10 and not 20.
    struct Case {
        float t, value;
    } cases[] = {{0.25f, 2.5f}, {2.0f, 10.0f}, {-0.5f, -5.0f}, {1.0f, 10.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(f.Generate(c.t), c.value) << c.t;
    // One keyframe answers its value everywhere; points and colours
    // interpolate every component, colours unclamped.
    pfxKeyframeFloatGenerator one;
    Key(one, 0.5f, 3.0f);
    EXPECT_EQ(one.Generate(-9), 3.0f);
    EXPECT_EQ(one.Generate(9), 3.0f);
    pfxKeyframePointGenerator p;
    Key(p, 0.0f, matVector3(0, 2, -4));
    Key(p, 2.0f, matVector3(4, 0, 4));
    // A quarter of the way from time 0 to time 2: x is 0 + 4 * 0.25 = 1, y is 2 - 2 * 0.25 = 1.5
    // and z is -4 + 8 * 0.25 = -2.
    const matVector3 v = p.Generate(0.5f);
    EXPECT_FLOAT_EQ(v.x, 1.0f);
    EXPECT_FLOAT_EQ(v.y, 1.5f);
    EXPECT_FLOAT_EQ(v.z, -2.0f);
    pfxKeyframeColorGenerator c;
    Key(c, 0.0f, matColor(0, 0, 0, 1));
    Key(c, 1.0f, matColor(1, 0.5f, 0, 0));
    ExpectColor(c.Generate(2.0f), {1, 0.5f, 0, 0});
    // The factor is -1 here, so alpha becomes 1 + (0 - 1) * -1 = 2 and red -1. Clamping is left to
    // whoever uses the colour; the colour operator does it for interpolated values.
    ExpectColor(c.Generate(-1.0f), {-1, -0.5f, 0, 2});
}

TEST_F(KeyframeTest, KeyframesAreListedAndNamedInTimeOrder)
{
    pfxKeyframeFloatGenerator f;
    Notices notices;
    f.AddObserver(&notices, 0);
    // Added out of time order on purpose. Names come from a counter at the time of adding, so the
    // key at 0.5 is number 0 and the one at 0 is number 1, and the children in time order read 1,
    // 0, 2.
    auto* half = Key(f, 0.5f, 5.0f);
    Key(f, 0.0f, 0.0f);
    Key(f, 1.0f, 20.0f);
    EXPECT_EQ(Times(f), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(ChildNames(f), (std::vector<std::string>{"Keyframe 1", "Keyframe 0", "Keyframe 2"}));
    EXPECT_EQ(notices.sorts, 3) << "the children re-sorted at each addition";
    EXPECT_EQ(half->GetOwner(), &f);
    // Halfway between 5 at 0.5 and 20 at 1.
    EXPECT_FLOAT_EQ(f.Generate(0.75f), 12.5f);
    f.RemoveObserver(&notices, 0);

    // Equal times keep the order they came in: the second is used after t.
    pfxKeyframeFloatGenerator twins;
    Key(twins, 0.5f, 1.0f);
    Key(twins, 0.5f, 2.0f);
    Key(twins, 1.0f, 3.0f);
    Key(twins, 0.0f, 0.0f);
    EXPECT_EQ(twins.GetKeyframe(1)->GetData(), 1.0f);
    EXPECT_EQ(twins.GetKeyframe(2)->GetData(), 2.0f);
    EXPECT_EQ(ChildNames(twins), (std::vector<std::string>{"Keyframe 3", "Keyframe 0", "Keyframe 1", "Keyframe 2"}));
    // Halfway from the second twin's 2 to 3. Starting at the first twin's 1 would give 2 instead.
    EXPECT_FLOAT_EQ(twins.Generate(0.75f), 2.5f);

    // Removing one leaves the counter: names are never reused.
    twins.RemoveKeyframe(twins.GetKeyframe(0));
    Key(twins, 2.0f, 4.0f);
    EXPECT_EQ(ChildNames(twins), (std::vector<std::string>{"Keyframe 0", "Keyframe 1", "Keyframe 2", "Keyframe 4"}));

    // A clone numbers its children from 0 again.
    std::unique_ptr<pfxFloatGenerator> clone(twins.Clone());
    // The clone of a keyframe generator is of the same class, which is what makes this downcast
    // valid.
    auto& copy = static_cast<pfxKeyframeFloatGenerator&>(*clone);
    EXPECT_EQ(ChildNames(copy), (std::vector<std::string>{"Keyframe 0", "Keyframe 1", "Keyframe 2", "Keyframe 3"}));
    EXPECT_EQ(Times(copy), Times(twins));
    // A time change is passed on through the keyframe's owner. A copied keyframe still owned by
    // the source would have the wrong list re-sorted.
    EXPECT_EQ(copy.GetKeyframe(0)->GetOwner(), &copy);
}

// Reading sorts the children once, and so does a clone: a sort per keyframe
// made a clone of many keyframes (each binding clones) take minutes.
TEST_F(KeyframeTest, ReadsAndClonesOfManyKeyframesKeepTheirStableOrder)
{
    struct Record {
        float time, value;
    };
    // The expected order is given once, as indices into the stored records, and serves for the
    // values, the list and the children. In the first case the record at 0 leads, then the two at
    // 0.25, then the two at 0.5, each pair as stored: 4, 1, 3, 0, 2.
    struct Case {
        const char* what;
        std::vector<Record> stored;
        // The stored records' indices in list and child order.
        std::vector<int> order;
    };
    std::vector<Case> cases = {
        {"equal times in stored order", {{0.5f, 1}, {0.25f, 2}, {0.5f, 3}, {0.25f, 4}, {0.0f, 5}}, {4, 1, 3, 0, 2}},
        {"three thousand in descending pairs", {}, {}},
    };
    // Record i at time (n - 1 - i) / 2: the last stored pair first, each pair
    // in stored order.
    const int n = 3000;
    for (int i = 0; i < n; ++i)
        cases[1].stored.push_back({float((n - 1 - i) / 2), float(i)});
    // Times fall by one every two records, so the pair stored last comes first. For n = 3000,
    // records 2998 and 2999 are both at time 0, and 2996 and 2997 at time 1. n has to be even for
    // the pairs to come out whole.
    for (int pair = 0; pair < n / 2; ++pair) {
        cases[1].order.push_back(n - 2 - 2 * pair);
        cases[1].order.push_back(n - 1 - 2 * pair);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes body;
        Put32(body, uint32_t(c.stored.size()));
        for (const Record& r : c.stored) {
            PutFloat(body, r.time);
            PutFloat(body, r.value);
        }
        std::vector<float> values;
        std::vector<std::string> readNames, cloneNames;
        for (size_t at = 0; at < c.order.size(); ++at) {
            // Reading numbers the keyframes as they are stored, so sorted children show the stored
            // indices. A clone is made from the sorted list, so its numbers simply rise.
            values.push_back(c.stored[size_t(c.order[at])].value);
            readNames.push_back("Keyframe " + std::to_string(c.order[at]));
            cloneNames.push_back("Keyframe " + std::to_string(at));
        }
        readNames.push_back("Other");

        // Read behind another child, which the keyframes pass.
        pfxKeyframeFloatGenerator g;
        pfxConstFloatGenerator other;
        g.AddChild(&other, "Other", true);
        ASSERT_EQ(Read(BinaryFile(Chunk(pfxTag("KEYF"), 1, body)), [&](stoChunkReader& r) { return g.Unserialize(r); }),
                  0);
        std::vector<float> got;
        for (int i = 0; i < g.GetKeyframeCount(); ++i)
            got.push_back(g.GetKeyframe(i)->GetData());
        EXPECT_EQ(got, values);
        EXPECT_EQ(ChildNames(g), readNames);

        // The clone copies keyframes but not the foreign child: cloneNames has no Other at its
        // end.
        std::unique_ptr<pfxFloatGenerator> clone(g.Clone());
        auto& copy = static_cast<pfxKeyframeFloatGenerator&>(*clone);
        got.clear();
        for (int i = 0; i < copy.GetKeyframeCount(); ++i)
            got.push_back(copy.GetKeyframe(i)->GetData());
        EXPECT_EQ(got, values);
        EXPECT_EQ(ChildNames(copy), cloneNames);
        EXPECT_EQ(Times(copy), Times(g));
        // other is declared after g and destroyed before it, so it has to leave g's children
        // first.
        g.RemoveChild(&other);
    }
}

TEST_F(KeyframeTest, EqualFirstTimesAnswerTheEarlierKeyframe)
{
    pfxKeyframeFloatGenerator f;
    Key(f, 0.5f, 4.0f);
    Key(f, 0.5f, 8.0f);
    Key(f, 1.0f, 0.0f);
    // A t of 0.5 already meets the second key's time, so the segment found is the one between the
    // twins. It has no length, and answering its start avoids dividing by zero; earlier times land
    // in that segment too.
    EXPECT_EQ(f.Generate(0.5f), 4.0f);
    EXPECT_EQ(f.Generate(0.0f), 4.0f);
    EXPECT_EQ(f.Generate(-3.0f), 4.0f);
    EXPECT_FLOAT_EQ(f.Generate(0.75f), 4.0f) << "then from the second on";

    // The operator has to settle the same tie the same way: an age of 0.25 lies before both keys,
    // and the red one listed first wins.
    pfxKeyframeColorOperator op;
    op.AddKeyframe(new pfxKeyframeColor(nullptr, 0.5f, matColor(1, 0, 0, 1)));
    op.AddKeyframe(new pfxKeyframeColor(nullptr, 0.5f, matColor(0, 0, 1, 1)));
    pfxParticleGroup group;
    Pool(group, 1);
    Place(group, {0, 0, 0})->Age = 0.25f;
    op.Apply(&group, 0.1f);
    ExpectColor(group.GetParticle(0)->Color, {1, 0, 0, 1}, 0);
}

TEST_F(KeyframeTest, StoredKeyframes)
{
    pfxKeyframeColorGenerator c;
    // Added with the later time first, to show that the file holds the sorted list and not the
    // order of adding. Each record is the time followed by the four colour components.
    Key(c, 0.5f, matColor(0.25f, 0.5f, 0.75f, 1));
    Key(c, 0.0f, matColor(1, 0, 0, 0.5f));
    // The list's order, by hand.
    EXPECT_EQ(WriteObject(stoChunkBinary, c),
              BinaryFile(Chunk(pfxTag("KEYC"), 1, Concat({Word(2), FloatBody({0, 1, 0, 0, 0.5f}),
                                                          FloatBody({0.5f, 0.25f, 0.5f, 0.75f, 1})}))));
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        pfxKeyframeFloatGenerator f;
        Key(f, 0.5f, 5.0f);
        Key(f, 0.25f, 2.0f);
        const Bytes file = WriteObject(mode, f);
        SaveSeed("particle_float_generator_chunk", "KEYF", mode, file);
        SaveSeed("particle_color_generator_chunk", "KEYC", mode, WriteObject(mode, c));
        pfxKeyframePointGenerator p;
        Key(p, 1.0f, matVector3(1, 2, 3));
        SaveSeed("particle_point_generator_chunk", "KEYP", mode, WriteObject(mode, p));
        // Read twice into one generator: the keyframes doubled, sorted.
        pfxFloatGenerator* made = nullptr;
        ASSERT_EQ(Read(file, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxFloatGenerator>::Create(r, made); }), 0);
        std::unique_ptr<pfxFloatGenerator> owned(made);
        // The factory picks the class by the chunk's tag, and a KEYF chunk makes a float keyframe
        // generator, so the downcast holds.
        auto& back = static_cast<pfxKeyframeFloatGenerator&>(*made);
        Notices notices;
        // Added after the first read, so the single sort counted below belongs to the second.
        back.AddObserver(&notices, 0);
        ASSERT_EQ(Read(file, [&](stoChunkReader& r) { return back.Unserialize(r); }), 0);
        EXPECT_EQ(notices.sorts, 1) << "one sort after the loop";
        back.RemoveObserver(&notices, 0);
        EXPECT_EQ(Times(back), (std::vector<float>{0.25f, 0.25f, 0.5f, 0.5f}));
        // The first read named 0.25 and 0.5 as numbers 0 and 1, the second named theirs 2 and 3. A
        // stable sort puts equal times together with the earlier read in front: 0, 2, 1, 3.
        EXPECT_EQ(ChildNames(back), (std::vector<std::string>{"Keyframe 0", "Keyframe 2", "Keyframe 1", "Keyframe 3"}));
        pfxPointGenerator* point = nullptr;
        ASSERT_EQ(Read(WriteObject(mode, p),
                       [&](stoChunkReader& r) { return pfxTaggedFactory<pfxPointGenerator>::Create(r, point); }),
                  0);
        std::unique_ptr<pfxPointGenerator> ownedPoint(point);
        EXPECT_EQ(point->Generate(0).z, 3.0f);
    }
}

TEST_F(KeyframeTest, KeyframeTablesMakeTheirKind)
{
    // The same tag stands in three tables, and the table decides which kind is made.
    pfxKeyframeColor* colour = registry->ColorKeyframes().Find(pfxTag("PKFM"))();
    pfxKeyframePoint* point = registry->PointKeyframes().Find(pfxTag("PKFM"))();
    pfxKeyframeFloat* number = registry->FloatKeyframes().Find(pfxTag("PKFM"))();
    // The creators hand over new objects, and these pointers own them through their common base.
    std::unique_ptr<proObject> a(colour), b(point), c(number);
    EXPECT_EQ(colour->GetClass()->GetName(), std::string("pfxKeyframeColor"));
    EXPECT_EQ(point->GetClass()->GetName(), std::string("pfxKeyframePoint"));
    EXPECT_EQ(number->GetClass()->GetName(), std::string("pfxKeyframeFloat"));
    EXPECT_EQ(colour->GetTime(), 0.0f);
    EXPECT_EQ(point->GetTime(), 0.0f);
    EXPECT_EQ(number->GetTime(), 0.0f);
    ExpectColor(colour->GetData(), {0, 0, 0, 1}, 0);
    EXPECT_EQ(colour->GetOwner(), nullptr);
    EXPECT_EQ(registry->SequenceStages().GetCount(), 1u);
    // The class records name the value bases and the operator base.
    struct Row {
        const char* name;
        const char* parent;
    } rows[] = {{"pfxKeyframeFloatGenerator", "pfxFloatGenerator"}, {"pfxKeyframePointGenerator", "pfxPointGenerator"},
                {"pfxKeyframeColorGenerator", "pfxColorGenerator"}, {"pfxKeyframeColorOperator", "pfxParticleOperator"},
                {"pfxKeyframeColor", "proObject"},   {"pfxKeyframeFloat", "proObject"},
                {"pfxKeyframePoint", "proObject"},   {"pfxSequenceStage", "proObject"},
                {"pfxSequence", "pfxParticleOperator"}, {"pfxEmitFromParticle", "pfxParticleOperator"},
                {"pfxVortex", "pfxParticleOperator"},  {"pfxTargetColor", "pfxParticleOperator"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        proClass* cls = proClassRegistry::FindClass(row.name);
        ASSERT_NE(cls, nullptr);
        ASSERT_NE(cls->GetParent(), nullptr);
        EXPECT_EQ(cls->GetParent()->GetName(), std::string(row.parent));
        // Creating by name is checked too, since a record can be registered and still be unable to
        // make its object.
        std::unique_ptr<proObject> made(cls->CreateInstance());
        EXPECT_NE(made, nullptr);
    }
}

TEST_F(KeyframeTest, GenerateMatchesAPlainEvaluationOverAStableSort)
{
    Numbers numbers(42);
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE(run);
        pfxKeyframeFloatGenerator f;
        struct Plain {
            float time, value;
        };
        std::vector<Plain> plain;
        // From 0 to 6 keys, so empty lists and single keys turn up among the runs.
        const int n = numbers.Below(7);
        for (int i = 0; i < n; ++i) {
            // Times on a coarse grid, so that equal times are common.
            const float time = float(numbers.Below(6)) * 0.25f;
            const float value = numbers.Unit() * 20.0f - 10.0f;
            Key(f, time, value);
            plain.push_back({time, value});
        }
        std::stable_sort(plain.begin(), plain.end(), [](const Plain& a, const Plain& b) { return a.time < b.time; });
        for (int probe = 0; probe < 12; ++probe) {
            // t runs from -0.75 to just under 1.75 while keys lie between 0 and 1.25, so both ends
            // of the curve are probed.
            const float t = numbers.Unit() * 2.5f - 0.75f;
            // The reference is calculated in double, so that its own rounding stays far below the
            // tolerance.
            double want;
            if (plain.empty()) {
                want = 1.0;
            } else if (plain.size() == 1) {
                want = plain[0].value;
            } else {
                // The segment whose end is the first key at or after t (the
                // first segment for t before it); the last value past them.
                size_t seg = 0;
                // Segments are named by their end key, which is at least 1, so 0 can stand for
                // none found.
                for (size_t i = 1; i < plain.size() && seg == 0; ++i)
                    if (double(t) <= double(plain[i].time))
                        seg = i;
                if (seg == 0) {
                    want = plain.back().value;
                } else {
                    const Plain& a = plain[seg - 1];
                    const Plain& b = plain[seg];
                    // Twins make a segment without length, where the division would be 0 / 0; the
                    // earlier key answers, as in the generator.
                    want = a.time == b.time ? a.value
                                            : a.value + (double(t) - a.time) / (double(b.time) - a.time) * (b.value - a.value);
                }
            }
            // The tolerance grows with the value, because extrapolation can make it large. With 10
            // at time 1 and -10 at 1.25, a t of -0.75 lies seven segment lengths back and gives 10
            // + 7 * 20 = 150.
            EXPECT_NEAR(f.Generate(t), want, 1e-4 * (1 + std::fabs(want))) << "t " << t;
        }
    }
}

TEST_F(KeyframeTest, TheColourOperatorColoursByAge)
{
    const matColor red(1, 0, 0, 1), blue(0, 0, 1, 0.5f), white(1, 1, 1, 1), black(0, 0, 0, 1);
    // For white at 0.2 and black at 0.8, an age of 0 gives the factor -1/3 and so 1.33, which is
    // clamped to 1. A lone key is copied as it is, 1.5 included. In the last case the second
    // listed key is at 0, so an age of 0.5 is past it and no segment is found: the last listed
    // key, blue, answers.
    struct Case {
        const char* what;
        std::vector<std::pair<float, matColor>> keys;
        float age;
        matColor want;
    } cases[] = {
        {"a quarter of the way from red to blue", {{0, red}, {1, blue}}, 0.25f, {0.75f, 0, 0.25f, 0.875f}},
        {"one keyframe, unclamped", {{0.5f, matColor(1.5f, 0, 0, 1)}}, 0.1f, {1.5f, 0, 0, 1}},
        {"one keyframe, any age", {{0.5f, red}}, 3.0f, red},
        {"past the last", {{0.2f, white}, {0.8f, black}}, 0.9f, black},
        {"before the first: extrapolated, clamped", {{0.2f, white}, {0.8f, black}}, 0.0f, white},
        {"never re-sorted: the later time listed first", {{1, red}, {0, blue}}, 0.5f, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pfxKeyframeColorOperator op;
        for (const auto& k : c.keys)
            op.AddKeyframe(new pfxKeyframeColor(nullptr, k.first, k.second));
        pfxParticleGroup group;
        Pool(group, 2);
        Place(group, {0, 0, 0})->Age = c.age;
        // A step of 0 still colours, since the colour follows from the age and not from the step.
        op.Apply(&group, 0.0f);
        ExpectColor(group.GetParticle(0)->Color, c.want);
    }
    // Disabled, or without keyframes, nothing changes.
    for (bool disabled : {true, false}) {
        pfxKeyframeColorOperator op;
        // One pass has a key but is disabled, the other is enabled but has no key, so each reason
        // for doing nothing is tested by itself.
        if (disabled) {
            op.AddKeyframe(new pfxKeyframeColor(nullptr, 0, red));
            op.SetEnabled(false);
        }
        pfxParticleGroup group;
        Pool(group, 1);
        Place(group, {0, 0, 0})->Color = matColor(0.1f, 0.2f, 0.3f, 0.4f);
        op.Apply(&group, 1);
        ExpectColor(group.GetParticle(0)->Color, {0.1f, 0.2f, 0.3f, 0.4f}, 0);
    }
}

TEST_F(KeyframeTest, TheColourOperatorsChunk)
{
    pfxKeyframeColorOperator op;
    op.AddKeyframe(new pfxKeyframeColor(nullptr, 0.75f, matColor(1, 0, 0, 1)));
    op.AddKeyframe(new pfxKeyframeColor(nullptr, 0.25f, matColor(0, 1, 0, 1)));
    // The operator stores its list as it was added, 0.75 before 0.25, unlike the generators, which
    // store theirs sorted. This body is the whole of version 1; version 2 puts the Enabled byte in
    // front of it.
    const Bytes body = Concat({Word(2), FloatBody({0.75f, 1, 0, 0, 1}), FloatBody({0.25f, 0, 1, 0, 1})});
    EXPECT_EQ(WriteObject(stoChunkBinary, op), BinaryFile(Chunk(pfxTag("KCLR"), 2, Concat({Byte(1), body}))));
    // A second read appends behind, named from the counter, unsorted.
    const Bytes v1 = BinaryFile(Chunk(pfxTag("KCLR"), 1, body));
    // Turned off before the read: true is what a fresh operator has, so only a false that survives
    // can show that version 1 leaves the flag alone.
    op.SetEnabled(false);
    ASSERT_EQ(Read(v1, [&](stoChunkReader& r) { return op.Unserialize(r); }), 0);
    EXPECT_FALSE(op.GetEnabled()) << "version 1 leaves Enabled";
    EXPECT_EQ(ChildNames(op), (std::vector<std::string>{"Keyframe 0", "Keyframe 1", "Keyframe 2", "Keyframe 3"}));
    // Fatal, because the next lines index the third and fourth keyframes.
    ASSERT_EQ(op.GetKeyframeCount(), 4);
    EXPECT_EQ(op.GetKeyframe(2)->GetTime(), 0.75f);
    EXPECT_EQ(op.GetKeyframe(3)->GetTime(), 0.25f);
    // Keyframes that the operator reads have no owner, while those added to a generator have the
    // generator as theirs.
    EXPECT_EQ(op.GetKeyframe(3)->GetOwner(), nullptr);
    pfxKeyframeColorOperator fresh;
    ASSERT_EQ(Read(v1, [&](stoChunkReader& r) { return fresh.Unserialize(r); }), 0);
    EXPECT_TRUE(fresh.GetEnabled());
    for (int mode : {stoChunkBinary, stoChunkText}) {
        auto back = RoundTrip(op, mode);
        auto& read = static_cast<pfxKeyframeColorOperator&>(*back);
        EXPECT_EQ(read.GetKeyframeCount(), 4);
        EXPECT_FALSE(read.GetEnabled());
        SaveSeed("particle_shaping_operator_chunk", "keyframe_colour", mode, WriteObject(mode, op));
    }
    // A clone copies the keyframes in order, named from 0, and the flag.
    op.RemoveKeyframe(op.GetKeyframe(0));
    std::unique_ptr<pfxParticleOperator> clone(op.Clone());
    auto& copy = static_cast<pfxKeyframeColorOperator&>(*clone);
    EXPECT_EQ(ChildNames(copy), (std::vector<std::string>{"Keyframe 0", "Keyframe 1", "Keyframe 2"}));
    EXPECT_EQ(copy.GetKeyframe(0)->GetTime(), 0.25f);
    EXPECT_FALSE(copy.GetEnabled());
}

TEST_F(KeyframeTest, TimeChangesByOwnerAndKeyframeKind)
{
    pfxKeyframeColorOperator colourOp;
    struct Case {
        const char* what;
        int owner;     // 0 colour generator, 1 float generator, 2 point generator, 3 colour operator, 4 none
        int keyframe;  // 0 the owner's own second keyframe, 1 a float keyframe, 2 one it no longer lists
        bool moved;
    } cases[] = {
        {"colour generator, its colour keyframe", 0, 0, true},
        {"float generator, its float keyframe", 1, 0, true},
        {"point generator, its point keyframe", 2, 0, true},
        {"colour generator, a float keyframe", 0, 1, false},
        {"a keyframe no longer listed", 0, 2, false},
        {"another owner", 3, 0, false},
        {"no owner", 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh generators for each case, of which one is filled; the listing further down reads
        // that same one.
        pfxKeyframeColorGenerator cg;
        pfxKeyframeFloatGenerator fg;
        pfxKeyframePointGenerator pg;
        // Times 0, 0.5, 0.5, 1: the second moves to 0.5 again, which puts it
        // behind its equal.
        proObject* owner = nullptr;
        proObject* moving = nullptr;
        std::vector<proObject*> listed;
        // Generic over generator and value, so the three kinds get the same four times. The second
        // key is the one to move unless a case replaces it.
        auto fill = [&](auto& g, auto value) {
            for (float t : {0.0f, 0.5f, 0.5f, 1.0f})
                listed.push_back(Key(g, t, value));
            moving = listed[1];
        };
        // The cases with another owner or none also fill the colour generator, so that there is a
        // list to show as unchanged.
        if (c.owner == 0 || c.owner == 3 || c.owner == 4)
            fill(cg, matColor(0, 0, 0, 1));
        else if (c.owner == 1)
            fill(fg, 0.0f);
        else
            fill(pg, matVector3(0, 0, 0));
        owner = c.owner == 0 ? static_cast<proObject*>(&cg)
              : c.owner == 1 ? static_cast<proObject*>(&fg)
              : c.owner == 2 ? static_cast<proObject*>(&pg)
              : c.owner == 3 ? static_cast<proObject*>(&colourOp)
                             : nullptr;
        // Neither of these is ever listed. The float key tests that the colour generator turns
        // away a foreign kind, the colour key that it turns away its own kind when the list does
        // not hold it.
        pfxKeyframeFloat stray(nullptr, 0.5f, 0.0f);
        pfxKeyframeColor gone(nullptr, 0.5f, matColor(0, 0, 0, 1));
        if (c.keyframe == 1)
            moving = &stray;
        else if (c.keyframe == 2)
            moving = &gone;
        // The time itself is not changed: being taken out and put in again is enough to move a key
        // behind its equal. Keys k0, k1, k2, k3 at 0, 0.5, 0.5, 1 become k0, k2, k1, k3.
        pfxKeyframeGenerator::OnKeyframeTimeChanged(owner, moving);
        std::vector<proObject*> now;
        for (int i = 0; c.owner == 1 ? i < fg.GetKeyframeCount() : c.owner == 2 ? i < pg.GetKeyframeCount() : i < cg.GetKeyframeCount(); ++i)
            now.push_back(c.owner == 1 ? static_cast<proObject*>(fg.GetKeyframe(i))
                          : c.owner == 2 ? static_cast<proObject*>(pg.GetKeyframe(i))
                                         : static_cast<proObject*>(cg.GetKeyframe(i)));
        std::vector<proObject*> want = listed;
        if (c.moved)
            std::swap(want[1], want[2]);
        EXPECT_EQ(now, want);
    }
    // No owner and no keyframe is allowed and does nothing.
    pfxKeyframeGenerator::OnKeyframeTimeChanged(nullptr, nullptr);
}

TEST_F(KeyframeTest, SortingChildrenAndTheComparator)
{
    // Whatever the owner's class: the colour operator's children sorted by
    // keyframe time, its list left as it is, the observers told.
    pfxKeyframeColorOperator op;
    op.AddKeyframe(new pfxKeyframeColor(nullptr, 0.75f, matColor(0, 0, 0, 1)));
    op.AddKeyframe(new pfxKeyframeColor(nullptr, 0.25f, matColor(0, 0, 0, 1)));
    Notices notices;
    op.AddObserver(&notices, 0);
    // This sorts the children and leaves the list alone. For the operator the difference matters,
    // because Apply reads its list in the order given. The call with no owner below does nothing
    // and sends no notice, so the count stays at one.
    pfxKeyframeGenerator::SortKeyframes(&op);
    pfxKeyframeGenerator::SortKeyframes(nullptr);
    EXPECT_EQ(notices.sorts, 1);
    op.RemoveObserver(&notices, 0);
    EXPECT_EQ(ChildNames(op), (std::vector<std::string>{"Keyframe 1", "Keyframe 0"}));
    EXPECT_EQ(op.GetKeyframe(0)->GetTime(), 0.75f);

    // The comparator over every kind of entry.
    pfxTargetAlpha owner;
    pfxKeyframeColor early(nullptr, 0.25f, matColor(0, 0, 0, 1));
    pfxKeyframeFloat late(nullptr, 0.75f, 0.0f);
    pfxKeyframePoint alsoLate(nullptr, 0.75f, matVector3(0, 0, 0));
    pfxConstFloatGenerator other;
    owner.AddChild(&early, "early", true);
    owner.AddChild(&late, "late", true);
    owner.AddChild(&alsoLate, "alsoLate", true);
    owner.AddChild(&other, "other", true);
    proProperty* plain = proObject::AddFloatProperty(&owner, "plain", 1.0f);
    proProperty* e = owner.FindProperty("early");
    proProperty* l = owner.FindProperty("late");
    proProperty* l2 = owner.FindProperty("alsoLate");
    proProperty* o = owner.FindProperty("other");
    // True means that a belongs behind b. Keyframes go in front of the other children by rising
    // time; equal times and two other children answer false, so that a stable sort keeps them as
    // they stood. A missing owner or entry also answers false.
    struct Case {
        const char* what;
        proObject* owner;
        proProperty *a, *b;
        bool after;
    } cases[] = {
        {"later before earlier", &owner, l, e, true},       {"earlier before later", &owner, e, l, false},
        {"equal times", &owner, l, l2, false},              {"a non-keyframe before a keyframe", &owner, o, e, true},
        {"a keyframe before a non-keyframe", &owner, e, o, false}, {"two non-keyframes", &owner, o, plain, false},
        {"a plain property before a keyframe", &owner, plain, e, true}, {"no owner", nullptr, l, e, false},
        {"no entry", &owner, nullptr, e, false},
    };
    pfxChildSort sort;
    for (const Case& c : cases)
        EXPECT_EQ(sort.Compare(c.owner, c.a, c.b), c.after) << c.what;
    EXPECT_FALSE(pfxIsKeyframe(nullptr));
    EXPECT_FALSE(pfxIsKeyframe(&other));
    EXPECT_TRUE(pfxIsKeyframe(&early));
    EXPECT_TRUE(pfxIsKeyframe(&late));
    EXPECT_TRUE(pfxIsKeyframe(&alsoLate));
    // Entries that are not keyframes answer -1, whether they hold an object or a plain value.
    EXPECT_EQ(pfxChildKeyframeTime(&owner, o), -1.0f);
    EXPECT_EQ(pfxChildKeyframeTime(&owner, plain), -1.0f);
    EXPECT_EQ(pfxChildKeyframeTime(&owner, l2), 0.75f);
    // The children are locals declared after owner and are destroyed before it, so they have to be
    // detached while they still exist.
    owner.RemoveAllChildren();
}

TEST_F(KeyframeTest, TimeChangesKeepListAndChildrenInStableOrder)
{
    Numbers numbers(7);
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        pfxKeyframeColorGenerator g;
        pfxConstFloatGenerator others[2];
        // One foreign child is added before the keyframes and one after them, so the sort has to
        // pass keyframes over the first and keep both in order.
        g.AddChild(&others[0], "Other 0", true);
        // From 2 to 9 keyframes. Changes neither add nor remove any, so n stays a valid bound for
        // the random picks below.
        const int n = 2 + numbers.Below(8);
        for (int i = 0; i < n; ++i)
            Key(g, float(numbers.Below(5)) * 0.25f, matColor(0, 0, 0, 1));
        g.AddChild(&others[1], "Other 1", true);
        for (int change = 0; change < 25; ++change) {
            std::vector<pfxKeyframeColor*> list;
            for (int i = 0; i < g.GetKeyframeCount(); ++i)
                list.push_back(g.GetKeyframe(i));
            // The list and the children are both copied before the change, since each expected
            // order is derived from the previous one.
            const std::vector<proObject*> children = Children(g);
            pfxKeyframeColor* k = list[size_t(numbers.Below(n))];
            // The time has to be set first, because both calls after it sort by it. The first puts
            // the generator's list in order and the second its children.
            k->SetTime(float(numbers.Below(5)) * 0.25f);
            pfxKeyframeGenerator::OnKeyframeTimeChanged(k->GetOwner(), k);
            pfxKeyframeGenerator::SortKeyframes(k->GetOwner());

            // The list: a stable sort by time with the changed one behind
            // its equals.
            std::vector<pfxKeyframeColor*> wantList = list;
            // Moving the changed key to the end before a stable sort is what puts it behind its
            // equals. Keys a, b, c at 0.25, 0.5, 0.5 with b set to 0.5 again give a, c, b.
            wantList.erase(std::find(wantList.begin(), wantList.end(), k));
            wantList.push_back(k);
            std::stable_sort(wantList.begin(), wantList.end(),
                             [](const pfxKeyframeColor* a, const pfxKeyframeColor* b) { return a->GetTime() < b->GetTime(); });
            std::vector<pfxKeyframeColor*> gotList;
            for (int i = 0; i < g.GetKeyframeCount(); ++i)
                gotList.push_back(g.GetKeyframe(i));
            ASSERT_EQ(gotList, wantList);

            // The children: a stable sort of their previous order, keyframes
            // first by time, the others behind in their order.
            std::vector<proObject*> wantChildren = children;
            // Here the changed key is not moved to the end first, so among equal times it keeps
            // its place. In that example the children still read a, b, c while the list reads a,
            // c, b: the two orders may differ among equals.
            std::stable_sort(wantChildren.begin(), wantChildren.end(), [](proObject* a, proObject* b) {
                const bool ka = pfxIsKeyframe(a), kb = pfxIsKeyframe(b);
                // The cast holds because the keyframes in this generator are colour keyframes. Two
                // foreign children compare as equal, which keeps them in their order.
                if (ka && kb)
                    return static_cast<pfxKeyframeColor*>(a)->GetTime() < static_cast<pfxKeyframeColor*>(b)->GetTime();
                return ka && !kb;
            });
            ASSERT_EQ(Children(g), wantChildren);
        }
        g.RemoveChild(&others[0]);
        g.RemoveChild(&others[1]);
    }
}

// A stored keyframe set holds at most 4,096 keyframes, counting those held
// before the read: more is refused before any is read, with an ERROR and -1.
TEST_F(KeyframeTest, StoredKeyframeCountsAreBounded)
{
    struct Row {
        const char* what;
        // The name that appears in the error text. The generators share one, so it does not tell
        // float from colour.
        const char* name;
        std::function<Bytes(uint32_t)> file;
        // make, read and count work on the common base and cast down, so the three in a row have
        // to name the same class.
        std::function<proObject*()> make;
        std::function<int(proObject&, stoChunkReader&)> read;
        std::function<int(proObject&)> count;
    };
    // Each float of record i is i, so times rise and the records are sorted already. A record
    // takes 2 floats for a number, time and value, and 5 for a colour.
    auto records = [](uint32_t n, int floats) {
        Bytes all;
        Put32(all, n);
        for (uint32_t i = 0; i < n; ++i)
            for (int f = 0; f < floats; ++f)
                PutFloat(all, float(i));
        return all;
    };
    const Row rows[] = {
        {"float keyframes", "pfxKeyframeGenerator",
         [&](uint32_t n) { return BinaryFile(Chunk(pfxTag("KEYF"), 1, records(n, 2))); },
         [] { return new pfxKeyframeFloatGenerator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxKeyframeFloatGenerator&>(o).Unserialize(r); },
         [](proObject& o) { return static_cast<pfxKeyframeFloatGenerator&>(o).GetKeyframeCount(); }},
        {"colour keyframes", "pfxKeyframeGenerator",
         [&](uint32_t n) { return BinaryFile(Chunk(pfxTag("KEYC"), 1, records(n, 5))); },
         [] { return new pfxKeyframeColorGenerator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxKeyframeColorGenerator&>(o).Unserialize(r); },
         [](proObject& o) { return static_cast<pfxKeyframeColorGenerator&>(o).GetKeyframeCount(); }},
        {"the colour operator", "pfxKeyframeColorOperator",
         [&](uint32_t n) { return BinaryFile(Chunk(pfxTag("KCLR"), 2, Concat({Byte(1), records(n, 5)}))); },
         [] { return new pfxKeyframeColorOperator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxKeyframeColorOperator&>(o).Unserialize(r); },
         [](proObject& o) { return static_cast<pfxKeyframeColorOperator&>(o).GetKeyframeCount(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<proObject> most(row.make());
        // Exactly the limit has to pass, which pins the bound to 4096 and not one less.
        EXPECT_EQ(Read(row.file(4096), [&](stoChunkReader& r) { return row.read(*most, r); }), 0);
        EXPECT_EQ(row.count(*most), 4096);
        // The second figure in the text is the room left, not the limit: with 2 held it is 4096 -
        // 2 = 4094, so 4095 more are refused although that is below 4096.
        struct Refusal {
            uint32_t held, stored;
            std::string text;
        } refusals[] = {
            {0, 4097, std::string("Keyframe count 4097 exceeds 4096 unserializing ") + row.name},
            {2, 4095, std::string("Keyframe count 4095 exceeds 4094 unserializing ") + row.name},
        };
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.stored);
            std::unique_ptr<proObject> object(row.make());
            if (refusal.held) {
                ASSERT_EQ(Read(row.file(refusal.held), [&](stoChunkReader& r) { return row.read(*object, r); }), 0);
            }
            reports.messages.clear();
            reports.levels.clear();
            // The file carries its full 4097 or 4095 records, so the refusal comes from the count
            // and not from data that runs out.
            EXPECT_EQ(Read(row.file(refusal.stored), [&](stoChunkReader& r) { return row.read(*object, r); }), -1);
            EXPECT_EQ(row.count(*object), int(refusal.held)) << "nothing read";
            ASSERT_EQ(reports.messages.size(), 1u);
            EXPECT_EQ(reports.messages[0], refusal.text);
            EXPECT_EQ(reports.levels[0], corLevelError);
        }
    }
}

namespace {

// The curve as a walk from the front of the generator's own list finds it:
// the first key from the second on whose time is at or after t ends the
// segment; none (t past them all, or no number) gives the last value.
float WalkedValue(const pfxKeyframeFloatGenerator& g, float t)
{
    const int n = g.GetKeyframeCount();
    if (n == 0)
        return 1.0f;
    for (int i = 1; i < n; ++i) {
        const pfxKeyframeFloat* k = g.GetKeyframe(i);
        // A NaN on either side makes the comparison false. A t of NaN therefore passes each key
        // and gets the last value, and a key with a NaN time never ends a segment, though it can
        // still start one.
        if (t <= k->GetTime()) {
            const pfxKeyframeFloat* p = g.GetKeyframe(i - 1);
            // Equal times are caught before the division. That covers two infinities of the same
            // sign as well, whose difference would be NaN.
            if (k->GetTime() == p->GetTime())
                return p->GetData();
            // The results are compared exactly, so this has to be float arithmetic that rounds as
            // the generator's does; another arrangement of the same formula could differ in the
            // last bit.
            const float f = (t - p->GetTime()) / (k->GetTime() - p->GetTime());
            return p->GetData() + (k->GetData() - p->GetData()) * f;
        }
    }
    return g.GetKeyframe(n - 1)->GetData();
}

// NaN is unequal to itself, so two of them are matched separately. There is no tolerance: other
// values have to be equal.
bool Same(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

// Adding keyframes one by one puts each in front of the first listed one of
// greater time (a plain list kept by that walk is the reference), and every
// t, keys' own times, their neighbours, NaN and the infinities included,
// answers what the walk over the list answers. Lists of up to 300 keys on a
// coarse grid of times, some of them NaN or infinite.
TEST_F(KeyframeTest, InsertionAndGenerateMatchAWalkOfTheList)
{
    Numbers numbers(7);
    const float specials[] = {std::nanf(""), INFINITY, -INFINITY};
    for (int run = 0; run < 120; ++run) {
        SCOPED_TRACE(run);
        pfxKeyframeFloatGenerator g;
        std::vector<std::pair<float, float>> plain;
        // Sixty runs with 0 to 11 keys for the edge cases, then sixty with up to 299, where a
        // faster search than the walk would take several steps.
        const int n = run < 60 ? numbers.Below(12) : numbers.Below(300);
        const bool odd = run % 3 == 0;  // some runs hold NaN or infinite times
        for (int i = 0; i < n; ++i) {
            float time = float(numbers.Below(9)) * 0.25f - 0.5f;
            if (odd && numbers.Below(8) == 0)
                time = specials[numbers.Below(3)];
            const float value = float(numbers.Below(2000)) * 0.01f - 10.0f;
            Key(g, time, value);
            // Nothing is greater than NaN and NaN is greater than nothing, so a NaN time goes to
            // the end and a listed NaN is passed over: 0.5 put into 0, NaN, 1 lands in front of
            // the 1. Equal times are passed as well, so a newcomer goes behind them.
            auto at = std::find_if(plain.begin(), plain.end(), [time](const auto& k) { return k.first > time; });
            plain.insert(at, {time, value});
        }
        ASSERT_EQ(g.GetKeyframeCount(), int(plain.size()));
        for (int i = 0; i < g.GetKeyframeCount(); ++i) {
            // Times are compared with Same because some of them are NaN; values are always finite
            // here, so plain equality does for them.
            EXPECT_TRUE(Same(g.GetKeyframe(i)->GetTime(), plain[size_t(i)].first)) << i;
            EXPECT_EQ(g.GetKeyframe(i)->GetData(), plain[size_t(i)].second) << i;
        }
        // These are probed even when the list is empty and has no times of its own to offer.
        std::vector<float> probes = {std::nanf(""), INFINITY, -INFINITY, -1.0f, 0.0f, 2.0f};
        for (const auto& k : plain) {
            probes.push_back(k.first);
            // The nearest floats on either side of a key's time show whether that time counts as
            // the end of the segment before it or the start of the one after.
            probes.push_back(std::nextafter(k.first, -INFINITY));
            probes.push_back(std::nextafter(k.first, INFINITY));
        }
        for (int i = 0; i < 20; ++i)
            probes.push_back(numbers.Unit() * 3.0f - 1.0f);
        // A NaN time leaves the list without a proper order, so a search that halves it could
        // settle on another segment than the walk does. The answers have to agree there too.
        for (float t : probes)
            EXPECT_TRUE(Same(g.Generate(t), WalkedValue(g, t))) << "t " << t << ": " << g.Generate(t) << " against "
                                                                 << WalkedValue(g, t);
    }
}
