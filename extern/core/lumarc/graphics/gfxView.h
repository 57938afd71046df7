#pragma once
// One camera looking into one scene: camera transform, projection, viewport
// size and the view-space and world frustum planes, with the geometric
// questions culling and picking ask (world point to pixel, pixel to ray,
// sphere against the frustum).
#include <cstdint>
#include <memory>
#include <vector>

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

class gfxDisplayList;
class phyBoundingBox;

class gfxView {
public:
    static constexpr uint32_t kTypeTag = 0x47465657u; // 'GFVW'
    enum Plane { kNear, kFar, kTop, kRight, kBottom, kLeft, kPlaneCount };
    enum ProjectionType { kPerspective = 0, kOrthographic = 1 };

    class ViewEvent {
    public:
        virtual ~ViewEvent() = default;
        // phase 0 before the transforms are applied, 1 after the display list.
        virtual void OnViewEvent(int phase, gfxView* view) = 0;
    };

    gfxView();
    virtual ~gfxView();
    virtual uint32_t GetTypeTag() const { return kTypeTag; }
    // True when the projected point lies inside the view volume.
    virtual bool WorldToScreen(const matVector3& world, int pixel[2]);
    virtual bool CanRender() { return true; }
    // The scene's submit result; 0 without a scene.
    virtual int BuildDisplayList();
    virtual void SetSize(const int size[2]);
    virtual void OnLostDevice();
    virtual void OnResetDevice() {}

    void SetSize(int width, int height)
    {
        const int s[2] = {width, height};
        SetSize(s);
    }
    int GetWidth() const { return m_size[0]; }
    int GetHeight() const { return m_size[1]; }

    gfxDisplayList& GetDisplayList() { return *m_displayList; }
    matTransform& GetCamera() { return m_camera; }
    void SetNearPlane(float v);
    void SetFarPlane(float v);
    void SetFieldOfView(float radians);
    void SetOrthoExtents(float left, float right, float bottom, float top);
    void SetProjectionType(int type);
    void SetZoom(float zoom) { m_zoom = zoom; }
    void SetDepthOffset(float offset) { m_depthOffset = offset; }
    void SetRenderMode(int mode) { m_renderMode = mode; }
    void SetLODDistance(float d) { m_lodDistance = d; }
    void SetPreRenderEvent(ViewEvent* e) { m_preRender = e; }
    void SetPostRenderEvent(ViewEvent* e) { m_postRender = e; }

    float GetNearPlane() const { return m_near; }
    float GetFarPlane() const { return m_far; }
    float GetFieldOfView() const { return m_fov; }
    float GetZoom() const { return m_zoom; }
    float GetDepthOffset() const { return m_depthOffset; }
    int GetRenderMode() const { return m_renderMode; }
    float GetLODDistance() const { return m_lodDistance; }
    int GetProjectionType() const { return m_projectionType; }
    float GetXScale() const { return m_xScale; }
    float GetYScale() const { return m_yScale; }
    float GetHalfExtentX() const { return m_halfExtent[0]; }
    float GetHalfExtentY() const { return m_halfExtent[1]; }
    uint32_t GetClearColour() const { return m_clearColour; }
    float GetClearDepth() const { return m_clearDepth; }
    uint32_t GetClearStencil() const { return m_clearStencil; }

    // 0, or -1 (reported) when the planes are too close or the size is 0;
    // a failure keeps the previous projection.
    int UpdateProjection();
    const matMatrix4x4& GetProjection() const { return m_projection; }
    const D3DXPLANE* GetViewPlanes() const { return m_viewPlanes; }
    void UpdateFrustum();
    const std::vector<D3DXPLANE>& GetWorldPlanes() const { return m_worldPlanes; }

    void ScreenToRay(const int pixel[2], matVector3& origin, matVector3& direction);
    // -1 outside, 0 inside, 1 crossing a plane.
    int TestBodyVisibility(matTransform& bodyTransform, const phyBoundingBox& box);

    gfxView(const gfxView&) = delete;
    gfxView& operator=(const gfxView&) = delete;

protected:
    class DeviceObserver : public gfxDevice::Observer {
    public:
        explicit DeviceObserver(gfxView* view) : m_view(view) {}
        void OnLostDevice() override { m_view->OnLostDevice(); }
        void OnResetDevice() override { m_view->OnResetDevice(); }

    private:
        gfxView* m_view;
    };

    void MarkDirty()
    {
        m_projectionDirty = true;
        m_frustumDirty = true;
    }

    matTransform m_camera;
    float m_zoom = 1.0f;
    std::unique_ptr<gfxDisplayList> m_displayList;
    ViewEvent* m_preRender = nullptr;
    ViewEvent* m_postRender = nullptr;
    DeviceObserver m_observer;
    gfxDevice* m_observedDevice = nullptr;
    D3DXPLANE m_viewPlanes[kPlaneCount] = {};
    float m_cachedZoom = 1.0f;
    matMatrix4x4 m_projection = matMatrix4x4::Identity;
    bool m_projectionDirty = true;
    std::vector<D3DXPLANE> m_worldPlanes;
    bool m_frustumDirty = true;
    int32_t m_cameraChangeSeen = -1;
    int m_size[2] = {0, 0};
    int m_origin[2] = {0, 0};
    int m_projectionType = kPerspective;
    float m_near = 0.5f;
    float m_far = 10000.0f;
    float m_halfExtent[2] = {0.0f, 0.0f};
    float m_depthOffset = 0.0f;
    float m_lodDistance = 100.0f;
    int m_renderMode = 0;
    float m_fov = 1.0471976f;
    float m_xScale = 0.0f;
    float m_yScale = 0.0f;
    float m_ortho[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // left, right, bottom, top
    uint32_t m_clearColour = 0xFFFFFFFFu;
    float m_clearDepth = 1.0f;
    uint32_t m_clearStencil = 0;
};
