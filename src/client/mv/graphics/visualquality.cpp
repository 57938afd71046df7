/*
 * Holds the renderer's quality settings in one registered object and pushes them to the device,
 * the terrain and each view. A preset level fills the feature bits and scalar factors from a
 * table, after hardware detection has decided which levels the machine can run. Changes are
 * bracketed by BeginChanges and EndChanges, so texture flushes and device resets wait for the
 * outermost bracket to close. Before a view renders, UpdateViewSettings turns the stored flags
 * into a render mode and then tries to switch the view to deferred lighting. Script commands enter
 * through ParseDLCommand and end in the same setters.
 */
#include "client/mv/graphics/visualquality.h"

#include "client/mv/graphics/graphicsutil.h"

#include "compat/ddraw/ddraw.h"
#include "compat/win32/memstatus.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/framework/Lumarc.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/gfxAdapter.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxOcclusionQuery.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace Morvane {

VisualQuality* VisualQuality::s_instance = nullptr;

namespace {

constexpr uint64_t kGraphicsLogChannel = 0x1;
const char kValidate[] = "Morvane::VisualQuality::ValidateSystemSpecs";

// __FILE__ and __LINE__ expand here and so name this helper; the function argument is what tells
// the reader which method reported.
void Log(int level, const char* function, const char* text)
{
    if (ShouldLog(level, kGraphicsLogChannel))
        LogMessage(text, level, __FILE__, __LINE__, function);
}

// One preset row; -1 leaves a bit as it is.
struct Preset {
    int32_t shaderLOD;
    int8_t bits[11]; // 0, 1, 6, 7, 11, 12, 13, 14, 15, 16 and an unused slot
    float viewDistance;
    float floraDensity;
    float terrainQuality;
};
// Entry i names the feature bit that column i of a preset row controls, so the two must keep the
// same order.
constexpr unsigned kPresetBits[10] = {0, 1, 6, 7, 11, 12, 13, 14, 15, 16};
// Indexed by level, Low to Maximum. In the Normal row, for example, columns 5, 7 and 8 hold 1,
// which turns off deferred lighting and both kinds of shadow, while the -1 in column 9 leaves
// specular as it was.
constexpr Preset kPresets[6] = {
    {9, {1, 1, 1, 1, 1, 1, 0, 1, 1, -1}, 0.2f, 0.0f, 0.0f},
    {100, {0, 0, 0, 0, 0, 1, 0, 1, 1, -1}, 1.0f, 0.8f, 0.85f},
    {100, {0, 1, 0, 0, 0, 0, 0, 1, 1, 1}, 1.0f, 0.8f, 0.85f},
    {100, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 1.0f, 0.8f, 0.85f},
    {100, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1.0f, 1.0f, 1.0f},
    {100, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 1.0f, 1.0f, 1.0f},
};

// These bits belong to the presets: SetFeature accepts them only at the Custom level, so a named
// level keeps the values its row gave it.
bool CustomOnly(unsigned bit) { return bit >= 10 && bit <= 17; }

// The format must work as a render-target texture and also allow blending after the pixel shader;
// being able to create the texture is not enough.
bool FormatSupported(IDirect3D9* d3d, UINT adapter, D3DFORMAT format)
{
    return d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                  D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE,
                                  format) == D3D_OK;
}

} // namespace

// The level starts as Custom, which lets SetFeature accept the reflection bit here. Neither bit
// marks a texture or device change, so closing these brackets resets nothing.
VisualQuality::VisualQuality()
{
    s_instance = this;
    BeginChanges();
    SetFeature(DisableReflections, true);
    EndChanges();
    BeginChanges();
    SetFeature(DisableRealTimeScaling, true);
    EndChanges();
    DetectCapabilities();
}

VisualQuality::~VisualQuality()
{
    // A newer object may have registered itself since, and its registration must survive this
    // one's end.
    if (s_instance == this)
        s_instance = nullptr;
}

bool VisualQuality::CheckBit(unsigned bit)
{
    // std::bitset's operator[] does no range check, so the index has to be tested before use. A
    // negative argument arrives as a huge unsigned value and fails here too.
    if (bit < FeatureCount)
        return true;
    char text[96];
    std::snprintf(text, sizeof text, "feature bit %u is out of range", bit);
    Log(LEVEL_ERROR, "Morvane::VisualQuality::SetFeature", text);
    return false;
}

// Each call needs a matching EndChanges. Brackets nest, and the invariant allows a depth of four
// at most; SetLevel already uses two, its own and that of WriteFeature.
void VisualQuality::BeginChanges()
{
    MV_INVARIANT(m_changesDepth < 4);
    ++m_changesDepth;
}

