/*
 * Lights a view from its G-buffer. AddPieceInstance collects the light volumes of the display
 * list, and RenderPieceList then draws the shadow maps, sends the output to the accumulation
 * buffers, draws the volumes one after another and composites the result into the view's output.
 * Shadow maps live in a small pool of slots that lights claim by owner number and keep over
 * frames; a light observer marks them for redrawing or frees them. Accumulation buffers, quad,
 * composite effect and shadow view are shared by the class, so the order of binding, drawing and
 * restoring device state matters throughout.
 */
#include "client/mv/graphics/deferredlightingphase.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/lighthelper.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matD3DX.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Morvane {

namespace {

const char* const kSource = "DeferredLightingPhase";
constexpr uint32_t kPositionFVF = 2;
constexpr uint32_t kFinalFlags = 2;
constexpr float kPiDiv2 = 1.57079633f;

int s_liveCount = 0;

// Device objects shared by the class; held through pointers that outlive
// every static destructor, and emptied when the device goes.
struct SharedState {
    effTexture accumulation[2];
    LightVertexBuffer quad;
    effEffect composite;
};
SharedState& Shared()
{
    static SharedState* state = new SharedState;
    return *state;
}

// What is begun for a light, and the frame's view values.
struct LightEffectState {
    effTechnique* technique = nullptr;
    // Tracked apart from the technique: EndLightEffect leaves it set, so whoever is done with an
    // instance resets its G-buffer parameters and clears this pointer.
    effEffectImpl* instance = nullptr;
    effDeviceEffect* device = nullptr;
    gfxView* view = nullptr;
    float halfPixel[2] = {0.0f, 0.0f};
    matMatrix4x4 invViewProj = matMatrix4x4::Identity; // row vectors
};
LightEffectState s_lightState;

// The shadow-map drawing of the frame. The view is shared by every live
// instance and goes with the last one outside it; instances in its own
// display list (an effect naming this phase drawn into a map) go with it.
gfxView* s_shadowView = nullptr;
int s_liveInShadowView = 0;

void ReleaseShadowView()
{
    // Cleared first: the view's display list destroys the instances inside it.
    gfxView* view = s_shadowView;
    s_shadowView = nullptr;
    delete view;
}
bool s_buildingShadowMaps = false;
gfxRenderTarget s_savedTarget;
DeferredLightingPhase::RetrieveWorldSceneManager s_retrieveWSM = nullptr;
// Incremented before use, so the first owner number is 1 and the 0 that ReleaseShadowSlot writes
// matches no record.
uint32_t s_ownerCounter = 0;

bool SpecularDisabled()
{
    // Without a quality object specular stays on.
    const VisualQuality* quality = VisualQuality::GetSingleton();
    return quality && quality->GetFeature(VisualQuality::DisableSpecular);
}

// The view's output texture with its depth surface, or the back buffer.
gfxRenderTarget OutputTarget(gfxView* view)
{
    gfxDevice* device = gfxDevice::Get();
    gfxRenderTarget target = device ? device->GetDefaultTarget() : gfxRenderTarget{};
    effTextureImpl* out = view ? view->GetRenderTarget(gfxView::kDepthTargetIndex).Get() : nullptr;
    // The depth surface is replaced just when the texture brings its own; otherwise its colour
    // surface is paired with the default target's depth.
    if (out && out->GetSurface()) {
        target.colour = out->GetSurface();
        if (out->GetDepthSurface()) {
            target.depth = out->GetDepthSurface();
            target.depthFormat = out->GetDepthFormat();
        }
    }
    return target;
}

void BindOutputTarget(gfxView* view)
{
    if (gfxDevice* device = gfxDevice::Get())
        device->SetRenderTarget(0, OutputTarget(view));
}

// Stage `index` left empty, the depth surface kept.
void UnbindStage(int index)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device)
        return;
    // Colour and depth are set together in one structure, so the current depth has to be handed
    // back in or it would be lost.
    const gfxRenderTargetCache& cache = device->GetRenderTargetCache();
    gfxRenderTarget none;
    none.depth = cache.depthSurface;
    none.depthFormat = cache.depthFormat;
    device->SetRenderTarget(index, none);
}

// The G-buffer off the device so that the lights can read it.
void UnbindGBuffer(gfxView* view)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device)
        return;
    for (int i = 0; i < 4; ++i) {
        effTextureImpl* t = view->GetRenderTarget(i).Get();
        // A stage is touched just when it holds this view's own surface; whatever else is bound
        // there stays.
        if (!t || !t->GetSurface() || device->GetRenderTargetCache().targets[i] != t->GetSurface())
            continue;
        // Direct3D 9 does not allow render target 0 to be empty, so stage 0 gets the output
        // instead of nothing.
        if (i == 0)
            BindOutputTarget(view);
        else
            UnbindStage(i);
    }
}

void SetState(D3DRENDERSTATETYPE state, uint32_t value) { SetPhaseRenderState(state, value); }

void EndLightEffect()
{
    // A set device means Begin has been called, and the pass left open by the drawing code is
    // closed here before End. With nothing begun the call does no harm, so it can be made without
    // asking.
    if (s_lightState.device) {
        s_lightState.device->EndPass();
        s_lightState.device->End();
    }
    s_lightState.device = nullptr;
    s_lightState.technique = nullptr;
}

// Begins the technique unless it is begun, and binds the G-buffer to a new
// instance and uploads it.
void BeginLightEffect(effEffectImpl* instance, effTechnique* technique)
{
    effDeviceEffect* device = instance->GetDeviceEffect();
    if (technique != s_lightState.technique || device != s_lightState.device) {
        EndLightEffect();
        device->SetTechnique(technique);
        device->Begin(2);
        s_lightState.technique = technique;
        s_lightState.device = device;
    }
    // The previous instance gives up its G-buffer textures before the new one takes them. The
    // upload of the parameter block comes after the binding, so that the block already holds the
    // textures.
    if (instance != s_lightState.instance) {
        if (s_lightState.instance)
            GraphicsUtil::ResetEffectDeferredLightingParams(*s_lightState.instance);
        if (s_lightState.view)
            GraphicsUtil::SetEffectDeferredLightingParams(*instance, s_lightState.view, s_lightState.halfPixel[0],
                                                          s_lightState.halfPixel[1]);
        device->SetParameterBlock(instance->GetBlock());
        s_lightState.instance = instance;
    }
}

void SetBoolBySemantic(effEffectImpl& effect, const char* semantic, bool value)
{
    const int index = effect.FindParameterBySemantic(semantic);
    if (index < 0)
        return;
    // BOOL is a 32-bit integer and C++ bool usually one byte, so the value is widened before its
    // bytes are copied.
    const BOOL b = value ? TRUE : FALSE;
    effect.SetValue(index, sizeof b, &b);
}

void SetMatrixBySemantic(effEffectImpl& effect, const char* semantic, const matMatrix4x4& m)
{
    const int index = effect.FindParameterBySemantic(semantic);
    if (index >= 0)
        effect.SetMatrixParameter(index, *matD3DX(&m));
}

