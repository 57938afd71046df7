struct S { float4 a; float4 b; float4 c; };
float4 F(float4 t : TEXCOORD0) : COLOR { S x[2]; x[0].a = t; S y[5] = x; return y[4].c; }
technique T { pass p { PixelShader = compile ps_2_0 F(); } }
