#include "lumarc/graphics/Effects/effTextureFactory.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kSource = "effTextureFactory";

// The user pointer is the factory itself, as given at registration. A context of another type is
// treated as none rather than cast, and a null id becomes the empty id.
assBase* FallbackCallback(const assId* id, assContextBase* context, int reason, void* user)
{
    auto* factory = static_cast<effTextureFactory*>(user);
    auto* textureContext = context && context->GetType() == effTextureContext::kType
                               ? static_cast<effTextureContext*>(context)
                               : nullptr;
    return factory ? factory->CreateFallbackTexture(reason, id ? *id : assId::Empty(), textureContext) : nullptr;
}

} // namespace

effTextureFactory* effTextureFactory::s_instance = nullptr;

// Without an asset manager at this point the texture type is not registered, and nothing here
// tries again later.
effTextureFactory::effTextureFactory() : m_trackInstances(true), m_useLowTextures(false), m_registered(false)
{
    s_instance = this;
    if (assManager* manager = assManager::GetInstance()) {
        manager->RegisterMetaInterface(effTextureAssetHandle::GetMetaInterface(), this, FallbackCallback);
        m_registered = true;
    }
}

effTextureFactory::~effTextureFactory() { Destroy(); }

// The s_instance check makes a second call, such as the destructor after an explicit Destroy,
// return at once. The report must come before the set is cleared, or it would find nothing to
// count.
void effTextureFactory::Destroy()
{
    if (s_instance != this)
        return;
    if (m_trackInstances)
        ReportUnreleased();
    if (m_registered && assManager::GetInstance())
        assManager::GetInstance()->UnregisterMetaInterface(effTextureAssetHandle::GetMetaInterface());
    m_registered = false;
    m_live.clear();
    s_instance = nullptr;
}

// A negative Create result deletes the instance, so the caller gets a built texture or null. The
// made-in-code mark set here is taken back by CreateFallbackTexture for its own result.
effTextureImpl* effTextureFactory::CreateTexture(int width, int height, D3DFORMAT format, int depth, uint32_t flags,
                                                 D3DPOOL pool, effTextureCallback* callback)
{
    auto* texture = new effTextureImpl;
    if (!texture)
        return nullptr;
    texture->SetCreatedInCode(true);
    if (texture->Create(format, width, height, depth, flags, pool, callback) < 0) {
        delete texture;
        return nullptr;
    }
    return texture;
}

// Puts _low before the last dot: wall.dds gives wall_low.dds, wall without a dot gives
// wall_low.dds too, and integer 42 gives 42_low.dds. An empty name or an id of another policy
// gives the empty id, which BindAsset takes as nothing to probe.
assId effTextureFactory::LowId(const assId& id)
{
    std::string name;
    if (id.GetPolicy() == assPolicyString) {
        name = id.GetNameText();
        if (name.empty())
            return assId();
        const size_t dot = name.find_last_of('.');
        if (dot == std::string::npos)
            name += "_low.dds";
        else
            name.insert(dot, "_low");
    } else if (id.GetPolicy() == assPolicyInteger) {
        name = std::to_string(id.GetInteger()) + "_low.dds";
    } else {
        return assId();
    }
    return assId(name);
}

int effTextureFactory::BindAsset(effTextureAssetHandle& handle, const assId& id, effTextureContext* context)
{
    assManager* manager = assManager::GetInstance();
    // An id that is already redirected is not probed again. When the probe fails, no alias is made
    // and the id is bound as it stands below.
    if (m_useLowTextures && manager && !manager->IsRedirected(id)) {
        const assId low = LowId(id);
        if (low != assId::Empty()) {
            effTextureAssetHandle probe;
            if (probe.Bind(low, context, assGetBlockNoFailure) >= 0) {
                // Permanent: the id keeps resolving to the low variant.
                manager->AddAlias(id, probe.Base().GetBlock());
                probe.Release();
            }
        }
    }
    return handle.Bind(id, context);
}

// Binds a local handle, passes it to the texture through SetAssetHandle and releases the local one
// before returning. The result pointer is optional; it gets the bind result, or -1 when the bind
// succeeded but gave no texture.
effTextureImpl* effTextureFactory::GetTexture(effTextureContext* context, const assId& id, int* result)
{
    effTextureAssetHandle handle;
    const int bound = BindAsset(handle, id, context);
    if (result)
        *result = bound;
    effTextureImpl* texture = nullptr;
    if (bound >= 0) {
        texture = handle.Lock();
        if (texture)
            texture->SetAssetHandle(handle);
        handle.Unlock();
        // LoadNow asks for the load at once unless one is already pending. The second test is for
        // a texture that still has no data after that and has no load under way: it is read again.
        if (context && context->LoadNow) {
            if (!handle.Base().IsPending())
                handle.Base().LoadWithPriority(1);
            if (texture && !texture->IsLoaded() && texture->HasAsset() && !texture->IsPending())
                texture->Reload();
        }
    }
    handle.Release();
    if (bound >= 0 && !texture) {
        COR_REPORT(kSource, corLevelError, "Failed to Default Texture!");
        if (result)
            *result = -1;
    }
    return texture;
}

