// Walkable-surface meshes, raw (any counts, vertices and 16-bit indices) or
// read as a surface volume chunk, through the shared model cache, the
// surface's key and its three tests: no crash, no read past the input, no
// allocation beyond what the input holds.
#include "fuzz_support.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "shared/mv/collision/walkablesurface.h"
#include "shared/mv/spatial/spatialobjectbvws.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Cursor = mvfuzz::ByteCursor;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size < 1 || size > 65536)
        return 0;
    Morvane::CollisionModelCache cache;
    Morvane::SetCollisionModelCache(&cache);
    auto surface = std::make_unique<Morvane::WalkableSurface>();
    Cursor c{data + 1, data + size};
    if (data[0] & 1) {
        stoFileMemory file(data + 1, int(size - 1));
        stoChunkReader reader(&file);
        if (!reader.IsValid() || surface->volume.Unserialize(reader) < 0) {
            Morvane::ClearCollisionModelCache(&cache);
            return 0;
        }
        c.p = c.end;
    } else {
        // Counts are bounded by what the input can carry.
        const std::size_t left = std::size_t(c.end - c.p);
        const std::uint16_t vertices = std::uint16_t(std::min<std::size_t>(c.U16(), left / 12));
        const std::uint16_t indexCount = std::uint16_t(std::min<std::size_t>(c.U16(), left / 2));
        std::vector<float> v(std::size_t(vertices) * 3);
        for (float& f : v)
            f = c.Float();
        std::vector<std::uint16_t> idx(indexCount);
        for (std::uint16_t& i : idx)
            i = c.U16();
        // The cache itself, as the surface object asks it, with raw indices.
        Morvane::SharedCollisionModel* extra = nullptr;
        Morvane::AcquireModel(vertices, cache, extra, v.empty() ? nullptr : v.data(),
                              idx.empty() ? nullptr : idx.data(), indexCount);
        --extra->refCount;
        std::vector<std::uint16_t> valid;
        for (std::size_t t = 0; t + 2 < idx.size(); t += 3)
            if (idx[t] < vertices && idx[t + 1] < vertices && idx[t + 2] < vertices)
                valid.insert(valid.end(), {idx[t], idx[t + 1], idx[t + 2]});
        surface->volume.SetGeometry(vertices, int(valid.size()), v.data(), 12, valid.data());
    }
    matTransform t;
    const float x = c.Float(), y = c.Float(), z = c.Float(), s = c.Float();
    t.SetPosition(matVector3(x, y, z));
    if (s > 0.001f && s < 1000.0f)
        t.SetUniformScale(s);
    surface->volume.TransformVertices(t);
    surface->noLineOfSight = (data[0] & 2) != 0;
    {
        Morvane::SpatialObjectBVWS object(surface.get(), 1);
        const float sx = c.Float(), sy = c.Float(), sz = c.Float();
        const matVector3 start(sx, sy, sz);
        matVector3 dir(0.0f, -1.0f, 0.0f);
        const float length = c.Float();
        float fraction = 0.0f;
        matVector3 normal;
        object.BlocksRay(start, dir, length);
        object.TouchesSphere(start, length, &normal);
        object.IntersectRay(start, dir, length, &fraction, &normal);
    }
    Morvane::ClearCollisionModelCache(&cache);
    return 0;
}
