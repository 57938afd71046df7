// Reading a large binary chunk file (100k nested chunks of typed fields)
// against a raw read of the same bytes through the same stream, in one run:
// counters give both rates and their ratio.
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t kRoot = 0x524F4F54;   // 'ROOT'
constexpr uint32_t kGroup = 0x47525550;  // 'GRUP'
constexpr uint32_t kItem = 0x4954454D;   // 'ITEM'
constexpr int kGroups = 1000;
constexpr int kItemsPerGroup = 100;

const std::vector<uint8_t>& FileBytes()
{
    static std::vector<uint8_t> bytes = [] {
        stoFileMemory file(1 << 20);
        stoChunkWriter writer(&file, stoChunkBinary);
        writer.BeginChunk(kRoot, 1);
        for (int g = 0; g < kGroups; ++g) {
            stoChunkWriterScope group(writer, kGroup, 2);
            uint32_t count = kItemsPerGroup;
            writer.WriteUint32(&count);
            for (int i = 0; i < kItemsPerGroup; ++i) {
                stoChunkWriterScope item(writer, kItem, 3);
                int32_t id = g * kItemsPerGroup + i;
                float position[3] = {float(i), float(g), 0.5f};
                int16_t flags = int16_t(i & 0xFF);
                bool visible = (i & 1) != 0;
                writer.WriteInt32(&id);
                writer.WriteFloatArray(3, position);
                writer.WriteInt16(&flags);
                writer.WriteBool(&visible);
                writer.WriteString("item");
            }
        }
        writer.EndChunk();
        return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
    }();
    return bytes;
}

// Walks the file as an asset reader would; returns the items read.
int64_t ReadChunks(stoFile& file, int64_t& sum)
{
    int64_t items = 0;
    file.Rewind();
    stoChunkReader reader(&file);
    stoChunkReaderScope root(reader);
    if (!root.Succeeded())
        return 0;
    while (!reader.AtChunkEnd()) {
        stoChunkReaderScope group(reader);
        uint32_t count = 0;
        reader.ReadUint32(&count);
        std::string name;
        for (uint32_t i = 0; i < count; ++i) {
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
            sum += id + flags + visible + int64_t(position[0]) + int64_t(name.size());
        }
    }
    return items;
}

// The same bytes through the same stream, in 16 KB reads.
int64_t ReadRaw(stoFile& file)
{
    file.Rewind();
    static uint8_t buffer[16384];
    int64_t length = file.GetLength();
    int64_t sum = 0;
    for (int64_t done = 0; done < length;) {
        uint32_t n = uint32_t(std::min<int64_t>(sizeof buffer, length - done));
        file.Read(buffer, n);
        sum += buffer[n - 1];
        done += n;
    }
    return sum;
}

void Compare(benchmark::State& state, stoFile& file)
{
    const double megabytes = double(FileBytes().size()) / (1024.0 * 1024.0);
    double chunkSeconds = 0, rawSeconds = 0;
    int64_t sum = 0;
    if (ReadChunks(file, sum) != int64_t(kGroups) * kItemsPerGroup) {
        state.SkipWithError("the file did not read back");
        return;
    }
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadChunks(file, sum));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadRaw(file));
        auto t2 = std::chrono::steady_clock::now();
        chunkSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["chunk_MBps"] = megabytes * n / chunkSeconds;
    state.counters["raw_MBps"] = megabytes * n / rawSeconds;
    state.counters["raw_over_chunk"] = chunkSeconds / rawSeconds;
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
    char name[] = "/tmp/chunk_read_bench_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    close(fd);
    stoFileOSFile file;
    file.Open(name, 1);
    Compare(state, file);
    file.Close();
    unlink(name);
}
BENCHMARK(BM_ChunkReadOSFile)->Unit(benchmark::kMillisecond);

} // namespace
