// Effect handles: copy-on-write and re-sharing of instances, the setters by
// name and index, the stored form ('EFCT'), and a technique's world-dependent
// matrices.
#include "lumarc/graphics/Effects/effEffect.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectChunk.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const char* const kSource = "graphics/effEffect";

// Reports a parameter shape that the stored form has no case for; what happens to the record is
// left to the caller.
void Unimplemented() { COR_REPORT(kSource, corLevelError, "Unimplemented code reached"); }

} // namespace

// ---- sharing ----

int effEffect::Load(const assId& effect)
{
    effEffectFactory* factory = effEffectFactory::GetInstance();
    int result = -1;
    effEffectImpl* impl = factory ? factory->CreateInstance(effect, &result) : nullptr;
    // Assigned before the null test, so a failed load leaves the handle empty instead of on its
    // former effect.
    m_impl = impl;
    if (!impl)
        return -1;
    return result;
}

// The copy half of copy-on-write. True means that a clone took the instance's place; false covers
// an empty handle, an instance that is already private and a clone that could not be made.
bool effEffect::MakeUnique()
{
    effEffectImpl* impl = m_impl.Get();
    if (!impl || impl->GetRefCount() <= 1)
        return false;
    effEffectFactory* factory = effEffectFactory::GetInstance();
    effEffectImpl* clone = factory ? factory->CloneInstance(impl) : impl->Clone();
    if (!clone)
        return false;
    // The clone keeps the root of the chain: if B was cloned from A and C is now cloned from B,
    // C's source is A. The clone's reference also counts towards A's total, so a handle still on A
    // clones before its own next change.
    clone->SetSource(impl->GetSource() ? impl->GetSource() : impl);
    m_impl = clone;
    return true;
}

// Swaps the private instance for an equal one known to the factory; with no match the handle keeps
// what it has. Call it after the last change, since the next setter on a shared instance clones
// again.
void effEffect::Share()
{
    effEffectFactory* factory = effEffectFactory::GetInstance();
    if (!factory || !m_impl.IsValid())
        return;
    if (effEffectImpl* shared = factory->FindSharedInstance(m_impl.Get()))
        m_impl = shared;
}

// Replaces the whole instance, so parameter values, phase and modes changed since the clone all go
// together. False when there is no source to return to.
bool effEffect::RevertToSource()
{
    effEffectImpl* impl = m_impl.Get();
    if (!impl || !impl->GetSource() || impl->GetSource() == impl)
        return false;
    m_impl = impl->GetSource();
    return true;
}

// Gives up the way back for RevertToSource and drops the reference held on the source. There is no
// MakeUnique here, so handles that share this instance lose its source too.
void effEffect::ReleaseSource()
{
    if (m_impl.IsValid())
        m_impl->SetSource(nullptr);
}

// ---- techniques and phases ----

int effEffect::SetTransformMode(int mode)
{
    if (!m_impl.IsValid())
        return -1;
    // Only a clone made by this call is offered for sharing again; an instance that was private
    // beforehand stays so. The result is taken before Share, which may move the handle to another
    // instance.
    const bool cloned = MakeUnique();
    const int result = m_impl->SetTransformMode(mode);
    if (cloned)
        Share();
    return result;
}

int effEffect::SetTechniqueMode(int mode)
{
    if (!m_impl.IsValid())
        return -1;
    // Unlike SetTransformMode, the instance stays private afterwards until someone calls Share.
    MakeUnique();
    return m_impl->SetTechniqueMode(mode);
}

int effEffect::GetTechniqueMode() const { return m_impl.IsValid() ? m_impl->GetTechniqueMode() : 0; }

int effEffect::SetPhase(const char* name)
{
    if (!m_impl.IsValid())
        return -1;
    MakeUnique();
    return m_impl->SetPhase(name);
}

void effEffect::SetPhaseId(uint32_t phase)
{
    if (!m_impl.IsValid())
        return;
    MakeUnique();
    m_impl->SetPhaseId(phase);
}

// ---- parameters ----

int effEffect::Find(const char* name) const { return m_impl.IsValid() ? m_impl->FindParameter(name) : -1; }

int effEffect::GetParameterIndex(const char* name) const { return Find(name); }

int effEffect::GetParameterIndexBySemantic(const char* semantic) const
{
    return m_impl.IsValid() ? m_impl->FindParameterBySemantic(semantic) : -1;
}

