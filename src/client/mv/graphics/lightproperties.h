#pragma once
// The light-kind registry (a light kind's implementation and property set
// made from its tag) and the binder through which the lights file, light
// assets, special effects and the sky read and write a light by property
// name and text. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <map>
#include <string>

namespace Morvane {

class Light;
class LightImpl;
class LightImplProps;
class LightMaster;

// Process-wide: filled once by the first light master, cleared at exit.
class LightTypeRegistry {
public:
    using ImplCreator = LightImpl* (*)();
    using PropsCreator = LightImplProps* (*)();

    // -1 for a null creator or a tag already present (the entry is kept); 0.
    static int Register(ImplCreator impl, uint32_t tag, PropsCreator props);
    static bool IsRegistered(uint32_t tag);
    // A new object of the kind, or null for an unknown tag.
    static LightImpl* CreateImpl(uint32_t tag);
    static LightImplProps* CreateProps(uint32_t tag);
    static size_t GetCount();

private:
    struct Entry {
        ImplCreator impl;
        PropsCreator props;
    };
    static std::map<uint32_t, Entry>& Entries();
};

// Binds one light to a property set of its kind, made by the binder (owned)
// or supplied by the caller. Bound means both a set and a light; a set of
// another kind leaves the binder with neither. The holder unbinds or
// deletes the binder before the light goes.
class LightProperties {
public:
    // An owned set made from the registry.
    explicit LightProperties(Light* light);
    // The caller's set, which must be of the light's kind (reported otherwise).
    LightProperties(Light* light, LightImplProps* props);
    ~LightProperties();
    LightProperties(const LightProperties&) = delete;
    LightProperties& operator=(const LightProperties&) = delete;

    // Whether the binder is bound afterwards.
    bool Bind(Light* light);
    void Unbind();
    bool IsBound() const { return m_props != nullptr && m_light != nullptr; }
    bool OwnsProperties() const { return m_ownsProps; }

    // Each reports "IsBound()" on an unbound binder and answers null, 0 or
    // false, touching nothing.
    Light* GetLight() const;
    LightImplProps* GetProperties() const;
    uint32_t GetLightTypeTag() const;
    bool HasProperty(const char* name) const;

    // A name the kind lacks is ignored without a report.
    void SetProperty(const char* name, const matColor& value);
    void SetProperty(const char* name, const matVector3& value);
    void SetProperty(const char* name, const matQuaternion& value);
    void SetProperty(const char* name, int value);
    void SetProperty(const char* name, unsigned value);
    void SetProperty(const char* name, float value);
    void SetProperty(const char* name, bool value);
    void SetProperty(const char* name, const char* value);
    void SetProperty(const char* name, const std::string& value);

    // False, leaving the output as it was, for an empty text.
    bool GetProperty(const char* name, matColor& out) const;
    bool GetProperty(const char* name, int& out) const;
    bool GetProperty(const char* name, float& out) const;
    bool GetProperty(const char* name, std::string& out) const;

private:
    bool CheckBound(const char* function) const;
    void SetText(const char* function, const char* name, const std::string& text);
    bool GetText(const char* function, const char* name, std::string& out) const;

    Light* m_light = nullptr;
    LightImplProps* m_props = nullptr;
    bool m_ownsProps = true;
};

// A heap binder owning its set for the light, or null when the light's kind
// has no set.
LightProperties* CreateLightProperties(Light* light);
// A new light of the kind made by the master with its binder; null without a
// master, for an unknown kind, or when binding fails (the light destroyed).
LightProperties* CreateLightProperties(uint32_t tag, LightMaster* master);
LightProperties* CreateLightWithProperties(uint32_t tag, LightMaster* master);
// Unbinds (deleting an owned set, never the light), deletes and clears.
void DeleteLightProperties(LightProperties*& binder);
// The binder's light destroyed through the master, then the binder deleted;
// false without a master or binder (nothing deleted) or for an unbound one.
bool DestroyLightWithProperties(LightMaster* master, LightProperties* binder);

} // namespace Morvane
