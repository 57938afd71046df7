/*
 * Gives benchmarks a 16 by 16 device and a way to load effects from source text without any files
 * on disk. An effect's text is compiled for SP_2, wrapped in the chunk layout of a compiled effect
 * file and kept in a map under its compiled name. When the engine asks for that name, the resolver
 * hands out a block that opens memory streams over the stored bytes. Sources must therefore be
 * added before the effect is loaded, and the resolver must outlive the blocks it creates.
 */
#pragma once
// The small device the effect and texture benchmarks run on.
#include "../compat/scene_support.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assResolver.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <map>
#include <string>

namespace mvbench {

struct SmallDevice {
    SmallDevice() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(CreateSceneDevice(d3d, 16, 16, 1)) {}
    ~SmallDevice()
    {
        dev->Release();
        d3d->Release();
    }
    // Declared before the device because members are initialised in this order, and creating the
    // device needs it.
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
    // No include handler is passed, so the source must be complete in itself. It must also
    // compile, as the results are used directly.
    D3DXCreateEffectCompiler(source.data(), UINT(source.size()), macros.data(), nullptr, 0, &compiler, nullptr);
    compiler->CompileEffect(0, &blob, nullptr);
    stoFileMemory file(1024);
    {
        // The inner scope ends the writer before the file's bytes are read below. The two inner
        // chunks sit inside the outer one, so each must be ended before the next begins.
        stoChunkWriter w(&file, stoChunkBinary);
        w.BeginChunk(assFourCC('C', 'P', 'F', 'X'), 3);
        w.BeginChunk(assFourCC('P', 'F', 'X', 'D'), 2);
        const uint32_t zero = 0;
        w.WriteUint32(&signature);
        w.WriteUint32(&zero);
        w.EndChunk();
        w.BeginChunk(assFourCC('B', 'I', 'F', 'X'), 3);
        // The length goes ahead of the bytes. The block layout describes a single byte and is
        // repeated n times, so a 500-byte blob is written as 500 elements.
        const uint32_t n = blob->GetBufferSize();
        w.WriteUint32(&n);
        static const uint16_t kBytes[] = {stoBlockUint8, stoBlockEnd};
        w.WriteBlock(blob->GetBufferPointer(), kBytes, int(n));
        w.EndChunk();
        w.EndChunk();
    }
    blob->Release();
    compiler->Release();
    // The length is given explicitly because the compiled data may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

// One asset's bytes, held by the resolver.
class BytesBlock : public assBlock {
public:
    BytesBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, const std::string* bytes)
        : assBlock(id, meta, context), m_bytes(bytes) {}
    assBlock* Clone() override { return new BytesBlock(m_loadId, m_meta, nullptr, m_bytes); }
    int AcquireAssetData(stoFile** out) override
    {
        *out = new stoFileMemory(m_bytes->data(), int(m_bytes->size()));
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        *out = new stoFileMemory(m_bytes->data(), int(m_bytes->size()));
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }

private:
    // Points into the resolver's map and is not owned. Map entries stay where they are when others
    // are added, so blocks already handed out keep valid pointers.
    const std::string* m_bytes;
};

// Serves effect sources as the SP_2 compiled files the effect factory looks
// for, so loading an effect by its source name binds the compiled form.
class CompiledResolver : public assResolver {
public:
    void Add(const std::string& name, const std::string& source)
    {
        // Worked out from the same macro set that CompiledEffectFile compiles with, so the stored
        // signature agrees with the code it describes.
        const uint32_t signature = effEffectFactory::GetMacroSignature(effDefaultCallbacks::GetShaderMacros(SP_2));
        files[effDeviceEffect::GetCompiledName(SP_2, assId(name)).GetNameText()] =
            CompiledEffectFile(source, signature);
    }
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        auto found = files.find(id.GetNameText());
        return found != files.end() ? new BytesBlock(id, meta, context, &found->second) : nullptr;
    }
    int64_t GetSize(const assId& id) override
    {
        auto found = files.find(id.GetNameText());
        return found != files.end() ? int64_t(found->second.size()) : 0;
    }
    std::map<std::string, std::string> files;
};

} // namespace mvbench
