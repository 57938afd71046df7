// The reference device against Mesa's llvmpipe (through OSMesa) on the same
// 1024x768 scenes: lit textured triangles with depth, blended UI quads,
// blended textured quads of varied size, full-screen textured layers with
// depth rejection, a z-pass stencil shadow volume, an empty frame, a lit
// textured ground of triangles of varied size with rocks on it (depth tested),
// UI panels of many sizes (a translucent gradient over an opaque frame),
// 10,000 scattered triangles of varied size in perspective, lit by a
// directional and a point light (depth tested), and the scattered triangles
// seven ways more: with a mip-mapped texture filtered between levels
// (trilinear), as 500 draws of 20 triangles with the texture and the material
// changed between them, under linear fog computed per vertex, with a third
// light and specular highlights, with a colour of each vertex as the
// material's diffuse, alpha-blended, and with the texture times the colour
// doubled; and a floor of 10,080 indexed triangles seen at a grazing angle,
// trilinear.
//
// Measured as a user compares two renderers on a shared machine: each
// benchmark runs a number of rounds (its iterations), and each round draws a
// run of frames with one renderer and then with the other, the order swapped
// every round, so that a change in the machine's load falls on both alike.
// A run's time is its median frame; the ratio (device / llvmpipe, below 1 when
// the device is faster) is the median over the rounds of each round's ratio,
// with the lowest and highest. At eight threads neither renderer is pinned to
// a processor. At one thread both drawing threads share the processor the
// benchmark starts on: a shared host's processors differ in speed (by up to
// half, and over time), and unpinned the two processes would each get their
// own. At one thread the ratio of the drawing thread's processor time is given
// too, and for every scene the share of pixels that agree within one unit per
// channel.
//
// llvmpipe reads its thread count once per process, so its frames are drawn
// in a child process per thread count, which draws the runs it is asked for
// (LP_NUM_THREADS=0 draws on the calling thread alone, as the device does
// with one thread). BM_DeviceFrames draws the device's frames alone, for
// profilers.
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
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kW = 1024, kH = 768;

enum SceneKind {
    kLit,
    kUI,
    kQuads,
    kFill,
    kStencil,
    kEmpty,
    kGround,
    kPanels,
    kScatter,
    kScatterMip,
    kScatterDraws,
    kScatterFog,
    kScatterSpecular,
    kScatterColor,
    kScatterBlend,
    kScatterModulate2x,
    kFloor,
    kSceneCount
};
const char* const kSceneNames[kSceneCount] = {"lit",    "ui",      "quads",       "fill",
                                              "stencil", "empty",  "ground",      "panels",
                                              "scatter", "scatter_mip", "scatter_draws", "scatter_fog",
                                              "scatter_specular", "scatter_color", "scatter_blend", "scatter_modulate2x",
                                              "floor"};
// The scattered triangles' draws in the many-draws scene, and their size.
constexpr unsigned kScatterDrawCount = 500, kScatterDrawTriangles = 20;
// The fog scene's linear fog (eye depths) and its colour.
constexpr float kFogStart = 4.0f, kFogEnd = 32.0f;
constexpr uint32_t kFogColor = 0xFF6080A0u;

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
struct LitCV {
    float x, y, z, nx, ny, nz;
    uint32_t color;
    float u, v;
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
    std::vector<uint32_t> wallTex2;       // the wall's channels turned: the many-draws scene's other texture
    // The wall's levels, 256x256 down to 1x1, each texel the rounded mean of
    // the four below it.
    std::vector<std::vector<uint32_t>> wallMips;
    std::vector<uint32_t> panelTex;       // 64x64 opaque A8R8G8B8 frame
    std::vector<LitV> lit;                // 20,000 triangles
    std::vector<TLV> ui;                  // 2,000 quads of 6 vertices
    std::vector<TLV> quads;               // 2,000 quads of varied size, 6 vertices each
    std::vector<TLV> layers;              // 16 full-screen quads of 6 vertices
    std::vector<LitV> wall;               // stencil scene: textured wall
    std::vector<PosV> volume;             // stencil scene: closed prisms
    std::vector<LitV> ground;             // about 10,000 triangles of 4 to 900 pixels
    std::vector<TLV> panels;              // 240 panels: frame quad, then gradient quad
    std::vector<LitV> scatter;            // 10,000 triangles of 1 to 1,100 pixels in perspective
    std::vector<LitCV> scatterColored;    // the same with a colour of each vertex
    std::vector<LitV> floor;              // a grid of 10,080 triangles on a plane seen in perspective
    std::vector<uint16_t> floorIndices;   // its triangles' vertex numbers
    TLV shade[6];                         // stencil scene: darkening quad
    Matrix stencilProj;
    float lightDir[3] = {0.3f, -0.3f, 1.0f};
    // The scatter scene's point light (eye space), its colour and attenuation.
    float pointPos[3] = {-2.0f, 3.0f, 6.0f}, pointColor[3] = {0.9f, 0.7f, 0.5f};
    float pointAtt[3] = {0.3f, 0.04f, 0.004f};
    // The specular scene's third light (directional), its colour, and the
    // material's specular power.
    float thirdDir[3] = {-0.6f, -0.2f, 0.8f}, thirdColor[3] = {0.3f, 0.35f, 0.5f};
    float specularPower = 24.0f;

