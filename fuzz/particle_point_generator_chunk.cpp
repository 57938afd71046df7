// Point generator chunks of any shape through the point generator factory, in
// the form the first byte picks: no crash, no read past the input, nesting
// bounded, and what reads whole writes back the same. A geometry generator's
// body id binds against an asset manager that answers any id with a small
// body of one plain and one skinned piece on the bare engine device.
#include "engine_fuzz_device.h"
#include "particle_generator_fuzz.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/particle/pfxGenerator.h"

namespace {

gfxGeometryPiece* SmallPiece(gfxGeometryPiece* piece, float x)
{
    const float xyz[9] = {x, 0, 0, 0, 1, 0, 0, 0, 1};
    gfxVertexBuffer vertices;
    if (vertices.Create(effVertexDecl(D3DFVF_XYZ), 3, gfxBufferManaged, nullptr) == 0)
        vertices.SetData(xyz, 3, 12);
    piece->SetGeometry(vertices.Get(), nullptr, 3, gfxFacePointList, 0);
    return piece;
}

assBase* SmallBody(const assId*, assContextBase*, int, void*)
{
    auto* body = new gfxBody;
    body->AddPiece(SmallPiece(new gfxGeometryPiece, 1.0f));
    body->AddPiece(SmallPiece(new gfxGeometryPieceSkinned, -1.0f));
    auto* master = new gfxBodyMaster;
    master->SetBody(body);
    return master;
}

assManager* Assets()
{
    static assManager* manager = [] {
        mvfuzz::MakeBareEngineDevice();
        auto* made = new assManager();
        (new effVertexDeclFactory)->RegisterBuiltIns();
        gfxBodyMaster::RegisterKinds();
        made->RegisterMetaInterface(gfxBodyMasterHandle::GetMetaInterface(), nullptr, &SmallBody);
        return made;
    }();
    return manager;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    assManager* manager = Assets();
    mvfuzz::FuzzGenerator<pfxPointGenerator>(data, size);
    // Each input's bodies are gone: their blocks go too.
    manager->Flush(0.0f);
    return 0;
}
