// Version checks and the effect validation controls.
#include "compat/d3dx9/d3dx9core.h"

#include <mutex>
#include <set>
#include <string>

BOOL D3DXCheckVersion(UINT d3dSdkVersion, UINT d3dxSdkVersion) {
    // The debug flag is masked off first, so debug and retail callers both match; the D3DX version
    // must be exactly equal.
    return ((d3dSdkVersion & ~UINT(D3D_SDK_DEBUG_FLAG)) == D3D_SDK_VERSION && d3dxSdkVersion == D3DX_SDK_VERSION)
               ? TRUE
               : FALSE;
}

UINT D3DXGetDriverLevel(IDirect3DDevice9* device) {
    if (!device) return 0;
    D3DCAPS9 caps = {};
    if (FAILED(device->GetDeviceCaps(&caps))) return 0;
    // Bits 8 to 15 hold the major version: 0xFFFF0104 gives 1, hence level 800.
    DWORD major = (caps.PixelShaderVersion >> 8) & 0xFF;
    return major >= 2 ? 900 : major >= 1 ? 800 : 700;
}

namespace mvd3dx9 {
namespace {
// Built on first use, so callers running during static initialisation find it ready.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}
std::set<std::string>& Failing() {
    static std::set<std::string> names;
    return names;
}
} // namespace

void FailTechniqueValidation(const char* technique) {
    std::lock_guard<std::mutex> l(Lock());
    // Null is stored as the empty name, matching the lookup in TechniqueValidationFails; repeats
    // change nothing.
    Failing().insert(technique ? technique : "");
}

void ClearTechniqueValidationFailures() {
    std::lock_guard<std::mutex> l(Lock());
    Failing().clear();
}

bool TechniqueValidationFails(const char* technique) {
    std::lock_guard<std::mutex> l(Lock());
    return !Failing().empty() && Failing().count(technique ? technique : "") != 0;
}
} // namespace mvd3dx9
