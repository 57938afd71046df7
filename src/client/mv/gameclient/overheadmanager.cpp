/*
 * Keeps the widgets that stand over entities on the screen (name, health bar, indicator, bark and
 * floating texts), with one entry per entity id. The Display methods and FloatText make or take
 * over a widget inside the UI's float text container, record it in the entry through a handle and
 * place it at once. Update then works through the entries: it drops those whose body has changed,
 * projects the body to find an anchor, places the pieces around it and last moves overlapping
 * plates apart. Handles go null when their widget is destroyed elsewhere, so the code tests them
 * before use. The functions at the end parse Python arguments and pass the calls on to the
 * manager.
 */
#include "client/mv/gameclient/overheadmanager.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/ui/base/pytext.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widget.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/widgets/progressbar.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/connectionpointutil.h"

#include <Python.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace Morvane {

namespace {

const char kHeadBoneName[] = "Bip01";
// Connection points: H/S/5 carries the pieces' anchor, H/S/38 the
// scripts' screen position.
const int32_t kAnchorPoint = ConnectionPointUtil::CPNAME_HEAD;
const int32_t kScreenPoint = 38;
// In world units: it is added to the point's height before the projection, so the gap in pixels
// shrinks with distance.
const float kAnchorLift = 0.25f;
// Squared: 100 units.
const float kMaxDistanceSquared = 10000.0f;
// Steps a float text takes in turn, each from where the last one left it. From the anchor they
// lead to (150, 0), (-150, 0) and (0, -25), so a full round ends one row higher and the next
// starts from there.
const utlPoint kDisplacements[3] = {{150, 0}, {-300, 0}, {150, -25}};

int32_t ToUI(int32_t pixel, float scale)
{
    return UISaturate(double(pixel) / double(scale) + 0.5);
}

// The midpoint of two coordinates. The sum is taken in 64 bits, as two large coordinates of the
// same sign could overflow 32.
int32_t Half(int32_t a, int32_t b)
{
    return int32_t((int64_t(a) + int64_t(b)) / 2);
}

// Far enough inside the range a float holds exactly that a text's moves
// (at most a few hundred units each, one per text placed) stay inside it.
const int32_t kExactLimit = 1 << 22;

// Both bounds are exclusive: 4194303 passes, 4194304 does not. A float holds whole numbers exactly
// up to 16777216, which leaves about twelve million units for the moves.
bool Exact(const utlPoint& p)
{
    return p.x > -kExactLimit && p.x < kExactLimit && p.y > -kExactLimit && p.y < kExactLimit;
}

// The two corners hold all four coordinates between them, so testing both covers the whole
// rectangle.
bool Exact(const utlRect& r)
{
    return Exact(utlPoint(r.left, r.top)) && Exact(utlPoint(r.right, r.bottom));
}

// Plain additions without saturation: the caller must know that the sums fit, as LayoutFloatTexts
// does by testing with Exact first.
utlRect Shifted(const utlRect& r, int32_t dx, int32_t dy)
{
    return utlRect(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
}

// Strict comparisons: rectangles that merely share an edge do not overlap. LayoutPlates depends on
// it, since it sets a plate's bottom exactly on the top of the one below and must then find the
// two apart.
bool Overlap(const utlRect& r, const utlRect& p)
{
    return r.left < p.right && p.left < r.right && r.top < p.bottom && p.top < r.bottom;
}

// Null without an entity manager, for an id it finds no body for, and for a body that is not an
// EntityBody.
EntityBody* BodyOf(uint64_t id)
{
    EntityManager* entities = EntityManager::Get();
    return entities ? dynamic_cast<EntityBody*>(entities->FindEntityBody(id)) : nullptr;
}

// Gives -1 for a null body as well as for a skeleton without the bone, so callers test one value
// for both.
int FindHeadBone(gfxBody* body)
{
    if (!body)
        return -1;
    const int index = body->GetSkeleton().FindBoneIndexByName(kHeadBoneName);
    return index >= 0 && index < body->GetSkeleton().GetNumBones() ? index : -1;
}

// The world point of a hard-point socket, carried through its bone; false
// without the point or the bone's transform.
bool ConnectionPointWorld(gfxBody* body, int32_t name, matVector3& out)
{
    const phyCPDefinitionImpl* point = ConnectionPointUtil::FindConnectionPoint(
        &body->GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET,
        name);
    if (!point)
        return false;
    // An index of -1 is let through and handed to GetBoneTransform as it is; anything lower, or
    // past the last bone, fails here.
    const int bone = point->m_boneIndex;
    if (bone < -1 || bone >= body->GetSkeleton().GetNumBones())
        return false;
    matTransform transform;
    // Zero is success for GetBoneTransform. The point's position is relative to the bone, so
    // without the transform it has no place in the world.
    if (body->GetBoneTransform(bone, transform) != 0)
        return false;
    out = transform.TransformPoint(point->m_position);
    return true;
}

// The head bone's world position; a stale index (the skeleton changed under
// it, as when the body finishes loading) is looked up again.
bool HeadBoneWorld(gfxBody* body, int& index, matVector3& out)
{
    phySkeleton& skeleton = body->GetSkeleton();
    // The range alone is not enough: in a new skeleton the old index may still be in range and
    // belong to another bone, so the name is compared too. The result is written back through the
    // reference, so the caller's cached index is renewed.
    if (index < 0 || index >= skeleton.GetNumBones() ||
        std::string_view(skeleton.GetBone(index).GetNameText()) != kHeadBoneName)
        index = FindHeadBone(body);
    if (index < 0)
        return false;
    out = skeleton.GetBone(index).m_world.GetPosition();
    return true;
}

// The pixel starts at (0, 0) so that it has a value even if WorldToScreen writes none; whether the
// projection succeeded is not passed on.
void Project(gfxView* view, const matVector3& world, int pixel[2])
{
    pixel[0] = pixel[1] = 0;
    view->WorldToScreen(world, pixel);
}

// Carries the end of a text's animation to OnFloatTextAnimFinished. FloatText attaches a new one
// to each text it makes, and each holds the manager it was given.
class AnimFinishedCommand : public MappedCommandC<OverheadManager> {
public:
    explicit AnimFinishedCommand(OverheadManager* manager)
        : MappedCommandC<OverheadManager>(manager, &OverheadManager::OnFloatTextAnimFinished)
    {
    }
};

}  // namespace

OverheadManager::OverheadManager(SceneView* view) : m_view(view)
{
    // Room for 100 entities before the table has to grow.
    m_entries.reserve(100);
    // Wrappers the scripts keep past the manager's life are refused then.
    TrackPyCPPNative(this);
}

OverheadManager::~OverheadManager()
{
    ForgetPyCPPNative(this);
    // A handle still set is a live piece (its container may be going):
    // none is left with a callback into this manager.
    for (auto& [id, entry] : m_entries)
        DestroyAllPieces(entry);
    m_entries.clear();
}

SceneView* OverheadManager::GetView() const
{
    return m_view;
}

// Looked up by id at each call and not kept, so a container that has gone is noticed and no old
// pointer is used. Null when either widget is absent or is not a composite.
WidgetComposite* OverheadManager::GetContainer()
{
    auto* overhead = dynamic_cast<WidgetComposite*>(Widget::FindByID("Overhead"));
    return overhead ? dynamic_cast<WidgetComposite*>(overhead->FindChildByID("FloatText")) : nullptr;
}

const OverheadManager::OverheadEntry* OverheadManager::FindEntry(uint64_t id) const
{
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it->second;
}

OverheadManager::OverheadEntry* OverheadManager::Find(uint64_t id)
{
    auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : &it->second;
}

// Returns the entry only while it belongs to the body the id has now; otherwise the old entry goes
// with all its pieces and an empty one is begun. Null when the id has no body. If the caller then
// fails to make its piece, the empty entry stays until the next Update removes it.
OverheadManager::OverheadEntry* OverheadManager::GetOrCreateEntry(uint64_t id)
{
    if (OverheadEntry* entry = Find(id)) {
        if (IsCurrent(id, *entry))
            return entry;
        DismissEntity(id);
    }
    EntityBody* body = BodyOf(id);
    if (!body)
        return nullptr;
    OverheadEntry& entry = m_entries[id];
    entry.body = body;
    entry.scene = body->GetSceneBody();
    entry.headBone = FindHeadBone(body->GetGfxBody());
    return &entry;
}

// Looks through the pieces of all entries. The widget must not be null: it would match the first
// empty handle.
bool OverheadManager::IsHeld(const Widget* widget) const
{
    for (const auto& [id, entry] : m_entries) {
        if (widget == entry.name.Get() || widget == entry.health.Get() || widget == entry.indicator.Get() ||
            (entry.bark && widget == entry.bark->widget.Get()))
            return true;
        for (const WidgetHandle<Widget>& text : entry.floatTexts)
            if (widget == text.Get())
                return true;
    }
    return false;
}

// Compares the stored body with the one the entity manager gives now, so an id that has been given
// a new body counts as not current, just like one that has lost its body.
bool OverheadManager::IsCurrent(uint64_t id, const OverheadEntry& entry)
{
    EntityManager* entities = EntityManager::Get();
    return entry.body && entities && entities->FindEntityBody(id) == entry.body;
}

// Drops the handles without destroying any widget. Meant for when the container has gone and its
// children with it; elsewhere the widgets would stay on the screen with nothing left to move or
// remove them.
void OverheadManager::ForgetAllEntries()
{
    m_entries.clear();
}

void OverheadManager::DestroyPiece(WidgetHandle<Widget>& piece)
{
    // Null when a script destroyed it, or when it went with its container.
    Widget* widget = piece;
    // Emptied before the widget is destroyed, so that code run by the destruction no longer
    // reaches the widget through this handle. Without a UI manager this is all that happens.
    piece = nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (widget && ui)
        ui->DestroyWidget(widget, GetContainer());
}

// Takes out what would keep an entry alive after its widgets have gone: null handles in the text
// list and a bark record without a widget. The name, health and indicator handles need no such
// step, being null by themselves.
void OverheadManager::ForgetGonePieces(OverheadEntry& entry)
{
    entry.floatTexts.remove_if([](const WidgetHandle<Widget>& text) { return !text; });
    if (entry.bark && !entry.bark->widget)
        entry.bark.reset();
}

// Leaves the entry itself in the map, empty. The callers erase it, each in the way its own loop or
// iterator needs.
void OverheadManager::DestroyAllPieces(OverheadEntry& entry)
{
    for (WidgetHandle<Widget>& text : entry.floatTexts)
        DestroyPiece(text);
    entry.floatTexts.clear();
    if (entry.bark) {
        DestroyPiece(entry.bark->widget);
        entry.bark.reset();
    }
    DestroyPiece(entry.name);
    DestroyPiece(entry.health);
    DestroyPiece(entry.indicator);
}

// The null handles go first, or a text destroyed by a script would keep the entry. A pointer to
// the entry that the caller holds may be dangling after this call, so it has to be the last use of
// it.
void OverheadManager::RemoveIfEmpty(uint64_t id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    ForgetGonePieces(it->second);
    if (it->second.IsEmpty())
        m_entries.erase(it);
}

Widget* OverheadManager::MakePiece(WidgetComposite* container, const std::string& templateName)
{
    UIManager* ui = UIManager::GetInstance();
    if (!container || !ui)
        return nullptr;
    Widget* widget = ui->CreateWidgetFromTemplate(templateName);
    if (!widget)
        return nullptr;
    // A negative result means that the container did not take the widget. Nothing else holds it
    // then, so it is deleted here; once inserted, it is removed through DestroyPiece instead.
    if (container->InsertChild(widget) < 0) {
        delete widget;
        return nullptr;
    }
    widget->SetID(templateName);
    return widget;
}

// Works out the entry's visibility, its body and head rectangles and the anchor its pieces are
// placed from. It moves no widget: the layout methods read these values afterwards. While the body
// is deferring, the values of the last call stay as they are.
void OverheadManager::UpdateEntryPosition(OverheadEntry& entry)
{
    EntityBody* body = entry.body;
    if (!body || body->IsDeferring())
        return;
    SceneBody* scene = body->GetSceneBody();
    gfxBody* render = body->GetGfxBody();
    gfxView* view = m_view ? m_view->GetView() : nullptr;
    if (render)
        render->UpdateConnections();
    int rect[4] = {0, 0, 0, 0};
    const bool onScreen = m_view && render && m_view->GetBodyScreenRect(render, rect);
    WorldSceneManager* world = scene ? scene->GetWorld() : nullptr;
    // Three conditions: the body has a screen rectangle, its scene body is in a world, and its
    // visibility stamp is that of the current frame. An older stamp means the body was not marked
    // visible this frame.
    entry.visible = onScreen && world && scene->GetVisibilityStamp() == world->GetFrameCounter();

    GameClient* client = GameClient::Get();
    if (EntityBody* player = client ? BodyOf(client->GetCurrentManifestationId()) : nullptr) {
        // The distance is compared squared, which saves a root. An offset of (60, 0, 80) gives
        // 3600 + 6400 = 10000 and is still visible; (60, 0, 81) gives 10161 and is hidden. Without
        // a body for the player's own entity there is no distance limit.
        const matVector3 d = player->GetPosition() - body->GetPosition();
        if (d.x * d.x + d.y * d.y + d.z * d.z > kMaxDistanceSquared)
            entry.visible = false;
    }

    // The head rectangle is the body's, the same size, moved so that its centre lies on the head
    // bone. A body at (100, 200, 200, 400) has its centre at (150, 300); with the bone at pixel
    // (150, 220) it moves by (0, -80) to (100, 120, 200, 320). Without the bone it equals the
    // body's rectangle.
    int head[4] = {rect[0], rect[1], rect[2], rect[3]};
    matVector3 bone;
    if (render && view && HeadBoneWorld(render, entry.headBone, bone)) {
        int pixel[2];
        Project(view, bone, pixel);
        const int64_t dx = int64_t(pixel[0]) - Half(rect[0], rect[2]);
        const int64_t dy = int64_t(pixel[1]) - Half(rect[1], rect[3]);
        head[0] = UISaturate(head[0] + dx);
        head[2] = UISaturate(head[2] + dx);
        head[1] = UISaturate(head[1] + dy);
        head[3] = UISaturate(head[3] + dy);
    }

    const UIManager* ui = UIManager::GetInstance();
    const float sx = ui ? ui->GetScaleX() : 1.0f, sy = ui ? ui->GetScaleY() : 1.0f;
    entry.bodyRect = utlRect(ToUI(rect[0], sx), ToUI(rect[1], sy), ToUI(rect[2], sx), ToUI(rect[3], sy));
    entry.headRect = utlRect(ToUI(head[0], sx), ToUI(head[1], sy), ToUI(head[2], sx), ToUI(head[3], sy));

    matVector3 point;
    if (render && view && ConnectionPointWorld(render, kAnchorPoint, point)) {
        point.y += kAnchorLift;
        int pixel[2];
        Project(view, point, pixel);
        entry.anchor = utlPoint(ToUI(pixel[0], sx), ToUI(pixel[1], sy));
    } else {
        // Without the connection point the pieces stand at the middle of the head rectangle's top
        // edge. It is in UI units already, so it is not scaled again.
        entry.anchor = utlPoint(Half(entry.headRect.left, entry.headRect.right), entry.headRect.top);
    }
}

// Places the texts from the newest to the oldest: FloatText appends at the end and the walk is
// backwards, so the newest gets the anchor and older ones step aside. Each placed rectangle is
// tested once, in order; after a move the earlier ones are not tested again.
void OverheadManager::LayoutFloatTexts(OverheadEntry& entry)
{
    // Kept between calls: no allocation in the frame.
    std::vector<utlRect>& placed = m_placed;
    // The same vector serves LayoutPlates, so each of the two clears it before use and neither may
    // count on its contents afterwards.
    placed.clear();
    for (auto it = entry.floatTexts.rbegin(); it != entry.floatTexts.rend(); ++it) {
        Widget* text = *it;
        if (!text)
            continue;
        // A hidden text is not added to the placed rectangles, so it takes up no room.
        if (!entry.visible) {
            text->SetVisible(false);
            continue;
        }
        // Unscaled and well inside the range a float holds exactly, a text's
        // rectangle moves with its offset: the moves are worked out on the
        // rectangle and the text laid out once, not again at every move (and
        // not at all when it ends where it stood).
        const utlPoint from = text->GetAnchorOffset();
        const utlRect at = text->GetScreenRect();
        const Widget* parent = text->GetParent();
        const UIScale scale = parent ? parent->GetScale() : UIScale();
        if (scale.x == 1.0f && scale.y == 1.0f && Exact(at) && Exact(from) && Exact(entry.anchor)) {
            utlPoint offset = entry.anchor;
            // The rectangle was read with the text at its old offset, so the difference between
            // the offsets takes it to the anchor: from (10, 10) to (40, 5) it moves by (30, -5).
            utlRect r = Shifted(at, offset.x - from.x, offset.y - from.y);
            // Counts this text's collisions, not the rectangles tested. For texts of equal size,
            // narrower than 150, the second goes to +150; the third meets the first and moves to
            // +150, meets the second there and ends at -150.
            int i = 0;
            for (const utlRect& p : placed) {
                if (!Overlap(r, p))
                    continue;
                offset = utlPoint(offset.x + kDisplacements[i].x, offset.y + kDisplacements[i].y);
                r = Shifted(r, kDisplacements[i].x, kDisplacements[i].y);
                i = (i + 1) % 3;
            }
            text->SetAnchorOffset(offset);
            // The entry is on the screen, but scripts may have hidden the whole overhead display,
            // so the manager's flag decides.
            text->SetVisible(m_visible);
            placed.push_back(r);
            continue;
        }
        // With a scaled parent, or coordinates too large, the rectangle cannot be worked out from
        // the offset. The text itself is moved, and its rectangle read back after each step.
        text->SetAnchorOffset(entry.anchor);
        utlRect r = text->GetScreenRect();
        int i = 0;
        for (const utlRect& p : placed) {
            if (!Overlap(r, p))
                continue;
            const utlPoint offset = text->GetAnchorOffset();
            text->SetAnchorOffset(utlPoint(UISaturate(int64_t(offset.x) + kDisplacements[i].x),
                                           UISaturate(int64_t(offset.y) + kDisplacements[i].y)));
            r = text->GetScreenRect();
            i = (i + 1) % 3;
        }
        text->SetVisible(m_visible);
        placed.push_back(r);
    }
}

// Counts the bark down, then places it above the entity's other pieces and pushes it back onto the
// screen where it sticks out. Time runs on while the entity is not visible.
void OverheadManager::UpdateBark(OverheadEntry& entry, uint32_t elapsed, WidgetComposite* container)
{
    if (!container || !entry.bark || !entry.bark->widget)
        return;
    BarkRecord& bark = *entry.bark;
    // Tested before the subtraction, which would wrap round in unsigned numbers. With 500 left, 16
    // elapsed leaves 484; with 16 left, the same step ends the bark. A bark of duration 0 ends at
    // its first update.
    if (bark.timeLeft <= elapsed) {
        DestroyPiece(bark.widget);
        entry.bark.reset();
        return;
    }
    bark.timeLeft -= elapsed;
    if (!entry.visible) {
        bark.widget->SetVisible(false);
        return;
    }
    int64_t x = entry.anchor.x, y = entry.anchor.y;
    // Smaller y is higher on the screen. With the anchor at 300, a bar 10 high and a name 20 high
    // put the bark at 270. An indicator replaces both in this sum: if it is 32 high, the bark
    // stands at 268 whatever else is shown.
    if (entry.indicator) {
        y -= entry.indicator->GetSize().y;
    } else {
        if (entry.health)
            y -= entry.health->GetSize().y;
        if (entry.name)
            y -= entry.name->GetSize().y;
    }
    bark.widget->SetAnchorOffset(utlPoint(UISaturate(x), UISaturate(y)));
    utlRect amount;
    // The amounts are measured on the widget where it stands, so the offset has to be set first.
    // The bits 1, 2, 4 and 8 stand for left, top, right and bottom: a bark 12 units out on the
    // left is moved 12 to the right.
    const int sides = UIManager::GetInstance() ? UIManager::GetInstance()->GetOffscreenAmount(bark.widget, amount) : 0;
    if (sides & 1)
        x += amount.left;
    if (sides & 2)
        y += amount.top;
    if (sides & 4)
        x -= amount.right;
    if (sides & 8)
        y -= amount.bottom;
    bark.widget->SetAnchorOffset(utlPoint(UISaturate(x), UISaturate(y)));
    bark.widget->SetVisible(m_visible);
}

// The name stands on top of the health bar, or directly on the anchor when there is none.
void OverheadManager::UpdateNameWidget(OverheadEntry& entry)
{
    if (!entry.name)
        return;
    if (!entry.visible) {
        entry.name->SetVisible(false);
        return;
    }
    int64_t y = entry.anchor.y;
    if (entry.health)
        y -= entry.health->GetSize().y;
    entry.name->SetAnchorOffset(utlPoint(entry.anchor.x, UISaturate(y)));
    entry.name->SetVisible(m_visible);
}

void OverheadManager::UpdateHealthWidget(OverheadEntry& entry)
{
    if (!entry.health)
        return;
    if (entry.visible) {
        entry.health->SetAnchorOffset(entry.anchor);
        entry.health->SetVisible(m_visible);
    } else {
        entry.health->SetVisible(false);
    }
}

// Uses the same anchor as the health bar; neither is moved to make room for the other.
void OverheadManager::UpdateIndicatorWidget(OverheadEntry& entry)
{
    if (!entry.indicator)
        return;
    if (entry.visible) {
        entry.indicator->SetAnchorOffset(entry.anchor);
        entry.indicator->SetVisible(m_visible);
    } else {
        entry.indicator->SetVisible(false);
    }
}

// The position comes before the layouts, as they all read the visibility and the anchor it sets.
// The layouts set offsets afresh from the anchor, which undoes any lift LayoutPlates gave the
// pieces before.
void OverheadManager::UpdateAll(OverheadEntry& entry, uint32_t elapsed, WidgetComposite* container)
{
    ForgetGonePieces(entry);
    UpdateEntryPosition(entry);
    LayoutFloatTexts(entry);
    UpdateBark(entry, elapsed, container);
    UpdateNameWidget(entry);
    UpdateHealthWidget(entry);
    UpdateIndicatorWidget(entry);
}

// A plate is the name's text, as wide as the font draws it (not the name's
// box, which is wider than most names), over the bar. Laid out from the
// lowest on the screen (nearest, as a rule) up, each plate that overlaps
// one laid already goes up to stand on it; it moves only up, so it passes
// each plate below it at most once. The bark goes with its plate.
void OverheadManager::LayoutPlates()
{
    std::vector<Plate>& plates = m_plates;
    plates.clear();
    for (auto& [id, entry] : m_entries) {
        // An entry without a name makes no plate: its bar is neither lifted nor kept clear of
        // others.
        if (!entry.visible || !entry.name)
            continue;
        const auto* label = dynamic_cast<const UIText*>(entry.name.Get());
        int64_t width = label ? label->GetTextWidth() : entry.name->GetSize().x;
        int64_t height = entry.name->GetSize().y;
        if (entry.health) {
            width = std::max<int64_t>(width, entry.health->GetSize().x);
            height += entry.health->GetSize().y;
        }
        const int64_t x = entry.anchor.x, y = entry.anchor.y;
        // The plate is centred on the anchor and its bottom lies on it. The right half takes the
        // odd unit: a width of 101 goes 50 to the left and 51 to the right. The entry pointer
        // stays good because nothing is added to or erased from the map during this method.
        plates.push_back({&entry, id,
                          utlRect(UISaturate(x - width / 2), UISaturate(y - height), UISaturate(x + (width + 1) / 2),
                                  UISaturate(y))});
    }
    // The greater bottom is lower on the screen and comes first. The id settles ties: otherwise
    // two plates at the same height could change places from one frame to the next and flicker.
    std::sort(plates.begin(), plates.end(), [](const Plate& a, const Plate& b) {
        return a.rect.bottom != b.rect.bottom ? a.rect.bottom > b.rect.bottom : a.id < b.id;
    });
    std::vector<utlRect>& placed = m_placed;
    placed.clear();
    for (Plate& plate : plates) {
        utlRect& r = plate.rect;
        int64_t lift = 0;
        // Repeated until a whole pass finds no overlap, since a lift off one plate can push this
        // one into another that was already passed.
        for (bool moved = true; moved;) {
            moved = false;
            for (const utlRect& p : placed) {
                if (!Overlap(r, p))
                    continue;
                // Negative, as the plates overlap. With this plate's bottom at 300 and the other's
                // top at 280 it is -20, and the two then touch at 280 without overlapping.
                const int64_t dy = int64_t(p.top) - int64_t(r.bottom);
                r = utlRect(r.left, UISaturate(r.top + dy), r.right, UISaturate(r.bottom + dy));
                lift += dy;
                moved = true;
            }
        }
        placed.push_back(r);
        if (lift == 0)
            continue;
        OverheadEntry& entry = *plate.entry;
        // The bark was placed relative to the name and bar, so it takes the same lift. The
        // indicator and the float texts stay at the anchor.
        for (Widget* piece : {entry.name.Get(), entry.health.Get(), entry.bark ? entry.bark->widget.Get() : nullptr}) {
            if (!piece)
                continue;
            // UpdateAll set this offset from the anchor earlier in the same Update, so lifts do
            // not add up from frame to frame.
            const utlPoint at = piece->GetAnchorOffset();
            piece->SetAnchorOffset(utlPoint(at.x, UISaturate(int64_t(at.y) + lift)));
        }
    }
}

void OverheadManager::Update(uint32_t elapsedMilliseconds)
{
    WidgetComposite* container = GetContainer();
    // The container's children went with it: nothing of them is touched.
    if (!container) {
        ForgetAllEntries();
        return;
    }
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // An entity the entity manager let go of has gone as if its body
        // had left the scene.
        if (!IsCurrent(it->first, it->second)) {
            DestroyAllPieces(it->second);
            it = m_entries.erase(it);
            continue;
        }
        UpdateAll(it->second, elapsedMilliseconds, container);
        if (it->second.IsEmpty())
            it = m_entries.erase(it);
        else
            ++it;
    }
    // Runs after the loop because it compares plates of different entities, so all of them must
    // have this frame's position, and because it changes offsets the loop has set.
    LayoutPlates();
}

