#pragma once
// Version checks of the extension library and test controls of its effect
// validation.
#include "compat/d3d9/d3d9.h"

#define D3DX_VERSION 0x0902
#define D3DX_SDK_VERSION 33

// TRUE when the program was built against this runtime (SDK version 32, the
// debug bit allowed) and this library (version 33).
BOOL D3DXCheckVersion(UINT d3dSdkVersion, UINT d3dxSdkVersion);
// The feature level of the device's driver: 900 when it runs pixel shaders
// 2.0 or later, 800 for 1.x, 700 without pixel shaders; 0 for no device.
UINT D3DXGetDriverLevel(IDirect3DDevice9* device);

namespace mvd3dx9 {
// ValidateTechnique fails (D3DERR_INVALIDCALL) for techniques of this name,
// in every effect, until cleared.
void FailTechniqueValidation(const char* technique);
void ClearTechniqueValidationFailures();
bool TechniqueValidationFails(const char* technique);
} // namespace mvd3dx9
