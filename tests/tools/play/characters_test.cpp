// The zone's people in the real client against the real server: each entity
// the server creates stands in the world as the generated character of its
// kind, playing its animations, and the server's walkers walk their path on
// the ground, facing the way they go. The client is the real morvane
// headless, with its own script archive; only for this test the archive
// also holds a probe that writes, every few frames, what the scripts hold of
// each character and where its body stands, and ends the client once it has
// seen what the case needs.

// The server's headers bring the socket layer, which must come before the
// system's socket headers.
#include "tools/play/play_support.h"
#include "tools/server/journey.h"
#include "tools/server/zone.h"
#include "tools/zonegen/startpeople.h"
#include "tools/zonegen/startsparks.h"

#include "support/child_process.h"
#include "support/python_test_support.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {
namespace walkers {

namespace fs = std::filesystem;
using Zone = Morvane::server::Zone;
using People = Morvane::zonegen::StartPeople;
using playtest::kChildWait;
using playtest::kStepWait;
using playtest::Lines;
using playtest::ReadText;

// The most frames a case's client runs when the probe never sees enough: a
// bound, generous because a loaded 2-core machine runs many quick front-end
// frames while the zone loads in the background (600 ran out there).
constexpr int kFrames = 2000;
const char kAccount[] = "watcher";
const char kPassword[] = "hobnail-boots";
// Another player, who walks a few steps while the client watches.
const char kTraveller[] = "traveller";
const char kTravellerPassword[] = "milestone-moss";

// Appended to the archive's client/main.py: the probe starts after the game's
// scripts.
const char kMainHook[] = R"(

_GameInitialize = Initialize


def Initialize():
    _GameInitialize()
    from client import characterprobe
    characterprobe.Start()
)";

// One line a character every 40 ms of the game's time or more (every frame
// of a slow build, every fourth of a fast one): frame, name, the geometry the
// scripts gave it, whether its body is in the world, its position, the
// ground's height beside it, its yaw, the animation the scripts play and
// that animation's length as the body's blender has it. `missing` names a
// kind whose geometry the probe replaces by one the zone does not hold.
const char kProbe[] = R"(
import gameclient_world
import mvmain

from client import characters
from client import entitymanager
from client import frontend
from client import zone

PROBE_ID = 0x7FFF0001
EVERY_MS = 40
MISSING = %s
# The packages started on each character so far, by name: (count, the last
# one's name).
effects = {}
# When each character's count last grew, in the client's milliseconds.
effect_at = {}


# How long ago the name's last package started (-1: none yet).
def SinceEffect(name):
    return mvmain.GetGameClient().AppTime() - effect_at[name] if name in effect_at else -1


# Each name's samples so far in the world, as (game milliseconds, x, z,
# animation).
def InWorld(seen, name):
    return [s for s in seen.get(name, ()) if s[1]]


# Whether each name has been in the world for `count` samples over `ms` of
# the game's time.
def Watched(seen, names, count, ms):
    for name in names:
        inside = InWorld(seen, name)
        if len(inside) < count or inside[-1][0] - inside[0][0] < ms:
            return False
    return True


# Whether the name has stood at `z` playing `animation` for the last `ms` of
# its samples.
def StoodAt(seen, name, z, animation, ms):
    inside = InWorld(seen, name)
    if not inside:
        return False
    for sample in reversed(inside):
        if sample[4] != animation or abs(sample[3] - z) > 0.05:
            return False
        if inside[-1][0] - sample[0] >= ms:
            return True
    return False


# True once the samples show what the case needs: the client then quits
# rather than run to its last frame, which a sanitized build reaches only
# minutes later.
def Enough(seen):
    return %s


