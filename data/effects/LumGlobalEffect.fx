// The global effect: it declares the shared per-frame parameters and the
// light arrays, and brackets every frame with its one state-only pass.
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
