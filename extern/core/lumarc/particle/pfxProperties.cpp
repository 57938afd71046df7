#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/core/corErrorHandler.h"

#include <string>

void pfxReportRefused(const char* owner, const char* name, const char* base, pfxRefusal why)
{
    const std::string source = std::string("particle/") + owner;
    switch (why) {
    case pfxRefusedKind:
        COR_REPORT(source.c_str(), corLevelWarning, "%s of %s must be a %s; the held object stays", name, owner, base);
        break;
    case pfxRefusedOwned:
        COR_REPORT(source.c_str(), corLevelWarning, "%s of %s is owned elsewhere; the held object stays", name, owner);
        break;
    case pfxRefusedNone:
        COR_REPORT(source.c_str(), corLevelWarning, "%s of %s may not be none; the held object stays", name, owner);
        break;
    }
}
