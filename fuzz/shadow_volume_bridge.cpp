// Shadow-volume merge and bridge over meshes the input makes (positions in
// one to three streams, any indices, any tolerance and angle): every result
// index names an output vertex, every output vertex an input one, and a
// volume never passes 16-bit indices. The static builder runs too.
#include "fuzz_support.h"

#include "lumarc/graphics/gfxShadowVolume.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    template <class T>
    T Take()
    {
        T value{};
        const size_t n = std::min(sizeof value, size - at);
        std::memcpy(&value, data + at, n);
        at += n;
        return value;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > 65536)
        return 0;
    Input in{data, size};
    const int streamCount = in.Take<uint8_t>() % 3 + 1;
    const float combine = in.Take<float>();
    const float angle = in.Take<float>();
    const uint32_t vertexCount = in.Take<uint16_t>() % 1025;
    std::vector<std::vector<float>> streams(size_t(streamCount), std::vector<float>(size_t(vertexCount) * 3));
    for (auto& s : streams)
        for (float& f : s)
            f = in.Take<uint8_t>() < 200 ? float(in.Take<int8_t>()) * 0.25f : in.Take<float>();
    std::vector<uint32_t> indices;
    while (in.at < in.size)
        indices.push_back(in.Take<uint16_t>() % (vertexCount + 2));

    std::vector<const float*> pointers;
    for (auto& s : streams)
        pointers.push_back(s.data());
    gfxShadowBridge bridge;
    const int r = bridge.Run(pointers.data(), streamCount, vertexCount, indices.data(), uint32_t(indices.size()),
                             combine, angle);
    if (r == gfxShadowBridge::kBuilt) {
        const auto& sources = bridge.GetSources();
        if (sources.size() > gfxShadowBridge::kMaxVertices || bridge.GetIndices().size() % 3 != 0 ||
            bridge.GetNormals().size() != sources.size() * size_t(streamCount) * 3)
            std::abort();
        for (uint32_t s : sources)
            if (s >= vertexCount)
                std::abort();
        for (uint32_t i : bridge.GetIndices())
            if (i >= sources.size())
                std::abort();
    }

    // The same mesh as one static piece with 16-bit indices.
    std::vector<gfxShadowSourceVertex> vertices(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v)
        std::memcpy(vertices[v].position, &streams[0][v * 3], 12);
    std::vector<uint16_t> indices16(indices.begin(), indices.end());
    gfxShadowSource piece;
    piece.vertices = vertices.data();
    piece.vertexCount = vertexCount;
    piece.indices = indices16.data();
    piece.indexCount = uint32_t(indices16.size());
    std::vector<gfxShadowMesh> meshes;
    gfxBuildStaticShadowMeshes(&piece, 1, combine, angle, meshes);
    for (const gfxShadowMesh& m : meshes)
        for (uint16_t i : m.indices)
            if (i >= m.vertices.size())
                std::abort();
    return 0;
}
