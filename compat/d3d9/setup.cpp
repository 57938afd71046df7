// Set-up of a draw's primitives into screen-space triangles and their binning
// into tiles. Set-up reads only the queued states, so pieces of a large draw
// are set up on all raster threads at once and binned afterwards in draw
// order: each tile still sees its triangles in the order they were drawn.
#include "compat/d3d9/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mvd3d9 {

namespace {
// Flat shading: a vertex takes the colours of the primitive's first vertex
// (kept divided by w like every varying).
template <class V>
void TakeFlatColours(V& to, const V& first) {
    for (int k = 0; k < 4; ++k) {
        to.v[kVaryingColor0][k] = first.v[kVaryingColor0][k] / first.rhw * to.rhw;
        to.v[kVaryingColor1][k] = first.v[kVaryingColor1][k] / first.rhw * to.rhw;
    }
}
} // namespace

void Rasterizer::Bin(uint32_t entry, int minX, int minY, int maxX, int maxY) {
    BinRows(entry, minX, minY, maxX, maxY, 0, kTilesY, touched_);
}

void Rasterizer::BinRows(uint32_t entry, int minX, int minY, int maxX, int maxY, int row0, int row1,
                         std::vector<unsigned>& touched) {
    int tx0 = std::max(0, minX >> kTileShift), ty0 = std::max({0, row0, minY >> kTileShift});
    int tx1 = std::min(kTilesX - 1, maxX >> kTileShift), ty1 = std::min({kTilesY - 1, row1 - 1, maxY >> kTileShift});
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            auto& list = tiles_[size_t(ty) * kTilesX + tx];
            if (list.empty()) touched.push_back(unsigned(ty * kTilesX + tx));
            list.push_back(entry);
        }
}

Rasterizer::ScreenVtx Rasterizer::Project(const VertexOutput& v, const D3DVIEWPORT9& vp, bool pretransformed,
                                          unsigned mask) const {
    ScreenVtx s;
    if (pretransformed) {
        s.x = v.pos[0];
        s.y = v.pos[1];
        s.z = v.pos[2];
        s.rhw = (v.pos[3] > 0 && std::isfinite(v.pos[3])) ? v.pos[3] : 1.0f;
    } else {
        float rw = 1.0f / v.pos[3];
        s.x = float(vp.X) + (v.pos[0] * rw + 1.0f) * 0.5f * float(vp.Width);
        s.y = float(vp.Y) + (1.0f - v.pos[1] * rw) * 0.5f * float(vp.Height);
        s.z = vp.MinZ + v.pos[2] * rw * (vp.MaxZ - vp.MinZ);
        s.rhw = rw;
    }
    // Varyings outside the mask are left unset: nothing reads them.
    for (unsigned i = 0; i < kVaryingCount; ++i)
        if (mask & (1u << i))
            for (int k = 0; k < 4; ++k) s.v[i][k] = v.v[i][k] * s.rhw;
    s.pointSize = v.pointSize;
    return s;
}

