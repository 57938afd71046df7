#pragma once
// The registry of light kinds (at most four): each with its name, creator,
// count-parameter look-up, element reset and release. A kind's index is its
// registration position; the device looks the count parameters up once its
// global effect is loaded and releases the kinds with itself.
#include <string>

class gfxLightImpl;
using D3DXHANDLE = const char*;

class gfxLightImplFactory {
public:
    using CreateFn = gfxLightImpl* (*)(int typeIndex);
    // The handle of the kind's count parameter in the global lighting effect.
    using CountLookupFn = D3DXHANDLE (*)();
    // Uploads the kind's default light into the element; true.
    using ElementResetFn = bool (*)(int element);
    // Drops the kind's default light.
    using ReleaseFn = void (*)();
    enum { kMaxTypes = 4 };

    gfxLightImplFactory();
    ~gfxLightImplFactory();
    static gfxLightImplFactory* Get() { return s_instance; }

    // 0, or -1 when the name, the creator or the look-up is missing, or the
    // registry is full.
    int Register(const char* name, CreateFn create, CountLookupFn lookup, ElementResetFn reset, ReleaseFn release);
    // The engine's own kinds as its start registers them: "Directional" and
    // "Hemispheric" when directional lights are allowed, then "Point" when
    // point lights are; a kind's index is its position.
    void RegisterEngineKinds(bool directional, bool point);
    // Index of the first kind of exactly that name, or -1.
    int Find(const char* name) const;
    // Looks every kind's count parameter up, keeping the handles.
    void Initialize();
    // A light of the named kind holding one reference for the caller; an
    // unknown name is reported and gives none.
    gfxLightImpl* CreateLight(const char* name);
    // The kind's default light into `element` (false outside the kinds).
    bool ResetElement(int index, int element) const;
    // Calls every release function present and empties the registry.
    void Shutdown();

    int GetCount() const { return m_count; }
    // The kind's name; null outside the registered kinds.
    const char* GetName(int index) const { return index >= 0 && index < m_count ? m_types[index].name.c_str() : nullptr; }
    // The kind's count parameter as last looked up; null outside the kinds.
    D3DXHANDLE GetCountParameter(int index) const { return index >= 0 && index < m_count ? m_types[index].count : nullptr; }

    gfxLightImplFactory(const gfxLightImplFactory&) = delete;
    gfxLightImplFactory& operator=(const gfxLightImplFactory&) = delete;

private:
    struct Type {
        std::string name;
        CreateFn create = nullptr;
        CountLookupFn lookup = nullptr;
        ElementResetFn reset = nullptr;
        ReleaseFn release = nullptr;
        D3DXHANDLE count = nullptr;
    };
    Type m_types[kMaxTypes];
    int m_count = 0;
    static gfxLightImplFactory* s_instance;
};
