/*
 * Keeps the effect that carries frame-wide shader values, such as the camera matrices and the
 * environment texture, and runs its pass 0 from BeginFrame to EndFrame. Load sets up the effect
 * pool and state manager, binds the compiled effect and looks up the parameter handles; Release
 * takes it all down again. Both camera setters store transposed matrices, derive the combined ones
 * and mark the two billboard rotations stale, to be rebuilt when next asked for. Without a loaded
 * effect the setters skip the shader parameters, but the camera matrices are still stored and
 * derived.
 */
#include "lumarc/graphics/Effects/effGlobalEffect.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kSource = "graphics/effGlobalEffect";

// Load pairs these names with m_handles by index, so they must stand in the order of the parameter
// enum: gViewMatrix is entry 4, and ViewMatrix has to be 4 too.
const char* const kParamNames[effGlobalEffect::ParamCount] = {
    "gWorldEyePos",          "gFogEnable",         "gFogDensity", "gFogColor",           "gViewMatrix",
    "gProjectionMatrix",     "gViewProjectionMatrix", "gInvViewProjectionMatrix", "gMaxWeightsPerVertex",
    "gGlobalEnvTexture",     "gLogTexture",        "gShadowDisplacement",
};

// Below this a direction counts as none.
constexpr float kEpsilon = 1e-6f;

// Kept after it is bound so that OnResetDevice can bind it again; being file-wide, it is shared by
// all instances.
effTexture g_envTexture;

void Identity3(float out[9])
{
    static const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out, id, sizeof id);
}

// The packed view as a full matrix (fourth column (0, 0, 0, 1)), transposed
// back to the view itself.
D3DXMATRIX UnpackView(const float view[12])
{
    // The twelve floats are the view's first three columns laid out as rows. A translation of (5,
    // 6, 7) sits in view[3], view[7] and view[11] and ends up in the fourth row of the result.
    D3DXMATRIX t;
    std::memcpy(&t.m[0][0], view, 12 * sizeof(float));
    t.m[3][0] = t.m[3][1] = t.m[3][2] = 0.0f;
    t.m[3][3] = 1.0f;
    D3DXMATRIX v;
    D3DXMatrixTranspose(&v, &t);
    return v;
}

} // namespace

effGlobalEffect* effGlobalEffect::s_instance = nullptr;

effGlobalEffect::effGlobalEffect()
{
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m_view, identity, sizeof m_view);
    std::memcpy(m_projection, identity, sizeof m_projection);
    std::memcpy(m_viewProjection, identity, sizeof m_viewProjection);
    std::memcpy(m_invViewProjection, identity, sizeof m_invViewProjection);
    // The cylindrical builder may return without writing, so its matrix needs a usable value from
    // the start.
    Identity3(m_sph);
    Identity3(m_cyl);
    s_instance = this;
}

effGlobalEffect::~effGlobalEffect()
{
    Release();
    m_handle.Release();
    // A later instance may have taken over the pointer; it must not be cleared then.
    if (s_instance == this)
        s_instance = nullptr;
}

// Returns 0 on success and -1 on failure. It starts with Release, so it can be called again to
// reload. After a failure the pool, state manager and library stay in place until the next
// Release, from here or from the destructor.
int effGlobalEffect::Load(const assId& effect)
{
    Release();
    if (FAILED(D3DXCreateEffectPool(&m_pool)))
        m_pool = nullptr;
    effDeviceServices& services = effDeviceServices::Get();
    services.effectPool = m_pool;
    if (IDirect3DDevice9* device = services.GetDevice())
        m_stateManager = new effEffectStateManager(device);
    m_library.LoadAll();

    effLoadContext context(effect, true);
    effEffectFactory* factory = effEffectFactory::GetInstance();
    bool bound = false;
    // A BindCompiled result of 0 means bound. With AlwaysCompileEffects set this lookup is skipped
    // and the source path below is taken.
    if (!services.settings.AlwaysCompileEffects && factory)
        bound = factory->BindCompiled(context, m_handle) == 0;
    if (!bound) {
        // Loading takes compiled data only: offering the source makes no
        // compiled file, so the second look finds only what a compile step made.
        assHandle<assBaseGeneric> source;
        if (source.Bind(effect) < 0)
            return -1;
        assBaseGeneric* bytes = source.Lock();
        if (!bytes || !bytes->GetData()) {
            source.Release();
            COR_REPORT(kSource, corLevelError, "Global Effect could not be loaded");
            return -1;
        }
        {
            // The reader works on memory owned by the source asset, so this scope ends both it and
            // the temporary effect before source.Release. Whether the attempt was of use shows
            // only in the BindCompiled that follows.
            stoFileMemory memory(bytes->GetData(), bytes->GetLength());
            context.Compiled = false;
            auto temporary = std::make_unique<effDeviceEffect>();
            effDeviceEffect::LoadCompiled(temporary.get(), effect, &memory, &context);
        }
        source.Release();
        if (assManager* manager = assManager::GetInstance())
            manager->UnloadAsset(effect);
        context.Compiled = true;
        if (!factory || factory->BindCompiled(context, m_handle) != 0) {
            COR_REPORT(kSource, corLevelError, "Failed to load Global Effect");
            return -1;
        }
    }

    m_device = m_handle.Lock();
    if (!m_device) {
        m_handle.Release();
        COR_REPORT(kSource, corLevelError, "Failed to load Global Effect");
        return -1;
    }
    ID3DXEffect* fx = m_device->GetEffect();
    // A name the effect lacks leaves a null handle, which SetFloat and SetGlobalEnvTexture test
    // for.
    for (int i = 0; i < ParamCount; ++i)
        m_handles[i] = fx ? fx->GetParameterByName(nullptr, kParamNames[i]) : nullptr;
    m_device->SetSlot(0);

    // The scale applies to colours passing through SetVector and GetVector. If the effect has no
    // gModulateScale, the scale set earlier stays in force.
    float scale = 0.0f;
    if (fx) {
        D3DXHANDLE h = fx->GetParameterByName(nullptr, "gModulateScale");
        if (h && SUCCEEDED(fx->GetValue(h, &scale, sizeof scale)))
            effSetColorScale(scale);
    }
    return 0;
}

