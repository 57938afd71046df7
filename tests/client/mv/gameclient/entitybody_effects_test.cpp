// The entity body's particle systems (through a recording manager) and the
// sounds that follow it.
#include "client/mv/audio/audiobase.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitybodyfactory.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/mvmain/pycppobject.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxtimerevent.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "support/body_fixture.h"
#include "support/python_test_support.h"

#include "entitybody_fixture.h"

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::EntityBody;

// Hands out ids from 40 on and records every call.
class Particles : public Morvane::ParticleSystemManager {
public:
    // Writes down the asset and the point id as passed, with a suffix when the attached flag is
    // set, so a test can compare the whole history as strings.
    int AddParticleToCP(const assId& asset, Morvane::SceneBody*, gfxBody*, int cpId, bool attached) override
    {
        calls.push_back("cp " + std::string(asset.GetNameText()) + " " + std::to_string(cpId) +
                        (attached ? " attached" : ""));
        // Both kinds of attachment draw from one counter, so the ids follow the order of the
        // calls.
        return next++;
    }
    int AddParticleToBody(const assId& asset, Morvane::SceneBody*, gfxBody*, bool attached) override
    {
        calls.push_back("body " + std::string(asset.GetNameText()) + (attached ? " attached" : ""));
        return next++;
    }
    void DestroyParticleSystem(int id) override { calls.push_back("destroy " + std::to_string(id)); }
    void DisableParticleSystem(int id) override { calls.push_back("disable " + std::to_string(id)); }
    std::vector<std::string> calls;
    // Starting at 40 keeps the ids well apart from 0, which the body answers when it attaches
    // nothing.
    int next = 40;
};

using Sound = mvtest::RecordingSound;

// The fixture serves an avatar mesh with a head socket and builds entity bodies through the
// factory. Loading() hands a test a body whose geometry is still on its way, so that it can check
// both what the body does before the load and what changes once CompleteAll() has run.
class EntityBodyEffectsTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        // One piece, a socket for the head (5) with id 7.
        gfxBody avatar;
        avatar.AddPiece(Box(matVector3(0, 0, 0), 1.0f));
        phyCPDefinition point(new phyCPDefinitionImpl);
        // The id 7 differs from the 5 in the name HS5, so the recorded calls show whether a name
        // was turned into an id.
        point->m_id = 7;
        point->m_attributes.push_back({"cpNameId", "HS5"});
        avatar.GetConnectionPoints()->m_points.push_back(point);
        resolver->files["avatar.geo"] = Bytes(avatar);
    }
    void TearDown() override
    {
        // A test that stops at a fatal assertion can leave the gate closed, so it is opened before
        // the remaining loads are completed.
        journal.gateClosed = false;
        assAsyncLoadManager::Instance().CompleteAll();
        BodyFixture::TearDown();
    }
    // A body whose geometry is still loading.
    std::unique_ptr<EntityBody> Loading()
    {
        // The closed gate holds the geometry back while the factory makes the body, which
        // therefore comes back deferring. Opening the gate again does not complete the load: the
        // body keeps waiting until CompleteAll() or a call that needs the geometry.
        journal.gateClosed = true;
        std::unique_ptr<EntityBody> body(factory.CreateBody(3, "avatar.geo", "", 0.0f, 0));
        // gtest's fatal assertions work only in functions returning void, so this one is not fatal
        // and the callers assert the pointer themselves.
        EXPECT_TRUE(body && body->IsDeferring());
        journal.gateClosed = false;
        return body;
    }

    Morvane::EntityBodyFactory factory;
    // The fixture never hands this to a body; constructing it is enough for the bodies to reach
    // it.
    Particles particles;
};

