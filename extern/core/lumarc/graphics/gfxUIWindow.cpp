/*
 * Records 2D drawing as items of clipped triangles, merges them into one vertex buffer with
 * batches by effect, and draws trees of windows. A list is written between BeginList() and
 * EndList(): draw calls allocate items, touched items are carried over, and EndList() rebuilds the
 * buffer if something changed. A buffered window then drives two walks over its tree, Render() for
 * map textures and views and RenderItems() for the batches, and supplies the target for plain
 * windows below it. Effects, clipping scratch and the depth scale are shared by all windows.
 */
#include "lumarc/graphics/gfxUIWindow.h"

#include "lumarc/graphics/gfxUIClip.h"
#include "lumarc/graphics/gfxUIMapSet.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxFont.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matUtils.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

const char* const kSource = "graphics/gfxUIWindow";
const char* const kBufferedSource = "graphics/gfxUIBufferedWindow";

struct Shared {
    gfxUIEffect defaultEffect;
    gfxUIEffect coloredRect;
    float depthScale = 32.0f / 16777216.0f;  // 32 x 2^-24
    // Overwritten by each clip, so a result has to be copied out before the next polygon is
    // clipped.
    std::vector<gfxUIVertex> scratch[2];
    // The buffered windows now inside Render(), innermost last.
    std::vector<gfxUIBufferedWindow*> rendering;
};

Shared& State()
{
    static Shared shared;
    return shared;
}

int SetGlobalVector(const char* name, float a, float b, float c, float d)
{
    gfxUIEffectServices* services = gfxUIEffectServices::Get();
    const float v[4] = {a, b, c, d};
    return services ? services->SetGlobalVector(name, v) : -1;
}

void SetGlobalInt(const char* name, int value)
{
    if (gfxUIEffectServices* services = gfxUIEffectServices::Get())
        services->SetGlobalInt(name, value);
}

// The comparisons are strict: rectangles that merely share an edge do not overlap, so neighbouring
// items can still be batched past each other.
bool Overlap(const gfxUIRect& a, const gfxUIRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Multiplies the row vector (u, v, 0, 1) by the matrix, so the translation is read from the fourth
// row.
void Transform(const D3DXMATRIX& m, float u, float v, float* ou, float* ov)
{
    *ou = u * m._11 + v * m._21 + m._41;
    *ov = u * m._12 + v * m._22 + m._42;
}

// Tiles a rectangle is cut into at most, along an axis and in all. Sizes
// come from UI files: past these (more tiles than a screen shows) it is
// drawn stretched, one tile, rather than as cells past all memory.
constexpr float kMaxTilesPerAxis = 16384.0f;
constexpr float kMaxTiles = 262144.0f;

// Cuts [0, count) into steps of at most one repeat unit, the first shortened by the phase.
std::vector<float> CutAxis(float count, float phase)
{
    // A count of 2.5 with phase 0.25 gives the edges 0, 0.75, 1.75 and 2.5. A count of zero or
    // less leaves the single edge 0, which makes no cell.
    std::vector<float> edges{0.0f};
    // Counted, not left to the sum: from 2^24 on a step of one no longer
    // moves it. A first and a last partial step come with the whole ones.
    const int steps = count > 0.0f ? int(std::ceil(std::min(count, kMaxTilesPerAxis))) + 2 : 0;
    float position = 0.0f;
    bool first = true;
    for (int i = 0; i < steps && position < count; ++i) {
        float step = std::min(count - position, first ? 1.0f - phase : 1.0f);
        // A phase close to 1 would leave a first step of almost nothing; the minimum keeps the
        // position moving, and the edge stored below is still capped at the count.
        if (step < 0.0001f)
            step = 0.0001f;
        position += step;
        edges.push_back(std::min(position, count));
        first = false;
    }
    return edges;
}

}  // namespace

gfxUIWindow::gfxUIWindow() = default;

gfxUIWindow::~gfxUIWindow()
{
    if (m_maps)
        m_maps->Clear();
    // Children are not owned. They are only unlinked, so that none keeps a pointer to this window.
    for (gfxUIWindow* child : m_children) {
        COR_REPORT(kSource, corLevelInfo, "Window deleted with children still attached!");
        child->m_parent = nullptr;
    }
    m_children.clear();
    // A window that goes while attached leaves no dangling child pointer behind.
    if (m_parent)
        RemoveChild(m_parent, this);
}

int gfxUIWindow::GetDepth()
{
    // Taken from the root down: the root's maximum depth less its base, then less the base of each
    // window on the way. A root with maximum 10 and base 0 gives a child with base 3 the depth 7.
    return m_parent ? m_parent->GetDepth() - m_depthBase : m_maxDepth - m_depthBase;
}

void gfxUIWindow::SetSize(int width, int height)
{
    m_width = width;
    m_height = height;
    if (m_view)
        m_view->SetSize(width, height);
}

void gfxUIWindow::AttachView(gfxView* view)
{
    m_view = view;
    if (view)
        view->SetSize(m_width, m_height);
}

void gfxUIWindow::SetParent(gfxUIWindow* window, gfxUIWindow* parent)
{
    if (!window)
        return;
    // Unlinking first keeps a window in one child list at most. The new parent takes it at the end
    // of its list, behind the siblings in the order MoveToFront() uses.
    if (window->m_parent)
        RemoveChild(window->m_parent, window);
    window->m_parent = parent;
    if (parent)
        parent->m_children.push_back(window);
}

// The parent must not be null. When the window is not among its children, -1 comes back and the
// window's own parent pointer stays as it was.
int gfxUIWindow::RemoveChild(gfxUIWindow* parent, gfxUIWindow* window)
{
    auto it = std::find(parent->m_children.begin(), parent->m_children.end(), window);
    if (it == parent->m_children.end())
        return -1;
    parent->m_children.erase(it);
    window->m_parent = nullptr;
    return 0;
}

