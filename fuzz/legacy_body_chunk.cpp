// 'BMAS' bodies (binary or text) converted by the legacy body reader into a
// mesh body: damaged parts are refused with a report, never read or
// allocated past their chunk. What converts is then submitted once, picked
// with every mode, skinned on the processor and morphed.
#include "morph_world.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMassageMachine.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::MorphWorld();
    if (size > 65536)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    gfxBody body;
    if (gfxBodyMassageMachine::ReadLegacyBodyMaster(reader, body) < 0)
        return 0;
    {
        gfxDisplayList list(nullptr);
        body.SubmitGeometry(list);
        body.SubmitShadowGeometry(list);
        list.Clear();
    }
    for (int mode = 0; mode <= 3; ++mode) {
        gfxPickRecord r;
        r.flags = gfxPickHitPoint | gfxPickHitNormal;
        r.origin = matVector3(0.1f, 0.2f, -10);
        r.direction = matVector3(0, 0, 1);
        r.distance = 1e30f;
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
    return 0;
}
