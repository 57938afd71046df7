#pragma once
// The engine's single wrapper around the Direct3D 9 device: it owns the
// device-wide factories, keeps the capabilities, presentation parameters, the
// render-target cache and the device options the rest of the engine reads,
// nests scenes, routes draws through the effect system and tells observers
// of creation, loss, reset and destruction in a fixed order. Main thread only.
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDeviceComponents.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class assId;
class gfxDeviceLightSet;
class gfxIndexBufferFactory;
class gfxLightImplFactory;
class gfxLightManagerFactory;
class gfxVertexBufferFactory;

// One render target as the engine binds it.
struct gfxRenderTarget {
    IDirect3DSurface9* colour = nullptr;
    IDirect3DSurface9* depth = nullptr;
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
};

// Render state kept in step with the device, and render settings shared with
// the views, the world renderer and the game client.
struct gfxRenderTargetCache {
    IDirect3DSurface9* targets[4] = {};
    IDirect3DSurface9* depthSurface = nullptr;
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
    uint8_t flag0 = 0;
    uint8_t wireframe = 0;              // the shell renders the frame with wireframe fill
    uint8_t shadowVolumeGeneration = 0; // read by the legacy body reader
    uint8_t shadowPass = 0;             // lets the opaque phase group render its shadow pass
    uint8_t flag4 = 1;
    uint8_t flag5 = 0;
    float shadowCombineDistance = 0.001f;
    float sharpEdgeAngle = 2.0f;        // degrees
    int32_t nPatchLevel = 0;
    uint8_t backBufferMultisampled = 0;
    uint8_t flag6 = 0;
    float value1 = 1.0f;
    uint8_t flag7 = 1;
    uint8_t flag8 = 0;
    int32_t counter0 = 0;               // cleared with the targets
    int32_t counter1 = 1;

    // Forgets the bound targets, depth surface and format and counter0.
    void ResetTargets();
    static gfxRenderTargetCache* Get() { return s_instance; }
    static gfxRenderTargetCache* s_instance;
};

struct gfxDeviceOptions {
    bool streamOffsets = false;
    bool stencil = false;
    bool hardwareVertexProcessing = false;
    bool nPatches = false;
    bool optimisedEffects = true;
    bool optionFlag2 = false;
    bool optionFlag3 = false;
    bool softwareOrMixedVertexProcessing = false;
    bool reserved = false;
    bool optionFlag4 = false;
    bool optionFlag5 = false;
    bool optionFlag6 = false;
    std::string shaderCacheFolder;
    uint32_t multisampleType = 0;
    uint32_t depthBits = 0;
    uint32_t skinningPaletteSize = 0;
    uint32_t vertexShaderVersion = 0;
    uint32_t softwareVertexShaderVersion = 0;
    uint32_t pixelShaderVersion = 0;

    static gfxDeviceOptions* Get() { return s_instance; }
    static gfxDeviceOptions* s_instance;
};

// Engine clear flags.
enum gfxClearFlags : uint32_t { gfxClearDepth = 1, gfxClearColour = 2, gfxClearStencil = 4 };