bool gfxUIWindow::HasChild(const gfxUIWindow* window) const
{
    return std::find(m_children.begin(), m_children.end(), window) != m_children.end();
}

void gfxUIWindow::MoveToFront()
{
    // The first child is the front one. The find below relies on SetParent() and RemoveChild()
    // keeping the parent pointer and the child list in step.
    if (!m_parent || m_parent->m_children.size() < 2)
        return;
    auto& siblings = m_parent->m_children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    siblings.insert(siblings.begin(), this);
}

int gfxUIWindow::SetDepth(int depth)
{
    const int old = m_depth;
    m_depth = depth;
    // Vertices carry the negated depth, so items at depth 3 are stored with z = -3.
    m_z = -float(m_depth);
    // Lowering the depth does not lower the maximum, which has to cover the deepest level used so
    // far.
    m_maxDepth = std::max(m_maxDepth, m_depth);
    return old;
}

int gfxUIWindow::AddDepth(int delta) { return SetDepth(m_depth + delta); }

void gfxUIWindow::PushClipRect(const gfxUIRect& rect)
{
    m_clipStack.push_back(m_clip);
    // The new rectangle replaces the current one and is not intersected with it, so a nested clip
    // can reach outside the outer one.
    m_clip = rect;
}

void gfxUIWindow::PopClipRect()
{
    if (m_clipStack.empty()) {
        COR_REPORT(kSource, corLevelError, "PopClipRect() - clip stack empty");
        return;
    }
    m_clip = m_clipStack.back();
    m_clipStack.pop_back();
}

// Starts a list at depth 1, clipped to the whole window. With freeAll the active items are freed
// at once; otherwise they wait in m_previous, where TouchDrawItem() can take them back before
// EndList() frees the rest.
int gfxUIWindow::BeginList(bool freeAll)
{
    m_depth = 1;
    m_maxDepth = std::max(m_maxDepth, 1);
    m_z = -1.0f;
    m_clipStack.clear();
    m_clip = {0, 0, m_width, m_height};
    if (freeAll)
        FreeDrawItem(-1);
    else
        m_previous.splice(m_previous.begin(), m_active);
    m_drawing = true;
    return 0;
}

int gfxUIWindow::EndList()
{
    // Untouched items leave the merged buffer too, so they stop being drawn.
    if (!m_previous.empty())
        m_dirty = true;
    m_free.splice(m_free.end(), m_previous);
    m_drawing = false;
    // With nothing allocated, freed or left untouched, the buffer and batches of the last build
    // stay in use.
    return m_dirty ? Build() : 0;
}

int gfxUIWindow::AllocateDrawItem()
{
    int number;
    // Freed numbers are used again before m_items grows. A number is the item's index for good, so
    // callers can keep it from one list to the next for touching.
    if (!m_free.empty()) {
        number = m_free.back();
        m_free.pop_back();
    } else {
        number = int(m_items.size());
        m_items.emplace_back();
        m_items.back().number = number;
    }
    DrawItem& item = m_items[size_t(number)];
    item.bounds = {};
    item.triangles = 0;
    // The position in drawing order. Freeing an item in between can repeat a value: with 0, 1 and
    // 2 active, freeing 0 leaves two items, and the next one gets 2 again. Build() has further
    // sort keys for such ties.
    item.sequence = int32_t(m_active.size());
    item.depth = m_depth;
    item.vertices.clear();
    item.effect.Release();
    m_active.push_back(number);
    m_dirty = true;
    return number;
}

void gfxUIWindow::FreeDrawItem(int number)
{
    // Frees the whole active list; items still waiting in m_previous are left there.
    if (number == -1) {
        if (!m_active.empty())
            m_dirty = true;
        m_free.splice(m_free.end(), m_active);
        return;
    }
    auto it = std::find(m_active.begin(), m_active.end(), number);
    // A number that is already free, or waits in m_previous, is ignored, so it cannot enter the
    // free list twice.
    if (it == m_active.end())
        return;
    m_active.erase(it);
    m_free.push_back(number);
    m_dirty = true;
}

void gfxUIWindow::FreeLists(const std::vector<int>& numbers)
{
    for (int n : numbers)
        FreeDrawItem(n);
}

// Carries an item of the last list into this one without recording it again. Returns -1 for a
// number not waiting there, for example one already touched.
int gfxUIWindow::TouchDrawItem(int number)
{
    auto it = std::find(m_previous.begin(), m_previous.end(), number);
    if (it == m_previous.end())
        return -1;
    DrawItem& item = m_items[size_t(number)];
    // Only z follows the current depth. Positions, colours, clipping and effect stay as recorded,
    // so touching suits an item whose content has not changed.
    if (item.depth != m_depth) {
        item.depth = m_depth;
        for (gfxUIVertex& v : item.vertices)
            v.z = m_z;
    }
    // A new sequence places the item where it is touched, not where it stood in the last list.
    item.sequence = int32_t(m_active.size());
    m_active.splice(m_active.end(), m_previous, it);
    return 0;
}

void gfxUIWindow::TouchDrawItems(const std::vector<int>& numbers)
{
    for (int n : numbers)
        TouchDrawItem(n);
}

