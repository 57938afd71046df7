// Loads whatever texture file bytes the input holds as a 2D, cube and volume
// texture into a small device: the loaders must refuse or load, never read
// outside the input.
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
    // The first byte picks a small requested size (resizing stays cheap whatever
    // the file says) and the format to convert into.
    static const D3DFORMAT kFormats[] = {D3DFMT_FROM_FILE, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_DXT1,
                                         D3DFMT_DXT5,      D3DFMT_L8,       D3DFMT_A4R4G4B4, D3DFMT_A8L8};
    UINT side = size ? UINT(data[0] % 3) * 8 : 0;
    D3DFORMAT format = size ? kFormats[(data[0] >> 2) % 8] : D3DFMT_FROM_FILE;
    D3DXIMAGE_INFO info;
    IDirect3DTexture9* t = nullptr;
    if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(Device(), data, UINT(size), side, side, D3DX_DEFAULT, 0, format,
                                                      D3DPOOL_SYSTEMMEM, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr,
                                                      &t)))
        t->Release();
    IDirect3DCubeTexture9* c = nullptr;
    if (SUCCEEDED(D3DXCreateCubeTextureFromFileInMemoryEx(Device(), data, UINT(size), side, D3DX_DEFAULT, 0, format,
                                                          D3DPOOL_SYSTEMMEM, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                                          nullptr, &c)))
        c->Release();
    IDirect3DVolumeTexture9* v = nullptr;
    if (SUCCEEDED(D3DXCreateVolumeTextureFromFileInMemoryEx(Device(), data, UINT(size), side, side, side / 2,
                                                            D3DX_DEFAULT, 0, format, D3DPOOL_SYSTEMMEM, D3DX_DEFAULT,
                                                            D3DX_DEFAULT, 0, &info, nullptr, &v)))
        v->Release();
    return 0;
}
