// The class modules of the entity body, the moving-entity controller and the
// character state machine. Their classes come with the entity subsystem; the
// modules exist from the start so scripts can import them.
#include <boost/python.hpp>

BOOST_PYTHON_MODULE(client_entitybody_wrap) {}

BOOST_PYTHON_MODULE(clientmovingentitycontroller_wrap) {}

BOOST_PYTHON_MODULE(characterstatemachine_wrap) {}
