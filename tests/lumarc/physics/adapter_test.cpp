// Skeletons, bones and connection points seen through the property system.
#include "lumarc/physics/phyCPDefinitionAdapter.h"
#include "lumarc/physics/phySkeletonAdapter.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proStringUtils.h"
#include "physics_test_support.h"

#include <cstdio>
#include <memory>

namespace {

// Adapters find their classes and properties in the registry, so it has to be filled before a test
// builds one. googletest runs SetUp ahead of the tests, and the check avoids a second Initialize
// when something else in the program has done it.
class RegistryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (!proClassRegistry::IsInitialized())
            proClassRegistry::Initialize();
    }
};
// The variable exists for its initialiser, which registers the environment before main runs.
// googletest takes ownership of the object, so it must not be deleted here.
testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new RegistryEnvironment);

// Keeps the names of value changes in the order they arrive and drops other events. A null name
// becomes an empty string, because std::string cannot be built from a null pointer.
class Events : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        if (event == proEventValueChanged)
            names.push_back(name ? name : "");
    }
    std::vector<std::string> names;
};

// Returns null when the owner has no property of that name. The owner itself must not be null, so
// in a nested call the inner name has to exist.
proObject* Child(proObject* owner, const char* name)
{
    proProperty* property = owner->FindProperty(name);
    return property ? proGetValueAsObject(property, owner) : nullptr;
}

// The names of an object's children, in property order.
std::vector<std::string> ChildNames(proObject* owner)
{
    // Children are properties of object type that hold an object. Plain values such as NumBones
    // are passed over, which keeps the lists in the tests free of declared properties.
    std::vector<std::string> names;
    for (int i = 0; i < owner->GetPropertyCount(); ++i) {
        proProperty* property = owner->GetPropertyAt(i);
        if (property && property->GetDataType() == DT_object && proGetValueAsObject(property, owner))
            names.push_back(property->GetName());
    }
    return names;
}

// Bones given by name (empty: unnamed) and parent, links rebuilt.
void Build(phySkeleton& s, std::initializer_list<std::pair<const char*, int>> bones)
{
    // The count is set first, since the bones must exist before they are named. Parents are
    // indices into the same list: {"Spine", 0} hangs bone 1 under bone 0, and -1 makes a root.
    s.SetNumBones(int(bones.size()));
    int i = 0;
    for (const auto& [name, parent] : bones) {
        s.GetBone(i).SetName(name);
        s.GetBone(i++).m_parent = parent;
    }
    // Child counts and sibling links follow from the parents written above, so this has to come
    // after the loop.
    s.RebuildLinks();
}

// The text the property system gives for an identity quaternion: x, y, z, then w, with seven
// decimals.
const char* const kIdentity = "0.0000000, 0.0000000, 0.0000000, 1.0000000";

// Formats the field directly, without the property system, so a fault in the properties' own
// conversion cannot hide. The style differs on purpose from the properties' seven decimals: (1, 2,
// 3) becomes "1 2 3".
std::string Text(const matVector3& v)
{
    char buffer[96];
    snprintf(buffer, sizeof buffer, "%g %g %g", v.x, v.y, v.z);
    return buffer;
}

}  // namespace

