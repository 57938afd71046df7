// The UI drawing window: polygon clipping, the item lifecycle across
// redraws, sorting and merging into batches (counted at the device),
// rectangle tiling, and a frame drawn through real effects read back pixel
// by pixel.
#include "graphics_fixture.h"
#include "ui_fixture.h"

#include "lumarc/graphics/gfxUIClip.h"
#include "lumarc/graphics/gfxUIMapSet.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "lumarc/graphics/gfxView.h"

#include <climits>
#include <cmath>

namespace {

using gfxtest::FakeEffect;

gfxUIVertex V(float x, float y, float u = 0, uint32_t colour = 0)
{
    return {x, y, -1.0f, colour, u, 0, 0, 0};
}

TEST(UIClip, PolygonsAgainstTheClipRectangle)
{
    const gfxUIRect clip{0, 0, 10, 10};
    struct Case {
        const char* name;
        std::vector<gfxUIVertex> polygon;
        int triangles;
        std::vector<std::pair<float, float>> fan;  // the appended vertices, three per triangle
    } cases[] = {
        {"left of the rectangle", {V(-10, 1), V(-5, 1), V(-5, 5), V(-10, 5)}, 0, {}},
        {"below it", {V(1, 11), V(5, 11), V(5, 20)}, 0, {}},
        {"inside, edges on the border count as inside",
         {V(0, 0), V(10, 0), V(10, 10), V(0, 10)},
         2,
         {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10}}},
        // Edges top, left, right, bottom; each edge's output starts with the
        // last input vertex when it is inside, and a crossing follows the
        // vertex that starts its edge. Top: (-5,5) (-5,0) (5,0) (5,5); then
        // the left: (5,5) (0,5) (0,0) (5,0).
        {"a quad over the top-left corner",
         {V(-5, -5), V(5, -5), V(5, 5), V(-5, 5)},
         2,
         {{5, 5}, {0, 5}, {0, 0}, {5, 5}, {0, 0}, {5, 0}}},
        // Top: (8,8) (-4,6) (2,0) (20/3,0); left: (20/3,0) (8,8) (0,20/3) (0,2) (2,0).
        {"a triangle over the corner becomes a pentagon",
         {V(-4, 6), V(6, -4), V(8, 8)},
         3,
         {{20.f / 3, 0}, {8, 8}, {0, 20.f / 3}, {20.f / 3, 0}, {0, 20.f / 3}, {0, 2}, {20.f / 3, 0}, {0, 2}, {2, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<gfxUIVertex> out;
        EXPECT_EQ(gfxUIWindow::ClipPolygon(clip, int(c.polygon.size()), out, c.polygon.data()), c.triangles)
            << c.name;
        ASSERT_EQ(out.size(), c.fan.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i].x, c.fan[i].first, 1e-4) << c.name << " vertex " << i;
            EXPECT_NEAR(out[i].y, c.fan[i].second, 1e-4) << c.name << " vertex " << i;
        }
    }
}

TEST(UIClip, OutcodesAreTheOrUnlessEveryVertexIsOutsideOneSameEdge)
{
    const gfxUIRect clip{0, 0, 10, 10};
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<gfxUIVertex> polygon;
        int codes;
    } cases[] = {
        {"all left", {V(-3, 1), V(-1, 5), V(-2, 9)}, 255},
        {"straddling left and right", {V(-3, 5), V(13, 5), V(13, 6), V(-3, 6)}, 3},
        {"no vertices", {}, 255},
        {"on the edges: inside", {V(0, 0), V(10, 0), V(10, 10), V(0, 10)}, 0},
        {"a square inside", {V(2, 2), V(8, 2), V(8, 8), V(2, 8)}, 0},
        {"above and below", {V(5, -1), V(6, 11), V(4, 11)}, 12},
        {"not a number sets no bit", {V(nan, 5), V(5, nan), V(5, 5)}, 0},
        {"five vertices: the last one alone inside", {V(-1, 1), V(-2, 2), V(-3, 3), V(-4, 4), V(5, 5)}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gfxComputeClipOutcodes(clip, c.polygon.data(), int(c.polygon.size())), c.codes) << c.name;
}

// One vertex left of the left edge: the triangle becomes a quad, each
// crossing's colour between its ends channel by channel.
TEST(UIClip, OneEdgeCutsATriangleIntoAQuadWithColoursBetweenTheEnds)
{
    const gfxUIVertex triangle[3] = {V(-4, 0, 0.0f, 0xFF0000FFu), V(6, 0, 1.0f, 0x80FF0000u), V(6, 8, 1.0f, 0x0000FF00u)};
    std::vector<gfxUIVertex> out;
    ASSERT_EQ(gfxClipPolygonToEdge(3, triangle, out, 1.0f, 0.0f, 0.0f), 4);
    // The last vertex first (inside), then the crossing on the edge from it
    // to the first vertex, then the crossing after the first, then the second.
    EXPECT_FLOAT_EQ(out[0].x, 6.0f);
    EXPECT_FLOAT_EQ(out[0].y, 8.0f);
    EXPECT_FLOAT_EQ(out[1].x, 0.0f);
    EXPECT_FLOAT_EQ(out[1].y, 3.2f);
    EXPECT_FLOAT_EQ(out[2].x, 0.0f);
    EXPECT_FLOAT_EQ(out[2].y, 0.0f);
    EXPECT_FLOAT_EQ(out[3].x, 6.0f);
    const auto between = [](uint32_t c, uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t x = c >> shift & 0xFF, lo = std::min(a >> shift & 0xFF, b >> shift & 0xFF),
                           hi = std::max(a >> shift & 0xFF, b >> shift & 0xFF);
            if (x < lo || x > hi)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(between(out[1].colour, triangle[2].colour, triangle[0].colour));
    EXPECT_TRUE(between(out[2].colour, triangle[0].colour, triangle[1].colour));
    // At t = 0.4 from (-4,0) to (6,0): u 0.4, each channel 0.4 of the way.
    EXPECT_FLOAT_EQ(out[2].u0, 0.4f);
    EXPECT_EQ(out[2].colour, 0xCC660099u);
}

// A saw: a concave polygon whose single-vertex teeth cross the bottom edge
// twice each. Every tooth leaves two crossings for its one vertex, so the
// clip has more vertices than the count plus 4 (1.5 times as many), all
// inside the rectangle; nothing is written past what the lists hold.
TEST(UIClip, AConcavePolygonWithManyCrossingsIsClippedSafely)
{
    std::vector<gfxUIVertex> comb;
    const int teeth = 20;
    for (int i = 0; i < teeth; ++i) {
        comb.push_back(V(float(2 * i), 2.0f));
        comb.push_back(V(float(2 * i + 1), 20.0f));
    }
    comb.push_back(V(float(2 * teeth), 2.0f));
    comb.push_back(V(float(2 * teeth), 1.0f));
    comb.push_back(V(0.0f, 1.0f));
    const gfxUIRect clip{0, 0, 100, 10};
    std::vector<gfxUIVertex> out, scratch;
    const int n = gfxClipPolygonToRect(clip, comb.data(), int(comb.size()), out, scratch);
    EXPECT_GT(n, int(comb.size()) + 4);
    ASSERT_EQ(size_t(n), out.size());
    for (const gfxUIVertex& v : out) {
        EXPECT_GE(v.x, 0.0f);
        EXPECT_LE(v.x, 100.0f);
        EXPECT_GE(v.y, 0.0f);
        EXPECT_LE(v.y, 10.0f);
    }
    std::vector<gfxUIVertex> fan;
    EXPECT_EQ(gfxUIWindow::ClipPolygon(clip, int(comb.size()), fan, comb.data()), n - 2);
}

TEST(UIClip, CutEdgesInterpolateCoordinatesAndColours)
{
    // The edge from x -10 to 10 is cut at its middle.
    const gfxUIVertex polygon[3] = {V(-10, 2, 0.0f, 0x00000000u), V(10, 2, 1.0f, 0x00C8C8C8u),
                                    V(10, 8, 1.0f, 0x00C8C8C8u)};
    std::vector<gfxUIVertex> out;
    ASSERT_EQ(gfxUIWindow::ClipPolygon({0, 0, 20, 20}, 3, out, polygon), 2);
    bool found = false;
    for (const gfxUIVertex& v : out) {
        if (v.x == 0.0f && v.y == 2.0f) {
            found = true;
            EXPECT_FLOAT_EQ(v.u0, 0.5f);
            EXPECT_EQ(v.colour, 0x00646464u);
        }
    }
    EXPECT_TRUE(found);
}

class UIWindowTest : public gfxtest::UIRig, public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeUIDevice(64);
        window.SetSize(64, 64);
    }
    void TearDown() override { DestroyUIDevice(); }

