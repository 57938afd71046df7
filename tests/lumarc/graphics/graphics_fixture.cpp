/*
 * Builds a gfxDevice whose effect-layer parts write their calls to one shared event list, so that
 * a test can compare call order. MakeDevice clears the list and the failure switches, creates the
 * Direct3D device and has the gfxDevice filled through RecordingComponents; DestroyDevice takes it
 * down and checks the reference count. The list and the switches are function-local statics shared
 * by the whole process, so a test has to change them after MakeDevice, or its change is wiped.
 */
#include "graphics_fixture.h"

#include <algorithm>

namespace gfxtest {

std::vector<std::string>& Log()
{
    static std::vector<std::string> log;
    return log;
}

std::vector<std::string>& FailingResets()
{
    static std::vector<std::string> names;
    return names;
}

bool& ShadowProjectionLoads()
{
    static bool loads = true;
    return loads;
}

bool& GlobalEffectLoads()
{
    static bool loads = true;
    return loads;
}

namespace {

// Uses up one failure: the first matching entry is erased, so listing "texture" once fails one
// reset and lets the next succeed, while listing it twice fails two.
bool TakeFailure(const std::string& name)
{
    auto& f = FailingResets();
    auto it = std::find(f.begin(), f.end(), name);
    if (it == f.end())
        return false;
    f.erase(it);
    return true;
}

class Component : public gfxDeviceComponent {
public:
    explicit Component(std::string name) : m_name(std::move(name)) {}
    int Initialize() override { return Note("init"), 0; }
    void OnLostDevice() override { Note("lost"); }
    int OnResetDevice() override
    {
        // Logged before the outcome is chosen, so a failed reset appears in the log as well.
        Note("reset");
        return TakeFailure(m_name) ? -1 : 0;
    }
    void Shutdown() override { Note("shutdown"); }

protected:
    void Note(const char* what) { Log().push_back(m_name + "." + what); }
    std::string m_name;
};

class GlobalEffect : public gfxGlobalEffectComponent {
public:
    int Load(const assId& id) override
    {
        Log().push_back(std::string("global.load ") + id.GetNameText());
        return GlobalEffectLoads() ? 0 : -1;
    }
    void BeginFrame() override { Log().push_back("global.begin"); }
    void EndFrame() override { Log().push_back("global.end"); }
    void OnLostDevice() override { Log().push_back("global.lost"); }
    int OnResetDevice() override
    {
        Log().push_back("global.reset");
        return TakeFailure("global") ? -1 : 0;
    }
    void Shutdown() override { Log().push_back("global.shutdown"); }
};

class Hooks : public gfxDeviceHooks {
public:
    int CreateSubPhaseMaps() override { return Log().push_back("hooks.subphases"), 0; }
    void RegisterAssetKinds() override { Log().push_back("hooks.kinds"); }
    bool LoadShadowProjection() override
    {
        Log().push_back("hooks.shadowprojection");
        return ShadowProjectionLoads();
    }
    void ResetStateCache() override { Log().push_back("hooks.statecache"); }
    void CommitActiveChanges() override { Log().push_back("hooks.commit"); }
    void ForceRenderAllViews() override { Log().push_back("hooks.views"); }
};

} // namespace

void RecordingComponents(gfxDeviceComponents& c)
{
    // The names are both the log prefixes and the keys for FailingResets: "font" there fails the
    // font factory's next reset.
    c.textureFactory = std::make_unique<Component>("texture");
    c.fontFactory = std::make_unique<Component>("font");
    c.vertexDeclFactory = std::make_unique<Component>("decl");
    c.globalEffect = std::make_unique<GlobalEffect>();
    c.effectFactory = std::make_unique<Component>("effect");
    c.toolFactory = std::make_unique<Component>("tool");
    c.phaseManager = std::make_unique<Component>("phase");
    c.hooks = std::make_unique<Hooks>();
}

D3DPRESENT_PARAMETERS SmallParams(D3DFORMAT depth, UINT size)
{
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = size;
    pp.BackBufferHeight = size;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = depth;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

void DeviceRig::MakeDevice(D3DPRESENT_PARAMETERS pp, DWORD behaviour)
{
    Log().clear();
    FailingResets().clear();
    ShadowProjectionLoads() = true;
    GlobalEffectLoads() = true;
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    IDirect3DDevice9* dev = nullptr;
    // On failure the assertion returns from here with device still null and d3d set; DestroyDevice
    // copes with that and releases d3d.
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, behaviour, &pp, &dev), D3D_OK);
    // The maker is static state, so it is set only around this construction and cleared before
    // another gfxDevice could pick it up.
    gfxDevice::SetComponentMaker(RecordingComponents);
    device = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    device->GetPresentParameters() = pp;
    dev->GetDeviceCaps(&device->GetCaps());
    device->GetSoftwareCaps() = device->GetCaps();
}

void DeviceRig::DestroyDevice()
{
    // The gfxDevice has to go first: Release returns the references left, and that is 0 only once
    // the device and its resources have let go of d3d.
    delete device;
    device = nullptr;
    if (d3d) {
        EXPECT_EQ(d3d->Release(), 0u) << "a device or resource was leaked";
    }
    d3d = nullptr;
}

} // namespace gfxtest
