/*
 * Draws a camera's view of an environment into a rectangle of the render target, and answers
 * picking, projection and culling questions about it. BuildDisplayList fills the display list;
 * Render draws it after binding targets, passing on the matrices, setting the viewport, clearing
 * and drawing the background. The projection is cached: UpdateProjection rebuilds the matrix, half
 * extents and view-space planes when they are stale, and UpdateFrustum carries the planes into
 * world space. Methods that need these results run the updates themselves. The device may be
 * absent, so drawing methods look it up and test it.
 */
#include "lumarc/graphics/gfxView.h"

#include <algorithm>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "compat/d3d9/dxerr.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxEnvironment.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matD3DX.h"

namespace {

constexpr const char* kSource = "graphics/gfxView";
// XYZRHW marks vertices as already transformed, so their positions are pixels on the target and no
// camera matrix touches them.
constexpr uint32_t kBackgroundFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr uint32_t kViewQuadFormat = D3DFVF_XYZRHW | D3DFVF_TEX1;

// The member order has to match kViewQuadFormat: position with rhw, then one texture coordinate
// pair.
struct ViewQuadVertex {
    float x, y, z, rhw, u, v;
};
// Four position floats, a 32-bit colour and two texture floats make 16 + 4 + 8 = 28 bytes. Padding
// or a new member would break the match with kBackgroundFormat.
static_assert(sizeof(gfxView::BackgroundVertex) == 28, "pre-transformed background vertex");
static_assert(sizeof(ViewQuadVertex) == 24, "pre-transformed view quad vertex");

// GetRenderTarget returns a reference, so an index out of range needs an empty handle that
// outlives the call.
const effTexture kNoTexture;

} // namespace

gfxView::gfxView() : m_displayList(std::make_unique<gfxDisplayList>(this)), m_observer(this)
{
    m_observedDevice = gfxDevice::Get();
    // A view made without a device only answers geometric questions.
    if (!m_observedDevice)
        return;
    // Dynamic and without a restore callback, because DrawBackground writes all four vertices
    // again before each draw. A failure here or in the effect load is only reported: the view
    // still works, and DrawBackground returns -1.
    if (m_background.Create(effVertexDecl(kBackgroundFormat), 4, gfxBufferDynamic | gfxBufferWriteOnly, nullptr) <
        0)
        COR_REPORT(kSource, corLevelError, "Failed to Create Background Vertex Buffer");
    if (m_backgroundEffect.Load(assId("LumViewBackground.fx")) < 0)
        COR_REPORT(kSource, corLevelError, "Failed to create view background effect");
    m_observedDevice->AddObserver(&m_observer);
}

gfxView::~gfxView()
{
    // The device may have gone first; only unregister from the live one.
    const bool live = m_observedDevice && gfxDevice::Get() == m_observedDevice;
    if (live)
        m_observedDevice->RemoveObserver(&m_observer);
    if (live)
        ReleaseRenderTargets(-1);
    m_depthTarget.Reset();
    m_displayList->Clear();
    m_backgroundEffect.Release();
    m_background.Clear();
    m_backgroundTexture.Reset();
    m_viewQuad.Clear();
}

// Without an environment the list is built empty and the result is 0. EndAll runs even when Submit
// fails, so the begin is matched, and the failure is still returned.
int gfxView::BuildDisplayList()
{
    // The scene's submissions go between the groups' begin and end.
    m_displayList->BeginAll();
    const int result = m_environment ? m_environment->Submit(*m_displayList) : 0;
    m_displayList->EndAll();
    return result;
}

// An unchanged size returns early and so keeps the cached quad and projection.
void gfxView::SetSize(const int size[2])
{
    if (size[0] == m_size[0] && size[1] == m_size[1])
        return;
    m_size[0] = size[0];
    m_size[1] = size[1];
    // Rebuilt at the new size on next use.
    m_viewQuad.Clear();
    MarkDirty();
}

void gfxView::OnLostDevice()
{
    // Events are dropped uncalled: the frame they belong to will not finish.
    m_preRender = nullptr;
    m_postRender = nullptr;
    // Direct3D 9 cannot reset a device while default-pool surfaces are still held, so the colour
    // targets are let go here; -1 means all four.
    ReleaseRenderTargets(-1);
}