// Only the call that brings the depth back to 0 does the pending work, so a level change that
// writes several bits costs one flush and one reset. Returns the remaining depth.
int32_t VisualQuality::EndChanges()
{
    MV_INVARIANT(m_changesDepth > 0);
    if (m_changesDepth <= 0)
        return m_changesDepth;
    if (--m_changesDepth == 0) {
        if (m_textureChangePending) {
            if (assManager* assets = assManager::GetInstance())
                assets->Flush(0.0f);
            m_textureChangePending = false;
        }
        // Without a device the flag stays set, and the reset is tried again when a later outermost
        // bracket closes.
        if (m_deviceChangePending) {
            if (gfxDevice* device = gfxDevice::Get()) {
                device->ResetWithCurrentSettings();
                m_deviceChangePending = false;
            }
        }
    }
    return m_changesDepth;
}

bool VisualQuality::GetFeature(unsigned bit) const { return bit < FeatureCount && m_flags[bit]; }

void VisualQuality::SetFeature(unsigned bit, bool on)
{
    if (!CheckBit(bit))
        return;
    // Writing an unchanged value stops here, which spares a needless device reset. A preset bit
    // outside Custom is ignored without a message.
    if (m_flags[bit] == on || (CustomOnly(bit) && m_level != Custom))
        return;
    WriteFeature(bit, on);
}

// Skips the range and Custom tests of SetFeature, so that SetLevel can write preset bits; callers
// must pass a valid bit.
void VisualQuality::WriteFeature(unsigned bit, bool on)
{
    BeginChanges();
    if (bit == DisableReflections)
        on = true; // reflections are never drawn
    if (bit == LowTextureQuality) {
        if (effTextureFactory* factory = effTextureFactory::GetInstance())
            factory->SetUseLowTextures(on);
        m_textureChangePending = true;
    }
    // These bits need the device reset, which waits for the outermost EndChanges and therefore
    // sees the new flag value.
    if (bit == LowTextureQuality || bit == DisableDeferredLighting || bit == Enable64bitLighting)
        m_deviceChangePending = true;
    m_flags[bit] = on;
    EndChanges();
}

// Returns the level in effect, which can be lower than the one asked for: Maximum on a machine
// without 64-bit targets becomes Ultra if that is supported.
int32_t VisualQuality::SetLevel(int32_t level)
{
    if (level == m_level)
        return m_level;
    BeginChanges();
    m_deviceChangePending = true;
    m_level = Custom;
    // Ends at Low at the latest, as Low is supported on any hardware. Values above 6 stop at
    // Custom, which also needs no hardware.
    while (level > 0 && !IsLevelSupported(level))
        --level;
    if (!m_flags[DisableReflections])
        WriteFeature(DisableReflections, true);
    if (level >= 0 && level < 6) {
        const Preset& p = kPresets[level];
        m_shaderLOD = p.shaderLOD;
        // Writes only the bits that differ, so an unchanged texture setting does not trigger a
        // flush.
        for (int i = 0; i < 10; ++i)
            if (p.bits[i] >= 0 && m_flags[kPresetBits[i]] != (p.bits[i] == 1))
                WriteFeature(kPresetBits[i], p.bits[i] == 1);
        SetViewDistance(p.viewDistance);
        SetFloraDensity(p.floraDensity);
        SetTerrainQuality(p.terrainQuality);
    } else {
        // Levels without a row, Custom among them, keep the current bits and factors and change
        // only the shader detail. Going from Low to Custom thus keeps low textures but moves the
        // detail from 9 to 100.
        m_shaderLOD = 100;
    }
    m_throttleLevel = level;
    m_level = level;
    // Runs inside the bracket, so the terrain has its new settings before the device is reset.
    ApplyTerrainSettings(level);
    EndChanges();
    return m_level;
}

void VisualQuality::ApplyTerrainSettings(int32_t level)
{
    SettingsTerrainVisualizerFunc func;
    if (level == Low) {
        // Low caps the distances and does not raise them: 350 and 300 become 160 and 125, while a
        // global distance already shorter stays.
        func.SetDistances(std::min(160.0f, TerrainVisualizer::GetGlobalFarDistance()),
                          std::min(125.0f, TerrainVisualizer::GetGlobalFadeStartDistance()));
        func.SetMolderSettings(SettingsTerrainVisualizerFunc::MolderPreset(1, 1));
    } else {
        func.SetDistances(TerrainVisualizer::GetGlobalFarDistance(), TerrainVisualizer::GetGlobalFadeStartDistance());
        func.SetMolderSettings(TerrainVisualizer::GetGlobalMolderSettings());
    }
    // Read back from the functor, because SetDistances may have replaced negative values or pulled
    // the fade start in to the far distance.
    TerrainVisualizer::SetGlobalDistances(func.GetFarDistance(), func.GetFadeStartDistance());
    TerrainVisualizer::SetGlobalMolderSettings(func.GetMolderSettings());
    TerrainVisualizer::ForEach(func);
}

