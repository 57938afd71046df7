// Asset data read through the blocks' load step from a loose file and from
// a pack entry (stored as it is and zlib-compressed, the pack written by the
// project's own pack writer): types that read a stream on the loader thread
// and types that read the memory copy get exactly the input's bytes from
// every source.
#include "fuzz/fuzz_support.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assPackCodec.h"
#include "lumarc/assets/assPackEntryTable.h"
#include "lumarc/assets/assPackManager.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "fuzz/sanitizer_options.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads its stream on the loader thread.
class StreamBytes : public assBaseGeneric {
public:
    StreamBytes() { m_loaderThread = true; }
};

// The bytes the block's object holds once loaded on this thread.
std::string Loaded(assBlock& block)
{
    thrMutexLock guard(block.GetMutex());
    block.SelectContext(nullptr);
    auto* object = static_cast<assBaseGeneric*>(block.Lock());
    if (!object)
        return "<none>";
    std::string bytes(reinterpret_cast<const char*>(object->GetData()), size_t(object->GetLength()));
    block.Unlock();
    return bytes;
}

void Check(assBlock& block, const std::string& expected)
{
    if (Loaded(block) != expected)
        __builtin_trap();
}

// The scratch files live in a folder of this process: a name looked up without
// regard to case lists its folder again whenever that folder changed, and the
// shared /tmp changes all the time and holds everyone's files.
const std::string& Folder()
{
    static const std::string folder = [] {
        return mvfuzz::ScratchFolder("mv_fuzz_block");
    }();
    return folder;
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > (1u << 20))
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    assHandleMetaInterface* kinds[] = {&assHandleMetaInterfaceT<assBaseGeneric>::Instance(),
                                       &assHandleMetaInterfaceT<StreamBytes>::Instance()};

    const std::string loose = Folder() + "loose.bin";
    if (!WriteFile(loose, data, size))
        return 0;
    for (assHandleMetaInterface* meta : kinds) {
        assOSFileBlock block(meta, assId("fuzz_loose.bin"), loose, nullptr);
        Check(block, input);
    }
    std::remove(loose.c_str());

    // The same bytes as two pack entries.
    // A small window and hash keep the compressor's state in a few kilobytes
    // (compress2 takes a quarter megabyte each input); the stream is ordinary
    // zlib all the same.
    std::vector<Bytef> packed(compressBound(uLong(size)) + 64);
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    const int deflated = deflate(&z, Z_FINISH);
    const uLong packedSize = z.total_out;
    deflateEnd(&z);
    if (deflated != Z_STREAM_END)
        return 0;
    const std::string pack = Folder() + "entries.glm";
    std::remove(pack.c_str());
    {
        assPackEntryTable table;
        stoPackOSFile writer(false);
        if (writer.Open(pack.c_str(), table) != 0)
            return 0;
        const struct {
            const char* name;
            const void* bytes;
            uint32_t length;
            uint16_t codec;
        } entries[] = {{"fuzz_stored.bin", data, uint32_t(size), assPackCodecStored},
                       {"fuzz_zlib.bin", packed.data(), uint32_t(packedSize), assPackCodecZlib}};
        for (const auto& e : entries) {
            stoPackEntry entry;
            if (writer.WriteEntry(e.name, e.bytes, e.length, entry) != 0)
                return 0;
            entry.originalSize = uint32_t(size);
            entry.codec = e.codec;
            table.Append(entry.name, entry);
        }
        if (writer.WriteIndex(table) != 0)
            return 0;
        writer.Close();
    }
    assPackManager packs;
    if (packs.OpenPackFile(pack.c_str(), true) != 0)
        __builtin_trap();
    for (const char* name : {"fuzz_stored.bin", "fuzz_zlib.bin"}) {
        for (assHandleMetaInterface* meta : kinds) {
            assPackFileBlock block(assId(name), meta, nullptr, &packs);
            Check(block, input);
        }
    }
    packs.CloseAll();
    std::remove(pack.c_str());
    return 0;
}
