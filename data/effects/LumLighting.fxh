// The light arrays the engine's lights upload into, and the lighting sums
// that read them. Every loop runs to the array's MAX_* size, known when the
// effect is compiled; the light count set at run time only weights each
// term (1 for a light in use, 0 for the rest).
#ifndef LUM_LIGHTING_FXH
#define LUM_LIGHTING_FXH

#ifndef MAX_DIRECTIONAL_LIGHTS
#define MAX_DIRECTIONAL_LIGHTS 4
#endif
#ifndef MAX_HEMI_LIGHTS
#define MAX_HEMI_LIGHTS 1
#endif
#ifndef MAX_POINT_LIGHTS
#define MAX_POINT_LIGHTS 8
#endif

struct DirLight {
    float4 Color;       // colour x intensity, alpha
    float3 Direction;   // world direction the light travels
    float TanTheta;
};
struct HemiLight {
    float4 ColorTop;
    float4 ColorBottom;
};
struct PointLight {
    float3 Position;
    float Range;
    float4 Color;
    float4 Ambient;
    float Multiplier;
    float Atten1;
    float Atten2;
    float Radius;
};

shared DirLight gDirLight[MAX_DIRECTIONAL_LIGHTS];
shared int gNumDirLights = 0;
shared HemiLight gHemiLight[MAX_HEMI_LIGHTS];
shared int gNumHemiLights = 0;
shared PointLight gPointLight[MAX_POINT_LIGHTS];
shared int gNumPointLights = 0;

// Diffuse light reaching a surface of world normal n.
float3 LumDirectionalLighting(float3 n) {
    float3 sum = 0;
    for (int i = 0; i < MAX_DIRECTIONAL_LIGHTS; i++) {
        float inUse = i < gNumDirLights;
        sum += inUse * gDirLight[i].Color.rgb * saturate(dot(n, -gDirLight[i].Direction));
    }
    return sum;
}

float3 LumHemisphericLighting(float3 n) {
    float3 sum = 0;
    for (int i = 0; i < MAX_HEMI_LIGHTS; i++) {
        float inUse = i < gNumHemiLights;
        sum += inUse * lerp(gHemiLight[i].ColorBottom.rgb, gHemiLight[i].ColorTop.rgb, n.y * 0.5 + 0.5);
    }
    return sum;
}

// Point light i at world position p: 1 / (1 + a1 d + a2 d^2), nothing past the range.
float3 LumOnePointLight(int i, float3 p, float3 n) {
    float inUse = i < gNumPointLights;
    float3 toLight = gPointLight[i].Position - p;
    float d2 = dot(toLight, toLight);
    float invD = rsqrt(d2 + 0.00000001);
    float d = d2 * invD;
    float lit = saturate(dot(n, toLight) * invD);
    float atten = gPointLight[i].Multiplier / (1 + gPointLight[i].Atten1 * d + gPointLight[i].Atten2 * d2);
    float reach = d2 <= gPointLight[i].Range * gPointLight[i].Range;
    return inUse * reach * (gPointLight[i].Color.rgb * lit * atten + gPointLight[i].Ambient.rgb);
}

float3 LumPointLighting(float3 p, float3 n) {
    float3 sum = 0;
    for (int i = 0; i < MAX_POINT_LIGHTS; i++)
        sum += LumOnePointLight(i, p, n);
    return sum;
}

// Passes whose shaders have room for fewer point lights take the first
// LUM_FEW_POINT_LIGHTS (their LightCount_Point annotation says so).
#define LUM_FEW_POINT_LIGHTS 4
float3 LumFewPointLighting(float3 p, float3 n) {
    float3 sum = 0;
    for (int i = 0; i < LUM_FEW_POINT_LIGHTS; i++)
        sum += LumOnePointLight(i, p, n);
    return sum;
}

float3 LumLighting(float3 p, float3 n) {
    return LumDirectionalLighting(n) + LumHemisphericLighting(n) + LumPointLighting(p, n);
}

float3 LumFewLighting(float3 p, float3 n) {
    return LumDirectionalLighting(n) + LumHemisphericLighting(n) + LumFewPointLighting(p, n);
}

#endif