const char* VisualQuality::GetLevelName(int32_t level)
{
    static const char* const kNames[] = {"Low", "Normal", "High", "VeryHigh", "Ultra", "Maximum", "Custom"};
    return level >= 0 && level <= 6 ? kNames[level] : "Lowest";
}

bool VisualQuality::ParseLevel(const char* text, int32_t& level) const
{
    // Whole words only, compared in lower case. Note that "m" means maximum, while medium needs
    // "med" or the full word.
    static const struct {
        const char* name;
        int32_t level;
    } kNames[] = {{"low", 0},      {"l", 0},     {"normal", 1},   {"n", 1}, {"medium", 1}, {"med", 1},
                  {"high", 2},     {"hi", 2},    {"h", 2},        {"veryhigh", 3}, {"vh", 3}, {"v", 3},
                  {"ultra", 4},    {"u", 4},     {"maximum", 5},  {"max", 5}, {"m", 5},    {"custom", 6},
                  {"c", 6}};
    level = m_level;
    if (!text)
        return false;
    std::string lower(text);
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& n : kNames)
        if (lower == n.name) {
            level = n.level;
            return true;
        }
    return false;
}

void VisualQuality::SetViewDistance(float x) { m_viewDistance = std::clamp(x, 0.0f, 1.0f); }

// Maps density 0 to 1 onto a percentage of 0.33 to 1, so density 0.8 gives 0.866 and density 0
// still leaves a third. The input is not clamped, and UpdateViewSettings requires the percentage
// to lie within 0 to 1.
void VisualQuality::SetFloraDensity(float x)
{
    m_floraDensity = x;
    m_floraPercentage = 0.33f + 0.67f * x;
}

void VisualQuality::SetTerrainQualityIfCustom(float x)
{
    if (m_level == Custom)
        SetTerrainQuality(x);
}

void VisualQuality::SetFloraDensityIfCustom(float x)
{
    if (m_level == Custom)
        SetFloraDensity(x);
}

// Both values are 1 until GetBestAccumulationRenderTargetFormat has chosen a format and set the
// pair that goes with it.
void VisualQuality::GetLightMultipliers(float& multiplier, float& reciprocal) const
{
    multiplier = m_lightMultiplier;
    reciprocal = m_oneOverLightMultiplier;
}

static bool AnyDebugView(const std::bitset<VisualQuality::FeatureCount>& flags)
{
    // Covers the nine buffer views as well as the two overdraw views and the complexity view.
    for (unsigned b = 20; b <= 31; ++b)
        if (flags[b])
            return true;
    return false;
}

bool VisualQuality::IsReflectionEnabled() const { return !m_flags[DisableReflections] && !AnyDebugView(m_flags); }
bool VisualQuality::IsRefractionEnabled() const { return !m_flags[DisableRefractions] && !AnyDebugView(m_flags); }

// ---- hardware detection -------------------------------------------------------------------

gfxAdapter* VisualQuality::CurrentAdapter() const
{
    // An adapter set explicitly wins over the engine's own choice; a negative engine index yields
    // null, which callers must handle.
    if (m_adapter)
        return m_adapter;
    Lumarc* lumarc = Lumarc::GetInstance();
    if (!lumarc || lumarc->GetAdapterIndex() < 0)
        return nullptr;
    return lumarc->GetAdapters()->GetAdapter(lumarc->GetAdapterIndex());
}

