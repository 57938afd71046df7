/*
 * Gathers the water and refraction pieces of a frame, copies the frame drawn so far into a texture
 * and draws the pieces with it. A frame runs as a reset, one add call per piece, then the list
 * render; the first add after a reset prepares the copy's texture. Wrappers carry the state
 * between those calls: adding picks a technique, and drawing moves a pass counter on until the
 * wrapper is done. Both phases share this code and differ in when they accept pieces and whether
 * they run the pre-pass. A device observer releases the video memory objects on a device loss.
 */
#include "client/mv/graphics/waterphase.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/visualquality.h"
#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matD3DX.h"
#include "shared/mv/util/contract.h"

#include <cstring>

namespace Morvane {

namespace {

const char* const kSource = "WaterPhase";

// The inverse projection deferred water reads, kept with the projection it
// was made from.
matMatrix4x4 s_projection = matMatrix4x4::Identity;
matMatrix4x4 s_invProjection = matMatrix4x4::Identity;
// One cached pair serves both phases and all views; a view with another projection simply replaces
// it.
bool s_invProjectionValid = false;

// One set bit among feature bits 20 to 31, both ends included, is enough to turn refraction and
// reflection off.
bool AnyDebugDisplay(const VisualQuality& quality)
{
    for (unsigned bit = 20; bit <= 31; ++bit)
        if (quality.GetFeature(bit))
            return true;
    return false;
}

// A null effect or one without the named parameter is passed over, so callers can set both surface
// names on an effect without asking which it has. A null texture takes the old one out.
void SetNamedTexture(effEffectImpl* effect, const char* name, effTextureImpl* texture)
{
    const int index = effect ? effect->FindParameter(name) : -1;
    if (index >= 0)
        effect->SetTexture(index, texture);
}

} // namespace

// Direct3D 9 cannot reset a lost device while render targets in the default pool are still held,
// so the phase must hear of the loss and let go first. The phase owns this observer and so
// outlives it.
class WaterPhase::DeviceObserver : public gfxDevice::Observer {
public:
    DeviceObserver(WaterPhase* phase, gfxDevice* device) : m_phase(phase), m_device(device)
    {
        if (m_device)
            m_device->AddObserver(this);
    }
    ~DeviceObserver() override
    {
        // The current device is compared by address first, so a device that has since been
        // replaced is not called through the old pointer.
        if (m_device && gfxDevice::Get() == m_device)
            m_device->RemoveObserver(this);
    }
    void OnLostDevice() override { m_phase->ReleaseDeviceObjects(); }
    void OnDestroyDevice() override
    {
        m_phase->ReleaseDeviceObjects();
        // Forgotten here so that the destructor does not unregister from a device that is going
        // away.
        m_device = nullptr;
    }

private:
    WaterPhase* m_phase;
    gfxDevice* m_device;
};

// The observer is declared last in the class and so is initialised last: the wrappers and handles
// it may have to release exist before it registers.
WaterPhase::WaterPhase(gfxView* view)
    : GamePhase(view), m_observer(std::make_unique<DeviceObserver>(this, gfxDevice::Get()))
{
}

WaterPhase::~WaterPhase()
{
    // The observer goes first, so no device callback can arrive while the rest is being torn down.
    m_observer.reset();
    ReleaseDeviceObjects();
    UnbindAll();
}

int WaterPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<WaterPhaseMapper>(); }
int RefractionPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<RefractionPhaseMapper>(); }

// Without a VisualQuality object there is nothing to switch refraction off, and it counts as on.
bool WaterPhase::IsRefractionOn()
{
    const VisualQuality* quality = VisualQuality::GetSingleton();
    return !quality || (!quality->GetFeature(VisualQuality::DisableRefractions) && !AnyDebugDisplay(*quality));
}

bool WaterPhase::IsReflectionOn()
{
    const VisualQuality* quality = VisualQuality::GetSingleton();
    return !quality || (!quality->GetFeature(VisualQuality::DisableReflections) && !AnyDebugDisplay(*quality));
}

// Clearing both handles is also what makes them come back: AddPieceInstance looks for a missing
// refraction texture, RenderRefractionPrePass for a null multisample copy.
void WaterPhase::ReleaseDeviceObjects()
{
    ReleaseRefractionScene();
    if (m_multisampleCopy) {
        m_multisampleCopy->Release();
        m_multisampleCopy = nullptr;
    }
}

