// Reading a large binary chunk file (100k nested chunks of typed fields)
// against a raw read of the same bytes through the same stream and against
// decoding them by hand from memory, in one run: counters give the rates and
// the ratios.
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t kRoot = 0x524F4F54;   // 'ROOT'
constexpr uint32_t kGroup = 0x47525550;  // 'GRUP'
constexpr uint32_t kItem = 0x4954454D;   // 'ITEM'
// The groups hold 1000 * 100 = 100000 items in total. Compare demands exactly that number from
// each decoder before it times anything.
constexpr int kGroups = 1000;
constexpr int kItemsPerGroup = 100;

const std::vector<uint8_t>& FileBytes()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Compare and both benchmarks call this before their timed loop, which keeps the writing out
    // of the results.
    static std::vector<uint8_t> bytes = [] {
        stoFileMemory file(1 << 20);
        stoChunkWriter writer(&file, stoChunkBinary);
        writer.BeginChunk(kRoot, 1);
        for (int g = 0; g < kGroups; ++g) {
            // The group object lives for one pass of the loop and the item object for one pass of
            // the inner loop, so each item is closed before its group, and the groups before the
            // root's EndChunk.
            stoChunkWriterScope group(writer, kGroup, 2);
            // The count goes in front of the items, and the three decoders use it as their loop
            // bound.
            uint32_t count = kItemsPerGroup;
            writer.WriteUint32(&count);
            for (int i = 0; i < kItemsPerGroup; ++i) {
                stoChunkWriterScope item(writer, kItem, 3);
                // Numbers items across the whole file: group 2, item 5 gets 2 * 100 + 5 = 205.
                int32_t id = g * kItemsPerGroup + i;
                float position[3] = {float(i), float(g), 0.5f};
                int16_t flags = int16_t(i & 0xFF);
                bool visible = (i & 1) != 0;
                writer.WriteInt32(&id);
                writer.WriteFloatArray(3, position);
                writer.WriteInt16(&flags);
                writer.WriteBool(&visible);
                // By the layout the hand decoders expect, an item holds 4 + 12 + 2 + 1 bytes of
                // fixed fields and 5 for the name with its terminator: 24, or 40 with the header.
                // A group is then 16 + 4 + 4000 = 4020 bytes, and the file 8 + 16 + 1000 * 4020 =
                // 4020024.
                writer.WriteString("item");
            }
        }
        writer.EndChunk();
        // The copy is taken after EndChunk, when the root is complete, and before the local file
        // object goes away.
        return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
    }();
    return bytes;
}

// Walks the file as an asset reader would; returns the items read.
int64_t ReadChunks(stoFile& file, int64_t& sum)
{
    int64_t items = 0;
    // The same file object is read again in each pass and also by ReadRaw, so each of them starts
    // by going back to the beginning.
    file.Rewind();
    stoChunkReader reader(&file);
    stoChunkReaderScope root(reader);
    if (!root.Succeeded())
        return 0;
    while (!reader.AtChunkEnd()) {
        stoChunkReaderScope group(reader);
        uint32_t count = 0;
        reader.ReadUint32(&count);
        // Declared outside the item loop so the string can reuse its storage from one item to the
        // next.
        std::string name;
        for (uint32_t i = 0; i < count; ++i) {
            // Looks at the tag before a scope is opened on it, so a chunk of another kind ends the
            // item loop without being entered.
            if (reader.PeekChunkTag() != kItem)
                break;
            stoChunkReaderScope item(reader);
            int32_t id;
            float position[3];
            int16_t flags;
            bool visible;
            reader.ReadInt32(&id);
            reader.ReadFloatArray(3, position);
            reader.ReadInt16(&flags);
            reader.ReadBool(&visible);
            reader.ReadString(name);
            ++items;
            // Using the fields keeps the reads from being optimised away. The two hand decoders
            // add up the same values, so the work stays comparable.
            sum += id + flags + visible + int64_t(position[0]) + int64_t(name.size());
        }
    }
    return items;
}

