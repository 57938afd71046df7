// The "UserController" script object and the module "usercontroller"'s
// constants.
#include "client/mv/gameclient/usercontroller.h"

#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/clientmovingentitycontroller.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/usercontrollerstatecameracut.h"
#include "client/mv/gameclient/usercontrollerstatenormal.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/mvmain/pycppobject.h"

#include <Python.h>

#include <vector>

namespace Morvane {

namespace {

constexpr const char* kTypeName = "UserController";

// The cast is unchecked, so this method table may only be attached to objects made over a
// UserController, as CreateScriptObject does. The wrappers return null as soon as this does and
// add no error text of their own; the script error has to be set by the lookup.
UserController* Receiver(PyObject* self) { return static_cast<UserController*>(GetPyCPPObjectPointer(self)); }

// Parses no arguments and finds the receiver; null on either failure.
UserController* NoArgs(PyObject* self, PyObject* args, const char* format)
{
    // The formats passed here hold only a colon and a name: no arguments are accepted, and the
    // name is what Python puts into the TypeError text.
    if (!PyArg_ParseTuple(args, format))
        return nullptr;
    // Looked up after the parse, so a call with surplus arguments raises TypeError even when the
    // controller is already gone.
    return Receiver(self);
}

// Turns found bodies into a new Python list of their entity ids in the same order; the caller owns
// the list. Scripts get ids rather than objects, so they hold no pointer to a body that may vanish
// later. Bodies with ids 7 and 9 give [7, 9], no bodies give [].
PyObject* IdList(const std::vector<EntityBody*>& bodies)
{
    // A failed allocation is not tested here: with bodies the first pass of the loop catches it,
    // and without bodies the null is returned as it is, with Python's error still set.
    PyObject* list = PyList_New(0);
    for (EntityBody* body : bodies) {
        PyObject* id = PyLong_FromUnsignedLongLong(body->GetEntityId());
        // The order of the tests matters: PyList_Append runs only once both objects are known to
        // exist. Either may be null on the way out, hence the X forms of the release.
        if (!list || !id || PyList_Append(list, id) < 0) {
            Py_XDECREF(id);
            Py_XDECREF(list);
            return nullptr;
        }
        // PyList_Append takes its own reference, so the one from the creation has to be dropped or
        // every id would leak.
        Py_DECREF(id);
    }
    return list;
}

// Gives scripts a plain tuple (x, y, z), a copy that does not follow later changes of the vector.
PyObject* Vector(const matVector3& v) { return Py_BuildValue("(fff)", v.x, v.y, v.z); }

// Current-state forwarding: nothing without a state.
template <typename Call>
PyObject* Forward(UserController* controller, Call call)
{
    // A null controller means that the parse or the lookup has failed with a script error set;
    // passing null on raises it in the script.
    if (!controller)
        return nullptr;
    // A missing state is no error: the call is dropped and the script gets None, just as after a
    // call that was carried out.
    if (UserControllerState* state = controller->GetState())
        call(*state);
    Py_RETURN_NONE;
}

// Shows the pattern of the wrappers with arguments: parse, find the receiver, call, return None.
// The mode is not range-checked; a number without a state leaves none current, after which the
// forwarded calls do nothing until a valid mode is set.
PyObject* PySetCurrentMode(PyObject* self, PyObject* args)
{
    int mode = 0;
    if (!PyArg_ParseTuple(args, "i:SetCurrentMode", &mode))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    c->SetCurrentMode(mode);
    Py_RETURN_NONE;
}

PyObject* PyGetCurrentMode(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":GetCurrentMode");
    return c ? PyLong_FromLong(c->GetCurrentMode()) : nullptr;
}

PyObject* PyStop(PyObject* self, PyObject* args)
{
    return Forward(NoArgs(self, args, ":Stop"), [](UserControllerState& s) { s.Stop(); });
}

// One body for the four direction keys; the member function is a template argument, so each
// instance calls its own method directly. The extra format parameter keeps it from fitting
// Python's function signature, which is why each direction needs a small wrapper of its own.
template <void (UserControllerState::*Call)(bool)>
PyObject* PyFlag(PyObject* self, PyObject* args, const char* format)
{
    // An int, not a bool, because "i" writes a whole int through the pointer. Python's True and
    // False pass as 1 and 0, and any other non-zero number counts as true.
    int value = 0;
    if (!PyArg_ParseTuple(args, format, &value))
        return nullptr;
    return Forward(Receiver(self), [value](UserControllerState& s) { (s.*Call)(value != 0); });
}

PyObject* PyMoveForward(PyObject* self, PyObject* args)
{
    return PyFlag<&UserControllerState::MoveForward>(self, args, "i:MoveForward");
}
PyObject* PyMoveBackward(PyObject* self, PyObject* args)
{
    return PyFlag<&UserControllerState::MoveBackward>(self, args, "i:MoveBackward");
}
PyObject* PyMoveLeft(PyObject* self, PyObject* args)
{
    return PyFlag<&UserControllerState::MoveLeft>(self, args, "i:MoveLeft");
}
PyObject* PyMoveRight(PyObject* self, PyObject* args)
{
    return PyFlag<&UserControllerState::MoveRight>(self, args, "i:MoveRight");
}

PyObject* PySetMovementRate(PyObject* self, PyObject* args)
{
    float rate = 0.0f;
    if (!PyArg_ParseTuple(args, "f:SetMovementRate", &rate))
        return nullptr;
    return Forward(Receiver(self), [rate](UserControllerState& s) { s.SetMovementRate(rate); });
}

PyObject* PyGetMovementRate(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":GetMovementRate");
    if (!c)
        return nullptr;
    UserControllerState* state = c->GetState();
    // Reads 0.0 when no state is current, so a script cannot tell that case from a rate of zero.
    return PyFloat_FromDouble(state ? state->GetMovementRate() : 0.0);
}

