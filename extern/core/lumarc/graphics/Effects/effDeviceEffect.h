#pragma once
// One Direct3D effect made from one compiled effect file, shared by every
// effect instance that draws with it: loading the compiled cache (never the
// source), compiling sources into per-profile cache files, the techniques
// and passes sorted by render, transform and technique mode, the parameter
// table and default block that instances copy, and the drawing calls over
// the four process-wide active-effect slots.
#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/graphics/Effects/effLoadContext.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class stoFile;
class stoFileMemory;
class effDeviceEffect;

// One parameter a technique uploads: where its bytes sit in a parameter block.
struct effParameterEntry {
    D3DXHANDLE handle;
    uint16_t offset;
    uint16_t size;
    // A texture slot holds two pointers, the device texture first (the rest
    // is the instance's); it sits at a multiple of 8 after every value.
    static constexpr uint16_t kTextureSlotBytes = 2 * sizeof(void*);
};

// Blocks and parameter lists are 16-byte aligned.
struct effAlignedFree {
    void operator()(void* p) const;
};
using effAlignedBytes = std::unique_ptr<uint8_t[], effAlignedFree>;
using effAlignedEntries = std::unique_ptr<effParameterEntry[], effAlignedFree>;
effAlignedBytes effAllocateBlock(size_t bytes);     // zero-filled
effAlignedEntries effAllocateEntries(size_t count); // zero-filled

// World-dependent matrices a technique reads, by semantic.
enum effTransformKind : int32_t {
    TK_World = 0,
    TK_WorldArray = 1,
    TK_MorphArray = 2,
    TK_InvWorld = 3,
    TK_WorldView = 8,
    TK_CylBillboard = 9,
    TK_SphBillboard = 10,
    TK_InvWorldScale = 11,
    TK_WorldPacked = 14,
    TK_WorldArrayPacked = 15,
};

class effTechnique {
public:
    static constexpr int kMaxLightTypes = 4;
    static constexpr int kMaxTransforms = 12;

    struct TransformBinding {
        int32_t kind = 0; // effTransformKind
        D3DXHANDLE handle = nullptr;
    };
    struct PassData {
        int32_t lightCount[kMaxLightTypes] = {};
        int32_t lightSupport[kMaxLightTypes] = {};
        int32_t PassFlags = 0;
    };

    const char* name = nullptr; // owned by the Direct3D effect
    D3DXHANDLE handle = nullptr;
    int32_t group = -1;
    float ComplexityFactor = 0.0f;
    bool VertexPipelineEmulated = false;
    bool FixedPipeline = true;
    int32_t RenderMode = RM_NORMAL;
    int32_t NumShaderInputs = 0;
    int32_t TransformMode = TM_STATIC;
    int32_t TechniqueMode = TEM_ONE;
    int32_t TechniqueFlags = TF_DEFAULT;
    int32_t lightPass[kMaxLightTypes] = {-1, -1, -1, -1};
    effAlignedEntries parameters; // values first, then textures
    int32_t valueCount = 0;
    int32_t parameterCount = 0;
    int32_t transformCount = 0;
    TransformBinding transforms[kMaxTransforms];
    effVertexDecl vertexDecl;
    std::vector<PassData> passes;
};

// A slot: the pass running (-1 none), the effect begun in it and the
// parameter block last uploaded through it.
struct effActiveSlot {
    int32_t pass = -1;
    effDeviceEffect* effect = nullptr;
    const void* block = nullptr;
};

// The include handler of a compile: hands out included assets' bytes and
// records every file read once, with its size, for the dependency record.
class effIncludeFile final : public ID3DXInclude {
public:
    struct Dependency {
        assId id;
        uint32_t size = 0;
        bool operator<(const Dependency& other) const { return id < other.id; }
    };
    HRESULT Open(D3DXINCLUDE_TYPE type, const char* fileName, const void* parentData, const void** data,
                 UINT* bytes) override;
    HRESULT Close(const void* data) override;
    // Once per id; the size as the asset manager reports it.
    void Record(const assId& id);

    std::set<Dependency> dependencies;
};

// An effect source or include file loaded as an asset: its bytes.
class effIncludeFileImpl : public assBase {
public:
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    std::vector<uint8_t> bytes;
};
template <>
struct assAssetTypeName<effIncludeFileImpl> {
    static const char* Get() { return "Effect include"; }
};

class effDeviceEffect : public assBase, public utlRefCount {
public:
    using Handle = assHandle<effDeviceEffect, effLoadContext>;
    static constexpr int kListCount = int(RM_COUNT) * int(TM_COUNT) * int(TEM_COUNT);
    static constexpr int kSlotCount = 4;

    effDeviceEffect();
    ~effDeviceEffect() override;