// Only the first call does the work, so it should come once a device exists. Without one the
// device tests are skipped and m_nonPow2Supported stays false, which rules out every level from
// Normal to Maximum.
void VisualQuality::ValidateSystemSpecs()
{
    if (m_specsValidated)
        return;
    m_meetsMinimumSpec = true;
    auto fail = [this](const char* text) {
        m_meetsMinimumSpec = false;
        Log(LEVEL_ERROR, kValidate, text);
    };
    if (gfxDevice* device = gfxDevice::Get()) {
        D3DDEVICE_CREATION_PARAMETERS cp{};
        if (device->GetD3DDevice() && device->GetD3DDevice()->GetCreationParameters(&cp) == D3D_OK &&
            !(cp.BehaviorFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING)) {
            // Software vertex processing is a warning only and does not fail the minimum
            // specification.
            Log(LEVEL_WARNING, kValidate,
                "Video card is using software vertex processing; use Low Quality rendering for best performance.");
            m_softwareVertexProcessing = true;
        }
        const D3DCAPS9& caps = device->GetCaps();
        // Conditional support for non-power-of-two textures is enough; only a card limited
        // strictly to powers of two fails.
        if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
            fail("MIN SPEC FAILURE: Video card does not support non power of two textures");
        else
            m_nonPow2Supported = true;
        // The major shader version sits in bits 8 to 15: 0xFFFE0200 shifted and masked gives 2.
        if (((caps.VertexShaderVersion >> 8) & 0xFF) < 2)
            fail("MIN SPEC FAILURE: Video card does not support vertex shader 2.0");
        if (((caps.PixelShaderVersion >> 8) & 0xFF) < 2)
            fail("MIN SPEC FAILURE: Video card does not support pixel shader 2.0");
    }
    // D3DCAPS9 carries no memory size, so DirectDraw is asked. If a step fails, m_videoMemoryMB
    // stays 0, which the other methods read as unknown.
    IDirectDraw* dd = nullptr;
    if (DirectDrawCreate(nullptr, &dd, nullptr) == DD_OK && dd) {
        IDirectDraw7* dd7 = nullptr;
        if (SUCCEEDED(dd->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&dd7))) && dd7) {
            DDSCAPS2 caps{};
            caps.dwCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
            DWORD total = 0, free = 0;
            if (dd7->GetAvailableVidMem(&caps, &total, &free) == DD_OK) {
                // Rounds to the nearest multiple of 128, as drivers seldom report a round figure.
                // A total of 268435456 bytes gives 268 + 63 = 331, which the mask cuts to 256; 240
                // also ends at 256.
                m_videoMemoryMB = (total / 1000000u + 63u) & ~127u;
                if (m_videoMemoryMB < 128)
                    fail("MIN SPEC FAILURE: Video card does not have 128MB of video memory");
            }
            // QueryInterface added a reference of its own, so both interfaces have to be released.
            dd7->Release();
        }
        dd->Release();
    }
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        m_systemMemoryMB = uint32_t(std::min<uint64_t>(status.ullTotalPhys / 1048576u, 0xFFFFFFFFu));
        // The limit lies below 512 because part of the memory may not be reported: a machine
        // showing 480 still passes.
        if (m_systemMemoryMB < 450)
            fail("MIN SPEC FAILURE: System memory less than 512MB");
    }
    m_specsValidated = true;
}

// Does nothing without a device, so it has to be called again if the object was built before the
// device existed.
void VisualQuality::DetectCapabilities()
{
    gfxDevice* device = gfxDevice::Get();
    if (!device)
        return;
    ValidateSystemSpecs();
    m_deferredLightingSupported = false;
    m_64bitTargetsSupported = false;
    const D3DCAPS9& caps = device->GetCaps();
    gfxAdapter* adapter = CurrentAdapter();
    // Deferred lighting needs four render targets at once, pixel shader 3 and blending on multiple
    // targets. The individual formats are tested only when these hold.
    if (caps.NumSimultaneousRTs >= 4 && ((caps.PixelShaderVersion >> 8) & 0xFF) >= 3 &&
        (caps.PrimitiveMiscCaps & D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING) && adapter && device->GetD3D()) {
        IDirect3D9* d3d = device->GetD3D();
        const UINT ordinal = adapter->GetOrdinal();
        // A8R8G8B8 is the entry condition: without it the wider formats are not tried and deferred
        // lighting stays off.
        if (FormatSupported(d3d, ordinal, D3DFMT_A8R8G8B8)) {
            m_a8r8g8b8 = true;
            m_deferredLightingSupported = true;
            m_a16b16g16r16 = FormatSupported(d3d, ordinal, D3DFMT_A16B16G16R16);
            m_a16b16g16r16f = FormatSupported(d3d, ordinal, D3DFMT_A16B16G16R16F);
            m_a2r10g10b10 = FormatSupported(d3d, ordinal, D3DFMT_A2R10G10B10);
            m_64bitTargetsSupported = m_a16b16g16r16 || m_a16b16g16r16f;
        }
    }
    gfxOcclusionQuery query;
    // The query is created just to learn whether the device supports it, then released.
    m_occlusionQueries = query.Initialize();
    query.Release();
}

