// The reference device against Mesa's llvmpipe (through OSMesa) on the same
// 1024x768 scenes, in one run: lit textured triangles with depth, blended UI
// quads, full-screen textured layers with depth rejection, a z-pass stencil
// shadow volume, and an empty frame. Each benchmark times the device's frames
// and reports llvmpipe's median frame for the same scene and thread count, the
// ratio (device / llvmpipe, below 1 when the device is faster; at one thread
// also of processor time) and the share of pixels that agree within one unit
// per channel.
//
// llvmpipe reads its thread count once per process, so its frames are drawn
// in a child process per thread count (LP_NUM_THREADS=0 draws on the calling
// thread alone, as the device does with one thread). One-thread runs keep both
// on one processor.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "bench/compat/scene_support.h"

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kW = 1024, kH = 768;

enum SceneKind { kLit, kUI, kFill, kStencil, kEmpty, kSceneCount };
const char* const kSceneNames[kSceneCount] = {"lit", "ui", "fill", "stencil", "empty"};

// ---- scene data, shared by both renderers -------------------------------------------
struct LitV {
    float x, y, z, nx, ny, nz, u, v;
};
struct TLV {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
struct PosV {
    float x, y, z;
};

struct Matrix {
    float m[4][4];
};
Matrix Identity() {
    Matrix r = {};
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
    return r;
}
Matrix Mul(const Matrix& a, const Matrix& b) {
    Matrix r = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}
// Left-handed perspective, depth 0..1 in clip space.
Matrix Perspective(float fovY, float aspect, float zn, float zf) {
    Matrix r = {};
    float ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
    r.m[0][0] = xs;
    r.m[1][1] = ys;
    r.m[2][2] = zf / (zf - zn);
    r.m[2][3] = 1;
    r.m[3][2] = -zn * zf / (zf - zn);
    return r;
}

struct Scenes {
    std::vector<uint32_t> wallTex, uiTex; // 256x256 and 32x32 A8R8G8B8
    std::vector<LitV> lit;                // 20,000 triangles
    std::vector<TLV> ui;                  // 2,000 quads of 6 vertices
    std::vector<TLV> layers;              // 16 full-screen quads of 6 vertices
    std::vector<LitV> wall;               // stencil scene: textured wall
    std::vector<PosV> volume;             // stencil scene: closed prisms
    TLV shade[6];                         // stencil scene: darkening quad
    Matrix stencilProj;
    float lightDir[3] = {0.3f, -0.3f, 1.0f};

