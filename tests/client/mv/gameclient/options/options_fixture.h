#pragma once
// The options over a game client that has read its configuration files
// from the test's scratch folder, on a reference device with a configured
// hardware profile and the visual-quality settings detected on it; the
// real entity manager over a recording "client.entitymanager"; test
// doubles of the user controller and the voice chat connection.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/options.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/graphics/visualquality.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/config.h"

#include "../script_fixture.h"
#include "support/python_test_support.h"
#include "support/quality_machine.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace optiontest {

using Morvane::OptionBase;
using Morvane::OptionsManager;
using Morvane::VisualQuality;

inline void WriteFile(const char* path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct MouseDouble : Morvane::OptionMouseTarget {
    void SetInvertMouse(bool invert) override { calls.push_back(invert ? "invert true" : "invert false"); }
    void SetMouseSensitivity(float pitch, float yaw) override
    {
        calls.push_back("sensitivity " + std::to_string(pitch) + " " + std::to_string(yaw));
    }
    std::vector<std::string> calls;
};

struct VoiceDouble : Morvane::OptionVoiceTarget {
    void SetVolume(int32_t volume) override { volumes.push_back(volume); }
    std::vector<int32_t> volumes;
};

class OptionsTest : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void SetUp() override
    {
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        NewGlobals();
    }
    void TearDown() override
    {
        Morvane::SetOptionMouseTarget(nullptr);
        Morvane::SetOptionVoiceTarget(nullptr);
        manager.reset();
        gameUI.reset();
        if (Morvane::EntityManager::Get()) {
            Morvane::EntityManager::Destroy();
            RemoveStandInEntityManager();
        }
        quality.reset();
        client.reset();
        machine.reset();
        DropGlobals();
    }

    // The machine first (the settings detect on it), then the client with
    // its configuration files; `clientCfg` null leaves "client.cfg" out.
    void Start(const char* clientCfg = "", const mvd3d9::AdapterFeatures& features = {}, uint64_t videoBytes = 0,
               const std::vector<D3DDISPLAYMODE>& modes = {},
               D3DDISPLAYMODE desktop = {1280, 1024, 60, D3DFMT_X8R8G8B8})
    {
        machine = std::make_unique<mvtest::Machine>(features, videoBytes, 2048ull << 20, modes, desktop);
        quality = machine->Quality();
        WriteFile("morvane.cfg", "[Paths]\nData = \"data\"\n");
        WriteFile("login.cfg", "[Auth]\nHost = \"localhost\"\n");
        if (clientCfg)
            WriteFile("client.cfg", clientCfg);
        client = std::make_unique<Morvane::GameClient>(nullptr);
        ASSERT_TRUE(client->ReadConfigFiles());
    }
    Morvane::Config& Cfg() { return *client->GetUserConfig(); }
    std::string Item(const char* section, const char* item) { return Cfg().GetItemAsString(section, item, "<none>"); }

    // The recording entity manager and a game UI manager to queue through.
    void Entities()
    {
        StandInEntityManager();
        ASSERT_TRUE(Morvane::EntityManager::Create());
        gameUI = std::make_unique<Morvane::GameUIManager>();
    }
    // How many "SyncUIToOptions" were queued since the last look.
    int Syncs()
    {
        const std::string queued = Queued("c[1]", "c[1] == 'SyncUIToOptions'");
        int n = 0;
        for (size_t at = queued.find("SyncUIToOptions"); at != std::string::npos;
             at = queued.find("SyncUIToOptions", at + 1))
            ++n;
        return n;
    }
    void MakeManager() { manager = std::make_unique<OptionsManager>(); }
    OptionBase& Option(const char* id)
    {
        OptionBase* option = manager ? manager->FindOption(id) : nullptr;
        EXPECT_NE(option, nullptr) << id;
        return *option;
    }
    uint64_t Resets() const { return machine->Resets(); }

    std::unique_ptr<mvtest::Machine> machine;
    std::unique_ptr<VisualQuality> quality;
    std::unique_ptr<Morvane::GameClient> client;
    std::unique_ptr<Morvane::GameUIManager> gameUI;
    std::unique_ptr<OptionsManager> manager;
};

}  // namespace optiontest
