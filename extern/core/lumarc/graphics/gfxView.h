#pragma once
// One camera looking into one scene: camera transform, projection, viewport,
// render targets, clear settings and background, the view-space and world
// frustum planes, and the geometric questions culling and picking ask
// (world point to pixel, pixel to ray, picks through the scene, sphere
// against the frustum). Each frame the owner builds the display list from
// the scene, then renders it.
#include <cstdint>
#include <memory>
#include <vector>

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBodyPredicate.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

class gfxDisplayList;
class gfxEnvironment;
class phyBoundingBox;
struct gfxPickRecord;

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

    // Accepts a body when the callback does (every body without one).
    using CompareFunction = bool (*)(gfxBodyBase* body, void* user);
    class CompareFunctionPredicate : public gfxBodyPredicate {
    public:
        CompareFunctionPredicate(CompareFunction function, void* user) : m_function(function), m_user(user) {}
        bool Accept(gfxBodyBase* body) override { return !m_function || m_function(body, m_user); }

    private:
        CompareFunction m_function;
        void* m_user;
    };

    // Render flags.
    enum : uint32_t {
        kClearDepth = 1,
        kClearColour = 2,
        kClearStencil = 4,
        kKeepTargets = 8, // render into the bound targets; multisampling allowed
    };
    static constexpr int kDepthTargetIndex = 4;
    // The background quad's vertex: pre-transformed, coloured, one texture coordinate.
    struct BackgroundVertex {
        float x, y, z, rhw;
        uint32_t colour;
        float u, v;
    };

    gfxView();
    virtual ~gfxView();
    virtual uint32_t GetTypeTag() const { return kTypeTag; }
    // True when the projected point lies inside the view volume; false,
    // pixel (0, 0) and no projection built while a dimension is 0.
    virtual bool WorldToScreen(const matVector3& world, int pixel[2]);
    // The pick of `mode` through the scene with `callback` as the body filter;
    // a local record when `result` is null.
    virtual int PickWithCallback(const int pixel[2], int mode, CompareFunction callback, void* user,
                                 gfxPickRecord* result);
    // The scene's ray pick along the pixel's ray; 0 without a scene.
    virtual int Pick(const int pixel[2], int mode, gfxPickRecord& result, gfxBodyPredicate* predicate);
    virtual bool CanRender() { return true; }
    // Binds targets, applies transforms and viewport, clears, draws the
    // background and the display list. 0, or -1 when the display list failed.
    virtual int Render(const int origin[2], uint32_t flags);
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

    int Render(int x, int y, uint32_t flags)
    {
        const int o[2] = {x, y};
        return Render(o, flags);
    }

    gfxDisplayList& GetDisplayList() { return *m_displayList; }
    void SetEnvironment(gfxEnvironment* environment) { m_environment = environment; }
    gfxEnvironment* GetEnvironment() const { return m_environment; }

    // 0, or -1 (WARNING, quad disabled) for an empty handle.
    int SetBackground(const effTexture& texture, int uMode, int vMode);
    // The clear colour; with `enableQuad` an untextured quad of that colour.
    int SetBackgroundColour(uint32_t colour, bool enableQuad);
    void ClearBackground();
    bool IsBackgroundEnabled() const { return m_backgroundEnabled; }
    void SetClearDepth(float depth) { m_clearDepth = depth; }
    void SetClearStencil(uint32_t stencil) { m_clearStencil = stencil; }
    // The clear colour alone (the background quad stays as it is).
    void SetClearColour(uint32_t colour) { m_clearColour = colour; }
    // The flags the view's owner renders it with (the render flags above).
    void SetRenderFlags(uint32_t flags) { m_renderFlags = flags; }
    uint32_t GetRenderFlags() const { return m_renderFlags; }
    // Index 0..3 a colour target, 4 the depth target; 0, or -1 for an empty handle.
    int SetRenderTarget(const effTexture& texture, int index);
    const effTexture& GetRenderTarget(int index) const;
    // -1: every colour target; each is unbound from the device first.
    void ReleaseRenderTargets(int index);
    // Gives every target the view's size.
    void ResizeRenderTargets();
    // The view's targets onto the device (stage 0 falls back to the output
    // target); unbinding a current target 1-3 leaves its stage empty.
    void BindRenderTargets();
    void UnbindRenderTarget(int index);
    // A quad over the whole view, for the shadow pass.
    int DrawViewQuad();
    const int* GetViewportOrigin() const { return m_origin; }
    matTransform& GetCamera() { return m_camera; }
    void SetNearPlane(float v);
    void SetFarPlane(float v);
    void SetFieldOfView(float radians);
    void SetOrthoExtents(float left, float right, float bottom, float top);
    // Left, right, bottom, top.
    const float* GetOrthoExtents() const { return m_ortho; }
    void SetProjectionType(int type);
    void SetZoom(float zoom) { m_zoom = zoom; }
    void SetDepthOffset(float offset) { m_depthOffset = offset; }
    void SetRenderMode(int mode) { m_renderMode = mode; }
    void SetLODDistance(float d) { m_lodDistance = d; }
    void SetPreRenderEvent(ViewEvent* e) { m_preRender = e; }
    void SetPostRenderEvent(ViewEvent* e) { m_postRender = e; }
    ViewEvent* GetPostRenderEvent() const { return m_postRender; }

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
    // The view's viewport on the device with the depth range [minZ, maxZ]
    // taken through the depth offset; nothing for a size of 0.
    void ApplyViewport(float minZ = 0.0f, float maxZ = 1.0f);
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

    // Fills the view quad when its slice is made and after a reset re-created
    // its buffer; owned by the slice.
    class ViewQuadRestore : public gfxVertexRestoreCallback {
    public:
        explicit ViewQuadRestore(gfxView* view) : m_view(view) {}
        int Restore(gfxVertexBufferImpl* slice) override;

    private:
        gfxView* m_view;
    };

    void MarkDirty()
    {
        m_projectionDirty = true;
        m_frustumDirty = true;
    }
    void ApplyTransforms();
    int DrawBackground();
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);

    matTransform m_camera;
    float m_zoom = 1.0f;
    std::unique_ptr<gfxDisplayList> m_displayList;
    ViewEvent* m_preRender = nullptr;
    ViewEvent* m_postRender = nullptr;
    effTexture m_targets[4];
    effTexture m_depthTarget;
    gfxEnvironment* m_environment = nullptr;
    DeviceObserver m_observer;
    gfxDevice* m_observedDevice = nullptr;
    D3DXPLANE m_viewPlanes[kPlaneCount] = {};
    float m_cachedZoom = 1.0f;
    matMatrix4x4 m_projection = matMatrix4x4::Identity;
    bool m_projectionDirty = true;
    std::vector<D3DXPLANE> m_worldPlanes;
    bool m_frustumDirty = true;
    int32_t m_cameraChangeSeen = -1;
    gfxVertexBuffer m_viewQuad;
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
    bool m_flag0 = false;
    bool m_backgroundEnabled = false;
    gfxVertexBuffer m_background;
    effEffect m_backgroundEffect;
    effTexture m_backgroundTexture;
    int m_uMode = 0;
    int m_vMode = 0;
    uint32_t m_clearColour = 0xFFFFFFFFu;
    float m_clearDepth = 1.0f;
    uint32_t m_clearStencil = 0;
    uint32_t m_renderFlags = kClearDepth | kClearColour;
    int m_reserved = 0;
};