int gfxUIWindow::ClipPolygon(const gfxUIRect& clip, int count, std::vector<gfxUIVertex>& target,
                             const gfxUIVertex* polygon)
{
    if (count < 3)
        return 0;
    Shared& s = State();
    // The result is left in the first scratch list; the second is working space. Zero means that
    // nothing of the polygon is inside.
    if (gfxClipPolygonToRect(clip, polygon, count, s.scratch[0], s.scratch[1]) == 0)
        return 0;
    const std::vector<gfxUIVertex>* in = &s.scratch[0];
    const int n = int(in->size());
    // Fans the outline from its first corner. A quad with one corner cut off has 5 corners and so
    // appends 3 triangles, or 9 vertices; the returned count must match what was appended.
    for (int i = 1; i + 1 < n; ++i) {
        target.push_back((*in)[0]);
        target.push_back((*in)[size_t(i)]);
        target.push_back((*in)[size_t(i + 1)]);
    }
    return n - 2;
}

void gfxUIWindow::RecomputeBounds(DrawItem& item)
{
    gfxUIRect b;
    for (const gfxUIVertex& v : item.vertices) {
        // Saturated: a rectangle out to the integer limit (sizes come from UI
        // files) has corners at 2^31, past the 32-bit range.
        const int32_t x = matClampToInt(std::floor(v.x + 0.5f));
        const int32_t y = matClampToInt(std::floor(v.y + 0.5f));
        // Zero bounds stand for none yet. An item without vertices keeps them, and Build() leaves
        // it out.
        if (b.IsZero()) {
            b = {x, y, x, y};
            continue;
        }
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x);
        b.bottom = std::max(b.bottom, y);
    }
    item.bounds = b;
}

void gfxUIWindow::ClipInto(DrawItem& item, const gfxUIVertex* polygon, int count)
{
    // Counts add up, so one item can take many polygons. The clip rectangle is applied now; later
    // changes to it do not reach vertices already stored.
    item.triangles += ClipPolygon(m_clip, count, item.vertices, polygon);
}

void gfxUIWindow::DrawQuad(DrawItem& item, const float x[4], const float y[4], uint32_t colour, const float u0[4],
                           const float v0[4], const float u1[4], const float v1[4])
{
    gfxUIVertex quad[4];
    // The corners must follow the outline in order, because the clipped result is cut into a fan.
    for (int i = 0; i < 4; ++i)
        quad[i] = {x[i], y[i], m_z, colour, u0[i], v0[i], u1[i], v1[i]};
    ClipInto(item, quad, 4);
}

int gfxUIWindow::DrawLine(gfxUIPoint p0, gfxUIPoint p1, uint32_t colour, const gfxUIEffect& effect)
{
    const int number = AllocateDrawItem();
    DrawItem& item = m_items[size_t(number)];
    item.effect = effect;
    const float dx = p0.x - p1.x, dy = p0.y - p1.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction: the item stays empty.
    if (!(length > 0.0f))
        return number;
    // Half a unit to either side, at right angles to the line. From (0, 0) to (10, 0) the offset
    // is (0, -0.5), so the strip covers y from -0.5 to 0.5 and is one unit thick.
    const float ox = -(dy / length) / 2, oy = (dx / length) / 2;
    const float x[4] = {p1.x - ox, p1.x + ox, p0.x + ox, p0.x - ox};
    const float y[4] = {p1.y - oy, p1.y + oy, p0.y + oy, p0.y - oy};
    const float u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    DrawQuad(item, x, y, colour, u, v, u, v);
    RecomputeBounds(item);
    return number;
}

int gfxUIWindow::DrawFrame(const gfxUIRect& inner, const gfxUIRect& outer, uint32_t outerColour,
                           uint32_t innerColour, const gfxUIEffect& effect)
{
    const int number = AllocateDrawItem();
    DrawItem& item = m_items[size_t(number)];
    item.effect = effect;
    const float ol = float(outer.left), ot = float(outer.top), orr = float(outer.right), ob = float(outer.bottom);
    const float il = float(inner.left), it = float(inner.top), ir = float(inner.right), ib = float(inner.bottom);
    // Each band: two outer corners, then the two inner corners behind them.
    const float bands[4][8] = {
        {ol, ot, orr, ot, ir, it, il, it},  // top
        {orr, ot, orr, ob, ir, ib, ir, it}, // right
        {orr, ob, ol, ob, il, ib, ir, ib},  // bottom
        {ol, ob, ol, ot, il, it, il, ib},   // left
    };
    for (const auto& b : bands) {
        gfxUIVertex quad[4];
        for (int i = 0; i < 4; ++i)
            quad[i] = {b[i * 2], b[i * 2 + 1], m_z, i < 2 ? outerColour : innerColour, 0, 0, 0, 0};
        ClipInto(item, quad, 4);
    }
    // The outer rectangle is used even though the middle is empty, so Build() treats what lies
    // inside the frame as overlapping it.
    item.bounds = outer;
    return number;
}

