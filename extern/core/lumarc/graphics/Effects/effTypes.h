#pragma once
// The effect layer's enumerations (their values are also macros of the
// effect compiler), the shader profiles with their names and next-lower
// chain, and the mapping of compiled effect names back to their sources.
#include "lumarc/assets/assId.h"

#include <cstdint>

enum eShaderProfile : int32_t {
    SP_NoShader = 0,
    SP_1 = 1,
    SP_2 = 2,
    SP_2a = 3,
    SP_2b = 4,
    SP_3 = 5,
    SP_Count = 6,
};

enum eRenderMode : int32_t {
    RM_NORMAL = 0,
    RM_SHADOWMAP = 1,
    RM_OVERDRAW = 2,
    RM_COMPLEXITY = 3,
    RM_WATERPENETRATE = 4,
    RM_DEFERREDLIGHTING = 5,
    RM_COUNT = 6,
};

enum eTransformMode : int32_t {
    TM_STATIC = 0,
    TM_SKINNING = 1,
    TM_MORPHING = 2,
    TM_MORPHINGNONINDEXED = 3,
    TM_COUNT = 4,
};

enum eTechniqueMode : int32_t {
    TEM_ONE = 0,
    TEM_TWO = 1,
    TEM_THREE = 2,
    TEM_COUNT = 3,
};

enum eTechniqueFlags : int32_t { TF_DEFAULT = 0, TF_ZFILLSUPPORTED = 1 };

enum ePassFlags : int32_t {
    PF_DEFAULT = 0,
    PF_REQUIRED = 1,
    PF_STATEONLY = 2,
    PF_LIGHTING = 0x1000,
    PF_REPEATABLE = 0x2000,
    PF_CONTINUED = 0x4000,
    PF_SHADOWED = 0x8000,
};

enum eLightSupport : int32_t { LS_VARIABLE = 0, LS_FILL = 1, LS_EXACT = 2 };

namespace effTypes {

// "SP_NoShader" .. "SP_3"; an unknown value is reported and gives "SP_NoShader".
const char* GetShaderProfileName(eShaderProfile profile);
// SP_3, SP_2a and SP_2b go to SP_2, SP_2 to SP_1, SP_1 and SP_NoShader to
// SP_NoShader; an unknown value is reported and gives SP_NoShader.
eShaderProfile GetLowerShaderProfile(eShaderProfile profile);
// The inverse of the compiled-name rule: "<base><profile>.fxc" gives
// "<base>.fx", "<base><profile>.shc" gives "<base>.shl". The profile name
// counts only right before the extension, so a base that itself holds a
// profile name ("WSP_1SP_2.fxc") splits at the right place; a name with no
// profile there gives the empty id and SP_NoShader.
void SplitCompiledName(const assId& compiled, assId& source, eShaderProfile& profile);


} // namespace effTypes
