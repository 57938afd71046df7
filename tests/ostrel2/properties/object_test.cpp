// The reflected object: property lists, dynamic properties, observers,
// children, cloning, assigning, writing and reading.
#include "fixtures.h"

#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proStringUtils.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

proProperty* Dyn(proObject& object, int index)
{
    // An object without a record has no dynamic properties, so the answer is null instead of a
    // dereference of nothing.
    return object.PeekImpl() ? object.PeekImpl()->GetDynamicAt(index) : nullptr;
}

TEST(ReflectObject, FreshObjectAnswersEmptyAndCreatesNoRecord)
{
    proObject object;
    EXPECT_EQ(object.GetPropertyCount(), 0);
    EXPECT_EQ(object.GetPropertyAt(0), nullptr);
    EXPECT_EQ(object.FindProperty("x"), nullptr);
    std::vector<proObject*> children;
    EXPECT_TRUE(object.GetChildren(children, true));
    EXPECT_TRUE(children.empty());
    EXPECT_EQ(object.FindValue("x"), nullptr);
    EXPECT_EQ(object.GetClass(), proObject::StaticClass());
    // Kept last on purpose: it shows that none of the queries above created the record as a side
    // effect.
    EXPECT_EQ(object.PeekImpl(), nullptr);
}

TEST(ReflectObject, DynamicPropertiesFollowClassOnesAndAreFoundFirstByName)
{
    // Class properties take the first indices, here x at 0 and y at 1, so the dynamic c and d
    // follow at 2 and 3.
    proTestA object;
    ASSERT_NE(object.AddIntProperty(&object, "c", 3), nullptr);
    ASSERT_NE(object.AddStringProperty(&object, "d", "four"), nullptr);
    ASSERT_EQ(object.GetPropertyCount(), 4);
    const char* order[] = {"x", "y", "c", "d"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(object.GetPropertyAt(i)->GetName(), order[i]);
    // An index past either end gives null, so callers may probe without checking the count first.
    EXPECT_EQ(object.GetPropertyAt(4), nullptr);
    EXPECT_EQ(object.GetPropertyAt(-1), nullptr);
    EXPECT_EQ(proObject::GetValue("d", &object), "four");
    EXPECT_EQ(proObject::GetValue("x", &object), "1");
    EXPECT_EQ(object.GetClass(), proTestA::StaticClass());

    // A dynamic property of a class property's name is refused.
    ReportCapture capture;
    auto* clash = new proPropertyIntOwner;
    clash->SetName("x");
    object.AddProperty(clash);
    EXPECT_EQ(object.GetPropertyCount(), 4);
    ASSERT_EQ(capture.reports.size(), 1u);
    // The text, line and file of the report are all pinned, so changing any of them in the library
    // breaks this test.
    EXPECT_EQ(capture.reports[0].message, "'proTestA' already has property named 'x' - Property not added.");
    EXPECT_EQ(capture.reports[0].line, 284);
    EXPECT_EQ(capture.reports[0].file, "properties/proObject");

    // A dynamic property hides a class property from name lookup once it is
    // there (added to a plain object, then the class set).
    proObject plain;
    // The name is free when the property is added, because the plain object has no class property
    // x yet. Setting the class afterwards brings x and y in at 0 and 1 and moves the dynamic one
    // to index 2.
    auto* shadow = plain.AddIntProperty(&plain, "x", 99);
    plain.SetClass(proTestA::StaticClass());
    EXPECT_EQ(plain.FindProperty("x"), shadow);
    EXPECT_EQ(plain.GetPropertyAt(0), proTestA::StaticClass()->GetPropertyAt(0));
    EXPECT_EQ(plain.GetPropertyAt(2), shadow);
}

TEST(ReflectObject, AddTypedPropertyRefusesAnExistingNameWithoutTouchingItsValue)
{
    proObject object;
    object.AddIntProperty(&object, "n", 5);
    ReportCapture capture;
    // Neither a second int nor a string may take the name; both answer null and the value stays 5.
    EXPECT_EQ(object.AddIntProperty(&object, "n", 9), nullptr);
    EXPECT_EQ(object.AddStringProperty(&object, "n", "x"), nullptr);
    EXPECT_EQ(proObject::GetValue("n", &object), "5");
    EXPECT_EQ(object.GetPropertyCount(), 1);
}

TEST(ReflectObject, RemoveProperty)
{
    proTestA object;
    RecordingObserver observer;
    object.AddObserver(&observer, 7);
    proProperty* c = object.AddIntProperty(&object, "c", 3);
    ReportCapture capture;

    // A class-declared property is refused, and observers still hear of it.
    observer.events.clear();
    EXPECT_FALSE(object.RemoveProperty(object.FindProperty("x")));
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].message, "Cannot remove native property <x>");
    EXPECT_EQ(capture.reports[0].file, "properties/proObjectImpl");
    EXPECT_EQ(capture.reports[0].line, 133);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].event, proEventPropertyRemoved);
    EXPECT_EQ(observer.events[0].name, "x");

    // A foreign property of a matching name leaves this object's value alone.
    proObject other;
    // Both objects have a property c, so removal has to go by the identity of the property and not
    // by its name. A match by name would delete the wrong value here.
    proProperty* foreign = other.AddIntProperty(&other, "c", 8);
    EXPECT_FALSE(object.RemoveProperty(foreign));
    EXPECT_EQ(proObject::GetValue("c", &object), "3");
    EXPECT_EQ(proObject::GetValue("c", &other), "8");

    EXPECT_TRUE(object.RemoveProperty(c));
    EXPECT_EQ(object.FindProperty("c"), nullptr);
    // The value record must go together with the property, or a later property of that name would
    // meet a stale value.
    EXPECT_EQ(object.FindValue("c"), nullptr);

    // RemoveValue without a record reports and answers false.
    proObject bare;
    EXPECT_FALSE(bare.RemoveValue("q"));
    EXPECT_EQ(capture.Count("Trying to remove property <q> when no impl present."), 1);
    // The observer is declared after the object and so is destroyed first. Without this call the
    // object's destructor would notify an observer that no longer exists.
    object.RemoveObserver(&observer, 7);
}