void WaterPhase::UnbindAll()
{
    // UnbindPiece requires a bound piece, hence the test. Wrappers that RenderPieces already let
    // go are skipped, so this may run more than once in a frame.
    for (PieceWrapper& w : m_wrappers)
        if (w.m_pWaterPiece)
            w.UnbindPiece();
}

void WaterPhase::ResetPieceList()
{
    // A wrapper's piece and effect belong to the display list of one frame.
    UnbindAll();
    m_pieceCount = 0;
    m_needsRefraction = false;
    // Only the use mark is cleared. The piece and effect addresses stay, so that the same pair
    // finds its wrapper again in the next frame.
    for (PieceWrapper& w : m_wrappers)
        w.m_used = false;
}

int RefractionPhase::AddPieceInstance(gfxDisplayListEntry* entry)
{
    // Answering before the base class runs keeps the piece count at 0, so no texture is prepared
    // and RenderBoundPieces returns at once.
    if (!IsRefractionOn())
        return 1;
    return WaterPhase::AddPieceInstance(entry);
}

// Returns 1 for a piece that is taken or deliberately swallowed and 0 for one that is refused. A
// taken piece gets a wrapper, its surface textures and a technique, but nothing is drawn yet.
int WaterPhase::AddPieceInstance(gfxDisplayListEntry* entry)
{
    // Without a view the mode is -1, which matches none of the accepted modes, so the piece is
    // refused.
    const int mode = m_view ? m_view->GetRenderMode() : -1;
    if (mode != RM_NORMAL && mode != RM_DEFERREDLIGHTING && mode != RM_OVERDRAW && mode != RM_COMPLEXITY)
        return 0;
    if (!m_enabled)
        return 1;
    if (!entry || !entry->piece || !entry->effect)
        return 0;
    const bool refraction = IsRefractionOn();
    // The texture is prepared once per frame, which relies on ResetPieceList having set the count
    // back to 0. If preparing fails the count stays 0, and the next piece tries again.
    if (m_pieceCount == 0) {
        if (refraction && !HasInitializedRefractionScene() && InitRefractionScene() < 0)
            return 0;
        if (!refraction)
            ReleaseRefractionScene();
        if (refraction && ValidateRefractionScene() < 0)
            return 0;
    }
    // The count rises only on success: with 63 pieces taken the next still fits, with 64 it is
    // refused.
    if (m_pieceCount >= kMaxPieces) {
        // RenderBoundPieces keeps this flag set after a full frame, so a scene that stays at the
        // limit is reported once and not on each frame.
        if (!m_hitMaximum) {
            COR_REPORT(kSource, corLevelWarning, "Hit maximum number of water/refraction pieces this frame; pieces may be dropped.");
            m_hitMaximum = true;
        }
        return 0;
    }
    PieceWrapper* wrapper = nullptr;
    // Piece and effect are compared by address alone; nothing is read through the old pointers,
    // whose objects may be gone by now.
    for (PieceWrapper& w : m_wrappers)
        if (!w.m_free && w.m_piece == entry->piece && w.m_pEffectImpl == entry->effect) {
            wrapper = &w;
            break;
        }
    if (!wrapper) {
        // The first wrapper not yet used this frame is taken, even if it still remembers a piece
        // from an earlier frame. That piece loses only its remembered state and gets another
        // wrapper when it is added again.
        for (PieceWrapper& w : m_wrappers)
            if (!w.m_used) {
                wrapper = &w;
                break;
            }
        if (!wrapper)
            return 0;
        // Its entry was pooled by the display list: the old piece goes first.
        if (wrapper->m_pWaterPiece)
            wrapper->UnbindPiece();
        *wrapper = PieceWrapper{};
        wrapper->m_free = false;
        wrapper->m_piece = entry->piece;
        wrapper->m_pEffectImpl = entry->effect;
        const uint32_t phase = entry->effect->GetPhaseId();
        const int16_t sub = phase == effNoPhase ? int16_t(-1) : gfxPhaseManager::SubPhaseOf(phase);
        // Sub-phase 1 refracts only if its effect has the WaterReflectivity parameter, while
        // sub-phase 2 refracts regardless. An effect without a phase gets -1 and matches neither.
        const bool water = sub == 1 && entry->effect->FindParameter("WaterReflectivity") >= 0;
        wrapper->m_canRefract = water || sub == 2;
    }
    wrapper->m_pWaterPiece = entry;
    wrapper->m_used = true;
    wrapper->m_pEffectImpl = entry->effect;
    // The texture is handed over now and filled later by UpdateRefractionScene, just before
    // drawing.
    SetNamedTexture(entry->effect, "RefractionSurface", m_pRefraction.Get());
    SetNamedTexture(entry->effect, "ReflectionSurface", nullptr);
    wrapper->m_pass = 0;
    // A wrapper without a technique is marked done at once, so the draw loops pass over it
    // although the piece was accepted.
    wrapper->m_doneRendering = !wrapper->UpdateTechnique(m_view);
    if (!wrapper->m_reflectNow) {
        wrapper->m_distance = -1.0f;
        wrapper->m_primary = false;
    }
    ++m_pieceCount;
    // One refracting piece is enough to need the copy; if none sets this, RenderBoundPieces skips
    // both the copy and the pre-pass.
    if (wrapper->m_useRefraction)
        m_needsRefraction = true;
    return 1;
}