void Rasterizer::ClipAndDraw(SetupSink& out, uint32_t state, const VertexOutput* tri[3], const D3DVIEWPORT9& vp,
                             unsigned mask) const {
    // Guard band for x and y; exact planes for depth and w.
    constexpr float kGuard = 8.0f;
    auto dist = [&](const VertexOutput& v, int plane) {
        switch (plane) {
        case 0: return kGuard * v.pos[3] - v.pos[0];
        case 1: return kGuard * v.pos[3] + v.pos[0];
        case 2: return kGuard * v.pos[3] - v.pos[1];
        case 3: return kGuard * v.pos[3] + v.pos[1];
        case 4: return v.pos[2];
        default: return v.pos[3] - v.pos[2];
        }
    };
    unsigned outside = 0;
    for (int p = 0; p < 6; ++p)
        for (int i = 0; i < 3; ++i)
            if (dist(*tri[i], p) < 0) outside |= 1u << p;
    if (!outside) {
        ScreenVtx a = Project(*tri[0], vp, false, mask), b = Project(*tri[1], vp, false, mask),
                  c = Project(*tri[2], vp, false, mask);
        if (states_[state]->flat) {
            TakeFlatColours(b, a);
            TakeFlatColours(c, a);
        }
        Triangle(out, state, a, b, c, true);
        return;
    }
    std::vector<VertexOutput> poly = {*tri[0], *tri[1], *tri[2]}, next;
    for (int p = 0; p < 6 && poly.size() >= 3; ++p) {
        if (!(outside & (1u << p))) continue;
        next.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const VertexOutput& A = poly[i];
            const VertexOutput& B = poly[(i + 1) % poly.size()];
            float da = dist(A, p), db = dist(B, p);
            if (da >= 0) next.push_back(A);
            if ((da >= 0) != (db >= 0)) {
                float t = da / (da - db);
                // The position, point size and the varyings read; the others may be unset.
                VertexOutput m;
                auto lerp4 = [t](const float* a, const float* b, float* to) {
                    for (int k = 0; k < 4; ++k) to[k] = a[k] + (b[k] - a[k]) * t;
                };
                lerp4(A.pos, B.pos, m.pos);
                for (unsigned i = 0; i < kVaryingCount; ++i)
                    if (mask & (1u << i)) lerp4(A.v[i], B.v[i], m.v[i]);
                m.pointSize = A.pointSize + (B.pointSize - A.pointSize) * t;
                next.push_back(m);
            }
        }
        poly.swap(next);
    }
    if (poly.size() < 3) return;
    // Flat shading takes the colours of the first vertex of the primitive.
    ScreenVtx first = Project(*tri[0], vp, false, mask);
    ScreenVtx s0 = Project(poly[0], vp, false, mask);
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
        ScreenVtx b = Project(poly[i], vp, false, mask), c = Project(poly[i + 1], vp, false, mask);
        ScreenVtx a = s0;
        if (states_[state]->flat) {
            // Every corner of every piece, not only the first.
            TakeFlatColours(a, first);
            TakeFlatColours(b, first);
            TakeFlatColours(c, first);
        }
        Triangle(out, state, a, b, c, true);
    }
}

void Rasterizer::Triangle(SetupSink& out, uint32_t state, const ScreenVtx& va, const ScreenVtx& vb,
                          const ScreenVtx& vc, bool cull) const {
    const RasterState& rs = *states_[state];
    const ScreenVtx* v[3] = {&va, &vb, &vc};
    auto fix = [](float f) { return int64_t(std::llrint(std::clamp(f, -1.0e6f, 1.0e6f) * 256.0f)); };
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(v[i]->x) || !std::isfinite(v[i]->y)) return;
        X[i] = fix(v[i]->x);
        Y[i] = fix(v[i]->y);
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) return;
    bool front = area > 0; // clockwise on screen
    if (cull) {
        if (rs.cullMode == D3DCULL_CCW && !front) return;
        if (rs.cullMode == D3DCULL_CW && front) return;
    }
    if (!front) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
    }
    TriSetup t;
    t.front = front;
    t.state = state;
    int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    auto ceilPix = [](int64_t f) { return int((f + 255) >> 8); };
    auto floorPix = [](int64_t f) { return int(f >> 8); };
    t.minX = std::max(ceilPix(minX), rs.clipX0);
    t.minY = std::max(ceilPix(minY), rs.clipY0);
    t.maxX = std::min(floorPix(maxX), rs.clipX1 - 1);
    t.maxY = std::min(floorPix(maxY), rs.clipY1 - 1);
    if (t.minX > t.maxX || t.minY > t.maxY) return;
    for (int e = 0; e < 3; ++e) {
        int i0 = e, i1 = (e + 1) % 3;
        int64_t dx = X[i1] - X[i0], dy = Y[i1] - Y[i0];
        t.a[e] = -dy;
        t.b[e] = dx;
        t.c[e] = dy * X[i0] - dx * Y[i0];
        bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        if (!topLeft) t.c[e] -= 1;
    }
    double x0 = X[0] / 256.0, y0 = Y[0] / 256.0, x1 = X[1] / 256.0, y1 = Y[1] / 256.0, x2 = X[2] / 256.0,
           y2 = Y[2] / 256.0;
    double dx1 = x1 - x0, dy1 = y1 - y0, dx2 = x2 - x0, dy2 = y2 - y0, det = dx1 * dy2 - dx2 * dy1;
