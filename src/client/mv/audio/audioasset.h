#pragma once
// Sound files as assets: the asset system loads a sound's bytes on its
// background loader by handing the data stream to the sound system under a
// temporary name (the wait list) and letting it read the whole file into a
// block of its memory. The same file callbacks open assets by name for
// streams; the memory callbacks take the sound system's memory from a
// private heap of its own.
#include "compat/mss/mss.h"
#include "lumarc/assets/assBase.h"
#include "ostrel2/util/utlRefCount.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class assBlock;
class memNamedHeap;
class stoFile;

namespace Morvane {

// One block from AIL_file_read: a 32-bit byte count, then the file.
class AudioMemory : public utlRefCount {
public:
    explicit AudioMemory(void* block) : m_block(block) {}
    ~AudioMemory() override;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }
    void* GetPtr() const { return m_block; }
    uint32_t GetSize() const;
    const void* GetData() const { return m_block ? static_cast<const uint8_t*>(m_block) + 4 : nullptr; }

private:
    void* m_block;
};

class AudioAsset : public assBase {
public:
    AudioAsset() : assBase(true) {}
    ~AudioAsset() override;
    // Runs where the asset system loads (its loader thread); 0 even when the
    // sound system read nothing: the cache then finds no data.
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    int Finish(assContextBase*) override { return 0; }
    const utlRefHandle<AudioMemory>& GetData() const { return m_pData; }

private:
    utlRefHandle<AudioMemory> m_pData;
};

class AudioAssetHelper {
public:
    AudioAssetHelper();
    ~AudioAssetHelper();
    AudioAssetHelper(const AudioAssetHelper&) = delete;
    AudioAssetHelper& operator=(const AudioAssetHelper&) = delete;

    static AudioAssetHelper s_AudioAssetHelper;

    // Keyed by the exact name: loads on two threads never meet.
    void AddFileToWaitList(const std::string& name, stoFile* stream);
    stoFile* ExtractFileFromWaitList(const std::string& name);
    size_t GetWaitListSize();

    // An asset's file keeps a reference to its id while open.
    uint32_t AddOpenFile(assBlock* block, stoFile* stream, const assId& id = assId());
    std::pair<assBlock*, stoFile*> FindOpenFile(uint32_t handle);
    // Forgets the handle; the id it referenced (empty for a wait-list stream).
    assId RemoveOpenFile(uint32_t handle);
    size_t GetOpenFileCount();

    // A fresh temporary name for one load.
    std::string MakeTemporaryName(int32_t number);

    void* Allocate(uint32_t bytes);
    void Free(void* pointer);
    // Replaces the private heap by one of at least `bytes` while nothing is
    // allocated from it; answers whether the heap now holds that much.
    bool Reserve(size_t bytes);
    size_t GetHeapCapacity() const { return m_capacity.load(); }
    uint32_t GetLiveAllocations() const;

private:
    std::mutex m_waitLock;
    std::map<std::string, stoFile*> m_aaFilesInWait;
    std::mutex m_openLock;
    struct OpenFile {
        assBlock* block;
        stoFile* stream;
        assId id;
    };
    std::map<uint32_t, OpenFile> m_openFiles;
    uint32_t m_nextHandle = 0;
    std::atomic<uint32_t> m_nextName{0};
    std::mutex m_heapLock;
    std::atomic<memNamedHeap*> m_pPrivateHeap{nullptr};
    std::atomic<size_t> m_capacity{0};
};

uint32_t AudioFileOpen(const char* name, uintptr_t* handle);
void AudioFileClose(uintptr_t handle);
// The new position, or -1 (the position kept).
int32_t AudioFileSeek(uintptr_t handle, int32_t offset, uint32_t origin);
// The bytes read: fewer than asked at the end of the file.
uint32_t AudioFileRead(uintptr_t handle, void* buffer, uint32_t bytes);
void* AudioAsset_AILMALLOCCB(uint32_t bytes);
void AudioAsset_AILFREECB(void* pointer);

}  // namespace Morvane

template <>
struct assAssetTypeName<Morvane::AudioAsset> {
    static const char* Get() { return "AUDIO_ASSET"; }
};