    int Rect(int l, int t, int r, int b, FakeEffect* e)
    {
        return window.DrawRect({l, t, r, b}, 0xFFFFFFFFu, 0, nullptr, gfxUIEffect(e), nullptr);
    }
    uint64_t DrawsOf(int x, int y)
    {
        mvd3d9::ResetCallCounts(D3D());
        EXPECT_EQ(window.RenderItems(x, y), 0);
        return mvd3d9::CallCount(D3D(), mvd3d9::Call::DrawPrimitive);
    }
    std::vector<int> List(const std::list<int>& l) { return {l.begin(), l.end()}; }

    gfxUIWindow window;
};

TEST_F(UIWindowTest, TouchedItemsStayUntouchedItemsAreFreedAtEndList)
{
    FakeEffect* e = MakeEffect(1);
    ASSERT_EQ(window.BeginList(false), 0);
    EXPECT_EQ(Rect(0, 0, 4, 4, e), 0);
    EXPECT_EQ(Rect(8, 0, 12, 4, e), 1);
    EXPECT_EQ(Rect(16, 0, 20, 4, e), 2);
    ASSERT_EQ(window.EndList(), 0);
    EXPECT_FALSE(window.IsDirty());
    EXPECT_EQ(window.GetBatches().size(), 1u);
    EXPECT_EQ(window.GetBatches()[0].triangles, 6);

    // Next redraw touches 2 then 0: 1 is left over and freed, and the buffer is rebuilt without it.
    window.AddDepth(2);
    ASSERT_EQ(window.BeginList(false), 0);
    EXPECT_EQ(window.GetDepthCounter(), 1);
    window.AddDepth(2);
    EXPECT_EQ(window.TouchDrawItem(2), 0);
    EXPECT_EQ(window.TouchDrawItem(0), 0);
    EXPECT_EQ(window.TouchDrawItem(0), -1) << "already active";
    EXPECT_EQ(window.TouchDrawItem(7), -1) << "never drawn";
    EXPECT_FALSE(window.IsDirty()) << "touching changes nothing to draw";
    EXPECT_EQ(List(window.GetActiveList()), (std::vector<int>{2, 0}));
    EXPECT_EQ(window.GetItems()[2].sequence, 0);
    EXPECT_EQ(window.GetItems()[0].sequence, 1);
    for (const gfxUIVertex& v : window.GetItems()[0].vertices)
        EXPECT_EQ(v.z, -3.0f) << "a touch at a new depth restamps z";
    ASSERT_EQ(window.EndList(), 0);
    EXPECT_EQ(List(window.GetFreeList()), (std::vector<int>{1}));
    ASSERT_EQ(window.GetBatches().size(), 1u);
    EXPECT_EQ(window.GetBatches()[0].triangles, 4);
    EXPECT_EQ(window.GetMergedVertices().size(), 6u + 12u) << "window quad and two items";

    // The free list hands its last number out again; -1 frees everything.
    ASSERT_EQ(window.BeginList(false), 0);
    EXPECT_EQ(Rect(0, 8, 4, 12, e), 1);
    window.FreeDrawItem(-1);
    EXPECT_TRUE(window.GetActiveList().empty());
    EXPECT_EQ(window.GetFreeList().size(), 1u) << "only the item drawn this redraw was active";
    ASSERT_EQ(window.EndList(), 0);
    EXPECT_EQ(window.GetFreeList().size(), 3u);
    EXPECT_TRUE(window.GetBatches().empty());
}

