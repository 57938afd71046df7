#include "client/mv/graphics/graphicsutil.h"

#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/floraphase.h"
#include "client/mv/graphics/terrainphase.h"
#include "client/mv/graphics/waterphase.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"

#include <map>
#include <utility>
#include <vector>

namespace Morvane {

float GraphicsUtil::ComputeFogDensityBasedOnDist(float startDist, float endDist)
{
    MV_REQUIRE(endDist > startDist);
    const float d = endDist - startDist;
    return d > 0.0f ? 2.354074f / d : 0.002354074f;
}

namespace {

struct CachedDepthStencil {
    D3DFORMAT format;
    IDirect3DSurface9* surface;
};

// Keyed by (width, height) in lexicographic order, so two sizes that differ
// only in which side is longer never share a surface.
std::multimap<std::pair<int, int>, CachedDepthStencil>& DepthStencils()
{
    static std::multimap<std::pair<int, int>, CachedDepthStencil> cache;
    return cache;
}

void ReleaseDepthStencils()
{
    gfxRenderTargetCache* targets = gfxRenderTargetCache::Get();
    for (auto& [key, entry] : DepthStencils()) {
        if (targets && targets->depthSurface == entry.surface) {
            targets->depthSurface = nullptr;
            targets->depthFormat = D3DFMT_UNKNOWN;
        }
        entry.surface->Release();
    }
    DepthStencils().clear();
}

// Default-pool surfaces do not survive a reset.
class DepthStencilObserver : public gfxDevice::Observer {
public:
    void OnLostDevice() override { ReleaseDepthStencils(); }
    void OnDestroyDevice() override
    {
        ReleaseDepthStencils();
        m_device = nullptr;
    }
    void Watch(gfxDevice* device)
    {
        if (m_device == device)
            return;
        if (m_device != nullptr)
            ReleaseDepthStencils();
        device->AddObserver(this);
        m_device = device;
    }

private:
    gfxDevice* m_device = nullptr;
};

DepthStencilObserver& Observer()
{
    static DepthStencilObserver observer;
    return observer;
}

}  // namespace

bool GraphicsUtil::SetDepthStencilForSize(const int size[2], D3DFORMAT format)
{
    gfxDevice* device = gfxDevice::Get();
    if (!device || !device->GetD3DDevice() || !size)
        return false;
    Observer().Watch(device);
    const std::pair<int, int> key(size[0], size[1]);
    IDirect3DSurface9* surface = nullptr;
    auto range = DepthStencils().equal_range(key);
    for (auto it = range.first; it != range.second && !surface; ++it)
        if (it->second.format == format)
            surface = it->second.surface;
    if (!surface) {
        if (size[0] <= 0 || size[1] <= 0 ||
            FAILED(device->GetD3DDevice()->CreateDepthStencilSurface(UINT(size[0]), UINT(size[1]), format,
                                                                     D3DMULTISAMPLE_NONE, 0, TRUE, &surface,
                                                                     nullptr)) ||
            !surface)
            return false;
        DepthStencils().emplace(key, CachedDepthStencil{format, surface});
    }
    gfxRenderTargetCache* targets = gfxRenderTargetCache::Get();
    if (!targets || targets->depthSurface != surface) {
        device->GetD3DDevice()->SetDepthStencilSurface(surface);
        if (targets) {
            targets->depthSurface = surface;
            targets->depthFormat = format;
        }
    }
    return true;
}

int GraphicsUtil::GetCachedDepthStencilCount() { return int(DepthStencils().size()); }

void GraphicsUtil::SetViewRenderModeStates(gfxView& view)
{
    constexpr uint32_t kBlack = 0xFF000000u;
    switch (view.GetRenderMode()) {
    case 0:
        view.SetRenderFlags(13);
        break;
    case 1:
        view.SetRenderFlags(8);
        view.SetClearColour(kBlack);
        break;
    case 2:
    case 3:
        view.SetRenderFlags(15);
        view.SetClearColour(kBlack);
        break;
    case 5:
        view.SetRenderFlags(7);
        view.SetClearColour(0xFFFFFFFFu);
        break;
    default:
        view.SetRenderFlags(8);
        view.SetClearColour(0xFF00FF00u);
        break;
    }
    view.SetClearStencil(255);
}

void GraphicsUtil::RegisterGamePhaseMappers()
{
    WaterPhase::RegisterPhaseMapper();
    RefractionPhase::RegisterPhaseMapper();
    TerrainPhase::RegisterPhaseMapper();
    DeferredLightingPhase::RegisterPhaseMapper();
    FloraPhase::RegisterPhaseMapper();
}

}  // namespace Morvane
