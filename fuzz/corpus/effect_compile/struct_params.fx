struct DirLight { float3 color; float intensity; float4 direction; };
DirLight gDirLight[2] = {{1, 0, 0}, 0.5, {0, 0, 1, 0}, {0, 1, 0}, 0.25, {0, 1, 0, 0}};
int gNumDirLights = 2;
float4 PS() : COLOR
{
    float3 c = 0;
    for (int i = 0; i < 2; i++) c += gDirLight[i].color * gDirLight[i].intensity;
    return float4(c, gDirLight[1].direction.y);
}
float4 PassVS(float3 p : POSITION) : POSITION { return float4(p, 1); }
technique T { pass { VertexShader = compile vs_2_0 PassVS(); PixelShader = compile ps_2_0 PS(); } }
