#pragma once
// Piece combining: compatible pieces merged into fewer, larger pieces within
// the limits of 16-bit indices and of the bone palette of one draw.
#include <vector>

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
