/*
 * Builds the global unit list from constructors and fills each unit in when it registers. Unit
 * names and dependency names go through the same table, so the runner can match them by id instead
 * of by text.
 */
#include "ostrel2/unittest/tstUnit.h"

tstUnit* tstUnitList = nullptr;

utlStringTable& tstGetUnitNameTable()
{
    // Built on first use so that a unit registering during another file's
    // start-up never meets an unconstructed table.
    static utlStringTable table(false);
    return table;
}

tstUnit::tstUnit() : m_next(tstUnitList), m_name(), m_flag(false)
{
    tstUnitList = this;
}

tstUnit::~tstUnit()
{
    // Walking the links themselves lets the head and an inner node be unlinked by the same
    // assignment. A unit not in the list changes nothing.
    for (tstUnit** link = &tstUnitList; *link; link = &(*link)->m_next) {
        if (*link == this) {
            *link = m_next;
            break;
        }
    }
}

void tstUnit::SetName(const char* name)
{
    m_name = tstGetUnitNameTable().AddString(name);
}

void tstUnit::AddDependency(const char* name)
{
    m_dependencies.push_back(tstGetUnitNameTable().AddString(name));
}

void tstUnit::AddCase(tstCaseMethod method, const char* name)
{
    m_cases.push_back(tstCase{method, name});
}

void tstUnit::Check(bool condition, const char* conditionText, int32_t line, const char* file)
{
    if (!condition)
        m_failures.push_back(tstFailure{conditionText, line, file});
}
