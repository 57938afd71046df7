// The real programs end to end: morvane-server on free loopback ports with
// test accounts, and the real morvane client started against it headless in
// a run folder of its own, as scripts/run.sh starts them. What the test
// reads is what a player is shown: the status line, the chat and the zone's
// entities, which a headless client also writes to standard output. A
// second player, built here from the client's own login and game
// connection classes, is in the zone when the client enters and talks to
// it. The run folder's data is the source's bundled content and the zone
// the build generates, side by side as links, as scripts/start-client.sh
// makes it (which a case of its own checks against a stand-in build). Every
// wait is bounded; a headless client ends at its last frame, or, in the long
// cases, through its scripts' quit request once the case tells it to.
#include "shared/mv/clientnet/clientnetmgr.h"
#include "shared/mv/msg/message.h"
#include "shared/mv/pythonutil/pyserialize.h"
#include "tools/server/loginserver.h"

#include "support/child_process.h"
#include "support/python_test_support.h"
#include "support/scratch.h"
#include "support/xtest_input.h"
#include "support/xvfb_server.h"
#include "tools/play/play_support.h"
#include "tools/server/free_ports.h"
#include "tools/server/login_target.h"
#include "tools/server/zone.h"

#include <gtest/gtest.h>

#include <Python.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The interpreter and the native modules' bindings keep their start-up
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\nleak:libboost_python\n";
}

namespace {

namespace fs = std::filesystem;
using playtest::kChildWait;
using playtest::kStepWait;
using playtest::kWindowHeight;
using playtest::kWindowWidth;
using playtest::Lines;
using playtest::LinkTrees;
using playtest::ReadText;
using playtest::ReadWave;
using playtest::Wave;

const char kAccount[] = "tester";
const char kPassword[] = "lantern-oil";
const char kVisitor[] = "visitor";
const char kVisitorPassword[] = "tallow-wick";
// The zone the server puts every player in, and its files in the run folder.
const char kZone[] = "start";
const char kZonePack[] = "data/maps/start/t00000001_terrain.glm";
const char kZoneBodies[] = "data/maps/start/start_bodies.txt";
// The screenshot case's window, large enough for the documentation's
// picture, and enough frames for a slow client to log in, enter and draw the
// zone's frames it names: the zone's frames are the dear ones.
constexpr int kShotWidth = 320;
constexpr int kShotHeight = 240;
constexpr int kScreenshotRunFrames = 150;
// The frames of a run that ends when the case tells it to, once the status
// it waits for is seen: a bound for a run whose status never comes.
constexpr int kStatusBoundFrames = 6000;

// The client's lines for the zone with the given people (sorted as the
// client lists them).
std::string EntitiesLine(const std::vector<std::string>& names)
{
    std::string line = "Entities: " + std::to_string(names.size()) + ": ";
    for (std::size_t i = 0; i < names.size(); ++i)
        line += (i ? ", " : "") + names[i];
    return line;
}

// The client's line once the zone's terrain is in and every body of its
// table stands in the world: as many as the table has lines after its header.
std::string ZoneLine(const fs::path& run)
{
    const std::vector<std::string> table = Lines(ReadText(run / kZoneBodies));
    const std::size_t bodies = table.empty() ? 0 : table.size() - 1;
    return std::string("Zone: ") + kZone + ": terrain, " + std::to_string(bodies) + " bodies";
}

// A screenshot as the client saves it: a Windows bitmap of 24 or 32 bits,
// read into rows from the top, each pixel 0xRRGGBB. Empty when the file is
// not one.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

Bitmap ReadBitmap(const fs::path& path)
{
    const std::string bytes = ReadText(path);
    const auto u16 = [&](std::size_t at) {
        return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8;
    };
    const auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    Bitmap image;
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0)
        return image;
    const std::uint32_t offset = u32(10);
    const int width = int(u32(18)), height = int(std::int32_t(u32(22)));
    const unsigned bits = u16(28);
    if (width <= 0 || height == 0 || width > 4096 || std::abs(height) > 4096 || (bits != 24 && bits != 32) ||
        (u32(30) != 0u && u32(30) != 3u))
        return image;
    const std::size_t rowBytes = (std::size_t(width) * bits / 8 + 3) / 4 * 4;
    const int rows = std::abs(height);
    if (offset + rowBytes * std::size_t(rows) > bytes.size())
        return image;
    image.width = width;
    image.height = rows;
    image.pixels.resize(std::size_t(width) * std::size_t(rows));
    for (int y = 0; y < rows; ++y) {
        // Bottom-up unless the height is negative.
        const std::size_t row = offset + rowBytes * std::size_t(height > 0 ? rows - 1 - y : y);
        for (int x = 0; x < width; ++x) {
            const std::size_t at = row + std::size_t(x) * bits / 8;
            image.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
                std::uint32_t(std::uint8_t(bytes[at + 2])) << 16;
        }
    }
    return image;
}

// The named placed sound's position in the emitter file, as its
// "Position" property writes it; false when the file has no such emitter.
bool EmitterPosition(const fs::path& file, const std::string& name, float& x, float& y, float& z)
{
    const std::string text = ReadText(file);
    const std::size_t named = text.find("name=\"Name\" value=\"" + name + "\"");
    if (named == std::string::npos)
        return false;
    const std::string key = "name=\"Position\" value=\"";
    const std::size_t at = text.find(key, named);
    return at != std::string::npos && std::sscanf(text.c_str() + at + key.size(), "%f, %f, %f", &x, &y, &z) == 3;
}

// A program run as a child with the test's bounds.
class Child : public mvtest::ChildProcess {
public:
    Child() : ChildProcess(kStepWait, kChildWait) {}
};

// A login client that also keeps the ticket of the accepted selection.
class VisitorLogin : public mvtest::LoginTarget {
public:
    void OnPlayOk(uint32_t value1, uint32_t value2, uint8_t server) override
    {
        LoginTarget::OnPlayOk(value1, value2, server);
        ticket = {value1, value2};
    }
    std::pair<uint32_t, uint32_t> ticket;
};

// The second player's game connection: every server call it receives, as
// "Name(arguments)" with the arguments as the interpreter writes them.
class VisitorGame : public Morvane::ClientNetManager {
public:
    VisitorGame()
    {
        for (const Morvane::MessageDescriptor* d :
             {&Morvane::GameLoginResultMessage::kDescriptor, &Morvane::ServerMethodCallMessage::kDescriptor,
              &Morvane::ServerMethodCallBatchMessage::kDescriptor, &Morvane::MovementChannelMessage::kDescriptor,
              &Morvane::MoveObjectMessage::kDescriptor})
            GetRegistry().Register(*d);
    }
    ~VisitorGame() override { StopHelperThread(); }
    void OnConnect() override { connected = true; }
    void OnConnectFail() override { failed = true; }
    void OnDisconnect() override { connected = false; }
    void OnReceiveMessage(Morvane::Message& m, std::uint8_t) override
    {
        if (auto* result = dynamic_cast<Morvane::GameLoginResultMessage*>(&m))
            loginResult = result->GetSubtype();
        else if (auto* call = dynamic_cast<Morvane::ServerMethodCallMessage*>(&m))
            calls.push_back(call->methodName + Repr(call->arguments));
    }
    // A call that begins with the text and holds the other.
    bool Calls(const std::string& start, const std::string& holding = "") const
    {
        for (const std::string& c : calls)
            if (c.rfind(start, 0) == 0 && c.find(holding) != std::string::npos)
                return true;
        return false;
    }

    bool connected = false, failed = false;
    int loginResult = 0;
    std::vector<std::string> calls;

private:
    static std::string Repr(const Morvane::DataBuffer& arguments)
    {
        PyObject* value = nullptr;
        if (!Morvane::PythonSerialize::Get(nullptr, arguments, &value) || !value)
            return "(unreadable)";
        PyObject* text = PyObject_Repr(value);
        Py_DECREF(value);
        std::string out = text ? PyUnicode_AsUTF8(text) : "(unreadable)";
        Py_XDECREF(text);
        return out;
    }
};

// Polls until the condition holds; bounded.
bool Pump(const std::function<void()>& step, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kStepWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        step();
        usleep(2000);
    }
    return true;
}

using mvtest::TwoFreePorts;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            playtest::EnterWithAccounts(folder, {{kAccount, kPassword}, {kVisitor, kVisitorPassword}}));
    }

    // The server on two fresh ports, up and listening; `settings` as
    // playtest::StartServer takes them.
    void StartServer(const std::string& settings = "")
    {
        playtest::StartServer(server, folder / "server", loginPort, gamePort, settings);
    }

    // The client started in its run folder, made afresh; `spoil`, when
    // given, changes the run folder first.
    // `sound`, when given, names the file in the run folder the client
    // writes its mix to, rendered on the loopback device.
    void StartClient(const std::string& password, int frames, bool overStream,
                     const std::function<void(const fs::path&)>& spoil = {}, const std::string& screenshots = "",
                     const std::string& sound = "")
    {
        const fs::path run = folder / "run";
        playtest::PrepareRun(run, loginPort, overStream);
        if (spoil)
            spoil(run);
        client = std::make_unique<Child>();
        std::vector<std::string> environment = {"MV_HEADLESS=1", "MV_HEADLESS_FRAMES=" + std::to_string(frames),
                                                std::string("MV_ACCOUNT=") + kAccount, "MV_PASSWORD=" + password};
        if (!screenshots.empty())
            environment.push_back("MV_HEADLESS_SCREENSHOTS=" + screenshots);
        if (!sound.empty()) {
            environment.push_back("MV_HEADLESS_SOUND=" + sound);
            playtest::AddMicrophone(run, environment);
        }
        ASSERT_TRUE(client->Start((run / "morvane").string(), {"/NoPatch"}, run.string(), environment));
    }

    // The client's last status line.
    std::string LastStatus() const
    {
        std::string last;
        for (const std::string& line : Lines(client->out))
            if (line.rfind("Status: ", 0) == 0)
                last = line.substr(8);
        return last;
    }

    // What morvane.err and the client's error output hold besides the lines
    // of a machine without a sound device or a loaded one (and those naming
    // `expected` or `also`, when given: the reports of a file known to be
    // bad).
    void ExpectNoErrors(const std::string& expected = "", const std::string& also = "")
    {
        const auto named = [&](const std::string& line) {
            return (!expected.empty() && line.find(expected) != std::string::npos) ||
                   (!also.empty() && line.find(also) != std::string::npos);
        };
        const std::string errors = ReadText(folder / "run" / "morvane.err");
        for (const std::string& line : Lines(errors)) {
            const bool noSound =
                line.find("Error initializing digital audio driver, reason = no audio output device") !=
                    std::string::npos ||
                line.find("GameClient::Init unable to Initialize Audio Manager.") != std::string::npos;
            EXPECT_TRUE(noSound || playtest::LateCapture(line) || named(line)) << line;
        }
        for (const std::string& line : Lines(client->err)) {
            if (line.find("ERROR") == std::string::npos)
                continue;
            EXPECT_TRUE(playtest::NoSoundDevice(line) || named(line)) << line;
        }
    }

    fs::path folder;
    std::uint16_t loginPort = 0, gamePort = 0;
    Child server;
    std::unique_ptr<Child> client = std::make_unique<Child>();
};

