// Self-test unit "utlStringTable": interning, look-up, texts and clearing.
#include "ostrel2/unittest/tstUnit.h"
#include "ostrel2/util/utlStringTable.h"

#include <cstring>

#define TST_FILE ".\\util\\utlStringTable"

class utlStringTableTests : public tstUnit {
public:
    // This table belongs to the unit and is separate from the one holding unit names, so the cases
    // can't disturb registration.
    utlStringTableTests() : m_table(false) {}
    ~utlStringTableTests() override {}

    void Register() override
    {
        SetName("utlStringTable");
        AddCase(&utlStringTableTests::TestAddString, "utlStringTable::AddString()");
        AddCase(&utlStringTableTests::TestGetId, "utlStringTable::GetId()");
        AddCase(&utlStringTableTests::TestGetString, "utlStringTable::GetString()");
        AddCase(&utlStringTableTests::TestClear, "utlStringTable::Clear()");
    }

    void CreateFixture() override
    {
        // The look-up cases compare against these ids. Interning the same texts again yields the
        // same ids, so building the fixture a second time on a filled table does no harm.
        m_id0 = m_table.AddString("test0");
        m_id1 = m_table.AddString("test1");
        m_id2 = m_table.AddString("test2");
        m_id3 = m_table.AddString("test3");
        m_id4 = m_table.AddString("test4");
    }

    virtual void Cleanup() { m_table.Clear(); }

    void TestAddString()
    {
        // A local table starts empty, so the ids checked here owe nothing to the fixture's
        // strings.
        utlStringTable table(false);
        utlStringId id0 = table.AddString("test0");
        TST_CHECK(id0.IsValid());
        utlStringId id1 = table.AddString("test1");
        TST_CHECK(id1.IsValid());
        TST_CHECK(id0 != id1);
        // Adding a text again must return its first id, and the next addition shows that letter
        // case makes no difference: "TEST1" gets the id of "test1".
        utlStringId id2 = table.AddString("test0");
        TST_CHECK(id2 == id0);
        utlStringId id3 = table.AddString("TEST1");
        TST_CHECK(id3 == id1);
        // Empty text and a null pointer are both accepted and share the one "no string" id.
        utlStringId id4 = table.AddString("");
        TST_CHECK(id4 == utlStringId::ID_NONE);
        utlStringId id5 = table.AddString(NULL);
        TST_CHECK(id5 == utlStringId::ID_NONE);
    }

    void TestGetId()
    {
        TST_CHECK(m_table.GetId("test0") == m_id0);
        TST_CHECK(m_table.GetId("test1") == m_id1);
        TST_CHECK(m_table.GetId("test2") == m_id2);
        TST_CHECK(m_table.GetId("tEsT0") == m_id0);
        // "TEST10" begins with the stored "test1" when case is ignored, so this fails if look-up
        // matches only a prefix.
        TST_CHECK(m_table.GetId("TEST10") == utlStringId::ID_NONE);
        TST_CHECK(m_table.GetId("") == utlStringId::ID_NONE);
        TST_CHECK(m_table.GetId(NULL) == utlStringId::ID_NONE);
    }

    void TestGetString()
    {
        // strcmp compares the characters, since the returned pointer need not equal the literal's
        // address.
        TST_CHECK(strcmp(m_table.GetString(m_id0), "test0") == 0);
        TST_CHECK(strcmp(m_table.GetString(m_id1), "test1") == 0);
        TST_CHECK(strcmp(m_table.GetString(m_id2), "test2") == 0);
    }

    void TestClear()
    {
        // Clearing a local table leaves the fixture's ids valid for the other cases, whatever
        // order they run in.
        utlStringTable table(false);
        table.AddString("test0");
        table.AddString("test1");
        table.AddString("test0");
        table.Clear();
        utlStringId id0 = table.GetId("test0");
        TST_CHECK(id0 == utlStringId::ID_NONE);
    }

    utlStringTable m_table;
    // The ids start as ID_NONE, so the positive look-ups can't pass by chance before the fixture
    // has filled them.
    utlStringId m_id0 = utlStringId::ID_NONE;
    utlStringId m_id1 = utlStringId::ID_NONE;
    utlStringId m_id2 = utlStringId::ID_NONE;
    utlStringId m_id3 = utlStringId::ID_NONE;
    utlStringId m_id4 = utlStringId::ID_NONE;
};

static utlStringTableTests s_utlStringTableTests;
tstUnit* utlStringTableTestsInstance = &s_utlStringTableTests;
