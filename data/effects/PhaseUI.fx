// The user-interface phase: drawn last, in submission order, blended.
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
technique Phase < float PhasePriorityKey = 10.0; int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; > {
    pass P0 < int PrimSort = PS_NONE; int PassBehavior = PB_TRANSLUCENT; float MinZ = 0.0; float MaxZ = 1.0; > {
        ZEnable = FALSE;
        ZWriteEnable = FALSE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
    }
}
