// The reflected fixture classes the compiled-in units register: present in the
// class registry with their parents, and (for the math-property fixtures) the
// property lists and notification orders the units themselves leave unchecked.
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/properties/proProperty.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One expected registration: a class name and the name of its direct parent in the registry.
struct ClassRow {
    const char* name;
    const char* parent;
};

// Fixture classes and a sample of their generated property classes.
const ClassRow kClasses[] = {
    {"gfxColorTest", "proObject"},
    {"gfxWrappedColorTest", "proObject"},
    {"gfx2ColorTest", "proObject"},
    {"testVectorProperty", "proObject"},
    {"testWrappedVectorProperty", "proObject"},
    {"testCallbackVectorProperty", "proObject"},
    {"Property_gfxColorTest_ColorRRef", "proPropertyFloatNative"},
    {"Property_gfxColorTest_ColorRawRef", "matPropertyColorNative"},
    {"Property_gfx2ColorTest_Color2RawRef", "matPropertyColorNative"},
    {"Property_testCallbackVectorProperty_ValueRef", "matPropertyVector3Native"},
    {"utlTestClass", "proObject"},
    {"Property_utlTestClass_MyRectRef", "utlPropertyRectNative"},
    {"Property_utlTestClass_MyPointRef", "utlPropertyPointNative"},
    {"proAdapter<proNonObject>", "proAdapterShared"},
    {"proNonObjectAdapter", "proAdapter<proNonObject>"},
    {"Property_proNonObjectAdapter_IntRef", "proPropertyIntNative"},
    {"Property_proNonObjectAdapter_StringRef", "proPropertyStringNative"},
    {"proTestClass", "proObject"},
    {"proTestClassDerived", "proTestClass"},
    {"Property_proTestClass_NumberRef", "proPropertyEnumNative"},
    {"Property_proTestClass_ObjectRef", "proPropertyObjectNative"},
};

TEST(CompiledInUnits, FixtureClassesAreRegisteredWithTheirParents)
{
    // The registry is initialised before the first lookup. The tests here do this for themselves,
    // so one can run alone, and in a full run the call is repeated within one process.
    proClassRegistry::Initialize();
    for (const ClassRow& row : kClasses) {
        // A missing class or parent ends the test, since the next statement would dereference
        // null. A wrong parent name is only recorded, so the remaining rows still run.
        proClass* cls = proClassRegistry::FindClass(row.name);
        ASSERT_NE(cls, nullptr) << row.name;
        ASSERT_NE(cls->GetParent(), nullptr) << row.name;
        EXPECT_EQ(cls->GetParent()->GetName(), row.parent) << row.name;
    }
}

// Creates an object by its registered class name and hands ownership to the caller. An unknown
// name gives an empty pointer, which the callers assert on before using it.
std::unique_ptr<proObject> Make(const char* className)
{
    proClass* cls = proClassRegistry::FindClass(className);
    return std::unique_ptr<proObject>(cls ? cls->CreateInstance() : nullptr);
}

TEST(MathPropertyFixtures, PropertiesInDeclarationOrder)
{
    proClassRegistry::Initialize();
    // The expected order is the property index order: the single components come first and the
    // property for the whole value closes the group. The class with two colours finishes the first
    // group, Color1Raw included, before the second begins.
    struct Row {
        const char* cls;
        std::vector<std::string> names;
    } rows[] = {
        {"gfxColorTest", {"ColorR", "ColorG", "ColorB", "ColorA", "ColorRaw"}},
        {"gfx2ColorTest",
         {"Color1R", "Color1G", "Color1B", "Color1A", "Color1Raw", "Color2R", "Color2G", "Color2B", "Color2A",
          "Color2Raw"}},
        {"testVectorProperty", {"ValueX", "ValueY", "ValueZ", "Value"}},
    };
    for (const Row& row : rows) {
        std::unique_ptr<proObject> object = Make(row.cls);
        ASSERT_NE(object, nullptr) << row.cls;
        // Collecting the names first lets one comparison cover count, spelling and order, and a
        // mismatch prints both lists.
        std::vector<std::string> names;
        for (int i = 0; i < object->GetPropertyCount(); ++i)
            names.push_back(object->GetPropertyAt(i)->GetName());
        EXPECT_EQ(names, row.names) << row.cls;
    }
}

// Keeps the names of changed properties in the order the notifications arrive.
class Recorder : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        // Other kinds of event are ignored. A null name is stored as an empty text, because a
        // std::string cannot be built from a null pointer.
        if (event == proEventValueChanged)
            names.push_back(name ? name : "");
    }
    std::vector<std::string> names;
};