int gfxView::Pick(const int pixel[2], int mode, gfxPickRecord& result, gfxBodyPredicate* predicate)
{
    ScreenToRay(pixel, result.origin, result.direction);
    // The largest float makes the first hit nearer than the starting value. With no environment
    // the caller gets 0 and the distance stays at FLT_MAX.
    result.distance = FLT_MAX;
    result.flags = gfxPickNearer | gfxPickHitPoint;
    if (!m_environment)
        return 0;
    return m_environment->IntersectRay(mode, result, predicate);
}

int gfxView::PickWithCallback(const int pixel[2], int mode, CompareFunction callback, void* user,
                              gfxPickRecord* result)
{
    CompareFunctionPredicate predicate(callback, user);
    // Stands in for the record when the caller wants only the return value; Pick always needs one
    // to write the ray into.
    gfxPickRecord local;
    return Pick(pixel, mode, result ? *result : local, &predicate);
}

int gfxView::SetBackground(const effTexture& texture, int uMode, int vMode)
{
    // An invalid texture also switches the background off, so a failed call does not leave the
    // earlier picture showing.
    if (!texture.IsValid()) {
        COR_REPORT(kSource, corLevelWarning, "NULL texture ignored in gfxView::SetBackground()");
        m_backgroundEnabled = false;
        return -1;
    }
    m_backgroundTexture = texture;
    m_uMode = uMode;
    m_vMode = vMode;
    m_backgroundEffect.SetTexture("DiffuseTexture", texture.Get());
    m_backgroundEnabled = true;
    return 0;
}

// With the quad enabled any texture is dropped, which makes Render clear to this colour even
// without kClearColour. With it disabled the colour is used only when the caller asks for a colour
// clear.
int gfxView::SetBackgroundColour(uint32_t colour, bool enableQuad)
{
    m_clearColour = colour;
    if (enableQuad) {
        m_backgroundTexture.Reset();
        m_backgroundEffect.SetTexture("DiffuseTexture", nullptr);
    }
    m_backgroundEnabled = enableQuad;
    return 0;
}

void gfxView::ClearBackground()
{
    m_backgroundTexture.Reset();
    m_backgroundEffect.SetTexture("DiffuseTexture", nullptr);
    m_backgroundEnabled = false;
}

int gfxView::SetRenderTarget(const effTexture& texture, int index)
{
    if (!texture.IsValid() || index < 0 || index > kDepthTargetIndex)
        return -1;
    // Copying the handle adds the new reference before the old one goes.
    if (index == kDepthTargetIndex)
        m_depthTarget = texture;
    else
        m_targets[index] = texture;
    return 0;
}

const effTexture& gfxView::GetRenderTarget(int index) const
{
    if (index == kDepthTargetIndex)
        return m_depthTarget;
    return index >= 0 && index < 4 ? m_targets[index] : kNoTexture;
}

// Takes the texture out of its device slot only if the cache shows its surface there, so a target
// bound since by someone else is left alone. The index must be 0 to 3.
void gfxView::UnbindRenderTarget(int index)
{
    gfxDevice* device = gfxDevice::Get();
    effTextureImpl* t = m_targets[index].Get();
    if (!device || !t)
        return;
    const gfxRenderTargetCache& cache = device->GetRenderTargetCache();
    if (cache.targets[index] != t->GetSurface() || !t->GetSurface())
        return;
    // Direct3D 9 does not accept an empty slot 0, so it goes back to the default target. The other
    // slots may be empty and keep the current depth surface.
    if (index == 0) {
        device->SetRenderTarget(0, device->GetDefaultTarget());
        return;
    }
    gfxRenderTarget none;
    none.depth = cache.depthSurface;
    none.depthFormat = cache.depthFormat;
    device->SetRenderTarget(index, none);
}

void gfxView::ReleaseRenderTargets(int index)
{
    for (int i = 0; i < 4; ++i)
        if (index < 0 || index == i) {
            // The unbinding comes first because it finds the surface through the handle that Reset
            // then empties.
            UnbindRenderTarget(i);
            m_targets[i].Reset();
        }
}

