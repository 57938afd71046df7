// Device effects: loading compiled caches, compiling sources into them,
// include resolution through the asset system, compiled names, the fallback
// effect and the object's binding to its asset.
#include "lumarc/graphics/Effects/effDeviceEffect.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "lumarc/graphics/Effects/effShaderLibrary.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/storage/stoFileUtils.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace {

const char* const kSource = "effDeviceEffect";

// CPFX is the outer chunk of a compiled cache; PFXD and then BIFX sit inside it. Compile writes
// this layout and ReadCompiled insists on it, so a changed tag, version or order must change in
// both.
constexpr uint32_t kTagCPFX = assFourCC('C', 'P', 'F', 'X');
constexpr uint32_t kTagPFXD = assFourCC('P', 'F', 'X', 'D');
constexpr uint32_t kTagBIFX = assFourCC('B', 'I', 'F', 'X');

// RM_NORMAL and TM_STATIC are no HLSL words: CreateFallback passes no include handler, so they can
// come only from its macro list. The shader draws one flat colour and needs just the world and
// view-projection matrices.
const char kFallbackSource[] = R"(
string Phase = "Opaque";
float4x3 gWorldMatrix : World;
shared float4x4 gViewProjectionMatrix : ViewProjection;
float4 FallbackVS(float3 position : POSITION) : POSITION
{
    return mul(float4(mul(float4(position, 1), gWorldMatrix), 1), gViewProjectionMatrix);
}
float4 FallbackPS() : COLOR
{
    return float4(0.8, 0.4, 0.8, 1);
}
technique Fallback_Static < string VertexDecl = "position0 float3"; int RenderMode = RM_NORMAL;
                            int TransformMode = TM_STATIC; >
{
    pass Fallback_Static_Pass0
    {
        VertexShader = compile vs_2_0 FallbackVS();
        PixelShader = compile ps_2_0 FallbackPS();
        FogEnable = false;
    }
}
)";

// The profile's macros, then the extra ones, then the terminator.
std::vector<D3DXMACRO> MacroArray(eShaderProfile profile, const D3DXMACRO* extra)
{
    // The entries are bare pointers into the strings of the profile's list, so the array is valid
    // only until ResetShaderMacros drops that list.
    std::vector<D3DXMACRO> macros;
    for (auto& m : effDefaultCallbacks::GetShaderMacros(profile))
        macros.push_back({m.first.c_str(), m.second.c_str()});
    for (const D3DXMACRO* m = extra; m && m->Name; ++m)
        macros.push_back(*m);
    macros.push_back({nullptr, nullptr});
    return macros;
}

// The length search stops at the buffer's size, so text without a terminator is not read past its
// end; a null or empty buffer gives an empty string.
std::string BufferText(ID3DXBuffer* buffer)
{
    if (!buffer || !buffer->GetBufferPointer())
        return std::string();
    const char* p = static_cast<const char*>(buffer->GetBufferPointer());
    return std::string(p, strnlen(p, buffer->GetBufferSize()));
}

// Nulls the caller's pointer, so a second call does nothing and the variable can receive a new
// buffer. Compile uses `messages` twice this way.
void SafeRelease(ID3DXBuffer*& buffer)
{
    if (buffer)
        buffer->Release();
    buffer = nullptr;
}

// Fills the one shared progress record before notifying, because the notification passes no
// arguments.
void Progress(const std::string& name, int stage)
{
    effLoadingProgress& progress = effEffectFactory::GetProgress();
    progress.name = name;
    progress.stage = stage;
    effEffectFactory::NotifyProgress();
}