// Find gives -1 for an empty handle or an unknown name and the index overload rejects negatives,
// so the overloads by name need no checks of their own.
int effEffect::SetVector(const char* name, const float value[4]) { return SetVector(Find(name), value); }

int effEffect::SetVector(int index, const float value[4])
{
    if (index < 0 || !m_impl.IsValid())
        return -1;
    // Done after the checks, so a rejected call costs no clone. The index was found before the
    // clone and is used after it, which relies on both having the same parameter table.
    MakeUnique();
    return m_impl->SetVector(index, value);
}

int effEffect::GetVector(const char* name, float out[4]) const
{
    if (!m_impl.IsValid()) {
        // An empty handle still fills the output, with 0, 0, 0, 1, so a caller that ignores the -1
        // reads defined values.
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
        return -1;
    }
    return m_impl->GetVector(Find(name), out);
}

int effEffect::SetTexture(const char* name, effTextureImpl* texture) { return SetTexture(Find(name), texture); }

int effEffect::SetTexture(int index, effTextureImpl* texture)
{
    if (index < 0 || !m_impl.IsValid())
        return -1;
    MakeUnique();
    return m_impl->SetTexture(index, texture);
}

int effEffect::GetTexture(const char* name, effTextureImpl** out) const { return GetTexture(Find(name), out); }

int effEffect::GetTexture(int index, effTextureImpl** out) const
{
    // On failure `out` is left as it was, so callers must test the result before using it.
    if (index < 0 || !m_impl.IsValid() || !m_impl->IsTextureParameter(index))
        return -1;
    *out = m_impl->GetTexture(index);
    return 0;
}

int effEffect::LoadTexture(const char* name, const assId& texture)
{
    const int index = Find(name);
    // An empty handle ends here too, because Find gives -1 for it; m_impl is therefore valid
    // below.
    if (index < 0)
        return 1;
    MakeUnique();
    return m_impl->LoadTextureParameter(index, texture);
}

int effEffect::SetParameter(const char* name, const void* value)
{
    // MakeUnique does nothing on an empty handle, and Find then gives -1, so m_impl is not used
    // while empty.
    MakeUnique();
    const int index = Find(name);
    if (index < 0)
        return -1;
    return m_impl->SetParameterValue(index, value);
}

int effEffect::SetMatrixParameter(const char* name, const D3DXMATRIX& matrix)
{
    const int index = Find(name);
    if (index < 0)
        return -1;
    MakeUnique();
    return m_impl->SetMatrixParameter(index, matrix);
}

int effEffect::SetNamedValue(const char* name, int value)
{
    const int index = Find(name);
    if (index < 0)
        return 1;
    MakeUnique();
    // Goes through SetColor for its zero fill: in a 16-byte parameter that is not a colour, the
    // four bytes of the value are followed by twelve zero bytes.
    return m_impl->SetColor(index, &value, sizeof value);
}

int effEffect::SetNamedValue(const char* name, float value)
{
    const int index = Find(name);
    if (index < 0)
        return 1;
    MakeUnique();
    return m_impl->SetColor(index, &value, sizeof value);
}

int effEffect::SetNamedValue(const char* name, const float* values, int count)
{
    const int index = Find(name);
    if (index < 0)
        return 1;
    MakeUnique();
    // A negative count becomes zero before the cast to size_t, which would otherwise turn it into
    // a huge size. Three floats give 12 bytes.
    return m_impl->SetColor(index, values, size_t(std::max(0, count)) * sizeof(float));
}

int effEffect::SetNamedValue(const char* name, const D3DXMATRIX& matrix)
{
    const int index = Find(name);
    if (index < 0)
        return 1;
    MakeUnique();
    // The 64 bytes go in as they stand, while SetMatrixParameter transposes, so the two setters
    // are not interchangeable for the same shader parameter.
    return m_impl->SetColor(index, &matrix, sizeof matrix);
}

int effEffect::SetNamedValue(const char* name, const std::string& characters)
{
    const int index = Find(name);
    if (index < 0)
        return 1;
    MakeUnique();
    // With its terminator when that fits; SetColor zeroes what the text leaves.
    return m_impl->SetColor(index, characters.c_str(), characters.size() + 1);
}

