/*
 * Answers questions about shader profiles from one table indexed by the enum value, after a range
 * check that reports unknown values. It also takes a compiled effect name apart into source name
 * and profile, comparing against the names in that same table.
 */
#include "lumarc/graphics/Effects/effTypes.h"

#include "ostrel2/core/corErrorHandler.h"

#include <cstring>
#include <string>

namespace {

const char* const kSource = "effTypes";

struct ProfileRow {
    const char* name;
    eShaderProfile lower;
};
// The row order must follow the enum, since the profile value is used as the index.
const ProfileRow kProfiles[SP_Count] = {
    {"SP_NoShader", SP_NoShader}, {"SP_1", SP_NoShader}, {"SP_2", SP_1},
    {"SP_2a", SP_2},              {"SP_2b", SP_2},       {"SP_3", SP_2},
};

bool Known(eShaderProfile profile)
{
    if (profile >= SP_NoShader && profile < SP_Count)
        return true;
    COR_REPORT(kSource, corLevelWarning, "enum value not found for eShaderProfile");
    return false;
}

} // namespace

namespace effTypes {

const char* GetShaderProfileName(eShaderProfile profile)
{
    return Known(profile) ? kProfiles[profile].name : kProfiles[SP_NoShader].name;
}

eShaderProfile GetLowerShaderProfile(eShaderProfile profile)
{
    return Known(profile) ? kProfiles[profile].lower : SP_NoShader;
}

// Both outputs are reset first, so an early return leaves the empty id and SP_NoShader. For
// SkinSP_2a.fxc the extension starts at 9 and the profile name is 5 long, so the match is at 4 and
// the source is Skin.fx.
void SplitCompiledName(const assId& compiled, assId& source, eShaderProfile& profile)
{
    source = assId();
    profile = SP_NoShader;
    const std::string name = compiled.GetPolicy() == assPolicyString ? compiled.GetNameText() : "";
    const bool library = name.find(".shc") != std::string::npos;
    const size_t extension = name.rfind(library ? ".shc" : ".fxc");
    if (extension == std::string::npos)
        return;
    // "SP_2a" and "SP_2b" before "SP_2", which is a prefix of both.
    static const eShaderProfile kOrder[] = {SP_2a, SP_2b, SP_1, SP_2, SP_3};
    for (eShaderProfile p : kOrder) {
        const size_t n = std::strlen(kProfiles[p].name);
        if (extension >= n && name.compare(extension - n, n, kProfiles[p].name) == 0) {
            source = assId(name.substr(0, extension - n) + (library ? ".shl" : ".fx"));
            profile = p;
            return;
        }
    }
}

} // namespace effTypes
