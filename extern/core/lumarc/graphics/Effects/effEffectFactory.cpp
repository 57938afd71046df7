// The effect factory's device-effect side: shader profile, compiled-file
// choice and up-to-date test, dependency records, macro signatures, the
// fallback effect and the progress callback.
#include "lumarc/graphics/Effects/effEffectFactory.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effShaderLibrary.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/util/utlHash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// Keeps the list of loaded device effects with the instances on them, and turns an effect's source
// id into a device effect built from a compiled file. LoadDeviceEffect drives the loading:
// BindCompiled goes down from m_profile to the first compiled file it can bind and checks its
// dependency record against current file sizes and macros, then the source id is aliased to the
// compiled block. For effects that cannot be loaded, the constructor registers a fallback creator
// with the asset manager. The profile has to be set before loading, since the search starts from
// it.
const char* const kSource = "effEffectFactory";

constexpr uint32_t kTagCPFX = assFourCC('C', 'P', 'F', 'X');
constexpr uint32_t kTagPFXD = assFourCC('P', 'F', 'X', 'D');

effShaderLoadingCallback* g_callback = nullptr;
effLoadingProgress g_progress; // used while no factory exists

// The four version numbers the signature starts with.
std::string SignatureText()
{
    // The numbers are written in decimal without separators, so the text begins
    // "23042147483680230633". Four 32-bit numbers need at most 40 digits, which fits the 64 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%u%u%u%u", 0x900u, 0x80000020u, 0x902u, 33u);
    return text;
}

uint32_t FinishSignature(const std::string& text)
{
    // Hashes twice: the text's hash is printed in decimal and those digits are hashed again.
    // Compiled files store the result, so changing either step would make their signatures stop
    // matching.
    char decimal[16];
    std::snprintf(decimal, sizeof decimal, "%u", utlHashString(text));
    return utlHashCString(decimal);
}

// Both GetMacroSignature overloads filter through this, so a macro list and its D3DXMACRO form
// give the same signature.
bool Counted(const char* name, const char* definition)
{
    return name && definition && std::strcmp(name, "PREBUILDING_SHADERARRAYS") != 0;
}

} // namespace

effEffectFactory* effEffectFactory::s_instance = nullptr;

// ---- dependency records ----

int effEffectDependencies::Read(stoChunkReader& reader)
{
    if (reader.BeginChunk() < 0)
        return -1;
    if (reader.GetChunkTag() != kTagPFXD || reader.GetChunkVersion() != 2) {
        reader.EndChunk();
        return -1;
    }
    uint32_t signature = 0, count = 0;
    if (reader.ReadUint32(&signature) < 0 || reader.ReadUint32(&count) < 0) {
        reader.EndChunk();
        return -1;
    }
    stamps.clear();
    // Each entry holds at least an id chunk header and a stamp.
    if (int64_t(count) * 20 > reader.GetBytesLeft()) {
        reader.EndChunk();
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        assId id;
        uint32_t stamp = 0;
        if (id.Unserialize(reader) < 0 || reader.ReadUint32(&stamp) < 0) {
            stamps.clear();
            reader.EndChunk();
            return -1;
        }
        stamps[id] = stamp;
    }
    // Set after the last entry was read, so a fresh record that breaks off halfway stays invalid.
    macroSignature = signature;
    valid = true;
    return reader.EndChunk() < 0 ? -1 : 0;
}

int effEffectDependencies::Write(stoChunkWriter& writer) const
{
    if (!valid)
        return -1;
    // The layout must match Read: signature, count, then id and stamp per entry. Errors are not
    // tested call by call but through the writer's error state at the end.
    writer.BeginChunk(kTagPFXD, 2);
    writer.WriteUint32(&macroSignature);
    const uint32_t count = uint32_t(stamps.size());
    writer.WriteUint32(&count);
    for (auto& s : stamps) {
        s.first.Serialize(writer);
        writer.WriteUint32(&s.second);
    }
    writer.EndChunk();
    return writer.GetErrorState() < 0 ? -1 : 0;
}

// ---- the factory ----

effEffectFactory::effEffectFactory()
{
    // From here on GetInstance finds this factory. With an asset manager present, device-effect
    // handles can get a replacement object from CreateFallbackEffect.
    s_instance = this;
    if (assManager* manager = assManager::GetInstance())
        manager->RegisterMetaInterface(effDeviceEffect::Handle::GetMetaInterface(), nullptr, CreateFallbackEffect);
}

effEffectFactory::~effEffectFactory()
{
    // Leaks are reported while the entries still exist, and s_instance is cleared last, so
    // instances freed later see no factory and skip their RemoveInstance call.
    delete g_callback;
    g_callback = nullptr;
    ReportLeaks();
    m_entries.clear();
    if (assManager* manager = assManager::GetInstance())
        manager->UnregisterMetaInterface(effDeviceEffect::Handle::GetMetaInterface());
    s_instance = nullptr;
}

