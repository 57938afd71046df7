// Foliage instances: one piece drawn once per instance transform. The
// opaque body is faded on the processor (its instances shrink), the
// translucent one sets IsFading and fades by alpha between gStartFadeDist
// and the view distance from gReferencePoint. Sway bends a vertex along x
// by its height above the instance's root, in a phase that differs from
// root to root; gSwayAmplitude 0 keeps the plant still.
#include "LumShared.fxh"
#include "MVShadowCaster.fxh"

string Phase = "Flora";

float4x4 gWorldMatrix : World;
bool IsFading = false;
float gStartFadeDist = 20.0;
float gFadeRate = 0.2;
float gSwayRate = 0.0;
float gSwayAmplitude = 0.0;
float3 gReferencePoint = float3(0, 0, 0);
float4 gFloraColor = float4(0.2, 0.6, 0.2, 1);

float3 SwayedPoint(float3 p) {
    float3 root = mul(float4(0, 0, 0, 1), gWorldMatrix).xyz;
    float3 w = mul(float4(p, 1), gWorldMatrix).xyz;
    w.x += max(w.y - root.y, 0) * gSwayAmplitude * sin(gTime * gSwayRate + root.x + root.z);
    return w;
}

struct FloraOut {
    float4 pos : POSITION;
    float fade : TEXCOORD0;
};

FloraOut FloraVS(float3 p : POSITION) {
    FloraOut o;
    o.pos = mul(float4(SwayedPoint(p), 1), gViewProjectionMatrix);
    float3 root = mul(float4(0, 0, 0, 1), gWorldMatrix).xyz;
    float far = length(root - gReferencePoint) - gStartFadeDist;
    o.fade = IsFading ? saturate(1 - far * gFadeRate) : 1.0;
    return o;
}

float4 FloraPS(float fade : TEXCOORD0) : COLOR {
    clip(fade - 0.005);
    return float4(gFloraColor.rgb, gFloraColor.a * fade);
}

ShadowCasterOut FloraShadowVS(float3 p : POSITION) {
    return ShadowCasterVS(SwayedPoint(p));
}

technique Flora <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 FloraVS();
        PixelShader = compile ps_2_0 FloraPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}

technique FloraShadow <
    int RenderMode = RM_SHADOWMAP;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 FloraShadowVS();
        PixelShader = compile ps_2_0 ShadowCasterPS();
        SHADOW_CASTER_STATES
    }
}
