// The overdraw (display mode 0) and shading complexity (1) displays: the
// count the debug view wrote into the red channel, as a heat ramp from blue
// through green to red.
#include "LumScreenQuad.fxh"

int DisplayMode = 0;
texture Texture0;

sampler2D CountSampler = sampler_state {
    Texture = <Texture0>;
    MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
    AddressU = CLAMP; AddressV = CLAMP;
};

float4 DebugPS(float2 uv : TEXCOORD0) : COLOR {
    // Complexity counts in finer steps than overdraw.
    float scale = DisplayMode == 1 ? 2 : 8;
    float x = saturate(tex2D(CountSampler, uv).r * scale);
    return float4(saturate(x * 2 - 1), 1 - abs(x * 2 - 1), saturate(1 - x * 2), 1);
}

technique UIDebug <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = SCREEN_QUAD_DECL;
> {
    pass P0 {
        VertexShader = compile vs_2_0 ScreenQuadVS();
        PixelShader = compile ps_2_0 DebugPS();
        SCREEN_QUAD_STATES
    }
}