TEST_F(UIWindowTest, EmptyItemsAreNeverDrawn)
{
    FakeEffect* e = MakeEffect(1);
    window.BeginList(true);
    const int line = window.DrawLine({5, 5}, {5, 5}, 0xFFFFFFFFu, gfxUIEffect(e));
    const int outside = Rect(100, 100, 110, 110, e);
    const int zero = Rect(0, 0, 0, 0, e);
    ASSERT_EQ(window.EndList(), 0);
    EXPECT_TRUE(window.GetItems()[size_t(line)].bounds.IsZero());
    EXPECT_EQ(window.GetItems()[size_t(outside)].triangles, 0);
    EXPECT_TRUE(window.GetItems()[size_t(zero)].bounds.IsZero());
    EXPECT_EQ(window.GetItems()[size_t(line)].vertices.size(), 0u) << "no NaN corners from a zero-length line";
    // The outside rectangle keeps its bounds but has no triangles: one empty batch, no draw.
    EXPECT_EQ(DrawsOf(0, 0), 0u);
}

TEST_F(UIWindowTest, BoundsSaturateAtTheIntegerLimits)
{
    // Corners at the limits of a UI file's integer sizes: as floats they
    // round to 2^31 and beyond, past the 32-bit range.
    FakeEffect* e = MakeEffect(1);
    window.BeginList(true);
    window.PushClipRect({INT_MIN, INT_MIN, INT_MAX, INT_MAX});
    const gfxUIVertex square[4] = {V(1, -3e9f), V(float(INT_MAX), -3e9f), V(float(INT_MAX), 5),
                                   V(1, 5)};
    const int item = window.AddPolygon(square, 4, gfxUIEffect(e));
    window.PopClipRect();
    EXPECT_EQ(window.GetItems()[size_t(item)].bounds, (gfxUIRect{1, INT_MIN, INT_MAX, 5}));
    window.EndList();
}