bool VisualQuality::IsLevelSupported(int32_t level) const
{
    // Unknown video memory counts as sufficient, so a failed measurement does not hold the level
    // down.
    const bool known = m_videoMemoryMB != 0;
    const bool has256 = !known || m_videoMemoryMB >= 256;
    const bool has512 = !known || m_videoMemoryMB >= 512;
    switch (level) {
    case Low:
    case Custom: return true;
    case Normal: return has256 && m_nonPow2Supported;
    case High:
    case VeryHigh:
    case Ultra: return has256 && m_deferredLightingSupported && m_nonPow2Supported;
    case Maximum: return has512 && m_deferredLightingSupported && m_nonPow2Supported && m_64bitTargetsSupported;
    default: return false;
    }
}

// Besides choosing the format it stores the matching light multiplier and its reciprocal, such as
// 5 and 0.2. Call it before GetLightMultipliers, and again when the 64-bit switch changes.
int32_t VisualQuality::GetBestAccumulationRenderTargetFormat()
{
    MV_REQUIRE(IsDeferredLightingSupported());
    // Even with 64-bit lighting the 10-bit format comes first; the float and integer 64-bit
    // formats are used only where it is missing.
    if (m_flags[Enable64bitLighting]) {
        if (m_a2r10g10b10) {
            m_lightMultiplier = 5.0f, m_oneOverLightMultiplier = 0.2f;
            return kA2R10G10B10;
        }
        if (m_a16b16g16r16f) {
            m_lightMultiplier = 1.0f, m_oneOverLightMultiplier = 1.0f;
            return kA16B16G16R16F;
        }
        if (m_a16b16g16r16) {
            m_lightMultiplier = 50.0f, m_oneOverLightMultiplier = 0.02f;
            return kA16B16G16R16;
        }
    }
    m_lightMultiplier = 5.0f, m_oneOverLightMultiplier = 0.2f;
    if (m_a2r10g10b10)
        return kA2R10G10B10;
    return m_a8r8g8b8 ? kA8R8G8B8 : kFormatNone;
}

int32_t VisualQuality::GetSupported4Channel64bitRenderTargetFormat() const
{
    MV_REQUIRE(Is64bitRenderTargetsSupported());
    if (m_a16b16g16r16)
        return kA16B16G16R16;
    return m_a16b16g16r16f ? kA16B16G16R16F : kFormatNone;
}

// Guesses a level from the driver's description, where 0 stands for a card it cannot place. The
// result ignores most hardware limits, so GetRecommendedSettings lowers it afterwards.
int32_t VisualQuality::ClassifyGraphicsCard(const char* description) const
{
    if (!description)
        return 0;
    const int32_t top = (m_videoMemoryMB == 0 || m_videoMemoryMB >= 512) ? 5 : 4;
    if (std::strstr(description, "NVIDIA") || std::strstr(description, "NVidia")) {
        if (std::strstr(description, "FX"))
            return 0;
        const char* at = std::strstr(description, "GeForce");
        int model = 0;
        // Needs a number straight after the name: "GeForce 7600 GT" reads 7600 and gives 2,
        // "GeForce 8800" gives the top level, and "GeForce GTX 280" yields no number and gives 0.
        if (!at || std::sscanf(at, "GeForce %d", &model) != 1)
            return 0;
        if (model < 7000)
            return 1;
        return model < 8800 ? 2 : top;
    }
    if (std::strstr(description, "ATI") || std::strstr(description, "Radeon")) {
        const char* at = std::strstr(description, "Radeon");
        if (!at)
            return 0;
        int model = 0;
        if (std::sscanf(at, "Radeon X%d", &model) == 1) {
            if (model < 1600)
                return m_deferredLightingSupported ? 0 : (model >= 800 ? 1 : 0);
            if (model < 1800)
                return 1;
            return model < 1900 ? 3 : top;
        }
        // Reached by names without an X: "Radeon 9800" gives 1 and "Radeon 9600" gives 0. "Radeon
        // HD 2900" matches neither pattern and is judged by deferred-lighting support below.
        if (std::sscanf(at, "Radeon %d", &model) == 1)
            return model >= 9700 ? 1 : 0;
        return m_deferredLightingSupported ? top : 0;
    }
    return 0;
}