// Can be called repeatedly, since pointers are tested and then nulled. The effect is cleared while
// its handle still holds it, and the handle goes before the pool its effect may share parameters
// through.
void effGlobalEffect::Release()
{
    m_library.Clear();
    g_envTexture.Reset();
    if (m_device)
        m_device->Clear();
    m_handle.Release();
    if (m_pool) {
        // The shared slot is emptied only if it still holds this pool; another owner's pool stays
        // published.
        if (effDeviceServices::Get().effectPool == m_pool)
            effDeviceServices::Get().effectPool = nullptr;
        m_pool->Release();
        m_pool = nullptr;
    }
    if (m_stateManager) {
        m_stateManager->Release();
        m_stateManager = nullptr;
    }
    m_device = nullptr;
    for (auto& h : m_handles)
        h = nullptr;
}

void effGlobalEffect::OnLostDevice()
{
    if (m_device)
        m_device->OnLostDevice();
}

int effGlobalEffect::OnResetDevice()
{
    if (!m_device)
        return 0;
    if (m_device->OnResetDevice() < 0)
        return -1;
    // The setter assigns its argument to g_envTexture, so it is handed a copy rather than a
    // reference to that same variable.
    if (g_envTexture.IsValid())
        SetGlobalEnvTexture(effTexture(g_envTexture));
    return 0;
}

// Takes the plain matrices, not the stored transposes.
void effGlobalEffect::SetFixedFunction(const D3DXMATRIX& view, const D3DXMATRIX& projection)
{
    IDirect3DDevice9* device = effDeviceServices::Get().GetDevice();
    if (!device)
        return;
    // D3DXDebugMute returns the former setting, which is put back afterwards so that a caller's
    // own muting survives.
    const BOOL muted = D3DXDebugMute(TRUE);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    D3DXDebugMute(muted);
}

void effGlobalEffect::Derive()
{
    // The stored forms are transposes, so view x projection is P^T x V^T.
    const D3DXMATRIX v = UnpackView(m_view);
    D3DXMATRIX p, vp, t;
    std::memcpy(&t, m_projection, sizeof t);
    D3DXMatrixTranspose(&p, &t);
    D3DXMatrixMultiply(&vp, &v, &p);
    D3DXMatrixTranspose(&t, &vp);
    std::memcpy(m_viewProjection, &t, sizeof t);
    float determinant = 0.0f;
    D3DXMATRIX inverse;
    // The inverse of a transpose is the transpose of the inverse, so the result is already in the
    // stored form.
    D3DXMatrixInverse(&inverse, &determinant, &t);
    std::memcpy(m_invViewProjection, &inverse, sizeof inverse);
    m_sphDirty = true;
    m_cylDirty = true;
}

