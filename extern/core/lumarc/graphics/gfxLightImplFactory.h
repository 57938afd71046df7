#pragma once
// The registry of light types (at most four): each with a name and its
// create, initialise, third and shutdown callbacks. The device initialises
// and shuts the registered types down with itself.
#include <string>

class gfxLightImpl;

class gfxLightImplFactory {
public:
    using CreateFn = gfxLightImpl* (*)(int typeIndex);
    using InitializeFn = int (*)();
    using ThirdFn = void (*)();
    using ShutdownFn = void (*)();
    enum { kMaxTypes = 4 };

    gfxLightImplFactory();
    ~gfxLightImplFactory();
    static gfxLightImplFactory* Get() { return s_instance; }

    // 0, or -1 when the name, the create or the initialise callback is
    // missing, or the registry is full.
    int Register(const char* name, CreateFn create, InitializeFn initialize, ThirdFn third, ShutdownFn shutdown);
    // Index of the first type of exactly that name, or -1.
    int Find(const char* name) const;
    // Calls every initialise callback in registration order, keeping each result.
    void Initialize();
    // A light of the named type; an unknown name is reported and gives none.
    gfxLightImpl* Create(const char* name);
    // Calls every shutdown callback present and empties the registry.
    void Shutdown();

    int GetCount() const { return m_count; }
    // The type's name; null outside the registered types.
    const char* GetName(int index) const { return index >= 0 && index < m_count ? m_types[index].name.c_str() : nullptr; }
    int GetInitializeResult(int index) const { return m_types[index].result; }

    gfxLightImplFactory(const gfxLightImplFactory&) = delete;
    gfxLightImplFactory& operator=(const gfxLightImplFactory&) = delete;

private:
    struct Type {
        std::string name;
        CreateFn create = nullptr;
        InitializeFn initialize = nullptr;
        ThirdFn third = nullptr;
        ShutdownFn shutdown = nullptr;
        int result = 0;
    };
    Type m_types[kMaxTypes];
    int m_count = 0;
    static gfxLightImplFactory* s_instance;
};