PyObject* PyMove(PyObject* self, PyObject* args)
{
    int direction = 0;
    // "b" stores an unsigned char and checks the range: 0 to 255 pass, while -1 or 256 raise
    // OverflowError. The direction is handed on unchecked.
    unsigned char moving = 0;
    if (!PyArg_ParseTuple(args, "ib:Move", &direction, &moving))
        return nullptr;
    return Forward(Receiver(self), [=](UserControllerState& s) { s.Move(direction, moving != 0); });
}

// Movement blocks sit on the player's own controller, not on a mode's state, so they work the same
// in every mode and also while no state is current.
PyObject* PyUnrequestMovementBlock(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":UnrequestMovementBlock");
    if (!c)
        return nullptr;
    // Requests and releases are meant to pair up; the test on the count makes a surplus release
    // from a script do nothing.
    if (ClientMovingEntityController* m = c->GetPlayerController(); m && m->GetBlockCount() > 0)
        m->UnrequestMovementBlock();
    Py_RETURN_NONE;
}

PyObject* PyRequestMovementBlock(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":RequestMovementBlock");
    if (!c)
        return nullptr;
    if (ClientMovingEntityController* m = c->GetPlayerController()) {
        // Only the first block stops the player; while other blocks are held the stop is skipped.
        // The count has to be read before the request below, so that it does not include this one.
        if (m->GetBlockCount() == 0)
            SetControllerMoving(*m, false);
        m->RequestMovementBlock();
    }
    Py_RETURN_NONE;
}

// Answers the integer 1 or 0, not a Python bool. Without a player controller the answer is 0,
// since there is nothing to move.
PyObject* PyCanMove(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":CanMove");
    if (!c)
        return nullptr;
    ClientMovingEntityController* m = c->GetPlayerController();
    return Py_BuildValue("b", m && m->GetBlockCount() == 0 ? 1 : 0);
}

// Goes to the current mode's state, unlike UnrequestMovementBlock. A release therefore reaches the
// state that took the request only if the mode is the same at both calls.
PyObject* PyUnrequestCharacterMovementBlock(PyObject* self, PyObject* args)
{
    return Forward(NoArgs(self, args, ":UnrequestCharacterMovementBlock"),
                   [](UserControllerState& s) { s.UnrequestCharacterBlock(); });
}

// Independent of RequestMovementBlock: this one shows in CanMoveVoluntarily, the other in CanMove,
// and neither query looks at the other's count.
PyObject* PyRequestCharacterMovementBlock(PyObject* self, PyObject* args)
{
    return Forward(NoArgs(self, args, ":RequestCharacterMovementBlock"),
                   [](UserControllerState& s) { s.RequestCharacterBlock(); });
}

