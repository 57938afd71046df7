// What each target of the deferred lighting's G-buffer holds, for every
// technique that writes or reads it:
//   MRT_One   (target 0) diffuse colour (rgb), specular intensity (a)
//   MRT_Two   (target 1) projected depth z / w (r): 1 at the far plane, the
//                       value a deferred-lighting view clears it to, so the
//                       lights take a pixel back to its point through the
//                       inverse view-projection
//   MRT_Three (target 2) normal packed as n * 0.5 + 0.5 (rgb), specular power / 128 (a)
//   MRT_Four  (target 3) glow (rgb)
#ifndef MV_GBUFFER_FXH
#define MV_GBUFFER_FXH

texture GBuffer0 : MRT_One;
texture GBuffer1 : MRT_Two;
texture GBuffer2 : MRT_Three;
texture GBuffer3 : MRT_Four;

sampler2D GBufferSampler0 = sampler_state { Texture = <GBuffer0>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };
sampler2D GBufferSampler1 = sampler_state { Texture = <GBuffer1>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };
sampler2D GBufferSampler2 = sampler_state { Texture = <GBuffer2>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };
sampler2D GBufferSampler3 = sampler_state { Texture = <GBuffer3>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };

struct GBufferTexel {
    float3 diffuse;
    float specularIntensity;
    float depth;
    float3 normal;
    float specularPower;
    float3 glow;
};

// The four targets a deferred technique writes for a surface whose
// clip-space position (the vertex stage's POSITION) is `clip`.
struct GBufferOut {
    float4 target0 : COLOR0;
    float4 target1 : COLOR1;
    float4 target2 : COLOR2;
    float4 target3 : COLOR3;
};

GBufferOut WriteGBuffer(float4 clip, float3 diffuse, float specularIntensity, float3 normal, float specularPower,
                        float3 glow) {
    GBufferOut o;
    o.target0 = float4(diffuse, specularIntensity);
    o.target1 = float4(clip.z / clip.w, 0, 0, 1);
    o.target2 = float4(normal * 0.5 + 0.5, specularPower / 128);
    o.target3 = float4(glow, 1);
    return o;
}

GBufferTexel ReadGBuffer(float2 uv) {
    GBufferTexel g;
    float4 t0 = tex2D(GBufferSampler0, uv);
    float4 t2 = tex2D(GBufferSampler2, uv);
    g.diffuse = t0.rgb;
    g.specularIntensity = t0.a;
    g.depth = tex2D(GBufferSampler1, uv).r;
    g.normal = t2.rgb * 2 - 1;
    g.specularPower = t2.a * 128;
    g.glow = tex2D(GBufferSampler3, uv).rgb;
    return g;
}

#endif