// Scans one file for the keyword groups; recurses into its includes.
int ScanBytes(const char* data, size_t size, std::vector<effDeviceEffect::KeywordGroup>& groups,
              std::set<assId>& visited)
{
    // Results are 0 or -1, and or-ing in a -1 keeps the total negative: one unreadable include
    // marks the whole scan as failed without stopping it.
    int result = 0;
    static const char kInclude[] = "#include";
    const size_t includeLength = sizeof kInclude - 1;
    size_t i = 0;
    while (i < size) {
        bool matched = false;
        for (auto& group : groups) {
            // The groups are shared with the recursive scans, so a group found in an include is
            // not searched for again here.
            if (group.found)
                continue;
            for (auto& keyword : group.keywords) {
                // The size test comes first so the comparison stays inside the data. Matching
                // ignores case and word boundaries: at "VS_2_0" the keyword "vs_2" matches, its
                // group is marked and the scan moves on four characters.
                if (keyword.size() <= size - i && strncasecmp(data + i, keyword.c_str(), keyword.size()) == 0) {
                    group.found = true;
                    i += keyword.size();
                    matched = true;
                    break;
                }
            }
            if (matched)
                break;
        }
        if (matched)
            continue;
        // The name must open and close on the directive's own line. For #include "a.fxh" the scan
        // stops at the first quote, takes the five characters up to the second and continues
        // behind it. The form with angle brackets meets the line's end before a quote and is
        // passed over.
        if (includeLength <= size - i && std::memcmp(data + i, kInclude, includeLength) == 0) {
            size_t p = i + includeLength;
            while (p < size && data[p] != '"' && data[p] != '\n')
                ++p;
            if (p < size && data[p] == '"') {
                const size_t start = ++p;
                while (p < size && data[p] != '"' && data[p] != '\n')
                    ++p;
                if (p < size && data[p] == '"') {
                    const std::string name(data + start, p - start);
                    result |= effDeviceEffect::ScanProfileKeywords(assId(name), groups, visited);
                    ++p;
                }
            }
            // p is at least the directive's length beyond i, even when no name was found, so the
            // loop moves forward.
            i = p;
            continue;
        }
        ++i;
    }
    return result;
}

} // namespace

// Memory from the aligned form of operator new must go back through the aligned delete with the
// same alignment. Changing the 16 here means changing it in both allocation functions.
void effAlignedFree::operator()(void* p) const { ::operator delete(p, std::align_val_t(16)); }

effAlignedBytes effAllocateBlock(size_t bytes)
{
    // A request for nothing gives a null pointer, not an empty allocation, so the pointer may be
    // read only when the size is above zero.
    if (bytes == 0)
        return effAlignedBytes();
    auto* p = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(16)));
    std::memset(p, 0, bytes);
    return effAlignedBytes(p);
}

effAlignedEntries effAllocateEntries(size_t count)
{
    if (count == 0)
        return effAlignedEntries();
    auto* p = static_cast<effParameterEntry*>(::operator new(count * sizeof(effParameterEntry), std::align_val_t(16)));
    // The memory is raw, so each entry is constructed in place. The deleter runs no destructors,
    // which holds only while effParameterEntry stays trivially destructible.
    for (size_t i = 0; i < count; ++i)
        new (p + i) effParameterEntry{nullptr, 0, 0};
    return effAlignedEntries(p);
}

bool effLoadContext::Equals(const assContextBase& other) const
{
    // The cast is unchecked: the caller must pass another effLoadContext. The id policy then
    // decides what is compared, the name or the integer; for other policies, equal policy and
    // Compiled flag are enough.
    const auto& o = static_cast<const effLoadContext&>(other);
    if (effect.GetPolicy() != o.effect.GetPolicy() || Compiled != o.Compiled)
        return false;
    if (effect.GetPolicy() == assPolicyString)
        return effect.GetName() == o.effect.GetName();
    if (effect.GetPolicy() == assPolicyInteger)
        return effect.GetInteger() == o.effect.GetInteger();
    return true;
}

// ---- includes ----

void effIncludeFile::Record(const assId& id)
{
    // Dependencies are ordered by id alone, so this probe finds an earlier entry even though its
    // size is still 0, and the manager is asked for the size once per id.
    Dependency d;
    d.id = id;
    if (dependencies.count(d))
        return;
    assManager* manager = assManager::GetInstance();
    d.size = manager ? manager->GetAssetSize(id) : 0;
    dependencies.insert(d);
}

