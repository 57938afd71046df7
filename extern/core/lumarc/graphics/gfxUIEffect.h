#pragma once
// The effect instance as the 2D drawing code uses it: which compiled effect
// draws it (the batching key), the textures bound to its parameters, a copy
// to change, and the begin/parameters/end steps around a draw. The drawing
// windows and fonts reach effects only through this interface and through
// the installed gfxUIEffectServices (loading by name, sharing equal
// instances, the global effect's parameters), so the effect system plugs in
// behind it: the engine's own services are gfxUIEngineEffectServices.
// gfxUID3DXEffectServices is a plain set on D3DX effects compiled from
// source that share one parameter pool of their own.
#include "ostrel2/util/corRefHandle.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class effTextureImpl;
struct ID3DXEffect;
struct ID3DXEffectPool;

class gfxUIEffectInstance : public utlRefCount {
public:
    ~gfxUIEffectInstance() override = default;

    // The compiled effect: instances with the same one draw in one pass run.
    virtual const void* GetDeviceEffect() const = 0;
    // The texture bound to a texture parameter, null when none or missing.
    virtual effTextureImpl* GetTexture(const char* parameter) const = 0;
    // Whether the effect has a parameter of that name.
    virtual bool HasParameter(const char* parameter) const = 0;
    // -1 when the parameter is missing.
    virtual int SetTexture(const char* parameter, effTextureImpl* texture) = 0;
    virtual int SetVector(const char* parameter, const float value[4]) = 0;
    // A 4 x 4 matrix, row-major; -1 when the parameter is missing or the
    // instance takes no matrices.
    virtual int SetMatrix(const char* parameter, const float value[16])
    {
        (void)parameter, (void)value;
        return -1;
    }
    // A new unowned instance with the same device effect and parameter values.
    virtual gfxUIEffectInstance* Copy() const = 0;
    // Same device effect and parameter values.
    virtual bool Equals(const gfxUIEffectInstance& other) const = 0;

    // Device effect steps: technique, begin (flags 2) and first pass; the
    // instance's parameter block; end pass and effect.
    virtual int Begin() = 0;
    virtual int ApplyParameters() = 0;
    virtual void End() = 0;

    void OnFirstReference() override {}
    void OnLastRelease() override;
};

// One counted reference to an effect instance.
class gfxUIEffect : public corRefHandle<gfxUIEffectInstance> {
public:
    gfxUIEffect() = default;
    gfxUIEffect(gfxUIEffectInstance* instance) : corRefHandle<gfxUIEffectInstance>(instance) {}
    // Replaces the held instance by a copy of itself (an empty handle stays empty).
    void MakeUnique();
    // Binds a texture on a unique copy; -1 when empty or the parameter is missing.
    int SetTextureUnique(const char* parameter, effTextureImpl* texture);
    // Swaps the held instance for an equal one already shared, registering it otherwise.
    void Share();
    effTextureImpl* GetTexture(const char* parameter) const
    {
        return IsValid() ? Get()->GetTexture(parameter) : nullptr;
    }
};

class gfxUIEffectServices {
public:
    virtual ~gfxUIEffectServices() = default;
    // A new unowned instance of the named effect file, null when it cannot be made.
    virtual gfxUIEffectInstance* Load(const char* name) = 0;
    // The global effect's parameters; -1 when missing.
    virtual int SetGlobalVector(const char* name, const float value[4]) = 0;
    virtual int SetGlobalInt(const char* name, int value) = 0;

    // Registered instances, compared with Equals; an instance leaves when its
    // last reference goes.
    virtual gfxUIEffectInstance* Share(gfxUIEffectInstance* instance);
    void Forget(gfxUIEffectInstance* instance);
    size_t SharedCount() const { return m_shared.size(); }

    // The installed services (not owned), or none.
    static gfxUIEffectServices* Get() { return s_instance; }
    static void Install(gfxUIEffectServices* services) { s_instance = services; }

private:
    std::vector<gfxUIEffectInstance*> m_shared;
    static gfxUIEffectServices* s_instance;
};

// D3DX effects created from source text through one effect pool, so that
// shared parameters ("ViewSizeDepthScale", ...) set on the global effect
// reach every UI effect. Effect files are read from a folder.
class gfxUID3DXEffectServices : public gfxUIEffectServices {
public:
    // The global effect's source (its shared parameters) and where effect files live.
    gfxUID3DXEffectServices(std::string folder, const std::string& globalSource);
    ~gfxUID3DXEffectServices() override;

    gfxUIEffectInstance* Load(const char* name) override;
    // From source text; null with the compiler's errors in `errors`.
    gfxUIEffectInstance* LoadSource(const std::string& source, std::string* errors = nullptr);
    int SetGlobalVector(const char* name, const float value[4]) override;
    int SetGlobalInt(const char* name, int value) override;
    bool IsReady() const { return m_global != nullptr; }
    const std::string& GetErrors() const { return m_errors; }

private:
    ID3DXEffect* Compile(const std::string& source, std::string* errors);

    std::string m_folder;
    std::string m_errors;
    ID3DXEffectPool* m_pool = nullptr;
    ID3DXEffect* m_global = nullptr;
    std::map<std::string, ID3DXEffect*> m_effects;  // compiled once per name
};
