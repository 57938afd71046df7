// The reflected-object fixtures (one property of each basic type, and a
// derived class adding nothing) and the self-test unit "proObject": data
// types, defaults, text forms, class identity, cloning, assignment, cloned
// children and sorted children.
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/properties/proPropertyEnum.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "ostrel2/properties/proStringUtils.h"
#include "ostrel2/unittest/tstUnit.h"

#include <cstdio>
#include <string>

// Checks that objects can be read, written, created and copied through reflection, without naming
// their members directly. The fixture class registers its fields as named properties; the cases
// then look a property up by name, or a class up in the registry, and compare the outcome with the
// constants below. Each case works on the m_object made by SetUp and freed by TearDown, apart from
// the sorting case, which uses local objects. Register starts the class registry before any case
// asks it for a class.
#define TST_FILE ".\\properties\\proObject"

namespace {
const int defaultInt = 7711;
const unsigned int defaultUint = 11234;
const float defaultFloat = 0.55113f;
const std::string defaultString("default");
const bool defaultBool = true;
const std::string newName("foobar");
const int newX = 51;
const unsigned int newSize = 99999;
const float newRatio = 0.4f;
const std::string child1Name("Z");
const std::string child2Name("Q");
const std::string child3Name("R");
}  // namespace

// Owns the object held in Object and deletes it on destruction, so two instances must never hold
// the same pointer. testClone checks that a copy gets an object of its own.
class proTestClass : public proObject {
    PRO_DECLARE_CLASS()
    ~proTestClass() override { delete Object; }

    int GetX() const { return X; }
    void SetX(int value) { X = value; }
    unsigned int GetSize() const { return Size; }
    void SetSize(unsigned int value) { Size = value; }
    float GetRatio() const { return Ratio; }
    void SetRatio(float value) { Ratio = value; }
    std::string GetName() const { return Name; }
    void SetName(const std::string& value) { Name = value; }
    bool GetFlag() const { return Flag; }
    void SetFlag(bool value) { Flag = value; }
    unsigned int GetNumber() const { return Number; }
    void SetNumber(unsigned int value) { Number = value; }
    proObject* GetObject() const { return Object; }
    // Stores only; an earlier object is not deleted.
    void SetObject(proObject* value) { Object = value; }

    // The defaults are member initialisers, so an instance made with new and one made by the
    // registry start with the same values, and the cases can compare both with the same constants.
    int X = defaultInt;
    unsigned int Size = defaultUint;
    float Ratio = defaultFloat;
    std::string Name = defaultString;
    bool Flag = defaultBool;
    // Zero matches the first pair of the enum list below, "zero,0".
    unsigned int Number = 0;
    proObject* Object = nullptr;
};

// Inherits all its properties but has a class identity of its own, which lets testClasses check
// both the Instanceof relation and the look-up of an inherited property.
class proTestClassDerived : public proTestClass {
    PRO_DECLARE_CLASS()
};

// The properties below are tied to the fields themselves, not to the accessors, so reflected reads
// and writes bypass GetX and SetX. The enum list alternates label and value: "two,2" gives the
// label two the value 2. The parent name in the last line must match the name registered here.
PRO_IMPLEMENT_CLASS(proTestClass, "proObject", proCreate<proTestClass>)
PRO_PROPERTY(proTestClass, X, proPropertyIntNative, X, "NULL")
PRO_PROPERTY(proTestClass, Size, proPropertyUintNative, Size, "NULL")
PRO_PROPERTY(proTestClass, Ratio, proPropertyFloatNative, Ratio, "NULL")
PRO_PROPERTY(proTestClass, Name, proPropertyStringNative, Name, "NULL")
PRO_PROPERTY(proTestClass, Flag, proPropertyBoolNative, Flag, "NULL")
PRO_PROPERTY_ENUM(proTestClass, Number, Number, "\"zero,0,one,1,two,2,three,3,four,4,five,5\"", "NULL")
PRO_PROPERTY_OBJECT(proTestClass, Object, Object, proObject, "NULL")
PRO_IMPLEMENT_CLASS(proTestClassDerived, "proTestClass", proCreate<proTestClassDerived>)