TEST_F(UIWindowTest, ItemsOfOneEffectMergeUnlessAnItemBetweenOverlaps)
{
    FakeEffect* a = MakeEffect(1);
    FakeEffect* b = MakeEffect(2);
    struct Case {
        const char* name;
        gfxUIRect middle;
        size_t batches;
    } cases[] = {
        {"apart", {20, 0, 30, 10}, 2},
        {"the middle item overlaps the last", {35, 0, 45, 10}, 3},
        {"edges that only touch do not overlap", {30, 0, 40, 10}, 2},
    };
    for (const Case& c : cases) {
        window.BeginList(true);
        Rect(0, 0, 10, 10, a);
        window.DrawRect(c.middle, 0xFFFFFFFFu, 0, nullptr, gfxUIEffect(b), nullptr);
        Rect(40, 0, 50, 10, a);
        ASSERT_EQ(window.EndList(), 0);
        EXPECT_EQ(window.GetBatches().size(), c.batches) << c.name;
        EXPECT_EQ(DrawsOf(0, 0), c.batches) << c.name;
        EXPECT_EQ(a->begins + b->begins, int(c.batches)) << c.name << ": a new effect begins per batch";
        a->begins = b->begins = 0;
    }
}

TEST_F(UIWindowTest, SortKeysOrderDepthThenSequenceThenDeviceEffect)
{
    FakeEffect* low = MakeEffect(1);
    FakeEffect* high = MakeEffect(2);
    window.BeginList(true);
    window.SetDepth(5);
    const int deep = Rect(0, 0, 4, 4, MakeEffect(3));  // sequence 0, depth 5
    window.SetDepth(1);
    const int gone = Rect(8, 0, 12, 4, low);  // sequence 1
    const int x = Rect(16, 0, 20, 4, high);   // sequence 2
    window.FreeDrawItem(gone);
    const int y = Rect(24, 0, 28, 4, low);    // sequence 2 too: the device effect decides
    ASSERT_EQ(window.EndList(), 0);
    const auto& batches = window.GetBatches();
    ASSERT_EQ(batches.size(), 3u);
    const auto& items = window.GetItems();
    EXPECT_EQ(batches[0].firstVertex, 6);
    EXPECT_EQ(batches[0].effect.Get(), items[size_t(y)].effect.Get());
    EXPECT_EQ(batches[1].effect.Get(), items[size_t(x)].effect.Get());
    EXPECT_EQ(batches[2].effect.Get(), items[size_t(deep)].effect.Get()) << "the deepest item draws last";
    EXPECT_EQ(y, gone) << "the freed number came back";
}

