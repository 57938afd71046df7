// Draws of thousands of triangles in one call, set up in pieces on several
// raster threads: every form of draw keeps the order of its triangles.
#include "d3d9_fixture.h"

#include <cmath>

using namespace d3d9test;

namespace {

struct TLC {
    float x, y, z, rhw;
    DWORD c;
};
struct XYZC {
    float x, y, z;
    DWORD c;
};
struct XYZNT {
    float x, y, z, nx, ny, nz, u, v;
};

// Rectangles of pixels [x0,x1) x [y0,y1), many overlapping; some reach far
// past the right edge, where untransformed ones are clipped.
struct Rect {
    int x0, y0, x1, y1;
    DWORD color, other;
};
std::vector<Rect> Rects(int n) {
    std::vector<Rect> r;
    for (int i = 0; i < n; ++i) {
        int x0 = (i * 37) % 60, y0 = (i * 23 + i / 7) % 60;
        int x1 = i % 50 == 0 ? 664 : std::min(64, x0 + 1 + (i * 13) % 12);
        int y1 = std::min(64, y0 + 1 + (i * 7) % 10);
        DWORD c = 0xFF000000u | ((uint32_t(i) * 2654435761u) >> 8 & 0xFFFFFFu);
        r.push_back({x0, y0, x1, y1, c, c ^ 0x00FFFFFFu});
    }
    return r;
}

D3DMATRIX Identity() {
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

class LargeDrawTest : public DeviceTest {
protected:
    IDirect3DVertexBuffer9* Buffer(const void* data, size_t bytes, DWORD fvf) {
        IDirect3DVertexBuffer9* vb = nullptr;
        EXPECT_EQ(dev->CreateVertexBuffer(UINT(bytes), 0, fvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, data, bytes);
        vb->Unlock();
        return vb;
    }
    IDirect3DIndexBuffer9* Indices(const std::vector<uint32_t>& idx, bool wide) {
        IDirect3DIndexBuffer9* ib = nullptr;
        UINT bytes = UINT(idx.size() * (wide ? 4 : 2));
        EXPECT_EQ(dev->CreateIndexBuffer(bytes, 0, wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib,
                                         nullptr),
                  D3D_OK);
        void* p = nullptr;
        ib->Lock(0, 0, &p, 0);
        for (size_t i = 0; i < idx.size(); ++i) {
            if (wide) {
                std::memcpy(static_cast<uint8_t*>(p) + i * 4, &idx[i], 4);
            } else {
                uint16_t h = uint16_t(idx[i]);
                std::memcpy(static_cast<uint8_t*>(p) + i * 2, &h, 2);
            }
        }
        ib->Unlock();
        return ib;
    }
    // Quad corners a, b, c, d drawn as (a, b, c) and (c, b, d): with flat
    // shading both triangles take the colour of a or c.
    template <class V, class Make>
    void Draw(const char* form, const std::vector<Rect>& rects, Make make) {
        std::vector<V> corners;
        for (const Rect& r : rects) {
            corners.push_back(make(float(r.x0), float(r.y0), r.color));
            corners.push_back(make(float(r.x1), float(r.y0), r.other));
            corners.push_back(make(float(r.x0), float(r.y1), r.color));
            corners.push_back(make(float(r.x1), float(r.y1), r.other));
        }
        UINT tris = UINT(rects.size() * 2);
        std::string f = form;
        if (f == "a draw per rectangle") {
            static const int kCorner[6] = {0, 1, 2, 2, 1, 3};
            for (size_t q = 0; q < rects.size(); ++q) {
                V quad[6];
                for (int k = 0; k < 6; ++k) quad[k] = corners[q * 4 + size_t(kCorner[k])];
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(V)), D3D_OK);
            }
            return;
        }
        if (f == "list from caller memory" || f == "list from a buffer") {
            std::vector<V> list;
            for (size_t q = 0; q < rects.size(); ++q)
                for (int k : {0, 1, 2, 2, 1, 3}) list.push_back(corners[q * 4 + size_t(k)]);
            if (f == "list from caller memory") {
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, tris, list.data(), sizeof(V)), D3D_OK);
            } else {
                IDirect3DVertexBuffer9* vb = Buffer(list.data(), list.size() * sizeof(V), 0);
                dev->SetStreamSource(0, vb, 0, sizeof(V));
                ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, tris), D3D_OK);
                dev->SetStreamSource(0, nullptr, 0, 0);
                vb->Release();
            }
            return;
        }
        // Indexed: 16-bit indices over the corners in order, or 32-bit ones
        // nine vertices apart above a base vertex.
        const bool scattered = f == "indexed, scattered";
        const UINT spread = scattered ? 9 : 1, base = scattered ? 5 : 0;
        std::vector<V> verts(size_t(base) + corners.size() * spread);
        for (size_t i = 0; i < corners.size(); ++i) verts[base + i * spread] = corners[i];
        std::vector<uint32_t> idx;
        for (size_t q = 0; q < rects.size(); ++q)
            for (int k : {0, 1, 2, 2, 1, 3}) idx.push_back(uint32_t((q * 4 + size_t(k)) * spread));
        IDirect3DVertexBuffer9* vb = Buffer(verts.data(), verts.size() * sizeof(V), 0);
        IDirect3DIndexBuffer9* ib = Indices(idx, scattered);
        dev->SetStreamSource(0, vb, 0, sizeof(V));
        dev->SetIndices(ib);
        ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(base), 0, UINT(verts.size() - base), 0, tris),
                  D3D_OK);
        dev->SetIndices(nullptr);
        dev->SetStreamSource(0, nullptr, 0, 0);
        ib->Release();
        vb->Release();
    }
    // Draws `scene` into a w x h target on one raster thread and on eight,
    // each over another picture first so that a tile left out shows, and
    // returns the two pictures. Blending is set to source alpha for the scene
    // to turn on; depth is off.
    template <class Scene>
    std::vector<std::vector<uint32_t>> OnOneThreadAndEight(unsigned w, unsigned h, Scene scene) {
        std::vector<std::vector<uint32_t>> pictures;
        IDirect3DSurface9* rt = nullptr;
        IDirect3DSurface9* bb = nullptr;
        IDirect3DSurface9* depth = nullptr;
        EXPECT_EQ(dev->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
        if (!rt) return pictures;
        dev->GetRenderTarget(0, &bb);
        dev->GetDepthStencilSurface(&depth);
        dev->SetRenderTarget(0, rt);
        dev->SetDepthStencilSurface(nullptr);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        for (unsigned threads : {1u, 8u}) {
            mvd3d9::SetRasterThreads(dev, threads);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
            Read(rt);
            scene();
            pictures.push_back(Read(rt));
        }
        mvd3d9::SetRasterThreads(dev, 1);
        dev->SetRenderTarget(0, bb);
        dev->SetDepthStencilSurface(depth);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        bb->Release();
        depth->Release();
        rt->Release();
        return pictures;
    }
};

