// Bounding-volume and bounding-box chunks of any shape, binary or text: a
// volume that reads must write and read again, its triangle indices must
// name its vertices, and every query over it must return.
#include "fuzz_support.h"

#include "lumarc/physics/phyBoundingBox.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>
#include <memory>

// Each later stage relies on the one before it: the volume must read, then its indices are
// checked, then it is queried, and only then written and read back. Input that does not read
// returns 0, while a broken guarantee aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > 8192)
        return 0;
    {
        // The box gets its own file and reader, so the volume below still starts at the first
        // byte. Whether the box reads does not matter.
        stoFileMemory file(data, int(size));
        stoChunkReader reader(&file);
        phyBoundingBox box;
        if (reader.IsValid())
            box.Unserialize(reader);
    }
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    const uint32_t tag = reader.PeekChunkTag();
    // The tag was only peeked at, so Unserialize still finds the whole chunk. A zero tag gives a
    // null volume.
    std::unique_ptr<phyBoundingVolume> volume(tag ? phyBoundingVolumeFactory::CreateFromTag(tag) : nullptr);
    if (!volume || volume->Unserialize(reader) < 0)
        return 0;
    const int type = volume->GetType();
    if (type == phyBVTypes::Surface || type == phyBVTypes::WalkableSurface) {
        auto& s = static_cast<phyBVSurfaceGeometry&>(*volume);
        // An index equal to the vertex count is already out of range: three vertices allow 0 to 2.
        for (uint16_t i : s.GetIndices())
            if (i >= s.GetVertexCount())
                std::abort();
        matTransform t;
        s.TransformVertices(t);
    }
    matTransform a, b;
    b.SetPosition({0.5f, 0.25f, 0.0f});
    phyBVSphere probe;
    probe.Set({0, 0, 0}, 1);
    (void)phyIntersectTest::Intersect(*volume, probe, a, b);
    (void)phyIntersectTest::Intersect(*volume, *volume, a, b);
    matVector3 hit;
    (void)phyIntersectTest::IntersectSegment(*volume, a, {-5, 0, 0}, {1, 0, 0}, 10, &hit);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        // The inner block destroys the writer before the buffer is rewound and read.
        stoFileMemory out(1024);
        {
            stoChunkWriter writer(&out, mode);
            if (volume->Serialize(writer) < 0)
                return 0;  // a text string or an unwritable value
        }
        out.Rewind();
        stoChunkReader again(&out);
        // A Surface is read back as a WalkableSurface; other types are read back as themselves.
        std::unique_ptr<phyBoundingVolume> copy(phyBoundingVolumeFactory::CreateFromType(
            type == phyBVTypes::Surface ? phyBVTypes::WalkableSurface : type));
        if (!again.IsValid() || copy->Unserialize(again) < 0)
            std::abort();
    }
    return 0;
}