TEST(ReflectObject, RemoveAllPropertiesEndsEvenWhenOneCannotGo)
{
    proObject object;
    object.AddIntProperty(&object, "a", 1);
    // Added without a value record, this property cannot be removed. RemoveAllProperties has to
    // step past it: a loop that ran until the list was empty would never end, and one that stopped
    // at the failure would leave c behind.
    auto* noRecord = new proPropertyIntOwner;
    noRecord->SetName("b");
    object.AddProperty(noRecord);
    object.AddIntProperty(&object, "c", 1);
    object.RemoveAllProperties();
    ASSERT_EQ(object.PeekImpl()->GetDynamicCount(), 1);
    EXPECT_EQ(Dyn(object, 0), noRecord);
}

TEST(ReflectObservers, ReceiveEveryEventWithItsName)
{
    proObject object;
    RecordingObserver observer;
    object.AddObserver(&observer, 42);
    // A null observer must be ignored; if it were stored, the next event would call through a null
    // pointer.
    object.AddObserver(nullptr, 1);
    proProperty* p = object.AddIntProperty(&object, "n", 1);
    // This call only sends the event; no property named "old" exists on the object.
    object.PropertyRenamed("old", "new");
    object.RemoveProperty(p);
    object.NotifyChildrenSorted();
    struct Expected {
        int event;
        // Adding one typed property sends two events, 0 and 1, both with its name. A rename sends
        // the old and new names joined by a dot, and the sort event has an empty name.
        const char* name;
    } expected[] = {{0, "n"}, {1, "n"}, {3, "old.new"}, {2, "n"}, {5, ""}};
    ASSERT_EQ(observer.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(observer.events[i].event, expected[i].event) << i;
        EXPECT_EQ(observer.events[i].name, expected[i].name) << i;
        EXPECT_EQ(observer.events[i].cookie, 42);
        EXPECT_EQ(observer.events[i].object, &object);
    }
    object.RemoveObserver(&observer, 42);
}

TEST(ReflectObservers, OneRemovingItselfDoesNotMakeTheNextBeSkipped)
{
    proObject object;
    std::vector<std::string> calls;
    RecordingObserver first, second, third;
    first.tag = "first";
    second.tag = "second";
    third.tag = "third";
    for (RecordingObserver* o : {&first, &second, &third}) {
        o->log = &calls;
        object.AddObserver(o, 0);
    }
    // When second leaves during its own call, third moves from index 2 to 1. A walk that simply
    // went on to index 2 would miss it, so the first round must still reach all three.
    second.removeSelfOn = proEventValueChanged;
    object.PropertyChanged("v");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
    calls.clear();
    object.PropertyChanged("v");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    object.RemoveObserver(&first, 0);
    object.RemoveObserver(&third, 0);
}

TEST(ReflectObservers, RemovingALaterObserverMakesTheCurrentOneBeCalledAgain)
{
    proObject object;
    std::vector<std::string> calls;
    RecordingObserver first, second, third;
    first.tag = "first";
    second.tag = "second";
    third.tag = "third";
    for (RecordingObserver* o : {&first, &second, &third}) {
        o->log = &calls;
        object.AddObserver(o, 0);
    }
    // Removing third while first is being called shortens the list, and first is then called again
    // before second. Observers therefore have to bear a repeated event when one of them removes
    // another. The repeated call asks for third's removal once more, which has no effect.
    first.removeOther = &third;
    object.PropertyChanged("v");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "second"}));
    first.removeOther = nullptr;
    object.RemoveObserver(&first, 0);
    object.RemoveObserver(&second, 0);
}