TEST_F(LargeDrawTest, LaterTrianglesCoverEarlierOnesInEveryFormOfDraw) {
    // The rectangles in two draws, a cleared rectangle between them that the
    // second leaves partly uncovered.
    const std::vector<Rect> rects = Rects(1200);
    const std::vector<Rect> halves[2] = {std::vector<Rect>(rects.begin(), rects.begin() + 1000),
                                         std::vector<Rect>(rects.begin() + 1000, rects.end())};
    const D3DRECT cleared = {10, 20, 42, 36};
    // Painted by hand in draw order: the last rectangle or clear over a pixel shows.
    std::vector<uint32_t> expected(kSize * kSize, 0xFF000000u);
    auto paint = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < std::min(x1, int(kSize)); ++x) expected[size_t(y) * kSize + size_t(x)] = c;
    };
    for (const Rect& r : halves[0]) paint(r.x0, r.y0, r.x1, r.y1, r.color);
    paint(cleared.x1, cleared.y1, cleared.x2, cleared.y2, 0xFF0000FFu);
    for (const Rect& r : halves[1]) paint(r.x0, r.y0, r.x1, r.y1, r.color);
    D3DMATRIX id = Identity();
    dev->SetTransform(D3DTS_WORLD, &id);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_PROJECTION, &id);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    const char* forms[] = {"list from caller memory", "list from a buffer", "indexed, close together",
                           "indexed, scattered", "a draw per rectangle"};
    for (bool transformed : {true, false})
        for (const char* form : forms)
            for (unsigned threads : {1u, 8u}) {
                SCOPED_TRACE(std::string(form) + (transformed ? ", screen space" : ", through the matrices") + ", " +
                             std::to_string(threads) + " threads");
                mvd3d9::SetRasterThreads(dev, threads);
                dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
                dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
                for (int half = 0; half < 2; ++half) {
                    if (half) dev->Clear(1, &cleared, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
                    if (transformed) {
                        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
                        Draw<TLC>(form, halves[half],
                                  [](float x, float y, DWORD c) { return TLC{x - 0.5f, y - 0.5f, 0.5f, 1, c}; });
                    } else {
                        // Clip space with identity matrices: x = -1 is the left edge, 32 pixels a unit.
                        dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
                        Draw<XYZC>(form, halves[half], [](float x, float y, DWORD c) {
                            return XYZC{(x - 0.5f) / 32 - 1, 1 - (y - 0.5f) / 32, 0.5f, c};
                        });
                    }
                }
                std::vector<uint32_t> px = ReadBack();
                size_t wrong = 0, first = 0;
                for (size_t i = 0; i < px.size(); ++i)
                    if (px[i] != expected[i] && !wrong++) first = i;
                EXPECT_EQ(wrong, 0u) << "first at (" << first % kSize << ", " << first / kSize << "): " << std::hex
                                     << px[first] << " for " << expected[first];
            }
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
}