// The flag is kept even without a container; the layout methods read it whenever they show a
// piece.
void OverheadManager::SetVisible(bool visible)
{
    m_visible = visible;
    if (WidgetComposite* container = GetContainer())
        container->SetVisible(visible);
}

void OverheadManager::DisplayName(uint64_t id, const std::u16string& text, uint32_t colour)
{
    // Comes before the entry is fetched: clearing the old name may leave the entry empty and erase
    // it, and a pointer taken earlier would dangle.
    ClearName(id);
    OverheadEntry* entry = GetOrCreateEntry(id);
    WidgetComposite* container = GetContainer();
    if (!entry || !container)
        return;
    Widget* widget = MakePiece(container, "OverheadName");
    if (!widget)
        return;
    entry->name = widget;
    if (auto* label = dynamic_cast<UIText*>(widget)) {
        label->SetText(text);
        label->SetColor(colour);
        // After the text is set, as the height depends on it; LayoutPlates and UpdateBark stack by
        // this height.
        label->ResizeToTextHeight();
    }
    widget->SetPickable(false);
    // Placed at once and not left for the next Update, where the new widget could show at its
    // template's position first. Overlaps with other plates are settled by that Update.
    UpdateEntryPosition(*entry);
    UpdateNameWidget(*entry);
}

