#pragma once
// Benchmarks drive the engine through paths that report on purpose (missing
// files, fallbacks); a report must never stop a timing run.
#include "ostrel2/core/corErrorHandler.h"

namespace mvbench {

// Answers "continue" to every report while it lives.
class QuietReports : public corErrorHandler {
public:
    QuietReports() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

} // namespace mvbench