matMatrix4x4 Transposed(const float* m)
{
    matMatrix4x4 out;
    // Element (r, c) comes from position c * 4 + r: out.m[0][3] is m[12] and out.m[3][0] is m[3].
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = m[c * 4 + r];
    return out;
}

// The transform's forward (z) axis.
matVector3 Forward(const matQuaternion& q)
{
    matTransform t;
    t.SetOrientation(q);
    return t.RotateVector(matVector3(0.0f, 0.0f, 1.0f));
}

// Rounds toward zero to a multiple of the step: 1.3 with step 0.5 gives 1.0, and -1.3 gives -1.0.
// A step of zero or less gives 0 instead of a division by zero.
float TruncateTo(float value, float step) { return step > 0.0f ? std::trunc(value / step) * step : 0.0f; }

} // namespace

// Render targets and the composite do not survive a loss; the maps do, but
// must be drawn again.
class DeferredLightingPhase::DeviceObserver : public gfxDevice::Observer {
public:
    DeviceObserver(DeferredLightingPhase* phase, gfxDevice* device) : m_phase(phase), m_device(device)
    {
        if (m_device)
            m_device->AddObserver(this);
    }
    ~DeviceObserver() override
    {
        // The device may have been replaced or be gone by now; the observer takes itself off just
        // when the one it registered with is still current.
        if (m_device && gfxDevice::Get() == m_device)
            m_device->RemoveObserver(this);
    }
    void OnLostDevice() override { m_phase->OnLostDevice(); }
    void OnResetDevice() override { m_phase->OnResetDevice(); }
    void OnDestroyDevice() override
    {
        m_phase->ReleaseDeviceResources(true);
        // Forgotten so that the destructor does not call into a device that is being destroyed.
        m_device = nullptr;
    }

private:
    DeferredLightingPhase* m_phase;
    gfxDevice* m_device;
};

DeferredLightingPhase::DeferredLightingPhase(gfxView* view)
    : GamePhase(view), m_inShadowView(view && view == s_shadowView), m_lightObserver(this)
{
    ++s_liveCount;
    if (m_inShadowView)
        ++s_liveInShadowView;
    MV_REQUIRE(s_liveCount==1);
    m_deviceObserver = std::make_unique<DeviceObserver>(this, gfxDevice::Get());
}

DeferredLightingPhase::~DeferredLightingPhase()
{
    // The counts decide when the shadow view goes. With one phase outside and one inside the
    // shadow view they are 2 and 1; destroying the outer one brings the live count to 1, equal to
    // the inner count, and the view is released. The inner phase, destroyed by that, takes the
    // other branch and does not release the view again.
    --s_liveCount;
    // The observer goes first, so that no device callback reaches a phase whose resources are
    // being released.
    m_deviceObserver.reset();
    ReleaseDeviceResources(true);
    // One inside the shadow view is being destroyed by that view.
    if (m_inShadowView)
        --s_liveInShadowView;
    else if (s_liveCount == s_liveInShadowView)
        ReleaseShadowView();
}


int DeferredLightingPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<PhaseMapper>(); }

// The mask folds an index into the two buffers: 2 gives buffer 0 and 3 gives buffer 1.
effTexture& DeferredLightingPhase::GetAccumulationBuffer(int index) { return Shared().accumulation[index & 1]; }

int DeferredLightingPhase::GetLiveCount() { return s_liveCount; }

void DeferredLightingPhase::SetWorldSceneManagerRetrieval(RetrieveWorldSceneManager retrieve)
{
    s_retrieveWSM = retrieve;
}

WorldSceneManager* DeferredLightingPhase::RetrieveScene() { return s_retrieveWSM ? s_retrieveWSM() : nullptr; }

gfxView* DeferredLightingPhase::GetShadowView() { return s_shadowView; }

int DeferredLightingPhase::AddPieceInstance(gfxDisplayListEntry* entry)
{
    // A piece that is not a light volume is passed over, and the answer is 1 in either case.
    if (!entry || !entry->piece || entry->piece->GetTypeTag() != LightVolume::kTypeTag)
        return 1;
    LightRecord record;
    record.entry = entry;
    record.volume = static_cast<LightVolume*>(entry->piece);
    Light* light = record.volume->GetOwner();
    if (light && light->GetShadowInfo().m_casts) {
        // A missing quality object allows the shadows. Static and dynamic lights have separate
        // switches.
        const VisualQuality* quality = VisualQuality::GetSingleton();
        const unsigned off = light->GetIsStatic() ? VisualQuality::DisableStaticShadows
                                                  : VisualQuality::DisableDynamicShadows;
        if (!quality || !quality->GetFeature(off)) {
            // The record outlives the frame, and the observer is registered just when the record
            // is made. That keeps one registration per record, which ReleaseDeviceResources undoes
            // the same way.
            if (!m_shadowRecords.count(light)) {
                ShadowRecord& fresh = m_shadowRecords[light];
                fresh.owner = ++s_ownerCounter;
                light->RegisterObserver(&m_lightObserver);
            }
            // The index is taken before the push below, so it is the place the record is about to
            // get. An index stays right when the vector grows; a pointer would not.
            m_shadowedLights.push_back(int(m_lights.size()));
        }
    }
    m_lights.push_back(record);
    return 1;
}

void DeferredLightingPhase::ResetPieceList()
{
    // The frame's lists go, while the shadow records stay, so that a static light's map can be
    // used again next frame.
    m_lights.clear();
    m_shadowedLights.clear();
}

DeferredLightingPhase::ShadowRecord* DeferredLightingPhase::FindShadowRecord(const Light* light)
{
    auto it = m_shadowRecords.find(light);
    return it == m_shadowRecords.end() ? nullptr : &it->second;
}