int effEffectFactory::InitShaderProfile()
{
    IDirect3DDevice9* device = effDeviceServices::Get().GetDevice();
    D3DCAPS9 caps = {};
    // Takes the major version from bits 8 to 15: 0xFFFF0300 gives 3. No device or failing caps
    // give 0, which like a major above 3 leaves m_profile as it was; the error below then appears
    // if no profile had been set before.
    const int major = device && SUCCEEDED(device->GetDeviceCaps(&caps)) ? int((caps.PixelShaderVersion >> 8) & 0xFF) : 0;
    if (major == 1) {
        m_profile = SP_1;
    } else if (major == 2) {
        // Version 2 covers three profiles, so D3DX is asked for the exact one; a null or different
        // name counts as plain SP_2.
        const char* name = D3DXGetPixelShaderProfile(device);
        m_profile = name && std::strcmp(name, "ps_2_a") == 0   ? SP_2a
                    : name && std::strcmp(name, "ps_2_b") == 0 ? SP_2b
                                                               : SP_2;
    } else if (major == 3) {
        m_profile = SP_3;
    }
    if (m_profile == SP_NoShader) {
        COR_REPORT(kSource, corLevelError, "Unknown shader profile found");
        return -1;
    }
    return 0;
}

// Takes ownership of `callback`, which must come from new and differ from the one installed,
// because the old one is deleted first.
int effEffectFactory::SetShaderLoadingCallback(effShaderLoadingCallback* callback)
{
    delete g_callback;
    g_callback = callback ? callback : new DefaultShaderLoadingCallback();
    return 0;
}

effLoadingProgress& effEffectFactory::GetProgress() { return s_instance ? s_instance->m_progress : g_progress; }

void effEffectFactory::NotifyProgress()
{
    if (!g_callback)
        g_callback = new DefaultShaderLoadingCallback();
    g_callback->OnProgress(GetProgress());
}

// The result points into m_entries and holds until an entry is added or removed.
effEffectFactory::Entry* effEffectFactory::FindEntry(const effDeviceEffect* effect)
{
    for (auto& e : m_entries)
        if (e.effect == effect)
            return &e;
    return nullptr;
}

const effEffectFactory::Entry* effEffectFactory::FindEntry(const effDeviceEffect* effect) const
{
    for (auto& e : m_entries)
        if (e.effect == effect)
            return &e;
    return nullptr;
}

void effEffectFactory::AddDeviceEffect(effDeviceEffect* effect)
{
    if (effect && !FindEntry(effect))
        m_entries.push_back({effect, {}});
}

void effEffectFactory::RemoveDeviceEffect(effDeviceEffect* effect)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [effect](const Entry& e) { return e.effect == effect; });
    if (it == m_entries.end())
        return;
    // Instances left on the effect do not keep the entry alive. Once it is gone, RemoveInstance
    // finds no entry for them and does nothing.
    if (!it->instances.empty())
        COR_REPORT(kSource, corLevelInfo, "Impls still exist of effect :%s\n", effect->GetAssetId().ToString().c_str());
    m_entries.erase(it);
}

// ---- compiled files ----

assId effEffectFactory::GetCompiledLibraryId(const assId& library, eShaderProfile profile)
{
    // Swaps the extension for the profile name and ".shc": with a profile name of "_x",
    // "water.shl" would become "water_x.shc". A name without a dot is extended as it is.
    std::string name = library.GetNameText();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return assId(name + effTypes::GetShaderProfileName(profile) + ".shc");
}

bool effEffectFactory::IsShaderLibrary(const assId& id)
{
    if (id.GetPolicy() != assPolicyString)
        return false;
    const char* dot = std::strrchr(id.GetNameText(), '.');
    return dot && strcasecmp(dot, ".shl") == 0;
}

uint32_t effEffectFactory::GetMacroSignature(const MacroList& macros)
{
    // Name and definition are appended in list order, so {"A", "1"} adds "A1", and the order of
    // the macros matters.
    std::string text = SignatureText();
    for (auto& m : macros)
        if (Counted(m.first.c_str(), m.second.c_str()))
            text += m.first + m.second;
    return FinishSignature(text);
}

uint32_t effEffectFactory::GetMacroSignature(const D3DXMACRO* macros)
{
    std::string text = SignatureText();
    for (const D3DXMACRO* m = macros; m && m->Name; ++m)
        if (Counted(m->Name, m->Definition))
            text += std::string(m->Name) + m->Definition;
    return FinishSignature(text);
}

