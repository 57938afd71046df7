// The particle classes in the class registry: each record's parent, factory
// and declared properties (names, order, kinds, annotations), written out by
// hand from the binding tables, against what start-up registered.
#include "particle_test_support.h"

#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxSpace.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proPropertyEnum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One class: its parent, whether its record has a factory, and its declared
// properties in order, each "Name:k" with k the kind (b bool, f float, v
// vector, c colour, e enumeration, s string) or "Name:o=Filter" for an object
// property with its "ObjectType" filter.
struct Row {
    const char* name;
    const char* parent;
    bool factory;
    const char* properties;
};

#define FLOAT_GEN "pfxFloatGenerator"
#define POINT_GEN "pfxPointGenerator"
#define COLOR_GEN "pfxColorGenerator"

const Row kRows[] = {
    // The attribute-setting operators.
    {"pfxSetColorAttribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" COLOR_GEN},
    {"pfxSetGrowthAttribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" FLOAT_GEN},
    {"pfxSetPosAttribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" POINT_GEN},
    {"pfxSetPos2Attribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" POINT_GEN},
    {"pfxSetRotationAttribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" FLOAT_GEN},
    {"pfxSetSizeAttribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" FLOAT_GEN},
    {"pfxSetSpinAttribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" FLOAT_GEN},
    {"pfxSetStretchAttribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" FLOAT_GEN},
    {"pfxSetVelAttribute", "pfxParticleOperator", true, "Enabled:b Generator:o=" POINT_GEN},
    // The spaces.
    {"pfxSphere", "pfxSpace", true, "CenterX:f CenterY:f CenterZ:f Center:v Radius:f Invert:b"},
    {"pfxHalfSpace", "pfxSpace", true, "NormalX:f NormalY:f NormalZ:f Normal:v Distance:f"},
    {"pfxBox", "pfxSpace", true,
     "CenterX:f CenterY:f CenterZ:f Center:v RotationX:f RotationY:f RotationZ:f Rotation:v "
     "DimensionX:f DimensionY:f DimensionZ:f Dimension:v Invert:b"},
    {"pfxCylinder", "pfxSpace", true,
     "RotationX:f RotationY:f RotationZ:f Rotation:v CenterX:f CenterY:f CenterZ:f Center:v "
     "Length:f Radius:f Invert:b CollideWithCaps:b"},
    // The emitter and the simple operators.
    {"pfxEmit", "pfxParticleOperator", true,
     "Rate:o=" FLOAT_GEN " Point:o=" POINT_GEN " Velocity:o=" POINT_GEN " Color:o=" COLOR_GEN " Size:o=" FLOAT_GEN
     " Growth:o=" FLOAT_GEN " Rotation:o=" FLOAT_GEN " Spin:o=" FLOAT_GEN " Stretch:o=" FLOAT_GEN
     " Lifetime:o=" FLOAT_GEN " RoundingMode:e"},
    {"pfxDummyOp", "pfxParticleOperator", true, ""},
    {"pfxTargetColor", "pfxParticleOperator", true, "Enabled:b Time:f ColorR:f ColorG:f ColorB:f ColorA:f ColorRaw:c"},
    {"pfxAlignToVelocity", "pfxParticleOperator", true, "Enabled:b"},
    {"pfxDiscBounce", "pfxParticleOperator", true,
     "Enabled:b Friction:f Resilience:f Cutoff:f DiscCenter:v DiscNormal:v InnerRadius:f OuterRadius:f"},
    {"pfxDrag", "pfxParticleOperator", true, "Enabled:b Coefficient:f"},
    {"pfxTerminateWithin", "pfxParticleOperator", true, "Enabled:b Domain:o=pfxSpace"},
    {"pfxRestore", "pfxParticleOperator", true, "RestoreTime:f"},
    // Forces, sequences and keyframes.
    {"pfxVortex", "pfxParticleOperator", true,
     "Enabled:b CenterX:f CenterY:f CenterZ:f Center:v AxisX:f AxisY:f AxisZ:f Axis:v Magnitude:f"},
    {"pfxGravity", "pfxParticleOperator", true, "Enabled:b CenterX:f CenterY:f CenterZ:f Center:v Coefficient:f"},
    {"pfxTargetAlpha", "pfxParticleOperator", true, "Enabled:b Alpha:f Time:f"},
    {"pfxSequence", "pfxParticleOperator", true, "Enabled:b"},
    {"pfxSequenceStage", "proObject", true, "Time:f Operator:o=pfxParticleOperator"},
    {"pfxKeyframeFloat", "proObject", true, "Time:f Data:f"},
    {"pfxKeyframePoint", "proObject", true, "Time:f Data:v"},
    {"pfxKeyframeColor", "proObject", true, "Time:f Data:c"},
    {"pfxKeyframeFloatGenerator", FLOAT_GEN, true, ""},
    {"pfxKeyframePointGenerator", POINT_GEN, true, ""},
    {"pfxKeyframeColorGenerator", COLOR_GEN, true, ""},
    {"pfxSequenceFloatGenerator", FLOAT_GEN, true, ""},
    {"pfxSequenceColorGenerator", COLOR_GEN, true, ""},
    {"pfxSequencePointGenerator", POINT_GEN, true, ""},
    {"pfxKeyframeColorOperator", "pfxParticleOperator", true, "Enabled:b"},
    // Float and colour generators.
    {COLOR_GEN, "proObject", false, ""},
    {"pfxLinearBlendColorGenerator", COLOR_GEN, true, "CountGenerator:o=" FLOAT_GEN " BaseGenerator:o=" COLOR_GEN},
    {"pfxPointColorGenerator", COLOR_GEN, true, "PointGenerator:o=" POINT_GEN " AlphaGenerator:o=" FLOAT_GEN},
    {"pfxAddColorGenerator", COLOR_GEN, true, "Generator1:o=" COLOR_GEN " Generator2:o=" COLOR_GEN},
    {"pfxDiscreteRandomColorGenerator", COLOR_GEN, true, ""},
    {"pfxLinearBlendFloatGenerator", FLOAT_GEN, true, "CountGenerator:o=" FLOAT_GEN " BaseGenerator:o=" FLOAT_GEN},
    {"pfxAddFloatGenerator", FLOAT_GEN, true, "Generator1:o=" FLOAT_GEN " Generator2:o=" FLOAT_GEN},
    {"pfxUniformGenerator", FLOAT_GEN, true, "Min:f Max:f"},
    {"pfxUniformUnaryGenerator", FLOAT_GEN, true, ""},
    {"pfxConstFloatGenerator", FLOAT_GEN, true, "Value:f"},
    {"pfxGaussianGenerator", FLOAT_GEN, true, "Mean:f StdDev:f"},
    {"pfxDiscreteRandomFloatGenerator", FLOAT_GEN, true, ""},
    // The three holds: count and base, each write resetting.
    {"pfxHoldFloatGenerator", FLOAT_GEN, true, "CountGenerator:o=" FLOAT_GEN " BaseGenerator:o=" FLOAT_GEN},
    {"pfxHoldPointGenerator", POINT_GEN, true, "CountGenerator:o=" FLOAT_GEN " BaseGenerator:o=" POINT_GEN},
    {"pfxHoldColorGenerator", COLOR_GEN, true, "CountGenerator:o=" FLOAT_GEN " BaseGenerator:o=" COLOR_GEN},
    // Point generators.
    {"pfxAddPointGenerator", POINT_GEN, true, "Generator1:o=" POINT_GEN " Generator2:o=" POINT_GEN},
    {"pfxCylinderPointGenerator", POINT_GEN, true,
     "Point1X:f Point1Y:f Point1Z:f Point1:v Point2X:f Point2Y:f Point2Z:f Point2:v DistanceGenerator:o=" FLOAT_GEN
     " AngleGenerator:o=" FLOAT_GEN " RadiusGenerator:o=" FLOAT_GEN},
    {"pfxRangePointGenerator", POINT_GEN, true,
     "FloatGenerator:o=" FLOAT_GEN " PointX:f PointY:f PointZ:f Point:v DirectionX:f DirectionY:f DirectionZ:f "
     "Direction:v"},
    {"pfxGeoGenerator", POINT_GEN, true, "Body:s BodyAdapter:o=gfxBodyAdapter"},
    {"pfxConstPointGenerator", POINT_GEN, true, "ValueX:f ValueY:f ValueZ:f Value:v"},
    {"pfxSpherePointGenerator", POINT_GEN, true,
     "CenterX:f CenterY:f CenterZ:f Center:v RadiusGenerator:o=" FLOAT_GEN " ThetaGenerator:o=" FLOAT_GEN
     " PhiGenerator:o=" FLOAT_GEN},
    {"pfxCatmullRomBlendGenerator", POINT_GEN, true, "CountGenerator:o=" FLOAT_GEN " PointGenerator:o=" POINT_GEN},
    {"pfxDiscreteRandomPointGenerator", POINT_GEN, true, ""},
    // The fourteen classes and four bases of the class-record table.
    {"pfxMove", "pfxParticleOperator", true, "Enabled:b"},
    {"pfxAccelerate", "pfxParticleOperator", true, "Enabled:b AccelerationValue:v"},
    {"pfxAccelerateSpin", "pfxParticleOperator", true, "Enabled:b AccelerationValue:f"},
    {POINT_GEN, "proObject", false, ""},
    {"pfxCompositeParticleOperator", "pfxParticleOperator", true, "Enabled:b"},
    {"pfxLinearBlendPointGenerator", POINT_GEN, true, "CountGenerator:o=" FLOAT_GEN " BaseGenerator:o=" POINT_GEN},
    {"pfxApplyAfter", "pfxParticleOperator", true, "Enabled:b Operator:o=pfxParticleOperator Time:f"},
    {"pfxBoxPointGenerator", POINT_GEN, true, "X:o=" FLOAT_GEN " Y:o=" FLOAT_GEN " Z:o=" FLOAT_GEN},
    {"pfxConstColorGenerator", COLOR_GEN, true, "ValueR:f ValueG:f ValueB:f ValueA:f ValueRaw:c"},
    {"pfxTerminateAfter", "pfxParticleOperator", true, "Enabled:b Time:f"},
    {"pfxRangeColorGenerator", COLOR_GEN, true,
     "FloatGenerator:o=" FLOAT_GEN " Color1R:f Color1G:f Color1B:f Color1A:f Color1Raw:c Color2R:f Color2G:f "
     "Color2B:f Color2A:f Color2Raw:c"},
    {"pfxParticleOperator", "proObject", false, ""},
    {"pfxEmitFromParticle", "pfxParticleOperator", true,
     "Rate:o=" FLOAT_GEN " Velocity:o=" POINT_GEN " Color:o=" COLOR_GEN " Size:o=" FLOAT_GEN " Growth:o=" FLOAT_GEN
     " Rotation:o=" FLOAT_GEN " Spin:o=" FLOAT_GEN " Stretch:o=" FLOAT_GEN " Lifetime:o=" FLOAT_GEN},
    {"pfxSineGenerator", FLOAT_GEN, true, "Amplitude:f Frequency:f Offset:f"},
    {"pfxBounce", "pfxParticleOperator", true, "Enabled:b Friction:f Resilience:f Cutoff:f Domain:o=pfxSpace"},
    {"pfxTerminateOutside", "pfxParticleOperator", true, "Enabled:b Domain:o=pfxSpace"},
    {FLOAT_GEN, "proObject", false, ""},
    {"pfxSpace", "proObject", false, ""},
};

