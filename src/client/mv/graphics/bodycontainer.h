#pragma once
// The store of scene bodies behind the world scene: every body, and each
// frame the ones a view sees (frustum, distance fading, dimension), which it
// submits to a display list.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class gfxDisplayList;
class gfxView;

namespace Morvane {

class SceneBody;

// Scene bodies in the order they joined. An index finds a body's first place,
// so taking one out costs O(1): its place becomes a hole, and the holes are
// squeezed out once they are a quarter of the places. A list rebuilt every
// frame may leave its index to be built by its first removal.
class BodyList {
public:
    // Holes are squeezed out once more than 1 / kSqueezeDivisor of the places.
    static constexpr std::size_t kSqueezeDivisor = 4;

    explicit BodyList(bool indexAtOnce = true) : m_indexAtOnce(indexAtOnce), m_indexed(indexAtOnce) {}

    void PushBack(SceneBody* body);
    // The first place holding the body; false when none does.
    bool Remove(SceneBody* body);
    // Back to empty (and, when the index is built lazily, to no index).
    void Clear();
    std::size_t Size() const { return m_places.size() - m_holes; }
    bool Empty() const { return Size() == 0; }
    // The first body, or null.
    SceneBody* Front() const { return m_head < m_places.size() ? m_places[m_head] : nullptr; }
    template <class F> void ForEach(F&& f) const
    {
        for (SceneBody* b : m_places)
            if (b)
                f(b);
    }
    void AppendTo(std::vector<SceneBody*>& out) const;
    // The bodies without holes.
    const std::vector<SceneBody*>& Squeezed();
    // Entries examined by Remove's searches (one a search, and the places
    // passed to a body's next one): tests check it stays the same however
    // long the list is.
    std::uint64_t GetSearchSteps() const { return m_searchSteps; }

private:
    struct Place {
        std::size_t first = 0;
        std::uint32_t count = 0; // places holding the body
    };
    void BuildIndex();
    void Squeeze();

    std::vector<SceneBody*> m_places;
    std::unordered_map<SceneBody*, Place> m_index;
    std::size_t m_holes = 0;
    std::size_t m_head = 0; // the first place that is not a hole
    std::uint64_t m_searchSteps = 0;
    bool m_indexAtOnce;
    bool m_indexed;
};

class BodyContainer {
public:
    BodyContainer() = default;
    virtual ~BodyContainer() = default;
    BodyContainer(const BodyContainer&) = delete;
    BodyContainer& operator=(const BodyContainer&) = delete;

    // Also visible until the next cull.
    virtual void AddBody(SceneBody* body);
    // False when the body was not held.
    virtual bool RemoveBody(SceneBody* body);
    // The body moved or changed shape.
    virtual void UpdateBody(SceneBody* body) { (void)body; }
    virtual void Cull(gfxView* view);
    virtual void GetAllBodies(std::vector<SceneBody*>& out);
    virtual void GetVisibleBodies(std::vector<SceneBody*>& out);
    std::size_t GetNumBodies() const { return m_allBodies.Size(); }
    std::size_t GetNumVisibleBodies() const { return m_visibleBodies.Size(); }
    // The last body's submit result; 0 for none.
    virtual int Submit(gfxDisplayList& list);

    // 1 near, fading to 0 towards the fade distance of the body's culling
    // layer; 0 for a body outside the current dimension.
    float ComputeOpacity(gfxView* view, SceneBody* body);
    int GetCurrentDimension() const { return m_currentDimension; }
    void SetCurrentDimension(int dimension) { m_currentDimension = dimension; }
    bool IsDistanceFadingEnabled() const { return m_distanceFading; }
    void SetDistanceFadingEnabled(bool on) { m_distanceFading = on; }

protected:
    // A body that survived culling: its fade (when changed) reaches its
    // pieces, then it joins the visible list.
    void AcceptVisible(SceneBody* body, float opacity);

    BodyList m_allBodies;
    // Rebuilt by every cull: indexed only when a body leaves before the next.
    BodyList m_visibleBodies{false};
    int m_currentDimension = 0;
    bool m_distanceFading = true;
};

}  // namespace Morvane
