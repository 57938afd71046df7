// The global effect: it declares the shared per-frame parameters and the
// light arrays, and brackets every frame with its one state-only pass.
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
#include "LumShared.fxh"
#include "LumLighting.fxh"

technique Global <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    pass P0 < int PassFlags = PF_STATEONLY; > {
    }
}
