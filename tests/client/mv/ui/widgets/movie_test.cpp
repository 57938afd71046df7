// The movie widget and the movie composite over real movie files from the
// project's movie writer: the aspect fit, frames shown one a period on an
// injected clock, the copy flags, the ended announcements, the failure
// report, the script methods, and the composite's messages and background.
#include "support/python_test_support.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/widgets/movie.h"
#include "client/mv/audio/audiomanager.h"
#include "compat/bink/bink.h"
#include "compat/d3d9/refdevice.h"
#include "compat/mss/mss.h"
#include "compat/win32/clock.h"
#include "compat/win32/debugoutput.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "support/scratch.h"
#include "tools/moviegen/moviewriter.h"
#include "widget_fixture.h"

#include <filesystem>
#include <random>
#include <thread>
#include <type_traits>

using namespace uitest;

namespace {

static_assert(std::has_virtual_destructor_v<UIMovie::Observer>, "observers may be deleted through their interface");

// Ten panel colours, one a frame, with a darker diagonal stripe.
const uint32_t kPalette[10] = {0x1B3A5C, 0x2E6F8E, 0x3FA796, 0x8CCB5E, 0xE8D56B,
                               0xF2A541, 0xE4572E, 0xA23B72, 0x5B3256, 0x20172B};

uint32_t PanelPixel(int frame, int x, int y)
{
    const uint32_t c = kPalette[frame % 10];
    return ((x + y) / 4) % 4 == 0 ? (c >> 1) & 0x7F7F7F : c;
}

struct Clock {
    static uint64_t Read(void* self) { return static_cast<Clock*>(self)->now; }
    uint64_t now = 1000;
};

// The ended messages a widget's handlers or callbacks see: "<source>:<Movie>".
struct Ends {
    std::vector<std::string> entries;
    std::map<const Widget*, std::string> names;
    void Note(const MessageEvent* m)
    {
        if (m->MessageCode != MessageEvent::eMessageMovieEnded)
            return;
        auto it = m->Data.find("Movie");
        const std::string movie = it == m->Data.end() ? "<none>" : std::string(it->second.begin(), it->second.end());
        entries.push_back((names.count(m->Source) ? names[m->Source] : "?") + ":" + movie);
    }
};

class EndCallback : public MappedCommand {
public:
    explicit EndCallback(Ends* ends) : m_ends(ends) {}
    int Execute(UIEvent* event) override
    {
        if (event->Type == UIEvent::eTypeMessage)
            m_ends->Note(static_cast<MessageEvent*>(event));
        return 0;
    }

private:
    Ends* m_ends;
};

class EndParent : public Probe {
public:
    EndParent(Log* log, Ends* ends) : Probe(log, "parent", utlPoint(400, 300)), m_ends(ends) {}
    int OnMessageEvent(MessageEvent* m) override
    {
        m_ends->Note(m);
        return 0;
    }

private:
    Ends* m_ends;
};

void Collect(const char* text, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

class MovieTest : public WidgetTest {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        WidgetTest::SetUp();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        assSearchPaths::Instance().AddPath((std::filesystem::current_path().string() + "/").c_str(), ".mkv");
        previousClock = mvcompat::SetTickSource(&Clock::Read, &clock);
        previousSink = SetDebugOutputSink(&Collect, &debugText);
    }
    void TearDown() override
    {
        SetDebugOutputSink(previousSink, nullptr);
        mvcompat::SetTickSource(previousClock, nullptr);
        WidgetTest::TearDown();
    }
    static void Write(const std::string& name, int w, int h, int frames)
    {
        mvmovie::MovieDescription d;
        d.width = w;
        d.height = h;
        d.frames = frames;
        d.rate = 10;
        d.pixel = &PanelPixel;
        std::string error;
        ASSERT_TRUE(mvmovie::WriteMovie(name, d, error)) << error;
    }
    void Listen(Widget* w)
    {
        UIEvent any;
        any.Type = UIEvent::eTypeAny;
        w->AddCallback(any, new EndCallback(&ends));
    }
    // One client frame: the update pass, then the movie drawn.
    void ClientFrame(Widget* w)
    {
        ui->Update(16);
        RenderContext context;
        w->Render(Root(), context);
    }
    // The text and exception of a script line ("" when it ran).
    std::string Run(const std::string& code, PyObject* globals)
    {
        PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (result) {
            Py_DECREF(result);
            return "";
        }
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
        if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
            text += ": " + std::string(PyUnicode_AsUTF8(s));
            Py_DECREF(s);
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }

    Clock clock;
    mvcompat::TickSource previousClock = nullptr;
    DebugOutputSink previousSink = nullptr;
    std::vector<std::string> debugText;
    Ends ends;
};

const char kMovie[] = "<Movie><size><width>400</width><height>300</height></size></Movie>";

TEST(MovieFitTest, TheAspectIsKeptCentredByIntegerHalves)
{
    struct Row {
        utlRect rect;
        int movieW, movieH;
        utlRect want;
    } rows[] = {
        {{0, 0, 400, 300}, 64, 48, {0, 0, 400, 300}},        // the same aspect fills
        {{0, 0, 400, 300}, 400, 303, {0, 0, 400, 300}},      // within 0.01
        {{0, 0, 400, 300}, 64, 36, {0, 38, 400, 263}},       // 225 high: 150 - 112
        {{0, 0, 400, 300}, 36, 64, {116, 0, 284, 300}},      // width fit sticks out: 168 wide
        {{10, 20, 410, 320}, 64, 36, {10, 58, 410, 283}},    // the rectangle's own place
        {{0, 0, 401, 301}, 64, 36, {0, 38, 401, 263}},       // 225 high in 301: 150 - 112
        {{0, 0, 0, 300}, 64, 36, {0, 0, 0, 300}},            // nothing to fit into
    };
    for (const Row& r : rows)
        EXPECT_EQ(UIMovie::FitRect(r.rect, r.movieW, r.movieH), r.want)
            << r.movieW << " x " << r.movieH << " in " << r.rect.right - r.rect.left << " x "
            << r.rect.bottom - r.rect.top;
}

// Against a brute-force search over every width and every height the
// picture could take: the fit lies inside the rectangle, centred by integer
// halves, spans it one way, keeps the movie's aspect up to the floor of one
// side, and falls short of the largest such picture by at most the lines
// the floor of one side can cost.
TEST(MovieFitTest, TheFitIsWithinOneLineOfTheLargestPictureOfTheMoviesAspect)
{
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> side(100, 1600), movieSide(16, 4096);
    for (int i = 0; i < 300; ++i) {
        const int64_t w = side(random), h = side(random), W = movieSide(random), H = movieSide(random);
        const double a = double(w) / h, b = double(W) / H;
        if (std::fabs(a - b) <= 0.01 * std::max(1.0, std::max(a, b)))
            continue;
        int64_t best = 0;
        for (int64_t pw = 1; pw <= w; ++pw)
            if (pw * H / W <= h)
                best = std::max(best, pw * (pw * H / W));  // scale pw / W
        for (int64_t ph = 1; ph <= h; ++ph)
            if (ph * W / H <= w)
                best = std::max(best, ph * (ph * W / H));  // scale ph / H
        const utlRect got = UIMovie::FitRect(utlRect(0, 0, int32_t(w), int32_t(h)), W, H);
        const int64_t pw = got.right - got.left, ph = got.bottom - got.top;
        const std::string what = std::to_string(W) + " x " + std::to_string(H) + " in " + std::to_string(w) + " x " +
                                 std::to_string(h);
        EXPECT_TRUE(got.left >= 0 && got.top >= 0 && got.right <= w && got.bottom <= h) << what;
        EXPECT_EQ(got.left, w / 2 - pw / 2) << what;
        EXPECT_EQ(got.top, h / 2 - ph / 2) << what;
        EXPECT_TRUE(pw == w || ph == h) << what;
        EXPECT_LE(std::abs(pw * H - ph * W), std::max(W, H)) << what;
        // A floored side lets the search go past the fit by the other side's
        // share of one line, and one line more.
        EXPECT_LE(best - pw * ph, (std::max(W, H) / std::min(W, H) + 2) * std::max(pw, ph)) << what;
    }
}

TEST_F(MovieTest, TenFramesShowOnePerPeriodThenTheMovieStopsHidesAndAnnouncesOnce)
{
    Write("panels.mkv", 64, 36, 10);
    auto* movie = Make<UIMovie>(kMovie);
    ASSERT_NE(movie, nullptr);
    EXPECT_FALSE(movie->IsVisible()) << "idle until it plays";
    ends.names[movie] = "movie";
    Listen(movie);
    ASSERT_TRUE(movie->Play("panels.mkv"));
    EXPECT_TRUE(movie->IsVisible());
    effTextureImpl* texture = movie->GetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 64);
    EXPECT_EQ(texture->GetHeight(), 36);
    EXPECT_EQ(texture->GetFormat(), D3DFMT_X8R8G8B8);
    ASSERT_EQ(movie->GetBink()->Frames, 10u);
    for (int n = 0; n < 10; ++n) {
        clock.now = 1000 + uint64_t(n) * 100;
        if (n == 4)
            movie->SetSize(utlPoint(400, 200));  // the next copy is whole again
        ClientFrame(movie);
        ASSERT_TRUE(movie->IsPlaying()) << "frame " << n;
        const uint32_t whole = n == 0 || n == 4 ? 0x80080003u : 0x00080003u;
        EXPECT_EQ(mvcompat::bink::LastCopyFlags(movie->GetBink()), whole) << "frame " << n;
        EXPECT_EQ(movie->GetBink()->FrameNum, uint32_t(n + 1));
        for (auto [x, y] : {std::pair{0, 0}, {5, 3}, {63, 35}, {30, 20}}) {
            uint32_t argb = 0;
            ASSERT_TRUE(texture->GetPixelColor(x, y, &argb));
            EXPECT_EQ(argb & 0xFFFFFFu, PanelPixel(n, x, y)) << "frame " << n << " at " << x << ", " << y;
        }
        // Half a period on, the same frame: nothing is decoded.
        if (n < 9) {
            clock.now += 50;
            ClientFrame(movie);
            EXPECT_EQ(movie->GetBink()->FrameNum, uint32_t(n + 1));
        }
    }
    // 64 x 36 in 400 x 200: the width fit is 225 high, so the height fit,
    // floor(64 x 200 / 36) = 355 wide from 200 - 177.
    EXPECT_EQ(movie->GetDestinationRect(), utlRect(23, 0, 378, 200)) << "fitted again after the resize";
    EXPECT_TRUE(ends.entries.empty());
    ClientFrame(movie);
    EXPECT_FALSE(movie->IsPlaying());
    EXPECT_FALSE(movie->IsVisible());
    EXPECT_EQ(movie->GetTexture(), nullptr);
    EXPECT_EQ(ends.entries, (std::vector<std::string>{"movie:panels.mkv"}));
    ClientFrame(movie);
    EXPECT_EQ(ends.entries.size(), 1u);
    EXPECT_TRUE(debugText.empty());
}

