/*
 * Compiles effect sources under a profile's macros into binary form, creates effects from that in
 * one shared pool, and draws simple geometry with them to read the pixels back. Text comes from
 * the data folder, both for whole files and for includes met during compilation. EffectFileSet
 * owns the effects it creates, hands out borrowed pointers and collects messages in one string.
 * The drawing helpers turn a layout text into vertex elements, fill four matching vertices and run
 * the passes of whichever technique the caller has set. They report failure through an HRESULT,
 * while reading back reports it with an empty result.
 */
#pragma once
// The engine's effect files from data/effects compiled straight through the
// effect framework: the profile macro lists they are built with, one effect
// pool holding the lighting library and the global effect, and quads drawn
// in a technique's vertex layout.
#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace efftest {

// The files mention the 2.0 profiles only, so they are built for SP_2,
// SP_2a and SP_2b.
constexpr int kBuiltProfiles[] = {SP_2, SP_2a, SP_2b};

// The tail is cut off as text rather than climbed with "..", because a path through a missing
// folder does not resolve. "/src/tests/data" becomes "/src/" and then "/src/data/effects/". With
// the variable unset the root becomes empty, giving "data/effects/" relative to the working
// folder.
inline std::string EffectDataDir()
{
    // MV_TEST_DATA is <root>/tests/data, which need not exist.
    const char* data = std::getenv("MV_TEST_DATA");
    std::string root = data ? data : "tests/data";
    const std::string tail = "tests/data";
    // The size test comes first so that the subtraction cannot wrap for a root shorter than the
    // tail.
    if (root.size() >= tail.size() && root.compare(root.size() - tail.size(), tail.size(), tail) == 0)
        root.erase(root.size() - tail.size());
    else
        root += "/../../";
    return root + "data/effects/";
}

