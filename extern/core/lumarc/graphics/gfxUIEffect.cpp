/*
 * Implements the UI effect handles, the registry of shared instances and a D3DX-backed service.
 * Loading compiles a source once per name and wraps it in an instance that keeps its own textures
 * and vectors, so many instances can use one compiled effect. Those values reach the effect only
 * when drawing, in the order Begin, ApplyParameters, End. The registry holds plain pointers
 * without counting them, so an instance takes itself out before it is deleted.
 */
#include "lumarc/graphics/gfxUIEffect.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDevice.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

gfxUIEffectServices* gfxUIEffectServices::s_instance = nullptr;

void gfxUIEffectInstance::OnLastRelease()
{
    if (gfxUIEffectServices* services = gfxUIEffectServices::Get())
        services->Forget(this);
    delete this;
}

// Copies even when this handle is the sole holder. Needed before a change because a shared
// instance may be held by other handles, which would see the change too.
void gfxUIEffect::MakeUnique()
{
    if (IsValid())
        Set(Get()->Copy());
}

int gfxUIEffect::SetTextureUnique(const char* parameter, effTextureImpl* texture)
{
    // Tested before copying, so a failed call leaves the handle on the instance it had, shared or
    // not.
    if (!IsValid() || !Get()->HasParameter(parameter))
        return -1;
    MakeUnique();
    return Get()->SetTexture(parameter, texture);
}

// Without installed services the handle simply keeps its own instance.
void gfxUIEffect::Share()
{
    gfxUIEffectServices* services = gfxUIEffectServices::Get();
    if (services && IsValid())
        Set(services->Share(Get()));
}

// Linear search; the pointer test spares a full comparison when the instance is the entry itself.
// No reference is taken, so registration does not keep an instance alive, and OnLastRelease must
// remove it.
gfxUIEffectInstance* gfxUIEffectServices::Share(gfxUIEffectInstance* instance)
{
    for (gfxUIEffectInstance* shared : m_shared)
        if (shared == instance || shared->Equals(*instance))
            return shared;
    m_shared.push_back(instance);
    return instance;
}

// Matches by address, not by Equals, and does nothing for an instance that was never registered.
void gfxUIEffectServices::Forget(gfxUIEffectInstance* instance)
{
    m_shared.erase(std::remove(m_shared.begin(), m_shared.end(), instance), m_shared.end());
}

namespace {

// One instance: the compiled effect and this instance's parameter values,
// written into the effect when it draws.
class D3DXInstance : public gfxUIEffectInstance {
public:
    // Takes its own reference, so the instance stays usable after the service that compiled the
    // effect has released it.
    explicit D3DXInstance(ID3DXEffect* effect) : m_effect(effect) { m_effect->AddRef(); }
    // The maps copy bare pointers, so each texture needs a further reference to match the release
    // in the destructor. The base is constructed afresh instead of being copied from other.
    D3DXInstance(const D3DXInstance& other)
        : gfxUIEffectInstance(), m_effect(other.m_effect), m_textures(other.m_textures), m_vectors(other.m_vectors)
    {
        m_effect->AddRef();
        for (auto& t : m_textures)
            if (t.second)
                t.second->Acquire();
    }
    ~D3DXInstance() override
    {
        for (auto& t : m_textures)
            if (t.second)
                t.second->Release();
        m_effect->Release();
    }

    const void* GetDeviceEffect() const override { return m_effect; }
    effTextureImpl* GetTexture(const char* parameter) const override
    {
        auto it = m_textures.find(parameter);
        return it == m_textures.end() ? nullptr : it->second;
    }
    bool HasParameter(const char* parameter) const override
    {
        return m_effect->GetParameterByName(nullptr, parameter) != nullptr;
    }
    int SetTexture(const char* parameter, effTextureImpl* texture) override
    {
        if (!HasParameter(parameter))
            return -1;
        effTextureImpl*& slot = m_textures[parameter];
        // Acquire comes before Release so that setting the texture already bound cannot drop its
        // last reference in between. A null texture stays as an entry and is written as null when
        // drawing.
        if (texture)
            texture->Acquire();
        if (slot)
            slot->Release();
        slot = texture;
        return 0;
    }
    // Only stores the value; the compiled effect, which other instances may use, is untouched
    // until ApplyParameters.
    int SetVector(const char* parameter, const float value[4]) override
    {
        if (!HasParameter(parameter))
            return -1;
        auto& v = m_vectors[parameter];
        std::copy(value, value + 4, v.begin());
        return 0;
    }
    gfxUIEffectInstance* Copy() const override { return new D3DXInstance(*this); }
    // Textures compare by pointer and vectors by float value. An entry explicitly set to null
    // differs from one never set.
    bool Equals(const gfxUIEffectInstance& other) const override
    {
        auto* o = dynamic_cast<const D3DXInstance*>(&other);
        return o && o->m_effect == m_effect && o->m_textures == m_textures && o->m_vectors == m_vectors;
    }

