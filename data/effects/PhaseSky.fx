// The sky phase: the sky's layers, drawn at the far end of the depth range,
// depth tested but not written, blended by their opacity. The world drawn
// before them covers them wherever it lies, and what is drawn after them
// (the translucent bodies) goes over them: they sit before the translucent
// phase in its group, so that they come after the deferred lighting has
// composed the world and show in either lighting mode. Layers are drawn in
// the order they were submitted, the inner ones last.
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
technique Phase < float PhasePriorityKey = 2.5; int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; > {
    pass P0 < int PrimSort = PS_NONE; int PassBehavior = PB_TRANSLUCENT; float MinZ = 1.0; float MaxZ = 1.0; > {
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
    }
}
