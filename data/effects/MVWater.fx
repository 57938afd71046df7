// A water surface for the water phase. With refraction on (TEM_ONE) the
// phase draws the first pass into its copy of the frame: it veils what lies
// under the surface with the deep colour, as depth would. The second pass
// draws the surface from that copy, the look-up bent by two crossing
// ripples, tinted, and mixed towards the sky's colour by a Fresnel term
// that grows from the facing reflectivity, seen from above, to the
// reflectivity, seen edge-on. Without refraction (TEM_THREE) one blended
// pass gives the deep and sky colours by the same term.
#include "LumShared.fxh"

string Phase = "Water";

float4x4 gWorldMatrix : World;
// The phase knows a water effect by this parameter.
float WaterReflectivity = 0.6;
float WaterFacingReflectivity = 0.04;
// rgb: the colour of deep water; a: how much of the bed it veils.
float4 WaterDeepColor = float4(0.04, 0.16, 0.18, 0.55);
float4 WaterSkyColor = float4(0.67, 0.77, 0.87, 1.0);
// What the water lets through of the light from under it.
float4 WaterTint = float4(0.78, 0.92, 0.90, 1.0);
// The ripples: their length in metres, their speed in radians a second, how
// far they tilt the surface and how far they bend the look-up (a share of
// the screen).
float WaterRippleLength = 6.0;
float WaterRippleSpeed = 1.2;
float WaterRippleTilt = 0.08;
float WaterRippleBend = 0.01;

texture RefractionSurface;
sampler2D RefractionSampler = sampler_state {
    Texture = <RefractionSurface>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = NONE;
    AddressU = CLAMP; AddressV = CLAMP;
};

struct WaterOut {
    float4 pos : POSITION;
    float4 clip : TEXCOORD0;  // divided in the pixel shader
    float3 world : TEXCOORD1;
};

WaterOut WaterVS(float3 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    WaterOut o;
    float3 w = mul(float4(p, 1), gWorldMatrix).xyz;
    o.pos = mul(float4(w, 1), gViewProjectionMatrix);
    o.clip = o.pos;
    o.world = w;
    return o;
}

// The slope of the surface at a point: two ripples crossing, the second
// shorter and against the first.
float2 RippleSlope(float3 w) {
    float k = 6.2831853 / WaterRippleLength;
    float t = gTime * WaterRippleSpeed;
    float a = k * (0.8 * w.x + 0.6 * w.z) + t;
    float b = 1.7 * k * (0.87 * w.z - 0.5 * w.x) - 1.4 * t;
    return float2(0.8, 0.6) * cos(a) + 0.5 * float2(-0.5, 0.87) * cos(b);
}

float Fresnel(float3 w, float2 slope) {
    float3 normal = normalize(float3(-WaterRippleTilt * slope.x, 1, -WaterRippleTilt * slope.y));
    float facing = saturate(dot(normalize(gWorldEyePos - w), normal));
    float edge = 1 - facing;
    return lerp(WaterFacingReflectivity, WaterReflectivity, edge * edge * edge * edge * edge);
}

float4 VeilPS(float4 clip : TEXCOORD0, float3 world : TEXCOORD1) : COLOR {
    return WaterDeepColor;
}

float4 SurfacePS(float4 clip : TEXCOORD0, float3 world : TEXCOORD1) : COLOR {
    float2 slope = RippleSlope(world);
    float2 uv = clip.xy / clip.w * float2(0.5, -0.5) + 0.5 + WaterRippleBend * slope;
    float3 under = tex2D(RefractionSampler, uv).rgb * WaterTint.rgb;
    return float4(lerp(under, WaterSkyColor.rgb, Fresnel(world, slope)), 1);
}

float4 PlainPS(float4 clip : TEXCOORD0, float3 world : TEXCOORD1) : COLOR {
    float f = Fresnel(world, RippleSlope(world));
    return float4(lerp(WaterDeepColor.rgb, WaterSkyColor.rgb, f), lerp(0.8, 1.0, f));
}

technique WaterRefracting <
    int RenderMode = RM_NORMAL;
    int TechniqueMode = TEM_ONE;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float2";
> {
    pass Veil {
        VertexShader = compile vs_2_0 WaterVS();
        PixelShader = compile ps_2_0 VeilPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FogEnable = FALSE;
    }
    pass Surface {
        VertexShader = compile vs_2_0 WaterVS();
        PixelShader = compile ps_2_0 SurfacePS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}

technique WaterPlain <
    int RenderMode = RM_NORMAL;
    int TechniqueMode = TEM_THREE;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float2";
> {
    pass Surface {
        VertexShader = compile vs_2_0 WaterVS();
        PixelShader = compile ps_2_0 PlainPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FogEnable = FALSE;
    }
}