TEST(ReflectObservers, DestructionTellsLastRegisteredFirstAndDropsOneThatStays)
{
    std::vector<std::string> calls;
    RecordingObserver leaving, staying;
    leaving.tag = "leaving";
    staying.tag = "staying";
    leaving.log = staying.log = &calls;
    leaving.removeSelfOn = proEventObjectDestroyed;
    ReportCapture capture;
    {
        // The inner scope destroys the object while both observers are still alive to record the
        // event.
        proObject object;
        // Registered first, so told last: notification at destruction runs backwards. This
        // observer does not remove itself, which draws the single report checked below.
        object.AddObserver(&staying, 1);
        object.AddObserver(&leaving, 2);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"leaving", "staying"}));
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].message, "Observer did not remove itself....");
    EXPECT_EQ(capture.reports[0].level, corLevelInfo);
    EXPECT_EQ(capture.reports[0].line, 443);
    EXPECT_EQ(staying.events.back().event, proEventObjectDestroyed);
}

TEST(ReflectChildren, UnnamedChildrenTakeTheProcessWideCounter)
{
    proObject a, b;
    // The result is the property count after the addition, so 1 on an empty object. An empty name
    // and a null name both ask for a generated one.
    ASSERT_EQ(a.AddChild(new proObject, "", false), 1);
    ASSERT_EQ(b.AddChild(new proObject, nullptr, false), 1);
    const std::string& first = Dyn(a, 0)->GetName();
    const std::string& second = Dyn(b, 0)->GetName();
    ASSERT_EQ(first.rfind("Child_", 0), 0u);
    // The six characters of "Child_" are skipped to read the number. Earlier tests may have
    // advanced the counter, so only the step of one between two objects is certain.
    int n = atoi(first.c_str() + 6);
    EXPECT_EQ(second, "Child_" + std::to_string(n + 1));
}

TEST(ReflectChildren, OwnedChildrenDieWithTheirParentOrPropertyReferencedOnesDoNot)
{
    auto* owned = new proTestTracked;
    auto* removed = new proTestTracked;
    proTestTracked referenced;
    int before = proTestTracked::destroyed;
    {
        proTestA parent;
        // Counts include the class properties: x and y plus one child make 3.
        EXPECT_EQ(parent.AddChild(owned, "owned", false), 3);
        EXPECT_EQ(parent.AddChild(removed, "removed", false), 4);
        EXPECT_EQ(parent.AddChild(&referenced, "ref", true), 5);
        std::vector<proObject*> children;
        parent.GetChildren(children, false);
        EXPECT_EQ(children, (std::vector<proObject*>{owned, removed, &referenced}));
        // Removing an owned child destroys it at once, which raises the counter by one; removing
        // the referenced one below leaves the counter as it was.
        EXPECT_TRUE(parent.RemoveChild(removed));
        EXPECT_EQ(proTestTracked::destroyed, before + 1);
        EXPECT_FALSE(parent.RemoveChild(removed));
        EXPECT_TRUE(parent.RemoveChild(&referenced));
        EXPECT_EQ(proTestTracked::destroyed, before + 1);
        // Added again so that the parent's destruction is also tried with a referenced child
        // present. Only the owned child may die then, giving two destructions in all.
        parent.AddChild(&referenced, "ref", true);
    }
    EXPECT_EQ(proTestTracked::destroyed, before + 2);
}

TEST(ReflectChildren, ANameInUseIsRefusedWithoutTouchingTheExistingChild)
{
    proObject parent;
    auto* first = new proTestTracked;
    auto* second = new proTestTracked;
    int before = proTestTracked::destroyed;
    ASSERT_EQ(parent.AddChild(first, "kid", false), 1);
    ReportCapture capture;
    // A refused child still belongs to the caller, which is why second is deleted by hand at the
    // end.
    EXPECT_EQ(parent.AddChild(second, "kid", false), -1);
    EXPECT_EQ(parent.GetPropertyCount(), 1);
    EXPECT_EQ(proGetValueAsObject(parent.FindProperty("kid"), &parent), first);
    EXPECT_EQ(proTestTracked::destroyed, before);
    delete second;
}

TEST(ReflectChildren, RenameChildRenamesPropertyAndRecord)
{
    proObject parent;
    auto* child = new proObject;
    proObject stranger;
    parent.AddChild(child, "old", false);
    parent.AddIntProperty(&parent, "taken", 1);
    RecordingObserver observer;
    parent.AddObserver(&observer, 0);
    EXPECT_FALSE(parent.RenameChild(child, "taken"));
    EXPECT_FALSE(parent.RenameChild(&stranger, "fresh"));
    EXPECT_TRUE(parent.RenameChild(child, "fresh"));
    EXPECT_EQ(parent.FindProperty("old"), nullptr);
    // Reading the child through its new name needs both the property and its value record to be
    // renamed; with only one of them changed, the lookup would not reach the child.
    EXPECT_EQ(proGetValueAsObject(parent.FindProperty("fresh"), &parent), child);
    ASSERT_FALSE(observer.events.empty());
    EXPECT_EQ(observer.events.back().event, proEventPropertyRenamed);
    EXPECT_EQ(observer.events.back().name, "old.fresh");
    parent.RemoveObserver(&observer, 0);
}

std::vector<std::string> DynamicNames(proObject& object)
{
    // The record is used without a check, so the object must already have one, for instance
    // through an added child.
    std::vector<std::string> names;
    for (int i = 0; i < object.PeekImpl()->GetDynamicCount(); ++i)
        names.push_back(Dyn(object, i)->GetName());
    return names;
}