// The same bytes through the same stream, in 16 KB reads.
int64_t ReadRaw(stoFile& file)
{
    file.Rewind();
    // Static, so the timed pass neither allocates the buffer nor puts 16 KB on the stack.
    static uint8_t buffer[16384];
    int64_t length = file.GetLength();
    int64_t sum = 0;
    for (int64_t done = 0; done < length;) {
        // The last read is cut to what is left: 4020024 bytes make 245 full reads and one of 5944.
        // Inside the loop done < length, so n is at least 1 and buffer[n - 1] is valid.
        uint32_t n = uint32_t(std::min<int64_t>(sizeof buffer, length - done));
        file.Read(buffer, n);
        sum += buffer[n - 1];
        done += n;
    }
    return sum;
}

// The same walk written by hand over the bytes in memory, every read checked
// against its chunk's end: the plain way of doing the reader's work.
int64_t DecodeByHand(const std::vector<uint8_t>& bytes, int64_t& sum)
{
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    // Reads the chunk header at offset at, where limit is the end of the enclosing chunk. The tag
    // is in bytes 0-3, the data length in bytes 4-7, and the data starts at byte 16, so the length
    // does not count the header. On false, end may be unset or lie past limit, so callers must not
    // use it.
    auto header = [&](size_t at, size_t limit, uint32_t& tag, size_t& end) {
        if (at + 16 > limit)
            return false;
        uint32_t length;
        memcpy(&tag, data + at, 4);
        memcpy(&length, data + at + 4, 4);
        end = at + 16 + length;
        return end <= limit;
    };
    int64_t items = 0;
    uint32_t tag;
    // The root chunk's header starts after the first 8 bytes of the file.
    size_t rootEnd, at = 8;
    if (size < 8 || !header(at, size, tag, rootEnd))
        return 0;
    at += 16;
    std::string name;
    while (at < rootEnd) {
        size_t groupEnd;
        // 20 is the group's 16-byte header plus its 4-byte count. The first group starts at 24, so
        // its count is at 40 and its first item at 44.
        if (!header(at, rootEnd, tag, groupEnd) || at + 20 > groupEnd)
            break;
        uint32_t count;
        memcpy(&count, data + at + 16, 4);
        size_t item = at + 20;
        for (uint32_t i = 0; i < count; ++i) {
            size_t itemEnd;
            // The order matters, because header has to set tag and itemEnd before they are tested.
            // 19 is the fixed fields, 4 + 12 + 2 + 1, so one test covers the four reads below. For
            // the item at 44 the fields start at 60, the name at 79, and the next item at 84.
            if (!header(item, groupEnd, tag, itemEnd) || tag != kItem || item + 16 + 19 > itemEnd)
                break;
            const uint8_t* p = data + item + 16;
            int32_t id;
            float position[3];
            int16_t flags;
            memcpy(&id, p, 4);
            memcpy(position, p + 4, 12);
            memcpy(&flags, p + 16, 2);
            const bool visible = p[18] != 0;
            const uint8_t* text = p + 19;
            // The search is limited to the item's own bytes, so an unterminated name gives null
            // and does not run on into the next item.
            const uint8_t* zero = static_cast<const uint8_t*>(memchr(text, 0, data + itemEnd - text));
            if (!zero)
                break;
            name.assign(reinterpret_cast<const char*>(text), size_t(zero - text));
            ++items;
            sum += id + flags + visible + int64_t(position[0]) + int64_t(name.size());
            item = itemEnd;
        }
        // Moves on by the group's stated length however the item loop ended. A bad item loses only
        // the rest of its group, and the lower total then shows up in Compare.
        at = groupEnd;
    }
    return items;
}

