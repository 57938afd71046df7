// Effect instances: the parameter block of one device effect, its texture
// slots and their deferred binding, technique choice, and the colour scale.
#include "lumarc/graphics/Effects/effEffect.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effParameterObserver.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Stores an instance's parameters in one memory block laid out by its device effect's table, in
// which plain values come before texture slots. Load or Clone obtains the device effect and
// InitParameterBlock fills the block; setters write to it and, while it is bound, pass the change
// on to the D3DX effect, and Bind hands over the block. Instances with textures still loading go
// on the global g_pending list, which FlushPendingTextures works off from the back. Clear empties
// the slots before it lets the device effect go, since the table is needed to find them.
const char* const kSource = "graphics/effEffectImpl";
// The slot of ordinary device effects, whose bound block setters forward to.
constexpr int kInstanceSlot = 3;

// SetVector multiplies the red, green and blue of colour parameters by this and GetVector divides
// by it, so callers read back what they set while the block holds the scaled value.
float g_colorScale = 0.5f;
// Pointers here are not counted, so an instance must call RemovePending before it is freed. An
// instance can be listed more than once; RemovePending drops all its occurrences.
std::vector<effEffectImpl*> g_pending;
effParameterObserver* g_parameterObserver = nullptr;

void NotifySet(const effEffectImpl& instance, int index)
{
    if (g_parameterObserver)
        g_parameterObserver->OnParameterSet(instance, index);
}

// Flushes the pending list on the device's fifth notification (which the
// device never sends; callers flush directly) and goes with the device.
class PendingTextureObserver : public gfxDevice::Observer {
public:
    void OnDestroyDevice() override;
    void OnUnused() override { effEffectImpl::FlushPendingTextures(false); }
};
PendingTextureObserver* g_observer = nullptr;

void PendingTextureObserver::OnDestroyDevice()
{
    // Forgetting the pointer lets EnsureObserver register a new observer with the next device.
    if (g_observer == this)
        g_observer = nullptr;
    delete this;
}

void EnsureObserver()
{
    if (g_observer)
        return;
    gfxDevice* device = gfxDevice::Get();
    if (!device)
        return;
    g_observer = new PendingTextureObserver();
    device->AddObserver(g_observer);
}

// Looks for the words anywhere in the semantic and with regard to case: "MaterialDiffuse" matches,
// "DIFFUSE" does not.
bool ContainsColorWord(const char* semantic)
{
    return semantic && (std::strstr(semantic, "Diffuse") || std::strstr(semantic, "Ambient") ||
                        std::strstr(semantic, "Emissive"));
}

} // namespace

float effGetColorScale() { return g_colorScale; }
void effSetColorScale(float scale) { g_colorScale = scale; }

// Returns the observer replaced, so that a caller can put it back later. Null turns notification
// off.
effParameterObserver* effSetParameterObserver(effParameterObserver* observer)
{
    effParameterObserver* previous = g_parameterObserver;
    g_parameterObserver = observer;
    return previous;
}

bool effIsColorParameter(const D3DXPARAMETER_DESC& desc)
{
    return desc.Class == D3DXPC_VECTOR && desc.Type == D3DXPT_FLOAT && desc.Columns == 4 &&
           ContainsColorWord(desc.Semantic);
}

// The block comes from std::aligned_alloc, which has to be paired with free, not delete.
void effEffectImpl::BlockFree::operator()(uint8_t* p) const { std::free(p); }

effEffectImpl::effEffectImpl() = default;

effEffectImpl::~effEffectImpl()
{
    // The factory finds the entry through m_device, so this has to happen before Clear releases
    // it. RemovePending is needed as well, because Clear does not take the instance off g_pending.
    if (effEffectFactory* factory = effEffectFactory::GetInstance())
        factory->RemoveInstance(this);
    RemovePending();
    Clear();
    m_source.Release();
}

void effEffectImpl::OnLastRelease() { delete this; }

// ---- parameters ----

bool effEffectImpl::ValidIndex(int index) const
{
    // An instance without a block has no valid index, so code past this test may use both the
    // table and the block.
    return index >= 0 && m_device.IsValid() && index < m_device->GetParameterCount() && m_block;
}

bool effEffectImpl::IsTextureParameter(int index) const
{
    // Table indices below GetValueCount are plain values; those from there up to GetParameterCount
    // are texture slots.
    return ValidIndex(index) && index >= m_device->GetValueCount();
}

int effEffectImpl::GetParameterCount() const { return m_device.IsValid() ? m_device->GetParameterCount() : 0; }

