/*
 * Holds the per-thread nesting counter and the two failure reports behind the tagged factory; both
 * reports answer -1, so that Create can return them directly.
 */
#include "lumarc/particle/pfxTaggedFactory.h"

#include "ostrel2/core/corErrorHandler.h"

namespace {
const char* const kSource = "particle/pfxTaggedFactory";
}

thread_local int pfxCreateDepth::t_depth = 0;

int pfxReportCreateFailure(uint32_t tag)
{
    COR_REPORT_AT(kSource, 39, corLevelError, "failed to create op for tag 0x%.8x", tag);
    return -1;
}

int pfxReportCreateTooDeep(uint32_t tag)
{
    COR_REPORT_AT(kSource, 39, corLevelError, "failed to create op for tag 0x%.8x: nested deeper than %d", tag,
                  int(pfxMaxCreateDepth));
    return -1;
}