TEST_F(EntityBodyEffectsTest, ParticlesWaitForTheGeometryExceptByPointName)
{
    std::unique_ptr<EntityBody> body = Loading();
    ASSERT_TRUE(body);
    body->SetScale(2.0f);
    // While the geometry loads, these two calls answer 0 and are not stored for later: the full
    // list of calls checked below has no trace of them.
    EXPECT_EQ(body->AttachParticle("sparks.psys"), 0);
    EXPECT_EQ(body->AttachParticleByID("sparks.psys", 7), 0);
    EXPECT_TRUE(particles.calls.empty());

    // By name the load completes first (the stored scale ran), then the
    // head socket's id is used.
    EXPECT_EQ(body->AttachParticleByName("sparks.psys", 5), 40);
    EXPECT_FALSE(body->IsDeferring());
    EXPECT_EQ(body->GetNumDeferredRequests(), 0u);
    EXPECT_EQ(body->GetGfxBody()->GetTransform().GetScale().x, 2.0f);
    // Neither the name 0 nor a name without a socket reaches the manager, so no id is used up and
    // the next attachment gets 41.
    EXPECT_EQ(body->AttachParticleByName("sparks.psys", 0), 0);
    EXPECT_EQ(body->AttachParticleByName("sparks.psys", 61), 0) << "no backpack socket";
    EXPECT_EQ(body->AttachParticle("smoke.psys"), 41);
    // An id is passed on as it is: the avatar has no point 9, and the manager is still asked.
    EXPECT_EQ(body->AttachParticleByID("smoke.psys", 9), 42);
    EXPECT_EQ(particles.calls,
              (std::vector<std::string>{"cp sparks.psys 7", "body smoke.psys", "cp smoke.psys 9"}));
    EXPECT_EQ(body->GetSceneBody()->GetParticleSystemIds(), (std::vector<int>{40, 41, 42}));

    // Disabling keeps the id; detaching an unlisted id does nothing.
    particles.calls.clear();
    body->DisableParticle(41);
    body->DetachParticle(99);
    body->DetachParticle(41);
    // The 99 leaves no entry because the body looks in its own list of ids before it asks the
    // manager to destroy anything.
    EXPECT_EQ(particles.calls, (std::vector<std::string>{"disable 41", "destroy 41"}));
    EXPECT_EQ(body->GetSceneBody()->GetParticleSystemIds(), (std::vector<int>{40, 42}));
}

