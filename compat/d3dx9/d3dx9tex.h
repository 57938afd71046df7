#pragma once
// Our own Direct3D 9 extension texture files: 2D textures from DDS (DXT1-5,
// 32-bit ARGB/XRGB, with mips), TGA, BMP, PNG and JPEG bytes, and saving a
// texture's top level as BMP.
#include "compat/d3d9/d3d9.h"

#define D3DX_FROM_FILE ((UINT)-3)
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)

enum D3DXIMAGE_FILEFORMAT {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_FORCE_DWORD = 0x7fffffff
};

struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

struct PALETTEENTRY;

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT bytes, D3DXIMAGE_INFO* info);
// width/height 0 or D3DX_DEFAULT(_NONPOW2): the file's; levels D3DX_FROM_FILE:
// the file's mips, 0 or D3DX_DEFAULT: a full chain (missing levels are made
// by 2x2 averaging). Formats: D3DFMT_FROM_FILE, A8R8G8B8, X8R8G8B8, or the
// file's DXT format. Filters and the colour key are not applied.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT bytes, UINT width,
                                            UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture);
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT bytes,
                                          IDirect3DTexture9** texture);
// Writes level 0 of a 2D texture; D3DXIFF_BMP only.
HRESULT D3DXSaveTextureToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* texture,
                               const PALETTEENTRY* palette);
