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

void RunFixedVertexStage(const DeviceState& st, const DeclInfo& decl, const StreamSource* src, const uint32_t* ids,
                         uint32_t count, VertexOutput* out);
void RunProgramVertexStage(const VertexProgram& prog, const ShaderConstants& consts, const DeclInfo& decl,
                           const StreamSource* src, const uint32_t* ids, uint32_t count, VertexOutput* out);
float FogFactorFor(DWORD mode, float d, float start, float end, float density);
D3DMATRIX MatrixMultiply(const D3DMATRIX& a, const D3DMATRIX& b);

} // namespace mvd3d9