int DeferredLightingPhase::RenderPieceList()
{
    // Counted even when the phase is disabled, as the age of the shadow slots is measured in these
    // frames.
    ++m_frameNumber;
    const bool deferred = m_view && m_view->GetRenderMode() == RM_DEFERREDLIGHTING;
    if (deferred)
        UnbindGBuffer(m_view);
    if (!m_enabled)
        return 0;
    SetState(D3DRS_COLORWRITEENABLE, 15);
    bool hdr = false;
    if (deferred) {
        effTexture& first = Shared().accumulation[0];
        // Buffer 0 stands for the whole set. When the view goes from 800x600 to 1024x768 all
        // shared targets are released and made anew, because CreateHDRRenderTargets requires the
        // buffers to be empty.
        if (!first.IsValid() || first->GetWidth() != m_view->GetWidth() || first->GetHeight() != m_view->GetHeight()) {
            ReleaseRenderTargetResources();
            const int size[2] = {m_view->GetWidth(), m_view->GetHeight()};
            if (!CreateHDRRenderTargets(size))
                return -1;
        }
        SetState(D3DRS_STENCILENABLE, FALSE);
        // Comes before InitHDR, as the shadow maps use render target 0 and BuildShadowMapEnd binds
        // the view's output there. In the other order the lights would miss the accumulation
        // buffer.
        BuildShadowMaps();
        InitHDR(m_view);
        hdr = true;
    } else {
        // Outside the deferred mode the shared targets are not needed, and their memory is given
        // back.
        ReleaseRenderTargetResources();
    }

    s_lightState = LightEffectState{};
    s_lightState.view = m_view;
    if (m_view && m_view->GetWidth() > 0 && m_view->GetHeight() > 0) {
        // Half a pixel in texture coordinates, the Direct3D 9 offset between pixel and texel
        // centres: a width of 1280 gives 0.5 / 1280 = 0.000390625.
        s_lightState.halfPixel[0] = 0.5f / float(m_view->GetWidth());
        s_lightState.halfPixel[1] = 0.5f / float(m_view->GetHeight());
    }
    // Read after the shadow maps, once BuildShadowMapEnd has put the main camera's matrices back;
    // before that the global effect could hold those of the shadow view.
    if (const effGlobalEffect* global = effGlobalEffect::Get())
        s_lightState.invViewProj = Transposed(global->GetInvViewProjectionTransposed());

    SetState(D3DRS_STENCILENABLE, TRUE);
    uint32_t stencilRef = 1;
    gfxDevice* device = gfxDevice::Get();
    for (LightRecord& record : m_lights) {
        gfxDisplayListEntry* entry = record.entry;
        effTechnique* technique = entry->technique;
        effEffectImpl* instance = entry->effect;
        const int passes = technique ? int(technique->passes.size()) : 0;
        // A light without a technique, passes, instance or device effect is left out before it can
        // use up a stencil value.
        if (passes == 0 || !instance || !instance->GetDeviceEffect())
            continue;
        // A multi-pass light marks its pixels with a stencil value of its own, so that marks of an
        // earlier light are not taken for its own. Values run from 1 to 254; when the next one
        // needed would be 255, a warning is reported and the loop ends, which leaves out the
        // remaining lights of the frame.
        if (passes > 1) {
            if (stencilRef >= 255) {
                COR_REPORT(kSource, corLevelWarning, "More visible multi-pass light volumes than unique stencil values!");
                break;
            }
            SetState(D3DRS_STENCILREF, stencilRef);
            ++stencilRef;
        }
        // Both calls write into the instance's parameters and therefore come before
        // BeginLightEffect, which hands the block to the device effect.
        SetEffectLight(*instance, record);
        SetEffectShadows(*instance, record);
        BeginLightEffect(instance, technique);
        effDeviceEffect* effect = instance->GetDeviceEffect();
        entry->piece->Render(entry);
        // A turn closes the pass before it and opens its own, so the last pass is still open after
        // the loop and EndLightEffect closes it. The changes are committed after BeginPass and
        // before the draw, which D3DX effects need for parameters set inside a pass.
        for (int i = 0; i < passes; ++i) {
            effect->EndPass();
            effect->BeginPass(i);
            effDeviceEffect::CommitActiveChanges();
            entry->piece->DrawPrimitives(device);
        }
        EndLightEffect();
        // The next light binds its instance again, even the same one: its
        // G-buffer slots are cleared here.
        GraphicsUtil::ResetEffectDeferredLightingParams(*instance);
        s_lightState.instance = nullptr;
    }

    if (hdr) {
        // Render target 3 of the view is read as the glow texture of the composite.
        effTextureImpl* glow = m_view->GetRenderTarget(3).Get();
        FinishHDR(glow, m_view);
    }
    EndLightEffect();
    if (s_lightState.instance)
        GraphicsUtil::ResetEffectDeferredLightingParams(*s_lightState.instance);
    s_lightState = LightEffectState{};
    // These are fixed values for whatever is drawn next, not the states found on entry.
    SetState(D3DRS_CULLMODE, D3DCULL_CCW);
    SetState(D3DRS_STENCILENABLE, FALSE);
    return 0;
}

void DeferredLightingPhase::SetEffectLight(effEffectImpl& effect, LightRecord& record)
{
    Light* light = record.volume ? record.volume->GetOwner() : nullptr;
    if (!light)
        return;
    matTransform& world = light->GetWorldTransform();
    const int toLight = effect.FindParameterBySemantic("ProjToLightView");
    if (toLight >= 0) {
        matMatrix4x4 m;
        // With row vectors the left factor applies first: projected position to world by the
        // inverse view-projection, then world to light space by the light's inverse matrix.
        matMatrixMultiply(s_lightState.invViewProj, world.GetInverseMatrix(), m);
        effect.SetMatrixParameter(toLight, *matD3DX(&m));
    }
    SetMatrixBySemantic(effect, "Light2World", world.GetMatrix());
    const int invScale = effect.FindParameterBySemantic("LightInvScale");
    if (invScale >= 0) {
        const matVector3& s = world.GetInverseScale();
        const float value[4] = {s.x, s.y, s.z, 1.0f};
        effect.SetVector(invScale, value);
    }
    SetBoolBySemantic(effect, "SpecularEnable", !SpecularDisabled());
}

void DeferredLightingPhase::SetEffectShadows(effEffectImpl& effect, LightRecord& record)
{
    // Written to the effect at the end in both cases, so that an instance does not keep the
    // setting of an earlier draw.
    bool use = false;
    Light* light = record.volume ? record.volume->GetOwner() : nullptr;
    // record.shadow is false for a light that got no map this frame, for instance one ranked past
    // the per-frame limit; a slot it still holds from earlier is not looked up then.
    ShadowRecord* shadow = record.shadow && light ? FindShadowRecord(light) : nullptr;
    // The lookup also stamps the slot as used in this frame, which keeps it from being given away.
    const int slot = shadow ? LookupShadowSlot(*shadow) : -1;
    // A dirty record means its map was not drawn to the end or is out of date, so the light goes
    // without a shadow.
    if (slot >= 0 && m_slots[slot].texture.IsValid() && !shadow->dirty) {
        use = true;
        effTextureImpl* texture = m_slots[slot].texture.Get();
        SetMatrixBySemantic(effect, "ShadowViewProj", shadow->shadowViewProj);
        SetMatrixBySemantic(effect, "ShadowView", shadow->shadowView);
        const int params = effect.FindParameterBySemantic("ShadowParams");
        if (params >= 0) {
            // The first parameter is the size of one texel, 1 / 1024 for a map 1024 wide. The
            // floor of 1 keeps the division defined.
            const float size = float(std::max(texture->GetWidth(), 1));
            const float value[4] = {1.0f / size, shadow->nearPlane, shadow->farPlane, 0.0f};
            effect.SetVector(params, value);
        }
        const int opacity = effect.FindParameterBySemantic("ShadowOpacity");
        if (opacity >= 0) {
            const float value = light->GetShadowInfo().m_opacity;
            effect.SetValue(opacity, sizeof value, &value);
        }
        // The texture's own kind picks the semantic, so a cube map is not bound to the sampler of
        // a flat one.
        const bool cube = (texture->GetFlags() & effTextureFlags::CubeTexture) != 0;
        const int map = effect.FindParameterBySemantic(cube ? "ShadowMapTextureCube" : "ShadowMapTexture2D");
        if (map >= 0)
            effect.SetTexture(map, texture);
    }
    SetBoolBySemantic(effect, "ShadowMapTextureEnable", use);
}

