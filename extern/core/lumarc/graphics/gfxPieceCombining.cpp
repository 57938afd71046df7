/*
 * Merges geometry pieces that can share a draw into fewer, larger ones, within the device's vertex
 * and bone limits. CombinePieceGroup does the grouping on a plain list of pieces it may delete;
 * the body-level functions take pieces out of a body, pass them through it and put the survivors
 * back. Static pieces qualify by sharing one named bone, and MergeStaticBody prepares them by
 * baking copies of another body's pieces into that bone's space. Skinned pieces are selected by
 * their type tag.
 */
#include "lumarc/graphics/gfxPieceCombining.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLODHandler.h"
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/thread/thrTimer.h"

#include <algorithm>

namespace {

constexpr uint32_t kSkinnedTag = assFourCC('G', 'S', 'K', 'N');
const char* const kStaticBone = "lumStaticGeometry";

// A group being gathered. Its first piece is the one the others are compared with and the one that
// receives the combined geometry.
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
    // Without device options the limit is 0, so a piece that names bones joins no group.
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
    // Both tags are checked as well as CanCombineWith, so a piece of another type stays out of the
    // group.
    return piece.GetTypeTag() == gfxGeometryPiece::kTag && first.GetTypeTag() == gfxGeometryPiece::kTag &&
           piece.CanCombineWith(first);
}

bool gfxSkinnedCombinePredicate(const gfxGeometryPiece& piece, const gfxGeometryPiece& first)
{
    return piece.GetTypeTag() == kSkinnedTag && first.GetTypeTag() == kSkinnedTag && piece.CanCombineWith(first);
}

// Each piece joins the first group that accepts it, or starts its own. On return the list holds
// the results, in an order that may differ from the input. Pieces merged into another are deleted,
// so no one else may still hold them.
void CombinePieceGroup(std::vector<gfxGeometryPiece*>& pieces, gfxCombinePredicate predicate, bool buildPickTrees)
{
    const uint32_t vertexLimit = VertexLimit();
    const size_t boneLimit = BoneLimit();
    std::vector<Group> groups;
    while (!pieces.empty()) {
        // Taken from the back, so the last piece in the list starts the first group.
        gfxGeometryPiece* c = pieces.back();
        pieces.pop_back();
        const uint32_t cv = c->GetStream(0).GetCount();
        const uint32_t ci = c->GetIndexBuffer().GetCount();
        const std::vector<utlStringId> names = BoneNames(*c);
        bool taken = false;
        for (Group& g : groups) {
            // The sum is made in 64 bits so it cannot wrap. With a limit of 65535, a group of
            // 40000 vertices refuses a piece of 30000, which then tries the next group.
            if (uint64_t(g.vertices) + cv > vertexLimit || !predicate(*c, *g.pieces.front()))
                continue;
            // Only bones new to the group count against the limit. A group with bones A and B that
            // takes a piece using B and C grows to three, not four.
            std::vector<utlStringId> missing;
            for (const utlStringId& n : names)
                if (std::find(g.bones.begin(), g.bones.end(), n) == g.bones.end() &&
                    std::find(missing.begin(), missing.end(), n) == missing.end())
                    missing.push_back(n);
            if (g.bones.size() + missing.size() > boneLimit)
                continue;
            // The group changes only after all tests have passed, so a refusal leaves it as it
            // was.
            g.bones.insert(g.bones.end(), missing.begin(), missing.end());
            g.pieces.push_back(c);
            g.vertices += cv;
            g.indices += ci;
            taken = true;
            break;
        }
        // A new group is not checked against the limits, so a piece too large to share still comes
        // through, alone.
        if (!taken)
            groups.push_back(Group{{c}, cv, ci, names});
    }
    for (Group& g : groups) {
        gfxGeometryPiece* first = g.pieces.front();
        // A group of one skips the store and goes straight to the pick tree and the result list.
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
        // The first piece now holds the whole group's geometry, so it is kept and the others are
        // deleted.
        pieces.push_back(first);
        for (size_t i = 1; i < g.pieces.size(); ++i)
            delete g.pieces[i];
    }
}

namespace {

// Takes the body's pieces (or shadow pieces) that `take` selects out of it,
// combines them and gives the results back.
template <class Take>
void CombineOwned(gfxBody& body, bool shadows, Take take, gfxCombinePredicate predicate, bool buildPickTrees)
{
    // Gathered in a separate list first, because removing pieces while walking the body's own list
    // would disturb the walk.
    std::vector<gfxGeometryPiece*> work;
    for (gfxGeometryPiece* p : shadows ? body.GetShadowPieces() : body.GetPieces())
        if (take(*p))
            work.push_back(p);
    // The pieces leave the body before combining, since CombinePieceGroup may delete them and the
    // body would be left with dangling pointers.
    for (gfxGeometryPiece* p : work) {
        if (shadows)
            body.RemoveShadowPiece(p);
        else
            body.RemovePiece(p);
    }
    CombinePieceGroup(work, predicate, buildPickTrees);
    for (gfxGeometryPiece* p : work) {
        if (shadows)
            body.AddShadow(p);
        else
            body.AddPiece(p);
    }
}

} // namespace

