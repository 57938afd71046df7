#pragma once
// Animation targets that drive effect parameters: a UV track writes a
// texture-coordinate transform, a colour track a colour, into the named
// parameter of every piece whose name is the track's target name.
#include "lumarc/animation/anmTarget.h"
#include "lumarc/graphics/Effects/effEffect.h"

#include <vector>

struct D3DXMATRIX;

// What a target needs of a geometry piece: its name (an interned text,
// compared by identity; null for none), its effect handle and its flag word
// (effPieceEffectEdited marks an effect made unique for editing).
struct effAnimPiece {
    const char* name = nullptr;
    effEffect* effect = nullptr;
    uint32_t* flags = nullptr;
};
constexpr uint32_t effPieceEffectEdited = 2;

class effParamAnimTarget : public anmTarget {
public:
    struct Binding {
        effAnimPiece piece;
        effEffectImpl* instance = nullptr; // identity only
        const char* parameter = nullptr;
        int index = -1;
    };
    void Release() override { delete this; }

protected:
    explicit effParamAnimTarget(std::vector<Binding> bindings) : m_bindings(std::move(bindings)) {}
    // The binding's instance now, its parameter looked up again when the
    // instance changed; none when nothing can be written.
    effEffectImpl* Resolve(Binding& binding);
    std::vector<Binding> m_bindings;
};

// State: scale u, scale v, two unused values, angle (radians), offset u, offset v.
class effUVAnimTarget : public effParamAnimTarget {
public:
    static constexpr int kStateFloats = 7;
    // Pieces named `target` get a binding; a shared instance is made unique
    // first. None when no piece has the name.
    static effUVAnimTarget* Create(const std::vector<effAnimPiece>& pieces, const char* target, const char* parameter);
    // Offset first, then rotation and scale about (0.5, 0.5), as a matrix
    // applied to column vectors (u, v, 1).
    static void BuildMatrix(const float state[kStateFloats], D3DXMATRIX& out);

    void GetState(float* state) override;
    void SetState(const float* state) override;
    void GetDefaultState(float* state) override;

private:
    using effParamAnimTarget::effParamAnimTarget;
    float m_state[kStateFloats] = {1, 1, 0, 0, 0, 0, 0};
};

// State: red, green, blue, alpha. Shared instances stay shared.
class effColorAnimTarget : public effParamAnimTarget {
public:
    static constexpr int kStateFloats = 4;
    static effColorAnimTarget* Create(const std::vector<effAnimPiece>& pieces, const char* target,
                                      const char* parameter);
    void GetState(float* state) override;
    void SetState(const float* state) override;
    void GetDefaultState(float* state) override;

private:
    using effParamAnimTarget::effParamAnimTarget;
    float m_color[kStateFloats] = {0, 0, 0, 1};
};
