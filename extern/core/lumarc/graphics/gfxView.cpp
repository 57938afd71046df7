#include "lumarc/graphics/gfxView.h"

#include <cfloat>
#include <cmath>

#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matD3DX.h"

namespace {
constexpr const char* kSource = "graphics/gfxView";
}

gfxView::gfxView() : m_displayList(std::make_unique<gfxDisplayList>(this)), m_observer(this)
{
    m_observedDevice = gfxDevice::Get();
    if (m_observedDevice)
        m_observedDevice->AddObserver(&m_observer);
}

gfxView::~gfxView()
{
    // The device may have gone first; only unregister from the live one.
    if (m_observedDevice && gfxDevice::Get() == m_observedDevice)
        m_observedDevice->RemoveObserver(&m_observer);
    m_displayList->Clear();
}

int gfxView::BuildDisplayList()
{
    // The scene's submissions go between the groups' begin and end.
    m_displayList->BeginAll();
    m_displayList->EndAll();
    return 0;
}

void gfxView::SetSize(const int size[2])
{
    if (size[0] == m_size[0] && size[1] == m_size[1])
        return;
    m_size[0] = size[0];
    m_size[1] = size[1];
    MarkDirty();
}

void gfxView::OnLostDevice()
{
    // Events are dropped uncalled: the frame they belong to will not finish.
    m_preRender = nullptr;
    m_postRender = nullptr;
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

int gfxView::UpdateProjection()
{
    if (m_zoom != m_cachedZoom) {
        m_cachedZoom = m_zoom;
        m_projectionDirty = true;
    }
    if (!m_projectionDirty)
        return 0;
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
        const float q = m_far / (m_far - m_near);
        m_projection = matMatrix4x4(m_xScale, 0, 0, 0, 0, m_yScale, 0, 0, 0, 0, q, 1, 0, 0, -q * m_near, 0);
        m_halfExtent[0] = m_near / m_xScale;
        m_halfExtent[1] = m_near / m_yScale;
        const float ax = std::atan(1.0f / m_xScale), ay = std::atan(1.0f / m_yScale);
        const float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
        m_viewPlanes[kNear] = D3DXPLANE(0, 0, 1, -m_near);
        m_viewPlanes[kFar] = D3DXPLANE(0, 0, -1, m_far);
        m_viewPlanes[kTop] = D3DXPLANE(0, -cy, sy, 0);
        m_viewPlanes[kRight] = D3DXPLANE(-cx, 0, sx, 0);
        m_viewPlanes[kBottom] = D3DXPLANE(0, cy, sy, 0);
        m_viewPlanes[kLeft] = D3DXPLANE(cx, 0, sx, 0);
    } else {
        const float g = 1.0f / m_zoom;
        const float l = g * m_ortho[0], r = g * m_ortho[1], b = g * m_ortho[2], t = g * m_ortho[3];
        D3DXMatrixOrthoOffCenterLH(matD3DX(&m_projection), l, r, b, t, m_near, m_far);
        m_halfExtent[0] = (r - l) * 0.5f;
        m_halfExtent[1] = (t - b) * 0.5f;
        m_viewPlanes[kNear] = D3DXPLANE(0, 0, 1, -m_near);
        m_viewPlanes[kFar] = D3DXPLANE(0, 0, -1, m_far);
        m_viewPlanes[kTop] = D3DXPLANE(0, -1, 0, t);
        m_viewPlanes[kRight] = D3DXPLANE(-1, 0, 0, r);
        m_viewPlanes[kBottom] = D3DXPLANE(0, 1, 0, -b);
        m_viewPlanes[kLeft] = D3DXPLANE(1, 0, 0, -l);
    }
    m_projectionDirty = false;
    m_frustumDirty = true;
    return 0;
}

void gfxView::UpdateFrustum()
{
    if (m_projectionDirty || m_zoom != m_cachedZoom) {
        m_frustumDirty = true;
        UpdateProjection();
    }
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
        const matVector3 point = m_camera.TransformPoint(n * -p.d);
        D3DXPlaneFromPointNormal(&m_worldPlanes[size_t(i)], matD3DX(&point), matD3DX(&normal));
    }
    m_frustumDirty = false;
}

bool gfxView::WorldToScreen(const matVector3& world, int pixel[2])
{
    UpdateProjection();
    const matVector3 inView = m_camera.InverseTransformPoint(world);
    const matVector3 p = matVector3::TransformCoord(inView, m_projection);
    pixel[0] = int(std::lround(float(m_size[0]) * (p.x + 1.0f) * 0.5f));
    pixel[1] = int(std::lround(float(m_size[1]) * (1.0f - p.y) * 0.5f));
    return p.z > 0.0f && p.z < 1.0f && p.x > -1.0f && p.x < 1.0f && p.y > -1.0f && p.y < 1.0f;
}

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
        p.Normalize();
        direction = m_camera.RotateVector(p);
    } else {
        const matMatrix4x4& m = m_camera.GetMatrix();
        direction = matVector3(m._31, m._32, m._33);
    }
}

int gfxView::TestBodyVisibility(matTransform& bodyTransform, const phyBoundingBox& box)
{
    if (box.IsEmpty())
        return 0;
    UpdateFrustum();
    const matVector3 centre = bodyTransform.TransformPoint(box.GetCentre());
    const float radius = box.GetRadius() * std::fabs(bodyTransform.GetMaxScale());
    int result = 0;
    for (const D3DXPLANE& p : m_worldPlanes) {
        const float d = p.a * centre.x + p.b * centre.y + p.c * centre.z + p.d;
        if (d < -radius)
            return -1;
        if (d < radius)
            result = 1;
    }
    return result;
}
