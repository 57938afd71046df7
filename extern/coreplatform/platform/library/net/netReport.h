#pragma once
// Reports of the platform library. Reports that a peer can cause at will
// never end the process on an abort answer: they go to the handlers and the
// call carries on.
#include "ostrel2/core/corErrorHandler.h"

void netReportPeer(const char* source, int line, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define NET_REPORT(source, level, ...) ::corReportFormatted((source), __LINE__, (level), __VA_ARGS__)
#define NET_REPORT_PEER(source, level, ...) ::netReportPeer((source), __LINE__, (level), __VA_ARGS__)
