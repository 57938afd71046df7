texture gTex;
float gFog = 0.5;
sampler2D gSampler = sampler_state { Texture = <gTex>; SRGBTexture = TRUE; ElementIndex = 3; DMapOffset = 1; };
technique T { pass P {
    MultiSampleAntialias = FALSE; MultiSampleMask = 0xFFFFFFFF; FogStart = <gFog>; FogEnd = 1.5; PointSize_Max = 64;
    Wrap3 = V; Wrap15 = COORD3; FogTableMode = EXP2; FogVertexMode = LINEAR; DiffuseMaterialSource = COLOR2;
    VertexBlend = TWEENING; PatchEdgeStyle = CONTINUOUS; PositionDegree = CUBIC; ZEnable = USEW;
    SRGBWriteEnable = TRUE; AntialiasedLineEnable = TRUE; AdaptiveTess_X = 0.5; ColorWriteEnable1 = RED;
    BlendFactor = 0x80808080; Clipping = FALSE; LastPixel = TRUE; LocalViewer = FALSE;
} }
