// The class modules of the entity body, the moving-entity controller and the
// character state machine. Their classes come with the entity subsystem; the
// modules exist from the start so scripts can import them.
#include "client/mv/gameclient/entitybody.h"

#include <boost/python.hpp>

// Only the class itself so far: a script EntityBody converts to the native
// body it holds, which the game client's skeleton display relies on. Bodies
// reach the scripts owned by their script objects; scripts cannot make one.
BOOST_PYTHON_MODULE(client_entitybody_wrap)
{
    boost::python::class_<Morvane::EntityBody, boost::noncopyable>("EntityBody", boost::python::no_init);
}

BOOST_PYTHON_MODULE(clientmovingentitycontroller_wrap) {}

BOOST_PYTHON_MODULE(characterstatemachine_wrap) {}
