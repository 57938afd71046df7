// Effects from files and from texts compiled into the program. Without an
// include handler, a file's includes open relative to the file that names
// them, as they would beside the effect on disk.
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/texture_internal.h"

#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace mvfx {
namespace {

// Gets effect source from a file or a table of registered texts and hands it to mvfx::CreateEffect
// or mvfx::CreateCompiler, along with the path or resource name that messages will show. The plain
// and wide file entry points funnel into D3DXCreateEffectFromFileExA, while D3DXCreateEffectEx
// takes source already in memory to D3DXCreateEffect. File routes supply a FileIncludes of their
// own when the caller passes no handler; resource routes pass the caller's handler on as it is,
// null included. A resource must be registered before it is looked up, and one mutex guards the
// table.
std::string FolderOf(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

class FileIncludes : public ID3DXInclude {
public:
    explicit FileIncludes(std::string top) : top_(FolderOf(top)) {}
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void* parent, const void** data, UINT* bytes) override {
        if (!name || !data || !bytes) return D3DERR_INVALIDCALL;
        // The parent is the text pointer an earlier Open gave out, so it doubles as the key to
        // that file's folder; an unknown parent falls back to the top file's folder. With top
        // "fx/a.fx", "lib/b.fxh" opens "fx/lib/b.fxh", and "c.fxh" named inside that opens
        // "fx/lib/c.fxh".
        auto from = open_.find(parent);
        std::string path = name;
        if (path.empty() || (path[0] != '/' && path[0] != '\\')) path = (from != open_.end() ? from->second.folder : top_) + path;
        // The string sits on the heap so that moving its owner into the map leaves the characters
        // where they are, even for a short text stored inside the string object itself.
        auto text = std::make_unique<std::string>();
        if (!mvtex::ReadWholeFile(path.c_str(), text.get())) return D3DERR_NOTFOUND;
        *data = text->data();
        *bytes = UINT(text->size());
        open_[*data] = {FolderOf(path), std::move(text)};
        return S_OK;
    }
    HRESULT Close(const void* data) override {
        // This frees the text, so the pointer from Open is dead afterwards. A pointer not in the
        // map is ignored and still answers S_OK.
        open_.erase(data);
        return S_OK;
    }

private:
    struct Opened {
        std::string folder;
        std::unique_ptr<std::string> text;
    };
    std::string top_;
    std::map<const void*, Opened> open_;
};

// Built on first call, as is the map below, so registering from another file's static initialiser
// works in whatever order those run.
std::mutex& ResourceLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::string>& Resources() {
    static std::map<std::string, std::string> r;
    return r;
}

// The text is copied out under the lock, so registering the name again cannot disturb a compile
// already using it.
bool FindResource(const char* name, std::string* text) {
    if (!name) return false;
    std::lock_guard<std::mutex> lock(ResourceLock());
    auto it = Resources().find(name);
    if (it == Resources().end()) return false;
    *text = it->second;
    return true;
}

std::string Narrow(const wchar_t* w) {
    std::string out;
    std::mbstate_t st{};
    char buf[8];
    for (; w && *w; ++w) {
        size_t n = std::wcrtomb(buf, *w, &st);
        // A character the current C locale cannot encode becomes '?'; in a UTF-8 locale, é appends
        // two bytes.
        if (n == size_t(-1)) out += '?';
        else out.append(buf, n);
    }
    return out;
}

} // namespace

void RegisterEffectResource(const char* name, const void* data, size_t bytes) {
    std::lock_guard<std::mutex> lock(ResourceLock());
    // Keeps its own copy, taken by length, so the source needs no terminating zero and may go away
    // afterwards. A repeated name replaces the earlier text.
    Resources()[name] = std::string(static_cast<const char*>(data), bytes);
}

} // namespace mvfx

HRESULT D3DXCreateEffectEx(IDirect3DDevice9* device, const void* data, UINT bytes, const D3DXMACRO* defines,
                           ID3DXInclude* include, const char*, DWORD flags, ID3DXEffectPool* pool,
                           ID3DXEffect** effect, ID3DXBuffer** errors) {
    return D3DXCreateEffect(device, data, bytes, defines, include, flags, pool, effect, errors);
}