HRESULT effIncludeFile::Open(D3DXINCLUDE_TYPE, const char* fileName, const void*, const void** data, UINT* bytes)
{
    const assId id(fileName ? fileName : "");
    // Recorded before the bind, so an include that cannot be found is still listed as a
    // dependency.
    Record(id);
    assHandle<effIncludeFileImpl, assContextBase> handle;
    // The outputs are cleared before anything can fail, so a failed open leaves null and 0 behind.
    if (data)
        *data = nullptr;
    if (bytes)
        *bytes = 0;
    if (handle.Bind(id, nullptr, assGetBlockNoFailure) < 0)
        return D3DERR_NOTFOUND;
    effIncludeFileImpl* file = handle.Lock();
    if (!file || !data || !bytes) {
        handle.Release();
        return D3DERR_NOTFOUND;
    }
    // The compiler reads the bytes after the handle is released, so it gets its own copy, which
    // Close frees with the matching array delete. The extra byte is a terminator outside the
    // reported size: a 10-byte file takes 11 bytes and reports 10.
    auto* copy = new uint8_t[file->bytes.size() + 1];
    if (!file->bytes.empty())
        std::memcpy(copy, file->bytes.data(), file->bytes.size());
    copy[file->bytes.size()] = 0;
    *data = copy;
    *bytes = UINT(file->bytes.size());
    handle.Release();
    return S_OK;
}

HRESULT effIncludeFile::Close(const void* data)
{
    delete[] static_cast<const uint8_t*>(data);
    return S_OK;
}

int effIncludeFileImpl::Read(stoFile* stream, const assId&, assContextBase*)
{
    bytes.clear();
    // A null stream counts as length -1 and takes the error path. An empty file succeeds with no
    // bytes, and a failed read leaves none behind.
    const int size = stream ? stream->GetLength() : -1;
    if (size >= 0) {
        bytes.resize(size_t(size));
        if (size == 0 || stream->Read(bytes.data(), uint32_t(size)) >= 0)
            return 0;
    }
    bytes.clear();
    COR_REPORT(kSource, corLevelError, "Cannot read effect header");
    return -1;
}

// ---- life cycle ----

effDeviceEffect::effDeviceEffect() : assBase(false) {}

effDeviceEffect::~effDeviceEffect()
{
    // The factory forgets the object first, while it is still whole; only then are its Direct3D
    // effect and its asset binding given up.
    if (effEffectFactory* factory = effEffectFactory::GetInstance())
        factory->RemoveDeviceEffect(this);
    Clear();
    m_assetHandle.Release();
}

void effDeviceEffect::Clear()
{
    // The slots are process-wide and hold raw pointers, so each slot naming this effect goes back
    // to idle; otherwise it would point at an effect whose data is gone.
    for (int s = 0; s < kSlotCount; ++s) {
        effActiveSlot& slot = GetActiveSlot(s);
        if (slot.effect == this)
            slot = effActiveSlot();
    }
    m_table.reset();
    m_valueCount = 0;
    m_parameterCount = 0;
    m_defaultBlock.reset();
    m_defaultBlockSize = 0;
    // Technique names belong to the Direct3D effect, and the lists and the current technique are
    // plain pointers to techniques. All of them are dropped before the effect is released below.
    m_techniques.clear();
    for (auto& list : m_lists)
        list.clear();
    m_currentTechnique = nullptr;
    m_phaseGroup = 0xFFFF;
    m_subPhase = 0xFFFF;
    if (m_effect)
        m_effect->Release();
    m_effect = nullptr;
}

void effDeviceEffect::OnFirstReference()
{
    // The lock keeps the asset held while the effect is referenced; OnLastRelease gives it up.
    m_assetHandle.Lock();
    if (effEffectFactory* factory = effEffectFactory::GetInstance())
        factory->AddDeviceEffect(this);
}

void effDeviceEffect::OnLastRelease()
{
    // Only device resources are let go here. The Direct3D effect itself stays until Clear.
    if (m_effect)
        m_effect->OnLostDevice();
    m_assetHandle.Release();
}

assId effDeviceEffect::GetAssetId() const
{
    const assBlock* block = m_assetHandle.Base().GetBlock();
    return block ? block->GetManagerKey() : assId();
}

void effDeviceEffect::SetAssetHandle(Handle& handle, effDeviceEffect* effect)
{
    // Locked just to compare the object behind the handle with `effect`; the unlock at the end
    // serves both branches. On a match the effect gives up its old binding and takes on the
    // handle's. A null effect is reported too, even if the lock also gave null.
    effDeviceEffect* locked = handle.Lock();
    if (locked == effect && effect) {
        effect->m_assetHandle.Release();
        effect->m_assetHandle.Base().Assign(handle.Base());
    } else {
        COR_REPORT(kSource, corLevelFatal, "Setting asset handle for <%p> to an unrelated asset <%p>.",
                   static_cast<void*>(effect), static_cast<void*>(locked));
    }
    handle.Unlock();
}

