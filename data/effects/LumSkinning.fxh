// Skinned vertices: up to four bones of the palette per vertex, each matrix
// in the packed three-register form the engine uploads.
#ifndef LUM_SKINNING_FXH
#define LUM_SKINNING_FXH

// The palette size the device asks for (MATRIX_ARRAY_SIZE), 26 when it
// names none, and at most 40: the light arrays share the shader's registers.
#if defined(MATRIX_ARRAY_SIZE) && MATRIX_ARRAY_SIZE > 40
#define LUM_PALETTE_SIZE 40
#elif defined(MATRIX_ARRAY_SIZE) && MATRIX_ARRAY_SIZE > 0
#define LUM_PALETTE_SIZE MATRIX_ARRAY_SIZE
#else
#define LUM_PALETTE_SIZE 26
#endif

float4x3 gWorldMatrixArray[LUM_PALETTE_SIZE] : WorldArrayPacked;

float3 LumSkinPosition(float3 p, float4 weights, float4 indices) {
    float3 sum = mul(float4(p, 1), gWorldMatrixArray[indices.x]) * weights.x;
    sum += mul(float4(p, 1), gWorldMatrixArray[indices.y]) * weights.y;
    sum += mul(float4(p, 1), gWorldMatrixArray[indices.z]) * weights.z;
    sum += mul(float4(p, 1), gWorldMatrixArray[indices.w]) * weights.w;
    return sum;
}

float3 LumSkinNormal(float3 n, float4 weights, float4 indices) {
    float3 sum = mul(n, (float3x3)gWorldMatrixArray[indices.x]) * weights.x;
    sum += mul(n, (float3x3)gWorldMatrixArray[indices.y]) * weights.y;
    sum += mul(n, (float3x3)gWorldMatrixArray[indices.z]) * weights.z;
    sum += mul(n, (float3x3)gWorldMatrixArray[indices.w]) * weights.w;
    return sum;
}

#endif
