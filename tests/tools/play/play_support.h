// What the end-to-end tests share: the real morvane-server in a folder of
// its own with test accounts, on two free loopback ports, and the client's
// run folder as scripts/start-client.sh makes one.
#pragma once

// The server's headers bring the socket layer, which must come before the
// system's socket headers.
#include "tools/server/free_ports.h"

#include "support/child_process.h"
#include "support/python_test_support.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace playtest {

namespace fs = std::filesystem;

// Generous: the sanitized client takes minutes on a loaded machine.
constexpr auto kChildWait = std::chrono::seconds(300);
constexpr auto kStepWait = std::chrono::seconds(120);

// The client's window in the run folder's client.cfg.
constexpr int kWindowWidth = 128;
constexpr int kWindowHeight = 96;

// The file whose appearance in the run folder makes a client prepared with
// AddQuitWhenTold quit.
constexpr char kQuitFile[] = "quit-now";

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Seconds of 16-bit stereo in a WAVE file its writer is still growing (the
// rate its header names).
inline double SoundSeconds(const fs::path& file)
{
    char head[44] = {};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(head, sizeof head))
        return 0.0;
    std::uint32_t rate = 0;
    for (int i = 3; i >= 0; --i)
        rate = rate << 8 | std::uint8_t(head[24 + i]);
    std::error_code unknown;
    const auto size = fs::file_size(file, unknown);
    return rate && !unknown ? double(size - sizeof head) / 4.0 / double(rate) : 0.0;
}

// A PCM WAVE file of 16-bit samples: its rate, channel count and samples
// (interleaved, scaled to [-1, 1]); empty when the file is not one. A data
// chunk whose size is 0 runs to the end of the file (a writer cut short).
struct Wave {
    int rate = 0, channels = 0;
    std::vector<double> samples;
};

inline Wave ReadWave(const fs::path& path)
{
    const std::string bytes = ReadText(path);
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
        return v;
    };
    const auto u16 = [&](std::size_t at) {
        return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8;
    };
    Wave wave;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return wave;
    int rate = 0, channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        std::size_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            if (u16(body) != 1)
                return wave;
            channels = int(u16(body + 2));
            rate = int(u32(body + 4));
            bits = int(u16(body + 14));
        } else if (id == "data") {
            if (bits != 16 || channels < 1 || rate < 1)
                return wave;
            if (size == 0 || body + size > bytes.size())
                size = bytes.size() - body;
            wave.rate = rate;
            wave.channels = channels;
            for (std::size_t i = body; i + 1 < body + size; i += 2)
                wave.samples.push_back(double(std::int16_t(u16(i))) / 32767.0);
            return wave;
        }
        at = body + size + (size & 1);
    }
    return wave;
}

// A folder of links over the trees, as scripts/start-client.sh makes the run
// folder's data: a folder of its own where two trees hold a folder of one
// name, else a link to the entry (the later tree's file when both hold one).
inline void LinkTrees(const fs::path& into, const std::vector<fs::path>& trees)
{
    fs::create_directories(into);
    std::vector<std::string> names;
    for (const fs::path& tree : trees)
        for (const fs::directory_entry& entry : fs::directory_iterator(tree))
            if (std::find(names.begin(), names.end(), entry.path().filename().string()) == names.end())
                names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
        std::vector<fs::path> folders;
        fs::path file;
        for (const fs::path& tree : trees) {
            if (fs::is_directory(tree / name))
                folders.push_back(tree / name);
            else if (fs::exists(fs::symlink_status(tree / name)))
                file = tree / name;
        }
        if (!file.empty())
            fs::create_symlink(file, into / name);
        else if (folders.size() > 1)
            LinkTrees(into / name, folders);
        else
            fs::create_directory_symlink(folders[0], into / name);
    }
}

// A line of a client's errors that a machine without a sound device gives.
inline bool NoSoundDevice(const std::string& line)
{
    return line.find("no audio output device") != std::string::npos ||
           line.find("unable to Initialize Audio Manager") != std::string::npos;
}

// A warning of a voice capture thread kept from its turns on a loaded
// machine: it found more than a chunk waiting, and reads it all.
inline bool LateCapture(const std::string& line)
{
    return line.find("Audio Capture chunk is too large! (") != std::string::npos;
}

