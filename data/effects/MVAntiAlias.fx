// Edge antialiasing of a finished picture: where a texel differs from its
// four neighbours, it is blended towards their mean.
#include "LumScreenQuad.fxh"

texture SceneTex;

sampler2D SceneSampler = sampler_state {
    Texture = <SceneTex>;
    MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
    AddressU = CLAMP; AddressV = CLAMP;
};

float4 AntiAliasPS(float2 uv : TEXCOORD0) : COLOR {
    float2 d = HalfPixelSize * 2;
    float4 c = tex2D(SceneSampler, uv);
    float4 n = (tex2D(SceneSampler, uv + float2(d.x, 0)) + tex2D(SceneSampler, uv - float2(d.x, 0)) +
                tex2D(SceneSampler, uv + float2(0, d.y)) + tex2D(SceneSampler, uv - float2(0, d.y))) * 0.25;
    float edge = saturate(dot(abs(c.rgb - n.rgb), float3(1, 1, 1)) * 2);
    return float4(lerp(c.rgb, n.rgb, edge * 0.5), 1);
}

technique AntiAlias <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = SCREEN_QUAD_DECL;
> {
    pass P0 {
        VertexShader = compile vs_2_0 ScreenQuadVS();
        PixelShader = compile ps_2_0 AntiAliasPS();
        SCREEN_QUAD_STATES
    }
}