// An existing bar is kept and only its fraction changes, unlike a name or bark, which is made anew
// at each call. The colour is set just once, when the bar is made.
void OverheadManager::DisplayHealth(uint64_t id, float fraction)
{
    OverheadEntry* entry = GetOrCreateEntry(id);
    if (!entry)
        return;
    if (!entry->health) {
        entry->health = MakePiece(GetContainer(), "OverheadHealth");
        if (!entry->health)
            return;
        entry->health->SetColor(m_healthColour);
    }
    if (auto* bar = dynamic_cast<ProgressBar*>(entry->health.Get()))
        bar->SetPercentComplete(fraction);
    UpdateEntryPosition(*entry);
    UpdateHealthWidget(*entry);
}

// Takes over a widget the caller has already put into the container; from then on the entry
// destroys it. While the entity has an indicator, the given widget is not looked at and the
// present one is just placed again, so a change needs ClearIndicator first.
void OverheadManager::DisplayIndicator(uint64_t id, Widget* widget)
{
    OverheadEntry* entry = GetOrCreateEntry(id);
    if (!entry)
        return;
    if (!entry->indicator) {
        WidgetComposite* container = GetContainer();
        // A widget held already (another entity's indicator, or any piece)
        // would be destroyed twice; one the container's list does not hold
        // (its parent pointer set alone) is another composite's to keep.
        if (!widget || !container || widget->GetHolder() != container || IsHeld(widget))
            return;
        entry->indicator = widget;
    }
    UpdateEntryPosition(*entry);
    UpdateIndicatorWidget(*entry);
}

