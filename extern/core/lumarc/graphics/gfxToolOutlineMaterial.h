#pragma once
// The outline highlight of one geometry piece: the piece queued a second
// time with the outline effect, centred on the piece's bounds.
#include "lumarc/graphics/Effects/effEffect.h"

class gfxDisplayList;
class gfxGeometryPiece;

class gfxToolOutlineMaterial {
public:
    static constexpr const char* kEffectName = "LumToolMaterialOutline.fx";

    gfxToolOutlineMaterial() = default;
    ~gfxToolOutlineMaterial() { Release(); }
    gfxToolOutlineMaterial(const gfxToolOutlineMaterial&) = delete;
    gfxToolOutlineMaterial& operator=(const gfxToolOutlineMaterial&) = delete;

    // The effect's load result; negative (also when only the fallback
    // effect came) leaves every parameter absent.
    int Initialize();
    void Release();
    // (0, 0, 0, 1) under whatever the colour parameter holds.
    void GetColor(float out[4]) const;
    float GetThickness() const;
    void SetColor(const float color[4]);
    void SetThickness(float thickness);
    // Queues `piece` with the outline effect when it is the outlined piece
    // and both the thickness and the colour can be set.
    int Submit(gfxDisplayList* list, gfxGeometryPiece* piece);

    void SetPiece(gfxGeometryPiece* piece) { m_piece = piece; }
    gfxGeometryPiece* GetPiece() const { return m_piece; }
    effEffect& GetEffect() { return m_effect; }

private:
    gfxGeometryPiece* m_piece = nullptr; // borrowed
    effEffect m_effect;
    int m_centre = -1;
    int m_thickness = -1;
    int m_color = -1;
};
