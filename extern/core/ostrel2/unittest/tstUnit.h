#pragma once
// Units of self-tests compiled into the core library. Every unit class has one
// static instance whose constructor links it into tstUnitList; Register names
// the unit and lists its cases. A failed Check only records itself, so a case
// always runs to its end.
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <vector>

class tstUnit;

typedef void (tstUnit::*tstCaseMethod)();

struct tstCase {
    tstCaseMethod method;
    const char* name;  // not copied
};

struct tstFailure {
    const char* condition;  // the condition as written in the case
    int32_t line;
    const char* file;
};

class tstUnit {
public:
    tstUnit();
    // Unlinks the unit, so a unit that is not static leaves no dangling node.
    virtual ~tstUnit();

    virtual void Register() {}
    virtual void SetUp() {}
    virtual void TearDown() {}
    virtual void CreateFixture() {}
    virtual void DestroyFixture() {}

    void SetName(const char* name);
    void AddDependency(const char* name);
    void AddCase(tstCaseMethod method, const char* name);
    template <class Unit>
    void AddCase(void (Unit::*method)(), const char* name) {
        AddCase(static_cast<tstCaseMethod>(method), name);
    }
    void Check(bool condition, const char* conditionText, int32_t line, const char* file);

    tstUnit* GetNext() const { return m_next; }
    utlStringId GetName() const { return m_name; }
    const std::vector<utlStringId>& GetDependencies() const { return m_dependencies; }
    const std::vector<tstCase>& GetCases() const { return m_cases; }
    const std::vector<tstFailure>& GetFailures() const { return m_failures; }

    void RunCase(size_t index) { (this->*m_cases[index].method)(); }

    tstUnit(const tstUnit&) = delete;
    tstUnit& operator=(const tstUnit&) = delete;

private:
    tstUnit* m_next;
    utlStringId m_name;
    std::vector<utlStringId> m_dependencies;
    std::vector<tstCase> m_cases;
    std::vector<tstFailure> m_failures;
    [[maybe_unused]] bool m_flag;  // cleared on construction; nothing reads it
};

// The most recently constructed unit; the list runs newest first.
extern tstUnit* tstUnitList;
// Interns unit and dependency names; created without a lock.
utlStringTable& tstGetUnitNameTable();

// Each check of a case names its file through TST_FILE, defined by the unit's
// source before its cases.
#define TST_CHECK(condition) Check((condition), #condition, __LINE__, TST_FILE)
