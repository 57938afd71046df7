/*
 * Steers the camera and player through one state per mode, and finds targets for the scripts'
 * actions. The constructor builds the states around one shared movement controller and hooks the
 * root window; HandleEvent then passes mouse events to the current state while mouse look is on.
 * Update runs that state and reopens mouse input after mouse look has started. Cone and area
 * targeting are entered from direct mode and their Stop methods return to it, sharing the range,
 * radius and type fields. Direct picks and splat locations start from the cursor position that
 * CenterCursor last stored.
 */
#include "client/mv/gameclient/usercontroller.h"

#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/usercontrollerstatecameracut.h"
#include "client/mv/gameclient/usercontrollerstatedetached.h"
#include "client/mv/gameclient/usercontrollerstatenormal.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/input/uicursor.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/util/contract.h"

#include <boost/python.hpp>

#include <cmath>

namespace Morvane {

namespace {

// The root window's callback key for events of any category.
constexpr const char* kAreaMarker = "ui_target_areaofeffect.geo";

// Out of its world, when it is in one (the world may be gone already).
void TakeOutOfWorld(SceneBody* body)
{
    if (body && body->GetWorld())
        body->GetWorld()->RemoveBody(body);
}

// Built anew for AddCallback and again for RemoveCallback, so both pass an equal key rather than
// the same object.
struct AnyEvent : UIEvent {
    AnyEvent() { Type = eTypeAny; }
};

Window* Root()
{
    UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetRootWindow() : nullptr;
}

WorldSceneManager* Scene()
{
    World* world = World::Get();
    return world ? world->GetSceneManager() : nullptr;
}

// The entity body of a picked engine body, when it is one of the world's.
EntityBody* OwnerOf(gfxBodyBase* body)
{
    // The user data is an untyped pointer, so the world has to confirm that it knows the body
    // before anything is read through it. The last test makes sure the entity still uses this
    // engine body.
    World* world = World::Get();
    auto* owner = body ? static_cast<EntityBody*>(body->GetUserData()) : nullptr;
    if (!owner || !world || !world->HasBody(owner) || owner->GetGfxBody() != body)
        return nullptr;
    return owner;
}

float DistanceSq(const matVector3& a, const matVector3& b)
{
    const matVector3 d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

}  // namespace

bool UserController::PickFilter::Accept(gfxBodyBase* body)
{
    EntityBody* owner = OwnerOf(body);
    if (!owner || owner == m_excluded || !owner->IsPickable())
        return false;
    const matVector3 p = owner->GetPosition();
    // Refuses bodies no farther from m_origin than the minimum. With the camera as origin and the
    // player 5 away, the limit is 25: a body 4 away (16) is refused, one 6 away (36) passes. This
    // keeps things between camera and player from being picked.
    if (!(DistanceSq(p, m_origin) > m_minDistanceSq))
        return false;
    // Range is measured from the excluded body, not from the camera; without one there is no range
    // limit here.
    return !m_excluded || DistanceSq(p, m_excluded->GetPosition()) <= kMaxTargetDistance * kMaxTargetDistance;
}

SceneView* UserController::GetView() const
{
    return m_view;
}

UserController::UserController(SceneView* view, EntityBodyBase* player) : m_view(view), m_player(player)
{
    m_states.reserve(100);
    TrackPyCPPNative(this);
    // Every UI event that reaches the root window passes here.
    m_command = std::make_unique<MappedCommandC<UserController>>(this, &UserController::HandleEvent);
    // Without a root window the controller is still built, but no UI event reaches it.
    if (Window* root = Root())
        root->AddCallback(AnyEvent(), m_command.get());
    m_command->SetAttached(true);

    gfxView* engineView = view ? view->GetView() : nullptr;
    auto* direct = new CameraControllerDirect;
    auto* action = new CameraControllerAction;
    auto* scripted = new CameraControllerScripted;
    for (CameraController* camera : {static_cast<CameraController*>(direct), static_cast<CameraController*>(action),
                                     static_cast<CameraController*>(scripted)}) {
        camera->SetView(engineView);
        camera->SetCameraTransform(engineView ? &engineView->GetCamera() : nullptr);
    }

    // Stays null without a movement manager or a player, or when registration throws; the states
    // are built with it all the same.
    ClientMovingEntityController* controller = nullptr;
    if (ClientMovementManager* movement = ClientMovementManager::Get(); movement && player) {
        try {
            controller = movement->RegisterUserController(player, true);
        } catch (const boost::python::error_already_set&) {
            // The controller's script wrapper could not be made: the
            // states steer nothing, the cameras still follow.
            PyErr_Print();
        }
    }

    // No mode is entered here; SetCurrentMode does that. GetCameraPosition casts the eModeNormal
    // entry to UserControllerStateNormal without a check, so that key has to keep this type.
    m_states.emplace(eModeNormal, std::make_unique<UserControllerStateNormal>(action, controller));
    m_states.emplace(eModeDetached, std::make_unique<UserControllerStateDetached>(controller, direct));
    m_states.emplace(eModeCameraCut, std::make_unique<UserControllerStateCameraCut>(scripted, controller));

    // The ground marker, kept out of the scene's partition.
    auto* marker = new gfxBody;
    gfxBodyContext context(true, false);
    marker->BindAsset(&context, assId(kAreaMarker));
    m_pAreaTarget = new SceneBody;
    m_pAreaTarget->Acquire();
    m_pAreaTarget->SetGfxBody(marker);
    m_pAreaTarget->BitFlagSet(SceneBody::eBitNoPartition);
}

UserController::~UserController()
{
    // The current state leaves first, while the states and their cameras still exist. Setting the
    // mode to -1 then keeps GetState from returning it during the rest of the teardown.
    if (UserControllerState* state = GetState())
        state->Exit();
    m_mode = -1;
    // The root window was given a raw pointer to the command, so the callback is removed before
    // the command is deleted.
    if (Window* root = Root())
        root->RemoveCallback(AnyEvent(), m_command.get());
    m_command.reset();
    m_states.clear();
    // Can follow the clearing of the states because StopMouseLook uses the UI and the press times
    // but no state.
    if (m_mouseLook)
        StopMouseLook(false);
    for (SceneBody* marker : {m_pAreaTarget, m_pConeTarget}) {
        TakeOutOfWorld(marker);
        if (marker)
            marker->Destroy();
    }
    m_pAreaTarget = m_pConeTarget = nullptr;
    ForgetPyCPPNative(this);
}

UserControllerState* UserController::GetState(int32_t mode) const
{
    const auto it = m_states.find(mode);
    return it == m_states.end() ? nullptr : it->second.get();
}

UserControllerState* UserController::GetState() const { return GetState(m_mode); }

// Looked up on each call rather than kept, so the answer follows what the movement manager holds
// now; null without a manager or a player.
ClientMovingEntityController* UserController::GetPlayerController() const
{
    ClientMovementManager* movement = ClientMovementManager::Get();
    return movement && m_player ? movement->FindController(m_player) : nullptr;
}

// Asking for the current mode does nothing, so its state is not left and entered again. A mode
// without a state is still stored: the old state exits, and Update then returns false.
void UserController::SetCurrentMode(int32_t mode)
{
    if (mode == m_mode)
        return;
    if (UserControllerState* old = GetState()) {
        old->SetStrafeMode(false);
        old->Exit();
    }
    if (UserControllerState* next = GetState(mode))
        next->Enter();
    // Set after Enter, so GetState() still gives the old state while the new one is being entered.
    m_mode = mode;
}

bool UserController::Update(int32_t elapsedMs)
{
    // Ends the pause that StartMouseLook began; mouse events count again from here on.
    m_mouseLookStarted = false;
    UserControllerState* state = GetState();
    const bool result = state ? state->Update(elapsedMs) : false;
    // The marker around the player is moved on each update, while the one for a chosen target
    // moves in GetAreaTargets. A null player takes the marker out of the world.
    if (m_TargetMode == eTargetModeAreaSelf)
        UpdateAreaPosition(m_player);
    return result;
}

// Returns 0 during a camera cut and 1 otherwise, whether or not the event was used. The cast
// relies on the type test, and HandleMouseLookEvent relies on the GetState() test because it uses
// the state unchecked.
int UserController::HandleEvent(UIEvent* event)
{
    if (m_mode == eModeCameraCut)
        return 0;
    if (GetState() && m_mouseLook && event && event->Type == UIEvent::eTypeMouse)
        HandleMouseLookEvent(*static_cast<MouseEvent*>(event));
    return 1;
}

void UserController::HandleMouseLookEvent(MouseEvent& event)
{
    // Events that arrive between StartMouseLook and the next Update are dropped, so the jump of
    // the cursor to the centre does not turn the camera.
    if (m_mouseLookStarted)
        return;
    UserControllerState* state = GetState();
    switch (event.EventCode) {
    case MouseEvent::eMouseDown:
        if (event.ButtonID == MouseEvent::eButtonLeft) {
            m_primaryPress = UserControllerNow();
            EntityManager::Queue(kClientGameUIManagerId, 0, "StartPrimaryAction", "()");
        } else if (event.ButtonID == MouseEvent::eButtonRight) {
            m_secondaryPress = UserControllerNow();
            EntityManager::Queue(kClientGameUIManagerId, 0, "StartSecondaryAction", "()");
        }
        break;
    case MouseEvent::eMouseUp:
        if (event.ButtonID == MouseEvent::eButtonLeft)
            FinishPrimaryAction();
        else if (event.ButtonID == MouseEvent::eButtonRight)
            FinishSecondaryAction();
        break;
    case MouseEvent::eMouseMove: {
        // Movement is measured from the centre, where the cursor was last put: with (400, 300)
        // stored, an event at (410, 295) gives 10 and -5. Centring again afterwards keeps the
        // cursor from running into the screen edge.
        const int32_t dx = event.LocX - m_lastCursorX, dy = event.LocY - m_lastCursorY;
        // An event at the stored position, such as one caused by the warp itself, ends here
        // instead of causing another warp.
        if (dx == 0 && dy == 0)
            break;
        state->OnMouseMove(dx, dy);
        CenterCursor();
        break;
    }
    case MouseEvent::eMouseWheelUp:
    case MouseEvent::eMouseWheelDown:
        // Both wheel codes share this call, so the state learns the direction from ScrollCount
        // alone.
        state->OnMouseWheel(event.ScrollCount);
        break;
    default:
        break;
    }
}

// Sends the milliseconds since the stored press time. StopMouseLook calls it too, so the message
// can go out without a button release.
void UserController::FinishPrimaryAction()
{
    EntityManager::Queue(kClientGameUIManagerId, 0, "FinishPrimaryAction", "(i)",
                         int(UserControllerMillisecondsSince(m_primaryPress)));
}

void UserController::FinishSecondaryAction()
{
    EntityManager::Queue(kClientGameUIManagerId, 0, "FinishSecondaryAction", "(i)",
                         int(UserControllerMillisecondsSince(m_secondaryPress)));
}

void UserController::CenterCursor()
{
    UIManager* ui = UIManager::GetInstance();
    UICursor* cursor = ui ? ui->GetCursor() : nullptr;
    if (!cursor)
        return;
    const utlPoint size = ui->GetUISize();
    cursor->CenterPosition(size.x, size.y);
    cursor->WarpToPosition();
    // Read back from the cursor rather than computed, so the next movement is measured from the
    // position the cursor really holds.
    m_lastCursorX = cursor->x;
    m_lastCursorY = cursor->y;
}

void UserController::StartMouseLook()
{
    // A second start must not overwrite the saved cursor position with the centre.
    if (m_mouseLook)
        return;
    m_mouseLook = true;
    // A press that never comes still finishes from here.
    m_primaryPress = m_secondaryPress = UserControllerNow();
    UIManager* ui = UIManager::GetInstance();
    // The controller listens on the root window, so mouse events are captured there while the
    // cursor is hidden.
    if (ui && ui->GetEventRouter())
        ui->GetEventRouter()->SetMouseCapture(ui->GetRootWindow());
    UICursor* cursor = ui ? ui->GetCursor() : nullptr;
    if (cursor) {
        // Has to come before CenterCursor, which moves the cursor away from the position to be
        // restored.
        m_savedCursorX = cursor->x;
        m_savedCursorY = cursor->y;
    }
    CenterCursor();
    if (cursor) {
        cursor->Show(false);
        cursor->Capture(true);
    }
    m_mouseLookStarted = true;
}

void UserController::StopMouseLook(bool restore)
{
    if (!m_mouseLook)
        return;
    // Cleared before the cursor is moved, so HandleEvent no longer takes the warp for a look
    // movement.
    m_mouseLook = false;
    // Both finishes are sent even when no button is down. If no press came, the time counts from
    // the start of mouse look: after two seconds both report about 2000.
    FinishPrimaryAction();
    FinishSecondaryAction();
    UIManager* ui = UIManager::GetInstance();
    UICursor* cursor = ui ? ui->GetCursor() : nullptr;
    if (cursor) {
        if (restore) {
            cursor->x = m_savedCursorX;
            cursor->y = m_savedCursorY;
            cursor->WarpToPosition();
        } else {
            CenterCursor();
        }
        cursor->Capture(false);
        cursor->Show(true);
    }
    if (ui && ui->GetEventRouter())
        ui->GetEventRouter()->ReleaseMouseCapture(ui->GetRootWindow());
}

// Goes to all states, not just the current one, so the setting holds after a mode change.
void UserController::SetInvertMouse(bool on)
{
    for (auto& entry : m_states)
        entry.second->SetInvertMouse(on);
}

void UserController::SetMouseSensitivity(float pitch, float yaw)
{
    for (auto& entry : m_states) {
        entry.second->SetPitchSensitivity(pitch);
        entry.second->SetYawSensitivity(yaw);
    }
}

// Follows the view, and so whichever camera drives it; without a view it is +z.
matVector3 UserController::GetLookVector() const
{
    gfxView* view = m_view ? m_view->GetView() : nullptr;
    if (!view)
        return matVector3(0.0f, 0.0f, 1.0f);
    return CameraForward(view->GetCamera().GetOrientation());
}

// Reads the normal mode's own camera even while another mode drives the view, so it can differ
// from the view's camera.
matVector3 UserController::GetCameraPosition() const
{
    const auto* normal = static_cast<const UserControllerStateNormal*>(GetState(eModeNormal));
    return normal ? normal->GetCamera()->GetPosition() : matVector3(0.0f, 0.0f, 0.0f);
}

bool UserController::CursorRay(matVector3& origin, matVector3& direction)
{
    gfxView* view = m_view ? m_view->GetView() : nullptr;
    if (!view)
        return false;
    UIManager* ui = UIManager::GetInstance();
    const float sx = ui ? ui->GetScaleX() : 1.0f, sy = ui ? ui->GetScaleY() : 1.0f;
    // Converts UI units to pixels, rounding to the nearest: 401 at scale 1.5 is 601.5, and adding
    // 0.5 before the cut gives 602.
    const int pixel[2] = {int(float(m_lastCursorX) * sx + 0.5f), int(float(m_lastCursorY) * sy + 0.5f)};
    view->ScreenToRay(pixel, origin, direction);
    return true;
}

EntityBodyBase* UserController::FindDirectTarget()
{
    matVector3 origin, direction;
    if (!CursorRay(origin, direction))
        return nullptr;
    const float lengthSq = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    // Refuses a direction too short to trust, or NaN. What passes is scaled to unit length, so
    // that reach is a true distance along the ray.
    if (!(lengthSq >= 0.9f))
        return nullptr;
    direction = direction * (1.0f / std::sqrt(lengthSq));
    float reach = kMaxTargetDistance;
    World* world = World::Get();
    if (world && world->GetTerrainManager().IsInitialized()) {
        matVector3 hit = origin + direction * kMaxTargetDistance;
        // The end point goes in and the contact point is read back from the same variable. Terrain
        // hit 30 away cuts reach to 30, so bodies behind the ground are not picked.
        if (world->GetTerrainManager().IntersectRay(origin, hit, 0, false))
            reach = std::sqrt(DistanceSq(hit, origin));
    }
    WorldSceneManager* scene = Scene();
    if (!scene || !m_player)
        return nullptr;
    // GetView() is not null here, because CursorRay has already succeeded with it.
    const matVector3 camera = m_view->GetView()->GetCamera().GetPosition();
    PickFilter filter(m_player, camera, DistanceSq(m_player->GetPosition(), camera));
    gfxPickRecord record;
    record.origin = origin;
    record.direction = direction;
    record.distance = reach;
    return OwnerOf(scene->PickFirstBody(kPickKinds, record, &filter));
}

// Tests whether a target may stay locked: it must have a render body, be in view, lie beyond the
// player as seen from the camera, be within range and, when the size factor exceeds 1, have its
// centre in the middle of the screen.
bool UserController::CheckLockTarget(uint64_t entityId)
{
    gfxView* view = m_view ? m_view->GetView() : nullptr;
    EntityManager* entities = EntityManager::Get();
    auto* target = entities && view ? dynamic_cast<EntityBody*>(entities->FindEntityBody(entityId)) : nullptr;
    gfxBody* render = target ? target->GetGfxBody() : nullptr;
    if (!render || !m_player)
        return false;
    if (view->TestBodyVisibility(render->GetTransform(), render->GetBounds()) == -1)
        return false;
    const matVector3 c = view->GetCamera().GetPosition(), p = m_player->GetPosition(), t = target->GetPosition();
    const matVector3 tp = t - p, cp = c - p;
    // A positive dot product puts the target on the camera's side of the player. With the player
    // at 0 and the camera at z = -5, a target at z = 10 gives -50 and passes, while one at z = -2
    // gives 10 and fails.
    if (tp.x * cp.x + tp.y * cp.y + tp.z * cp.z > 0.0f)
        return false;
    if (DistanceSq(t, p) > kMaxTargetDistance * kMaxTargetDistance)
        return false;
    if (m_centerSizeFactor <= 1.0f)
        return true;
    int rect[4] = {0, 0, 0, 0};
    if (!m_view->GetBodyScreenRect(render, rect))
        return false;
    const int cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
    const int screenW = view->GetWidth(), screenH = view->GetHeight();
    // An 800 by 600 view with factor 2 gives h = 300 and w = 399, so left = 200 and top = 150. The
    // right and bottom edges are exclusive: x runs from 200 to 598 and y from 150 to 449.
    const int h = int(float(screenH) / m_centerSizeFactor);
    const int w = int(float(h) * 1.3333f);
    const int left = (screenW - w) / 2, top = (screenH - h) / 2;
    return cx >= left && cx < left + w && cy >= top && cy < top + h;
}

void UserController::StartConeTarget(float range, float angle, int32_t type)
{
    MV_REQUIRE(m_TargetMode == eTargetModeDirect);
    MV_REQUIRE(!m_pConeTarget);
    m_TargetMode = eTargetModeCone;
    m_targetRange = range;
    // In cone mode this field holds half the opening angle; in area mode it holds a radius.
    m_targetRadius = angle * 0.5f;
    m_targetType = type;
}

void UserController::StopConeTarget()
{
    m_TargetMode = eTargetModeDirect;
    m_targetRange = kMaxTargetDistance;
    m_targetRadius = 0.0f;
    m_targetType = 0;
}

void UserController::GetConeTargets(std::vector<EntityBody*>& out)
{
    World* world = World::Get();
    if (!world || !m_player)
        return;
    // The cone starts 1.5 above the player's position but points along the view, so the camera
    // decides what is aimed at.
    matVector3 origin = m_player->GetPosition();
    origin.y += 1.5f;
    world->GetBodiesInCone(origin, GetLookVector(), m_targetRange, m_targetRadius, 2.0f, 16, out);
}

void UserController::GetUsableEntities(std::vector<EntityBody*>& out)
{
    World* world = World::Get();
    if (!world || !m_player)
        return;
    matVector3 origin = m_player->GetPosition();
    origin.y += 1.5f;
    // Passes a half angle of pi/2 where GetConeTargets passes its own, and uses none of the
    // targeting fields, so it works in any targeting mode.
    world->GetBodiesInCone(origin, GetLookVector(), 12.0f, 1.5707964f, 6.0f, 16, out);
}

void UserController::StartAreaTarget(bool self, float range, float radius, int32_t type)
{
    MV_REQUIRE(m_TargetMode == eTargetModeDirect);
    MV_REQUIRE(m_pAreaTarget);
    m_targetRange = range;
    m_targetRadius = radius;
    m_targetType = type;
    // Set before the marker is looked at, so targeting starts even when there is no marker to
    // show.
    m_TargetMode = self ? eTargetModeAreaSelf : eTargetModeAreaTgt;
    gfxBody* marker = m_pAreaTarget ? m_pAreaTarget->GetGfxBody() : nullptr;
    if (!marker)
        return;
    if (m_player)
        marker->GetTransform().SetPosition(m_player->GetPosition());
    // The scale is the diameter: radius 5 gives 10.
    marker->GetTransform().SetUniformScale(radius * 2.0f);
    // Hostile red, all magenta, any other blue.
    const float red = type == eTargetTypeHostile || type == eTargetTypeAll ? 1.0f : 0.0f;
    const float blue = type == eTargetTypeHostile ? 0.0f : 1.0f;
    const float colour[4] = {red, 0.0f, blue, m_targetingAlpha};
    if (marker->GetNumPieces() > 0) {
        effEffect& effect = marker->GetPiece(0)->GetEffect();
        // Comes before the colour is set, so that the colour goes to the marker's own effect and
        // not to one shared with other bodies.
        effect.MakeUnique();
        effect.SetVector("SolidMatDiffuse", colour);
    }
}

void UserController::UpdateAreaPosition(EntityBodyBase* body)
{
    MV_REQUIRE(m_pAreaTarget);
    if (!m_pAreaTarget)
        return;
    // A null body hides the marker; a later call with a body puts it back into the scene.
    if (!body) {
        TakeOutOfWorld(m_pAreaTarget);
        return;
    }
    if (gfxBody* marker = m_pAreaTarget->GetGfxBody())
        marker->GetTransform().SetPosition(body->GetPosition());
    if (!m_pAreaTarget->GetWorld())
        if (WorldSceneManager* scene = Scene())
            scene->AddBody(m_pAreaTarget);
}

void UserController::StopAreaTarget()
{
    MV_REQUIRE(m_TargetMode == eTargetModeAreaSelf || m_TargetMode == eTargetModeAreaTgt);
    MV_REQUIRE(m_pAreaTarget);
    // The marker leaves the world but is kept for the next StartAreaTarget; the destructor
    // destroys it.
    TakeOutOfWorld(m_pAreaTarget);
    m_TargetMode = eTargetModeDirect;
    m_targetRange = kMaxTargetDistance;
    m_targetRadius = 0.0f;
    m_targetType = 0;
}

void UserController::GetAreaTargets(EntityBodyBase* body, std::vector<EntityBody*>& out)
{
    MV_REQUIRE(m_TargetMode == eTargetModeAreaSelf || m_TargetMode == eTargetModeAreaTgt);
    MV_REQUIRE(m_pAreaTarget);
    World* world = World::Get();
    // Without a body nothing is added to the list, and in target mode the call below then hides
    // the marker.
    if (body && world)
        world->GetBodiesInRadius(body->GetPosition(), m_targetRadius, 16, out);
    if (m_TargetMode == eTargetModeAreaTgt)
        UpdateAreaPosition(body);
}

// A distance of 0 stands for kMaxTargetDistance. Without a world or a cursor ray the result is the
// zero vector, which a caller cannot tell from a real hit at that point.
matVector3 UserController::GetSplatLocation(float maxDistance)
{
    if (maxDistance == 0.0f)
        maxDistance = kMaxTargetDistance;
    matVector3 origin, direction;
    World* world = World::Get();
    if (!CursorRay(origin, direction) || !world)
        return matVector3(0.0f, 0.0f, 0.0f);
    const matVector3 camera = m_view->GetView()->GetCamera().GetPosition();
    // Without a player the filter excludes nobody and has no range limit; its minimum of 0 refuses
    // only a body exactly at the camera.
    PickFilter filter(m_player, camera, m_player ? DistanceSq(m_player->GetPosition(), camera) : 0.0f);
    return world->GetPickLocation(origin, direction, maxDistance, &filter);
}

}  // namespace Morvane