// A package of one timer on the marker (0 is "Start"), as stored.
std::string TimerPackage(uint32_t marker = 0)
{
    Morvane::SfxPackageMaster master;
    // Nothing here frees the timer once AddEvent() has taken it.
    auto* timer = new Morvane::SfxTimerEvent;
    timer->SetMarker(marker);
    master.AddEvent(timer);
    stoFileMemory file(256);
    {
        // The writer's scope closes before the length is read, so whatever it still writes on
        // ending is counted in the bytes.
        stoChunkWriter writer(&file, stoChunkBinary);
        EXPECT_EQ(master.Serialize(writer), 0);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    // Writing has moved the file position to the end, and reading has to start from the front.
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

Morvane::SfxPackage* PackageOf(PyObject* object)
{
    // The script object points at a reference handle and not at the package itself. The result is
    // a bare pointer that holds no reference, so it is good only while something else keeps the
    // package; it is null when the object has no handle.
    auto* cell = static_cast<utlRefHandle<Morvane::SfxPackage>*>(Morvane::GetPyCPPObjectPointer(object));
    return cell ? cell->Get() : nullptr;
}

TEST_F(EntityBodyEffectsTest, EffectPackagesOnTheBody)
{
    mvtest::StartInterpreter();
    // Declared before the body, so it outlives the body even when an assertion ends the test
    // early.
    Morvane::SfxManager effects;
    resolver->files["glow.sfx"] = TimerPackage();
    // An empty list, in spite of the variable's name, and not Python's None; it passes as a
    // sequence without any targets.
    PyObject* none = PyList_New(0);
    PyObject* number = PyLong_FromLong(5);

    std::unique_ptr<EntityBody> body = Loading();
    ASSERT_TRUE(body);
    // The argument types are checked at once, even though the body is still loading, so the script
    // gets its error from the call itself and not from a later set-up.
    EXPECT_EQ(body->AttachFXPackage("glow.sfx", number, none, 0.0f, true), nullptr);
    EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: arg 2 expected seq; found 'int'");
    EXPECT_EQ(body->AttachFXPackage("glow.sfx", none, number, 0.0f, true), nullptr);
    EXPECT_EQ(mvtest::RaisedError(), "raised TypeError: arg 3 expected seq; found 'int'");

    // Deferred: the object now, the set-up once the geometry is in.
    PyObject* deferred = body->AttachFXPackage("glow.sfx", none, none, 2.5f, true);
    ASSERT_NE(deferred, nullptr);
    Morvane::SfxPackage* package = PackageOf(deferred);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->GetState(), Morvane::SfxPackage::Stopped);
    // Completes the geometry, which runs the stored set-up, and the package's own asset, which the
    // start marker needs.
    assAsyncLoadManager::Instance().CompleteAll();
    EXPECT_FALSE(body->IsDeferring());
    EXPECT_EQ(package->GetState(), Morvane::SfxPackage::Running);
    // The fourth argument has survived the wait in the stored request.
    EXPECT_FLOAT_EQ(package->GetVelocity(), 2.5f);
    EXPECT_EQ(package->GetPrimaryTarget().body.Get(), body->GetSceneBody());
    // Attaching an effect package makes the body's blender if there is none, since the package
    // listens to it for markers.
    ASSERT_NE(body->GetSceneBody()->GetAnimationBlender(false), nullptr);
    EXPECT_EQ(package->GetBlender(), body->GetSceneBody()->GetAnimationBlender(false));
    // Marker 0 fired the timer.
    EXPECT_EQ(package->GetProducts().size(), 1u);

    // At once, and without the start marker.
    PyObject* quiet = body->AttachFXPackage("glow.sfx", none, none, 0.0f, false);
    ASSERT_NE(quiet, nullptr);
    Morvane::SfxPackage* second = PackageOf(quiet);
    assAsyncLoadManager::Instance().CompleteAll();
    EXPECT_EQ(second->GetState(), Morvane::SfxPackage::Running);
    EXPECT_TRUE(second->GetProducts().empty());
    EXPECT_FLOAT_EQ(second->GetVelocity(), 0.0f);

    // The scripts' objects go; the packages with products play on listed.
    Py_DECREF(deferred);
    Py_DECREF(quiet);
    // Only the first package has a product, so the manager lists that one; the quiet one had
    // nothing left to play.
    EXPECT_EQ(effects.GetPackages().size(), 1u);
    Py_DECREF(none);
    Py_DECREF(number);
    body.reset();
}

// "AttachFXPackage" and forget: the script lets go of the object at once,
// and the package still plays a marker of the body's animations later, and
// its start once its asset has loaded in the background. It holds itself
// while it listens to the body's blender, and lets go when the body goes.
TEST_F(EntityBodyEffectsTest, APackageTheScriptLetsGoOfStillPlays)
{
    mvtest::StartInterpreter();
    Morvane::SfxManager effects;
    // Three timers for three cases: marker 7 is fired later by the test, marker 9 never comes, and
    // marker 0 fires at the start.
    resolver->files["later.sfx"] = TimerPackage(7);
    resolver->files["never.sfx"] = TimerPackage(9);
    resolver->files["glow.sfx"] = TimerPackage();
    PyObject* none = PyList_New(0);
    std::unique_ptr<EntityBody> body = Loading();
    ASSERT_TRUE(body);
    assAsyncLoadManager::Instance().CompleteAll();
    ASSERT_FALSE(body->IsDeferring());

    // Waiting for marker 7 of the body's animations.
    PyObject* waiting = body->AttachFXPackage("later.sfx", none, none, 0.0f, true);
    ASSERT_NE(waiting, nullptr);
    assAsyncLoadManager::Instance().CompleteAll();
    Py_DECREF(waiting);
    // A package that only waits for a marker is not in the manager's list; it enters the list once
    // it has a product.
    EXPECT_TRUE(effects.GetPackages().empty());
    Morvane::AnimationBlender* blender = body->GetSceneBody()->GetAnimationBlender(false);
    ASSERT_NE(blender, nullptr);
    // Nobody outside holds the package now, so the timer can fire only if the package has kept
    // itself alive as a listener.
    blender->FireMarker(7);
    ASSERT_EQ(effects.GetPackages().size(), 1u);
    EXPECT_EQ(effects.GetPackages()[0]->GetAssetId(), assId("later.sfx"));
    EXPECT_EQ(effects.GetPackages()[0]->GetProducts().size(), 1u);

    // Its asset still loading when the object goes: the start marker waits
    // for the load and plays.
    journal.gateClosed = true;
    PyObject* loading = body->AttachFXPackage("glow.sfx", none, none, 0.0f, true);
    ASSERT_NE(loading, nullptr);
    ASSERT_FALSE(PackageOf(loading)->IsLoaded());
    Py_DECREF(loading);
    journal.gateClosed = false;
    assAsyncLoadManager::Instance().CompleteAll();
    ASSERT_EQ(effects.GetPackages().size(), 2u);
    // The list keeps the order in which the packages began to play, so the newer one is at index
    // 1.
    EXPECT_EQ(effects.GetPackages()[1]->GetAssetId(), assId("glow.sfx"));
    EXPECT_EQ(effects.GetPackages()[1]->GetProducts().size(), 1u);

    // One whose marker never comes is held by itself alone once the script
    // lets go, and by nothing once the body has gone.
    PyObject* idle = body->AttachFXPackage("never.sfx", none, none, 0.0f, true);
    ASSERT_NE(idle, nullptr);
    assAsyncLoadManager::Instance().CompleteAll();
    // This handle is taken before the script's reference goes, so the package can still be looked
    // at when all other holders have let go. It adds one to each count below.
    utlRefHandle<Morvane::SfxPackage> watched(PackageOf(idle));
    Py_DECREF(idle);
    // One reference is the handle above and the other is the package's own.
    EXPECT_EQ(watched->GetRefCount(), 2);
    // The end of the body takes its blender along, which ends the listening and with it the
    // package's hold on itself.
    body.reset();
    EXPECT_EQ(watched->GetRefCount(), 1);
    EXPECT_EQ(watched->GetBlender(), nullptr);
    Py_DECREF(none);
}

// One attached particle event a connection point, fired at once: at the
// head socket (name 5, id 7), at the origin for 0, nothing for a point the
// body lacks. A bad argument anywhere makes nothing; no blender is made,
// and one the body has is the package's.
TEST_F(EntityBodyEffectsTest, ParticlesAtConnectionPointsStartAPackageAtOnce)
{
    mvtest::StartInterpreter();
    Morvane::SfxManager effects;
    std::unique_ptr<EntityBody> body = Loading();
    ASSERT_TRUE(body);
    assAsyncLoadManager::Instance().CompleteAll();
    ASSERT_FALSE(body->IsDeferring());

    // The item number counts from 0, so the -1 in [5, -1] is item #1. A float is refused even when
    // it is whole, and 2 ** 70, too big for a C integer, has to end in the same range message and
    // not in Python's own overflow error.
    const struct {
        const char* points;  // a Python expression
        std::string error;
    } refused[] = {
        {"5", "raised RuntimeError: arg 2 expected sequence; found 'int'"},
        {"[5, 'head']", "raised RuntimeError: arg 2/item #1; expected int, found 'str'"},
        {"(5, 1.0)", "raised RuntimeError: arg 2/item #1; expected int, found 'float'"},
        {"[256]", "raised RuntimeError: arg 2/item #0; connection point out of range 0 to 255"},
        {"[5, -1]", "raised RuntimeError: arg 2/item #1; connection point out of range 0 to 255"},
        {"[2 ** 70]", "raised RuntimeError: arg 2/item #0; connection point out of range 0 to 255"},
    };
    PyObject* globals = PyDict_New();
    // The expressions run against a bare dictionary, which is given the interpreter's builtins
    // first.
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    const auto value = [&](const char* expression) {
        // Returns a new reference, which the caller has to release; it is null if the expression
        // fails.
        PyObject* v = PyRun_String(expression, Py_eval_input, globals, globals);
        EXPECT_NE(v, nullptr) << expression;
        return v;
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.points);
        PyObject* points = value(row.points);
        EXPECT_EQ(body->AttachParticleAtCPs("sparks.psys", points), nullptr);
        EXPECT_EQ(mvtest::RaisedError(), row.error);
        Py_XDECREF(points);
    }
    // Some refused lists begin with a valid 5. That nothing was attached shows that the whole list
    // is checked before the first particle starts.
    EXPECT_TRUE(particles.calls.empty());
    EXPECT_TRUE(effects.GetPackages().empty());

    PyObject* empty = value("[]");
    PyObject* none = body->AttachParticleAtCPs("sparks.psys", empty);
    // With no points there is nothing to play, and the script gets None instead of an idle
    // package.
    EXPECT_EQ(none, Py_None);
    Py_XDECREF(none);
    Py_XDECREF(empty);

    // The 5 is found as id 7 and the 0 goes out as id -1, the origin. The avatar has neither 9 nor
    // 1, so four items end in two calls and two products.
    PyObject* points = value("[5, 0, 9, True]");
    PyObject* object = body->AttachParticleAtCPs("sparks.psys", points);
    ASSERT_NE(object, nullptr);
    Morvane::SfxPackage* package = PackageOf(object);
    ASSERT_NE(package, nullptr);
    // No load is completed before this check: the package is already running when the call
    // returns.
    EXPECT_EQ(package->GetState(), Morvane::SfxPackage::Running);
    EXPECT_EQ(package->GetPrimaryTarget().body.Get(), body->GetSceneBody());
    EXPECT_EQ(package->GetBlender(), nullptr);
    EXPECT_EQ(body->GetSceneBody()->GetAnimationBlender(false), nullptr) << "none made";
    // True is the int 1, a point the body lacks.
    EXPECT_EQ(particles.calls, (std::vector<std::string>{"cp sparks.psys 7", "cp sparks.psys -1"}));
    EXPECT_EQ(package->GetProducts().size(), 2u);

    // Passing true makes the blender, so the second package finds one and has to take it.
    Morvane::AnimationBlender* blender = body->GetSceneBody()->GetAnimationBlender(true);
    ASSERT_NE(blender, nullptr);
    PyObject* again = body->AttachParticleAtCPs("sparks.psys", points);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(PackageOf(again)->GetBlender(), blender);

    Py_DECREF(object);
    Py_DECREF(again);
    Py_DECREF(points);
    Py_DECREF(globals);
    body.reset();
}