#ifdef __SSE2__
    // Both slopes in one division; the second's terms are negated, which
    // rounds exactly as the difference the other way round.
    const __m128d detv = _mm_set1_pd(det), ka = _mm_set_pd(-dx2, dy2), kb = _mm_set_pd(-dx1, dy1);
    auto plane = [&](double f0, double f1, double f2, float out[3]) {
        __m128d p = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(f1 - f0), ka), _mm_mul_pd(_mm_set1_pd(f2 - f0), kb)),
                               detv);
        double pa = _mm_cvtsd_f64(p), pb = _mm_cvtsd_f64(_mm_unpackhi_pd(p, p));
        out[0] = float(pa);
        out[1] = float(pb);
        out[2] = float(f0 - pa * x0 - pb * y0);
    };
#else
    auto plane = [&](double f0, double f1, double f2, float out[3]) {
        double pa = ((f1 - f0) * dy2 - (f2 - f0) * dy1) / det;
        double pb = ((f2 - f0) * dx1 - (f1 - f0) * dx2) / det;
        out[0] = float(pa);
        out[1] = float(pb);
        out[2] = float(f0 - pa * x0 - pb * y0);
    };
#endif
    plane(v[0]->z, v[1]->z, v[2]->z, t.z);
    plane(v[0]->rhw, v[1]->rhw, v[2]->rhw, t.w);
    t.zSlope = std::max(std::fabs(t.z[0]), std::fabs(t.z[1]));
    const unsigned varyings = rs.varyingMask & ((1u << kVaryingCount) - 1);
    const size_t at = out.planes->size();
    t.planes = uint32_t(at);
    out.planes->resize(at + size_t(__builtin_popcount(varyings)) * 12);
    float* pl = out.planes->data() + at;
    for (unsigned i = 0; i < kVaryingCount; ++i) {
        if (!(varyings & (1u << i))) continue;
        for (int k = 0; k < 4; ++k, pl += 3) plane(v[0]->v[i][k], v[1]->v[i][k], v[2]->v[i][k], pl);
    }
    ++out.drawn;
    // A rectangle joined reaches no lower than the triangle that joins it.
    out.bottom = std::max(out.bottom, t.maxY);
    if (JoinRectangle(out, t, X, Y)) {
        out.planes->resize(at);
        return;
    }
    out.last = out.tris->size();
    for (int i = 0; i < 3; ++i) {
        out.lastX[i] = X[i];
        out.lastY[i] = Y[i];
    }
    out.tris->push_back(t);
}

// Two triangles in a row that split a screen-aligned rectangle along a
// diagonal, with the same planes bit for bit, cover each of its pixels once
// between them (the diagonal's fill rule gives each pixel on it to one of
// the two), and shade them alike: the first becomes the rectangle, its
// pixels its bounds, with no edge to test, and the second is left out.
bool Rasterizer::JoinRectangle(SetupSink& out, const TriSetup& t, const int64_t X[3], const int64_t Y[3]) const {
    if (out.last == SIZE_MAX || out.last + 1 != out.tris->size()) return false;
    TriSetup& p = (*out.tris)[out.last];
    if (p.state != t.state || p.front != t.front) return false;
    int64_t x0 = X[0], x1 = X[0], y0 = Y[0], y1 = Y[0];
    for (int i = 0; i < 3; ++i) {
        x0 = std::min({x0, X[i], out.lastX[i]});
        x1 = std::max({x1, X[i], out.lastX[i]});
        y0 = std::min({y0, Y[i], out.lastY[i]});
        y1 = std::max({y1, Y[i], out.lastY[i]});
    }
    // Every corner of both on the rectangle's corners; each triangle (of
    // three distinct corners, its area not zero) misses one, and the two
    // miss opposite ones.
    unsigned missing[2] = {6, 6};
    for (int i = 0; i < 3; ++i) {
        const int64_t xs[2] = {X[i], out.lastX[i]}, ys[2] = {Y[i], out.lastY[i]};
        for (int k = 0; k < 2; ++k) {
            if ((xs[k] != x0 && xs[k] != x1) || (ys[k] != y0 && ys[k] != y1)) return false;
            missing[k] -= unsigned(xs[k] == x1) | unsigned(ys[k] == y1) << 1;
        }
    }
    if ((missing[0] ^ missing[1]) != 3) return false;
    const RasterState& rs = *states_[t.state];
    const size_t floats = size_t(__builtin_popcount(rs.varyingMask & ((1u << kVaryingCount) - 1))) * 12;
    if (std::memcmp(p.z, t.z, sizeof t.z) != 0 || std::memcmp(p.w, t.w, sizeof t.w) != 0 ||
        (floats && std::memcmp(out.planes->data() + p.planes, out.planes->data() + t.planes, floats * sizeof(float)) != 0))
        return false;
    // Clockwise on screen, the top and left edges keep the pixels on them
    // and the right and bottom ones do not.
    const int minX = std::max(int((x0 + 255) >> 8), rs.clipX0), minY = std::max(int((y0 + 255) >> 8), rs.clipY0);
    const int maxX = std::min(int((x1 - 1) >> 8), rs.clipX1 - 1), maxY = std::min(int((y1 - 1) >> 8), rs.clipY1 - 1);
    if (minX > maxX || minY > maxY) return false;
    p.minX = minX;
    p.minY = minY;
    p.maxX = maxX;
    p.maxY = maxY;
    for (int e = 0; e < 3; ++e) p.a[e] = p.b[e] = p.c[e] = 0;
    out.last = SIZE_MAX;
    ++out.merged;
    return true;
}