int effEffect::SetValue(const char* name, const std::string& bytes) { return SetValue(Find(name), bytes); }

int effEffect::SetValue(int index, const std::string& bytes)
{
    if (index < 0 || !m_impl.IsValid())
        return -1;
    MakeUnique();
    return m_impl->SetValue(index, bytes.size(), bytes.data());
}

std::string effEffect::GetString(const char* name) const { return GetString(Find(name)); }

std::string effEffect::GetString(int index) const
{
    // A texture parameter's slot holds pointers, not characters, so it yields an empty string.
    if (index < 0 || !m_impl.IsValid() || m_impl->IsTextureParameter(index))
        return {};
    std::vector<char> bytes(size_t(m_impl->GetParameterSize(index)));
    if (bytes.empty() || m_impl->GetValue(index, bytes.size(), bytes.data()) < 0)
        return {};
    // Text that fills the parameter has no terminator, hence the bounded length: eight characters
    // in an 8-byte parameter come back as eight.
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
}

int effEffect::GetParameterValue(int index, void* out) const
{
    if (index < 0 || !m_impl.IsValid())
        return -1;
    return m_impl->GetValue(index, out);
}

int effEffect::SetParameterValue(int index, const void* value)
{
    MakeUnique();
    if (index < 0 || !m_impl.IsValid())
        return -1;
    return m_impl->SetParameterValue(index, value);
}

int effEffect::End()
{
    if (!m_impl.IsValid() || !m_impl->GetDeviceEffect())
        return -1;
    return int(m_impl->GetDeviceEffect()->End());
}

// ---- stored form ----

int effEffect::Serialize(stoChunkWriter& writer) const
{
    // An empty handle, or an instance with no device effect, still writes a chunk, with no
    // parameter records in it.
    effEffectChunk chunk;
    effEffectImpl* impl = m_impl.Get();
    effDeviceEffect* device = impl ? impl->GetDeviceEffect() : nullptr;
    if (device) {
        // The bound asset may be a compiled variant. When its source can be derived and has a
        // policy, the source is stored, so the file is not tied to that one variant.
        const assId bound = device->GetAssetId();
        assId source;
        // A compiled name with no profile before its extension keeps its id.
        chunk.effect = effDeviceEffect::IsCompiledName(bound, source) && source.GetPolicy() != assPolicyNone
                           ? source
                           : bound;
        // Packed like a phase id, group low and sub-phase high: group 3 with sub-phase 1 gives
        // 0x00010003.
        const uint32_t defaultPhase =
            uint32_t(device->GetDefaultPhaseGroup()) | uint32_t(device->GetDefaultSubPhase()) << 16;
        // A phase equal to the effect's default is left out, so on loading the instance keeps what
        // Load gave it. Others are stored by name and looked up again by Unserialize.
        if (impl->GetPhaseId() != effNoPhase && impl->GetPhaseId() != defaultPhase) {
            effParamRecord phase;
            phase.name = "Phase";
            phase.type = D3DXPT_STRING;
            if (gfxPhaseManager* phases = gfxPhaseManager::Get())
                phases->GetPhaseName(phase.text, impl->GetPhaseId());
            chunk.params.push_back(std::move(phase));
        }
        for (int i = 0; i < impl->GetParameterCount(); ++i) {
            D3DXPARAMETER_DESC desc = {};
            // Shared parameters have one value for every effect in the pool, so they are not this
            // instance's to store.
            if (impl->GetParameterDesc(i, &desc) < 0 || (desc.Flags & D3DX_PARAMETER_SHARED))
                continue;
            effParamRecord r;
            r.name = desc.Name ? desc.Name : "";
            r.type = int32_t(desc.Type);
            switch (desc.Type) {
            case D3DXPT_BOOL:
            case D3DXPT_INT:
                // A vector or matrix of integers is reported, yet its record is still written, cut
                // to what intValue holds.
                if (desc.Class != D3DXPC_SCALAR)
                    Unimplemented();
                impl->GetValue(i, sizeof r.intValue, &r.intValue);
                break;
            case D3DXPT_FLOAT:
                if (desc.Class == D3DXPC_SCALAR) {
                    // Elements is 0 for a parameter that is not an array, so a plain float stores
                    // one value and a float[8] stores eight.
                    r.floats.assign(desc.Elements ? desc.Elements : 1, 0.0f);
                    impl->GetValue(i, r.floats.size() * sizeof(float), r.floats.data());
                } else if (desc.Class == D3DXPC_VECTOR) {
                    // Only four-column vectors are stored; a float3, for instance, is passed over
                    // without a report.
                    if (desc.Columns != 4)
                        continue;
                    r.floats.assign(4, 0.0f);
                    // GetVector, not GetValue, so that colours leave the block without the global
                    // scale. With a scale of 0.5, a diffuse of 0.8 is held as 0.4 and stored as
                    // 0.8; SetVector scales it again on loading, by whatever the scale is then.
                    impl->GetVector(i, r.floats.data());
                } else if (desc.Class == D3DXPC_MATRIX_ROWS || desc.Class == D3DXPC_MATRIX_COLUMNS) {
                    // The floats are copied in the block's own layout and Unserialize puts them
                    // back raw, so no transpose is needed either way. A 4x3 matrix gives 12
                    // floats.
                    r.floats.assign(size_t(desc.Rows) * desc.Columns, 0.0f);
                    impl->GetValue(i, r.floats.size() * sizeof(float), r.floats.data());
                    r.matrix = true;
                } else {
                    Unimplemented();
                    // This continue belongs to the parameter loop, not the switch, so the
                    // half-built record is dropped. Cases that break reach the push_back below.
                    continue;
                }
                break;
            case D3DXPT_STRING:
            case D3DXPT_TEXTURE1D:
                Unimplemented();
                continue;
            case D3DXPT_TEXTURE:
            case D3DXPT_TEXTURE2D:
            case D3DXPT_TEXTURE3D:
            case D3DXPT_TEXTURECUBE: {
                effTextureImpl* texture = impl->GetTexture(i);
                const uint32_t fromAsset = effTextureFlags::FromAsset | effTextureFlags::FromAssetNormalMap;
                // A texture can be stored only as an asset id, so one that did not come from an
                // asset, or whose id has no policy, is left out.
                if (!texture || !(texture->GetFlags() & fromAsset) ||
                    texture->GetAssetId().GetPolicy() == assPolicyNone)
                    continue;
                r.texture = texture->GetAssetId();
                break;
            }
            default:
                continue;
            }
            chunk.params.push_back(std::move(r));
        }
    }
    chunk.Write(writer);
    return 0;
}