effEffectImpl::TextureSlot* effEffectImpl::Slot(int index) const
{
    if (!IsTextureParameter(index))
        return nullptr;
    // The slot lies inside the block itself, so the pointer is good until the block is freed or
    // replaced.
    return reinterpret_cast<TextureSlot*>(m_block.get() + m_device->GetParameterTable()[index].offset);
}

static int IndexOfHandle(const effDeviceEffect* device, D3DXHANDLE handle)
{
    if (!handle)
        return -1;
    const effParameterEntry* table = device->GetParameterTable();
    for (int i = 0; i < device->GetParameterCount(); ++i)
        if (table[i].handle == handle)
            return i;
    return -1;
}

// D3DX returns a handle, which is then searched for in the table; an unknown name gives a null
// handle and so -1.
int effEffectImpl::FindParameter(const char* name) const
{
    if (!m_device.IsValid() || !m_device->GetEffect() || !name)
        return -1;
    return IndexOfHandle(m_device.Get(), m_device->GetEffect()->GetParameterByName(nullptr, name));
}

int effEffectImpl::FindParameterBySemantic(const char* semantic) const
{
    if (!m_device.IsValid() || !m_device->GetEffect() || !semantic)
        return -1;
    return IndexOfHandle(m_device.Get(), m_device->GetEffect()->GetParameterBySemantic(nullptr, semantic));
}

int effEffectImpl::GetParameterSize(int index) const
{
    if (!ValidIndex(index))
        return 0;
    return m_device->GetParameterTable()[index].size;
}

int effEffectImpl::GetValue(int index, size_t bytes, void* out) const
{
    if (!ValidIndex(index) || !out)
        return -1;
    const effParameterEntry& e = m_device->GetParameterTable()[index];
    // Copies the smaller of the two sizes. If the caller asks for more than the parameter holds,
    // the rest of `out` stays untouched.
    std::memcpy(out, m_block.get() + e.offset, std::min<size_t>(bytes, e.size));
    return 0;
}

int effEffectImpl::GetValue(int index, void* out) const { return GetValue(index, size_t(GetParameterSize(index)), out); }

// An instance counts as bound when the active slot points to this very block, which is why freed
// blocks must be reported to ForgetBoundBlock.
bool effEffectImpl::IsBound() const
{
    return m_block && effDeviceEffect::GetActiveSlot(kInstanceSlot).block == m_block.get();
}

// Expects an index that has already been checked. When the block is not the bound one, the change
// stays in it until Bind hands the block over.
void effEffectImpl::Forward(int index) const
{
    if (!IsBound() || !m_device->GetEffect())
        return;
    const effParameterEntry& e = m_device->GetParameterTable()[index];
    if (index >= m_device->GetValueCount())
        m_device->GetEffect()->SetTexture(e.handle, Slot(index)->device);
    else
        m_device->GetEffect()->SetValue(e.handle, m_block.get() + e.offset, D3DX_DEFAULT);
}

int effEffectImpl::SetValue(int index, size_t bytes, const void* source)
{
    if (!ValidIndex(index) || !source)
        return -1;
    if (index >= m_device->GetValueCount()) {
        // A texture slot holds counted pointers: only SetTexture changes it.
        COR_REPORT(kSource, corLevelError, "Parameter %d holds a texture; raw bytes are not stored into it", index);
        return -1;
    }
    const effParameterEntry& e = m_device->GetParameterTable()[index];
    if (bytes > e.size)
        COR_REPORT(kSource, corLevelWarning, "Value of %zu bytes cut to the %u bytes of parameter %d", bytes,
                   unsigned(e.size), index);
    // A source shorter than the parameter replaces the leading bytes and leaves the rest at the
    // old value.
    std::memcpy(m_block.get() + e.offset, source, std::min<size_t>(bytes, e.size));
    Forward(index);
    NotifySet(*this, index);
    return 0;
}

int effEffectImpl::SetParameterValue(int index, const void* source)
{
    if (index < 0)
        return -1;
    return SetValue(index, size_t(GetParameterSize(index)), source) < 0 ? -1 : 0;
}

// The matrix is stored transposed. A 48-byte parameter takes the first three rows of the
// transpose, which are the first three columns of `matrix`. An invalid index gives size 0 and is
// turned down by SetValue.
int effEffectImpl::SetMatrixParameter(int index, const D3DXMATRIX& matrix)
{
    if (index < 0)
        return -1;
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &matrix);
    // The parameter's own size, at most the 64 bytes of the matrix.
    return SetValue(index, std::min<size_t>(sizeof t, size_t(GetParameterSize(index))), &t);
}

