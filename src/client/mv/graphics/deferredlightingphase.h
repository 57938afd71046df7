#pragma once
// The deferred lighting phase, after the foliage: in a deferred-lighting
// view it builds the frame's shadow maps, adds every light volume's light
// into one or two high-range accumulation buffers (multi-pass volumes told
// apart by stencil references) and composites light, G-buffer and glow into
// the view; in other views it draws the volumes into the bound targets.
// One instance at a time.
#include "client/mv/graphics/gamephase.h"
#include "client/mv/graphics/light.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matTransform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class effEffectImpl;

namespace Morvane {

class LightVolume;
class WorldSceneManager;

class DeferredLightingPhase : public GamePhase {
public:
    static constexpr const char* kPhaseName = "DeferredLighting";
    static constexpr const char* kCompositeName = "MVHDRComposite.fx";
    enum { kSubPhaseID = 1 };
    static constexpr int kShadowSlotCount = 24;
    static constexpr int kMaxShadowMapsPerFrame = 16;
    // A slot unused this many frames may go to another light.
    static constexpr uint32_t kShadowSlotIdleFrames = 250;
    class PhaseMapper : public GamePhaseMapper<DeferredLightingPhase> {};

    struct LightRecord {
        gfxDisplayListEntry* entry = nullptr;
        LightVolume* volume = nullptr;
        bool shadow = false; // a map was built for it this frame
    };

    // Where a light's map was last drawn from and with what.
    struct ShadowRecord {
        matTransform camera;
        matMatrix4x4 shadowView = matMatrix4x4::Identity;
        matMatrix4x4 shadowViewProj = matMatrix4x4::Identity;
        matMatrix4x4 unused[2] = {matMatrix4x4::Identity, matMatrix4x4::Identity};
        float nearPlane = 0.0f;
        float farPlane = 0.0f;
        uint32_t owner = 0;
        int slot = -1;
        bool dirty = false;
    };

    struct ShadowSlot {
        effTexture texture;
        uint32_t lastUse = 0; // 0: free
        uint32_t owner = 0;
    };

    enum Statistic {
        kDirectionalLights,
        kHemisphericLights,
        kPointLights,
        kSpotLights,
        kPlaneLights,
        kShadowedDirectionalLights,
        kShadowedPointLights,
        kShadowedSpotLights,
        kShadowedPlaneLights,
        kGlobalShadowMaps,
        k2DShadowMaps,
        kCubeShadowMaps,
        kStatisticCount
    };

    explicit DeferredLightingPhase(gfxView* view);
    ~DeferredLightingPhase() override;
    DeferredLightingPhase(const DeferredLightingPhase&) = delete;
    DeferredLightingPhase& operator=(const DeferredLightingPhase&) = delete;

    float GetSortKey() override { return 1.749f; }
    // Light volumes become light records; anything else is taken and not drawn.
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    void ResetPieceList() override;
    // 0, or -1 when the accumulation buffers cannot be made.
    int RenderPieceList() override;
    static int RegisterPhaseMapper();

    // The light's placement, scale and specular switch into the instance.
    void SetEffectLight(effEffectImpl& effect, LightRecord& record);
    // The light's map and its matrices when the record's map is usable.
    void SetEffectShadows(effEffectImpl& effect, LightRecord& record);
    bool CreateHDRRenderTargets(const int size[2]);
    void InitHDR(gfxView* view);
    void FinishHDR(effTextureImpl* glow, gfxView* view);
    static int DrawQuad();
    // Accumulation buffers, screen quad and composite; with `shadowMaps`
    // also every shadow record and the pool's textures.
    void ReleaseDeviceResources(bool shadowMaps);

    // [0] diffuse light, [1] specular light.
    static effTexture& GetAccumulationBuffer(int index);
    static int GetLiveCount();

    const std::vector<LightRecord>& GetLights() const { return m_lights; }
    const std::vector<int>& GetShadowedLights() const { return m_shadowedLights; }
    uint32_t GetFrameNumber() const { return m_frameNumber; }
    int GetStatistic(Statistic s) const { return m_statistics[s]; }
    ShadowRecord* FindShadowRecord(const Light* light);
    ShadowSlot& GetShadowSlot(int index) { return m_slots[index]; }

    // ---- shadow maps ----
    // Texels of the square map a light gets.
    static int ShadowMapSize(const Light::ShadowInfo& info, bool global);
    // The record's slot (refreshed), or the least recently used free one,
    // preferring one whose texture already fits; -1 when none is free.
    int AcquireShadowSlot(int size, bool cube, ShadowRecord& record);
    // The record's slot when it still owns it (refreshed), else -1.
    int LookupShadowSlot(ShadowRecord& record);
    // Gives the slot back at once, keeping its texture for the next taker.
    void ReleaseShadowSlot(ShadowRecord& record);
    // A size by size R32F render target, cube or 2D, in the slot.
    bool CreateShadowTexture(int slot, bool cube, int size);
    // Where the camera-following map is drawn from: steady while the camera
    // moves a little, in whole steps while it moves more, the candidate
    // after a jump. Gives the map's width in world units.
    void ComputeGlobalShadowMapParams(Light& light, ShadowRecord& record, int mapSize, float& width);
    // The global effect's packed view as a 4x4 view matrix.
    static void BuildShadowMatrix(matMatrix4x4& out, const float packed[12]);

    // The scene the maps draw; the game client sets it at start-up.
    using RetrieveWorldSceneManager = WorldSceneManager* (*)();
    static void SetWorldSceneManagerRetrieval(RetrieveWorldSceneManager retrieve);
    // That scene now (none without a retrieval).
    static WorldSceneManager* RetrieveScene();
    static gfxView* GetShadowView();
    // Makes the shadow view; there must be none.
    static void InitializeShadowView();

private:
    class DeviceObserver;
    class LightObserver final : public Light::Observer {
    public:
        explicit LightObserver(DeferredLightingPhase* phase) : m_phase(phase) {}
        void OnUpdateWorldState(const Light::UpdateFlags& flags) override;
        void OnStateChange(const Light::StateChangeInfo& change) override;
        void OnDestroy(Light* light) override;

    private:
        DeferredLightingPhase* m_phase;
    };

    void MarkDirty(Light* light);
    void ReleaseShadow(Light* light);
    void EraseEntry(Light* light);
    void ReleaseRenderTargetResources();
    void OnLostDevice();
    void OnResetDevice();

    void BuildShadowMaps();
    void BuildShadowMapBegin();
    bool BuildShadowMap(LightRecord& record);
    void BuildShadowMapEnd();
    bool BindShadowDepth(int size);
    bool SetShadowTarget(effTextureImpl* texture, int face);
    void ClearShadowTarget();
    void DrawShadowView(WorldSceneManager* wsm, ShadowRecord& record, bool dropActors);
    void Render2DShadowMap(Light& light, ShadowRecord& record, int slot);
    void RenderCubeShadowMap(Light& light, ShadowRecord& record, int slot);
    void RenderGlobalShadowMap(Light& light, ShadowRecord& record, int slot);

    // Made for the shadow view's own display list.
    bool m_inShadowView = false;
    ShadowSlot m_slots[kShadowSlotCount];
    std::vector<LightRecord> m_lights;
    std::vector<int> m_shadowedLights;
    std::unique_ptr<DeviceObserver> m_deviceObserver;
    int m_statistics[kStatisticCount] = {};
    uint32_t m_frameNumber = 0;
    LightObserver m_lightObserver;
    std::map<const Light*, ShadowRecord> m_shadowRecords;
    int m_compositeParams[5] = {-1, -1, -1, -1, -1};
};

}  // namespace Morvane
