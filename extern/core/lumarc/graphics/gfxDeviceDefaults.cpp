// The components a device gets when no layer installed a maker: the effect
// layer's factories, the global effect, the font factory, the tools, the
// phase manager and the state manager's cache.
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxFont.h"
#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/physics/phyBody.h"

namespace {

class TextureFactory : public gfxDeviceComponent {
public:
    void OnLostDevice() override { m_factory.OnLostDevice(); }
    int OnResetDevice() override { return m_factory.ReCreateAll(); }
    void Shutdown() override { m_factory.Destroy(); }

private:
    effTextureFactory m_factory;
};

class VertexDeclFactory : public gfxDeviceComponent {
public:
    int Initialize() override { return m_factory.RegisterBuiltIns(); }
    void Shutdown() override { m_factory.ReleaseAll(); }

private:
    effVertexDeclFactory m_factory;
};

// Chooses the shader profile when the device initialises, passes loss and
// reset on to every effect and reports leaked instances at shutdown.
class EffectFactory : public gfxDeviceComponent {
public:
    int Initialize() override { return m_factory.InitShaderProfile(); }
    void OnLostDevice() override { m_factory.OnLostDevice(); }
    int OnResetDevice() override { return m_factory.OnResetDevice(); }
    void Shutdown() override { m_factory.ReportLeaks(); }

private:
    effEffectFactory m_factory;
};

// The per-frame effect every draw shares; the device tells it of loss and
// reset itself. The option byte switches the shader libraries' bulk load, so
// it must arrive before the effect loads.
class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId& effect) override { return m_effect.Load(effect); }
    void BeginFrame() override { m_effect.BeginFrame(); }
    void EndFrame() override { m_effect.EndFrame(); }
    void SetOption(uint8_t value) override { m_effect.GetShaderLibrary().SetEnabled(value != 0); }
    void OnLostDevice() override { m_effect.OnLostDevice(); }
    int OnResetDevice() override { return m_effect.OnResetDevice(); }
    void Shutdown() override { m_effect.Release(); }

private:
    effGlobalEffect m_effect;
};

// The device's phase manager; the engine's phase groups register with it
// when the device initialises. At shutdown the manager goes with its mappers
// and their phase effects, before the effect factory reports leaks.
class PhaseManager : public gfxDeviceComponent {
public:
    void Shutdown() override
    {
        if (m_manager)
            m_manager->ClearMappers();
        m_manager.reset();
    }

private:
    std::unique_ptr<gfxPhaseManager> m_manager = std::make_unique<gfxPhaseManager>();
};

// The tool visuals: built when the device starts, released at its shutdown.
class ToolFactory : public gfxDeviceComponent {
public:
    int Initialize() override { return m_tools.Initialize(); }
    void Shutdown() override { m_tools.Release(); }

private:
    gfxToolFactory m_tools;
};

class Hooks : public gfxDeviceHooks {
public:
    int CreateSubPhaseMaps() override
    {
        gfxPhaseManager* manager = gfxPhaseManager::Get();
        return manager ? manager->RegisterEngineGroups() : -1;
    }
    void CommitActiveChanges() override { effDeviceEffect::CommitActiveChanges(); }
    // The engine's asset kinds that fall back to a default object.
    void RegisterAssetKinds() override
    {
        phyBodyMaster::RegisterFallback();
        gfxBodyMaster::RegisterFallback();
    }
    void ResetStateCache() override
    {
        if (effEffectStateManager* manager = effEffectStateManager::GetInstance())
            manager->InvalidateCache();
    }
    void ForceRenderAllViews() override { gfxBufferedView::ForceRenderAll(); }
    // The effect factory registered the device-effect kind with its fallback,
    // so only a real compiled effect counts as loaded. The effect keeps its
    // asset handle until its last reference goes: one reference taken and
    // dropped lets the asset go with the others.
    bool LoadShadowProjection() override
    {
        effDeviceEffect* effect = nullptr;
        const int result = effEffectFactory::LoadDeviceEffect(assId("LumShadowProjection.fx"), &effect);
        if (effect) {
            effect->Acquire();
            effect->Release();
        }
        return result == 0;
    }
};

} // namespace

void gfxDefaultComponents(gfxDeviceComponents& c)
{
    c.textureFactory = std::make_unique<TextureFactory>();
    c.fontFactory = std::make_unique<gfxFontFactory>();
    c.vertexDeclFactory = std::make_unique<VertexDeclFactory>();
    c.globalEffect = std::make_unique<GlobalEffect>();
    c.effectFactory = std::make_unique<EffectFactory>();
    c.toolFactory = std::make_unique<ToolFactory>();
    c.phaseManager = std::make_unique<PhaseManager>();
    c.hooks = std::make_unique<Hooks>();
}
