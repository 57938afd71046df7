// The rect-and-point fixture and the self-test unit "utlProperty": text form,
// typed write and read of declared rect and point properties, and Owner
// properties added to an object at run time.
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/unittest/tstUnit.h"
#include "ostrel2/util/utlGeometry.h"

#include <string>

// Failure records keep only a pointer to this text, which works because a string literal lives as
// long as the program.
#define TST_FILE ".\\util\\utlProperty"

namespace {
const std::string defaultString("default");
const std::string newName("foobar");
}  // namespace

class utlTestClass : public proObject {
    PRO_DECLARE_CLASS()
    utlRect GetMyRect() const { return MyRect; }
    void SetMyRect(const utlRect& r) { MyRect = r; }
    utlPoint GetMyPoint() const { return MyPoint; }
    void SetMyPoint(const utlPoint& p) { MyPoint = p; }

    // testBasicTypes expects these two initial values as text, "0,0,0,0" and "7,8", so changing
    // them means changing the case too.
    utlRect MyRect{0, 0, 0, 0};
    utlPoint MyPoint{7, 8};
};

PRO_IMPLEMENT_CLASS(utlTestClass, "proObject", proCreate<utlTestClass>)
PRO_PROPERTY(utlTestClass, MyRect, utlPropertyRectNative, MyRect, "NULL")
PRO_PROPERTY(utlTestClass, MyPoint, utlPropertyPointNative, MyPoint, "NULL")

class utlPropertyTests : public tstUnit {
public:
    // Covers a fixture still alive when the unit is destroyed. After an earlier DestroyFixture the
    // pointer is null and nothing happens.
    ~utlPropertyTests() override { DestroyFixture(); }

    void Register() override
    {
        SetName("utlProperty");
        // Cases are listed only below, so the registry is initialised before any of them can look
        // up a property.
        proClassRegistry::Initialize();
        AddCase(&utlPropertyTests::testBasicTypes, "testBasicTypes");
        AddCase(&utlPropertyTests::testOwnerProperties, "testOwnerProperties");
    }

    // Both cases share this object within one fixture. testBasicTypes overwrites the initial
    // values, so running it again needs a fresh object.
    void CreateFixture() override { m_object = new utlTestClass; }

    void DestroyFixture() override
    {
        if (m_object) {
            delete m_object;
            m_object = nullptr;
        }
    }

    void testBasicTypes()
    {
        proProperty* prop = m_object->FindProperty("MyRect");
        TST_CHECK(prop != NULL);
        // A failed check only records itself and carries on, so the case has to leave here before
        // the null pointer is used.
        if (!prop)
            return;
        TST_CHECK(prop->ToString(m_object) == "0,0,0,0");
        // FindProperty answers the general property type. Reading and writing a utlRect needs the
        // typed interface, and the cast gives null when the property is of another kind.
        utlPropertyRect* propRect = dynamic_cast<utlPropertyRect*>(prop);
        TST_CHECK(propRect != NULL);
        if (!propRect)
            return;
        propRect->SetValue(m_object, testRect);
        TST_CHECK(propRect->GetValue(m_object) == testRect);

        prop = m_object->FindProperty("MyPoint");
        TST_CHECK(prop != NULL);
        if (!prop)
            return;
        TST_CHECK(prop->ToString(m_object)== "7,8");
        utlPropertyPoint* propPoint = dynamic_cast<utlPropertyPoint*>(prop);
        TST_CHECK(propPoint != NULL);
        if (!propPoint)
            return;
        propPoint->SetValue(m_object, testPoint);
        TST_CHECK(propPoint->GetValue(m_object) == testPoint);
    }

    // An Owner property under a name the class already declares is refused
    // and deleted by AddProperty, so it is never touched afterwards; the Owner
    // path is exercised under names of its own.
    void testOwnerProperties()
    {
        // Taken before the refused addition, so the later comparison shows that the declared
        // property is still the one found.
        proProperty* declaredRect = m_object->FindProperty("MyRect");
        utlPropertyRectOwner* refused = new utlPropertyRectOwner;
        refused->SetName("MyRect");
        m_object->AddProperty(refused);
        TST_CHECK(m_object->FindProperty("MyRect") == declaredRect);

        utlPropertyRectOwner* ownerRect = new utlPropertyRectOwner;
        ownerRect->SetName("MyOwnerRect");
        m_object->AddProperty(ownerRect);
        TST_CHECK(m_object->FindProperty("MyOwnerRect") == ownerRect);
        // If the addition was refused, ownerRect may already be deleted, so the value is written
        // only once the look-up has returned this very pointer.
        if (m_object->FindProperty("MyOwnerRect") != ownerRect)
            return;
        ownerRect->SetValue(m_object, testRect);

        utlPropertyPointOwner* ownerPoint = new utlPropertyPointOwner;
        ownerPoint->SetName("MyOwnerPoint");
        m_object->AddProperty(ownerPoint);
        TST_CHECK(m_object->FindProperty("MyOwnerPoint") == ownerPoint);
        if (m_object->FindProperty("MyOwnerPoint") != ownerPoint)
            return;
        ownerPoint->SetValue(m_object, testPoint);

        // The values went in through the typed properties and come back as text by name: testRect
        // {10, 20, 100, 200} must read "10,20,100,200", and testPoint {33, 55} must read "33,55".
        TST_CHECK(proObject::GetValue("MyOwnerRect", m_object) == "10,20,100,200");
        TST_CHECK(proObject::GetValue("MyOwnerPoint", m_object) == "33,55");
    }

    utlTestClass* m_object = nullptr;
    // Both test values differ from the object's initial ones, so a write that had no effect would
    // fail the read-back checks.
    const utlRect testRect{10, 20, 100, 200};
    const utlPoint testPoint{33, 55};
};

static utlPropertyTests s_utlPropertyTests;
// The instance itself is local to this source. This pointer gives it a name that other sources can
// link against.
tstUnit* utlPropertyTestsInstance = &s_utlPropertyTests;