int gfxUIWindow::DrawRect(const gfxUIRect& rect, uint32_t colour, uint32_t tiling, const gfxUIRect* source,
                          const gfxUIEffect& effect, const D3DXMATRIX* textureMatrix)
{
    const int number = AllocateDrawItem();
    DrawItem& item = m_items[size_t(number)];
    item.effect = effect;
    effTextureImpl* texture = effect.GetTexture("UIMap0");
    // A texture drawn as the primary one (DrawTexture) sizes its own source
    // rectangle and tiles; otherwise its regions and tiling would be lost.
    if (!texture)
        texture = effect.GetTexture("UIPrimaryTexture");
    const int tw = texture ? texture->GetWidth() : 0, th = texture ? texture->GetHeight() : 0;

    gfxUIRect src;
    bool haveSource = false;
    // A given source wins; tiling without one repeats the whole texture. Both need a texture with
    // a size, since the source is measured in its texels.
    if (source && tw > 0 && th > 0) {
        src = *source;
        haveSource = true;
    } else if (tiling != 0 && tw > 0 && th > 0) {
        src = {0, 0, tw, th};
        haveSource = true;
    }
    const float l = float(rect.left), t = float(rect.top), r = float(rect.right), b = float(rect.bottom);
    const int sw = src.right - src.left, sh = src.bottom - src.top;
    // Without a source region of positive size the rectangle becomes one stretched quad. The
    // texture matrix changes the first coordinate set only; the second keeps running from 0 to 1.
    if (!haveSource || sw <= 0 || sh <= 0) {
        const float x[4] = {l, r, r, l}, y[4] = {t, t, b, b};
        const float cu[4] = {0, 1, 1, 0}, cv[4] = {0, 0, 1, 1};
        float u[4], v[4];
        for (int i = 0; i < 4; ++i) {
            u[i] = cu[i], v[i] = cv[i];
            if (textureMatrix)
                Transform(*textureMatrix, cu[i], cv[i], &u[i], &v[i]);
        }
        DrawQuad(item, x, y, colour, u, v, cu, cv);
        RecomputeBounds(item);
        item.bounds = rect;
        return number;
    }

    D3DXMATRIX scale, move, xform;
    // Maps one tile, 0 to 1, onto the source region. A source from 64 to 96 in a texture 256 wide
    // gives scale 0.125 and offset 0.25, so u runs from 0.25 to 0.375.
    D3DXMatrixScaling(&scale, float(sw) / float(tw), float(sh) / float(th), 1.0f);
    D3DXMatrixTranslation(&move, float(src.left) / float(tw), float(src.top) / float(th), 0.0f);
    D3DXMatrixMultiply(&xform, &scale, &move);
    // The texture matrix comes first in the product, so it acts in tile units before the result is
    // placed in the source region.
    if (textureMatrix)
        D3DXMatrixMultiply(&xform, textureMatrix, &xform);

    // The low two bits hold the horizontal mode, the next two the vertical one. Modes 1 and 4
    // count tiles from the rectangle's own edge; 2 and 8 put the seams on multiples of the tile
    // size; other values stretch. In mode 2 a left edge at 40 with tiles 32 wide gives phase 0.25,
    // so the first step is 24 wide and ends at 64.
    const uint32_t hMode = tiling & 3, vMode = tiling & 12;
    const float width = r - l, height = b - t;
    float kx = (hMode == 1 || hMode == 2) ? width / float(sw) : 1.0f;
    float ky = (vMode == 4 || vMode == 8) ? height / float(sh) : 1.0f;
    // The grid phase is the offset into one tile; whole tiles before it do not matter.
    float px = hMode == 2 ? l / float(sw) : 0.0f, py = vMode == 8 ? t / float(sh) : 0.0f;
    // An inverted rectangle has negative counts. They are raised to zero for the product, as two
    // of them would otherwise multiply to a large positive number.
    if (kx > kMaxTilesPerAxis || ky > kMaxTilesPerAxis || std::max(kx, 0.0f) * std::max(ky, 0.0f) > kMaxTiles) {
        kx = ky = 1.0f;
        px = py = 0.0f;
    }
    px -= std::floor(px);
    py -= std::floor(py);
    const std::vector<float> xs = CutAxis(kx, px), ys = CutAxis(ky, py);
    // Two triangles of three vertices for each cell.
    item.vertices.reserve((xs.size() - 1) * (ys.size() - 1) * 6);
    // A tiled axis of zero length divides 0 by 0 here, but CutAxis() then returns one edge and the
    // loops make no cell from it.
    const float cellW = width / kx, cellH = height / ky;
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            const float x0 = xs[i], x1 = xs[i + 1], y0 = ys[j], y1 = ys[j + 1];
            const float w = x1 - x0, h = y1 - y0;
            const float x[4] = {l + x0 * cellW, l + x1 * cellW, l + x1 * cellW, l + x0 * cellW};
            const float y[4] = {t + y0 * cellH, t + y0 * cellH, t + y1 * cellH, t + y1 * cellH};
            // Coordinates start at 0 again in each cell, which is what repeats the image. A last
            // cell 0.125 tiles wide stops after an eighth of the source.
            const float cu[4] = {0, w, w, 0}, cv[4] = {0, 0, h, h};
            float u[4], v[4];
            for (int k = 0; k < 4; ++k)
                Transform(xform, cu[k], cv[k], &u[k], &v[k]);
            // The second set runs once from 0 to 1 over the whole rectangle, whatever the tiling.
            const float su[4] = {x0 / kx, x1 / kx, x1 / kx, x0 / kx};
            const float sv[4] = {y0 / ky, y0 / ky, y1 / ky, y1 / ky};
            DrawQuad(item, x, y, colour, u, v, su, sv);
        }
    }
    // The requested rectangle, not the clipped cells, is what Build() tests for overlap.
    item.bounds = rect;
    return number;
}

int gfxUIWindow::DrawTexture(const gfxUIEffect& effect, const gfxUIRect& rect, effTextureImpl* texture,
                             uint32_t colour, uint32_t tiling, const gfxUIRect* source,
                             const D3DXMATRIX* textureMatrix)
{
    // The texture is set on a copy, so the caller's effect keeps its own. Sharing the copy
    // afterwards lets equal ones end up as one instance, and Build() batches by instance.
    gfxUIEffect copy = effect;
    copy.SetTextureUnique("UIPrimaryTexture", texture);
    copy.Share();
    return DrawRect(rect, colour, tiling, source, copy, textureMatrix);
}