// ---- loading ----

int effDeviceEffect::Read(stoFile* stream, const assId& loadId, assContextBase* context)
{
    // The type code is checked before the downcast. A context of another type becomes null, which
    // Load answers with -1.
    effLoadContext* c = context && context->GetType() == assFourCC('C', 'E', 'L', 'C')
                            ? static_cast<effLoadContext*>(context)
                            : nullptr;
    return Load(stream, loadId, c);
}

int effDeviceEffect::Load(stoFile* stream, const assId& id, effLoadContext* context)
{
    // Clearing first lets the same object be loaded again, and a failure to read the cache leaves
    // it without a Direct3D effect.
    Clear();
    effLoadingProgress& progress = effEffectFactory::GetProgress();
    progress.index = 1;
    progress.total = 1;
    if (!context)
        return -1;
    const int loaded = LoadCompiled(this, id, stream, context);
    if (loaded < 0)
        return loaded;
    Progress(id.ToString(), effLoadingProgress::Processing);
    return FinishCreate(id);
}

int effDeviceEffect::FinishCreate(const assId& id)
{
    // The call to front() below needs at least one technique, so a result of 0 or more from
    // ParseTechniques has to mean that the list is not empty.
    const int parsed = ParseTechniques(id);
    if (parsed < 0) {
        COR_REPORT(kSource, corLevelError, "Failed Parsing the effect");
        return -1;
    }
    m_currentTechnique = nullptr;
    m_effect->SetTechnique(m_techniques.front().handle);
    if (effEffectStateManager* manager = effEffectStateManager::GetInstance())
        m_effect->SetStateManager(manager);
    Progress(id.ToString(), effLoadingProgress::Finished);
    return parsed;
}

int effDeviceEffect::LoadCompiled(effDeviceEffect* effect, const assId& id, stoFile* stream, effLoadContext* context)
{
    // The loading stage is announced before the checks, so it is seen even for a load that is then
    // refused.
    Progress(id.ToString(), effLoadingProgress::LoadingFile);
    if (!context || !context->Compiled || !effect)
        return -1;
    return ReadCompiled(stream, effect, id) < 0 ? -1 : 0;
}

int effDeviceEffect::ReadCompiled(stoFile* stream, effDeviceEffect* effect, const assId& id)
{
    if (!stream || !effect)
        return -1;
    stoChunkReader reader(stream);
    // Only the binary chunk form is accepted, the one Compile writes.
    if (!reader.IsValid() || reader.GetMode() != stoChunkBinary)
        return -1;
    // Peeking first keeps a damaged chunk size from being reported.
    auto begin = [&reader](uint32_t tag, uint32_t version) {
        // The order matters: the tag is peeked, then the chunk opened, and only an open chunk can
        // give its version. A wrong version leaves the chunk open, but the caller then gives up
        // the whole read.
        return reader.PeekChunkTag() == tag && reader.BeginChunk() == 0 && reader.GetChunkVersion() == version;
    };
    // PFXD is opened and closed at once, which passes over the dependency record; loading needs
    // only the BIFX chunk behind it.
    if (!begin(kTagCPFX, 3) || !begin(kTagPFXD, 2) || reader.EndChunk() < 0 || !begin(kTagBIFX, 3))
        return -1;
    uint32_t n = 0;
    // The count comes from the file, so it is held against the bytes left before memory is taken.
    // A damaged count of 4000000000 in a small file fails here; the 64-bit comparison keeps it
    // from turning negative.
    if (reader.ReadUint32(&n) < 0 || int64_t(n) > reader.GetBytesLeft())
        return -1;
    std::vector<uint8_t> bytes(n);
    if (n && reader.ReadBytes(bytes.data(), n) < 0)
        return -1;

    ID3DXBuffer* errors = nullptr;
    ID3DXEffect* created = nullptr;
    // Macros and includes were resolved when the cache was compiled, so both are null. The effect
    // pool is what lets effects share their `shared` parameters.
    const HRESULT hr = D3DXCreateEffect(effDeviceServices::Get().GetDevice(), bytes.data(), UINT(n), nullptr, nullptr,
                                        GetCompileFlags(), effDeviceServices::Get().effectPool, &created, &errors);
    // Any message buffer counts as failure, even when the call succeeded, so a created effect may
    // have to be released here as well.
    if (FAILED(hr) || errors || !created) {
        COR_REPORT(kSource, corLevelWarning, "%s", id.ToString().c_str());
        SafeRelease(errors);
        if (created)
            created->Release();
        return -1;
    }
    // The old pointer is overwritten, not released, so the effect must have been cleared before,
    // as Load does.
    effect->m_effect = created;
    return 0;
}

