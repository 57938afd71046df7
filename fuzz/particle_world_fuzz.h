#pragma once
// The particle targets' drawing world: the fuzz engine device, the vertex
// declarations, the asset manager over a scratch folder holding the engine's
// particle effects (compiled once and held for the run), and the piece kinds.
#include "d3d9_fuzz_device.h"
#include "engine_fuzz_device.h"
#include "fuzz_support.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mvfuzz {

inline const char* const kParticleEffectFiles[] = {"LumShared.fxh",           "LumParticles.fxh",           "LumParticleSystemPoint.fx",
                              "LumParticleSystemLine.fx", "LumParticleSystem.fx",       "LumParticleSystemAligned.fx",
                              "LumParticleSystemOriented.fx"};

// The checkout's effect folder, as the build names it (this header's own
// path is relative to the folder the compiler ran in).
inline std::string EffectFolder()
{
    return std::string(MVFUZZ_DATA_DIR) + "/effects/";
}

inline void ParticleWorld()
{
    static bool made = [] {
        mvfuzz::MakeBareEngineDevice();
        (new effVertexDeclFactory)->RegisterBuiltIns();
        assSetAsyncLoading(false);
        std::string folder = ScratchFolder("mv_fuzz_particles");
        folder.pop_back();
        effDeviceServices::Get().settings.shaderCacheFolder = folder;
        assSearchPaths::Instance().AddPath(folder.c_str(), ".*");
        auto* manager = new assManager();
        manager->AddResolver(new assFileNameResolver);
        (new effEffectFactory())->SetShaderProfile(SP_2);
        for (const char* name : kParticleEffectFiles) {
            std::ifstream in(EffectFolder() + name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
            }
        }
        // One instance of each held for the run keeps the effects loaded.
        static effEffect held[5];
        for (int i = 0; i < 5; ++i) {
            const char* name = kParticleEffectFiles[2 + i];
            std::ifstream in(folder + "/" + name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            stoFileMemory source(int(text.size()) + 1);
            source.Write(text.data(), uint32_t(text.size()));
            source.Rewind();
            stoFileMemory compiled(4096);
            effDeviceEffect::Compile(&source, assId(name), &compiled, nullptr);
            held[i].Load(assId(name));
        }
        gfxBodyMaster::RegisterKinds();
        return true;
    }();
    (void)made;
}

} // namespace mvfuzz