// The eye is passed on as given and not checked against the view, so the caller must supply a
// matching pair.
void effGlobalEffect::SetViewProjection(const D3DXMATRIX& view, const D3DXVECTOR3& eye, const D3DXMATRIX& projection)
{
    ID3DXEffect* fx = m_device ? m_device->GetEffect() : nullptr;
    if (fx)
        fx->SetValue(m_handles[WorldEyePos], &eye, sizeof eye);
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &view);
    // Only twelve of the sixteen floats are kept. The dropped row is the view's fourth column,
    // which UnpackView takes to be (0, 0, 0, 1), so the view must be affine.
    std::memcpy(m_view, &t, sizeof m_view);
    D3DXMatrixTranspose(&t, &projection);
    std::memcpy(m_projection, &t, sizeof m_projection);
    Derive();
    if (fx) {
        // SetMatrixTranspose reads sixteen floats and m_view has twelve, so the constant row is
        // added in a temporary. Transposing a stored transpose gives the effect the plain matrix.
        const D3DXMATRIX viewT = [this] {
            D3DXMATRIX m;
            std::memcpy(&m.m[0][0], m_view, sizeof m_view);
            m.m[3][0] = m.m[3][1] = m.m[3][2] = 0.0f;
            m.m[3][3] = 1.0f;
            return m;
        }();
        fx->SetMatrixTranspose(m_handles[ViewMatrix], &viewT);
        fx->SetMatrixTranspose(m_handles[ProjectionMatrix], reinterpret_cast<const D3DXMATRIX*>(m_projection));
        fx->SetMatrixTranspose(m_handles[ViewProjectionMatrix], reinterpret_cast<const D3DXMATRIX*>(m_viewProjection));
        fx->SetMatrixTranspose(m_handles[InvViewProjectionMatrix],
                               reinterpret_cast<const D3DXMATRIX*>(m_invViewProjection));
    }
    SetFixedFunction(view, projection);
}

// Input is already in the stored, transposed form: it is copied unchanged and handed to the effect
// as raw bytes, 48 for the view and 64 for each of the others.
void effGlobalEffect::SetViewProjectionPacked(const float view[12], const D3DXVECTOR3& eye, const float projection[16])
{
    ID3DXEffect* fx = m_device ? m_device->GetEffect() : nullptr;
    if (fx)
        fx->SetValue(m_handles[WorldEyePos], &eye, sizeof eye);
    std::memcpy(m_view, view, sizeof m_view);
    std::memcpy(m_projection, projection, sizeof m_projection);
    Derive();
    if (fx) {
        fx->SetRawValue(m_handles[ViewMatrix], m_view, 0, sizeof m_view);
        fx->SetRawValue(m_handles[ProjectionMatrix], m_projection, 0, sizeof m_projection);
        fx->SetRawValue(m_handles[ViewProjectionMatrix], m_viewProjection, 0, sizeof m_viewProjection);
        fx->SetRawValue(m_handles[InvViewProjectionMatrix], m_invViewProjection, 0, sizeof m_invViewProjection);
    }
    D3DXMATRIX p, t;
    std::memcpy(&t, m_projection, sizeof t);
    D3DXMatrixTranspose(&p, &t);
    SetFixedFunction(UnpackView(m_view), p);
}

// Colours are scaled in a copy, alpha excepted: at scale 2, (0.5, 0.25, 1, 1) is stored as (1,
// 0.5, 2, 1). With no effect loaded it returns 0 and stores nothing.
int effGlobalEffect::SetVector(const float value[4], D3DXHANDLE parameter)
{
    ID3DXEffect* fx = m_device ? m_device->GetEffect() : nullptr;
    if (!fx)
        return 0;
    float v[4] = {value[0], value[1], value[2], value[3]};
    D3DXPARAMETER_DESC desc = {};
    if (parameter && SUCCEEDED(fx->GetParameterDesc(parameter, &desc)) && effIsColorParameter(desc))
        for (int i = 0; i < 3; ++i)
            v[i] *= effGetColorScale();
    return SUCCEEDED(fx->SetValue(parameter, v, D3DX_DEFAULT)) ? 0 : -1;
}

int effGlobalEffect::GetVector(D3DXHANDLE parameter, float out[4]) const
{
    ID3DXEffect* fx = m_device ? m_device->GetEffect() : nullptr;
    D3DXPARAMETER_DESC desc = {};
    // Only a four-float (or narrower) value fits the caller's vector.
    if (!fx || !parameter || FAILED(fx->GetParameterDesc(parameter, &desc)) || desc.Bytes > 4 * sizeof(float) ||
        FAILED(fx->GetValue(parameter, out, D3DX_DEFAULT))) {
        // The caller gets opaque black along with the -1, so out is filled even on failure.
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
        COR_REPORT(kSource, corLevelError, "Invalid Param Handle");
        return -1;
    }
    // Undoes the scaling of SetVector, turning (1, 0.5, 2, 1) back into (0.5, 0.25, 1, 1) at scale
    // 2. A zero scale cannot be divided out, so the stored value is returned as it is.
    if (effIsColorParameter(desc) && effGetColorScale() != 0.0f)
        for (int i = 0; i < 3; ++i)
            out[i] /= effGetColorScale();
    return 0;
}

int effGlobalEffect::SetFloat(D3DXHANDLE parameter, float value)
{
    ID3DXEffect* fx = m_device ? m_device->GetEffect() : nullptr;
    // A missing effect or parameter counts as success, so optional parameters need no test by the
    // caller.
    if (!fx || !parameter)
        return 0;
    return SUCCEEDED(fx->SetValue(parameter, &value, sizeof value)) ? 0 : -1;
}