HRESULT D3DXCreateEffectFromFileExA(IDirect3DDevice9* device, const char* path, const D3DXMACRO* defines,
                                    ID3DXInclude* include, const char*, DWORD flags, ID3DXEffectPool* pool,
                                    ID3DXEffect** effect, ID3DXBuffer** errors) {
    // Cleared before the argument checks, so a caller never reads a stale buffer after an early
    // return.
    if (errors) *errors = nullptr;
    if (!device || !path || !effect) return D3DERR_INVALIDCALL;
    *effect = nullptr;
    std::string text;
    if (!mvtex::ReadWholeFile(path, &text)) return D3DXERR_INVALIDDATA;
    mvfx::FileIncludes files(path);
    return mvfx::CreateEffect(device, text.data(), UINT(text.size()), defines, include ? include : static_cast<ID3DXInclude*>(&files), pool, effect,
                              errors, path, flags);
}

HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* device, const char* path, const D3DXMACRO* defines,
                                  ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool, ID3DXEffect** effect,
                                  ID3DXBuffer** errors) {
    return D3DXCreateEffectFromFileExA(device, path, defines, include, nullptr, flags, pool, effect, errors);
}

HRESULT D3DXCreateEffectFromFileW(IDirect3DDevice9* device, const wchar_t* path, const D3DXMACRO* defines,
                                  ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool, ID3DXEffect** effect,
                                  ID3DXBuffer** errors) {
    // Narrow turns null into an empty string, so without this check a null path would go on as an
    // empty file name.
    if (!path) return D3DERR_INVALIDCALL;
    return D3DXCreateEffectFromFileA(device, mvfx::Narrow(path).c_str(), defines, include, flags, pool, effect, errors);
}

HRESULT D3DXCreateEffectCompilerFromFileA(const char* path, const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags,
                                          ID3DXEffectCompiler** compiler, ID3DXBuffer** errors) {
    if (errors) *errors = nullptr;
    if (!path || !compiler) return D3DERR_INVALIDCALL;
    *compiler = nullptr;
    std::string text;
    if (!mvtex::ReadWholeFile(path, &text)) return D3DXERR_INVALIDDATA;
    // Declared in this scope so that it outlives the CreateCompiler call, which may open includes
    // through it.
    mvfx::FileIncludes files(path);
    return mvfx::CreateCompiler(text.data(), UINT(text.size()), defines, include ? include : static_cast<ID3DXInclude*>(&files), compiler, errors,
                                path, flags);
}

HRESULT D3DXCreateEffectFromResourceA(IDirect3DDevice9* device, HMODULE, const char* resource,
                                      const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool,
                                      ID3DXEffect** effect, ID3DXBuffer** errors) {
    if (errors) *errors = nullptr;
    if (!device || !resource || !effect) return D3DERR_INVALIDCALL;
    *effect = nullptr;
    std::string text;
    // The module handle plays no part: the name alone selects the text, and it must match exactly,
    // case included.
    if (!mvfx::FindResource(resource, &text)) return D3DXERR_INVALIDDATA;
    return mvfx::CreateEffect(device, text.data(), UINT(text.size()), defines, include, pool, effect, errors, resource, flags);
}

HRESULT D3DXCreateEffectCompilerFromResourceA(HMODULE, const char* resource, const D3DXMACRO* defines,
                                              ID3DXInclude* include, DWORD flags, ID3DXEffectCompiler** compiler,
                                              ID3DXBuffer** errors) {
    if (errors) *errors = nullptr;
    if (!resource || !compiler) return D3DERR_INVALIDCALL;
    *compiler = nullptr;
    std::string text;
    if (!mvfx::FindResource(resource, &text)) return D3DXERR_INVALIDDATA;
    return mvfx::CreateCompiler(text.data(), UINT(text.size()), defines, include, compiler, errors, resource, flags);
}