class proObjectTests : public tstUnit {
public:
    // Frees an object left over from the last case. TearDown nulls the pointer, so running it
    // again does nothing.
    ~proObjectTests() override { TearDown(); }

    void Register() override
    {
        SetName("proObject");
        proClassRegistry::Initialize();
        AddCase(&proObjectTests::testBasicTypes, "testBasicTypes");
        AddCase(&proObjectTests::testStringConversions, "testStringConversions");
        AddCase(&proObjectTests::testClasses, "testClasses");
        AddCase(&proObjectTests::testClone, "testClone");
        AddCase(&proObjectTests::testAssign, "testAssign");
        // Kept as registered: this name runs the assignment case again.
        AddCase(&proObjectTests::testAssign, "testObjectProperties");
        AddCase(&proObjectTests::testCloneChildren, "testCloneChildren");
        AddCase(&proObjectTests::testSortChildren, "testSortChildren");
    }

    // A fresh object for every case: the cases change its values and add
    // children, and each expects the defaults, whatever ran before it.
    void SetUp() override { m_object = new proTestClass; }

    void TearDown() override
    {
        if (m_object) {
            delete m_object;
            m_object = nullptr;
        }
    }

    // A failed look-up ends the case: the later steps would dereference it.
    void testBasicTypes()
    {
        proProperty* pro = m_object->FindProperty("X");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        // The type tag tells which typed class the static_cast below may use: DT_int goes with
        // proPropertyInt, DT_uint with proPropertyUint, and so on. A property of another type
        // would make the cast invalid.
        TST_CHECK(pro->GetDataType() == DT_int);
        int valueInt = static_cast<proPropertyInt*>(pro)->GetValue(m_object);
        TST_CHECK(valueInt == defaultInt);

        pro = m_object->FindProperty("Size");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        TST_CHECK(pro->GetDataType() == DT_uint);
        unsigned int valueUint = static_cast<proPropertyUint*>(pro)->GetValue(m_object);
        TST_CHECK(valueUint == defaultUint);

        pro = m_object->FindProperty("Ratio");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        TST_CHECK(pro->GetDataType() == DT_float);
        float valueFlt = static_cast<proPropertyFloat*>(pro)->GetValue(m_object);
        // Exact comparison works for this float because the value is stored and read back without
        // arithmetic; both sides hold the same rounded 0.55113f.
        TST_CHECK(valueFlt == defaultFloat);

        pro = m_object->FindProperty("Name");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        TST_CHECK(pro->GetDataType() == DT_string);
        std::string valueStr = static_cast<proPropertyString*>(pro)->GetValue(m_object);
        TST_CHECK(valueStr == defaultString);

        pro = m_object->FindProperty("Flag");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        TST_CHECK(pro->GetDataType() == DT_bool);
        bool valueBool = static_cast<proPropertyBool*>(pro)->GetValue(m_object);
        TST_CHECK(valueBool == defaultBool);

        pro = m_object->FindProperty("Number");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        TST_CHECK(pro->GetDataType() == DT_enum);
        // An enum property yields its number, not its label, so the default reads as 0 and not as
        // "zero".
        unsigned int valueEnum = static_cast<proPropertyEnum*>(pro)->GetValue(m_object);
        TST_CHECK(valueEnum == 0);
    }

    // Takes each property through its text form: first the default is read as text, then "44" or
    // "false" is written and read back. Those texts differ from the defaults, so a FromString that
    // did nothing would be noticed. Ratio is only read. The writes change m_object, which is why
    // it is made anew for the next case.
    void testStringConversions()
    {
        char buf[64];
        proProperty* pro = m_object->FindProperty("X");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        std::string result = pro->ToString(m_object);
        snprintf(buf, sizeof(buf), "%d", defaultInt);
        TST_CHECK(result == buf);
        pro->FromString(m_object, "44");
        result = pro->ToString(m_object);
        TST_CHECK(result == "44");

        pro = m_object->FindProperty("Size");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        result = pro->ToString(m_object);
        // Size is unsigned, so the expected text needs %u; the default 11234 gives "11234".
        snprintf(buf, sizeof(buf), "%u", defaultUint);
        TST_CHECK(result == buf);
        pro->FromString(m_object, "44");
        result = pro->ToString(m_object);
        TST_CHECK(result == "44");

        pro = m_object->FindProperty("Flag");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        result = pro->ToString(m_object);
        // Booleans are written as words, not as 1 and 0.
        TST_CHECK(result == "true");
        pro->FromString(m_object, "false");
        result = pro->ToString(m_object);
        TST_CHECK(result == "false");

        // The float text form keeps up to seven decimals, cut off, so 0.55113f
        // reads "0.5511299" rather than the six rounded decimals of "%f".
        pro = m_object->FindProperty("Ratio");
        TST_CHECK(pro != NULL);
        if (!pro)
            return;
        result = pro->ToString(m_object);
        snprintf(buf, sizeof(buf), "%s", "0.5511299");
        TST_CHECK(result == buf);
    }