// Loads the effect first, since the records are matched by name against its parameters, then
// applies them in file order. A name the effect no longer has is skipped, so files outlive changes
// to an effect's parameters.
int effEffect::Unserialize(stoChunkReader& reader)
{
    effEffectChunk chunk;
    if (chunk.Read(reader) < 0)
        return -1;
    if (Load(chunk.effect) < 0)
        return -1;
    for (const effParamRecord& r : chunk.params) {
        switch (r.type) {
        case D3DXPT_BOOL:
        case D3DXPT_INT:
            SetNamedValue(r.name.c_str(), int(r.intValue));
            break;
        case D3DXPT_FLOAT: {
            const int index = Find(r.name.c_str());
            D3DXPARAMETER_DESC desc = {};
            // The loaded effect's description, not the record, decides how the floats are applied,
            // as the parameter may have changed shape since the file was written.
            if (index < 0 || m_impl->GetParameterDesc(index, &desc) < 0)
                break;
            if (desc.Class == D3DXPC_SCALAR && desc.Elements == 0) {
                SetNamedValue(r.name.c_str(), r.floats.empty() ? 0.0f : r.floats[0]);
            } else if (desc.Class == D3DXPC_SCALAR || desc.Class == D3DXPC_MATRIX_ROWS ||
                       desc.Class == D3DXPC_MATRIX_COLUMNS) {
                // As many floats as the record holds, the rest of the parameter zero.
                SetNamedValue(r.name.c_str(), r.floats.data(), int(r.floats.size()));
            } else if (desc.Class == D3DXPC_VECTOR && r.floats.size() <= 4) {
                // Missing components come from these defaults: a record of three floats gets w =
                // 1. The size test above keeps the copy within the four elements.
                float v[4] = {0, 0, 0, 1};
                std::copy(r.floats.begin(), r.floats.end(), v);
                SetVector(index, v);
            } else {
                Unimplemented();
            }
            break;
        }
        case D3DXPT_STRING:
            // Any string record with "Phase" in its name sets the phase and does not reach a
            // parameter of that name.
            if (r.name.find("Phase") != std::string::npos) {
                gfxPhaseManager* phases = gfxPhaseManager::Get();
                SetPhaseId(phases ? phases->GetPhaseID(r.text.c_str()) : gfxPhaseManager::kNoPhase);
            } else {
                SetNamedValue(r.name.c_str(), r.text);
            }
            break;
        case D3DXPT_TEXTURE:
        case D3DXPT_TEXTURE2D:
        case D3DXPT_TEXTURE3D:
        case D3DXPT_TEXTURECUBE:
            // LoadTexture returns 1 for an absent parameter, which passes; a negative result stops
            // the load, leaving the values applied so far in the handle.
            if (LoadTexture(r.name.c_str(), r.texture) < 0)
                return -1;
            break;
        default:
            break;
        }
    }
    // Last, once every value is in place: loading the same stored effect twice can then end on one
    // instance. Sharing earlier would make the next setter clone again.
    Share();
    return 0;
}

