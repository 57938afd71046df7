/*
 * Picks the source of each answer at call time, so a gfxDevice created later takes over from the
 * stored values without any switch-over step.
 */
#include "lumarc/graphics/Effects/effDeviceServices.h"

effDeviceServices& effDeviceServices::Get()
{
    static effDeviceServices services;
    return services;
}

IDirect3DDevice9* effDeviceServices::GetDevice() const
{
    return gfxDevice::Get() ? gfxDevice::Get()->GetD3DDevice() : device;
}

gfxRenderTargetCache& effDeviceServices::GetTargetCache()
{
    return gfxDevice::Get() ? gfxDevice::Get()->GetRenderTargetCache() : targets;
}

bool effDeviceServices::DepthBufferHasStencil() const
{
    if (gfxDevice::Get())
        return gfxDevice::Get()->GetOptions().stencil;
    if (!device)
        return false;
    // GetDepthStencilSurface adds a reference, so the surface is released before the GetDesc
    // result is tested; the failure path then leaks nothing.
    IDirect3DSurface9* depth = nullptr;
    if (FAILED(device->GetDepthStencilSurface(&depth)) || !depth)
        return false;
    D3DSURFACE_DESC desc = {};
    const HRESULT hr = depth->GetDesc(&desc);
    depth->Release();
    if (FAILED(hr))
        return false;
    return desc.Format == D3DFMT_D24S8 || desc.Format == D3DFMT_D15S1 || desc.Format == D3DFMT_D24X4S4 ||
           desc.Format == D3DFMT_D24FS8;
}
