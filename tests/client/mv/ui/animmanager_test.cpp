// UI animation players and their manager: handles, playing with a delay,
// the events and their order, destroying during updates, the default widget
// animation, the animations section of the definition file, scripts, and
// widgets deleted in every way leaving no player behind.
#include "client/mv/ui/anim/animdata.h"
#include "client/mv/ui/anim/animmanager.h"
#include "ui_fixture.h"

#include <Python.h>
#include <tinyxml.h>

using namespace uitest;

namespace {

class AnimProbe : public Probe {
public:
    using Probe::Probe;
    int OnAnimPlayed(AnimEvent* e) override { return Anim("Played", e); }
    int OnAnimStopped(AnimEvent* e) override { return Anim("Stopped", e); }
    int OnAnimFinished(AnimEvent* e) override { return Anim("Finished", e); }
    int Anim(const char* what, AnimEvent* e)
    {
        log->push_back(name + ":" + what + ":" + std::to_string(e->AnimId) + ":" + e->AnimDataId);
        if (onAnim)
            onAnim(e);
        return 1;
    }
    std::function<void(AnimEvent*)> onAnim;
};

class AnimManagerTest : public UIManagerTest {
protected:
    void SetUp() override
    {
        UIManagerTest::SetUp();
        anims = ui->GetAnimManager();
        ASSERT_NE(anims, nullptr);
        ASSERT_EQ(AnimManager::GetInstance(), anims);
        // "Fade": alpha 0 -> 255 over 1000 ms (stall); "Zero": length 0.
        Add("<Animation><id>Fade</id><animType>Widget</animType><colorTrack>"
            "<c><time>0</time><colorValue><alpha>0</alpha></colorValue></c>"
            "<c><time>1000</time><colorValue/></c></colorTrack></Animation>");
        Add("<Animation><id>Zero</id><animType>Widget</animType></Animation>");
        Add("<Animation><id>Grow</id><playbackType>repeat</playbackType><animType>Widget</animType><scaleTrack>"
            "<s><time>0</time><scaleVector><x>1</x><y>1</y></scaleVector></s>"
            "<s><time>100</time><scaleVector><x>2</x><y>2</y></scaleVector></s></scaleTrack></Animation>");
    }
    void Add(const std::string& text)
    {
        TiXmlDocument doc;
        doc.Parse(text.c_str());
        ASSERT_EQ(anims->LoadXMLAnimation(doc.RootElement()), 0) << text;
    }
    AnimProbe* NewProbe(const std::string& name)
    {
        auto* p = new AnimProbe(&log, name);
        Root()->InsertChild(p);
        return p;
    }
    uint8_t Alpha(Widget* w) const { return uint8_t(w->GetDrawColor() >> 24); }
    AnimManager* anims = nullptr;
};

}  // namespace

TEST_F(AnimManagerTest, HandlesCountUpAndContinueFromTheLargestLeft)
{
    AnimProbe* w = NewProbe("w");
    EXPECT_EQ(anims->CreateAnimPlayer("Fade", w), 1);
    EXPECT_EQ(anims->CreateAnimPlayer("Fade", w), 2);
    EXPECT_EQ(anims->DestroyAnimPlayer(2), 0);
    EXPECT_EQ(anims->GetAnimPlayer(2)->GetTarget(), nullptr);  // known until the purge
    ui->Update(0);
    EXPECT_EQ(anims->GetAnimPlayer(2), nullptr);
    EXPECT_EQ(anims->CreateAnimPlayer("Fade", w), 2);
    // Unknown names, no widget, unknown handles.
    EXPECT_EQ(anims->CreateAnimPlayer("Nope", w), -1);
    EXPECT_EQ(anims->CreateAnimPlayer("Fade", nullptr), -1);
    EXPECT_EQ(anims->PlayAnim(99, 0), -1);
    EXPECT_EQ(anims->StopAnim(99), -1);
    EXPECT_EQ(anims->SetElapsedTime(99, 5), -1);
    EXPECT_EQ(anims->DestroyAnimPlayer(99), -1);
    EXPECT_FALSE(anims->IsPlaying(99));
    EXPECT_EQ(anims->GetElapsedTime(99), 0u);
}

