// The per-frame values every effect sees: declared shared, so they live once
// in the effect pool and the global effect sets them for all effects.
#ifndef LUM_SHARED_FXH
#define LUM_SHARED_FXH

shared float3 gWorldEyePos : WorldEyePos;
shared bool gFogEnable = false;
shared float gFogDensity = 0.0;
shared float4 gFogColor = float4(0.5, 0.5, 0.5, 1.0);
// The view as its first three columns (the engine keeps it packed so).
shared float4x3 gViewMatrix : View;
shared float4x4 gProjectionMatrix : Projection;
shared float4x4 gViewProjectionMatrix : ViewProjection;
shared float4x4 gInvViewProjectionMatrix : InvViewProjection;
shared int gMaxWeightsPerVertex = 4;
shared textureCUBE gGlobalEnvTexture;
shared texture2D gLogTexture;
shared float gShadowDisplacement = 100.0;
// Colour parameters are stored multiplied by this scale; shaders divide it out.
shared float gModulateScale = 0.5;
shared float gTime = 0.0;

// The user interface: window origin and depth, the target's pixel-to-clip
// scale (2 / width, -2 / height, depth scale, 1), blending and write mask.
shared float4 WindowPosDepth = float4(0, 0, 0, 0);
shared float4 ViewSizeDepthScale = float4(1, -1, 1, 1);
shared int AlphaBlend = 0;
shared int WriteMask = 15;
// The mouse mask: its texture, and the transform from clip space to mask
// coordinates centred on the pointer (one texel per UI unit).
shared texture2D UIMouseMaskTexture;
shared float4x4 MouseUVXForm;

#endif
