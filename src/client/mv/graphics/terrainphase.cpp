/*
 * Queues the frame's terrain entries and draws them in the way the view's render mode asks for.
 * AddPieceInstance either keeps the one self-drawing client entry or sorts a layered piece into a
 * bucket by its pass count; RenderPieceList draws, and ResetPieceList empties the queue. A client
 * entry takes precedence over the buckets. Layered pieces are drawn pass by pass across the
 * buckets, so their first passes are down before later ones blend over them. The two effects are
 * static, loaded on first need and deleted on device loss, device destruction or the end of a
 * phase.
 */
#include "client/mv/graphics/terrainphase.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "client/mv/graphics/terraingeopiececlient.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <new>

namespace Morvane {

namespace {

constexpr int ER_Success = 0;
constexpr int eTechModeTwo = TEM_TWO;

effDeviceEffect* DeviceOf(effEffect& effect) { return effect.GetImpl() ? effect.GetImpl()->GetDeviceEffect() : nullptr; }

// BeginTechnique and EndTechnique use the device effect without a null test, so the render methods
// check this first.
bool HoldsEffect(const effEffect* effect) { return effect && effect->GetImpl() && effect->GetImpl()->GetDeviceEffect(); }

// Sets the technique, uploads the instance's values and begins the effect.
void BeginTechnique(effEffect& effect, effTechnique* technique)
{
    // The technique and the parameter block are set before Begin; the caller opens the pass
    // itself.
    effDeviceEffect* device = DeviceOf(effect);
    device->SetTechnique(technique);
    device->SetParameterBlock(effect.GetImpl()->GetBlock());
    device->Begin(2);
}

void EndTechnique(effEffect& effect)
{
    effDeviceEffect* device = DeviceOf(effect);
    device->EndPass();
    device->End();
}

// The pass of the technique for a layer pass: 0, then 1 for every later one.
int EffectPassFor(const effTechnique* technique, int layerPass)
{
    // With two passes, layer passes 0, 1 and 2 give 0, 1 and 1; with a single pass they all give
    // 0. An empty technique would also give 0, so callers that index the passes must rule it out
    // first.
    const int last = int(technique->passes.size()) - 1;
    return std::max(0, std::min(std::min(layerPass, 1), last));
}

} // namespace

// Shared by the phase instances; null means that the next frame needing the effect creates it.
effEffect* TerrainPhase::m_terrainEffect = nullptr;
effEffect* TerrainPhase::m_shadowEffect = nullptr;

// Device effects do not survive a loss; the next frame loads them again.
class TerrainPhase::DeviceObserver : public gfxDevice::Observer {
public:
    explicit DeviceObserver(gfxDevice* device) : m_device(device)
    {
        if (m_device)
            m_device->AddObserver(this);
    }
    ~DeviceObserver() override
    {
        // Removes itself only while the remembered device is still the current one, so a device
        // that has been replaced is not touched.
        if (m_device && gfxDevice::Get() == m_device)
            m_device->RemoveObserver(this);
    }
    void OnLostDevice() override { TerrainPhase::ReleaseTerrainEffects(); }
    void OnDestroyDevice() override
    {
        TerrainPhase::ReleaseTerrainEffects();
        // The device is going away, so the destructor must not unregister from it later.
        m_device = nullptr;
    }

private:
    gfxDevice* m_device;
};

TerrainPhase::TerrainPhase(gfxView* view) : GamePhase(view), m_observer(std::make_unique<DeviceObserver>(gfxDevice::Get()))
{
}

TerrainPhase::~TerrainPhase()
{
    // The observer goes first, so no device callback can arrive while the effects are being
    // released.
    m_observer.reset();
    ReleaseTerrainEffects();
}

int TerrainPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<PhaseMapper>(); }

void TerrainPhase::ReleaseTerrainEffects()
{
    // Both pointers are nulled after deletion, so repeated calls do no harm. The shadow effect
    // goes too because it is a copy of the terrain effect.
    delete m_terrainEffect;
    m_terrainEffect = nullptr;
    delete m_shadowEffect;
    m_shadowEffect = nullptr;
}

// A piece with n passes goes to bucket n - 1: 1 gives 0 and 3 gives 2. Larger counts share the
// last bucket, and 0 or less falls into bucket 0, so such a piece still gets its first pass.
int TerrainPhase::BucketFor(int passes) { return passes > 0 ? std::min(passes - 1, kBucketCount - 1) : 0; }

