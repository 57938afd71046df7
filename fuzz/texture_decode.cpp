// Loads whatever texture file bytes the input holds into a small device: the
// loader must refuse or load, never read outside the input.
#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9tex.h"

#include <cstddef>
#include <cstdint>

namespace {

IDirect3DDevice9* Device() {
    static IDirect3DDevice9* dev = [] {
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9* d = nullptr;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &d);
        return d;
    }();
    return dev;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    IDirect3DTexture9* t = nullptr;
    D3DXIMAGE_INFO info;
    // Small requested sizes keep resizing cheap whatever the file says.
    UINT side = size ? UINT(data[0] % 3) * 16 : 0;
    if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(Device(), data, UINT(size), side, side, D3DX_DEFAULT, 0,
                                                      D3DFMT_FROM_FILE, D3DPOOL_SYSTEMMEM, D3DX_DEFAULT, D3DX_DEFAULT,
                                                      0, &info, nullptr, &t)))
        t->Release();
    return 0;
}
