// Particles as sprites aligned with their motion: the sprite's up axis runs
// from the particle's position towards its second position (the camera's up
// axis when the two meet), its right axis across that and the view
// direction; otherwise the corner rule of LumParticles.fxh.
#include "LumParticles.fxh"

ParticleOut AlignedVS(float3 p : POSITION0, float3 p2 : POSITION1, float size : BLENDWEIGHT, float4 color : COLOR0,
                      float corner : TEXCOORD0, float rotation : TEXCOORD1, float stretch : TEXCOORD2) {
    float3 right;
    float3 up;
    BillboardAxes(right, up);
    float3 along = p2 - p;
    float len = dot(along, along);
    float3 forward = float3(gViewMatrix[0].z, gViewMatrix[1].z, gViewMatrix[2].z);
    float3 alongUp = along * rsqrt(max(len, 1e-12));
    float3 alongRight = cross(alongUp, forward);
    float use = step(1e-8, len) * step(1e-8, dot(alongRight, alongRight));
    up = lerp(up, alongUp, use);
    right = lerp(right, normalize(alongRight + (1 - use) * right), use);
    float2 o = CornerOffset(corner, size, rotation, stretch);
    float3 wp = mul(float4(p, 1), gWorldMatrix).xyz + right * o.x + up * o.y;
    ParticleOut r;
    r.position = mul(float4(wp, 1), gViewProjectionMatrix);
    r.color = color;
    r.uv = CornerUV(corner);
    return r;
}

technique ParticleAligned <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 position1 float3 blendweight float1 diffuse d3dcolor tex0 float1 tex1 float1 tex2 float1";
> {
    pass P0 {
        VertexShader = compile vs_2_0 AlignedVS();
        PixelShader = compile ps_2_0 ParticleTextured();
        PARTICLE_PASS_STATES
    }
}