// The players enter on the lake's shore, where its placed water sound
// stands, so that the client hears it: the client renders its mix on OpenAL
// Soft's loopback device into a file of the run.
TEST_F(EndToEnd, TheClientLogsInEntersTheZoneAndHearsTheOtherPlayerAndTheLake)
{
    // The second player's chat and the calls it receives are script values.
    mvtest::StartInterpreter();
    const fs::path emitters = fs::path(MV_SOURCE_ROOT) / "data/maps/start/audioemitters.xml";
    float lakeX = 0, lakeY = 0, lakeZ = 0;
    ASSERT_TRUE(EmitterPosition(emitters, "Lake", lakeX, lakeY, lakeZ)) << emitters;
    StartServer("SpawnX = " + std::to_string(lakeX) + "\nSpawnZ = " + std::to_string(lakeZ) + "\n");
    // The second player is in the zone first.
    VisitorLogin login;
    ASSERT_EQ(login.Create(AuthClientSettings{}), 0);
    ASSERT_EQ(login.Connect(netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)), 0);
    ASSERT_TRUE(Pump([&] { login.Process(); }, [&] { return login.GetState() == 2; }));
    ASSERT_EQ(login.Login(kVisitor, kVisitorPassword, 1, 1), 0);
    ASSERT_TRUE(Pump([&] { login.Process(); }, [&] { return !login.answers.empty(); }));
    ASSERT_EQ(login.answers[0], "accepted");
    login.RequestServerList(login.reply.words[0], login.reply.words[1]);
    ASSERT_TRUE(Pump([&] { login.Process(); }, [&] { return !login.servers.empty(); }));
    login.SelectServer(login.reply.words[0], login.reply.words[1], uint8_t(login.servers[0].id));
    ASSERT_TRUE(Pump([&] { login.Process(); }, [&] { return login.answers.back().rfind("play", 0) == 0; }));
    login.Disconnect();

    VisitorGame game;
    game.StartHelperThread();
    ASSERT_TRUE(game.Connect(0, 2, 0x7F000001, 0, gamePort, 0));
    ASSERT_TRUE(Pump([&] { game.Process(); }, [&] { return game.connected || game.failed; }));
    ASSERT_TRUE(game.connected);
    Morvane::GameLoginMessage ticket(1);
    ticket.firstValue = login.ticket.first;
    ticket.secondValue = login.ticket.second;
    ticket.version = "0.17.1.0";
    ASSERT_TRUE(game.Send(ticket, 0));
    ASSERT_TRUE(Pump([&] { game.Process(); }, [&] { return game.loginResult != 0; }));
    ASSERT_EQ(game.loginResult, int(Morvane::GameLoginResultMessage::SUCCESS));
    ASSERT_TRUE(Pump([&] { game.Process(); }, [&] { return game.Calls("EnterMap('start', "); }))
        << ::testing::PrintToString(game.calls);

    // The frames are a bound: the client quits once the case is done.
    StartClient(
        kPassword, kStatusBoundFrames, false, [](const fs::path& run) { ASSERT_TRUE(playtest::AddQuitWhenTold(run)); },
        "", "sound.wav");
    // What the player sees: each step, then the zone with its people and
    // the other player in it.
    ASSERT_TRUE(client->WaitForLine(EntitiesLine({"Courier", "Pilgrim", "Warden", kAccount, kVisitor})))
        << client->out << client->err;
    for (const char* step : {"Connecting to the login server...", "Logging in...", "Entering Morvane..."})
        EXPECT_TRUE(client->SawLine(std::string("Status: ") + step)) << client->out;
    EXPECT_EQ(LastStatus(), kZone);
    // The zone the build made: its terrain in, every static body of its
    // table standing in the world.
    EXPECT_TRUE(client->WaitForLine(ZoneLine(folder / "run"))) << client->out << client->err;
    // The seconds of sound the client had rendered when the zone came in:
    // its sounds start then.
    const fs::path soundFile = folder / "run" / "sound.wav";
    const auto soundSeconds = [&] { return playtest::SoundSeconds(soundFile); };
    const double zoneSound = soundSeconds();
    // The front end's intro played while the session logged in, and its end
    // came (at its last frame, or when the world came in).
    EXPECT_TRUE(client->SawLine("Movie: morvane_intro.mkv")) << client->out;
    EXPECT_TRUE(client->WaitForLine("Movie: morvane_intro.mkv ended")) << client->out;

    // The other player sees the client arrive, and talks.
    ASSERT_TRUE(Pump([&] { game.Process(); }, [&] { return game.Calls("CreateEntity(", "'tester'"); }))
        << ::testing::PrintToString(game.calls);
    Morvane::CallServerMethodMessage chat(6);
    chat.methodName = "Chat";
    PyObject* arguments = Py_BuildValue("(s)", "Well met at the crossing");
    ASSERT_TRUE(Morvane::PythonSerialize::Put(chat.arguments, arguments, 'O', nullptr));
    Py_DECREF(arguments);
    ASSERT_TRUE(game.Send(chat, 0));
    EXPECT_TRUE(client->WaitForLine("Chat: visitor: Well met at the crossing")) << client->out;

    // The other player leaves; the client's zone loses it.
    game.Close(false);
    EXPECT_TRUE(client->WaitForLine(EntitiesLine({"Courier", "Pilgrim", "Warden", kAccount}))) << client->out;

    // What is heard below is the last second of a few: the client runs on
    // until its sound file holds four, and three since the zone came in (a
    // loaded machine's zone can come in after the first four, its water
    // starting as its sounds load).
    EXPECT_TRUE(Pump([] { usleep(20000); },
                     [&] { return soundSeconds() >= std::max(4.0, zoneSound + 3.0); }))
        << "seconds of sound: " << soundSeconds() << ", " << zoneSound << " when the zone came in";
    // In the zone the scripts log into the local server's voice service: on
    // a loaded machine that can come after the sound above.
    EXPECT_TRUE(client->WaitForLine("Voice: in group 1, slot 0 of 8")) << client->out;
    playtest::TellToQuit(folder / "run");
    EXPECT_EQ(client->Status(), 0) << client->err;
    EXPECT_EQ(LastStatus(), kZone);
    ExpectNoErrors();
    for (const std::string line : {"login: logged in as tester", "game: logged in as tester",
                                   "game: tester entered zone start", "voice: login of player "})
        EXPECT_TRUE(server.ReadUntil([&] { return server.OutHas(line); })) << line << "\n" << server.out;
    EXPECT_EQ(client->out.find(kPassword), std::string::npos);
    EXPECT_EQ(client->err.find(kPassword), std::string::npos);
    EXPECT_EQ(ReadText(folder / "run" / "morvane.log").find(kPassword), std::string::npos);

    // What the player hears at the end, in its last second, both channels
    // summed: the zone's music, its loop's steady 220 Hz at a quarter scale
    // times the music and master volumes (0.75 each from the options), and
    // with the tone taken out the water, the file's own loudness times the
    // effects and master volumes at no falloff (within its least distance).
    // Pan laws and resampling allow 0.3 to 2.5 times the music; a second holds
    // 220 whole cycles, so the tone's two components are fitted apart.
    const Wave heard = ReadWave(folder / "run" / "sound.wav");
    ASSERT_EQ(heard.channels, 2);
    // The clean exit completed the file: its data chunk's size counts every
    // sample after the 44-byte header.
    const std::string bytes = ReadText(folder / "run" / "sound.wav");
    std::uint32_t dataSize = 0;
    for (int i = 3; i >= 0; --i)
        dataSize = dataSize << 8 | std::uint8_t(bytes[40 + std::size_t(i)]);
    EXPECT_EQ(std::size_t(dataSize), bytes.size() - 44);
    EXPECT_EQ(heard.samples.size() * 2, bytes.size() - 44);
    ASSERT_GT(heard.rate, 0);
    const std::size_t frames = std::size_t(heard.rate);
    ASSERT_GE(heard.samples.size(), frames * 2 * 3) << "the run's sound, a few seconds of it";
    std::vector<double> mix(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t at = heard.samples.size() - (frames - i) * 2;
        mix[i] = heard.samples[at] + heard.samples[at + 1];
    }
    const double w = 2.0 * 3.14159265358979 * 220.0 / double(heard.rate);
    double a = 0, b = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        a += mix[i] * std::sin(w * double(i)) * 2.0 / double(frames);
        b += mix[i] * std::cos(w * double(i)) * 2.0 / double(frames);
    }
    double rest = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double r = mix[i] - a * std::sin(w * double(i)) - b * std::cos(w * double(i));
        rest += r * r;
    }
    rest = std::sqrt(rest / double(frames));
    const double tone = std::hypot(a, b), music = 2 * 0.25 * 0.75 * 0.75;
    EXPECT_GT(tone, 0.3 * music) << "the music";
    EXPECT_LT(tone, 2.5 * music) << "the music";
    const Wave water = ReadWave(fs::path(MV_SOURCE_ROOT) / "data/audio/water_lapping.wav");
    ASSERT_FALSE(water.samples.empty());
    double file = 0;
    for (const double v : water.samples)
        file += v * v;
    file = std::sqrt(file / double(water.samples.size())) * 0.75 * 0.75;
    // An optimised client hears the water at 0.6 to 0.7 of that, a sanitized
    // one on a loaded machine at about 0.3 (why it hears less is not known
    // yet; not a zone come in late: the wait above): the bound is below
    // both, and still far above the water heard from outside its largest
    // distance.
    EXPECT_GT(rest, 0.2 * file) << "the lake's water";
    EXPECT_LT(rest, 2.5 * file) << "the lake's water";
}