PyObject* PyCanMoveVoluntarily(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":CanMoveVoluntarily");
    if (!c)
        return nullptr;
    UserControllerState* state = c->GetState();
    // Without a state the answer is 1, the opposite of CanMove's answer without a controller: no
    // state means that no character block is held.
    return Py_BuildValue("b", !state || state->GetCharacterBlockCount() == 0 ? 1 : 0);
}

PyObject* PyStartMouseLook(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":StartMouseLook");
    if (!c)
        return nullptr;
    c->StartMouseLook();
    Py_RETURN_NONE;
}

PyObject* PyStopMouseLook(PyObject* self, PyObject* args)
{
    // The argument is required; StopMouseLook() without it raises TypeError instead of assuming a
    // default.
    int restore = 0;
    if (!PyArg_ParseTuple(args, "i:StopMouseLook", &restore))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    c->StopMouseLook(restore != 0);
    Py_RETURN_NONE;
}

PyObject* PyGetLookVector(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":GetLookVetor");
    return c ? Vector(c->GetLookVector()) : nullptr;
}

PyObject* PyRunCameraScript(PyObject* self, PyObject* args)
{
    int id = 0;
    if (!PyArg_ParseTuple(args, "i:RunCameraScript", &id))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    // Runs only while the camera-cut mode is current; in another mode the id is dropped without an
    // error. Scripts therefore have to call SetCurrentMode(eModeCameraCut) first.
    if (c->GetCurrentMode() == UserController::eModeCameraCut)
        if (UserControllerState* cut = c->GetState(UserController::eModeCameraCut))
            cut->RunCameraScript(id);
    Py_RETURN_NONE;
}

PyObject* PyCancelCameraScript(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":CancelCameraScript");
    if (!c)
        return nullptr;
    // Does not ask for the current mode, unlike RunCameraScript, so the camera-cut state is also
    // told to cancel after the mode has already changed.
    if (UserControllerState* cut = c->GetState(UserController::eModeCameraCut))
        cut->CancelCameraScript();
    Py_RETURN_NONE;
}

PyObject* PySetCameraHeightAdjust(PyObject* self, PyObject* args)
{
    int value = 0;
    if (!PyArg_ParseTuple(args, "i:SetCameraHeightAdjust", &value))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    // Addresses the normal state by its number, not the current one, so the setting can be changed
    // during a camera cut or in detached mode.
    if (UserControllerState* normal = c->GetState(UserController::eModeNormal))
        normal->SetCameraHeightAdjust(value != 0);
    Py_RETURN_NONE;
}

PyObject* PyGetCameraHeightAdjust(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":GetCameraHeightAdjust");
    if (!c)
        return nullptr;
    UserControllerState* normal = c->GetState(UserController::eModeNormal);
    // Reads the same state that SetCameraHeightAdjust writes, whatever mode is current; 0 also
    // stands for a missing normal state.
    return PyLong_FromLong(normal && normal->GetCameraHeightAdjust() ? 1 : 0);
}

PyObject* PyShakeCamera(PyObject* self, PyObject* args)
{
    float seconds = 0.0f;
    if (!PyArg_ParseTuple(args, "f:ShakeCamera", &seconds))
        return nullptr;
    return Forward(Receiver(self), [seconds](UserControllerState& s) { s.ShakeCamera(seconds); });
}

PyObject* PyReset(PyObject* self, PyObject* args)
{
    return Forward(NoArgs(self, args, ":Reset"), [](UserControllerState& s) { s.Reset(); });
}

// Enter and exit share one setter on the current state. Because a mode change takes strafing off
// the old state, a script has to enter it again afterwards if it still wants it.
PyObject* PyEnterStrafeMode(PyObject* self, PyObject* args)
{
    return Forward(NoArgs(self, args, ":EnterStrafeMode"), [](UserControllerState& s) { s.SetStrafeMode(true); });
}

PyObject* PyExitStrafeMode(PyObject* self, PyObject* args)
{
    return Forward(NoArgs(self, args, ":ExitStrafeMode"), [](UserControllerState& s) { s.SetStrafeMode(false); });
}

