// The script class "EntityBody": each method applies the native member of
// its name (flag-like arguments arrive as ints).
#include "client/mv/gameclient/entitybody.h"

#include <boost/python.hpp>

namespace Morvane {

namespace {

namespace bp = boost::python;

void ScriptSetIsTargetable(EntityBody& body, int on) { body.SetIsTargetable(on != 0); }

}  // namespace

void DefineEntityBodyClass()
{
    bp::class_<EntityBody, bp::bases<EntityBodyBase>, boost::noncopyable>("EntityBody", bp::no_init)
        .def("SetIsTargetable", &ScriptSetIsTargetable)
        .def("IsTargetable", &EntityBody::IsTargetable)
        .def("SetCollidesWithCamera", &EntityBody::SetCollidesWithCamera)
        .def("SetCastsShadow", &EntityBody::SetCastsShadow)
        .def("SetPickable", &EntityBody::SetPickable)
        .def("SetTargetPickOverride", &EntityBody::SetTargetPickOverride)
        .def("TickleCullingShape", &EntityBody::TickleCullingShape)
        .def("SetCullingLayerType", &EntityBody::SetCullingLayerType)
        .def("SetDimension", &EntityBody::SetDimension)
        .def("IsCulled", &EntityBody::IsCulled)
        .def("GetRelevanceFactor", &EntityBody::GetRelevanceFactor)
        .def("SetRelevanceFactor", &EntityBody::SetRelevanceFactor)
        .def("GetRelevance", &EntityBody::GetRelevance)
        .def("InAvatarDimension", &EntityBody::InAvatarDimension);
}

}  // namespace Morvane