unsigned Rasterizer::LiveVaryings(uint32_t state) const {
    const RasterState& rs = *states_[state];
    // Flat shading reads the first vertex's colours whether or not the stages do.
    return (rs.varyingMask | (rs.flat ? (1u << kVaryingColor0) | (1u << kVaryingColor1) : 0u)) &
           ((1u << kVaryingCount) - 1);
}

void Rasterizer::SetUp(SetupSink& out, uint32_t state, const VertexOutput* verts, const uint32_t* idx, size_t count,
                       D3DPRIMITIVETYPE kind, bool pretransformed, const D3DVIEWPORT9& vp) const {
    const RasterState& rs = *states_[state];
    // Only these varyings of the vertices are read (the vertex stage may leave the others unset).
    const unsigned mask = LiveVaryings(state);
    bool asTriangles = kind == D3DPT_TRIANGLELIST || kind == D3DPT_TRIANGLESTRIP || kind == D3DPT_TRIANGLEFAN;
    auto quad = [&](ScreenVtx c[4]) {
        Triangle(out, state, c[0], c[1], c[2], false);
        Triangle(out, state, c[2], c[1], c[3], false);
    };
    auto point = [&](const ScreenVtx& s) {
        float h = std::max(0.5f, s.pointSize * 0.5f);
        if (rs.pointSize > 0 && s.pointSize <= 0) h = rs.pointSize * 0.5f;
        ScreenVtx c[4] = {s, s, s, s};
        // Pixel centres sit on integer coordinates; a size-1 point covers one pixel.
        c[0].x -= h; c[0].y -= h;
        c[1].x += h; c[1].y -= h;
        c[2].x -= h; c[2].y += h;
        c[3].x += h; c[3].y += h;
        for (int i = 0; i < 4; ++i) {
            // Point sprites: coordinates across the square.
            c[i].v[kVaryingTex0][0] = (i & 1 ? 1.0f : 0.0f) * c[i].rhw;
            c[i].v[kVaryingTex0][1] = (i & 2 ? 1.0f : 0.0f) * c[i].rhw;
        }
        if (!rs.pointSprite)
            for (int i = 0; i < 4; ++i) std::memcpy(c[i].v[kVaryingTex0], s.v[kVaryingTex0], 16);
        quad(c);
    };
    auto line = [&](const ScreenVtx& a, const ScreenVtx& b) {
        float dx = b.x - a.x, dy = b.y - a.y;
        float ox = 0, oy = 0;
        if (std::fabs(dx) >= std::fabs(dy)) oy = 0.5f; else ox = 0.5f;
        ScreenVtx c[4] = {a, b, a, b};
        c[0].x -= ox; c[0].y -= oy;
        c[1].x -= ox; c[1].y -= oy;
        c[2].x += ox; c[2].y += oy;
        c[3].x += ox; c[3].y += oy;
        quad(c);
    };
    auto visible = [&](const VertexOutput& v) {
        return pretransformed || (v.pos[3] > 0 && v.pos[2] >= 0 && v.pos[2] <= v.pos[3]);
    };
    if (asTriangles && rs.fillMode == D3DFILL_SOLID) {
        for (size_t i = 0; i + 2 < count + 0 && i + 2 < count; i += 3) {
            const VertexOutput* tri[3] = {&verts[idx[i]], &verts[idx[i + 1]], &verts[idx[i + 2]]};
            if (pretransformed) {
                ScreenVtx a = Project(*tri[0], vp, true, mask), b = Project(*tri[1], vp, true, mask),
                          c = Project(*tri[2], vp, true, mask);
                if (rs.flat) {
                    TakeFlatColours(b, a);
                    TakeFlatColours(c, a);
                }
                Triangle(out, state, a, b, c, true);
            } else {
                ClipAndDraw(out, state, tri, vp, mask);
            }
        }
        return;
    }
    if (asTriangles) {
        // Wireframe and point fill draw the edges or corners of front-facing triangles.
        for (size_t i = 0; i + 2 < count; i += 3) {
            const VertexOutput* tri[3] = {&verts[idx[i]], &verts[idx[i + 1]], &verts[idx[i + 2]]};
            if (!visible(*tri[0]) || !visible(*tri[1]) || !visible(*tri[2])) continue;
            ScreenVtx s[3];
            for (int k = 0; k < 3; ++k) s[k] = Project(*tri[k], vp, pretransformed, mask);
            float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
            if ((rs.cullMode == D3DCULL_CCW && area < 0) || (rs.cullMode == D3DCULL_CW && area > 0)) continue;
            for (int k = 0; k < 3; ++k) {
                if (rs.fillMode == D3DFILL_WIREFRAME)
                    line(s[k], s[(k + 1) % 3]);
                else
                    point(s[k]);
            }
        }
        return;
    }
    if (kind == D3DPT_POINTLIST) {
        for (size_t i = 0; i < count; ++i)
            if (visible(verts[idx[i]])) point(Project(verts[idx[i]], vp, pretransformed, mask));
        return;
    }
    for (size_t i = 0; i + 1 < count; i += 2) {
        const VertexOutput& a = verts[idx[i]];
        const VertexOutput& b = verts[idx[i + 1]];
        if (!visible(a) || !visible(b)) continue;
        line(Project(a, vp, pretransformed, mask), Project(b, vp, pretransformed, mask));
    }
}