TEST_F(LargeDrawTest, BlendedLitClippedDrawsAreTheSameOnOneThreadAndMany) {
    // Lit, textured, half-transparent triangles in perspective, many crossing
    // the near plane: blending makes every pixel depend on the order.
    D3DMATRIX proj = {};
    proj._11 = proj._22 = 1;
    proj._33 = 100.0f / 99.0f;
    proj._34 = 1;
    proj._43 = -100.0f / 99.0f;
    D3DMATRIX id = Identity();
    dev->SetTransform(D3DTS_WORLD, &id);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    D3DLIGHT9 l = {};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {0.9f, 0.8f, 0.7f, 1};
    l.Direction = {0.3f, -0.4f, 1};
    dev->SetLight(0, &l);
    dev->LightEnable(0, TRUE);
    D3DMATERIAL9 m = {};
    m.Diffuse = {1, 1, 1, 0.5f};
    m.Ambient = {0.2f, 0.2f, 0.2f, 1};
    dev->SetMaterial(&m);
    dev->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    const uint32_t texels[4] = {0xFFFF8040, 0x8040FF80, 0xC08040FF, 0xFFFFFFFF};
    IDirect3DTexture9* tex = MakeTexture(2, 2, D3DFMT_A8R8G8B8, texels, 8, 2);
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    std::vector<XYZNT> list;
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    for (int t = 0; t < 3000; ++t) {
        float cx = next() * 8 - 4, cy = next() * 8 - 4, cz = next() * 12 - 1;
        for (int k = 0; k < 3; ++k) {
            float nx = next() - 0.5f, ny = next() - 0.5f, nz = -1;
            list.push_back({cx + next() * 3 - 1.5f, cy + next() * 3 - 1.5f, cz + next() * 4 - 2, nx, ny, nz,
                            next() * 2, next() * 2});
        }
    }
    std::vector<std::vector<uint32_t>> pictures;
    for (unsigned threads : {1u, 8u})
        for (bool indexed : {false, true}) {
            mvd3d9::SetRasterThreads(dev, threads);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1, 0);
            if (!indexed) {
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(list.size() / 3), list.data(), sizeof(XYZNT)),
                          D3D_OK);
            } else {
                // The same triangles through 32-bit indices in reverse vertex order.
                std::vector<XYZNT> reversed(list.rbegin(), list.rend());
                std::vector<uint32_t> idx;
                for (size_t i = 0; i < list.size(); ++i) idx.push_back(uint32_t(list.size() - 1 - i) * 11);
                std::vector<XYZNT> spread(reversed.size() * 11);
                for (size_t i = 0; i < reversed.size(); ++i) spread[i * 11] = reversed[i];
                IDirect3DVertexBuffer9* vb = Buffer(spread.data(), spread.size() * sizeof(XYZNT), 0);
                IDirect3DIndexBuffer9* ib = Indices(idx, true);
                dev->SetStreamSource(0, vb, 0, sizeof(XYZNT));
                dev->SetIndices(ib);
                ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(spread.size()), 0,
                                                    UINT(list.size() / 3)),
                          D3D_OK);
                dev->SetIndices(nullptr);
                dev->SetStreamSource(0, nullptr, 0, 0);
                ib->Release();
                vb->Release();
            }
            pictures.push_back(ReadBack());
        }
    // Something was drawn, and every way drew the same.
    size_t changed = 0;
    for (uint32_t p : pictures[0]) changed += p != 0xFF102030u;
    EXPECT_GT(changed, size_t(kSize * kSize / 2));
    for (size_t i = 1; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], pictures[0]) << "way " << i;
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(LargeDrawTest, IndexedStripsAndFansCoverTheirRectangles) {
    // A strip of two quads over [8,40) x [12,30) and a fan over [20,50) x [34,60),
    // their vertices in a buffer in another order, close together or scattered.
    struct Case {
        const char* name;
        D3DPRIMITIVETYPE type;
        std::vector<std::pair<float, float>> corners; // in index order
        int x0, y0, x1, y1;
    } cases[] = {
        {"strip", D3DPT_TRIANGLESTRIP, {{8, 12}, {8, 30}, {24, 12}, {24, 30}, {40, 12}, {40, 30}}, 8, 12, 40, 30},
        {"fan", D3DPT_TRIANGLEFAN, {{20, 34}, {50, 34}, {50, 60}, {20, 60}}, 20, 34, 50, 60},
    };
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    for (const Case& c : cases)
        for (bool scattered : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (scattered ? ", scattered 32-bit indices" : ", 16-bit indices"));
            const uint32_t n = uint32_t(c.corners.size()), spread = scattered ? 5000 : 1;
            // Index k names vertex (n - 1 - k) * spread.
            std::vector<TLC> verts(size_t(n - 1) * spread + 1, TLC{0, 0, 0, 1, 0xFFFF0000u});
            std::vector<uint32_t> idx;
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t at = (n - 1 - k) * spread;
                verts[at] = {c.corners[k].first - 0.5f, c.corners[k].second - 0.5f, 0.5f, 1, 0xFF20C040u};
                idx.push_back(at);
            }
            IDirect3DVertexBuffer9* vb = Buffer(verts.data(), verts.size() * sizeof(TLC), 0);
            IDirect3DIndexBuffer9* ib = Indices(idx, scattered);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
            dev->SetStreamSource(0, vb, 0, sizeof(TLC));
            dev->SetIndices(ib);
            ASSERT_EQ(dev->DrawIndexedPrimitive(c.type, 0, 0, UINT(verts.size()), 0, n - 2), D3D_OK);
            dev->SetIndices(nullptr);
            dev->SetStreamSource(0, nullptr, 0, 0);
            ib->Release();
            vb->Release();
            std::vector<uint32_t> px = ReadBack();
            for (int y = 0; y < int(kSize); ++y)
                for (int x = 0; x < int(kSize); ++x) {
                    bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                    ASSERT_EQ(At(px, unsigned(x), unsigned(y)), inside ? 0xFF20C040u : 0xFF000000u) << x << ", " << y;
                }
        }
}