bool DeferredLightingPhase::CreateHDRRenderTargets(const int size[2])
{
    SharedState& shared = Shared();
    VisualQuality* quality = VisualQuality::GetSingleton();
    // Without detected support (no device checked yet) the plain format.
    const D3DFORMAT format = D3DFORMAT(quality && quality->IsDeferredLightingSupported()
                                           ? quality->GetBestAccumulationRenderTargetFormat()
                                           : int32_t(VisualQuality::kA8R8G8B8));
    for (int x = 0; x < 2; ++x) {
        // The caller releases the old targets first. A failure below releases everything again, so
        // that a half-made pair is not left behind.
        MV_REQUIRE(!shared.accumulation[x].IsValid());
        shared.accumulation[x].Reset();
        if (int32_t(format) == VisualQuality::kFormatNone || size[0] <= 0 || size[1] <= 0 ||
            shared.accumulation[x].Create(size[0], size[1], format, 1,
                                          effTextureFlags::Texture2D | effTextureFlags::Renderable |
                                              effTextureFlags::KeepSize,
                                          D3DPOOL_DEFAULT) < 0 ||
            !shared.accumulation[x].IsValid()) {
            ReleaseRenderTargetResources();
            return false;
        }
    }
    if (!shared.quad.IsAllocated()) {
        const effVertexDecl positions(kPositionFVF);
        if (shared.quad.Create(positions, 4, kFinalFlags, nullptr) >= 0) {
            // The corners are copied as plain vectors, so a vertex must be exactly as large as
            // one; with another stride the buffer is left unfilled.
            MV_REQUIRE(shared.quad.GetStride() == sizeof(matVector3));
            if (shared.quad.GetStride() == sizeof(matVector3)) {
                // Clip-space corners in strip order: top left, top right, bottom left, bottom
                // right. Two triangles then cover the whole target.
                static const matVector3 kCorners[4] = {
                    {-1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}};
                (void)shared.quad.SetData(kCorners, 4, sizeof(matVector3));
            }
        }
    }
    if (!shared.composite.IsValid()) {
        if (shared.composite.Load(assId(kCompositeName)) != 0 || !shared.composite.GetImpl() ||
            !shared.composite.GetImpl()->GetDeviceEffect()) {
            ReleaseRenderTargetResources();
            return false;
        }
        shared.composite.SetTransformMode(0);
    }
    // FinishHDR uses these places by number: 0 to 2 are the textures, 3 the half pixel size and 4,
    // found by semantic, the specular switch. The order here must match it.
    const char* const names[4] = {"AccumulationBuffer", "AccumulationBuffer2", "GlowBuffer",
                                  "AccumulationHalfPixelSize"};
    for (int i = 0; i < 4; ++i)
        m_compositeParams[i] = shared.composite.GetParameterIndex(names[i]);
    m_compositeParams[4] = shared.composite.GetParameterIndexBySemantic("SpecularEnable");
    return shared.quad.IsAllocated();
}

void DeferredLightingPhase::InitHDR(gfxView* view)
{
    MV_REQUIRE(view);
    effTexture* buffers = Shared().accumulation;
    MV_INVARIANT(buffers[0].IsValid());
    gfxDevice* device = gfxDevice::Get();
    if (!view || !buffers[0].IsValid() || !device)
        return;
    const gfxRenderTarget output = OutputTarget(view);
    gfxRenderTarget target;
    target.depth = output.depth;
    target.depthFormat = output.depthFormat;
    // Buffers of another size than the view cannot be paired with its depth surface, so the colour
    // target already bound is kept and no clear takes place.
    if (buffers[0]->GetWidth() != view->GetWidth() || buffers[0]->GetHeight() != view->GetHeight()) {
        target.colour = device->GetRenderTargetCache().targets[0];
        device->SetRenderTarget(0, target);
        return;
    }
    target.colour = buffers[0]->GetSurface();
    device->SetRenderTarget(0, target);
    // Stage 1 takes the second buffer just when specular is on; otherwise its colour is null and
    // the stage is left empty.
    target.colour = SpecularDisabled() || !buffers[1].IsValid() ? nullptr : buffers[1]->GetSurface();
    device->SetRenderTarget(1, target);
    // Just the colour is cleared: the light volumes still need the scene's depth, and the sum of
    // the lights starts at black.
    device->Clear(gfxClearColour, 0xFF000000u, 1.0f, 0); // a failure is reported there
}

void DeferredLightingPhase::FinishHDR(effTextureImpl* glow, gfxView* view)
{
    SharedState& shared = Shared();
    MV_REQUIRE(view && shared.composite.IsValid());
    if (!view || !shared.composite.IsValid())
        return;
    // Both accumulation buffers leave the device before the composite reads them, as a surface
    // cannot be render target and texture at once.
    BindOutputTarget(view);
    UnbindStage(1);
    effEffect& composite = shared.composite;
    effTextureImpl* first = shared.accumulation[0].Get();
    composite.SetTexture(m_compositeParams[0], first);
    composite.SetTexture(m_compositeParams[1], shared.accumulation[1].Get());
    composite.SetTexture(m_compositeParams[2], glow);
    if (first && first->GetWidth() > 0 && first->GetHeight() > 0) {
        const float half[4] = {0.5f / float(first->GetWidth()), 0.5f / float(first->GetHeight()), 0.0f, 0.0f};
        composite.SetVector(m_compositeParams[3], half);
    }
    // A negative index means the effect has no such parameter. The composite is made unique before
    // its value is changed.
    if (m_compositeParams[4] >= 0) {
        composite.MakeUnique();
        const BOOL specular = SpecularDisabled() ? FALSE : TRUE;
        composite.SetParameterValue(m_compositeParams[4], &specular);
    }
    effEffectImpl* impl = composite.GetImpl();
    effTechnique* technique = impl ? impl->SelectTechnique(RM_DEFERREDLIGHTING, 100.0f) : nullptr;
    if (technique && !technique->passes.empty()) {
        // The light loop has cleared the bound instance, so the composite counts as new here: it
        // gets the G-buffer bound and its parameters uploaded.
        BeginLightEffect(impl, technique);
        s_lightState.device->BeginPass(0);
        effDeviceEffect::CommitActiveChanges();
        DrawQuad();
        EndLightEffect();
        GraphicsUtil::ResetEffectDeferredLightingParams(*impl);
        s_lightState.instance = nullptr;
    }
    // The textures are taken out again, so that the composite does not hold the buffers as inputs
    // while the next frame draws into them.
    for (int i = 0; i < 3; ++i)
        composite.SetTexture(m_compositeParams[i], nullptr);
}