    Scenes() {
        wallTex.resize(256 * 256);
        for (unsigned y = 0; y < 256; ++y)
            for (unsigned x = 0; x < 256; ++x) {
                uint32_t r = (x * 255) / 255, g = (y * 3) & 255, b = ((x / 16 + y / 16) & 1) ? 220 : 40;
                wallTex[y * 256 + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        uiTex.resize(32 * 32);
        for (unsigned y = 0; y < 32; ++y)
            for (unsigned x = 0; x < 32; ++x) {
                unsigned edge = std::min(std::min(x, y), std::min(31 - x, 31 - y));
                uint32_t a = std::min(255u, 48 + edge * 24);
                uiTex[y * 32 + x] = a << 24 | (200 + x) << 16 | (120 + y * 3) << 8 | 90;
            }
        // 2,000 quads of five strips, each 1/1,333 of the screen: 1.5 times overdraw.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(-1.0f, 1.0f), depth(0.1f, 0.9f);
        const float w = 2.0f * std::sqrt(1.5f / 2000.0f);
        for (int q = 0; q < 2000; ++q) {
            float cx = pos(rng), cy = pos(rng), z = depth(rng);
            for (int s = 0; s < 5; ++s) {
                float x0 = cx + w * s / 5, x1 = cx + w * (s + 1) / 5;
                float nx = 0.2f * std::sin(float(q)), ny = 0.2f * std::cos(float(q * 3));
                float nz = -std::sqrt(1 - nx * nx - ny * ny);
                LitV a = {x0, cy, z, nx, ny, nz, float(s) / 5, 0}, b = {x1, cy, z, nx, ny, nz, float(s + 1) / 5, 0};
                LitV c = {x0, cy - w, z, nx, ny, nz, float(s) / 5, 1},
                     d = {x1, cy - w, z, nx, ny, nz, float(s + 1) / 5, 1};
                LitV tri[6] = {a, b, c, c, b, d};
                lit.insert(lit.end(), tri, tri + 6);
            }
        }
        std::uniform_real_distribution<float> ux(0, kW - 32), uy(0, kH - 32);
        for (int i = 0; i < 2000; ++i) {
            float x = std::floor(ux(rng)) - 0.5f, y = std::floor(uy(rng)) - 0.5f;
            uint32_t c = 0xC0FFFFFFu - uint32_t(i % 64) * 0x010203u;
            TLV q[6] = {{x, y, 0, 1, c, 0, 0},      {x + 32, y, 0, 1, c, 1, 0}, {x, y + 32, 0, 1, c, 0, 1},
                        {x, y + 32, 0, 1, c, 0, 1}, {x + 32, y, 0, 1, c, 1, 0}, {x + 32, y + 32, 0, 1, c, 1, 1}};
            ui.insert(ui.end(), q, q + 6);
        }
        // Layers far to near and back: eight of the sixteen pass the depth test.
        const int order[16] = {15, 13, 14, 10, 12, 11, 7, 9, 8, 4, 6, 5, 2, 3, 1, 0};
        for (int i = 0; i < 16; ++i) {
            float z = (float(order[i]) + 0.5f) / 16.0f;
            uint32_t c = 0xFF000000u | uint32_t(255 - i * 8) << 16 | uint32_t(128 + i * 8) << 8 | uint32_t(64 + i * 10);
            float x0 = -0.5f, y0 = -0.5f, x1 = kW - 0.5f, y1 = kH - 0.5f, du = float(i) / 16;
            TLV q[6] = {{x0, y0, z, 1, c, du, 0},     {x1, y0, z, 1, c, du + 4, 0}, {x0, y1, z, 1, c, du, 3},
                        {x0, y1, z, 1, c, du, 3},     {x1, y0, z, 1, c, du + 4, 0}, {x1, y1, z, 1, c, du + 4, 3}};
            layers.insert(layers.end(), q, q + 6);
        }
        // Stencil scene: a wall at z = 20 and eight prisms from z = 5 to z = 40 through it.
        stencilProj = Perspective(1.0471976f, float(kW) / float(kH), 1.0f, 100.0f);
        {
            float s = 20, z = 20;
            LitV a = {-s, s, z, 0, 0, -1, 0, 0}, b = {s, s, z, 0, 0, -1, 4, 0}, c = {-s, -s, z, 0, 0, -1, 0, 4},
                 d = {s, -s, z, 0, 0, -1, 4, 4};
            LitV tri[6] = {a, b, c, c, b, d};
            wall.assign(tri, tri + 6);
        }
        const int sides = 32;
        for (int p = 0; p < 8; ++p) {
            float cx = -9.0f + float(p % 4) * 6.0f, cy = p < 4 ? 4.0f : -4.0f, r = 1.6f, zn = 5, zf = 40;
            auto at = [&](int i, float z) {
                float a = 6.2831853f * float(i % sides) / sides;
                return PosV{cx + r * std::cos(a), cy + r * std::sin(a), z};
            };
            PosV nc = {cx, cy, zn}, fc = {cx, cy, zf};
            for (int i = 0; i < sides; ++i) {
                PosV n0 = at(i, zn), n1 = at(i + 1, zn), f0 = at(i, zf), f1 = at(i + 1, zf);
                // Outward faces wound clockwise as seen from outside.
                PosV t[12] = {n0, f0, n1, n1, f0, f1, nc, n0, n1, fc, f1, f0};
                volume.insert(volume.end(), t, t + 12);
            }
        }
        float x0 = -0.5f, y0 = -0.5f, x1 = kW - 0.5f, y1 = kH - 0.5f;
        TLV q[6] = {{x0, y0, 0, 1, 0x80000000u, 0, 0}, {x1, y0, 0, 1, 0x80000000u, 0, 0},
                    {x0, y1, 0, 1, 0x80000000u, 0, 0}, {x0, y1, 0, 1, 0x80000000u, 0, 0},
                    {x1, y0, 0, 1, 0x80000000u, 0, 0}, {x1, y1, 0, 1, 0x80000000u, 0, 0}};
        std::memcpy(shade, q, sizeof q);
    }
};

const Scenes& Data() {
    static const Scenes s;
    return s;
}

// Frame times: wall clock, and the calling thread's processor time, which a
// loaded machine disturbs less (with one thread all the work is on it).
double ThreadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
struct FrameTimes {
    std::vector<double> wall, cpu;
    template <class F>
    void Time(F frame) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = ThreadCpuMs();
        frame();
        cpu.push_back(ThreadCpuMs() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    static double Median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

// Median frame times over at least `minFrames` and 0.3 s.
template <class F>
void MedianFrameMs(F frame, double& wall, double& cpu, int minFrames = 8) {
    FrameTimes t;
    auto start = std::chrono::steady_clock::now();
    while (int(t.wall.size()) < minFrames || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        t.Time(frame);
        if (t.wall.size() > 2000) break;
    }
    wall = FrameTimes::Median(t.wall);
    cpu = FrameTimes::Median(t.cpu);
}

// ---- the reference device ------------------------------------------------------------
class DeviceRenderer {
public:
    explicit DeviceRenderer(unsigned threads) {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        dev = mvbench::CreateSceneDevice(d3d, kW, kH, threads);
        const Scenes& s = Data();
        wallTex = MakeTexture(256, s.wallTex);
        uiTex = MakeTexture(32, s.uiTex);
        litVB = MakeBuffer(s.lit.data(), s.lit.size() * sizeof(LitV), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        volVB = MakeBuffer(s.volume.data(), s.volume.size() * sizeof(PosV), D3DFVF_XYZ);
        D3DLIGHT9 l = {};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1, 1, 1, 1};
        l.Direction = {s.lightDir[0], s.lightDir[1], s.lightDir[2]};
        dev->SetLight(0, &l);
        dev->LightEnable(0, TRUE);
        D3DMATERIAL9 m = {};
        m.Diffuse = m.Ambient = {1, 1, 1, 1};
        dev->SetMaterial(&m);
        for (DWORD st = 0; st < 1; ++st) {
            dev->SetSamplerState(st, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            dev->SetSamplerState(st, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            dev->SetSamplerState(st, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        }
        // Colour and alpha both modulate texture by diffuse, as the fixed GL pipeline does.
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    }
    ~DeviceRenderer() {
        volVB->Release();
        litVB->Release();
        uiTex->Release();
        wallTex->Release();
        dev->Release();
        d3d->Release();
    }

    void Frame(SceneKind k) {
        const Scenes& s = Data();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF203040, 1.0f, 0);
        dev->BeginScene();
        D3DMATRIX id = ToD3D(Identity());
        dev->SetTransform(D3DTS_WORLD, &id);
        dev->SetTransform(D3DTS_VIEW, &id);
        dev->SetTransform(D3DTS_PROJECTION, &id);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        TexturedStage();
        switch (k) {
        case kLit:
            dev->SetRenderState(D3DRS_LIGHTING, TRUE);
            dev->SetTexture(0, wallTex);
            dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
            dev->SetStreamSource(0, litVB, 0, sizeof(LitV));
            dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(s.lit.size() / 3));
            break;
        case kUI:
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            dev->SetTexture(0, uiTex);
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        {
            // The calling thread's share of the small draws themselves (set-up
            // waits for the raster threads at the flush).
            const double c0 = ThreadCpuMs();
            for (size_t i = 0; i < s.ui.size(); i += 6)
                dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &s.ui[i], sizeof(TLV));
            drawsCpuMs = ThreadCpuMs() - c0;
            break;
        }
        case kFill:
            dev->SetTexture(0, wallTex);
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            for (size_t i = 0; i < s.layers.size(); i += 6)
                dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &s.layers[i], sizeof(TLV));
            break;
        case kStencil: {
            D3DMATRIX proj = ToD3D(s.stencilProj);
            dev->SetTransform(D3DTS_PROJECTION, &proj);
            dev->SetTexture(0, wallTex);
            dev->SetRenderState(D3DRS_LIGHTING, TRUE);
            dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
            dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, s.wall.data(), sizeof(LitV));
            // Volume: front faces count up, back faces down where they pass the depth test.
            dev->SetRenderState(D3DRS_LIGHTING, FALSE);
            dev->SetTexture(0, nullptr);
            dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
            dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
            dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
            dev->SetFVF(D3DFVF_XYZ);
            dev->SetStreamSource(0, volVB, 0, sizeof(PosV));
            UINT tris = UINT(s.volume.size() / 3);
            dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
            dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, tris);
            dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
            dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
            dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, tris);
            // Darken what the volumes enclose.
            dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
            dev->SetRenderState(D3DRS_STENCILREF, 0);
            dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
            dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, s.shade, sizeof(TLV));
            break;
        }
        default:
            break;
        }
        dev->SetTexture(0, nullptr);
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }

