// The deferred lighting's last step, over the whole view: the light the
// volumes added up, times the surface colour, plus the specular light and
// the glow. The light effects write light * OO_LIGHT_MULTIPLIER into the
// buffers, so that bright light fits their range, and their colours reach
// them at the engine's colour scale, which comes back out here (as the
// forward materials take it out), so that a light looks as bright on
// either path:
//   colour = (diffuse * light
//             + specular intensity * specular light (SpecularEnable)) * LIGHT_MULTIPLIER / gModulateScale
//          + glow
#include "LumShared.fxh"
#include "MVGBuffer.fxh"

texture AccumulationBuffer;
texture AccumulationBuffer2;
texture GlowBuffer;
float2 AccumulationHalfPixelSize = float2(0, 0);
float2 HalfPixelSize : HalfPixelSize = float2(0, 0);
bool SpecularEnable : SpecularEnable = true;
float LIGHT_MULTIPLIER = 1;

sampler2D DiffuseLight = sampler_state { Texture = <AccumulationBuffer>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };
sampler2D SpecularLight = sampler_state { Texture = <AccumulationBuffer2>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };
sampler2D Glow = sampler_state { Texture = <GlowBuffer>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };

struct CompositeOut {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
    float2 lightUV : TEXCOORD1;
};

// The quad is in clip space; its coordinates move by half a texel of each
// buffer so that reads land on texel centres.
CompositeOut CompositeVS(float3 p : POSITION) {
    CompositeOut o;
    o.pos = float4(p, 1);
    float2 uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
    o.uv = uv + HalfPixelSize;
    o.lightUV = uv + AccumulationHalfPixelSize;
    return o;
}

float4 CompositePS(float2 uv : TEXCOORD0, float2 lightUV : TEXCOORD1) : COLOR {
    GBufferTexel g = ReadGBuffer(uv);
    float3 c = g.diffuse * tex2D(DiffuseLight, lightUV).rgb;
    if (SpecularEnable)
        c += g.specularIntensity * tex2D(SpecularLight, lightUV).rgb;
    return float4(c * (LIGHT_MULTIPLIER / gModulateScale) + tex2D(Glow, uv).rgb, 1);
}

#define COMPOSITE_PASS \
    pass P0 { \
        VertexShader = compile vs_2_0 CompositeVS(); \
        PixelShader = compile ps_2_0 CompositePS(); \
        ZEnable = FALSE; \
        ZWriteEnable = FALSE; \
        CullMode = NONE; \
        Lighting = FALSE; \
        FogEnable = FALSE; \
        AlphaTestEnable = FALSE; \
        AlphaBlendEnable = FALSE; \
        StencilEnable = FALSE; \
        ColorWriteEnable = 15; \
    }

technique Composite <
    int RenderMode = RM_DEFERREDLIGHTING;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> { COMPOSITE_PASS }

// Every effect offers a normal-mode technique; this one is the same pass.
technique CompositeNormal <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> { COMPOSITE_PASS }