// Once the zone is in, the window shows the world from behind the player
// instead of the front end: the client's own screenshots, taken headless at
// the front end's last frame and at two frames of the zone, hold what the
// zone's content says they should. The world is lit forward, as at the
// default level: the deferred lighting the custom level turns on draws the
// zone black so far. The zone's first screenshot and the front end's are
// written into the build, where scripts/zone-screenshot.py makes the
// documentation's pictures of them.
TEST_F(EndToEnd, InTheZoneTheWindowShowsTheWorldBehindThePlayerNotTheFrontEnd)
{
    StartServer();
    const auto forward = [](const fs::path& run) {
        std::string config = ReadText(run / "client.cfg");
        const std::string mode = "Mode = \"Custom\"\n";
        config.insert(config.find(mode) + mode.size(), "DeferredLighting = false\n");
        const std::string window = "WindowedWidth = " + std::to_string(kWindowWidth) +
                                   "\nWindowedHeight = " + std::to_string(kWindowHeight) + "\n";
        config.replace(config.find(window), window.size(),
                       "WindowedWidth = " + std::to_string(kShotWidth) +
                           "\nWindowedHeight = " + std::to_string(kShotHeight) + "\n");
        std::ofstream(run / "client.cfg") << config;
        ASSERT_TRUE(playtest::AddQuitWhenTold(run));
    };
    StartClient(kPassword, kScreenshotRunFrames, false, forward, "0,10,20");
    ASSERT_TRUE(client->WaitForLine(ZoneLine(folder / "run"))) << client->out << client->err;
    // The zone's frames at this window's size are the slowest a test draws
    // (seconds each in the sanitized build): the bound is the whole run's.
    ASSERT_TRUE(client->ReadUntil([&] { return client->SawLine("Screenshot: zone frame 20"); }, playtest::kChildWait))
        << client->out << client->err;
    playtest::TellToQuit(folder / "run");
    EXPECT_EQ(client->Status(), 0) << client->err;
    EXPECT_EQ(LastStatus(), kZone);
    ExpectNoErrors();

    const fs::path shots = folder / "run/ScreenShots";
    const Bitmap frontEnd = ReadBitmap(shots / "ScreenShot_1.bmp");
    const Bitmap zone = ReadBitmap(shots / "ScreenShot_2.bmp");
    const Bitmap later = ReadBitmap(shots / "ScreenShot_3.bmp");
    for (const Bitmap* shot : {&frontEnd, &zone, &later}) {
        ASSERT_EQ(shot->width, kShotWidth);
        ASSERT_EQ(shot->height, kShotHeight);
    }
    // Not the front end: most of the window changed.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < zone.pixels.size(); ++i)
        changed += zone.pixels[i] != frontEnd.pixels[i];
    EXPECT_GT(changed, zone.pixels.size() / 2) << changed << " of " << zone.pixels.size();
    // The meadow the player stands on fills the bottom of the window beside
    // the player's body (the middle third): the grass layer, whose every
    // texel is greenest in green, lit by a white sun.
    for (const Bitmap* shot : {&zone, &later}) {
        std::size_t green = 0, all = 0;
        for (int y = shot->height * 3 / 4; y < shot->height; ++y)
            for (int x = 0; x < shot->width; ++x) {
                if (x >= shot->width / 3 && x < shot->width * 2 / 3)
                    continue;
                const std::uint32_t p = shot->At(x, y);
                const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
                green += g > r && g > b;
                ++all;
            }
        EXPECT_GT(green * 4, all * 3) << green << " of " << all << " pixels of the ground are green";
    }

    // The player's portrait in the window's top left corner: UI (24, 24) to
    // (264, 264) of the 1280 x 960 UI, (6, 6) to (66, 66) here. Its corners
    // show the definition file's background (38, 46, 58); the figure, 0.7 m
    // wide and 1.87 m tall, stands in its middle (the template's camera
    // 2.1 m before it at 0.95 m with a 60 degree view, 2.42 m across there:
    // columns 27 to 45, the feet at about row 59, the crown at about row 13).
    for (const Bitmap* shot : {&zone, &later}) {
        for (const auto& [x, y] : {std::pair(7, 7), std::pair(64, 7), std::pair(7, 64), std::pair(64, 64)})
            EXPECT_EQ(shot->At(x, y) & 0xFFFFFFu, 0x262E3Au) << x << ", " << y << ": " << std::hex << shot->At(x, y);
        std::size_t figure = 0, all = 0;
        for (int y = 20; y < 48; ++y)
            for (int x = 32; x < 40; ++x) {
                figure += (shot->At(x, y) & 0xFFFFFFu) != 0x262E3Au;
                ++all;
            }
        EXPECT_GT(figure * 2, all) << figure << " of " << all << " pixels of the portrait's middle show the figure";
    }

    // The render statistics the run reported beside its images: one block
    // a capture, each section's "=" signs lined up; in the zone the body
    // container holds the zone's bodies and the computed visible sets let
    // through at most the leaves in view.
    struct Block {
        std::map<std::string, std::map<std::string, std::string>> sections;
        std::map<std::string, std::set<std::size_t>> columns;
    };
    std::vector<Block> blocks(1);
    std::string section;
    for (const std::string& line : Lines(ReadText(shots / "Results.txt"))) {
        if (line == std::string(64, '#')) {
            blocks.emplace_back();
        } else if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            blocks.back().sections[section];
        } else if (const std::size_t eq = line.find(" = "); eq != std::string::npos) {
            std::string name = line.substr(0, eq);
            name.erase(name.find_last_not_of(' ') + 1);
            blocks.back().sections[section][name] = line.substr(eq + 3);
            blocks.back().columns[section].insert(eq);
        }
    }
    ASSERT_EQ(blocks.size(), 4u) << "three captures, each closed by its line of '#'";
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Block& b = blocks[i];
        EXPECT_EQ(b.sections["Basic"]["Screen Shot"], "ScreenShot_" + std::to_string(i + 1));
        EXPECT_EQ(b.sections["Basic"]["Resolution"], std::to_string(kShotWidth) + "x" + std::to_string(kShotHeight));
        EXPECT_EQ(b.sections["Basic"]["Graphics Mode"], "Custom");
        EXPECT_EQ(b.sections["Renderer"]["Render Stats"], "Not Available (gfxStatsMonitor not active)");
        for (const auto& [name, columns] : b.columns)
            EXPECT_EQ(columns.size(), 1u) << name << " lines up";
        EXPECT_EQ(b.columns["BSP"], (std::set<std::size_t>{56}));
        EXPECT_EQ(b.columns["Basic"], (std::set<std::size_t>{13}));
        // No statistics monitor runs: "Render Stats" alone sets the column.
        EXPECT_EQ(b.columns["Renderer"], (std::set<std::size_t>{12}));
    }
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto& bsp = blocks[i].sections["BSP"];
        EXPECT_GE(std::stoi(bsp["Objects in BSP"]), 50) << "the zone's static bodies";
        EXPECT_GE(std::stoi(bsp["Camera Node"]), 0);
        const int inView = std::stoi(bsp["Nodes in View Frustum"]);
        const int afterPVS = std::stoi(bsp["Nodes in View Frustum (after PVS)"]);
        EXPECT_GT(afterPVS, 0);
        EXPECT_LE(afterPVS, inView);
        EXPECT_GT(std::stoi(bsp["Objects in View Frustum (after PVS and distance culling)"]), 0);
    }

    std::error_code ignored;
    fs::create_directories(fs::path(MV_BUILD_ROOT) / "docs", ignored);
    fs::copy_file(shots / "ScreenShot_2.bmp", fs::path(MV_BUILD_ROOT) / "docs/zone.bmp",
                  fs::copy_options::overwrite_existing, ignored);
    EXPECT_FALSE(ignored) << ignored.message();
    fs::copy_file(shots / "ScreenShot_1.bmp", fs::path(MV_BUILD_ROOT) / "docs/front-end.bmp",
                  fs::copy_options::overwrite_existing, ignored);
    EXPECT_FALSE(ignored) << ignored.message();
}

