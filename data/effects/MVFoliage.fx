// Foliage instances: one piece drawn once per instance transform. The
// opaque body is faded on the processor (its instances shrink), the
// translucent one sets IsFading and fades by alpha between gStartFadeDist
// and the view distance from gReferencePoint. Sway bends a vertex along x
// by its height above the instance's root, in a phase that differs from
// root to root; gSwayAmplitude 0 keeps the plant still.
// The plants take the frame's sun and sky light as the ground under them
// does, per vertex and on an upward normal (a blade's own normal turns with
// every sway and would flicker): their colour is their albedo, dark at
// night as the ground is. A deferred-lighting view writes that colour as
// the G-buffer's diffuse, lit by the light volumes like the ground; the
// G-buffer has no room for the fade's alpha, so there a fading plant shows
// whole until it is gone.
#include "LumShared.fxh"
#include "LumLighting.fxh"
#include "MVGBuffer.fxh"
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
    float3 light : TEXCOORD1; // the sun's and the sky's light, as on level ground
};

FloraOut FloraVS(float3 p : POSITION) {
    FloraOut o;
    o.pos = mul(float4(SwayedPoint(p), 1), gViewProjectionMatrix);
    float3 root = mul(float4(0, 0, 0, 1), gWorldMatrix).xyz;
    float far = length(root - gReferencePoint) - gStartFadeDist;
    o.fade = IsFading ? saturate(1 - far * gFadeRate) : 1.0;
    float3 up = float3(0, 1, 0);
    o.light = LumDirectionalLighting(up) + LumHemisphericLighting(up);
    return o;
}

float4 FloraPS(float fade : TEXCOORD0, float3 light : TEXCOORD1) : COLOR {
    clip(fade - 0.005);
    return float4(gFloraColor.rgb * light, gFloraColor.a * fade);
}

struct FloraSurfaceOut {
    float4 pos : POSITION;
    float fade : TEXCOORD0;
    float4 clip : TEXCOORD1;
};

FloraSurfaceOut FloraSurfaceVS(float3 p : POSITION) {
    FloraOut v = FloraVS(p);
    FloraSurfaceOut o;
    o.pos = v.pos;
    o.fade = v.fade;
    o.clip = v.pos;
    return o;
}

GBufferOut FloraSurfacePS(FloraSurfaceOut i) {
    clip(i.fade - 0.005);
    return WriteGBuffer(i.clip, gFloraColor.rgb, 0, float3(0, 1, 0), 1, float3(0, 0, 0));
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

technique FloraDeferred <
    int RenderMode = RM_DEFERREDLIGHTING;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 FloraSurfaceVS();
        PixelShader = compile ps_2_0 FloraSurfacePS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
        ColorWriteEnable = 15;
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
