// 'GPCE' and 'GSKN' chunks (binary or text) read into pieces made by tag, as
// the geometry asset reads them: a damaged piece is refused with a report,
// never read or allocated past its chunk. What reads is then submitted
// once, picked with every ray kind and, when skinned, skinned over a small
// skeleton; a piece that read writes and reads back.
#include "d3d9_fuzz_device.h"
#include "engine_fuzz_device.h"
#include "fuzz_support.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrThreading.h"
#include "sanitizer_options.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A software device for the buffers, an asset manager without files (every
// effect named is the built-in stand-in) and the effect factory.
struct Engine {
    Engine()
    {
        device = mvfuzz::MakeBareEngineDevice();
        manager = new assManager();
        declarations = new effVertexDeclFactory();
        effects = new effEffectFactory();
        gfxGeometryPiece::RegisterCreators();
        gfxGeometryPieceSkinned::RegisterCreators();
        skeleton.SetNumBones(3);
        skeleton.GetBone(0).SetName("Root");
        skeleton.GetBone(1).Init(1, 0);
        skeleton.GetBone(1).SetName("Arm");
        skeleton.GetBone(1).m_position = matVector3(0, 1, 0);
        skeleton.GetBone(2).Init(2, 1);
        skeleton.GetBone(2).SetName("Hand");
        skeleton.GetBone(2).m_scale = matVector3(1.5f, 1, 1);
        skeleton.MarkChanged();
    }
    gfxDevice* device;
    assManager* manager;
    effVertexDeclFactory* declarations;
    effEffectFactory* effects;
    phySkeleton skeleton;
};

Engine& TheEngine()
{
    static Engine* engine = new Engine();
    return *engine;
}

void Exercise(gfxGeometryPiece& piece, Engine& engine)
{
    piece.SetSkeleton(&engine.skeleton);
    piece.SetTransform(&engine.skeleton.GetRootTransform());
    gfxDisplayList list(nullptr);
    piece.Submit(&list);
    list.Clear();
    piece.Render(nullptr);
    for (int kind = 2; kind <= 5; ++kind) {
        gfxPickRecord r;
        r.flags = gfxPickHitPoint | gfxPickHitNormal;
        r.origin = matVector3(0.1f, 0.2f, -10);
        r.direction = matVector3(0, 0, 1);
        piece.IntersectRay(kind, r);
    }
    if (piece.GetNumVertices() > 0 && piece.GetNumVertices() <= 65536) {
        std::vector<float> positions(size_t(piece.GetNumVertices()) * 3), normals(positions.size());
        piece.GetWorldVertices(positions.data(), normals.data());
    }
    piece.GetBounds();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Engine& engine = TheEngine();
    if (size > 65536)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    gfxGeometryPiece* made = nullptr;
    const int result = gfxGeometryPiece::CreateAndRead(reader, made);
    std::unique_ptr<gfxGeometryPiece> piece(made);
    if (!piece)
        return 0;
    Exercise(*piece, engine);
    if (result < 0)
        return 0;
    // What read writes in its own mode and reads back as the same kind.
    stoFileMemory out(1024);
    int written;
    {
        stoChunkWriter writer(&out, reader.GetMode());
        written = piece->Serialize(writer);
    }
    if (written < 0)
        return 0; // text refuses quoted names, binary names holding a zero
    out.Rewind();
    stoChunkReader again(&out);
    gfxGeometryPiece* back = nullptr;
    gfxGeometryPiece::CreateAndRead(again, back);
    std::unique_ptr<gfxGeometryPiece> copy(back);
    if (!copy || copy->GetTypeTag() != piece->GetTypeTag() || copy->GetNumFaces() != piece->GetNumFaces())
        std::abort();
    return 0;
}