TEST_F(LargeDrawTest, TilesOfUnevenWorkGiveTheSamePictureOnOneThreadAndMany) {
    // A 320x192 target of fifteen 64x64 tiles: sixty blended quads crowd the
    // top left tile, a few lie elsewhere and the middle is left alone, so the
    // raster threads take the tiles in another order than one thread does.
    const auto pictures = OnOneThreadAndEight(320, 192, [&] {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1, 0);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        for (int i = 0; i < 60; ++i) {
            const float x = float((i * 7) % 40), y = float((i * 11) % 40);
            Quad(x, y, x + 3 + float(i % 20), y + 2 + float(i % 17), 0.5f, DWORD(0x60000000u | (i * 0x0A1B2Cu)));
        }
        for (int i = 0; i < 4; ++i) Quad(80.0f + 60 * i, 20, 110.0f + 60 * i, 50, 0.5f, 0x80FF8000u);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        Quad(280, 150, 300, 170, 0.5f, 0xFF30C090u);
    });
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[1], pictures[0]);
    EXPECT_EQ(At(pictures[1], 290, 160, 320), 0xFF30C090u); // the opaque quad
    EXPECT_EQ(At(pictures[1], 160, 100, 320), 0xFF204060u); // nothing drawn here
    EXPECT_NE(At(pictures[1], 10, 10, 320), 0xFF204060u);   // under the crowd
}

