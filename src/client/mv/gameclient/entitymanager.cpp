/*
 * Carries native calls to the script entities as Python tuples and maps entity ids to their
 * registered bodies. The queue functions all end in QueueMethodCall, which builds the record and
 * either passes it straight to the scripts' AddMethodCall or, under a CallHold or during a
 * hand-over, appends it to m_waiting. HandOver empties that deque once the hold depth is back at
 * zero. Create has to succeed first, since queueing and RunMethods call through the two callables
 * it stores; the static queue functions test s_instance instead. Script errors met on the native
 * side are printed and become a false or default result, while the functions that scripts call
 * raise.
 */
#include "client/mv/gameclient/entitymanager.h"

#include "client/mv/gameclient/clientmovementmanager.h"
#include "client/mv/mvmain/pycppobject.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/pythonutil/latin1.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "shared/mv/util/errorreport.h"

#include <boost/python.hpp>

#include <Python.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/entitymanager";
const char kModule[] = "client.entitymanager";

// Callers pass their own __LINE__, so the report points at the failing step and not at this
// helper.
void Report(const char* function, int line, const char* message)
{
    ReportErrorOrAbort(LEVEL_ERROR, function, message, kSource, line);
}

// An id as the scripts' long, so that a script sending it on writes the
// long kind; a plain int only when mvmain's type does not exist.
PyObject* ScriptId(uint64_t entityId)
{
    // The id keeps its 64 bits but is shown signed: 0xFFFFFFFFFFFFFFFF reaches the scripts as -1.
    // The "L" formats below read it back the same way, and the cast to uint64_t restores the
    // original id.
    PyObject* number = PyLong_FromLongLong(static_cast<long long>(entityId));
    PyObject* longType = ScriptLongType();
    // Without the long type the plain int is returned as it is; a failed number returns null with
    // its script error still pending for the caller.
    if (!number || !longType)
        return number;
    PyObject* id = PyObject_CallOneArg(longType, number);
    Py_DECREF(number);
    return id;
}

// The module's callable attribute, or null (no script error left).
PyObject* Callable(PyObject* module, const char* name)
{
    // A new reference, which the caller has to release or keep.
    PyObject* value = PyObject_GetAttrString(module, name);
    if (!value) {
        PyErr_Clear();
        return nullptr;
    }
    if (!PyCallable_Check(value)) {
        Py_DECREF(value);
        return nullptr;
    }
    return value;
}

// The manager behind a script object, or null with a script error set, so the wrappers below can
// return null at once. An error already raised by the lookup is kept.
EntityManager* Receiver(PyObject* self)
{
    void* native = GetPyCPPObjectPointer(self);
    if (!native && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "The entity manager is gone");
    return static_cast<EntityManager*>(native);
}

