#include "shared/mv/game/characterstatemachine.h"

#include "shared/mv/game/scriptnative.h"

#include <boost/python.hpp>

namespace Morvane {

namespace {

PyObject* g_createWrapper = nullptr;

boost::python::object ReturnSame(boost::python::object instance) { return instance; }

}  // namespace

PyObject* CreateScriptWrapper(const char* module, PyObject*& cachedCallable, PyObject* instance)
{
    if (!cachedCallable) {
        PyObject* imported = PyImport_ImportModule(module);
        if (!imported)
            boost::python::throw_error_already_set();
        PyObject* callable = PyObject_GetAttrString(imported, "CreateWrapper");
        Py_DECREF(imported);
        if (!callable)
            boost::python::throw_error_already_set();
        cachedCallable = callable;  // kept until exit
    }
    PyObject* wrapper = PyObject_CallFunctionObjArgs(cachedCallable, instance, nullptr);
    if (!wrapper)
        boost::python::throw_error_already_set();
    return wrapper;
}

CharacterStateMachine::CharacterStateMachine() : m_state(STANDING), m_wrapper(nullptr)
{
    // Scripts reach the instance through the wrapper; they never own it and
    // may keep it after the controller that owns the instance has gone.
    try {
        boost::python::object self = MakeTrackedScriptObject(this);
        m_wrapper = CreateScriptWrapper("characterstatemachine_wrap", g_createWrapper, self.ptr());
    } catch (...) {
        ForgetScriptNative(this);
        throw;
    }
}

CharacterStateMachine::~CharacterStateMachine()
{
    ForgetScriptNative(this);
    Py_XDECREF(m_wrapper);
}

void DefineCharacterStateMachineModule()
{
    using namespace boost::python;
    class_<CharacterStateMachine, boost::noncopyable>("CharacterStateMachine", no_init)
        .def("EnterStanding", &CharacterStateMachine::EnterStanding)
        .def("EnterSitting", &CharacterStateMachine::EnterSitting)
        .def("EnterLyingDown", &CharacterStateMachine::EnterLyingDown)
        .def("EnterSwimming", &CharacterStateMachine::EnterSwimming)
        .def("EnterCrouched", &CharacterStateMachine::EnterCrouched)
        .def("EnterFlying", &CharacterStateMachine::EnterFlying)
        .def("EnterFlailing", &CharacterStateMachine::EnterFlailing);
    def("CreateWrapper", &ReturnSame);
}

}  // namespace Morvane
