// Classes and the class registry: chains, initialisation, attributes,
// subclasses and registration from other libraries.
#include "fixtures.h"

#include "ostrel2/properties/proClass.h"

#include <gtest/gtest.h>

namespace
{

// The name must belong to a registered class, because the FindClass result is dereferenced without
// a check. The index counts inherited properties first.
proProperty* Declared(const char* cls, int index)
{
    return proClassRegistry::FindClass(cls)->GetPropertyAt(index);
}

TEST(ReflectClassChain, ListsAncestorsFirstAndFindsOwnPropertyFirst)
{
    // Ancestors come first in the index: x and y belong to proTestA and take 0 and 1, and z is
    // this class's own and takes 2.
    proClass* b = proTestB::StaticClass();
    // An ASSERT, because the next lines dereference what GetPropertyAt returns, and a shorter list
    // would give null there.
    ASSERT_EQ(b->GetPropertyCount(), 3);
    EXPECT_EQ(b->GetPropertyAt(0)->GetName(), "x");
    EXPECT_EQ(b->GetPropertyAt(1)->GetName(), "y");
    EXPECT_EQ(b->GetPropertyAt(2)->GetName(), "z");
    // An index outside the list, past the end or negative, gives null instead of wrapping or
    // stopping the program.
    EXPECT_EQ(b->GetPropertyAt(3), nullptr);
    EXPECT_EQ(b->GetPropertyAt(-1), nullptr);
    EXPECT_EQ(b->FindProperty("z"), b->GetPropertyAt(2));
    // Lookup through the child returns the very property object that proTestA holds, so inherited
    // properties are shared and not copied for each subclass.
    EXPECT_EQ(b->FindProperty("x"), proTestA::StaticClass()->GetPropertyAt(0));
    EXPECT_EQ(b->FindProperty("X"), nullptr);

    // A grandchild with nothing of its own lists the whole chain.
    EXPECT_EQ(proTestC::StaticClass()->GetPropertyCount(), 3);
    EXPECT_EQ(proTestC::StaticClass()->FindProperty("y"), b->GetPropertyAt(1));

    // A class's own x hides the parent's from name lookup, not from the index.
    proClass* shadow = proTestBShadow::StaticClass();
    // Both x properties are counted: proTestA's x and y at 0 and 1, then the class's own x at 2.
    ASSERT_EQ(shadow->GetPropertyCount(), 3);
    EXPECT_EQ(shadow->GetPropertyAt(0), Declared("proTestA", 0));
    EXPECT_EQ(shadow->GetPropertyAt(2)->GetName(), "x");
    EXPECT_EQ(shadow->FindProperty("x"), shadow->GetPropertyAt(2));
    proTestBShadow object;
    // The cast gives null both when the lookup fails and when the property found is not an int, so
    // the one ASSERT below covers both.
    auto* own = dynamic_cast<proPropertyInt*>(object.FindProperty("x"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetValue(&object), 10);
}

TEST(ReflectClassChain, InstanceofWalksTheParentChain)
{
    // A class counts as an instance of itself and of its ancestors, but not of a sibling branch, a
    // child class or null.
    struct Case {
        proClass* cls;
        proClass* other;
        bool expected;
    } cases[] = {
        {proTestB::StaticClass(), proTestA::StaticClass(), true},
        {proTestB::StaticClass(), proTestB::StaticClass(), true},
        {proTestC::StaticClass(), proObject::StaticClass(), true},
        {proTestB::StaticClass(), proTestAll::StaticClass(), false},
        {proTestB::StaticClass(), nullptr, false},
        {proTestA::StaticClass(), proTestB::StaticClass(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cls->Instanceof(c.other), c.expected) << c.cls->GetName();
    EXPECT_TRUE(proIsInstanceOf(proTestC::StaticClass(), "proTestA"));
    // An unknown class name answers false, the same as a known class that is not an ancestor.
    EXPECT_FALSE(proIsInstanceOf(proTestC::StaticClass(), "NoSuchClass"));
}

TEST(ReflectClassRegistry, InitializeLinksQueuedParentsAndReportsTheMissingOne)
{
    EXPECT_TRUE(proClassRegistry::IsInitialized());
    EXPECT_EQ(proTestB::StaticClass()->GetParent(), proTestA::StaticClass());
    EXPECT_EQ(proObject::StaticClass()->GetParent(), nullptr);
    // The parent this class names was never registered, so its link stays null while the class
    // itself can still be found.
    EXPECT_EQ(proClassRegistry::FindClass("proTestOrphan")->GetParent(), nullptr);

    int orphan = 0;
    // These reports come from the initialisation that had already run when the test started, so
    // they are read from the fixture and not from a local ReportCapture.
    for (const CapturedReport& r : InitializeReports()) {
        // "proObject" with its parent "NULL" is never reported.
        EXPECT_EQ(r.message.find("proObject/"), std::string::npos) << r.message;
        if (r.message == "Error initializing class: proTestOrphan/NoSuchClass") {
            ++orphan;
            // File, line and level are compared literally, so a change to the location carried by
            // this report has to be repeated here.
            EXPECT_EQ(r.file, "properties/proClassRegistry");
            EXPECT_EQ(r.line, 118);
            EXPECT_EQ(r.level, corLevelError);
        }
    }
    // Exactly one report: a missing parent must be neither passed over nor reported twice.
    EXPECT_EQ(orphan, 1);

    // A second call does nothing.
    ReportCapture capture;
    proClassRegistry::Initialize();
    EXPECT_TRUE(capture.reports.empty());
}

TEST(ReflectClassRegistry, ParentLinksAfterInitializeTakeEffectAtOnce)
{
    // The registry owns its classes.
    proClassNative& late = *new proClassNative("proTestLate", nullptr);
    // The class stays registered after this test ends, which is why the subclass test further down
    // accepts a list with or without proTestLate.
    ASSERT_TRUE(proClassRegistry::RegisterClass(&late));
    ReportCapture capture;
    // The parent's name comes first and the child's second. Before initialisation such a pair is
    // queued; afterwards the link is made during the call, so the next line can already see it.
    proClassRegistry::RegisterParent("proTestB", "proTestLate");
    EXPECT_EQ(late.GetParent(), proTestB::StaticClass());
    // The new class has no properties of its own, so all three are reached through the link just
    // made.
    EXPECT_EQ(late.GetPropertyCount(), 3);
    EXPECT_TRUE(capture.reports.empty());

    // A parent that cannot be found is reported as child/parent, and the link made earlier is left
    // as it was instead of being cleared.
    proClassRegistry::RegisterParent("NoSuchParent", "proTestLate");
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].message, "Error initializing class: proTestLate/NoSuchParent");
    EXPECT_EQ(capture.reports[0].line, 81);
    EXPECT_EQ(late.GetParent(), proTestB::StaticClass());
}

TEST(ReflectClassRegistry, SecondClassOfANameIsRefusedAndTheFirstStays)
{
    proClass* first = proTestA::StaticClass();
    ReportCapture capture;
    // The call returns a new class object even though the registry refuses the name, so the result
    // has to be compared with the registered one and freed by this test.
    proClass* second = proRegisterNativeClass("proTestA", "proObject", nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(proClassRegistry::FindClass("proTestA"), first);
    // The refused class must not disturb the first one, which still lists its x and y.
    EXPECT_EQ(first->GetPropertyCount(), 2);
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].level, corLevelError);
    // Registering the same object again is harmless.
    EXPECT_TRUE(proClassRegistry::RegisterClass(first));
    // The registry did not take this object, so nothing else frees it.
    delete second;
}

std::string Attribute(proClass* cls, const char* key)
{
    proProperty* p = cls->GetClassInfo()->FindProperty(key);
    return p ? p->ToString(cls->GetClassInfo()) : "<none>";
}

TEST(ReflectClassAttributes, QueuedTextIsAppliedAndEntriesSplitAtBarAndFirstEquals)
{
    // This attribute was queued before initialisation and applied by it, unlike the late text in
    // the next test.
    EXPECT_EQ(Attribute(proTestA::StaticClass(), "DocInvalidate"), "true");

    proClassNative cls("proTestAttributes", nullptr);
    ReportCapture capture;
    // Splitting at the bars gives five pieces, and the empty one is dropped, which leaves four
    // properties. Flag has no equals sign and becomes "true"; a=b=c splits at its first equals
    // sign into a and "b=c"; the spaces around the key "spaced" are kept.
    cls.SetAttributes("DocInvalidate=true|Flag||a=b=c| spaced =x");
    EXPECT_EQ(Attribute(&cls, "DocInvalidate"), "true");
    EXPECT_EQ(Attribute(&cls, "Flag"), "true");
    EXPECT_EQ(Attribute(&cls, "a"), "b=c");
    EXPECT_EQ(Attribute(&cls, " spaced "), "x");
    EXPECT_EQ(cls.GetClassInfo()->GetPropertyCount(), 4);
    EXPECT_TRUE(capture.reports.empty());

    // Of two entries with one key the later value wins, and the clash is reported once, with the
    // key and the class name.
    cls.SetAttributes("A=1|A=2");
    EXPECT_EQ(Attribute(&cls, "A"), "2");
    EXPECT_EQ(capture.Count("Duplicate class attribute A for proTestAttributes"), 1);
    EXPECT_EQ(capture.reports.size(), 1u);
}

TEST(ReflectClassAttributes, TextsRegisteredAfterInitializeStayQueued)
{
    // Queued texts are applied during initialisation, which is already over, so the call stores
    // the text but the class never shows it in this test.
    proClassRegistry::RegisterClassAttributes("proTestC", "Late=true");
    EXPECT_EQ(Attribute(proTestC::StaticClass(), "Late"), "<none>");
}

TEST(ReflectClassRegistry, CreateInstanceByName)
{
    proObject* made = proClassRegistry::CreateInstance("proTestB");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetClass(), proTestB::StaticClass());
    // The caller owns what CreateInstance returns.
    delete made;
    EXPECT_EQ(proClassRegistry::CreateInstance("NoSuchClass"), nullptr);
    // This class is registered but has no factory, so it gives null just as an unknown name does.
    EXPECT_EQ(proClassRegistry::CreateInstance("proProperty"), nullptr);
    EXPECT_EQ(proClassRegistry::CreateInstance(nullptr), nullptr);
}

