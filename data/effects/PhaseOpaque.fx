// The opaque phase: drawn first, sorted by state, depth written.
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
technique Phase < float PhasePriorityKey = 1.0; int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; > {
    pass P0 < int PrimSort = PS_FASTEST; int PassBehavior = PB_OPAQUE; float MinZ = 0.0; float MaxZ = 1.0; > {
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        AlphaBlendEnable = FALSE;
    }
}
