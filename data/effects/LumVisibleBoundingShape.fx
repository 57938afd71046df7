// Bounds shown by the tools: the unit shape placed on a piece or body,
// drawn as a faint solid and then as its wire frame over it.
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
float4 SolidMatDiffuse = float4(0, 0.5, 0.5, 0.2);
float4 SolidMatEmissive = float4(0, 0.2, 0.2, 1);
float4 WireMatDiffuse = float4(0, 0.5, 0.5, 0.4);
float4 WireMatEmissive = float4(0, 0.4, 0.4, 1);

float4 BoundsVS(float3 p : POSITION) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 SolidPS() : COLOR {
    return float4(saturate(SolidMatDiffuse.rgb + SolidMatEmissive.rgb), SolidMatDiffuse.a);
}

float4 WirePS() : COLOR {
    return float4(saturate(WireMatDiffuse.rgb + WireMatEmissive.rgb), WireMatDiffuse.a);
}

technique VisibleBoundingShape <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass Solid {
        VertexShader = compile vs_2_0 BoundsVS();
        PixelShader = compile ps_2_0 SolidPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        CullMode = CCW;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FillMode = SOLID;
    }
    pass Wire {
        VertexShader = compile vs_2_0 BoundsVS();
        PixelShader = compile ps_2_0 WirePS();
        FillMode = WIREFRAME;
    }
}
