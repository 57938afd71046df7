#include "lumarc/graphics/gfxPieceCombining.h"

#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"

#include <algorithm>

namespace {

constexpr uint32_t kSkinnedTag = assFourCC('G', 'S', 'K', 'N');

struct Group {
    std::vector<gfxGeometryPiece*> pieces;
    uint32_t vertices = 0;
    uint32_t indices = 0;
    std::vector<utlStringId> bones;
};

// The largest vertex count of one group: the device's largest vertex index,
// never past what 16-bit indices name.
uint32_t VertexLimit()
{
    uint32_t limit = 0xFFFF;
    if (gfxDevice* device = gfxDevice::Get())
        if (device->GetCaps().MaxVertexIndex)
            limit = std::min<uint32_t>(limit, device->GetCaps().MaxVertexIndex);
    return limit;
}

// Bones one draw may use.
size_t BoneLimit()
{
    const gfxDeviceOptions* options = gfxDeviceOptions::Get();
    return options ? options->skinningPaletteSize : 0;
}

std::vector<utlStringId> BoneNames(const gfxGeometryPiece& piece)
{
    std::vector<utlStringId> names;
    piece.GetCombineBoneNames(names);
    return names;
}

} // namespace

bool gfxStaticCombinePredicate(const gfxGeometryPiece& piece, const gfxGeometryPiece& first)
{
    return piece.GetTypeTag() == gfxGeometryPiece::kTag && first.GetTypeTag() == gfxGeometryPiece::kTag &&
           piece.CanCombineWith(first);
}

bool gfxSkinnedCombinePredicate(const gfxGeometryPiece& piece, const gfxGeometryPiece& first)
{
    return piece.GetTypeTag() == kSkinnedTag && first.GetTypeTag() == kSkinnedTag && piece.CanCombineWith(first);
}

void CombinePieceGroup(std::vector<gfxGeometryPiece*>& pieces, gfxCombinePredicate predicate, bool buildPickTrees)
{
    const uint32_t vertexLimit = VertexLimit();
    const size_t boneLimit = BoneLimit();
    std::vector<Group> groups;
    while (!pieces.empty()) {
        gfxGeometryPiece* c = pieces.back();
        pieces.pop_back();
        const uint32_t cv = c->GetStream(0).GetCount();
        const uint32_t ci = c->GetIndexBuffer().GetCount();
        const std::vector<utlStringId> names = BoneNames(*c);
        bool taken = false;
        for (Group& g : groups) {
            if (uint64_t(g.vertices) + cv > vertexLimit || !predicate(*c, *g.pieces.front()))
                continue;
            std::vector<utlStringId> missing;
            for (const utlStringId& n : names)
                if (std::find(g.bones.begin(), g.bones.end(), n) == g.bones.end() &&
                    std::find(missing.begin(), missing.end(), n) == missing.end())
                    missing.push_back(n);
            if (g.bones.size() + missing.size() > boneLimit)
                continue;
            g.bones.insert(g.bones.end(), missing.begin(), missing.end());
            g.pieces.push_back(c);
            g.vertices += cv;
            g.indices += ci;
            taken = true;
            break;
        }
        if (!taken)
            groups.push_back(Group{{c}, cv, ci, names});
    }
    for (Group& g : groups) {
        gfxGeometryPiece* first = g.pieces.front();
        if (g.pieces.size() >= 2 && first->StoreCombinedPieces(g.pieces, g.vertices, g.indices) < 0) {
            // Nothing was stored: every piece stays as it was.
            for (gfxGeometryPiece* p : g.pieces) {
                if (buildPickTrees)
                    p->BuildPickTree();
                pieces.push_back(p);
            }
            continue;
        }
        if (buildPickTrees)
            first->BuildPickTree();
        pieces.push_back(first);
        for (size_t i = 1; i < g.pieces.size(); ++i)
            delete g.pieces[i];
    }
}
