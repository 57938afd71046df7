// Adapters over transforms, vectors and colours: binding and ownership,
// initialisation, cloning and what each property reads and writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel2/properties/matAdapter.h"
#include "ostrel2/properties/proDeclare.h"
#include "support/property_text.h"

// An adapter whose declared object property holds another object.
class matAdapterTestParent : public proAdapter<matTransform> {
    PRO_DECLARE_CLASS()
    proObject* child = nullptr;
};
PRO_IMPLEMENT_CLASS(matAdapterTestParent, "proAdapter<matTransform>", proCreate<matAdapterTestParent>)
PRO_PROPERTY_OBJECT(matAdapterTestParent, Child, child, matTransformAdapter, "NULL")

// A target that counts its destructions.
struct matAdapterCounted {
    ~matAdapterCounted() { ++deaths; }
    static int deaths;
};
int matAdapterCounted::deaths = 0;
// The template is instantiated over a test type, so its class entry is defined here, with the same
// parent that proAdapter<matColor> has in the registry.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<matAdapterCounted>, "proAdapter<matAdapterCounted>", "proAdapterShared",
                                   proCreate<proAdapter<matAdapterCounted>>)

namespace {

class RegistryEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Other code in the same test program may have set up the registry already, so it is
        // initialised only when needed.
        if (!proClassRegistry::IsInitialized()) proClassRegistry::Initialize();
    }
};
// Registered during static initialisation, so SetUp runs before the first test. GoogleTest takes
// ownership of the object and deletes it.
testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new RegistryEnvironment);

class Names : public proObserver {
public:
    // Keeps the names of changed properties in order of arrival and ignores other events. A null
    // name becomes an empty string, so the event still counts.
    void OnEvent(proObject*, int, int event, const char* name) override {
        if (event == proEventValueChanged) names.push_back(name ? name : "");
    }
    std::vector<std::string> names;
};

TEST(matAdapter, BindingAndInitialisation) {
    matTransform target;
    // Modes 1 and 2 initialise the adapter while binding it. Mode 0 does not, and 7, outside that
    // range, behaves like 0. Each case needs a new adapter, because the flag stays set once it is
    // set.
    struct Case {
        int mode;
        bool initialized;
    } cases[] = {{0, false}, {1, true}, {2, true}, {7, false}};
    for (const Case& c : cases) {
        matTransformAdapter adapter;
        EXPECT_EQ(adapter.GetTarget(), nullptr);
        EXPECT_FALSE(adapter.IsInitialized());
        adapter.SetTarget(&target, c.mode, true);
        EXPECT_EQ(adapter.GetTarget(), &target);
        EXPECT_EQ(adapter.IsInitialized(), c.initialized) << c.mode;
        // Rebinding never clears the flag.
        adapter.SetTarget(nullptr, 0, true);
        EXPECT_EQ(adapter.IsInitialized(), c.initialized);
    }
}

// SetTarget's last argument decides who deletes the target: false hands it to the adapter, true
// only lends it. That is why the tests that bind stack objects pass true.
TEST(matAdapter, OwnershipOfTheTarget) {
    using Adapter = proAdapter<matAdapterCounted>;
    int& deaths = matAdapterCounted::deaths;
    // The counter is static and kept dies after the last check, so a repeated run in the same
    // process would otherwise start at 3.
    deaths = 0;
    {
        Adapter owning;
        owning.SetTarget(new matAdapterCounted, 0, false);
    }
    EXPECT_EQ(deaths, 1);
    matAdapterCounted kept;
    {
        Adapter referencing;
        referencing.SetTarget(&kept, 0, true);
    }
    EXPECT_EQ(deaths, 1);
    // An owned target replaced by another is deleted, not leaked.
    {
        Adapter adapter;
        adapter.SetTarget(new matAdapterCounted, 0, false);
        adapter.SetTarget(&kept, 0, true);
        // One death from the first block plus the owned target deleted inside SetTarget makes 2.
        // The end of this adapter adds none, as kept is only lent.
        EXPECT_EQ(deaths, 2);
    }
    EXPECT_EQ(deaths, 2);
}