class Probe(object):
    def __init__(self):
        self.frame = -1
        self.sampled = None
        self.seen = {}
        self.quitting = False

    def Tick(self):
        frames = entitymanager.Frames()
        now = mvmain.GetGameClient().AppTime()
        if frames != self.frame and (self.sampled is None or now - self.sampled >= EVERY_MS):
            self.frame = frames
            self.sampled = now
            for entity in sorted(zone._entities.values(), key=lambda e: e.entity_id):
                body = entity.body
                if body is None:
                    continue
                x, y, z = body.GetPosition()
                ground = gameclient_world.GetPickLocation((x + 1.0, y + 20.0, z), (0.0, -1.0, 0.0), 40.0)[1]
                animation = entity.animation or '-'
                length = body.GetAnimationLength(animation) if entity.animation else 0.0
                print('Probe: %%d %%s %%s %%d %%.3f %%.3f %%.3f %%.3f %%.3f %%s %%.3f' %% (
                    frames, entity.name, entity.mesh, body.IsInWorld(), x, y, z, ground, body.GetYaw(), animation,
                    length), flush=True)
                self.seen.setdefault(entity.name, []).append((now, body.IsInWorld(), x, z, animation))
                # What stands over the character: whether its name is shown
                # and where the scripts are told its head is on screen.
                overhead = characters.Overhead()
                if overhead is not None:
                    sx, sy = overhead.GetEntityScreenPos(entity.entity_id)
                    print('Overhead: %%d %%s %%d %%d %%d' %% (frames, entity.name,
                          entity.name in frontend.OverheadNames(), sx, sy), flush=True)
                if entity.effects != effects.get(entity.name, (0,))[0]:
                    effects[entity.name] = (entity.effects, entity.effect_name)
                    effect_at[entity.name] = now
                    print('Effect: %%d %%s %%s %%d' %% (frames, entity.name, entity.effect_name, entity.effects),
                          flush=True)
            if not self.quitting and Enough(self.seen):
                self.quitting = True
                mvmain.PostQuitRequest()
        entitymanager.AddMethodCall(PROBE_ID, 'Tick', (), 0)


def Start():
    if MISSING:
        characters.KIND_MESHES[MISSING] = 'start_missing.geo'
    entitymanager.Register(PROBE_ID, Probe())
    entitymanager.AddMethodCall(PROBE_ID, 'Tick', (), 0)
)";

struct Sample {
    int frame;
    std::string mesh;
    bool inWorld;
    float x, y, z, ground, yaw;
    std::string animation;
    float length;
};

// The probe's lines by character name, in frame order.
std::map<std::string, std::vector<Sample>> ReadProbe(const std::string& out)
{
    std::map<std::string, std::vector<Sample>> samples;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("Probe: ", 0) != 0)
            continue;
        std::istringstream in(line.substr(7));
        Sample s;
        std::string name;
        int inWorld = 0;
        in >> s.frame >> name >> s.mesh >> inWorld >> s.x >> s.y >> s.z >> s.ground >> s.yaw >> s.animation >> s.length;
        s.inWorld = inWorld != 0;
        if (in)
            samples[name].push_back(s);
    }
    return samples;
}

struct OverheadSample {
    int frame;
    bool shown;
    int x, y;
};

// The probe's overhead lines by character name, in frame order.
std::map<std::string, std::vector<OverheadSample>> ReadOverhead(const std::string& out)
{
    std::map<std::string, std::vector<OverheadSample>> samples;
    for (const std::string& line : Lines(out)) {
        if (line.rfind("Overhead: ", 0) != 0)
            continue;
        std::istringstream in(line.substr(10));
        OverheadSample s;
        std::string name;
        int shown = 0;
        in >> s.frame >> name >> shown >> s.x >> s.y;
        s.shown = shown != 0;
        if (in)
            samples[name].push_back(s);
    }
    return samples;
}

// How far the point lies from the walkers' closed path.
float FromPath(float x, float z)
{
    float nearest = 1e9f;
    for (int i = 0; i < 4; ++i) {
        const float ax = Zone::kPathX[i], az = Zone::kPathZ[i];
        const float dx = Zone::kPathX[(i + 1) % 4] - ax, dz = Zone::kPathZ[(i + 1) % 4] - az;
        const float t = std::clamp(((x - ax) * dx + (z - az) * dz) / (dx * dx + dz * dz), 0.0f, 1.0f);
        nearest = std::min(nearest, std::hypot(x - (ax + dx * t), z - (az + dz * t)));
    }
    return nearest;
}

