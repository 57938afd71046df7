#include "ostrel2/unittest/tstRunner.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <string>

// Defined only by the program that runs the core library's compiled-in units,
// so their cases are not repeated in every test program.
extern "C" __attribute__((weak)) const bool mvRunCompiledInUnits;

namespace {

class CompiledInCase : public testing::Test {
public:
    CompiledInCase(tstUnit* unit, size_t index) : m_unit(unit), m_index(index) {}

    void TestBody() override
    {
        size_t first = tstRunner::RunCase(*m_unit, m_index);
        const std::vector<tstFailure>& failures = m_unit->GetFailures();
        for (size_t i = first; i < failures.size(); ++i)
            ADD_FAILURE_AT(failures[i].file, failures[i].line) << failures[i].condition;
    }

private:
    tstUnit* m_unit;
    size_t m_index;
};

class CompiledInEnvironment : public testing::Environment {
public:
    void TearDown() override { tstRunner::Finish(); }
};

// gtest filters split on ':' and CTest names dislike punctuation, so a case
// text becomes letters, digits and '_' behind its position in the unit.
std::string TestName(size_t index, const char* text)
{
    std::string name = (index < 9 ? "c0" : "c") + std::to_string(index + 1) + "_";
    for (const char* p = text ? text : ""; *p; ++p) {
        char c = *p;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    return name;
}

void RegisterCompiledInCases()
{
    tstRunner::RegisterAll();
    for (tstUnit* unit : tstRunner::OrderedUnits()) {
        std::string suite = std::string("unit_") + (unit->GetName().IsValid() ? unit->GetName().GetString() : "unnamed");
        const std::vector<tstCase>& cases = unit->GetCases();
        for (size_t i = 0; i < cases.size(); ++i) {
            testing::RegisterTest(suite.c_str(), TestName(i, cases[i].name).c_str(), nullptr, cases[i].name,
                                  __FILE__, __LINE__,
                                  [unit, i]() -> CompiledInCase* { return new CompiledInCase(unit, i); });
        }
    }
    testing::AddGlobalTestEnvironment(new CompiledInEnvironment);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    mvtest::EnterScratchFolder();
    if (&mvRunCompiledInUnits != nullptr && mvRunCompiledInUnits)
        RegisterCompiledInCases();
    return RUN_ALL_TESTS();
}