TEST(matAdapter, CloneIsUnboundAndClassesAreRegistered) {
    matTransform target;
    matTransformAdapter adapter;
    adapter.SetTarget(&target, 1, true);
    // Clone returns a new heap object that the caller deletes. The source is bound and, through
    // mode 1, initialised, so the null target and the cleared flag below show that neither is
    // copied.
    proObject* copy = adapter.Clone();
    auto* clone = dynamic_cast<matTransformAdapter*>(copy);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetTarget(), nullptr);
    EXPECT_FALSE(clone->IsInitialized());
    delete copy;

    struct Case {
        const char* name;
        const char* parent;
    } cases[] = {{"matTransformAdapter", "proAdapter<matTransform>"},
                 {"matVectorAdapter", "proAdapter<matVector>"},
                 {"matColorAdapter", "proAdapter<matColor>"},
                 {"proAdapter<matColor>", "proAdapterShared"}};
    for (const Case& c : cases) {
        proClass* cls = proClassRegistry::FindClass(c.name);
        ASSERT_NE(cls, nullptr) << c.name;
        ASSERT_NE(cls->GetParent(), nullptr) << c.name;
        EXPECT_EQ(cls->GetParent()->GetName(), c.parent);
    }
    proObject* made = proClassRegistry::CreateInstance("matVectorAdapter");
    EXPECT_NE(dynamic_cast<matVectorAdapter*>(made), nullptr);
    delete made;
    // The shared base has its place in the registry as a parent, but asking for an instance of it
    // gives null.
    EXPECT_EQ(proClassRegistry::CreateInstance("proAdapterShared"), nullptr);
}

TEST(matAdapter, TransformProperties) {
    matTransform target;
    matTransformAdapter adapter;
    adapter.SetTarget(&target, 0, true);
    std::vector<std::string> order;
    for (int i = 0; i < adapter.GetPropertyCount(); ++i) order.push_back(adapter.GetPropertyAt(i)->GetName());
    // Compares the whole list, so a property that is added, renamed or moved fails here.
    EXPECT_EQ(order, (std::vector<std::string>{"Position", "Scale", "Yaw", "Pitch", "Roll"}));

    Names observer;
    adapter.AddObserver(&observer, 0);
    proProperty* scale = adapter.FindProperty("Scale");
    // One number sets all three axes: "2.0" gives (2, 2, 2).
    scale->FromString(&adapter, "2.0");
    EXPECT_TRUE(target.GetScale() == matVector3(2, 2, 2));
    EXPECT_EQ(scale->ToString(&adapter), "2.0000000");
    // Changes the target behind the adapter's back. A scale of (2, 3, 4) still reads as one
    // number, 2, so y and z do not show in the text.
    target.SetScale(2, 3, 4);
    EXPECT_EQ(scale->ToString(&adapter), "2.0000000");

    const matQuaternion before = target.GetOrientation();
    // Taken after both scale changes, so the comparisons below count only what follows.
    const int changes = target.GetChangeCount();
    proProperty* yaw = adapter.FindProperty("Yaw");
    yaw->FromString(&adapter, "45.0");
    EXPECT_EQ(yaw->ToString(&adapter), "1.0000000");
    EXPECT_TRUE(target.GetOrientation() == before);
    EXPECT_EQ(target.GetChangeCount(), changes);

    proProperty* position = adapter.FindProperty("Position");
    position->FromString(&adapter, "0, 0, 0");  // the position it already has
    EXPECT_EQ(target.GetChangeCount(), changes);
    position->FromString(&adapter, "1, 2, 3");
    EXPECT_TRUE(target.GetPosition() == matVector3(1, 2, 3));
    EXPECT_EQ(target.GetChangeCount(), changes + 1);
    // One entry for each FromString call, including the Position write that left the change count
    // alone. The direct call to target.SetScale adds none.
    EXPECT_EQ(observer.names, (std::vector<std::string>{"Scale", "Yaw", "Position", "Position"}));
    // The observer is declared after the adapter and is destroyed first, so it is detached before
    // the adapter could be left with a dangling pointer.
    adapter.RemoveObserver(&observer, 0);
}

