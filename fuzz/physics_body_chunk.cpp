// Physics-body chunks of any shape, binary or text, read as the asset does
// (a 'PYBD' goes through the legacy conversion): a body that reads must
// write and read back with the same records, and copies attached to it must
// update, collect and delete without looping or freeing twice.
#include "fuzz_support.h"
#include "physics_fuzz.h"

#include "lumarc/physics/phyBody.h"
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
    phyBodyMaster master;
    if (master.Unserialize(reader) < 0 || !master.GetBody())
        return 0;
    phyBody& body = *master.GetBody();

    if (!mvfuzz::BodyHoldsZeroByteStrings(body)) {
        stoFileMemory out(1024);
        {
            stoChunkWriter writer(&out, stoChunkBinary);
            if (body.Serialize(writer) < 0)
                std::abort();
        }
        out.Rewind();
        stoChunkReader again(&out);
        phyBody read;
        if (!again.IsValid() || read.Unserialize(again) < 0)
            std::abort();
        if (read.GetRecords().size() != body.GetRecords().size() ||
            read.GetSkeleton().GetNumBones() != body.GetSkeleton().GetNumBones() ||
            read.GetConnectionPoints().GetCount() != body.GetConnectionPoints().GetCount())
            std::abort();
        for (size_t i = 0; i < body.GetRecords().size(); ++i) {
            if (read.GetRecords()[i].m_id != body.GetRecords()[i].m_id ||
                read.GetRecords()[i].m_pairs != body.GetRecords()[i].m_pairs)
                std::abort();
        }
    }

    // Attach copies at every point of the body and of the child.
    phyBody root(body);
    int attached = 0;
    if (root.GetConnectionPoints().IsValid()) {
        for (const phyCPDefinition& point : root.GetConnectionPoints()->m_points) {
            auto* child = new phyBody(body);
            const phyCPDefinitionGroup& points = child->GetConnectionPoints();
            const int32_t plug = points.GetCount() ? points->m_points.front()->m_id : -1;
            if (root.Attach(point->m_id, child, plug) == 0)
                ++attached;
            else
                delete child;
            if (attached >= 8)
                break;
        }
    }
    if (root.Attach(-1, &root, -1) == 0)
        std::abort();
    root.UpdateConnections();
    std::vector<phyBody*> bodies;
    root.CollectBodies(bodies);
    if (int(bodies.size()) != attached + 1)
        std::abort();
    if (root.DeleteChildren() != attached)
        std::abort();
    return 0;
}
