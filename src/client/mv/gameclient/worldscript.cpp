// The script module "gameclient_world": the scripts' hands on the world.
#include "client/mv/gameclient/camerascript.h"
#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/scripthooks.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "compat/win32/debugoutput.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/pythonutil/latin1.h"

#include <boost/python.hpp>

#include <Python.h>

#include <string>
#include <vector>

namespace Morvane {

namespace {

// Finds the world or leaves a Python RuntimeError behind, so a caller that gets null can return
// null to the interpreter at once. A null return without an error set would itself be reported as
// a SystemError.
World* TheWorld()
{
    World* world = World::Get();
    if (!world)
        PyErr_SetString(PyExc_RuntimeError, "The world does not exist");
    return world;
}

// Anything but an EntityBody raises the binding's conversion error.
EntityBody* Body(PyObject* object)
{
    // No C++ exception may pass through the interpreter's C frames, so a failed conversion is
    // caught here and becomes a null.
    try {
        // This is the address of the C++ object behind the Python one, not of a copy. It is
        // borrowed: the argument tuple keeps the Python object alive for the length of the call.
        return &boost::python::extract<EntityBody&>(object)();
    } catch (const boost::python::error_already_set&) {
        // When this exception is thrown the Python error is already set, and it stays set for the
        // caller to pass on.
        return nullptr;
    }
}

// The body functions share one pattern: parse, convert the body, find what acts on it, act, return
// None. A null return leaves the error set by the step that failed. "O" gives a borrowed
// reference, so the object is not released here.
PyObject* PyAddToWorld(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    int flags = 0;
    if (!PyArg_ParseTuple(args, "Oi:AddToWorld", &object, &flags))
        return nullptr;
    EntityBody* body = Body(object);
    // The world is asked for only once the body has converted. Otherwise its RuntimeError could
    // replace the conversion error that is already set.
    World* world = body ? TheWorld() : nullptr;
    if (!world)
        return nullptr;
    // "i" reads a signed int, so a flag word with the top bit set must come from the script as a
    // negative number: -2147483648 becomes 0x80000000 here, while 2147483648 raises OverflowError
    // in the parse.
    world->AddToWorld(body, static_cast<uint32_t>(flags));
    Py_RETURN_NONE;
}

PyObject* PyRemoveFromWorld(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:RemoveFromWorld", &object))
        return nullptr;
    EntityBody* body = Body(object);
    World* world = body ? TheWorld() : nullptr;
    if (!world)
        return nullptr;
    world->RemoveFromWorld(body);
    Py_RETURN_NONE;
}

PyObject* PyAddCollisionBody(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:AddCollisionBody", &object))
        return nullptr;
    EntityBody* body = Body(object);
    World* world = body ? TheWorld() : nullptr;
    if (!world)
        return nullptr;
    world->AddCollisionBody(body);
    Py_RETURN_NONE;
}

// Answers with the integer 1 or 0 rather than a Python bool. A null is kept for errors, so a
// script can tell "no collision body" from a bad argument or a world that does not exist.
PyObject* PyHasCollisionBody(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:HasCollisionBody", &object))
        return nullptr;
    EntityBody* body = Body(object);
    World* world = body ? TheWorld() : nullptr;
    if (!world)
        return nullptr;
    return Py_BuildValue("i", world->HasCollisionBody(body) ? 1 : 0);
}

PyObject* PyRemoveCollisionBody(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:RemoveCollisionBody", &object))
        return nullptr;
    EntityBody* body = Body(object);
    World* world = body ? TheWorld() : nullptr;
    if (!world)
        return nullptr;
    world->RemoveCollisionBody(body);
    Py_RETURN_NONE;
}

// The walkable-surface links: accepted and ignored.
PyObject* PyIgnored(PyObject*, PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

// Takes the owner as a 64-bit id, not as a body, so no EntityBody has to exist on the script's
// side for the call.
PyObject* PySetWalkableSurfaceFlags(PyObject*, PyObject* args)
{
    long long owner = 0;
    // Points into the Python string, so it is valid only while the argument tuple lives. "s"
    // refuses None and strings with an embedded null character.
    const char* name = nullptr;
    int flags = 0;
    if (!PyArg_ParseTuple(args, "Lsi:SetWalkableSurfaceFlags", &owner, &name, &flags))
        return nullptr;
    World* world = TheWorld();
    if (!world)
        return nullptr;
    // The id is parsed as signed because "L" checks for overflow. The cast keeps the bits, so -1
    // from a script means 2^64 - 1, and ids from 2^63 up must be passed in their negative form.
    world->GetWalkableSurfaceManager().SetWalkableSurfaceFlags(static_cast<uint64_t>(owner), name, flags);
    Py_RETURN_NONE;
}

// Does more than its name says: the world's level is cleared as well as the surfaces. The format
// has no items before the colon, so any argument raises a TypeError.
PyObject* PyClearWalkableSurfaces(PyObject*, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ClearWalkableSurfaces"))
        return nullptr;
    World* world = TheWorld();
    if (!world)
        return nullptr;
    world->GetWalkableSurfaceManager().ClearWalkableSurfaces();
    world->ClearLevel();
    Py_RETURN_NONE;
}

// Remembered for the pair until the frame's end (the memo asks the second
// body's sight of the first).
PyObject* PyInLineOfSight(PyObject*, PyObject* args)
{
    PyObject* first = nullptr;
    PyObject* second = nullptr;
    if (!PyArg_ParseTuple(args, "OO:InLineOfSight", &first, &second))
        return nullptr;
    EntityBody* a = Body(first);
    // Each step runs only if the one before it succeeded, so the error that reaches the script is
    // that of the first bad argument.
    EntityBody* b = a ? Body(second) : nullptr;
    // The test below does not use this pointer. It is fetched so that the call raises when there
    // is no world.
    World* world = b ? TheWorld() : nullptr;
    if (!world)
        return nullptr;
    return Py_BuildValue("i", CollisionUtils::LineOfSight(GetMovementCollision(), *a, *b) ? 1 : 0);
}

PyObject* PySpecialMovement(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    float x = 0, y = 0, z = 0, yaw = 0;
    int duration = 0;
    if (!PyArg_ParseTuple(args, "Offffi:SpecialMovement", &object, &x, &y, &z, &yaw, &duration))
        return nullptr;
    EntityBody* body = Body(object);
    if (!body)
        return nullptr;
    // Without a movement manager the request is dropped and the script still gets None. The
    // request carries the entity id rather than the body pointer.
    if (ClientMovementManager* movement = ClientMovementManager::Get())
        movement->QueueSpecialMovement(body->GetEntityId(), x, y, z, yaw, static_cast<uint32_t>(duration));
    Py_RETURN_NONE;
}

PyObject* PySetTrackingTarget(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    long long target = 0;
    if (!PyArg_ParseTuple(args, "OL:SetTrackingTarget", &object, &target))
        return nullptr;
    if (!Body(object))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyUpdateHover(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    float height = 0;
    if (!PyArg_ParseTuple(args, "Of:UpdateHover", &object, &height))
        return nullptr;
    EntityBody* body = Body(object);
    if (!body)
        return nullptr;
    // As with SpecialMovement, a missing manager is no error and the height is simply not queued.
    if (ClientMovementManager* movement = ClientMovementManager::Get())
        movement->QueueHoverUpdate(body->GetEntityId(), height);
    Py_RETURN_NONE;
}

// Returns (x, y, z, direction code, speed) from the entity's movement controller. A script must
// test for None before it unpacks the result, since an entity without a controller is an ordinary
// case and not an error.
PyObject* PyGetPredictedMovementInfo(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:GetPredictedMovementInfo", &object))
        return nullptr;
    EntityBody* body = Body(object);
    if (!body)
        return nullptr;
    ClientMovementManager* movement = ClientMovementManager::Get();
    // Covers both the missing manager and the entity it does not know, so one test below serves
    // for the two.
    ClientMovingEntityController* controller = movement ? movement->FindControllerById(body->GetEntityId()) : nullptr;
    if (!controller)
        Py_RETURN_NONE;
    const matVector3& p = controller->m_position;
    // The direction goes out as its raw code, but the speed code is first turned into a speed by
    // the controller. "f" in Py_BuildValue reads a double, as floats are promoted in variable
    // arguments.
    return Py_BuildValue("(fffif)", double(p.x), double(p.y), double(p.z), int(controller->m_directionCode),
                         double(controller->SpeedForCode(controller->m_speedCode)));
}

// The start and direction are nested tuples and the distance stands alone, as in
// GetPickLocation((0, 0, 10), (0, -1, 0), 50). A flat list of seven numbers fails the parse.
PyObject* PyGetPickLocation(PyObject*, PyObject* args)
{
    matVector3 start, direction;
    float maxDistance = 0;
    if (!PyArg_ParseTuple(args, "(fff)(fff)f:GetPickLocation", &start.x, &start.y, &start.z, &direction.x,
                          &direction.y, &direction.z, &maxDistance)) {
        // The parse has already set the Python error. This line only adds a trace for a debugger,
        // in case the script swallows the exception.
        OutputDebugStringA(">>> Couldn't parse the tuple for GetPickLocation <<<");
        return nullptr;
    }
    World* world = TheWorld();
    if (!world)
        return nullptr;
    const matVector3 p = world->GetPickLocation(start, direction, maxDistance);
    return Py_BuildValue("(fff)", double(p.x), double(p.y), double(p.z));
}

PyObject* PySetDimension(PyObject*, PyObject* args)
{
    int dimension = 0;
    if (!PyArg_ParseTuple(args, "i:Dimension", &dimension))
        return nullptr;
    World* world = TheWorld();
    if (!world)
        return nullptr;
    world->SetDimension(dimension);
    Py_RETURN_NONE;
}

// Every item is checked before any body is touched: the first bad one
// raises and nothing is combined.
PyObject* PyCombineObjects(PyObject*, PyObject* args)
{
    long long newId = 0;
    PyObject* items = nullptr;
    if (!PyArg_ParseTuple(args, "LO:CombineObjects", &newId, &items))
        return nullptr;
    // Must come before the loop: the PyList_GET_ macros read the object as a list without checking
    // its type.
    if (!PyList_Check(items)) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 2 must be a list");
        return nullptr;
    }
    // An empty list is accepted here and reaches CombineObjects as an empty vector. Duplicates are
    // kept, in list order.
    std::vector<uint64_t> ids;
    // The size is read again on each pass because a number conversion below may run script code
    // that shortens the list. A size saved before the loop could then index past its end.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        PyObject* item = PyList_GET_ITEM(items, i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
            PyErr_SetString(PyExc_RuntimeError, "Each item in the list must be a tuple of size 2");
            return nullptr;
        }
        long long id = 0;
        // The second number of each pair must convert to an int, or the call fails, but its value
        // is not used.
        int unused = 0;
        // Converting a number may run script code that empties the list:
        // the tuple is held while it is read.
        Py_INCREF(item);
        const int parsed = PyArg_ParseTuple(item, "Li", &id, &unused);
        Py_DECREF(item);
        if (!parsed)
            return nullptr;
        ids.push_back(static_cast<uint64_t>(id));
    }
    // Looked up after the loop, since the script code a conversion may run could change what
    // exists. The pointer is used with no script code in between.
    World* world = TheWorld();
    if (!world)
        return nullptr;
    std::string error;
    // On failure the world supplies the text, which becomes the message of the RuntimeError.
    if (!world->CombineObjects(static_cast<uint64_t>(newId), ids, error)) {
        PyErr_SetString(PyExc_RuntimeError, error.c_str());
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* PyLoadVisFile(PyObject*, PyObject* args)
{
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, "s:LoadVisFile", &path))
        return nullptr;
    if (GameClient* client = GameClient::Get()) {
        // LoadVisFile takes no path, so the path has to be set first. Without a game client both
        // steps are skipped and the script gets None.
        client->SetVisFile(path);
        client->LoadVisFile();
    }
    Py_RETURN_NONE;
}

// Replaces the current level's terrain. The arguments, the map name and the world are all checked
// before anything is changed, so those errors leave the old level standing. Once ClearLevel has
// run there is no way back: if Initialize fails, the old level is already gone.
PyObject* PyAddTerrain(PyObject*, PyObject* args)
{
    int terrainId = 0;
    int terrainNumber = 0;
    // Taken as a plain object because "s" would hand over the text as UTF-8, while the map name is
    // wanted as Latin-1 bytes.
    PyObject* nameObject = nullptr;
    if (!PyArg_ParseTuple(args, "iiO:AddTerrain", &terrainId, &terrainNumber, &nameObject))
        return nullptr;
    std::string_view bytes;
    if (!Latin1Bytes(nameObject, bytes)) {
        PyErr_SetString(PyExc_RuntimeError, "MapName agrument not a string");
        return nullptr;
    }
    // Copied because a string_view need not end in a null character, which the "%s" below relies
    // on.
    const std::string mapName(bytes);
    // Map names may one day come from a server: never let one leave the maps folder.
    if (!IsPlainMapName(mapName)) {
        PyErr_Format(PyExc_RuntimeError, "Map name \"%s\" is not a plain name", mapName.c_str());
        return nullptr;
    }
    World* world = TheWorld();
    if (!world)
        return nullptr;
    world->ClearLevel();
    GameClient* client = GameClient::Get();
    // The pack is switched to this map before the terrain manager is initialized. With no client
    // or no configuration the switch is skipped, yet the terrain is still set up.
    if (client && client->GetAppConfig())
        client->GetMapTerrainPack().Switch(static_cast<uint32_t>(terrainId), mapName, *client->GetAppConfig());
    TerrainManagerClient::InitParams params;
    params.cacheLimit = World::kTerrainCacheBytes;
    params.terrainId = static_cast<uint32_t>(terrainId);
    params.terrainNumber = terrainNumber;
    // Zero means success; any other result raises, and neither the client's terrain nor the
    // foliage is created.
    if (world->GetTerrainManager().Initialize(params) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to initialize terrain!");
        return nullptr;
    }
    if (client)
        client->CreateTerrain();
    // Comes last, after the terrain has been initialized and, where there is a client, created.
    world->CreateFoliage();
    Py_RETURN_NONE;
}

PyObject* PySetTerrainVisSettings(PyObject*, PyObject* args)
{
    int unused1 = 0, unused2 = 0;
    float farDistance = 0, fadeStart = 0;
    if (!PyArg_ParseTuple(args, "iiff:SetTerrainVisSettings", &unused1, &unused2, &farDistance, &fadeStart))
        return nullptr;
    // A static call, so the settings can be made before a world exists. The two leading integers
    // must be given but have no effect.
    World::SetTerrainVisSettings(farDistance, fadeStart);
    Py_RETURN_NONE;
}

PyObject* PyInitWaterBody(PyObject*, PyObject* args)
{
    PyObject* object = nullptr;
    float v[11] = {};
    if (!PyArg_ParseTuple(args, "Offfffffffff:InitWaterBody", &object, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                          &v[6], &v[7], &v[8], &v[9], &v[10])) {
        PyErr_SetString(PyExc_RuntimeError, "pyInitWaterBody called on a non-water body.");
        return nullptr;
    }
    if (!Body(object))
        return nullptr;
    Py_RETURN_NONE;
}

// PyIgnored takes three arguments, so its entry needs METH_KEYWORDS for the interpreter to call it
// with its real signature. The step through void (*)(void) keeps compilers from warning about a
// cast between unlike function types.
#define MV_IGNORED(name) {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(PyIgnored)), \
                          METH_VARARGS | METH_KEYWORDS, nullptr}

