/*
 * Backs the checks on reflected writes of owned objects: one function finds out whether storing an
 * object would close an ownership loop, the other words the warning for a refused write.
 */
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/core/corErrorHandler.h"

#include <string>
#include <vector>

bool pfxHoldsOrIs(proObject* object, const proObject* owner)
{
    if (!object || !owner)
        return false;
    if (object == owner)
        return true;
    // An owner that is not an owned part, or is not owned yet, cannot be among the object's parts,
    // so the walk is skipped.
    const auto* part = dynamic_cast<const pfxOwnedPart*>(owner);
    if (!part || !part->IsOwned())
        return false;
    std::vector<proObject*> parts;
    object->GetChildren(parts, true);
    // For example, giving a generator its own parent as input finds the generator among the
    // parent's parts and returns true.
    for (const proObject* p : parts)
        if (p == owner)
            return true;
    return false;
}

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
