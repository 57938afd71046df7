#pragma once
// What the application asks of the device: filled from configuration before
// the window and the device are made and read when the adapter creates the
// device and when effects are compiled.
#include "compat/win32/wintypes.h"

#include <cstdint>
#include <string>

#include "lumarc/graphics/gfxLightManagerFactory.h"

struct gfxDeviceSettings {
    HWND focusWindow = nullptr;
    HWND deviceWindow = nullptr;      // none: the focus window
    uint8_t referenceRasterizer = 0;
    uint8_t OptimizedShaders = 1;     // option flag 1: effects compile with full optimisation
    uint8_t fullScreen = 0;
    uint8_t multisample = 0;
    uint8_t preserveFpu = 0;
    uint8_t optionFlag2 = 0;
    uint8_t optionFlag3 = 0;
    uint8_t pointLight = 1;
    uint8_t directionalLights = 1;    // and the hemispheric light
    uint8_t optionFlag4 = 0;
    uint8_t optionFlag5 = 0;
    uint8_t optionFlag6 = 0;          // also handed to the global effect
    // Effect loading switches.
    uint8_t AllTechniqueGroups = 0;
    uint8_t SoftwareVertexProcessingFallback = 0;
    uint8_t AlwaysCompileEffects = 0;
    uint8_t CompiledEffectsOnly = 0;
    uint8_t IgnoreLibraryDependencies = 0;
    int32_t MatrixArraySize = 0;
    std::string shaderCacheFolder = ".";
    std::string globalEffect = "LumGlobalEffect.fx";
    uint32_t colourBits = 32;
    uint32_t depthBits = 24;
    uint32_t stencilBits = 8;
    uint32_t presentationInterval = 4; // 0 one, 1 two, 2 three, 3 four, other immediate
    uint32_t vertexProcessing = 0;     // 0 pure hardware, 2 mixed, 3 software, other hardware
    uint32_t adapter = 0;
    uint32_t windowedWidth = 800;
    uint32_t windowedHeight = 600;
    uint32_t fullScreenWidth = 1024;
    uint32_t fullScreenHeight = 768;
    uint32_t minimumWidth = 800;
    uint32_t minimumHeight = 600;
    uint32_t minimumColourBits = 32;
    int32_t windowLeft = int32_t(0x80000000); // the system's default position
    int32_t windowTop = int32_t(0x80000000);
    gfxLightManagerFactory::CreationPolicy* lightCreationPolicy = nullptr;
};
