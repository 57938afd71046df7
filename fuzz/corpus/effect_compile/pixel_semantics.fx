struct VSOut { float4 pos : POSITION; float3 n : NORMAL; float3 t : TANGENT; float3 b : BINORMAL;
               float2 a : TEXCOORD8; float2 c : TEXCOORD9; float4 w : BLENDWEIGHT1; };
struct PSIn { float2 c : TEXCOORD9; float3 b : BINORMAL; float2 a : TEXCOORD8; float3 t : TANGENT; float3 n : NORMAL;
              float4 w : BLENDWEIGHT1; float4 col : COLOR1; float f : FOG; float2 vp : VPOS; };
VSOut VS(float4 p : POSITION, float2 uv : TEXCOORD0)
{
    VSOut o;
    o.pos = p;
    o.n = float3(0, 0, 1);
    o.t = float3(uv.x, 0, 0);
    o.b = float3(0, uv.y, 0);
    o.a = float2(0.25, 0.5);
    o.c = uv * 0.5;
    o.w = p;
    return o;
}
float4 PS(PSIn i) : COLOR { return float4(i.t.x + i.a.x, i.b.y * i.n.z, i.c.x + i.c.y, i.a.y) + i.w * i.col * i.f + i.vp.xyxy; }
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
