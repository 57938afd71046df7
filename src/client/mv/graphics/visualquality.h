#pragma once
// The client's single record of how much the renderer may do: the preset
// level, the feature switches, scalar quality factors, what the hardware
// supports and two distance factors that follow the frame rate. Main thread
// only.
#include <bitset>
#include <cstdint>

class gfxAdapter;
class gfxView;

namespace Morvane {

class VisualQuality {
public:
    enum Level : int32_t { Low = 0, Normal = 1, High = 2, VeryHigh = 3, Ultra = 4, Maximum = 5, Custom = 6 };

    // Feature bits; a set bit turns the feature off unless its name says "enable".
    enum Feature : unsigned {
        DisableFlora = 0,
        DisableFSAA = 1,
        DisableLODs = 2,
        DisableAnimationThrottling = 3,
        DisableParticles = 5,
        LowGeometryQuality = 6,
        LowTextureQuality = 7,
        DisableRealTimeScaling = 8,
        DisableReflections = 10,
        DisableRefractions = 11,
        DisableDeferredLighting = 12,
        Enable64bitLighting = 13,
        DisableDynamicShadows = 14,
        DisableStaticShadows = 15,
        DisableSpecular = 16,
        // Debug views of the deferred lighting, 20-28 one buffer each.
        ShowDiffuse = 20,
        ShowLight = 28,
        ShowOverdraw = 29,
        OverdrawExpert = 30,
        ShowComplexity = 31,
        FeatureCount = 33
    };

    // Direct3D 9 render-target format codes.
    enum : int32_t { kFormatNone = -1, kA8R8G8B8 = 21, kA2R10G10B10 = 35, kA16B16G16R16 = 36, kA16B16G16R16F = 113 };

    VisualQuality();
    ~VisualQuality();
    static VisualQuality* GetSingleton() { return s_instance; }

    void BeginChanges();
    int32_t EndChanges();

    // Indexes outside 0-32 are reported and ignored (reading answers false).
    void SetFeature(unsigned bit, bool on);
    bool GetFeature(unsigned bit) const;

    int32_t SetLevel(int32_t level);
    int32_t GetLevel() const { return m_level; }
    static const char* GetLevelName(int32_t level);
    // False (with `level` set to the current level) for an unknown name.
    bool ParseLevel(const char* text, int32_t& level) const;

    void SetViewDistance(float x);
    void SetFloraDensity(float x);
    void SetTerrainQuality(float x) { m_terrainQuality = x; }
    void SetTerrainQualityIfCustom(float x);
    void SetFloraDensityIfCustom(float x);
    void GetLightMultipliers(float& multiplier, float& reciprocal) const;
    bool IsReflectionEnabled() const;
    bool IsRefractionEnabled() const;

    // Hardware detection and frame-rate adaptation.
    void DetectCapabilities();
    void ValidateSystemSpecs();
    bool IsLevelSupported(int32_t level) const;
    int32_t GetBestAccumulationRenderTargetFormat();
    int32_t GetSupported4Channel64bitRenderTargetFormat() const;
    int32_t ClassifyGraphicsCard(const char* description) const;
    void GetRecommendedSettings(int32_t& level, uint32_t& width, uint32_t& height) const;
    void UpdateRealTimeScaling(float framesPerSecond);
    float GetAnimationUpdateInterval(float relevance) const;

    // Per-view quality, every frame before the view renders: detail, render
    // mode, G-buffer and the post-render pass.
    void UpdateViewSettings(gfxView* view);
    void UpdateViewDeferredLighting(gfxView* view);
    bool Is64bitLightingInUse() const;
    // The scripts' deferred-lighting command: the word after a three-character prefix.
    void ParseDLCommand(const char* text);
    // Whether the game options may offer their shadow and specular switches,
    // and the 64-bit one.
    bool AreDeferredLightingOptionsChangeable() const;
    bool Is64bitLightingOptionChangeable() const;

    // The adapter the device runs on; by default the engine's current one.
    void SetCurrentAdapter(gfxAdapter* adapter) { m_adapter = adapter; }
    gfxAdapter* CurrentAdapter() const;

