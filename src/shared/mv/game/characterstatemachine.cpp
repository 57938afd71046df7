#include "shared/mv/game/characterstatemachine.h"

#include "shared/mv/game/scriptnative.h"

#include <boost/python.hpp>

namespace Morvane {

namespace {

PyObject* g_createWrapper = nullptr;

boost::python::object ReturnSame(boost::python::object instance) { return instance; }

}  // namespace

CharacterStateMachine::CharacterStateMachine() : m_state(STANDING), m_wrapper(nullptr)
{
    // Scripts reach the instance through the wrapper; they never own it and
    // may keep it after the controller that owns the instance has gone.
    m_wrapper = CreateTrackedScriptWrapper("characterstatemachine_wrap", g_createWrapper, this);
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