TEST(ReflectChildren, SortingAfterEachAdditionKeepsAscendingNames)
{
    proObject parent;
    // These children live on the stack, so they are added as references; an owning parent would
    // try to delete them.
    proObject z, q, r;
    proChildSortByName byName;
    // Adding Z, Q and then R puts the new child last, first and in the middle, so each place an
    // addition can sort to is tried.
    struct Step {
        proObject* child;
        const char* name;
        std::vector<std::string> expected;
    } steps[] = {
        {&z, "Z", {"Z"}},
        {&q, "Q", {"Q", "Z"}},
        {&r, "R", {"Q", "R", "Z"}},
    };
    RecordingObserver observer;
    parent.AddObserver(&observer, 0);
    for (const Step& s : steps) {
        parent.AddChild(s.child, s.name, true);
        parent.SortChildren(byName);
        EXPECT_EQ(DynamicNames(parent), s.expected);
        EXPECT_EQ(observer.events.back().event, proEventChildrenSorted);
    }
    EXPECT_EQ(parent.GetPropertyAt(0)->GetName(), "Q");
    parent.RemoveObserver(&observer, 0);
}

TEST(ReflectChildren, NameFunctorsCompareBytesOrIgnoringCase)
{
    proChildSortByName bytes;
    proChildISortByName folded;
    struct Case {
        proChildSortFunctor* functor;
        std::vector<const char*> names;
        std::vector<std::string> expected;
    } cases[] = {
        {&bytes, {"a", "B"}, {"B", "a"}},
        {&folded, {"a", "B"}, {"a", "B"}},
        {&bytes, {"ab", "a"}, {"a", "ab"}},
        {&folded, {"x", "X"}, {"x", "X"}},
    };
    for (const Case& c : cases) {
        proObject parent;
        // Sized once and not changed afterwards, because the parent keeps the addresses of the
        // elements and a reallocation would leave them dangling.
        std::vector<proObject> kids(c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i)
            parent.AddChild(&kids[i], c.names[i], true);
        parent.SortChildren(*c.functor);
        EXPECT_EQ(DynamicNames(parent), c.expected);
    }
    // Without a record nothing happens.
    proObject bare;
    bare.SortChildren(bytes);
    EXPECT_EQ(bare.PeekImpl(), nullptr);
}

TEST(ReflectChildren, GetChildrenListsDynamicThenClassChildrenDepthFirst)
{
    proTestAll root;
    auto* dynamicChild = new proObject;
    auto* grandchild = new proObject;
    dynamicChild->AddChild(grandchild, "g", false);
    root.AddChild(dynamicChild, "d", false);
    // This child sits in a class property, not in the dynamic list. It is listed last, although
    // class properties come first by index, and proTestAll's destructor deletes it.
    root.object = new proObject;
    std::vector<proObject*> flat, deep;
    root.GetChildren(flat, false);
    // The deep list puts a grandchild right after its own parent and before the next child.
    root.GetChildren(deep, true);
    EXPECT_EQ(flat, (std::vector<proObject*>{dynamicChild, root.object}));
    EXPECT_EQ(deep, (std::vector<proObject*>{dynamicChild, grandchild, root.object}));
}

TEST(ReflectChildren, ARecursiveWalkStopsAtAReferenceBackToAnAncestor)
{
    proObject root;
    auto* child = new proObject;
    root.AddChild(child, "c", false);
    // Closes a loop from root to child and back. The walk lists root once but does not enter it
    // again, or it would never end.
    child->AddChild(&root, "back", true);
    std::vector<proObject*> deep;
    root.GetChildren(deep, true);
    EXPECT_EQ(deep, (std::vector<proObject*>{child, &root}));
    // Takes the loop apart before either object is destroyed.
    child->RemoveChild(&root);
}

TEST(ReflectClone, CopiesClassValuesAndOwnedChildrenDeeply)
{
    proTestAll source;
    source.number = 51;
    source.name = "foobar";
    source.ratio = 0.4f;
    source.object = new proTestTracked;
    auto* one = new proTestAll;
    one->name = "obj1";
    auto* two = new proTestAll;
    two->name = "obj2";
    source.AddChild(one, "One", false);
    source.AddChild(two, "Two", false);
    source.AddIntProperty(&source, "extra", 5);
    RecordingObserver observer;
    source.AddObserver(&observer, 0);

    proObject* made = source.Clone();
    ASSERT_NE(made, nullptr);
    auto* clone = dynamic_cast<proTestAll*>(made);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetClass(), source.GetClass());
    EXPECT_EQ(clone->number, 51);
    EXPECT_EQ(clone->name, "foobar");
    EXPECT_EQ(clone->ratio, 0.4f);
    ASSERT_NE(clone->object, nullptr);
    EXPECT_NE(clone->object, source.object);
    EXPECT_EQ(proObject::GetValue("extra", clone), "5");
    // Asking for the wrong class gives null, and so does asking for an object from an int
    // property. The casts below depend on that check.
    EXPECT_EQ(proGetObjectValueAs(clone->FindProperty("One"), clone, "proTestB"), nullptr);
    EXPECT_EQ(proGetObjectValueAs(clone->FindProperty("extra"), clone, "proTestAll"), nullptr);
    for (auto [name, original] : {std::pair{"One", one}, std::pair{"Two", two}}) {
        auto* copy = static_cast<proTestAll*>(proGetObjectValueAs(clone->FindProperty(name), clone, "proTestAll"));
        ASSERT_NE(copy, nullptr) << name;
        // Owned children must be new objects: sharing them would have both source and clone delete
        // them.
        EXPECT_NE(copy, original);
        EXPECT_EQ(copy->name, original->name);
    }
    EXPECT_EQ(one->name, "obj1");
    // Observers stay with the source; a clone that took them along would notify parties that never
    // registered with it.
    EXPECT_TRUE(clone->PeekImpl()->Observers().empty());
    delete clone;
    source.RemoveObserver(&observer, 0);
}