// A fresh folder, entered and named in `folder`, with the server's folder
// "server" in it holding the accounts (name and password), each added by the
// server's own --add-account.
inline void EnterWithAccounts(fs::path& folder, const std::vector<std::pair<std::string, std::string>>& accounts)
{
    ASSERT_TRUE(mvtest::EnterFreshFolder());
    folder = fs::current_path();
    ASSERT_TRUE(fs::create_directory(folder / "server"));
    for (const auto& [name, password] : accounts) {
        mvtest::ChildProcess add(kStepWait, kChildWait);
        ASSERT_TRUE(add.Start(MV_SERVER_PROGRAM,
                              {"--config", "server.cfg", "--add-account", name, "--password-env", "MV_TEST_PASSWORD"},
                              (folder / "server").string(), {"MV_TEST_PASSWORD=" + password}));
        ASSERT_EQ(add.Status(), 0) << add.err;
    }
}

// The server in `serverFolder` on fresh ports, up and listening, its voice
// service too; `settings`, lines of section [Server], beside the ports.
// Another test's child can take the voice port between the probe and the
// server's listening: such a start is begun again on other ports.
inline void StartServer(mvtest::ChildProcess& server, const fs::path& serverFolder, std::uint16_t& loginPort,
                        std::uint16_t& gamePort, const std::string& settings = "")
{
    for (int attempt = 0;; ++attempt) {
        std::tie(loginPort, gamePort) = mvtest::ServerPorts();
        ASSERT_NE(loginPort, 0);
        std::ofstream(serverFolder / "server.cfg")
            << "[Server]\nLoginPort = " << loginPort << "\nGamePort = " << gamePort << "\n" << settings;
        ASSERT_TRUE(server.Start(MV_SERVER_PROGRAM, {"--config", "server.cfg"}, serverFolder.string()));
        const std::string ready = "morvane-server: listening on 127.0.0.1, login port " + std::to_string(loginPort) +
                                  ", game port " + std::to_string(gamePort);
        ASSERT_TRUE(server.WaitForLine(ready)) << server.out << server.err;
        const std::string voice = "morvane-server: voice port ", noVoice = "morvane-server: warning: no voice service";
        ASSERT_TRUE(server.ReadUntil([&] { return server.OutHas(voice) || server.OutHas(noVoice); }))
            << server.out << server.err;
        if (server.OutHas(voice))
            return;
        ASSERT_LT(attempt, 4) << server.out;
        server.Kill();
        server.out.clear();
        server.err.clear();
    }
}

// The microphone of a run that hears, for the voice chat's capture: SDL's
// disk driver over a minute of silence in the run folder.
inline void AddMicrophone(const fs::path& run, std::vector<std::string>& environment)
{
    std::ofstream(run / "microphone.raw", std::ios::binary) << std::string(8000 * 2 * 60, '\0');
    environment.push_back("SDL_AUDIODRIVER=disk");
    environment.push_back("SDL_DISKAUDIOFILEIN=" + (run / "microphone.raw").string());
}

