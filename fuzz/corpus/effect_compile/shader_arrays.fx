shared float4 gLightColor[4];
shared float gNumLights;
float gWhich;
float4 LightVS(float4 p : POSITION, uniform int n, out float4 c : COLOR0) : POSITION
{
    c = float4(0, 0, 0, 1);
    for (int i = 0; i < n; i++) c.rgb += gLightColor[i].rgb;
    return p;
}
float4 PS(float4 c : COLOR0) : COLOR { return c; }
shared VertexShader gLightVS[3] = { compile vs_2_0 LightVS(0), compile vs_2_0 LightVS(1), NULL };
PixelShader gPS = compile ps_2_0 PS();
shared VertexShader gEmpty[2];
technique ByCount { pass P { VertexShader = (gLightVS[gNumLights]); PixelShader = (gPS); } }
technique OneLess { pass P { VertexShader = <gLightVS[gNumLights - 1]>; PixelShader = compile ps_2_0 PS(); } }
technique Fixed { pass P { VertexShader = (gLightVS[1]); PixelShader = NULL; } }
technique Empty { pass P { VertexShader = (gEmpty[gWhich + 3]); } }
