#pragma once
// The bare engine device the body and piece fuzz targets share.
#include "d3d9_fuzz_device.h"
#include "fuzz_support.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxIndexBufferFactory.h"
#include "lumarc/graphics/gfxVertexBufferFactory.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstdlib>

namespace mvfuzz {

// An engine device without its default components over an 8×8 software
// device: buffers, declarations and effects work, nothing else is made.
// Its buffer factories share buffers of a few small pieces rather than the
// device's quarter megabyte: a shared buffer lives only while one input's
// slices use it, and each fresh one was zeroed, mapped memory that cost more
// than the reading under test. Slices share and overflow alike either way.
inline gfxDevice* MakeBareEngineDevice()
{
    setenv("MV_HEADLESS", "1", 0);
    QuietEngineReports();
    thrEnableThreading();
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* dev = MakeSoftwareDevice(d3d, 8, false);
    gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
    auto* device = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    new gfxVertexBufferFactory(4096);  // bytes a shared buffer
    new gfxIndexBufferFactory(4096);   // indices a shared buffer
    d3d->Release();
    return device;
}

} // namespace mvfuzz