void CombineStaticPieces(gfxBody& body, bool buildPickTrees)
{
    if (body.GetPieces().size() < 2 && body.GetShadowPieces().size() < 2)
        return;
    const utlStringId bone = utlStringTable::GetGlobal().GetId(kStaticBone);
    // Without that bone in the skeleton no piece can have been placed on it, so there is nothing
    // to combine.
    if (!bone.IsValid() || body.GetSkeleton().FindBoneIndex(bone) < 0)
        return;
    auto onBone = [bone](const gfxGeometryPiece& p) {
        return p.GetTypeTag() == gfxGeometryPiece::kTag && p.GetBoneId() == bone;
    };
    CombineOwned(body, false, onBone, gfxStaticCombinePredicate, buildPickTrees);
    // Shadow pieces are combined among themselves and get no pick trees.
    CombineOwned(body, true, onBone, gfxStaticCombinePredicate, false);
    body.SetBoundsDirty();
}

// Adds baked copies of the source's plain pieces and shadow pieces to the target. The source keeps
// its own pieces, and pieces with other type tags are skipped. Nothing is combined here;
// CombineStaticPieces can do that afterwards, as the copies carry the bone it looks for.
int MergeStaticBody(gfxBody& target, gfxBody& source, bool buildPickTrees)
{
    const utlStringId name = utlStringTable::GetGlobal().AddString(kStaticBone);
    phySkeleton& skeleton = target.GetSkeleton();
    int index = skeleton.FindBoneIndex(name);
    if (index < 0) {
        // The new bone goes at the end, so existing bone indices stay valid. It starts at the
        // target's own transform.
        index = skeleton.GetNumBones();
        target.SetNumBones(index + 1);
        skeleton.GetBone(index).SetName(kStaticBone);
        skeleton.GetBone(index).m_world = target.GetTransform();
    }
    // Taken after the skeleton may have grown, so that it refers to the bone in its present
    // storage.
    matTransform& bone = skeleton.GetBone(index).m_world;
    const matMatrix4x4 toBone = bone.GetInverseMatrix();
    source.UpdateConnections();
    auto bake = [&](gfxGeometryPiece& p) -> gfxGeometryPiece* {
        auto* copy = new gfxGeometryPiece(p);
        // Vertices go from the piece's space to the world and then into the bone's space. With
        // translations only, a piece at x = 10 and a bone at x = 4 shift the vertices by 6, and
        // the bone's transform restores the 10 when drawing. A piece without a transform keeps its
        // vertices unchanged.
        matMatrix4x4 m = matMatrix4x4::Identity;
        if (matTransform* world = p.GetTransform())
            matMatrixMultiply(world->GetMatrix(), toBone, m);
        copy->TransformVertices(m);
        copy->SetBoneId(name);
        return copy;
    };
    for (gfxGeometryPiece* p : source.GetPieces()) {
        if (p->GetTypeTag() != gfxGeometryPiece::kTag)
            continue;
        gfxGeometryPiece* copy = bake(*p);
        target.AddPiece(copy);
        // The copy follows the bone from here on, matching the space its vertices were baked into.
        copy->SetTransform(&bone);
        if (buildPickTrees)
            copy->BuildPickTree();
    }
    for (gfxGeometryPiece* p : source.GetShadowPieces()) {
        if (p->GetTypeTag() != gfxGeometryPiece::kTag)
            continue;
        gfxGeometryPiece* copy = bake(*p);
        target.AddShadow(copy);
        copy->SetTransform(&bone);
    }
    return 0;
}

// Works on a caller's list instead of a body's. Pieces that are not skinned keep their relative
// order at the front, and the combined ones follow. The caller must drop other pointers to the
// skinned pieces, as some may be deleted.
void CombineSkinnedPieces(std::vector<gfxGeometryPiece*>& pieces, gfxBody* body)
{
    std::vector<gfxGeometryPiece*> work, rest;
    for (gfxGeometryPiece* p : pieces)
        (p->GetTypeTag() == kSkinnedTag ? work : rest).push_back(p);
    CombinePieceGroup(work, gfxSkinnedCombinePredicate, true);
    // The body is optional and serves only to tell its LOD handler about the resulting pieces.
    gfxLODHandler* lod = body ? body->GetLODHandler() : nullptr;
    for (gfxGeometryPiece* p : work) {
        rest.push_back(p);
        if (lod)
            lod->OnPieceAdded(p);
    }
    pieces.swap(rest);
}

void CombinePieces(gfxBody& body)
{
    const long double start = thrGetSeconds();
    auto skinned = [](const gfxGeometryPiece& p) { return p.GetTypeTag() == kSkinnedTag; };
    // Ordinary and shadow pieces are combined in separate runs, so one never merges into the
    // other.
    CombineOwned(body, false, skinned, gfxSkinnedCombinePredicate, true);
    CombineOwned(body, true, skinned, gfxSkinnedCombinePredicate, true);
    corDebugPrintf("piece combining took %f seconds\n", double(thrGetSeconds() - start));
}