    void testClasses()
    {
        // The look-up is by registered name, so these strings must equal the class names given to
        // PRO_IMPLEMENT_CLASS.
        proClass* testClass = proClassRegistry::FindClass("proTestClass");
        proClass* derivedClass = proClassRegistry::FindClass("proTestClassDerived");
        TST_CHECK(testClass != NULL && derivedClass != NULL);
        if (!testClass || !derivedClass)
            return;
        // CreateInstance returns a new object through the base pointer, and the caller has to
        // delete it.
        proObject* same = testClass->CreateInstance();
        proObject* derived = derivedClass->CreateInstance();
        TST_CHECK(same != NULL && derived != NULL);
        if (same && derived) {
            // Class descriptors are compared by address: an instance made by the registry must
            // share the one descriptor that an instance made with new has.
            TST_CHECK(same->GetClass() == m_object->GetClass());
            // The direction matters: the derived class is asked whether it is an instance of the
            // base class, not the other way round.
            TST_CHECK(derived->GetClass()->Instanceof( m_object->GetClass() ));
            // Name is declared in the parent class alone, so finding it here shows that the
            // look-up goes on into inherited properties.
            proProperty* name = derived->FindProperty("Name");
            TST_CHECK(name != NULL);
            if (name) {
                std::string value = name->ToString(derived);
                TST_CHECK(value == defaultString);
            }
        }
        // Deleting null does nothing, so these two lines also serve the path where one of the
        // creations failed.
        delete same;
        delete derived;
    }

    void testClone()
    {
        // The four new values all differ from the defaults, for instance 51 against 7711 for X, so
        // a clone that was merely constructed and never filled would fail the checks.
        m_object->SetName(newName);
        m_object->SetX(newX);
        m_object->SetSize(newSize);
        m_object->SetRatio(newRatio);
        proObject* obj = new proObject;
        // SetObject does not free what it replaces, so the earlier object goes first; on a fresh
        // fixture it is null and the delete does nothing.
        delete m_object->GetObject();
        m_object->SetObject(obj);
        proObject* newObject = m_object->Clone();
        TST_CHECK(newObject != NULL);
        if (!newObject)
            return;
        TST_CHECK(newObject->GetClass() == m_object->GetClass());
        // Clone returns a base pointer. The dynamic_cast checks the real type and gives null on a
        // mismatch, in which case the member checks are skipped.
        proTestClass* clone = dynamic_cast<proTestClass*>(newObject);
        TST_CHECK(clone != NULL);
        if (clone) {
            TST_CHECK(clone->GetName() == newName);
            TST_CHECK(clone->GetX() == newX);
            TST_CHECK(clone->GetSize() == newSize);
            TST_CHECK(clone->GetRatio() == newRatio);
            TST_CHECK(clone->GetObject() != NULL);
            // The nested object must be copied, not shared: the clone and m_object both delete
            // their Object, so one common pointer would be freed twice.
            TST_CHECK(clone->GetObject() != obj);
        }
        delete newObject;
    }

    // Copies values into an instance that already exists, where testClone has the new one made by
    // the source. Object stays null on both sides, so this case says nothing about how nested
    // objects are assigned.
    void testAssign()
    {
        m_object->SetName(newName);
        m_object->SetX(newX);
        m_object->SetSize(newSize);
        m_object->SetRatio(newRatio);
        proClass* testClass = proClassRegistry::FindClass("proTestClass");
        // A missing class and a failed creation both end as null here, so the single check below
        // covers them.
        proTestClass* newObject = testClass ? dynamic_cast<proTestClass*>(testClass->CreateInstance()) : nullptr;
        TST_CHECK(newObject != NULL);
        if (!newObject)
            return;
        newObject->Assign(m_object);
        TST_CHECK(newObject->GetName() == newName);
        TST_CHECK(newObject->GetX() == newX);
        TST_CHECK(newObject->GetSize() == newSize);
        TST_CHECK(newObject->GetRatio() == newRatio);
        delete newObject;
    }