int effEffectImpl::GetParameterDesc(int index, D3DXPARAMETER_DESC* desc) const
{
    if (!ValidIndex(index) || !m_device->GetEffect() || !desc)
        return -1;
    return FAILED(m_device->GetEffect()->GetParameterDesc(m_device->GetParameterTable()[index].handle, desc)) ? -1 : 0;
}

int effEffectImpl::SetVector(int index, const float value[4])
{
    if (!ValidIndex(index) || !value || index >= m_device->GetValueCount())
        return -1;
    // Works on a copy, as the caller's values must not change. With the scale at 0.5, the colour
    // (1, 0.5, 0.2, 1) is stored as (0.5, 0.25, 0.1, 1); the fourth component is not scaled.
    float v[4] = {value[0], value[1], value[2], value[3]};
    D3DXPARAMETER_DESC desc = {};
    if (GetParameterDesc(index, &desc) == 0 && effIsColorParameter(desc))
        for (int i = 0; i < 3; ++i)
            v[i] *= g_colorScale;
    // A vector into a narrower parameter stores only what fits.
    const effParameterEntry& e = m_device->GetParameterTable()[index];
    std::memcpy(m_block.get() + e.offset, v, std::min<size_t>(sizeof v, e.size));
    Forward(index);
    NotifySet(*this, index);
    return 0;
}

int effEffectImpl::GetVector(int index, float out[4]) const
{
    // Defaults for what a narrower parameter does not supply: one of 8 bytes comes back as (x, y,
    // 0, 1). They are also what the caller gets on failure.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (!ValidIndex(index) || index >= m_device->GetValueCount()) {
        COR_REPORT(kSource, corLevelError, "Invalid Param Handle");
        return -1;
    }
    GetValue(index, 4 * sizeof(float), out);
    D3DXPARAMETER_DESC desc = {};
    // Undoes the scaling of SetVector. A scale of 0 cannot be undone, so the stored value is
    // returned as it is.
    if (GetParameterDesc(index, &desc) == 0 && effIsColorParameter(desc) && g_colorScale != 0.0f)
        for (int i = 0; i < 3; ++i)
            out[i] /= g_colorScale;
    return 0;
}

int effEffectImpl::SetColor(int index, const void* source, size_t bytes)
{
    if (!ValidIndex(index) || !source || index >= m_device->GetValueCount())
        return -1;
    D3DXPARAMETER_DESC desc = {};
    if (GetParameterDesc(index, &desc) == 0 && effIsColorParameter(desc)) {
        // Colours go through SetVector to be scaled. A source of 12 bytes leaves the fourth
        // component at 0.
        float v[4] = {0, 0, 0, 0};
        std::memcpy(v, source, std::min(bytes, sizeof v));
        return SetVector(index, v);
    }
    // Never read past the caller's value: what it lacks is zero.
    std::vector<uint8_t> value(size_t(GetParameterSize(index)), 0);
    std::memcpy(value.data(), source, std::min(bytes, value.size()));
    return SetValue(index, value.size(), value.data());
}

// ---- textures ----

bool effEffectImpl::TexturePending(effTextureImpl* texture)
{
    // True while an asset is on its way. A texture without an asset, one already loaded and one
    // whose loading has ended are not waited for.
    return texture && texture->HasAsset() && !texture->IsLoaded() && texture->IsPending();
}

int effEffectImpl::SetTexture(int index, effTextureImpl* texture)
{
    TextureSlot* slot = Slot(index);
    if (!slot)
        return -1;
    const bool pending = TexturePending(texture);
    IDirect3DBaseTexture9* device = texture ? texture->GetDeviceTexture() : nullptr;
    // The device texture is compared too, since the same texture object may meanwhile have
    // received another one.
    if (slot->texture != texture || slot->device != device) {
        if (slot->device)
            slot->device->Release();
        // The new texture is acquired before the old one is released: if both are the same object,
        // its count must not drop to zero in between.
        if (texture)
            texture->Acquire();
        effTextureImpl* old = slot->texture;
        slot->texture = texture;
        slot->device = device;
        if (device)
            device->AddRef();
        if (old)
            old->Release();
        Forward(index);
    }
    // Also reached when the slot did not change, so setting a texture that is still loading again
    // keeps the instance waiting for it.
    if (pending) {
        m_pending = true;
        AddPending();
    }
    NotifySet(*this, index);
    return 0;
}

