float4 gColor = {0.25, 0.5, 0.75, 1};
float gHalf = 0.5;
float3 gDir = {0, 0, 2};
bool gOn = true;
float4 gRows[3] = {{0.1, 0, 0, 0}, {0.2, 0, 0, 0}, {0.3, 0, 0, 0}};
float2x2 gM = {1, 0.5, 0, 1};
static const float kScale = 2 * 0.25;
struct Light { float3 color; float power; };
float4 Twice(float4 c) { return c * 2; }
void Split(float4 c, out float a, out float3 b) { a = c.a; b = c.rgb; }
float Fake(float x) { if (x > 0.5) return 1; return 0.25; }

float4 PassVS(float3 p : POSITION, out float2 uv : TEXCOORD0) : POSITION { uv = p.xy; return float4(p, 1); }
float4 ShadePS(float2 uv : TEXCOORD8, uniform int n) : COLOR
{
    float4 c = gColor.bgra;
    c.xz = gColor.yw;
    float s = 0;
    for (int i = 0; i < n; i++) s += gRows[i].x;
    if (gColor.r > s) c = Twice(c); else ;c.r = Fake(++uv.x);
    float a; float1 b; Split(c, a, b);
    float2 v = mul(float2(gHalf, 1), gM);
    c.rgb = lerp(b, reflect(normalize(gDir), float3(0, 1, 0)), smoothstep(0, 1, a)) * pow(gHalf, 2);
    c.a = gOn ? step(0.4, v.x) : frac(sqrt(abs(v.y)));
    clip(c.a - 0.1);
    return saturate(c);
}
technique T { pass P { VertexShader = compile vs_2_0 PassVS(); PixelShader = compile ps_3_0 ShadePS(3); CullMode = NONE; } }
technique T3 { pass P { VertexShader = compile vs_3_0 PassVS(); PixelShader = compile ps_3_0 ShadePS(2); } }
