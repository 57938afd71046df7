#pragma once
// The global effect: its shared parameters (view, projection, eye, fog,
// environment and the user interface's values) are seen by every effect of
// its effect pool. It owns the pool, the state manager and the shader
// libraries, derives view-projection, its inverse and the billboard
// rotations from each view change, and brackets every frame.
#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effShaderLibrary.h"

#include <memory>

class effEffectStateManager;
class effTexture;

class effGlobalEffect {
public:
    enum Param {
        WorldEyePos,
        FogEnable,
        FogDensity,
        FogColor,
        ViewMatrix,
        ProjectionMatrix,
        ViewProjectionMatrix,
        InvViewProjectionMatrix,
        MaxWeightsPerVertex,
        GlobalEnvTexture,
        LogTexture,
        ShadowDisplacement,
        ParamCount
    };

    effGlobalEffect();
    ~effGlobalEffect();
    static effGlobalEffect* Get() { return s_instance; }

    // Pool, state manager, shader libraries, then the effect; 0 or -1.
    int Load(const assId& effect);
    void Release();
    bool IsLoaded() const { return m_device != nullptr; }

    void SetViewProjection(const D3DXMATRIX& view, const D3DXVECTOR3& eye, const D3DXMATRIX& projection);
    // `view`: the packed form (the view's first three columns as rows);
    // `projection`: transposed.
    void SetViewProjectionPacked(const float view[12], const D3DXVECTOR3& eye, const float projection[16]);

    int SetVector(const float value[4], D3DXHANDLE parameter);
    // A 4-byte float parameter ("gTime"); 0, or -1 when the effect refuses it.
    int SetFloat(D3DXHANDLE parameter, float value);
    int GetVector(D3DXHANDLE parameter, float out[4]) const;
    D3DXHANDLE GetParameterHandle(const char* name) const;
    D3DXHANDLE GetHandle(Param p) const { return m_handles[p]; }
    void SetGlobalEnvTexture(const effTexture& texture);

    // Row-major 3x3 rotations, rebuilt from the view on the first request
    // after it changed.
    const float* GetSphericalBillboard();
    const float* GetCylindricalBillboard();

    void BeginFrame();
    void EndFrame();
    // Loss and reset of its device effect. Loss drops the default-pool
    // textures its values hold; the reset binds the environment texture again.
    void OnLostDevice();
    int OnResetDevice();

    effShaderLibrary& GetShaderLibrary() { return m_library; }
    effDeviceEffect* GetDeviceEffect() const { return m_device; }
    ID3DXEffectPool* GetPool() const { return m_pool; }
    effEffectStateManager* GetStateManager() const { return m_stateManager; }
    // The stored forms: view as three rows of four, the others transposed.
    const float* GetViewPacked() const { return m_view; }
    const float* GetProjectionTransposed() const { return m_projection; }
    const float* GetViewProjectionTransposed() const { return m_viewProjection; }
    const float* GetInvViewProjectionTransposed() const { return m_invViewProjection; }
    // How often each billboard was rebuilt (spherical, cylindrical).
    int GetBillboardBuilds(bool cylindrical) const { return cylindrical ? m_cylBuilds : m_sphBuilds; }

    effGlobalEffect(const effGlobalEffect&) = delete;
    effGlobalEffect& operator=(const effGlobalEffect&) = delete;

private:
    // View-projection and its inverse from the stored view and projection,
    // then the matrix parameters and the billboards' dirty flags.
    void Derive();
    void SetFixedFunction(const D3DXMATRIX& view, const D3DXMATRIX& projection);

    float m_view[12];
    float m_projection[16];
    float m_viewProjection[16];
    float m_invViewProjection[16];
    effDeviceEffect::Handle m_handle;
    effDeviceEffect* m_device = nullptr;
    D3DXHANDLE m_handles[ParamCount] = {};
    bool m_sphDirty = true;
    float m_sph[9];
    bool m_cylDirty = true;
    float m_cyl[9];
    int m_sphBuilds = 0;
    int m_cylBuilds = 0;
    ID3DXEffectPool* m_pool = nullptr;
    // Counted: every device effect made while it exists holds it too.
    effEffectStateManager* m_stateManager = nullptr;
    effShaderLibrary m_library;
    static effGlobalEffect* s_instance;
};

// The billboard rotations of a view matrix (row-major 3x3). The cylindrical
// one keeps `previous` when the view looks straight up or down, or the
// forward direction is parallel to x, where the rotation is undefined.
void effBuildSphericalBillboard(const float view[12], float out[9]);
void effBuildCylindricalBillboard(const float view[12], float out[9]);