    double drawsCpuMs = 0; // the UI frame's draw calls on the calling thread

    std::vector<uint32_t> Pixels() {
        IDirect3DSurface9 *bb = nullptr, *sys = nullptr;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        dev->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr);
        dev->GetRenderTargetData(bb, sys);
        D3DLOCKED_RECT lr;
        sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        std::vector<uint32_t> out(size_t(kW) * kH);
        for (unsigned y = 0; y < kH; ++y)
            std::memcpy(&out[size_t(y) * kW], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, kW * 4);
        sys->UnlockRect();
        sys->Release();
        bb->Release();
        return out;
    }

private:
    static D3DMATRIX ToD3D(const Matrix& m) {
        D3DMATRIX r;
        std::memcpy(&r, &m, sizeof r);
        return r;
    }
    void TexturedStage() {
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    }
    IDirect3DTexture9* MakeTexture(UINT size, const std::vector<uint32_t>& texels) {
        IDirect3DTexture9* t = nullptr;
        dev->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
        D3DLOCKED_RECT lr;
        t->LockRect(0, &lr, nullptr, 0);
        for (UINT y = 0; y < size; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[y * size], size * 4);
        t->UnlockRect(0);
        return t;
    }
    IDirect3DVertexBuffer9* MakeBuffer(const void* data, size_t bytes, DWORD fvf) {
        IDirect3DVertexBuffer9* vb = nullptr;
        dev->CreateVertexBuffer(UINT(bytes), D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb, nullptr);
        void* p;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, data, bytes);
        vb->Unlock();
        return vb;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    IDirect3DTexture9 *wallTex = nullptr, *uiTex = nullptr;
    IDirect3DVertexBuffer9 *litVB = nullptr, *volVB = nullptr;
};

