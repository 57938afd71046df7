/*
 * Sits between D3DX effects and the Direct3D 9 device, turning each state callback into a device
 * call or dropping it. Three remembered pointers decide whether a binding is redundant; they are
 * compared by address and never dereferenced. That memory holds true only while those bindings
 * change through this object, so after they change by another route InvalidateCache has to run.
 * Lifetime goes by a reference count.
 */
#include "lumarc/graphics/Effects/effEffectStateManager.h"

#include "compat/win32/debugoutput.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"

#include <cstdint>
#include <string>

namespace {
// Never a real shader, nor none: the first setting after an invalidation always goes.
template <class T>
T* Unknown()
{
    return reinterpret_cast<T*>(~uintptr_t(0));
}
} // namespace

// The device is borrowed: no reference is taken here and none is given back in the destructor, so
// it must outlive the manager.
effEffectStateManager::effEffectStateManager(IDirect3DDevice9* device)
    : m_refCount(1), m_device(device), m_declaration(nullptr), m_vertexShader(nullptr), m_pixelShader(nullptr),
      m_depth(0)
{
    // Replaces the null shader pointers of the initialiser list; left null, a first
    // SetVertexShader(nullptr) would match the cache and never reach the device.
    InvalidateCache();
}

effEffectStateManager::~effEffectStateManager() = default;

HRESULT effEffectStateManager::QueryInterface(REFIID, void**) { return HRESULT(-1); }

ULONG effEffectStateManager::AddRef() { return ULONG(++m_refCount); }

// The count begins at 1, so a creator who never shared the object destroys it with a single call.
// No member may be read after the delete, hence the literal 0.
ULONG effEffectStateManager::Release()
{
    if (--m_refCount == 0) {
        delete this;
        return 0;
    }
    return ULONG(m_refCount);
}

HRESULT effEffectStateManager::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    return m_device->SetTransform(state, matrix);
}
HRESULT effEffectStateManager::SetMaterial(const D3DMATERIAL9* material) { return m_device->SetMaterial(material); }
HRESULT effEffectStateManager::SetLight(DWORD index, const D3DLIGHT9* light) { return m_device->SetLight(index, light); }
HRESULT effEffectStateManager::LightEnable(DWORD index, BOOL enable) { return m_device->LightEnable(index, enable); }
// Render states and textures are forwarded every time: engine code outside
// effects also sets them on the device directly, so a cache could go stale.
HRESULT effEffectStateManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    return m_device->SetRenderState(state, value);
}
HRESULT effEffectStateManager::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture)
{
    return m_device->SetTexture(stage, texture);
}
HRESULT effEffectStateManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    return m_device->SetTextureStageState(stage, type, value);
}
HRESULT effEffectStateManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    return m_device->SetSamplerState(sampler, type, value);
}
HRESULT effEffectStateManager::SetNPatchMode(float segments) { return m_device->SetNPatchMode(segments); }

HRESULT effEffectStateManager::SetFVF(DWORD)
{
    // Passes name a format the engine's declarations replace; only the next
    // declaration must reach the device whatever was current.
    m_declaration = nullptr;
    // Zero is S_OK: the effect sees success although no device call was made.
    return 0;
}

HRESULT effEffectStateManager::SetVertexShader(IDirect3DVertexShader9* shader)
{
    // Null is compared like any other value, so unbinding twice in a row reaches the device once.
    if (shader == m_vertexShader)
        return 0;
    m_vertexShader = shader;
    return m_device->SetVertexShader(shader);
}
HRESULT effEffectStateManager::SetVertexShaderConstantF(UINT reg, const float* data, UINT count)
{
    return m_device->SetVertexShaderConstantF(reg, data, count);
}
HRESULT effEffectStateManager::SetVertexShaderConstantI(UINT reg, const int* data, UINT count)
{
    return m_device->SetVertexShaderConstantI(reg, data, count);
}
HRESULT effEffectStateManager::SetVertexShaderConstantB(UINT reg, const BOOL* data, UINT count)
{
    return m_device->SetVertexShaderConstantB(reg, data, count);
}

HRESULT effEffectStateManager::SetPixelShader(IDirect3DPixelShader9* shader)
{
    if (shader == m_pixelShader)
        return 0;
    m_pixelShader = shader;
    return m_device->SetPixelShader(shader);
}
HRESULT effEffectStateManager::SetPixelShaderConstantF(UINT reg, const float* data, UINT count)
{
    return m_device->SetPixelShaderConstantF(reg, data, count);
}
HRESULT effEffectStateManager::SetPixelShaderConstantI(UINT reg, const int* data, UINT count)
{
    return m_device->SetPixelShaderConstantI(reg, data, count);
}
HRESULT effEffectStateManager::SetPixelShaderConstantB(UINT reg, const BOOL* data, UINT count)
{
    return m_device->SetPixelShaderConstantB(reg, data, count);
}

HRESULT effEffectStateManager::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration)
{
    // After SetFVF or InvalidateCache the remembered pointer is null, so a non-null declaration
    // that comes next goes to the device, even the one used last.
    if (declaration == m_declaration)
        return 0;
    m_declaration = declaration;
    return m_device->SetVertexDeclaration(declaration);
}

void effEffectStateManager::InvalidateCache()
{
    m_declaration = nullptr;
    m_vertexShader = Unknown<IDirect3DVertexShader9>();
    m_pixelShader = Unknown<IDirect3DPixelShader9>();
}

void effEffectStateManager::DebugPrint(int level, const char* text) const
{
    // With debugOutputLevel at 2, levels up to 2 print and level 3 is dropped before any string is
    // built.
    if (effDeviceServices::Get().debugOutputLevel < level)
        return;
    std::string line;
    for (int i = 0; i < m_depth; ++i)
        line += "|---";
    // Null text prints as an empty line, since appending a null char pointer to a std::string is
    // undefined.
    line += text ? text : "";
    line += '\n';
    OutputDebugStringA(line.c_str());
}
