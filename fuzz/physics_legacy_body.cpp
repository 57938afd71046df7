// Older physics-body chunks ('PYBD') of any shape, binary or text: every
// parent the conversion leaves precedes its bone, a body read without
// failure has links every walk can trust, and it writes as a current body
// that reads back (unless text put zero bytes into its strings).
#include "fuzz_support.h"
#include "physics_fuzz.h"

#include "lumarc/physics/phyBody.h"
#include "lumarc/physics/phyBodyMassageMachine.h"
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
    phyBody body;
    const int result = phyBodyMassageMachine::ReadBody(reader, body);
    phySkeleton& skeleton = body.EditSkeleton(phySkeletonDirtyAll);
    std::vector<phyBone> bones;
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        if (skeleton.GetBone(i).m_parent >= i || skeleton.GetBone(i).m_parent < -1)
            std::abort();
        bones.push_back(skeleton.GetBone(i));
    }
    skeleton.UpdateBoneTransforms();
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        (void)skeleton.GetBoneDepth(i);
        (void)skeleton.GetSubtreeSize(i);
    }
    if (result < 0)
        return 0;
    if (!phySkeleton::LinksAreConsistent(bones))
        std::abort();
    if (mvfuzz::BodyHoldsZeroByteStrings(body))
        return 0;
    stoFileMemory out(1024);
    {
        stoChunkWriter writer(&out, stoChunkBinary);
        if (body.Serialize(writer) < 0)
            std::abort();
    }
    out.Rewind();
    stoChunkReader again(&out);
    phyBody read;
    if (!again.IsValid() || read.Unserialize(again) < 0 || read.GetSkeleton().GetNumBones() != skeleton.GetNumBones() ||
        read.GetRecords().size() != body.GetRecords().size())
        std::abort();
    return 0;
}
