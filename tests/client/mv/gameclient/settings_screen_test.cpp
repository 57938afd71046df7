// The front end's settings screen on the bundled definition file and window
// scripts, in a whole client: the login screen's Settings button opens it
// filled from the options; each control writes its option at once (the
// volume reaching the audio manager); Cancel puts the opening values back;
// Done saves them to the client's settings file.
#include "gameclient_fixture.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameclientscript.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/widget.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/widgets/combobox.h"
#include "client/mv/ui/widgets/slider.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/widgets/pushbutton.h"
#include "client/mv/ui/widgets/spinner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace {

using Morvane::GameClient;
using Morvane::OptionsManager;

// The volumes and the view distance away from their defaults, to see them read.
constexpr char kSettingsCfg[] =
    "[Client]\nFullscreen = false\n[Audio]\nMasterVolume = 60\nMusicVolume = 50\nSFXVolume = 40\n"
    "[Graphics]\nMode = \"Normal\"\nViewDistance = 0.7\n";

class SettingsScreenTest : public mvtest::GameClientFixture {
protected:
    void SetUp() override
    {
        GameClientFixture::SetUp();
        if (HasFatalFailure())
            return;
        mvtest::Write("morvane.cfg", mvtest::kMorvaneCfg);
        mvtest::Write("login.cfg", mvtest::kLoginCfg);
        mvtest::Write("client.cfg", kSettingsCfg);
        mvtest::CopyClientUiData();
        app = std::make_unique<GameClient>(nullptr);
        ASSERT_EQ(app->Initialize(), 0);
        // The scripts reach the client through mvmain, as the program's
        // entry hands it over.
        PyObject* gc = Morvane::CreateGameClientScriptObject(app.get());
        ASSERT_NE(gc, nullptr);
        PyObject* mvmain = PyImport_ImportModule("mvmain");
        ASSERT_NE(mvmain, nullptr);
        kept = PyObject_GetAttrString(mvmain, "GetGameClient");
        PyObject* scope = PyDict_New();
        PyDict_SetItemString(scope, "__builtins__", PyEval_GetBuiltins());
        PyDict_SetItemString(scope, "gc", gc);
        PyObject* given = PyRun_String("lambda: gc", Py_eval_input, scope, scope);
        ASSERT_NE(given, nullptr);
        PyObject_SetAttrString(mvmain, "GetGameClient", given);
        Py_DECREF(given);
        Py_DECREF(scope);
        Py_DECREF(gc);
        Py_DECREF(mvmain);
    }
    void TearDown() override
    {
        if (kept) {
            PyObject* mvmain = PyImport_ImportModule("mvmain");
            if (mvmain)
                PyObject_SetAttrString(mvmain, "GetGameClient", kept);
            Py_XDECREF(mvmain);
            Py_CLEAR(kept);
        }
        if (app) {
            app->Shutdown();
            app.reset();
        }
        GameClientFixture::TearDown();
    }
    static void Press(const char* uiid)
    {
        Widget* button = Widget::FindByID(uiid);
        ASSERT_NE(button, nullptr) << uiid;
        MessageEvent pressed(MessageEvent::eMessageButtonPressed);
        pressed.Source = button;
        button->HandleEvent(&pressed);
    }
    static std::string Option(const char* name) { return OptionsManager::Get()->GetOptionValue(name); }
    // The window's client pixel of a widget's centre, and a message there.
    static LPARAM At(Widget* w)
    {
        const UIManager* ui = UIManager::GetInstance();
        const utlRect r = w->GetScreenRect();
        const int x = int(float(r.left + r.right) / 2.0f * ui->GetScaleX());
        const int y = int(float(r.top + r.bottom) / 2.0f * ui->GetScaleY());
        return LPARAM((y << 16) | (x & 0xFFFF));
    }
    // A left click on the window over the widget, read by the input system.
    void Click(Widget* w)
    {
        HWND window = app->GetMainWindow();
        SendMessageA(window, WM_MOUSEMOVE, 0, At(w));
        now += 10;
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, At(w));
        now += 10;
        SendMessageA(window, WM_LBUTTONUP, 0, At(w));
        now += 500;
        UIManager::GetInstance()->ProcessInput();
    }

    std::unique_ptr<GameClient> app;
    PyObject* kept = nullptr;
};