// A run folder as scripts/start-client.sh makes one, over what an earlier
// run left there: the build's script archive, the bundled morvane.cfg, the
// program, the data and the compiled effects as links, a small window (the
// headless device draws every frame), the custom graphics level and
// login.cfg naming the server.
inline void PrepareRun(const fs::path& run, std::uint16_t loginPort, bool overStream = false)
{
    fs::create_directories(run);
    const fs::path programs = fs::path(MV_CLIENT_PROGRAM).parent_path();
    const fs::path source = fs::path(MV_SOURCE_ROOT);
    fs::copy_file(programs / "mvpython.zip", run / "mvpython.zip", fs::copy_options::overwrite_existing);
    fs::copy_file(source / "data/run/morvane.cfg", run / "morvane.cfg", fs::copy_options::overwrite_existing);
    std::error_code ignored;
    fs::remove(run / kQuitFile, ignored);
    fs::remove(run / "morvane", ignored);
    fs::remove_all(run / "data", ignored);
    fs::remove(run / "effects", ignored);
    fs::create_symlink(MV_CLIENT_PROGRAM, run / "morvane");
    LinkTrees(run / "data", {source / "data", MV_ZONE_DATA});
    fs::create_directory_symlink(programs / "effects", run / "effects");
    // The graphics at the custom level: the zone's terrain, flora and
    // bodies all drawn, at a tenth of the default level's cost for the
    // sanitized client's software device; without the shadow maps, which
    // the zone's sun would have drawn every frame at several times the
    // rest of the frame's cost.
    std::ofstream(run / "client.cfg") << "[Client]\nFullscreen = false\nWindowedWidth = " << kWindowWidth
                                      << "\nWindowedHeight = " << kWindowHeight << "\n"
                                      << (overStream ? "UseTCP = true\n" : "")
                                      << "\n[Graphics]\nMode = \"Custom\"\n"
                                      << "DynamicShadows = false\nStaticShadows = false\n"
                                      << "\n[Logging]\nEnabled = true\nFile = \"morvane.log\"\n"
                                         "Errors = \"morvane.err\"\n";
    std::ofstream(run / "login.cfg") << "[Auth]\nHost = \"127.0.0.1\"\nPort = " << loginPort << "\n";
}

// The script archive `from` written to `to` with `hook` appended to
// client/main.py and the module client/<module>.py holding `source`, by the
// interpreter's own zip module (which it starts).
inline bool WriteArchiveWith(const fs::path& from, const fs::path& to, const std::string& hook,
                             const std::string& module, const std::string& source)
{
    PyObject* globals = mvtest::NewGlobals("import zipfile\n");
    if (!globals)
        return false;
    const std::string name = "client/" + module + ".py";
    PyObject* values = Py_BuildValue("{s:s,s:s,s:s,s:s,s:s}", "source", from.c_str(), "target", to.c_str(), "hook",
                                     hook.c_str(), "name", name.c_str(), "module", source.c_str());
    PyDict_Update(globals, values);
    Py_DECREF(values);
    PyObject* ran = PyRun_String("with zipfile.ZipFile(source) as i, zipfile.ZipFile(target, 'w') as o:\n"
                                 "    for info in i.infolist():\n"
                                 "        data = i.read(info)\n"
                                 "        if info.filename == 'client/main.py':\n"
                                 "            data += hook.encode()\n"
                                 "        o.writestr(info, data)\n"
                                 "    o.writestr(name, module)\n",
                                 Py_file_input, globals, globals);
    if (!ran)
        PyErr_Print();
    Py_XDECREF(ran);
    Py_DECREF(globals);
    return ran != nullptr;
}

// The run folder's script archive made to quit the client, through the
// scripts' own quit request, once the test writes kQuitFile: a headless
// client otherwise ends only at its last frame, which a sanitized build
// reaches minutes after the case has seen what it needs.
inline bool AddQuitWhenTold(const fs::path& run)
{
    static const char hook[] = R"(

_GameInitializeBeforeQuitWatch = Initialize


def Initialize():
    _GameInitializeBeforeQuitWatch()
    from client import quitwatch
    quitwatch.Start()
)";
    const std::string watch = std::string(R"(
import os

import mvmain

from client import entitymanager

WATCH_ID = 0x7FFF0002


class QuitWatch(object):
    def Tick(self):
        if os.path.exists(')") + kQuitFile + R"('):
            mvmain.PostQuitRequest()
        else:
            entitymanager.AddMethodCall(WATCH_ID, 'Tick', (), 0)


def Start():
    entitymanager.Register(WATCH_ID, QuitWatch())
    entitymanager.AddMethodCall(WATCH_ID, 'Tick', (), 0)
)";
    const fs::path archive = run / "mvpython.zip", original = run / "mvpython-unwatched.zip";
    std::error_code failed;
    fs::rename(archive, original, failed);
    return !failed && WriteArchiveWith(original, archive, hook, "quitwatch", watch);
}

// Tells a client prepared with AddQuitWhenTold to quit.
inline void TellToQuit(const fs::path& run)
{
    std::ofstream(run / kQuitFile) << "quit\n";
}

}  // namespace playtest