// Decides what the wrapper may use this frame from what its effect can do and what is switched on,
// then looks up the matching technique. False means there is nothing to draw with.
bool WaterPhase::PieceWrapper::UpdateTechnique(gfxView* view)
{
    MV_REQUIRE(m_pEffectImpl);
    m_pTechnique = nullptr;
    if (!m_pEffectImpl || !view)
        return false;
    const bool reflect = m_canReflect && IsReflectionOn();
    const bool refract = m_canRefract && IsRefractionOn();
    m_reflectNow = reflect;
    int techniqueMode = TEM_THREE;
    m_useReflection = m_useRefraction = false;
    // Both effects together select TEM_TWO and refraction alone TEM_ONE. The remaining cases keep
    // TEM_THREE with both use flags false.
    if (reflect && refract) {
        techniqueMode = TEM_TWO;
        m_useReflection = m_useRefraction = true;
    } else if (refract) {
        techniqueMode = TEM_ONE;
        m_useRefraction = true;
    }
    const int mode = view->GetRenderMode();
    int selectMode = mode;
    // Deferred lighting picks from the same techniques as normal rendering; Render tells the
    // effect the difference through DeferredMode. Overdraw and complexity select by their own mode
    // and leave the technique mode alone.
    if (mode == RM_NORMAL || mode == RM_DEFERREDLIGHTING) {
        m_pEffectImpl->SetTechniqueMode(techniqueMode);
        selectMode = RM_NORMAL;
    }
    m_pTechnique = m_pEffectImpl->SelectTechnique(selectMode, view->GetLODDistance());
    return m_pTechnique != nullptr;
}

void WaterPhase::PieceWrapper::Render(gfxView* view)
{
    MV_INVARIANT(m_pTechnique != NULL);
    MV_INVARIANT(m_doneRendering == false);
    if (!m_pTechnique || m_doneRendering || !m_pWaterPiece)
        return;
    const int n = int(m_pTechnique->passes.size());
    // A technique with no passes ends here without drawing.
    if (m_pass >= n) {
        m_doneRendering = true;
        return;
    }
    effDeviceEffect* device = m_pEffectImpl->GetDeviceEffect();
    if (!device)
        return;
    const bool deferred = view && view->GetRenderMode() == RM_DEFERREDLIGHTING;
    if (deferred) {
        // The projection must be brought up to date before it is compared, or the cached inverse
        // could be kept for a stale one.
        view->UpdateProjection();
        if (!s_invProjectionValid || !(view->GetProjection() == s_projection)) {
            s_projection = view->GetProjection();
            D3DXMatrixInverse(matD3DX(&s_invProjection), nullptr, matD3DX(&s_projection));
            s_invProjectionValid = true;
        }
    }
    // These values hold for the whole technique, so they are set on the first pass only. The
    // deferred ones are taken back after the last pass.
    if (m_pass == 0) {
        if (deferred) {
            GraphicsUtil::SetEffectDeferredLightingParams(*m_pEffectImpl, view, -1.0f, -1.0f);
            const int inv = m_pEffectImpl->FindParameter("InvProjection");
            if (inv >= 0)
                m_pEffectImpl->SetMatrixParameter(inv, *matD3DX(&s_invProjection));
        }
        const int mode = m_pEffectImpl->FindParameter("DeferredMode");
        if (mode >= 0) {
            // SetValue takes raw bytes and a size, and an effect's boolean is a 4-byte BOOL, not a
            // one-byte bool.
            const BOOL b = deferred ? TRUE : FALSE;
            m_pEffectImpl->SetValue(mode, sizeof b, &b);
        }
    }
    // Sweeps interleave wrappers: every pass sets its technique again.
    device->SetTechnique(m_pTechnique);
    device->SetParameterBlock(m_pEffectImpl->GetBlock());
    const effTechnique::PassData& pass = m_pTechnique->passes[size_t(m_pass)];
    // The light setup is begun anew for each lit pass, because passes of other pieces may have
    // been drawn in between.
    if (m_pWaterPiece->lightTriage && (pass.PassFlags & PF_LIGHTING)) {
        m_pWaterPiece->lightTriage->BeginPasses(m_pTechnique, false);
        m_pWaterPiece->lightTriage->SetCurrent(pass);
    }
    device->Begin(2);
    if (m_pWaterPiece->piece)
        m_pWaterPiece->piece->Render(m_pWaterPiece);
    device->BeginPass(m_pass);
    // Direct3D effects send values changed inside an open pass to the device only on a commit, so
    // this has to come before the draw.
    effDeviceEffect::CommitActiveChanges();
    if (m_pWaterPiece->piece)
        m_pWaterPiece->piece->DrawPrimitives(gfxDevice::Get());
    device->EndPass();
    device->End();
    // With two passes the first call leaves the counter at 1 and the second brings it to 2, which
    // ends the wrapper.
    if (++m_pass >= n) {
        if (deferred)
            GraphicsUtil::ResetEffectDeferredLightingParams(*m_pEffectImpl);
        m_doneRendering = true;
    }
}