TEST(ReflectClassRegistry, SubclassesInNameOrder)
{
    std::vector<proClass*> direct;
    // The last argument chooses between direct children and the whole subtree. proTestC is missing
    // from this list because it is a grandchild.
    proClassRegistry::GetSubclasses(direct, proTestA::StaticClass(), false);
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0]->GetName(), "proTestB");
    EXPECT_EQ(direct[1]->GetName(), "proTestBShadow");

    std::vector<proClass*> all;
    proClassRegistry::GetSubclasses(all, proTestA::StaticClass(), true);
    std::vector<std::string> names;
    for (proClass* c : all)
        names.push_back(c->GetName());
    // Name order puts proTestLate last, so removing the final entry is enough when the link test
    // has not run, for example under a test filter.
    std::vector<std::string> expected = {"proTestB", "proTestBShadow", "proTestC", "proTestLate"};
    // proTestLate joins only once the link test above has run.
    if (names.size() == 3)
        expected.pop_back();
    EXPECT_EQ(names, expected);

    std::vector<proClass*> none;
    // A null base together with the recursive flag gives nothing, while a null base without it
    // lists the classes that have no parent.
    proClassRegistry::GetSubclasses(none, nullptr, true);
    EXPECT_TRUE(none.empty());
    proClassRegistry::GetSubclasses(none, nullptr, false);
    bool hasRoot = false;
    // The root is searched for instead of comparing the whole list, since other classes, such as
    // proTestOrphan, have no parent either.
    for (proClass* c : none)
        hasRoot = hasRoot || c->GetName() == "proObject";
    EXPECT_TRUE(hasRoot);
}

