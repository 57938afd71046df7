#pragma once
// The engine's retained 2D drawing surface. Every primitive drawn into a
// window becomes a numbered item holding its clipped triangles; owners touch
// unchanged items on each redraw and free the rest, and the window sorts and
// merges its items into few batches over one vertex buffer. Main thread only.
#include "lumarc/graphics/gfxUIEffect.h"
#include "lumarc/graphics/gfxVertexBuffer.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class effTextureImpl;
class gfxBufferedView;
class UIMapSet;
class gfxFont;
class gfxView;
struct D3DXMATRIX;

// Position, diffuse colour and two texture-coordinate sets (FVF 578).
struct gfxUIVertex {
    float x, y, z;
    uint32_t colour;
    float u0, v0;
    float u1, v1;
};
static_assert(sizeof(gfxUIVertex) == 32, "the UI vertex is 32 bytes");

struct gfxUIRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool IsZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool operator==(const gfxUIRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

struct gfxUIPoint {
    float x = 0, y = 0;
};

class gfxUIWindow {
public:
    static constexpr uint32_t kVertexFormat = 578;
    static constexpr uint32_t kBufferFlags = 11;

    struct DrawItem {
        int32_t depth = 0;
        int32_t sequence = 0;
        gfxUIEffect effect;
        gfxUIRect bounds;  // all zero: empty, never drawn
        int32_t triangles = 0;
        int32_t number = 0;
        std::vector<gfxUIVertex> vertices;
    };
    struct Batch {
        int32_t firstVertex = 0;
        int32_t triangles = 0;
        gfxUIEffect effect;
    };

    gfxUIWindow();
    virtual ~gfxUIWindow();

    virtual int GetDepth();
    virtual void SetVisible(bool visible) { m_visible = visible; }
    virtual void SetSize(int width, int height);
    // The 3D view drawn inside the window at the window's size (not owned).
    virtual void AttachView(gfxView* view);
    virtual void DetachView() { m_view = nullptr; }
    virtual int Render(int offsetX, int offsetY);
    virtual int RenderItems(int offsetX, int offsetY);
    virtual int SetTarget();
    virtual int UpdateDepthRange();

    gfxView* GetView() const { return m_view; }

    // Tree (children are not owned).
    static void SetParent(gfxUIWindow* window, gfxUIWindow* parent);
    static int RemoveChild(gfxUIWindow* parent, gfxUIWindow* window);
    bool HasChild(const gfxUIWindow* window) const;
    void MoveToFront();
    gfxUIWindow* GetParent() const { return m_parent; }
    const std::vector<gfxUIWindow*>& GetChildren() const { return m_children; }
    // The window's texture maps, made on first use; refreshed before the
    // window draws (a failed redraw skips the frame), cleared with it.
    UIMapSet& GetMapSet();
    UIMapSet* FindMapSet() const { return m_maps.get(); }
    bool IsVisible() const { return m_visible; }
    void SetPosition(int x, int y) { m_x = x, m_y = y; }
    int GetX() const { return m_x; }
    int GetY() const { return m_y; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

    // Depth: both return the old counter.
    int SetDepth(int depth);
    int AddDepth(int delta);
    void SetDepthBase(int base) { m_depthBase = base; }
    int GetDepthBase() const { return m_depthBase; }
    int GetMaxDepth() const { return m_maxDepth; }
    int GetDepthCounter() const { return m_depth; }

    void PushClipRect(const gfxUIRect& rect);
    void PopClipRect();
    const gfxUIRect& GetClipRect() const { return m_clip; }

    int BeginList(bool freeAll);
    int EndList();

    int AllocateDrawItem();
    // -1 frees every active item.
    void FreeDrawItem(int number);
    void FreeLists(const std::vector<int>& numbers);
    int TouchDrawItem(int number);
    void TouchDrawItems(const std::vector<int>& numbers);

    int DrawLine(gfxUIPoint p0, gfxUIPoint p1, uint32_t colour, const gfxUIEffect& effect);
    int DrawFrame(const gfxUIRect& inner, const gfxUIRect& outer, uint32_t outerColour, uint32_t innerColour,
                  const gfxUIEffect& effect);
    int DrawRect(const gfxUIRect& rect, uint32_t colour, uint32_t tiling, const gfxUIRect* source,
                 const gfxUIEffect& effect, const D3DXMATRIX* textureMatrix);
    int DrawTexture(const gfxUIEffect& effect, const gfxUIRect& rect, effTextureImpl* texture, uint32_t colour,
                    uint32_t tiling, const gfxUIRect* source, const D3DXMATRIX* textureMatrix);
    // One quad of the used part of the view's target.
    int DrawViewTexture(const gfxUIRect& rect, const gfxBufferedView& view, uint32_t colour,
                        const gfxUIEffect& effect);
    // Appends the run's item numbers to `ids`; the final pen x goes back through `penX`.
    int DrawGlyphs(gfxUIPoint origin, uint32_t colour, const gfxFont& font, const uint16_t* text, int count,
                   float* penX, float extraSpace, const gfxUIEffect& effect, std::vector<int>* ids);
    int AddPolygon(const gfxUIVertex* polygon, int count, const gfxUIEffect& effect);

    // Clips a convex polygon to the rectangle and appends it as a fan; the
    // triangle count appended.
    static int ClipPolygon(const gfxUIRect& clip, int count, std::vector<gfxUIVertex>& target,
                           const gfxUIVertex* polygon);

    int Build();

    static int InitializeSharedEffects();
    static void ReleaseSharedEffects();
    static const gfxUIEffect& GetDefaultEffect();
    static const gfxUIEffect& GetColoredRectEffect();
    static float GetDepthScale();
    static void SetDepthScale(float scale);

    // Read by tests and the statistics.
    const std::vector<DrawItem>& GetItems() const { return m_items; }
    const std::list<int>& GetActiveList() const { return m_active; }
    const std::list<int>& GetPreviousList() const { return m_previous; }
    const std::list<int>& GetFreeList() const { return m_free; }
    const std::vector<Batch>& GetBatches() const { return m_batches; }
    const std::vector<gfxUIVertex>& GetMergedVertices() const { return m_merged; }
    bool IsDirty() const { return m_dirty; }
    int GetQuadStart() const { return m_quadStart; }

    gfxUIWindow(const gfxUIWindow&) = delete;
    gfxUIWindow& operator=(const gfxUIWindow&) = delete;

protected:
    // Draws the full-window quad with an effect.
    int DrawWindowQuad(const gfxUIEffect& effect, int offsetX, int offsetY);
    void ClipInto(DrawItem& item, const gfxUIVertex* polygon, int count);
    static void RecomputeBounds(DrawItem& item);
    void DrawQuad(DrawItem& item, const float x[4], const float y[4], uint32_t colour, const float u0[4],
                  const float v0[4], const float u1[4], const float v1[4]);
    int DrawBatches(const std::vector<Batch>& batches, int offsetX, int offsetY);

    gfxUIRect m_clip;
    std::vector<gfxUIRect> m_clipStack;
    int32_t m_depth = 0;
    int32_t m_depthBase = 0;
    int32_t m_maxDepth = 0;
    float m_z = 0;
    std::string m_name;
    int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    gfxUIWindow* m_parent = nullptr;
    bool m_visible = true;
    gfxView* m_view = nullptr;
    std::vector<gfxUIWindow*> m_children;
    std::unique_ptr<UIMapSet> m_maps;
    std::vector<DrawItem> m_items;
    std::list<int> m_active, m_previous, m_free;
    int32_t m_quadStart = -1;
    bool m_drawing = false;
    bool m_dirty = false;
    std::vector<Batch> m_batches;
    std::vector<gfxUIVertex> m_merged;
    gfxVertexBuffer m_buffer;
    uint32_t m_capacity = 0;
};

// A window that draws into its own render target (or the back buffer when
// it has none), at most once per device frame.
class gfxUIBufferedWindow : public gfxUIWindow {
public:
    gfxUIBufferedWindow();
    ~gfxUIBufferedWindow() override;

    int GetDepth() override { return m_maxDepth; }
    void SetSize(int width, int height) override;
    int Render(int offsetX, int offsetY) override;
    int RenderItems(int, int) override { return 0; }
    int SetTarget() override;
    int UpdateDepthRange() override;
    virtual int RenderToTexture();

    // A counted render target; none draws to the device's back buffer.
    void SetTargetTexture(effTextureImpl* texture);
    effTextureImpl* GetTargetTexture() const { return m_target; }
    void SetClear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil)
    {
        m_clearFlags = flags, m_clearColour = colour, m_clearDepth = depth, m_clearStencil = stencil;
    }
    float GetUsedWidth() const;
    float GetUsedHeight() const;
    int32_t GetLastFrame() const { return m_lastFrame; }
    // The buffered window being rendered now, or none.
    static gfxUIBufferedWindow* GetCurrent();

private:
    effTextureImpl* m_target = nullptr;
    uint32_t m_clearFlags = 3;
    uint32_t m_clearColour = 0xFF000000u;
    float m_clearDepth = 1.0f;
    uint32_t m_clearStencil = 0;
    int32_t m_lastFrame = -1;
};