TEST_F(EntityBodyEffectsTest, AttachedSoundsFollowThePositionUntilDetached)
{
    Sound sound, other;
    // The test's own reference keeps the count above zero, so no release by the body can end this
    // stack object.
    sound.Acquire();
    EntityBody body(4, new gfxBody, 0);
    body.SetPosition(matVector3(1, 2, 3));
    // Detaching a sound that was never attached must not release a reference the body does not
    // hold.
    body.DetachAudio(&sound);
    EXPECT_EQ(sound.GetRefCount(), 1);

    body.AttachAudio(&sound);
    body.AttachAudio(&sound);
    // One reference of the test and one for each attachment: 1 + 2 = 3.
    EXPECT_EQ(sound.GetRefCount(), 3);
    EXPECT_EQ(sound.plays, (std::vector<float>{-1.0f, -1.0f}));
    // Each attachment also moves the sound to the body's position at once, without waiting for the
    // next SetPosition().
    EXPECT_EQ(sound.moves, (std::vector<matVector3>{{1, 2, 3}, {1, 2, 3}}));
    // Attached twice, moved twice; the same position still moves it.
    body.SetPosition(matVector3(4, 5, 6));
    body.SetPosition(matVector3(4, 5, 6));
    // Two moves from attaching, then two position changes for two attachments: 2 + 2 * 2 = 6.
    EXPECT_EQ(sound.moves.size(), 6u);
    EXPECT_EQ(sound.moves.back(), matVector3(4, 5, 6));

    body.DetachAudio(&other);
    body.DetachAudio(&sound);
    // One detach removes one of the two attachments, so the count falls from 3 to 2.
    EXPECT_EQ(sound.GetRefCount(), 2);
    EXPECT_EQ(sound.stops, 0) << "detaching leaves the sound playing";
    body.SetPosition(matVector3(7, 8, 9));
    // Only one attachment is left to be moved, so the count goes from 6 to 7.
    EXPECT_EQ(sound.moves.size(), 7u);
}

