// Texture files of any shape through the texture factory's load path (the
// asset block, the texture's read, conversions and the fallback): every
// load gives a texture, the file's or the magenta stand-in.
#include "fuzz_support.h"
#include "memory_assets.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct World {
    World()
    {
        thrEnableThreading();
        mvfuzz::QuietEngineReports();
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
        effDeviceServices::Get().device = device;
        manager = new assManager();
        assSetAsyncLoading(false);
        manager->AddResolver(&resolver);
        factory = new effTextureFactory();
    }
    IDirect3DDevice9* device = nullptr;
    assManager* manager = nullptr;
    mvfuzz::MemoryResolver resolver;
    effTextureFactory* factory = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < 1 || size > (1u << 20))
        return 0;
    // The first byte picks the load options; the rest is the file.
    static const D3DFORMAT kFormats[] = {D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_L8,
                                         D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '1')), D3DFMT_A4R4G4B4,
                                         D3DFMT_X8R8G8B8, D3DFMT_A8L8};
    static const uint32_t kKinds[] = {effTextureFlags::Texture2D, effTextureFlags::CubeTexture,
                                      effTextureFlags::VolumeTexture, effTextureFlags::Texture2D};
    const uint8_t options = data[0];
    mvfuzz::MemoryFiles()["input.dds"].assign(reinterpret_cast<const char*>(data + 1), size - 1);
    effTextureContext context;
    context.Format = kFormats[options & 7];
    context.Flags = kKinds[(options >> 3) & 3] | ((options & 0x20) ? effTextureFlags::Mipmapped : 0) |
                    ((options & 0x40) ? effTextureFlags::NormalMap : 0);
    // Small asked sizes keep resizing cheap whatever the file declares.
    context.Width = context.Height = (options & 0x80) ? 8 : 4;
    {
        effTexture texture;
        texture.Load(&context, assId("input.dds"));
        if (texture.IsValid())
            (void)texture->GetVideoMemorySize();
    }
    world.manager->Flush(0.0f);
    return 0;
}
