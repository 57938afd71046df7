// Catalog chunks from damaged files: refused or read in part, never read
// outside the data, and every id listed once in id order.
#include "fuzz/fuzz_support.h"
#include "lumarc/assets/assCatalog.h"

#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > (1u << 20))
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    assCatalog catalog;
    catalog.Unserialize(reader);
    std::vector<assId> ids;
    catalog.GetAllIds(ids);
    if (ids.size() != catalog.GetReferenceCounts().size() || !std::is_sorted(ids.begin(), ids.end()) ||
        std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        abort();
    return 0;
}