#undef FLOAT_GEN
#undef POINT_GEN
#undef COLOR_GEN

struct Expected {
    std::string name;
    std::string kindClass;
    std::string filter;  // empty: no annotation
};

std::vector<Expected> Parse(const char* text)
{
    std::vector<Expected> out;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const size_t colon = word.find(':');
        Expected e;
        e.name = word.substr(0, colon);
        switch (word[colon + 1]) {
        case 'b': e.kindClass = "proPropertyBoolNative"; break;
        case 'f': e.kindClass = "proPropertyFloatNative"; break;
        case 'v': e.kindClass = "matPropertyVector3Native"; break;
        case 'c': e.kindClass = "matPropertyColorNative"; break;
        case 'e': e.kindClass = "proPropertyEnumNative"; break;
        case 's': e.kindClass = "proPropertyStringNative"; break;
        case 'o':
            e.kindClass = "proPropertyObjectNative";
            e.filter = word.substr(colon + 3);
            break;
        }
        out.push_back(e);
    }
    return out;
}

// The annotations a property carries (its dynamic properties, past those
// its own class declares), as "key=value" texts.
std::vector<std::string> Annotations(proProperty* property)
{
    std::vector<std::string> out;
    for (int i = 0; i < property->GetPropertyCount(); ++i) {
        proProperty* a = property->GetPropertyAt(i);
        if (!a->IsNative())
            out.push_back(a->GetName() + "=" + a->ToString(property));
    }
    return out;
}

} // namespace

