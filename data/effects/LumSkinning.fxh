// Skinned vertices: up to four bones of the palette per vertex, each matrix
// in the packed three-register form the engine uploads.
#ifndef LUM_SKINNING_FXH
#define LUM_SKINNING_FXH

#ifndef MATRIX_ARRAY_SIZE
#define MATRIX_ARRAY_SIZE 26
#endif

float4x3 gWorldMatrixArray[MATRIX_ARRAY_SIZE] : WorldArrayPacked;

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