// ---- transforms ----

namespace {

// The world matrix transposed, three rows of four floats.
void PackTransposed(const D3DXMATRIX& m, float out[12])
{
    // Translation lands in the fourth float of each row: for (5, 6, 7), out[3], out[7] and
    // out[11]. The matrix's last column is dropped, so it has to be 0, 0, 0, 1 for nothing to be
    // lost.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            out[r * 4 + c] = m.m[c][r];
}

// The rotation part inverted (the transpose, divided by the squared scale
// when the first row is not of unit length) with the inverse translation.
D3DXMATRIX InverseRotation(const D3DXMATRIX& w)
{
    D3DXMATRIX inv;
    D3DXMatrixTranspose(&inv, &w);
    // The transpose moved the translation into this column; it is cleared here and rebuilt in row
    // 3 below.
    inv.m[0][3] = inv.m[1][3] = inv.m[2][3] = 0.0f;
    // Only the first row is measured, so the scale must be uniform and the rows at right angles.
    // With a scale of 2 the squared length is 4, and a transposed entry of 2 becomes 0.5. The
    // tolerance ignores rounding, and the zero test avoids a division by zero.
    const float lengthSq = w.m[0][0] * w.m[0][0] + w.m[0][1] * w.m[0][1] + w.m[0][2] * w.m[0][2];
    if (std::fabs(lengthSq - 1.0f) >= 0.0001f && lengthSq != 0.0f)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                inv.m[r][c] /= lengthSq;
    inv.m[3][0] = inv.m[3][1] = inv.m[3][2] = 0.0f;
    inv.m[3][3] = 1.0f;
    // Undoing p * R + t means (p - t) * inverse R, so the negated translation must itself pass
    // through the inverted rotation. With a scale of 2 and a translation of (4, 0, 0), the new row
    // is (-2, 0, 0).
    const D3DXVECTOR3 translation(-w.m[3][0], -w.m[3][1], -w.m[3][2]);
    D3DXVECTOR3 moved;
    D3DXVec3TransformNormal(&moved, &translation, &inv);
    inv.m[3][0] = moved.x;
    inv.m[3][1] = moved.y;
    inv.m[3][2] = moved.z;
    return inv;
}

} // namespace