void OverheadManager::DisplayBark(uint64_t id, const std::u16string& text, uint32_t durationMilliseconds)
{
    ClearBark(id);
    OverheadEntry* entry = GetOrCreateEntry(id);
    WidgetComposite* container = GetContainer();
    if (!entry || !container)
        return;
    Widget* widget = MakePiece(container, "BarkText");
    if (!widget)
        return;
    entry->bark = std::make_unique<BarkRecord>();
    entry->bark->timeLeft = durationMilliseconds;
    entry->bark->widget = widget;
    if (auto* label = dynamic_cast<UIText*>(widget)) {
        label->SetText(text);
        label->ResizeToTextHeight();
    }
    widget->SetPickable(false);
    UpdateEntryPosition(*entry);
    // Zero elapsed places the bark without using up its time.
    UpdateBark(*entry, 0, container);
}

void OverheadManager::FloatText(uint64_t id, const std::u16string& text, uint32_t colour,
                                const std::string& templateName)
{
    EntityBody* body = BodyOf(id);
    SceneBody* scene = body ? body->GetSceneBody() : nullptr;
    WorldSceneManager* world = scene ? scene->GetWorld() : nullptr;
    gfxBody* render = body ? body->GetGfxBody() : nullptr;
    // All of these tests come before an entry or widget is made: a text for a body not seen this
    // frame is dropped, not kept for later.
    if (!world || scene->GetVisibilityStamp() != world->GetFrameCounter() || !render || !m_view)
        return;
    int rect[4];
    if (!m_view->GetBodyScreenRect(render, rect))
        return;
    OverheadEntry* entry = GetOrCreateEntry(id);
    WidgetComposite* container = GetContainer();
    if (!entry || !container)
        return;
    Widget* widget = MakePiece(container, templateName);
    if (!widget)
        return;
    // Text and colour go to the child named "Text". A template that is no composite, or has no
    // such child, is shown as it was made.
    if (auto* composite = dynamic_cast<WidgetComposite*>(widget))
        if (Widget* child = composite->FindChildByID("Text")) {
            if (auto* label = dynamic_cast<UIText*>(child))
                label->SetText(text);
            child->SetColor(colour);
        }
    widget->SetPickable(false);
    entry->floatTexts.push_back(widget);
    // UpdateEntryPosition works this out again, except for a deferring body, where it returns
    // early; the value set here then lets the text be shown.
    entry->visible = true;
    UpdateEntryPosition(*entry);
    LayoutFloatTexts(*entry);
    widget->RestartDefaultWidgetAnim(true);
    // The text has no timer: it lives until its default animation ends, and this callback then has
    // it destroyed.
    AnimEvent finished;
    finished.AnimCode = AnimEvent::eAnimFinished;
    widget->AddCallback(finished, new AnimFinishedCommand(this));
}

