#pragma once
// The small device the effect and texture benchmarks run on.
#include "../compat/scene_support.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <string>

namespace mvbench {

struct SmallDevice {
    SmallDevice() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(CreateSceneDevice(d3d, 16, 16, 1)) {}
    ~SmallDevice()
    {
        dev->Release();
        d3d->Release();
    }
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
};

// `source` compiled for SP_2 as a compiled effect file, with `signature`
// as its macro signature and no dependencies.
inline std::string CompiledEffectFile(const std::string& source, uint32_t signature = 0)
{
    std::vector<D3DXMACRO> macros;
    for (auto& m : effDefaultCallbacks::GetShaderMacros(SP_2))
        macros.push_back({m.first.c_str(), m.second.c_str()});
    macros.push_back({nullptr, nullptr});
    ID3DXEffectCompiler* compiler = nullptr;
    ID3DXBuffer* blob = nullptr;
    D3DXCreateEffectCompiler(source.data(), UINT(source.size()), macros.data(), nullptr, 0, &compiler, nullptr);
    compiler->CompileEffect(0, &blob, nullptr);
    stoFileMemory file(1024);
    {
        stoChunkWriter w(&file, stoChunkBinary);
        w.BeginChunk(assFourCC('C', 'P', 'F', 'X'), 3);
        w.BeginChunk(assFourCC('P', 'F', 'X', 'D'), 2);
        const uint32_t zero = 0;
        w.WriteUint32(&signature);
        w.WriteUint32(&zero);
        w.EndChunk();
        w.BeginChunk(assFourCC('B', 'I', 'F', 'X'), 3);
        const uint32_t n = blob->GetBufferSize();
        w.WriteUint32(&n);
        static const uint16_t kBytes[] = {stoBlockUint8, stoBlockEnd};
        w.WriteBlock(blob->GetBufferPointer(), kBytes, int(n));
        w.EndChunk();
        w.EndChunk();
    }
    blob->Release();
    compiler->Release();
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

} // namespace mvbench