// ---- llvmpipe through OSMesa -------------------------------------------------------------
class GLRenderer {
public:
    GLRenderer() : pixels_(size_t(kW) * kH) {
        ctx_ = OSMesaCreateContextExt(OSMESA_BGRA, 24, 8, 0, nullptr);
        if (!ctx_ || !OSMesaMakeCurrent(ctx_, pixels_.data(), GL_UNSIGNED_BYTE, kW, kH)) {
            ctx_ = nullptr;
            return;
        }
        OSMesaPixelStore(OSMESA_Y_UP, 0);
        const Scenes& s = Data();
        glGenTextures(1, &wallTex_);
        Upload(wallTex_, 256, s.wallTex);
        glGenTextures(1, &uiTex_);
        Upload(uiTex_, 32, s.uiTex);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        const float zero[4] = {0, 0, 0, 1}, one[4] = {1, 1, 1, 1};
        float toLight[4] = {-s.lightDir[0], -s.lightDir[1], -s.lightDir[2], 0};
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glLightfv(GL_LIGHT0, GL_POSITION, toLight);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, one);
        glLightfv(GL_LIGHT0, GL_SPECULAR, zero);
        glLightfv(GL_LIGHT0, GL_AMBIENT, zero);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, one);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, one);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
        glEnable(GL_LIGHT0);
        glViewport(0, 0, kW, kH);
    }
    ~GLRenderer() {
        if (ctx_) OSMesaDestroyContext(ctx_);
    }
    bool Ok() const { return ctx_ != nullptr; }
    const std::vector<uint32_t>& Pixels() const { return pixels_; }

    void Frame(SceneKind k) {
        const Scenes& s = Data();
        glClearColor(0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f, 1);
        glClearDepth(1);
        glClearStencil(0);
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilMask(0xFF);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);
        glEnable(GL_TEXTURE_2D);
        switch (k) {
        case kLit:
            Projection(Identity());
            glEnable(GL_LIGHTING);
            glBindTexture(GL_TEXTURE_2D, wallTex_);
            DrawLit(s.lit);
            break;
        case kUI:
            Screen();
            glDisable(GL_DEPTH_TEST);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glBindTexture(GL_TEXTURE_2D, uiTex_);
            for (size_t i = 0; i < s.ui.size(); i += 6) DrawTL(&s.ui[i], 6);
            break;
        case kFill:
            Screen();
            glBindTexture(GL_TEXTURE_2D, wallTex_);
            for (size_t i = 0; i < s.layers.size(); i += 6) DrawTL(&s.layers[i], 6);
            break;
        case kStencil: {
            Projection(s.stencilProj);
            glBindTexture(GL_TEXTURE_2D, wallTex_);
            glEnable(GL_LIGHTING);
            DrawLit(s.wall);
            glDisable(GL_LIGHTING);
            glDisable(GL_TEXTURE_2D);
            glDepthMask(GL_FALSE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glEnable(GL_STENCIL_TEST);
            glStencilFunc(GL_ALWAYS, 0, 0xFF);
            glEnable(GL_CULL_FACE);
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(3, GL_FLOAT, sizeof(PosV), s.volume.data());
            glCullFace(GL_BACK);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INCR_WRAP);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(s.volume.size()));
            glCullFace(GL_FRONT);
            glStencilOp(GL_KEEP, GL_KEEP, GL_DECR_WRAP);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(s.volume.size()));
            glDisableClientState(GL_VERTEX_ARRAY);
            glDisable(GL_CULL_FACE);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glDisable(GL_DEPTH_TEST);
            glStencilFunc(GL_NOTEQUAL, 0, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            Screen();
            DrawTL(s.shade, 6);
            break;
        }
        default:
            break;
        }
        glFinish();
    }