// Takes the textures out of the effect while its pointer is still good. Afterwards the stored
// piece and effect serve only as addresses to compare, until AddPieceInstance binds the wrapper
// again.
void WaterPhase::PieceWrapper::UnbindPiece()
{
    MV_REQUIRE(m_pWaterPiece);
    SetNamedTexture(m_pEffectImpl, "RefractionSurface", nullptr);
    SetNamedTexture(m_pEffectImpl, "ReflectionSurface", nullptr);
    m_pWaterPiece = nullptr;
}

int WaterPhase::RenderPieceList()
{
    const int r = RenderBoundPieces();
    // Wrappers that were not drawn to their end (no technique, a failed
    // copy) let go too: their effects may not outlive the frame.
    UnbindAll();
    return r;
}

int WaterPhase::RenderBoundPieces()
{
    // True only when the frame took all 64 pieces, so a frame below the limit allows the warning
    // again.
    m_hitMaximum = m_pieceCount > kMaxPieces - 1;
    if (!m_enabled || m_pieceCount == 0)
        return 0;
    if (m_view)
        m_view->ApplyViewport(0.0f, 1.0f);
    // The copy has to be filled before the pre-pass draws on top of it, and both must be finished
    // before RenderPieces samples it. A failure in either leaves the frame's pieces undrawn.
    if (m_needsRefraction) {
        if (UpdateRefractionScene() < 0)
            return -1;
        if (!RenderRefractionPrePass())
            return -1;
    }
    RenderPieces();
    return 0;
}

// Draws the next pass of each refracting piece, which is its first, into the copy. The pass
// counter moves on, so RenderPieces continues those pieces with their second pass.
bool WaterPhase::RenderRefractionPrePass()
{
    gfxDevice* device = gfxDevice::Get();
    IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
    effTextureImpl* texture = m_pRefraction.Get();
    if (!d3d || !texture || !texture->GetSurface())
        return false;
    gfxRenderTargetCache& cache = device->GetRenderTargetCache();
    gfxRenderTarget previous;
    previous.colour = cache.targets[0] ? cache.targets[0] : device->GetDefaultTarget().colour;
    previous.depth = cache.depthSurface;
    previous.depthFormat = cache.depthFormat;
    // Starting from the previous target keeps its depth surface, so the pieces are tested against
    // the scene already drawn.
    gfxRenderTarget target = previous;
    const bool multisampled = cache.backBufferMultisampled != 0;
    // Direct3D 9 needs colour and depth surfaces with the same multisampling. The single-sampled
    // texture cannot be paired with a multisampled depth buffer, so drawing goes to a multisampled
    // surface that starts as a copy of the frame.
    if (multisampled) {
        if (!m_multisampleCopy &&
            FAILED(d3d->CreateRenderTarget(UINT(m_view->GetWidth()), UINT(m_view->GetHeight()), D3DFMT_A8R8G8B8,
                                           D3DMULTISAMPLE_TYPE(device->GetOptions().multisampleType), 0, FALSE,
                                           &m_multisampleCopy, nullptr)))
            return false;
        d3d->StretchRect(previous.colour, nullptr, m_multisampleCopy, nullptr, D3DTEXF_NONE);
        target.colour = m_multisampleCopy;
    } else {
        target.colour = texture->GetSurface();
    }
    device->SetRenderTarget(0, target);
    for (PieceWrapper& w : m_wrappers)
        if (w.m_used && !w.m_doneRendering && w.m_useRefraction)
            w.Render(m_view);
    // Resolves the samples into the texture the effects read, replacing what UpdateRefractionScene
    // put there.
    if (multisampled)
        d3d->StretchRect(m_multisampleCopy, nullptr, texture->GetSurface(), nullptr, D3DTEXF_NONE);
    device->SetRenderTarget(0, previous);
    return true;
}