int DeferredLightingPhase::DrawQuad()
{
    LightVertexBuffer& quad = Shared().quad;
    MV_REQUIRE(quad.IsAllocated());
    gfxDevice* device = gfxDevice::Get();
    if (!quad.IsAllocated() || !device)
        return -1;
    quad->SetStreamSource(0);
    quad->ApplyDeclaration();
    // Two triangles of a strip use the four corners.
    return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

void DeferredLightingPhase::ReleaseRenderTargetResources()
{
    SharedState& shared = Shared();
    // The textures are taken out of the composite before it is released, so that the buffers reset
    // below are no longer referred to through it.
    if (shared.composite.IsValid())
        for (const char* name : {"AccumulationBuffer", "AccumulationBuffer2", "GlowBuffer"})
            shared.composite.SetTexture(name, nullptr);
    shared.composite.Release();
    for (effTexture& buffer : shared.accumulation)
        buffer.Reset();
    shared.quad.Clear();
}

void DeferredLightingPhase::ReleaseDeviceResources(bool shadowMaps)
{
    if (shadowMaps) {
        // Records hold one registration each, so this undoes them all before the records go. The
        // slots keep their owner numbers, but a record made later gets a new number and does not
        // match them.
        for (auto& [light, record] : m_shadowRecords)
            const_cast<Light*>(light)->UnregisterObserver(&m_lightObserver);
        m_shadowRecords.clear();
        for (ShadowSlot& slot : m_slots)
            slot.texture.Reset();
    }
    ReleaseRenderTargetResources();
}

void DeferredLightingPhase::OnLostDevice()
{
    ReleaseRenderTargetResources();
    // A static light's map is redrawn just when its record is dirty, so without the mark its old
    // contents would go on being used.
    for (auto& entry : m_shadowRecords)
        entry.second.dirty = true;
}

void DeferredLightingPhase::OnResetDevice()
{
    gfxDevice* device = gfxDevice::Get();
    if (!device || !m_view || m_view->GetRenderMode() != RM_DEFERREDLIGHTING)
        return;
    const D3DPRESENT_PARAMETERS& pp = device->GetPresentParameters();
    // Sized by the back buffer. When the view has another size, RenderPieceList sees the
    // difference and makes the targets again.
    const int size[2] = {int(pp.BackBufferWidth), int(pp.BackBufferHeight)};
    ReleaseRenderTargetResources();
    CreateHDRRenderTargets(size);
}

// ---- light observer -------------------------------------------------------------------------

void DeferredLightingPhase::LightObserver::OnUpdateWorldState(const Light::UpdateFlags& flags)
{
    // A change of the body, the local transform or the culling shape alters what the map must
    // show. For a static light this is what leads to a redraw, since it is not drawn every frame.
    if (flags.m_bodyTransformChanged || flags.m_localTransformChanged || flags.m_cullingShapeChanged)
        m_phase->MarkDirty(flags.m_light);
}

void DeferredLightingPhase::LightObserver::OnStateChange(const Light::StateChangeInfo& change)
{
    if (!change.m_light)
        return;
    // A light that stops casting frees its slot but keeps its record and observer, so it can cast
    // again without a new registration. A change of quality just marks the record; BuildShadowMap
    // then works out the new size.
    const bool casts = change.m_light->GetShadowInfo().m_casts;
    if (change.m_change == Light::kCastsShadowsChanged && !casts)
        m_phase->ReleaseShadow(change.m_light);
    else if (change.m_change == Light::kShadowQualityChanged && casts)
        m_phase->MarkDirty(change.m_light);
}

void DeferredLightingPhase::LightObserver::OnDestroy(Light* light)
{
    // The slot is freed first, as ReleaseShadow finds it through the record that EraseEntry
    // removes.
    m_phase->ReleaseShadow(light);
    m_phase->EraseEntry(light);
}

void DeferredLightingPhase::MarkDirty(Light* light)
{
    ShadowRecord* record = FindShadowRecord(light);
    MV_ENSURE(record != nullptr);
    if (record)
        record->dirty = true;
}

void DeferredLightingPhase::ReleaseShadow(Light* light)
{
    ShadowRecord* record = FindShadowRecord(light);
    MV_ENSURE(record != nullptr);
    if (record)
        ReleaseShadowSlot(*record);
}

void DeferredLightingPhase::EraseEntry(Light* light)
{
    auto it = m_shadowRecords.find(light);
    MV_ENSURE(it != m_shadowRecords.end());
    if (it != m_shadowRecords.end())
        m_shadowRecords.erase(it);
}

// ---- shadow maps ----------------------------------------------------------------------------

int DeferredLightingPhase::ShadowMapSize(const Light::ShadowInfo& info, bool global)
{
    // Qualities 0, 1 and 3 are named in the tables below; 2 and any other value share the last
    // entry, so an unknown quality gives 1024 for a global light.
    const int quality = info.m_quality;
    if (global)
        return quality == 0 ? 256 : quality == 1 ? 512 : quality == 3 ? 2048 : 1024;
    const int base = quality == 0 ? 64 : quality == 1 ? 128 : quality == 3 ? 512 : 256;
    // A cube map, an orthographic light or one without a usable angle takes the fixed size,
    // because the width formula below needs a perspective angle.
    if (info.m_cubeMap || !info.m_perspective || !(info.m_cameraFOV > 0.0f))
        return base;
    const int cap = quality == 0 ? 256 : quality == 1 ? 384 : quality == 3 ? 768 : 512;
    const float texel = quality == 0 ? 0.254f : quality == 1 ? 0.1524f : 0.1016f;
    // The width lit at full range divided by the wanted texel size. Range 10, an angle of 90
    // degrees and quality 2 give 20 / 0.1016, about 196.
    const double span = 2.0 * double(info.m_range) * std::tan(double(info.m_cameraFOV) / 2.0) / double(texel);
    // Saturated before the integer step: a huge range only reaches the cap.
    const int n = int(std::clamp(span, 0.0, 1.0e6));
    // Rounds to the nearest multiple of 128, at least one. 196 gives (196 + 64) / 128 = 2 steps,
    // so 256; a range of 100 gives 1968, 15 steps and 1920, which the cap cuts to 512.
    const int steps = std::max((n + 64) / 128, 1);
    return std::min(steps * 128, cap);
}

int DeferredLightingPhase::LookupShadowSlot(ShadowRecord& record)
{
    // The slot number in a record is a claim that the slot's owner number must confirm. When
    // another light has taken the slot, the old record still names it but no longer matches.
    if (record.slot < 0 || record.slot >= kShadowSlotCount || m_slots[record.slot].owner != record.owner)
        return -1;
    m_slots[record.slot].lastUse = m_frameNumber;
    return record.slot;
}

int DeferredLightingPhase::AcquireShadowSlot(int size, bool cube, ShadowRecord& record)
{
    const int own = LookupShadowSlot(record);
    if (own >= 0)
        return own;
    int best = -1, preferred = -1;
    for (int i = 0; i < kShadowSlotCount; ++i) {
        const ShadowSlot& s = m_slots[i];
        // A slot may be taken when it is free (last use 0) or has been idle for the set number of
        // frames, so maps in current use are not pulled from under their lights.
        const bool eligible = s.lastUse == 0 || m_frameNumber - s.lastUse >= kShadowSlotIdleFrames;
        if (!eligible || (best >= 0 && s.lastUse >= m_slots[best].lastUse))
            continue;
        best = i;
        const effTextureImpl* t = s.texture.Get();
        // Looked at just when a slot becomes the oldest so far, so the fitting slot may be newer
        // than the oldest. With two idle slots last used in frames 40 (fitting) and 10 (not
        // fitting), best is the second but the first is taken, which saves making a texture.
        if (t && t->GetWidth() == size && ((t->GetFlags() & effTextureFlags::CubeTexture) != 0) == cube)
            preferred = i;
    }
    const int taken = preferred >= 0 ? preferred : best;
    // All slots belong to lights used recently; the caller then leaves this light without a map.
    if (taken < 0)
        return -1;
    m_slots[taken].lastUse = m_frameNumber;
    // Writing the new owner ends the former light's claim without touching its record. The map
    // still shows the former light's scene, so the record is marked dirty.
    m_slots[taken].owner = record.owner;
    record.slot = taken;
    record.dirty = true;
    return taken;
}

void DeferredLightingPhase::ReleaseShadowSlot(ShadowRecord& record)
{
    if (record.slot < 0 || record.slot >= kShadowSlotCount || m_slots[record.slot].owner != record.owner)
        return;
    ShadowSlot& slot = m_slots[record.slot];
    slot.lastUse = m_frameNumber;
    // With a texture the slot is free at once, since last use 0 passes the test in
    // AcquireShadowSlot. The texture stays for a later light of the same size and kind.
    if (slot.texture.IsValid()) {
        slot.lastUse = 0;
        slot.owner = 0;
    }
}

bool DeferredLightingPhase::CreateShadowTexture(int slot, bool cube, int size)
{
    effTexture& texture = m_slots[slot].texture;
    // The old texture goes first, so both need not fit in memory together, and a failure leaves
    // the slot empty instead of with a map of the wrong size.
    texture.Reset();
    const uint32_t kind = cube ? effTextureFlags::CubeTexture : effTextureFlags::Texture2D;
    if (texture.Create(size, size, D3DFMT_R32F, 1, kind | effTextureFlags::Renderable | effTextureFlags::KeepSize,
                       D3DPOOL_DEFAULT) < 0 ||
        !texture.IsValid()) {
        texture.Reset();
        return false;
    }
    return true;
}

void DeferredLightingPhase::BuildShadowMatrix(matMatrix4x4& out, const float packed[12])
{
    // The input is three rows of four and is transposed on the way: packed[3], packed[7] and
    // packed[11] become the first three values of the last row, the translation for row vectors.
    // The column the input lacks is filled with 0, 0, 0, 1.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c)
            out.m[r][c] = packed[c * 4 + r];
        out.m[r][3] = r == 3 ? 1.0f : 0.0f;
    }
}

