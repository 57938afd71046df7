float4 P[4];
float4 F() : COLOR { float4 a[4] = P; a[1] = 0; return a[1] + a[2]; }
technique T { pass p { PixelShader = compile ps_2_0 F(); } }
