/*
 * Writes animated values into effect parameters of geometry pieces. Create collects one binding
 * for each piece with the wanted name, and SetState keeps the new value and sends it to each
 * binding. Before each write Resolve checks which effect instance the piece has now, so a replaced
 * instance is followed without building the target again.
 */
#include "lumarc/graphics/Effects/effAnimTargets.h"

#include "compat/d3dx9/d3dx9math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Names are compared as pointers, so `target` must be the interned text itself; an equal string at
// another address finds nothing. The parameter pointer is kept as well and must outlive the
// target.
std::vector<effParamAnimTarget::Binding> Bind(const std::vector<effAnimPiece>& pieces, const char* target,
                                              const char* parameter, bool makeUnique)
{
    std::vector<effParamAnimTarget::Binding> bindings;
    for (const effAnimPiece& piece : pieces) {
        if (!piece.name || piece.name != target)
            continue;
        // An instance used elsewhere is separated before it is animated, or the other users would
        // move along. A count of 1 needs no copy and leaves the flag word alone.
        if (makeUnique && piece.effect && piece.effect->GetImpl() && piece.effect->GetImpl()->GetRefCount() > 1) {
            if (piece.flags)
                *piece.flags |= effPieceEffectEdited;
            piece.effect->MakeUnique();
        }
        effParamAnimTarget::Binding b;
        b.piece = piece;
        b.parameter = parameter;
        bindings.push_back(b);
    }
    return bindings;
}

} // namespace

// The name lookup runs once for each new instance. A failed lookup is remembered as a negative
// index, so a missing parameter is not searched for on each write.
effEffectImpl* effParamAnimTarget::Resolve(Binding& binding)
{
    effEffectImpl* instance = binding.piece.effect ? binding.piece.effect->GetImpl() : nullptr;
    if (instance != binding.instance) {
        binding.instance = instance;
        if (instance)
            binding.index = instance->FindParameter(binding.parameter);
    }
    return instance && binding.index >= 0 ? instance : nullptr;
}

// ---- UV ----

effUVAnimTarget* effUVAnimTarget::Create(const std::vector<effAnimPiece>& pieces, const char* target,
                                         const char* parameter)
{
    std::vector<Binding> bindings = Bind(pieces, target, parameter, true);
    return bindings.empty() ? nullptr : new effUVAnimTarget(std::move(bindings));
}

void effUVAnimTarget::BuildMatrix(const float state[kStateFloats], D3DXMATRIX& out)
{
    const float su = state[0], sv = state[1], a = state[4], tu = state[5], tv = state[6];
    D3DXMATRIX offset, rotation, scale;
    D3DXMatrixIdentity(&offset);
    offset.m[0][2] = tu - 0.5f;
    offset.m[1][2] = tv - 0.5f;
    // The rotation of the quaternion (0, 0, sin(a/2), cos(a/2)) for column vectors.
    const float c = std::cos(a), s = std::sin(a);
    D3DXMatrixIdentity(&rotation);
    rotation.m[0][0] = c;
    rotation.m[0][1] = -s;
    rotation.m[1][0] = s;
    rotation.m[1][1] = c;
    D3DXMatrixScaling(&scale, su, sv, 1);
    D3DXMATRIX rotated;
    // Column-vector order: scale x (rotation x offset).
    D3DXMatrixMultiply(&rotated, &rotation, &offset);
    D3DXMatrixMultiply(&out, &scale, &rotated);
    out.m[0][2] += 0.5f;
    out.m[1][2] += 0.5f;
}

void effUVAnimTarget::GetState(float* state) { std::memcpy(state, m_state, sizeof m_state); }

void effUVAnimTarget::GetDefaultState(float* state)
{
    // Unit scale with no angle or offset, which BuildMatrix turns into the identity.
    static const float rest[kStateFloats] = {1, 1, 0, 0, 0, 0, 0};
    std::memcpy(state, rest, sizeof rest);
}

// The state is stored even if no binding can be written. A piece that gets a new instance receives
// the value at the next call.
void effUVAnimTarget::SetState(const float* state)
{
    std::memcpy(m_state, state, sizeof m_state);
    D3DXMATRIX m;
    BuildMatrix(m_state, m);
    for (Binding& b : m_bindings)
        if (effEffectImpl* instance = Resolve(b))
            // At most the 64 bytes of the matrix: a smaller parameter takes its leading values.
            instance->SetValue(b.index, std::min<size_t>(sizeof m, size_t(instance->GetParameterSize(b.index))), &m);
}

// ---- colour ----

effColorAnimTarget* effColorAnimTarget::Create(const std::vector<effAnimPiece>& pieces, const char* target,
                                               const char* parameter)
{
    // Without makeUnique, a colour written for one piece also shows on others that share its
    // effect instance.
    std::vector<Binding> bindings = Bind(pieces, target, parameter, false);
    return bindings.empty() ? nullptr : new effColorAnimTarget(std::move(bindings));
}

void effColorAnimTarget::GetState(float* state) { std::memcpy(state, m_color, sizeof m_color); }

void effColorAnimTarget::GetDefaultState(float* state)
{
    static const float rest[kStateFloats] = {0, 0, 0, 1};
    std::memcpy(state, rest, sizeof rest);
}

void effColorAnimTarget::SetState(const float* state)
{
    std::memcpy(m_color, state, sizeof m_color);
    for (Binding& b : m_bindings)
        if (effEffectImpl* instance = Resolve(b))
            instance->SetVector(b.index, m_color);
}