// Finds the text by the id of its default animation, which has to match the event's. An event that
// matches none, such as one for a text already removed, changes nothing.
int OverheadManager::OnFloatTextAnimFinished(UIEvent* event)
{
    auto* anim = dynamic_cast<AnimEvent*>(event);
    if (!anim)
        return EventHandler::eHandledStop;
    for (auto& [id, entry] : m_entries)
        for (auto it = entry.floatTexts.begin(); it != entry.floatTexts.end(); ++it)
            if (*it && (*it)->GetDefaultWidgetAnimId() == anim->AnimId) {
                // The handle is copied so that the list node can go before the widget does; the
                // widget's destruction then finds no trace of it in the entry. The erased iterator
                // is not used again, as the method returns.
                WidgetHandle<Widget> text = *it;
                entry.floatTexts.erase(it);
                DestroyPiece(text);
                return EventHandler::eHandledStop;
            }
    return EventHandler::eHandledStop;
}

// Does nothing when there is no entry or no name. RemoveIfEmpty comes last because it may erase
// the entry that the pointer refers to; the other Clear methods keep the same order.
void OverheadManager::ClearName(uint64_t id)
{
    if (OverheadEntry* entry = Find(id); entry && entry->name) {
        DestroyPiece(entry->name);
        RemoveIfEmpty(id);
    }
}

