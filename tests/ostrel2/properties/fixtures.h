#pragma once
// Reflected classes and helpers shared by the property tests.
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proDeclare.h"

#include <string>
#include <vector>

// A: x, y; B: A + z; BShadow: A + its own x; C: B (nothing of its own).
class proTestA : public proObject {
    PRO_DECLARE_CLASS()
    int x = 1;
    int y = 2;
};

class proTestB : public proTestA {
    PRO_DECLARE_CLASS()
    float z = 0.5f;
};

class proTestBShadow : public proTestA {
    PRO_DECLARE_CLASS()
    int ownX = 10;
};

class proTestC : public proTestB {
    PRO_DECLARE_CLASS()
};

// One property of each basic kind.
class proTestAll : public proObject {
    PRO_DECLARE_CLASS()
    ~proTestAll() override { delete object; }
    int number = 7711;
    unsigned int size = 11234;
    float ratio = 0.55113f;
    std::string name = "default";
    bool flag = true;
    unsigned int level = 0;
    proObject* object = nullptr;
    int hidden = 3;
};

// Counts its destructions.
class proTestTracked : public proObject {
    PRO_DECLARE_CLASS()
    ~proTestTracked() override { ++destroyed; }
    static int destroyed;
    int value = 0;
};

// A class template whose instances are registered one by one.
template <class T>
class proTestBox : public proObject {
    PRO_DECLARE_CLASS()
    T value{};
};

// One report as a handler saw it.
struct CapturedReport {
    std::string file;
    int line;
    int level;
    std::string message;
};

// Records every report while alive and answers "continue".
class ReportCapture : public corErrorHandler {
public:
    ReportCapture() { Install(); }
    ~ReportCapture() override { Uninstall(); }
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        reports.push_back({file, line, level, message});
        return corAnswerContinue;
    }
    int Count(const std::string& message) const
    {
        int n = 0;
        for (const CapturedReport& r : reports)
            n += r.message == message;
        return n;
    }
    std::vector<CapturedReport> reports;
};

// What the one-time registry initialisation of the test program reported.
const std::vector<CapturedReport>& InitializeReports();

// Records every event it receives; optionally removes itself (or another).
class RecordingObserver : public proObserver {
public:
    struct Event {
        proObject* object;
        int cookie;
        int event;
        std::string name;
    };
    void OnEvent(proObject* object, int cookie, int event, const char* name) override
    {
        events.push_back({object, cookie, event, name});
        if (removeSelfOn == event)
            object->RemoveObserver(this, cookie);
        if (removeOther)
            object->RemoveObserver(removeOther, 0);
        if (log)
            log->push_back(tag);
    }
    std::vector<Event> events;
    int removeSelfOn = -1;
    proObserver* removeOther = nullptr;
    std::vector<std::string>* log = nullptr;
    std::string tag;
};