void VisualQuality::GetRecommendedSettings(int32_t& level, uint32_t& width, uint32_t& height) const
{
    // Too little memory settles on Low without looking at the card; a size of 0 was not measured
    // and is passed over.
    if ((m_systemMemoryMB != 0 && m_systemMemoryMB <= 640) || (m_videoMemoryMB != 0 && m_videoMemoryMB < 256)) {
        level = Low;
    } else {
        char description[257] = "";
        if (gfxDevice* device = gfxDevice::Get())
            device->GetDriverDescription(description, 257);
        level = ClassifyGraphicsCard(description);
    }
    while (level > 0 && !IsLevelSupported(level))
        --level;

    // This size stands if there is no adapter or no mode passes the tests below.
    width = 1024;
    height = 768;
    const gfxAdapter* adapter = CurrentAdapter();
    if (!adapter)
        return;
    const D3DDISPLAYMODE& desktop = adapter->GetDesktopMode();
    // The limit of 1.5 separates 16:10 (1.6) and wider from 4:3 (1.33) and 5:4 (1.25). A desktop
    // height of 0 counts as not wide.
    const bool wide = desktop.Height != 0 && double(desktop.Width) / double(desktop.Height) >= 1.5;
    for (const gfxAdapterMode& mode : adapter->GetModes()) {
        if (!mode.hal || !mode.reference || mode.height == 0)
            continue;
        // 786432 is 1024 times 768; the 64-bit product keeps large modes from overflowing. The
        // first mode that passes is taken, so the adapter's list order decides.
        if (uint64_t(mode.width) * mode.height < 786432u)
            continue;
        if ((double(mode.width) / double(mode.height) >= 1.5) != wide)
            continue;
        width = mode.width;
        height = mode.height;
        return;
    }
}

// Steers toward 20 frames per second. Rates from 18.5 to 21.5 change nothing, which stops the
// scales from swinging; outside that band each call moves them by 0.005, so going from 1 to 0
// takes about 200 calls.
void VisualQuality::UpdateRealTimeScaling(float fps)
{
    if (m_flags[DisableRealTimeScaling]) {
        m_viewDistanceScale = m_fadeDistanceScale = 1.0f;
        return;
    }
    const float off = std::fabs(fps - 20.0f);
    if (off <= 1.5f || off <= 20.0f * 0.000001f)
        return;
    if (fps < 20.0f) {
        if (m_viewDistanceScale > 0.0f)
            m_viewDistanceScale -= 0.005f;
        if (m_fadeDistanceScale > 0.0f)
            m_fadeDistanceScale -= 0.005f;
    } else {
        if (m_viewDistanceScale < 1.0f)
            m_viewDistanceScale += 0.005f;
        if (m_fadeDistanceScale < 1.0f)
            m_fadeDistanceScale += 0.005f;
    }
}

float VisualQuality::GetAnimationUpdateInterval(float relevance) const
{
    // Roughly 1/15, 1/20 and 1/60, the seconds between updates at those rates. Higher relevance
    // and higher levels shorten the interval: relevance 3 gives 0.1 at level 0, k15 at level 1,
    // k20 at level 3 and k60 at level 4.
    constexpr float k15 = 0.066666f, k20 = 0.05f, k60 = 0.01666f;
    switch (m_throttleLevel) {
    case 0:
        return relevance < 1 ? 0.2f : relevance < 4 ? 0.1f : relevance < 8 ? k15 : relevance < 12 ? k20 : k60;
    case 1:
    case 2: return relevance < 2 ? 0.1f : relevance < 5 ? k15 : relevance < 10 ? k20 : k60;
    case 3: return relevance < 2 ? k15 : relevance < 4 ? k20 : k60;
    default:
        // Negative levels are not applied by SetLevel; they count as the top row.
        return relevance < 1 ? 0.1f : relevance < 2 ? k15 : k60;
    }
}

// ---- per-view quality and the deferred-lighting commands ----------------------------------

namespace {

// The debug views of the deferred lighting in the order they win.
constexpr unsigned kBufferViewOrder[] = {22, 20, 21, 23, 24, 25, 26, 27, 28};
// Maps bits 20 to 28 onto modes 3 to 11, clear of modes 0 and 1, which UpdateViewSettings uses for
// overdraw and complexity.
constexpr int32_t BufferDisplayMode(unsigned bit) { return int32_t(bit) - 17; }

// The engine asks a view about its current mode only.
bool AcceptsDeferredLighting(gfxView& view)
{
    const int mode = view.GetRenderMode();
    // Mode 5 is set only for the question and the old mode is put back, so the caller finds the
    // view in the mode it had.
    view.SetRenderMode(5);
    const bool accepts = view.CanRender();
    view.SetRenderMode(mode);
    return accepts;
}

} // namespace