int gfxUIWindow::DrawViewTexture(const gfxUIRect& rect, const gfxBufferedView& view, uint32_t colour,
                                 const gfxUIEffect& effect)
{
    gfxUIEffect copy = effect;
    copy.SetTextureUnique("UIPrimaryTexture", view.GetTexture().Get());
    copy.Share();
    const int number = AllocateDrawItem();
    DrawItem& item = m_items[size_t(number)];
    item.effect = copy;
    const float l = float(rect.left), t = float(rect.top), r = float(rect.right), b = float(rect.bottom);
    // The view may fill only part of its texture, so the coordinates stop at its extents and not
    // at 1.
    const float ue = view.GetUExtent(), ve = view.GetVExtent();
    const float x[4] = {l, r, r, l}, y[4] = {t, t, b, b};
    const float u[4] = {0, ue, ue, 0}, v[4] = {0, 0, ve, ve};
    DrawQuad(item, x, y, colour, u, v, u, v);
    RecomputeBounds(item);
    item.bounds = rect;
    return number;
}

int gfxUIWindow::DrawGlyphs(gfxUIPoint origin, uint32_t colour, const gfxFont& font, const uint16_t* text, int count,
                            float* penX, float extraSpace, const gfxUIEffect& effect, std::vector<int>* ids)
{
    // The pen is measured from the origin and goes back through penX, so a following run can
    // continue where this one ended.
    float pen = penX ? *penX : 0.0f;
    const float lineHeight = float(font.GetLineHeight());
    const float tab = 2.0f * lineHeight;
    const float bottom = origin.y + lineHeight;
    // One item per glyph page in this run, found again by texture.
    std::map<effTextureImpl*, int> items;
    const gfxFont::Range* range = nullptr;
    // The run ends at the count or at a zero character, whichever comes first; a null text draws
    // nothing.
    for (int i = 0; i < count && text && text[i]; ++i) {
        const uint16_t c = text[i];
        if (c == 9) {
            if (tab > 0.0f)
                pen = pen - std::fmod(pen, tab) + tab;
            continue;
        }
        // The range of the last character is kept and looked up again only when a character falls
        // outside it.
        if (!range || c < range->first || c > range->last)
            range = font.FindGlyphPage(c);
        // A character without a range or a glyph is skipped and does not move the pen.
        if (!range)
            continue;
        gfxFontImpl* impl = range->font.Get();
        if (!impl || c < impl->GetFirstChar() || c > impl->GetLastChar())
            continue;
        const gfxGlyphData& glyph = impl->GetGlyphData(c);
        if (c == 32) {
            // Spaces alone take the extra width, so a line can be stretched without changing the
            // gaps between letters.
            pen += float(glyph.advance) + extraSpace;
            continue;
        }
        if (glyph.width != 0) {
            effTextureImpl* texture = glyph.texture.Get();
            auto found = items.find(texture);
            if (found == items.end()) {
                const int number = AllocateDrawItem();
                DrawItem& item = m_items[size_t(number)];
                item.effect = effect;
                item.effect.SetTextureUnique("UIPrimaryTexture", texture);
                item.effect.Share();
                found = items.emplace(texture, number).first;
            }
            // The pen is floored for placing, so a fraction does not shift the glyph, while the
            // pen itself keeps it for the following characters.
            const float left = std::floor(pen) + float(glyph.a) + origin.x;
            const float right = left + float(glyph.width);
            // Cells are aligned at the bottom, so glyphs from fonts with different cell heights
            // share one lower edge.
            const float top = bottom - float(impl->GetCellHeight());
            const float x[4] = {left, right, right, left};
            const float y[4] = {top, top, bottom, bottom};
            const float u[4] = {glyph.u0, glyph.u1, glyph.u1, glyph.u0};
            const float v[4] = {glyph.v0, glyph.v0, glyph.v1, glyph.v1};
            // The item is found by number each time, since allocating one for another page may
            // have grown m_items.
            DrawQuad(m_items[size_t(found->second)], x, y, colour, u, v, u, v);
        }
        pen += float(glyph.advance);
    }

    // The pages of a run share the union of their bounds, so Build() judges overlap for the text
    // as a whole.
    gfxUIRect all;
    for (auto& [texture, number] : items) {
        DrawItem& item = m_items[size_t(number)];
        if (item.triangles == 0)
            continue;
        RecomputeBounds(item);
        const gfxUIRect& b = item.bounds;
        if (all.IsZero()) {
            all = b;
        } else {
            all.left = std::min(all.left, b.left);
            all.top = std::min(all.top, b.top);
            all.right = std::max(all.right, b.right);
            all.bottom = std::max(all.bottom, b.bottom);
        }
    }
    // A second walk, because the union is known only after each item has been measured. Items
    // whose glyphs were clipped away are freed, and their numbers do not reach ids.
    for (auto& [texture, number] : items) {
        DrawItem& item = m_items[size_t(number)];
        if (item.triangles == 0 || all.IsZero()) {
            FreeDrawItem(number);
            continue;
        }
        item.bounds = all;
        if (ids)
            ids->push_back(number);
    }
    if (penX)
        *penX = pen;
    return 0;
}

// The polygon should be convex, as it is cut into a fan. With fewer than three corners the item
// stays empty, but its number is still returned.
int gfxUIWindow::AddPolygon(const gfxUIVertex* polygon, int count, const gfxUIEffect& effect)
{
    const int number = AllocateDrawItem();
    DrawItem& item = m_items[size_t(number)];
    item.effect = effect;
    ClipInto(item, polygon, count);
    RecomputeBounds(item);
    return number;
}