TEST_F(EntityBodyEffectsTest, TheBodysEndReleasesItsSounds)
{
    Sound sound;
    sound.Acquire();
    {
        EntityBody body(5, new gfxBody, 0);
        body.AttachAudio(&sound);
        body.AttachAudio(&sound);
    }
    // The body gives back one reference for each attachment, 3 - 2 = 1. The test's own one
    // remains, so the sound is not destroyed.
    EXPECT_EQ(sound.GetRefCount(), 1);
    EXPECT_EQ(sound.destroys, 0);
}

TEST_F(EntityBodyEffectsTest, MotionBlurRegistersTheEngineBodyUntilItGoes)
{
    // Declared before the body, so it is still there when the body's end takes its engine body off
    // the list.
    Morvane::VfxManager vfx(nullptr);
    Morvane::MotionBlurManager& blur = vfx.GetMotionBlurManager();
    ServeCrate();
    auto body = std::make_unique<EntityBody>(8, new gfxBody, 0);
    body->SetPosition(matVector3(1, 2, 3));
    gfxBody* engine = body->GetGfxBody();

    body->SetDeferRequests(true);
    // Unlike scaling, which is stored until the geometry is in, motion blur asked for while
    // deferring is dropped.
    body->MotionBlur(2.0f, 0.1f, 0.5f, 1.2f);
    EXPECT_EQ(blur.FindSource(engine), nullptr);
    EXPECT_EQ(body->GetNumDeferredRequests(), 0u) << "not stored either";
    body->SetDeferRequests(false);

    // The arguments are the duration, the interval between afterimages, the life of each and their
    // scale, as the checks below read them back.
    body->MotionBlur(0.0f, 0.1f, 0.5f, 1.2f);
    const Morvane::MotionBlurSource* source = blur.FindSource(engine);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->unlimited) << "a first value of 0 spawns until stopped";
    EXPECT_EQ(source->interval, 0.1f);
    EXPECT_EQ(source->afterimageLife, 0.5f);
    EXPECT_EQ(source->scale, 1.2f);
    EXPECT_EQ(source->lastSpawn, 0.0f);
    EXPECT_EQ(source->pose.GetPosition(), matVector3(1, 2, 3));
    // A second call for the same engine body changes its entry: the unlimited source becomes one
    // with 2 left to run.
    body->MotionBlur(2.0f, 0.2f, 0.5f, 1.0f);
    EXPECT_FALSE(blur.FindSource(engine)->unlimited);
    EXPECT_EQ(blur.FindSource(engine)->remainingTime, 2.0f);

    // A replaced mesh is forgotten before it is freed, and so is the last
    // engine body when the entity body goes.
    ASSERT_TRUE(body->ReplaceMesh("crate.geo", 1, false, nullptr));
    // The old engine body has been replaced, so its pointer serves only as a key here and must not
    // be followed.
    EXPECT_EQ(blur.FindSource(engine), nullptr);
    gfxBody* crate = body->GetGfxBody();
    body->MotionBlur(1.0f, 0.2f, 0.5f, 1.0f);
    ASSERT_NE(blur.FindSource(crate), nullptr);
    body.reset();
    EXPECT_EQ(blur.FindSource(crate), nullptr);
}