// Walks the technique's bindings and sends each the matrix form its kind asks for. A technique
// without bindings sets the device's own world transform instead, and needs no ID3DXEffect for it.
int effSetTransforms(effTechnique* technique, effEffectImpl* instance, const D3DXMATRIX* world, int count,
                     const float inverseScale[4], int morphTargets, const float* morphWeights)
{
    if (!technique || !instance || !instance->GetDeviceEffect())
        return -1;
    ID3DXEffect* fx = instance->GetDeviceEffect()->GetEffect();
    if (technique->transformCount == 0) {
        IDirect3DDevice9* device = effDeviceServices::Get().GetDevice();
        if (!device)
            return -1;
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        // D3DTS_WORLD holds one matrix, so a palette, or no matrix at all, sets the identity.
        return int(device->SetTransform(D3DTS_WORLD, count == 1 && world ? world : &identity));
    }
    if (!fx)
        return -1;
    effGlobalEffect* global = effGlobalEffect::Get();
    HRESULT result = S_OK;
    for (int b = 0; b < technique->transformCount; ++b) {
        const effTechnique::TransformBinding& binding = technique->transforms[b];
        D3DXHANDLE h = binding.handle;
        switch (binding.kind) {
        case TK_World:
            result = world ? fx->SetMatrix(h, world) : E_FAIL;
            break;
        case TK_WorldArray:
            // The clamp comes before the cast, as a negative count would become a huge UINT.
            // SetArrayRange then limits what is passed to the device to the matrices in use.
            result = fx->SetMatrixArray(h, world, UINT(std::max(0, count)));
            if (SUCCEEDED(result))
                result = fx->SetArrayRange(h, 0, UINT(std::max(0, count)));
            break;
        case TK_MorphArray:
            // There is one weight more than there are targets, so two targets send three floats.
            result = fx->SetFloatArray(h, morphWeights, UINT(std::max(0, morphTargets + 1)));
            if (SUCCEEDED(result))
                result = fx->SetArrayRange(h, 0, UINT(std::max(0, morphTargets + 1)));
            break;
        case TK_InvWorld: {
            if (!world) {
                result = E_FAIL;
                break;
            }
            const D3DXMATRIX inv = InverseRotation(*world);
            result = fx->SetMatrix(h, &inv);
            break;
        }
        case TK_WorldView: {
            if (!world) {
                result = E_FAIL;
                break;
            }
            D3DXMATRIX view, t;
            D3DXMatrixIdentity(&t);
            // The global view is held as three transposed rows. They overwrite the first three
            // rows of the identity, whose last row stays 0, 0, 0, 1, and the transpose below
            // restores the usual layout for the multiply. Without a global effect the view is the
            // identity.
            if (global)
                std::memcpy(&t.m[0][0], global->GetViewPacked(), 12 * sizeof(float));
            D3DXMatrixTranspose(&view, &t);
            D3DXMATRIX worldView;
            D3DXMatrixMultiply(&worldView, world, &view);
            float packed[12];
            PackTransposed(worldView, packed);
            // The value is already in register layout, three rows of four floats (48 bytes), so it
            // is copied raw, with no conversion by matrix class.
            result = fx->SetRawValue(h, packed, 0, sizeof packed);
            break;
        }
        case TK_CylBillboard:
        case TK_SphBillboard: {
            static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            // Both billboards are 3x3 rotations, nine floats each; without a global effect the
            // identity leaves the piece unturned.
            const float* m = !global ? identity
                             : binding.kind == TK_CylBillboard ? global->GetCylindricalBillboard()
                                                               : global->GetSphericalBillboard();
            result = fx->SetValue(h, m, 9 * sizeof(float));
            break;
        }
        case TK_InvWorldScale:
            result = inverseScale ? fx->SetVector(h, reinterpret_cast<const D3DXVECTOR4*>(inverseScale)) : E_FAIL;
            break;
        case TK_WorldPacked:
            result = world ? fx->SetMatrixTranspose(h, world) : E_FAIL;
            break;
        case TK_WorldArrayPacked: {
            // Scratch space kept between calls, sized once to 100 matrices of 12 floats, or 1200
            // floats. Calls share it, so two threads must not be in here together.
            static std::vector<float> packed;
            if (packed.empty())
                packed.resize(size_t(effMaxPackedMatrices) * 12);
            int n = std::max(0, count);
            // Cut before packing, because the buffer has room for no more: 130 matrices are
            // reported and the first 100 are sent.
            if (n > effMaxPackedMatrices) {
                COR_REPORT(kSource, corLevelWarning, "%d world matrices for a palette of %d; the rest are dropped", n,
                           effMaxPackedMatrices);
                n = effMaxPackedMatrices;
            }
            for (int i = 0; i < n && world; ++i)
                PackTransposed(world[i], &packed[size_t(i) * 12]);
            // Each matrix takes 48 bytes, so 20 of them send 960. The range below counts matrices,
            // not registers or floats.
            result = fx->SetValue(h, packed.data(), UINT(n * 12 * sizeof(float)));
            if (SUCCEEDED(result))
                result = fx->SetArrayRange(h, 0, UINT(n));
            break;
        }
        default:
            break;
        }
    }
    // HRESULT failures are negative, so the cast keeps the rule that a result below zero is an
    // error.
    return int(result);
}