// The probe's test of having seen enough of the walkers: each in the world
// for 25 samples over 3 s of the game's time, some 6 m of their path.
std::string Watched(std::initializer_list<const char*> names)
{
    std::string list;
    for (const char* name : names)
        list += std::string(list.empty() ? "" : ", ") + "'" + name + "'";
    return "Watched(seen, (" + list + ",), 25, 3000)";
}

// The build's script archive with the probe added.
bool WriteProbedArchive(const fs::path& from, const fs::path& to, const std::string& missing,
                        const std::string& enough)
{
    const std::string missingValue = missing.empty() ? "None" : "'" + missing + "'";
    std::vector<char> probe(sizeof kProbe + missingValue.size() + enough.size());
    std::snprintf(probe.data(), probe.size(), kProbe, missingValue.c_str(), enough.c_str());
    return playtest::WriteArchiveWith(from, to, kMainHook, "characterprobe", probe.data());
}

class ZoneCharacters : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(
            playtest::EnterWithAccounts(folder, {{kAccount, kPassword}, {kTraveller, kTravellerPassword}}));
        ASSERT_NO_FATAL_FAILURE(playtest::StartServer(server, folder / "server", loginPort, gamePort));
    }

    // The client in a run folder of its own, to the end of its frames;
    // `during`, when given, is called while the client runs until it answers
    // true; `sound`, when given, names the file of the run the client
    // renders its mix into on the loopback device.
    void RunClient(const std::string& missing, const std::string& enough, int frames = kFrames,
                   const std::function<bool()>& during = {}, const std::string& sound = "")
    {
        const fs::path run = folder / "run";
        playtest::PrepareRun(run, loginPort);
        // The probed archive in place of the build's.
        ASSERT_TRUE(WriteProbedArchive(fs::path(MV_CLIENT_PROGRAM).parent_path() / "mvpython.zip",
                                       run / "mvpython.zip", missing, enough));
        std::vector<std::string> environment = Environment(frames, sound);
        if (!sound.empty())
            playtest::AddMicrophone(run, environment);
        ASSERT_TRUE(client.Start((run / "morvane").string(), {"/NoPatch"}, run.string(), environment));
        if (during) {
            ASSERT_TRUE(client.ReadUntil(during)) << client.out << client.err;
        }
        ASSERT_EQ(client.Status(), 0) << client.out << client.err;
        errors = ReadText(run / "morvane.err");
    }

    static std::vector<std::string> Environment(int frames, const std::string& sound)
    {
        std::vector<std::string> environment = {"MV_HEADLESS=1", "MV_HEADLESS_FRAMES=" + std::to_string(frames),
                                                std::string("MV_ACCOUNT=") + kAccount,
                                                std::string("MV_PASSWORD=") + kPassword};
        if (!sound.empty())
            environment.push_back("MV_HEADLESS_SOUND=" + sound);
        return environment;
    }

    // The morvane.err lines that are neither a machine's missing sound
    // device, a loaded machine's late capture nor hold `expected`.
    std::vector<std::string> OtherErrors(const std::string& expected) const
    {
        std::vector<std::string> other;
        for (const std::string& line : Lines(errors)) {
            if (!playtest::NoSoundDevice(line) && !playtest::LateCapture(line) &&
                (expected.empty() || line.find(expected) == std::string::npos))
                other.push_back(line);
        }
        return other;
    }

    fs::path folder;
    uint16_t loginPort = 0, gamePort = 0;
    mvtest::ChildProcess server{kStepWait, kChildWait};
    mvtest::ChildProcess client{kStepWait, kChildWait};
    std::string errors;
};

