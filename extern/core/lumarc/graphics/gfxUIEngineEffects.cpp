/*
 * Backs the 2D drawing code's effect interface with engine effects. Load() wraps a named effect in
 * a new handle that forwards parameter reads and writes, and a draw runs that handle as Begin(),
 * ApplyParameters() for the batches, then End(). The services class also merges equal handles and
 * writes shared values on the global effect. Both global setters get their parameter through one
 * cache of handles, which is tied to the global device effect loaded at that moment.
 */
#include "lumarc/graphics/gfxUIEngineEffects.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"

namespace {

// One handle to an engine effect instance; copies share the instance until
// one of them changes a value (the instance is copied first).
class EngineInstance : public gfxUIEffectInstance {
public:
    explicit EngineInstance(const effEffect& effect) : m_effect(effect) {}

    const void* GetDeviceEffect() const override
    {
        const effEffectImpl* impl = m_effect.GetImpl();
        return impl ? impl->GetDeviceEffect() : nullptr;
    }
    effTextureImpl* GetTexture(const char* parameter) const override
    {
        effTextureImpl* texture = nullptr;
        // Success is a result of exactly 0; with another result the pointer is not handed on.
        return m_effect.GetTexture(parameter, &texture) == 0 ? texture : nullptr;
    }
    bool HasParameter(const char* parameter) const override { return m_effect.GetParameterIndex(parameter) >= 0; }
    int SetTexture(const char* parameter, effTextureImpl* texture) override
    {
        return m_effect.SetTexture(parameter, texture) < 0 ? -1 : 0;
    }
    int SetVector(const char* parameter, const float value[4]) override
    {
        return m_effect.SetVector(parameter, value) < 0 ? -1 : 0;
    }
    int SetMatrix(const char* parameter, const float value[16]) override
    {
        return m_effect.SetMatrixParameter(parameter, D3DXMATRIX(value)) < 0 ? -1 : 0;
    }
    gfxUIEffectInstance* Copy() const override { return new EngineInstance(m_effect); }
    bool Equals(const gfxUIEffectInstance& other) const override
    {
        auto* o = dynamic_cast<const EngineInstance*>(&other);
        const effEffectImpl* a = m_effect.GetImpl();
        const effEffectImpl* b = o ? o->m_effect.GetImpl() : nullptr;
        // A handle without an implementation equals nothing, not even itself.
        return a && b && (a == b || a->IsSameInstance(*b));
    }

    int Begin() override
    {
        effEffectImpl* impl = m_effect.GetImpl();
        effDeviceEffect* device = impl ? impl->GetDeviceEffect() : nullptr;
        // The chain stops at the first failure, so after -1 no pass is open and End() must not be
        // called.
        if (!device || device->SetTechnique(impl->GetCurrentTechnique()) < 0 || device->Begin(2) < 0)
            return -1;
        // Only pass 0 is opened, which is why End() closes a single pass.
        device->BeginPass(0);
        return 0;
    }
    // The draw call commits what the block changed.
    int ApplyParameters() override
    {
        effEffectImpl* impl = m_effect.GetImpl();
        return impl && impl->Bind() >= 0 ? 0 : -1;
    }
    void End() override
    {
        effEffectImpl* impl = m_effect.GetImpl();
        if (effDeviceEffect* device = impl ? impl->GetDeviceEffect() : nullptr) {
            device->EndPass();
            device->End();
        }
    }

    effEffect& GetEffect() { return m_effect; }

private:
    effEffect m_effect;
};

} // namespace

gfxUIEffectInstance* gfxUIEngineEffectServices::Load(const char* name)
{
    effEffect effect;
    // A positive result is refused as well as a negative one.
    if (!name || effect.Load(assId(name)) != 0 || !effect.GetImpl())
        return nullptr;
    return new EngineInstance(effect);
}

gfxUIEffectInstance* gfxUIEngineEffectServices::Share(gfxUIEffectInstance* instance)
{
    // The factory merges equal instances; the registry then finds the handle
    // already holding the merged one.
    if (auto* engine = dynamic_cast<EngineInstance*>(instance))
        engine->GetEffect().Share();
    return gfxUIEffectServices::Share(instance);
}

const char* gfxUIEngineEffectServices::GlobalHandle(const char* name)
{
    effGlobalEffect* global = effGlobalEffect::Get();
    const effDeviceEffect* current = global ? global->GetDeviceEffect() : nullptr;
    // Parameter handles belong to one device effect, so the cache is emptied when another one, or
    // none, is current.
    if (current != m_global) {
        m_handles.clear();
        m_global = current;
    }
    if (!current || !name)
        return nullptr;
    // A null handle is stored too, so a name the effect lacks is searched for once and not on
    // every call.
    auto it = m_handles.find(name);
    if (it == m_handles.end())
        it = m_handles.emplace(name, global->GetParameterHandle(name)).first;
    return it->second;
}

int gfxUIEngineEffectServices::SetGlobalVector(const char* name, const float value[4])
{
    D3DXHANDLE handle = GlobalHandle(name);
    if (!handle)
        return -1;
    // A handle that is not null proves that the global effect exists, so Get() needs no second
    // check.
    return effGlobalEffect::Get()->SetVector(value, handle) < 0 ? -1 : 0;
}

int gfxUIEngineEffectServices::SetGlobalInt(const char* name, int value)
{
    D3DXHANDLE handle = GlobalHandle(name);
    ID3DXEffect* fx = handle ? effGlobalEffect::Get()->GetDeviceEffect()->GetEffect() : nullptr;
    if (!fx)
        return -1;
    return FAILED(fx->SetInt(handle, value)) ? -1 : 0;
}
