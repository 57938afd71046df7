// Physics-body chunks of any shape, binary or text, read as the asset does
// (a 'PYBD' goes through the legacy conversion): a body that reads must
// write and read back with the same records, and copies attached to it must
// update, collect and delete without looping or freeing twice.
#include "fuzz_support.h"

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

    // Text input can hold zero bytes in its strings, which binary strings
    // cannot carry: only bodies without them must write and read back.
    const auto zero = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
        for (const auto& pair : pairs) {
            if (pair.first.find('\0') != std::string::npos || pair.second.find('\0') != std::string::npos)
                return true;
        }
        return false;
    };
    bool writable = true;
    for (const phyBodyRecord& record : body.GetRecords())
        writable = writable && !zero(record.m_pairs);
    if (body.GetConnectionPoints().IsValid()) {
        for (const phyCPDefinition& point : body.GetConnectionPoints()->m_points)
            writable = writable && !(point.IsValid() && zero(point->m_attributes));
    }
    if (writable) {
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
