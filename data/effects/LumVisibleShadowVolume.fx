// Shadow-volume inspection: a shadow piece's triangles as a translucent
// solid in SolidColor and their wire frame in WireColor.
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
float4 SolidColor = float4(0, 1, 0, 0.5);
float4 WireColor = float4(0, 1, 0, 0.5);

float4 VolumeVS(float3 p : POSITION) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 SolidPS() : COLOR {
    return SolidColor;
}

float4 WirePS() : COLOR {
    return WireColor;
}

technique VisibleShadowVolume <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    pass Solid {
        VertexShader = compile vs_2_0 VolumeVS();
        PixelShader = compile ps_2_0 SolidPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FillMode = SOLID;
    }
    pass Wire {
        VertexShader = compile vs_2_0 VolumeVS();
        PixelShader = compile ps_2_0 WirePS();
        FillMode = WIREFRAME;
    }
}