TEST_F(LargeDrawTest, FramesOfLittleAndMuchWorkAreTheSameWithAndWithoutHelpingThreads) {
    // The caller draws a frame of little work alone and wakes raster threads
    // for one of much work: a cleared 512x512 target, then one with a
    // thousand overlapping blended quads over all its tiles.
    for (int quads : {0, 1000}) {
        SCOPED_TRACE(quads);
        const auto pictures = OnOneThreadAndEight(512, 512, [&] {
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1, 0);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            for (int i = 0; i < quads; ++i) {
                const float x = float((i * 97) % 400), y = float((i * 61) % 400);
                Quad(x, y, x + 40 + float(i % 70), y + 30 + float(i % 80), 0.5f, DWORD(0x50000000u | (i * 0x0A1B2Cu)));
            }
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        });
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(pictures[1], pictures[0]);
        EXPECT_EQ(At(pictures[1], 511, 511, 512), 0xFF204060u); // no quad reaches the corner
        if (quads) {
            EXPECT_NE(At(pictures[1], 200, 200, 512), 0xFF204060u);
        }
    }
}

TEST_F(LargeDrawTest, SmallClipSpaceDrawsClipCullAndKeepTheirOrderOnOneThreadAndMany) {
    // A draw per rectangle through identity matrices (x = -1 the left edge,
    // 32 pixels a unit), with the cases that set-up clips or drops among
    // them, each a draw of its own. Painted by hand in draw order.
    struct Corner {
        float x, y, z; // pixels, and clip-space depth
    };
    struct Special {
        const char* name;
        std::vector<Corner> corners; // triangles, three corners each
        int x0, y0, x1, y1;          // the pixels it paints, none when empty
    };
    auto rect = [](float x0, float y0, float x1, float y1, float zl, float zr) {
        // Corners a, b, c, d as (a, b, c) and (c, b, d): clockwise on screen.
        return std::vector<Corner>{{x0, y0, zl}, {x1, y0, zr}, {x0, y1, zl}, {x0, y1, zl}, {x1, y0, zr}, {x1, y1, zr}};
    };
    const Special specials[] = {
        // Depth from -0.375 to 0.75 across it, 0 at x = 19.5: the near plane cuts it between pixels 19 and 20.
        {"crossing the near plane", rect(10, 40, 40, 52, -0.375f, 0.75f), 20, 40, 40, 52},
        // Depth 0.25 to 1.375, 1 at x = 29.5: the far plane keeps pixels 10 to 29.
        {"crossing the far plane", rect(10, 2, 40, 8, 0.25f, 1.375f), 10, 2, 30, 8},
        {"reaching far past both sides (the guard band)", rect(-2000, 56, 3000, 60, 0.5f, 0.5f), 0, 56, 64, 60},
        {"behind the near plane", rect(0, 0, 64, 64, -0.5f, -0.25f), 0, 0, 0, 0},
        {"beyond the far plane", rect(0, 0, 64, 64, 1.25f, 1.5f), 0, 0, 0, 0},
        {"back-facing", {{0, 0, 0.5f}, {0, 200, 0.5f}, {200, 0, 0.5f}}, 0, 0, 0, 0},
        {"back-facing, past the guard band", {{-900, -900, 0.5f}, {-900, 900, 0.5f}, {900, -900, 0.5f}}, 0, 0, 0, 0},
        {"degenerate", {{0, 0, 0.5f}, {32, 32, 0.5f}, {64, 64, 0.5f}, {5, 5, 0.5f}, {5, 5, 0.5f}, {60, 9, 0.5f}},
         0, 0, 0, 0},
    };
    const std::vector<Rect> rects = Rects(300);
    std::vector<uint32_t> expected(kSize * kSize, 0xFF000000u);
    auto paint = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = std::max(0, y0); y < std::min(y1, int(kSize)); ++y)
            for (int x = std::max(0, x0); x < std::min(x1, int(kSize)); ++x) expected[size_t(y) * kSize + size_t(x)] = c;
    };
    auto colour = [](size_t i) { return DWORD(0xFF000000u | ((uint32_t(i) * 0x9E3779B1u) >> 8 & 0xFFFFFFu)); };
    // A special case after every 40 rectangles.
    std::vector<std::pair<const Special*, DWORD>> order;
    for (size_t i = 0; i < rects.size(); ++i) {
        paint(rects[i].x0, rects[i].y0, rects[i].x1, rects[i].y1, rects[i].color);
        if (i % 40 == 39 && i / 40 < std::size(specials)) {
            const Special& s = specials[i / 40];
            paint(s.x0, s.y0, s.x1, s.y1, colour(i));
            order.push_back({&s, colour(i)});
        } else {
            order.push_back({nullptr, 0});
        }
    }
    D3DMATRIX id = Identity();
    dev->SetTransform(D3DTS_WORLD, &id);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_PROJECTION, &id);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    auto clip = [](const Corner& c, DWORD colour) {
        return XYZC{(c.x - 0.5f) / 32 - 1, 1 - (c.y - 0.5f) / 32, c.z, colour};
    };
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        mvd3d9::SetRasterThreads(dev, threads);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        for (size_t i = 0; i < rects.size(); ++i) {
            const Rect& r = rects[i];
            std::vector<XYZC> list;
            for (const Corner& c : rect(float(r.x0), float(r.y0), float(r.x1), float(r.y1), 0.5f, 0.5f))
                list.push_back(clip(c, r.color));
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list.data(), sizeof(XYZC)), D3D_OK);
            if (!order[i].first) continue;
            list.clear();
            for (const Corner& c : order[i].first->corners) list.push_back(clip(c, order[i].second));
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(list.size() / 3), list.data(), sizeof(XYZC)),
                      D3D_OK)
                << order[i].first->name;
        }
        std::vector<uint32_t> px = ReadBack();
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < px.size(); ++i)
            if (px[i] != expected[i] && !wrong++) first = i;
        EXPECT_EQ(wrong, 0u) << "first at (" << first % kSize << ", " << first / kSize << "): " << std::hex
                             << px[first] << " for " << expected[first];
    }
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

