#include "client/mv/graphics/gamephase.h"

#include "compat/d3dx9/d3dx9effect.h"

namespace Morvane {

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
