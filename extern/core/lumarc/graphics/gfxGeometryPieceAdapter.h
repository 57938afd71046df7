#pragma once
// Geometry pieces seen through the property system: one adapter per piece
// kind, built once on request, never owning the piece. The piece's effect,
// its user data, its bone palette and its morph weights hang below as
// children.
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "ostrel2/properties/proAdapter.h"

#include <cstdint>
#include <string>

// The effect adapter's vertex kinds for a piece: 1 static, +2 skinned,
// +4 morphed, +8 morphed with packed targets.
uint32_t gfxPieceVertexKinds(const gfxGeometryPiece& piece, bool packedTargets);
// The name the effect's child gets: its asset name up to the first ".",
// empty without a named asset.
std::string gfxPieceEffectChildName(const gfxGeometryPiece& piece);

// `name` when `container` has no property of that name, else the first free
// "name(n)" from the container's property count up: adapter child names are
// not stored, and a taken one would leave the child unlisted.
std::string gfxFreeChildName(const proObject* container, const std::string& name);

class gfxPieceAdapter : public proAdapter<gfxGeometryPiece> {
    PRO_DECLARE_CLASS()
    void Initialize() override;
};

class gfxSkinnedPieceAdapter : public proAdapter<gfxGeometryPieceSkinned> {
    PRO_DECLARE_CLASS()
    void Initialize() override;
};

// One text property per palette entry: Bone_000, Bone_001, ...
class gfxSkinBonesAdapter : public proAdapter<gfxGeometryPieceSkinned> {
    PRO_DECLARE_CLASS()
    void Initialize() override;
};

// Groups a morphed piece's target adapters.
class gfxMorphTargets : public proObject {
    PRO_DECLARE_CLASS()
    proObject* GetOwnerAdapter() const { return m_owner; }
    void SetOwnerAdapter(proObject* owner) { m_owner = owner; }

private:
    proObject* m_owner = nullptr; // not owned
};

class gfxMorphTargetAdapter : public proAdapter<gfxGeometryPieceMorphed> {
    PRO_DECLARE_CLASS()
    int GetIndex() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    // 0 outside the array (or without one).
    float GetWeight() const;
    // Stores only inside the array.
    void SetWeight(float value);
    // Weight k becomes 1, every other weight 0.
    void SoloWeight(int k);

private:
    int m_index = 0;
};

class gfxMorphPieceAdapter : public proAdapter<gfxGeometryPieceMorphed> {
    PRO_DECLARE_CLASS()
    void Initialize() override;
};

// One text property per user-data pair, holding copies of the texts.
class gfxUserDataAdapter : public proAdapter<gfxGeometryPiece> {
    PRO_DECLARE_CLASS()
    void Initialize() override;
};
