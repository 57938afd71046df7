#pragma once
// An effect instance seen through the property system: render modes, then
// transform modes, then techniques and their passes, then the bound textures
// and the value parameters. The tree is built once; declared properties read
// the live objects and ignore writes (the change is still announced).
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/properties/proAdapter.h"

#include <cstdint>

class effEffectAdapter : public proAdapter<effEffect> {
    PRO_DECLARE_CLASS()

    effEffectAdapter() = default;
    // Bit 1 Static, 2 Skinning, 4 Morphing, 8 MorphingNonIndexed.
    explicit effEffectAdapter(uint32_t transformModes) : m_transformModes(transformModes) {}

    void Initialize() override;
    // The instance behind the handle, none for an empty handle.
    effEffectImpl* GetInstance() const { return m_target ? m_target->GetImpl() : nullptr; }
    effDeviceEffect* GetDeviceEffect() const;
    uint32_t GetTransformModes() const { return m_transformModes; }

private:
    void AddRenderMode(const char* name, int renderMode);
    uint32_t m_transformModes = 0;
};

class effTechniqueAdapter : public proAdapter<effTechnique> {
    PRO_DECLARE_CLASS()

    void SetEffect(ID3DXEffect* effect) { m_effect = effect; }
    void Initialize() override;

private:
    ID3DXEffect* m_effect = nullptr; // not owned
};

class effPassAdapter : public proAdapter<effTechnique::PassData> {
    PRO_DECLARE_CLASS()
};

// A Direct3D effect is counted, never deleted: this adapter never owns it.
template <>
inline proAdapter<ID3DXEffect>::~proAdapter() = default;
template <>
inline void proAdapter<ID3DXEffect>::SetTarget(ID3DXEffect* target, int mode, bool)
{
    m_target = target;
    m_ownsTarget = false;
    if (mode == 1)
        Initialize();
    else if (mode == 2)
        InitializeRecursive();
}

class effEffectParamAdapter : public proAdapter<ID3DXEffect> {
    PRO_DECLARE_CLASS()

    void SetParameter(effEffect* effect, const D3DXPARAMETER_DESC& desc, int index, int shown);
    void Initialize() override;
    const D3DXPARAMETER_DESC& GetDesc() const { return m_desc; }
    int GetShownIndex() const { return m_shown; }

private:
    int32_t m_shown = 0;
    int32_t m_index = -1;
    D3DXHANDLE m_handle = nullptr;
    D3DXPARAMETER_DESC m_desc = {};
    effEffect* m_effect = nullptr; // not owned
};

class effTextureAdapter : public proAdapter<effTextureImpl> {
    PRO_DECLARE_CLASS()
    // Nothing to build, and never reported built.
    void Initialize() override {}
};

// Containers that only group children.
class effRenderMode : public proObject {
    PRO_DECLARE_CLASS()
};
class effTransformMode : public proObject {
    PRO_DECLARE_CLASS()
};
