// Particles as sprites lying across their motion: the sprite's plane is the
// one through the particle whose normal is the vertex normal (the direction
// of motion), its right axis the vertex tangent and its up axis
// normal x tangent; otherwise the corner rule of LumParticles.fxh.
#include "LumParticles.fxh"

ParticleOut OrientedVS(float3 p : POSITION, float size : BLENDWEIGHT, float4 color : COLOR0, float3 n : TEXCOORD0,
                       float corner : TEXCOORD1, float rotation : TEXCOORD2, float stretch : TEXCOORD3,
                       float3 t : TANGENT) {
    float3 right = t;
    float3 up = cross(n, t);
    float2 o = CornerOffset(corner, size, rotation, stretch);
    float3 wp = mul(float4(p + right * o.x + up * o.y, 1), gWorldMatrix).xyz;
    ParticleOut r;
    r.position = mul(float4(wp, 1), gViewProjectionMatrix);
    r.color = color;
    r.uv = CornerUV(corner);
    return r;
}

technique ParticleOriented <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 blendweight float1 diffuse d3dcolor tex0 float3 tex1 float1 tex2 float1 tex3 float1 tangent float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 OrientedVS();
        PixelShader = compile ps_2_0 ParticleTextured();
        PARTICLE_PASS_STATES
    }
}
