/*
 * Registers the reflected classes of the property tests and runs the registry's initialisation
 * once before them. The registrations are made while static objects are set up, and so is the one
 * that hands the environment to GoogleTest. GoogleTest then calls SetUp ahead of the first test,
 * and the reports caught there are copied to a global that tests read through InitializeReports().
 */
#include "fixtures.h"

#include <gtest/gtest.h>

// Shared by all tests and not reset here, so a test compares with a value read at its start.
int proTestTracked::destroyed = 0;

PRO_IMPLEMENT_CLASS(proTestA, "proObject", proCreate<proTestA>)
PRO_PROPERTY(proTestA, x, proPropertyIntNative, x, "NULL")
PRO_PROPERTY(proTestA, y, proPropertyIntNative, y, "NULL")
PRO_IMPLEMENT_CLASS(proTestB, "proTestA", proCreate<proTestB>)
PRO_PROPERTY(proTestB, z, proPropertyFloatNative, z, "NULL")
PRO_IMPLEMENT_CLASS(proTestBShadow, "proTestA", proCreate<proTestBShadow>)
PRO_PROPERTY(proTestBShadow, x, proPropertyIntNative, ownX, "NULL")
PRO_IMPLEMENT_CLASS(proTestC, "proTestB", proCreate<proTestC>)

PRO_IMPLEMENT_CLASS(proTestAll, "proObject", proCreate<proTestAll>)
PRO_PROPERTY(proTestAll, Number, proPropertyIntNative, number, "Display|Count=%d|Min|0|Max|10")
PRO_PROPERTY(proTestAll, Size, proPropertyUintNative, size, "NULL")
PRO_PROPERTY(proTestAll, Ratio, proPropertyFloatNative, ratio, "Default|0.25")
PRO_PROPERTY(proTestAll, Name, proPropertyStringNative, name, "DisplayInline|[%10s]")
PRO_PROPERTY(proTestAll, Flag, proPropertyBoolNative, flag, "Readonly|true")
PRO_PROPERTY_ENUM(proTestAll, Level, level, "\"Low,0,Medium,1,High (Use conservatively),2\"", "NULL")
PRO_PROPERTY_OBJECT(proTestAll, Object, object, proObject, "NULL")
PRO_PROPERTY(proTestAll, Hidden, proPropertyIntNative, hidden, "Transient|TRUE")

PRO_IMPLEMENT_CLASS(proTestTracked, "proObject", proCreate<proTestTracked>)
PRO_PROPERTY(proTestTracked, Value, proPropertyIntNative, value, "NULL")

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proTestBox<int>, "proTestBox<int>", "proObject", proCreate<proTestBox<int>>)

// Queued before initialisation: a parent that does not exist, and attributes.
class proTestOrphan : public proObject {
    PRO_DECLARE_CLASS()
};
PRO_IMPLEMENT_CLASS(proTestOrphan, "NoSuchClass", proCreate<proTestOrphan>)
static const bool g_attributesQueued =
    (proClassRegistry::RegisterClassAttributes("proTestA", "DocInvalidate=true"), true);

namespace
{

std::vector<CapturedReport> g_initializeReports;

// Runs the registry's one initialisation before any test, recording what it
// reports; every test then sees linked parents and applied annotations.
class RegistryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // Must exist before Initialize runs, or the reports would miss it; they are copied out
        // before it is destroyed.
        ReportCapture capture;
        proClassRegistry::Initialize();
        g_initializeReports = capture.reports;
    }
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new RegistryEnvironment);

} // namespace

const std::vector<CapturedReport>& InitializeReports()
{
    // Empty until SetUp has run, so static initialisers must not rely on it.
    return g_initializeReports;
}
