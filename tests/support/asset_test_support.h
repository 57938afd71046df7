#pragma once
// Fixtures shared by the catalog, preloader and handle tests: blocks over
// byte strings served by a map resolver, a report recorder, catalog chunks,
// a bounded wait and files written on disk.
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assResolver.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace asstest {

// Records the reports raised while it lives.
class Capture : public corErrorHandler {
public:
    Capture() { Install(); }
    ~Capture() override { Uninstall(); }
    int Handle(const char*, int, int, const char*, const char* message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(message);
        return corAnswerContinue;
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }
    bool Saw(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& m : messages)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::mutex lock;
    std::vector<std::string> messages;
};

// What the resolver's blocks did, and a gate that holds the loader thread
// inside a read.
struct Journal {
    std::mutex lock;
    std::map<std::string, int> memoryFetches;
    std::map<std::string, int> created;
    std::atomic<bool> gateClosed{false};
    std::atomic<bool> inGate{false};
    int Fetches(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock);
        return memoryFetches[name];
    }
    int Created(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock);
        return created[name];
    }
};

// A rewound memory stream holding a copy of the bytes.
inline stoFileMemory* MemoryCopy(const std::string& data)
{
    auto* memory = new stoFileMemory(int(data.size()) + 1);
    memory->Write(data.data(), uint32_t(data.size()));
    memory->Rewind();
    return memory;
}

// Data "<missing>" cannot be fetched.
class BytesBlock : public assBlock {
public:
    BytesBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, std::string data,
               Journal* journal)
        : assBlock(id, meta, context), m_data(std::move(data)), m_journal(journal) {}
    assBlock* Clone() override
    {
        return new BytesBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr, m_data, m_journal);
    }
    void ReadData(assContextBase* context) override
    {
        m_journal->inGate = true;
        while (m_journal->gateClosed.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_journal->inGate = false;
        assBlock::ReadData(context);
    }
    int AcquireAssetData(stoFile** out) override
    {
        *out = nullptr;
        if (m_data == "<missing>")
            return -1;
        *out = new stoFileMemory(m_data.data(), int(m_data.size()));
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        {
            std::lock_guard<std::mutex> guard(m_journal->lock);
            ++m_journal->memoryFetches[m_loadId.GetNameText()];
        }
        *out = nullptr;
        if (m_data == "<missing>")
            return -1;
        *out = MemoryCopy(m_data);
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }

private:
    std::string m_data;
    Journal* m_journal;
};

class BytesResolver : public assResolver {
public:
    explicit BytesResolver(Journal* journal) : m_journal(journal) {}
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        auto it = files.find(id.GetNameText());
        if (it == files.end())
            return nullptr;
        {
            std::lock_guard<std::mutex> guard(m_journal->lock);
            ++m_journal->created[it->first];
        }
        return new BytesBlock(id, meta, context, it->second, m_journal);
    }
    // Filled before the manager's threads use the resolver.
    std::map<std::string, std::string> files;

private:
    Journal* m_journal;
};

// A 'CTLG' chunk as bytes: the reference counts (after their marker), then
// the edge groups (after theirs), ended by the empty id and 0 unless told.
struct CatalogChunk {
    uint32_t tag = assFourCC('C', 'T', 'L', 'G');
    uint32_t version = 3;
    uint32_t countsMarker = 1;
    std::vector<std::pair<assId, uint32_t>> counts;
    uint32_t edgesMarker = 1;
    std::vector<std::pair<assId, std::vector<assId>>> groups;
    bool terminated = true;

    std::string Bytes(int mode = stoChunkBinary) const
    {
        stoFileMemory file(1024);
        {
            stoChunkWriter writer(&file, mode);
            writer.BeginChunk(tag, version);
            writer.WriteUint32(&countsMarker);
            const uint32_t n = uint32_t(counts.size());
            writer.WriteUint32(&n);
            for (const auto& [id, count] : counts) {
                id.Serialize(writer);
                writer.WriteUint32(&count);
            }
            writer.WriteUint32(&edgesMarker);
            for (const auto& [parent, children] : groups) {
                parent.Serialize(writer);
                const uint32_t size = uint32_t(children.size());
                writer.WriteUint32(&size);
                for (const assId& child : children)
                    child.Serialize(writer);
            }
            if (terminated) {
                assId().Serialize(writer);
                const uint32_t zero = 0;
                writer.WriteUint32(&zero);
            }
            writer.EndChunk();
        }
        const int length = file.GetLength();
        std::string bytes(size_t(length), '\0');
        file.Rewind();
        file.Read(bytes.data(), uint32_t(length));
        return bytes;
    }
};

// Writes a file, making its folders.
inline void WriteFile(const std::string& path, const std::string& text)
{
    stoFileUtils::CreateDirectoryForFile(path.c_str(), false);
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

// Runs the step on a thread of its own. A step that has not ended after ten
// seconds hangs or deadlocks, which no test can recover from: the program
// stops with a report naming the step.
inline void EndsInTime(const char* what, const std::function<void()>& step)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread runner([&step, done] {
        step();
        done->store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done->load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "%s did not end within 10 s: hang or deadlock\n", what);
            std::fflush(stderr);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    runner.join();
}

// Polls until the condition holds; false after five seconds.
inline bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace asstest