// False means the file could not be opened, and `out` then keeps its old content.
inline bool ReadEffectFile(const std::string& name, std::string& out)
{
    // Binary mode keeps line ends and byte counts exactly as they are on disk.
    std::ifstream f(EffectDataDir() + name, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// A data effect with its includes written in place, for compilers that take
// one text; an include that cannot be read becomes an #error line.
inline std::string InlinedEffect(const std::string& source)
{
    std::string out, line;
    std::istringstream in(source);
    while (std::getline(in, line)) {
        // Only a directive at the very start of a line, with one space before the quote, is
        // replaced. Other spellings pass through as ordinary text. Conditionals are not evaluated,
        // so an include inside an inactive #if is expanded too.
        if (line.rfind("#include \"", 0) == 0) {
            std::string included;
            // The name starts after the 10 characters of the directive. For an include of "a.fxh"
            // the closing quote is at 15, so 15 - 10 = 5 characters are taken.
            const std::string name = line.substr(10, line.find('"', 10) - 10);
            out += ReadEffectFile(name, included) ? InlinedEffect(included) : "#error cannot read " + name + "\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

// The macros an effect is compiled with for a profile (the engine's list),
// and extra ones.
class ProfileMacros {
public:
    explicit ProfileMacros(int profile) : m_pairs(effDefaultCallbacks::GetShaderMacros(eShaderProfile(profile))) {}
    void Add(const char* name, const char* value) { m_pairs.emplace_back(name, value); }
    // Ended by {null, null}.
    const D3DXMACRO* Get()
    {
        // The list is rebuilt on each call because its entries point into the strings of m_pairs,
        // which Add may move. The result holds until the next Add or Get, or the end of this
        // object. Rebuilding also makes a copied ProfileMacros usable, since its Get points at its
        // own strings.
        m_list.clear();
        for (auto& p : m_pairs)
            m_list.push_back({p.first.c_str(), p.second.c_str()});
        m_list.push_back({nullptr, nullptr});
        return m_list.data();
    }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
    std::vector<D3DXMACRO> m_list;
};

// Serves includes by name from the effect folder, ignoring the include type and the parent file.
class EffectDirInclude : public ID3DXInclude {
public:
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override
    {
        auto text = std::make_unique<std::string>();
        if (!ReadEffectFile(name, *text))
            return D3DERR_NOTFOUND;
        *data = text->data();
        *bytes = UINT(text->size());
        // Each text sits in its own heap string, so the pointer given to the compiler stays valid
        // when m_open grows.
        m_open.push_back(std::move(text));
        return S_OK;
    }
    // Nothing is freed here; the texts live until the include object is destroyed.
    HRESULT Close(const void*) override { return S_OK; }

private:
    std::vector<std::unique_ptr<std::string>> m_open;
};

// Takes over the caller's reference: the buffer is released here and must not be used afterwards.
// A null buffer gives an empty string.
inline std::string BufferText(ID3DXBuffer* b)
{
    if (!b)
        return {};
    std::string s(static_cast<const char*>(b->GetBufferPointer()), b->GetBufferSize());
    b->Release();
    // Trailing terminators are dropped so that a buffer holding nothing else counts as no message;
    // the callers treat any remaining text as failure.
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// One effect pool and the effects made in it for one profile, compiled
// from source into the compiled form and created from that.
class EffectFileSet {
public:
    EffectFileSet(IDirect3DDevice9* device, int profile) : m_device(device), m_macros(profile)
    {
        D3DXCreateEffectPool(&m_pool);
    }
    ~EffectFileSet()
    {
        // The map holds the one reference to each effect, so `library` and `global` are not
        // released separately. The effects go before the pool they were created in.
        for (auto& e : m_effects)
            e.second->Release();
        if (m_pool)
            m_pool->Release();
    }

    // The compiled form of `source`, empty on failure (messages in `errors`).
    std::string Compile(const std::string& source, const D3DXMACRO* macros)
    {
        ID3DXEffectCompiler* compiler = nullptr;
        ID3DXBuffer* messages = nullptr;
        HRESULT hr = D3DXCreateEffectCompiler(source.data(), UINT(source.size()), macros, &m_include, 0x9000,
                                              &compiler, &messages);
        std::string text = BufferText(messages);
        // A warning fails the compile just as an error does. A failure that comes without text
        // adds nothing to `errors`, so the empty return value is the sign to test.
        if (FAILED(hr) || !text.empty()) {
            errors += text;
            if (compiler)
                compiler->Release();
            return {};
        }
        ID3DXBuffer* blob = nullptr;
        hr = compiler->CompileEffect(0x9000, &blob, &messages);
        compiler->Release();
        text = BufferText(messages);
        if (FAILED(hr) || !text.empty() || !blob) {
            errors += text;
            if (blob)
                blob->Release();
            return {};
        }
        // The length is given explicitly because compiled effects are binary and may contain zero
        // bytes.
        std::string bytes(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
        blob->Release();
        return bytes;
    }

    // The key alone decides whether an effect is reused: a second call with the same key returns
    // the first effect, whatever source or macros it brings. Failures are not stored, so a later
    // call tries again. The set keeps ownership of the returned effect.
    ID3DXEffect* Create(const std::string& key, const std::string& source, const D3DXMACRO* macros)
    {
        auto found = m_effects.find(key);
        if (found != m_effects.end())
            return found->second;
        const std::string compiled = Compile(source, macros);
        if (compiled.empty())
            return nullptr;
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* messages = nullptr;
        // Macros and include handler are null because preprocessing already happened in Compile.
        // Passing m_pool is what lets the effects share their shared parameters.
        HRESULT hr = D3DXCreateEffect(m_device, compiled.data(), UINT(compiled.size()), nullptr, nullptr, 0x9000,
                                      m_pool, &fx, &messages);
        const std::string text = BufferText(messages);
        if (FAILED(hr) || !text.empty()) {
            errors += key + ": " + text;
            if (fx)
                fx->Release();
            return nullptr;
        }
        m_effects[key] = fx;
        return fx;
    }

    ID3DXEffect* Load(const std::string& file)
    {
        std::string source;
        if (!ReadEffectFile(file, source)) {
            errors += "missing " + file + "\n";
            return nullptr;
        }
        return Create(file, source, m_macros.Get());
    }

    // The library first (through its wrapper, as the engine builds it), then
    // the global effect, into the pool.
    bool LoadLibraryAndGlobal()
    {
        // The extra macro goes into a copy, so the global effect and later loads still compile
        // with the plain profile list.
        ProfileMacros prebuild = m_macros;
        prebuild.Add("PREBUILDING_SHADERARRAYS", "1");
        // The wrapper adds a technique with one empty pass around the included library. It is
        // stored under the library's own file name, so a later Load of that name returns this
        // build.
        library = Create("Lighting.shl", "#include \"Lighting.shl\"\r\n technique T0 { pass P0 {}}", prebuild.Get());
        if (!library)
            return false;
        global = Load("LumGlobalEffect.fx");
        return global != nullptr;
    }

    // Borrowed from m_effects, and null until LoadLibraryAndGlobal has created them; callers must
    // not release them.
    ID3DXEffect* library = nullptr;
    ID3DXEffect* global = nullptr;
    // Grows over all calls and is not cleared by the class.
    std::string errors;

private:
    // No reference is added, so the caller keeps the device alive while the set is in use.
    IDirect3DDevice9* m_device;
    ProfileMacros m_macros;
    EffectDirInclude m_include;
    ID3DXEffectPool* m_pool = nullptr;
    std::map<std::string, ID3DXEffect*> m_effects;
};

// A vertex layout text ("position0 float3 normal0 float3 ...") as vertex
// elements; false for a usage or type these tests do not draw.
inline bool DeclElements(const char* text, std::vector<D3DVERTEXELEMENT9>& out, WORD& stride)
{
    std::istringstream in(text);
    std::string usage, type;
    stride = 0;
    out.clear();
    // Words are read in pairs. On a false return, `out` and `stride` hold whatever was parsed
    // before the unknown word.
    while (in >> usage >> type) {
        D3DVERTEXELEMENT9 e = {0, stride, 0, D3DDECLMETHOD_DEFAULT, 0, 0};
        // One trailing digit is the usage index: "tex1" gives "tex" and 1. The separate test for
        // '0' below is needed because "normal0" has index 0, like a name without a digit, yet must
        // still lose its last character.
        BYTE index = usage.back() >= '0' && usage.back() <= '9' ? BYTE(usage.back() - '0') : 0;
        const std::string base = index || (usage.back() == '0') ? usage.substr(0, usage.size() - 1) : usage;
        struct U {
            const char* name;
            BYTE usage;
        };
        const U usages[] = {{"positiontl", D3DDECLUSAGE_POSITIONT}, {"position", D3DDECLUSAGE_POSITION},
                            {"normal", D3DDECLUSAGE_NORMAL},         {"tex", D3DDECLUSAGE_TEXCOORD},
                            {"blendweight", D3DDECLUSAGE_BLENDWEIGHT}, {"blendindices", D3DDECLUSAGE_BLENDINDICES},
                            {"diffuse", D3DDECLUSAGE_COLOR},           {"tangent", D3DDECLUSAGE_TANGENT}};
        bool known = false;
        for (const U& u : usages)
            if (base == u.name) {
                e.Usage = u.usage;
                known = true;
                break;
            }
        if (!known)
            return false;
        e.UsageIndex = index;
        WORD bytes = 0;
        if (type == "float1") {
            e.Type = D3DDECLTYPE_FLOAT1;
            bytes = 4;
        } else if (type == "float2") {
            e.Type = D3DDECLTYPE_FLOAT2;
            bytes = 8;
        } else if (type == "float3") {
            e.Type = D3DDECLTYPE_FLOAT3;
            bytes = 12;
        } else if (type == "float4") {
            e.Type = D3DDECLTYPE_FLOAT4;
            bytes = 16;
        } else if (type == "d3dcolor") {
            e.Type = D3DDECLTYPE_D3DCOLOR;
            bytes = 4;
        } else if (type == "ubyte4") {
            e.Type = D3DDECLTYPE_UBYTE4;
            bytes = 4;
        } else {
            return false;
        }
        out.push_back(e);
        // Elements are packed without gaps, each offset being the stride so far. "position0 float3
        // normal0 float3 tex0 float2" gives offsets 0, 12 and 24 and a stride of 32.
        stride = WORD(stride + bytes);
    }
    // The end marker is required by CreateVertexDeclaration and also stops the element loop in
    // DrawQuadElements.
    out.push_back(D3DDECL_END());
    return true;
}

// A quad over the whole target in a vertex layout, drawn once: clip-space
// corners for positions, pixel corners for pre-transformed ones, white,
// facing -z, bone 0 only.
inline HRESULT DrawQuadElements(IDirect3DDevice9* dev, const std::vector<D3DVERTEXELEMENT9>& elements, WORD stride)
{
    // Strip order: top left, top right, bottom left, bottom right, which makes two triangles.
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    std::vector<uint8_t> vertices(4 * size_t(stride));
    for (int v = 0; v < 4; ++v) {
        uint8_t* base = vertices.data() + v * stride;
        for (const D3DVERTEXELEMENT9& e : elements) {
            if (e.Stream == 0xFF)
                break;
            float f[4] = {0, 0, 0, 0};
            uint32_t u = 0;
            switch (e.Usage) {
            case D3DDECLUSAGE_POSITION:
                f[0] = corners[v][0];
                f[1] = corners[v][1];
                f[2] = 0.5f;
                f[3] = 1;
                break;
            case D3DDECLUSAGE_POSITIONT:
                // Maps -1..1 to 0..64 with y turned downwards, so the quad covers a target of 64
                // by 64 pixels.
                f[0] = (corners[v][0] + 1) * 32;
                f[1] = (1 - corners[v][1]) * 32;
                f[2] = 0.5f;
                f[3] = 1;
                break;
            case D3DDECLUSAGE_NORMAL:
                f[2] = -1;
                break;
            case D3DDECLUSAGE_TEXCOORD:
                // The top left corner gets (0, 0) and the bottom right (1, 1).
                f[0] = (corners[v][0] + 1) / 2;
                f[1] = (1 - corners[v][1]) / 2;
                break;
            case D3DDECLUSAGE_BLENDWEIGHT:
                f[0] = 1;
                break;
            case D3DDECLUSAGE_COLOR:
                u = 0xFFFFFFFFu;
                break;
            default:
                break;
            }
            // Four-byte types take `u`, which is zero except for colours, so blend indices select
            // bone 0. Float types take as many leading values of `f` as they have components: the
            // FLOAT1 to FLOAT4 constants are consecutive, so FLOAT3 copies 3 * 4 = 12 bytes.
            if (e.Type == D3DDECLTYPE_D3DCOLOR || e.Type == D3DDECLTYPE_UBYTE4)
                std::memcpy(base + e.Offset, &u, 4);
            else
                std::memcpy(base + e.Offset, f, 4 * size_t(e.Type - D3DDECLTYPE_FLOAT1 + 1));
        }
    }
    IDirect3DVertexDeclaration9* vd = nullptr;
    HRESULT hr = dev->CreateVertexDeclaration(elements.data(), &vd);
    if (FAILED(hr))
        return hr;
    dev->SetVertexDeclaration(vd);
    hr = dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices.data(), stride);
    dev->SetVertexDeclaration(nullptr);
    vd->Release();
    return hr;
}

// The quad in the layout text `decl`, through every pass of the effect's
// current technique.
inline HRESULT DrawQuadWith(IDirect3DDevice9* dev, ID3DXEffect* fx, const char* decl)
{
    std::vector<D3DVERTEXELEMENT9> elements;
    WORD stride = 0;
    // An unknown layout is refused before the effect is begun.
    if (!DeclElements(decl, elements, stride))
        return E_FAIL;
    UINT passes = 0;
    HRESULT hr = fx->Begin(&passes, 0);
    // The loop ends at the first failure, so that result is the one returned.
    for (UINT p = 0; SUCCEEDED(hr) && p < passes; ++p) {
        hr = fx->BeginPass(p);
        if (SUCCEEDED(hr))
            hr = DrawQuadElements(dev, elements, stride);
        fx->EndPass();
    }
    fx->End();
    return hr;
}

// A user-interface rectangle in window pixels, in one colour.
inline HRESULT DrawUIRect(IDirect3DDevice9* dev, ID3DXEffect* fx, float l, float t, float r, float b,
                          uint32_t colour)
{
    // The field order and the 32-byte size must match the vertex format set below: position,
    // colour, then two sets of two texture coordinates.
    struct UIVertex {
        float x, y, z;
        uint32_t c;
        float u0, v0, u1, v1;
    };
    const UIVertex q[4] = {{l, t, 0, colour, 0, 0, 0, 0},
                           {r, t, 0, colour, 1, 0, 1, 0},
                           {l, b, 0, colour, 0, 1, 0, 1},
                           {r, b, 0, colour, 1, 1, 1, 1}};
    // The positions are untransformed, so the effect's vertex stage has to turn pixels into clip
    // space.
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    UINT passes = 0;
    HRESULT hr = fx->Begin(&passes, 0);
    for (UINT p = 0; SUCCEEDED(hr) && p < passes; ++p) {
        hr = fx->BeginPass(p);
        if (SUCCEEDED(hr))
            hr = dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(UIVertex));
        fx->EndPass();
    }
    fx->End();
    return hr;
}

// The back buffer's pixels, top row first, through a system-memory copy.
inline std::vector<uint32_t> ReadBackBuffer(IDirect3DDevice9* dev)
{
    std::vector<uint32_t> out;
    IDirect3DSurface9* bb = nullptr;
    if (FAILED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb)))
        return out;
    D3DSURFACE_DESC d = {};
    bb->GetDesc(&d);
    IDirect3DSurface9* sys = nullptr;
    // GetRenderTargetData needs a system-memory surface of the same size and format as the source.
    if (SUCCEEDED(dev->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
        D3DLOCKED_RECT lr = {};
        if (SUCCEEDED(dev->GetRenderTargetData(bb, sys)) && SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            out.resize(size_t(d.Width) * d.Height);
            // Copied row by row because Pitch may be larger than the row's pixels. Four bytes a
            // pixel are assumed, so the back buffer must have a 32-bit format.
            for (UINT y = 0; y < d.Height; ++y)
                std::memcpy(&out[size_t(y) * d.Width], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                            size_t(d.Width) * 4);
            sys->UnlockRect();
        }
        sys->Release();
    }
    bb->Release();
    return out;
}

} // namespace efftest