void DeferredLightingPhase::InitializeShadowView()
{
    MV_REQUIRE(s_shadowView==NULL);
    if (s_shadowView)
        return;
    // A failed allocation leaves the pointer null, which BuildShadowMap checks before it goes on.
    s_shadowView = new (std::nothrow) gfxView;
    if (!s_shadowView)
        return;
    s_shadowView->SetLODDistance(10.0f);
    s_shadowView->SetRenderMode(RM_SHADOWMAP);
    GraphicsUtil::SetViewRenderModeStates(*s_shadowView);
    GraphicsUtil::SetDeferredLightingCutoff(s_shadowView);
}

void DeferredLightingPhase::BuildShadowMaps()
{
    if (m_shadowedLights.empty())
        return;
    BuildShadowMapBegin();
    matVector3 eye(0.0f, 0.0f, 0.0f);
    if (m_view)
        eye = m_view->GetCamera().GetPosition();
    // The owner needs no null check: AddPieceInstance lists a light here just when its volume has
    // one.
    auto lightOf = [this](int index) { return m_lights[size_t(index)].volume->GetOwner(); };
    auto priority = [&](int index) {
        Light* light = lightOf(index);
        // Distance from the eye to the edge of the light's reach, not to its centre. At distance 5
        // with radius 8 it is -3, so lights around the camera come first.
        return (light->GetWorldTransform().GetPosition() - eye).Magnitude() - light->GetCullingShape().GetRadius();
    };
    std::vector<std::pair<float, int>> ranked;
    ranked.reserve(m_shadowedLights.size());
    for (int index : m_shadowedLights)
        ranked.emplace_back(lightOf(index)->IsGlobal() ? 0.0f : priority(index), index);
    // Global lights go ahead of all others. Among themselves they are ordered by address, so that
    // their order does not change from frame to frame; the others go from near to far, with equal
    // ones left in list order.
    std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
        Light* la = lightOf(a.second);
        Light* lb = lightOf(b.second);
        const bool ga = la->IsGlobal(), gb = lb->IsGlobal();
        if (ga != gb)
            return ga;
        if (ga)
            return std::less<const Light*>()(la, lb);
        return a.first < b.first;
    });
    for (size_t i = 0; i < ranked.size(); ++i) {
        m_shadowedLights[i] = ranked[i].second;
        LightRecord& record = m_lights[size_t(ranked[i].second)];
        // The limit is tested first, so a light past it neither claims a slot nor draws. Its flag
        // becomes false and SetEffectShadows switches its shadow off.
        record.shadow = int(i) < kMaxShadowMapsPerFrame && BuildShadowMap(record);
    }
    BuildShadowMapEnd();
}

void DeferredLightingPhase::BuildShadowMapBegin()
{
    MV_REQUIRE(s_buildingShadowMaps == false);
    if (gfxDevice* device = gfxDevice::Get()) {
        // Drawing the maps rebinds target 0 and the depth surface, so both are noted here for
        // BuildShadowMapEnd.
        const gfxRenderTargetCache& cache = device->GetRenderTargetCache();
        s_savedTarget.colour = cache.targets[0];
        s_savedTarget.depth = cache.depthSurface;
        s_savedTarget.depthFormat = cache.depthFormat;
    }
    s_buildingShadowMaps = true;
}

void DeferredLightingPhase::BuildShadowMapEnd()
{
    MV_REQUIRE(s_buildingShadowMaps);
    s_buildingShadowMaps = false;
    if (gfxDevice* device = gfxDevice::Get())
        device->SetRenderTarget(0, s_savedTarget);
    // Emptied so that the surfaces are not remembered beyond this frame.
    s_savedTarget = gfxRenderTarget{};
    if (!m_view)
        return;
    BindOutputTarget(m_view);
    m_view->UpdateProjection();
    // Rendering the shadow view leaves its matrices in the global effect. The main camera's are
    // set again here, since the light pass derives its inverse view-projection from them.
    if (effGlobalEffect* global = effGlobalEffect::Get()) {
        matTransform& camera = m_view->GetCamera();
        const matVector3& eye = camera.GetPosition();
        global->SetViewProjection(*matD3DX(&camera.GetInverseMatrix()), D3DXVECTOR3(eye.x, eye.y, eye.z),
                                  *matD3DX(&m_view->GetProjection()));
    }
}

