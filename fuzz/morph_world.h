#pragma once
// What the morphing fuzz targets share: the engine's graphics device on a
// small software device (buffer pools), the declaration factory with its
// registered layouts, the piece creators, and an effect "morph.fx" with
// rigid, packed and streamed morph techniques, compiled at start into a
// scratch folder the asset manager reads, so stored pieces can bind it.
#include "compat/d3d9/d3d9.h"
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
#include "ostrel2/storage/stoFileMemory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvfuzz {

inline const char* const kMorphEffect = R"(
float4x4 gWorld : World;
float gWeights[8] : MorphArray;
float4 VS(float3 p : POSITION, float3 n : NORMAL) : POSITION { return mul(float4(p + n * gWeights[1], 1), gWorld); }
float4 PS() : COLOR { return 1; }
technique Rigid < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Packed < string VertexDecl = "position0 float3 normal0 float3"; int TransformMode = 2; int NumShaderInputs = 10; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Streamed < string VertexDecl = "position0 float3 normal0 float3"; int TransformMode = 3; int NumShaderInputs = 10; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// The scratch folder of this process, emptied and removed once the effect is loaded.
inline std::string& MorphFolder()
{
    static std::string folder;
    return folder;
}

inline void RemoveMorphFolder()
{
    const std::string& folder = MorphFolder();
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                std::remove((folder + "/" + entry->d_name).c_str());
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

inline void MorphWorld()
{
    static bool made = [] {
        MakeBareEngineDevice();
        (new effVertexDeclFactory)->RegisterBuiltIns();
        assSetAsyncLoading(false);
        std::string folder = ScratchFolder("mv_fuzz_morph");
        folder.pop_back();
        MorphFolder() = folder;
        effDeviceServices::Get().settings.shaderCacheFolder = folder;
        assSearchPaths::Instance().AddPath(folder.c_str(), ".*");
        auto* manager = new assManager();
        manager->AddResolver(new assFileNameResolver);
        (new effEffectFactory())->SetShaderProfile(SP_2);
        // The source beside its compiled form: binding checks the one against the other.
        const std::string path = folder + "/morph.fx";
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(kMorphEffect, 1, std::strlen(kMorphEffect), f);
            std::fclose(f);
        }
        stoFileMemory source(int(std::strlen(kMorphEffect)) + 1);
        source.Write(kMorphEffect, uint32_t(std::strlen(kMorphEffect)));
        source.Rewind();
        stoFileMemory compiled(4096);
        effDeviceEffect::Compile(&source, assId("morph.fx"), &compiled, nullptr);
        // One instance held for the whole run keeps the effect loaded, so
        // the scratch files are no longer needed (a fuzzer's exit may skip
        // handlers run at exit).
        static effEffect held;
        held.Load(assId("morph.fx"));
        RemoveMorphFolder();
        gfxGeometryPiece::RegisterCreators();
        gfxGeometryPieceMorphed::RegisterCreator();
        return true;
    }();
    (void)made;
}

} // namespace mvfuzz