// A walker's samples: in the world with its geometry, on the path and the
// ground, moving from frame to frame, facing the way it goes and (when
// animated) playing the walk while it moves.
void ExpectWalks(const std::vector<Sample>& samples, const std::string& mesh, bool animated)
{
    std::vector<Sample> in;
    for (const Sample& s : samples)
        if (s.inWorld)
            in.push_back(s);
    ASSERT_GE(in.size(), 20u) << "the body stands in the world for most of the run";
    float travelled = 0.0f;
    size_t moves = 0, facingAlong = 0, walking = 0, movesSinceWalk = 0;
    bool walkLoaded = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const Sample& s = in[i];
        SCOPED_TRACE("frame " + std::to_string(s.frame));
        EXPECT_EQ(s.mesh, mesh);
        // The server's path, rounded a little at its corners by the
        // smoothing of remote positions (half a second at 2 m/s).
        EXPECT_LT(FromPath(s.x, s.z), 1.0f) << s.x << ", " << s.z;
        EXPECT_NEAR(s.y, s.ground, 0.05f) << "on the ground";
        EXPECT_NEAR(s.y, 0.0f, 0.05f) << "the zone's flat is at height 0";
        if (i == 0)
            continue;
        const Sample& p = in[i - 1];
        const float dx = s.x - p.x, dz = s.z - p.z, step = std::hypot(dx, dz);
        travelled += step;
        if (step < 0.05f)
            continue;
        ++moves;
        if (!animated) {
            EXPECT_EQ(s.animation, "-");
        } else if (s.animation == People::kWalkAnimation) {
            ++walking;
            // Its length is the walk's once the animation has loaded (it
            // loads in the background; 0 until then).
            walkLoaded = walkLoaded || s.length != 0.0f;
            if (walkLoaded)
                EXPECT_NEAR(s.length, People::kWalkLength, 1e-3f);
        }
        if (walking > 0)
            ++movesSinceWalk;
        // An entity of yaw y faces (-sin y, -cos y).
        const float along = (-std::sin(s.yaw) * dx - std::cos(s.yaw) * dz) / step;
        if (along > 0.7f)
            ++facingAlong;
    }
    EXPECT_GT(travelled, 3.0f) << "it moves";
    EXPECT_GE(moves * 2, in.size()) << "from frame to frame";
    // The first moves come before the first change of movement reaches the
    // scripts (more of them the slower a loaded machine draws); from then on
    // the walk plays while the body moves. The body turns at corners.
    if (animated) {
        EXPECT_GE(walking, 5u) << "it walks";
        EXPECT_TRUE(walkLoaded) << "the walk loads";
        EXPECT_GE(walking * 10, movesSinceWalk * 8) << walking << " of " << movesSinceWalk << " since the first";
    }
    EXPECT_GE(facingAlong * 10, moves * 8) << facingAlong << " of " << moves;
}

TEST_F(ZoneCharacters, TheServersWalkersWalkTheirPathAsTheirCharactersAndThePlayerStands)
{
    RunClient("", Watched({"Warden", "Pilgrim", "Courier", kAccount}));
    const std::map<std::string, std::vector<Sample>> samples = ReadProbe(client.out);
    const std::map<std::string, std::string> meshes = {{"Warden", "start_warden.geo"},
                                                       {"Pilgrim", "start_pilgrim.geo"},
                                                       {"Courier", "start_courier.geo"}};
    for (const auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        ASSERT_EQ(samples.count(name), 1u) << client.out;
        ExpectWalks(samples.at(name), mesh, true);
    }
    // The player's own entity: its own geometry, standing idle where the
    // server put it.
    ASSERT_EQ(samples.count(kAccount), 1u) << client.out;
    size_t in = 0;
    bool idleLoaded = false;
    for (const Sample& s : samples.at(kAccount)) {
        if (!s.inWorld)
            continue;
        ++in;
        EXPECT_EQ(s.mesh, "start_player.geo");
        EXPECT_EQ(s.animation, People::kIdleAnimation);
        // The idle's length once it has loaded in the background (0 until
        // then: a loaded machine's first samples can come before).
        idleLoaded = idleLoaded || s.length != 0.0f;
        if (idleLoaded)
            EXPECT_NEAR(s.length, People::kIdleLength, 1e-3f);
        EXPECT_NEAR(s.x, Zone::kSpawnX, 1e-3f);
        EXPECT_NEAR(s.z, Zone::kSpawnZ, 1e-3f);
        EXPECT_NEAR(s.y, s.ground, 0.05f);
    }
    EXPECT_GE(in, 20u);
    EXPECT_TRUE(idleLoaded) << "the idle loads";
    EXPECT_TRUE(client.SawLine("Entities: 4: Courier, Pilgrim, Warden, " + std::string(kAccount))) << client.out;
    // Over each walker stands its name, inside the 1280 x 960 UI, and it
    // goes with the walker across the window; none over the player.
    const std::map<std::string, std::vector<OverheadSample>> overhead = ReadOverhead(client.out);
    for (const auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        ASSERT_EQ(overhead.count(name), 1u) << client.out;
        size_t shown = 0;
        int left = 1280, right = 0;
        for (const OverheadSample& s : overhead.at(name)) {
            if (!s.shown)
                continue;
            ++shown;
            EXPECT_GT(s.x, 0);
            EXPECT_LT(s.x, 1280);
            EXPECT_GT(s.y, 0);
            EXPECT_LT(s.y, 960);
            left = std::min(left, s.x);
            right = std::max(right, s.x);
        }
        EXPECT_GE(shown * 2, overhead.at(name).size()) << shown << " of " << overhead.at(name).size();
        EXPECT_GT(right - left, 10) << "the name follows the walker";
    }
    ASSERT_EQ(overhead.count(kAccount), 1u);
    for (const OverheadSample& s : overhead.at(kAccount))
        EXPECT_FALSE(s.shown) << s.frame;
    EXPECT_EQ(OtherErrors(""), std::vector<std::string>());
}