PyObject* PySyncBoneTrackerToCamera(PyObject* self, PyObject* args)
{
    // "I" converts without an overflow check: a script's -1 arrives as 4294967295 and raises
    // nothing.
    unsigned int tracker = 0;
    if (!PyArg_ParseTuple(args, "I:SyncBoneTrackerToCamera", &tracker))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    // Needs the normal mode to be current as well as a player body; otherwise the call returns
    // None without effect. The cast is there because the controller keeps the player only as an
    // EntityBodyBase.
    if (c->GetCurrentMode() == UserController::eModeNormal && c->GetPlayerBody())
        if (UserControllerState* normal = c->GetState(UserController::eModeNormal))
            normal->SyncBoneTrackerToCamera(dynamic_cast<EntityBody*>(c->GetPlayerBody()), tracker);
    Py_RETURN_NONE;
}

PyObject* PyFindDirectTarget(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":FindDirectTarget");
    if (!c)
        return nullptr;
    EntityBodyBase* found = c->FindDirectTarget();
    // The targetable flag is tested here, for scripts; C++ callers of FindDirectTarget have to
    // test it themselves if they need it. Nothing found and an untargetable body both give None.
    if (!found || !found->TestFlags(EntityBodyBase::FLAG_TARGETABLE))
        Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(found->GetEntityId());
}

PyObject* PyCheckLockTarget(PyObject* self, PyObject* args)
{
    // "L" reads a signed 64-bit number, and the cast at the call keeps its bits: -1 becomes
    // 18446744073709551615.
    long long id = 0;
    if (!PyArg_ParseTuple(args, "L:CheckLockTarget", &id))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    return PyBool_FromLong(c->CheckLockTarget(uint64_t(id)) ? 1 : 0);
}

PyObject* PyStartConeTarget(PyObject* self, PyObject* args)
{
    float range = 0.0f, angle = 0.0f;
    int type = 0;
    if (!PyArg_ParseTuple(args, "ffi:StartConeTarget", &range, &angle, &type))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    c->StartConeTarget(range, angle, type);
    Py_RETURN_NONE;
}

// Takes no range or angle, so it depends on what the controller holds from the preceding
// StartConeTarget.
PyObject* PyGetConeTargets(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":GetConeTargets");
    if (!c)
        return nullptr;
    std::vector<EntityBody*> found;
    c->GetConeTargets(found);
    return IdList(found);
}

PyObject* PyStopConeTarget(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":StopConeTarget");
    if (!c)
        return nullptr;
    c->StopConeTarget();
    Py_RETURN_NONE;
}

PyObject* PyStartAreaTarget(PyObject* self, PyObject* args)
{
    float range = 0.0f, radius = 0.0f;
    // Named self_ because self is already the script object. The script passes it last, while the
    // C++ method takes it first.
    int type = 0, self_ = 0;
    if (!PyArg_ParseTuple(args, "ffii:StartAreaTarget", &range, &radius, &type, &self_))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    // Only exactly 1 selects the player's own area; 2 or -1 count as false here, unlike the other
    // flags, which accept any non-zero number.
    c->StartAreaTarget(self_ == 1, range, radius, type);
    Py_RETURN_NONE;
}

// Null both when there is no entity manager and when the id has no body, so callers need just one
// test.
EntityBodyBase* FindBody(uint64_t id)
{
    EntityManager* entities = EntityManager::Get();
    return entities ? entities->FindEntityBody(id) : nullptr;
}

PyObject* PyGetAreaTargets(PyObject* self, PyObject* args)
{
    long long id = 0;
    if (!PyArg_ParseTuple(args, "L:GetAreaTargets", &id))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    std::vector<EntityBody*> found;
    // An unknown id is no script error at this point: the null body goes straight to
    // GetAreaTargets.
    c->GetAreaTargets(FindBody(uint64_t(id)), found);
    return IdList(found);
}

// Searches around any entity with the script's own radius and reads none of the targeting values
// kept by the controller, so no StartAreaTarget is needed before it. The receiver is looked up
// only so that a deleted controller still raises.
PyObject* PyGetSpecifiedAreaTargets(PyObject* self, PyObject* args)
{
    long long id = 0;
    float radius = 0.0f;
    if (!PyArg_ParseTuple(args, "Lf:GetSpecifiedAreaTargets", &id, &radius))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    std::vector<EntityBody*> found;
    World* world = World::Get();
    // Without a world or a body for the id, the vector stays empty and the script gets [], not an
    // exception.
    if (EntityBodyBase* body = FindBody(uint64_t(id)); body && world)
        world->GetBodiesInRadius(body->GetPosition(), radius, 16, found);
    return IdList(found);
}