class gfxDevice {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void OnCreateDevice() {}
        virtual void OnLostDevice() {}
        virtual void OnResetDevice() {}
        virtual void OnDestroyDevice() {}
        virtual void OnUnused() {}
    };

    // Takes over the caller's reference to the device and adds one to the
    // Direct3D object.
    gfxDevice(IDirect3DDevice9* device, IDirect3D9* d3d);
    ~gfxDevice();
    static gfxDevice* Get() { return s_instance; }

    // Installs what fills the component slots of devices made from now on.
    static void SetComponentMaker(gfxDeviceComponentMaker maker);

    int Initialize(const assId& defaultEffect);
    int BeginScene();
    int EndScene();
    int Clear(uint32_t flags, D3DCOLOR colour, float depth, DWORD stencil);
    int DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount);
    int DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT startIndex, UINT primitiveCount, UINT minIndex,
                             UINT vertexCount);
    // Copies the whole back buffer into the top-left of the texture's level 0.
    int CopyBackBuffer(IDirect3DTexture9* destination);
    // 0 presented (other failures too), 1 lost, 2 lost and resettable.
    int Present();
    int Reset(UINT width, UINT height, HWND window, BOOL windowed);
    int ResetWithCurrentSettings();
    int Shutdown();

    void AddObserver(Observer* observer);
    void RemoveObserver(Observer* observer);

    // True when something was bound.
    bool SetRenderTarget(int index, const gfxRenderTarget& target);
    // 0, or -1 for a null buffer or one shorter than 8.
    int GetDriverDescription(char* buffer, int length) const;
    void SetGamma(float gamma);
    void SetGammaRamp(const float rgb[256][3]);

    IDirect3DDevice9* GetD3DDevice() const { return m_device; }
    IDirect3D9* GetD3D() const { return m_d3d; }
    D3DCAPS9& GetCaps() { return m_caps; }
    D3DCAPS9& GetSoftwareCaps() { return m_softwareCaps; }
    D3DPRESENT_PARAMETERS& GetPresentParameters() { return m_params; }
    D3DADAPTER_IDENTIFIER9& GetAdapterIdentifier() { return m_identifier; }
    gfxDeviceOptions& GetOptions() { return m_options; }
    gfxRenderTargetCache& GetRenderTargetCache() { return m_cache; }
    const gfxRenderTarget& GetDefaultTarget() const { return m_defaultTarget; }
    uint32_t GetFrameCount() const { return m_frames; }
    int32_t GetSceneDepth() const { return m_sceneDepth; }
    bool IsDebugRuntime() const { return m_debugRuntime; }
    const std::vector<Observer*>& GetObservers() const { return m_observers; }

    gfxVertexBufferFactory* GetVertexBufferFactory() const { return m_vertexBuffers; }
    gfxIndexBufferFactory* GetIndexBufferFactory() const { return m_indexBuffers; }
    gfxLightManagerFactory* GetLightManagerFactory() const { return m_lightManagers; }
    gfxLightImplFactory* GetLightImplFactory() const { return m_lightImpls; }
    gfxDeviceLightSet* GetDeviceLightSet() const { return m_lightSet; }
    gfxDeviceComponents& GetComponents() { return m_components; }
    // The hardware's number of active fixed-function lights.
    uint32_t GetMaxActiveLights() const { return m_caps.MaxActiveLights; }
    // Set by the game's start-up, cleared by its update: while set, the
    // engine manager made current draws its active light in a pass of its own.
    void SetActiveLightPassFlag(uint8_t flag) { m_activeLightPass = flag; }
    uint8_t GetActiveLightPassFlag() const { return m_activeLightPass; }

    gfxDevice(const gfxDevice&) = delete;
    gfxDevice& operator=(const gfxDevice&) = delete;

private:
    void ResetRenderState();
    void FetchDefaultTarget();
    void ReleaseDefaultTarget();
    void ReadCaps();

    IDirect3DDevice9* m_device;
    IDirect3D9* m_d3d;
    gfxRenderTarget m_defaultTarget;
    D3DCAPS9 m_caps;
    D3DCAPS9 m_softwareCaps;
    gfxRenderTargetCache m_cache;
    D3DPRESENT_PARAMETERS m_params;
    D3DADAPTER_IDENTIFIER9 m_identifier;
    gfxLightManagerFactory* m_lightManagers;
    gfxLightImplFactory* m_lightImpls;
    gfxDeviceLightSet* m_lightSet;
    gfxVertexBufferFactory* m_vertexBuffers;
    gfxIndexBufferFactory* m_indexBuffers;
    gfxDeviceComponents m_components;
    gfxDeviceOptions m_options;
    uint32_t m_frames = 0;
    int32_t m_sceneDepth = 0;
    bool m_debugRuntime = false;
    bool m_shutDown = false;
    uint8_t m_activeLightPass = 0;
    std::vector<Observer*> m_observers;
    static gfxDevice* s_instance;
};