void gfxView::ResizeRenderTargets()
{
    auto resize = [this](effTexture& t) {
        // Only a texture whose size differs from the view's is resized, so calling this again at
        // the same size costs nothing.
        if (t.IsValid() && (t->GetWidth() != m_size[0] || t->GetHeight() != m_size[1]))
            t->Resize(t->GetDepth(), m_size[0], m_size[1]);
    };
    for (effTexture& t : m_targets)
        resize(t);
    resize(m_depthTarget);
}

void gfxView::BindRenderTargets()
{
    gfxDevice* device = gfxDevice::Get();
    if (!device)
        return;
    const gfxRenderTargetCache& cache = device->GetRenderTargetCache();
    // The device skips what its target cache already holds.
    effTextureImpl* first = m_targets[0].Get();
    if (first && first->GetSurface()) {
        gfxRenderTarget target;
        target.colour = first->GetSurface();
        // Depth is chosen in order: the colour texture's own depth surface, then the view's depth
        // target, then the device's default.
        if (first->GetDepthSurface()) {
            target.depth = first->GetDepthSurface();
            target.depthFormat = first->GetDepthFormat();
        } else if (effTextureImpl* depth = m_depthTarget.Get()) {
            // A depth target may carry a separate depth surface or be one itself, in which case
            // its main surface is used.
            target.depth = depth->GetDepthSurface() ? depth->GetDepthSurface() : depth->GetSurface();
            target.depthFormat = depth->GetDepthFormat();
        } else {
            target.depth = device->GetDefaultTarget().depth;
            target.depthFormat = device->GetDefaultTarget().depthFormat;
        }
        device->SetRenderTarget(0, target);
    } else {
        device->SetRenderTarget(0, device->GetDefaultTarget());
    }
    for (int i = 1; i < 4; ++i) {
        effTextureImpl* t = m_targets[i].Get();
        IDirect3DSurface9* surface = t ? t->GetSurface() : nullptr;
        // A slot is skipped only when the view wants nothing there and nothing is bound. A surface
        // left by another view is replaced by an empty colour target, or this view's draws would
        // reach it too.
        if (!surface && !cache.targets[i])
            continue;
        gfxRenderTarget target;
        target.colour = surface;
        target.depth = cache.depthSurface;
        target.depthFormat = cache.depthFormat;
        device->SetRenderTarget(i, target);
    }
}

void gfxView::ApplyTransforms()
{
    UpdateProjection();
    if (effGlobalEffect* global = effGlobalEffect::Get()) {
        const matVector3& eye = m_camera.GetPosition();
        global->SetViewProjection(*matD3DX(&m_camera.GetInverseMatrix()), D3DXVECTOR3(eye.x, eye.y, eye.z),
                                  *matD3DX(&m_projection));
    }
    if (ViewEvent* e = m_preRender) {
        // The event is cleared before it is called, so it fires once and its handler can set a new
        // one for the next frame without losing it. The argument is 0 before rendering and 1 after
        // it.
        m_preRender = nullptr;
        e->OnViewEvent(0, this);
    }
}

void gfxView::ApplyViewport(float minZ, float maxZ)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device || m_size[0] == 0 || m_size[1] == 0)
        return;
    D3DVIEWPORT9 vp;
    vp.X = DWORD(m_origin[0]);
    vp.Y = DWORD(m_origin[1]);
    vp.Width = DWORD(m_size[0]);
    vp.Height = DWORD(m_size[1]);
    // The device refuses a depth range outside 0..1, and the view would then
    // draw through whatever viewport was set before (a window's whole target).
    vp.MinZ = std::clamp(m_depthOffset + (1.0f - m_depthOffset) * minZ, 0.0f, 1.0f);
    vp.MaxZ = std::clamp(m_depthOffset + (1.0f - m_depthOffset) * maxZ, 0.0f, 1.0f);
    const HRESULT hr = device->GetD3DDevice()->SetViewport(&vp);
    if (FAILED(hr))
        COR_REPORT(kSource, corLevelError, "%s - %s\r\n%s", DXGetErrorStringA(hr), DXGetErrorDescriptionA(hr),
                   "Failed to set viewport");
}

