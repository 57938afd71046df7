// The shadow-volume phase of the opaque group: its volumes only mark the
// stencil buffer (the shadow projection effect sets the stencil states).
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
technique Phase < float PhasePriorityKey = 1.5; int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; > {
    pass P0 < int PrimSort = PS_NONE; int PassBehavior = PB_SHADOWVOLUME; float MinZ = 0.0; float MaxZ = 1.0; > {
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        AlphaBlendEnable = FALSE;
    }
}