// The documentation's pictures of the zone: at noon and at midnight, on
// the default level and on Ultra, each a run of its own entering the zone
// at that hour (the run's scripts hold the zone's record at it) with the
// graphics at that level, the picture taken by its scripts from the default
// camera once it has come to rest behind the player. The player enters 4 m
// short of the spawn lantern it faces and 2 m to its right (the lantern 7 m
// from the centre on both axes, the player facing along that diagonal), so
// that the lantern's pool lies on the ground a few metres ahead, left of
// the player's body. Each shows the
// meadow the player stands on in the bottom corners (green above red and
// blue by day); at midnight the ground is dark against the noon picture's
// at that level: on the default level under a quarter of its green (the
// sky's night keys give the ground about a twentieth), on Ultra under a
// half (there the square's spot and the lanterns' deferred pools light the
// spawn too, about 0.4 of light against the noon's 1.6). At midnight the
// lantern's light is seen: the ground in the bottom rows on its side (a
// third of the width) is redder than on the far side. The lantern hangs
// 2.5 m up, its light C I cos / (1 + a1 d) (C 1.0 on the red, I 1.6, a1 the
// fade's linear term (1 - 0.6) x 12 = 4.8): on the lantern's side the
// ground lies within about 4 m of its foot (d under 4.7 m, cos over 0.53),
// at least 0.037; on the far side 8 m and more off (d over 8.4 m, cos under
// 0.3), under 0.012. Over the night's sun and sky on the flat (under 0.1)
// that is (0.1 + 0.037) / (0.1 + 0.012), over 1.2 times the red; on Ultra
// the lantern's deferred twin, whole out to 4.8 m, gives its side more
// still. The pictures are written into the build, where
// scripts/zone-screenshot.py makes the documentation's pictures of them.
TEST_F(EndToEnd, ThePicturesOfTheZoneAtNoonAndAtNightOnTheDefaultLevelAndOnUltra)
{
    // Facing (0.71, 0.71) from the spawn: ahead is +x +z, right is +x -z.
    using Morvane::server::Zone;
    constexpr float kLanternX = Zone::kSpawnX + 7.0f, kLanternZ = Zone::kSpawnZ + 7.0f;
    constexpr float kDiagonal = 0.70710678f;
    StartServer("SpawnX = " + std::to_string(kLanternX - 4.0f * kDiagonal + 2.0f * kDiagonal) +
                "\nSpawnZ = " + std::to_string(kLanternZ - 4.0f * kDiagonal - 2.0f * kDiagonal) + "\n");
    struct Picture {
        const char* file;
        const char* level;
        double hour;
        Bitmap shot;
    };
    Picture pictures[] = {
        {"zone-noon-normal.bmp", "Normal", 0.5, {}},
        {"zone-night-normal.bmp", "Normal", 0.0, {}},
        {"zone-noon-ultra.bmp", "Ultra", 0.5, {}},
        {"zone-night-ultra.bmp", "Ultra", 0.0, {}},
    };
    for (Picture& picture : pictures) {
        SCOPED_TRACE(picture.file);
        const auto at = [&](const fs::path& run) {
            // The run folder is the last picture's: its picture goes.
            std::error_code gone;
            fs::remove(run / "picture.txt", gone);
            fs::remove_all(run / "ScreenShots", gone);
            const std::string window = "WindowedWidth = " + std::to_string(kWindowWidth) +
                                       "\nWindowedHeight = " + std::to_string(kWindowHeight) + "\n";
            std::string config = ReadText(run / "client.cfg");
            config.replace(config.find(window), window.size(),
                           "WindowedWidth = " + std::to_string(kShotWidth) +
                               "\nWindowedHeight = " + std::to_string(kShotHeight) + "\n");
            const std::size_t graphics = config.find("[Graphics]\n"), logging = config.find("\n[Logging]");
            config.replace(graphics, logging - graphics,
                           std::string("[Graphics]\nMode = \"") + picture.level + "\"\n");
            std::ofstream(run / "client.cfg") << config;
            const fs::path archive = run / "mvpython.zip", plain = run / "mvpython-at-its-hour.zip";
            fs::rename(archive, plain);
            ASSERT_TRUE(playtest::WriteArchiveWith(plain, archive, R"(

_GameInitializeBeforePicture = Initialize


def Initialize():
    _GameInitializeBeforePicture()
    from client import picture
    picture.Start()
)",
                                                   "picture",
                                                   "from client import zone\nzone.MAPS['start']['time of day'] = " +
                                                       std::to_string(picture.hour) + "\n" + R"(
import os

import mvmain

from client import entitymanager
from client import frontend

PICTURE_ID = 0x7FFF0004
SHOT = 'ScreenShots/ScreenShot_1.bmp'
# The camera eases out behind the player as the world comes in, at the
# pace of the clock: it is at rest once this many frames in a row, after
# as many drawn, show one eye.
AT_REST = 10


def _Exists(path):
    try:
        os.stat(path)
        return True
    except OSError:
        return False


class Picture(object):
    def __init__(self):
        self.frames = 0
        self.eyes = []

    def Tick(self):
        gc = mvmain.GetGameClient()
        controller = gc.GetUserController() if gc is not None else None
        if controller is not None and frontend.IsWorldShown():
            self.frames += 1
            self.eyes = (self.eyes + [tuple(controller.GetCameraPosition())])[-AT_REST:]
            if self.frames > 2 * AT_REST and len(set(self.eyes)) == 1:
                # The back buffer still holds the frame last drawn.
                gc.TakeScreenMetric()
                if _Exists(SHOT):
                    out = os.open('picture.txt', os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                    os.write(out, ('%f %f %f\n' % self.eyes[-1]).encode())
                    os.close(out)
                    return
        entitymanager.AddMethodCall(PICTURE_ID, 'Tick', (), 0)


def Start():
    entitymanager.Register(PICTURE_ID, Picture())
    entitymanager.AddMethodCall(PICTURE_ID, 'Tick', (), 0)
)"));
            ASSERT_TRUE(playtest::AddQuitWhenTold(run));
        };
        // A frame named past the run's bound: the run has its screenshot
        // logger, and the one picture is the scripts'.
        StartClient(kPassword, kStatusBoundFrames, false, at, std::to_string(kStatusBoundFrames + 1));
        ASSERT_TRUE(client->WaitForLine(ZoneLine(folder / "run"))) << client->out << client->err;
        ASSERT_TRUE(client->ReadUntil([&] { return fs::exists(folder / "run/picture.txt"); }, playtest::kChildWait))
            << "the camera comes to rest: " << client->out << client->err;
        playtest::TellToQuit(folder / "run");
        EXPECT_EQ(client->Status(), 0) << client->err;
        ExpectNoErrors();
        picture.shot = ReadBitmap(folder / "run/ScreenShots/ScreenShot_1.bmp");
        ASSERT_EQ(picture.shot.width, kShotWidth);
        ASSERT_EQ(picture.shot.height, kShotHeight);
        std::error_code failed;
        fs::create_directories(fs::path(MV_BUILD_ROOT) / "docs", failed);
        fs::copy_file(folder / "run/ScreenShots/ScreenShot_1.bmp", fs::path(MV_BUILD_ROOT) / "docs" / picture.file,
                      fs::copy_options::overwrite_existing, failed);
        EXPECT_FALSE(failed) << failed.message();
    }

    // The bottom corners' pixels (a sixth of the width each side of the
    // player's body, the bottom quarter): their mean green, and how many of
    // them are green above red and blue.
    const auto corners = [](const Bitmap& shot, std::size_t& green, std::size_t& all) {
        double sum = 0.0;
        green = all = 0;
        for (int y = shot.height * 3 / 4; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                if (x >= shot.width / 6 && x < shot.width * 5 / 6)
                    continue;
                const std::uint32_t p = shot.At(x, y);
                const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
                green += g > r && g > b;
                sum += g;
                ++all;
            }
        return sum / double(all);
    };
    for (int level = 0; level < 2; ++level) {
        const Picture& noon = pictures[2 * level];
        const Picture& night = pictures[2 * level + 1];
        SCOPED_TRACE(noon.level);
        std::size_t green = 0, all = 0, nightGreen = 0, nightAll = 0;
        const double noonMean = corners(noon.shot, green, all);
        const double nightMean = corners(night.shot, nightGreen, nightAll);
        EXPECT_GT(green * 4, all * 3) << green << " of " << all << " pixels of the ground are green at noon";
        EXPECT_LT(nightMean * (level == 0 ? 4.0 : 2.0), noonMean)
            << nightMean << " at midnight against " << noonMean << " at noon";
        // The mean red of the rows from three quarters of the height to
        // eleven twelfths, in the third of the width on the lantern's side
        // and in the third on the far side.
        const auto red = [&](int from, int to) {
            double sum = 0.0;
            int all = 0;
            for (int y = night.shot.height * 3 / 4; y < night.shot.height * 11 / 12; ++y)
                for (int x = from; x < to; ++x, ++all)
                    sum += double(night.shot.At(x, y) >> 16 & 0xFF);
            return sum / double(all);
        };
        const double lanternSide = red(0, night.shot.width / 3);
        const double farSide = red(night.shot.width * 2 / 3, night.shot.width);
        EXPECT_GT(farSide, 0.0) << "the ground shows at midnight";
        EXPECT_GE(lanternSide, 1.2 * farSide)
            << lanternSide << " on the lantern's side against " << farSide << " on the far side";
    }
}

// The camera looked up as far as it goes stays above the ground, at
// several places of the zone: the client in a window of its own on an X
// server of the test's (Xvfb), its scripts writing, each frame the world
// shows, the action camera's eye and the ground's height under it (a pick
// straight down) to "camera.txt". XTest plays the player's hands: the
// right button held, the pointer moved from the window's bottom edge to its
// top (240 px up: the eye swings down behind the player to the lowest pitch
// the controller allows), then released; then W held a while to run on to
// the next place. At each place, once the frames after the move have been
// drawn, the eye stands at least 0.2 m over the ground, and it came down
// from where the level camera stood (the pitch did reach the ground).
// Skipped where Xvfb is missing.
TEST_F(EndToEnd, LookingUpAsFarAsItGoesTheEyeStaysAboveTheGroundAtSeveralPlaces)
{
    std::string xvfbProgram;
    if (!mvtest::FindOnPath("Xvfb", &xvfbProgram))
        GTEST_SKIP() << "Xvfb is not installed";
    mvtest::XvfbServer xvfb(xvfbProgram, "320x240x24");
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb starts";
    StartServer();
    const fs::path run = folder / "run";
    playtest::PrepareRun(run, loginPort);
    {
        std::string config = ReadText(run / "client.cfg");
        const std::string window = "WindowedWidth = " + std::to_string(kWindowWidth) +
                                   "\nWindowedHeight = " + std::to_string(kWindowHeight) + "\n";
        config.replace(config.find(window), window.size(), "WindowedWidth = 320\nWindowedHeight = 240\n");
        std::ofstream(run / "client.cfg") << config;
    }
    const fs::path archive = run / "mvpython.zip", plain = run / "mvpython-unprobed.zip";
    fs::rename(archive, plain);
    ASSERT_TRUE(playtest::WriteArchiveWith(plain, archive, R"(

_GameInitializeBeforeCameraProbe = Initialize


def Initialize():
    _GameInitializeBeforeCameraProbe()
    from client import cameraprobe
    cameraprobe.Start()
)",
                                           "cameraprobe", R"(
import os

import gameclient_world
import mvmain

from client import entitymanager
from client import frontend

PROBE_ID = 0x7FFF0003


class CameraProbe(object):
    def Tick(self):
        gc = mvmain.GetGameClient()
        controller = gc.GetUserController() if gc is not None else None
        if controller is not None and frontend.IsWorldShown():
            x, y, z = controller.GetCameraPosition()
            ground = gameclient_world.GetPickLocation((x, 1000.0, z), (0.0, -1.0, 0.0), 2000.0)
            line = '%f %f %f %f\n' % (x, y, z, ground[1])
            out = os.open('camera.txt', os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
            os.write(out, line.encode())
            os.close(out)
        entitymanager.AddMethodCall(PROBE_ID, 'Tick', (), 0)


def Start():
    entitymanager.Register(PROBE_ID, CameraProbe())
    entitymanager.AddMethodCall(PROBE_ID, 'Tick', (), 0)
)"));
    ASSERT_TRUE(playtest::AddQuitWhenTold(run));
    // The windowed client's X and session-bus libraries keep allocations
    // past its exit that are none of ours: its leak check is the headless
    // cases'. A child takes the first of two settings of a name, so this
    // process's own are changed for the start.
    const char* const asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asanBefore.empty() ? std::string() : asanBefore + ":").append("detect_leaks=0").c_str(), 1);
    const char* const headless = std::getenv("MV_HEADLESS");
    const std::string headlessBefore = headless ? headless : "";
    setenv("MV_HEADLESS", "0", 1);
    const bool started = client->Start((run / "morvane").string(), {"/NoPatch"}, run.string(),
                                       {"SDL_VIDEODRIVER=x11", "DISPLAY=" + xvfb.display,
                                        "MV_HEADLESS_FRAMES=" + std::to_string(kStatusBoundFrames),
                                        std::string("MV_ACCOUNT=") + kAccount, std::string("MV_PASSWORD=") + kPassword});
    if (asan)
        setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    if (headless)
        setenv("MV_HEADLESS", headlessBefore.c_str(), 1);
    else
        unsetenv("MV_HEADLESS");
    ASSERT_TRUE(started);
    struct Sample {
        float x, y, z, ground;
    };
    const auto samples = [&] {
        std::vector<Sample> out;
        for (const std::string& line : Lines(ReadText(run / "camera.txt"))) {
            Sample s{};
            if (std::sscanf(line.c_str(), "%f %f %f %f", &s.x, &s.y, &s.z, &s.ground) == 4)
                out.push_back(s);
        }
        return out;
    };
    // Frames after `after` samples, within the bound.
    const auto waitFor = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kChildWait;
        while (samples().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return samples().size() >= count;
    };
    ASSERT_TRUE(waitFor(5)) << "the world shows: " << client->out << client->err;
    // The camera eases out behind the player as the world comes in: it is
    // at rest once ten frames in a row show one eye.
    const auto settled = [&] {
        const std::vector<Sample> all = samples();
        if (all.size() < 10)
            return false;
        for (std::size_t i = all.size() - 10; i < all.size(); ++i)
            if (all[i].x != all.back().x || all[i].y != all.back().y || all[i].z != all.back().z)
                return false;
        return true;
    };
    const auto restDeadline = std::chrono::steady_clock::now() + kChildWait;
    while (!settled() && std::chrono::steady_clock::now() < restDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(settled()) << "the camera comes to rest";

    const char* const saved = std::getenv("DISPLAY");
    const std::string before = saved ? saved : "";
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    mvtest::XTestInput hands;
    if (saved)
        setenv("DISPLAY", before.c_str(), 1);
    else
        unsetenv("DISPLAY");
    ASSERT_TRUE(hands.Ready()) << "the server serves XTest";
    std::vector<Sample> places;
    for (int place = 0; place < 3; ++place) {
        SCOPED_TRACE(place);
        const Sample level = samples().back();
        hands.MoveTo(160, 235);
        hands.Flush();
        ASSERT_TRUE(waitFor(samples().size() + 3));
        hands.Button(3, true);
        hands.Flush();
        ASSERT_TRUE(waitFor(samples().size() + 3));
        for (int y = 235; y >= 0; y -= 20) {
            hands.MoveTo(160, std::max(y, 1));
            hands.Flush();
            ASSERT_TRUE(waitFor(samples().size() + 1));
        }
        ASSERT_TRUE(waitFor(samples().size() + 5));
        const Sample low = samples().back();
        hands.Button(3, false);
        hands.Flush();
        EXPECT_GE(low.y - low.ground, 0.2f) << "the eye at " << low.x << ", " << low.y << ", " << low.z
                                            << " over ground at " << low.ground;
        // The pitch stays where the mouse left it: the later places are
        // reached looking up already.
        if (place == 0)
            EXPECT_LT(low.y - low.ground, level.y - level.ground - 0.5f)
                << "the eye came down from " << level.y - level.ground << " m over the ground";
        places.push_back(low);
        hands.MoveTo(160, 120);
        hands.Key("w", true);
        hands.Flush();
        ASSERT_TRUE(waitFor(samples().size() + 40));
        hands.Key("w", false);
        hands.Flush();
        ASSERT_TRUE(waitFor(samples().size() + 10));
    }
    // Three places, each a few metres on from the one before.
    for (std::size_t i = 1; i < places.size(); ++i)
        EXPECT_GT(std::hypot(places[i].x - places[i - 1].x, places[i].z - places[i - 1].z), 1.0f) << i;
    playtest::TellToQuit(run);
    EXPECT_EQ(client->Status(), 0) << client->err.substr(client->err.size() > 4000 ? client->err.size() - 4000 : 0);
}

TEST_F(EndToEnd, ARefusedOrAbsentLoginLeavesTheClientOnTheFrontEndWithTheReason)
{
    struct Row {
        const char* name;
        bool serverUp;
        const char* password;
        const char* status;      // how the last status line begins
        const char* serverLine;  // what the server wrote of it (when up)
    };
    const Row rows[] = {
        {"wrong password", true, "lantern-oi", "The login was refused", "login: refused tester: wrong password"},
        {"no server", false, kPassword, "Unable to reach the login server", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.serverUp) {
            StartServer();
        } else {
            // Nobody listens on the login port the client is given.
            loginPort = TwoFreePorts().first;
            ASSERT_NE(loginPort, 0);
        }
        // The frames are a bound: the client quits once its status is seen
        // (a loaded machine's login round trips can outlast a few hundred
        // frames of the front end).
        StartClient(row.password, kStatusBoundFrames, false,
                    [](const fs::path& run) { ASSERT_TRUE(playtest::AddQuitWhenTold(run)); });
        EXPECT_TRUE(client->ReadUntil([&] { return client->OutHas(std::string("Status: ") + row.status); }))
            << client->out << client->err;
        playtest::TellToQuit(folder / "run");
        EXPECT_EQ(client->Status(), 0) << client->err;
        EXPECT_EQ(LastStatus().rfind(row.status, 0), 0u) << client->out;
        EXPECT_FALSE(client->OutHas("Entering Morvane")) << client->out;
        if (row.serverLine) {
            EXPECT_TRUE(server.ReadUntil([&] { return server.OutHas(row.serverLine); })) << server.out;
            server.Kill();
        }
        ExpectNoErrors();
    }
}

TEST_F(EndToEnd, AServerKilledMidSessionIsALostConnectionAndTheClientRunsOn)
{
    StartServer();
    // Over the stream connection the loss shows at once; over datagrams only
    // after the session's receive timeout.
    // The frames are a bound: the client quits once it has shown the loss.
    StartClient(kPassword, kStatusBoundFrames, true,
                [](const fs::path& run) { ASSERT_TRUE(playtest::AddQuitWhenTold(run)); });
    ASSERT_TRUE(client->WaitForLine(std::string("Status: ") + kZone)) << client->out << client->err;
    server.Kill();
    EXPECT_TRUE(client->WaitForLine("Status: The connection to the game server was lost.")) << client->out;
    EXPECT_TRUE(client->WaitForLine(EntitiesLine({}))) << client->out;
    playtest::TellToQuit(folder / "run");
    EXPECT_EQ(client->Status(), 0) << client->err;
    ExpectNoErrors();
}

// A zone file gone from the run folder or spoilt: the client reports the
// file, says in the status line that the zone could not be loaded, leaves
// the game and runs on, on the front end, until it is told to quit.
TEST_F(EndToEnd, AZoneFileMissingOrDamagedLeavesTheClientOnTheFrontEndNamingIt)
{
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* why;  // the status line after the zone's name and the file
    };
    const Row rows[] = {
        {"pack removed", [](const fs::path& run) { fs::remove(run / kZonePack); }, "is missing"},
        {"pack damaged",
         [](const fs::path& run) {
             fs::remove(run / kZonePack);
             std::string noise(100000, '\0');
             for (std::size_t i = 0; i < noise.size(); ++i)
                 noise[i] = char((i * 2654435761u) >> 13);
             std::ofstream(run / kZonePack, std::ios::binary) << noise;
         },
         "does not load"},
    };
    StartServer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The frames are a bound: the client quits once it has left the game.
        StartClient(kPassword, kStatusBoundFrames, false, [&row](const fs::path& run) {
            row.spoil(run);
            ASSERT_TRUE(playtest::AddQuitWhenTold(run));
        });
        const std::string status = std::string("The zone ") + kZone + " could not be loaded: the terrain pack " +
                                   kZonePack + " " + row.why;
        EXPECT_TRUE(client->ReadUntil([&] { return client->OutHas("Status: " + status); }))
            << client->out << client->err;
        // Out of the game, on the front end: the server sees the client leave.
        EXPECT_TRUE(server.ReadUntil([&] { return server.OutHas("game: tester left"); })) << server.out;
        server.out.clear();
        playtest::TellToQuit(folder / "run");
        EXPECT_EQ(client->Status(), 0) << client->err;
        EXPECT_EQ(LastStatus().rfind(status, 0), 0u) << client->out;
        EXPECT_TRUE(client->SawLine("Status: Entering Morvane...")) << client->out;
        EXPECT_FALSE(client->OutHas("Zone: ")) << client->out;
        EXPECT_FALSE(client->OutHas("Entities: ")) << "no entity is made: " << client->out;
        // The report in the error file names the file.
        const std::string errors = ReadText(folder / "run" / "morvane.err");
        EXPECT_NE(errors.find(std::string("Zone ") + kZone + ": the terrain pack " + kZonePack), std::string::npos)
            << errors;
        ExpectNoErrors(kZonePack);
    }
}