// The fastest checked walk of the same bytes found on this machine: pointer
// limits, one test that an item's header and fixed fields fit its group and
// one that the item fits, a short name found with one word test (memchr
// past it) and copied only when it changes. Every read stays inside its
// chunk; it is the floor for any checked reader of this walk.
int64_t WalkChecked(const std::vector<uint8_t>& bytes, int64_t& sum)
{
    constexpr size_t kFixed = 16 + 19;   // item header and fields before the name
    const uint8_t* const data = bytes.data();
    const uint8_t* const dataEnd = data + bytes.size();
    // A chunk header at p inside limit: tag and data end, or false.
    auto header = [](const uint8_t* p, const uint8_t* limit, uint32_t& tag, const uint8_t*& end) {
        // Compares distances before any pointer is moved, so no pointer beyond the buffer is
        // formed from a bad length.
        if (limit - p < 16)
            return false;
        uint32_t length;
        memcpy(&tag, p, 4);
        memcpy(&length, p + 4, 4);
        // At least 16 bytes remain here, so the subtraction cannot wrap. With 100 bytes left, a
        // length of up to 84 is accepted.
        if (length > size_t(limit - p) - 16)
            return false;
        end = p + 16 + length;
        return true;
    };
    int64_t items = 0, total = 0;
    uint32_t tag;
    const uint8_t* rootEnd;
    if (dataEnd - data < 8 || !header(data + 8, dataEnd, tag, rootEnd))
        return 0;
    // The name, and its bytes and length as last compared.
    std::string name;
    // These describe what name holds while it is a short one. Zero for both matches the empty
    // string it starts as.
    uint64_t heldWord = 0;
    size_t heldLength = 0;
    // Starts at the first group: 8 bytes before the root plus the root's 16-byte header.
    for (const uint8_t* at = data + 24; at < rootEnd;) {
        const uint8_t* groupEnd;
        if (!header(at, rootEnd, tag, groupEnd) || groupEnd - at < 20)
            break;
        uint32_t count;
        memcpy(&count, at + 16, 4);
        const uint8_t* item = at + 20;
        for (uint32_t i = 0; i < count; ++i) {
            // Used only after the next test has shown that at least 35 bytes remain, so room -
            // kFixed below cannot wrap.
            const size_t room = size_t(groupEnd - item);
            if (groupEnd - item < ptrdiff_t(kFixed))
                break;
            uint32_t length;
            memcpy(&tag, item, 4);
            // A length under 19 wraps to a huge value in the test below and fails it, which covers
            // both bounds at once. For the first item of a group room is 4000, so the limit is
            // 3965: a length of 24 gives 5 and passes, while 10 wraps and is refused.
            memcpy(&length, item + 4, 4);
            // 19 <= length <= room - 16, in one unsigned test.
            if (uint64_t(length) - 19 > room - kFixed || tag != kItem)
                break;
            const uint8_t* const itemEnd = item + 16 + length;
            int32_t id;
            float x;
            int16_t flags;
            memcpy(&id, item + 16, 4);
            // Only the first coordinate is loaded, since the sum uses no other. The flags follow
            // the three floats at 16 + 4 + 12 = 32.
            memcpy(&x, item + 20, 4);
            memcpy(&flags, item + 32, 2);
            const bool visible = item[34] != 0;
            const uint8_t* text = item + kFixed;
            uint64_t word = 0, zeros = 0;
            // The test is against the end of the buffer, not of the item, so the word may include
            // bytes of the next item. The check of text + n against itemEnd rejects a terminator
            // found there. The last name in the file has 5 bytes left, so it goes to memchr.
            if (dataEnd - text >= 8) {
                memcpy(&word, text, 8);
                // Sets the top bit of each zero byte. A borrow can also mark bytes above the first
                // zero, so only the lowest set bit is reliable, and only that one is used.
                zeros = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
            }
            size_t n;
            if (zeros) {
                // Turns the lowest marked bit into a byte index, which relies on little-endian
                // order. For "item" the terminator is byte 4, its mark is bit 39, and 39 / 8 = 4.
                n = size_t(__builtin_ctzll(zeros)) / 8;
                if (text + n >= itemEnd)
                    break;
                // Clears the terminator and whatever follows it, so equal names compare equal. n
                // is at most 7 here, so the shift stays below 64; for n = 4 the mask keeps the low
                // 32 bits.
                const uint64_t bytesOfName = word & ((uint64_t(1) << (8 * n)) - 1);
                if (n != heldLength || bytesOfName != heldWord) {
                    name.assign(reinterpret_cast<const char*>(text), n);
                    heldLength = n;
                    heldWord = bytesOfName;
                }
            } else {
                // Reached when the first 8 bytes hold no zero, or when fewer than 8 bytes are left
                // in the buffer.
                const void* zero = memchr(text, 0, size_t(itemEnd - text));
                if (!zero)
                    break;
                n = size_t(static_cast<const uint8_t*>(zero) - text);
                name.assign(reinterpret_cast<const char*>(text), n);
                // No short name can have this length, so the next one is sure to be copied over
                // the name stored here.
                heldLength = ~size_t(0);
            }
            ++items;
            total += id + flags + visible + int64_t(x) + int64_t(n);
            item = itemEnd;
        }
        at = groupEnd;
    }
    // Adds the local total once at the end, so the loop does not write through the reference for
    // each item.
    sum += total;
    return items;
}