effTextureImpl* effEffectImpl::GetTexture(int index) const
{
    TextureSlot* slot = Slot(index);
    return slot ? slot->texture : nullptr;
}

int effEffectImpl::LoadTextureParameter(int index, const assId& id)
{
    D3DXPARAMETER_DESC desc = {};
    if (GetParameterDesc(index, &desc) < 0)
        return -1;
    effTextureContext context;
    // The parameter's declared type decides what kind of texture is requested. Cube maps with
    // "NormalizingCubeMap" in their semantic are loaded without mipmaps; types that are not
    // textures are refused.
    switch (desc.Type) {
    case D3DXPT_TEXTURE:
    case D3DXPT_TEXTURE2D:
        context.Flags = effTextureFlags::Texture2D | effTextureFlags::Mipmapped;
        break;
    case D3DXPT_TEXTURE3D:
        context.Flags = effTextureFlags::VolumeTexture | effTextureFlags::Mipmapped;
        break;
    case D3DXPT_TEXTURECUBE:
        context.Flags = desc.Semantic && std::strstr(desc.Semantic, "NormalizingCubeMap")
                            ? uint32_t(effTextureFlags::CubeTexture)
                            : uint32_t(effTextureFlags::CubeTexture | effTextureFlags::Mipmapped);
        break;
    default:
        return -1;
    }
    context.LoadNow = true;
    EnsureObserver();
    effTexture texture;
    const int result = texture.Load(&context, id);
    if (result < 0)
        return result;
    // The slot takes its own reference in SetTexture, so the texture outlives the local handle.
    return SetTexture(index, texture.Get());
}

void effEffectImpl::UpdatePendingTextures()
{
    if (!m_pending)
        return;
    if (!m_device.IsValid() || !m_block) {
        m_pending = false;
        return;
    }
    bool anySlot = false, stillPending = false;
    for (int i = m_device->GetValueCount(); i < m_device->GetParameterCount(); ++i) {
        TextureSlot* slot = Slot(i);
        effTextureImpl* texture = slot->texture;
        if (!texture)
            continue;
        anySlot = true;
        // Neither loaded nor on its way: load it now, on this thread.
        if (texture->HasAsset() && !texture->IsLoaded() && !texture->IsPending())
            texture->Reload();
        // Still coming: the slot waits. An asset that ended in failure is
        // done too; it draws with whatever texture it resolved to.
        if (TexturePending(texture)) {
            stillPending = true;
            continue;
        }
        // The new device texture gets its reference before the old one loses its own, as both may
        // be the same object.
        IDirect3DBaseTexture9* device = texture->GetDeviceTexture();
        if (device)
            device->AddRef();
        if (slot->device)
            slot->device->Release();
        slot->device = device;
    }
    if (anySlot)
        m_pending = stillPending;
}

// Tries to settle the slots at once and lists the instance if something is still loading.
void effEffectImpl::AddPending()
{
    if (!m_pending)
        return;
    UpdatePendingTextures();
    if (m_pending)
        g_pending.push_back(this);
}

void effEffectImpl::RemovePending()
{
    g_pending.erase(std::remove(g_pending.begin(), g_pending.end(), this), g_pending.end());
}

size_t effEffectImpl::GetPendingCount() { return g_pending.size(); }

