#pragma once
// Effect instances and the handles that hold them. An instance is a device
// effect plus one parameter block (the values of its parameters for the
// pieces that draw with it). Equal instances are shared: a handle that
// changes a value first makes its instance private (copy-on-write) and may
// later switch to an equal instance the factory already knows.
#include "lumarc/assets/assId.h"
#include "ostrel2/memory/corBlockAllocator.h"
#include "ostrel2/util/corRefHandle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct D3DXPARAMETER_DESC;
struct IDirect3DBaseTexture9;
struct D3DXMATRIX;
class effDeviceEffect;
class effEffectImpl;
class effTechnique;
class effTextureImpl;
class stoChunkReader;
class stoChunkWriter;

// The global colour scale: colour parameters (float4 vectors whose semantic
// holds "Diffuse", "Ambient" or "Emissive") are stored with x, y, z
// multiplied by it and read back divided by it. 0.5 until the global effect
// loads its "gModulateScale".
float effGetColorScale();
void effSetColorScale(float scale);
// Class vector, type float, 4 columns, a semantic holding one of the words.
bool effIsColorParameter(const D3DXPARAMETER_DESC& desc);

// Phase ids: low 16 bits the phase group, high 16 the sub-phase.
constexpr uint32_t effNoPhase = 0xFFFFFFFFu;

class effEffectImpl : public utlRefCount, public corBlockAllocator<effEffectImpl, 200, 16> {
public:
    effEffectImpl();
    ~effEffectImpl() override;

    // ---- parameters (indices into the device effect's parameter table) ----
    int FindParameter(const char* name) const;
    int FindParameterBySemantic(const char* semantic) const;
    int GetParameterCount() const;
    int GetParameterSize(int index) const;
    // Copies min(bytes, the parameter's size); -1 for a bad index.
    int GetValue(int index, size_t bytes, void* out) const;
    int GetValue(int index, void* out) const;
    // Copies min(bytes, the parameter's size) into the block (reported when
    // cut) and forwards it when the block is the bound one.
    int SetValue(int index, size_t bytes, const void* source);
    int SetParameterValue(int index, const void* source);
    // Stores the matrix transposed.
    int SetMatrixParameter(int index, const D3DXMATRIX& matrix);
    // Four floats; colour parameters take the colour scale. At most the
    // parameter's size is stored.
    int SetVector(int index, const float value[4]);
    int GetVector(int index, float out[4]) const;
    // Colour parameters through SetVector, others as raw bytes; `bytes` is
    // what the source holds (the rest of the parameter is zeroed).
    int SetColor(int index, const void* source, size_t bytes);
    int GetParameterDesc(int index, D3DXPARAMETER_DESC* desc) const;
    // The texture slot: its device texture and texture object.
    int SetTexture(int index, effTextureImpl* texture);
    effTextureImpl* GetTexture(int index) const;
    int LoadTextureParameter(int index, const assId& texture);
    bool IsTextureParameter(int index) const;

    // ---- techniques ----
    int SetTransformMode(int mode);
    int SetTechniqueMode(int mode);
    int GetTransformMode() const { return m_transformMode; }
    int GetTechniqueMode() const { return m_techniqueMode; }
    int SetPhase(const char* name);
    void SetPhaseId(uint32_t phase) { m_phase = phase; }
    uint32_t GetPhaseId() const { return m_phase; }
    effTechnique* SelectTechnique(int renderMode, float complexityLimit) const;
    // With no view, or a view without a complexity limit, the current technique.
    effTechnique* GetTechniqueForView(int renderMode, float complexityLimit) const;
    effTechnique* GetCurrentTechnique() const { return m_technique; }
    int Bind();

    // ---- instance life ----
    bool IsSameInstance(const effEffectImpl& other) const;
    // A block from `source` (or the device effect's defaults).
    int InitParameterBlock(const uint8_t* source);
    effEffectImpl* Clone() const;
    int Load(const assId& effect);
    void Clear();
    effDeviceEffect* GetDeviceEffect() const { return m_device.Get(); }
    const uint8_t* GetBlock() const { return m_block.get(); }
    uint8_t* GetBlock() { return m_block.get(); }
    size_t GetBlockSize() const { return m_blockSize; }
    effEffectImpl* GetSource() const { return m_source.Get(); }
    void SetSource(effEffectImpl* source) { m_source = source; }