void Rasterizer::Submit(uint32_t state, const VertexOutput* verts, const uint32_t* idx, size_t count,
                        D3DPRIMITIVETYPE kind, bool pretransformed, const D3DVIEWPORT9& vp) {
    SetUpDeferred();
    const size_t first = tris_.size();
    SetupSink out{&tris_, &planes_};
    SetUp(out, state, verts, idx, count, kind, pretransformed, vp);
    trianglesDrawn += out.drawn;
    rectanglesJoined += out.merged;
    for (size_t i = first; i < tris_.size(); ++i) Bin(uint32_t(i), tris_[i].minX, tris_[i].minY, tris_[i].maxX, tris_[i].maxY);
}

void Rasterizer::AppendPieces(SetupPiece* pieces, size_t n) {
    const size_t first = tris_.size(), firstPlane = planes_.size();
    // Where each piece's triangles and planes go in the queue.
    std::vector<size_t>& at = appendAt_;
    at.assign(2 * (n + 1), 0);
    at[n + 1] = firstPlane;
    for (size_t p = 0; p < n; ++p) {
        at[p + 1] = at[p] + pieces[p].tris.size();
        at[n + 2 + p] = at[n + 1 + p] + pieces[p].planes.size();
        trianglesDrawn += pieces[p].drawn;
        rectanglesJoined += pieces[p].merged;
    }
    tris_.resize(first + at[n]);
    planes_.resize(at[2 * n + 1]);
    // Many triangles are binned by bands of tile rows at once, each band
    // taking them in draw order, while the pieces are copied.
    // The bands share the rows down to the lowest triangle of any piece (the
    // pieces may hold draws of several states and clip rectangles).
    int bottom = -1;
    for (size_t p = 0; p < n; ++p) bottom = std::max(bottom, pieces[p].bottom);
    const int rows = bottom < 0 ? 0 : std::min(kTilesY, (bottom >> kTileShift) + 1);
    const size_t bands = threads_ > 1 && at[n] >= 1024 ? std::min<size_t>(threads_, size_t(rows)) : 0;
    if (bandTouched_.size() < bands) bandTouched_.resize(bands);
    Parallel(n + bands, 1, [&](size_t b, size_t e) {
        for (size_t task = b; task < e; ++task) {
            if (task >= n) {
                const size_t band = task - n;
                const int row0 = int(size_t(rows) * band / bands), row1 = int(size_t(rows) * (band + 1) / bands);
                std::vector<unsigned>& touched = bandTouched_[band];
                touched.clear();
                for (size_t p = 0; p < n; ++p) {
                    uint32_t entry = uint32_t(first + at[p]);
                    for (const TriSetup& t : pieces[p].tris) {
                        if ((t.maxY >> kTileShift) >= row0 && (t.minY >> kTileShift) < row1)
                            BinRows(entry, t.minX, t.minY, t.maxX, t.maxY, row0, row1, touched);
                        ++entry;
                    }
                }
                continue;
            }
            // Plane offsets move from the piece's own store to the queue's.
            const size_t p = task, planeAt = at[n + 1 + p];
            TriSetup* to = tris_.data() + first + at[p];
            for (const TriSetup& t : pieces[p].tris) {
                *to = t;
                to->planes = uint32_t(t.planes + planeAt);
                ++to;
            }
            if (!pieces[p].planes.empty())
                std::memcpy(planes_.data() + planeAt, pieces[p].planes.data(), pieces[p].planes.size() * sizeof(float));
        }
    });
    if (bands) {
        for (size_t band = 0; band < bands; ++band)
            touched_.insert(touched_.end(), bandTouched_[band].begin(), bandTouched_[band].end());
        return;
    }
    for (size_t i = first; i < tris_.size(); ++i) Bin(uint32_t(i), tris_[i].minX, tris_[i].minY, tris_[i].maxX, tris_[i].maxY);
}