DWORD effDeviceEffect::GetCompileFlags()
{
    // Only the value 1 selects optimised code; every other value gives a debug build without
    // optimisation or preshaders.
    return effDeviceServices::Get().settings.OptimizedShaders == 1
               ? D3DXSHADER_OPTIMIZATION_LEVEL3 | D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY
               : D3DXSHADER_DEBUG | D3DXSHADER_SKIPOPTIMIZATION | D3DXSHADER_NO_PRESHADER |
                     D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY;
}

int effDeviceEffect::CreateFallback(effDeviceEffect* effect)
{
    if (!effect)
        return -1;
    effect->Clear();
    const std::vector<D3DXMACRO> macros = MacroArray(SP_1, nullptr);
    ID3DXBuffer* errors = nullptr;
    ID3DXEffect* created = nullptr;
    // The source is compiled directly from memory, without the cache. The length leaves out the
    // literal's terminator.
    const HRESULT hr =
        D3DXCreateEffect(effDeviceServices::Get().GetDevice(), kFallbackSource, UINT(sizeof kFallbackSource - 1),
                         macros.data(), nullptr, GetCompileFlags(), effDeviceServices::Get().effectPool, &created,
                         &errors);
    if (FAILED(hr) || errors || !created) {
        COR_REPORT(kSource, corLevelWarning, "Failed to compile the fallback effect:");
        SafeRelease(errors);
        if (created)
            created->Release();
        return -1;
    }
    effect->m_effect = created;
    const int parsed = effect->ParseTechniques(assId("effFallbackEffect.h"));
    if (parsed < 0)
        return parsed;
    // As in FinishCreate, this relies on a successful parse leaving at least one technique.
    created->SetTechnique(effect->m_techniques.front().handle);
    if (effEffectStateManager* manager = effEffectStateManager::GetInstance())
        created->SetStateManager(manager);
    effect->m_currentTechnique = nullptr;
    return parsed;
}

// ---- compiling ----

assId effDeviceEffect::GetCompiledName(eShaderProfile profile, const assId& id)
{
    // The profile name goes between stem and extension: with a profile name of X, "metal.fx"
    // becomes "metalX.fxc" and "metal.shl" becomes "metalX.shc". The extension test is
    // case-sensitive. Other names keep their extension and gain a plain ".fxc", and ids that are
    // neither string nor integer come back unchanged.
    const std::string profileName = effTypes::GetShaderProfileName(profile);
    if (id.GetPolicy() == assPolicyInteger)
        return assId(std::to_string(id.GetInteger()) + profileName + ".fxc");
    if (id.GetPolicy() != assPolicyString)
        return id;
    const std::string name = id.GetNameText();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string extension = name.substr(dot);
        if (extension == ".fx")
            return assId(name.substr(0, dot) + profileName + ".fxc");
        if (extension == ".shl")
            return assId(name.substr(0, dot) + profileName + ".shc");
    }
    return assId(name + ".fxc");
}

bool effDeviceEffect::IsCompiledName(const assId& id, assId& source)
{
    if (id.GetPolicy() != assPolicyString)
        return false;
    const std::string name = id.GetNameText();
    // `source` is written only when the answer is true; before that it keeps the caller's value.
    if (name.find(".shc") == std::string::npos && name.find(".fxc") == std::string::npos)
        return false;
    eShaderProfile profile;
    effTypes::SplitCompiledName(id, source, profile);
    return true;
}

