// The script class "EntityBodyBase": each method applies the native member
// of its name; a misuse raises RuntimeError with the member's text.
#include "shared/mv/game/entitybodybase.h"

#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"

#include <boost/python.hpp>

#include <cmath>
#include <stdexcept>

namespace Morvane {

namespace {

namespace bp = boost::python;

// Reads one tuple element as a float. A missing index or a value that does not convert raises a
// Python exception, which leaves the calling wrapper before it touches the body.
float Item(const bp::tuple& t, int i) { return bp::extract<float>(t[i]); }

// Refuses a body whose in-world flag is set, so scripts can position it only before it enters the
// world or after it has left.
void ScriptSetPosition(EntityBodyBase& body, const bp::tuple& p)
{
    if (body.IsInWorld())
        throw std::runtime_error("cannot call SetPosition() on in-world bodies!");
    // All three values are read before the body is moved, so a tuple that is too short changes
    // nothing. Elements beyond the third are ignored.
    const float x = Item(p, 0), y = Item(p, 1), z = Item(p, 2);
    body.SetPosition(matVector3(x, y, z));
}

bp::tuple ScriptGetPosition(const EntityBodyBase& body)
{
    const matVector3 p = body.GetPosition();
    return bp::make_tuple(p.x, p.y, p.z);
}

// Takes the elements in x, y, z, w order, the same order ScriptGetQuaternion returns, so a value
// read from one body can be passed to another. The quaternion is passed on without being
// normalized.
void ScriptSetQuaternion(EntityBodyBase& body, const bp::tuple& q)
{
    const float x = Item(q, 0), y = Item(q, 1), z = Item(q, 2), w = Item(q, 3);
    body.SetOrientation(matQuaternion(x, y, z, w));
}

// For a yaw-only body without a cached yaw, the native exception reaches the script as a
// RuntimeError.
bp::tuple ScriptGetQuaternion(const EntityBodyBase& body)
{
    const matQuaternion q = body.GetQuaternion();
    return bp::make_tuple(q.x, q.y, q.z, q.w);
}

// These are half extents: a box 2 units wide reports 1 on that axis.
bp::tuple ScriptGetExtents(const EntityBodyBase& body)
{
    const matVector3 e = body.GetExtents();
    return bp::make_tuple(e.x, e.y, e.z);
}

// Reports the x scale alone, matching the single factor that SetScale takes, and 1 when there is
// no transform.
float ScriptGetScale(const EntityBodyBase& body)
{
    return body.GetTransform() ? body.GetTransform()->GetScale().x : 1.0f;
}

void ScriptSetScale(EntityBodyBase& body, float s) { body.SetScale(s); }
void ScriptSetYaw(EntityBodyBase& body, float yaw) { body.SetYaw(yaw); }
float ScriptGetYaw(EntityBodyBase& body) { return body.GetYaw(); }

// The pair is the x and z of the heading, with yaw 0 facing -z: yaw 0 gives (0, -1) and a quarter
// turn gives (-1, 0). The body is taken by non-const reference because GetYaw may fill its cache.
bp::tuple ScriptGetYawVector(EntityBodyBase& body)
{
    const float yaw = body.GetYaw();
    return bp::make_tuple(-std::sin(yaw), -std::cos(yaw));
}

// Multiplies by 180/pi and does not wrap, so a yaw of -1.5708 comes out as about -90, not 270.
float ScriptGetYawDegrees(EntityBodyBase& body) { return body.GetYaw() * 57.295776f; }

// This is the stored facing, which SetFacing sets separately from the body's yaw, so the two can
// differ.
bp::tuple ScriptGetFacing(const EntityBodyBase& body)
{
    return bp::make_tuple(body.GetFacing().yaw, body.GetFacing().pitch);
}

// The x and z parts come from yaw alone and are not shortened by the pitch, so the length is 1
// only for a level facing: yaw 0 with a pitch of a quarter turn gives (0, -1, -1). Callers that
// need a unit vector must normalize it.
bp::tuple ScriptGetFacingVector(const EntityBodyBase& body)
{
    const EntityFacing& f = body.GetFacing();
    return bp::make_tuple(-std::sin(f.yaw), -std::sin(f.pitch), -std::cos(f.yaw));
}

// Scripts receive the integer 1 or 0 here, as they do from the range tests and the placement
// socket test, while the decoration point tests return a bool.
int ScriptIsInWorld(const EntityBodyBase& body) { return body.IsInWorld() ? 1 : 0; }

int ScriptInRadiusOf(const EntityBodyBase& body, const EntityBodyBase& other, float extra)
{
    return body.InRadiusOf(other, extra) ? 1 : 0;
}

// The last argument is not used.
int ScriptInRangeOfPosition(const EntityBodyBase& body, float x, float y, float z, float range, int)
{
    return body.InRangeOfPosition(matVector3(x, y, z), range) ? 1 : 0;
}

float ScriptGetDistanceSquared(const EntityBodyBase& body, const EntityBodyBase& other)
{
    return body.GetDistanceSquared(other);
}

// Accepts either another body or an (x, y, z) tuple and raises for anything else. The two forms
// measure differently: the tuple form adds this body's distance offset to its height, while the
// body form does not.
float ScriptGetDistance(const EntityBodyBase& body, const bp::object& what)
{
    bp::extract<const EntityBodyBase&> other(what);
    // check() asks whether the conversion would work without raising, which lets the tuple test
    // follow.
    if (other.check())
        return body.GetDistance(other());
    if (PyTuple_Check(what.ptr())) {
        const bp::tuple t(what);
        const float x = Item(t, 0), y = Item(t, 1), z = Item(t, 2);
        return body.GetDistanceToPoint(matVector3(x, y, z));
    }
    throw std::runtime_error("expected tuple or entitybody for parameter");
}

// Turns native pairs into a list of 2-tuples and keeps their order; for the decoration point lists
// that is (name value, point id).
bp::list PairList(const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    bp::list out;
    for (const auto& p : pairs)
        out.append(bp::make_tuple(p.first, p.second));
    return out;
}

// The native test builds the whole list to see whether it is empty, so a script that needs the ids
// as well can fetch the list once and test that.
int ScriptHasPlacementPointSockets(const EntityBodyBase& body) { return body.HasPlacementPointSockets() ? 1 : 0; }

bp::list ScriptGetPlacementPointSockets(const EntityBodyBase& body)
{
    bp::list out;
    for (int32_t id : body.GetPlacementPointSockets())
        out.append(id);
    return out;
}

bool ScriptHasDecorationPointSockets(const EntityBodyBase& body) { return body.HasDecorationPointSockets(); }
bp::list ScriptGetDecorationPointSockets(const EntityBodyBase& body) { return PairList(body.GetDecorationPointSockets()); }
bool ScriptHasDecorationPointPlugs(const EntityBodyBase& body) { return body.HasDecorationPointPlugs(); }
bp::list ScriptGetDecorationPointPlugs(const EntityBodyBase& body) { return PairList(body.GetDecorationPointPlugs()); }

// Gives (socket id, child entity id) tuples in the order the children were attached. The list is a
// copy, so a script can detach bodies while looping over it.
bp::list ScriptGetAttachedEntities(const EntityBodyBase& body)
{
    bp::list out;
    for (const EntityBodyBase::Attachment& a : body.GetAttachments())
        out.append(bp::make_tuple(a.socketCPId, a.child ? a.child->GetEntityId() : 0ull));
    return out;
}

unsigned long long ScriptGetAttachedAtEntityId(const EntityBodyBase& body, int32_t socket)
{
    return body.GetAttachedAtEntityId(socket);
}

// Turns the native 0 into a RuntimeError with one text for every cause; the more exact reason,
// where there is one, goes to the error report.
void ScriptAttachToEntity(EntityBodyBase& body, int32_t plug, EntityBodyBase& parent, int32_t socket)
{
    if (!body.AttachToEntity(plug, parent, socket))
        throw std::runtime_error("failed to attached entities!");
}

unsigned long long ScriptGetAttachedToEntityId(const EntityBodyBase& body) { return body.GetAttachedToEntityId(); }
void ScriptDetachFromEntity(EntityBodyBase& body) { body.DetachFromEntity(); }

// The native -1 becomes None. Since 0 is returned as a plug id, scripts should compare with None
// and not rely on truth value.
bp::object ScriptGetCompatiblePlug(const EntityBodyBase& body, const EntityBodyBase& other, int32_t socket)
{
    const int32_t plug = body.GetCompatiblePlug(other, socket);
    return plug < 0 ? bp::object() : bp::object(plug);
}

// The setter is a template argument, so each instantiation is a separate plain function with the
// same (body, int) signature that def() can bind. Any nonzero integer, negative ones included,
// switches the flag on.
template <void (EntityBodyBase::*Setter)(bool)>
void FlagSetter(EntityBodyBase& body, int on)
{
    (body.*Setter)(on != 0);
}

// The role is stored as given, with no range check here or in the native setter.
void ScriptSetCollisionRole(EntityBodyBase& body, int32_t role) { body.SetCollisionRole(role); }
int32_t ScriptGetCollisionRole(const EntityBodyBase& body) { return body.GetCollisionRole(); }
float ScriptGetBoundingRadius(const EntityBodyBase& body) { return body.GetBoundingRadius(); }
// SetGravity is virtual, so a derived body's override also takes effect for calls from scripts.
void ScriptSetGravity(EntityBodyBase& body, float g) { body.SetGravity(g); }

}  // namespace

// Registers the wrappers as methods; the first parameter of each wrapper becomes the script's
// self. A new script method needs a wrapper above and a def() line here, since nothing is exported
// automatically.
void DefineEntityBodyBaseClass()
{
    // no_init stops scripts from constructing a body, so instances have to come from native code.
    // boost::noncopyable is required because the copy constructor is deleted and the class is
    // abstract; without it Boost.Python would try to generate a by-value converter, which would
    // not compile.
    bp::class_<EntityBodyBase, boost::noncopyable>("EntityBodyBase", bp::no_init)
        .def("SetPosition", &ScriptSetPosition)
        .def("GetPosition", &ScriptGetPosition)
        .def("SetQuaternion", &ScriptSetQuaternion)
        .def("GetQuaternion", &ScriptGetQuaternion)
        .def("GetExtents", &ScriptGetExtents)
        .def("GetBoundingRadius", &ScriptGetBoundingRadius)
        .def("SetScale", &ScriptSetScale)
        .def("GetScale", &ScriptGetScale)
        .def("SetCollisionRole", &ScriptSetCollisionRole)
        .def("GetCollisionRole", &ScriptGetCollisionRole)
        .def("SetYaw", &ScriptSetYaw)
        .def("GetYaw", &ScriptGetYaw)
        .def("GetYawVector", &ScriptGetYawVector)
        .def("GetYawDegrees", &ScriptGetYawDegrees)
        .def("GetFacing", &ScriptGetFacing)
        .def("GetFacingVector", &ScriptGetFacingVector)
        .def("IsInWorld", &ScriptIsInWorld)
        .def("SetHasSenses", &FlagSetter<&EntityBodyBase::SetHasSenses>)
        .def("InRadiusOf", &ScriptInRadiusOf)
        .def("InRangeOfPosition", &ScriptInRangeOfPosition)
        .def("GetDistanceSquared", &ScriptGetDistanceSquared)
        .def("GetDistance", &ScriptGetDistance)
        .def("HasPlacementPointSockets", &ScriptHasPlacementPointSockets)
        .def("GetPlacementPointSockets", &ScriptGetPlacementPointSockets)
        .def("HasDecorationPointSockets", &ScriptHasDecorationPointSockets)
        .def("GetDecorationPointSockets", &ScriptGetDecorationPointSockets)
        .def("HasDecorationPointPlugs", &ScriptHasDecorationPointPlugs)
        .def("GetDecorationPointPlugs", &ScriptGetDecorationPointPlugs)
        .def("GetAttachedEntities", &ScriptGetAttachedEntities)
        .def("GetAttachedAtEntityId", &ScriptGetAttachedAtEntityId)
        .def("AttachToEntity", &ScriptAttachToEntity)
        .def("GetAttachedToEntityId", &ScriptGetAttachedToEntityId)
        .def("DetachFromEntity", &ScriptDetachFromEntity)
        .def("GetCompatiblePlug", &ScriptGetCompatiblePlug)
        .def("SetIsStatic", &FlagSetter<&EntityBodyBase::SetIsStatic>)
        .def("SetIsPhasing", &FlagSetter<&EntityBodyBase::SetIsPhasing>)
        .def("SetIgnoreABVs", &FlagSetter<&EntityBodyBase::SetIgnoreABVs>)
        .def("SetIgnoreWS", &FlagSetter<&EntityBodyBase::SetIgnoreWS>)
        .def("SetIsActor", &FlagSetter<&EntityBodyBase::SetIsActor>)
        .def("SetNoBlockCollision", &FlagSetter<&EntityBodyBase::SetNoBlockCollision>)
        .def("SetGravity", &ScriptSetGravity);
}

}  // namespace Morvane