int gfxUIWindow::Build()
{
    // The loop below consumes this copy; m_active keeps the items for the next list.
    std::list<int> pending = m_active;
    auto key = [this](int n) { return &m_items[size_t(n)]; };
    pending.sort([&](int a, int b) {
        const DrawItem* x = key(a);
        const DrawItem* y = key(b);
        // Depth and then drawing order decide. The effect and texture keys matter only between
        // items with the same sequence, and the item number settles what is left, so the order is
        // strict.
        if (x->depth != y->depth)
            return x->depth < y->depth;
        if (x->sequence != y->sequence)
            return x->sequence < y->sequence;
        auto device = [](const DrawItem* i) {
            return i->effect.IsValid() ? reinterpret_cast<uintptr_t>(i->effect->GetDeviceEffect()) : 0;
        };
        auto tex = [](const DrawItem* i, const char* name) {
            return reinterpret_cast<uintptr_t>(i->effect.GetTexture(name));
        };
        if (device(x) != device(y))
            return device(x) < device(y);
        if (tex(x, "UIMap0") != tex(y, "UIMap0"))
            return tex(x, "UIMap0") < tex(y, "UIMap0");
        if (tex(x, "UIMap1") != tex(y, "UIMap1"))
            return tex(x, "UIMap1") < tex(y, "UIMap1");
        if (x->effect.Get() != y->effect.Get())
            return reinterpret_cast<uintptr_t>(x->effect.Get()) < reinterpret_cast<uintptr_t>(y->effect.Get());
        return x->number < y->number;
    });

    m_batches.clear();
    m_merged.clear();
    // The buffer starts with a white quad of the window's size for DrawWindowQuad(), so item
    // vertices begin at index 6.
    m_quadStart = 0;
    const float w = float(m_width), h = float(m_height);
    const gfxUIVertex c[4] = {{0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0},
                              {w, 0, 0, 0xFFFFFFFFu, 1, 0, 1, 0},
                              {w, h, 0, 0xFFFFFFFFu, 1, 1, 1, 1},
                              {0, h, 0, 0xFFFFFFFFu, 0, 1, 0, 1}};
    for (int i : {0, 1, 2, 0, 2, 3})
        m_merged.push_back(c[i]);

    while (!pending.empty()) {
        DrawItem& first = *key(pending.front());
        pending.pop_front();
        if (first.bounds.IsZero())
            continue;
        Batch batch{int32_t(m_merged.size()), first.triangles, first.effect};
        m_merged.insert(m_merged.end(), first.vertices.begin(), first.vertices.end());
        // A later item joins this batch if it has the same effect instance and nothing it would
        // jump over overlaps it. With A and C on one effect and B on another between them, C is
        // drawn with A only when it lies clear of B; otherwise C would slip under B.
        for (auto it = pending.begin(); it != pending.end();) {
            DrawItem& candidate = *key(*it);
            bool joins = !candidate.bounds.IsZero() && candidate.effect.Get() == first.effect.Get();
            if (joins) {
                // Joined items have been erased from the list, so this walks just the ones that
                // will be drawn after this batch.
                for (auto before = pending.begin(); before != it; ++before) {
                    const DrawItem& between = *key(*before);
                    if (!between.bounds.IsZero() && Overlap(between.bounds, candidate.bounds)) {
                        joins = false;
                        break;
                    }
                }
            }
            if (!joins) {
                ++it;
                continue;
            }
            m_merged.insert(m_merged.end(), candidate.vertices.begin(), candidate.vertices.end());
            batch.triangles += candidate.triangles;
            it = pending.erase(it);
        }
        m_batches.push_back(std::move(batch));
    }
    m_dirty = false;

    const uint32_t needed = uint32_t(m_merged.size());
    if (!m_buffer.IsValid() || m_capacity < needed) {
        // The old buffer goes before the new one is made. If creation fails, the window has none,
        // and DrawBatches() calls Build() again.
        m_buffer.Clear();
        m_capacity = 0;
        // Leaves between 257 and 512 vertices spare, so small growth does not create a new buffer:
        // 300 needed vertices give 256 + 512 = 768.
        const uint32_t capacity = needed / 256 * 256 + 512;
        gfxVertexBuffer buffer;
        if (buffer.Create(effVertexDecl(kVertexFormat), capacity, kBufferFlags, nullptr) < 0) {
            COR_REPORT(kSource, corLevelError, "Failed to Create UI Vertex Buffer");
            return -1;
        }
        m_buffer = buffer;
        m_capacity = capacity;
    }
    // All vertices go up, however many (no 16-bit count).
    return m_buffer.SetData(m_merged.data(), needed, sizeof(gfxUIVertex)) < 0 ? -1 : 0;
}

int gfxUIWindow::DrawBatches(const std::vector<Batch>& batches, int offsetX, int offsetY)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device || batches.empty())
        return 0;
    // The caller may have passed m_batches itself. It is taken by reference, so the loop below
    // sees the batches as rebuilt.
    if (!m_buffer.IsValid() && Build() < 0)
        return -1;
    if (!m_buffer.IsValid())
        return 0;
    int result = SetTarget();
    if (result < 0)
        return result;
    // The half unit lines pixels up with texels, whose centres are half a pixel apart in Direct3D
    // 9.
    SetGlobalVector("WindowPosDepth", float(m_x + offsetX) - 0.5f, float(m_y + offsetY) - 0.5f, float(GetDepth()),
                    0.0f);
    m_buffer->SetStreamSource(0);
    // The factory shares one device declaration per element list.
    effVertexDecl declaration = m_buffer->GetDeclaration();
    declaration.Apply();
    const void* open = nullptr;
    gfxUIEffectInstance* openInstance = nullptr;
    for (const Batch& batch : batches) {
        gfxUIEffectInstance* instance = batch.effect.Get();
        if (!instance)
            continue;
        // One Begin() and End() pair spans neighbouring batches with the same device effect. The
        // instances among them differ in their parameters, which are applied for each batch.
        if (instance->GetDeviceEffect() != open || !openInstance) {
            if (openInstance)
                openInstance->End();
            openInstance = nullptr;
            open = nullptr;
            // The batch is skipped when its effect cannot begin. No instance counts as open then,
            // so the next batch starts afresh.
            if (instance->Begin() < 0)
                continue;
            open = instance->GetDeviceEffect();
            openInstance = instance;
        }
        instance->ApplyParameters();
        if (batch.triangles >= 1)
            device->DrawPrimitive(D3DPT_TRIANGLELIST, UINT(batch.firstVertex), UINT(batch.triangles));
    }
    // Closes the last run; the loop itself ends a run only when another effect takes over.
    if (openInstance)
        openInstance->End();
    return 0;
}