TEST_F(MovieTest, TheFirstFrameIsFittedIntoTheWidgetsRectangle)
{
    Write("wide.mkv", 64, 36, 2);
    auto* movie = Make<UIMovie>(kMovie);
    ASSERT_TRUE(movie->Play("wide.mkv"));
    ClientFrame(movie);
    EXPECT_EQ(movie->GetDestinationRect(), utlRect(0, 38, 400, 263));
}

TEST_F(MovieTest, FailedPlaysAndStopsEachAnnounceOneEndOnSuccessiveFrames)
{
    auto* movie = Make<UIMovie>(kMovie);
    ends.names[movie] = "movie";
    Listen(movie);
    EXPECT_FALSE(movie->Play("missing.mkv"));
    EXPECT_EQ(debugText, (std::vector<std::string>{"Error playing bink movie: missing.mkv\n"}));
    EXPECT_FALSE(movie->IsVisible());
    EXPECT_EQ(movie->GetTexture(), nullptr);
    ClientFrame(movie);
    EXPECT_EQ(ends.entries, (std::vector<std::string>{"movie:missing.mkv"}));

    // A file that is no movie fails the same way.
    std::ofstream("notes.mkv") << "not a movie";
    EXPECT_FALSE(movie->Play("notes.mkv"));
    EXPECT_EQ(debugText.back(), "Error playing bink movie: notes.mkv\n");
    ClientFrame(movie);
    EXPECT_EQ(ends.entries.back(), "movie:notes.mkv");

    // A movie whose texture cannot be made: closed again, the same report.
    Write("panels.mkv", 64, 36, 2);
    mvd3d9::InjectFailure(device.d3d, mvd3d9::Failure::CreateDefaultPoolTexture, 1);
    EXPECT_FALSE(movie->Play("panels.mkv"));
    mvd3d9::ClearFailures(device.d3d);
    EXPECT_FALSE(movie->IsPlaying());
    EXPECT_FALSE(movie->IsVisible());
    EXPECT_EQ(debugText.back(), "Error playing bink movie: panels.mkv\n");
    ClientFrame(movie);
    EXPECT_EQ(ends.entries.back(), "movie:panels.mkv");

    // Two stops in one frame: two ends, one a frame.
    ends.entries.clear();
    auto* fresh = Make<UIMovie>(kMovie);
    ends.names[fresh] = "fresh";
    Listen(fresh);
    fresh->Stop();
    fresh->Stop();
    ClientFrame(fresh);
    EXPECT_EQ(ends.entries, (std::vector<std::string>{"fresh:"})) << "a stop without a play has the empty name";
    ClientFrame(fresh);
    EXPECT_EQ(ends.entries, (std::vector<std::string>{"fresh:", "fresh:"}));
    ClientFrame(fresh);
    EXPECT_EQ(ends.entries.size(), 2u);
}