// An owner whose object binding is built again while the test runs.
class testAnnotatedOwner : public proObject {
    PRO_DECLARE_CLASS()

public:
    proObject* held = nullptr;
};
PRO_IMPLEMENT_CLASS(testAnnotatedOwner, "proObject", proCreate<testAnnotatedOwner>)
PRO_PROPERTY_OBJECT(testAnnotatedOwner, Held, held, pfxSpace, "NULL")

// An owner whose own record goes by another name, so that no record of its
// class name exists when its binding is built.
class testLateOwner : public proObject {
    PRO_DECLARE_CLASS()

public:
    float weight = 0.0f;
};
PRO_IMPLEMENT_CLASS_NAMED(testLateOwner, "testLateOwnerDraft", "proObject", proCreate<testLateOwner>)
PRO_PROPERTY(testLateOwner, Weight, proPropertyFloatNative, weight, "NULL")

class PropertyRegistryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
};

TEST_F(PropertyRegistryTest, EveryParticleRecordMatchesItsTableRow)
{
    int bindings = 0;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        proClass* cls = proClassRegistry::FindClass(row.name);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->GetName(), row.name);
        ASSERT_NE(cls->GetParent(), nullptr);
        EXPECT_EQ(cls->GetParent()->GetName(), row.parent);
        EXPECT_EQ(cls->GetParent(), proClassRegistry::FindClass(row.parent)) << "linked to the registered record";

        const std::vector<Expected> expected = Parse(row.properties);
        auto* native = dynamic_cast<proClassNative*>(cls);
        ASSERT_NE(native, nullptr);
        const std::vector<proProperty*>& declared = native->GetDeclaredProperties();
        ASSERT_EQ(declared.size(), expected.size());
        // No particle base declares a property, so the index order is the
        // class's own.
        ASSERT_EQ(cls->GetPropertyCount(), int(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            const Expected& e = expected[i];
            SCOPED_TRACE(e.name);
            proProperty* p = declared[i];
            EXPECT_EQ(cls->GetPropertyAt(int(i)), p);
            EXPECT_EQ(p->GetName(), e.name);
            EXPECT_TRUE(p->IsNative());
            EXPECT_EQ(p->GetOwner(), cls);
            const std::string bindingName = "Property_" + std::string(row.name) + "_" + e.name + "Ref";
            EXPECT_EQ(p->GetClass()->GetName(), bindingName);
            ASSERT_NE(p->GetClass()->GetParent(), nullptr);
            EXPECT_EQ(p->GetClass()->GetParent()->GetName(), e.kindClass);
            EXPECT_EQ(proClassRegistry::FindClass(bindingName.c_str()), p->GetClass());
            const std::vector<std::string> annotations = Annotations(p);
            if (e.filter.empty())
                EXPECT_TRUE(annotations.empty());
            else
                EXPECT_EQ(annotations, std::vector<std::string>{"ObjectType=" + e.filter});
        }
        bindings += int(expected.size());

        std::unique_ptr<proObject> made(cls->CreateInstance());
        if (!row.factory) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetClass(), cls) << "a default object of the class itself";
    }
    // The particle units bind 224 settings (the system, the group and the
    // sorted group come on top).
    EXPECT_EQ(bindings, 224);
}

