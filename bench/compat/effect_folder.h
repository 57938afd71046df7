#pragma once
// The engine's effect files as the effect compiler's includes see them:
// data/effects of the checkout, each opened file kept until the compile ends.
#include "compat/d3dx9/effect_internal.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace mvbench {

class EffectFolder : public ID3DXInclude {
public:
    static std::string Dir() { return std::string(MV_SOURCE_ROOT) + "/data/effects/"; }
    static bool Read(const std::string& name, std::string* out) {
        std::ifstream f(Dir() + name, std::ios::binary);
        if (!f) return false;
        out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        auto text = std::make_unique<std::string>();
        if (!Read(name, text.get())) return D3DERR_NOTFOUND;
        *data = text->data();
        *bytes = UINT(text->size());
        open_.push_back(std::move(text));
        return S_OK;
    }
    HRESULT Close(const void*) override { return S_OK; }

private:
    std::vector<std::unique_ptr<std::string>> open_;
};

}  // namespace mvbench