TEST_F(AnimManagerTest, ADelayedStallShowsTimeZeroThenFinishesOnce)
{
    AnimProbe* w = NewProbe("w");
    const int32_t h = anims->CreateAnimPlayer("Fade", w);
    // A new player shows time 0 on the next update, without playing.
    ui->Update(16);
    EXPECT_EQ(Alpha(w), 0);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(anims->PlayAnim(h, 500), 0);
    EXPECT_EQ(log, Log{"w:Played:1:Fade"});
    ui->Update(499);
    EXPECT_EQ(Alpha(w), 0);
    ui->Update(501);  // 1000 elapsed: half way
    EXPECT_EQ(Alpha(w), 128);
    ui->Update(499);
    EXPECT_EQ(log.size(), 1u);
    ui->Update(1);  // 1500: the end
    EXPECT_EQ(Alpha(w), 255);
    EXPECT_EQ(log.back(), "w:Finished:1:Fade");
    ui->Update(100);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(anims->IsPlaying(h));
    EXPECT_EQ(anims->GetElapsedTime(h), 1600u);
    // Jumping sends no finish; stopping does send its event, playing or not.
    anims->SetElapsedTime(h, 700);
    EXPECT_EQ(Alpha(w), 51);  // 0.2 x 255 = 51
    EXPECT_EQ(log.size(), 2u);
    anims->StopAnim(h);
    anims->StopAnim(h);
    EXPECT_EQ(log, (Log{"w:Played:1:Fade", "w:Finished:1:Fade", "w:Stopped:1:Fade", "w:Stopped:1:Fade"}));
}

TEST_F(AnimManagerTest, LengthZeroFinishesBeforePlayedAndOnEveryUpdate)
{
    AnimProbe* w = NewProbe("w");
    const int32_t h = anims->CreateAnimPlayer("Zero", w);
    anims->PlayAnim(h, 0);
    EXPECT_EQ(log, (Log{"w:Finished:1:Zero", "w:Played:1:Zero"}));
    ui->Update(10);
    ui->Update(10);
    EXPECT_EQ(log.size(), 4u);
    // Not playing, the time no longer changes: nothing.
    anims->StopAnim(h);
    log.clear();
    ui->Update(10);
    EXPECT_TRUE(log.empty());
}

TEST_F(AnimManagerTest, DestroyingSendsStoppedOnceAndCallbacksMayDestroyAndCreate)
{
    AnimProbe* w = NewProbe("w");
    const int32_t a = anims->CreateAnimPlayer("Fade", w);
    anims->PlayAnim(a, 0);
    log.clear();
    EXPECT_EQ(anims->DestroyAnimPlayer(a), 0);
    EXPECT_EQ(anims->DestroyAnimPlayer(a), 0);
    EXPECT_EQ(log, Log{"w:Stopped:1:Fade"});
    ui->Update(0);

    // During an update: a player's finish destroys itself and its
    // neighbour and makes a new one, which is updated in the same pass.
    const int32_t z = anims->CreateAnimPlayer("Zero", w);      // 1
    const int32_t other = anims->CreateAnimPlayer("Fade", w);  // 2
    anims->PlayAnim(other, 0);
    anims->PlayAnim(z, 0);
    int32_t created = -1;
    w->onAnim = [&](AnimEvent* e) {
        if (e->AnimCode == AnimEvent::eAnimFinished && e->AnimId == z && created == -1) {
            anims->DestroyAnimPlayer(z);
            anims->DestroyAnimPlayer(other);
            created = anims->CreateAnimPlayer("Grow", w);
        }
    };
    log.clear();
    ui->Update(50);
    EXPECT_EQ(created, 3);
    EXPECT_EQ(log, (Log{"w:Finished:1:Zero", "w:Stopped:1:Zero", "w:Stopped:2:Fade"}));
    // The new player showed its time-0 scale in that pass.
    ASSERT_NE(w->GetAnimFrameState(), nullptr);
    EXPECT_TRUE(w->GetAnimFrameState()->HasScale());
    EXPECT_EQ(anims->GetNumPlayers(), 1u);
    w->onAnim = nullptr;
}