bool DeferredLightingPhase::BuildShadowMap(LightRecord& lightRecord)
{
    Light* light = lightRecord.volume->GetOwner();
    MV_REQUIRE(s_buildingShadowMaps);
    MV_REQUIRE(light && light->GetShadowInfo().m_casts);
    if (!light)
        return false;
    if (!s_shadowView)
        InitializeShadowView();
    ShadowRecord* record = FindShadowRecord(light);
    if (!record || !s_shadowView)
        return false;
    const Light::ShadowInfo& info = light->GetShadowInfo();
    const bool global = light->IsGlobal();
    const bool cube = !global && info.m_cubeMap;
    const int size = ShadowMapSize(info, global);
    const int slot = AcquireShadowSlot(size, cube, *record);
    if (slot < 0)
        return false;
    effTexture& texture = m_slots[slot].texture;
    // A slot kept from an earlier frame can have the wrong size or kind, for instance after a
    // change of quality, and then gets a new texture.
    const bool fits = texture.IsValid() && texture->GetWidth() == size &&
                      ((texture->GetFlags() & effTextureFlags::CubeTexture) != 0) == cube;
    // A camera-following map is drawn every frame, however still its light
    // stands: the camera carries it on, and it holds the actors, which move.
    bool draw = record->dirty || !light->GetIsStatic() || global;
    if (!fits) {
        // Without a texture there is nothing to draw into. The record is dirty either way, so a
        // new map counts as usable just after a drawing has cleared the mark.
        draw = CreateShadowTexture(slot, cube, size);
        record->dirty = true;
    }
    if (draw) {
        if (global)
            RenderGlobalShadowMap(*light, *record, slot);
        else if (cube)
            RenderCubeShadowMap(*light, *record, slot);
        else
            Render2DShadowMap(*light, *record, slot);
    }
    // This reports the texture, not the drawing. When a new map could not be drawn, its record is
    // still dirty and SetEffectShadows leaves the shadow off.
    return texture.IsValid();
}

bool DeferredLightingPhase::BindShadowDepth(int size)
{
    const int dims[2] = {size, size};
    return GraphicsUtil::SetDepthStencilForSize(dims, D3DFMT_D16);
}

bool DeferredLightingPhase::SetShadowTarget(effTextureImpl* texture, int face)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device || !texture)
        return false;
    bool set = false;
    if (face >= 0) {
        set = texture->SetCubeFaceRenderTarget(face, 0);
    } else {
        // The depth surface bound at the moment is passed along, so BindShadowDepth must have run
        // before this.
        const gfxRenderTargetCache& cache = device->GetRenderTargetCache();
        gfxRenderTarget target;
        target.colour = texture->GetSurface();
        target.depth = cache.depthSurface;
        target.depthFormat = cache.depthFormat;
        set = target.colour && cache.targets[0] != target.colour && device->SetRenderTarget(0, target);
    }
    MV_REQUIRE(set);
    return set;
}

void DeferredLightingPhase::ClearShadowTarget()
{
    // The device leaves out what the depth buffer lacks and reports a
    // failure ("Clear() Failed").
    if (gfxDevice* device = gfxDevice::Get())
        device->Clear(gfxClearColour | gfxClearDepth | gfxClearStencil, 0xFF000000u, 1.0f, 0);
}

void DeferredLightingPhase::DrawShadowView(WorldSceneManager* wsm, ShadowRecord& record, bool dropActors)
{
    GraphicsUtil::DoNotSetIsCulledEnvironment environment;
    environment.m_source = wsm;
    environment.m_noDistanceCull = true;
    environment.m_shadowCastersOnly = true;
    environment.m_hideFlora = false;
    environment.m_occlusionCheck = true;
    BodyContainerAABSP* container = wsm ? wsm->GetBodyContainer() : nullptr;
    gfxView* mainView = wsm ? wsm->GetView() : nullptr;
    // The environment points at these predicates without owning them, so they live until the view
    // has been built and rendered.
    std::unique_ptr<GraphicsUtil::DistanceCullObjs> distance;
    std::unique_ptr<DropActorsObjs> actors;
    std::unique_ptr<GraphicsUtil::Pred_AND> both;
    if (container && mainView) {
        distance = std::make_unique<GraphicsUtil::DistanceCullObjs>(container, mainView);
        environment.m_extraPred = distance.get();
        // The map of a static light is kept over frames, and a moving actor drawn into it would
        // leave its shadow behind. Both tests must then pass.
        if (dropActors) {
            actors = std::make_unique<DropActorsObjs>();
            both = std::make_unique<GraphicsUtil::Pred_AND>(distance.get(), actors.get());
            environment.m_extraPred = both.get();
        }
    }
    s_shadowView->SetEnvironment(&environment);
    s_shadowView->BuildDisplayList();
    const int origin[2] = {0, 0};
    s_shadowView->Render(origin, gfxView::kKeepTargets);
    // The environment is a local, so the view must let go of it before this function returns.
    s_shadowView->SetEnvironment(nullptr);
    // Read straight after Render, while the global effect still holds the shadow view's matrices;
    // the next map or BuildShadowMapEnd replaces them.
    if (const effGlobalEffect* global = effGlobalEffect::Get()) {
        const float* vp = global->GetViewProjectionTransposed();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                record.shadowViewProj.m[r][c] = vp[r * 4 + c];
        BuildShadowMatrix(record.shadowView, global->GetViewPacked());
    }
    record.nearPlane = s_shadowView->GetNearPlane();
    record.farPlane = s_shadowView->GetFarPlane();
}

void DeferredLightingPhase::Render2DShadowMap(Light& light, ShadowRecord& record, int slot)
{
    MV_REQUIRE(!light.GetShadowInfo().m_cubeMap);
    MV_REQUIRE(s_retrieveWSM);
    WorldSceneManager* wsm = RetrieveScene();
    m_slots[slot].lastUse = m_frameNumber;
    const Light::ShadowInfo& info = light.GetShadowInfo();
    const int size = m_slots[slot].texture->GetWidth();
    record.camera = light.GetWorldTransform();
    // Leaving here or at the next check does not clear the dirty mark, so a map that was due is
    // tried again next frame.
    if (!BindShadowDepth(size))
        return;
    if (!SetShadowTarget(m_slots[slot].texture.Get(), -1))
        return;
    ClearShadowTarget();
    const float nearPlane = info.m_perspective ? 0.5f : 0.05f;
    // A range that does not reach past the near plane, such as 0.4 against 0.5, or a perspective
    // light without an angle has no volume to draw. The map then stays cleared and still counts as
    // done.
    if (nearPlane < info.m_range && (!info.m_perspective || info.m_cameraFOV > 0.0f)) {
        s_shadowView->SetNearPlane(nearPlane);
        s_shadowView->SetFarPlane(info.m_range);
        s_shadowView->SetSize(size, size);
        if (info.m_perspective) {
            s_shadowView->SetProjectionType(gfxView::kPerspective);
            s_shadowView->SetFieldOfView(info.m_cameraFOV);
        } else {
            const phyBoundingBox& box = light.GetCullingShape();
            // Half the size of the culling box, centred on the view's axis: x from -4 to 6 gives
            // extents from -5 to 5.
            const float hx = 0.5f * (box.GetMax().x - box.GetMin().x);
            const float hy = 0.5f * (box.GetMax().y - box.GetMin().y);
            s_shadowView->SetProjectionType(gfxView::kOrthographic);
            s_shadowView->SetOrthoExtents(-hx, hx, -hy, hy);
        }
        matTransform& camera = s_shadowView->GetCamera();
        camera.SetOrientation(light.GetWorldTransform().GetOrientation());
        camera.SetPosition(light.GetWorldTransform().GetPosition());
        // The light's position and orientation are taken over but not its scale, which would
        // otherwise distort the view.
        camera.SetUniformScale(1.0f);
        DrawShadowView(wsm, record, light.GetIsStatic());
    }
    record.dirty = false;
}

