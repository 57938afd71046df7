// Compiles whatever effect source the input holds (its includes answered
// with the input again), and reads it as the compiled form: either refuses
// with a message or succeeds; what compiles must survive the compiled form
// unchanged, and every shader program it holds must be one the shader
// machine accepts.
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_machine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class SelfInclude : public ID3DXInclude {
public:
    std::string text;
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        if (name && name[0] == 'x') return D3DERR_NOTFOUND;
        *data = text.data();
        *bytes = UINT(text.size());
        return S_OK;
    }
    HRESULT Close(const void*) override { return S_OK; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const D3DXMACRO macros[] = {{"RM_NORMAL", "1"}, {"SP_2", "1"}, {"F(a)", nullptr}, {nullptr, nullptr}};
    mvfx::EffectData e;
    if (mvfx::IsBinary(data, size)) {
        if (mvfx::ReadBinary(data, size, &e)) {
            std::vector<uint8_t> again = mvfx::WriteBinary(e);
            if (again.size() != size) abort();
        }
        return 0;
    }
    SelfInclude inc;
    inc.text.assign(reinterpret_cast<const char*>(data), size);
    std::string messages;
    if (!mvfx::CompileSource(inc.text.data(), inc.text.size(), macros, &inc, &e, &messages)) {
        if (messages.find("error: ") == std::string::npos) abort();
        return 0;
    }
    for (const mvfx::Shader& sh : e.shaders) {
        const DWORD* t = reinterpret_cast<const DWORD*>(sh.tokens.data());
        if (sh.pixel) {
            std::unique_ptr<mvd3d9::PixelProgram> p(mvsh::Interpreter()->CreatePixelProgram(t, sh.tokens.size()));
            if (!p) abort();
        } else {
            std::unique_ptr<mvd3d9::VertexProgram> p(mvsh::Interpreter()->CreateVertexProgram(t, sh.tokens.size()));
            if (!p) abort();
        }
    }
    std::vector<uint8_t> bin = mvfx::WriteBinary(e);
    mvfx::EffectData back;
    if (!mvfx::ReadBinary(bin.data(), bin.size(), &back) || mvfx::WriteBinary(back) != bin) abort();
    return 0;
}
