/*
 * Tests reference-counted objects with the handles that hold them, and singleton bases that track
 * their instance. The counted test object writes its hook calls and its destruction to a shared
 * event list, so a test can compare the exact order of first reference, last release and deletion.
 * The singleton tests watch the instance pointer as objects are created, replaced, destroyed or
 * fail to construct.
 */
#include "ostrel2/util/corRefHandle.h"
#include "ostrel2/util/utlRefCount.h"
#include "ostrel2/util/utlSingleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Shared by the tests; the RefCount fixture empties it before each one, so the expected lists
// start from nothing.
std::vector<std::string> g_events;

// Records its hooks; deletes itself on the last release unless told to stay.
class Counted : public utlRefCount {
public:
    explicit Counted(std::string name, bool selfDelete = true) : m_name(std::move(name)), m_selfDelete(selfDelete) {}
    ~Counted() override { g_events.push_back("delete " + m_name); }
    void OnFirstReference() override { g_events.push_back("first " + m_name); }
    void OnLastRelease() override
    {
        // The event is logged before the deletion because the name is a member and is gone
        // afterwards.
        g_events.push_back("last " + m_name);
        if (m_selfDelete)
            delete this;
    }
    std::string m_name;
    // Must be false for objects on the stack, which the language destroys itself; deleting them
    // here would be an error.
    bool m_selfDelete;
};

struct Other;
std::vector<int> g_countsSeenAtRelease;

} // namespace

class RefCount : public ::testing::Test {
protected:
    void SetUp() override { g_events.clear(); }
};

TEST_F(RefCount, HandleThatNeverTookTheObjectLeavesItAlone)
{
    Counted obj("a", false);
    {
        utlRefHandle<Counted> empty;
        EXPECT_EQ(empty.Get(), nullptr);
    }
    EXPECT_EQ(obj.GetRefCount(), 0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(RefCount, AssigningTheHeldObjectKeepsItAlive)
{
    auto* obj = new Counted("a");
    utlRefHandle<Counted> h(obj);
    EXPECT_EQ(obj->GetRefCount(), 1);
    // Assigning the object already held must not pass through a count of zero. Releasing first
    // would reach it, and the object would delete itself while the handle still pointed at it.
    h = obj;
    h.Set(obj);
    EXPECT_EQ(obj->GetRefCount(), 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"first a"}));
    h = nullptr;
    EXPECT_EQ(g_events, (std::vector<std::string>{"first a", "last a", "delete a"}));
    EXPECT_EQ(h.Get(), nullptr);
}

TEST_F(RefCount, ReassignmentTakesTheNewBeforeReleasingTheOld)
{
    auto* a = new Counted("a");
    Counted b("b", false);
    utlRefHandle<Counted> h(a);
    h = &b;
    // "first b" comes before "last a", which shows that the new object is acquired before the old
    // one is let go.
    EXPECT_EQ(g_events, (std::vector<std::string>{"first a", "first b", "last a", "delete a"}));
    EXPECT_EQ(b.GetRefCount(), 1);
    EXPECT_EQ(h.Get(), &b);
    EXPECT_EQ(h->m_name, "b");
    EXPECT_EQ((*h).m_name, "b");
    h = nullptr;
}

TEST_F(RefCount, TwoHandlesReleaseOnce)
{
    auto* obj = new Counted("a");
    // This handle lives on the heap so that it can be destroyed before the copy made from it.
    auto* first = new corRefHandle<Counted>(obj);
    {
        corRefHandle<Counted> second(*first);
        EXPECT_EQ(obj->GetRefCount(), 2);
        delete first;
        EXPECT_EQ(obj->GetRefCount(), 1);
        // The only event so far is "first a": a second handle is no new first reference, and the
        // count going from 2 to 1 is no last release.
        EXPECT_EQ(g_events.size(), 1u);
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{"first a", "last a", "delete a"}));
}