TEST_F(AnimManagerTest, TheDefaultAnimationYieldsToAScriptPlayerAndComesBack)
{
    AnimProbe* w = NewProbe("w");
    w->SetDefaultWidgetAnimName("Fade");
    const int32_t def = w->GetDefaultWidgetAnimId();
    EXPECT_EQ(def, 1);
    EXPECT_TRUE(anims->IsPlaying(def));
    ui->Update(500);
    EXPECT_EQ(Alpha(w), 128);
    // Another player's frame replaces the default animation.
    const int32_t h = anims->CreateAnimPlayer("Grow", w);
    ui->Update(0);
    EXPECT_EQ(w->GetDefaultWidgetAnimId(), -1);
    EXPECT_EQ(anims->GetAnimPlayer(def), nullptr);  // destroyed and purged in that update
    // Its end brings the default animation back from the start.
    anims->DestroyAnimPlayer(h);
    const int32_t again = w->GetDefaultWidgetAnimId();
    EXPECT_NE(again, -1);
    EXPECT_TRUE(anims->IsPlaying(again));
    ui->Update(0);
    EXPECT_EQ(Alpha(w), 0);

    // Showing a hidden widget with auto-restart plays it from the start again.
    ui->Update(400);
    w->SetAutoRestartAnims(true);
    w->SetVisible(false);
    w->SetVisible(true);
    EXPECT_EQ(anims->GetElapsedTime(again), 0u);
    // A new name replaces the player.
    w->SetDefaultWidgetAnimName("Grow");
    EXPECT_EQ(anims->GetAnimPlayer(again)->GetTarget(), nullptr);
    EXPECT_NE(w->GetDefaultWidgetAnimId(), again);
}

TEST_F(AnimManagerTest, DeletedWidgetsLeaveNoPlayerAndHearNothing)
{
    // Each way a widget can go: destroyed through the manager, deleted with
    // its composite, deleted by its owner after RemoveChild, and the whole
    // tree at UnInit.
    for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE(way);
        AnimProbe* parent = NewProbe("parent");
        auto* child = new AnimProbe(&log, "child");
        parent->InsertChild(child);
        child->SetDefaultWidgetAnimName("Fade");
        anims->PlayAnim(anims->CreateAnimPlayer("Grow", child), 0);
        ui->Update(10);
        log.clear();
        bool deleted = false;
        child->onDestroy = [&] { deleted = true; };
        if (way == 0) {
            ui->DestroyWidget(child, nullptr);
            // The manager stops its players before the widget goes.
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front(), "child:Stopped:2:Grow");
            ui->Update(10);
        } else if (way == 1) {
            Root()->RemoveChild(parent);
            delete parent;
        } else if (way == 2) {
            parent->RemoveChild(child);
            delete child;
        } else {
            ui->UnInit();
        }
        EXPECT_TRUE(deleted);
        // A deleted widget is told nothing; no player points at it.
        if (way != 0 && way != 3) {
            EXPECT_TRUE(log.empty());
        }
        ui->Update(10);
        ui->Update(10);
        EXPECT_EQ(anims->GetNumPlayers(), 0u);
        if (way == 0 || way == 2) {
            Root()->RemoveChild(parent);
            delete parent;
        }
        log.clear();
    }
}

TEST_F(AnimManagerTest, AWidgetsDestructorSendsNoAnimationEventIntoItself)
{
    // Its default animation is playing when it goes; a callback for the
    // stop would run against a widget whose derived parts are gone.
    AnimProbe* w = NewProbe("w");
    AnimEvent stopped;
    stopped.AnimCode = AnimEvent::eAnimStopped;
    stopped.Phase = UIEvent::ePhaseOn;
    w->AddCallback(stopped, new Recorder(&log, "callback", 1));
    w->SetDefaultWidgetAnimName("Fade");
    ASSERT_TRUE(anims->IsPlaying(w->GetDefaultWidgetAnimId()));
    log.clear();
    Root()->RemoveChild(w);
    delete w;
    EXPECT_TRUE(log.empty()) << log.front();
    ui->Update(10);
    EXPECT_EQ(anims->GetNumPlayers(), 0u);
}