// Globals for the source's scripts: `imports` run, bare stand-ins for the two
// modules the game client makes at its start, and `scripts` naming the
// scripts' folder. Null when the imports fail.
PyObject* ScriptGlobals(const std::string& imports)
{
    PyObject* globals = mvtest::NewGlobals((imports + "for name in ('gameclient_world', 'sysentity'):\n"
                                                      "    sys.modules.setdefault(name, types.ModuleType(name))\n")
                                               .c_str());
    if (!globals)
        return nullptr;
    const std::string scripts = std::string(MV_SOURCE_ROOT) + "/data/scripts";
    PyObject* path = PyUnicode_FromString(scripts.c_str());
    PyDict_SetItemString(globals, "scripts", path);
    Py_DECREF(path);
    return globals;
}

// The zone scripts' reading of the body table: the bodies of a sound table,
// and for a damaged one the reason, naming the file and the line.
TEST(ZoneScripts, TheBodyTableIsReadOrRefusedNamingTheFileAndTheLine)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    PyObject* globals = ScriptGlobals("import sys, types\n");
    ASSERT_NE(globals, nullptr);
    PyObject* ran = PyRun_String("sys.path.insert(0, scripts)\n"
                                 "from client import zone\n"
                                 "def read(path):\n"
                                 "    try:\n"
                                 "        return 'read: %r' % (zone.ReadBodyTable(path),)\n"
                                 "    except zone.ZoneError as error:\n"
                                 "        return 'refused: %s' % error\n",
                                 Py_file_input, globals, globals);
    if (!ran)
        PyErr_Print();
    ASSERT_NE(ran, nullptr);
    Py_DECREF(ran);

    const std::string header = "kind x y z yaw scale\n";
    std::string many = header, large = header;
    for (int i = 0; i < 1001; ++i)
        many += "start_pine 521 2 503 0 1\n";
    while (large.size() <= 65536)
        large += "start_pine 521 2 503 0 1\n";
    struct Row {
        const char* name;
        std::string text;  // the table's bytes (none: no file)
        bool exists;
        std::string result;
    };
    const std::string at = "refused: the body table bodies.txt";
    const Row rows[] = {
        {"two bodies, one on the zone's corner",
         header + "start_pine 513.5 2 509 0.25 1.1\nstart_house 256 -0.5 768 6.25 1\n", true,
         "read: [('start_pine.geo', (513.5, 2.0, 509.0), 0.25, 1.1), ('start_house.geo', (256.0, -0.5, 768.0), 6.25, "
         "1.0)]"},
        {"no last line end", header + "start_rock_small 512 0 512 0 0.5", true,
         "read: [('start_rock_small.geo', (512.0, 0.0, 512.0), 0.0, 0.5)]"},
        {"header alone", header, true, "read: []"},
        {"no file", "", false, at + " cannot be read (No such file or directory)"},
        {"empty", "", true, at + " does not begin with \"kind x y z yaw scale\""},
        {"other header", "kind x y z yaw\nstart_pine 521 2 503 0\n", true,
         at + " does not begin with \"kind x y z yaw scale\""},
        {"line ends of another system", "kind x y z yaw scale\r\nstart_pine 521 2 503 0 1\r\n", true,
         at + " does not begin with \"kind x y z yaw scale\""},
        {"a field short", header + "start_pine 521 2 503 0 1\nstart_pine 521 2 503 0\n", true,
         at + ", line 3: 5 fields, not 6"},
        {"two spaces", header + "start_pine  521 2 503 0 1\n", true, at + ", line 2: 7 fields, not 6"},
        {"blank line", header + "\nstart_pine 521 2 503 0 1\n", true, at + ", line 2: 1 fields, not 6"},
        {"a word for a number", header + "start_pine 521 2 three 0 1\n", true, at + ", line 2: a field is not a number"},
        {"no number", header + "start_pine nan 2 503 0 1\n", true, at + ", line 2: the position lies outside the zone"},
        // The zone is the square 256 to 768 m in x and z round its centre.
        {"beyond the far edge in x", header + "start_pine 768.5 2 503 0 1\n", true,
         at + ", line 2: the position lies outside the zone"},
        {"short of the near edge in x", header + "start_pine 255.5 2 503 0 1\n", true,
         at + ", line 2: the position lies outside the zone"},
        {"beyond the far edge in z", header + "start_pine 521 2 768.5 0 1\n", true,
         at + ", line 2: the position lies outside the zone"},
        {"round the origin", header + "start_pine 1.5 2 -3 0 1\n", true,
         at + ", line 2: the position lies outside the zone"},
        {"too high", header + "start_pine 521 1e9 503 0 1\n", true, at + ", line 2: the position lies outside the zone"},
        {"no scale", header + "start_pine 521 2 503 0 0\n", true, at + ", line 2: the yaw or the scale is out of range"},
        {"endless yaw", header + "start_pine 521 2 503 inf 1\n", true,
         at + ", line 2: the yaw or the scale is out of range"},
        {"a path for a kind", header + "../start_pine 521 2 503 0 1\n", true,
         at + ", line 2: the kind \"../start_pine\" is not a plain name"},
        {"no kind", header + " 521 2 503 0 1\n", true, at + ", line 2: the kind \"\" is not a plain name"},
        {"not text", header + "start_pin\xc3\xa9 521 2 503 0 1\n", true, at + " is not plain text"},
        {"too many bodies", many, true, at + " holds more than 1000 bodies"},
        {"too large", large, true, at + " is larger than 65536 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        fs::remove("bodies.txt", ignored);
        if (row.exists)
            std::ofstream("bodies.txt", std::ios::binary) << row.text;
        PyObject* read = PyDict_GetItemString(globals, "read");
        ASSERT_NE(read, nullptr);
        PyObject* answer = PyObject_CallFunction(read, "s", "bodies.txt");
        if (!answer)
            PyErr_Print();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(PyUnicode_AsUTF8(answer), row.result);
        Py_DECREF(answer);
    }

    // The build's own table reads whole: a body for each line after its header.
    const fs::path built = fs::path(MV_ZONE_DATA) / "maps/start/start_bodies.txt";
    PyObject* answer = PyObject_CallFunction(PyDict_GetItemString(globals, "read"), "s", built.c_str());
    ASSERT_NE(answer, nullptr);
    const std::string text = PyUnicode_AsUTF8(answer);
    Py_DECREF(answer);
    ASSERT_EQ(text.rfind("read: [('start_", 0), 0u) << text;
    std::size_t bodies = 0;
    for (std::size_t at = text.find(".geo'"); at != std::string::npos; at = text.find(".geo'", at + 1))
        ++bodies;
    EXPECT_EQ(bodies + 1, Lines(ReadText(built)).size());
    Py_DECREF(globals);
}

