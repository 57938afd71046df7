#include "client/mv/gameclient/gameclientscript.h"

#include "client/mv/gameclient/bookmarks.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/mvmain/pycppobject.h"
#include "shared/mv/pythonutil/latin1.h"

#include "lumarc/graphics/gfxToolFactory.h"

#include <boost/python.hpp>

#include <string>
#include <string_view>

namespace Morvane {

namespace {

// The main loop, until the window is gone: 1 when it ended without error.
PyObject* PyRun(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":Run"))
        return nullptr;
    auto* client = static_cast<GameClient*>(GetPyCPPObjectPointer(self));
    if (!client)
        return nullptr;
    return PyLong_FromLong(client->Run() >= 0 ? 1 : 0);
}

// Rebuilds the character configuration from "user.cfg", the given
// overrides and the scripts' defaults.
PyObject* PySetCharacterConfig(PyObject* self, PyObject* args)
{
    PyObject* items = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetCharacterConfig", &items))
        return nullptr;
    auto* client = static_cast<GameClient*>(GetPyCPPObjectPointer(self));
    if (!client || !client->GetCharacterConfigs().SetFromScript(items))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* PySetDefaultCharacterConfig(PyObject* self, PyObject* args)
{
    PyObject* items = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetDefaultCharacterConfig", &items))
        return nullptr;
    auto* client = static_cast<GameClient*>(GetPyCPPObjectPointer(self));
    if (!client || !client->GetCharacterConfigs().SetDefaultFromScript(items))
        return nullptr;
    Py_RETURN_NONE;
}

// A bookmark at the camera of the game UI's main scene view; until that
// view exists there is no camera, and nothing is written.
PyObject* PyGenerateBookmark(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GenerateBookmark"))
        return nullptr;
    if (!GetPyCPPObjectPointer(self))
        return nullptr;
    GenerateBookmark(nullptr, nullptr);
    Py_RETURN_NONE;
}

// Skeleton display: None switches it off; an entity body switches it on
// for that body's skeleton, marking the named bone when the skeleton has it.
PyObject* PyDisplaySkeleton(PyObject* self, PyObject* args)
{
    PyObject* entity = nullptr;
    PyObject* boneObject = nullptr;
    if (!PyArg_ParseTuple(args, "O|O:DisplaySkeleton", &entity, &boneObject))
        return nullptr;
    if (!GetPyCPPObjectPointer(self))
        return nullptr;
    gfxToolFactory* tools = gfxToolFactory::GetInstance();
    if (entity == Py_None) {
        if (tools)
            tools->HideSkeleton();
        Py_RETURN_NONE;
    }
    EntityBody* body = nullptr;
    try {
        // Anything but an EntityBody raises the binding's conversion error.
        body = &boost::python::extract<EntityBody&>(entity)();
    } catch (const boost::python::error_already_set&) {
        return nullptr;
    }
    std::string bone;
    const bool named = boneObject && boneObject != Py_None;
    if (named) {
        std::string_view bytes;
        if (!Latin1Bytes(boneObject, bytes)) {
            PyErr_SetString(PyExc_TypeError, "DisplaySkeleton: the bone name must be a text");
            return nullptr;
        }
        bone.assign(bytes);
    }
    if (tools)
        tools->DisplaySkeleton(body->GetGfxBody(), named ? bone.c_str() : nullptr);
    Py_RETURN_NONE;
}

// In the order of the game client's script surface.
PyMethodDef g_methods[] = {
    {"Run", PyRun, METH_VARARGS, nullptr},
    {"SetCharacterConfig", PySetCharacterConfig, METH_VARARGS, nullptr},
    {"SetDefaultCharacterConfig", PySetDefaultCharacterConfig, METH_VARARGS, nullptr},
    {"DisplaySkeleton", PyDisplaySkeleton, METH_VARARGS, nullptr},
    {"GenerateBookmark", PyGenerateBookmark, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* CreateGameClientScriptObject(GameClient* client)
{
    return CreatePyCPPObject(client, "GameClient", g_methods, nullptr);
}

}  // namespace Morvane