PyObject* PyRegisterEntityBody(PyObject* self, PyObject* args)
{
    long long id = 0;
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "LO:RegisterEntityBody", &id, &object))
        return nullptr;
    EntityManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    EntityBodyBase* body = nullptr;
    try {
        // The extraction throws with the Python error already set when the object holds no entity
        // body, so returning null hands that error on to the script.
        body = &boost::python::extract<EntityBodyBase&>(object)();
    } catch (const boost::python::error_already_set&) {
        return nullptr;
    }
    // The precise reason has been reported by the manager; the script gets only this general
    // error.
    if (!manager->RegisterEntityBody(static_cast<uint64_t>(id), body)) {
        PyErr_SetString(PyExc_RuntimeError, "Failed to register entity body!");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* PyUnregisterEntityBody(PyObject* self, PyObject* args)
{
    long long id = 0;
    if (!PyArg_ParseTuple(args, "L:UnregisterEntityBody", &id))
        return nullptr;
    EntityManager* manager = Receiver(self);
    if (!manager)
        return nullptr;
    if (!manager->UnregisterEntityBody(static_cast<uint64_t>(id))) {
        PyErr_SetString(PyExc_RuntimeError, "Failed to unregister entity body!");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef g_methods[] = {
    {"RegisterEntityBody", PyRegisterEntityBody, METH_VARARGS, nullptr},
    {"UnregisterEntityBody", PyUnregisterEntityBody, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

EntityManager* EntityManager::s_instance = nullptr;
// Static, so holds are counted even while no manager exists, and a hold may outlast one manager
// and still apply to the next.
int EntityManager::s_holdDepth = 0;

EntityManager::EntityManager()
{
    s_instance = this;
    m_bodies.max_load_factor(1.0f);
    // Reserved after the load factor is set, because the bucket count depends on it: at 1.0 the
    // first 100 bodies fit without a rehash.
    m_bodies.reserve(100);
    // Script objects left over this manager are refused once it has gone.
    TrackPyCPPNative(this);
}

EntityManager::~EntityManager()
{
    ForgetPyCPPNative(this);
    // References can be released only while the interpreter is alive; after its shutdown they are
    // simply abandoned.
    if (Py_IsInitialized()) {
        // Records still waiting go unsent: nobody is left to receive them.
        for (Waiting& waiting : m_waiting)
            Py_DECREF(waiting.record);
        m_waiting.clear();
        Py_CLEAR(m_addMethodCall);
        Py_CLEAR(m_runMethods);
    }
    m_bodies.clear();
    if (s_instance == this)
        s_instance = nullptr;
}

bool EntityManager::Create()
{
    static const char kFunction[] = "Morvane::EntityManager::Create";
    PyObject* module = PyImport_ImportModule(kModule);
    if (!module) {
        PyErr_Print();
        Report(kFunction, __LINE__, "Failed to import \"client.entitymanager\"!");
        return false;
    }
    PyObject* add = Callable(module, "AddMethodCall");
    if (!add) {
        Py_DECREF(module);
        Report(kFunction, __LINE__, "AddMethodCall attribute missing or not callable.");
        return false;
    }
    PyObject* run = Callable(module, "RunMethods");
    if (!run) {
        Py_DECREF(add);
        Py_DECREF(module);
        Report(kFunction, __LINE__, "RunMethods attribute missing or not callable.");
        return false;
    }

    // The import and both lookups come before this, so a failure in them leaves an existing
    // manager in place. From here on the old one is gone, even if the steps below fail.
    Destroy();
    auto* manager = new EntityManager;
    PyObject* wrapper = CreatePyCPPObject(manager, "EntityManager", g_methods, nullptr);
    if (!wrapper || PyObject_SetAttrString(module, "g_cppEntityMgr", wrapper) != 0) {
        PyErr_Print();
        Report(kFunction, __LINE__, "Failed to set \"g_cppEntityMgr\" attribute in entity manager python object!");
        // The two callables are released here by hand: they are not yet in the manager, whose
        // destructor would otherwise release them a second time.
        Py_XDECREF(wrapper);
        Py_DECREF(run);
        Py_DECREF(add);
        Py_DECREF(module);
        delete manager;
        return false;
    }
    // The module attribute holds its own reference, so the wrapper lives on with the module.
    Py_DECREF(wrapper);
    Py_DECREF(module);
    manager->m_addMethodCall = add;
    manager->m_runMethods = run;
    return true;
}

void EntityManager::Destroy()
{
    delete s_instance;
}

bool EntityManager::Queue(uint64_t entityId, int32_t passThrough, const char* method, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    const bool queued = QueueV(entityId, passThrough, method, format, values);
    va_end(values);
    return queued;
}

bool EntityManager::QueueV(uint64_t entityId, int32_t passThrough, const char* method, const char* format,
                           va_list values)
{
    if (!s_instance)
        return false;
    return s_instance->QueueMethodCallFormatV(entityId, passThrough, method, format, values);
}

// Builds the four-item record and either delivers or parks it. A true answer under a hold means
// only that the record was stored; a later refusal shows up in HandOver.
bool EntityManager::QueueMethodCall(uint64_t entityId, const char* method, PyObject* arguments, int32_t passThrough,
                                    const Refusal* refusal)
{
    // Names are byte texts: a server's name of any bytes reaches the scripts
    // as it was sent instead of failing to decode.
    PyObject* record = method && arguments ? PyTuple_New(4) : nullptr;
    PyObject* items[4] = {record ? ScriptId(entityId) : nullptr,
                          record ? Latin1Text(std::string_view(method, std::strlen(method))) : nullptr, arguments,
                          record ? PyLong_FromLong(passThrough) : nullptr};
    if (record) {
        // The tuple takes over a reference to each item, but the arguments are only borrowed from
        // the caller, so one is added to balance it.
        Py_INCREF(arguments);
        bool complete = true;
        for (int i = 0; i < 4; ++i) {
            complete = complete && items[i];
            PyTuple_SET_ITEM(record, i, items[i]);  // takes the reference; a null slot is left empty
        }
        // Dropping the incomplete tuple also releases the items already placed in it, the added
        // arguments reference included.
        if (!complete)
            Py_CLEAR(record);
    }
    if (!record) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "QueueMethodCall: no method name or argument tuple");
        PyErr_Print();
        return false;
    }
    // Records made during a hand-over go behind those still waiting.
    if (s_holdDepth > 0 || m_handingOver) {
        // The record's reference moves into the deque and is released in HandOver or the
        // destructor. The refusal is copied because the caller's struct may be gone by then.
        m_waiting.push_back(Waiting{record, refusal != nullptr, refusal ? *refusal : Refusal{}});
        return true;
    }
    const bool queued = Call(record);
    Py_DECREF(record);
    return queued;
}

bool EntityManager::Call(PyObject* record)
{
    PyObject* result = PyObject_Call(m_addMethodCall, record, nullptr);
    if (!result) {
        PyErr_Print();
        return false;
    }
    Py_DECREF(result);
    return true;
}

// Runs when the outermost hold ends. The flag stops a second loop from starting inside the first:
// a script called here may lead to native code that takes and ends a hold of its own, and that
// inner end returns at once, leaving its records to this loop.
void EntityManager::HandOver()
{
    if (m_handingOver)
        return;
    m_handingOver = true;
    // The depth is tested before each record, so a hold in force stops the delivery and the rest
    // waits for that hold's end.
    while (!m_waiting.empty() && s_holdDepth == 0) {
        // Copied and removed before the call, since the script code it runs may append further
        // records to the deque.
        const Waiting waiting = m_waiting.front();
        m_waiting.pop_front();
        if (!Call(waiting.record) && waiting.reported)
            ReportErrorOrAbort(LEVEL_ERROR, waiting.refusal.function, waiting.refusal.message,
                               waiting.refusal.source, waiting.refusal.line);
        Py_DECREF(waiting.record);
    }
    m_handingOver = false;
}

EntityManager::CallHold::~CallHold()
{
    // The decrement comes first: with two nested holds the inner end leaves 1 and does nothing,
    // the outer one reaches 0 and delivers.
    if (--s_holdDepth == 0 && s_instance)
        s_instance->HandOver();
}

bool EntityManager::QueueOrReport(const Refusal& refusal, uint64_t entityId, int32_t passThrough,
                                  const char* method, const char* format, ...)
{
    bool queued = false;
    if (s_instance) {
        va_list values;
        va_start(values, format);
        queued = s_instance->QueueFormatted(&refusal, entityId, passThrough, method, format, values);
        va_end(values);
    }
    // Covers a missing manager, a failed format and an immediate refusal. A record that waits
    // counts as queued here and carries the refusal along, so one failure is not reported twice.
    if (!queued)
        ReportErrorOrAbort(LEVEL_ERROR, refusal.function, refusal.message, refusal.source, refusal.line);
    return queued;
}

bool EntityManager::QueueMethodCallFormat(uint64_t entityId, int32_t passThrough, const char* method,
                                          const char* format, ...)
{
    va_list values;
    va_start(values, format);
    const bool queued = QueueMethodCallFormatV(entityId, passThrough, method, format, values);
    va_end(values);
    return queued;
}

bool EntityManager::QueueMethodCallFormatV(uint64_t entityId, int32_t passThrough, const char* method,
                                           const char* format, va_list values)
{
    return QueueFormatted(nullptr, entityId, passThrough, method, format, values);
}

bool EntityManager::QueueFormatted(const Refusal* refusal, uint64_t entityId, int32_t passThrough,
                                   const char* method, const char* format, va_list values)
{
    // The outer parentheses in the format matter: "(i)" builds a one-item tuple, while "i" would
    // build a bare integer, which is not checked for here.
    PyObject* arguments = Py_VaBuildValue(format, values);
    if (!arguments) {
        PyErr_Print();
        return false;
    }
    const bool queued = QueueMethodCall(entityId, method, arguments, passThrough, refusal);
    Py_DECREF(arguments);
    return queued;
}

// The clock is read before the scripts run, so the time they spend counts against the wait they
// ask for.
TimeValue EntityManager::RunMethods()
{
    const TimeValue now = TimeValue::Now();
    PyObject* result = PyObject_CallNoArgs(m_runMethods);
    if (!result) {
        PyErr_Print();
        return now;
    }
    TimeValue next = now;
    if (result == Py_None) {
        next = TimeValue(now.ToMicroseconds() + 2000000);
    } else if (PyLong_Check(result)) {
        int overflow = 0;
        // A value too large for long long sets the overflow flag without raising, so no script
        // error has to be cleared.
        long long milliseconds = PyLong_AsLongLongAndOverflow(result, &overflow);
        // Beyond any wait the scripts mean, and the clock's own range.
        const long long limit = INT_MAX;
        if (overflow > 0 || milliseconds > limit)
            milliseconds = limit;
        else if (overflow < 0 || milliseconds < -limit)
            milliseconds = -limit;
        // Whole seconds and the remainder are converted apart: 1500 gives 1 * 1000000 + 500 * 1000
        // = 1500000 microseconds. A negative answer yields a time before now.
        next = TimeValue(now.ToMicroseconds() + milliseconds / 1000 * 1000000 + milliseconds % 1000 * 1000);
    } else {
        Report("Morvane::EntityManager::RunMethods", __LINE__,
               "Python RunMethods returned something other than none or int!");
    }
    Py_DECREF(result);
    return next;
}

bool EntityManager::RegisterEntityBody(uint64_t entityId, EntityBodyBase* body)
{
    // A body unregisters only its own id when it goes: under any other it
    // would be left in the map once freed.
    if (body && body->GetEntityId() != entityId) {
        char message[112];
        std::snprintf(message, sizeof message, "Entity body %llu cannot be registered under id %llu!",
                      static_cast<unsigned long long>(body->GetEntityId()),
                      static_cast<unsigned long long>(entityId));
        Report("Morvane::EntityManager::RegisterEntityBody", __LINE__, message);
        return false;
    }
    // A second registration does not replace the first; the id has to be unregistered before
    // another body can take it.
    if (m_bodies.count(entityId)) {
        char message[96];
        std::snprintf(message, sizeof message, "Entity Id %llu already registered to a body!",
                      static_cast<unsigned long long>(entityId));
        Report("Morvane::EntityManager::RegisterEntityBody", __LINE__, message);
        return false;
    }
    m_bodies.emplace(entityId, body);
    return true;
}

bool EntityManager::UnregisterEntityBody(uint64_t entityId)
{
    auto found = m_bodies.find(entityId);
    if (found == m_bodies.end()) {
        char message[96];
        std::snprintf(message, sizeof message, "Entity Id %llu is not registered to a body!",
                      static_cast<unsigned long long>(entityId));
        Report("Morvane::EntityManager::UnregisterEntityBody", __LINE__, message);
        return false;
    }
    // The movement controller goes while the body is still in the table. The call must not change
    // m_bodies, since the iterator found above is used afterwards.
    if (ClientMovementManager* movement = ClientMovementManager::Get())
        movement->RemoveController(entityId);
    m_bodies.erase(found);
    return true;
}

EntityBodyBase* EntityManager::FindEntityBody(uint64_t entityId) const
{
    auto found = m_bodies.find(entityId);
    return found == m_bodies.end() ? nullptr : found->second;
}

// Asks the module directly and needs no manager. A missing module or function gives 0 silently,
// while a raising call is printed and a wrong answer reported.
int32_t EntityManager::GetClassId(uint64_t entityId)
{
    PyObject* module = PyImport_ImportModule(kModule);
    if (!module) {
        PyErr_Clear();
        return 0;
    }
    PyObject* function = PyObject_GetAttrString(module, "GetClassId");
    Py_DECREF(module);
    if (!function) {
        PyErr_Clear();
        return 0;
    }
    PyObject* id = ScriptId(entityId);
    PyObject* result = id ? PyObject_CallOneArg(function, id) : nullptr;
    Py_XDECREF(id);
    Py_DECREF(function);
    if (!result) {
        PyErr_Print();
        return 0;
    }
    int32_t classId = 0;
    int overflow = 0;
    const long value = PyLong_Check(result) ? PyLong_AsLongAndOverflow(result, &overflow) : 0;
    // The range test matters where long has 64 bits: 3000000000 fits there without overflow but
    // not in int32_t, so it is reported and 0 returned. Python booleans pass as integers, True
    // giving 1.
    if (!PyLong_Check(result) || overflow || value < INT32_MIN || value > INT32_MAX) {
        PyErr_Clear();
        Report("Morvane::EntityManager::GetClassId", __LINE__, "GetClassId returned non-integer!");
    } else {
        classId = int32_t(value);
    }
    Py_DECREF(result);
    return classId;
}

}  // namespace Morvane