TEST(ReflectClone, ReferencedChildStaysSharedAndOwnedByNobodyNew)
{
    proTestTracked shared;
    int before = proTestTracked::destroyed;
    proObject* clone = nullptr;
    {
        proObject source;
        source.AddChild(&shared, "ref", true);
        clone = source.Clone();
        // The source is destroyed at the end of this scope while the clone lives on, so the shared
        // child has to survive both deaths.
        ASSERT_NE(clone, nullptr);
        auto* property = dynamic_cast<proPropertyObjectOwner*>(clone->FindProperty("ref"));
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->GetValue(clone), &shared);
        // The clone must carry over the reference mark, not only the pointer, or deleting it would
        // destroy a child it does not own.
        EXPECT_TRUE(property->IsReference(clone));
    }
    delete clone;
    EXPECT_EQ(proTestTracked::destroyed, before);
}

// A dynamic property copied onto a destination that already has a nameless
// property of its kind, a dynamic namesake or a class property of its name.
TEST(ReflectClone, CopiedDynamicPropertyMeetsAnUnnamedANamesakeOrAClassProperty)
{
    enum Kind { kInt, kObject, kVector };
    enum Preset { kUnnamed, kNamesake, kClassNamesake };
    const char* const collision = "property name collision when attempting to clone a child";
    struct Case {
        Kind kind;
        Preset preset;
        bool copied;         // the destination answers the source's value under the name
        const char* warning; // else the destination keeps what it had
    };
    // Ints and vectors are copied under each preset. An owned object is refused when a dynamic or
    // class property already has the name, and the destination then keeps what it had.
    const Case cases[] = {
        {kInt, kUnnamed, true, nullptr},        {kObject, kUnnamed, true, nullptr},
        {kVector, kUnnamed, true, nullptr},     {kInt, kNamesake, true, nullptr},
        {kObject, kNamesake, false, collision}, {kVector, kNamesake, true, nullptr},
        {kInt, kClassNamesake, true, nullptr},  {kObject, kClassNamesake, false, collision},
        {kVector, kClassNamesake, true, nullptr},
    };
    const matVector3 sourceVector(1, 2, 3), presetVector(7, 8, 9);
    auto make = [](Kind kind) -> proProperty* {
        if (kind == kInt)
            return new proPropertyIntOwner;
        if (kind == kObject)
            return new proPropertyObjectOwner(false);
        return new matPropertyVector3Owner;
    };
    // Gives the property its kind's value for this side (41 / 7).
    auto fill = [&](Kind kind, proProperty* p, proObject* on, bool source) {
        if (kind == kInt)
            static_cast<proPropertyIntOwner*>(p)->SetValue(on, source ? 41 : 7);
        else if (kind == kVector)
            static_cast<matPropertyVector3Owner*>(p)->SetValue(on, source ? sourceVector : presetVector);
        else {
            auto* child = new proTestTracked;
            child->value = source ? 41 : 7;
            static_cast<proPropertyObjectOwner*>(p)->SetValue(on, child);
        }
    };
    // Sums up the three kinds in one number: 41 for the source's value, 7 for the preset and -1
    // for none. A vector other than the source's reads as 7.
    auto read = [&](Kind kind, proProperty* p, proObject* on) -> int {
        if (!p)
            return -1;
        // A property of another type makes the reference cast throw and fails the test. For a
        // class namesake this also shows that the lookup finds the dynamic copy, since x itself is
        // not an owner property.
        if (kind == kInt)
            return dynamic_cast<proPropertyIntOwner&>(*p).GetValue(on);
        if (kind == kVector)
            return dynamic_cast<matPropertyVector3&>(*p).GetValue(on) == sourceVector ? 41 : 7;
        auto* child = dynamic_cast<proTestTracked*>(dynamic_cast<proPropertyObjectOwner&>(*p).GetValue(on));
        return child ? child->value : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", preset " << c.preset);
        // "x" collides with a property the destination's class declares, "p" only with one added
        // by hand.
        const char* name = c.preset == kClassNamesake ? "x" : "p";
        proObject source;
        proProperty* original = make(c.kind);
        original->SetName(name);
        source.AddProperty(original);
        fill(c.kind, original, &source, true);

        proTestA destination; // declares x and y
        if (c.preset != kClassNamesake) {
            proProperty* preset = make(c.kind);
            preset->SetName(c.preset == kUnnamed ? "" : name);
            destination.AddProperty(preset);
            fill(c.kind, preset, &destination, false);
        }
        // Created after the setup, so only reports from the copy are counted.
        ReportCapture capture;
        original->CopyValue(&source, &destination);
        if (c.warning)
            EXPECT_EQ(capture.Count(c.warning), 1);
        else
            EXPECT_TRUE(capture.reports.empty()) << capture.reports.front().message;

        proProperty* found = destination.FindProperty(name);
        if (c.copied) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(read(c.kind, found, &destination), 41);
            if (c.kind == kObject) { // an owned child is cloned, not shared
                EXPECT_NE(static_cast<proPropertyObjectOwner*>(found)->GetValue(&destination),
                          static_cast<proPropertyObjectOwner*>(original)->GetValue(&source));
            }
        } else if (c.preset == kClassNamesake) {
            EXPECT_EQ(destination.x, 1);
        } else {
            EXPECT_EQ(read(c.kind, found, &destination), 7);
        }
        // The nameless preset must still be there: the copy is a property of its own and may not
        // take over one with an empty name.
        if (c.preset == kUnnamed) {
            EXPECT_NE(destination.FindProperty(""), nullptr);
        }
    }
}