void Compare(benchmark::State& state, stoFile& file)
{
    const double megabytes = double(FileBytes().size()) / (1024.0 * 1024.0);
    double chunkSeconds = 0, rawSeconds = 0, handSeconds = 0, walkSeconds = 0;
    int64_t sum = 0;
    // An untimed pass of each decoder comes first. A wrong item count from one of them would make
    // the rates meaningless, so the run stops before the loop.
    if (ReadChunks(file, sum) != int64_t(kGroups) * kItemsPerGroup ||
        DecodeByHand(FileBytes(), sum) != int64_t(kGroups) * kItemsPerGroup ||
        WalkChecked(FileBytes(), sum) != int64_t(kGroups) * kItemsPerGroup) {
        state.SkipWithError("the file did not read back");
        return;
    }
    // Fastest single pass of each, steadier than the sums on a busy machine.
    double chunkBest = 1e9, rawBest = 1e9, walkBest = 1e9;
    // The four passes run back to back in each iteration, and each clock reading ends one span and
    // starts the next, so a slow spell on the machine tends to affect them alike.
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadChunks(file, sum));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadRaw(file));
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DecodeByHand(FileBytes(), sum));
        auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(WalkChecked(FileBytes(), sum));
        auto t4 = std::chrono::steady_clock::now();
        chunkSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
        handSeconds += std::chrono::duration<double>(t3 - t2).count();
        walkSeconds += std::chrono::duration<double>(t4 - t3).count();
        chunkBest = std::min(chunkBest, std::chrono::duration<double>(t1 - t0).count());
        rawBest = std::min(rawBest, std::chrono::duration<double>(t2 - t1).count());
        walkBest = std::min(walkBest, std::chrono::duration<double>(t4 - t3).count());
    }
    const double n = double(state.iterations());
    state.counters["chunk_MBps"] = megabytes * n / chunkSeconds;
    state.counters["raw_MBps"] = megabytes * n / rawSeconds;
    // In these ratios the name's first part is the divisor, so the value tells how many times
    // faster it is. If chunk takes 8 ms and raw 2 ms, raw_over_chunk is 4.
    state.counters["raw_over_chunk"] = chunkSeconds / rawSeconds;
    state.counters["hand_over_chunk"] = chunkSeconds / handSeconds;
    state.counters["raw_over_walk"] = walkSeconds / rawSeconds;
    state.counters["walk_over_chunk"] = chunkSeconds / walkSeconds;
    state.counters["best_raw_over_chunk"] = chunkBest / rawBest;
    state.counters["best_raw_over_walk"] = walkBest / rawBest;
    // Seconds to nanoseconds, shared over 100000 items: a best pass of 2 ms gives 20 ns per item.
    state.counters["best_chunk_ns_per_item"] = chunkBest * 1e9 / (kGroups * kItemsPerGroup);
    state.counters["best_walk_ns_per_item"] = walkBest * 1e9 / (kGroups * kItemsPerGroup);
    state.counters["file_MB"] = megabytes;
}

void BM_ChunkReadMemory(benchmark::State& state)
{
    const auto& bytes = FileBytes();
    stoFileMemory file(bytes.data(), int(bytes.size()));
    Compare(state, file);
}
BENCHMARK(BM_ChunkReadMemory)->Unit(benchmark::kMillisecond);

void BM_ChunkReadOSFile(benchmark::State& state)
{
    const auto& bytes = FileBytes();
    // A writable array and not a pointer to a literal, because mkstemp replaces the X characters
    // in place. The same array then serves as the path for Open and unlink.
    char name[] = "/tmp/chunk_read_bench_XXXXXX";
    int fd = mkstemp(name);
    // The write is tried only with a valid descriptor, and a short write counts as failure, since
    // a truncated file could not give the full item count.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    close(fd);
    stoFileOSFile file;
    file.Open(name, 1);
    // Compare may return early after an error, but control still comes back here, so the file is
    // closed and removed either way.
    Compare(state, file);
    file.Close();
    unlink(name);
}
BENCHMARK(BM_ChunkReadOSFile)->Unit(benchmark::kMillisecond);

} // namespace
