// The opaque phase: drawn first, sorted by state, depth written.
technique Phase < float PhasePriorityKey = 1.0; int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; > {
    pass P0 < int PrimSort = PS_FASTEST; int PassBehavior = PB_OPAQUE; float MinZ = 0.0; float MaxZ = 1.0; > {
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        AlphaBlendEnable = FALSE;
    }
}
