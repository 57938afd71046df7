// Compiled effect files ('CPFX' holding 'PFXD' and 'BIFX') and compiled
// shader libraries as the device effect, the factory and the library set
// read them: each is refused or loaded, never read past its size. What
// loads has its techniques set, begun and ended.
#include "fuzz_support.h"
#include "d3d9_fuzz_device.h"

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstddef>
#include <cstdint>

namespace {

IDirect3DDevice9* Device()
{
    static IDirect3DDevice9* dev = mvfuzz::MakeSoftwareDevice(Direct3DCreate9(D3D_SDK_VERSION), 16, false);
    return dev;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    effDeviceServices::Get().device = Device();
    {
        // The factory's view: the header chunk and the dependency record.
        stoFileMemory memory(data, int(size));
        stoChunkReader reader(&memory);
        if (reader.IsValid() && reader.BeginChunk() == 0) {
            effEffectDependencies dependencies;
            dependencies.Read(reader);
            effEffectFactory::IsCompiledUpToDate(reader.GetChunkTag(), reader.GetChunkVersion(), dependencies, {});
        }
    }
    stoFileMemory memory(data, int(size));
    effLoadContext context(assId("fuzz.fx"), true);
    effDeviceEffect effect;
    if (effect.Load(&memory, assId("fuzz.fx"), &context) == 0) {
        for (effTechnique& t : effect.GetTechniques()) {
            if (effect.SetTechnique(&t) < 0)
                continue;
            effect.SetParameterBlock(effect.GetDefaultBlock());
            effect.Begin(0);
            for (size_t p = 0; p < t.passes.size() && p < 4; ++p) {
                effect.BeginPass(int(p));
                effDeviceEffect::CommitActiveChanges();
                effect.EndPass();
            }
            effect.End();
            effDeviceEffect::ForgetBoundBlock(effect.GetDefaultBlock());
        }
    }
    effDeviceEffect::ResetActiveSlots();
    return 0;
}
