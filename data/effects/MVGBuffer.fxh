// What each target of the deferred lighting's G-buffer holds, for every
// technique that writes or reads it:
//   MRT_One   (target 0) diffuse colour (rgb), specular intensity (a)
//   MRT_Two   (target 1) view depth (r)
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