    // ---- loading and compiling ----
    // The asset load entry: a compiled cache only (the context says so).
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    int Load(stoFile* stream, const assId& id, effLoadContext* context);
    // -1 unless the context marks the stream as compiled.
    static int LoadCompiled(effDeviceEffect* effect, const assId& id, stoFile* stream, effLoadContext* context);
    // 'CPFX' 3 holding 'PFXD' 2 and 'BIFX' 3; anything else -1 without a report.
    static int ReadCompiled(stoFile* stream, effDeviceEffect* effect, const assId& id);
    // Compiles the source for every build profile into `output` and writes
    // each result into the precompiled directory. Extra macros: a list ended
    // by {null, null}, or null.
    static int Compile(stoFile* source, const assId& id, stoFileMemory* output, const D3DXMACRO* extraMacros);
    // The build step: compiles one source asset through Compile, an effect
    // (".fx") as it is, a shader library (".shl") through its wrapper text
    // with PREBUILDING_SHADERARRAYS defined. 0, or -1 when it cannot be read
    // or does not compile.
    static int CompileSourceAsset(const assId& id);
    static void GetBuildProfiles(const assId& id, std::vector<eShaderProfile>& out);
    struct KeywordGroup {
        std::vector<std::string> keywords;
        bool found = false;
    };
    static int ScanProfileKeywords(const assId& id, std::vector<KeywordGroup>& groups, std::set<assId>& visited);
    static assId GetCompiledName(eShaderProfile profile, const assId& id);
    // Substring test on ".shc", then ".fxc"; the source from SplitCompiledName.
    static bool IsCompiledName(const assId& id, assId& source);
    static DWORD GetCompileFlags();
    // The built-in stand-in for an effect that is missing or broken.
    static int CreateFallback(effDeviceEffect* effect);
    static void SetAssetHandle(Handle& handle, effDeviceEffect* effect);
    // Drops the Direct3D effect and everything built from it.
    void Clear();
    void OnFirstReference() override;
    void OnLastRelease() override;

    // ---- techniques, passes and the parameter table ----
    int ParseTechniques(const assId& id);
    static int ParseVertexDecl(const char* text, effVertexDecl& declaration);
    // The layout pieces drawn with this effect need: the declaration of its
    // first rigid technique (any technique's when it has none), else a
    // position alone.
    effVertexDecl GetRequiredDeclaration() const;

    // ---- drawing calls (the slot is this effect's slot) ----
    // The Direct3D result, or the report's answer when already active.
    int Begin(DWORD flags);
    void BeginPass(int pass);
    void EndPass();
    HRESULT End();
    int SetTechnique(effTechnique* technique);
    int SetTechniqueByName(const char* name);
    int SetParameterBlock(const void* block);
    static void CommitActiveChanges();
    HRESULT OnLostDevice();
    int OnResetDevice();

    // ---- thin queries ----
    D3DXHANDLE GetParameterByName(const char* name) const;
    D3DXHANDLE GetParameterBySemantic(const char* semantic) const;
    D3DXHANDLE GetParameterElement(D3DXHANDLE parameter, UINT index) const;
    int GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) const;
    int GetParameterValue(D3DXHANDLE parameter, void* data) const;
    int GetPassDesc(D3DXHANDLE technique, int pass, D3DXPASS_DESC* desc) const;
    // Of the given technique, or of the Direct3D effect's current one.
    int GetPassAnnotation(D3DXHANDLE technique, int pass, const char* name, void* data, UINT bytes) const;
    int ValidateTechnique(D3DXHANDLE technique, bool software) const;
    std::string GetAssemblyText() const;

    // ---- state ----
    ID3DXEffect* GetEffect() const { return m_effect; }
    const effParameterEntry* GetParameterTable() const { return m_table.get(); }
    int GetValueCount() const { return m_valueCount; }
    int GetParameterCount() const { return m_parameterCount; }
    const uint8_t* GetDefaultBlock() const { return m_defaultBlock.get(); }
    int GetDefaultBlockSize() const { return m_defaultBlockSize; }
    effTechnique* GetCurrentTechnique() const { return m_currentTechnique; }
    uint16_t GetDefaultPhaseGroup() const { return m_phaseGroup; }
    uint16_t GetDefaultSubPhase() const { return m_subPhase; }
    int GetSlot() const { return m_slot; }
    void SetSlot(int slot) { m_slot = slot; }
    std::vector<effTechnique>& GetTechniques() { return m_techniques; }
    const std::vector<effTechnique>& GetTechniques() const { return m_techniques; }
    // The list [render mode][transform mode][technique mode], highest
    // ComplexityFactor first.
    const std::vector<effTechnique*>& GetTechniqueList(int renderMode, int transformMode, int techniqueMode) const
    {
        return m_lists[(renderMode * int(TM_COUNT) + transformMode) * int(TEM_COUNT) + techniqueMode];
    }
    Handle& GetAssetHandle() { return m_assetHandle; }
    // The id of the asset this effect was bound to; the empty id before.
    assId GetAssetId() const;

    static effActiveSlot& GetActiveSlot(int slot);
    // Forgets `block` as any slot's bound block: a block freed and another
    // made at its address must upload again.
    static void ForgetBoundBlock(const void* block);
    // Every slot idle.
    static void ResetActiveSlots();

    effDeviceEffect(const effDeviceEffect&) = delete;
    effDeviceEffect& operator=(const effDeviceEffect&) = delete;

private:
    // Technique part of ParseTechniques; -1 fails the whole effect.
    int ParseTechnique(UINT index, const assId& id, int groupCells[int(RM_COUNT) * int(TM_COUNT)]);
    int BuildParameterTable();
    int FinishCreate(const assId& id);
    const char* GetAnnotationString(D3DXHANDLE object, const char* name) const;
    bool GetAnnotationInt(D3DXHANDLE object, const char* name, int32_t* value) const;
    effActiveSlot& Slot() const { return GetActiveSlot(m_slot); }

    ID3DXEffect* m_effect = nullptr;
    effAlignedEntries m_table;
    int m_valueCount = 0;
    int m_parameterCount = 0;
    effAlignedBytes m_defaultBlock;
    int m_defaultBlockSize = 0;
    effTechnique* m_currentTechnique = nullptr;
    uint16_t m_phaseGroup = 0xFFFF;
    uint16_t m_subPhase = 0xFFFF;
    int m_slot = 3;
    std::vector<effTechnique> m_techniques;
    std::vector<effTechnique*> m_lists[kListCount];
    Handle m_assetHandle;
};