namespace {
constexpr size_t kDeferredFloats = size_t(1) << 22;
} // namespace

bool Rasterizer::DeferTriangles(uint32_t state, const VertexOutput* verts, const uint32_t* idx, size_t count,
                                bool pretransformed, const D3DVIEWPORT9& vp) {
    const RasterState& rs = *states_[state];
    if (threads_ <= 1 || rs.fillMode != D3DFILL_SOLID) return false;
    const unsigned mask = LiveVaryings(state);
    // Clip-space corners keep every varying set-up reads (flat shading's
    // colours too); projected ones have taken the flat colours already.
    const unsigned varyings = pretransformed ? rs.varyingMask & ((1u << kVaryingCount) - 1) : mask;
    const size_t perCorner = 4 + 4 * size_t(__builtin_popcount(varyings)), triangles = count / 3;
    const size_t at = deferredFloats_.size();
    deferredFloats_.resize(at + triangles * 3 * perCorner);
    float* to = deferredFloats_.data() + at;
    if (!pretransformed) {
        unsigned kept[kVaryingCount], n = 0;
        for (unsigned k = 0; k < kVaryingCount; ++k)
            if (varyings & (1u << k)) kept[n++] = k;
        for (size_t i = 0; i < triangles * 3; ++i) {
            const VertexOutput& v = verts[idx[i]];
            std::memcpy(to, v.pos, 16);
            to += 4;
            for (unsigned j = 0; j < n; ++j, to += 4) std::memcpy(to, v.v[kept[j]], 16);
        }
    }
    D3DVIEWPORT9 unused = {};
    for (size_t i = 0; pretransformed && i < triangles; ++i) {
        ScreenVtx c[3] = {Project(verts[idx[3 * i]], unused, true, mask), Project(verts[idx[3 * i + 1]], unused, true, mask),
                          Project(verts[idx[3 * i + 2]], unused, true, mask)};
        if (rs.flat) {
            TakeFlatColours(c[1], c[0]);
            TakeFlatColours(c[2], c[0]);
        }
        for (const ScreenVtx& v : c) {
            *to++ = v.x;
            *to++ = v.y;
            *to++ = v.z;
            *to++ = v.rhw;
            for (unsigned k = 0; k < kVaryingCount; ++k)
                if (varyings & (1u << k)) {
                    std::memcpy(to, v.v[k], 16);
                    to += 4;
                }
        }
    }
    // A state is built for one viewport: draws of one state share it.
    if (!deferred_.empty() && deferred_.back().state == state && deferred_.back().varyings == varyings &&
        deferred_.back().clip == !pretransformed && deferred_.back().triangles + triangles < UINT32_MAX)
        deferred_.back().triangles += uint32_t(triangles);
    else
        deferred_.push_back({state, uint32_t(triangles), at, varyings, !pretransformed, vp});
    // Many small draws between flushes are set up a batch at a time.
    if (deferredFloats_.size() > kDeferredFloats) SetUpDeferred();
    return true;
}