TEST_F(PropertyRegistryTest, TheParticleRecordsAreExactlyTheTable)
{
    // Every registered pfx class is a row, but for the system, the group,
    // the sorted group and the ones of the particle system manager.
    std::vector<proClass*> all;
    proClassRegistry::GetSubclasses(all, proClassRegistry::FindClass("proObject"), true);
    std::vector<std::string> rows;
    for (const Row& row : kRows)
        rows.push_back(row.name);
    const std::vector<std::string> elsewhere = {"pfxParticleSystem", "pfxParticleGroup", "pfxParticleGroupSorted"};
    int particle = 0;
    for (proClass* cls : all) {
        const std::string& name = cls->GetName();
        if (name.rfind("pfx", 0) != 0)
            continue;
        if (std::find(elsewhere.begin(), elsewhere.end(), name) != elsewhere.end())
            continue;
        ++particle;
        EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end()) << name << " has no table row";
    }
    EXPECT_EQ(particle, int(std::size(kRows)));
    EXPECT_EQ(std::size(kRows), 77u) << "the records after the sorted group's";
}

// A binding made by its class record's factory is no second entry: it joins
// no class list and knows no enumeration names.
TEST_F(PropertyRegistryTest, FactoryMadeBindingsJoinNoList)
{
    proClass* emit = proClassRegistry::FindClass("pfxEmit");
    ASSERT_NE(emit, nullptr);
    const int before = emit->GetPropertyCount();
    proClass* record = proClassRegistry::FindClass("Property_pfxEmit_RoundingModeRef");
    ASSERT_NE(record, nullptr);
    std::unique_ptr<proObject> made(record->CreateInstance());
    auto* binding = dynamic_cast<proPropertyEnumNative*>(made.get());
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(emit->GetPropertyCount(), before);
    EXPECT_TRUE(binding->IsNative());
    EXPECT_EQ(binding->GetName(), "RoundingMode");
    EXPECT_EQ(binding->GetOwner(), emit);
    EXPECT_TRUE(Annotations(binding).empty());
    std::unique_ptr<proObject> emitter(emit->CreateInstance());
    proProperty* declared = emit->FindProperty("RoundingMode");
    declared->FromString(emitter.get(), "Accumulate");
    EXPECT_EQ(declared->ToString(emitter.get()), "Accumulate");
    // Without names the text reads as a number: "Accumulate" as 0.
    binding->FromString(emitter.get(), "Accumulate");
    EXPECT_EQ(declared->ToString(emitter.get()), "Randomize");
    binding->FromString(emitter.get(), "1");
    EXPECT_EQ(declared->ToString(emitter.get()), "Accumulate");
}