TEST(ReflectClassRegistry, FindsAClassDefinedInAnotherStaticLibrary)
{
    // A linker takes an object file from a static library only when something refers to it, so a
    // null here can mean that the fixture's registration code was left out of the program.
    proClass* cls = proClassRegistry::FindClass("proLinkedFixture");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetParent(), proObject::StaticClass());
    proObject* made = cls->CreateInstance();
    ASSERT_NE(made, nullptr);
    // The static GetValue takes the property name first and the object second, and returns the
    // value as text.
    EXPECT_EQ(proObject::GetValue("Count", made), "42");
    delete made;
}

TEST(ReflectClassRegistry, ClassTemplateInstanceIsRegisteredUnderItsName)
{
    // The registered name includes the angle brackets and must match character for character.
    proObject* made = proClassRegistry::CreateInstance("proTestBox<int>");
    ASSERT_NE(made, nullptr);
    // The cast shows that the factory builds this very instantiation and not just some proObject.
    EXPECT_NE(dynamic_cast<proTestBox<int>*>(made), nullptr);
    EXPECT_EQ(made->GetClass()->GetParent(), proObject::StaticClass());
    delete made;
}

TEST(ReflectClassRegistry, CoreClassesAreRegisteredWithTheirParents)
{
    // A null parent marks the root, and factory tells whether CreateInstance is expected to return
    // an object.
    struct Case {
        const char* name;
        const char* parent;
        bool factory;
    } cases[] = {
        {"proObject", nullptr, true},
        {"proClass", "proObject", false},
        {"proClassNative", "proClass", true},
        {"proClassInfo", "proObject", false},
        {"proObjectWriter", "proObject", false},
        {"proObjectReader", "proObject", false},
        {"proProperty", "proObject", false},
        {"Property_proProperty_NameRef", "proPropertyStringNative", true},
        {"Property_proProperty_IsNativeRef", "proPropertyBoolNative", true},
        {"proPropertyInt", "proProperty", false},
        {"proPropertyWstringNative", "proPropertyWstring", false},
        {"proPropertyFloatOwner", "proPropertyFloat", true},
        {"proPropertyEnum", "proProperty", false},
        {"proPropertyBitfield", "proProperty", false},
        {"proPropertyEnumOwner", "proPropertyEnum", true},
        {"proPropertyBitfieldNative", "proPropertyBitfield", false},
        {"proPropertyObjectOwner", "proPropertyObject", true},
    };
    for (const Case& c : cases) {
        proClass* cls = proClassRegistry::FindClass(c.name);
        ASSERT_NE(cls, nullptr) << c.name;
        EXPECT_EQ(cls->GetParent() ? cls->GetParent()->GetName() : std::string("<none>"),
                  c.parent ? c.parent : "<none>")
            << c.name;
        proObject* made = cls->CreateInstance();
        EXPECT_EQ(made != nullptr, c.factory) << c.name;
        if (made) {
            // A created object must report the class it was made from, which would fail if a class
            // inherited GetClass from its parent.
            EXPECT_EQ(made->GetClass(), cls) << c.name;
        }
        // For rows without a factory this deletes null, which does nothing.
        delete made;
    }
}

TEST(ReflectDeclaredProperties, FactoryMadeInstancesDoNotJoinTheClass)
{
    proClass* propertyClass = proProperty::StaticClass();
    // The count is taken before the factory runs, so a property that added itself to its class on
    // construction would show up as three.
    int before = propertyClass->GetPropertyCount();
    ASSERT_EQ(before, 2);
    proObject* made = proClassRegistry::CreateInstance("Property_proProperty_NameRef");
    ASSERT_NE(made, nullptr);
    auto* property = static_cast<proProperty*>(made);
    EXPECT_TRUE(property->IsNative());
    EXPECT_EQ(property->GetName(), "Name");
    EXPECT_EQ(propertyClass->GetPropertyCount(), before);
    delete made;
    // The class still lists its live static properties.
    EXPECT_EQ(propertyClass->GetPropertyAt(0)->GetName(), "Name");
    EXPECT_EQ(propertyClass->GetPropertyAt(1)->GetName(), "IsNative");
    // The owner is read after the factory-made property is gone, so deleting that one must not
    // detach the static property of the same name.
    EXPECT_EQ(propertyClass->GetPropertyAt(0)->GetOwner(), propertyClass);
}

} // namespace
