/*
 * Exposes running effect packages to Python. Each script object owns a heap-allocated Cell, a
 * counted handle that keeps the package alive until ReleaseCell deletes it. The method wrappers
 * parse their arguments, resolve the Cell through Receiver and forward to the package; a null
 * package makes them return None without acting. ChangeTargets goes further: it rebuilds the
 * target list from two sequences of entity ids, which AddTargets turns into scene bodies.
 */
#include "client/mv/specialfx/sfxpackagescript.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/specialfx/sfxpackage.h"

#include <Python.h>

namespace Morvane {

namespace {

using Cell = utlRefHandle<SfxPackage>;

// False with the error set when the receiver is no script object; a null
// package otherwise means "do nothing".
bool Receiver(PyObject* self, SfxPackage*& out)
{
    out = nullptr;
    auto* cell = static_cast<Cell*>(GetPyCPPObjectPointer(self));
    // No pointer and no pending error counts as success with a null package; with an error pending
    // the wrapper must return null so that Python raises it.
    if (!cell)
        return !PyErr_Occurred();
    out = cell->Get();
    return true;
}

// The ids of one sequence as targets with the flag; false with TypeError
// at the first item that is no id (the targets before it stay).
bool AddTargets(SfxPackage& package, PyObject* sequence, int argument, int32_t flag)
{
    // The size is taken once; should a conversion shrink the sequence, PySequence_GetItem fails on
    // the missing index and that error is passed on.
    const Py_ssize_t n = PySequence_Size(sequence);
    if (n < 0)
        return false;
    EntityManager* entities = EntityManager::Get();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(sequence, i);
        if (!item)
            return false;
        // None is skipped without an error, as is an id further down that finds no entity body or
        // one without a scene body.
        if (item == Py_None) {
            Py_DECREF(item);
            continue;
        }
        // Every integer is a long; a bool is the one that is no id.
        if (!PyLong_Check(item) || PyBool_Check(item)) {
            PyErr_Format(PyExc_TypeError, "arg %d/item #%d; expected long, found '%s'", argument, int(i),
                         Py_TYPE(item)->tp_name);
            // Released only after the message is formatted, because tp_name is reached through the
            // item.
            Py_DECREF(item);
            return false;
        }
        const long long id = PyLong_AsLongLong(item);
        Py_DECREF(item);
        // -1 is also a value an item may hold, so only a pending error marks a failed conversion,
        // such as an integer too large for 64 signed bits.
        if (id == -1 && PyErr_Occurred())
            return false;
        auto* body = dynamic_cast<EntityBody*>(entities ? entities->FindEntityBody(uint64_t(id)) : nullptr);
        if (body && body->GetSceneBody())
            package.AddTarget(body->GetSceneBody(), flag);
    }
    return true;
}

PyObject* PyStart(PyObject* self, PyObject* args)
{
    int send = 1;
    SfxPackage* package = nullptr;
    if (!PyArg_ParseTuple(args, "|i:Start", &send) || !Receiver(self, package))
        return nullptr;
    if (package)
        package->Start(send != 0);
    Py_RETURN_NONE;
}

PyObject* PyStop(PyObject* self, PyObject* args)
{
    int fade = 1000;
    SfxPackage* package = nullptr;
    if (!PyArg_ParseTuple(args, "|i:Stop", &fade) || !Receiver(self, package))
        return nullptr;
    // The fade defaults to 1000 ms, and a script's stop always asks for the stop marker; Stop(0)
    // passes a fade of 0.
    if (package)
        package->Stop(fade, true);
    Py_RETURN_NONE;
}

PyObject* PyOnTick(PyObject* self, PyObject* args)
{
    SfxPackage* package = nullptr;
    if (!PyArg_ParseTuple(args, ":OnTick") || !Receiver(self, package))
        return nullptr;
    if (package)
        package->OnMarker(15);
    Py_RETURN_NONE;
}

PyObject* PyChangeTargets(PyObject* self, PyObject* args)
{
    PyObject* targets = nullptr;
    PyObject* sources = nullptr;
    if (!PyArg_ParseTuple(args, "OO:ChangeTargets", &targets, &sources))
        return nullptr;
    if (!PySequence_Check(targets)) {
        PyErr_Format(PyExc_TypeError, "arg 1 expected sequence; found '%s'", Py_TYPE(targets)->tp_name);
        return nullptr;
    }
    // Both arguments are checked before ClearTargets, so a wrong argument type leaves the old
    // targets in place. A bad item found later does not: the list is then already cleared and
    // partly refilled.
    if (!PySequence_Check(sources)) {
        PyErr_Format(PyExc_TypeError, "arg 2 expected sequence; found '%s'", Py_TYPE(sources)->tp_name);
        return nullptr;
    }
    SfxPackage* package = nullptr;
    if (!Receiver(self, package))
        return nullptr;
    if (!package)
        Py_RETURN_NONE;
    // Held: an item's conversion runs script code, which may drop the object.
    utlRefHandle<SfxPackage> hold(package);
    package->ClearTargets();
    // Entries of the first sequence get flag 1, those of the second flag 0, and the second is not
    // read if the first fails.
    if (!AddTargets(*package, targets, 1, 1) || !AddTargets(*package, sources, 2, 0))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* PyDisconnect(PyObject* self, PyObject* args)
{
    SfxPackage* package = nullptr;
    if (!PyArg_ParseTuple(args, ":Disconnect") || !Receiver(self, package))
        return nullptr;
    // Detaching can end the package's hold on itself; the Cell's reference is what still keeps it
    // here.
    if (package)
        package->DetachFromBlender();
    Py_RETURN_NONE;
}

// Python keeps pointers into this table, so it must be static, and the null entry marks its end.
PyMethodDef kMethods[] = {
    {"Start", PyStart, METH_VARARGS, nullptr},
    {"Stop", PyStop, METH_VARARGS, nullptr},
    {"OnTick", PyOnTick, METH_VARARGS, nullptr},
    {"ChangeTargets", PyChangeTargets, METH_VARARGS, nullptr},
    {"Disconnect", PyDisconnect, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void ReleaseCell(void* native) { delete static_cast<Cell*>(native); }

}  // namespace

PyObject* MakeSfxPackageObject(SfxPackage* package)
{
    auto* cell = new Cell(package);
    PyObject* object = CreatePyCPPObject(cell, "SfxPackage", kMethods, &ReleaseCell);
    // Without an object nothing will call ReleaseCell, so the Cell and its reference are dropped
    // here.
    if (!object)
        delete cell;
    return object;
}

}  // namespace Morvane
