// The BSP's stored form read from a file through the serializer, then the
// tree walked and objects filed into it: no crash, no read past the input, no
// allocation beyond what the input holds, every walk ends.
#include "fuzz/fuzz_support.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/spatial/aabsp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using Morvane::SpatialPartitionAxisAlignedBSP;

namespace {

struct Count : SpatialPartitionAxisAlignedBSP::NodePred {
    int n = 0;
    bool operator()(const SpatialPartitionAxisAlignedBSP::NodeData&) override { return ++n < 10000; }
};

struct Nothing : SpatialPartitionAxisAlignedBSP::ObjFunc {
    void operator()(Morvane::iSpatialObject&) override {}
};

float Take(const std::uint8_t*& p, const std::uint8_t* end)
{
    float f = 0.0f;
    if (end - p >= 4) {
        std::memcpy(&f, p, 4);
        p += 4;
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // First byte: serializer flags; the rest: the stream, whose last 48
    // bytes also give the probe points.
    const std::string path = mvfuzz::WriteInputFile("bsp", ".bin", data + 1, size - 1);
    if (path.empty())
        return 0;
    SpatialPartitionAxisAlignedBSP bsp;
    bool read = false;
    {
        Morvane::SerializerInFile in(path.c_str(), 0);
        Morvane::Serializer s;
        if (s.BeginRead(&in, data[0] & 0x81u, 0))
            read = bsp.Unserialize(s);
        s.EndRead();
    }
    std::remove(path.c_str());
    if (!read || !bsp.IsBSPConstructed())
        return 0;

    const std::uint8_t* p = size > 49 ? data + size - 48 : data + 1;
    const std::uint8_t* end = data + size;
    float v[12];
    for (float& f : v)
        f = Take(p, end);
    const matVector3 a(v[0], v[1], v[2]), b(v[3], v[4], v[5]), c(v[6], v[7], v[8]);
    std::vector<std::int32_t> leaves;
    bsp.GatherNodesOnSegment(a, b, leaves, nullptr);
    matVector3 dir(v[9], v[10], v[11]);
    if (dir.MagnitudeSquared() > 0.0f && std::isfinite(dir.MagnitudeSquared()))
        dir.Normalize();
    else
        dir.Set(1.0f, 0.0f, 0.0f);
    Count count;
    bsp.PickNodes(c, dir, &count, 0.0f, 1e6f);
    const std::vector<SpatialPartitionAxisAlignedBSP::Plane> planes = {{v[9], v[10], v[11], v[0]}};
    leaves.clear();
    bsp.GatherNodesInVolume(0, planes, leaves, nullptr);
    Nothing nothing;
    bsp.ForEachObjectInNodes(0, leaves, nothing, nullptr, nullptr);

    Morvane::SpatialObjectDummy d(Morvane::SpatialKey(a, b));
    if (bsp.AddObject(&d)) {
        bsp.UpdateObject(&d, Morvane::SpatialKey(b, c));
        std::vector<Morvane::iSpatialObject*> out;
        bsp.Query(c, a, out);
        bsp.UpdateObject(&d, Morvane::SpatialKey(c, a));
        bsp.RemoveObject(&d);
    }
    return 0;
}
