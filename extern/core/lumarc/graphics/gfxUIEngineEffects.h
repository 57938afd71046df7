#pragma once
// The 2D drawing code's effects as engine effect instances: loaded by name
// through the effect factory (its compiled files and fallback), equal
// instances shared by the factory, drawn through their device effect in its
// active slot, and the shared UI values set on the global effect, whose pool
// every engine effect shares.
#include "lumarc/graphics/gfxUIEffect.h"

#include <map>
#include <string>

class effDeviceEffect;

class gfxUIEngineEffectServices : public gfxUIEffectServices {
public:
    // Null when the effect cannot be had (the fallback does not count).
    gfxUIEffectInstance* Load(const char* name) override;
    int SetGlobalVector(const char* name, const float value[4]) override;
    int SetGlobalInt(const char* name, int value) override;
    gfxUIEffectInstance* Share(gfxUIEffectInstance* instance) override;

private:
    // Looked up once per loaded global effect; null when it lacks the parameter.
    const char* GlobalHandle(const char* name);

    const effDeviceEffect* m_global = nullptr;
    std::map<std::string, const char*> m_handles;
};