// Answers 1 when the entry was taken and 0 when it is not terrain. Only the pointer is stored, so
// the entry must stay alive until ResetPieceList.
int TerrainPhase::AddPieceInstance(gfxDisplayListEntry* entry)
{
    if (!entry || !entry->piece)
        return 0;
    switch (entry->piece->GetTypeTag()) {
    case TerrainGeoPieceClient::kTypeTag:
        // A later client entry replaces an earlier one.
        m_clientEntry = entry;
        return 1;
    case TerrainGeoPiece::kTypeTag:
        // The type tag just matched is what justifies the static cast.
        m_buckets[BucketFor(static_cast<TerrainGeoPiece*>(entry->piece)->GetNumPasses())].push_back(entry);
        m_queued = true;
        return 1;
    default:
        return 0;
    }
}

void TerrainPhase::ResetPieceList()
{
    m_clientEntry = nullptr;
    m_queued = false;
    for (auto& bucket : m_buckets)
        bucket.clear();
}

// Leaves the queue as it is, so the same list can be drawn again until ResetPieceList. The
// branches below set result instead of returning, so the deferred stencil state is always switched
// off again at the end.
int TerrainPhase::RenderPieceList()
{
    if (!m_enabled || (!m_clientEntry && !m_queued))
        return 0;
    const int mode = m_view ? m_view->GetRenderMode() : RM_NORMAL;
    const bool deferred = mode == RM_DEFERREDLIGHTING;
    // The four low bits enable writing of red, green, blue and alpha.
    SetPhaseRenderState(D3DRS_COLORWRITEENABLE, 15);
    if (deferred)
        SetDeferredStencil(true);
    int result = 0;
    if (m_clientEntry) {
        // Render has to come first: the client piece remembers the entry there and DrawPrimitives
        // consumes it.
        m_clientEntry->piece->Render(m_clientEntry);
        result = m_clientEntry->piece->DrawPrimitives(gfxDevice::Get());
    } else {
        if (!m_terrainEffect) {
            m_terrainEffect = new (std::nothrow) effEffect;
            if (m_terrainEffect) {
                const int res = m_terrainEffect->Load(assId(kEffectName));
                MV_REQUIRE(res == ER_Success);
                // The effect object stays after a failed load, so the file is not tried again each
                // frame, only after ReleaseTerrainEffects.
                if (res != ER_Success)
                    m_terrainEffect->Release(); // not the stand-in either: nothing is drawn without the file
                const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f}, emissive[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                m_terrainEffect->SetVector("MatDiffuse", one);
                m_terrainEffect->SetVector("MatAmbient", one);
                m_terrainEffect->SetVector("MatSpecular", one);
                m_terrainEffect->SetVector("MatEmissive", emissive);
                // RenderNormal and RenderDeferred require this mode.
                m_terrainEffect->SetTechniqueMode(TEM_TWO);
            }
        }
        if (!m_terrainEffect) {
            result = -1;
        } else {
            if (m_view)
                m_view->ApplyViewport(0.0f, 1.0f);
            switch (mode) {
            case RM_NORMAL: result = RenderNormal(); break;
            case RM_SHADOWMAP: result = RenderShadowMap(); break;
            case RM_OVERDRAW:
            case RM_COMPLEXITY: result = RenderOverdraw(); break;
            case RM_DEFERREDLIGHTING: result = RenderDeferred(); break;
            default: result = -1; break;
            }
        }
    }
    if (deferred)
        SetDeferredStencil(false);
    return result;
}

// Draws one piece for one layer pass with the phase's effect in place of the entry's own. The
// layer parameters are set before Render, and the returned bits decide whether a commit and a draw
// follow.
void TerrainPhase::DrawEntry(gfxDisplayListEntry* entry, int pass, effEffect& effect, effTechnique* technique,
                             bool shadow)
{
    auto* piece = static_cast<TerrainGeoPiece*>(entry->piece);
    const uint32_t flags = piece->ApplyLayerParameters(pass, effect, true, shadow);
    effEffectImpl* own = entry->effect;
    entry->effect = effect.GetImpl();
    entry->technique = technique;
    piece->Render(entry);
    if (flags & TerrainGeoPiece::kCommitPass)
        effDeviceEffect::CommitActiveChanges();
    if (flags & TerrainGeoPiece::kDrawPass)
        piece->DrawPrimitives(gfxDevice::Get());
    // The entry gets its own effect back, so the swap does not outlast this draw.
    entry->effect = own;
}

void TerrainPhase::DrawBuckets(int pass, effEffect& effect, effTechnique* technique, bool shadow, int lastBucket)
{
    // Bucket b holds pieces with b + 1 passes, so starting at the pass number skips those already
    // finished. A three-pass piece in bucket 2 is reached in passes 0, 1 and 2.
    for (int b = pass; b <= lastBucket; ++b)
        for (gfxDisplayListEntry* e : m_buckets[b])
            DrawEntry(e, pass, effect, technique, shadow);
}