    Scenes() {
        wallTex.resize(256 * 256);
        for (unsigned y = 0; y < 256; ++y)
            for (unsigned x = 0; x < 256; ++x) {
                uint32_t r = (x * 255) / 255, g = (y * 3) & 255, b = ((x / 16 + y / 16) & 1) ? 220 : 40;
                wallTex[y * 256 + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        wallTex2.resize(wallTex.size());
        for (size_t i = 0; i < wallTex.size(); ++i) {
            const uint32_t c = wallTex[i];
            wallTex2[i] = 0xFF000000u | (c & 0xFF) << 16 | (c >> 16 & 0xFF) << 8 | (c >> 8 & 0xFF);
        }
        wallMips.push_back(wallTex);
        for (unsigned size = 128; size >= 1; size /= 2) {
            const std::vector<uint32_t>& up = wallMips.back();
            std::vector<uint32_t> level(size_t(size) * size);
            for (unsigned y = 0; y < size; ++y)
                for (unsigned x = 0; x < size; ++x) {
                    uint32_t c = 0;
                    for (int sh = 0; sh < 32; sh += 8) {
                        unsigned sum = 2;
                        for (unsigned k = 0; k < 4; ++k)
                            sum += up[size_t(2 * y + k / 2) * (2 * size) + 2 * x + k % 2] >> sh & 0xFF;
                        c |= uint32_t(sum / 4) << sh;
                    }
                    level[size_t(y) * size + x] = c;
                }
            wallMips.push_back(std::move(level));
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
        // 2,000 quads of 16-128 x 12-64 pixels (72 x 38 on average: the
        // screen about seven times over), each stretching the UI texture over
        // a part of it, in colours and alphas of their own.
        std::uniform_int_distribution<int> qw(16, 128), qh(12, 64), qa(64, 224), qc(0, 255);
        std::uniform_real_distribution<float> qu(0.0f, 0.5f);
        for (int i = 0; i < 2000; ++i) {
            const int w = qw(rng), h = qh(rng);
            const float x = float(std::uniform_int_distribution<int>(0, int(kW) - w)(rng)) - 0.5f;
            const float y = float(std::uniform_int_distribution<int>(0, int(kH) - h)(rng)) - 0.5f;
            const uint32_t c = uint32_t(qa(rng)) << 24 | uint32_t(qc(rng)) << 16 | uint32_t(qc(rng)) << 8 | uint32_t(qc(rng));
            const float u0 = qu(rng), v0 = qu(rng), u1 = u0 + 0.5f, v1 = v0 + 0.5f;
            const float x1 = x + float(w), y1 = y + float(h);
            TLV q[6] = {{x, y, 0, 1, c, u0, v0},  {x1, y, 0, 1, c, u1, v0}, {x, y1, 0, 1, c, u0, v1},
                        {x, y1, 0, 1, c, u0, v1}, {x1, y, 0, 1, c, u1, v0}, {x1, y1, 0, 1, c, u1, v1}};
            quads.insert(quads.end(), q, q + 6);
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
        MakeGround(rng);
        MakePanels(rng);
        MakeScatter(rng);
        std::uniform_int_distribution<int> channel(96, 255);
        for (const LitV& v : scatter) {
            const uint32_t c = 0xFF000000u | uint32_t(channel(rng)) << 16 | uint32_t(channel(rng)) << 8 |
                               uint32_t(channel(rng));
            scatterColored.push_back({v.x, v.y, v.z, v.nx, v.ny, v.nz, c, v.u, v.v});
        }
        MakeFloor(rng);
    }

    // A plane below the eye (y = -2) from 3.5 to 60 ahead, as wide as the
    // view at every depth (the lower half of the screen), in 70 x 72 cells of
    // varied width and depth (a vertex grid with its vertices shared, drawn
    // by index), the texture repeated every two units: seen at a grazing
    // angle, its texels shrink much faster along the view than across it.
    void MakeFloor(std::mt19937& rng) {
        constexpr int kAcross = 70, kAlong = 72;
        std::uniform_real_distribution<float> step(0.5f, 1.5f), bump(-0.15f, 0.15f);
        auto edges = [&](int n, float from, float to) {
            std::vector<float> at(n + 1, 0.0f);
            for (int i = 0; i < n; ++i) at[i + 1] = at[i] + step(rng);
            for (float& a : at) a = from + (to - from) * a / at[n];
            return at;
        };
        // Depths spaced closer near the eye, as a terrain's rows are.
        std::vector<float> xs = edges(kAcross, -1.0f, 1.0f), zs = edges(kAlong, 0.0f, 1.0f);
        for (float& z : zs) z = 3.5f * std::pow(60.0f / 3.5f, z);
        for (int j = 0; j <= kAlong; ++j)
            for (int i = 0; i <= kAcross; ++i) {
                float nx = bump(rng), nz = bump(rng), ny = 1;
                const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
                const float x = xs[i] * zs[j] * 0.8f;
                floor.push_back({x, -2.0f, zs[j], nx / len, ny / len, nz / len, x / 2, zs[j] / 2});
            }
        for (int j = 0; j < kAlong; ++j)
            for (int i = 0; i < kAcross; ++i) {
                const uint16_t a = uint16_t(j * (kAcross + 1) + i), b = uint16_t(a + 1),
                               c = uint16_t(a + kAcross + 1), d = uint16_t(c + 1);
                const uint16_t tri[6] = {a, b, c, c, b, d};
                floorIndices.insert(floorIndices.end(), tri, tri + 6);
            }
    }

    // 10,000 triangles at eye depths 3 to 30 across the view of the stencil
    // scene's projection, each of a size on the screen from 1.5 to 50 pixels a
    // side (evenly in its logarithm, so most are small and a few are large:
    // about two screens drawn), tilted at random, their normals toward the
    // viewer, the texture once over each.
    void MakeScatter(std::mt19937& rng) {
        std::uniform_real_distribution<float> depth(3.0f, 30.0f), across(-1.0f, 1.0f), tilt(-0.6f, 0.6f),
            turn(0, 6.2831853f), logPx(std::log(1.5f), std::log(50.0f));
        // Pixels per unit at eye depth 1: half the screen's height over tan(30 degrees).
        const float pxPerUnit = float(kH) / 2 * 1.7320508f, aspect = float(kW) / float(kH);
        for (int t = 0; t < 10000; ++t) {
            const float z = depth(rng), cx = across(rng) * z * 0.57735f * aspect, cy = across(rng) * z * 0.57735f;
            const float r = std::exp(logPx(rng)) * z / pxPerUnit * 0.6f, a = turn(rng);
            float nx = tilt(rng), ny = tilt(rng), nz = -1;
            const float len = std::sqrt(nx * nx + ny * ny + 1);
            nx /= len, ny /= len, nz /= len;
            LitV v[3];
            for (int k = 0; k < 3; ++k) {
                const float ang = a + 2.0943951f * float(k), dx = r * std::cos(ang), dy = r * std::sin(ang);
                // On the plane through the centre with that normal.
                const float dz = -(nx * dx + ny * dy) / nz;
                v[k] = {cx + dx, cy + dy, z + dz, nx, ny, nz, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f};
            }
            scatter.insert(scatter.end(), v, v + 3);
        }
    }

    // A rolling ground over the whole screen (x, y in clip space, depth 0.5
    // to 0.9): 70 x 70 cells whose widths and heights run from 3 to 40
    // pixels, each vertex nudged within its cell, lit by the surface's own
    // normals; then 100 rocks (tilted quads of 14 to 34 pixels a side, nearer
    // than the ground), about 1.08 pixels written for each on the screen.
    void MakeGround(std::mt19937& rng) {
        constexpr int kCells = 70;
        std::uniform_real_distribution<float> logSize(std::log(3.0f), std::log(40.0f)), nudge(-0.3f, 0.3f);
        auto edges = [&](float extent) {
            std::vector<float> size(kCells), at(kCells + 1, 0.0f);
            float sum = 0;
            for (float& s : size) sum += s = std::exp(logSize(rng));
            for (int i = 0; i < kCells; ++i) at[i + 1] = at[i] + size[i] * extent / sum;
            return std::make_pair(size, at);
        };
        auto [cw, ex] = edges(float(kW));
        auto [ch, ey] = edges(float(kH));
        auto height = [](float px, float py) {
            return 0.7f + 0.12f * std::sin(px * 0.011f) * std::cos(py * 0.017f) + 0.06f * std::sin((px + py) * 0.031f);
        };
        std::vector<LitV> grid(size_t(kCells + 1) * (kCells + 1));
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i) {
                float px = ex[i], py = ey[j];
                if (i > 0 && i < kCells) px += nudge(rng) * std::min(cw[i - 1], cw[i]);
                if (j > 0 && j < kCells) py += nudge(rng) * std::min(ch[j - 1], ch[j]);
                // The surface's slope in pixels gives its normal (toward the viewer, -z).
                const float e = 1.0f, h = height(px, py);
                float nx = (height(px + e, py) - h) * 300, ny = (height(px, py + e) - h) * 300, nz = -1;
                const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
                grid[size_t(j) * (kCells + 1) + i] = {px / float(kW) * 2 - 1, 1 - py / float(kH) * 2, h, nx / len,
                                                      -ny / len, nz / len, px / 96.0f, py / 96.0f};
            }
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const LitV& a = grid[size_t(j) * (kCells + 1) + i];
                const LitV& b = grid[size_t(j) * (kCells + 1) + i + 1];
                const LitV& c = grid[size_t(j + 1) * (kCells + 1) + i];
                const LitV& d = grid[size_t(j + 1) * (kCells + 1) + i + 1];
                const LitV tri[6] = {a, b, c, c, b, d};
                ground.insert(ground.end(), tri, tri + 6);
            }
        std::uniform_real_distribution<float> rx(0, float(kW)), ry(0, float(kH)), side(14, 34), turn(0, 6.2831853f);
        for (int r = 0; r < 100; ++r) {
            const float cx = rx(rng), cy = ry(rng), s = side(rng) / 2, a = turn(rng);
            const float z = 0.3f + 0.002f * float(r);
            const float nx = 0.4f * std::cos(a), ny = 0.4f * std::sin(a), nz = -std::sqrt(1 - nx * nx - ny * ny);
            LitV v[4];
            for (int k = 0; k < 4; ++k) {
                const float ang = a + 1.5707963f * float(k);
                const float px = cx + s * 1.4142f * std::cos(ang), py = cy + s * 1.4142f * std::sin(ang);
                v[k] = {px / float(kW) * 2 - 1, 1 - py / float(kH) * 2, z + 0.01f * float(k & 1), nx, ny, nz,
                        float(k == 1 || k == 2), float(k >= 2)};
            }
            const LitV tri[6] = {v[0], v[1], v[3], v[3], v[1], v[2]};
            ground.insert(ground.end(), tri, tri + 6);
        }
    }

    // 240 panels from 16 x 12 to 512 x 384 pixels (as many of each size
    // ratio), each an opaque framed quad and then, inset by an eighth, the
    // same texture under a gradient from three quarters opaque at the top to
    // a sixth at the bottom; blending on for both, as a UI leaves it.
    void MakePanels(std::mt19937& rng) {
        panelTex.resize(64 * 64);
        for (unsigned y = 0; y < 64; ++y)
            for (unsigned x = 0; x < 64; ++x) {
                const unsigned edge = std::min(std::min(x, y), std::min(63 - x, 63 - y));
                const uint32_t r = edge < 4 ? 150 + edge * 20 : 40 + y, g = edge < 4 ? 120 + edge * 15 : 50 + x / 2,
                               b = edge < 4 ? 60 : 90 + (x + y) / 4;
                panelTex[y * 64 + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        std::uniform_real_distribution<float> lw(std::log(16.0f), std::log(512.0f)), lh(std::log(12.0f), std::log(384.0f));
        std::uniform_int_distribution<int> tint(0, 63);
        for (int i = 0; i < 240; ++i) {
            const float w = std::floor(std::exp(lw(rng))), h = std::floor(std::exp(lh(rng)));
            const float x = std::floor(std::uniform_real_distribution<float>(0, float(kW) - w)(rng)) - 0.5f;
            const float y = std::floor(std::uniform_real_distribution<float>(0, float(kH) - h)(rng)) - 0.5f;
            auto quad = [&](float x0, float y0, float x1, float y1, uint32_t top, uint32_t bottom) {
                const TLV q[6] = {{x0, y0, 0, 1, top, 0, 0},    {x1, y0, 0, 1, top, 1, 0},
                                  {x0, y1, 0, 1, bottom, 0, 1}, {x0, y1, 0, 1, bottom, 0, 1},
                                  {x1, y0, 0, 1, top, 1, 0},    {x1, y1, 0, 1, bottom, 1, 1}};
                panels.insert(panels.end(), q, q + 6);
            };
            const uint32_t t = uint32_t(tint(rng));
            quad(x, y, x + w, y + h, 0xFFFFFFFFu - t * 0x010101u, 0xFFFFFFFFu - t * 0x010101u);
            const float ix = std::floor(w / 8), iy = std::floor(h / 8);
            quad(x + ix, y + iy, x + w - ix, y + h - iy, 0xC0A0C0FFu, 0x2A304060u);
        }
    }
};

// The material's alpha in the blended scene.
constexpr float kBlendAlpha = 0.6f;
// The grey of draw d's material in the many-draws scene.
float MaterialGrey(unsigned d) { return 0.55f + 0.05f * float(d % 10); }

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

// ---- the reference device ------------------------------------------------------------
class DeviceRenderer {
public:
    explicit DeviceRenderer(unsigned threads) {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        dev = mvbench::CreateSceneDevice(d3d, kW, kH, threads);
        const Scenes& s = Data();
        wallTex = MakeTexture(256, s.wallTex);
        uiTex = MakeTexture(32, s.uiTex);
        panelTex = MakeTexture(64, s.panelTex);
        wallTex2 = MakeTexture(256, s.wallTex2);
        dev->CreateTexture(256, 256, UINT(s.wallMips.size()), 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &wallMipTex, nullptr);
        for (UINT l = 0; l < s.wallMips.size(); ++l) {
            const UINT size = 256u >> l;
            D3DLOCKED_RECT lr;
            wallMipTex->LockRect(l, &lr, nullptr, 0);
            for (UINT y = 0; y < size; ++y)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &s.wallMips[l][size_t(y) * size], size * 4);
            wallMipTex->UnlockRect(l);
        }
        groundVB = MakeBuffer(s.ground.data(), s.ground.size() * sizeof(LitV), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        litVB = MakeBuffer(s.lit.data(), s.lit.size() * sizeof(LitV), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        volVB = MakeBuffer(s.volume.data(), s.volume.size() * sizeof(PosV), D3DFVF_XYZ);
        scatterVB = MakeBuffer(s.scatter.data(), s.scatter.size() * sizeof(LitV), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        scatterColorVB = MakeBuffer(s.scatterColored.data(), s.scatterColored.size() * sizeof(LitCV),
                                    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        floorVB = MakeBuffer(s.floor.data(), s.floor.size() * sizeof(LitV), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        dev->CreateIndexBuffer(UINT(s.floorIndices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                               &floorIB, nullptr);
        void* indices;
        floorIB->Lock(0, 0, &indices, 0);
        std::memcpy(indices, s.floorIndices.data(), s.floorIndices.size() * 2);
        floorIB->Unlock();
        D3DLIGHT9 third = {};
        third.Type = D3DLIGHT_DIRECTIONAL;
        third.Diffuse = third.Specular = {s.thirdColor[0], s.thirdColor[1], s.thirdColor[2], 1};
        third.Direction = {s.thirdDir[0], s.thirdDir[1], s.thirdDir[2]};
        dev->SetLight(2, &third);
        D3DLIGHT9 p = {};
        p.Type = D3DLIGHT_POINT;
        p.Diffuse = p.Specular = {s.pointColor[0], s.pointColor[1], s.pointColor[2], 1};
        p.Position = {s.pointPos[0], s.pointPos[1], s.pointPos[2]};
        p.Range = 1000;
        p.Attenuation0 = s.pointAtt[0];
        p.Attenuation1 = s.pointAtt[1];
        p.Attenuation2 = s.pointAtt[2];
        dev->SetLight(1, &p);
        D3DLIGHT9 l = {};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = l.Specular = {1, 1, 1, 1};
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
        floorIB->Release();
        floorVB->Release();
        scatterColorVB->Release();
        wallMipTex->Release();
        wallTex2->Release();
        scatterVB->Release();
        volVB->Release();
        groundVB->Release();
        panelTex->Release();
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
        case kGround:
            dev->SetRenderState(D3DRS_LIGHTING, TRUE);
            dev->SetTexture(0, wallTex);
            dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
            dev->SetStreamSource(0, groundVB, 0, sizeof(LitV));
            dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(s.ground.size() / 3));
            break;
        case kScatter:
        case kScatterMip:
        case kScatterDraws:
        case kScatterFog:
        case kScatterSpecular:
        case kScatterColor:
        case kScatterBlend:
        case kScatterModulate2x:
        case kFloor: {
            D3DMATRIX proj = ToD3D(s.stencilProj);
            dev->SetTransform(D3DTS_PROJECTION, &proj);
            dev->SetRenderState(D3DRS_LIGHTING, TRUE);
            dev->LightEnable(1, TRUE);
            const bool mip = k == kScatterMip || k == kFloor;
            dev->SetTexture(0, mip ? wallMipTex : wallTex);
            if (mip) dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
            if (k == kScatterSpecular) {
                dev->LightEnable(2, TRUE);
                dev->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
                D3DMATERIAL9 m = {};
                m.Diffuse = m.Ambient = m.Specular = {1, 1, 1, 1};
                m.Power = s.specularPower;
                dev->SetMaterial(&m);
            }
            if (k == kScatterBlend) {
                dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
                dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
                dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
                D3DMATERIAL9 m = {};
                m.Diffuse = {1, 1, 1, kBlendAlpha};
                m.Ambient = {1, 1, 1, 1};
                dev->SetMaterial(&m);
            }
            if (k == kScatterModulate2x) dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
            if (k == kScatterFog) {
                const float start = kFogStart, end = kFogEnd;
                DWORD bits;
                dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
                dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
                dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
                dev->SetRenderState(D3DRS_FOGCOLOR, kFogColor);
                std::memcpy(&bits, &start, 4);
                dev->SetRenderState(D3DRS_FOGSTART, bits);
                std::memcpy(&bits, &end, 4);
                dev->SetRenderState(D3DRS_FOGEND, bits);
            }
            dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
            dev->SetStreamSource(0, scatterVB, 0, sizeof(LitV));
            if (k == kScatterColor) {
                dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
                dev->SetStreamSource(0, scatterColorVB, 0, sizeof(LitCV));
            }
            if (k == kFloor) {
                dev->SetStreamSource(0, floorVB, 0, sizeof(LitV));
                dev->SetIndices(floorIB);
                dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(s.floor.size()), 0,
                                          UINT(s.floorIndices.size() / 3));
                dev->SetIndices(nullptr);
            } else if (k == kScatterDraws) {
                // Each draw its own texture and material, as a scene of many small objects.
                for (unsigned d = 0; d < kScatterDrawCount; ++d) {
                    dev->SetTexture(0, d & 1 ? wallTex2 : wallTex);
                    D3DMATERIAL9 m = {};
                    const float g = MaterialGrey(d);
                    m.Diffuse = {g, g, g, 1};
                    m.Ambient = {1, 1, 1, 1};
                    dev->SetMaterial(&m);
                    dev->DrawPrimitive(D3DPT_TRIANGLELIST, d * kScatterDrawTriangles * 3, kScatterDrawTriangles);
                }
                D3DMATERIAL9 m = {};
                m.Diffuse = m.Ambient = {1, 1, 1, 1};
                dev->SetMaterial(&m);
            } else {
                dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(s.scatter.size() / 3));
            }
            dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
            dev->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
            dev->LightEnable(1, FALSE);
            dev->LightEnable(2, FALSE);
            D3DMATERIAL9 m = {};
            m.Diffuse = m.Ambient = {1, 1, 1, 1};
            dev->SetMaterial(&m);
            break;
        }
        case kPanels:
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            dev->SetTexture(0, panelTex);
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            for (size_t i = 0; i < s.panels.size(); i += 6)
                dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &s.panels[i], sizeof(TLV));
            break;
        case kUI:
        case kQuads: {
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            dev->SetTexture(0, uiTex);
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            // The calling thread's share of the small draws themselves (set-up
            // waits for the raster threads at the flush).
            const std::vector<TLV>& quads = k == kUI ? s.ui : s.quads;
            const double c0 = ThreadCpuMs();
            for (size_t i = 0; i < quads.size(); i += 6)
                dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &quads[i], sizeof(TLV));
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
    IDirect3DTexture9 *wallTex = nullptr, *uiTex = nullptr, *panelTex = nullptr, *wallTex2 = nullptr,
                      *wallMipTex = nullptr;
    IDirect3DVertexBuffer9 *litVB = nullptr, *volVB = nullptr, *groundVB = nullptr, *scatterVB = nullptr,
                           *scatterColorVB = nullptr, *floorVB = nullptr;
    IDirect3DIndexBuffer9* floorIB = nullptr;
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
        glGenTextures(1, &panelTex_);
        Upload(panelTex_, 64, s.panelTex);
        glGenTextures(1, &wallTex2_);
        Upload(wallTex2_, 256, s.wallTex2);
        glGenTextures(1, &wallMipTex_);
        glBindTexture(GL_TEXTURE_2D, wallMipTex_);
        for (size_t l = 0; l < s.wallMips.size(); ++l)
            glTexImage2D(GL_TEXTURE_2D, GLint(l), GL_RGBA8, 256 >> l, 256 >> l, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         s.wallMips[l].data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        const float fogColor[4] = {float(kFogColor >> 16 & 0xFF) / 255, float(kFogColor >> 8 & 0xFF) / 255,
                                   float(kFogColor & 0xFF) / 255, 1};
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, kFogStart);
        glFogf(GL_FOG_END, kFogEnd);
        glFogfv(GL_FOG_COLOR, fogColor);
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
        const float pointAt[4] = {s.pointPos[0], s.pointPos[1], s.pointPos[2], 1},
                    pointColor[4] = {s.pointColor[0], s.pointColor[1], s.pointColor[2], 1};
        glLightfv(GL_LIGHT1, GL_POSITION, pointAt);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, pointColor);
        glLightfv(GL_LIGHT1, GL_SPECULAR, zero);
        glLightfv(GL_LIGHT1, GL_AMBIENT, zero);
        glLightf(GL_LIGHT1, GL_CONSTANT_ATTENUATION, s.pointAtt[0]);
        glLightf(GL_LIGHT1, GL_LINEAR_ATTENUATION, s.pointAtt[1]);
        glLightf(GL_LIGHT1, GL_QUADRATIC_ATTENUATION, s.pointAtt[2]);
        const float toThird[4] = {-s.thirdDir[0], -s.thirdDir[1], -s.thirdDir[2], 0},
                    thirdColor[4] = {s.thirdColor[0], s.thirdColor[1], s.thirdColor[2], 1};
        glLightfv(GL_LIGHT2, GL_POSITION, toThird);
        glLightfv(GL_LIGHT2, GL_DIFFUSE, thirdColor);
        glLightfv(GL_LIGHT2, GL_SPECULAR, zero);
        glLightfv(GL_LIGHT2, GL_AMBIENT, zero);
        glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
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
        case kGround:
            Projection(Identity());
            glEnable(GL_LIGHTING);
            glBindTexture(GL_TEXTURE_2D, wallTex_);
            DrawLit(s.ground);
            break;
        case kScatter:
        case kScatterMip:
        case kScatterDraws:
        case kScatterFog:
        case kScatterSpecular:
        case kScatterColor:
        case kScatterBlend:
        case kScatterModulate2x:
        case kFloor: {
            Projection(s.stencilProj);
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT1);
            glBindTexture(GL_TEXTURE_2D, k == kScatterMip || k == kFloor ? wallMipTex_ : wallTex_);
            if (k == kScatterFog) glEnable(GL_FOG);
            const float one[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
            // The specular colour added after the texture, from the direction
            // to the eye, as the device's is; only in the specular scene, so
            // that the others' lighting stays as it was.
            auto specular = [&](bool on) {
                const float point[4] = {s.pointColor[0], s.pointColor[1], s.pointColor[2], 1},
                            third[4] = {s.thirdColor[0], s.thirdColor[1], s.thirdColor[2], 1};
                glLightfv(GL_LIGHT0, GL_SPECULAR, on ? one : none);
                glLightfv(GL_LIGHT1, GL_SPECULAR, on ? point : none);
                glLightfv(GL_LIGHT2, GL_SPECULAR, on ? third : none);
                glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, on ? one : none);
                glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, on ? s.specularPower : 0.0f);
                glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, on ? GL_SEPARATE_SPECULAR_COLOR : GL_SINGLE_COLOR);
                glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, on ? GL_TRUE : GL_FALSE);
            };
            if (k == kScatterSpecular) {
                glEnable(GL_LIGHT2);
                specular(true);
            }
            if (k == kScatterBlend) {
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                const float translucent[4] = {1, 1, 1, kBlendAlpha};
                glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, translucent);
            }
            if (k == kScatterModulate2x) {
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
                glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
                glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
                glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 2.0f);
            }
            if (k == kScatterColor) {
                glEnable(GL_COLOR_MATERIAL);
                const std::vector<LitCV>& v = s.scatterColored;
                glEnableClientState(GL_VERTEX_ARRAY);
                glEnableClientState(GL_NORMAL_ARRAY);
                glEnableClientState(GL_COLOR_ARRAY);
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                glVertexPointer(3, GL_FLOAT, sizeof(LitCV), &v[0].x);
                glNormalPointer(GL_FLOAT, sizeof(LitCV), &v[0].nx);
                glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(LitCV), &v[0].color);
                glTexCoordPointer(2, GL_FLOAT, sizeof(LitCV), &v[0].u);
                glDrawArrays(GL_TRIANGLES, 0, GLsizei(v.size()));
                glDisableClientState(GL_VERTEX_ARRAY);
                glDisableClientState(GL_NORMAL_ARRAY);
                glDisableClientState(GL_COLOR_ARRAY);
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
                glDisable(GL_COLOR_MATERIAL);
                glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, one);
            } else if (k == kFloor) {
                const std::vector<LitV>& v = s.floor;
                glEnableClientState(GL_VERTEX_ARRAY);
                glEnableClientState(GL_NORMAL_ARRAY);
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                glVertexPointer(3, GL_FLOAT, sizeof(LitV), &v[0].x);
                glNormalPointer(GL_FLOAT, sizeof(LitV), &v[0].nx);
                glTexCoordPointer(2, GL_FLOAT, sizeof(LitV), &v[0].u);
                glDrawElements(GL_TRIANGLES, GLsizei(s.floorIndices.size()), GL_UNSIGNED_SHORT, s.floorIndices.data());
                glDisableClientState(GL_VERTEX_ARRAY);
                glDisableClientState(GL_NORMAL_ARRAY);
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            } else if (k == kScatterDraws) {
                for (unsigned d = 0; d < kScatterDrawCount; ++d) {
                    glBindTexture(GL_TEXTURE_2D, d & 1 ? wallTex2_ : wallTex_);
                    const float g = MaterialGrey(d), grey[4] = {g, g, g, 1};
                    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, grey);
                    DrawLit(s.scatter, d * kScatterDrawTriangles * 3, kScatterDrawTriangles * 3);
                }
                glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, one);
            } else {
                DrawLit(s.scatter);
            }
            glDisable(GL_FOG);
            glDisable(GL_LIGHT1);
            glDisable(GL_LIGHT2);
            glDisable(GL_BLEND);
            if (k == kScatterSpecular) specular(false);
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, one);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 1.0f);
            break;
        }
        case kPanels:
            Screen();
            glDisable(GL_DEPTH_TEST);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glBindTexture(GL_TEXTURE_2D, panelTex_);
            for (size_t i = 0; i < s.panels.size(); i += 6) DrawTL(&s.panels[i], 6);
            break;
        case kUI:
        case kQuads: {
            Screen();
            glDisable(GL_DEPTH_TEST);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glBindTexture(GL_TEXTURE_2D, uiTex_);
            const std::vector<TLV>& quads = k == kUI ? s.ui : s.quads;
            for (size_t i = 0; i < quads.size(); i += 6) DrawTL(&quads[i], 6);
            break;
        }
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
    static void DrawLit(const std::vector<LitV>& v) { DrawLit(v, 0, unsigned(v.size())); }
    static void DrawLit(const std::vector<LitV>& v, unsigned first, unsigned count) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, sizeof(LitV), &v[0].x);
        glNormalPointer(GL_FLOAT, sizeof(LitV), &v[0].nx);
        glTexCoordPointer(2, GL_FLOAT, sizeof(LitV), &v[0].u);
        glDrawArrays(GL_TRIANGLES, GLint(first), GLsizei(count));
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
    GLuint wallTex_ = 0, uiTex_ = 0, panelTex_ = 0, wallTex2_ = 0, wallMipTex_ = 0;
};

