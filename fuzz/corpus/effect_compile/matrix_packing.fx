row_major float4x4 gRows;
float4x4 gDefault;
column_major float3x4 gColumns;
#pragma pack_matrix(row_major)
float4x3 gPragmaRows;
struct Frame { float2x2 turn; column_major float2x2 scale; };
Frame gFrame;
static float2x3 gStatic = {1, 2, 3, 4, 5, 6};
#pragma pack_matrix(column_major)
row_major float2x2 gListed = {1, 2, 3, 4};
float4 gV = {1, 2, 3, 1};
float4 VS(float4 p : POSITION) : POSITION { return mul(p, gRows) + mul(gDefault, p); }
float4 PS(uniform row_major float4x4 m) : COLOR
{
    row_major float2x2 local = gFrame.turn;
    return mul(gV, m) + mul(gPragmaRows, gV.xyz) + gFrame.scale[1].xyxy + local._m01 + gStatic[1].xyzx
           + mul(gV.xyz, gColumns) + gListed._12;
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(gRows); } }