// Annotations queue until the registry is initialised; once it is, a new
// binding gets its own at once.
TEST_F(PropertyRegistryTest, AnnotationsArriveWithInitialize)
{
    proClass* owner = proClassRegistry::FindClass("testAnnotatedOwner");
    ASSERT_NE(owner, nullptr);
    {
        static Property_testAnnotatedOwner_HeldRef late(true);
        EXPECT_EQ(Annotations(&late), std::vector<std::string>{"ObjectType=pfxSpace"});
    }
    proClassRegistry::SetInitialized(false);
    static Property_testAnnotatedOwner_HeldRef queued(true);
    EXPECT_TRUE(Annotations(&queued).empty());
    proClassRegistry::Initialize();
    EXPECT_TRUE(proClassRegistry::IsInitialized());
    EXPECT_EQ(Annotations(&queued), std::vector<std::string>{"ObjectType=pfxSpace"});
    // The particle bindings kept theirs through the second Initialize.
    proProperty* rate = proClassRegistry::FindClass("pfxEmit")->FindProperty("Rate");
    EXPECT_EQ(Annotations(rate), std::vector<std::string>{"ObjectType=pfxFloatGenerator"});
}

// The binding asks the registry for its owner at every call: none while no
// record has the owner's name, the record entered later once it has. A
// second record of that name is refused by the registry, and the binding
// goes on answering the one registered.
TEST_F(PropertyRegistryTest, TheOwnerIsLookedUpAtEveryCall)
{
    proProperty* weight = proClassRegistry::FindClass("testLateOwnerDraft")->FindProperty("Weight");
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(weight->GetOwner(), nullptr);

    mvtest::ReportCapture reports;
    auto* record = new proClassNative("testLateOwner", proCreate<testLateOwner>);
    ASSERT_TRUE(proClassRegistry::RegisterClass(record));
    EXPECT_EQ(weight->GetOwner(), record);

    auto* again = new proClassNative("testLateOwner", proCreate<testLateOwner>);
    EXPECT_FALSE(proClassRegistry::RegisterClass(again));
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Class testLateOwner already registered - second class ignored."});
    EXPECT_EQ(weight->GetOwner(), record);
    EXPECT_EQ(proClassRegistry::FindClass("testLateOwner"), record);
    delete again; // refused, so still the caller's; the registry owns record
}

