#pragma once
// What the compiler's tests share: a small arithmetic program and one quad
// of texture coordinates run through a pixel program.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"

#include <vector>

namespace shaderjittest {

// ps_3_0: oC0 = c0 * v0 + c1, c0 = (x, 2, 3, 4) literal, c1 from the constants.
inline std::vector<DWORD> Arithmetic(float x) {
    using namespace mvsh;
    return {PixelVersion(3, 0),
            Instruction(kOpDef, 5), Dst(kRegConst, 0), FloatBits(x), FloatBits(2), FloatBits(3), FloatBits(4),
            Instruction(kOpDcl, 2), DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 0),
            Instruction(kOpMad, 4), Dst(kRegColorOut, 0), Src(kRegConst, 0), Src(kRegInput, 0), Src(kRegConst, 1),
            kEndToken};
}

// One quad with v0, v1, v2 (texture coordinates 0 to 2) of each pixel given
// whole; oC0 of each pixel.
inline void RunLanes(const mvd3d9::PixelProgram& p, const mvd3d9::SamplerUnit* unit, const float (&t0)[4][4],
                     const float (&t1)[4][4], const float (&t2)[4][4], float (&out)[4][4]) {
    static const float cf[mvd3d9::kPixelConstantsF][4] = {};
    mvd3d9::ShaderConstants c{cf, nullptr, nullptr};
    float v[1][4][mvd3d9::kVaryingCount][4] = {};
    float pos[1][4][4] = {};
    for (unsigned px = 0; px < 4; ++px)
        for (unsigned k = 0; k < 4; ++k) {
            v[0][px][mvd3d9::kVaryingTex0][k] = t0[px][k];
            v[0][px][mvd3d9::kVaryingTex0 + 1][k] = t1[px][k];
            v[0][px][mvd3d9::kVaryingTex0 + 2][k] = t2[px][k];
        }
    mvd3d9::PixelBatch b{1, v, pos, true};
    mvd3d9::PixelOutput o[1][4] = {};
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {unit};
    p.Run(c, samplers, b, o);
    for (unsigned px = 0; px < 4; ++px)
        for (unsigned k = 0; k < 4; ++k) out[px][k] = o[0][px].color[0][k];
}

}  // namespace shaderjittest
