/*
 * Registers the class records of the three generator kinds and provides the two helpers with which
 * readers refuse a chunk. Both report under the caller's source name and signal failure through
 * their result; stopping the read is left to the caller.
 */
#include "lumarc/particle/pfxGenerator.h"

#include "lumarc/particle/pfxTaggedFactory.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"

// The null creator marks these as abstract bases: only derived classes can be made from their
// records.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(pfxGenerator<float>, "pfxFloatGenerator", "proObject", nullptr)
PRO_IMPLEMENT_CLASS_SPECIALIZATION(pfxGenerator<matVector3>, "pfxPointGenerator", "proObject", nullptr)
PRO_IMPLEMENT_CLASS_SPECIALIZATION(pfxGenerator<matColor>, "pfxColorGenerator", "proObject", nullptr)

bool pfxCheckChunk(uint32_t tag, uint32_t version, uint32_t expectedTag, uint32_t expectedVersion, const char* source,
                   const char* name, int tagLine, int versionLine)
{
    // The tag is tested first, so a foreign chunk gives one report and its version is never
    // judged.
    if (tag != expectedTag) {
        COR_REPORT_AT(source, tagLine, corLevelError, "Invalid TAG unserializing %s", name);
        return false;
    }
    if (version != expectedVersion) {
        COR_REPORT_AT(source, versionLine, corLevelError, "Invalid chunk version unserializing %s", name);
        return false;
    }
    return true;
}

int pfxRefuseStoredCount(size_t held, uint32_t stored, uint32_t bound, const char* what, const char* source,
                         const char* name)
{
    // The room left, not the bound, is reported: 3 held of 10 leaves 7. Holding 12 of 10 gives 0,
    // where a plain subtraction would wrap around.
    const size_t room = held < bound ? bound - held : 0;
    COR_REPORT(source, corLevelError, "%s count %u exceeds %u unserializing %s", what, unsigned(stored),
               unsigned(room), name);
    return -1;
}