void effDeviceEffect::GetBuildProfiles(const assId& id, std::vector<eShaderProfile>& out)
{
    // Without the setting, the source is not scanned: the factory's current profile is the single
    // target, or SP_NoShader when there is no factory.
    if (!effDeviceServices::Get().settings.AlwaysCompileEffects) {
        const effEffectFactory* factory = effEffectFactory::GetInstance();
        out.push_back(factory ? factory->GetShaderProfile() : SP_NoShader);
        return;
    }
    // The position of a group fixes which profiles it adds below. A source with "vs_2_0" and
    // "ps_3_0" marks groups 1 and 2 and gives SP_2, SP_2a, SP_2b and SP_3. With no keyword found
    // nothing is added, and Compile then has nothing to build.
    std::vector<KeywordGroup> groups(3);
    groups[0].keywords = {"vs_1", "ps_1", "USE_MAX_VS_VERSION", "USE_MAX_PS_VERSION"};
    groups[1].keywords = {"vs_2", "ps_2"};
    groups[2].keywords = {"vs_3", "ps_3"};
    std::set<assId> visited;
    ScanProfileKeywords(id, groups, visited);
    if (groups[0].found)
        out.push_back(SP_1);
    if (groups[1].found) {
        out.push_back(SP_2);
        out.push_back(SP_2a);
        out.push_back(SP_2b);
    }
    if (groups[2].found)
        out.push_back(SP_3);
}

int effDeviceEffect::ScanProfileKeywords(const assId& id, std::vector<KeywordGroup>& groups, std::set<assId>& visited)
{
    // An id is scanned once, which ends include cycles and spares headers reached by several
    // paths.
    if (!visited.insert(id).second)
        return 0;
    assHandle<effIncludeFileImpl, assContextBase> handle;
    if (handle.Bind(id, nullptr, assGetBlockNoFailure) < 0)
        return -1;
    int result = -1;
    if (effIncludeFileImpl* file = handle.Lock()) {
        // Copied: the recursion binds other files and the lock is dropped first.
        const std::vector<uint8_t> bytes = file->bytes;
        handle.Unlock();
        result = ScanBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size(), groups, visited);
    }
    // The handle is released before the manager is asked to unload the file, so this scan no
    // longer holds it.
    handle.Release();
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(id);
    return result;
}