void OverheadManager::ClearHealth(uint64_t id)
{
    if (OverheadEntry* entry = Find(id); entry && entry->health) {
        DestroyPiece(entry->health);
        RemoveIfEmpty(id);
    }
}

void OverheadManager::ClearIndicator(uint64_t id)
{
    if (OverheadEntry* entry = Find(id); entry && entry->indicator) {
        DestroyPiece(entry->indicator);
        RemoveIfEmpty(id);
    }
}

void OverheadManager::ClearBark(uint64_t id)
{
    // Tests the record and not its widget, so a record whose widget has already gone is cleared as
    // well; DestroyPiece accepts the null handle.
    if (OverheadEntry* entry = Find(id); entry && entry->bark) {
        DestroyPiece(entry->bark->widget);
        entry->bark.reset();
        RemoveIfEmpty(id);
    }
}

// Removes the entity's entry with all its pieces at once. An unknown id is ignored.
void OverheadManager::DismissEntity(uint64_t id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    DestroyAllPieces(it->second);
    m_entries.erase(it);
}

// Needs no entry, just a body. It tries the scripts' connection point, then the head bone, then
// the centre of the body's screen rectangle, and clamps the result to the UI's area.
utlPoint OverheadManager::GetEntityScreenPos(uint64_t id)
{
    int pixel[2] = {-1, -1};
    EntityBody* body = BodyOf(id);
    gfxBody* render = body ? body->GetGfxBody() : nullptr;
    gfxView* view = m_view ? m_view->GetView() : nullptr;
    if (view && render) {
        render->UpdateConnections();
        matVector3 point;
        int head = -1;
        if (ConnectionPointWorld(render, kScreenPoint, point)) {
            // A failed projection may have written something to the pixel, so it is put back to
            // -1, which the clamp below turns into 0.
            if (!view->WorldToScreen(point, pixel))
                pixel[0] = pixel[1] = -1;
        } else if (HeadBoneWorld(render, head, point)) {
            view->WorldToScreen(point, pixel);
        } else {
            int rect[4] = {0, 0, 0, 0};
            m_view->GetBodyScreenRect(render, rect);
            pixel[0] = Half(rect[0], rect[2]);
            pixel[1] = Half(rect[1], rect[3]);
        }
    }
    const UIManager* ui = UIManager::GetInstance();
    const float sx = ui ? ui->GetScaleX() : 1.0f, sy = ui ? ui->GetScaleY() : 1.0f;
    const utlPoint size = ui ? ui->GetUISize() : utlPoint(0, 0);
    // std::clamp needs an upper bound not below the lower one, hence the inner max. In a UI of
    // 1280 by 720 at scale 1, pixel (1400, 300) gives (1280, 300); with no UI manager or no body
    // the answer is (0, 0).
    return utlPoint(std::clamp(ToUI(pixel[0], sx), 0, std::max(size.x, 0)),
                    std::clamp(ToUI(pixel[1], sy), 0, std::max(size.y, 0)));
}

