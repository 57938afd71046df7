// Particles as points: one vertex each, the particle's colour.
#include "LumParticles.fxh"

ParticleOut PointVS(float3 p : POSITION, float4 color : COLOR0) {
    ParticleOut o;
    o.position = ParticleClip(p);
    o.color = color;
    o.uv = float2(0, 0);
    return o;
}

technique ParticlePoint <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 diffuse d3dcolor";
> {
    pass P0 {
        VertexShader = compile vs_2_0 PointVS();
        PixelShader = compile ps_2_0 ParticleColor();
        PARTICLE_PASS_STATES
    }
}