int effDeviceEffect::Compile(stoFile* source, const assId& id, stoFileMemory* output, const D3DXMACRO* extraMacros)
{
    std::vector<char> text;
    const int length = source ? source->GetLength() : -1;
    if (length >= 0) {
        // One extra zero byte ends the text. It also keeps an empty source apart from a failed
        // one: length 0 gives a vector of one byte, while a null source or failed read leaves the
        // vector empty.
        text.resize(size_t(length) + 1, 0);
        if (length > 0 && source->Read(text.data(), uint32_t(length)) < 0)
            text.clear();
    }
    if (text.empty() || !output) {
        COR_REPORT(kSource, corLevelWarning, "Failed to load the file %s", id.ToString().c_str());
        return -1;
    }
    std::vector<eShaderProfile> profiles;
    GetBuildProfiles(id, profiles);
    const DWORD flags = GetCompileFlags();
    for (eShaderProfile profile : profiles) {
        // A fresh handler per profile, since the macros can steer which headers are included; each
        // cache then lists only its own files. The source is recorded by hand because it reaches
        // the compiler as text, not through Open.
        effIncludeFile include;
        include.Record(id);
        const std::vector<D3DXMACRO> macros = MacroArray(profile, extraMacros);
        ID3DXEffectCompiler* compiler = nullptr;
        ID3DXBuffer* messages = nullptr;
        ID3DXBuffer* compiled = nullptr;
        // Two steps: this call builds a compiler from the source, and CompileEffect then generates
        // the code. Each can return messages, so the first set is reported and released before the
        // pointer is used again.
        HRESULT hr = D3DXCreateEffectCompiler(text.data(), UINT(length), macros.data(), &include, flags, &compiler,
                                              &messages);
        if (SUCCEEDED(hr) && compiler) {
            Progress(effEffectFactory::GetProgress().name, effLoadingProgress::Compiling);
            if (messages)
                COR_REPORT(kSource, corLevelWarning, "Warning creating compiler for effect: %s\n%s",
                           id.ToString().c_str(), BufferText(messages).c_str());
            SafeRelease(messages);
            hr = compiler->CompileEffect(flags, &compiled, &messages);
        }
        // One failing profile ends the whole build with -1; cache files already written for
        // earlier profiles stay on disk.
        if (FAILED(hr) || !compiler || !compiled) {
            char driver[256] = {};
            if (gfxDevice::Get())
                gfxDevice::Get()->GetDriverDescription(driver, int(sizeof driver));
            COR_REPORT(kSource, corLevelInfo, "%s", driver);
            const std::string message = BufferText(messages);
            COR_REPORT(kSource, corLevelWarning, "failed to compile the effect: %s\n%s", id.ToString().c_str(),
                       message.c_str());
            Progress(message, effLoadingProgress::Error);
            SafeRelease(messages);
            SafeRelease(compiled);
            if (compiler)
                compiler->Release();
            return -1;
        }
        if (messages)
            COR_REPORT(kSource, corLevelWarning, "Warning compiling effect: %s\n%s", id.ToString().c_str(),
                       BufferText(messages).c_str());
        SafeRelease(messages);

        // Cleared for each profile, so `output` holds a single cache at a time and, after success,
        // that of the last profile.
        output->Clear();
        {
            // The inner scope ends the writer before the data and length of `output` are used for
            // the file.
            stoChunkWriter writer(output, stoChunkBinary);
            writer.BeginChunk(kTagCPFX, 3);
            // This has to produce the PFXD chunk that ReadCompiled expects between the start of
            // CPFX and BIFX.
            effEffectFactory::WriteDependencies(writer, include.dependencies, macros.data());
            writer.BeginChunk(kTagBIFX, 3);
            const uint32_t size = compiled->GetBufferSize();
            // The byte count goes ahead of the code because ReadCompiled reads it first to size
            // its buffer.
            writer.WriteUint32(&size);
            static const uint16_t kBytes[] = {stoBlockUint8, stoBlockEnd};
            writer.WriteBlock(compiled->GetBufferPointer(), kBytes, int(size));
            writer.EndChunk();
            writer.EndChunk();
        }
        SafeRelease(compiled);
        compiler->Release();

        const std::string name = GetCompiledName(profile, id).GetNameText();
        const std::string path = effDeviceServices::Get().settings.shaderCacheFolder + "/" + name;
        // Compiled names come from asset names and include lines: a name that is
        // absolute or climbs out with ".." would write outside the directory.
        if (!stoFileUtils::StaysBelowFolder(name)) {
            COR_REPORT(kSource, corLevelWarning,
                       "Compiled effect name %s leaves the precompiled effect directory; not written.", name.c_str());
            continue;
        }
        stoFileOSFile file;
        // A file that cannot be opened is reported and skipped. The other profiles are still
        // built, and the result stays 0.
        if (file.Open(path.c_str(), stoFileModeCreateWrite) < 0) {
            COR_REPORT(kSource, corLevelWarning, "The precompiled effect directory and/or some files are read only. "
                                                 "Unable to write compiled file to disk.");
            continue;
        }
        file.Write(output->GetData(), uint32_t(output->GetLength()));
        file.Close();
    }
    return 0;
}

int effDeviceEffect::CompileSourceAsset(const assId& id)
{
    stoFileMemory output(4096);
    // A shader library is compiled through generated wrapper text under its own id, so the cache
    // name still derives from the ".shl" name.
    if (effEffectFactory::IsShaderLibrary(id)) {
        const std::string text = effShaderLibrary::WrapperText(id);
        stoFileMemory source(text.data(), int(text.size()));
        const D3DXMACRO extra[] = {{"PREBUILDING_SHADERARRAYS", "1"}, {nullptr, nullptr}};
        return Compile(&source, id, &output, extra);
    }
    assHandle<assBaseGeneric> bytes;
    // The lock is tried only after a successful bind; a failed bind, a failed lock and an asset
    // without data all end in the same report.
    assBaseGeneric* file = bytes.Bind(id, nullptr, assGetBlockNoFailure) >= 0 ? bytes.Lock() : nullptr;
    if (!file || !file->GetData()) {
        COR_REPORT(kSource, corLevelWarning, "Failed to load the file %s", id.ToString().c_str());
        return -1;
    }
    stoFileMemory source(file->GetData(), file->GetLength());
    const int result = Compile(&source, id, &output, nullptr);
    // Released only after Compile has read the source through the locked data, and before the
    // unload, so that this handle no longer holds the asset.
    bytes.Release();
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(id);
    return result;
}
