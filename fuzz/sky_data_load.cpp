// Arbitrary bytes as a region's sky file: served from memory through the
// asset system (exactly those bytes, no terminator) and also written as the
// loose file the old sectioned form is read again from. Whatever loads must
// survive Save and Load with only the differences the version-3 form has:
// light and key IDs become positions, a light's shadow opacity comes back
// 1.0, key intensities and other numbers move by their printed precision.
// The mutator also rewrites numbers, colour and vector texts, versions and
// counts in place, so the readers see their own forms with odd values.
#include "client/mv/graphics/skydata.h"
#include "fuzz/fuzz_support.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <unistd.h>

namespace {

const char kInputName[] = "fuzz_sky_input.xml";
const char kSavedName[] = "fuzz_sky_saved.xml";

std::string g_input;
std::string g_saved;

// Save's file is only read back by this target, so it lives in the scratch
// folder (in memory where it can) rather than on the disk beside the
// artifacts: every input rewrote tens to hundreds of kilobytes there, and the
// file system flushed each rewrite.
const std::string& SavedPath()
{
    static const std::string path = mvfuzz::ScratchFolder("mv_fuzz_sky_data_load") + "saved.xml";
    return path;
}

const std::string& BytesFor(const assId& id)
{
    return std::strcmp(id.GetNameText(), kSavedName) == 0 ? g_saved : g_input;
}

class InputBlock : public assBlock {
public:
    InputBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context) : assBlock(id, meta, context) {}
    assBlock* Clone() override { return new InputBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr); }
    int AcquireAssetData(stoFile** out) override
    {
        const std::string& bytes = BytesFor(m_loadId);
        *out = new stoFileMemory(bytes.data(), int(bytes.size()));
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    // Generic assets are read from memory on the calling thread.
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        const std::string& bytes = BytesFor(m_loadId);
        auto* memory = new stoFileMemory(int(bytes.size()) + 1);
        memory->Write(bytes.data(), uint32_t(bytes.size()));
        memory->Rewind();
        *out = memory;
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }
};

class InputResolver : public assResolver {
public:
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        const char* name = id.GetNameText();
        if (std::strcmp(name, kInputName) == 0 || std::strcmp(name, kSavedName) == 0)
            return new InputBlock(id, meta, context);
        return nullptr;
    }
};

assManager& Assets()
{
    static assManager* manager = [] {
        // The manager starts its loader thread at once; with threading off its
        // lock and wait do nothing and the idle thread spins beside every run.
        thrEnableThreading();
        assSetAsyncLoading(false);
        proClassRegistry::Initialize();
        auto* m = new assManager;
        m->AddResolver(new InputResolver);
        // The input file is left in the folder the target runs in otherwise.
        std::atexit([] { std::remove(kInputName); });
        return m;
    }();
    return *manager;
}