TEST_F(MovieTest, ScriptsPlayAndStopThroughTheMovieAndTheComposite)
{
    Write("panels.mkv", 64, 36, 3);
    auto* movie = Make<UIMovie>(kMovie);
    auto* composite = Make<MovieComposite>("<MovieComposite/>");
    ASSERT_NE(composite, nullptr);
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "movie", movie->GetPyUIObject());
    PyDict_SetItemString(globals, "player", composite->GetPyUIObject());
    struct Row {
        const char* code;
        const char* error;
    } rows[] = {
        {"assert movie.Play(5) is None", "RuntimeError: movie file name not a string"},
        {"player.Play(None)", "RuntimeError: movie file name not a string"},
        {"movie.Play()", "TypeError: Play() takes exactly 1 argument (0 given)"},
        {"assert movie.Play('missing.mkv') is None", ""},
        {"assert player.Play('panels.mkv') is None", ""},
        {"assert player.Stop() is None", ""},
        {"movie.Stop(1)", "TypeError: Stop() takes exactly 0 arguments (1 given)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Run(r.code, globals), r.error) << r.code;
    EXPECT_EQ(debugText, (std::vector<std::string>{"Error playing bink movie: missing.mkv\n"}));
    EXPECT_EQ(composite->GetMovie()->GetMovieName(), "panels.mkv");
    EXPECT_FALSE(composite->GetMovie()->IsPlaying());
    Py_DECREF(globals);
    PyErr_Clear();
}

// The movie's sound at master x music x 32768 of the audio manager, on the
// sound system's device: a quarter of the amplitude at 0.5 and 0.5.
TEST_F(MovieTest, TheSoundPlaysAtTheGamesMasterAndMusicVolumes)
{
    mvmovie::MovieDescription d;
    d.width = 16;
    d.height = 16;
    d.frames = 20;
    d.pixel = &PanelPixel;
    d.samples = mvmovie::Tone(48000, 1000.0, 12000.0, 2.0);
    std::string error;
    ASSERT_TRUE(mvmovie::WriteMovie("tone.mkv", d, error)) << error;
    mvcompat::mss::UseLoopbackDevice(true);
    auto* movie = Make<UIMovie>(kMovie);
    double rms[2] = {};
    const float volumes[2] = {1.0f, 0.5f};
    for (int i = 0; i < 2; ++i) {
        Morvane::AudioSettings settings;
        settings.redistPath = "./";
        settings.playbackFrequency = 48000;
        auto audio = std::make_unique<Morvane::AudioManager>();
        ASSERT_TRUE(audio->Initialize(settings));
        audio->SetMasterVolume(volumes[i]);
        audio->SetMusicVolume(volumes[i]);
        ASSERT_TRUE(movie->Play("tone.mkv"));
        for (int wait = 0; wait < 2000 && mvcompat::bink::QueuedSoundFrames(movie->GetBink()) < 16384; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(mvcompat::bink::QueuedSoundFrames(movie->GetBink()), 16384u);
        std::vector<float> out(12000 * 2);
        ASSERT_TRUE(mvcompat::mss::RenderLoopback(out.data(), 12000));
        double sum = 0;
        for (int f = 2400; f < 12000; ++f)
            sum += double(out[size_t(f) * 2]) * out[size_t(f) * 2];
        rms[i] = std::sqrt(sum / 9600);
        movie->Stop();
    }
    mvcompat::mss::UseLoopbackDevice(false);
    EXPECT_GT(rms[0], 0.5 * 12000.0 / 32768.0 / std::sqrt(2.0));
    EXPECT_NEAR(rms[1] / rms[0], 0.25, 0.0025);
}

TEST_F(MovieTest, TheCompositesBackgroundFollowsTheMovieAndItsEndFollowsTheMovies)
{
    Write("panels.mkv", 64, 36, 2);
    auto* parent = new EndParent(&log, &ends);
    Root()->InsertChild(parent);
    UIManager* manager = ui.get();
    auto* composite = dynamic_cast<MovieComposite*>(manager->CreateWidget("MovieComposite", nullptr));
    ASSERT_NE(composite, nullptr);
    parent->InsertChild(composite);
    composite->ResizeToParent(true);
    composite->SetVisible(false);
    UIMovie* movie = composite->GetMovie();
    ColoredRect* background = composite->GetBackground();
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->GetColor(), 0xFF000000u);
    EXPECT_EQ(composite->GetChildren(), (std::list<Widget*>{background, movie}));
    EXPECT_TRUE(movie->IsResizeToParent());
    EXPECT_EQ(movie->GetParentAnchor(), Widget::eWidgetAnchor_Center);
    EXPECT_EQ(movie->GetChildAnchor(), Widget::eWidgetAnchor_Center);
    EXPECT_TRUE(background->IsResizeToParent());
    EXPECT_FALSE(background->IsVisible());
    ends.names[movie] = "movie";
    ends.names[composite] = "composite";
    Ends own;
    own.names = ends.names;
    UIEvent any;
    any.Type = UIEvent::eTypeAny;
    composite->AddCallback(any, new EndCallback(&own));

    ASSERT_TRUE(movie->Play("panels.mkv"));
    EXPECT_TRUE(composite->IsVisible());
    EXPECT_TRUE(background->IsVisible());
    for (int frame = 0; frame < 3; ++frame) {
        clock.now += 100;
        ClientFrame(movie);
    }
    EXPECT_FALSE(movie->IsVisible());
    EXPECT_FALSE(composite->IsVisible());
    EXPECT_FALSE(background->IsVisible());
    // The movie's own message passes the composite to its parent, then the
    // composite's; the composite's callbacks run for its own.
    EXPECT_EQ(ends.entries, (std::vector<std::string>{"movie:panels.mkv", "composite:panels.mkv"}));
    EXPECT_EQ(own.entries, (std::vector<std::string>{"composite:panels.mkv"}));
}

// Its background and movie are the composite's pieces: a script destroying
// either through the child list is refused, so showing the composite and
// "Play" and "Stop" reach live widgets, also after the destroy queue runs.
TEST_F(MovieTest, AScriptCannotDestroyTheCompositesMovieOrBackground)
{
    Write("panels.mkv", 64, 36, 2);
    auto* composite = Make<MovieComposite>("<MovieComposite/>");
    ASSERT_NE(composite, nullptr);
    UIMovie* movie = composite->GetMovie();
    ColoredRect* background = composite->GetBackground();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "player", composite->GetPyUIObject());
    for (const char* code : {"player.DeleteTemplateWidget(player.GetChildren()[-1])",
                             "player.DeleteTemplateWidget(player.GetChildren()[0])"}) {
        reports.messages.clear();
        EXPECT_EQ(Run(code, globals), "") << code;
        EXPECT_EQ(reports.messages, std::vector<std::string>{"RemoveChild disallowed"}) << code;
    }
    EXPECT_FALSE(ui->IsQueuedForDestruction(movie));
    EXPECT_FALSE(ui->IsQueuedForDestruction(background));
    ui->Update(16);
    EXPECT_EQ(composite->GetChildren(), (std::list<Widget*>{background, movie}));
    composite->SetVisible(true);
    EXPECT_TRUE(movie->IsVisible());
    composite->SetVisible(false);
    ASSERT_EQ(Run("player.Play('panels.mkv')", globals), "");
    EXPECT_TRUE(movie->IsPlaying());
    EXPECT_TRUE(background->IsVisible());
    ASSERT_EQ(Run("player.Stop()", globals), "");
    EXPECT_FALSE(composite->IsVisible());
    // The composite itself may go; its pieces go with it.
    ASSERT_EQ(Run("player.DeleteTemplateWidget(player)", globals), "");
    EXPECT_TRUE(ui->IsQueuedForDestruction(composite));
    ui->Update(16);
    Py_DECREF(globals);
    PyErr_Clear();
}

}  // namespace
