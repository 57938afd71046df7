
string Phase = "Opaque";
float4x3 gWorldMatrix : World;
shared float4x4 gViewProjectionMatrix : ViewProjection;
float4 gColor : Diffuse < string UIName = "Colour"; int Order = 3; float Scale = 0.5; > = {0.8, 0.4, 0.8, 1};
float gFogScale[3] = {1, 2, 3};
bool gFlag = true;
int gCount = -7;
float2x2 gRot = {1, 2, 3, 4};
texture gTex < string Filename = "x.tga"; >;
sampler2D gSampler = sampler_state { Texture = <gTex>; MinFilter = LINEAR; AddressU = CLAMP; };
float gRef = 128;
struct VsOut { float4 pos : POSITION; };
float4 Project(float3 p) { return mul(float4(mul(float4(p, 1), gWorldMatrix), 1), gViewProjectionMatrix); }
VsOut MainVS(float3 p : POSITION) { VsOut o; o.pos = Project(p); return o; }
float4 MainPS() : COLOR { return tex2D(gSampler, float2(0, 0)) * gColor; }
float4 PlainPS() : COLOR { return float4(0.8, 0.4, 0.8, 1); }

technique Fallback_Static < string VertexDecl = "position0 float3"; int RenderMode = RM_NORMAL; int TransformMode = 2; >
{
    pass Fallback_Static_Pass0 < int PassFlags = 4; >
    {
        VertexShader = compile vs_2_0 MainVS();
        PixelShader = compile ps_2_0 PlainPS();
        FogEnable = false;
        CullMode = CCW;
    }
}
technique Textured
{
    pass P0 { PixelShader = compile ps_2_0 MainPS(); AlphaRef = <gRef>; Sampler[0] = <gSampler>; FVF = 0x102; }
    pass P1 { ZWriteEnable = FALSE; SrcBlend = SRCALPHA; DestBlend = INVSRCALPHA; }
}