TEST(ReflectClone, ObjectWithAnUnnamedDynamicPropertyClonesWhole)
{
    proObject source;
    source.AddProperty(new proPropertyIntOwner); // nameless, no record
    proObject::AddIntProperty(&source, "n", 5);
    auto* child = new proTestTracked;
    child->value = 3;
    source.AddChild(child, "c", false);
    proObject* clone = source.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->FindProperty(""), nullptr);
    EXPECT_EQ(proObject::GetValue("n", clone), "5");
    auto* copied = dynamic_cast<proTestTracked*>(proGetObjectValueAs(clone->FindProperty("c"), clone, "proTestTracked"));
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, child);
    EXPECT_EQ(copied->value, 3);
    // The nameless property, n and c all arrive; the missing record of the first does not cut the
    // copy short.
    EXPECT_EQ(clone->GetPropertyCount(), 3);
    delete clone;
}

TEST(ReflectClone, ClassWithoutFactoryGivesNone)
{
    // A default-constructed class description has nothing to create an object with, so cloning
    // answers null.
    proClassInfo info;
    EXPECT_EQ(info.Clone(), nullptr);
}

TEST(ReflectAssign, CopiesClassPropertiesAndRefusesAnotherClass)
{
    proTestB source;
    source.x = 5;
    source.z = 2.5f;
    proTestB destination;
    destination.Assign(&source);
    EXPECT_EQ(destination.x, 5);
    EXPECT_EQ(destination.z, 2.5f);

    ReportCapture capture;
    proTestA wrongSource;
    wrongSource.x = 77;
    // AssignObject reports the mismatch and returns -1, while Assign reports it too but is checked
    // only by its effect. That makes two reports, with x still 5.
    EXPECT_EQ(proTestB::StaticClass()->AssignObject(&wrongSource, &destination), -1);
    destination.Assign(&wrongSource);
    EXPECT_EQ(destination.x, 5);
    EXPECT_EQ(capture.Count("attempt to assign disparate types"), 2);
    EXPECT_EQ(capture.reports[0].line, 122);

    // A derived source is fine: it has every property of the class.
    proTestC derived;
    derived.x = 9;
    destination.Assign(&derived);
    EXPECT_EQ(destination.x, 9);
}

// Records the writer calls as text.
class TextWriter : public proObjectWriter {
public:
    void WriteObject(proObject* object) override { object->Write(this); }
    // Answering true means the object was written before, and Write then adds nothing to the log.
    bool CheckReference(proObject* object) override { return object == alreadyWritten; }
    void BeginObject(const char* className, int version) override
    {
        log += std::string("<") + className + ">";
    }
    void PutPropValue(const char* name, proObject* value) override
    {
        // A nested object is written in full between its name and the semicolon, by calling Write
        // again with the same writer.
        log += std::string(name) + "=";
        if (value)
            value->Write(this);
        else
            log += "null";
        log += ";";
    }
    // The leading letter records which overload was called, so a value sent as the wrong type
    // shows up in the text.
    void PutPropValue(const char* name, unsigned int value) override { Put(name, "u" + std::to_string(value)); }
    void PutPropValue(const char* name, float value) override { Put(name, "f" + proStringFromFloat(value)); }
    void PutPropValue(const char* name, const std::wstring& value) override { Put(name, "w"); }
    void PutPropValue(const char* name, const std::string& value) override { Put(name, "s" + value); }
    void PutPropValue(const char* name, bool value) override { Put(name, value ? "btrue" : "bfalse"); }
    void PutPropValue(const char* name, int value) override { Put(name, "i" + std::to_string(value)); }
    void PutPropTyped(const char* name, const char* value, const char* type) override {}
    void EndObject() override { log += "</>"; }
    void Put(const char* name, const std::string& value) { log += std::string(name) + "=" + value + ";"; }
    std::string log;
    proObject* alreadyWritten = nullptr;
};