void WaterPhase::RenderPieces()
{
    // Each sweep draws one pass of each unfinished wrapper. With A having two passes and B three,
    // the order is A0 B0, A1 B1, B2, and a last sweep that finds nothing ends the loop.
    for (bool drew = true; drew;) {
        drew = false;
        for (PieceWrapper& w : m_wrappers) {
            if (!w.m_used || w.m_doneRendering || !w.m_pWaterPiece)
                continue;
            w.Render(m_view);
            drew = true;
            if (w.m_doneRendering)
                w.UnbindPiece();
        }
    }
}

int WaterPhase::InitRefractionScene()
{
    MV_REQUIRE(!HasInitializedRefractionScene());
    if (HasInitializedRefractionScene() || !m_view)
        return HasInitializedRefractionScene() ? 0 : -1;
    effTexture* scratch = GraphicsUtil::GetFullScreenScratchRenderTarget();
    // The shared scratch target saves a second full-screen texture, but only an exact match in
    // size will do, as UpdateRefractionScene requires it.
    if (scratch && scratch->IsValid() && (*scratch)->GetWidth() == m_view->GetWidth() &&
        (*scratch)->GetHeight() == m_view->GetHeight()) {
        m_pRefraction = *scratch;
        m_ownsRefraction = false;
        return 0;
    }
    // The size is tested first, so Create is not called for an empty view; that case ends in the
    // same error report.
    if (m_view->GetWidth() <= 0 || m_view->GetHeight() <= 0 ||
        m_pRefraction.Create(m_view->GetWidth(), m_view->GetHeight(), D3DFMT_A8R8G8B8, 1,
                             effTextureFlags::Texture2D | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                             D3DPOOL_DEFAULT) < 0 ||
        !m_pRefraction.IsValid()) {
        m_pRefraction.Reset();
        COR_REPORT(kSource, corLevelError, "Failed to create Refraction Texture for Water Refraction");
        return -1;
    }
    m_ownsRefraction = true;
    return 0;
}

int WaterPhase::ValidateRefractionScene()
{
    if (m_pRefraction.IsValid() && m_view &&
        (m_pRefraction->GetWidth() != m_view->GetWidth() || m_pRefraction->GetHeight() != m_view->GetHeight())) {
        // The old texture must go first, because InitRefractionScene keeps a valid one and returns
        // without making another.
        ReleaseRefractionScene();
        return InitRefractionScene();
    }
    return 0;
}

void WaterPhase::ReleaseRefractionScene()
{
    // The scratch target is the graphics utilities'; only the handle goes.
    m_pRefraction.Reset();
    m_ownsRefraction = false;
}

int WaterPhase::UpdateRefractionScene()
{
    gfxDevice* device = gfxDevice::Get();
    IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
    effTextureImpl* texture = m_pRefraction.Get();
    if (!d3d || !texture || !texture->GetSurface() || !m_view)
        return -1;
    MV_REQUIRE(m_view->GetWidth() == texture->GetWidth() && m_view->GetHeight() == texture->GetHeight());
    IDirect3DSurface9* source = device->GetRenderTargetCache().targets[0];
    if (!source)
        source = device->GetDefaultTarget().colour;
    // The frame may already be drawn into this very texture when it is the shared scratch target,
    // and a surface cannot be copied onto itself.
    if (!source || source == texture->GetSurface())
        return -1;
    // Source and texture are expected to have the same size, so no filter is needed.
    return SUCCEEDED(d3d->StretchRect(source, nullptr, texture->GetSurface(), nullptr, D3DTEXF_NONE)) ? 0 : -1;
}

}  // namespace Morvane
