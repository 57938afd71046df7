// The translucent phase: drawn back to front, blended, depth tested but not written.
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
technique Phase < float PhasePriorityKey = 3.0; int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; > {
    pass P0 < int PrimSort = PS_BACKTOFRONT; int PassBehavior = PB_TRANSLUCENT; float MinZ = 0.0; float MaxZ = 1.0; > {
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
    }
}