PyObject* PyStopAreaTarget(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":StopAreaTarget");
    if (!c)
        return nullptr;
    c->StopAreaTarget();
    Py_RETURN_NONE;
}

PyObject* PyGetUsableEntities(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":GetUsableEntities");
    if (!c)
        return nullptr;
    std::vector<EntityBody*> found;
    c->GetUsableEntities(found);
    return IdList(found);
}

PyObject* PySetTargetingAlpha(PyObject* self, PyObject* args)
{
    float alpha = 0.0f;
    if (!PyArg_ParseTuple(args, "f:SetTargetingAlpha", &alpha))
        return nullptr;
    UserController* c = Receiver(self);
    if (!c)
        return nullptr;
    // Stored as given, without clamping: 2.0 stays 2.0. Until a script calls this, the
    // controller's initial 0.25 holds.
    c->SetTargetingAlpha(alpha);
    Py_RETURN_NONE;
}

PyObject* PyCycleCamera(PyObject* self, PyObject* args)
{
    int ignored = 0;
    if (!PyArg_ParseTuple(args, "i:CycleCamera", &ignored) || !Receiver(self))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyGetSplatLocation(PyObject* self, PyObject* args)
{
    float distance = 0.0f;
    if (!PyArg_ParseTuple(args, "f:GetSplatLocation", &distance))
        return nullptr;
    UserController* c = Receiver(self);
    return c ? Vector(c->GetSplatLocation(distance)) : nullptr;
}

PyObject* PyGetCameraPosition(PyObject* self, PyObject* args)
{
    UserController* c = NoArgs(self, args, ":GetCameraPosition");
    return c ? Vector(c->GetCameraPosition()) : nullptr;
}

PyObject* PySetTargetClose(PyObject* self, PyObject* args)
{
    unsigned char flag = 0;
    if (!PyArg_ParseTuple(args, "b:SetCloseTarget", &flag))
        return nullptr;
    return Forward(Receiver(self), [flag](UserControllerState& s) { s.SetCloseTarget(flag != 0); });
}

// The names are the interface scripts use, so renaming one breaks its callers. METH_VARARGS stands
// on the methods without arguments too, since their wrappers parse the tuple themselves;
// METH_NOARGS would hand them a null. New entries go before the null entry, where Python stops
// reading. The table has to be static because Python keeps pointers to its entries.
PyMethodDef g_methods[] = {
    {"SetCurrentMode", PySetCurrentMode, METH_VARARGS, nullptr},
    {"GetCurrentMode", PyGetCurrentMode, METH_VARARGS, nullptr},
    {"Stop", PyStop, METH_VARARGS, nullptr},
    {"MoveForward", PyMoveForward, METH_VARARGS, nullptr},
    {"MoveBackward", PyMoveBackward, METH_VARARGS, nullptr},
    {"MoveLeft", PyMoveLeft, METH_VARARGS, nullptr},
    {"MoveRight", PyMoveRight, METH_VARARGS, nullptr},
    {"SetMovementRate", PySetMovementRate, METH_VARARGS, nullptr},
    {"GetMovementRate", PyGetMovementRate, METH_VARARGS, nullptr},
    {"Move", PyMove, METH_VARARGS, nullptr},
    {"UnrequestMovementBlock", PyUnrequestMovementBlock, METH_VARARGS, nullptr},
    {"RequestMovementBlock", PyRequestMovementBlock, METH_VARARGS, nullptr},
    {"CanMove", PyCanMove, METH_VARARGS, nullptr},
    {"UnrequestCharacterMovementBlock", PyUnrequestCharacterMovementBlock, METH_VARARGS, nullptr},
    {"RequestCharacterMovementBlock", PyRequestCharacterMovementBlock, METH_VARARGS, nullptr},
    {"CanMoveVoluntarily", PyCanMoveVoluntarily, METH_VARARGS, nullptr},
    {"StartMouseLook", PyStartMouseLook, METH_VARARGS, nullptr},
    {"StopMouseLook", PyStopMouseLook, METH_VARARGS, nullptr},
    {"GetLookVector", PyGetLookVector, METH_VARARGS, nullptr},
    {"RunCameraScript", PyRunCameraScript, METH_VARARGS, nullptr},
    {"CancelCameraScript", PyCancelCameraScript, METH_VARARGS, nullptr},
    {"SetCameraHeightAdjust", PySetCameraHeightAdjust, METH_VARARGS, nullptr},
    {"GetCameraHeightAdjust", PyGetCameraHeightAdjust, METH_VARARGS, nullptr},
    {"ShakeCamera", PyShakeCamera, METH_VARARGS, nullptr},
    {"Reset", PyReset, METH_VARARGS, nullptr},
    {"EnterStrafeMode", PyEnterStrafeMode, METH_VARARGS, nullptr},
    {"ExitStrafeMode", PyExitStrafeMode, METH_VARARGS, nullptr},
    {"SyncBoneTrackerToCamera", PySyncBoneTrackerToCamera, METH_VARARGS, nullptr},
    {"FindDirectTarget", PyFindDirectTarget, METH_VARARGS, nullptr},
    {"CheckLockTarget", PyCheckLockTarget, METH_VARARGS, nullptr},
    {"StartConeTarget", PyStartConeTarget, METH_VARARGS, nullptr},
    {"GetConeTargets", PyGetConeTargets, METH_VARARGS, nullptr},
    {"StopConeTarget", PyStopConeTarget, METH_VARARGS, nullptr},
    {"StartAreaTarget", PyStartAreaTarget, METH_VARARGS, nullptr},
    {"GetAreaTargets", PyGetAreaTargets, METH_VARARGS, nullptr},
    {"GetSpecifiedAreaTargets", PyGetSpecifiedAreaTargets, METH_VARARGS, nullptr},
    {"StopAreaTarget", PyStopAreaTarget, METH_VARARGS, nullptr},
    {"GetUsableEntities", PyGetUsableEntities, METH_VARARGS, nullptr},
    {"SetTargetingAlpha", PySetTargetingAlpha, METH_VARARGS, nullptr},
    {"CycleCamera", PyCycleCamera, METH_VARARGS, nullptr},
    {"GetSplatLocation", PyGetSplatLocation, METH_VARARGS, nullptr},
    {"GetCameraPosition", PyGetCameraPosition, METH_VARARGS, nullptr},
    {"SetTargetClose", PySetTargetClose, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

struct Constant {
    const char* name;
    int value;
};

// The enums do not reach scripts by themselves; a new enumerator needs its own line here. Values
// repeat between the groups: eModeDetached, eTargetModeAreaSelf and eTargetTypeParty are all 1, so
// a constant from the wrong group raises no error.
const Constant kConstants[] = {
    {"eModeNormal", UserController::eModeNormal},
    {"eModeDetached", UserController::eModeDetached},
    {"eModeCameraCut", UserController::eModeCameraCut},
    {"eTargetModeDirect", UserController::eTargetModeDirect},
    {"eTargetModeAreaSelf", UserController::eTargetModeAreaSelf},
    {"eTargetModeAreaTgt", UserController::eTargetModeAreaTgt},
    {"eTargetModeCone", UserController::eTargetModeCone},
    {"eTargetTypeSelf", UserController::eTargetTypeSelf},
    {"eTargetTypeParty", UserController::eTargetTypeParty},
    {"eTargetTypeFriendly", UserController::eTargetTypeFriendly},
    {"eTargetTypeHostile", UserController::eTargetTypeHostile},
    {"eTargetTypeAll", UserController::eTargetTypeAll},
};

}  // namespace

// Hands out the one shared table, not a copy; callers neither free nor change it.
PyMethodDef* UserController::GetScriptMethods() { return g_methods; }

// The pointer stored here is the one Receiver casts back, so both have to use the same class.
PyObject* UserController::CreateScriptObject() { return CreatePyCPPObject(this, kTypeName, g_methods, nullptr); }

// Needs a running interpreter and has to come before scripts that read the constants. Calling it
// again just sets the same values once more.
bool UserController::AddScriptConstants()
{
    // Returns the module already registered under this name or registers an empty one; it loads no
    // file. The reference must not be released here.
    PyObject* module = PyImport_AddModule("usercontroller");  // borrowed
    if (!module) {
        // Printing also clears the error, so it cannot surface in some later, unrelated Python
        // call; the caller learns of the failure only through false.
        PyErr_Print();
        return false;
    }
    // Stops at the first failure and takes nothing back: constants added before it stay in the
    // module although the result is false.
    for (const Constant& c : kConstants)
        if (PyModule_AddIntConstant(module, c.name, c.value) != 0) {
            PyErr_Print();
            return false;
        }
    return true;
}

}  // namespace Morvane