TEST_F(EntityBodyEffectsTest, ScriptsAttachOnlyWrappedSounds)
{
    namespace bp = boost::python;
    // The import provides the script class of EntityBody, which Boost.Python needs before it can
    // wrap the pointer below.
    PyObject* globals = mvtest::NewGlobals("import client_entitybody_wrap\n");
    ASSERT_NE(globals, nullptr);
    {
        Sound sound;
        sound.Acquire();
        EntityBody body(6, new gfxBody, 0);
        // bp::ptr wraps the address without copying or owning the body. The globals are therefore
        // cleared at the end of this block, while the body and the sound still exist.
        bp::object script(bp::ptr(&body));
        PyDict_SetItemString(globals, "body", script.ptr());
        PyObject* wrapped = Morvane::CreatePyCPPObject(&sound, "AudioBase", nullptr, nullptr);
        ASSERT_NE(wrapped, nullptr);
        PyDict_SetItemString(globals, "sound", wrapped);
        // The dictionary holds its own reference, so the local one is released here.
        Py_DECREF(wrapped);
        // A wrapper of the right kind around a null pointer: attaching it raises nothing and adds
        // nothing.
        PyObject* empty = Morvane::CreatePyCPPObject(nullptr, "AudioBase", nullptr, nullptr);
        PyDict_SetItemString(globals, "empty", empty);
        Py_DECREF(empty);

        EXPECT_EQ(mvtest::EvalRepr(globals, "body.AttachAudio(5)"), "raised TypeError: Object is not a PyCPPObject!");
        EXPECT_EQ(mvtest::EvalRepr(globals, "body.DetachAudio('sound')"),
                  "raised TypeError: Object is not a PyCPPObject!");
        EXPECT_EQ(mvtest::EvalRepr(globals, "body.AttachAudio(empty)"), "None");
        EXPECT_EQ(body.GetNumAttachedAudio(), 0u);
        EXPECT_EQ(mvtest::EvalRepr(globals, "body.AttachAudio(sound)"), "None");
        EXPECT_EQ(body.GetNumAttachedAudio(), 1u);
        EXPECT_EQ(mvtest::EvalRepr(globals, "body.DetachAudio(sound)"), "None");
        EXPECT_EQ(body.GetNumAttachedAudio(), 0u);
        // The attach and the detach cancel out, which leaves only the test's reference.
        EXPECT_EQ(sound.GetRefCount(), 1);
        PyDict_Clear(globals);
    }
    Py_DECREF(globals);
}