bool VisualQuality::Is64bitLightingInUse() const { return m_flags[Enable64bitLighting] && m_64bitTargetsSupported; }

bool VisualQuality::AreDeferredLightingOptionsChangeable() const
{
    // The active flag describes the view handled last by UpdateViewDeferredLighting.
    return m_deferredLightingActive && m_level == Custom;
}

bool VisualQuality::Is64bitLightingOptionChangeable() const
{
    return AreDeferredLightingOptionsChangeable() && m_64bitTargetsSupported &&
           (m_videoMemoryMB == 0 || m_videoMemoryMB >= 512);
}

// Picks the plain or debug render mode first, since UpdateViewDeferredLighting reads that mode to
// decide whether it may switch the view to mode 5.
void VisualQuality::UpdateViewSettings(gfxView* view)
{
    MV_REQUIRE(view);
    if (!view)
        return;
    view->SetLODDistance(std::max(1.0f, float(m_shaderLOD)));
    MV_REQUIRE(m_floraPercentage >= 0.0f && m_floraPercentage <= 1.0f);
    if (!m_flags[DisableFSAA])
        GraphicsUtil::InstallAntiAlias(view);
    int mode = 0;
    if (m_flags[ShowOverdraw] || m_flags[OverdrawExpert]) {
        mode = 2;
        if (m_flags[ShowOverdraw])
            GraphicsUtil::InstallDisplayDebug(view, 0);
    }
    // Tested after overdraw, so complexity sets the mode when both are on.
    if (m_flags[ShowComplexity]) {
        mode = 3;
        GraphicsUtil::InstallDisplayDebug(view, 1);
    }
    if (view->GetRenderMode() != mode)
        view->SetRenderMode(mode);
    UpdateViewDeferredLighting(view);
}

void VisualQuality::UpdateViewDeferredLighting(gfxView* view)
{
    if (!view)
        return;
    bool wanted = IsDeferredLightingSupported() && !m_flags[DisableDeferredLighting];
    if (!AcceptsDeferredLighting(*view) || view->GetWidth() == 0 || view->GetHeight() == 0)
        wanted = false;
    bool active = false;
    const int mode = view->GetRenderMode();
    // Modes 2 and 3 are the debug views set by UpdateViewSettings. The detail limit of 90 keeps
    // Low out with its 9, while the initial 90 and the 100 of the other presets pass.
    if (mode == 2 || mode == 3 || !wanted || m_shaderLOD < 90) {
        // Releases only when a second target exists, so a view that had no deferred setup is left
        // alone.
        if (view->GetRenderTarget(1).IsValid())
            view->ReleaseRenderTargets(-1);
    } else if (GraphicsUtil::ValidateViewForDeferredLighting(view)) {
        view->SetRenderMode(5);
        GraphicsUtil::SetDeferredLightingCutoff(view);
        for (unsigned bit : kBufferViewOrder)
            if (m_flags[bit]) {
                GraphicsUtil::InstallDisplayDebug(view, BufferDisplayMode(bit));
                break;
            }
        active = true;
    } else {
        // In Custom a failed setup switches the feature off, so later calls do not try again. This
        // marks a device change, so the reset can happen right here if no outer bracket is open.
        // Under a preset the bit stays and the next call retries.
        if (!m_flags[DisableDeferredLighting] && m_level == Custom)
            WriteFeature(DisableDeferredLighting, true);
        view->ReleaseRenderTargets(-1);
        view->SetRenderMode(0);
    }
    // Catches a view still in mode 5 from an earlier call when deferred lighting no longer
    // applies.
    if (!active && view->GetRenderMode() == 5)
        view->SetRenderMode(0);
    m_deferredLightingActive = active;
}