int gfxUIWindow::RenderItems(int offsetX, int offsetY)
{
    // A hidden window hides its children too, as the walk stops here.
    if (!m_visible)
        return 0;
    int result = DrawBatches(m_batches, offsetX, offsetY);
    if (result < 0)
        return result;
    // Children are placed relative to their parent, so the offsets add up on the way down.
    const int x = m_x + offsetX, y = m_y + offsetY;
    for (gfxUIWindow* child : m_children) {
        result = child->RenderItems(x, y);
        if (result < 0)
            return result;
    }
    return 0;
}

int gfxUIWindow::DrawWindowQuad(const gfxUIEffect& effect, int offsetX, int offsetY)
{
    if (!m_buffer.IsValid() && Build() < 0)
        return -1;
    // Two triangles from the quad Build() puts at the head of the buffer, drawn with the given
    // effect.
    std::vector<Batch> quad{{m_quadStart < 0 ? 0 : m_quadStart, 2, effect}};
    return DrawBatches(quad, offsetX, offsetY);
}

UIMapSet& gfxUIWindow::GetMapSet()
{
    if (!m_maps)
        m_maps = std::make_unique<UIMapSet>();
    return *m_maps;
}

// The first walk: map textures, then this window's view is prepared, the children are rendered,
// and the view is drawn. The window's own 2D items are left to RenderItems().
int gfxUIWindow::Render(int offsetX, int offsetY)
{
    if (!m_visible)
        return 0;
    // The maps' textures first; a redraw that failed gives this frame up.
    if (m_maps && m_maps->Refresh() < 0)
        return 0;
    // A view without a size yet (the window not laid out) shows nothing.
    gfxView* view = m_view && m_view->GetWidth() > 0 && m_view->GetHeight() > 0 ? m_view : nullptr;
    // The scene is submitted before anything inside the window draws.
    if (view) {
        const int built = view->BuildDisplayList();
        if (built < 0)
            return built;
    }
    const int x = m_x + offsetX, y = m_y + offsetY;
    // Back to front, the reverse of the list, so the front child comes last.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        const int result = (*it)->Render(x, y);
        if (result < 0)
            return result;
    }
    if (view) {
        // A child rendered above may have left another target set, so it is set again before the
        // view draws, except in render mode 5.
        if (view->GetRenderMode() != 5)
            SetTarget();
        // The scene gets the window's depth in depth buffer terms: depth 4 at the default scale is
        // 128 x 2^-24.
        view->SetDepthOffset(float(GetDepth()) * GetDepthScale());
        const uint32_t flags = view->GetRenderFlags();
        // The window's position is passed on only with kKeepTargets; otherwise the view is drawn
        // at the origin.
        const int result = (flags & gfxView::kKeepTargets) ? view->Render(x, y, flags) : view->Render(0, 0, flags);
        if (result < 0)
            return result;
        // The window's depth over the whole view without touching its
        // colours, so the UI items drawn later stay in front of the scene.
        if (m_parent) {
            SetGlobalInt("WriteMask", 0);
            DrawWindowQuad(GetDefaultEffect(), offsetX, offsetY);
            // The value is global to the effects, so it has to be put back before anything else
            // draws.
            SetGlobalInt("WriteMask", 15);
        }
    }
    return 0;
}

int gfxUIWindow::SetTarget()
{
    // A plain window draws into the target of the buffered window above it.
    return m_parent ? m_parent->SetTarget() : 0;
}

int gfxUIWindow::UpdateDepthRange()
{
    // Works from the leaves up. A child with maximum 4 and base 3 asks 7 of its parent; GetDepth()
    // then gives it 7 - 3 = 4, its own maximum. Hidden children are left out, and GetDepth()
    // relies on this having run.
    for (gfxUIWindow* child : m_children)
        if (child->m_visible)
            m_maxDepth = std::max(m_maxDepth, child->UpdateDepthRange());
    return m_maxDepth + m_depthBase;
}

// Each effect is loaded once and kept, so a repeated call loads only what is still absent. Without
// effect services the first load fails with -1.
int gfxUIWindow::InitializeSharedEffects()
{
    Shared& s = State();
    gfxUIEffectServices* services = gfxUIEffectServices::Get();
    if (!s.defaultEffect.IsValid()) {
        gfxUIEffectInstance* effect = services ? services->Load("LumUIDefault.fx") : nullptr;
        if (!effect) {
            COR_REPORT(kSource, corLevelError, "LumUIDefault.fx: Failed to create Effect for User Interface");
            return -1;
        }
        s.defaultEffect = effect;
    }
    if (!s.coloredRect.IsValid()) {
        gfxUIEffectInstance* effect = services ? services->Load("LumUIColoredRect.fx") : nullptr;
        if (!effect) {
            COR_REPORT(kSource, corLevelError, "LumUIColoredRect.fx: Failed to create Effect for User Interface");
            return -1;
        }
        s.coloredRect = effect;
    }
    return 0;
}

void gfxUIWindow::ReleaseSharedEffects()
{
    Shared& s = State();
    s.defaultEffect.Release();
    s.coloredRect.Release();
    s.scratch[0] = {};
    s.scratch[1] = {};
}