// Works from the back, so finished instances are popped cheaply. Without `wait` it stops at the
// first one still loading, and those before it are not looked at. With `wait` it polls about every
// millisecond; the limit covers the whole call, not one instance.
void effEffectImpl::FlushPendingTextures(bool wait)
{
    const auto start = std::chrono::steady_clock::now();
    while (!g_pending.empty()) {
        effEffectImpl* last = g_pending.back();
        last->UpdatePendingTextures();
        if (!last->m_pending) {
            g_pending.pop_back();
            continue;
        }
        if (!wait)
            return;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (waited >= kPendingWaitLimitMs) {
            COR_REPORT(kSource, corLevelWarning, "Textures of %zu effects still loading after %d ms; not waiting longer",
                       g_pending.size(), kPendingWaitLimitMs);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void effEffectImpl::ReleaseTextureSlots()
{
    if (!m_device.IsValid() || !m_block)
        return;
    for (int i = m_device->GetValueCount(); i < m_device->GetParameterCount(); ++i) {
        TextureSlot* slot = Slot(i);
        if (slot->device)
            slot->device->Release();
        // The slot is emptied before the texture is released, so it holds no stale pointer while
        // Release runs.
        effTextureImpl* texture = slot->texture;
        slot->device = nullptr;
        slot->texture = nullptr;
        if (texture)
            texture->Release();
    }
}

// Lets go of default-pool device textures, which must be gone before a Direct3D 9 reset. The slot
// keeps its effTextureImpl, from which RestoreDeviceTextures gets the new device texture.
void effEffectImpl::ReleaseDeviceTextures()
{
    if (!m_device.IsValid() || !m_block)
        return;
    for (int i = m_device->GetValueCount(); i < m_device->GetParameterCount(); ++i) {
        TextureSlot* slot = Slot(i);
        if (slot->texture && slot->texture->GetPool() == D3DPOOL_DEFAULT && slot->device) {
            slot->device->Release();
            slot->device = nullptr;
        }
    }
}

void effEffectImpl::RestoreDeviceTextures()
{
    if (!m_device.IsValid() || !m_block)
        return;
    for (int i = m_device->GetValueCount(); i < m_device->GetParameterCount(); ++i) {
        TextureSlot* slot = Slot(i);
        if (slot->texture && slot->texture->GetPool() == D3DPOOL_DEFAULT) {
            IDirect3DBaseTexture9* device = slot->texture->GetDeviceTexture();
            if (device)
                device->AddRef();
            if (slot->device)
                slot->device->Release();
            slot->device = device;
        }
    }
}

// ---- techniques ----

static bool InRange(int value, int count) { return value >= 0 && value < count; }

int effEffectImpl::SetTransformMode(int mode)
{
    if (!m_device.IsValid() || !InRange(mode, TM_COUNT))
        return -1;
    // The mode is stored after a technique was found for it, so a failed call leaves mode and
    // technique as they were. SetTechniqueMode follows the same rule.
    const auto& list = m_device->GetTechniqueList(RM_NORMAL, mode, m_techniqueMode);
    if (list.empty())
        return -1;
    m_transformMode = mode;
    m_technique = list.front();
    return 0;
}

int effEffectImpl::SetTechniqueMode(int mode)
{
    if (!m_device.IsValid() || !InRange(mode, TEM_COUNT))
        return -1;
    const auto& list = m_device->GetTechniqueList(RM_NORMAL, m_transformMode, mode);
    if (list.empty())
        return -1;
    m_techniqueMode = mode;
    m_technique = list.front();
    return 0;
}

int effEffectImpl::SetPhase(const char* name)
{
    gfxPhaseManager* phases = gfxPhaseManager::Get();
    const uint32_t id = phases ? phases->GetPhaseID(name) : gfxPhaseManager::kNoPhase;
    // An unknown phase, or a missing phase manager, leaves the current phase in place.
    if (gfxPhaseManager::GroupOf(id) < 0)
        return -1;
    m_phase = id;
    return 0;
}

effTechnique* effEffectImpl::SelectTechnique(int renderMode, float limit) const
{
    if (!m_device.IsValid() || !InRange(renderMode, RM_COUNT))
        return nullptr;
    const auto& list = m_device->GetTechniqueList(renderMode, m_transformMode, m_techniqueMode);
    if (list.empty())
        return nullptr;
    // Written as a negation so that NaN, like 0 or a negative limit, counts as no limit.
    if (!(limit > 0.0f))
        return list.front();
    // Takes the first technique in list order that is within the limit. With factors 3, 2, 1 a
    // limit of 2.5 picks the 2; a limit of 0.5 fits none and the last one is used.
    for (effTechnique* t : list)
        if (t->ComplexityFactor <= limit)
            return t;
    return list.back();
}

effTechnique* effEffectImpl::GetTechniqueForView(int renderMode, float limit) const
{
    // Without a limit the instance's chosen technique is used and `renderMode` plays no part.
    if (!(limit > 0.0f))
        return m_technique;
    return SelectTechnique(renderMode, limit);
}

int effEffectImpl::Bind()
{
    // An effect without parameters has no block: nothing to upload.
    if (!m_device.IsValid())
        return -1;
    return m_device->SetParameterBlock(m_block.get());
}

// ---- instance life ----

bool effEffectImpl::IsSameInstance(const effEffectImpl& other) const
{
    // The comparison by bytes includes the pointers in texture slots, so instances match when they
    // hold the same texture objects. The size is compared first, which keeps memcmp inside both
    // blocks.
    return m_device.Get() == other.m_device.Get() && m_phase == other.m_phase &&
           m_transformMode == other.m_transformMode && m_blockSize == other.m_blockSize &&
           (m_blockSize == 0 || std::memcmp(m_block.get(), other.m_block.get(), m_blockSize) == 0);
}

int effEffectImpl::InitParameterBlock(const uint8_t* source)
{
    if (!m_device.IsValid())
        return -1;
    // The old textures are released and the block is reported as gone while it still exists.
    // `source` must therefore not be this instance's own block, and it must hold at least the
    // device effect's default block size.
    ReleaseTextureSlots();
    if (m_block)
        effDeviceEffect::ForgetBoundBlock(m_block.get());
    m_block.reset();
    m_blockSize = 0;

    m_technique = nullptr;
    // Takes the first technique of the lowest transform mode that has one for normal rendering;
    // failing that, the first technique of the effect.
    for (int tm = TM_STATIC; tm < TM_COUNT && !m_technique; ++tm) {
        const auto& list = m_device->GetTechniqueList(RM_NORMAL, tm, TEM_ONE);
        if (!list.empty())
            m_technique = list.front();
    }
    if (!m_technique && !m_device->GetTechniques().empty())
        m_technique = &m_device->GetTechniques().front();

    const size_t size = size_t(std::max(0, m_device->GetDefaultBlockSize()));
    if (size) {
        // 16-byte aligned, the size rounded up to match.
        void* memory = std::aligned_alloc(16, (size + 15) & ~size_t(15));
        if (!memory)
            return -1;
        m_block.reset(static_cast<uint8_t*>(memory));
        m_blockSize = size;
        const uint8_t* from = source ? source : m_device->GetDefaultBlock();
        if (from)
            std::memcpy(m_block.get(), from, size);
        else
            std::memset(m_block.get(), 0, size);
    }
    bool anyTexture = false;
    for (int i = m_device->GetValueCount(); m_block && i < m_device->GetParameterCount(); ++i) {
        TextureSlot* slot = Slot(i);
        // The copied bytes contain pointers this instance holds no reference for. The device
        // pointer is cleared without a release, since its reference belongs to the source, and the
        // texture is acquired. UpdatePendingTextures then fetches the device textures.
        slot->device = nullptr;
        if (slot->texture) {
            slot->texture->Acquire();
            anyTexture = true;
        }
    }
    if (anyTexture) {
        m_pending = true;
        UpdatePendingTextures();
        if (m_pending)
            g_pending.push_back(this);
    }
    return 0;
}

effEffectImpl* effEffectImpl::Clone() const
{
    auto* clone = new effEffectImpl();
    if (!clone)
        return nullptr;
    // Both instances share the device effect, so the technique pointer copied below is valid for
    // the clone too. The technique mode is not copied but starts at TEM_ONE.
    clone->m_device = m_device.Get();
    if (clone->InitParameterBlock(m_block.get()) == 0) {
        clone->m_phase = m_phase;
        clone->m_technique = m_technique;
        clone->m_transformMode = m_transformMode;
    }
    clone->m_techniqueMode = TEM_ONE;
    return clone;
}

int effEffectImpl::Load(const assId& effect)
{
    Clear();
    effDeviceEffect* device = nullptr;
    const int result = effEffectFactory::LoadDeviceEffect(effect, &device);
    if (result < 0 || !device)
        return -1;
    m_device = device;
    InitParameterBlock(nullptr);
    // Packs the group into the low and the sub-phase into the high 16 bits: group 2 with sub-phase
    // 3 gives 0x00030002. The shift binds tighter than the or.
    m_phase = uint32_t(device->GetDefaultPhaseGroup()) | uint32_t(device->GetDefaultSubPhase()) << 16;
    return result;
}

void effEffectImpl::Clear()
{
    // The factory lists an instance under its device effect: one that lets
    // the effect go must leave that list, or it is reported (and, once
    // freed, reached) at shutdown.
    if (m_device.IsValid())
        if (effEffectFactory* factory = effEffectFactory::GetInstance())
            factory->RemoveInstance(this);
    ReleaseTextureSlots();
    if (m_block) {
        // A block made later at this address must not pass for the bound one.
        effDeviceEffect::ForgetBoundBlock(m_block.get());
        m_block.reset();
    }
    m_blockSize = 0;
    // If the instance is still on g_pending, the next flush that reaches it sees this and drops
    // it.
    m_pending = false;
    m_device.Release();
    m_phase = effNoPhase;
    m_technique = nullptr;
}
