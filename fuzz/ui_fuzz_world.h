#pragma once
// What the UI fuzz targets share: the engine device with the effect layer's
// factories on a small software device, and an asset manager reading named
// files from memory, holding two small art textures (A8R8G8B8 with an alpha
// pattern, DXT1) that definitions may name and the UI's mouse mask.
#include "d3d9_fuzz_device.h"
#include "fuzz_support.h"
#include "memory_assets.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace mvfuzz {

inline void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(uint8_t(v >> (8 * i))));
}

// A DDS header: uncompressed A8R8G8B8, or a four-character code.
inline std::string DdsHeader(uint32_t width, uint32_t height, uint32_t fourCC)
{
    std::string out = "DDS ";
    const uint32_t flags = 0x1007 | (fourCC ? 0x80000u : 0x8u);
    const uint32_t pitch = fourCC ? ((width + 3) / 4) * ((height + 3) / 4) * 8 : width * 4;
    for (uint32_t v : {124u, flags, height, width, pitch, 0u, 0u})
        PutU32(out, v);
    for (int i = 0; i < 11; ++i)
        PutU32(out, 0);
    if (fourCC)
        for (uint32_t v : {32u, 0x4u, fourCC, 0u, 0u, 0u, 0u, 0u})
            PutU32(out, v);
    else
        for (uint32_t v : {32u, 0x41u, 0u, 32u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
            PutU32(out, v);
    for (uint32_t v : {0x1000u, 0u, 0u, 0u, 0u})
        PutU32(out, v);
    return out;
}

// 16 x 8: red the column, green the row, alpha 0 in the first 4 columns.
inline std::string PatternTexture()
{
    std::string out = DdsHeader(16, 8, 0);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            PutU32(out, (x < 4 ? 0u : 0xFF000000u) | (x * 16) << 16 | (y * 32) << 8 | 0x40u);
    return out;
}

// 64 x 64 white: the UI manager's start needs a mouse mask.
inline std::string MaskTexture()
{
    std::string out = DdsHeader(64, 64, 0);
    for (int i = 0; i < 64 * 64; ++i)
        PutU32(out, 0xFFFFFFFFu);
    return out;
}

// 8 x 4 in two DXT1 blocks of other colours.
inline std::string BlockTexture()
{
    std::string out = DdsHeader(8, 4, 0x31545844u);  // "DXT1"
    for (uint32_t block : {0u, 1u}) {
        PutU32(out, block ? 0x001FF800u : 0x07E0FFFFu);  // two 5:6:5 colours
        PutU32(out, block ? 0x1B1B1B1Bu : 0xE4E4E4E4u);  // 2-bit indices
    }
    return out;
}

// The device and assets, made once for the process.
inline void MakeUIWorld()
{
    static const bool made = [] {
        setenv("MV_HEADLESS", "1", 0);
        QuietEngineReports();
        thrEnableThreading();
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = MakeSoftwareDevice(d3d, 16, true);
        gfxDevice::SetComponentMaker(effMakeDeviceComponents);
        auto* device = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        dev->GetDeviceCaps(&device->GetCaps());
        device->GetSoftwareCaps() = device->GetCaps();
        device->GetComponents().vertexDeclFactory->Initialize();
        d3d->Release();
        auto* assets = new assManager();
        assSetAsyncLoading(false);
        assets->AddResolver(new MemoryResolver);
        MemoryFiles()["art.dds"] = PatternTexture();
        MemoryFiles()["blocks.dds"] = BlockTexture();
        MemoryFiles()["ui_mouse_mask.dds"] = MaskTexture();
        return true;
    }();
    (void)made;
}

} // namespace mvfuzz
