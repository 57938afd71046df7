#pragma once
// Vertex stage entry points used by the device's draw calls.
#include "compat/d3d9/internal.h"

namespace mvd3d9 {

struct DeviceState;

struct StreamSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    UINT offset = 0, stride = 0;
};

// What the fixed pipeline works out once per draw: the elements that feed it,
// the matrices, the lights in eye space and the material.
struct FixedVertexSetup {
    struct EyeLight {
        DWORD type;
        float pos[3], dir[3]; // eye space; dir points from the light
        float diffuse[4], specular[4], ambient[4];
        float range, falloff, att0, att1, att2, cosTheta, cosPhi;
    };
    const D3DVERTEXELEMENT9 *ePos, *ePosT, *eNormal, *eDiffuse, *eSpecular, *eWeights, *ePSize, *eTex[8];
    D3DMATRIX worldView[4], wvp[4], normalMat[4];
    int blend;
    unsigned texStages; // stages whose coordinates are not all zero
    bool lighting, colorVertex, specularOn, fogVertex;
    std::vector<EyeLight> lights;
    float ambientRS[4], matDiffuse[4], matAmbient[4], matSpecular[4], matEmissive[4];
    float fogStart, fogEnd, fogDensity, pointSize;
    // Varyings the draw's later stages read: only these are written (the
    // position and point size always are).
    unsigned live = ~0u;
};

void PrepareFixedVertexStage(const DeviceState& st, const DeclInfo& decl, FixedVertexSetup& setup);
void RunFixedVertexStage(const DeviceState& st, const FixedVertexSetup& setup, const StreamSource* src,
                         const uint32_t* ids, uint32_t count, VertexOutput* out);
void RunProgramVertexStage(const VertexProgram& prog, const ShaderConstants& consts, const DeclInfo& decl,
                           const StreamSource* src, const uint32_t* ids, uint32_t count, VertexOutput* out);
float FogFactorFor(DWORD mode, float d, float start, float end, float density);
D3DMATRIX MatrixMultiply(const D3DMATRIX& a, const D3DMATRIX& b);

} // namespace mvd3d9