TEST_F(UIWindowTest, TiledRectanglesAreCutIntoCells)
{
    effTexture texture;
    ASSERT_EQ(texture.Create(32, 16, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
    ASSERT_EQ(texture->GetWidth(), 32);
    ASSERT_EQ(texture->GetHeight(), 16);
    FakeEffect* e = MakeEffect(1);
    e->textures["UIMap0"] = texture.Get();
    window.SetSize(128, 128);
    struct Case {
        gfxUIRect rect;
        uint32_t tiling;
        int cells;
    } cases[] = {
        {{0, 0, 64, 32}, 0, 1},     // stretch
        {{0, 0, 64, 32}, 1, 2},     // 2 x 1
        {{0, 0, 64, 32}, 5, 4},     // 2 x 2
        {{0, 0, 65, 32}, 1, 3},     // a sliver of a third tile
        {{16, 0, 48, 16}, 2, 2},    // on the grid: half a tile, then the other half
        {{48, 0, 80, 16}, 2, 2},    // phase 1.5 tiles: the same cut as 0.5
        {{0, 8, 32, 24}, 8, 2},     // vertical grid, phase 0.5
        {{0, 0, 32, 16}, 10, 1},    // grid aligned in both: one tile
        {{0, 0, 64, 40}, 3, 1},     // mode 3 stretches
    };
    for (const Case& c : cases) {
        window.BeginList(true);
        const int n = window.DrawRect(c.rect, 0xFFFFFFFFu, c.tiling, nullptr, gfxUIEffect(e), nullptr);
        const auto& item = window.GetItems()[size_t(n)];
        EXPECT_EQ(item.triangles, 2 * c.cells) << "tiling " << c.tiling << " left " << c.rect.left;
        EXPECT_EQ(item.bounds, c.rect);
        window.EndList();
    }

    // 48 on a 32-texel grid is half a tile in: the first cell is 16 pixels wide and its
    // second coordinates run 0 .. 0.5 across the 32-pixel rectangle.
    window.BeginList(true);
    const int n = window.DrawRect({48, 0, 80, 16}, 0xFFFFFFFFu, 2, nullptr, gfxUIEffect(e), nullptr);
    const auto& v = window.GetItems()[size_t(n)].vertices;
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[1].x, 64.0f);
    EXPECT_FLOAT_EQ(v[1].u1, 0.5f);
    EXPECT_FLOAT_EQ(v[1].u0, 0.5f) << "half a tile of texture";
    // A source rectangle: texels 8..24 of 32 across, the whole height; stretched.
    const gfxUIRect source{8, 0, 24, 16};
    const int s = window.DrawRect({0, 0, 10, 10}, 0xFFFFFFFFu, 0, &source, gfxUIEffect(e), nullptr);
    const auto& sv = window.GetItems()[size_t(s)].vertices;
    ASSERT_EQ(sv.size(), 6u);
    EXPECT_FLOAT_EQ(sv[0].u0, 0.25f);
    EXPECT_FLOAT_EQ(sv[1].u0, 0.75f);
    EXPECT_FLOAT_EQ(sv[2].v0, 1.0f);
    window.EndList();

    // DrawTexture binds its texture as the primary one, which then sizes the
    // source rectangle and the tiles as UIMap0's texture would.
    FakeEffect* plain = MakeEffect(2);
    window.BeginList(true);
    const int d = window.DrawTexture(gfxUIEffect(plain), {0, 0, 10, 10}, texture.Get(), 0xFFFFFFFFu, 0, &source, nullptr);
    const auto& dv = window.GetItems()[size_t(d)].vertices;
    ASSERT_EQ(dv.size(), 6u);
    EXPECT_FLOAT_EQ(dv[0].u0, 0.25f);
    EXPECT_FLOAT_EQ(dv[1].u0, 0.75f);
    const int t = window.DrawTexture(gfxUIEffect(plain), {0, 0, 64, 32}, texture.Get(), 0xFFFFFFFFu, 5, nullptr, nullptr);
    EXPECT_EQ(window.GetItems()[size_t(t)].triangles, 8) << "2 x 2 tiles of 32 x 16";
    window.EndList();
}

// Tile counts come from widget sizes, which UI files set freely. Past a
// bound (more tiles than a screen shows) a rectangle is drawn as if
// stretched: one cell, its second coordinates running 0 to 1 across it,
// rather than cells past all memory or, from 2^24 tiles on, where a step of
// one no longer moves a float, without end. Ordinary tiling keeps its cells.
TEST_F(UIWindowTest, TilingPastItsBoundIsDrawnStretched)
{
    effTexture texture;
    ASSERT_EQ(texture.Create(32, 16, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
    FakeEffect* e = MakeEffect(1);
    e->textures["UIMap0"] = texture.Get();
    window.SetSize(128, 128);

    // 48 x 16 tiled across by the 32 x 16 texture: a whole tile, then half of one.
    struct Corner {
        float x, y, u0, v0, u1, v1;
    };
    const float third = 2.0f / 3.0f;
    const Corner tiled[12] = {
        {0, 0, 0, 0, 0, 0},      {32, 0, 1, 0, third, 0},   {32, 16, 1, 1, third, 1},
        {0, 0, 0, 0, 0, 0},      {32, 16, 1, 1, third, 1},  {0, 16, 0, 1, 0, 1},
        {32, 0, 0, 0, third, 0}, {48, 0, 0.5f, 0, 1, 0},    {48, 16, 0.5f, 1, 1, 1},
        {32, 0, 0, 0, third, 0}, {48, 16, 0.5f, 1, 1, 1},   {32, 16, 0, 1, third, 1},
    };
    window.BeginList(true);
    const int n = window.DrawRect({0, 0, 48, 16}, 0xFFFFFFFFu, 1, nullptr, gfxUIEffect(e), nullptr);
    const auto& v = window.GetItems()[size_t(n)].vertices;
    ASSERT_EQ(v.size(), 12u);
    for (size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, tiled[i].x);
        EXPECT_EQ(v[i].y, tiled[i].y);
        EXPECT_EQ(v[i].u0, tiled[i].u0);
        EXPECT_EQ(v[i].v0, tiled[i].v0);
        EXPECT_EQ(v[i].u1, tiled[i].u1);
        EXPECT_EQ(v[i].v1, tiled[i].v1);
    }
    window.EndList();

    // One texel of it tiled, clipped to the 128 x 128 window.
    const gfxUIRect texel{4, 0, 5, 1};
    struct Case {
        const char* name;
        gfxUIRect rect;
        uint32_t tiling;
    } cases[] = {
        {"a million tiles across", {0, 0, 1000000, 8}, 1},
        {"a million tiles down, on the grid", {0, 0, 8, 1000000}, 8},
        {"a thousand by a thousand", {0, 0, 1000, 1000}, 5},
        {"forty million tiles across", {0, 0, 40000000, 8}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.BeginList(true);
        const int k = window.DrawRect(c.rect, 0xFFFFFFFFu, c.tiling, &texel, gfxUIEffect(e), nullptr);
        const auto& item = window.GetItems()[size_t(k)];
        EXPECT_EQ(item.triangles, 2);
        EXPECT_EQ(item.vertices.size(), 6u);
        const float w = float(c.rect.right - c.rect.left), h = float(c.rect.bottom - c.rect.top);
        for (const gfxUIVertex& q : item.vertices) {
            if (item.vertices.size() != 6u)
                break;
            EXPECT_NEAR(q.u1, q.x / w, 1e-6);
            EXPECT_NEAR(q.v1, q.y / h, 1e-6);
            // The texel is 4/32 to 5/32 across, 0 to 1/16 down.
            EXPECT_NEAR(q.u0, 0.125f + q.u1 / 32, 1e-6);
            EXPECT_NEAR(q.v0, q.v1 / 16, 1e-6);
        }
        window.EndList();
    }
}

TEST_F(UIWindowTest, ClipStackAndDepthCounters)
{
    window.BeginList(true);
    EXPECT_EQ(window.GetClipRect(), (gfxUIRect{0, 0, 64, 64}));
    window.PushClipRect({10, 10, 20, 20});
    window.PushClipRect({0, 0, 100, 100});  // replaces, not intersects
    EXPECT_EQ(window.GetClipRect(), (gfxUIRect{0, 0, 100, 100}));
    window.PopClipRect();
    window.PopClipRect();
    window.PopClipRect();
    EXPECT_TRUE(capture.Saw("PopClipRect() - clip stack empty"));
    EXPECT_EQ(window.GetClipRect(), (gfxUIRect{0, 0, 64, 64}));
    EXPECT_EQ(window.SetDepth(7), 1);
    EXPECT_EQ(window.AddDepth(-3), 7);
    EXPECT_EQ(window.GetMaxDepth(), 7);
    window.SetDepthBase(2);
    EXPECT_EQ(window.GetDepth(), 5) << "a root: maximum depth minus depth base";
    window.EndList();
}

TEST_F(UIWindowTest, ChildrenAndTheirDeletion)
{
    auto* child = new gfxUIWindow;
    gfxUIWindow other;
    gfxUIWindow::SetParent(child, &window);
    gfxUIWindow::SetParent(&other, &window);
    EXPECT_TRUE(window.HasChild(child));
    other.MoveToFront();
    EXPECT_EQ(window.GetChildren().front(), &other);
    EXPECT_EQ(gfxUIWindow::RemoveChild(&other, child), -1);
    delete child;  // leaves its parent's list
    EXPECT_EQ(window.GetChildren().size(), 1u);
    {
        gfxUIWindow parent;
        gfxUIWindow::SetParent(&other, &parent);
        EXPECT_FALSE(window.HasChild(&other));
    }
    EXPECT_TRUE(capture.Saw("Window deleted with children still attached!"));
    EXPECT_EQ(other.GetParent(), nullptr);
}

// A 16x16 frame: black, a red rectangle, a green one over part of it and a
// line, read back from the back buffer.
// A window's 3D view: it takes the window's size, its display list is built
// before the child windows render and it is drawn after them, at the
// window's position when it keeps the targets; a failed build ends the
// window's rendering, and a view of no size is left alone.
TEST_F(UIWindowTest, TheAttachedViewIsSizedBuiltAndDrawnAroundTheChildren)
{
    std::vector<std::string> log;
    class View : public gfxView {
    public:
        explicit View(std::vector<std::string>& log) : m_log(log) {}
        int BuildDisplayList() override
        {
            m_log.push_back("build");
            return built;
        }
        int Render(const int origin[2], uint32_t flags) override
        {
            m_log.push_back("view at " + std::to_string(origin[0]) + "," + std::to_string(origin[1]) + " flags " +
                            std::to_string(flags));
            return 0;
        }
        int built = 0;

    private:
        std::vector<std::string>& m_log;
    } view(log);
    class Child : public gfxUIWindow {
    public:
        explicit Child(std::vector<std::string>& log) : m_log(log) {}
        int Render(int, int) override
        {
            m_log.push_back("child");
            return 0;
        }

    private:
        std::vector<std::string>& m_log;
    };
    gfxUIWindow root;
    root.SetPosition(3, 4);
    root.SetSize(40, 30);
    root.AttachView(&view);
    EXPECT_EQ(view.GetWidth(), 40);
    EXPECT_EQ(view.GetHeight(), 30);
    root.SetSize(50, 20);
    EXPECT_EQ(view.GetWidth(), 50);
    EXPECT_EQ(view.GetHeight(), 20);
    Child child(log);
    gfxUIWindow::SetParent(&child, &root);

    const struct {
        uint32_t flags;
        int built;
        int result;
        std::vector<std::string> log;
    } rows[] = {
        {gfxView::kKeepTargets | gfxView::kClearDepth, 0, 0, {"build", "child", "view at 13,24 flags 9"}},
        {gfxView::kClearColour | gfxView::kClearDepth, 0, 0, {"build", "child", "view at 0,0 flags 3"}},
        {gfxView::kKeepTargets, -7, -7, {"build"}},
    };
    for (const auto& row : rows) {
        log.clear();
        view.SetRenderFlags(row.flags);
        view.built = row.built;
        EXPECT_EQ(root.Render(10, 20), row.result);
        EXPECT_EQ(log, row.log);
    }
    view.built = 0;
    log.clear();
    root.SetSize(0, 0);
    EXPECT_EQ(root.Render(0, 0), 0);
    EXPECT_EQ(log, std::vector<std::string>{"child"});
    root.SetSize(50, 20);
    root.DetachView();
    log.clear();
    EXPECT_EQ(root.Render(0, 0), 0);
    EXPECT_EQ(log, std::vector<std::string>{"child"});
}

TEST_F(UIWindowTest, AFrameOfRectanglesMatchesItsPixels)
{
    ASSERT_TRUE(UseRealEffects()) << services->GetErrors();
    gfxUIBufferedWindow root;
    root.SetSize(16, 16);
    gfxUIWindow::SetParent(&window, &root);
    window.SetSize(16, 16);
    const gfxUIEffect& plain = gfxUIWindow::GetColoredRectEffect();
    window.BeginList(true);
    window.DrawRect({2, 2, 8, 8}, 0xFFFF0000u, 0, nullptr, plain, nullptr);
    window.DrawRect({5, 5, 12, 10}, 0xFF00FF00u, 0, nullptr, plain, nullptr);
    window.DrawLine({1, 13.5f}, {15, 13.5f}, 0xFF0000FFu, plain);
    ASSERT_EQ(window.EndList(), 0);

    ASSERT_EQ(device->BeginScene(), 0);
    ASSERT_EQ(root.Render(0, 0), 0);
    ASSERT_EQ(device->EndScene(), 0);
    std::vector<uint32_t> pixels = BackBuffer();
    ASSERT_EQ(pixels.size(), 64u * 64u);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint32_t want = 0xFF000000u;
            if (x >= 2 && x < 8 && y >= 2 && y < 8)
                want = 0xFFFF0000u;
            if (x >= 5 && x < 12 && y >= 5 && y < 10)
                want = 0xFF00FF00u;
            if (y == 13 && x >= 1 && x < 15)
                want = 0xFF0000FFu;
            EXPECT_EQ(pixels[size_t(y * 64 + x)], want) << "pixel " << x << "," << y;
        }
    }
    // Once per device frame: a second render in the same frame draws nothing.
    mvd3d9::ResetCallCounts(D3D());
    EXPECT_EQ(root.Render(0, 0), 0);
    EXPECT_EQ(mvd3d9::CallCount(D3D(), mvd3d9::Call::DrawPrimitive), 0u);
    gfxUIWindow::SetParent(&window, nullptr);
}

// The same frame with a map set on the root window: the buffered window of
// its map 0 is drawn into its own 8 x 8 texture (cleared to grey, a yellow
// square at 2 .. 6) before the root draws, and the root's pixels are those
// of the frame without maps.
TEST_F(UIWindowTest, AFrameOverAMapSetDrawsTheMapsWindowFirstAndItsOwnPixelsUnchanged)
{
    ASSERT_TRUE(UseRealEffects()) << services->GetErrors();
    gfxUIBufferedWindow root;
    root.SetSize(16, 16);
    gfxUIWindow::SetParent(&window, &root);
    window.SetSize(16, 16);
    const gfxUIEffect& plain = gfxUIWindow::GetColoredRectEffect();
    window.BeginList(true);
    window.DrawRect({2, 2, 8, 8}, 0xFFFF0000u, 0, nullptr, plain, nullptr);
    window.DrawRect({5, 5, 12, 10}, 0xFF00FF00u, 0, nullptr, plain, nullptr);
    window.DrawLine({1, 13.5f}, {15, 13.5f}, 0xFF0000FFu, plain);
    ASSERT_EQ(window.EndList(), 0);

    effTexture texture;
    ASSERT_EQ(texture.Create(8, 8, D3DFMT_A8R8G8B8, 1, effTextureFlags::Texture2D | effTextureFlags::Renderable,
                             D3DPOOL_DEFAULT),
              0);
    gfxUIBufferedWindow map;
    map.SetTargetTexture(texture.Get());
    map.SetSize(8, 8);
    map.SetClear(3, 0xFF808080u, 1.0f, 0);
    gfxUIWindow inside;
    gfxUIWindow::SetParent(&inside, &map);
    inside.SetSize(8, 8);
    inside.BeginList(true);
    inside.DrawRect({2, 2, 6, 6}, 0xFFFFFF00u, 0, nullptr, plain, nullptr);
    ASSERT_EQ(inside.EndList(), 0);
    root.GetMapSet().AddMap(0, &map);

    ASSERT_EQ(device->BeginScene(), 0);
    ASSERT_EQ(root.Render(0, 0), 0);
    ASSERT_EQ(device->EndScene(), 0);
    const std::vector<uint32_t> pixels = BackBuffer();
    ASSERT_EQ(pixels.size(), 64u * 64u);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint32_t want = 0xFF000000u;
            if (x >= 2 && x < 8 && y >= 2 && y < 8)
                want = 0xFFFF0000u;
            if (x >= 5 && x < 12 && y >= 5 && y < 10)
                want = 0xFF00FF00u;
            if (y == 13 && x >= 1 && x < 15)
                want = 0xFF0000FFu;
            EXPECT_EQ(pixels[size_t(y * 64 + x)], want) << "pixel " << x << "," << y;
        }
    }
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(static_cast<IDirect3DTexture9*>(texture.Get()->GetDeviceTexture())->GetSurfaceLevel(0, &surface), D3D_OK);
    const std::vector<uint32_t> mapped = gfxtest::ReadTarget(surface);
    surface->Release();
    ASSERT_EQ(mapped.size(), 64u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(mapped[size_t(y * 8 + x)], x >= 2 && x < 6 && y >= 2 && y < 6 ? 0xFFFFFF00u : 0xFF808080u)
                << "map pixel " << x << "," << y;
    EXPECT_EQ(map.GetLastFrame(), root.GetLastFrame()) << "drawn in the root's frame";

    root.GetMapSet().RemoveMap(&map);
    gfxUIWindow::SetParent(&inside, nullptr);
    gfxUIWindow::SetParent(&window, nullptr);
}

}  // namespace
