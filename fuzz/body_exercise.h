#pragma once
// What the body fuzz targets do with a body that read: one submission, a
// pick with every mode, one processor skinning and morphing pass, and the
// tools' visible-normals copy of every piece, deformed on the processor.
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxToolInspection.h"

#include <cfloat>
#include <memory>

namespace mvfuzz {

inline void ExerciseBody(gfxBody& body)
{
    {
        gfxDisplayList list(nullptr);
        body.SubmitGeometry(list);
        body.SubmitShadowGeometry(list);
        list.Clear();
    }
    for (int mode = 0; mode <= 5; ++mode) {
        gfxPickRecord r;
        r.flags = mode & 1 ? 0u : 7u;
        r.distance = FLT_MAX;
        r.origin = matVector3(0.1f, 0.2f, -10);
        r.direction = matVector3(0, 0, 1);
        body.PickDetailed(mode, r);
    }
    for (gfxGeometryPiece* piece : body.GetPieces()) {
        if (auto* skinned = dynamic_cast<gfxGeometryPieceSkinned*>(piece)) {
            skinned->EnableSoftwareSkinning();
            skinned->RefreshDeformation();
        } else if (auto* morphed = dynamic_cast<gfxGeometryPieceMorphed*>(piece)) {
            morphed->SetHardwareMorphing(false);
            morphed->RefreshDeformation();
        }
    }
    for (gfxGeometryPiece* piece : body.GetPieces()) {
        auto* skinned = dynamic_cast<gfxGeometryPieceSkinned*>(piece);
        std::unique_ptr<gfxGeometryPiece> normals(
            gfxVisBuildNormalsPiece(piece, skinned ? int(skinned->GetBonePalette().size()) : 0));
        if (!normals)
            continue;
        gfxVisAppendNormals(piece, normals.get());
        if (auto* skinnedLines = dynamic_cast<gfxGeometryPieceSkinned*>(normals.get())) {
            skinnedLines->RefreshDeformation();
            skinnedLines->UpdateBounds(); // skins the doubled vertices
        } else if (auto* morphedLines = dynamic_cast<gfxGeometryPieceMorphed*>(normals.get())) {
            morphedLines->SetHardwareMorphing(false);
            morphedLines->RefreshDeformation();
            delete morphedLines->CreateMorphedCopy(); // morphs the doubled vertices and targets
        }
    }
}

} // namespace mvfuzz
