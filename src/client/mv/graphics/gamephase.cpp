/*
 * Shared helpers for the render phases: setting render states, preparing the stencil for deferred
 * lighting, and reading and comparing phase names. Stencil changes go through the same state route
 * as other phase states, and the name helpers touch no device state.
 */
#include "client/mv/graphics/gamephase.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"

namespace Morvane {

void SetPhaseRenderState(uint32_t state, uint32_t value)
{
    // Writing to the device behind the manager would leave its cached value stale, so the device
    // is used only when there is no manager.
    if (effEffectStateManager* manager = effEffectStateManager::GetInstance())
        manager->SetRenderState(D3DRENDERSTATETYPE(state), value);
    else if (IDirect3DDevice9* device = effDeviceServices::Get().GetDevice())
        device->SetRenderState(D3DRENDERSTATETYPE(state), value);
}

void SetDeferredStencil(bool enabled)
{
    if (enabled) {
        SetPhaseRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        SetPhaseRenderState(D3DRS_STENCILREF, 0);
        SetPhaseRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    }
    // Disabling leaves function, reference and pass operation as they were.
    SetPhaseRenderState(D3DRS_STENCILENABLE, enabled ? TRUE : FALSE);
}

bool PhaseNameEquals(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

const char* GetEffectPhaseName(ID3DXEffect* effect)
{
    if (!effect)
        return nullptr;
    D3DXHANDLE h = effect->GetParameterByName(nullptr, "Phase");
    const char* phase = nullptr;
    if (!h || FAILED(effect->GetString(h, &phase)) || !phase || !*phase)
        return nullptr;
    return phase;
}

}  // namespace Morvane
