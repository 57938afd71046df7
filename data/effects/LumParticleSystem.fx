// Particles as sprites: four vertices each, expanded by the corner rule of
// LumParticles.fxh in the billboard plane, textured by DiffuseTexture.
#include "LumParticles.fxh"

ParticleOut SpriteVS(float3 p : POSITION, float size : BLENDWEIGHT, float4 color : COLOR0, float corner : TEXCOORD0,
                     float rotation : TEXCOORD1, float stretch : TEXCOORD2) {
    float3 right;
    float3 up;
    BillboardAxes(right, up);
    float2 o = CornerOffset(corner, size, rotation, stretch);
    float3 wp = mul(float4(p, 1), gWorldMatrix).xyz + right * o.x + up * o.y;
    ParticleOut r;
    r.position = mul(float4(wp, 1), gViewProjectionMatrix);
    r.color = color;
    r.uv = CornerUV(corner);
    return r;
}

technique ParticleSprite <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 blendweight float1 diffuse d3dcolor tex0 float1 tex1 float1 tex2 float1";
> {
    pass P0 {
        VertexShader = compile vs_2_0 SpriteVS();
        PixelShader = compile ps_2_0 ParticleTextured();
        PARTICLE_PASS_STATES
    }
}