int effEffectFactory::WriteDependencies(stoChunkWriter& writer, const std::set<effIncludeFile::Dependency>& stamps,
                                        const D3DXMACRO* macros)
{
    effEffectDependencies record;
    record.valid = true;
    record.macroSignature = GetMacroSignature(macros);
    for (auto& d : stamps)
        record.stamps[d.id] = d.size;
    return record.Write(writer);
}

bool effEffectFactory::IsCompiledUpToDate(uint32_t tag, uint32_t version, const effEffectDependencies& dependencies,
                                          const MacroList& macros)
{
    if (tag != kTagCPFX || version != 3)
        return false;
    // In this mode LoadDeviceEffect does not turn to the source, so a file with the right header
    // is accepted whatever its stamps say.
    if (effDeviceServices::Get().settings.CompiledEffectsOnly)
        return true;
    assManager* manager = assManager::GetInstance();
    bool changed = false;
    for (auto& s : dependencies.stamps) {
        const uint32_t size = manager ? manager->GetAssetSize(s.first) : 0;
        // A size of 0 means the source cannot be measured, for example because there is no
        // manager. The compiled file is then accepted at once, even if an earlier stamp differed,
        // and the macros are not compared.
        if (size == 0)
            return true;
        if (size != s.second)
            changed = true;
    }
    return !changed && dependencies.macroSignature == GetMacroSignature(macros);
}

bool effEffectFactory::LoadLibraryDependencies(const effEffectDependencies& dependencies, uint32_t tag,
                                               uint32_t version, eShaderProfile profile)
{
    // An unknown header asks for no libraries; such a file is still turned down, by
    // IsCompiledUpToDate.
    if (tag != kTagCPFX || version != 3)
        return true;
    if (effDeviceServices::Get().settings.IgnoreLibraryDependencies)
        return true;
    for (auto& s : dependencies.stamps) {
        // Other files are passed over. A library is loaded in the version compiled for the
        // effect's own profile, and the first one that fails makes the effect unusable.
        if (!IsShaderLibrary(s.first))
            continue;
        effShaderLibrary* library = effShaderLibrary::GetInstance();
        if (!library || library->EnsureLoaded(GetCompiledLibraryId(s.first, profile)) < 0)
            return false;
    }
    return true;
}

int effEffectFactory::BindCompiled(effLoadContext& context, effDeviceEffect::Handle& out)
{
    assManager* manager = assManager::GetInstance();
    if (!manager)
        return -1;
    eShaderProfile profile = m_profile;
    assId compiled;
    for (;;) {
        // Binding serves as the test for existence. A missing file moves the search one profile
        // down until none is left. The first file found settles it: if that one turns out stale,
        // no lower profile is tried.
        compiled = effDeviceEffect::GetCompiledName(profile, context.effect);
        out.Release();
        if (out.Bind(compiled, &context, assGetBlockNoFailure) >= 0)
            break;
        if (profile == SP_NoShader)
            return -1;
        profile = effTypes::GetLowerShaderProfile(profile);
        if (profile == SP_NoShader)
            return -1;
    }
    assHandle<assBaseGeneric> raw;
    assBaseGeneric* bytes = raw.Bind(compiled, nullptr, assGetBlockNoFailure) >= 0 ? raw.Lock() : nullptr;
    if (!bytes || !bytes->GetData()) {
        raw.Release();
        out.Release();
        COR_REPORT(kSource, corLevelError, "Can't open a compiled file we just bound to...");
        return -1;
    }
    effEffectDependencies dependencies;
    uint32_t tag = 0, version = 0;
    {
        stoFileMemory memory(bytes->GetData(), bytes->GetLength());
        stoChunkReader reader(&memory);
        if (reader.IsValid() && reader.BeginChunk() == 0) {
            tag = reader.GetChunkTag();
            version = reader.GetChunkVersion();
            dependencies.Read(reader);
        }
    }
    const bool usable = LoadLibraryDependencies(dependencies, tag, version, profile) &&
                        IsCompiledUpToDate(tag, version, dependencies, effDefaultCallbacks::GetShaderMacros(profile));
    // Both handles must let go before UnloadAsset, or they would themselves keep the block in
    // place.
    raw.Release();
    out.Release();
    // A block that stays (someone else holds it) still holds the raw bytes:
    // binding it as a device effect now would not load the effect.
    const bool unloaded = manager->UnloadAsset(compiled);
    if (!usable || !unloaded) {
        dependencies.Clear();
        return -1;
    }
    return out.Bind(compiled, &context) < 0 ? -1 : 0;
}