void DeferredLightingPhase::RenderCubeShadowMap(Light& light, ShadowRecord& record, int slot)
{
    MV_REQUIRE(s_retrieveWSM);
    MV_REQUIRE(light.GetShadowInfo().m_cubeMap);
    const Light::ShadowInfo& info = light.GetShadowInfo();
    MV_REQUIRE(std::fabs(info.m_cameraFOV - kPiDiv2) <= 0.001f * std::max(std::fabs(info.m_cameraFOV), kPiDiv2));
    WorldSceneManager* wsm = RetrieveScene();
    m_slots[slot].lastUse = m_frameNumber;
    // Written as a negation so that a range that is not a number is turned away too. The record
    // keeps its dirty mark.
    if (!(info.m_range >= 0.05f))
        return;
    const int size = m_slots[slot].texture->GetWidth();
    s_shadowView->SetProjectionType(gfxView::kPerspective);
    s_shadowView->SetNearPlane(0.05f);
    s_shadowView->SetFarPlane(info.m_range);
    // A right angle in a square view makes six faces cover all directions without gaps or overlap.
    s_shadowView->SetFieldOfView(kPiDiv2);
    s_shadowView->SetSize(size, size);
    if (!BindShadowDepth(size))
        return;
    const GraphicsUtil::CubeFaceStep* kFaces = GraphicsUtil::kCubeFaceSteps;
    ShadowRecord scratch; // the other faces' matrices are not kept
    for (int f = 0; f < 6; ++f) {
        matQuaternion q;
        matQuaternionFromDirection(kFaces[f].look, kFaces[f].up, q);
        matTransform& camera = s_shadowView->GetCamera();
        camera.SetOrientation(q);
        camera.SetPosition(light.GetWorldTransform().GetPosition());
        camera.SetUniformScale(1.0f);
        if (f == 0)
            record.camera = camera;
        if (!SetShadowTarget(m_slots[slot].texture.Get(), kFaces[f].face))
            continue;
        ClearShadowTarget();
        // The first face writes its matrices and planes into the light's record; the others write
        // into the scratch record, so they do not overwrite them.
        DrawShadowView(wsm, f == 0 ? record : scratch, light.GetIsStatic());
    }
    record.dirty = false;
}

void DeferredLightingPhase::RenderGlobalShadowMap(Light& light, ShadowRecord& record, int slot)
{
    MV_REQUIRE(s_retrieveWSM);
    WorldSceneManager* wsm = RetrieveScene();
    m_slots[slot].lastUse = m_frameNumber;
    const int size = m_slots[slot].texture->GetWidth();
    float width = 0.0f;
    // Must come before the view is set up: it gives the width for the extents and places
    // record.camera, which the view takes over below.
    ComputeGlobalShadowMapParams(light, record, size, width);
    s_shadowView->SetProjectionType(gfxView::kOrthographic);
    s_shadowView->SetNearPlane(1.0f);
    s_shadowView->SetFarPlane(400.0f);
    s_shadowView->SetSize(size, size);
    s_shadowView->SetOrthoExtents(-width / 2, width / 2, -width / 2, width / 2);
    s_shadowView->GetCamera() = record.camera;
    if (!BindShadowDepth(size))
        return;
    if (!SetShadowTarget(m_slots[slot].texture.Get(), -1))
        return;
    ClearShadowTarget();
    // Actors are kept in, because this map is drawn anew each frame and cannot show them where
    // they no longer are.
    DrawShadowView(wsm, record, false);
    record.dirty = false;
}

void DeferredLightingPhase::ComputeGlobalShadowMapParams(Light& light, ShadowRecord& record, int mapSize,
                                                         float& width)
{
    matTransform& lightTransform = light.GetWorldTransform();
    matQuaternion orientation = lightTransform.GetOrientation();
    // The record still holds the camera of the last drawing, and the new position is derived from
    // it so that the map moves in steps.
    matVector3 lastPosition = record.camera.GetPosition();
    // The cosine limit is an angle of about half a degree. Below it the old orientation stays,
    // because the slightest turn would shift all texels and make the shadow edges crawl.
    if (Forward(orientation).DotProduct(Forward(record.camera.GetOrientation())) > 0.99996f)
        orientation = record.camera.GetOrientation();
    // A texel covers 0.035 units whatever the size, so a map of 1024 is 35.84 units wide.
    width = float(mapSize) * 0.035f;
    const int size = std::max(mapSize, 1);
    matVector3 horizontal(0.0f, 0.0f, 0.0f);
    matVector3 cameraPosition(0.0f, 0.0f, 0.0f);
    WorldSceneManager* wsm = RetrieveScene();
    if (gfxView* view = wsm ? wsm->GetView() : nullptr) {
        matTransform& camera = view->GetCamera();
        cameraPosition = camera.GetPosition();
        matVector3 f = Forward(camera.GetOrientation());
        // Just the heading counts, so looking up or down does not move the map. Looking straight
        // up or down leaves almost no heading; the direction then stays zero, which also avoids
        // dividing by zero.
        f.y = 0.0f;
        if (f.DotProduct(f) > 0.0001f)
            horizontal = f * (1.0f / std::sqrt(f.DotProduct(f)));
    }
    matTransform axes;
    axes.SetOrientation(orientation);
    const matVector3 forward = axes.RotateVector(matVector3(0.0f, 0.0f, 1.0f));
    const matVector3 right = axes.RotateVector(matVector3(1.0f, 0.0f, 0.0f));
    const matVector3 up = axes.RotateVector(matVector3(0.0f, 1.0f, 0.0f));
    // The map's centre is moved 0.4 of its width along the view, 14.336 units for a width of
    // 35.84, as most of what is seen lies ahead. The camera then stands 300 units back against the
    // light, which puts that centre well inside the planes at 1 and 400.
    const matVector3 candidate = cameraPosition + horizontal * (0.4f * width) - forward * 300.0f;
    const matVector3 d = candidate - lastPosition;
    const float d2 = d.DotProduct(d);
    matVector3 chosen = candidate;
    // A move of less than one unit leaves the map where it was. It is not lost: the next frame
    // measures again from the same old position, so small moves add up until they count.
    if (d2 < 1.0f) {
        chosen = lastPosition;
    } else if (d2 < 30000.0f) {
        // Up to about 173 units the map moves by whole texels, so that standing edges fall on the
        // same texels again: 1.25 units to the right become 35 steps of 0.035, or 1.225. Along the
        // light the step is 0.5. A longer jump goes straight to the new place.
        const float texel = width / float(size);
        chosen = lastPosition + forward * TruncateTo(d.DotProduct(forward), 0.5f) + right * TruncateTo(d.DotProduct(right), texel) +
                 up * TruncateTo(d.DotProduct(up), texel);
    }
    // Stored for this frame's view and as the starting point of the next one.
    record.camera.SetOrientation(orientation);
    record.camera.SetPosition(chosen);
}

}  // namespace Morvane
