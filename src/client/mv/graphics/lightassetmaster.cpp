/*
 * Reads a light document into a private pair of managers and keeps its first light as a template.
 * Init then stamps out copies: it creates a light of the same kind in the asset's own light
 * manager, copies the properties, and clones the modifier tracks. Load has to succeed before Init
 * can; registering the asset as an observer is left to the caller.
 */
#include "client/mv/graphics/lightassetmaster.h"

#include "client/mv/graphics/lightasset.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lightsfile.h"
#include "ostrel2/storage/stoFile.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <vector>

namespace Morvane {

namespace {

// Log channel bit 1: lights, as the light master logs them.
constexpr uint64_t kLightChannel = 1u << 1;

void Warn(const char* function, const char* text)
{
    if (ShouldLog(LEVEL_WARNING, kLightChannel))
        LogMessage(text, LEVEL_WARNING, __FILE__, __LINE__, function);
}

} // namespace

// Nothing here: the asset block constructs masters on its loader thread.
LightAssetMaster::LightAssetMaster() : assBase(false) {}

LightAssetMaster::~LightAssetMaster()
{
    // The light goes first because it is destroyed through m_lightManager, which must still exist.
    ReleaseLight();
    m_modifierManager.reset();
    m_lightManager.reset();
}

int LightAssetMaster::Read(stoFile* stream, const assId&, assContextBase*)
{
    return Load(stream);
}

int LightAssetMaster::Load(stoFile* stream)
{
    if (!stream)
        return -1;
    const int length = stream->GetLength();
    if (length < 0 || length > kMaxDocumentBytes) {
        char text[kFormatTextSize];
        FormatText(text, "A light template of %d bytes is not read (at most %d)", length, kMaxDocumentBytes);
        Warn("Morvane::LightAssetMaster::Load", text);
        return -1;
    }
    // The parser gets a bare char pointer with no length, hence the extra terminator: 10 bytes
    // need 11 chars, with the zero at index 10. An empty stream becomes an empty text.
    std::vector<char> buffer(size_t(length) + 1, '\0');
    // A read answers 0 only when every byte came.
    if (length > 0 && stream->Read(buffer.data(), uint32_t(length)) != 0)
        return -1;
    buffer[size_t(length)] = '\0';

    // A second read replaces what the first made.
    ReleaseLight();
    // The old contents are dropped only after the bytes have arrived, so a failed read keeps the
    // former template, while a failed parse leaves none.
    m_modifierManager.reset();
    m_lightManager.reset();
    m_lightManager = std::make_unique<LightMaster>();
    m_modifierManager = std::make_unique<LightModifierManager>();
    LightsFileContext context;
    context.lightMaster = m_lightManager.get();
    context.modifierManager = m_modifierManager.get();
    if (!ParseLights(buffer.data(), context))
        return -1;

    FirstLightCB cb;
    m_lightManager->EnumerateLights(&cb);
    m_light = cb.m_light;
    MV_REQUIRE(cb.m_light);
    // Without a template every copy would fail quietly: the load fails.
    return m_light ? 0 : -1;
}

int LightAssetMaster::Init(LightAsset& asset)
{
    MV_REQUIRE(m_light);
    if (!m_light)
        return -1;
    MV_REQUIRE(asset.m_lightManager);
    if (!asset.m_lightManager)
        return -1;
    Light* light = asset.m_lightManager->CreateLight(m_light->GetLightTypeTag());
    if (!light)
        return -1;
    {
        LightProperties from(m_light);
        LightProperties to(light);
        // If either side is unbound, the new light keeps the settings it was created with and Init
        // still succeeds.
        if (from.IsBound() && to.IsBound())
            to.GetProperties()->CopyFrom(*from.GetProperties());
    }
    // Modifiers are optional: without a manager on either side, or a track list for the template,
    // the copy simply has none.
    if (asset.m_modifierManager && m_modifierManager)
        if (LightModifierTrackList* list = m_modifierManager->FindTrackList(m_light)) {
            LightModifierCloner cloner(light, asset.m_modifierManager);
            list->ForEach(&cloner);
        }
    // The asset is touched only here, after the last failure exit, so a failed Init leaves its
    // fields unchanged.
    asset.m_light = light;
    asset.m_ownsLight = true;
    return 0;
}

void LightAssetMaster::ReleaseLight()
{
    if (m_light && m_lightManager)
        m_lightManager->DestroyLight(m_light);
    m_light = nullptr;
}

} // namespace Morvane