// Matches by scene body, as the caller has no entity id. It returns straight after the erase,
// which makes the iterator invalid.
void OverheadManager::OnBodyRemoved(SceneBody* body)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->second.scene == body) {
            DestroyAllPieces(it->second);
            m_entries.erase(it);
            return;
        }
}

void OverheadManager::OnBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody)
{
    (void)oldBody;
    for (auto& [id, entry] : m_entries)
        if (entry.scene == body) {
            // An entry whose id now has another body is left alone here; the next Update removes
            // it.
            if (!IsCurrent(id, entry))
                return;
            // The old index belongs to the old skeleton. A null new body gives -1, and
            // HeadBoneWorld looks again later.
            entry.headBone = FindHeadBone(newBody);
            WidgetComposite* container = GetContainer();
            if (!container)
                return;
            // Zero elapsed, so that a bark loses no time through the change of body.
            UpdateAll(entry, 0, container);
            return;
        }
}

}  // namespace Morvane

// --- script methods ---------------------------------------------------------

namespace Morvane {

namespace {

const char kNotUnicode[] = "The second argument is must be a unicode string";
const char kNotColour[] = "The third argument is must be a tuple with 3 items (R, G, B)";

// A null result always comes with a Python error set, so callers can return null at once. An error
// already raised by the lookup is kept in favour of the general one.
OverheadManager* Receiver(PyObject* self)
{
    auto* manager = static_cast<OverheadManager*>(GetPyCPPObjectPointer(self));
    if (!manager && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "The overhead manager is gone");
    return manager;
}

bool TextArgument(PyObject* object, std::u16string& out)
{
    if (PyTextToUtf16(object, out))
        return true;
    // Replaces whatever error the conversion may have set, so scripts see one message for any text
    // that fails.
    PyErr_SetString(PyExc_RuntimeError, kNotUnicode);
    return false;
}

// Each item's low 8 bits, alpha opaque; false with the error set.
bool ColourArgument(PyObject* object, uint32_t& out)
{
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 3) {
        PyErr_SetString(PyExc_RuntimeError, kNotColour);
        return false;
    }
    uint32_t channels[3] = {0, 0, 0};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        // The mask conversion wraps instead of raising on large or negative numbers: 256 becomes 0
        // and -1 becomes 255. Its error value is also what -1 gives, so only PyErr_Occurred tells
        // a failure apart.
        const unsigned long value = PyLong_AsUnsignedLongMask(PyTuple_GET_ITEM(object, i));
        if (PyErr_Occurred())
            return false;
        channels[i] = uint32_t(value & 0xFFu);
    }
    // Alpha on top, then red, green and blue: (255, 128, 0) becomes 0xFFFF8000.
    out = 0xFF000000u | channels[0] << 16 | channels[1] << 8 | channels[2];
    return true;
}

// The pattern of the script functions here: parse the arguments, then fetch the manager, and
// return null if either fails, with the Python error already set. The word after the colon in the
// format is the name used in argument errors.
PyObject* PySetVisible(PyObject* self, PyObject* args)
{
    int flag = 0;
    OverheadManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "i:SetVisible", &flag) || !(manager = Receiver(self)))
        return nullptr;
    manager->SetVisible(flag != 0);
    Py_RETURN_NONE;
}

PyObject* PyIsVisible(PyObject* self, PyObject* args)
{
    OverheadManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, ":IsVisible") || !(manager = Receiver(self)))
        return nullptr;
    return PyBool_FromLong(manager->IsVisible());
}

PyObject* PyFloatText(PyObject* self, PyObject* args)
{
    long long id = 0;
    PyObject* text = nullptr;
    const char* colourId = nullptr;
    const char* templateName = nullptr;
    OverheadManager* manager = nullptr;
    // The id is read as a signed 64-bit number and cast to unsigned, so -1 names the entity with
    // all bits set. The two strings point into the Python arguments and are used within this call.
    if (!PyArg_ParseTuple(args, "LOss:FloatText", &id, &text, &colourId, &templateName) ||
        !(manager = Receiver(self)))
        return nullptr;
    std::u16string units;
    if (!TextArgument(text, units))
        return nullptr;
    UIManager* ui = UIManager::GetInstance();
    // Scripts pass the id of a UI colour here, not a tuple as for a name; without a UI manager the
    // text is opaque white.
    const uint32_t colour = ui ? ui->GetColorByID(colourId) : 0xFFFFFFFFu;
    manager->FloatText(uint64_t(id), units, colour, templateName);
    Py_RETURN_NONE;
}

