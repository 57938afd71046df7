// The additive phase: glows (the motion-blur afterimages), after the
// translucent bodies. Depth tested but not written; each adds its colour
// times its alpha to the frame, so their order does not matter and they
// brighten what lies behind them without hiding it.
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
technique Phase < float PhasePriorityKey = 3.5; int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; > {
    pass P0 < int PrimSort = PS_FASTEST; int PassBehavior = PB_TRANSLUCENT; float MinZ = 0.0; float MaxZ = 1.0; > {
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = ONE;
    }
}