// The Warden's sparks: every 8 s of the walk the server asks for them on the
// Warden, and the scripts start the package it names on the Warden's body,
// on no one else's, without a report. The probe writes a line each time a
// character's count of started packages grows: frame, name, package, count.
// The client's sound is on, so that the package's crackle is loaded and
// played on the audio manager (the client runs on past it), without a
// report either.
TEST_F(ZoneCharacters, TheServerAsksForTheWardensSparksAndTheScriptsStartThemOnTheWarden)
{
    // The first call comes 8 s after the server's start, the next 8 s on
    // (the client may enter after the first).
    // On past the package's first second, its crackle over.
    RunClient("", "SinceEffect('Warden') >= 1000 and " + Watched({"Warden"}), 4000, {}, "sound.wav");
    std::vector<std::string> started;
    for (const std::string& line : Lines(client.out)) {
        if (line.rfind("Effect: ", 0) != 0)
            continue;
        std::istringstream in(line.substr(8));
        int frame = 0, count = 0;
        std::string name, package;
        in >> frame >> name >> package >> count;
        ASSERT_TRUE(in) << line;
        EXPECT_EQ(name, "Warden") << line;
        EXPECT_EQ(package, Morvane::zonegen::StartSparks::kPackageFile) << line;
        EXPECT_EQ(package, Zone::kEffectPackage);
        started.push_back(name);
    }
    EXPECT_FALSE(started.empty()) << client.out;
    EXPECT_EQ(OtherErrors(""), std::vector<std::string>());
}