TEST_F(RefCount, ObjectKeptAtZeroCanBeTakenAgain)
{
    Counted obj("k", false);
    {
        utlRefHandle<Counted> h(&obj);
    }
    EXPECT_EQ(obj.GetRefCount(), 0);
    {
        utlRefHandle<Counted> h(&obj);
        utlRefHandle<Counted> copy;
        copy = h;
        EXPECT_EQ(obj.GetRefCount(), 2);
    }
    // Each time the count leaves zero it is a first reference again. The copied handle adds no
    // events, since it only moves the count between 1 and 2.
    EXPECT_EQ(g_events, (std::vector<std::string>{"first k", "last k", "first k", "last k"}));

}

// Release lets go at once and empties the handle: neither a second Release
// nor the destructor releases again.
TEST_F(RefCount, ReleasedHandleNeverReleasesTwice)
{
    Counted obj("r", false);
    Counted other("o", false);
    other.Acquire(); // held elsewhere, so a stray release would show
    {
        utlRefHandle<Counted> h(&obj);
        corRefHandle<Counted> second(&other);
        h.Release();
        EXPECT_EQ(obj.GetRefCount(), 0);
        EXPECT_EQ(h.Get(), nullptr);
        EXPECT_FALSE(h.IsValid());
        h.Release();
        second.Release();
        second.Release();
        // The count of other went from 1 to 2 when the handle took it and back to 1 at the first
        // Release. A second effective release would have brought it to 0.
        EXPECT_EQ(other.GetRefCount(), 1);
    }
    EXPECT_EQ(obj.GetRefCount(), 0);
    EXPECT_EQ(other.GetRefCount(), 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"first o", "first r", "last r"}));
    // Gives back the reference taken by hand above. It follows the event check, so its own "last
    // o" is not part of the expected list.
    other.Release();
}

namespace
{
class Manager : public corSingleton<Manager> {
public:
    virtual ~Manager() = default;
    int id = 0;
};

// A second base before the singleton base: the instance pointer must still
// point at the whole object.
struct Padding {
    virtual ~Padding() = default;
    long pad[3] = {};
};
class Offset : public Padding, public utlSingleton<Offset> {
public:
    int value = 42;
};

// The singleton base is complete when this constructor throws, so the language runs the base
// destructor, though not the one of Failing. That is the step that can clear the instance pointer.
struct Failing : public utlSingleton<Failing> {
    Failing() { throw 1; }
};

class ClientManager : public Morvane::Singleton<ClientManager> {
public:
    int value = 7;
};
} // namespace

TEST(Singleton, InstancePointerFollowsConstructionAndDestruction)
{
    EXPECT_EQ(Manager::GetInstance(), nullptr);
    auto* first = new Manager;
    first->id = 1;
    EXPECT_EQ(Manager::GetInstance(), first);
    auto* second = new Manager;
    EXPECT_EQ(Manager::GetInstance(), second); // the newer replaces it
    delete first;
    EXPECT_EQ(Manager::GetInstance(), nullptr); // destroying either clears it
    // The pointer is already null here although this object was still alive, so destroying it must
    // cope with that and leave it null.
    delete second;
    EXPECT_EQ(Manager::GetInstance(), nullptr);

    {
        Offset o;
        ASSERT_EQ(Offset::GetInstance(), &o);
        EXPECT_EQ(Offset::GetInstance()->value, 42);
    }
    EXPECT_EQ(Offset::GetInstance(), nullptr);

    // Nothing is left to destroy after the throw, yet the pointer must not go on naming the failed
    // object.
    EXPECT_THROW(Failing f, int);
    EXPECT_EQ(Failing::GetInstance(), nullptr);

    EXPECT_EQ(ClientManager::GetSingletonPtr(), nullptr);
    {
        ClientManager m;
        EXPECT_EQ(&ClientManager::GetSingleton(), &m);
        EXPECT_EQ(ClientManager::GetSingleton().value, 7);
    }
    EXPECT_EQ(ClientManager::GetSingletonPtr(), nullptr);
}