// ---- frame runs -----------------------------------------------------------------------
// One run: a frame not timed, then kRunFrames timed; the run's figures are its
// median frame (wall clock and the drawing thread's processor time).
constexpr int kRunFrames = 5;
constexpr int kRounds = 11;

struct RunTimes {
    double wall = 0, cpu = 0;
};
template <class F>
RunTimes TimeRun(F frame) {
    frame();
    FrameTimes t;
    for (int i = 0; i < kRunFrames; ++i) t.Time(frame);
    return {FrameTimes::Median(t.wall), FrameTimes::Median(t.cpu)};
}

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

// llvmpipe at one thread count in a child process that draws what it is asked:
// a run of a scene (answering its times) or one frame (answering its pixels).
class LlvmpipeChild {
public:
    explicit LlvmpipeChild(unsigned lpThreads) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0) return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            Serve(lpThreads, toChild[0], fromChild[1]);
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        out_ = toChild[1];
        in_ = fromChild[0];
        uint8_t ok = 0;
        ok_ = pid_ > 0 && ReadAll(in_, &ok, 1) && ok;
    }
    ~LlvmpipeChild() {
        if (out_ >= 0) close(out_); // the child ends when its requests end
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool Ok() const { return ok_; }
    pid_t Pid() const { return pid_; }
    bool Run(SceneKind k, RunTimes& t) {
        const int32_t req[2] = {int32_t(k), 1};
        double ms[2] = {0, 0};
        ok_ = ok_ && WriteAll(out_, req, sizeof req) && ReadAll(in_, ms, sizeof ms);
        t = {ms[0], ms[1]};
        return ok_;
    }
    bool Pixels(SceneKind k, std::vector<uint32_t>& image) {
        const int32_t req[2] = {int32_t(k), 0};
        image.resize(size_t(kW) * kH);
        ok_ = ok_ && WriteAll(out_, req, sizeof req) && ReadAll(in_, image.data(), image.size() * 4);
        return ok_;
    }

private:
    static void Serve(unsigned lpThreads, int in, int out) {
        setenv("LP_NUM_THREADS", std::to_string(lpThreads).c_str(), 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        GLRenderer gl;
        const uint8_t ok = gl.Ok();
        if (!WriteAll(out, &ok, 1) || !ok) return;
        int32_t req[2];
        while (ReadAll(in, req, sizeof req) && req[0] >= 0 && req[0] < kSceneCount) {
            const SceneKind k = SceneKind(req[0]);
            if (req[1]) {
                const RunTimes t = TimeRun([&] { gl.Frame(k); });
                const double ms[2] = {t.wall, t.cpu};
                if (!WriteAll(out, ms, sizeof ms)) return;
            } else {
                gl.Frame(k);
                if (!WriteAll(out, gl.Pixels().data(), gl.Pixels().size() * 4)) return;
            }
        }
    }
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    bool ok_ = false;
};

unsigned AllThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// One child per thread count, kept for the whole program (llvmpipe on one
// thread draws on the calling thread alone).
LlvmpipeChild& Llvmpipe(unsigned threads) {
    static std::map<unsigned, std::unique_ptr<LlvmpipeChild>> children;
    auto& c = children[threads];
    if (!c) c = std::make_unique<LlvmpipeChild>(threads == 1 ? 0 : threads);
    return *c;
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

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

unsigned ThreadsOf(const benchmark::State& state) {
    return state.range(1) ? unsigned(state.range(1)) : AllThreads();
}

// Puts the calling thread and the one-thread llvmpipe child (which draws on
// its main thread) on one processor, and back on the processors they had.
class SharedProcessor {
public:
    explicit SharedProcessor(pid_t child) : child_(child) {
        const int cpu = sched_getcpu();
        if (cpu < 0 || sched_getaffinity(0, sizeof mine_, &mine_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinnedSelf_ = sched_setaffinity(0, sizeof one, &one) == 0;
        pinnedChild_ = child_ > 0 && sched_getaffinity(child_, sizeof childs_, &childs_) == 0 &&
                       sched_setaffinity(child_, sizeof one, &one) == 0;
    }
    ~SharedProcessor() {
        if (pinnedChild_) sched_setaffinity(child_, sizeof childs_, &childs_);
        if (pinnedSelf_) sched_setaffinity(0, sizeof mine_, &mine_);
    }
    SharedProcessor(const SharedProcessor&) = delete;
    SharedProcessor& operator=(const SharedProcessor&) = delete;

private:
    pid_t child_;
    cpu_set_t mine_{}, childs_{};
    bool pinnedSelf_ = false, pinnedChild_ = false;
};

// Each iteration is one round: a run of each renderer, in alternating order.
void BM_Scene(benchmark::State& state) {
    const SceneKind kind = SceneKind(state.range(0));
    const unsigned threads = ThreadsOf(state);
    LlvmpipeChild& gl = Llvmpipe(threads);
    std::unique_ptr<SharedProcessor> shared;
    if (threads == 1) shared = std::make_unique<SharedProcessor>(gl.Pid());
    DeviceRenderer dev(threads);
    std::vector<double> devWall, devCpu, glWall, glCpu, ratio, cpuRatio, draws;
    bool deviceFirst = true;
    for (auto _ : state) {
        RunTimes d, g;
        auto runDevice = [&] {
            d = TimeRun([&] { dev.Frame(kind); });
            draws.push_back(dev.drawsCpuMs);
        };
        if (deviceFirst) runDevice();
        if (gl.Ok()) gl.Run(kind, g);
        if (!deviceFirst) runDevice();
        deviceFirst = !deviceFirst;
        devWall.push_back(d.wall);
        devCpu.push_back(d.cpu);
        if (!gl.Ok()) continue;
        glWall.push_back(g.wall);
        glCpu.push_back(g.cpu);
        ratio.push_back(g.wall > 0 ? d.wall / g.wall : 0);
        cpuRatio.push_back(g.cpu > 0 ? d.cpu / g.cpu : 0);
    }
    state.counters["threads"] = double(threads);
    state.counters["device_ms"] = Quantile(devWall, 0.5);
    if (kind == kUI || kind == kQuads) state.counters["draws_cpu_ms"] = Quantile(draws, 0.5);
    std::vector<uint32_t> glImage;
    if (!gl.Ok() || !gl.Pixels(kind, glImage)) {
        state.SetLabel(std::string(kSceneNames[kind]) + ": llvmpipe unavailable");
        return;
    }
    state.counters["llvmpipe_ms"] = Quantile(glWall, 0.5);
    state.counters["ratio"] = Quantile(ratio, 0.5);
    state.counters["ratio_lo"] = Quantile(ratio, 0);
    state.counters["ratio_hi"] = Quantile(ratio, 1);
    if (threads == 1) {
        // Both draw on the calling thread alone: its processor time is the steadier measure.
        state.counters["device_cpu_ms"] = Quantile(devCpu, 0.5);
        state.counters["llvmpipe_cpu_ms"] = Quantile(glCpu, 0.5);
        state.counters["cpu_ratio"] = Quantile(cpuRatio, 0.5);
    }
    dev.Frame(kind);
    state.counters["within1"] = Agreement(dev.Pixels(), glImage);
    state.SetLabel(kSceneNames[kind]);
}

// The device's frames alone, a frame an iteration (no llvmpipe child), for profilers.
void BM_DeviceFrames(benchmark::State& state) {
    const SceneKind kind = SceneKind(state.range(0));
    const unsigned threads = ThreadsOf(state);
    DeviceRenderer dev(threads);
    dev.Frame(kind);
    for (auto _ : state) dev.Frame(kind);
    state.counters["threads"] = double(threads);
    state.SetLabel(kSceneNames[kind]);
}

// One thread, eight, and all the processors (0).
void Args(benchmark::internal::Benchmark* b) {
    for (int t : {1, 8, 0})
        for (int k = 0; k < kSceneCount; ++k) b->Args({k, t});
}
BENCHMARK(BM_Scene)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);
BENCHMARK(BM_DeviceFrames)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
