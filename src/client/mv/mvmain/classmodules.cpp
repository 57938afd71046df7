// The class modules of the entity body, the moving-entity controller and the
// character state machine. Their classes come with the entity subsystem; the
// modules exist from the start so scripts can import them.
#include "client/mv/gameclient/clientmovingentitycontroller.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitybodyfactory.h"

#include "shared/mv/game/characterstatemachine.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/game/movingentitycontroller.h"

#include <boost/python.hpp>

#include <stdexcept>

namespace {

// The bodies' methods refuse a misuse by throwing its text; the scripts get
// it as RuntimeError with that text.
void RaiseRuntimeError(const std::runtime_error& error) { PyErr_SetString(PyExc_RuntimeError, error.what()); }

}  // namespace

// The base class and the client body with their methods. A
// script EntityBody converts to the native body it holds (the game client's skeleton display relies on that)
// and to its base (the entity manager keeps bodies by the base). Bodies
// reach the scripts owned by their script objects, made by "CreateBody".
BOOST_PYTHON_MODULE(client_entitybody_wrap)
{
    using namespace boost::python;
    register_exception_translator<std::runtime_error>(&RaiseRuntimeError);
    Morvane::DefineEntityBodyBaseClass();
    Morvane::DefineEntityBodyClass();
    Morvane::DefineEntityBodyFactoryFunctions();
}

BOOST_PYTHON_MODULE(clientmovingentitycontroller_wrap)
{
    Morvane::DefineMovingEntityControllerClass();
    Morvane::DefineClientMovingEntityControllerClass();
}

BOOST_PYTHON_MODULE(characterstatemachine_wrap) { Morvane::DefineCharacterStateMachineModule(); }
