#pragma once
// Piece combining: compatible pieces merged into fewer, larger pieces within
// the limits of 16-bit indices and of the bone palette of one draw.
#include <vector>

class gfxBody;
class gfxGeometryPiece;

// Whether `piece` may join a group whose first piece is `first`.
using gfxCombinePredicate = bool (*)(const gfxGeometryPiece& piece, const gfxGeometryPiece& first);

// Both plain pieces ('GPCE') that CanCombineWith allows.
bool gfxStaticCombinePredicate(const gfxGeometryPiece& piece, const gfxGeometryPiece& first);
// Both skinned pieces ('GSKN') that CanCombineWith allows.
bool gfxSkinnedCombinePredicate(const gfxGeometryPiece& piece, const gfxGeometryPiece& first);

// Replaces the pieces of `pieces` (owned) by one piece per group, in the
// order the groups were made (the last piece is taken first and so heads its
// group). A group whose geometry cannot be stored keeps all its pieces as
// they were. With `buildPickTrees` each remaining first piece builds its tree.
void CombinePieceGroup(std::vector<gfxGeometryPiece*>& pieces, gfxCombinePredicate predicate, bool buildPickTrees);

// The body's plain pieces bound to its "lumStaticGeometry" bone combined,
// then its plain shadow pieces bound to it (without pick trees). Nothing
// happens without two pieces or two shadow pieces, the name or the bone.
void CombineStaticPieces(gfxBody& body, bool buildPickTrees);
// Copies of the source's plain pieces and plain shadow pieces added to the
// target, their vertices baked into the target's "lumStaticGeometry" bone
// (made when missing, at the target's transform). The source is unchanged.
int MergeStaticBody(gfxBody& target, gfxBody& source, bool buildPickTrees);
// The skinned pieces of `pieces` combined (with pick trees) and appended;
// each result is reported to the body's level-of-detail handler.
void CombineSkinnedPieces(std::vector<gfxGeometryPiece*>& pieces, gfxBody* body);
// The body's skinned pieces, then its skinned shadow pieces, combined; the
// time taken goes to the debugger output.
void CombinePieces(gfxBody& body);