    // A named child shows up as a property of its parent, so the clone's children are fetched with
    // FindProperty under the names given to AddChild.
    void testCloneChildren()
    {
        proClass* testClass = proClassRegistry::FindClass("proTestClass");
        TST_CHECK(testClass != NULL);
        if (!testClass)
            return;
        proTestClass* obj1 = static_cast<proTestClass*>(testClass->CreateInstance());
        proTestClass* obj2 = static_cast<proTestClass*>(testClass->CreateInstance());
        obj1->SetName("obj1");
        obj2->SetName("obj2");
        // Passing false hands the child to m_object, which is why neither obj1 nor obj2 is deleted
        // in this case.
        m_object->AddChild(obj1, "One", false);
        m_object->AddChild(obj2, "Two", false);
        proObject* clone = m_object->Clone();
        TST_CHECK(clone != NULL);
        if (!clone)
            return;
        proProperty* propOne = clone->FindProperty("One");
        TST_CHECK(propOne != NULL);
        if (propOne) {
            // The class name passed here must agree with the type of the static_cast, since the
            // cast itself checks nothing.
            proTestClass* cloneOne = static_cast<proTestClass*>(proGetObjectValueAs(propOne, clone, "proTestClass"));
            TST_CHECK(cloneOne != NULL);
            // "One" is the name of the child property, while "obj1" is the value of the child's
            // own Name. The value differs from the default text, so it shows that the child's
            // contents were copied too.
            if (cloneOne)
                TST_CHECK(cloneOne->GetName() == "obj1");
        }
        proProperty* propTwo = clone->FindProperty("Two");
        TST_CHECK(propTwo != NULL);
        if (propTwo) {
            proTestClass* cloneTwo = static_cast<proTestClass*>(proGetObjectValueAs(propTwo, clone, "proTestClass"));
            TST_CHECK(cloneTwo != NULL);
            if (cloneTwo)
                TST_CHECK(cloneTwo->GetName() == "obj2");
        }
        delete clone;
    }

    // Sorts after each insertion and reads the order back by index. The parent is a plain
    // proObject, so its children start at index 0.
    void testSortChildren()
    {
        proObject testObject;
        proObject child1;
        proObject child2;
        proObject child3;
        proChildSortByName sorter;
        // Passing true keeps the parent from owning the child, which is needed because these are
        // local objects that must never be deleted.
        testObject.AddChild(&child1, child1Name.c_str(), true);
        testObject.SortChildren(sorter);
        TST_CHECK(testObject.GetPropertyAt( 0 )->GetName() == child1Name);
        testObject.AddChild(&child2, child2Name.c_str(), true);
        testObject.SortChildren(sorter);
        // Q was added after Z but sorts before it, so the order has to turn from Z, Q to Q, Z.
        TST_CHECK(testObject.GetPropertyAt( 0 )->GetName() == child2Name);
        TST_CHECK(testObject.GetPropertyAt( 1 )->GetName() == child1Name);
        testObject.AddChild(&child3, child3Name.c_str(), true);
        testObject.SortChildren(sorter);
        // R belongs between the two names already present, so the result is Q, R, Z, which differs
        // from the order of insertion Z, Q, R.
        TST_CHECK(testObject.GetPropertyAt( 0 )->GetName() == child2Name);
        TST_CHECK(testObject.GetPropertyAt( 1 )->GetName() == child3Name);
        TST_CHECK(testObject.GetPropertyAt( 2 )->GetName() == child1Name);
    }

    // Owned by the unit; null outside the span between SetUp and TearDown.
    proTestClass* m_object = nullptr;
};

static proObjectTests s_proObjectTests;
// The unit object is local to this source file; this pointer has external linkage, so other files
// can reach the unit through it.
tstUnit* proObjectTestsInstance = &s_proObjectTests;
