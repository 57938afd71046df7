// The shadowed-light pass: after the shadow volumes marked the stencil
// buffer, the shadow light is added only where the count is back at zero
// (outside every volume), on the surfaces already drawn.
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
technique AddShadowedLight <
    float PhasePriorityKey = 1.6;
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
> {
    pass P0 < int PassFlags = PF_STATEONLY; > {
        StencilEnable = TRUE;
        TwoSidedStencilMode = FALSE;
        StencilFunc = EQUAL;
        StencilRef = 0;
        StencilMask = 0xFFFFFFFF;
        StencilPass = KEEP;
        StencilFail = KEEP;
        StencilZFail = KEEP;
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        AlphaBlendEnable = TRUE;
        SrcBlend = ONE;
        DestBlend = ONE;
        ColorWriteEnable = 15;
        FogEnable = FALSE;
    }
}
