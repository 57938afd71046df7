#pragma once
// Water, before the engine's translucent group, and refraction, last; they
// tell their pieces apart by sub-phase id. Both hand their pieces a copy of
// the frame drawn so far ("RefractionSurface"); water lets its refracting
// pieces draw their first pass into that copy, then draws every piece pass
// by pass. Pieces keep a wrapper from frame to frame, 64 at most; a wrapper
// holds its display-list entry and the textures it set in the effect only
// until the end of that frame's render, however the render ends.
#include "client/mv/graphics/gamephase.h"
#include "lumarc/graphics/Effects/effTexture.h"

#include <memory>

class effEffectImpl;
class effTechnique;
class gfxPieceBase;
struct IDirect3DSurface9;

namespace Morvane {

class WaterPhase : public GamePhase {
public:
    static constexpr const char* kPhaseName = "Water";
    enum { kSubPhaseID = 1 };
    static constexpr int kMaxPieces = 64;
    class WaterPhaseMapper : public GamePhaseMapper<WaterPhase> {};

    class PieceWrapper {
    public:
        bool UpdateTechnique(gfxView* view);
        // One pass; the wrapper is done after its last.
        void Render(gfxView* view);
        void UnbindPiece();

        gfxDisplayListEntry* m_pWaterPiece = nullptr;
        bool m_free = true;
        bool m_reflectNow = false;
        bool m_canReflect = false;
        bool m_canRefract = false;
        bool m_useReflection = false;
        bool m_useRefraction = false;
        bool m_used = false;
        bool m_primary = false;
        bool m_doneRendering = false;
        effTechnique* m_pTechnique = nullptr;
        const gfxPieceBase* m_piece = nullptr;
        effEffectImpl* m_pEffectImpl = nullptr;
        float m_distance = -1.0f;
        int m_pass = 0;
    };

    explicit WaterPhase(gfxView* view);
    ~WaterPhase() override;
    WaterPhase(const WaterPhase&) = delete;
    WaterPhase& operator=(const WaterPhase&) = delete;

    float GetSortKey() override { return 1.95f; }
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    void ResetPieceList() override;
    int RenderPieceList() override;
    static int RegisterPhaseMapper();

    virtual bool RenderRefractionPrePass();
    void RenderPieces();

    int InitRefractionScene();
    int ValidateRefractionScene();
    int UpdateRefractionScene();
    void ReleaseRefractionScene();
    bool HasInitializedRefractionScene() const { return m_pRefraction.IsValid(); }
    const effTexture& GetRefractionTexture() const { return m_pRefraction; }
    const PieceWrapper& GetWrapper(int i) const { return m_wrappers[i]; }
    // Refraction is on unless switched off or a debug display is shown.
    static bool IsRefractionOn();
    // The same switches for reflection; no wrapper is set up to reflect yet.
    static bool IsReflectionOn();

    // Device objects go with a loss; the next frame's first piece makes them.
    void ReleaseDeviceObjects();

protected:
    // Every wrapper lets go of its piece and its effect's copy textures.
    void UnbindAll();
    int RenderBoundPieces();

    int m_pieceCount = 0;
    bool m_needsRefraction = false;
    bool m_hitMaximum = false;
    PieceWrapper m_wrappers[kMaxPieces];
    effTexture m_pRefraction;
    bool m_ownsRefraction = false;
    IDirect3DSurface9* m_multisampleCopy = nullptr;

private:
    class DeviceObserver;
    std::unique_ptr<DeviceObserver> m_observer;
};

class RefractionPhase : public WaterPhase {
public:
    static constexpr const char* kPhaseName = "Refraction";
    enum { kSubPhaseID = 2 };
    class RefractionPhaseMapper : public GamePhaseMapper<RefractionPhase> {};

    explicit RefractionPhase(gfxView* view) : WaterPhase(view) {}
    float GetSortKey() override { return 3.0f; }
    // Every piece accepted and ignored while refraction is off.
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    bool RenderRefractionPrePass() override { return true; }
    static int RegisterPhaseMapper();
};

}  // namespace Morvane
