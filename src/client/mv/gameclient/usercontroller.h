#pragma once
// The one object through which the local player's mouse and the scripts'
// key bindings drive the player's character and the camera. The game client
// makes it for the avatar's body and the world display's view, owns it,
// steps it once per frame and hands it to the scripts as "UserController".
// It owns one state per control mode (Normal, Detached, CameraCut) and
// through them the three camera controllers; every movement, camera and
// mouse-look request goes to the current mode's state. Every UI event that
// reaches the root window passes its any-event callback: during mouse look
// moves turn the camera and re-centre the cursor, and button presses queue
// "StartPrimaryAction"/"FinishPrimaryAction" (and Secondary) on script
// entity 12 with the held milliseconds. Beside that it keeps the targeting
// aids: the entity under the cursor, the lock test, cone and area targeting
// and the usable entities in front of the player. Main thread only.
#include "client/mv/ui/base/widgethandle.h"
#include "lumarc/graphics/gfxBodyPredicate.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class MappedCommand;
class UIEvent;
class MouseEvent;
class SceneView;

typedef struct _object PyObject;
struct PyMethodDef;

namespace Morvane {

class ClientMovingEntityController;
class EntityBody;
class SceneBody;
class EntityBodyBase;
class UserControllerState;

class UserController {
public:
    enum Mode : int32_t { eModeNormal = 0, eModeDetached = 1, eModeCameraCut = 2 };
    enum TargetMode : int32_t {
        eTargetModeDirect = 0,
        eTargetModeAreaSelf = 1,
        eTargetModeAreaTgt = 2,
        eTargetModeCone = 3
    };
    enum TargetType : int32_t {
        eTargetTypeSelf = 0,
        eTargetTypeParty = 1,
        eTargetTypeFriendly = 2,
        eTargetTypeHostile = 3,
        eTargetTypeAll = 4
    };
    static constexpr uint64_t kClientGameUIManagerId = 12;
    static constexpr float kMaxTargetDistance = 100.0f;
    // Scene bodies the targeting picks and the camera probes select.
    static constexpr int kPickKinds = 5;

    // Accepts the scene bodies of entities other than the excluded one that
    // are pickable, farther than the minimum from the origin and within 100
    // units of the excluded body.
    class PickFilter : public gfxBodyPredicate {
    public:
        PickFilter(const EntityBodyBase* excluded, const matVector3& origin, float minDistanceSq)
            : m_excluded(excluded), m_origin(origin), m_minDistanceSq(minDistanceSq)
        {
        }
        bool Accept(gfxBodyBase* body) override;

    private:
        const EntityBodyBase* m_excluded;
        matVector3 m_origin;
        float m_minDistanceSq;
    };

    UserController(SceneView* view, EntityBodyBase* player);
    virtual ~UserController();

    // Exit of the old state (strafe off first), entry of the new one; a mode
    // without a state leaves none current.
    void SetCurrentMode(int32_t mode);
    int32_t GetCurrentMode() const { return m_mode; }
    // The current state, or null.
    UserControllerState* GetState() const;
    UserControllerState* GetState(int32_t mode) const;
    bool Update(int32_t elapsedMs);
    int HandleEvent(UIEvent* event);

    void SetInvertMouse(bool on);
    void SetMouseSensitivity(float pitch, float yaw);
    void StartMouseLook();
    void StopMouseLook(bool restore);
    bool IsMouseLookActive() const { return m_mouseLook; }

    // The entity body under the cursor (the cross-hair in mouse look).
    EntityBodyBase* FindDirectTarget();
    bool CheckLockTarget(uint64_t entityId);
    void StartConeTarget(float range, float angle, int32_t type);
    void GetConeTargets(std::vector<EntityBody*>& out);
    void GetUsableEntities(std::vector<EntityBody*>& out);
    void StartAreaTarget(bool self, float range, float radius, int32_t type);
    void StopAreaTarget();
    // The marker onto the body and into the world; without a body out of it.
    void UpdateAreaPosition(EntityBodyBase* body);
    // The ground marker of area targeting ("ui_target_areaofeffect.geo").
    SceneBody* GetAreaMarker() const { return m_pAreaTarget; }
    void StopConeTarget();
    void GetAreaTargets(EntityBodyBase* body, std::vector<EntityBody*>& out);
    matVector3 GetLookVector() const;
    matVector3 GetSplatLocation(float maxDistance);
    matVector3 GetCameraPosition() const;

    EntityBodyBase* GetPlayerBody() const { return m_player; }
    ClientMovingEntityController* GetPlayerController() const;
    // Null once a script destroyed the view widget.
    SceneView* GetView() const;
    MappedCommand* GetCommand() const { return m_command.get(); }
    int32_t GetTargetMode() const { return m_TargetMode; }
    float GetTargetRange() const { return m_targetRange; }
    float GetTargetRadius() const { return m_targetRadius; }
    int32_t GetTargetType() const { return m_targetType; }
    void SetTargetingAlpha(float alpha) { m_targetingAlpha = alpha; }
    float GetTargetingAlpha() const { return m_targetingAlpha; }
    void SetLazyTime(float seconds) { m_lazyTime = seconds; }
    float GetLazyTime() const { return m_lazyTime; }
    void SetCenterSizeFactor(float factor) { m_centerSizeFactor = factor; }
    float GetCenterSizeFactor() const { return m_centerSizeFactor; }
    void GetLastCursor(int32_t& x, int32_t& y) const
    {
        x = m_lastCursorX;
        y = m_lastCursorY;
    }

    // The module "usercontroller"'s twelve constants: false, with the
    // script error printed, without the module.
    static bool AddScriptConstants();
    // A new reference to a script object over the controller (not owning);
    // calls through it raise RuntimeError once the controller is deleted.
    PyObject* CreateScriptObject();
    static PyMethodDef* GetScriptMethods();

    UserController(const UserController&) = delete;
    UserController& operator=(const UserController&) = delete;

private:
    void HandleMouseLookEvent(MouseEvent& event);
    void FinishPrimaryAction();
    void FinishSecondaryAction();
    void CenterCursor();
    // The pick ray through the last cursor position; false without a view.
    bool CursorRay(matVector3& origin, matVector3& direction);

    WidgetHandle<SceneView> m_view;
    int32_t m_mode = -1;
    int64_t m_primaryPress = 0;
    int64_t m_secondaryPress = 0;
    bool m_mouseLook = false;
    bool m_mouseLookStarted = false;
    int32_t m_lastCursorX = 0;
    int32_t m_lastCursorY = 0;
    int32_t m_savedCursorX = 0;
    int32_t m_savedCursorY = 0;
    std::unordered_map<int32_t, std::unique_ptr<UserControllerState>> m_states;
    std::unique_ptr<MappedCommand> m_command;
    EntityBodyBase* m_player;
    int32_t m_TargetMode = eTargetModeDirect;
    SceneBody* m_pAreaTarget = nullptr;  // one reference
    SceneBody* m_pConeTarget = nullptr;  // never made
    float m_targetRange = kMaxTargetDistance;
    float m_targetRadius = 0.0f;
    int32_t m_targetType = 0;
    float m_targetingAlpha = 0.25f;
    float m_lazyTime = 0.0f;
    float m_centerSizeFactor = 1.0f;
};

}  // namespace Morvane