void gfxView::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    // Through the effects' state cache when there is one, so that it stays true.
    if (effEffectStateManager* manager = effEffectStateManager::GetInstance())
        manager->SetRenderState(state, value);
    else if (gfxDevice* device = gfxDevice::Get())
        device->GetD3DDevice()->SetRenderState(state, value);
}

// The targets are bound before the viewport is set because Direct3D 9 resets the viewport to the
// whole surface when render target 0 changes. With kKeepTargets the caller's targets stay bound.
int gfxView::Render(const int origin[2], uint32_t flags)
{
    gfxDevice* device = gfxDevice::Get();
    m_origin[0] = origin[0];
    m_origin[1] = origin[1];
    if (!(flags & kKeepTargets))
        BindRenderTargets();
    ApplyTransforms();
    ApplyViewport();
    // An enabled background without a texture is a plain colour, so it forces a colour clear
    // whatever the flags say.
    const bool untexturedQuad = m_backgroundEnabled && !m_backgroundTexture.IsValid();
    uint32_t clear = 0;
    if (flags & kClearDepth)
        clear |= gfxClearDepth;
    if (flags & kClearStencil)
        clear |= gfxClearStencil;
    if ((flags & kClearColour) || untexturedQuad)
        clear |= gfxClearColour;
    if (device && clear)
        device->Clear(clear, m_clearColour, m_clearDepth, m_clearStencil);
    if (device && (flags & kKeepTargets) && device->GetOptions().multisampleType != 0)
        SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, device->GetRenderTargetCache().backBufferMultisampled);
    // A textured background is drawn on any target. A plain one is drawn only when the view has no
    // colour texture of its own; otherwise the clear above has done the work.
    if (m_backgroundEnabled && (m_backgroundTexture.IsValid() || !m_targets[0].IsValid()))
        DrawBackground();
    const bool nPatches = device && device->GetOptions().nPatches;
    if (nPatches)
        device->GetD3DDevice()->SetNPatchMode(float(device->GetRenderTargetCache().nPatchLevel));
    if (m_displayList->Render() < 0) {
        COR_REPORT(kSource, corLevelError, "Failed to Render Object Display List");
        return -1;
    }
    // A level of 0 turns N-patch tessellation off again, so that later draws outside this view are
    // not subdivided.
    if (nPatches)
        device->GetD3DDevice()->SetNPatchMode(0.0f);
    SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, FALSE);
    if (ViewEvent* e = m_postRender) {
        m_postRender = nullptr;
        e->OnViewEvent(1, this);
    }
    return 0;
}

int gfxView::DrawBackground()
{
    gfxDevice* device = gfxDevice::Get();
    effEffectImpl* effect = m_backgroundEffect.GetImpl();
    effDeviceEffect* deviceEffect = effect ? effect->GetDeviceEffect() : nullptr;
    if (!device || !m_background.IsValid() || !deviceEffect)
        return -1;
    // No texture counts as one texel.
    const effTextureImpl* t = m_backgroundTexture.Get();
    const float tw = t && t->GetWidth() > 0 ? float(t->GetWidth()) : 1.0f;
    const float th = t && t->GetHeight() > 0 ? float(t->GetHeight()) : 1.0f;
    // Mode 0 stretches one copy across the view, and mode 1 repeats the texture at its own size: a
    // view 800 pixels wide over a 256-pixel texture gives 3.125 copies. Other modes give 0, so the
    // whole axis reads the texture's first edge.
    auto extent = [](int mode, int size, float texture) {
        return mode == 0 ? 1.0f : mode == 1 ? float(size) / texture : 0.0f;
    };
    const float uMax = extent(m_uMode, m_size[0], tw), vMax = extent(m_vMode, m_size[1], th);
    // Half a pixel up and left puts texel centres on pixel centres.
    const float x0 = float(m_origin[0]) - 0.5f, y0 = float(m_origin[1]) - 0.5f;
    const float x1 = x0 + float(m_size[0]), y1 = y0 + float(m_size[1]);
    const float z = m_depthOffset;
    // The corners run top left, top right, bottom left, bottom right, the order in which a strip
    // of two triangles covers the rectangle. Each carries the clear colour for the effect to use.
    const BackgroundVertex quad[4] = {{x0, y0, z, 1.0f, m_clearColour, 0.0f, 0.0f},
                                      {x1, y0, z, 1.0f, m_clearColour, uMax, 0.0f},
                                      {x0, y1, z, 1.0f, m_clearColour, 0.0f, vMax},
                                      {x1, y1, z, 1.0f, m_clearColour, uMax, vMax}};
    if (m_background.SetData(quad, 4, sizeof(BackgroundVertex)) < 0)
        return -1;
    if (deviceEffect->SetTechnique(effect->GetCurrentTechnique()) < 0 || deviceEffect->Begin(2) < 0)
        return -1;
    deviceEffect->BeginPass(0);
    effect->Bind();
    m_background->SetStreamSource(0);
    effVertexDecl declaration = m_background->GetDeclaration();
    declaration.Apply();
    const int result = device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    deviceEffect->EndPass();
    deviceEffect->End();
    return result;
}