TEST_F(SettingsScreenTest, OpensFromTheLoginScreenWritesEachOptionAndCancelsOrSaves)
{
    Widget* screen = Widget::FindByID("Settings");
    auto* graphics = dynamic_cast<ComboBox*>(Widget::FindByID("SettingsGraphics"));
    auto* master = dynamic_cast<Slider*>(Widget::FindByID("SettingsMasterVolume"));
    auto* music = dynamic_cast<Slider*>(Widget::FindByID("SettingsMusicVolume"));
    auto* effects = dynamic_cast<Slider*>(Widget::FindByID("SettingsEffectsVolume"));
    auto* distance = dynamic_cast<Spinner*>(Widget::FindByID("SettingsViewDistance"));
    auto* distanceText = dynamic_cast<UIText*>(Widget::FindByID("SettingsViewDistanceValue"));
    ASSERT_TRUE(screen && graphics && master && music && effects && distance && distanceText);
    EXPECT_FALSE(screen->IsVisible()) << "closed until asked for";
    // The labels the script gives, inside the spinner's buttons among them.
    for (const auto& [uiid, text] : {std::pair("SettingsMusicVolumeLabel", u"Music"),
                                     std::pair("SettingsViewDistanceLess", u"-"),
                                     std::pair("SettingsViewDistanceMore", u"+"),
                                     std::pair("SettingsDoneLabel", u"Done")}) {
        auto* label = dynamic_cast<UIText*>(Widget::FindByID(uiid));
        ASSERT_NE(label, nullptr) << uiid;
        EXPECT_EQ(label->GetText(), text) << uiid;
    }

    ASSERT_NO_FATAL_FAILURE(Press("SettingsButton"));
    EXPECT_TRUE(screen->IsVisible());
    EXPECT_EQ(master->GetValue(), 60);
    EXPECT_EQ(music->GetValue(), 50);
    EXPECT_EQ(effects->GetValue(), 40);
    EXPECT_EQ(distance->GetValue(), 7);
    EXPECT_EQ(distanceText->GetText(), u"70%");
    EXPECT_EQ(graphics->GetSelectedString(), u"Normal");
    EXPECT_EQ(graphics->GetStrings().size(), 7u) << "Low to Custom";

    // Each control writes its option as it changes. A graphics level sets
    // a view distance of its own (the low level's is a fifth), which the
    // spinner then shows.
    ASSERT_TRUE(graphics->SelectString(u"Low"));
    EXPECT_EQ(Option("VIDEO_QUALITY"), "Low");
    EXPECT_EQ(Option("VIEW_DISTANCE"), "20");
    EXPECT_EQ(distance->GetValue(), 2);
    EXPECT_EQ(distanceText->GetText(), u"20%");
    master->SetValue(20);
    effects->SetValue(90);
    distance->StepUp();
    EXPECT_EQ(Option("MASTER_VOLUME"), "20");
    EXPECT_EQ(Option("SOUND_EFFECT_VOLUME"), "90");
    EXPECT_EQ(Option("MUSIC_VOLUME"), "50");
    EXPECT_EQ(Option("VIEW_DISTANCE"), "30");
    EXPECT_EQ(distanceText->GetText(), u"30%");
    Morvane::AudioManager* audio = Morvane::AudioManager::GetSingletonPtr();
    ASSERT_NE(audio, nullptr) << "the sound on the test's loopback device";
    EXPECT_NEAR(audio->GetMasterVolume(), 0.2f, 1e-4f);
    EXPECT_NEAR(audio->GetEffectsVolume(), 0.9f, 1e-4f);

    // Cancel: the values the screen opened with, and closed.
    ASSERT_NO_FATAL_FAILURE(Press("SettingsCancel"));
    EXPECT_FALSE(screen->IsVisible());
    EXPECT_EQ(Option("MASTER_VOLUME"), "60");
    EXPECT_EQ(Option("SOUND_EFFECT_VOLUME"), "40");
    EXPECT_EQ(Option("VIEW_DISTANCE"), "70");
    EXPECT_EQ(Option("VIDEO_QUALITY"), "Normal");
    EXPECT_NEAR(audio->GetMasterVolume(), 0.6f, 1e-4f);

    // Done: kept, and in the settings file.
    ASSERT_NO_FATAL_FAILURE(Press("SettingsButton"));
    EXPECT_EQ(master->GetValue(), 60) << "filled again";
    music->SetValue(35);
    ASSERT_NO_FATAL_FAILURE(Press("SettingsDone"));
    EXPECT_FALSE(screen->IsVisible());
    EXPECT_EQ(Option("MUSIC_VOLUME"), "35");
    const std::string saved = mvtest::Read("client.cfg");
    EXPECT_NE(saved.find("MusicVolume = 35"), std::string::npos) << saved;
}

// The view distance's "-" and "+" are clicked as a player clicks them: the
// window's mouse messages through the input system and the router, which
// picks the spinner; the press goes on to the button under the pointer.
TEST_F(SettingsScreenTest, TheViewDistanceButtonsStepItWhenClicked)
{
    auto* distance = dynamic_cast<Spinner*>(Widget::FindByID("SettingsViewDistance"));
    auto* distanceText = dynamic_cast<UIText*>(Widget::FindByID("SettingsViewDistanceValue"));
    ASSERT_TRUE(distance && distanceText);
    ASSERT_NO_FATAL_FAILURE(Press("SettingsButton"));
    ASSERT_EQ(distance->GetValue(), 7);
    PushButton* more = distance->GetGreater();
    PushButton* less = distance->GetLesser();
    ASSERT_TRUE(more && less);
    struct Row {
        PushButton* button;
        int value;
    } rows[] = {{more, 8}, {more, 9}, {less, 8}, {less, 7}, {less, 6}};
    for (const Row& row : rows) {
        Click(row.button);
        EXPECT_EQ(distance->GetValue(), row.value) << (row.button == more ? "+" : "-");
        EXPECT_EQ(Option("VIEW_DISTANCE"), std::to_string(row.value * 10));
        const std::string shown = std::to_string(row.value * 10) + "%";
        EXPECT_EQ(distanceText->GetText(), std::u16string(shown.begin(), shown.end()));
        EXPECT_FALSE(row.button->IsDown()) << "released";
    }
    ASSERT_NO_FATAL_FAILURE(Press("SettingsCancel"));
    EXPECT_EQ(Option("VIEW_DISTANCE"), "70");
}

}  // namespace
