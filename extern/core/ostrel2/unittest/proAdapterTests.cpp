// The adapter fixture (a plain record behind a reflected adapter) and the
// self-test unit "proAdapterTests": reading through the adapter, shared and
// owned targets, initialisation with its child, and cloning.
#include "ostrel2/properties/proAdapter.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/unittest/tstUnit.h"

#include <string>
#include <vector>

// Exercises an adapter that exposes a plain record, itself no proObject, through reflected
// properties. SetTarget connects the two and sets off Initialize; its last argument decides who
// frees the record, false handing it to the adapter and true leaving it with the caller. The
// basic-type case reads the pair held in the unit's two pointers, while the other cases build and
// free their own objects. Register has to run first, since it adds the cases and starts the class
// registry.
#define TST_FILE ".\\properties\\proAdapter"

namespace {
const int defaultInt = 7711;
const std::string defaultString("default");
const std::string newName("foobar");
}  // namespace

class proNonObject {
public:
    proNonObject(int value, const std::string& text) : m_int(value), m_string(text) {}
    int GetInt() const { return m_int; }

    int m_int;
    std::string m_string;
};

class proNonObjectAdapter : public proAdapter<proNonObject> {
    PRO_DECLARE_CLASS()

    // Once only: the adapter gains one owned child named "Child".
    void Initialize() override
    {
        // The flag goes up before the child is added, so a later call, even one made from within
        // AddChild, adds nothing.
        if (m_initialized)
            return;
        m_initialized = true;
        AddChild(new proObject, "Child", false);
    }

    // Without a target the getters give 0 and an empty text and the setters do nothing, so an
    // adapter with no record, such as a fresh clone, can still be read.
    int GetInt() const { return m_target ? m_target->m_int : 0; }
    void SetInt(int value)
    {
        if (m_target)
            m_target->m_int = value;
    }
    std::string GetString() const { return m_target ? m_target->m_string : std::string(); }
    void SetString(const std::string& text)
    {
        if (m_target)
            m_target->m_string = text;
    }
};

// The template base is registered under the same text that the next line names as its parent; the
// two strings must stay equal for the classes to be linked.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<proNonObject>, "proAdapter<proNonObject>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(proNonObjectAdapter, "proAdapter<proNonObject>", proCreate<proNonObjectAdapter>)
PRO_PROPERTY_ACCESSORS(proNonObjectAdapter, Int, proPropertyIntNative, GetInt, SetInt, "NULL")
PRO_PROPERTY_ACCESSORS(proNonObjectAdapter, String, proPropertyStringNative, GetString, SetString, "NULL")

class proAdapterTests : public tstUnit {
public:
    // A virtual call in a destructor runs this class's own version. After an earlier
    // DestroyFixture both pointers are null, so nothing is freed twice.
    ~proAdapterTests() override { DestroyFixture(); }

    void Register() override
    {
        SetName("proAdapterTests");
        proClassRegistry::Initialize();
        AddCase(&proAdapterTests::testBasicTypes, "testBasicTypes");
        AddCase(&proAdapterTests::testRefs, "testRefs");
        AddCase(&proAdapterTests::testInitialization, "testInitialization");
        AddCase(&proAdapterTests::testClone, "testClone");
    }

    void CreateFixture() override
    {
        m_nonObject = new proNonObject(defaultInt, defaultString);
        m_adapter = new proNonObjectAdapter;
        // The target is shared: the unit keeps ownership and deletes the record itself in
        // DestroyFixture.
        m_adapter->SetTarget(m_nonObject, 2, true);
    }

    void DestroyFixture() override
    {
        if (m_nonObject) {
            delete m_nonObject;
            m_nonObject = nullptr;
        }
        if (m_adapter) {
            delete m_adapter;
            m_adapter = nullptr;
        }
    }

    void testBasicTypes()
    {
        TST_CHECK(m_adapter != NULL);
        if (!m_adapter)
            return;
        // An adapter without its target would return 0 here instead of 7711.
        TST_CHECK(m_adapter->GetInt() == defaultInt);
        TST_CHECK(m_adapter->GetString() == defaultString);
    }

    void testRefs()
    {
        proNonObject* nonObject = new proNonObject(defaultInt, defaultString);
        proNonObjectAdapter* adapter1 = new proNonObjectAdapter;
        adapter1->SetTarget(nonObject, 2, false);
        proNonObjectAdapter* adapter2 = new proNonObjectAdapter;
        adapter2->SetTarget(nonObject, 2, true);
        delete adapter2;
        // adapter2 merely shared the record, so deleting it must leave the record readable;
        // adapter1 owns it and frees it on the next line.
        TST_CHECK(nonObject->GetInt() != 0);
        delete adapter1;
    }

    void testInitialization()
    {
        proNonObject* nonObject = new proNonObject(defaultInt, defaultString);
        proNonObjectAdapter* adapter = new proNonObjectAdapter;
        std::vector<proObject*> children;
        TST_CHECK(adapter->IsInitialized() == false);
        adapter->GetChildren(children, false);
        TST_CHECK(children.size() == 0);
        adapter->SetTarget(nonObject, 2, false);
        // Setting the target is what initialises the adapter. The vector is still empty at this
        // point, so the size of 1 below counts the new child alone.
        TST_CHECK(adapter->IsInitialized() == true);
        adapter->GetChildren(children, false);
        TST_CHECK(children.size() == 1);
        delete adapter;
    }

    void testClone()
    {
        proNonObjectAdapter* adapter = new proNonObjectAdapter;
        adapter->SetTarget(new proNonObject(defaultInt, defaultString), 2, false);
        proNonObjectAdapter* adapterClone = dynamic_cast<proNonObjectAdapter*>(adapter->Clone());
        TST_CHECK(adapterClone != NULL);
        // The clone must not take over the target: the original owns the record, and a second
        // owner would delete it again.
        if (adapterClone)
            TST_CHECK(adapterClone->GetTarget() == NULL);
        delete adapter;
        delete adapterClone;
    }

    proNonObject* m_nonObject = nullptr;
    proNonObjectAdapter* m_adapter = nullptr;
};

static proAdapterTests s_proAdapterTests;
tstUnit* proAdapterTestsInstance = &s_proAdapterTests;
