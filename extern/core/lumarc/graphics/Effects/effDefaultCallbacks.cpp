/*
 * Supplies default helpers for effect loading: the macro lists for shader compilation, progress
 * text, a warning for unknown parameters and a small scanner for effect text. The macro lists are
 * built on first request for each shader profile and kept in g_lists until ResetShaderMacros
 * empties them. Their content comes from the tables below and one device setting. The other
 * functions keep no state.
 */
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"

#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "ostrel2/core/corErrorHandler.h"

#include <cstdio>

namespace {

const char* const kSource = "effDefaultCallbacks";

// One list for each profile; an empty list means not built yet.
effDefaultCallbacks::MacroList g_lists[SP_Count];

struct Targets {
    const char* vs1;
    const char* vs2;
    const char* vs3;
    const char* ps1;
    const char* ps2;
    const char* ps3;
    // Each flag that is set adds one of the V.._SHADERS_AVAILABLE macros.
    bool v2x, v2a, v2b, v3x;
};
// Indexed directly by eShaderProfile, so the rows must stay in the order of that enumeration.
const Targets kTargets[SP_Count] = {
    {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_1", "ps_2_0", "ps_3_0", false, false, false, false},
    {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_1", "ps_2_0", "ps_3_0", false, false, false, false},
    {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_3", "ps_2_0", "ps_3_0", true, false, false, false},
    {"vs_1_1", "vs_2_a", "vs_3_0", "ps_1_3", "ps_2_a", "ps_3_0", true, true, false, false},
    {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_3", "ps_2_b", "ps_3_0", true, false, true, false},
    {"vs_1_1", "vs_2_a", "vs_3_0", "ps_1_3", "ps_2_a", "ps_3_0", true, true, false, true},
};

struct Enumerator {
    const char* name;
    long long value;
};
// Each entry becomes a macro with its value as decimal text: PF_LIGHTING is defined as "4096". The
// numbers must agree with the code that reads the values back from effects.
const Enumerator kEnumerators[] = {
    {"RM_NORMAL", 0}, {"RM_SHADOWMAP", 1}, {"RM_OVERDRAW", 2}, {"RM_COMPLEXITY", 3},
    {"RM_WATERPENETRATE", 4}, {"RM_DEFERREDLIGHTING", 5},
    {"TM_STATIC", 0}, {"TM_SKINNING", 1}, {"TM_MORPHING", 2}, {"TM_MORPHINGNONINDEXED", 3},
    {"TEM_ONE", 0}, {"TEM_TWO", 1}, {"TEM_THREE", 2},
    {"TF_DEFAULT", 0}, {"TF_ZFILLSUPPORTED", 1},
    {"PF_DEFAULT", 0}, {"PF_REQUIRED", 1}, {"PF_STATEONLY", 2}, {"PF_LIGHTING", 4096},
    {"PF_REPEATABLE", 8192}, {"PF_CONTINUED", 16384}, {"PF_SHADOWED", 32768},
    {"LS_VARIABLE", 0}, {"LS_FILL", 1}, {"LS_EXACT", 2},
    {"PB_OPAQUE", 0}, {"PB_TRANSLUCENT", 1}, {"PB_ZFILL", 2}, {"PB_SHADOWVOLUME", 3}, {"PB_SHADOWQUAD", 4},
    {"PS_FASTEST", 0}, {"PS_BACKTOFRONT", 1}, {"PS_FRONTTOBACK", 2}, {"PS_NONE", 3},
    {"MAX_HEMI_LIGHTS", 1}, {"MAX_DIRECTIONAL_LIGHTS", 4}, {"MAX_POINT_LIGHTS", 8},
    {"SLOTDESC_TYPE_POSITION", 0}, {"SLOTDESC_TYPE_BLENDWEIGHT", 1}, {"SLOTDESC_TYPE_BLENDINDICES", 2},
    {"SLOTDESC_TYPE_NORMAL", 3}, {"SLOTDESC_TYPE_PSIZE", 4}, {"SLOTDESC_TYPE_TEXCOORD", 5},
    {"SLOTDESC_TYPE_TANGENT", 6}, {"SLOTDESC_TYPE_BINORMAL", 7}, {"SLOTDESC_TYPE_TESSFACTOR", 8},
    {"SLOTDESC_TYPE_POSITIONT", 9}, {"SLOTDESC_TYPE_COLOR", 10}, {"SLOTDESC_TYPE_FOG", 11},
    {"SLOTDESC_TYPE_DEPTH", 12}, {"SLOTDESC_TYPE_SAMPLE", 13},
    {"FMT_8888", 21}, {"FMT_0888", 22}, {"FMT_4444", 26}, {"FMT_1555", 25}, {"FMT_565", 23},
    {"FMT_DXT1", 827611204}, {"FMT_DXT2", 844388420}, {"FMT_DXT3", 861165636}, {"FMT_DXT4", 877942852},
    {"FMT_DXT5", 894720068},
};

// Fixed compile targets, the same for each profile, unlike the _1x, _2x and _3x macros that Build
// takes from kTargets.
const char* const kExactTargets[][2] = {
    {"COMPILE_VS_11", "compile vs_1_1"},  {"COMPILE_VS_20", "compile vs_2_0"},  {"COMPILE_VS_2a", "compile vs_2_a"},
    {"COMPILE_VS_2sw", "compile vs_2_sw"}, {"COMPILE_VS_30", "compile vs_3_0"}, {"COMPILE_VS_3a", "compile vs_3_a"},
    {"COMPILE_VS_3sw", "compile vs_3_sw"}, {"COMPILE_PS_11", "compile ps_1_1"}, {"COMPILE_PS_12", "compile ps_1_2"},
    {"COMPILE_PS_13", "compile ps_1_3"},  {"COMPILE_PS_14", "compile ps_1_4"},  {"COMPILE_PS_20", "compile ps_2_0"},
    {"COMPILE_PS_2a", "compile ps_2_a"},  {"COMPILE_PS_2b", "compile ps_2_b"},  {"COMPILE_PS_2sw", "compile ps_2_sw"},
    {"COMPILE_PS_30", "compile ps_3_0"},  {"COMPILE_PS_3sw", "compile ps_3_sw"},
};

// The position is the stage number, so a new stage must be added in its numeric place.
const char* const kStageNames[] = {"Finished Loading", "Loading File", "-Compiling", "-Processing", "***ERRROR***"};

// Appends without checking for earlier entries, so the list must be empty on entry.
void Build(eShaderProfile profile, effDefaultCallbacks::MacroList& list)
{
    list.emplace_back("USE_MAX_VS_VERSION", "vs_1_1");
    list.emplace_back("USE_MAX_PS_VERSION", "ps_1_1");
    list.emplace_back("REQ_MIN_VER_VS_2_0", "vs_2_0");
    list.emplace_back("REQ_MIN_VER_PS_2_0", "ps_2_0");
    for (auto& t : kExactTargets)
        list.emplace_back(t[0], t[1]);
    // Here the profile makes its difference: for the third row COMPILE_PS_1x becomes "compile
    // ps_1_3", where the first row gives "compile ps_1_1".
    const Targets& t = kTargets[profile];
    const std::string c = "compile ";
    list.emplace_back("COMPILE_VS_1x", c + t.vs1);
    list.emplace_back("COMPILE_VS_2x", c + t.vs2);
    list.emplace_back("COMPILE_VS_3x", c + t.vs3);
    list.emplace_back("COMPILE_PS_1x", c + t.ps1);
    list.emplace_back("COMPILE_PS_2x", c + t.ps2);
    list.emplace_back("COMPILE_PS_3x", c + t.ps3);
    // An unsupported feature leaves its macro undefined instead of 0, so effect code can test it
    // with #ifdef.
    if (t.v2x)
        list.emplace_back("V2x_SHADERS_AVAILABLE", "1");
    if (t.v2a)
        list.emplace_back("V2a_SHADERS_AVAILABLE", "1");
    if (t.v2b)
        list.emplace_back("V2b_SHADERS_AVAILABLE", "1");
    if (t.v3x)
        list.emplace_back("V3x_SHADERS_AVAILABLE", "1");
    for (auto& e : kEnumerators)
        list.emplace_back(e.name, std::to_string(e.value));
    // Read once, when the list is built. A later change of the setting shows up only after
    // ResetShaderMacros.
    list.emplace_back("MATRIX_ARRAY_SIZE", std::to_string(effDeviceServices::Get().settings.MatrixArraySize));
}

} // namespace

namespace effDefaultCallbacks {

// A profile out of range gets the SP_NoShader list. The reference points into the shared cache, so
// a caller must not keep pointers to its strings across ResetShaderMacros.
const MacroList& GetShaderMacros(eShaderProfile profile)
{
    if (profile < SP_NoShader || profile >= SP_Count)
        profile = SP_NoShader;
    MacroList& list = g_lists[profile];
    if (list.empty())
        Build(profile, list);
    return list;
}

void ResetShaderMacros()
{
    for (auto& list : g_lists)
        list.clear();
}

const char* GetStageName(int stage)
{
    return stage >= 0 && stage < int(sizeof kStageNames / sizeof kStageNames[0]) ? kStageNames[stage] : "";
}

// Returns the number of characters in the buffer without the terminator. When the text is cut this
// is size - 1: a text of 25 characters in a buffer of 10 returns 9. A formatting error gives 0.
int FormatProgress(const effLoadingProgress& progress, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    const int n = std::snprintf(buffer, size_t(size), "%s (%d of %d): %s", GetStageName(progress.stage),
                                progress.index, progress.total, progress.name.c_str());
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

int OnUnknownParameter(const char* name)
{
    COR_REPORT(kSource, corLevelWarning, "Unknown Effect Parameter Callback '%s'. This effect may not render properly.",
               name ? name : "");
    return 1;
}

// Stops at line ends, which do not count as blanks here. A null text is returned as null.
const char* SkipBlanks(const char* text)
{
    while (text && (*text == ' ' || *text == '\t'))
        ++text;
    return text;
}

const char* NextToken(const char* text)
{
    enum { Normal, AfterSlash, Block, Line, AfterStar } state = Normal;
    // Becomes true once something other than a blank has been passed; without it the starting
    // character itself would be returned.
    bool moved = false;
    for (const char* p = text; p && *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t')
            continue;
        switch (state) {
        case Line:
            if (c == '\n' || c == '\r')
                state = Normal;
            break;
        case AfterSlash:
            state = c == '/' ? Line : c == '*' ? Block : Normal;
            break;
        case Block:
            if (c == '*')
                state = AfterStar;
            break;
        case AfterStar:
            state = c == '/' ? Normal : c == '*' ? AfterStar : Block;
            break;
        case Normal:
            if (c == '/') {
                state = AfterSlash;
                break;
            }
            if (moved)
                return p;
            break;
        }
        moved = true;
    }
    return nullptr;
}

int DefaultZero() { return 0; }
int DefaultZeroToo() { return 0; }
void DefaultNothing() {}

} // namespace effDefaultCallbacks
