// Particles as lines: two vertices each (the particle and the point 0.1
// along its motion, or 0.01 up at rest), the particle's colour.
#include "LumParticles.fxh"

ParticleOut LineVS(float3 p : POSITION, float4 color : COLOR0) {
    ParticleOut o;
    o.position = ParticleClip(p);
    o.color = color;
    o.uv = float2(0, 0);
    return o;
}

technique ParticleLine <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 diffuse d3dcolor";
> {
    pass P0 {
        VertexShader = compile vs_2_0 LineVS();
        PixelShader = compile ps_2_0 ParticleColor();
        PARTICLE_PASS_STATES
    }
}