PyObject* PyDisplayBark(PyObject* self, PyObject* args)
{
    long long id = 0;
    PyObject* text = nullptr;
    int duration = 0;
    OverheadManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "LOi:DisplayBark", &id, &text, &duration) || !(manager = Receiver(self)))
        return nullptr;
    std::u16string units;
    if (!TextArgument(text, units))
        return nullptr;
    manager->DisplayBark(uint64_t(id), units, uint32_t(duration));
    Py_RETURN_NONE;
}

PyObject* PyDisplayName(PyObject* self, PyObject* args)
{
    long long id = 0;
    PyObject* text = nullptr;
    PyObject* colourObject = nullptr;
    OverheadManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "LOO:DisplayName", &id, &text, &colourObject) || !(manager = Receiver(self)))
        return nullptr;
    std::u16string units;
    uint32_t colour = 0;
    if (!TextArgument(text, units) || !ColourArgument(colourObject, colour))
        return nullptr;
    manager->DisplayName(uint64_t(id), units, colour);
    Py_RETURN_NONE;
}

PyObject* PyDisplayHealth(PyObject* self, PyObject* args)
{
    long long id = 0;
    float fraction = 0.0f;
    OverheadManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "Lf:DisplayHealth", &id, &fraction) || !(manager = Receiver(self)))
        return nullptr;
    manager->DisplayHealth(uint64_t(id), fraction);
    Py_RETURN_NONE;
}

PyObject* PyDisplayIndicator(PyObject* self, PyObject* args)
{
    long long id = 0;
    PyObject* object = nullptr;
    OverheadManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "LO:DisplayIndicator", &id, &object) || !(manager = Receiver(self)))
        return nullptr;
    if (!IsPyUIObject(object)) {
        PyRaiseNotUIObject();
        return nullptr;
    }
    Widget* widget = PyWidgetPointer(object);
    if (!widget) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "The object holds no widget");
        return nullptr;
    }
    // If the manager does not accept the widget, for instance because it is not in the container,
    // the script still gets None and no error.
    manager->DisplayIndicator(uint64_t(id), widget);
    Py_RETURN_NONE;
}

// The methods of one entity id argument.
template <void (OverheadManager::*Method)(uint64_t)>
PyObject* PyIdMethod(PyObject* self, PyObject* args, const char* format)
{
    long long id = 0;
    OverheadManager* manager = nullptr;
    // The format is passed in because it carries the script name of the method after the colon;
    // the template argument picks the member function to call.
    if (!PyArg_ParseTuple(args, format, &id) || !(manager = Receiver(self)))
        return nullptr;
    (manager->*Method)(uint64_t(id));
    Py_RETURN_NONE;
}

PyObject* PyClearBark(PyObject* self, PyObject* args)
{
    return PyIdMethod<&OverheadManager::ClearBark>(self, args, "L:ClearBark");
}

PyObject* PyClearName(PyObject* self, PyObject* args)
{
    return PyIdMethod<&OverheadManager::ClearName>(self, args, "L:ClearName");
}

PyObject* PyClearHealth(PyObject* self, PyObject* args)
{
    return PyIdMethod<&OverheadManager::ClearHealth>(self, args, "L:ClearHealth");
}

PyObject* PyClearIndicator(PyObject* self, PyObject* args)
{
    return PyIdMethod<&OverheadManager::ClearIndicator>(self, args, "L:ClearIndicator");
}

PyObject* PyDismissEntity(PyObject* self, PyObject* args)
{
    return PyIdMethod<&OverheadManager::DismissEntity>(self, args, "L:DismissEntity");
}

PyObject* PyGetEntityScreenPos(PyObject* self, PyObject* args)
{
    long long id = 0;
    OverheadManager* manager = nullptr;
    if (!PyArg_ParseTuple(args, "L:GetEntityScreenPos", &id) || !(manager = Receiver(self)))
        return nullptr;
    const utlPoint point = manager->GetEntityScreenPos(uint64_t(id));
    return Py_BuildValue("(ii)", point.x, point.y);
}

// The names and functions scripts can call. The entry of nulls ends the table and has to stay
// last.
PyMethodDef g_methods[] = {
    {"SetVisible", PySetVisible, METH_VARARGS, nullptr},
    {"IsVisible", PyIsVisible, METH_VARARGS, nullptr},
    {"FloatText", PyFloatText, METH_VARARGS, nullptr},
    {"DisplayBark", PyDisplayBark, METH_VARARGS, nullptr},
    {"ClearBark", PyClearBark, METH_VARARGS, nullptr},
    {"DisplayName", PyDisplayName, METH_VARARGS, nullptr},
    {"ClearName", PyClearName, METH_VARARGS, nullptr},
    {"DisplayHealth", PyDisplayHealth, METH_VARARGS, nullptr},
    {"ClearHealth", PyClearHealth, METH_VARARGS, nullptr},
    {"DisplayIndicator", PyDisplayIndicator, METH_VARARGS, nullptr},
    {"ClearIndicator", PyClearIndicator, METH_VARARGS, nullptr},
    {"DismissEntity", PyDismissEntity, METH_VARARGS, nullptr},
    {"GetEntityScreenPos", PyGetEntityScreenPos, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* OverheadManager::CreateScriptObject()
{
    // Receiver casts the stored pointer back to OverheadManager, so the pointer handed over here
    // must be of that type.
    return CreatePyCPPObject(this, "OverheadManager", g_methods, nullptr);
}

PyMethodDef* OverheadManager::GetScriptMethods()
{
    return g_methods;
}

}  // namespace Morvane