    // Uses the first technique the device can run, and only its first pass. After a failure no
    // pass is open, so End belongs only to a Begin that returned 0.
    int Begin() override
    {
        D3DXHANDLE technique = nullptr;
        if (FAILED(m_effect->FindNextValidTechnique(nullptr, &technique)) || !technique)
            return -1;
        UINT passes = 0;
        if (FAILED(m_effect->SetTechnique(technique)) || FAILED(m_effect->Begin(&passes, D3DXFX_DONOTSAVESHADERSTATE)))
            return -1;
        if (passes == 0 || FAILED(m_effect->BeginPass(0))) {
            // The effect's own Begin has succeeded by now and must be closed before reporting
            // failure.
            m_effect->End();
            return -1;
        }
        return 0;
    }
    int ApplyParameters() override
    {
        for (auto& t : m_textures)
            m_effect->SetTexture(t.first.c_str(), t.second ? t.second->GetDeviceTexture() : nullptr);
        for (auto& v : m_vectors) {
            D3DXVECTOR4 value(v.second[0], v.second[1], v.second[2], v.second[3]);
            m_effect->SetVector(v.first.c_str(), &value);
        }
        // The pass is already active, so changed parameters reach the device only through
        // CommitChanges. Its result alone decides the return value.
        return FAILED(m_effect->CommitChanges()) ? -1 : 0;
    }
    void End() override
    {
        m_effect->EndPass();
        m_effect->End();
    }

private:
    ID3DXEffect* m_effect;
    std::map<std::string, effTextureImpl*> m_textures;
    std::map<std::string, std::array<float, 4>> m_vectors;
};

IDirect3DDevice9* Device()
{
    gfxDevice* device = gfxDevice::Get();
    return device ? device->GetD3DDevice() : nullptr;
}

}  // namespace

// The pool has to exist before the global source is compiled, as Compile refuses to work without
// it. The device must exist too: the global effect is compiled only here, so otherwise IsReady
// stays false.
gfxUID3DXEffectServices::gfxUID3DXEffectServices(std::string folder, const std::string& globalSource)
    : m_folder(std::move(folder))
{
    if (FAILED(D3DXCreateEffectPool(&m_pool)))
        m_pool = nullptr;
    m_global = Compile(globalSource, &m_errors);
}

// Drops the service's own references only; live instances still hold theirs on the compiled
// effects.
gfxUID3DXEffectServices::~gfxUID3DXEffectServices()
{
    for (auto& e : m_effects)
        if (e.second)
            e.second->Release();
    if (m_global)
        m_global->Release();
    if (m_pool)
        m_pool->Release();
}

// The caller owns the one reference on the returned effect. Messages are copied even on success,
// since warnings arrive that way; with no messages, errors keeps its previous text.
ID3DXEffect* gfxUID3DXEffectServices::Compile(const std::string& source, std::string* errors)
{
    IDirect3DDevice9* device = Device();
    if (!device || !m_pool)
        return nullptr;
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* messages = nullptr;
    HRESULT hr = D3DXCreateEffect(device, source.data(), UINT(source.size()), nullptr, nullptr, 0, m_pool, &effect,
                                  &messages);
    if (messages) {
        if (errors)
            errors->assign(static_cast<const char*>(messages->GetBufferPointer()), messages->GetBufferSize());
        messages->Release();
    }
    return SUCCEEDED(hr) ? effect : nullptr;
}

gfxUIEffectInstance* gfxUID3DXEffectServices::Load(const char* name)
{
    auto it = m_effects.find(name);
    if (it == m_effects.end()) {
        std::ifstream in(m_folder + "/" + name, std::ios::binary);
        ID3DXEffect* effect = nullptr;
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            effect = Compile(text.str(), &m_errors);
        }
        // Failures are not cached, so a later Load of the same name reads and compiles the file
        // again.
        if (!effect)
            return nullptr;
        it = m_effects.emplace(name, effect).first;
    }
    return new D3DXInstance(it->second);
}

// Nothing is cached here: two calls with the same text compile two effects, and their instances
// never compare equal.
gfxUIEffectInstance* gfxUID3DXEffectServices::LoadSource(const std::string& source, std::string* errors)
{
    ID3DXEffect* effect = Compile(source, errors);
    if (!effect)
        return nullptr;
    gfxUIEffectInstance* instance = new D3DXInstance(effect);
    // The instance added its own reference, so giving up the one from Compile leaves it as the
    // holder.
    effect->Release();
    return instance;
}

// Setting the value on the global effect is enough, because every effect from Compile is created
// in the same pool and sees its shared parameters.
int gfxUID3DXEffectServices::SetGlobalVector(const char* name, const float value[4])
{
    if (!m_global || !m_global->GetParameterByName(nullptr, name))
        return -1;
    D3DXVECTOR4 v(value[0], value[1], value[2], value[3]);
    return FAILED(m_global->SetVector(name, &v)) ? -1 : 0;
}

// The name is looked up in the global effect alone; a parameter declared only by a loaded effect
// gives -1.
int gfxUID3DXEffectServices::SetGlobalInt(const char* name, int value)
{
    if (!m_global || !m_global->GetParameterByName(nullptr, name))
        return -1;
    return FAILED(m_global->SetInt(name, value)) ? -1 : 0;
}