// A stored transform without a "Scale" value keeps its size: the default scale is 1.
TEST(matAdapter, StoredTransformWithoutScaleReadsScaleOne) {
    matTransform target;
    // Scale and position start away from their defaults, so the checks below show that Read really
    // writes the defaults for missing values.
    target.SetScale(2, 3, 4);
    target.SetPosition(matVector3(5, 6, 7));
    matTransformAdapter adapter;
    adapter.SetTarget(&target, 0, true);
    mvtest::TextReader nothingStored;
    adapter.Read(&nothingStored);
    EXPECT_TRUE(target.GetScale() == matVector3(1, 1, 1));
    EXPECT_TRUE(target.GetPosition() == matVector3(0, 0, 0));
}

// Two adapters holding each other: a recursive initialisation visits each
// once and ends.
TEST(matAdapter, RecursiveInitialisationOfATwoAdapterCycleEnds) {
    matAdapterTestParent a, b;
    matTransform ta, tb;
    // Mode 0 leaves both flags clear, so only the walk from a can set them.
    a.SetTarget(&ta, 0, true);
    b.SetTarget(&tb, 0, true);
    a.child = &b;
    b.child = &a;
    a.InitializeAll();
    EXPECT_TRUE(a.IsInitialized());
    EXPECT_TRUE(b.IsInitialized());
    // A later walk starts afresh.
    matAdapterTestParent c;
    c.child = &a;
    // Mode 2 walks the children even with a null target. The path is c, a, b and back to a, so the
    // cycle must end again when entered from outside.
    c.SetTarget(nullptr, 2, true);
    EXPECT_TRUE(c.IsInitialized());
    a.child = nullptr;
    b.child = nullptr;
    c.child = nullptr;
}

TEST(matAdapter, VectorAndColourComponents) {
    matVector3 v(1, 2, 3);
    matVectorAdapter va;
    va.SetTarget(&v, 0, true);
    // Only y may change; x and z keep 1 and 3.
    va.FindProperty("Y")->FromString(&va, "-4.5");
    EXPECT_TRUE(v == matVector3(1, -4.5f, 3));
    EXPECT_EQ(va.FindProperty("Z")->ToString(&va), "3.0000000");

    matColor c(0.1f, 0.2f, 0.3f, 0.4f);
    matColorAdapter ca;
    ca.SetTarget(&c, 0, true);
    ca.FindProperty("A")->FromString(&ca, "1");
    ca.FindProperty("R")->FromString(&ca, "0.5");
    EXPECT_TRUE(c == matColor(0.5f, 0.2f, 0.3f, 1));

    // Unbound: defaults read, writes ignored, nothing dereferenced.
    matColorAdapter unbound;
    unbound.FindProperty("G")->FromString(&unbound, "0.7");
    EXPECT_EQ(unbound.FindProperty("G")->ToString(&unbound), "0.0000000");
    matTransformAdapter none;
    none.FindProperty("Position")->FromString(&none, "1, 1, 1");
    EXPECT_EQ(none.FindProperty("Position")->ToString(&none), "0.0000000, 0.0000000, 0.0000000");
}

TEST(matAdapter, InitializeRecursiveReachesChildAdapters) {
    matTransform t;
    matAdapterTestParent parent;
    matTransformAdapter child;
    parent.child = &child;
    // Mode 2 also reaches the child, which has no target of its own: initialisation does not
    // depend on being bound.
    parent.SetTarget(&t, 2, true);
    EXPECT_TRUE(parent.IsInitialized());
    EXPECT_TRUE(child.IsInitialized());

    // A non-adapter object is left alone; an empty property is skipped.
    proObject plain;
    // The child field is a proObject pointer, wider than the adapter type named in the property,
    // so the walk can meet an object that is no adapter.
    matAdapterTestParent other;
    other.child = &plain;
    other.InitializeAll();
    EXPECT_TRUE(other.IsInitialized());
    matAdapterTestParent empty;
    empty.InitializeRecursive();
    EXPECT_TRUE(empty.IsInitialized());
    // Mode 1 initialises only the adapter itself.
    matAdapterTestParent shallow;
    matTransformAdapter untouched;
    shallow.child = &untouched;
    // The same setup as with mode 2 above, but the child must stay uninitialised.
    shallow.SetTarget(&t, 1, true);
    EXPECT_FALSE(untouched.IsInitialized());
}

}  // namespace
