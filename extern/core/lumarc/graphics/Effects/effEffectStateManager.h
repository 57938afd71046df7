#pragma once
// The engine's effect state manager: every effect pass and the engine's own
// state changes go through it. Repeated settings of the current vertex
// shader, pixel shader and vertex declaration stay off the device, the
// fixed-function vertex format that passes set is swallowed, everything else
// is forwarded. Main thread only.
#include "compat/d3dx9/d3dx9effect.h"
#include "ostrel2/util/utlSingleton.h"

class effEffectStateManager : public ID3DXEffectStateManager, public corSingleton<effEffectStateManager> {
public:
    explicit effEffectStateManager(IDirect3DDevice9* device);
    virtual ~effEffectStateManager();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT SetNPatchMode(float segments) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT SetVertexShaderConstantF(UINT reg, const float* data, UINT count) override;
    HRESULT SetVertexShaderConstantI(UINT reg, const int* data, UINT count) override;
    HRESULT SetVertexShaderConstantB(UINT reg, const BOOL* data, UINT count) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT SetPixelShaderConstantF(UINT reg, const float* data, UINT count) override;
    HRESULT SetPixelShaderConstantI(UINT reg, const int* data, UINT count) override;
    HRESULT SetPixelShaderConstantB(UINT reg, const BOOL* data, UINT count) override;

    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
    IDirect3DVertexDeclaration9* GetCurrentVertexDeclaration() const { return m_declaration; }
    // The device's real state is no longer known: every binding goes again.
    void InvalidateCache();
    // One line, indented by the nesting depth, when the device's debug-output
    // level is at least `level`.
    void DebugPrint(int level, const char* text) const;

    effEffectStateManager(const effEffectStateManager&) = delete;
    effEffectStateManager& operator=(const effEffectStateManager&) = delete;

private:
    int m_refCount;
    IDirect3DDevice9* m_device;
    IDirect3DVertexDeclaration9* m_declaration;
    IDirect3DVertexShader9* m_vertexShader;
    IDirect3DPixelShader9* m_pixelShader;
    int m_depth;
};