// The old form is read by name below the current folder, so the input stays
// there; it is removed before each write so that the file system does not
// flush a truncated file on every input.
bool WriteFile(const char* name, const std::string& bytes)
{
    std::remove(name);
    FILE* file = std::fopen(name, "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

bool ReadFile(const char* name, std::string& bytes)
{
    FILE* file = std::fopen(name, "rb");
    if (!file)
        return false;
    bytes.clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    std::fclose(file);
    return true;
}

bool LoadFresh(Morvane::Skydata& sky, const char* name)
{
    const bool loaded = sky.Load(name);
    // The next input is read afresh under the same name.
    Assets().UnloadAsset(assId(name));
    return loaded;
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The printed form keeps seven fraction digits of ordinary values; values
// it cannot print (not finite, beyond the printed range) are not compared.
bool Near(float a, float b)
{
    if (!std::isfinite(a) || std::fabs(a) >= 1.0e6f)
        return true;
    return std::fabs(a - b) <= 2.0e-7f + 1.0e-6f * std::fabs(a);
}

bool Near(const matVector3& a, const matVector3& b) { return Near(a.x, b.x) && Near(a.y, b.y) && Near(a.z, b.z); }

void CompareKey(const Morvane::LightKeyFrame& a, const Morvane::LightKeyFrame& b)
{
    using namespace Morvane;
    Check(a.GetID() == b.GetID() && a.GetType() == b.GetType() && a.GetDiffuse() == b.GetDiffuse());
    Check(Near(a.GetTime(), b.GetTime()) && Near(a.GetAIntensity(), b.GetAIntensity()) &&
          Near(a.GetSIntensity(), b.GetSIntensity()) && Near(a.GetShadowOpacity(), b.GetShadowOpacity()));
    // DIntensity comes back from the printed brightness: compare where that
    // brightness carries enough digits.
    const float brightness = a.GetDiffuseBrightness();
    if (std::isfinite(brightness) && std::fabs(brightness) >= 0.01f && std::fabs(brightness) < 1.0e5f &&
        std::isfinite(a.GetDIntensity()))
        Check(std::fabs(a.GetDIntensity() - b.GetDIntensity()) <= 1.0e-4f * std::fabs(a.GetDIntensity()) + 1.0e-5f);
}

void CompareLights(const std::list<Morvane::LightData>& x, const std::list<Morvane::LightData>& y)
{
    Check(x.size() == y.size());
    int position = 0;
    for (auto a = x.begin(), b = y.begin(); a != x.end(); ++a, ++b, ++position) {
        Check(a->GetID() == position && b->GetID() == position);
        Check(a->GetName() == b->GetName() && a->GetFlare() == b->GetFlare() && a->GetHemi() == b->GetHemi() &&
              a->GetCastsShadows() == b->GetCastsShadows() && a->GetActive() == b->GetActive() &&
              a->GetPriority() == b->GetPriority() && Near(a->GetOrientation(), b->GetOrientation()));
        const uint32_t mode = a->GetRenderMode();
        if (mode == 0 || mode == 1 || mode == 2 || mode == 99)
            Check(mode == b->GetRenderMode());
        Check(b->GetShadowOpacity() == 1.0f);
        Check(a->GetNumKeyFrames() == b->GetNumKeyFrames());
        auto p = a->GetKeyFrames().begin();
        auto q = b->GetKeyFrames().begin();
        for (int k = 0; p != a->GetKeyFrames().end(); ++p, ++q, ++k) {
            Check(p->GetID() == k);
            CompareKey(*p, *q);
        }
    }
}

void Compare(const Morvane::Skydata& a, const Morvane::Skydata& b)
{
    Check(a.GetWeatherActive() == b.GetWeatherActive());
    CompareLights(a.GetGlobalLights().GetLights(), b.GetGlobalLights().GetLights());
    Check(a.GetSkyLayers().size() == b.GetSkyLayers().size());
    for (size_t n = 0; n < a.GetSkyLayers().size(); ++n) {
        const Morvane::SkyLayerData& x = a.GetSkyLayers()[n];
        const Morvane::SkyLayerData& y = b.GetSkyLayers()[n];
        Check(x.GetID() == y.GetID() && x.GetClassID() == y.GetClassID() && x.GetEnabled() == y.GetEnabled() &&
              x.GetPriority() == y.GetPriority() && x.GetAdjustAnim() == y.GetAdjustAnim() &&
              x.GetAdjustAnimByRot() == y.GetAdjustAnimByRot() && x.GetUseFogColor() == y.GetUseFogColor() &&
              x.GetDiffuseColor() == y.GetDiffuseColor() && x.GetCloudCastShadows() == y.GetCloudCastShadows() &&
              x.GetCloudRenders() == y.GetCloudRenders() && x.GetGeoFilename() == y.GetGeoFilename() &&
              x.GetCloudTexture1() == y.GetCloudTexture1() && x.GetCloudTexture2() == y.GetCloudTexture2());
        Check(Near(x.GetRotationAxis(), y.GetRotationAxis()) && Near(x.GetRotsPerDay(), y.GetRotsPerDay()) &&
              Near(x.GetInitialPitch(), y.GetInitialPitch()) && Near(x.GetInitialYaw(), y.GetInitialYaw()) &&
              Near(x.GetInitialRoll(), y.GetInitialRoll()) && Near(x.GetCloudVelocity1(), y.GetCloudVelocity1()) &&
              Near(x.GetCloudVelocity2(), y.GetCloudVelocity2()));
        Check(x.GetAlphaKeyFrames().size() == y.GetAlphaKeyFrames().size());
        int position = 0;
        for (auto i = x.GetAlphaKeyFrames().begin(), j = y.GetAlphaKeyFrames().begin();
             i != x.GetAlphaKeyFrames().end(); ++i, ++j, ++position)
            Check(j->GetID() == position && Near(i->GetTime(), j->GetTime()) && Near(i->GetAlpha(), j->GetAlpha()));
        Check(x.GetOffsetKeyFrames().size() == y.GetOffsetKeyFrames().size());
        position = 0;
        for (auto i = x.GetOffsetKeyFrames().begin(), j = y.GetOffsetKeyFrames().begin();
             i != x.GetOffsetKeyFrames().end(); ++i, ++j, ++position)
            Check(j->GetID() == position && Near(i->GetTime(), j->GetTime()) && Near(i->GetX(), j->GetX()) &&
                  Near(i->GetY(), j->GetY()) && Near(i->GetZ(), j->GetZ()));
        CompareLights(x.GetLights(), y.GetLights());
    }
    Check(a.GetFogFrames().size() == b.GetFogFrames().size());
    for (auto i = a.GetFogFrames().begin(), j = b.GetFogFrames().begin(); i != a.GetFogFrames().end(); ++i, ++j)
        Check(i->GetID() == j->GetID() && i->GetColor() == j->GetColor() && i->GetUsed() == j->GetUsed() &&
              Near(i->GetTime(), j->GetTime()) && Near(i->GetStartDist(), j->GetStartDist()) &&
              Near(i->GetEndDist(), j->GetEndDist()));
}

// Texts the mutator puts in place of a number or an attribute value.
const char* const kOddValues[] = {
    "2000000000", "-1", "0", "4097", "", "1 2", "1,,2", "10, 20, 30", "-0.2", "1.5", "nan", "1e39", "abc",
    "3.0", "1", "2", "3", "4", " ", "0x10", "-2147483648", "4294967295", "0.01", "true", "false",
};

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::srand(seed);
    if (size == 0 || std::rand() % 3 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::string text(reinterpret_cast<const char*>(data), size);
    // A quoted value, or a run of digits, replaced by an odd text; or a
    // whole element dropped.
    const size_t at = size_t(std::rand()) % text.size();
    size_t start = text.find_first_of("\">", at);
    if (start == std::string::npos)
        start = text.find_first_of("\">");
    if (start == std::string::npos)
        return LLVMFuzzerMutate(data, size, maxSize);
    const char close = text[start] == '"' ? '"' : '<';
    const size_t end = text.find(close, start + 1);
    if (end == std::string::npos)
        return LLVMFuzzerMutate(data, size, maxSize);
    if (std::rand() % 5 == 0) {
        const size_t open = text.rfind('<', start);
        const size_t finish = text.find('>', end);
        if (open != std::string::npos && finish != std::string::npos)
            text.erase(open, finish + 1 - open);
    } else {
        text.replace(start + 1, end - start - 1, kOddValues[size_t(std::rand()) % std::size(kOddValues)]);
    }
    if (text.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, text.data(), text.size());
    return text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty asset is refused by the asset layer itself, with a report each time.
    if (size == 0)
        return 0;
    Assets();
    g_input.assign(reinterpret_cast<const char*>(data), size);
    if (!WriteFile(kInputName, g_input))
        return 0;
    Morvane::Skydata sky;
    if (!LoadFresh(sky, kInputName))
        return 0;
    // Save renumbers the description it saves, so the two are compared after.
    Check(sky.Save(SavedPath()));
    if (!ReadFile(SavedPath().c_str(), g_saved))
        return 0;
    Morvane::Skydata back;
    Check(LoadFresh(back, kSavedName));
    Compare(sky, back);
    return 0;
}
