#pragma once
// Our own Direct3D 9 extension texture files: 2D, cube and volume textures
// from DDS (DXT1-5, 32/24/16-bit RGB, luminance, alpha, with mips), TGA, BMP,
// PNG and JPEG bytes; format conversion, resizing and mip generation; saving
// textures and surfaces as BMP, DDS and PNG; normal maps and cube fills.
#include "compat/d3d9/d3d9.h"

#ifndef D3DX_DEFAULT
#define D3DX_DEFAULT ((UINT)-1)
#endif
#ifndef D3DXERR_INVALIDDATA
#define D3DXERR_INVALIDDATA ((HRESULT)0x88760B59L)
#endif
#define D3DX_FROM_FILE ((UINT)-3)
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)

#define D3DX_FILTER_NONE 0x1
#define D3DX_FILTER_POINT 0x2
#define D3DX_FILTER_LINEAR 0x3
#define D3DX_FILTER_TRIANGLE 0x4
#define D3DX_FILTER_BOX 0x5

#define D3DX_CHANNEL_RED 0x1
#define D3DX_CHANNEL_BLUE 0x2
#define D3DX_CHANNEL_GREEN 0x4
#define D3DX_CHANNEL_ALPHA 0x8
#define D3DX_CHANNEL_LUMINANCE 0x10

#define D3DX_NORMALMAP_MIRROR_U 0x10000
#define D3DX_NORMALMAP_MIRROR_V 0x20000
#define D3DX_NORMALMAP_MIRROR 0x30000
#define D3DX_NORMALMAP_INVERTSIGN 0x80000
#define D3DX_NORMALMAP_COMPUTE_OCCLUSION 0x100000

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
struct D3DXVECTOR3;
struct D3DXVECTOR4;

// Cube fills: `out` for the texel at direction `texCoord` (a point on the
// cube's surface, not normalised); `texelSize` is the texel's extent along
// each axis of that space.
typedef void (*LPD3DXFILL3D)(D3DXVECTOR4* out, const D3DXVECTOR3* texCoord, const D3DXVECTOR3* texelSize,
                             void* data);

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT bytes, D3DXIMAGE_INFO* info);

// Common rules of the loaders. Sizes 0, D3DX_DEFAULT_NONPOW2 or D3DX_FROM_FILE:
// the file's; D3DX_DEFAULT: the file's rounded up to a power of two. Levels
// D3DX_FROM_FILE: the file's mips; 0 or D3DX_DEFAULT: a full chain (missing
// levels are made by 2x2 averaging). Format D3DFMT_FROM_FILE or UNKNOWN: the
// file's; otherwise any colour format of the device, DXT1-5 included (blocks
// are decoded and encoded as needed). Resizing is bilinear whatever the
// filter; the colour key and palettes are not applied. A file that cannot be
// read is D3DXERR_INVALIDDATA; a cube loader refuses a file that is no cube.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT bytes, UINT width,
                                            UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture);
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT bytes,
                                          IDirect3DTexture9** texture);
HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT bytes, UINT size,
                                                UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                                D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                                IDirect3DCubeTexture9** texture);
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT bytes,
                                              IDirect3DCubeTexture9** texture);
// A 2D file loads as a volume of depth 1.
HRESULT D3DXCreateVolumeTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT bytes,
                                                  UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                  D3DCOLOR colorKey, D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                                  IDirect3DVolumeTexture9** texture);
HRESULT D3DXCreateVolumeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT bytes,
                                                IDirect3DVolumeTexture9** texture);

// The same from files (Windows-style names resolve as compat/crt does); a
// file that cannot be read is D3DXERR_INVALIDDATA.
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture);
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, const char* path, UINT width, UINT height,
                                     UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                     PALETTEENTRY* palette, IDirect3DTexture9** texture);
HRESULT D3DXCreateCubeTextureFromFileA(IDirect3DDevice9* device, const char* path, IDirect3DCubeTexture9** texture);
HRESULT D3DXCreateCubeTextureFromFileExA(IDirect3DDevice9* device, const char* path, UINT size, UINT levels,
                                         DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                         D3DCOLOR colorKey, D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                         IDirect3DCubeTexture9** texture);
HRESULT D3DXCreateVolumeTextureFromFileA(IDirect3DDevice9* device, const char* path,
                                         IDirect3DVolumeTexture9** texture);
#define D3DXCreateTextureFromFile D3DXCreateTextureFromFileA
#define D3DXCreateTextureFromFileEx D3DXCreateTextureFromFileExA
#define D3DXCreateCubeTextureFromFile D3DXCreateCubeTextureFromFileA
#define D3DXCreateCubeTextureFromFileEx D3DXCreateCubeTextureFromFileExA
#define D3DXCreateVolumeTextureFromFile D3DXCreateVolumeTextureFromFileA

// Saving. DDS holds the whole texture (every level, the six faces of a cube,
// every slice of a volume) in its own format; BMP (32-bit) and PNG hold level
// 0 (face +X of a cube, slice 0 of a volume). Other file formats are
// D3DERR_INVALIDCALL. Textures of any pool can be saved.
HRESULT D3DXSaveTextureToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* texture,
                               const PALETTEENTRY* palette);
// The surface, or the rectangle of it, as one image.
HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                               const PALETTEENTRY* palette, const RECT* rect);
#define D3DXSaveTextureToFile D3DXSaveTextureToFileA
#define D3DXSaveSurfaceToFile D3DXSaveSurfaceToFileA

// Writes into every level of `texture` the normal map of the heights in
// `channel` of `source` level 0 (resampled to each level's size): central
// differences times `amplitude`, wrapping at the edges unless mirrored,
// stored as RGB = n * 0.5 + 0.5 with alpha 1. Occlusion is not computed
// (D3DERR_INVALIDCALL).
HRESULT D3DXComputeNormalMap(IDirect3DTexture9* texture, IDirect3DTexture9* source, const PALETTEENTRY* palette,
                             DWORD flags, DWORD channel, float amplitude);
// Calls `fill` for every texel of every face and level.
HRESULT D3DXFillCubeTexture(IDirect3DCubeTexture9* texture, LPD3DXFILL3D fill, void* data);