private:
    static void Upload(GLuint tex, int size, const std::vector<uint32_t>& texels) {
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    // The device's clip space (depth 0..w, pixel centres on integers) into GL's.
    static void Projection(const Matrix& p) {
        Matrix k = Identity();
        k.m[3][0] = 1.0f / kW;
        k.m[3][1] = -1.0f / kH;
        k.m[2][2] = 2;
        k.m[3][2] = -1;
        Matrix m = Mul(p, k);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(&m.m[0][0]);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // Window coordinates as the device takes pre-transformed vertices.
    static void Screen() {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.5, kW - 0.5, kH - 0.5, -0.5, 0, -1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    static void DrawLit(const std::vector<LitV>& v) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, sizeof(LitV), &v[0].x);
        glNormalPointer(GL_FLOAT, sizeof(LitV), &v[0].nx);
        glTexCoordPointer(2, GL_FLOAT, sizeof(LitV), &v[0].u);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(v.size()));
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    static void DrawTL(const TLV* v, int n) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, sizeof(TLV), &v[0].x);
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(TLV), &v[0].color);
        glTexCoordPointer(2, GL_FLOAT, sizeof(TLV), &v[0].u);
        glDrawArrays(GL_TRIANGLES, 0, n);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }

    OSMesaContext ctx_ = nullptr;
    std::vector<uint32_t> pixels_;
    GLuint wallTex_ = 0, uiTex_ = 0;
};

// llvmpipe's figures for one thread count, from a child process.
struct GLFigures {
    bool ok = false;
    double ms[kSceneCount] = {}, cpuMs[kSceneCount] = {};
    std::vector<uint32_t> image[kSceneCount];
};

bool WriteAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n) {
        ssize_t w = write(fd, c, n);
        if (w <= 0) return false;
        c += w;
        n -= size_t(w);
    }
    return true;
}
bool ReadAll(int fd, void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n) {
        ssize_t r = read(fd, c, n);
        if (r <= 0) return false;
        c += r;
        n -= size_t(r);
    }
    return true;
}

