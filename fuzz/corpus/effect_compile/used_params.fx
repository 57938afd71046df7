float4 gLive;
float4 gDeadBranch;
float4 gOverwritten;
float4 gOtherTechnique;
static const bool kNever = false;
float4 PS() : COLOR
{
    float4 c = gOverwritten;
    c = gLive;
    if (kNever) c = gDeadBranch;
    return c;
}
float4 PS2() : COLOR { return gOtherTechnique; }
technique A { pass { PixelShader = compile ps_2_0 PS(); } }
technique B { pass { PixelShader = compile ps_2_0 PS2(); } }