int TerrainPhase::RenderOverdraw()
{
    MV_REQUIRE(m_terrainEffect);
    if (!HoldsEffect(m_terrainEffect))
        return 0;
    effTechnique* technique = m_terrainEffect->GetImpl()->SelectTechnique(m_view->GetRenderMode(), m_view->GetLODDistance());
    if (!technique)
        return 0;
    BeginTechnique(*m_terrainEffect, technique);
    DeviceOf(*m_terrainEffect)->BeginPass(0);
    // The layer passes all run inside the technique's pass 0, so a piece with several passes is
    // drawn several times and shows up as that much overdraw.
    for (int k = 0; k < kBucketCount; ++k)
        DrawBuckets(k, *m_terrainEffect, technique, false, kBucketCount - 1);
    EndTechnique(*m_terrainEffect);
    return 0;
}

int TerrainPhase::RenderNormal()
{
    MV_REQUIRE(m_terrainEffect);
    if (!HoldsEffect(m_terrainEffect))
        return -1;
    MV_REQUIRE(m_terrainEffect->GetTechniqueMode()==eTechModeTwo);
    effTechnique* technique = m_terrainEffect->GetImpl()->SelectTechnique(RM_NORMAL, m_view->GetLODDistance());
    if (!technique || technique->passes.empty())
        return -1;
    BeginTechnique(*m_terrainEffect, technique);
    effDeviceEffect* device = DeviceOf(*m_terrainEffect);
    for (int k = 0; k < kBucketCount; ++k) {
        const int pass = EffectPassFor(technique, k);
        // Layer passes from 2 on keep using the pass opened for 1, so nothing new is begun for
        // them.
        if (k <= 1)
            device->BeginPass(pass);
        const effTechnique::PassData& record = technique->passes[size_t(pass)];
        const bool lit = (record.PassFlags & PF_LIGHTING) != 0;
        // Same bucket order as DrawBuckets, written out here because the lights have to be set for
        // each entry before it is drawn.
        for (int b = k; b < kBucketCount; ++b)
            for (gfxDisplayListEntry* e : m_buckets[b]) {
                if (lit && e->lightTriage) {
                    e->lightTriage->BeginPasses(technique, false);
                    e->lightTriage->SetCurrent(record);
                }
                DrawEntry(e, k, *m_terrainEffect, technique, false);
            }
    }
    EndTechnique(*m_terrainEffect);
    return 0;
}

int TerrainPhase::RenderDeferred()
{
    MV_REQUIRE(m_terrainEffect);
    if (!HoldsEffect(m_terrainEffect))
        return -1;
    MV_REQUIRE(m_terrainEffect->GetTechniqueMode()==eTechModeTwo);
    effTechnique* technique =
        m_terrainEffect->GetImpl()->SelectTechnique(RM_DEFERREDLIGHTING, m_view->GetLODDistance());
    if (!technique || technique->passes.empty())
        return -1;
    BeginTechnique(*m_terrainEffect, technique);
    effDeviceEffect* device = DeviceOf(*m_terrainEffect);
    for (int k = 0; k < kBucketCount; ++k) {
        // Happens once, after the first layer pass has written to all targets and before the next
        // effect pass begins.
        if (k == 1)
            for (int target = 1; target < 4; ++target)
                m_view->UnbindRenderTarget(target); // later layers blend into the colour target only
        if (k <= 1)
            device->BeginPass(EffectPassFor(technique, k));
        DrawBuckets(k, *m_terrainEffect, technique, false, kBucketCount - 1);
    }
    EndTechnique(*m_terrainEffect);
    // Restores the targets taken off above. The early returns come before any unbinding, so they
    // need no such step.
    m_view->BindRenderTargets();
    return 0;
}

int TerrainPhase::RenderShadowMap()
{
    MV_REQUIRE(m_terrainEffect);
    if (!HoldsEffect(m_terrainEffect))
        return 0;
    if (!m_shadowEffect) {
        // A separate copy, made unique, lets the shadow pass use TEM_ONE while the terrain effect
        // keeps the TEM_TWO that the other modes check for.
        m_shadowEffect = new (std::nothrow) effEffect(*m_terrainEffect);
        if (!m_shadowEffect)
            return -1;
        m_shadowEffect->MakeUnique();
        m_shadowEffect->SetTechniqueMode(TEM_ONE);
    }
    if (!HoldsEffect(m_shadowEffect))
        return 0;
    effTechnique* technique = m_shadowEffect->GetImpl()->SelectTechnique(RM_SHADOWMAP, m_view->GetLODDistance());
    if (!technique)
        return 0;
    BeginTechnique(*m_shadowEffect, technique);
    DeviceOf(*m_shadowEffect)->BeginPass(0);
    // The shadow flag makes ApplyLayerParameters set only the base parameters.
    DrawBuckets(0, *m_shadowEffect, technique, true, 0);
    EndTechnique(*m_shadowEffect);
    return 0;
}

}  // namespace Morvane