TEST_F(AnimManagerTest, DuplicateNamesAndUnknownTypes)
{
    TiXmlDocument doc;
    doc.Parse("<a><Animation><id>Fade</id><animType>Widget</animType></Animation>"
              "<Animation><id>N</id><animType>widget</animType></Animation>"
              "<Animation><id>M</id></Animation>"
              "<Animation><id>Q</id><animType>Bitmap</animType><rotTrack><rotFrame/></rotTrack></Animation></a>");
    int results[4];
    int i = 0;
    reports.messages.clear();
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
        results[i++] = anims->LoadXMLAnimation(e);
    EXPECT_EQ(results[0], -1);  // the first of a name wins
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(results[2], -1);
    EXPECT_EQ(results[3], -1);
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"Tried to load a frame of a rotTrack without a time",
                                                          "Failed to load Animation into AnimManager"}));
    EXPECT_EQ(anims->GetAnimation("Fade")->GetLength(), 1000u);
    EXPECT_EQ(anims->GetWidgetAnimNames(), (std::vector<std::string>{"Fade", "Grow", "Zero"}));
    EXPECT_EQ(anims->CreateAnimation("Bits", 1), 0);
    EXPECT_EQ(anims->CreateAnimation("Bits", 0), -1);
    EXPECT_EQ(anims->CreateAnimation("X", 2), -1);
    EXPECT_EQ(anims->GetBitmapAnimNames(), std::vector<std::string>{"Bits"});
    EXPECT_EQ(anims->GetAnimationAt(0)->GetName(), "Bits");
    EXPECT_EQ(anims->GetAnimationAt(9), nullptr);
    // Replacing copies the content; another kind is refused.
    WidgetAnimData faster;
    faster.SetName("Fade");
    faster.m_ColorTrack.AddFrame(10, matColorInt(0u));
    EXPECT_EQ(anims->ReplaceAnimation(faster), 0);
    EXPECT_EQ(anims->GetAnimation("Fade")->GetLength(), 10u);
    BitmapAnimData wrongKind;
    wrongKind.SetName("Fade");
    EXPECT_EQ(anims->ReplaceAnimation(wrongKind), -1);
    // Removing an animation takes its players with it.
    AnimProbe* w = NewProbe("w");
    const int32_t h = anims->CreateAnimPlayer("Fade", w);
    anims->PlayAnim(h, 0);
    EXPECT_EQ(anims->RemoveAnimation("Fade"), 0);
    EXPECT_EQ(anims->RemoveAnimation("Fade"), -1);
    EXPECT_EQ(anims->GetAnimPlayer(h), nullptr);
    ui->Update(10);
    EXPECT_EQ(w->GetAnimFrameState(), nullptr);
}

TEST_F(AnimManagerTest, TheSectionStopsAtTheFirstRefusedAnimation)
{
    TiXmlDocument doc;
    doc.Parse("<Animations><Animation><id>New</id><animType>Widget</animType></Animation>"
              "<Animation><id>Fade</id><animType>Widget</animType></Animation>"
              "<Animation><id>Later</id><animType>Widget</animType></Animation></Animations>");
    reports.messages.clear();
    EXPECT_EQ(ui->LoadAnimations(doc.RootElement()), -1);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"LoadXMLAnimations failed"});
    EXPECT_NE(anims->GetAnimation("New"), nullptr);
    EXPECT_EQ(anims->GetAnimation("Later"), nullptr);
    EXPECT_EQ(ui->LoadAnimations(nullptr), 0);
    // Saved in name order, one "Animation" each.
    TiXmlElement out("Animations");
    EXPECT_EQ(anims->SaveXMLAnimations(&out), 0);
    std::vector<std::string> ids;
    for (const TiXmlElement* e = out.FirstChildElement("Animation"); e; e = e->NextSiblingElement())
        ids.push_back(e->FirstChildElement("id")->GetText());
    EXPECT_EQ(ids, (std::vector<std::string>{"Fade", "Grow", "New", "Zero"}));
}

TEST_F(AnimManagerTest, ShutdownStopsEveryPlayerAndRefusesNewOnes)
{
    AnimProbe* w = NewProbe("w");
    anims->PlayAnim(anims->CreateAnimPlayer("Fade", w), 0);
    int32_t during = 0;
    w->onAnim = [&](AnimEvent* e) {
        if (e->AnimCode == AnimEvent::eAnimStopped)
            during = anims->CreateAnimPlayer("Fade", w);
    };
    anims->Shutdown();
    EXPECT_EQ(during, -1);
    EXPECT_EQ(anims->GetNumPlayers(), 0u);
    EXPECT_EQ(anims->GetNumAnimations(), 0u);
    w->onAnim = nullptr;
}