TEST(ReflectWrite, WritesEveryPropertyExceptTransientOnes)
{
    proTestAll object;
    object.AddIntProperty(&object, "dyn", 4);
    proProperty* lower = object.AddIntProperty(&object, "lower", 6);
    // Spelled in lower case, the mark has no effect and the property is written, while Hidden with
    // "Transient|TRUE" is left out.
    lower->SetAnnotations("transient|true");
    TextWriter writer;
    object.Write(&writer);
    EXPECT_EQ(writer.log,
              "<proTestAll>Number=i7711;Size=u11234;Ratio=f0.5511299;Name=sdefault;Flag=btrue;Level=u0;"
              "Object=null;dyn=i4;lower=i6;</>");
    writer.log.clear();
    writer.alreadyWritten = &object;
    object.Write(&writer);
    EXPECT_EQ(writer.log, "");
    object.Write(nullptr);
}

// Serves values from a table; leaves the value alone for missing names.
class TableReader : public proObjectReader {
public:
    proObject* ReadObject(bool& isReference) override { return nullptr; }
    proProperty* ReadDynamicProperty(proObject* owner) override
    {
        // The counter drops after the comparison, so from 2 the calls give read1 with 101, read0
        // with 100 and then null, which ends the reading.
        if (dynamicLeft-- <= 0)
            return nullptr;
        auto* p = new proPropertyIntOwner;
        p->SetName(("read" + std::to_string(dynamicLeft)).c_str());
        p->SetValue(owner, 100 + dynamicLeft);
        return p;
    }
    // A negative result refuses the whole object, and its values then stay as they were.
    int BeginObject(const char* className, int& version) override { return fail ? -1 : 0; }
    void GetPropValue(const char* name, proObject*& value, bool& isReference) override {}
    void GetPropValue(const char* name, unsigned int& value) override {}
    void GetPropValue(const char* name, float& value) override {}
    void GetPropValue(const char* name, std::wstring& value) override {}
    void GetPropValue(const char* name, std::string& value) override
    {
        if (std::string(name) == "Name")
            value = "read";
    }
    void GetPropValue(const char* name, bool& value) override {}
    void GetPropValue(const char* name, int& value) override
    {
        if (std::string(name) == "Number")
            value = 12;
    }
    int dynamicLeft = 2;
    bool fail = false;
};

TEST(ReflectRead, MissingPropertiesTakeTheirDefaultAndDynamicOnesAreAdded)
{
    proTestAll object;
    // These fields start away from their defaults so that a reset can be seen. The reader serves
    // only Name and Number: size falls to 0 for want of a "Default" annotation, and ratio returns
    // to 0.25.
    object.size = 5;
    object.ratio = 9.0f;
    object.hidden = 77;
    auto* previous = new proObject;
    object.object = previous;
    TableReader reader;
    object.Read(&reader);
    EXPECT_EQ(object.number, 12);
    EXPECT_EQ(object.name, "read");
    EXPECT_EQ(object.size, 0u);
    EXPECT_EQ(object.ratio, 0.25f);   // its "Default" annotation
    EXPECT_EQ(object.hidden, 77);     // transient: not read
    EXPECT_EQ(object.object, nullptr);
    delete previous;   // a declared setter only stores the pointer
    EXPECT_EQ(proObject::GetValue("read1", &object), "101");
    EXPECT_EQ(proObject::GetValue("read0", &object), "100");

    proTestAll untouched;
    TableReader failing;
    failing.fail = true;
    untouched.Read(&failing);
    EXPECT_EQ(untouched.number, 7711);
}

TEST(ReflectDescribe, JoinsInlineDisplayTexts)
{
    proTestAll object;
    // Only Name carries "DisplayInline". Its "%10s" pads the seven letters of "default" with three
    // spaces, and without any inline text even the " = " is dropped.
    EXPECT_EQ(object.DescribeProperties("Node"), "Node = [   default]");
    proObject plain;
    EXPECT_EQ(plain.DescribeProperties("Node"), "Node");
}

} // namespace

namespace
{

// The first dynamic property of the name, by a walk of the list.
proProperty* WalkFor(proObject& object, const std::string& name)
{
    // The record is looked up on each pass and may be null, in which case the walk ends at once.
    for (int i = 0; object.PeekImpl() && i < object.PeekImpl()->GetDynamicCount(); ++i)
        if (Dyn(object, i)->GetName() == name)
            return Dyn(object, i);
    return nullptr;
}

} // namespace

