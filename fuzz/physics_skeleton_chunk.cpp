// Skeleton chunks of any shape, binary or text: a skeleton that reads has
// links every walk can trust, so its transforms, radii, removals and writes
// all end.
#include "fuzz_support.h"

#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > 16384)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    phySkeleton skeleton;
    if (skeleton.Unserialize(reader) < 0)
        return 0;
    std::vector<phyBone> bones;
    for (int i = 0; i < skeleton.GetNumBones(); ++i)
        bones.push_back(skeleton.GetBone(i));
    if (!phySkeleton::LinksAreConsistent(bones))
        std::abort();
    skeleton.UpdateBoneTransforms();
    skeleton.UpdateBoundingRadii();
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        (void)skeleton.GetBoneDepth(i);
        skeleton.GetBone(i).UpdateSkinMatrix();
    }
    phySkeleton copy;
    skeleton.CopyTo(copy);
    stoFileMemory out(1024);
    {
        stoChunkWriter writer(&out, stoChunkBinary);
        skeleton.Serialize(writer);
    }
    if (copy.GetNumBones() > 0) {
        const int removed = copy.RemoveBone(copy.GetNumBones() / 2);
        if (removed <= 0)
            std::abort();
    }
    return 0;
}