void Rasterizer::SetUpDeferred() {
    if (deferred_.empty()) return;
    // Groups of about 256 triangles, each of whole runs or parts of one.
    constexpr uint32_t kGroup = 256;
    struct Part {
        size_t run;
        uint32_t from, to;
    };
    std::vector<Part> parts;
    deferredGroups_.clear();
    uint32_t inGroup = 0;
    for (size_t r = 0; r < deferred_.size(); ++r)
        for (uint32_t t = 0; t < deferred_[r].triangles;) {
            if (inGroup == 0) deferredGroups_.push_back(parts.size());
            uint32_t n = std::min(deferred_[r].triangles - t, kGroup - inGroup);
            parts.push_back({r, t, t + n});
            t += n;
            inGroup = (inGroup + n) % kGroup;
        }
    const size_t groups = deferredGroups_.size();
    deferredGroups_.push_back(parts.size());
    if (deferredPieces_.size() < groups) deferredPieces_.resize(groups);
    Parallel(groups, 1, [&](size_t b, size_t e) {
        for (size_t g = b; g < e; ++g) {
            SetupPiece& piece = deferredPieces_[g];
            piece.Clear();
            SetupSink out{&piece.tris, &piece.planes};
            for (size_t p = deferredGroups_[g]; p < deferredGroups_[g + 1]; ++p) {
                const DeferredRun& run = deferred_[parts[p].run];
                const size_t perCorner = 4 + 4 * size_t(__builtin_popcount(run.varyings));
                const float* from = deferredFloats_.data() + run.at + size_t(parts[p].from) * 3 * perCorner;
                for (uint32_t t = parts[p].from; run.clip && t < parts[p].to; ++t) {
                    // Only the position and the varyings read are set.
                    VertexOutput c[3];
                    for (VertexOutput& v : c) {
                        std::memcpy(v.pos, from, 16);
                        from += 4;
                        for (unsigned k = 0; k < kVaryingCount; ++k)
                            if (run.varyings & (1u << k)) {
                                std::memcpy(v.v[k], from, 16);
                                from += 4;
                            }
                        v.pointSize = 0;
                    }
                    const VertexOutput* tri[3] = {&c[0], &c[1], &c[2]};
                    ClipAndDraw(out, run.state, tri, run.vp, run.varyings);
                }
                for (uint32_t t = parts[p].from; !run.clip && t < parts[p].to; ++t) {
                    ScreenVtx c[3];
                    for (ScreenVtx& v : c) {
                        v.x = *from++;
                        v.y = *from++;
                        v.z = *from++;
                        v.rhw = *from++;
                        for (unsigned k = 0; k < kVaryingCount; ++k)
                            if (run.varyings & (1u << k)) {
                                std::memcpy(v.v[k], from, 16);
                                from += 4;
                            }
                    }
                    Triangle(out, run.state, c[0], c[1], c[2], true);
                }
            }
            piece.drawn += out.drawn;
            piece.merged += out.merged;
            piece.bottom = std::max(piece.bottom, out.bottom);
        }
    });
    deferred_.clear();
    deferredFloats_.clear();
    AppendPieces(deferredPieces_.data(), groups);
}

} // namespace mvd3d9