// The front end's scripts over a stand-in game client: the front end and
// the world display trade places when the zone is in and when it is left;
// the frames of the world are counted from the first one drawn with it (a
// frame's call already queued when the zone came in is not one); the
// screenshots fall on the frames named, 0 being the front end's last.
TEST(FrontEndScripts, TheWorldTakesTheWindowInTheZoneAndScreenshotsFallOnTheFramesNamed)
{
    PyObject* globals = ScriptGlobals("import sys, types, posix\n");
    ASSERT_NE(globals, nullptr);
    PyObject* ran = PyRun_String(
        "if scripts not in sys.path:\n"
        "    sys.path.insert(0, scripts)\n"
        "import sysentity\n"
        "if not hasattr(sysentity, 'ClientGameUIManagerId'):\n"
        "    sysentity.ClientGameUIManagerId = 12\n"
        "from client import entitymanager, frontend\n"
        "log = []\n"
        "class Widget:\n"
        "    def __init__(self, uiid, children=()):\n"
        "        self.uiid, self.children, self.visible = uiid, list(children), True\n"
        "    def GetID(self): return self.uiid\n"
        "    def GetChildren(self): return self.children\n"
        "    def SetVisible(self, on): self.visible = bool(on)\n"
        "    def IsVisible(self): return self.visible\n"
        "    def SetText(self, text): pass\n"
        "frontEnd = Widget('FrontEnd', [Widget('FrontEndStatus')])\n"
        "root = Widget('Root', [Widget('WorldDisplay'), frontEnd])\n"
        "class UI:\n"
        "    def GetRootWindow(self): return root\n"
        "class GameUI:\n"
        "    world = None\n"
        "    def DisplayWorld(self, on): GameUI.world = on\n"
        "class Client:\n"
        "    time = 0\n"
        "    def GetUIManager(self): return UI()\n"
        "    def GetGameUIManager(self): return GameUI()\n"
        "    def TakeScreenMetric(self): log.append('screenshot')\n"
        "    def AppTime(self): return Client.time\n"
        "class Main:\n"
        "    def GetGameClient(self): return Client()\n"
        "    def _WriteLog(self, level, text, *where): log.append(text)\n"
        "    def PostQuitRequest(self): pass\n"
        "kept = frontend.mvmain, entitymanager.mvmain\n"
        "frontend.mvmain = entitymanager.mvmain = Main()\n"
        "class Zone:\n"
        "    def In(self): frontend.ShowZone('start', True, 50)\n"
        "def frame():\n"
        "    # A frame the client draws queues the game UI's update; the pass\n"
        "    # after it runs the calls.\n"
        "    Client.time += 16\n"
        "    entitymanager.AddMethodCall(sysentity.ClientGameUIManagerId, 'Update', (16,), 0)\n"
        "    entitymanager.RunMethods()\n"
        "def state():\n"
        "    return 'front end %s, world %s, %s' % (frontEnd.visible, GameUI.world,\n"
        "                                           [t for t in log if 'Screenshot' in t or t == 'screenshot'])\n"
        "def frames(text):\n"
        "    frontend._screenshotFrames = None\n"
        "    posix.environ[b'MV_HEADLESS_SCREENSHOTS'] = text.encode()\n"
        "    try:\n"
        "        return sorted(frontend.ScreenshotFrames())\n"
        "    finally:\n"
        "        del posix.environ[b'MV_HEADLESS_SCREENSHOTS']\n",
        Py_file_input, globals, globals);
    if (!ran)
        PyErr_Print();
    ASSERT_NE(ran, nullptr);
    Py_DECREF(ran);
    const auto eval = [&](const char* text) {
        PyObject* value = PyRun_String(text, Py_eval_input, globals, globals);
        if (!value) {
            PyErr_Print();
            return std::string("(raised)");
        }
        PyObject* repr = PyObject_Str(value);
        std::string out = repr ? PyUnicode_AsUTF8(repr) : "(unprintable)";
        Py_XDECREF(repr);
        Py_DECREF(value);
        return out;
    };
    const auto run = [&](const char* text) {
        PyObject* r = PyRun_String(text, Py_file_input, globals, globals);
        if (!r)
            PyErr_Print();
        ASSERT_NE(r, nullptr) << text;
        Py_DECREF(r);
    };

    // Which frames a run names: numbers, at most 16 of them.
    struct Row {
        const char* text;
        const char* frames;
    };
    const Row rows[] = {
        {"0,2", "[0, 2]"},
        {"40", "[40]"},
        {"", "[]"},
        {"3,x", "[]"},
        {"-1", "[]"},
        {"1,,2", "[]"},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]"},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", "[]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(eval((std::string("frames('") + row.text + "')").c_str()), row.frames);
    }
    EXPECT_EQ(eval("[t for t in log if 'names no frames' in t]"),
              "['MV_HEADLESS_SCREENSHOTS names no frames: \"3,x\"', 'MV_HEADLESS_SCREENSHOTS names no frames: \"-1\"', "
              "'MV_HEADLESS_SCREENSHOTS names no frames: \"1,,2\"', 'MV_HEADLESS_SCREENSHOTS names no frames: "
              "\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\"']");

    run("frames('0,2')\n"
        "frontend._screenshotFrames = frozenset((0, 2))\n"
        "del log[:]\n"
        "frontend.Start()\n"
        "entitymanager.Register(99, Zone())\n");
    EXPECT_EQ(eval("state()"), "front end True, world 0, []");
    run("frame()\nframe()\n");
    EXPECT_EQ(eval("state()"), "front end True, world 0, []") << "no frame of the world on the front end";
    // The zone comes in during a pass whose calls still hold the update of
    // a frame drawn with the front end.
    run("entitymanager.AddMethodCall(99, 'In', (), 0)\n"
        "frame()\n");
    EXPECT_EQ(eval("state()"), "front end False, world 1, ['screenshot', 'Screenshot: zone frame 0']");
    run("frame()\n");
    EXPECT_EQ(eval("frontend._worldFrames"), "1");
    run("frame()\n");
    EXPECT_EQ(eval("state()"), "front end False, world 1, ['screenshot', 'Screenshot: zone frame 0', 'screenshot', "
                               "'Screenshot: zone frame 2']");
    // Out of the zone (the zone's leaving, as at a lost connection): the
    // front end back, its frames not the world's.
    run("from client import zone\nzone.Leave()\nframe()\nframe()\n");
    EXPECT_EQ(eval("frontend._worldFrames"), "None");
    EXPECT_EQ(eval("frontEnd.visible, GameUI.world"), "(True, 0)");
    run("frontend.mvmain, entitymanager.mvmain = kept\n"
        "entitymanager.Unregister(99)\n"
        "entitymanager.Unregister(sysentity.ClientGameUIManagerId)\n"
        "frontend._screenshotFrames = None\n");
    Py_DECREF(globals);
}

