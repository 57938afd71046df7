/*
 * Publishes the native entity ids to Python by walking one table of names and values. The type for
 * the ids comes from mvmain, so that module has to be set up before this one. A failure part-way
 * returns false and leaves the attributes added so far in place.
 */
#include "client/mv/gameclient/sysentity.h"

#include "shared/mv/pythonutil/pyserialize.h"

#include <Python.h>

namespace Morvane {

namespace {

struct NamedId {
    const char* name;
    SysEntityId id;
};

// Pairs each name with its enumerator, since the ids have gaps (9 is followed by 11) and a table
// position could not stand for them.
const NamedId kIds[] = {
    {"ClientInputStateRouterId", ClientInputStateRouterId},
    {"AreaServerId", AreaServerId},
    {"AreaServerMapManagerId", AreaServerMapManagerId},
    {"AreaServerUserManagerId", AreaServerUserManagerId},
    {"ClientMethodId", ClientMethodId},
    {"CurrentInputStateId", CurrentInputStateId},
    {"ClientGameMapId", ClientGameMapId},
    {"CommunicatorId", CommunicatorId},
    {"ClientInventoryManagerId", ClientInventoryManagerId},
    {"ClientPartyManagerId", ClientPartyManagerId},
    {"ClientGameUIManagerId", ClientGameUIManagerId},
    {"ClientAudioManagerId", ClientAudioManagerId},
    {"ClientObjectAnimationManagerId", ClientObjectAnimationManagerId},
    {"ClientTradeManagerId", ClientTradeManagerId},
    {"ClientAdventureLauncherId", ClientAdventureLauncherId},
    {"ClientPlayerVendorManagerId", ClientPlayerVendorManagerId},
    {"ClientGuildManagerId", ClientGuildManagerId},
    {"ClientPetitionManagerId", ClientPetitionManagerId},
    {"ClientWargameManagerId", ClientWargameManagerId},
    {"ClientClanManagerId", ClientClanManagerId},
    {"ClientSocialManagerId", ClientSocialManagerId},
    {"ClientMapStateId", ClientMapStateId},
};

}  // namespace

bool CreateSysEntityModule()
{
    PyObject* longType = ScriptLongType();
    if (!longType) {
        PyErr_SetString(PyExc_RuntimeError, "sysentity: mvmain's long type does not exist yet");
        return false;
    }
    PyObject* module = PyImport_AddModule("sysentity");  // borrowed
    if (!module)
        return false;
    for (const NamedId& entry : kIds) {
        PyObject* number = PyLong_FromUnsignedLongLong(entry.id);
        // A failed number skips the call, leaving id null for the test below.
        PyObject* id = number ? PyObject_CallOneArg(longType, number) : nullptr;
        Py_XDECREF(number);
        // PyModule_AddObject takes over the reference only on success, so on failure it is still
        // ours to release; Py_XDECREF also accepts the null id.
        if (!id || PyModule_AddObject(module, entry.name, id) != 0) {
            Py_XDECREF(id);
            return false;
        }
    }
    return true;
}

}  // namespace Morvane
