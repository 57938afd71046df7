// 'VERT' and 'INDX' chunks (binary or text) read into slices of a software
// device: a damaged chunk is refused with a report, never read or allocated
// past its size, and never written past its slice. Every slice gets a buffer
// of exactly its size, so a write past it is one past the buffer's memory.
#include "compat/d3d9/d3d9.h"
#include "d3d9_fuzz_device.h"
#include "fuzz_support.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxIndexBufferFactory.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/graphics/gfxVertexBufferFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>

namespace {

gfxDevice* Device()
{
    static gfxDevice* device = [] {
        setenv("MV_HEADLESS", "1", 0);
        mvfuzz::QuietEngineReports();
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = mvfuzz::MakeSoftwareDevice(d3d, 8, false);
        auto* d = new gfxDevice(dev, d3d);
        d3d->Release();
        // Budgets of one unit make every buffer as large as its one slice
        // (the device's own pooled factories are left unused).
        new gfxVertexBufferFactory(1);
        new gfxIndexBufferFactory(1);
        return d;
    }();
    return device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Device();
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    // Every chunk in turn, as long as they read.
    for (int i = 0; i < 8; ++i) {
        uint32_t tag = reader.PeekChunkTag();
        int result;
        if (tag == (uint32_t('I') << 24 | uint32_t('N') << 16 | uint32_t('D') << 8 | uint32_t('X'))) {
            gfxIndexBuffer ib;
            result = ib.Unserialize(reader);
        } else {
            gfxVertexBuffer vb;
            result = vb.Unserialize(reader);
        }
        if (result < 0)
            break;
    }
    return 0;
}