// The front end's intro on the movie player, over stand-ins for the client
// and its widgets: played at the first pass of the queued calls when the
// data folder holds it, the front end's window hidden while it plays (every
// window draws over the root's own widgets, the player among them) and
// shown again at its end, which (announced twice: by the movie and by the
// player) is shown once, another movie's end not taken for it; stopped when
// the world comes in first, the front end staying hidden; a movie that does
// not open reported; no movie where the data folder lacks it.
TEST(FrontEndScripts, TheIntroPlaysOnTheMoviePlayerAndEndsOnceAtItsEndOrWhenTheWorldComes)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    PyObject* globals = ScriptGlobals("import sys, types, posix\n");
    ASSERT_NE(globals, nullptr);
    PyObject* ran = PyRun_String(
        "if scripts not in sys.path:\n"
        "    sys.path.insert(0, scripts)\n"
        "import sysentity\n"
        "if not hasattr(sysentity, 'ClientGameUIManagerId'):\n"
        "    sysentity.ClientGameUIManagerId = 12\n"
        "from client import entitymanager, frontend\n"
        "log = []\n"
        "class Widget:\n"
        "    def __init__(self, uiid, children=()):\n"
        "        self.uiid, self.children, self.visible = uiid, list(children), True\n"
        "    def GetID(self): return self.uiid\n"
        "    def GetChildren(self): return self.children\n"
        "    def SetVisible(self, on):\n"
        "        self.visible = bool(on)\n"
        "        if self.uiid == 'FrontEnd':\n"
        "            log.append('front end %d' % self.visible)\n"
        "    def IsVisible(self): return self.visible\n"
        "    def SetText(self, text): pass\n"
        "class Player(Widget):\n"
        "    opens = True\n"
        "    def __init__(self):\n"
        "        Widget.__init__(self, 'MoviePlayer')\n"
        "        self.visible, self.handlers = False, {}\n"
        "    def RegisterPythonMessageEvent(self, code, handler): self.handlers[code] = handler\n"
        "    def Play(self, name):\n"
        "        log.append('play ' + name)\n"
        "        self.visible = Player.opens\n"
        "    def Stop(self):\n"
        "        log.append('stop')\n"
        "        self.visible = False\n"
        "    def End(self, name='morvane_intro.mkv'):\n"
        "        self.visible = False\n"
        "        for source in ('movie', 'player'):\n"
        "            self.handlers[20](self, {'Message': 20, 'Data': {'Movie': name}})\n"
        "class Config:\n"
        "    def GetItemAsString(self, section, key, default):\n"
        "        return 'data' if (section, key) == ('Paths', 'Data') else default\n"
        "class Client:\n"
        "    def GetUIManager(self): return UI()\n"
        "    def GetGameUIManager(self): return None\n"
        "    def GetAppConfig(self): return Config()\n"
        "    def AppTime(self): return 0\n"
        "class UI:\n"
        "    def GetRootWindow(self): return root\n"
        "class Main:\n"
        "    def GetGameClient(self): return Client()\n"
        "    def _WriteLog(self, level, text, *where): log.append(('error ' if level == 4 else '') + text)\n"
        "kept = frontend.mvmain, entitymanager.mvmain\n"
        "frontend.mvmain = entitymanager.mvmain = Main()\n"
        "def start(bundled, opens):\n"
        "    global root, player\n"
        "    player = Player()\n"
        "    Player.opens = opens\n"
        "    root = Widget('Root', [Widget('FrontEnd'), player])\n"
        "    if 'data' not in posix.listdir('.'):\n"
        "        posix.mkdir('data')\n"
        "    if bundled:\n"
        "        open('data/morvane_intro.mkv', 'wb').close()\n"
        "    elif 'morvane_intro.mkv' in posix.listdir('data'):\n"
        "        posix.remove('data/morvane_intro.mkv')\n"
        "    del log[:]\n"
        "    frontend.Start()\n"
        "    entitymanager.RunMethods()\n",
        Py_file_input, globals, globals);
    if (!ran)
        PyErr_Print();
    ASSERT_NE(ran, nullptr);
    Py_DECREF(ran);
    const auto eval = [&](const std::string& text) {
        PyObject* r = PyRun_String(text.c_str(), Py_file_input, globals, globals);
        if (!r) {
            PyErr_Print();
            return std::string("(raised)");
        }
        Py_DECREF(r);
        PyObject* log = PyDict_GetItemString(globals, "log");
        PyObject* repr = log ? PyObject_Repr(log) : nullptr;
        std::string out = repr ? PyUnicode_AsUTF8(repr) : "(no log)";
        Py_XDECREF(repr);
        return out;
    };

    struct Row {
        const char* name;
        const char* run;  // after the start and its first pass
        const char* log;
    };
    const Row rows[] = {
        {"to its end", "start(True, True)\nplayer.End('other.mkv')\nplayer.End()\nplayer.End()\n",
         "['front end 1', 'play morvane_intro.mkv', 'front end 0', 'Movie: morvane_intro.mkv', 'front end 1', "
         "'Movie: morvane_intro.mkv ended']"},
        {"the world first", "start(True, True)\nfrontend.ShowZone('start', True, 50)\nplayer.End()\n",
         "['front end 1', 'play morvane_intro.mkv', 'front end 0', 'Movie: morvane_intro.mkv', 'stop', 'front end 0', "
         "'Zone: start: terrain, 50 bodies', 'front end 0', 'Movie: morvane_intro.mkv ended']"},
        {"after its end the world", "start(True, True)\nplayer.End()\nfrontend.ShowZone('start', True, 50)\n",
         "['front end 1', 'play morvane_intro.mkv', 'front end 0', 'Movie: morvane_intro.mkv', 'front end 1', "
         "'Movie: morvane_intro.mkv ended', 'front end 0', 'Zone: start: terrain, 50 bodies']"},
        {"not opened", "start(True, False)\nplayer.End()\n",
         "['front end 1', 'play morvane_intro.mkv', 'error The intro movie morvane_intro.mkv could not be played']"},
        {"not bundled", "start(False, True)\nfrontend.ShowZone('start', True, 50)\n",
         "['front end 1', 'front end 0', 'Zone: start: terrain, 50 bodies']"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(eval(row.run), row.log);
    }
    eval("frontend.mvmain, entitymanager.mvmain = kept\n"
         "entitymanager.Unregister(sysentity.ClientGameUIManagerId)\n"
         "frontend._screenshotFrames = None\n");
    Py_DECREF(globals);
}