const gfxUIEffect& gfxUIWindow::GetDefaultEffect() { return State().defaultEffect; }
const gfxUIEffect& gfxUIWindow::GetColoredRectEffect() { return State().coloredRect; }
float gfxUIWindow::GetDepthScale() { return State().depthScale; }
// One scale for all windows. Creating a buffered window sets it from the device's depth bits: 24
// bits give 32 x 2^-24, 16 bits give 32 / 65536.
void gfxUIWindow::SetDepthScale(float scale) { State().depthScale = scale; }

// Buffered windows.

gfxUIBufferedWindow::gfxUIBufferedWindow()
{
    // The depth bits of the device stand for the settings' integer here.
    if (gfxDeviceOptions* options = gfxDeviceOptions::Get())
        if (options->depthBits > 0 && options->depthBits < 32)
            SetDepthScale(std::ldexp(32.0f, -int(options->depthBits)));
}

gfxUIBufferedWindow::~gfxUIBufferedWindow() { SetTargetTexture(nullptr); }

void gfxUIBufferedWindow::SetTargetTexture(effTextureImpl* texture)
{
    // The new reference is taken before the old one is dropped, so setting the same texture again
    // cannot destroy it in between.
    if (texture)
        texture->Acquire();
    if (m_target)
        m_target->Release();
    m_target = texture;
}

void gfxUIBufferedWindow::SetSize(int width, int height)
{
    // The base gives the attached view the new size.
    gfxUIWindow::SetSize(width, height);
    if (m_target && m_target->Resize(0, width, height) < 0)
        COR_REPORT(kBufferedSource, corLevelError, "Unable to resize render target attached to a buffered window.");
    // Frees the recorded items and resets the clip rectangle to the new size; the content has to
    // be drawn again by the caller.
    BeginList(true);
    EndList();
}

float gfxUIBufferedWindow::GetUsedWidth() const
{
    // The covered part of the texture: 300 in a texture 512 wide gives 0.5859375. Without a
    // texture it is 0.
    return m_target && m_target->GetWidth() > 0 ? float(m_width) / float(m_target->GetWidth()) : 0.0f;
}

float gfxUIBufferedWindow::GetUsedHeight() const
{
    return m_target && m_target->GetHeight() > 0 ? float(m_height) / float(m_target->GetHeight()) : 0.0f;
}

// The innermost buffered window being rendered, or null outside rendering.
gfxUIBufferedWindow* gfxUIBufferedWindow::GetCurrent()
{
    auto& stack = State().rendering;
    return stack.empty() ? nullptr : stack.back();
}

int gfxUIBufferedWindow::SetTarget()
{
    gfxDevice* device = gfxDevice::Get();
    if (!device)
        return -1;
    // Without a surface of its own the window draws into the device's default target.
    if (m_target && m_target->GetSurface()) {
        gfxRenderTarget target{m_target->GetSurface(), m_target->GetDepthSurface(), m_target->GetDepthFormat()};
        device->SetRenderTarget(0, target);
    } else {
        device->SetRenderTarget(0, device->GetDefaultTarget());
    }
    // Scales window units to the clip space span of 2, with y negated because it points up there.
    // A width of 800 gives 0.0025; a size of zero gives 0 and no division.
    SetGlobalVector("ViewSizeDepthScale", m_width > 0 ? 2.0f / float(m_width) : 0.0f,
                    m_height > 0 ? -2.0f / float(m_height) : 0.0f, GetDepthScale(), 1.0f);
    // Set after the target, because Direct3D 9 resets the viewport when target 0 changes. Negative
    // sizes are raised to 0, as they would wrap to huge unsigned values.
    D3DVIEWPORT9 viewport{0, 0, DWORD(std::max(m_width, 0)), DWORD(std::max(m_height, 0)), 0.0f, 1.0f};
    device->GetD3DDevice()->SetViewport(&viewport);
    return 0;
}

int gfxUIBufferedWindow::UpdateDepthRange()
{
    // Updates this window's own maximum, but the result is dropped: its content has a target of
    // its own, so the parent has to reserve just one level for it.
    gfxUIWindow::UpdateDepthRange();
    return m_depthBase + 1;
}

int gfxUIBufferedWindow::Render(int, int)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device || !m_visible)
        return 0;
    const int32_t frame = int32_t(device->GetFrameCount());
    // Drawn once a frame at most. The frame is recorded before drawing starts, so a window that is
    // reached again from within its own rendering returns here and does not recurse.
    if (frame == m_lastFrame)
        return 0;
    m_lastFrame = frame;
    auto& stack = State().rendering;
    stack.push_back(this);
    int result = SetTarget();
    if (result >= 0) {
        device->Clear(m_clearFlags, m_clearColour, m_clearDepth, m_clearStencil);
        // Views come first and the 2D items after them, over the whole tree. The offsets are 0
        // because the target belongs to this window.
        result = gfxUIWindow::Render(0, 0);
    }
    if (result >= 0) {
        // Blending is on for the 2D items alone and is switched off again even when they fail.
        SetGlobalInt("AlphaBlend", 1);
        result = gfxUIWindow::RenderItems(0, 0);
        SetGlobalInt("AlphaBlend", 0);
    }
    // Errors are carried in the result and not returned early, so each push is matched by this
    // pop.
    stack.pop_back();
    return result;
}

int gfxUIBufferedWindow::RenderToTexture()
{
    gfxDevice* device = gfxDevice::Get();
    // Checked here as well as in Render(), so a window already drawn this frame opens no empty
    // scene.
    if (!device || int32_t(device->GetFrameCount()) == m_lastFrame)
        return 0;
    device->BeginScene();
    // Has to come before Render(), which places windows by the depths GetDepth() takes from these
    // maxima.
    UpdateDepthRange();
    const int result = Render(0, 0);
    // The scene is closed whatever the result, so a failed redraw does not leave it open.
    device->EndScene();
    return result;
}
