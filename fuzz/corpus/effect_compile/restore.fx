sampler2D gS = sampler_state { MinFilter = POINT; };
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(gS, uv); }
technique T { pass { CullMode = CW; ZWriteEnable = FALSE; AddressU[0] = MIRROR; PixelShader = compile ps_2_0 PS(); } }
