float4 a[4];
float4 main(float4 p : POSITION) : POSITION
{
    return a[3e9];
}
technique T { pass P { VertexShader = compile vs_2_0 main(); } }