// Past the length from which names are found through an index, every search
// answers what a walk of the list answers, through additions (refused ones
// too), renames, removals and sorts in any order; 60 names over 3,000 steps.
TEST(ReflectChildren, ManyChildrenAreFoundByNameThroughEveryChange)
{
    proObject parent;
    // The test owns the children and the parent only refers to them, so the same child can be
    // added, removed and added again.
    std::vector<std::unique_ptr<proObject>> kids(60);
    for (auto& kid : kids)
        kid = std::make_unique<proObject>();
    // A plain list in the order the parent should have. Each operation is applied to both, and the
    // two are compared after every step.
    std::vector<std::pair<std::string, proObject*>> model;
    auto at = [&](const std::string& name) {
        return std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == name; });
    };
    auto onParent = [&](proObject* kid) {
        return std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.second == kid; });
    };
    uint64_t state = 99;
    auto below = [&](int n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper bits are used because the low ones of such a generator repeat soon. The result
        // lies between 0 and n - 1.
        return int((state >> 33) % uint64_t(n));
    };
    proChildSortByName byName;
    proChildISortByName byFoldedName;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        proObject* kid = kids[size_t(below(60))].get();
        // "n7" and "N7" are different names for a lookup but equal for the sort that ignores case,
        // so a mix-up of the two would show.
        const std::string name = (below(2) ? "n" : "N") + std::to_string(below(60));
        // The first 300 steps only add, so the list grows long before renames, removals and sorts
        // join in. Later, a draw of 5 changes nothing.
        switch (below(step < 300 ? 2 : 6)) {
        case 0:
        case 1:
            if (onParent(kid) == model.end()) {
                const bool taken = at(name) != model.end();
                EXPECT_EQ(parent.AddChild(kid, name.c_str(), true) < 0, taken);
                if (!taken)
                    model.emplace_back(name, kid);
            }
            break;
        case 2:
            if (onParent(kid) != model.end()) {
                // A child's present name counts as taken too, so renaming it to the same name must
                // be refused.
                const bool taken = at(name) != model.end();
                EXPECT_EQ(parent.RenameChild(kid, name.c_str()), !taken);
                if (!taken)
                    onParent(kid)->first = name;
            }
            break;
        case 3:
            // Checked before the entry is erased from the model, since the expected answer depends
            // on it still being there.
            EXPECT_EQ(parent.RemoveChild(kid), onParent(kid) != model.end());
            if (onParent(kid) != model.end())
                model.erase(onParent(kid));
            break;
        case 4: {
            const bool folded = below(2) != 0;
            parent.SortChildren(folded ? static_cast<proChildSortFunctor&>(byFoldedName) : byName);
            // The sort has to be stable to match the parent: "n7" and "N7" compare equal when case
            // is ignored, and their order would otherwise be left open.
            std::stable_sort(model.begin(), model.end(), [&](const auto& a, const auto& b) {
                return folded ? strcasecmp(a.first.c_str(), b.first.c_str()) < 0 : a.first < b.first;
            });
            break;
        }
        default:
            break;
        }
        // The parent has no record until its first addition, which counts as an empty list.
        ASSERT_EQ(parent.PeekImpl() ? parent.PeekImpl()->GetDynamicCount() : 0, int(model.size()));
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(Dyn(parent, int(i))->GetName(), model[i].first) << i;
        // Every possible name is probed after each step, present or not, so an entry left over
        // from a rename or removal is found as well as a lost one.
        for (int n = 0; n < 60; ++n)
            for (const char* prefix : {"n", "N"}) {
                const std::string probe = prefix + std::to_string(n);
                const auto entry = at(probe);
                EXPECT_EQ(parent.FindProperty(probe.c_str()), WalkFor(parent, probe)) << probe;
                // Properties and value records are looked up separately, so both must agree with
                // the model. Casting a null result gives null again, which covers absent names.
                auto* record = dynamic_cast<proValueTyped<proObject*>*>(parent.FindValue(probe.c_str()));
                if (entry == model.end()) {
                    EXPECT_EQ(record, nullptr) << probe;
                } else {
                    ASSERT_NE(record, nullptr) << probe;
                    EXPECT_EQ(record->GetValue(), entry->second) << probe;
                }
            }
    }
    // The children are destroyed before the parent, as they were declared later, so they are
    // detached first.
    parent.RemoveAllChildren();
}

// A clone of many children holds each under its name, in the same order
// (each copied property is named after it is listed).
TEST(ReflectClone, ManyChildrenKeepTheirNamesAndOrder)
{
    proTestAll source;
    for (int i = 0; i < 40; ++i) {
        auto* kid = new proTestAll;
        kid->name = "kid" + std::to_string(i);
        // Names run from K39 down to K0 while the contents run upwards. A clone that sorted its
        // children or paired names with the wrong copies would differ.
        source.AddChild(kid, ("K" + std::to_string(39 - i)).c_str(), false);
    }
    std::unique_ptr<proObject> clone(source.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(DynamicNames(*clone), DynamicNames(source));
    for (int i = 0; i < 40; ++i) {
        const std::string name = "K" + std::to_string(39 - i);
        // The static cast is valid because the lookup answers null for an object that is not a
        // proTestAll.
        auto* copy = static_cast<proTestAll*>(proGetObjectValueAs(clone->FindProperty(name.c_str()), clone.get(), "proTestAll"));
        ASSERT_NE(copy, nullptr) << name;
        EXPECT_EQ(copy->name, "kid" + std::to_string(i));
    }
}