// Other wrapped natives are no sounds: taking one for a sound would call the
// sound's members on it.
TEST_F(EntityBodyEffectsTest, ScriptsRefuseWrappedNativesOfOtherKindsAsSounds)
{
    namespace bp = boost::python;
    PyObject* globals = mvtest::NewGlobals("import client_entitybody_wrap\n");
    ASSERT_NE(globals, nullptr);
    {
        // Supplies a real wrapped native of another kind. It is declared outside the wrapper's
        // lifetime, so it outlasts the script object that points to it.
        Morvane::RegionManagerClient regions;
        Sound sound;
        sound.Acquire();
        EntityBody body(6, new gfxBody, 0);
        bp::object script(bp::ptr(&body));
        PyDict_SetItemString(globals, "body", script.ptr());
        PyObject* wrapped = regions.CreateScriptObject();
        ASSERT_NE(wrapped, nullptr);
        PyDict_SetItemString(globals, "regions", wrapped);
        Py_DECREF(wrapped);
        // A sound's address under another kind's name is no sound either.
        wrapped = Morvane::CreatePyCPPObject(&sound, "OptionBase", nullptr, nullptr);
        ASSERT_NE(wrapped, nullptr);
        PyDict_SetItemString(globals, "option", wrapped);
        Py_DECREF(wrapped);

        const struct {
            const char* call;
            const char* raised;
        } cases[] = {
            {"body.AttachAudio(regions)", "raised TypeError: PyCPPObject 'RegionManager' is not a 'AudioBase'"},
            {"body.DetachAudio(regions)", "raised TypeError: PyCPPObject 'RegionManager' is not a 'AudioBase'"},
            {"body.AttachAudio(option)", "raised TypeError: PyCPPObject 'OptionBase' is not a 'AudioBase'"},
            {"body.DetachAudio(option)", "raised TypeError: PyCPPObject 'OptionBase' is not a 'AudioBase'"},
        };
        // Detaching is refused with the same message as attaching, and the count shows that a
        // refused call leaves the body's list as it was.
        for (const auto& c : cases) {
            EXPECT_EQ(mvtest::EvalRepr(globals, c.call), c.raised) << c.call;
            EXPECT_EQ(body.GetNumAttachedAudio(), 0u) << c.call;
        }
        // The sound behind the wrongly named wrapper gained no reference and was never started.
        EXPECT_EQ(sound.GetRefCount(), 1);
        EXPECT_TRUE(sound.plays.empty());
        // Drops the script objects while the natives they point to are still alive.
        PyDict_Clear(globals);
    }
    Py_DECREF(globals);
}

}  // namespace