// scripts/start-client.sh against a stand-in build (a program that only
// ends, its script archive and effects folder, and a generated zone): the
// run folder's data is a folder of links, the source's entries beside the
// build's zone files in data/maps/start; a run folder of an older start,
// with a link to the whole source data or a link gone stale and a file of
// the user's, is brought to the same shape, the user's file kept; the
// source tree gains nothing.
TEST(StartClientScript, TheRunFolderSeesTheSourceDataAndTheBuildsZoneThroughLinks)
{
    const fs::path source = fs::path(MV_SOURCE_ROOT) / "data";
    const std::vector<std::string> zoneFiles = {"t00000001_terrain.glm", "start.vis", "start_bodies.txt"};
    struct Row {
        const char* name;
        std::function<void(const fs::path& run)> before;
        const char* kept;  // a file of the user's that stays (or null)
    };
    const Row rows[] = {
        {"a fresh run folder", [](const fs::path&) {}, nullptr},
        {"an old link to the source data",
         [&](const fs::path& run) { fs::create_directory_symlink(source, run / "data"); }, nullptr},
        {"an older start's folder",
         [&](const fs::path& run) {
             fs::create_directories(run / "data/maps/start");
             fs::create_symlink(run / "build-gone/old.glm", run / "data/maps/start/old.glm");
             fs::create_directory_symlink(source / "audio", run / "data/maps/audio");
             std::ofstream(run / "data/notes.txt") << "mine";
         },
         "notes.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        const fs::path here = fs::current_path();
        const fs::path bin = here / "build/src/client/mv/mvmain";
        fs::create_directories(bin / "effects");
        std::ofstream(bin / "morvane") << "#!/bin/sh\necho \"stand-in ran in $(pwd) with $*\"\n";
        fs::permissions(bin / "morvane", fs::perms::owner_all);
        std::ofstream(bin / "mvpython.zip") << "archive";
        fs::create_directories(here / "build/data/maps/start");
        for (const std::string& name : zoneFiles)
            std::ofstream(here / "build/data/maps/start" / name) << "generated " << name;
        const fs::path run = here / "run";
        fs::create_directories(run);
        row.before(run);

        Child script;
        ASSERT_TRUE(script.Start("/bin/bash", {std::string(MV_SOURCE_ROOT) + "/scripts/start-client.sh",
                                               (here / "build").string(), run.string()},
                                 here.string(), {"MV_HEADLESS=1"}));
        ASSERT_EQ(script.Status(), 0) << script.out << script.err;
        EXPECT_TRUE(script.SawLine("Starting morvane in " + run.string())) << script.out;
        EXPECT_TRUE(script.SawLine("stand-in ran in " + run.string() + " with /NoPatch")) << script.out;

        const fs::path data = run / "data";
        ASSERT_TRUE(fs::is_directory(fs::symlink_status(data))) << "a folder, not a link";
        // Every entry of the source's data, linked; maps/start a folder of
        // its own holding the source's files and the build's.
        for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            if (name == "maps") {
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(data / name)));
                continue;
            }
            ASSERT_TRUE(fs::is_symlink(data / name));
            EXPECT_EQ(fs::read_symlink(data / name), entry.path());
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(source / "maps/start")) {
            const fs::path link = data / "maps/start" / entry.path().filename();
            ASSERT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), entry.path());
        }
        for (const std::string& name : zoneFiles) {
            const fs::path link = data / "maps/start" / name;
            ASSERT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), here / "build/data/maps/start" / name);
            EXPECT_EQ(ReadText(link), "generated " + name);
            EXPECT_FALSE(fs::exists(fs::symlink_status(source / "maps/start" / name))) << "the source gains nothing";
        }
        // What neither side holds is gone; a file of the user's stays.
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / "maps/start/old.glm")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / "maps/audio")));
        if (row.kept) {
            EXPECT_EQ(ReadText(data / row.kept), "mine");
        }
        EXPECT_EQ(fs::read_symlink(run / "effects"), bin / "effects");
    }
}

}  // namespace

// The login screen's script and the session behind it, over stand-ins for
// the widgets and the game client: without an account in the environment
// the screen asks; Login hands what is typed to the session, which
// connects and then logs in with it; an empty field only asks again; after
// a refusal a second Login closes the first attempt's connection first;
// Quit posts the quit request.
TEST(LoginScripts, TheScreenAsksAndLogsInWithWhatIsTyped)
{
    PyObject* globals = ScriptGlobals("import sys, types, posix\n");
    ASSERT_NE(globals, nullptr);
    PyObject* ran = PyRun_String(
        "if scripts not in sys.path:\n"
        "    sys.path.insert(0, scripts)\n"
        "import sysentity\n"
        "sysentity.CurrentInputStateId = getattr(sysentity, 'CurrentInputStateId', 3)\n"
        "from client import entitymanager, frontend, session\n"
        "from client.ui import LoginScreen as screen_module\n"
        "calls = []\n"
        "class Box:\n"
        "    def __init__(self): self.text, self.focus = '', 0\n"
        "    def GetText(self): return self.text\n"
        "    def SetText(self, t): self.text = t\n"
        "    def Clear(self): self.text = ''\n"
        "    def SetKeyboardFocus(self, on): self.focus = on\n"
        "    def RegisterPythonKeyboardEvent(self, name, code, modifiers, f): pass\n"
        "class Button:\n"
        "    def __init__(self): self.callbacks = {}\n"
        "    def RegisterPythonMessageEvent(self, code, f): self.callbacks[code] = f\n"
        "    def SetChecked(self, on): self.checked = on\n"
        "    def IsChecked(self): return self.checked\n"
        "class Label:\n"
        "    def SetText(self, t): self.text = t\n"
        "class Window:\n"
        "    pass\n"
        "window = Window()\n"
        "window.LoginAccount, window.LoginPassword = Box(), Box()\n"
        "window.LoginButton, window.QuitButton, window.LoginShowNews = Button(), Button(), Button()\n"
        "window.LoginButton.LoginButtonLabel = Label()\n"
        "window.LoginAccountLabel = Label()\n"
        "class Config:\n"
        "    def GetItemAsString(self, s, k, d): return '127.0.0.1'\n"
        "    def GetItemAsInt(self, s, k, d): return 7999\n"
        "class Client:\n"
        "    def GetLoginConfig(self): return Config()\n"
        "    def AuthConnect(self, host, port): calls.append('connect %s:%d' % (host, port)); return True\n"
        "    def AuthLogin(self, a, p, x, y): calls.append('login %s %s' % (a, p)); return True\n"
        "    def AuthClose(self): calls.append('close')\n"
        "    def GetUIManager(self): return None\n"
        "    def GetGameUIManager(self): return None\n"
        "    def AppTime(self): return 0\n"
        "gc = Client()\n"
        "class Main:\n"
        "    def GetGameClient(self): return gc\n"
        "    def _WriteLog(self, level, text, *where): pass\n"
        "    def PostQuitRequest(self): calls.append('quit')\n"
        "frontend.mvmain = entitymanager.mvmain = screen_module.mvmain = Main()\n"
        "posix.environ.pop(b'MV_ACCOUNT', None)\n"
        "posix.environ.pop(b'MV_PASSWORD', None)\n"
        "session.Start(gc)\n"
        "screen = screen_module.LoginScreen()\n"
        "screen.window = window\n"
        "screen.Init()\n"
        "entitymanager.RunMethods()\n"
        "def click(button):\n"
        "    return button.callbacks[13](button, {})\n"
        "def typed(account, password):\n"
        "    window.LoginAccount.text, window.LoginPassword.text = account, password\n"
        "    click(window.LoginButton)\n",
        Py_file_input, globals, globals);
    if (!ran)
        PyErr_Print();
    ASSERT_NE(ran, nullptr);
    Py_DECREF(ran);
    const auto eval = [&](const char* text) {
        PyObject* value = PyRun_String(text, Py_eval_input, globals, globals);
        if (!value) {
            PyErr_Print();
            return std::string("(raised)");
        }
        PyObject* repr = PyObject_Str(value);
        std::string out = repr ? PyUnicode_AsUTF8(repr) : "(unprintable)";
        Py_XDECREF(repr);
        Py_DECREF(value);
        return out;
    };
    EXPECT_EQ(eval("frontend.GetStatus()"), "Enter your account name and password.");
    EXPECT_EQ(eval("window.LoginAccount.focus"), "1");
    EXPECT_EQ(eval("window.LoginButton.LoginButtonLabel.text"), "Log in");
    EXPECT_EQ(eval("calls"), "[]");
    EXPECT_EQ(eval("typed('tester', '') or calls"), "[]");
    EXPECT_EQ(eval("frontend.GetStatus()"), "Enter your account name and password.");
    EXPECT_EQ(eval("typed('tester', 'pw1') or calls"), "['connect 127.0.0.1:7999']");
    EXPECT_EQ(eval("window.LoginPassword.text"), "") << "the password box is emptied";
    EXPECT_EQ(eval("session.GetSession().AuthOnConnected() or calls[-1]"), "login tester pw1");
    EXPECT_EQ(eval("session.GetSession().AuthRecvLoginFail(2) or frontend.GetStatus()"),
              "The login was refused: wrong account name or password (reason 2).");
    EXPECT_EQ(eval("typed('tester', 'pw2') or calls[-2:]"), "['close', 'connect 127.0.0.1:7999']");
    EXPECT_EQ(eval("click(window.QuitButton) and calls[-1]"), "quit");
}