TEST(SkeletonAdapter, TreeFollowsTheBonesWithDefaultAndNumberedNames)
{
    phySkeleton s;
    // A chain of three bones. The last has no name, and its adapter is expected under "Bone2",
    // after its index.
    Build(s, {{"Root", -1}, {"Spine", 0}, {"", 1}});
    auto* sphere = new phyBVSphere;
    sphere->Set({0, 0, 0}, 1.0f);
    // Bone 1 alone gets a volume, so exactly one adapter in the tree should be of the bounding
    // volume class.
    s.GetBone(1).SetBoundingVolume(sphere);

    phySkeletonAdapter adapter;
    // Has to exist before SetTarget, which builds the tree at once and sends the message checked
    // below.
    PhysicsReports reports;
    adapter.SetTarget(&s, 2, true);
    EXPECT_TRUE(adapter.IsInitialized());
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"Initializing phySkeletonAdapter"}));
    EXPECT_EQ(reports.levels, (std::vector<int>{corLevelInfo}));

    EXPECT_EQ(ChildNames(&adapter), (std::vector<std::string>{"Root"}));
    proObject* root = Child(&adapter, "Root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Spine"}));
    proObject* spine = Child(root, "Spine");
    ASSERT_NE(spine, nullptr);
    EXPECT_EQ(ChildNames(spine), (std::vector<std::string>{"Bone2"}));
    proObject* unnamed = Child(spine, "Bone2");
    ASSERT_NE(unnamed, nullptr);

    struct Case {
        proObject* object;
        int bone;
        bool volumeClass;
        const char* kind;
    } cases[] = {{root, 0, false, "Null"}, {spine, 1, true, "BVSPHERE"}, {unnamed, 2, false, "Null"}};
    // phyBoundingVolumeAdapter derives from phyBoneAdapter, so the cast below succeeds for both
    // kinds; the registered class is what tells a bone with a volume from one without.
    proClass* volumeClass = proClassRegistry::FindClass("phyBoundingVolumeAdapter");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bone);
        auto* bone = dynamic_cast<phyBoneAdapter*>(c.object);
        ASSERT_NE(bone, nullptr);
        EXPECT_EQ(bone->GetTarget(), &s.GetBone(c.bone));
        EXPECT_EQ(bone->GetSkeletonAdapter(), &adapter);
        EXPECT_EQ(bone->GetClass()->Instanceof(volumeClass), c.volumeClass);
        EXPECT_EQ(proObject::GetValue("BoundingVolume", bone), c.kind);
        // The search starts at the skeleton adapter and reaches bones at any of the three depths,
        // returning the same object that the walk by names found.
        EXPECT_EQ(phySkeletonAdapter::FindBoneAdapter(&adapter, c.bone), bone);
    }
    EXPECT_EQ(phySkeletonAdapter::FindBoneAdapter(&adapter, 99), nullptr);

    // Built once: a second build adds nothing.
    const int count = adapter.GetPropertyCount();
    adapter.InitializeRecursive();
    adapter.SetTarget(&s, 1, true);
    EXPECT_EQ(adapter.GetPropertyCount(), count);
    EXPECT_EQ(reports.messages.size(), 1u);
}