effTextureImpl* effTextureFactory::CreateFallbackTexture(int reason, const assId& id, effTextureContext* context)
{
    if (reason == 1)
        COR_REPORT(kSource, corLevelWarning, "Texture %s not found. Using default fallback", id.ToString().c_str());
    else if (reason == 2)
        COR_REPORT(kSource, corLevelWarning, "Error encountered loading texture %s. Using default fallback",
                   id.ToString().c_str());
    const D3DFORMAT format = context && context->Format != D3DFMT_UNKNOWN ? context->Format : D3DFMT_A8R8G8B8;
    const D3DPOOL pool = context ? context->Pool : D3DPOOL_MANAGED;
    effTextureImpl* texture = CreateTexture(1, 1, format, 0, effTextureFlags::Texture2D, pool,
                                            context ? context->Callback : nullptr);
    if (texture) {
        // The asset block owns it from now on.
        texture->SetCreatedInCode(false);
        texture->FillPixelColor(0xFFFF00FF);
    }
    return texture;
}

void effTextureFactory::RegisterTexture(effTextureImpl* texture) { m_live.insert(texture); }

// Does nothing once ReportUnreleased has cleared the set and turned tracking off; ForgetTexture
// erases in either state.
void effTextureFactory::UnregisterTexture(effTextureImpl* texture)
{
    if (m_trackInstances)
        m_live.erase(texture);
}

void effTextureFactory::ForgetTexture(effTextureImpl* texture) { m_live.erase(texture); }

// Direct3D 9 refuses a Reset while default-pool resources still exist; managed ones survive it and
// are left alone.
void effTextureFactory::OnLostDevice()
{
    for (effTextureImpl* texture : m_live)
        if (texture->GetPool() == D3DPOOL_DEFAULT)
            texture->ReleaseDeviceObjects();
}

// The new limit is stored before the loop, so that textures read again can see it. Negative sizes
// become 0. The walk uses a copy checked against m_live, since ReCreate may change the set.
void effTextureFactory::SetMaxTextureSize(int size)
{
    size = std::max(0, size);
    if (size == m_maxTextureSize)
        return;
    m_maxTextureSize = size;
    const std::vector<effTextureImpl*> live(m_live.begin(), m_live.end());
    for (effTextureImpl* texture : live)
        if (m_live.count(texture) && (texture->GetFlags() & effTextureFlags::FromAsset) && texture->HasAsset())
            texture->ReCreate();
    if (gfxDevice* device = gfxDevice::Get())
        if (device->GetD3DDevice())
            device->GetD3DDevice()->EvictManagedResources();
}

// Stops at the first failure and returns its code, so textures later in the copy are not rebuilt.
int effTextureFactory::ReCreateAll()
{
    // A texture's callback may make or free textures while this runs: walk a
    // copy, and only what is still alive. Those made meanwhile are new already.
    const std::vector<effTextureImpl*> live(m_live.begin(), m_live.end());
    for (effTextureImpl* texture : live) {
        if (!m_live.count(texture) || texture->GetPool() != D3DPOOL_DEFAULT)
            continue;
        const int result = texture->ReCreate();
        if (result < 0) {
            COR_REPORT(kSource, corLevelFatal, "Failure on ReCreate() of effTextureImpl %s at <%p>",
                       texture->GetAssetId().ToString().c_str(), static_cast<void*>(texture));
            return result;
        }
    }
    return 0;
}

void effTextureFactory::ReportUnreleased()
{
    if (!m_live.empty()) {
        COR_REPORT(kSource, corLevelWarning, "TextureFactory has %d unreleased instances", int(m_live.size()));
        m_live.clear();
    }
    m_trackInstances = false;
}

void effTextureFactory::DumpLiveTextures()
{
    if (m_live.empty())
        return;
    COR_REPORT(kSource, corLevelInfo, "The following Textures are currently alive:");
    for (effTextureImpl* texture : m_live)
        corDebugPrintf("Texture still allocated \t%d instances (%dx%d)\tF='%s'\n", int(texture->GetRefCount()),
                       texture->GetWidth(), texture->GetHeight(), texture->GetAssetId().ToString().c_str());
    corDebugPrintf("\n");
}
