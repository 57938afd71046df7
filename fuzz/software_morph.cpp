// Processor morphing of a piece built from the input: base layout, packed
// target count, weights (NaN and past-the-end indices included), targets of
// the wrong layout or too few vertices. Every routine, fast and general,
// writes into destinations of every layout, ordinary and dynamic: nothing
// may read or write past a buffer.
#include "morph_world.h"
#include "sanitizer_options.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Indexed by two bits of the first byte. The last layout has no normals, so the base itself can
// lack them.
const uint32_t kLayouts[4] = {D3DFVF_XYZ | D3DFVF_NORMAL, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
                              D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE, D3DFVF_XYZ};

// A slice of `count` vertices filled from the input, cycling through it.
gfxVertexBuffer Slice(const effVertexDecl& decl, uint32_t count, const uint8_t* data, size_t size, size_t& at,
                      uint32_t flags = gfxBufferManaged)
{
    std::vector<uint8_t> bytes(size_t(count) * decl.GetVertexSize());
    // The caller's cursor moves on, so successive slices get different bytes until the input
    // wraps. The size test avoids a modulo by zero and gives zero-filled slices.
    for (uint8_t& b : bytes)
        b = size ? data[at++ % size] : 0;
    gfxVertexBuffer slice;
    // Create returns 0 on success; the bytes are copied in only then.
    if (slice.Create(decl, count, flags, nullptr) == 0)
        slice.SetData(bytes.data(), count, 0);
    return slice;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::MorphWorld();
    // Four header bytes are read below, and a non-zero size keeps the modulo in the weight loop
    // valid.
    if (size < 4 || size > 4096)
        return 0;
    // The first byte holds the shape of the piece: 0x57 means packed, 3 targets per vertex, layout
    // 1, targets without normals and of full length.
    const bool packed = data[0] & 1;
    const int targetsPerVertex = (data[0] >> 1) & 7;
    const uint32_t baseFVF = kLayouts[(data[0] >> 4) & 3];
    const bool narrowTargets = data[0] & 0x40, shortTargets = data[0] & 0x80;
    // The weight and target counts are independent, so there may be more targets than weights.
    const int weightCount = data[1] & 31;
    const int targetCount = data[2] & 15;
    const uint32_t vertices = uint32_t(data[3] & 63) + 1;
    size_t at = 4;
    gfxGeometryPieceMorphed piece;
    utlRefHandle<gfxMorphWeightArrayImpl> weights(new gfxMorphWeightArrayImpl);
    weights->Init(weightCount, utlStringId());
    for (int i = 0; i < weightCount; ++i) {
        uint8_t b[4];
        for (uint8_t& x : b)
            x = data[at++ % size];
        // Raw bits, so a weight may be NaN, infinite or huge.
        std::memcpy(&weights->GetWeights()[i], b, 4);
    }
    piece.SetWeights(weights.Get());
    effVertexDecl baseDecl(baseFVF);
    if (packed)
        baseDecl.AddMorphElements(targetsPerVertex);
    // The weight loop wraps its reads but lets at grow past size, so it is clamped here. With 10
    // bytes and 5 weights, at is 24, restSize becomes 0 and the slices are all zeros.
    const uint8_t* rest = data + std::min<size_t>(at, size);
    const size_t restSize = size - std::min<size_t>(at, size);
    size_t cursor = 0;
    piece.SetGeometry(Slice(baseDecl, vertices, rest, restSize, cursor).Get(), nullptr, 1, 4,
                      packed ? targetsPerVertex : 0);
    piece.SetPackedTargets(packed);
    const effVertexDecl targetDecl(narrowTargets ? D3DFVF_XYZ : D3DFVF_XYZ | D3DFVF_NORMAL);
    // Short targets have one vertex fewer than the base, except when the base has a single vertex,
    // which would leave an empty slice.
    for (int t = 0; t < targetCount; ++t)
        piece.GetTargetStreams().push_back(
            Slice(targetDecl, shortTargets && vertices > 1 ? vertices - 1 : vertices, rest, restSize, cursor));

    effVertexDecl outLayouts[6] = {effVertexDecl(D3DFVF_XYZ), effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL),
                                   effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1),
                                   effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE), baseDecl, baseDecl};
    // The last two layouts begin as the base's; stripping one gives a destination without the
    // packed target elements beside one that keeps them.
    outLayouts[5].RemoveMorphElements();
    const anmMorphSource source = piece.GetMorphSource();
    for (effVertexDecl& layout : outLayouts) {
        for (uint32_t flags : {uint32_t(gfxBufferManaged), uint32_t(gfxBufferDynamic)}) {
            // A cursor of its own and no data: the destination starts zeroed and leaves the input
            // cursor alone.
            size_t none = 0;
            gfxVertexBuffer out = Slice(layout, vertices, nullptr, 0, none, flags);
            piece.MorphVertices(out);
            gfxGeometryPieceMorphed::MorphStreamedGeneral(source, out);
            gfxGeometryPieceMorphed::MorphPackedGeneral(source, out);
            // Both tables run in full whatever the packed flag says, so the routines also meet
            // sources laid out for the other form.
            for (int k = 0; k < anmMorphTableSize; ++k) {
                anmSeparateMorphTable[k](source, out);
                anmPackedMorphTable[k](source, out);
            }
        }
    }
    // The device and processor set-up around it.
    piece.SetHardwareMorphing(false);
    if (piece.GetOutputStream().IsValid())
        piece.Render(nullptr);
    // The copies are owned here and destroyed before the piece they came from, as locals go in
    // reverse order.
    std::unique_ptr<gfxGeometryPiece> copy(piece.Clone());
    std::unique_ptr<gfxGeometryPiece> baked(piece.CreateMorphedCopy());
    return 0;
}