    int32_t GetShaderLOD() const { return m_shaderLOD; }
    void SetShaderLOD(int32_t lod) { m_shaderLOD = lod; }
    int32_t GetChangesDepth() const { return m_changesDepth; }
    float GetFloraPercentage() const { return m_floraPercentage; }
    float GetFloraDensity() const { return m_floraDensity; }
    float GetViewDistance() const { return m_viewDistance; }
    float GetTerrainQuality() const { return m_terrainQuality; }
    uint32_t GetSystemMemoryMB() const { return m_systemMemoryMB; }
    uint32_t GetVideoMemoryMB() const { return m_videoMemoryMB; }
    int32_t GetThrottleLevel() const { return m_throttleLevel; }
    float GetViewDistanceScale() const { return m_viewDistanceScale; }
    float GetFadeDistanceScale() const { return m_fadeDistanceScale; }
    void SetViewDistanceScale(float x) { m_viewDistanceScale = x; }
    void SetFadeDistanceScale(float x) { m_fadeDistanceScale = x; }

    bool IsDeferredLightingSupported() const { return m_deferredLightingSupported; }
    bool Is64bitRenderTargetsSupported() const { return m_64bitTargetsSupported; }
    bool IsDeferredLightingActive() const { return m_deferredLightingActive; }
    void SetDeferredLightingActive(bool active) { m_deferredLightingActive = active; }
    bool IsSoftwareVertexProcessing() const { return m_softwareVertexProcessing; }
    bool IsNonPow2TextureSupported() const { return m_nonPow2Supported; }
    bool MeetsMinimumSpecification() const { return m_meetsMinimumSpec; }
    bool AreSpecsValidated() const { return m_specsValidated; }
    bool IsOcclusionQuerySupported() const { return m_occlusionQueries; }
    bool IsA8R8G8B8Supported() const { return m_a8r8g8b8; }
    bool IsA2R10G10B10Supported() const { return m_a2r10g10b10; }
    bool IsA16B16G16R16FSupported() const { return m_a16b16g16r16f; }
    bool IsA16B16G16R16Supported() const { return m_a16b16g16r16; }

    VisualQuality(const VisualQuality&) = delete;
    VisualQuality& operator=(const VisualQuality&) = delete;

private:
    static bool CheckBit(unsigned bit);
    // The bit through SetFeature's test and side effects, in its own bracket.
    void WriteFeature(unsigned bit, bool on);
    void ApplyTerrainSettings(int32_t level);

    std::bitset<FeatureCount> m_flags;
    int32_t m_shaderLOD = 90;
    int32_t m_changesDepth = 0;
    float m_floraPercentage = 1.0f;
    float m_floraDensity = 1.0f;
    float m_viewDistance = 1.0f;
    float m_terrainQuality = 1.0f;
    float m_lightMultiplier = 1.0f;
    float m_oneOverLightMultiplier = 1.0f;
    uint32_t m_systemMemoryMB = 0;
    uint32_t m_videoMemoryMB = 0;
    int32_t m_level = Custom;
    bool m_deferredLightingSupported = false;
    bool m_64bitTargetsSupported = false;
    bool m_deferredLightingActive = false;
    bool m_softwareVertexProcessing = false;
    bool m_nonPow2Supported = false;
    bool m_meetsMinimumSpec = false;
    bool m_specsValidated = false;
    bool m_occlusionQueries = false;
    bool m_a8r8g8b8 = false;
    bool m_a2r10g10b10 = false;
    bool m_a16b16g16r16f = false;
    bool m_a16b16g16r16 = false;
    bool m_deviceChangePending = false;
    bool m_textureChangePending = false;
    int32_t m_throttleLevel = 2;
    float m_viewDistanceScale = 1.0f;
    float m_fadeDistanceScale = 1.0f;
    gfxAdapter* m_adapter = nullptr;

    static VisualQuality* s_instance;
};

} // namespace Morvane

#include "client/mv/terrain/terrainvisualizer.h"

namespace Morvane {

// Hands the terrain visualisers the distances and molder detail of a level.
class SettingsTerrainVisualizerFunc : public TerrainVisualizer::Callback {
public:
    // Molder presets 0-4 (coarser with each); other values give preset 2.
    static TerrainMolderSettings MolderPreset(int preset, int32_t flag);

    // Negative values restore 350 and 300; the fade start never exceeds the far distance.
    void SetDistances(float farDistance, float fadeStartDistance);
    void SetMolderSettings(const TerrainMolderSettings& settings) { m_molder = settings; }
    float GetFarDistance() const { return m_farDistance; }
    float GetFadeStartDistance() const { return m_fadeStartDistance; }
    const TerrainMolderSettings& GetMolderSettings() const { return m_molder; }

    void operator()(TerrainVisualizer& visualizer) override;

private:
    float m_farDistance = TerrainVisualizer::kDefaultFarDistance;
    float m_fadeStartDistance = TerrainVisualizer::kDefaultFadeStartDistance;
    TerrainMolderSettings m_molder;
};

} // namespace Morvane
