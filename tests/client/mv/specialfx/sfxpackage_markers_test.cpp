// A package on an animated body, end to end: a markers asset on an
// animation played by a scene body's blender under the animation manager,
// in frames, reaches a package read from its asset; the scripts' "Disconnect"
// ends that while "OnTick" still reaches it.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/specialfx/sfxpackagescript.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "support/python_test_support.h"

#include "sfx_test_support.h"

#include <Python.h>

#include <cstdio>

namespace {

using Morvane::AnimationBlender;
using Morvane::SceneBody;
using Morvane::SfxPackage;
using sfxtest::Journal;
using sfxtest::RecordingEvent;

// One second of "Swing" moving along x.
anmAnimMaster* Swing()
{
    auto* a = new anmAnimMaster;
    auto m = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    m->targetType = anmTargetSkeleton;
    m->SetTrackId("Swing");
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0}, 1.0f});
    a->AddTrackMaster(std::move(m));
    return a;
}

// What the blender broadcasts, whoever else listens.
class Listener : public Morvane::AnimationMarkerListener {
public:
    void OnFirstReference() override {}
    void OnLastRelease() override {}
    void OnMarker(uint32_t type) override { markers.push_back(type); }
    void OnBlenderDestroyed() override {}
    std::vector<uint32_t> markers;
};

class MarkersEndToEndTest : public sfxtest::SfxTest {
protected:
    void SetUp() override
    {
        SfxTest::SetUp();
        gfxAnimBinder::RegisterEngineFinders();
        AnimationBlender::SetSharedTime(0.0f);
        std::unique_ptr<anmAnimMaster> swing(Swing());
        resolver->files["swing.anm"] =
            sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(swing->Serialize(w), 0); });
        Morvane::AnimationMarkersMaster strike;
        strike.SetMarkers({{1, 500}});
        resolver->files["swing.amrk"] =
            sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(strike.Serialize(w), 0); });
        AddPackage("swing.sfx", {new RecordingEvent("prestrike", 29), new RecordingEvent("strike", 1),
                                 new RecordingEvent("tick", 15)});
    }
    void TearDown() override
    {
        AnimationBlender::SetSharedTime(0.0f);
        SfxTest::TearDown();
    }
    // The journal's new lines since the last call, each as "line@[a,b)" for
    // the step of animation time from a to b that made it.
    void Collect(float from, float to)
    {
        for (const std::string& line : Journal()) {
            char at[32];
            std::snprintf(at, sizeof at, "@[%.1f,%.1f)", double(from), double(to));
            heard.push_back(line + at);
        }
        Journal().clear();
    }
    // One frame at t: the shared time, then every blender. An event fires in
    // the step whose window, previous <= time < current, holds its time.
    void Frame(Morvane::AnimationManager& animations, float t)
    {
        AnimationBlender::SetSharedTime(t);
        animations.Update(t);
        Collect(previous, t);
        previous = t;
    }

    float previous = 0.0f;
    std::vector<std::string> heard;
};

TEST_F(MarkersEndToEndTest, AnAnimationsStrikeReachesThePackageUntilItDisconnects)
{
    Morvane::AnimationManager animations;
    // A body with the animated bone; the blender joins the manager.
    auto* gfx = new gfxBody;
    gfx->SetNumBones(1);
    gfx->GetSkeleton().GetBone(0).SetName("Swing");
    auto* body = new SceneBody;
    body->Acquire();
    body->Acquire();
    body->SetGfxBody(gfx);
    bodies.push_back(body);
    AnimationBlender* blender = body->GetAnimationBlender(true);
    ASSERT_NE(blender, nullptr);
    ASSERT_EQ(animations.GetBlenders().size(), 1u);

    utlRefHandle<SfxPackage> package(new SfxPackage);
    ASSERT_EQ(package->Load(&world, assId("swing.sfx"), true), 0);
    package->SetPrimaryTarget(body, 0, blender);
    package->Start(false);
    ASSERT_TRUE(blender->PlayAnimation(assId("swing.anm"), 0.0f, 1.0f, 0.0f, true, assId("swing.amrk")));
    Loaded();
    ASSERT_TRUE(package->IsLoaded());
    ASSERT_EQ(package->GetEvents().size(), 3u);

    // The first loop in 100 ms frames: the PreStrike, 800 ms ahead of the
    // strike but not before the start, at 0.0 s, the strike at 0.5 s, once
    // each.
    for (int frame = 0; frame <= 10; ++frame)
        Frame(animations, 0.1f * float(frame));
    EXPECT_EQ(heard, (std::vector<std::string>{"prestrike fired@[0.0,0.1)", "strike fired@[0.5,0.6)"}));

    // Through the script object: after "Disconnect" the next loop's markers
    // no longer arrive, while "OnTick" still does.
    mvtest::StartInterpreter();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* object = Morvane::MakeSfxPackageObject(package.Get());
    ASSERT_NE(object, nullptr);
    PyDict_SetItemString(globals, "p", object);
    Py_DECREF(object);
    EXPECT_EQ(mvtest::EvalRepr(globals, "p.Disconnect()"), "None");
    EXPECT_EQ(package->GetBlender(), nullptr);
    Listener listener;
    blender->AddMarkerListener(&listener);
    heard.clear();
    for (int frame = 11; frame <= 20; ++frame)
        Frame(animations, 0.1f * float(frame));
    // The blender still broadcasts both.
    EXPECT_EQ(listener.markers, (std::vector<uint32_t>{29, 1}));
    EXPECT_TRUE(heard.empty()) << testing::PrintToString(heard);
    blender->RemoveMarkerListener(&listener);
    EXPECT_EQ(mvtest::EvalRepr(globals, "p.OnTick()"), "None");
    EXPECT_EQ(Journal(), std::vector<std::string>{"tick fired"});
    EXPECT_EQ(package->GetState(), SfxPackage::Running);
    PyDict_Clear(globals);
    Py_CLEAR(globals);
    PyGC_Collect();

    // The body goes before the manager: its blender leaves the manager.
    body->Destroy();
    EXPECT_TRUE(animations.GetBlenders().empty());
}

}  // namespace
