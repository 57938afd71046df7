#pragma once
// What the particle benchmarks draw with, made once for the process: the
// software device with the point particles' effect served compiled (its
// includes written in place, since the compiler is given no include
// handler), the asset manager and its resolver, the effect factory and the
// particle groups' creators.
#include "bench_quiet.h"
#include "effects_bench_device.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/thread/thrThreading.h"

#include <fstream>
#include <string>

namespace mvbench {

inline std::string InlinedEffect(const std::string& name)
{
    std::ifstream in(std::string(MV_SOURCE_ROOT) + "/data/effects/" + name, std::ios::binary);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.find("#include \"") == 0)
            out += InlinedEffect(line.substr(10, line.find('"', 10) - 10));
        else
            out += line;
        out += "\n";
    }
    return out;
}

struct ParticleBenchDevice {
    ParticleBenchDevice() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(CreateSceneDevice(d3d, 16, 16, 1))
    {
        static QuietReports quiet;
        thrEnableThreading();
        proClassRegistry::Initialize();
        effDeviceServices::Get().device = dev;
        dev->AddRef();
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        assets = new assManager();
        resolver = new CompiledResolver;
        resolver->Add("LumParticleSystemPoint.fx", InlinedEffect("LumParticleSystemPoint.fx"));
        assets->AddResolver(resolver);
        factory = new effEffectFactory();
        factory->SetShaderProfile(SP_2);
        if (!gfxGeometryPiece::GetCreatorMap().count(pfxParticleGroup::kTag))
            pfxParticleGroup::RegisterCreators();
    }
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
    effVertexDeclFactory declarations;
    assManager* assets = nullptr;
    CompiledResolver* resolver = nullptr;
    effEffectFactory* factory = nullptr;
};

}  // namespace mvbench
