// Pack files from disk: any bytes either open as a pack whose entries all lie
// inside the file, or fail the open; nothing crashes, hangs or allocates
// beyond the file's size. Opened packs read every entry through a view and
// take one more entry and a new index.
#include "fuzz/fuzz_support.h"
#include "lumarc/assets/assPackEntryTable.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "ostrel2/storage/stoViewFile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();

    const std::string path = mvfuzz::WriteInputFile("pack", ".glm", data, size);
    if (path.empty())
        return 0;

    {
        assPackEntryTable table;
        stoPackOSFile pack(false);
        if (pack.Open(path.c_str(), table) == 0) {
            const uint32_t length = uint32_t(pack.GetLength());
            std::vector<char> bytes;
            table.ForEach([&](utlStringId, const assPackEntryTable::List& list) {
                for (const stoPackEntry& e : list) {
                    if (uint64_t(e.position) + e.storedSize > length)
                        abort();   // the index let an entry leave the file
                    stoViewFile view(true, &pack, int(e.position), int(e.storedSize));
                    bytes.resize(e.storedSize);
                    if (view.Read(bytes.data(), e.storedSize) != 0)
                        abort();
                }
            });
            for (const stoPackEntry& e : pack.GetFreeList()) {
                if (uint64_t(e.position) + e.storedSize > length)
                    abort();
            }
            stoPackEntry added;
            if (pack.WriteEntry("fuzz/added", "payload", 7, added) == 0)
                table.Append(added.name, added);
            if (pack.WriteIndex(table) == 0) {
                assPackEntryTable again;
                stoPackOSFile reread(true);
                if (reread.Open(path.c_str(), again) != 0)
                    abort();   // an index just written must read back
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