    // ---- pending textures ----
    bool HasPendingTextures() const { return m_pending; }
    void UpdatePendingTextures();
    void AddPending();
    void RemovePending();
    // Refreshes the pending list from its end. A texture whose asset failed
    // stops being pending (it draws as the fallback); a wait gives up with a
    // report after kPendingWaitLimitMs.
    static void FlushPendingTextures(bool wait);
    static void FlushPendingTextures() { FlushPendingTextures(true); }
    static size_t GetPendingCount();
    static constexpr int kPendingWaitLimitMs = 30000;

    // ---- device loss ----
    void ReleaseDeviceTextures();
    void RestoreDeviceTextures();

    // Whether the block is the one bound in the ordinary active-effect slot.
    bool IsBound() const;

    void OnFirstReference() override {}
    void OnLastRelease() override;

    effEffectImpl(const effEffectImpl&) = delete;
    effEffectImpl& operator=(const effEffectImpl&) = delete;

private:
    struct TextureSlot {
        IDirect3DBaseTexture9* device;
        effTextureImpl* texture;
    };
    struct BlockFree {
        void operator()(uint8_t* p) const;
    };
    TextureSlot* Slot(int index) const;
    bool ValidIndex(int index) const;
    void Forward(int index) const;
    void ReleaseTextureSlots();
    // One pending check of a texture: true while its asset is still coming.
    static bool TexturePending(effTextureImpl* texture);

    corRefHandle<effDeviceEffect> m_device;
    std::unique_ptr<uint8_t[], BlockFree> m_block;
    size_t m_blockSize = 0;
    effTechnique* m_technique = nullptr;
    corRefHandle<effEffectImpl> m_source;
    uint32_t m_phase = effNoPhase;
    int32_t m_transformMode = 0;
    int32_t m_techniqueMode = 0;
    bool m_pending = false;
};

// A counted handle to an instance, through which every value is changed.
// Setters by name return -1 for an empty handle or an absent parameter;
// the named setters driven by asset data (SetNamedValue, LoadTexture)
// return 1 for an absent parameter, which is not an error.
class effEffect {
public:
    effEffect() = default;
    effEffect(const effEffect& other) = default;
    effEffect& operator=(const effEffect& other) = default;
    ~effEffect() = default;

    int Load(const assId& effect);
    void Release() { m_impl.Release(); }
    bool IsValid() const { return m_impl.IsValid(); }
    effEffectImpl* GetImpl() const { return m_impl.Get(); }
    void SetImpl(effEffectImpl* impl) { m_impl = impl; }

    bool MakeUnique();
    void Share();
    bool RevertToSource();
    void ReleaseSource();

    int SetTransformMode(int mode);
    int SetTechniqueMode(int mode);
    int GetTechniqueMode() const;
    int SetPhase(const char* name);
    void SetPhaseId(uint32_t phase);

    int GetParameterIndex(const char* name) const;
    int GetParameterIndexBySemantic(const char* semantic) const;
    int SetVector(const char* name, const float value[4]);
    int SetVector(int index, const float value[4]);
    int GetVector(const char* name, float out[4]) const;
    int SetTexture(const char* name, effTextureImpl* texture);
    int SetTexture(int index, effTextureImpl* texture);
    int GetTexture(const char* name, effTextureImpl** out) const;
    int GetTexture(int index, effTextureImpl** out) const;
    int LoadTexture(const char* name, const assId& texture);
    // The parameter's own size from `value`.
    int SetParameter(const char* name, const void* value);
    int SetMatrixParameter(const char* name, const D3DXMATRIX& matrix);
    int SetNamedValue(const char* name, int value);
    int SetNamedValue(const char* name, float value);
    int SetNamedValue(const char* name, const float* values, int count);
    int SetNamedValue(const char* name, const D3DXMATRIX& matrix);
    int SetNamedValue(const char* name, const std::string& characters);
    // The bytes (no terminator), cut to the parameter's size.
    int SetValue(const char* name, const std::string& bytes);
    int SetValue(int index, const std::string& bytes);
    // At most the parameter's size, up to the first zero byte.
    std::string GetString(const char* name) const;
    std::string GetString(int index) const;
    // By index, the parameter's own size.
    int GetParameterValue(int index, void* out) const;
    int SetParameterValue(int index, const void* value);

    int End();

    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

private:
    int Find(const char* name) const;

    corRefHandle<effEffectImpl> m_impl;
};

// The world-dependent matrices of a technique: see effTechnique's bindings.
// `count` world matrices (the first is the piece's world), the inverse
// scale, and the morph weights (morphTargets + 1 floats).
int effSetTransforms(effTechnique* technique, effEffectImpl* instance, const D3DXMATRIX* world, int count,
                     const float inverseScale[4], int morphTargets, const float* morphWeights);
// The packed palette holds at most this many matrices.
constexpr int effMaxPackedMatrices = 100;
