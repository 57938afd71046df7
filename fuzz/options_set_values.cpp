// Any text set on any game option, between the manager's editing steps, on
// a reference device with the quality settings detected on it: no crash or
// hang, no display-mode request below 1 x 1, every voice volume within 0 to
// -10000, and every stored number readable back.
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/options.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "client/mv/graphics/visualquality.h"
#include "compat/d3d9/d3d9.h"
#include "fuzz_support.h"
#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/properties/proStringUtils.h"
#include "shared/mv/util/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Voice : Morvane::OptionVoiceTarget {
    void SetVolume(int32_t volume) override
    {
        if (volume > 0 || volume < -10000)
            std::abort();
    }
};

// The client reads and writes its config files in the current folder, and
// libFuzzer resolves the corpus and artifact paths it was given in its own:
// the target's work runs in a folder of its own, and the starting folder is
// back before each input returns.
class InFolder {
public:
    explicit InFolder(int folder) : m_back(open(".", O_RDONLY | O_DIRECTORY))
    {
        if (m_back < 0 || fchdir(folder) != 0)
            std::abort();
    }
    ~InFolder()
    {
        if (fchdir(m_back) != 0)
            std::abort();
        close(m_back);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    int m_back;
};

int MakeFolder()
{
    const int fd = open(mvfuzz::ScratchFolder("mv_fuzz_options").c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        std::abort();
    return fd;
}

struct World {
    World() : folder(MakeFolder())
    {
        InFolder here(folder);
        for (const char* name : {"morvane.cfg", "login.cfg"})
            if (std::FILE* f = std::fopen(name, "w"))
                std::fclose(f);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9* dev = nullptr;
        if (!d3d || d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK)
            std::abort();
        gfxDevice::SetComponentMaker(effMakeDeviceComponents);
        device = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        device->GetPresentParameters() = pp;
        dev->GetDeviceCaps(&device->GetCaps());
        quality = new Morvane::VisualQuality;
        client = new Morvane::GameClient(nullptr);
        if (!client->ReadConfigFiles())
            std::abort();
        manager = new Morvane::OptionsManager;
        Morvane::SetOptionVoiceTarget(&voice);
    }
    int folder;
    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
    Morvane::VisualQuality* quality = nullptr;
    Morvane::GameClient* client = nullptr;
    Morvane::OptionsManager* manager = nullptr;
    Voice voice;
};

void Check(const World& w)
{
    const Morvane::DisplayModeChange& mode = w.client->GetDisplayModeChange();
    if (mode.pending && (mode.width < 1 || mode.height < 1 || mode.width > 0x7FFFFFFFu || mode.height > 0x7FFFFFFFu))
        std::abort();
    const Morvane::Config& config = *w.client->GetUserConfig();
    const char* const numbers[][2] = {{"Graphics", "Gamma"},        {"Graphics", "ViewDistance"},
                                      {"Graphics", "TerrainQuality"}, {"Graphics", "FloraDensity"},
                                      {"Mouse", "PitchSensitivity"},  {"Mouse", "YawSensitivity"}};
    for (const auto& n : numbers) {
        if (!config.HasItem(n[0], n[1]))
            continue;
        const std::string text = config.GetItemAsString(n[0], n[1], "");
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (!std::isfinite(value) || end == text.c_str() || *end)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    InFolder here(world.folder);
    Morvane::OptionsManager& manager = *world.manager;
    const std::string all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    // Each step: an operation byte, an option byte, then the text up to a newline.
    while (at + 2 <= all.size()) {
        const uint8_t op = uint8_t(all[at]);
        const uint8_t which = uint8_t(all[at + 1]);
        size_t end = all.find('\n', at + 2);
        if (end == std::string::npos)
            end = all.size();
        const std::string text = all.substr(at + 2, end - at - 2);
        at = end + 1;
        switch (op % 8) {
        case 0: manager.ApplyAll(); break;
        case 1: manager.BeginEditing(); break;
        case 2: (void)manager.GetChangedOptions(); break;
        case 3: manager.CancelChanges(); break;
        case 4: manager.UpdateFromEngine(); break;
        default: {
            const auto& options = manager.GetOptions();
            if (Morvane::OptionBase* option = options[which % options.size()]) {
                option->SetCurrentValue(text);
                (void)option->GetCurrentValue();
                (void)option->GetEnabled();
            }
            break;
        }
        }
        Check(world);
    }
    return 0;
}
