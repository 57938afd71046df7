/*
 * Answers each Direct3D state call with success and drops it. An effect given a state manager
 * sends its state changes there instead of to the device, so applying one through this class
 * leaves device state alone. A derived class replaces just the setters it wants to observe.
 */
#pragma once
// An effect state manager that takes every call and forwards nothing; tests
// and benchmarks override the calls they watch.
#include "compat/d3dx9/d3dx9effect.h"

namespace mvtest {

class QuietStateManager : public ID3DXEffectStateManager {
public:
    // The out pointer is left unwritten, so a caller must go by the result code.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constants and Release deletes nothing. Whoever creates the object owns it,
    // and must keep it alive for as long as an effect holds it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3D_OK; }
    HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3D_OK; }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetNPatchMode(float) override { return D3D_OK; }
    HRESULT SetFVF(DWORD) override { return D3D_OK; }
    HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return D3D_OK; }
    HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return D3D_OK; }
    HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return D3D_OK; }
    HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return D3D_OK; }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return D3D_OK; }
    HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return D3D_OK; }
    HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return D3D_OK; }
    HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return D3D_OK; }
};

} // namespace mvtest
