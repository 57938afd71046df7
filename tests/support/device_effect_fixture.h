/*
 * Turns effect source text into a compiled effect file in memory and loads it on the software
 * device. CompiledBlob runs the effect compiler, CompiledFile wraps the result in chunks, and
 * LoadSource passes both steps on to an effect's Load. EffectFixture owns the manager, resolver
 * and factory around this, and clears the process-wide slots and macros before and after a test.
 */
#pragma once
// Device-effect tests: the software device, an asset manager whose resolver
// serves named byte strings (with their sizes and the library kinds), an
// effect factory, and helpers that build compiled effect files.
#include "effects_fixture.h"
#include "support/scratch.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstring>
#include <memory>
#include <string>

namespace efftest {

// Serves files by name; answers their sizes and lists ".shl"/".shc" names
// as the two shader-library kinds.
class SizedResolver : public asstest::BytesResolver {
public:
    using BytesResolver::BytesResolver;
    // An unknown name answers 0, the same as a file present but empty.
    int64_t GetSize(const assId& id) override
    {
        auto it = files.find(id.GetNameText());
        return it == files.end() ? 0 : int64_t(it->second.size());
    }
    int Enumerate(assPolicy*, uint32_t typeTag, std::vector<assId>& out) override
    {
        const char* wanted = typeTag == assFourCC('S', 'H', 'L', 'B')   ? ".shl"
                             : typeTag == assFourCC('S', 'H', 'L', 'C') ? ".shc"
                                                                        : nullptr;
        // Other type tags list nothing and still return 0; matches are reported through `out`, not
        // through the return value.
        if (!wanted)
            return 0;
        // A name must be longer than its extension: "a.shl" is listed, a bare ".shl" is not.
        for (auto& f : files)
            if (f.first.size() > 4 && f.first.compare(f.first.size() - 4, 4, wanted) == 0)
                out.push_back(assId(f.first));
        return 0;
    }
};

inline std::string MemoryBytes(stoFileMemory& file)
{
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

// The compiled form of `source` as the effect compiler makes it.
inline std::string CompiledBlob(const std::string& source, eShaderProfile profile = SP_2)
{
    std::vector<D3DXMACRO> macros;
    for (auto& m : effDefaultCallbacks::GetShaderMacros(profile))
        macros.push_back({m.first.c_str(), m.second.c_str()});
    // The compiler finds the end of the macro list by this null pair, as no count is passed.
    macros.push_back({nullptr, nullptr});
    ID3DXEffectCompiler* compiler = nullptr;
    ID3DXBuffer* errors = nullptr;
    ID3DXBuffer* blob = nullptr;
    std::string out;
    // CompileEffect runs only once a compiler exists. A failure at either step marks the test
    // failed but does not stop it, and the caller gets an empty string.
    if (SUCCEEDED(D3DXCreateEffectCompiler(source.data(), UINT(source.size()), macros.data(), nullptr, 0, &compiler,
                                           &errors)) &&
        SUCCEEDED(compiler->CompileEffect(0, &blob, &errors)) && blob)
        out.assign(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
    else
        ADD_FAILURE() << "effect source does not compile: "
                      << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors)
        errors->Release();
    if (blob)
        blob->Release();
    if (compiler)
        compiler->Release();
    return out;
}

// A compiled effect file written field by field: 'CPFX' holding 'PFXD' and
// 'BIFX' with the versions given.
inline std::string CompiledFile(const std::string& blob, uint32_t cpfx = 3, uint32_t pfxd = 2, uint32_t bifx = 3,
                                uint32_t signature = 0, uint32_t declaredSize = ~0u)
{
    // The inner scope ends the writer's life before the file's bytes are copied out.
    stoFileMemory file(1024);
    {
        stoChunkWriter w(&file, stoChunkBinary);
        w.BeginChunk(assFourCC('C', 'P', 'F', 'X'), cpfx);
        w.BeginChunk(assFourCC('P', 'F', 'X', 'D'), pfxd);
        const uint32_t zero = 0;
        w.WriteUint32(&signature);
        w.WriteUint32(&zero);
        w.EndChunk();
        w.BeginChunk(assFourCC('B', 'I', 'F', 'X'), bifx);
        // A test can declare a size that disagrees with the data: for a 100-byte blob,
        // declaredSize 40 writes 40 here while all 100 bytes still go to WriteBlock. The default
        // ~0u means the real size.
        const uint32_t n = declaredSize == ~0u ? uint32_t(blob.size()) : declaredSize;
        w.WriteUint32(&n);
        static const uint16_t kBytes[] = {stoBlockUint8, stoBlockEnd};
        w.WriteBlock(blob.data(), kBytes, int(blob.size()));
        w.EndChunk();
        w.EndChunk();
    }
    return MemoryBytes(file);
}

class EffectFixture : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        mvtest::EnterFreshFolder();
        // Comes before the manager is made, because its locks are real only once threading is on.
        thrEnableThreading();
        effDeviceEffect::ResetActiveSlots();
        // CompiledBlob reads these shared macros, so ones left by an earlier test would change
        // what this test compiles.
        effDefaultCallbacks::ResetShaderMacros();
        manager = std::make_unique<assManager>();
        resolver = new SizedResolver(&journal);
        manager->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
    }
    void TearDown() override
    {
        effDeviceEffect::ResetActiveSlots();
        // The factory and manager go before the resolver the manager was given, and all of them
        // before the base TearDown, which expects releasing the device to leave no references.
        factory.reset();
        manager.reset();
        delete resolver;
        effDefaultCallbacks::ResetShaderMacros();
        DeviceFixture::TearDown();
    }
    // Loads `source` (compiled for SP_2) into `effect` as a compiled file; the load result.
    int LoadSource(effDeviceEffect& effect, const std::string& source, const char* name = "test.fx")
    {
        // Uses CompiledFile's default signature of 0. The string is declared before the memory
        // file built on it, so it outlives the load.
        const std::string file = CompiledFile(CompiledBlob(source));
        stoFileMemory memory(file.data(), int(file.size()));
        effLoadContext context(assId(name), true);
        return effect.Load(&memory, assId(name), &context);
    }

    asstest::Journal journal;
    SizedResolver* resolver = nullptr;
    std::unique_ptr<assManager> manager;
    std::unique_ptr<effEffectFactory> factory;
};

} // namespace efftest