D3DXHANDLE effGlobalEffect::GetParameterHandle(const char* name) const
{
    ID3DXEffect* fx = m_device ? m_device->GetEffect() : nullptr;
    return fx ? fx->GetParameterByName(nullptr, name) : nullptr;
}

void effGlobalEffect::SetGlobalEnvTexture(const effTexture& texture)
{
    ID3DXEffect* fx = m_device ? m_device->GetEffect() : nullptr;
    // Returning here also leaves g_envTexture alone, so a texture given before Load is not
    // remembered for later.
    if (!fx || !m_handles[GlobalEnvTexture])
        return;
    g_envTexture = texture;
    fx->SetTexture(m_handles[GlobalEnvTexture], texture.IsValid() ? texture->GetDeviceTexture() : nullptr);
}

// Rows are the view's right axis, its negated depth axis and their cross product; the translation
// in v[3], v[7] and v[11] is ignored. An identity view gives (1, 0, 0), (0, 0, -1), (0, 1, 0).
void effBuildSphericalBillboard(const float v[12], float out[9])
{
    const D3DXVECTOR3 r0(v[0], v[1], v[2]);
    const D3DXVECTOR3 r1(-v[8], -v[9], -v[10]);
    D3DXVECTOR3 r2;
    D3DXVec3Cross(&r2, &r0, &r1);
    const float m[9] = {r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z};
    std::memcpy(out, m, sizeof m);
}

// Turns about the world's y axis only, using the horizontal part of the look direction. Both early
// returns leave out untouched, so it must already hold a usable rotation.
void effBuildCylindricalBillboard(const float v[12], float out[9])
{
    const D3DXVECTOR3 look(-v[8], -v[9], -v[10]);
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXVECTOR3 right, forward, axis;
    D3DXVec3Cross(&right, &look, &up);
    // Looking straight up or down: no right vector, the rotation is undefined.
    if (!(D3DXVec3Length(&right) > kEpsilon))
        return;
    D3DXVec3Normalize(&right, &right);
    D3DXVec3Cross(&forward, &up, &right);
    // The rotation that turns (1, 0, 0) into forward, about their common normal.
    const D3DXVECTOR3 a(1, 0, 0);
    D3DXVec3Cross(&axis, &a, &forward);
    const float c = D3DXVec3Dot(&a, &forward);
    const float vv = D3DXVec3Dot(&axis, &axis);
    if (!(vv > kEpsilon))
        return;
    // Both vectors have unit length, so vv is 1 - c * c and h equals 1 / (1 + c); the test above
    // keeps the division away from zero.
    const float h = (1 - c) / vv;
    const float x = axis.x, y = axis.y, z = axis.z;
    const float m[3][3] = {{c + h * x * x, h * x * y + z, h * x * z - y},
                           {h * x * y - z, c + h * y * y, h * y * z + x},
                           {h * x * z + y, h * y * z - x, c + h * z * z}};
    // Reorders the rows to third, negated first, second. For an identity view forward is (0, 0,
    // -1), c is 0 and h is 1, which gives (1, 0, 0), (0, 0, 1), (0, 1, 0).
    const float result[9] = {m[2][0], m[2][1], m[2][2], -m[0][0], -m[0][1], -m[0][2], m[1][0], m[1][1], m[1][2]};
    std::memcpy(out, result, sizeof result);
}

// The pointer refers to the member array, so its contents change at the first call after a new
// camera is set. The counter counts real rebuilds, not requests.
const float* effGlobalEffect::GetSphericalBillboard()
{
    if (m_sphDirty) {
        effBuildSphericalBillboard(m_view, m_sph);
        m_sphDirty = false;
        ++m_sphBuilds;
    }
    return m_sph;
}

const float* effGlobalEffect::GetCylindricalBillboard()
{
    if (m_cylDirty) {
        effBuildCylindricalBillboard(m_view, m_cyl);
        m_cylDirty = false;
        ++m_cylBuilds;
    }
    return m_cyl;
}

void effGlobalEffect::BeginFrame()
{
    if (!m_device)
        return;
    // The flags tell D3DX not to save device state, so End restores nothing and what the pass set
    // stays on the device.
    m_device->Begin(D3DXFX_DONOTSAVESTATE | D3DXFX_DONOTSAVESHADERSTATE);
    // BeginPass ends a pass still running in the slot first.
    m_device->BeginPass(0);
}

void effGlobalEffect::EndFrame()
{
    if (!m_device)
        return;
    m_device->End();
    // Makes the first shader bindings after the frame reach the device even if they equal the last
    // ones remembered.
    if (m_stateManager)
        m_stateManager->InvalidateCache();
}
