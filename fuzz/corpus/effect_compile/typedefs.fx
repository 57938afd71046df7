typedef float4 COLOUR;
typedef COLOUR TINT;
TINT gTint = {0.5 * 0.5, (1 + 1) / 4, 1 - 0.25, -(-1)};
float gScaled = 2 * 3 + 1;
COLOUR PS() : COLOR { COLOUR c = gTint; return c; }
technique T { pass { PixelShader = compile ps_2_0 PS(); } }