// Python walks this table until it meets the entry with a null name, so new functions go above
// that one. The table must outlive the module, which is why it is static data.
PyMethodDef g_methods[] = {
    {"AddToWorld", PyAddToWorld, METH_VARARGS, nullptr},
    {"RemoveFromWorld", PyRemoveFromWorld, METH_VARARGS, nullptr},
    {"AddCollisionBody", PyAddCollisionBody, METH_VARARGS, nullptr},
    {"HasCollisionBody", PyHasCollisionBody, METH_VARARGS, nullptr},
    {"RemoveCollisionBody", PyRemoveCollisionBody, METH_VARARGS, nullptr},
    MV_IGNORED("InitWalkableSurfaceLink"),
    MV_IGNORED("ActivateWalkableSurfaceLinks"),
    MV_IGNORED("ActivateWalkableSurfaceLinksFrom"),
    MV_IGNORED("ActivateWalkableSurfaceLinksTo"),
    MV_IGNORED("DeactivateWalkableSurfaceLinks"),
    MV_IGNORED("DeactivateWalkableSurfaceLinksFrom"),
    MV_IGNORED("DeactivateWalkableSurfaceLinksTo"),
    {"SetWalkableSurfaceFlags", PySetWalkableSurfaceFlags, METH_VARARGS, nullptr},
    {"ClearWalkableSurfaces", PyClearWalkableSurfaces, METH_VARARGS, nullptr},
    {"InLineOfSight", PyInLineOfSight, METH_VARARGS, nullptr},
    {"SpecialMovement", PySpecialMovement, METH_VARARGS, nullptr},
    {"SetTrackingTarget", PySetTrackingTarget, METH_VARARGS, nullptr},
    {"UpdateHover", PyUpdateHover, METH_VARARGS, nullptr},
    {"GetPredictedMovementInfo", PyGetPredictedMovementInfo, METH_VARARGS, nullptr},
    {"GetPickLocation", PyGetPickLocation, METH_VARARGS, nullptr},
    {"SetDimension", PySetDimension, METH_VARARGS, nullptr},
    {"CombineObjects", PyCombineObjects, METH_VARARGS, nullptr},
    {"ClearCameraScripts", PyClearCameraScripts, METH_VARARGS, nullptr},
    {"AddCameraScript", PyAddCameraScript, METH_VARARGS, nullptr},
    {"AddTerrain", PyAddTerrain, METH_VARARGS, nullptr},
    {"LoadVisFile", PyLoadVisFile, METH_VARARGS, nullptr},
    {"SetTerrainVisSettings", PySetTerrainVisSettings, METH_VARARGS, nullptr},
    {"InitWaterBody", PyInitWaterBody, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef MV_IGNORED

// The size of -1 says that the module keeps its state in globals and cannot be set up separately
// for each sub-interpreter.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "gameclient_world", nullptr, -1, g_methods,
                        nullptr,           nullptr,            nullptr, nullptr};

}  // namespace

// Needs a running interpreter. On false a Python error is left set for the caller to deal with.
bool CreateWorldModule()
{
    PyObject* module = PyModule_Create(&g_module);
    if (!module)
        return false;
    // Put straight into sys.modules, so an import finds it by name and looks for no file. The
    // dictionary itself is borrowed and is not released.
    const bool added = PyDict_SetItemString(PyImport_GetModuleDict(), "gameclient_world", module) == 0;
    // The dictionary took its own reference, so ours is dropped whether or not the insertion
    // worked. After a failure this frees the module.
    Py_DECREF(module);
    return added;
}

}  // namespace Morvane