// Records link to their parents whatever the order they were built in,
// before start-up's Initialize resolves the links: the shipped ones (a move
// operator's record may be built before the operator base's, a sine's before
// the float generators') and records built now, child first and parent
// first, under an operator base.
TEST_F(PropertyRegistryTest, ParentsLinkWhateverTheOrderOfTheRecords)
{
    struct Shipped {
        const char* name;
        const char* parent;
    };
    for (const Shipped& row : {Shipped{"pfxMove", "pfxParticleOperator"},
                               Shipped{"pfxSineGenerator", "pfxFloatGenerator"}}) {
        SCOPED_TRACE(row.name);
        proClass* cls = proClassRegistry::FindClass(row.name);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->GetParent(), proClassRegistry::FindClass(row.parent));
        EXPECT_TRUE(cls->Instanceof(proClassRegistry::FindClass(row.parent)));
    }

    struct Built {
        const char* child;
        const char* parent;
        bool childFirst;
    };
    const Built rows[] = {
        {"testOrderChildFirst", "testOrderBaseLater", true},
        {"testOrderChildLater", "testOrderBaseFirst", false},
    };
    mvtest::ReportCapture reports;
    // As at start-up: links queue until Initialize.
    proClassRegistry::SetInitialized(false);
    for (const Built& row : rows) {
        if (row.childFirst)
            proRegisterNativeClass(row.child, row.parent, nullptr);
        proRegisterNativeClass(row.parent, "pfxParticleOperator", nullptr);
        if (!row.childFirst)
            proRegisterNativeClass(row.child, row.parent, nullptr);
    }
    proClassRegistry::Initialize();
    ASSERT_TRUE(proClassRegistry::IsInitialized());
    EXPECT_TRUE(reports.reports.empty());
    proClass* operatorBase = proClassRegistry::FindClass("pfxParticleOperator");
    for (const Built& row : rows) {
        SCOPED_TRACE(row.child);
        proClass* child = proClassRegistry::FindClass(row.child);
        proClass* parent = proClassRegistry::FindClass(row.parent);
        ASSERT_NE(child, nullptr);
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(child->GetParent(), parent);
        EXPECT_EQ(parent->GetParent(), operatorBase);
        EXPECT_TRUE(child->Instanceof(operatorBase));
    }
}

// The factory tables now that every class exists: the nine tables' row
// counts, each operator row making the class its tag names, and only the
// emitter answering a tag of its own.
class FactoryTablesTest : public pfxtest::ParticleTest {};

TEST_F(FactoryTablesTest, EveryTableHoldsItsRows)
{
    EXPECT_EQ(registry->Operators().GetCount(), 31u);
    EXPECT_EQ(registry->FloatGenerators().GetCount(), 11u);
    EXPECT_EQ(registry->PointGenerators().GetCount(), 13u);
    EXPECT_EQ(registry->ColorGenerators().GetCount(), 9u);
    EXPECT_EQ(registry->Spaces().GetCount(), 4u);
    EXPECT_EQ(registry->SequenceStages().GetCount(), 1u);
    EXPECT_EQ(registry->ColorKeyframes().GetCount(), 1u);
    EXPECT_EQ(registry->PointKeyframes().GetCount(), 1u);
    EXPECT_EQ(registry->FloatKeyframes().GetCount(), 1u);

    struct Row {
        const char* tag;
        const char* className;
    };
    const Row operators[] = {
        {"ACCL", "pfxAccelerate"},         {"ACCS", "pfxAccelerateSpin"},
        {"ALTV", "pfxAlignToVelocity"},    {"APAF", "pfxApplyAfter"},
        {"BONC", "pfxBounce"},             {"COMP", "pfxCompositeParticleOperator"},
        {"DBNC", "pfxDiscBounce"},         {"DRAG", "pfxDrag"},
        {"EMIT", "pfxEmit"},               {"GRAV", "pfxGravity"},
        {"MOVE", "pfxMove"},               {"PEMT", "pfxEmitFromParticle"},
        {"KCLR", "pfxKeyframeColorOperator"}, {"REST", "pfxRestore"},
        {"SEQ ", "pfxSequence"},           {"SETC", "pfxSetColorAttribute"},
        {"SETG", "pfxSetGrowthAttribute"}, {"SETP", "pfxSetPosAttribute"},
        {"SEP2", "pfxSetPos2Attribute"},   {"SETR", "pfxSetRotationAttribute"},
        {"SETS", "pfxSetSizeAttribute"},   {"SESP", "pfxSetSpinAttribute"},
        {"SEST", "pfxSetStretchAttribute"}, {"SETV", "pfxSetVelAttribute"},
        {"TALP", "pfxTargetAlpha"},        {"TCOL", "pfxTargetColor"},
        {"TAFT", "pfxTerminateAfter"},     {"TOUT", "pfxTerminateOutside"},
        {"TWIT", "pfxTerminateWithin"},    {"VORT", "pfxVortex"},
        {"DUMM", "pfxDummyOp"},
    };
    EXPECT_EQ(std::size(operators), registry->Operators().GetCount());
    for (const Row& row : operators) {
        SCOPED_TRACE(row.tag);
        auto creator = registry->Operators().Find(pfxTag(*reinterpret_cast<const char(*)[5]>(row.tag)));
        ASSERT_NE(creator, nullptr);
        std::unique_ptr<pfxParticleOperator> made(creator());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetClass()->GetName(), row.className);
        EXPECT_EQ(made->GetTag(), std::string(row.tag) == "EMIT" ? pfxTag("EMIT") : 0u);
    }
}
