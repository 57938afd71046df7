// The components a device gets when no layer installed a maker: the effect
// layer's texture and vertex-declaration factories, the font factory and the
// state manager's cache. The effect factory and the global effect come with their own layer.
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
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
};

} // namespace

void gfxDefaultComponents(gfxDeviceComponents& c)
{
    c.textureFactory = std::make_unique<TextureFactory>();
    c.fontFactory = std::make_unique<gfxFontFactory>();
    c.vertexDeclFactory = std::make_unique<VertexDeclFactory>();
    c.effectFactory = std::make_unique<EffectFactory>();
    c.toolFactory = std::make_unique<ToolFactory>();
    c.phaseManager = std::make_unique<PhaseManager>();
    c.hooks = std::make_unique<Hooks>();
}