GLFigures RunLlvmpipe(unsigned threads) {
    GLFigures f;
    int fds[2];
    if (pipe(fds) != 0) return f;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        GLRenderer gl;
        uint8_t ok = gl.Ok();
        WriteAll(fds[1], &ok, 1);
        if (ok)
            for (int k = 0; k < kSceneCount; ++k) {
                SceneKind kind = SceneKind(k);
                for (int i = 0; i < 3; ++i) gl.Frame(kind);
                double ms[2];
                MedianFrameMs([&] { gl.Frame(kind); }, ms[0], ms[1]);
                gl.Frame(kind);
                WriteAll(fds[1], ms, sizeof ms);
                WriteAll(fds[1], gl.Pixels().data(), gl.Pixels().size() * 4);
            }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    if (pid > 0) {
        uint8_t ok = 0;
        f.ok = ReadAll(fds[0], &ok, 1) && ok;
        for (int k = 0; f.ok && k < kSceneCount; ++k) {
            f.image[k].resize(size_t(kW) * kH);
            double ms[2];
            f.ok = ReadAll(fds[0], ms, sizeof ms) && ReadAll(fds[0], f.image[k].data(), f.image[k].size() * 4);
            f.ms[k] = ms[0];
            f.cpuMs[k] = ms[1];
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return f;
}

unsigned AllThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

const GLFigures& Llvmpipe(unsigned threads) {
    static std::map<unsigned, GLFigures> cache;
    auto it = cache.find(threads);
    if (it == cache.end()) it = cache.emplace(threads, RunLlvmpipe(threads)).first;
    return it->second;
}

// Share of pixels whose colour channels agree within one unit.
double Agreement(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    size_t same = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool near = true;
        for (int s = 0; s < 24; s += 8) {
            int d = int((a[i] >> s) & 255) - int((b[i] >> s) & 255);
            if (d > 1 || d < -1) near = false;
        }
        same += near;
    }
    return a.empty() ? 0.0 : double(same) / double(a.size());
}

// At one thread both renderers draw on the processor the first one-thread
// run started on (the llvmpipe child inherits it): on a shared machine
// processors differ in speed, and the ratio should not depend on which one
// each renderer happened to get. Runs at more threads get every processor back.
void PinForThreads(unsigned threads) {
    static cpu_set_t all;
    static bool saved = false;
    if (!saved) saved = sched_getaffinity(0, sizeof all, &all) == 0;
    if (threads == 1) {
        const int cpu = sched_getcpu();
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    } else if (saved) {
        sched_setaffinity(0, sizeof all, &all);
    }
}

void BM_Scene(benchmark::State& state) {
    SceneKind kind = SceneKind(state.range(0));
    unsigned threads = state.range(1) ? unsigned(state.range(1)) : AllThreads();
    PinForThreads(threads);
    // llvmpipe on one thread draws on the calling thread alone.
    const GLFigures& gl = Llvmpipe(threads == 1 ? 0 : threads);
    DeviceRenderer dev(threads);
    for (int i = 0; i < 3; ++i) dev.Frame(kind);
    FrameTimes times;
    std::vector<double> draws;
    for (auto _ : state) {
        times.Time([&] { dev.Frame(kind); });
        draws.push_back(dev.drawsCpuMs);
    }
    double wall = FrameTimes::Median(times.wall), cpu = FrameTimes::Median(times.cpu);
    state.counters["threads"] = double(threads);
    state.counters["device_ms"] = wall;
    if (kind == kUI) state.counters["draws_cpu_ms"] = FrameTimes::Median(draws);
    if (!gl.ok) {
        state.SetLabel(std::string(kSceneNames[kind]) + ": llvmpipe unavailable");
        return;
    }
    dev.Frame(kind);
    state.counters["llvmpipe_ms"] = gl.ms[kind];
    state.counters["ratio"] = gl.ms[kind] > 0 ? wall / gl.ms[kind] : 0;
    if (threads == 1) {
        // Both draw on the calling thread alone: its processor time is the steadier measure.
        state.counters["device_cpu_ms"] = cpu;
        state.counters["llvmpipe_cpu_ms"] = gl.cpuMs[kind];
        state.counters["cpu_ratio"] = gl.cpuMs[kind] > 0 ? cpu / gl.cpuMs[kind] : 0;
    }
    state.counters["within1"] = Agreement(dev.Pixels(), gl.image[kind]);
    state.SetLabel(kSceneNames[kind]);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int t : {1, 0})
        for (int k = 0; k < kSceneCount; ++k) b->Args({k, t});
}
BENCHMARK(BM_Scene)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

} // namespace