// A character geometry the zone does not hold: the report names the file and
// the entity, which is drawn with the default geometry and walks on.
TEST_F(ZoneCharacters, ACharacterWhoseGeometryDoesNotLoadIsReportedAndDrawnWithTheDefault)
{
    RunClient("Courier", Watched({"Courier", "Warden"}));
    EXPECT_NE(errors.find("Entity Courier: the character geometry start_missing.geo is not in the zone's files; drawn "
                          "with default.geo"),
              std::string::npos)
        << errors;
    EXPECT_EQ(OtherErrors("start_missing.geo"), std::vector<std::string>());
    const std::map<std::string, std::vector<Sample>> samples = ReadProbe(client.out);
    for (const auto& [name, mesh, animated] : {std::tuple{"Courier", "default.geo", false},
                                               std::tuple{"Warden", "start_warden.geo", true}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(samples.count(name), 1u) << client.out;
        ExpectWalks(samples.at(name), mesh, animated);
    }
}

// Another player in the zone walks a few steps and stops, as the server
// relays it: the client draws it as another person, walking while it moves
// and standing idle where it stopped.
TEST_F(ZoneCharacters, AnotherPlayerWalksAndStandsAsTheServerRelaysIt)
{
    // From the spawn point, towards -z (yaw 0) at 2 units a second: a move
    // every quarter of a second for five seconds, long enough for a slow
    // build's frames to see it walking, then one that stops.
    constexpr int kSteps = 20;
    constexpr float kStep = 0.5f;
    constexpr float kEndZ = Zone::kSpawnZ - kSteps * kStep;
    mvtest::Journey traveller(kTraveller, kTravellerPassword, false);
    ASSERT_TRUE(traveller.Start(AuthClientSettings{}, netSocket::MakeAddress(INADDR_LOOPBACK, loginPort)));
    int sent = 0;
    // When the next step goes: a step's time after the one before, the
    // first a step's time after the traveller entered: the server holds a
    // player to its top speed from its entering, and corrects a step sent at
    // once as a leap.
    std::optional<std::chrono::steady_clock::time_point> next;
    const auto walk = [&] {
        traveller.Step();
        // Done once the stop is out: a step only queues a move, the next
        // pump sends it.
        if (!traveller.failure.empty() || sent > kSteps)
            return true;
        if (!traveller.Entered())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!next)
            next = now + std::chrono::milliseconds(250);
        if (!client.OutHas("Entities: 5: ") || now < *next)
            return false;
        next = now + std::chrono::milliseconds(250);
        ++sent;
        Morvane::ClientMovementMessage move;
        move.movement.x = Zone::kSpawnX;
        move.movement.z = Zone::kSpawnZ - float(std::min(sent, kSteps)) * kStep;
        move.movement.yaw = 0.0f;
        move.movement.speed = sent <= kSteps ? Zone::kWalkerSpeedCode : 0;
        // With the stamp of the last correction, as the game client sends
        // it: the server drops every move that does not carry it, and would
        // hold the traveller where it corrected it for the rest of the walk.
        const std::vector<const Morvane::MoveObjectMessage*> corrections =
            traveller.game->Moves(Morvane::MoveObjectMessage::CORRECTION);
        move.correctionStamp = corrections.empty() ? 0 : corrections.back()->correctionStamp;
        traveller.game->Send(move, 1);
        return false;
    };
    // The client quits once it has seen the traveller stand for a second
    // after its steps. The frames are only a bound, and a generous one: on a
    // loaded 2-core machine the traveller came into the world so late that
    // 1000 frames ended with its first step.
    RunClient("",
              "StoodAt(seen, '" + std::string(kTraveller) + "', " + std::to_string(kEndZ) + ", '" +
                  People::kIdleAnimation + "', 1000)",
              3 * kFrames, walk);
    ASSERT_EQ(traveller.failure, "");
    EXPECT_TRUE(client.SawLine("Entities: 5: Courier, Pilgrim, Warden, " + std::string(kTraveller) + ", " + kAccount))
        << client.out;

    const std::map<std::string, std::vector<Sample>> samples = ReadProbe(client.out);
    ASSERT_EQ(samples.count(kTraveller), 1u) << client.out;
    const std::vector<Sample>& seen = samples.at(kTraveller);
    size_t walking = 0;
    for (const Sample& s : seen) {
        SCOPED_TRACE("frame " + std::to_string(s.frame));
        EXPECT_EQ(s.mesh, "start_person.geo");
        EXPECT_NEAR(s.x, Zone::kSpawnX, 0.05f);
        EXPECT_GE(s.z, kEndZ - 0.05f);
        EXPECT_LE(s.z, Zone::kSpawnZ + 0.05f);
        if (s.inWorld) {
            EXPECT_NEAR(s.y, s.ground, 0.05f) << "on the ground";
        }
        if (s.animation == People::kWalkAnimation && s.z < Zone::kSpawnZ - 0.1f && s.z > kEndZ + 0.1f)
            ++walking;
    }
    EXPECT_GE(walking, 1u) << "seen walking between its start and its end";
    // At the end: standing idle where it stopped, facing the way it went.
    ASSERT_FALSE(seen.empty());
    const Sample& last = seen.back();
    EXPECT_NEAR(last.z, kEndZ, 0.05f);
    EXPECT_EQ(last.animation, People::kIdleAnimation);
    EXPECT_NEAR(last.length, People::kIdleLength, 1e-3f);
    EXPECT_NEAR(std::remainder(last.yaw, 2.0f * 3.14159265f), 0.0f, 0.05f);
    EXPECT_EQ(OtherErrors(""), std::vector<std::string>());
}

}  // namespace walkers
}  // namespace