TEST(MathPropertyFixtures, PropertySetNotifiesInOrder)
{
    proClassRegistry::Initialize();
    // Each row sets one property from text and lists the change events it must cause. Setting a
    // component reports the whole value first and then the component: ColorR gives ColorRaw,
    // ColorR. Setting the whole differs between the fixtures: ColorRaw reports only itself, while
    // Value reports ValueX, ValueY and ValueZ before itself.
    struct Row {
        const char* cls;
        const char* property;
        const char* text;
        std::vector<std::string> expected;
    } rows[] = {
        {"gfxColorTest", "ColorR", "0.5", {"ColorRaw", "ColorR"}},
        {"gfxColorTest", "ColorRaw", "0.1, 0.2, 0.3, 0.4", {"ColorRaw"}},
        {"testVectorProperty", "Value", "1, 2, 3", {"ValueX", "ValueY", "ValueZ", "Value"}},
        {"testVectorProperty", "ValueY", "2", {"Value", "ValueY"}},
    };
    for (const Row& row : rows) {
        std::unique_ptr<proObject> object = Make(row.cls);
        ASSERT_NE(object, nullptr);
        proProperty* property = object->FindProperty(row.property);
        ASSERT_NE(property, nullptr) << row.property;
        Recorder recorder;
        // The recorder is attached only after the object exists and the property is found, so the
        // list holds just the events caused by FromString.
        object->AddObserver(&recorder, 0);
        property->FromString(object.get(), row.text);
        // The recorder is declared after the object and so is destroyed first; detaching it here
        // keeps the object from holding a pointer to a dead observer.
        object->RemoveObserver(&recorder, 0);
        EXPECT_EQ(recorder.names, row.expected) << row.cls << "." << row.property;
    }
}

TEST(MathPropertyFixtures, NewColourIsOpaqueBlack)
{
    proClassRegistry::Initialize();
    std::unique_ptr<proObject> object = Make("gfx2ColorTest");
    ASSERT_NE(object, nullptr);
    for (const char* name : {"Color1Raw", "Color2Raw"}) {
        // The cast reaches the typed GetValue. A property that is missing or of another type gives
        // null, and the assertion stops the test before it is used.
        auto* property = dynamic_cast<matPropertyColor*>(object->FindProperty(name));
        ASSERT_NE(property, nullptr);
        EXPECT_TRUE(property->GetValue(object.get()) == matColor(0.0f, 0.0f, 0.0f, 1.0f)) << name;
    }
}

TEST(MathPropertyFixtures, FactoryMadePropertyDoesNotJoinTheClass)
{
    proClassRegistry::Initialize();
    proClass* owner = proClassRegistry::FindClass("gfxColorTest");
    proClass* propertyClass = proClassRegistry::FindClass("Property_gfxColorTest_ColorRRef");
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(propertyClass, nullptr);
    // The count is taken before the property class is instantiated through the registry. If the
    // new instance added itself to gfxColorTest, the count would be one higher afterwards.
    int before = owner->GetPropertyCount();
    delete propertyClass->CreateInstance();
    // Only the static instance is declared, so nothing dangles after delete.
    EXPECT_EQ(owner->GetPropertyCount(), before);
}

}  // namespace

#include "ostrel2/unittest/matPropertyFixtures.h"

namespace {

TEST(MathPropertyFixtures, CallbackRunsOncePerSetter)
{
    proClassRegistry::Initialize();
    testCallbackVectorProperty object;
    // The counter is static and shared between instances, so the checks compare differences and do
    // not rely on it starting at zero.
    int32_t before = testCallbackVectorProperty::s_callbackCount;
    object.SetValueX(1.0f);
    object.SetValueY(2.0f);
    object.SetValueZ(3.0f);
    EXPECT_EQ(testCallbackVectorProperty::s_callbackCount - before, 3);

    auto* value = dynamic_cast<matPropertyVector3*>(object.FindProperty("Value"));
    ASSERT_NE(value, nullptr);
    before = testCallbackVectorProperty::s_callbackCount;
    // Writing the whole vector through its property must run the callback once, not once for each
    // of the three components.
    value->SetValue(&object, matVector3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(testCallbackVectorProperty::s_callbackCount - before, 1);
    EXPECT_TRUE(object.GetValue() == matVector3(4.0f, 5.0f, 6.0f));
}

}  // namespace
