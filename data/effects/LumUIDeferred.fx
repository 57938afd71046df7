// One buffer of the deferred lighting on the screen, by its index: 1 the
// diffuse colour, 2 the normals, 3 the depth, 4 the specular power, 5 the
// specular intensity, 6 the edges, 7 the diffuse light, 8 the specular
// light, 9 the light.
#include "LumScreenQuad.fxh"
#include "MVGBuffer.fxh"

int DisplayBufferIndex = 1;
texture AccumulationBuffer;
texture AccumulationBuffer2;

sampler2D Light1 = sampler_state { Texture = <AccumulationBuffer>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };
sampler2D Light2 = sampler_state { Texture = <AccumulationBuffer2>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = CLAMP; AddressV = CLAMP; };

float4 DeferredPS(float2 uv : TEXCOORD0) : COLOR {
    GBufferTexel g = ReadGBuffer(uv);
    float2 d = HalfPixelSize * 2;
    float edge = saturate(abs(ReadGBuffer(uv + float2(d.x, 0)).depth - g.depth) * 50 +
                          abs(ReadGBuffer(uv + float2(0, d.y)).depth - g.depth) * 50);
    float4 light = tex2D(Light1, uv);
    float4 spec = tex2D(Light2, uv);
    int i = DisplayBufferIndex;
    float3 c = g.diffuse * (i == 1) + (g.normal * 0.5 + 0.5) * (i == 2) + g.depth.xxx * (i == 3) +
               g.specularPower.xxx * (i == 4) + g.specularIntensity.xxx * (i == 5) + edge.xxx * (i == 6) +
               light.rgb * (i == 7) + spec.rgb * (i == 8) + (light.rgb + spec.rgb) * (i == 9);
    return float4(c, 1);
}

technique UIDeferred <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = SCREEN_QUAD_DECL;
> {
    pass P0 {
        VertexShader = compile vs_2_0 ScreenQuadVS();
        PixelShader = compile ps_2_0 DeferredPS();
        SCREEN_QUAD_STATES
    }
}
