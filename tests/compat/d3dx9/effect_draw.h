#pragma once
// What the effect tests share: colours, the compiler's error text, effects
// from source, and a quad over the whole target drawn through an effect.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3dx9/d3dx9effect.h"

#include <functional>
#include <string>

namespace fxtest {

constexpr uint32_t Argb(int a, int r, int g, int b) {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// The text of a buffer (empty for none); the buffer is released.
inline std::string TakeText(ID3DXBuffer* b) {
    if (!b) return {};
    std::string s(static_cast<const char*>(b->GetBufferPointer()));
    b->Release();
    return s;
}

// An effect from source text in `pool` (or none); `errors` receives the compiler's messages.
inline ID3DXEffect* CreateFromSource(IDirect3DDevice9* dev, const std::string& src, ID3DXEffectPool* pool,
                                     std::string* errors, DWORD flags = 0) {
    ID3DXEffect* fx = nullptr;
    ID3DXBuffer* err = nullptr;
    D3DXCreateEffect(dev, src.data(), UINT(src.size()), nullptr, nullptr, flags, pool, &fx, &err);
    *errors = TakeText(err);
    return fx;
}

// Draws every pass of the current technique over the whole target from
// positions alone (depth test off); `inPass` runs after each pass's draw.
// The shaders are unset afterwards.
inline void DrawFullTarget(IDirect3DDevice9* dev, ID3DXEffect* fx, DWORD beginFlags = 0,
                           const std::function<void()>& inPass = {}) {
    struct Vertex {
        float x, y, z;
    };
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    const Vertex v[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    dev->SetFVF(D3DFVF_XYZ);
    UINT passes = 0;
    EXPECT_EQ(fx->Begin(&passes, beginFlags), D3D_OK);
    for (UINT p = 0; p < passes; ++p) {
        EXPECT_EQ(fx->BeginPass(p), D3D_OK);
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
        if (inPass) inPass();
        fx->EndPass();
    }
    fx->End();
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
}

} // namespace fxtest