// Fills the quad from the view's size at the moment of the call. Create runs this for a new slice,
// and the vertex buffer factory runs it for slices it restores after a reset. SetSize drops the
// quad, so a new size is picked up when it is created again.
int gfxView::ViewQuadRestore::Restore(gfxVertexBufferImpl* slice)
{
    const float w = float(m_view->m_size[0]), h = float(m_view->m_size[1]);
    const ViewQuadVertex quad[4] = {
        {0, 0, 0.01f, 1, 0, 0}, {w, 0, 0.01f, 1, 0, 0}, {0, h, 0.01f, 1, 0, 0}, {w, h, 0.01f, 1, 0, 0}};
    uint8_t* out = slice->Lock(0, 4, 0);
    if (!out)
        return -1;
    std::memcpy(out, quad, sizeof quad);
    slice->Unlock();
    return 0;
}

int gfxView::DrawViewQuad()
{
    gfxDevice* device = gfxDevice::Get();
    // Outside a shadow pass, or without hardware vertex processing, there is nothing to draw, and
    // that counts as success.
    if (!device || !device->GetRenderTargetCache().shadowPass || !device->GetOptions().hardwareVertexProcessing)
        return 0;
    if (!m_viewQuad.IsValid() &&
        m_viewQuad.Create(effVertexDecl(kViewQuadFormat), 4, gfxBufferWriteOnly, new ViewQuadRestore(this)) < 0) {
        // Dropping the handle makes the next call try the creation again.
        m_viewQuad.Clear();
        return -1;
    }
    m_viewQuad->SetStreamSource(0);
    effVertexDecl declaration = m_viewQuad->GetDeclaration();
    declaration.Apply();
    return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

void gfxView::SetNearPlane(float v)
{
    m_near = v;
    MarkDirty();
}

void gfxView::SetFarPlane(float v)
{
    m_far = v;
    MarkDirty();
}

void gfxView::SetFieldOfView(float radians)
{
    m_fov = radians;
    MarkDirty();
}

void gfxView::SetOrthoExtents(float left, float right, float bottom, float top)
{
    m_ortho[0] = left;
    m_ortho[1] = right;
    m_ortho[2] = bottom;
    m_ortho[3] = top;
    MarkDirty();
}

void gfxView::SetProjectionType(int type)
{
    m_projectionType = type;
    MarkDirty();
}

// Returns 0 when the cached projection is current or was rebuilt. On -1 the dirty mark stays set,
// so the previous matrix and planes remain in use and the next call tries, and reports, again.
int gfxView::UpdateProjection()
{
    // Comparing with the zoom last used catches a change that did not set the dirty mark.
    if (m_zoom != m_cachedZoom) {
        m_cachedZoom = m_zoom;
        m_projectionDirty = true;
    }
    if (!m_projectionDirty)
        return 0;
    // The perspective matrix divides by this difference, so planes closer than 0.01 are refused.
    if (std::fabs(m_far - m_near) < 0.01f) {
        COR_REPORT(kSource, corLevelError, "Couldn't create projection matrix, near and far planes too close.");
        return -1;
    }
    if (m_size[0] == 0 || m_size[1] == 0) {
        COR_REPORT(kSource, corLevelError, "View dimension(s) were 0 when trying to build projection matrix");
        return -1;
    }
    if (m_projectionType != kOrthographic) {
        const float c = 1.0f / std::tan(m_fov * 0.5f);
        const float w = float(m_size[0]), h = float(m_size[1]);
        // The field of view spans the larger dimension.
        if (m_size[0] > m_size[1]) {
            m_xScale = c;
            m_yScale = c * w / h;
        } else {
            m_xScale = c * h / w;
            m_yScale = c;
        }
        m_xScale *= m_zoom;
        m_yScale *= m_zoom;
        // Maps the near plane to depth 0 and the far plane to 1. With near 1 and far 101, q is
        // 1.01: at z = 1 the result is 1.01 - 1.01 = 0, and at z = 101 it is 101, which the divide
        // by z turns into 1.
        const float q = m_far / (m_far - m_near);
        m_projection = matMatrix4x4(m_xScale, 0, 0, 0, 0, m_yScale, 0, 0, 0, 0, q, 1, 0, 0, -q * m_near, 0);
        // Half the width and height of the near plane in view units, which ScreenToRay uses to
        // place a pixel on it.
        m_halfExtent[0] = m_near / m_xScale;
        m_halfExtent[1] = m_near / m_yScale;
        // Half angles of the zoomed view. The side planes pass through the eye, so their distance
        // is 0, and their normals point inwards: at 45 degrees the right plane is about (-0.71, 0,
        // 0.71), positive for a point straight ahead and negative for one straight to the right.
        const float ax = std::atan(1.0f / m_xScale), ay = std::atan(1.0f / m_yScale);
        const float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
        m_viewPlanes[kNear] = D3DXPLANE(0, 0, 1, -m_near);
        m_viewPlanes[kFar] = D3DXPLANE(0, 0, -1, m_far);
        m_viewPlanes[kTop] = D3DXPLANE(0, -cy, sy, 0);
        m_viewPlanes[kRight] = D3DXPLANE(-cx, 0, sx, 0);
        m_viewPlanes[kBottom] = D3DXPLANE(0, cy, sy, 0);
        m_viewPlanes[kLeft] = D3DXPLANE(cx, 0, sx, 0);
    } else {
        // Zooming in shrinks the box: at zoom 2, extents of -10 to 10 become -5 to 5.
        const float g = 1.0f / m_zoom;
        const float l = g * m_ortho[0], r = g * m_ortho[1], b = g * m_ortho[2], t = g * m_ortho[3];
        D3DXMatrixOrthoOffCenterLH(matD3DX(&m_projection), l, r, b, t, m_near, m_far);
        m_halfExtent[0] = (r - l) * 0.5f;
        m_halfExtent[1] = (t - b) * 0.5f;
        m_viewPlanes[kNear] = D3DXPLANE(0, 0, 1, -m_near);
        m_viewPlanes[kFar] = D3DXPLANE(0, 0, -1, m_far);
        // The sides are parallel to the view axis, and a plane's value is the distance inside it:
        // for the top it is t - y, negative above the box.
        m_viewPlanes[kTop] = D3DXPLANE(0, -1, 0, t);
        m_viewPlanes[kRight] = D3DXPLANE(-1, 0, 0, r);
        m_viewPlanes[kBottom] = D3DXPLANE(0, 1, 0, -b);
        m_viewPlanes[kLeft] = D3DXPLANE(1, 0, 0, -l);
    }
    m_projectionDirty = false;
    // The world planes are derived from the view planes just written, so they have to be rebuilt
    // as well.
    m_frustumDirty = true;
    return 0;
}

void gfxView::UpdateFrustum()
{
    if (m_projectionDirty || m_zoom != m_cachedZoom) {
        m_frustumDirty = true;
        UpdateProjection();
    }
    // Camera movement is noticed by its change count, so a still camera costs one comparison and
    // no plane work.
    if (m_camera.GetChangeCount() != m_cameraChangeSeen) {
        m_cameraChangeSeen = m_camera.GetChangeCount();
        m_frustumDirty = true;
    }
    if (!m_frustumDirty)
        return;
    m_worldPlanes.resize(kPlaneCount);
    for (int i = 0; i < kPlaneCount; ++i) {
        const D3DXPLANE& p = m_viewPlanes[i];
        const matVector3 n(p.a, p.b, p.c);
        const matVector3 normal = m_camera.RotateVector(n);
        // For a unit normal n, the point -d * n lies on the plane: the near plane (0, 0, 1, -5)
        // gives (0, 0, 5). Moving that point and turning the normal rebuilds the plane in world
        // space.
        const matVector3 point = m_camera.TransformPoint(n * -p.d);
        D3DXPlaneFromPointNormal(&m_worldPlanes[size_t(i)], matD3DX(&point), matD3DX(&normal));
    }
    m_frustumDirty = false;
}

bool gfxView::WorldToScreen(const matVector3& world, int pixel[2])
{
    // Nothing lies on a screen of no size: a view not given its size yet
    // (a hidden world display before its window was laid out) answers
    // without building a projection, so placing things over it reports
    // nothing and never uses a stale matrix.
    if (m_size[0] == 0 || m_size[1] == 0) {
        pixel[0] = pixel[1] = 0;
        return false;
    }
    UpdateProjection();
    const matVector3 inView = m_camera.InverseTransformPoint(world);
    const matVector3 p = matVector3::TransformCoord(inView, m_projection);
    // Maps -1..1 to the pixel size, with y flipped because pixels count downwards: in a view of
    // 800 by 600, (0.5, 0.5) becomes pixel (600, 150).
    pixel[0] = int(std::lround(float(m_size[0]) * (p.x + 1.0f) * 0.5f));
    pixel[1] = int(std::lround(float(m_size[1]) * (1.0f - p.y) * 0.5f));
    // The pixel is filled in even when the answer is false, so callers must check the result. The
    // bounds are strict: a point exactly on an edge or on the near or far plane counts as outside.
    return p.z > 0.0f && p.z < 1.0f && p.x > -1.0f && p.x < 1.0f && p.y > -1.0f && p.y < 1.0f;
}

// Undoes the mapping of WorldToScreen: pixel (600, 150) of 800 by 600 gives u and v of 0.5. The
// world-space ray starts on the near plane, not at the eye. A view without a size gives a fixed
// ray along +z from the origin.
void gfxView::ScreenToRay(const int pixel[2], matVector3& origin, matVector3& direction)
{
    if (m_size[0] == 0 || m_size[1] == 0) {
        origin = matVector3(0, 0, 0);
        direction = matVector3(0, 0, 1);
        return;
    }
    UpdateProjection();
    const float u = float(pixel[0]) / float(m_size[0]) * 2.0f - 1.0f;
    const float v = -(float(pixel[1]) / float(m_size[1]) * 2.0f - 1.0f);
    matVector3 p(u * m_halfExtent[0], v * m_halfExtent[1], m_near);
    origin = m_camera.TransformPoint(p);
    if (m_projectionType != kOrthographic) {
        // The eye is at the view-space origin, so the point on the near plane is also the ray's
        // direction. It is normalized only after the origin has been taken from it.
        p.Normalize();
        direction = m_camera.RotateVector(p);
    } else {
        const matMatrix4x4& m = m_camera.GetMatrix();
        // Orthographic rays are parallel, so each takes the camera's forward axis, the third row
        // of its matrix.
        direction = matVector3(m._31, m._32, m._33);
    }
}

// Tests the box's bounding sphere and returns -1 when it is wholly outside one plane, 1 when it
// crosses at least one, and 0 when it is inside all of them. An empty box also gives 0.
int gfxView::TestBodyVisibility(matTransform& bodyTransform, const phyBoundingBox& box)
{
    if (box.IsEmpty())
        return 0;
    UpdateFrustum();
    const matVector3 centre = bodyTransform.TransformPoint(box.GetCentre());
    // The largest scale keeps the sphere around an unevenly scaled body, and the absolute value
    // keeps the radius positive for a mirrored one.
    const float radius = box.GetRadius() * std::fabs(bodyTransform.GetMaxScale());
    int result = 0;
    for (const D3DXPLANE& p : m_worldPlanes) {
        const float d = p.a * centre.x + p.b * centre.y + p.c * centre.z + p.d;
        // With a radius of 2, a distance of -3 rejects the body, 1 marks it as crossing and 5
        // leaves the result as it is. The loop goes on after a crossing because a later plane can
        // still reject.
        if (d < -radius)
            return -1;
        if (d < radius)
            result = 1;
    }
    return result;
}