TEST_F(LargeDrawTest, SmallDrawsOfSeveralClipRectanglesAndViewportsReachEveryTileOnManyThreads) {
    // Small draws held back and set up together: first some under a scissor
    // over the top tile row, then more than a thousand rectangles over a
    // 256x320 target, in screen space and through the matrices in two
    // viewports. Every tile row must get its triangles whatever clip the
    // first draw had. (Each quad is set up as one rectangle.)
    D3DMATRIX id = Identity();
    dev->SetTransform(D3DTS_WORLD, &id);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_PROJECTION, &id);
    const auto pictures = OnOneThreadAndEight(256, 320, [&] {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1, 0);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        const RECT top = {0, 0, 256, 64};
        dev->SetScissorRect(&top);
        dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
        for (int i = 0; i < 20; ++i) Quad(float(i * 12), 10, float(i * 12 + 30), 120, 0.5f, 0x80FF0000u + DWORD(i));
        dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
        const D3DVIEWPORT9 whole = {0, 0, 256, 320, 0, 1}, lower = {64, 160, 128, 160, 0, 1};
        for (int i = 0; i < 1500; ++i) {
            const float x = float((i * 37) % 230), y = float((i * 53) % 300);
            if (i % 3) {
                Quad(x, y, x + 10 + float(i % 17), y + 8 + float(i % 13), 0.5f, DWORD(0x60000000u | (i * 0x0A1B2Cu)));
                continue;
            }
            // The same in clip space, in the whole target or in its lower middle.
            dev->SetViewport(i % 2 ? &whole : &lower);
            const float u = x / 128 - 1, v = 1 - y / 160, du = 0.1f + float(i % 7) / 40, dv = 0.1f + float(i % 5) / 40;
            const DWORD c = DWORD(0x70000000u | (i * 0x13579Bu));
            const XYZC q[4] = {{u, v, 0.5f, c}, {u + du, v, 0.5f, c}, {u, v - dv, 0.5f, c}, {u + du, v - dv, 0.5f, c}};
            dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(XYZC)), D3D_OK);
            dev->SetFVF(kTLFVF);
            dev->SetViewport(&whole);
        }
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        Quad(200, 300, 256, 320, 0.5f, 0xFF30C090u);
    });
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[1], pictures[0]);
    EXPECT_EQ(At(pictures[1], 230, 310, 256), 0xFF30C090u); // the last quad, in the bottom tile row
    EXPECT_NE(At(pictures[1], 20, 100, 256), At(pictures[1], 20, 30, 256)); // the scissor held the first ones
}

} // namespace
