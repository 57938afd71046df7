string Phase = "Opaque";
float4x3 gWorldMatrix : World;
shared float4x4 gViewProjectionMatrix : ViewProjection;
float4 FallbackVS(float3 pos : POSITION) : POSITION
{
    return mul(float4(mul(float4(pos, 1), gWorldMatrix), 1), gViewProjectionMatrix);
}
float4 FallbackPS() : COLOR { return float4(0.8, 0.4, 0.8, 1); }
technique Fallback_Static < string VertexDecl = "position0 float3"; int RenderMode = 0; int TransformMode = 0; >
{
    pass Fallback_Static_Pass0
    {
        VertexShader = compile vs_2_0 FallbackVS();
        PixelShader = compile ps_2_0 FallbackPS();
        FogEnable = false;
    }
}
