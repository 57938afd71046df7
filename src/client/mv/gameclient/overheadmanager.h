#pragma once
// What hangs over the entities in the world display: a name, a health bar,
// an indicator the scripts hand over, a timed speech text (a bark) and any
// number of floating texts that play their default widget animation and go.
// One entry per entity with at least one piece; every frame each entry
// follows its entity's body on screen and its pieces are placed above it,
// or hidden when the entity is not drawn, off screen or more than 100 units
// from the player. Every piece is a widget in the container "FloatText"
// under the widget "Overhead", made from a template and destroyed by this
// manager; a piece a script destroys all the same (an indicator taken away,
// the container emptied) is forgotten: the manager holds its pieces and its
// view through handles that read null once the widget is going. The game
// UI manager owns it; the scene tells it of bodies leaving. Main thread
// only.
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/ui/base/widgethandle.h"
#include "ostrel2/util/utlGeometry.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class AnimEvent;
class SceneView;
class UIEvent;
class Widget;
class WidgetComposite;
class gfxBody;
class phyBone;
struct PyMethodDef;
typedef struct _object PyObject;

namespace Morvane {

class EntityBody;

class OverheadManager : public WorldSceneManager::Listener {
public:
    struct BarkRecord {
        uint32_t timeLeft = 0;
        WidgetHandle<Widget> widget;
    };
    struct OverheadEntry {
        EntityBody* body = nullptr;
        // Compared only: the body's scene body when the entry was made.
        SceneBody* scene = nullptr;
        // Index of "Bip01" in the render body's skeleton, or -1.
        int headBone = -1;
        utlRect bodyRect{0, 0, 0, 0};
        utlRect headRect{0, 0, 0, 0};
        utlPoint anchor{0, 0};
        bool visible = false;
        std::list<WidgetHandle<Widget>> floatTexts;  // oldest first
        std::unique_ptr<BarkRecord> bark;
        WidgetHandle<Widget> name;
        WidgetHandle<Widget> indicator;
        WidgetHandle<Widget> health;

        bool IsEmpty() const { return floatTexts.empty() && !bark && !name && !indicator && !health; }
    };

    explicit OverheadManager(SceneView* view);
    virtual ~OverheadManager();

    void OnBodyAdded(SceneBody* body) override { (void)body; }
    void OnBodyRemoved(SceneBody* body) override;
    void OnBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody) override;

    void Update(uint32_t elapsedMilliseconds);
    // Also the container's visibility.
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }

    void DisplayName(uint64_t id, const std::u16string& text, uint32_t colour);
    void DisplayHealth(uint64_t id, float fraction);
    // Taken only when it is a child of the container, no piece already and
    // the entry has no indicator yet; from then on this manager destroys it.
    void DisplayIndicator(uint64_t id, Widget* widget);
    void DisplayBark(uint64_t id, const std::u16string& text, uint32_t durationMilliseconds);
    // Only for an entity drawn in the scene's current frame: never queued.
    void FloatText(uint64_t id, const std::u16string& text, uint32_t colour, const std::string& templateName);
    void ClearName(uint64_t id);
    void ClearHealth(uint64_t id);
    void ClearIndicator(uint64_t id);
    void ClearBark(uint64_t id);
    void DismissEntity(uint64_t id);
    // UI units, held inside the UI area; (0, 0) for an unknown entity.
    utlPoint GetEntityScreenPos(uint64_t id);
    // The floating texts' animation callback: the text whose default
    // animation finished goes. Always eHandledStop.
    int OnFloatTextAnimFinished(UIEvent* event);

    // "FloatText" under "Overhead", looked up each time; null without it.
    static WidgetComposite* GetContainer();

    const OverheadEntry* FindEntry(uint64_t id) const;
    size_t GetNumEntries() const { return m_entries.size(); }
    // Null once the view widget is going.
    SceneView* GetView() const;

    // A new "OverheadManager" wrapper that owns nothing.
    PyObject* CreateScriptObject();
    static PyMethodDef* GetScriptMethods();

    OverheadManager(const OverheadManager&) = delete;
    OverheadManager& operator=(const OverheadManager&) = delete;

private:
    using Entries = std::unordered_map<uint64_t, OverheadEntry>;

    OverheadEntry* GetOrCreateEntry(uint64_t id);
    OverheadEntry* Find(uint64_t id);
    void UpdateEntryPosition(OverheadEntry& entry);
    void LayoutFloatTexts(OverheadEntry& entry);
    void UpdateBark(OverheadEntry& entry, uint32_t elapsed, WidgetComposite* container);
    void UpdateNameWidget(OverheadEntry& entry);
    void UpdateHealthWidget(OverheadEntry& entry);
    void UpdateIndicatorWidget(OverheadEntry& entry);
    void UpdateAll(OverheadEntry& entry, uint32_t elapsed, WidgetComposite* container);
    // Plates of people standing close go up until none overlaps another.
    void LayoutPlates();
    // A template's widget appended to the container under the template's
    // name as id; null when either is missing.
    Widget* MakePiece(WidgetComposite* container, const std::string& templateName);
    void DestroyPiece(WidgetHandle<Widget>& widget);
    // The pieces a script destroyed leave the entry (a bark with its record).
    static void ForgetGonePieces(OverheadEntry& entry);
    void DestroyAllPieces(OverheadEntry& entry);
    void RemoveIfEmpty(uint64_t id);
    // Whether the entity manager still holds the entry's body under its id:
    // a body freed outside the scene is never reached through the entry.
    static bool IsCurrent(uint64_t id, const OverheadEntry& entry);
    // Whether the widget is a piece of any entry.
    bool IsHeld(const Widget* widget) const;
    // Pieces of a container that has gone went with it: forgotten untouched.
    void ForgetAllEntries();

    WidgetHandle<SceneView> m_view;
    Entries m_entries;
    bool m_visible = true;
    uint32_t m_healthColour = 0xFFFF0000u;
    std::vector<utlRect> m_placed;  // the layout's rectangles
    struct Plate {
        OverheadEntry* entry;
        uint64_t id;
        utlRect rect;
    };
    std::vector<Plate> m_plates;  // the plates' layout, kept between frames
};

}  // namespace Morvane