TEST(SkeletonAdapter, RepeatedNamesAreNumbered)
{
    struct Case {
        const char* name;
        std::initializer_list<std::pair<const char*, int>> bones;
        // The numbers in brackets depend on how many properties the parent's class declares, so
        // adding a property to an adapter changes the expected names here.
        const char* parent;  // whose children are listed; "" the skeleton adapter
        std::vector<std::string> children;
    } cases[] = {
        // The skeleton adapter's property count then: its two properties and
        // the first Hip.
        {"two root hips", {{"Hip", -1}, {"Hip", -1}}, "", {"Hip", "Hip(3)"}},
        // Alike siblings under a bone are both kept, the second numbered by
        // its parent's property count (twelve properties and one child).
        {"two fingers", {{"Hand", -1}, {"Finger", 0}, {"Finger", 0}}, "Hand", {"Finger", "Finger(13)"}},
        // Equal names under different parents stay as they are.
        {"two tips", {{"TipOwnerA", -1}, {"Tip", 0}, {"TipOwnerB", -1}, {"Tip", 2}}, "TipOwnerB", {"Tip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phySkeleton s;
        Build(s, c.bones);
        // Made anew for each row, since an adapter that has built its tree does not build it again
        // for a later target.
        phySkeletonAdapter adapter;
        adapter.SetTarget(&s, 1, true);
        proObject* parent = *c.parent ? Child(&adapter, c.parent) : &adapter;
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(ChildNames(parent), c.children);
    }
}

TEST(SkeletonAdapter, StoredAndNotifiedProperties)
{
    phySkeleton s;
    Build(s, {{"Root", -1}, {"Arm", 0}});
    // Brings the transforms up to date before the adapter is attached, because the test ends by
    // expecting no dirty flags.
    s.UpdateBoneTransforms();
    s.SetBoundingRadius(1.5f);
    // A reference into the skeleton's bones, used by the lambdas in the table. It stays usable
    // because writing 10 to NumBones leaves the two bones as they are.
    phyBone& arm = s.GetBone(1);
    arm.m_position.Set(1, 2, 3);
    arm.m_scale.Set(1, 1, 2);
    // The default position differs from the current one, so a property that read the wrong field
    // of the two would show the wrong text.
    arm.m_shared->m_defaultPosition.Set(0, 4, 0);
    arm.m_radius = 0.5f;
    phySkeletonAdapter skeleton;
    skeleton.SetTarget(&s, 2, true);
    proObject* bone = Child(Child(&skeleton, "Root"), "Arm");
    ASSERT_NE(bone, nullptr);

    // The rows run in order on one skeleton and build on each other: the NumChildren row stores 6
    // in m_childCount, and the animation state rows after it read that 6. Moving or removing a row
    // can change what later ones should read.
    struct Case {
        proObject* object;
        const char* property;
        const char* read;    // before the write
        const char* write;
        // A function rather than a value, because the field must be looked at after the write and
        // not when the table is built.
        std::function<std::string()> field;
        // Where this still shows the old value, the write is ignored: 10 sent to NumBones leaves
        // 2. Where it is stored, it shows the new one, as with 2.25 for the bone's BoundingRadius.
        const char* after;   // the field after the write
    } cases[] = {
        {&skeleton, "NumBones", "2", "10", [&] { return std::to_string(s.GetNumBones()); }, "2"},
        {&skeleton, "BoundingRadius", "1.5000000", "4.5", [&] { return std::to_string(s.GetBoundingRadius()); }, "4.500000"},
        {bone, "LocalPosition", "1.0000000, 2.0000000, 3.0000000", "7, 7, 7", [&] { return Text(arm.m_position); }, "1 2 3"},
        {bone, "DefaultLocalPosition", "0.0000000, 4.0000000, 0.0000000", "7, 7, 7", [&] { return Text(arm.m_shared->m_defaultPosition); },
         "0 4 0"},
        {bone, "LocalScaleVector", "1.0000000, 1.0000000, 2.0000000", "7, 7, 7", [&] { return Text(arm.m_scale); }, "1 1 2"},
        {bone, "LocalOrientation", kIdentity, "0, 1, 0, 0", [&] { return std::to_string(arm.m_orientation.w); },
         "1.000000"},
        {bone, "BoundingRadius", "0.5000000", "2.25", [&] { return std::to_string(arm.m_radius); }, "2.250000"},
        {bone, "Index", "1", "7", [&] { return std::to_string(arm.m_index); }, "7"},
        {bone, "ParentIndex", "0", "4", [&] { return std::to_string(arm.m_parent); }, "4"},
        {bone, "NextSiblingIndex", "-1", "3", [&] { return std::to_string(arm.m_nextSibling); }, "3"},
        {bone, "NumChildren", "0", "6", [&] { return std::to_string(arm.m_childCount); }, "6"},
        // Both animation states read the child count (6 by now).
        {bone, "AnimState", "6", "9", [&] { return std::to_string(arm.m_childCount); }, "6"},
        {bone, "DefaultAnimState", "6", "5", [&] { return std::to_string(arm.m_index); }, "5"},
        {bone, "BoundingVolume", "Null", "BVBOX", [&] { return std::string(phyBoundingVolumeKindName(arm)); }, "Null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(proObject::GetValue(c.property, c.object), c.read);
        Events events;
        // Observed just around the write, so the list holds what that write caused. The observer
        // lives on the stack and must be removed before the loop body ends, or the object would
        // keep a dangling pointer.
        c.object->AddObserver(&events, 0);
        proObject::SetValue(c.write, c.property, c.object);
        c.object->RemoveObserver(&events, 0);
        EXPECT_EQ(c.field(), c.after);
        // One event per write, also for the properties that ignore the value: an observer cannot
        // conclude from the event that something changed.
        EXPECT_EQ(events.names, (std::vector<std::string>{c.property}));
    }
    // Stores touch nothing else: no links rebuilt, no dirty bits.
    EXPECT_EQ(s.GetDirtyFlags(), 0u);
    // Bone 1's parent index is 4 by now, yet the root still counts one child, because storing an
    // index does not relink the skeleton.
    EXPECT_EQ(s.GetBone(0).m_childCount, 1);

    // An adapter without a bone reads defaults and ignores writes.
    phyBoneAdapter empty;
    EXPECT_EQ(proObject::GetValue("BoundingVolume", &empty), "Null");
    EXPECT_EQ(proObject::GetValue("LocalOrientation", &empty), kIdentity);
    proObject::SetValue("3", "Index", &empty);
}

TEST(ConnectionPointAdapter, ReadsLiveAndNeverWrites)
{
    phyCPDefinitionGroup group;
    group.Create();
    // The ids are deliberately out of order, so the checks below can tell list order from id
    // order.
    for (int id : {2, 8, 5}) {
        phyCPDefinition point(new phyCPDefinitionImpl);
        point->m_id = id;
        group->m_points.push_back(point);
    }
    // A reference to an element of the vector; it holds as long as no point is added to or removed
    // from the group.
    phyCPDefinition& first = group->m_points.front();
    first->m_boneIndex = 3;
    first->m_position.Set(0.5f, 1, 2);

    // Giving the group to the constructor is enough to build the children; no SetTarget call
    // follows.
    phyCPDefinitionGroupAdapter adapter(&group);
    EXPECT_TRUE(adapter.IsInitialized());
    // No naming hook: three children named by running numbers, in list order.
    const std::vector<std::string> names = ChildNames(&adapter);
    ASSERT_EQ(names.size(), 3u);
    int number = -1;
    // The start of the numbering is read from the first child instead of assumed. If that is
    // Child_n, the other two must be n + 1 and n + 2.
    ASSERT_EQ(sscanf(names[0].c_str(), "Child_%d", &number), 1);
    const int ids[] = {2, 8, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(names[size_t(i)], "Child_" + std::to_string(number + i));
        auto* point = dynamic_cast<phyCPDefinitionAdapter*>(Child(&adapter, names[size_t(i)].c_str()));
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->GetParentAdapter(), &adapter);
        EXPECT_TRUE(point->IsInitialized());
        EXPECT_EQ(proObject::GetValue("Id", point), std::to_string(ids[i]));
    }
    // A repeated build must not add the three children a second time.
    adapter.InitializeRecursive();
    EXPECT_EQ(ChildNames(&adapter).size(), 3u);

    proObject* point = Child(&adapter, names[0].c_str());
    struct Case {
        proObject* object;
        const char* property;
        const char* read;
        // Each value written differs from the one read, so a write that got through would show in
        // the read that follows.
        const char* write;
    } cases[] = {
        {point, "Id", "2", "5"},
        {point, "ParentBoneIndex", "3", "0"},
        {point, "Origin", kIdentity, "1, 0, 0, 0"},
        {point, "Position", "0.5000000, 1.0000000, 2.0000000", "9, 9, 9"},
        {&adapter, "NumCPs", "3", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        Events events;
        c.object->AddObserver(&events, 0);
        proObject::SetValue(c.write, c.property, c.object);
        c.object->RemoveObserver(&events, 0);
        // The event is sent although the value is not stored, as with the ignored writes on bones.
        EXPECT_EQ(events.names, (std::vector<std::string>{c.property}));
        EXPECT_EQ(proObject::GetValue(c.property, c.object), c.read);
    }
    // Looks at the record itself, past the property system, to confirm that writing 5 to Id left
    // the 2.
    EXPECT_EQ(first->m_id, 2);
    // A later change in the engine record shows in the next read.
    first->m_id = 12;
    EXPECT_EQ(proObject::GetValue("Id", point), "12");

    // "NumCPs" is 0 for a handle without a group and for an empty group.
    phyCPDefinitionGroup none;
    phyCPDefinitionGroupAdapter unbound(&none);
    EXPECT_EQ(proObject::GetValue("NumCPs", &unbound), "0");
    EXPECT_TRUE(ChildNames(&unbound).empty());
    phyCPDefinitionGroup emptyGroup;
    emptyGroup.Create();
    phyCPDefinitionGroupAdapter empty(&emptyGroup);
    EXPECT_EQ(proObject::GetValue("NumCPs", &empty), "0");
    // Without a target, the bone index reads as -1, the value for no bone, and the orientation as
    // identity.
    phyCPDefinitionAdapter nothing;
    EXPECT_EQ(proObject::GetValue("ParentBoneIndex", &nothing), "-1");
    EXPECT_EQ(proObject::GetValue("Origin", &nothing), kIdentity);
}

TEST(ConnectionPointAdapter, NamingHookOrdersTheChildrenByteWise)
{
    phyCPDefinitionGroup group;
    group.Create();
    // The index in this list becomes the point's id, so the two points named "a" can be told apart
    // as 1 and 3.
    const char* names[] = {"b", "a", "B", "a"};
    for (int i = 0; i < 4; ++i) {
        phyCPDefinition point(new phyCPDefinitionImpl);
        point->m_id = i;
        point->m_attributes = {{"cpName", names[i]}};
        group->m_points.push_back(point);
    }
    // The hook is shared by all the adapters of its class and is used while the group adapter is
    // being constructed. It is therefore set just before and cleared right after, so that later
    // tests get running numbers again. front() needs an attribute to be there, and each point
    // above has one.
    phyCPDefinitionAdapter::SetNamingHook(
        [](const phyCPDefinition& d) { return d.IsValid() ? d->m_attributes.front().second : std::string(); });
    phyCPDefinitionGroupAdapter adapter(&group);
    phyCPDefinitionAdapter::SetNamingHook(nullptr);
    // Upper case sorts first; equal names keep the list's order, the second
    // numbered by the adapter's property count then.
    EXPECT_EQ(ChildNames(&adapter), (std::vector<std::string>{"B", "a", "a(3)", "b"}));
    EXPECT_EQ(proObject::GetValue("Id", Child(&adapter, "a")), "1");
    EXPECT_EQ(proObject::GetValue("Id", Child(&adapter, "a(3)")), "3");
}

TEST(PhysicsAdapters, ClassesAndPropertiesAreRegisteredUnderTheirParents)
{
    // The proAdapter<...> classes are registered as bases that cannot be created by name; the
    // concrete adapters and the property classes can.
    struct Case {
        const char* name;
        const char* parent;
        bool creates;
    } cases[] = {
        {"proAdapter<phySkeleton>", "proAdapterShared", false},
        {"phySkeletonAdapter", "proAdapter<phySkeleton>", true},
        {"proAdapter<phyBone>", "proAdapterShared", false},
        {"phyBoneAdapter", "proAdapter<phyBone>", true},
        {"phyBoundingVolumeAdapter", "phyBoneAdapter", true},
        {"proAdapter<phyCPDefinition>", "proAdapterShared", false},
        {"phyCPDefinitionAdapter", "proAdapter<phyCPDefinition>", true},
        {"proAdapter<phyCPDefinitionGroup>", "proAdapterShared", false},
        {"phyCPDefinitionGroupAdapter", "proAdapter<phyCPDefinitionGroup>", true},
        {"Property_phySkeletonAdapter_NumBonesRef", "proPropertyIntNative", true},
        {"Property_phySkeletonAdapter_BoundingRadiusRef", "proPropertyFloatNative", true},
        {"Property_phyBoneAdapter_LocalPositionRef", "matPropertyVector3Native", true},
        {"Property_phyBoneAdapter_LocalOrientationRef", "matPropertyQuaternionNative", true},
        {"Property_phyBoneAdapter_DefaultAnimStateRef", "proPropertyIntNative", true},
        {"Property_phyBoneAdapter_BoundingVolumeRef", "proPropertyStringNative", true},
        {"Property_phyCPDefinitionAdapter_IdRef", "proPropertyIntNative", true},
        {"Property_phyCPDefinitionAdapter_ParentBoneIndexRef", "proPropertyIntNative", true},
        {"Property_phyCPDefinitionAdapter_OriginRef", "matPropertyQuaternionNative", true},
        {"Property_phyCPDefinitionAdapter_PositionRef", "matPropertyVector3Native", true},
        {"Property_phyCPDefinitionGroupAdapter_NumCPsRef", "proPropertyIntNative", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proClass* cls = proClassRegistry::FindClass(c.name);
        ASSERT_NE(cls, nullptr);
        ASSERT_NE(cls->GetParent(), nullptr);
        EXPECT_EQ(cls->GetParent()->GetName(), c.parent);
        // CreateInstance hands over a new object, or null for a class that cannot be created, so
        // the pointer doubles as the check for the creates column.
        std::unique_ptr<proObject> made(proClassRegistry::CreateInstance(c.name));
        EXPECT_EQ(made != nullptr, c.creates);
        // The class comparison is limited to adapters; names that begin with "Property_" are left
        // out of it.
        if (made && std::string(c.name).find("Property_") != 0) {
            EXPECT_EQ(made->GetClass(), cls);
        }
    }

    // Declared properties in registration order.
    struct Order {
        const char* owner;
        std::vector<std::string> names;
    } orders[] = {
        {"phySkeletonAdapter", {"NumBones", "BoundingRadius"}},
        {"phyBoneAdapter",
         {"LocalPosition", "DefaultLocalPosition", "LocalScaleVector", "LocalOrientation", "BoundingRadius", "Index",
          "ParentIndex", "NextSiblingIndex", "NumChildren", "AnimState", "DefaultAnimState", "BoundingVolume"}},
        {"phyBoundingVolumeAdapter",
         {"LocalPosition", "DefaultLocalPosition", "LocalScaleVector", "LocalOrientation", "BoundingRadius", "Index",
          "ParentIndex", "NextSiblingIndex", "NumChildren", "AnimState", "DefaultAnimState", "BoundingVolume"}},
        {"phyCPDefinitionAdapter", {"Id", "ParentBoneIndex", "Origin", "Position"}},
        {"phyCPDefinitionGroupAdapter", {"NumCPs"}},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(o.owner);
        proClass* cls = proClassRegistry::FindClass(o.owner);
        ASSERT_NE(cls, nullptr);
        std::vector<std::string> names;
        // This is the class's list, which holds declared properties; the count on an adapter
        // object also includes the children added to it.
        for (int i = 0; i < cls->GetPropertyCount(); ++i)
            names.push_back(cls->GetPropertyAt(i)->GetName());
        EXPECT_EQ(names, o.names);
    }
}