void VisualQuality::ParseDLCommand(const char* text)
{
    // Text shorter than the prefix is treated as an empty word, so the pointer stays inside the
    // string.
    const char* word = text && std::strlen(text) >= 3 ? text + 3 : "";
    // Every command, even an unknown one, first clears the buffer views; this keeps them exclusive
    // and is what makes "showresult" work.
    for (unsigned bit = ShowDiffuse; bit <= ShowLight; ++bit)
        SetFeature(bit, false);
    auto is = [word](const char* name) { return strcasecmp(word, name) == 0; };
    static const char* const kShowWords[] = {"showdiffuse",       "shownormals", "showdepth",
                                             "showspecpower",     "showspecintensity", "showedges",
                                             "showdifflight",     "showspeclight", "showlight"};
    if (is("on") || is("off")) {
        SetFeature(DisableDeferredLighting, is("off"));
        return;
    }
    if (is("showresult") || is("flush")) // no dynamic resource heap exists to flush
        return;
    for (unsigned i = 0; i < 9; ++i)
        if (is(kShowWords[i])) {
            // The words stand in bit order: "showdepth" has index 2 and sets bit 22.
            SetFeature(ShowDiffuse + i, true);
            return;
        }
    if (is("overdraw") || is("overdrawexpert") || is("complexity")) {
        const unsigned bit = is("overdraw") ? ShowOverdraw : is("complexity") ? ShowComplexity : OverdrawExpert;
        // Repeating the word toggles the view off again, unlike the buffer views above.
        SetFeature(bit, !m_flags[bit]);
        return;
    }
    if (is("shadowon") || is("shadowoff")) {
        SetFeature(DisableDynamicShadows, is("shadowoff"));
        return;
    }
    if (is("specon") || is("specoff")) {
        SetFeature(DisableSpecular, is("specoff"));
        return;
    }
    if (is("fsaa") || is("fsaaon") || is("fsaaoff")) {
        // The bit means disabled, so "fsaaoff" sets it, "fsaaon" clears it and plain "fsaa" flips
        // it.
        SetFeature(DisableFSAA, is("fsaa") ? !m_flags[DisableFSAA] : is("fsaaoff"));
        return;
    }
    if (is("32") || is("64")) {
        SetFeature(Enable64bitLighting, is("64"));
        return;
    }
    if (std::strncmp(word, "mip", 3) == 0) {
        int size = 0;
        // "mip1" gives 1024, "mip2" 512, "mip3" 256 and "mip4" 128; other endings give 0. The
        // digit test comes first, so word[4] is read only when word[3] is not the terminator.
        if (word[3] >= '1' && word[3] <= '4' && word[4] == '\0')
            size = 1024 >> (word[3] - '1');
        if (effTextureFactory* factory = effTextureFactory::GetInstance())
            factory->SetMaxTextureSize(size);
        return;
    }
    // A word that matched no command is tried as a level name; an unknown one changes nothing
    // more.
    int32_t level = m_level;
    if (ParseLevel(word, level))
        SetLevel(level);
}

// ---- terrain visualiser settings ----------------------------------------------------------

TerrainMolderSettings SettingsTerrainVisualizerFunc::MolderPreset(int preset, int32_t flag)
{
    // The step count falls from 4 to 0 as the preset rises, while the distances grow. All four
    // distances are copied whatever the step count.
    static const struct {
        int32_t steps;
        uint8_t distances[4];
    } kPresets[5] = {{4, {0, 1, 2, 3}}, {3, {1, 3, 5, 6}}, {2, {2, 4, 6, 12}}, {1, {4, 8, 12, 16}}, {0, {6, 10, 16, 20}}};
    if (preset < 0 || preset > 4)
        preset = 2;
    TerrainMolderSettings s;
    s.stepCount = kPresets[preset].steps;
    std::copy(kPresets[preset].distances, kPresets[preset].distances + 4, s.stepDistances);
    s.flag = flag;
    return s;
}

void SettingsTerrainVisualizerFunc::SetDistances(float farDistance, float fadeStartDistance)
{
    // One negative value replaces both, so a caller's valid distance is dropped along with the bad
    // one.
    if (farDistance < 0.0f || fadeStartDistance < 0.0f) {
        farDistance = TerrainVisualizer::kDefaultFarDistance;
        fadeStartDistance = TerrainVisualizer::kDefaultFadeStartDistance;
    }
    m_farDistance = farDistance;
    // A pair of 100 and 125 becomes 100 and 100.
    m_fadeStartDistance = std::min(fadeStartDistance, farDistance);
}

void SettingsTerrainVisualizerFunc::operator()(TerrainVisualizer& visualizer)
{
    // Visualizers that already have these distances are not notified again, which avoids needless
    // work when a level change leaves the terrain alone.
    if (visualizer.GetFarDistance() != m_farDistance || visualizer.GetFadeStartDistance() != m_fadeStartDistance) {
        visualizer.SetDistances(m_farDistance, m_fadeStartDistance);
        visualizer.OnSettingsChanged();
    }
    // Only visualizers with the molder tag receive molder settings, and they get them even when
    // the distances did not change.
    if (visualizer.GetTypeTag() == TerrainVisualizer::kMolderTag)
        visualizer.SetMolderSettings(m_molder);
}

} // namespace Morvane