int effEffectFactory::LoadDeviceEffect(const assId& effect, effDeviceEffect** out)
{
    if (out)
        *out = nullptr;
    assManager* manager = assManager::GetInstance();
    effEffectFactory* factory = s_instance;
    if (!manager)
        return -1;
    effLoadContext context(effect, true);
    const gfxDeviceSettings& settings = effDeviceServices::Get().settings;
    // An id the manager already has a block for goes straight to the bind below, as it does
    // without a factory or with AlwaysCompileEffects set.
    if (!manager->HasBlock(effect) && factory && !settings.AlwaysCompileEffects) {
        effDeviceEffect::Handle compiled;
        bool bound = factory->BindCompiled(context, compiled) == 0;
        if (!bound && settings.CompiledEffectsOnly) {
            COR_REPORT(kSource, corLevelInfo, "Failed to locate compiled effect file (%s)", effect.ToString().c_str());
        } else if (!bound) {
            // Loading takes compiled data only, so offering the source never
            // makes a compiled file; the second look finds one a compile step made.
            assHandle<assBaseGeneric> source;
            if (assBaseGeneric* bytes = source.Bind(effect, nullptr, assGetBlockNoFailure) >= 0 ? source.Lock() : nullptr) {
                stoFileMemory memory(bytes->GetData(), bytes->GetLength());
                context.Compiled = false;
                auto temporary = std::make_unique<effDeviceEffect>();
                effDeviceEffect::LoadCompiled(temporary.get(), effect, &memory, &context);
                temporary.reset();
                source.Release();
                // The raw source block has to go, as the same id is about to become an alias and
                // be bound as a device effect.
                manager->UnloadAsset(effect);
                context.Compiled = true;
                bound = factory->BindCompiled(context, compiled) == 0;
            }
        }
        if (bound) {
            // Makes the source id lead to the compiled block, so that the bind below reaches it.
            // The alias is made while `compiled` still holds the block.
            manager->AddAlias(effect, compiled.Base().GetBlock());
            compiled.Release();
        }
    }
    effDeviceEffect::Handle handle;
    int result = handle.Bind(effect, &context);
    // A failed bind is passed on as 1, because Lock may still deliver the fallback effect; -1 is
    // kept for having no effect at all.
    if (result == -1)
        result = 1;
    effDeviceEffect* device = handle.Lock();
    if (!device) {
        handle.Release();
        return -1;
    }
    effDeviceEffect::SetAssetHandle(handle, device);
    if (out)
        *out = device;
    handle.Release();
    return result;
}

assBase* effEffectFactory::CreateFallbackEffect(const assId* id, assContextBase*, int reason, void*)
{
    const std::string text = id ? id->ToString() : assId().ToString();
    if (reason == 1)
        COR_REPORT(kSource, corLevelInfo, "Effect %s not found. Using default fallback", text.c_str());
    else if (reason == 2)
        COR_REPORT(kSource, corLevelInfo, "Error encountered loading Effect %s. Using default fallback", text.c_str());
    // The caller receives the new object; if CreateFallback fails, it is deleted here and null is
    // returned.
    auto* effect = new effDeviceEffect();
    if (effDeviceEffect::CreateFallback(effect) < 0) {
        delete effect;
        return nullptr;
    }
    return effect;
}

void effEffectFactory::OnLostDevice()
{
    // Direct3D 9 refuses a reset while default-pool resources are alive, so the instances let go
    // of such textures here and OnResetDevice fetches them again.
    for (auto& e : m_entries) {
        // Ends the effects of the active slots once each, then this effect's device objects.
        if (e.effect)
            e.effect->OnLostDevice();
        for (const auto& [order, instance] : e.instances)
            instance->ReleaseDeviceTextures();
    }
    effDeviceServices::Get().softwareVertexProcessing = 0;
    if (IDirect3DDevice9* device = effDeviceServices::Get().GetDevice())
        device->SetSoftwareVertexProcessing(FALSE);
}

int effEffectFactory::OnResetDevice()
{
    for (auto& e : m_entries) {
        if (e.effect)
            e.effect->OnResetDevice();
        for (const auto& [order, instance] : e.instances)
            instance->RestoreDeviceTextures();
    }
    return 0;
}

void effEffectFactory::ReportLeaks()
{
    bool reported = false;
    for (auto& e : m_entries) {
        for (const auto& [order, instance] : e.instances) {
            // The heading with the entry count is printed once, before the first instance that
            // still has references.
            if (instance->GetRefCount() <= 0)
                continue;
            if (!reported) {
                COR_REPORT(kSource, corLevelWarning, "Effects (%d) still allocated at shutdown!", int(m_entries.size()));
                reported = true;
            }
            COR_REPORT(kSource, corLevelInfo, "\t%d Instances of effect :%s\n", int(instance->GetRefCount()),
                       e.effect ? e.effect->GetAssetId().ToString().c_str() : assId().ToString().c_str());
        }
        // Drops the lists without freeing the instances, which belong to whoever still holds
        // references.
        e.instances.clear();
        e.order.clear();
    }
    m_entries.clear();
}
