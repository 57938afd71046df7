// Asset packs from disk through the pack manager: any bytes either open as a
// pack whose every entry lies inside the file and declares a decompressed
// size within the cap, or are refused with a report. Every entry of an open
// pack is then opened streamed and in memory through its codec: a stored
// entry always yields exactly its stored bytes, a compressed one at most its
// declared size, and a failure is reported; nothing crashes or reads outside
// the file.
#include "fuzz/fuzz_support.h"
#include "lumarc/assets/assPackCodec.h"
#include "lumarc/assets/assPackManager.h"
#include "ostrel2/storage/stoFile.h"
#include "ostrel2/thread/thrThreading.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the refusals and decompression failures reported.
class Reports : public corErrorHandler {
public:
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        if (level >= corLevelError && strstr(message, "Error: Unable to open file <"))
            ++refused;
        if (level >= corLevelError && strstr(message, "Failure uncompressing '"))
            ++failed;
        return corAnswerContinue;
    }
    std::atomic<int> refused{0};
    std::atomic<int> failed{0};
};

Reports& GetReports()
{
    static Reports* reports = [] {
        thrEnableThreading();
        // The codecs print their complaints; keep the fuzzer's output readable.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        auto* r = new Reports;
        r->Install();
        return r;
    }();
    return *reports;
}

void CheckEntry(assPackManager& packs, utlStringId name, const stoPackEntry& entry)
{
    Reports& reports = GetReports();
    for (bool inMemory : {false, true}) {
        const int failedBefore = reports.failed.load();
        std::unique_ptr<stoFile> file(packs.OpenFile(name, inMemory));
        if (!file) {
            // Only a codec can fail, and it says so.
            if (entry.codec == assPackCodecStored || reports.failed.load() == failedBefore)
                std::abort();
            continue;
        }
        const int length = file->GetLength();
        if (length < 0 || (entry.codec == assPackCodecStored ? uint32_t(length) != entry.storedSize
                                                             : uint32_t(length) > entry.originalSize))
            std::abort();
        std::vector<char> bytes(size_t(length) + 1);
        if (file->Read(bytes.data(), uint32_t(length)) != 0 || file->Read(bytes.data(), 1) == 0)
            std::abort();   // exactly its length, no byte more
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reports& reports = GetReports();
    const std::string path = mvfuzz::WriteInputFile("asset_pack", ".glm", data, size);
    if (path.empty())
        return 0;
    const std::string stem = path.substr(0, path.size() - 4);
    {
        assPackManager packs;
        const int refusedBefore = reports.refused.load();
        if (packs.OpenPackFile(stem.c_str(), true) != 0) {
            if (reports.refused.load() == refusedBefore)
                std::abort();   // refused without a report
        } else {
            const int64_t length = packs.GetPacks()[0]->GetLength();
            packs.GetTable().ForEach([&](utlStringId name, const assPackEntryTable::List& list) {
                for (const stoPackEntry& e : list) {
                    if (int64_t(e.position) + e.storedSize > length)
                        std::abort();   // the index let an entry leave the file
                    if (e.codec != assPackCodecStored && e.originalSize > assPackManager::kMaxUncompressedSize)
                        std::abort();   // a declared size past the cap got through
                }
                CheckEntry(packs, name, list.back());
            });
            for (const stoPackEntry& e : packs.GetPacks()[0]->GetFreeList()) {
                if (int64_t(e.position) + e.storedSize > length)
                    std::abort();
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
