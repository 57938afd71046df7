#pragma once
// The device-wide parts of later layers (effects, textures, fonts, tools,
// phases, views) as the graphics device drives them: the device owns one of
// each, creates them in a fixed order and walks them through initialisation,
// loss, reset and shutdown. The layers install a maker that builds their own
// classes; without one a slot stays empty and is skipped.
#include <cstdint>
#include <memory>

class assId;

// A device-wide factory or manager with device resources.
class gfxDeviceComponent {
public:
    virtual ~gfxDeviceComponent() = default;
    // Called by the device's Initialize; negative on failure.
    virtual int Initialize() { return 0; }
    // Releases default-pool resources before a reset.
    virtual void OnLostDevice() {}
    // Re-creates them after a successful reset; negative on failure.
    virtual int OnResetDevice() { return 0; }
    // Releases everything and reports leaks; called once by the device's Shutdown.
    virtual void Shutdown() {}
};

// The single per-frame effect every draw shares.
class gfxGlobalEffectComponent : public gfxDeviceComponent {
public:
    // Loads the default effect; negative when it cannot be loaded.
    virtual int Load(const assId& effect) = 0;
    // Bracket the outermost scene.
    virtual void BeginFrame() {}
    virtual void EndFrame() {}
    // The adapter's option flag 6.
    virtual void SetOption(uint8_t value) { (void)value; }
};

// Single calls the device makes into the effect system, the phases and views.
class gfxDeviceHooks {
public:
    virtual ~gfxDeviceHooks() = default;
    // Creates and registers the opaque, then the translucent sub-phase maps; negative on failure.
    virtual int CreateSubPhaseMaps() { return 0; }
    // Registers the animation, geometry and animation-event asset kinds.
    virtual void RegisterAssetKinds() {}
    // Registers the device-effect asset kind and loads the shadow-projection
    // effect; false when it cannot be loaded.
    virtual bool LoadShadowProjection() { return false; }
    // Forgets every cached render state of the effect state manager.
    virtual void ResetStateCache() {}
    // Commits pending parameter changes of every effect with an open pass.
    virtual void CommitActiveChanges() {}
    // Makes every buffered view render at its next chance.
    virtual void ForceRenderAllViews() {}
};

// The slots, in the order the device creates them.
struct gfxDeviceComponents {
    std::unique_ptr<gfxDeviceComponent> textureFactory;
    std::unique_ptr<gfxDeviceComponent> fontFactory;       // reset: renders its glyph pages again
    std::unique_ptr<gfxDeviceComponent> vertexDeclFactory;
    std::unique_ptr<gfxGlobalEffectComponent> globalEffect;
    std::unique_ptr<gfxDeviceComponent> effectFactory;
    std::unique_ptr<gfxDeviceComponent> toolFactory;
    std::unique_ptr<gfxDeviceComponent> phaseManager;      // shutdown: releases its phase-id mappers
    std::unique_ptr<gfxDeviceHooks> hooks;
};

// Fills the slots for a new device; installed once by the layers (or a test).
using gfxDeviceComponentMaker = void (*)(gfxDeviceComponents& components);

// The effect layer's texture and vertex-declaration factories, the font
// factory and the state manager's cache: what a device gets when no maker is
// installed.
void gfxDefaultComponents(gfxDeviceComponents& components);
