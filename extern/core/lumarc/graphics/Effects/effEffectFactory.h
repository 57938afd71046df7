#pragma once
// The bookkeeping behind effects: every loaded device effect with the
// instances built on it (for sharing equal instances), the shader profile,
// choosing the compiled file of the best usable profile and deciding whether
// it is up to date, the built-in fallback for missing effects, device loss
// and reset, the leak report, and the loading progress with its callback.
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effShaderLoading.h"

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

class effEffectImpl;
class stoChunkReader;
class stoChunkWriter;

// What a compiled effect was built from: the files it read with their sizes
// and the signature of the macro list ('PFXD' version 2).
struct effEffectDependencies {
    bool valid = false;
    uint32_t macroSignature = 0;
    std::map<assId, uint32_t> stamps;

    // -1 (chunk left unread) for another tag or version.
    int Read(stoChunkReader& reader);
    // -1 without writing when not valid.
    int Write(stoChunkWriter& writer) const;
    void Clear() { stamps.clear(); }
};

class effEffectFactory {
public:
    using MacroList = std::vector<std::pair<std::string, std::string>>;
    struct Entry {
        effDeviceEffect* effect = nullptr;       // not counted
        // Not counted, in registration order (the map's keys); `order` finds
        // an instance's key, so that freeing many instances of one effect, in
        // whatever order, does not walk the list for each.
        std::map<uint64_t, effEffectImpl*> instances;
        std::unordered_map<const effEffectImpl*, uint64_t> order;
    };

    effEffectFactory();
    ~effEffectFactory();
    static effEffectFactory* GetInstance() { return s_instance; }

    // From the device's pixel-shader version class; -1 after
    // "Unknown shader profile found".
    int InitShaderProfile();
    eShaderProfile GetShaderProfile() const { return m_profile; }
    void SetShaderProfile(eShaderProfile profile) { m_profile = profile; }

    // Deletes the current callback; installs `callback`, or a new default one.
    static int SetShaderLoadingCallback(effShaderLoadingCallback* callback);
    // The progress record of the factory (or a process-wide one without
    // a factory) and its delivery to the current callback.
    static effLoadingProgress& GetProgress();
    static void NotifyProgress();

    // Instances (the instance class calls these as it is made and freed).
    effEffectImpl* CreateInstance(const assId& effect, int* loadResult);
    effEffectImpl* CloneInstance(effEffectImpl* instance);
    void AddInstance(effEffectImpl* instance);
    void RemoveInstance(effEffectImpl* instance);
    effEffectImpl* FindSharedInstance(effEffectImpl* instance) const;

    void AddDeviceEffect(effDeviceEffect* effect);
    void RemoveDeviceEffect(effDeviceEffect* effect);
    const std::vector<Entry>& GetEntries() const { return m_entries; }

    // The device-effect half of loading an instance: finds (or falls back
    // for) the compiled effect of `effect`, binds the device effect and tells
    // it its handle. `out` gets the device effect (not counted) or none; the
    // result is the bind result (-1 turned into 1), or -1 when no effect
    // could be had. The instance then copies its defaults and phase.
    static int LoadDeviceEffect(const assId& effect, effDeviceEffect** out);

    // 0 with `out` bound to an up-to-date compiled effect, or -1.
    int BindCompiled(effLoadContext& context, effDeviceEffect::Handle& out);
    // `tag`/`version`: the compiled file's header chunk.
    static bool IsCompiledUpToDate(uint32_t tag, uint32_t version, const effEffectDependencies& dependencies,
                                   const MacroList& macros);
    static bool LoadLibraryDependencies(const effEffectDependencies& dependencies, uint32_t tag, uint32_t version,
                                        eShaderProfile profile);
    static assId GetCompiledLibraryId(const assId& library, eShaderProfile profile);
    // Text after the last "." is "shl", without regard to case.
    static bool IsShaderLibrary(const assId& id);
    static uint32_t GetMacroSignature(const MacroList& macros);
    // Macros as handed to the compiler: pairs ended by {null, null}.
    static uint32_t GetMacroSignature(const D3DXMACRO* macros);
    static int WriteDependencies(stoChunkWriter& writer, const std::set<effIncludeFile::Dependency>& stamps,
                                 const D3DXMACRO* macros);

    // The asset manager's fallback creator for device-effect handles.
    static assBase* CreateFallbackEffect(const assId* id, assContextBase* context, int reason, void* user);

    void OnLostDevice();
    int OnResetDevice();
    void ReportLeaks();

    effEffectFactory(const effEffectFactory&) = delete;
    effEffectFactory& operator=(const effEffectFactory&) = delete;

private:
    Entry* FindEntry(const effDeviceEffect* effect);
    const Entry* FindEntry(const effDeviceEffect* effect) const;

    std::vector<Entry> m_entries;
    effLoadingProgress m_progress;
    eShaderProfile m_profile = SP_NoShader;
    static effEffectFactory* s_instance;
};
