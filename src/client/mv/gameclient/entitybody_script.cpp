// The script class "EntityBody": each method applies the native member of
// its name (flag-like arguments arrive as ints).
#include "client/mv/gameclient/entitybody.h"

#include "client/mv/audio/audiobase.h"
#include "client/mv/gameclient/clientmovingentitycontroller.h"
#include "client/mv/mvmain/pycppobject.h"
#include "ostrel2/math/matColor.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/util/utlStringTable.h"

#include <boost/python.hpp>

#include <cstdio>
#include <list>
#include <stdexcept>

namespace Morvane {

namespace {

namespace bp = boost::python;

void ScriptSetIsTargetable(EntityBody& body, int on) { body.SetIsTargetable(on != 0); }

// Common path of the three AttachFXPackage variants. The raw object from the native call is taken
// over here: bp::handle<> adopts the reference without adding one, so the native side must return
// a new reference, not a borrowed one. Null stands for a Python error already set, which is passed
// on to the interpreter.
bp::object FXPackage(EntityBody& body, const char* name, const bp::object& first, const bp::object& second,
                     float velocity, bool start)
{
    PyObject* object = body.AttachFXPackage(name, first.ptr(), second.ptr(), velocity, start);
    if (!object)
        bp::throw_error_already_set();
    return bp::object(bp::handle<>(object));
}

// Starts the package at once with zero velocity; ScriptAttachFXPackageNoStart differs only in the
// start flag.
bp::object ScriptAttachFXPackage(EntityBody& body, const char* name, const bp::object& first,
                                 const bp::object& second)
{
    return FXPackage(body, name, first, second, 0.0f, true);
}

// The result follows the same rule as in FXPackage: a new reference, or null with the Python error
// set.
bp::object ScriptAttachParticleAtCPs(EntityBody& body, const char* name, const bp::object& points)
{
    PyObject* object = body.AttachParticleAtCPs(name, points.ptr());
    if (!object)
        bp::throw_error_already_set();
    return bp::object(bp::handle<>(object));
}

bp::object ScriptAttachFXPackageNoStart(EntityBody& body, const char* name, const bp::object& first,
                                        const bp::object& second)
{
    return FXPackage(body, name, first, second, 0.0f, false);
}

// Here the script picks both velocity and start; a start of 0 attaches without starting, any other
// int starts.
bp::object ScriptAttachFXPackageWithVelocity(EntityBody& body, const char* name, const bp::object& first,
                                             const bp::object& second, float velocity, int start)
{
    return FXPackage(body, name, first, second, velocity, start != 0);
}

// The controller's script object, or None.
bp::object ScriptMovement(EntityBody& body)
{
    ClientMovingEntityController* c = body.GetController();
    PyObject* wrapper = c ? c->GetScriptWrapper() : nullptr;
    if (!wrapper)
        return bp::object();
    // The wrapper still belongs to the controller, so bp::borrowed adds a reference for the handle
    // to release later. Adopting it plainly, as FXPackage does with its new objects, would give up
    // a reference this function never owned.
    return bp::object(bp::handle<>(bp::borrowed(wrapper)));
}

// The tuple is a snapshot in the order yaw, pitch; it does not follow later turns of the body.
bp::tuple ScriptGetPredictedFacing(EntityBody& body)
{
    const EntityFacing f = body.GetPredictedFacing();
    return bp::make_tuple(f.yaw, f.pitch);
}

void ScriptFaceEntity(EntityBody& body, unsigned long long id, bool notify) { body.FaceEntity(id, notify); }

// Items that are no "OOffBBBBH" tuple are left out; an unknown bone name
// gives the empty name (the tracker then leaves it out).
void ScriptAddBoneTracker(EntityBody& body, unsigned int id, const bp::object& items)
{
    // Items are gathered first and handed over in a single call, which is made even when nothing
    // was kept.
    std::list<BoneTrackerData> data;
    const Py_ssize_t n = PySequence_Size(items.ptr());
    // A non-sequence gives -1 with an error set. The error is cleared so that it does not surface
    // in some later Python call, and the loop then runs zero times.
    if (n < 0)
        PyErr_Clear();
    for (Py_ssize_t i = 0; i < n; ++i) {
        // This is a new reference, released by the Py_DECREF below on every path that gets past
        // the null check.
        PyObject* item = PySequence_GetItem(items.ptr(), i);
        if (!item) {
            PyErr_Clear();
            continue;
        }
        PyObject *name = nullptr, *cp = nullptr;
        BoneTrackerData d;
        // The tuple check comes first because PyArg_ParseTuple accepts nothing else. The B and H
        // formats do not check for overflow: a yawLimit of 300 is stored as 44 (300 - 256). The
        // two O results are borrowed from the item, so name and cp must not be used once the item
        // is released.
        const int parsed = PyTuple_Check(item) &&
                           PyArg_ParseTuple(item, "OOffBBBBH", &name, &cp, &d.yawWeight, &d.pitchWeight,
                                            &d.yawAttention, &d.pitchAttention, &d.yawLimit, &d.pitchLimit,
                                            &d.turnRate);
        bool keep = parsed != 0;
        if (keep) {
            // The text is a buffer cached inside the name object, so it is turned into an id while
            // the item is still held. A name that is no string, or cannot be encoded, gives null
            // and so the empty id; the item itself is kept.
            const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
            d.boneName = text ? utlStringTable::GetGlobal().GetId(text) : utlStringId();
            // None stands for connection point 0.
            if (cp == Py_None) {
                d.connectionPoint = 0;
            } else {
                const long value = PyLong_AsLong(cp);
                // PyLong_AsLong returns -1 both for the number -1 and for a failure, so the
                // pending error decides: a cp of -1 is kept, while a string gives -1 with
                // TypeError set and drops the item.
                keep = !(value == -1 && PyErr_Occurred());
                d.connectionPoint = int32_t(value);
            }
        }
        // Clears whatever the parse, the name or the cp conversion left behind, so that one bad
        // item neither raises in the script nor disturbs the check of the next one.
        if (PyErr_Occurred())
            PyErr_Clear();
        Py_DECREF(item);
        if (keep)
            data.push_back(d);
    }
    body.AddBoneTracker(id, data);
}

void ScriptSetHue(EntityBody& body, float r, float g, float b, float a) { body.SetHue(matColor(r, g, b, a)); }

// The second argument is ignored, but scripts still have to pass one.
void ScriptInitWearables(EntityBody& body, const bp::object&) { body.InitWearables(); }

void ScriptAddAccessory(EntityBody& body, int cpName, const char* mesh, float r, float g, float b, float a)
{
    body.AddAccessory(cpName, mesh, matColor(r, g, b, a));
}

// The audio object a PyCPPObject wraps; anything else, another kind of
// wrapped native among them, raises TypeError. Every sound reaches the
// scripts under the audio module's "AudioBase" name.
AudioBase* ScriptAudio(const bp::object& object)
{
    // A null counts as a failure only when a Python error is pending; a null without one is
    // returned as it is and reaches AttachAudio or DetachAudio.
    void* native = GetPyCPPObjectPointerOfType(object.ptr(), "AudioBase");
    if (!native && PyErr_Occurred())
        bp::throw_error_already_set();
    // A cast from void* adjusts nothing, so the wrapper must have stored the pointer as an
    // AudioBase pointer and not as one to a derived class.
    return static_cast<AudioBase*>(native);
}

void ScriptAttachAudio(EntityBody& body, const bp::object& object) { body.AttachAudio(ScriptAudio(object)); }

void ScriptDetachAudio(EntityBody& body, const bp::object& object) { body.DetachAudio(ScriptAudio(object)); }

// A colour from a tuple's first four items, each int's low byte over 255;
// anything else is the default colour.
matColor ScriptTupleColour(const bp::object& value)
{
    matColor colour(0.0f, 0.0f, 0.0f, 1.0f);
    PyObject* tuple = value.ptr();
    if (!PyTuple_Check(tuple))
        return colour;
    // Starts from the default colour so that short tuples work: (255, 128) gives about (1.0,
    // 0.502, 0.0, 1.0), and an empty tuple gives black with alpha 1.
    float parts[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (Py_ssize_t i = 0; i < 4 && i < PyTuple_Size(tuple); ++i) {
        // The mask conversion wraps instead of raising on large or negative ints, and only the low
        // byte counts: 256 becomes 0 and -1 becomes 255, thus 1.0. An item that cannot be
        // converted, such as a string, raises instead of falling back to the default.
        const unsigned long long item = PyLong_AsUnsignedLongLongMask(PyTuple_GetItem(tuple, i));
        if (PyErr_Occurred())
            bp::throw_error_already_set();
        parts[i] = float(item & 0xFF) * 0.003921569f;
    }
    return matColor(parts[0], parts[1], parts[2], parts[3]);
}

void ScriptHueSwapset(EntityBody& body, int number, const bp::object& colour, const bp::object& flesh)
{
    // Both colours are converted before the native call, so a bad item in either one raises with
    // the body unchanged. None for a colour gives black.
    body.HueSwapset(number, ScriptTupleColour(colour), ScriptTupleColour(flesh));
}

void ScriptReplaceSwapset(EntityBody& body, int number, const char* mesh)
{
    // None arrives as a null pointer; it and the empty string both select the empty asset id.
    body.ReplaceSwapset(number, mesh && *mesh ? assId(mesh) : assId());
}

// Shared by both mesh replacements. Roles below 1 are raised to 1, so 0 and -3 both mean role 1,
// while 2 stays 2.
void ReplaceOrRaise(EntityBody& body, const char* mesh, int role, bool withCollision, const char* collision)
{
    if (!body.ReplaceMesh(mesh, role < 1 ? 1 : role, withCollision, collision)) {
        // snprintf cuts long names to fit and keeps the terminator. Boost.Python turns the
        // exception into a RuntimeError in the script.
        char text[512];
        std::snprintf(text, sizeof text, "Invalid mesh [%s].", mesh ? mesh : "");
        throw std::runtime_error(text);
    }
}

void ScriptReplaceMesh(EntityBody& body, const char* mesh, int role) { ReplaceOrRaise(body, mesh, role, false, nullptr); }

void ScriptReplaceMeshAndCollision(EntityBody& body, const char* mesh, int role, const char* collision)
{
    ReplaceOrRaise(body, mesh, role, true, collision);
}

// [[type, milliseconds], ...]
bp::list ScriptGetAnimationMarkers(EntityBody& body, const char* name)
{
    bp::list out;
    // Each marker becomes a fresh two-item list, so scripts may change the result without touching
    // the body's own markers.
    for (const auto& marker : body.GetAnimationMarkers(name)) {
        bp::list pair;
        pair.append(marker.first);
        pair.append(marker.second);
        out.append(pair);
    }
    return out;
}

// Stored while deferring: the failure then reaches the replay's report.
void ScriptGenerateCollisionBody(EntityBody& body, int kind, float x, float y, float z)
{
    // Captures nothing and takes all its values as arguments, so it can be copied into the stored
    // call below and run after this function has returned.
    const auto fail = [](uint64_t id, int k, float a, float b, float c) {
        char text[160];
        std::snprintf(text, sizeof text, "Invalid shape data for entity [%llu]: shape [%d] extents [%2.2f, %2.2f, %2.2f].",
                      static_cast<unsigned long long>(id), k, double(a), double(b), double(c));
        throw std::runtime_error(text);
    };
    if (body.IsDeferring()) {
        // Kind and extents are captured by value because the arguments are gone when the call is
        // replayed. The body is not captured: the replay passes it in as b, and the id for the
        // message is read from it then.
        body.DeferCall([=](EntityBody& b) {
            if (b.GenerateCollisionBody(kind, x, y, z) != 1)
                fail(b.GetEntityId(), kind, x, y, z);
        });
        return;
    }
    // Only a result of 1 counts as success. Run directly, the failure is raised in the calling
    // script.
    if (body.GenerateCollisionBody(kind, x, y, z) != 1)
        fail(body.GetEntityId(), kind, x, y, z);
}

void ScriptSyncBoneTrackerToFacing(EntityBody& body, unsigned int id)
{
    // Uses the facing at the moment of the call; scripts pass only the tracker id.
    body.SyncBoneTrackerToFacing(id, body.GetFacing());
}

void ScriptSyncBoneTrackerToTarget(EntityBody& body, unsigned int id, int cpName, unsigned long long target)
{
    body.SyncBoneTrackerToTarget(id, cpName, target);
}

}  // namespace

void DefineEntityBodyClass()
{
    // With no_init scripts cannot construct a body themselves; they get one from CreateBody.
    // Marking it noncopyable keeps Boost.Python from requiring a copy constructor for by-value
    // conversion.
    bp::class_<EntityBody, bp::bases<EntityBodyBase>, boost::noncopyable>("EntityBody", bp::no_init)
        .add_property("movement", &ScriptMovement)
        .def("SetIsTargetable", &ScriptSetIsTargetable)
        .def("IsTargetable", &EntityBody::IsTargetable)
        .def("SetHue", &ScriptSetHue)
        .def("InitWearables", &ScriptInitWearables)
        .def("AddAccessory", &ScriptAddAccessory)
        .def("ReplaceSwapset", &ScriptReplaceSwapset)
        .def("HueSwapset", &ScriptHueSwapset)
        .def("ReplaceMesh", &ScriptReplaceMesh)
        .def("ReplaceMeshAndCollision", &ScriptReplaceMeshAndCollision)
        .def("InitAnimController", &EntityBody::InitAnimController)
        .def("IsAnimationReady", &EntityBody::IsAnimationReady)
        .def("PlayAnimation", &EntityBody::PlayAnimation)
        .def("PlayAnimationAligned", &EntityBody::PlayAnimationAligned)
        .def("ScaleAnimation", &EntityBody::ScaleAnimation)
        .def("SkipAnimationTo", &EntityBody::SkipAnimationTo)
        .def("UnloadAnimation", &EntityBody::UnloadAnimation)
        .def("PauseAnimations", &EntityBody::PauseAnimations)
        .def("UnpauseAnimations", &EntityBody::UnpauseAnimations)
        .def("GetAnimationLength", &EntityBody::GetAnimationLength)
        .def("GetAnimationMarkers", &ScriptGetAnimationMarkers)
        .def("ClearAccessoryAnimation", &EntityBody::ClearAccessoryAnimation)
        .def("PlayAccessoryAnimation", &EntityBody::PlayAccessoryAnimation)
        .def("AttachAudio", &ScriptAttachAudio)
        .def("DetachAudio", &ScriptDetachAudio)
        .def("AttachParticleByID", &EntityBody::AttachParticleByID)
        .def("AttachParticleByName", &EntityBody::AttachParticleByName)
        .def("AttachParticle", &EntityBody::AttachParticle)
        .def("DetachParticle", &EntityBody::DetachParticle)
        .def("DisableParticle", &EntityBody::DisableParticle)
        .def("SetCollidesWithCamera", &EntityBody::SetCollidesWithCamera)
        .def("SetCastsShadow", &EntityBody::SetCastsShadow)
        .def("SetPickable", &EntityBody::SetPickable)
        .def("SetTargetPickOverride", &EntityBody::SetTargetPickOverride)
        .def("TickleCullingShape", &EntityBody::TickleCullingShape)
        .def("SetCullingLayerType", &EntityBody::SetCullingLayerType)
        .def("SetOpacity", &EntityBody::SetOpacity)
        .def("GetOpacity", &EntityBody::GetOpacity)
        .def("MotionBlur", &EntityBody::MotionBlur)
        .def("AdjustEmissive", &EntityBody::AdjustEmissive)
        .def("FaceEntity", &ScriptFaceEntity)
        .def("SetDimension", &EntityBody::SetDimension)
        .def("SyncFacingToYaw", &EntityBody::SyncFacingToYaw)
        .def("GetPredictedFacing", &ScriptGetPredictedFacing)
        .def("AddBoneTracker", &ScriptAddBoneTracker)
        .def("RemoveBoneTracker", &EntityBody::RemoveBoneTracker)
        .def("SyncBoneTrackerToTarget", &ScriptSyncBoneTrackerToTarget)
        .def("SyncBoneTrackerToFacing", &ScriptSyncBoneTrackerToFacing)
        .def("EnableBoneTracker", &EntityBody::EnableBoneTracker)
        .def("EnableBoneTracking", &EntityBody::EnableBoneTracking)
        .def("PushBoneTrackingPause", &EntityBody::PushBoneTrackingPause)
        .def("PopBoneTrackingPause", &EntityBody::PopBoneTrackingPause)
        .def("IsCulled", &EntityBody::IsCulled)
        .def("RegisterAsMovingEntity", &EntityBody::RegisterAsMovingEntity)
        .def("SetMoveRate", &EntityBody::SetMoveRate)
        .def("SetCustomMoveRate", &EntityBody::SetCustomMoveRate)
        .def("GetMoveSpeed", &EntityBody::GetMoveSpeed)
        .def("AttachFXPackage", &ScriptAttachFXPackage)
        .def("AttachFXPackageNoStart", &ScriptAttachFXPackageNoStart)
        .def("AttachFXPackageWithVelocity", &ScriptAttachFXPackageWithVelocity)
        .def("GenerateCollisionBody", &ScriptGenerateCollisionBody)
        .def("GetStrikeMarkerOffset", &EntityBody::GetStrikeMarkerOffset)
        .def("GetAnimScaleBeginOffset", &EntityBody::GetAnimScaleBeginOffset)
        .def("GetAnimScaleEndOffset", &EntityBody::GetAnimScaleEndOffset)
        .def("GetRelevanceFactor", &EntityBody::GetRelevanceFactor)
        .def("SetRelevanceFactor", &EntityBody::SetRelevanceFactor)
        .def("GetRelevance", &EntityBody::GetRelevance)
        .def("AttachParticleAtCPs", &ScriptAttachParticleAtCPs)
        .def("InAvatarDimension", &EntityBody::InAvatarDimension)
        .def("GetIsFalling", &EntityBody::GetIsFalling)
        .def("GetIsAscending", &EntityBody::GetIsAscending)
        .def("GetIsDescending", &EntityBody::GetIsDescending)
        .def("GetVerticalVelocity", &EntityBody::GetVerticalVelocity)
        .def("GetJumpVelocity", &EntityBody::GetJumpVelocity)
        .def("SetJumpVelocity", &EntityBody::SetJumpVelocity);
}

}  // namespace Morvane
