/*
 * Lets the sound system read files and take memory through callbacks, and loads whole sounds as
 * assets. A load parks its stream in the wait list under a fresh name and asks the sound system to
 * read that name; the open callback takes the stream out and gives it a handle. Names that are not
 * waiting are resolved through the asset manager instead. Seek, read and close then find the
 * stream by its handle. The wait list and the table of open files have a lock each, held for the
 * table access and not while file data is read.
 */
#include "client/mv/audio/audioasset.h"

#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/memory/memNamedHeap.h"
#include "ostrel2/storage/stoFile.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/log.h"

#include <algorithm>
#include <cstdio>

namespace {

const char kSource[] = "src/client/mv/audio/audioasset";
constexpr size_t kDefaultHeapBytes = 41943040;  // 40 MiB

}  // namespace

namespace Morvane {

AudioAssetHelper AudioAssetHelper::s_AudioAssetHelper;

// AudioMemory -------------------------------------------------------------------

AudioMemory::~AudioMemory()
{
    // The block came from the sound system's own file read, so it goes back through that system's
    // free call.
    AIL_mem_free_lock(m_block);
}

// The first four bytes are copied as they lie in memory: 10 27 00 00 is 10000 on a little-endian
// machine. Without a block the size is 0.
uint32_t AudioMemory::GetSize() const
{
    uint32_t size = 0;
    if (m_block)
        std::copy_n(static_cast<const uint8_t*>(m_block), 4, reinterpret_cast<uint8_t*>(&size));
    return size;
}

// AudioAsset ----------------------------------------------------------------------

AudioAsset::~AudioAsset() = default;

int AudioAsset::Read(stoFile* stream, const assId& loadId, assContextBase*)
{
    AudioAssetHelper& helper = AudioAssetHelper::s_AudioAssetHelper;
    const std::string name = helper.MakeTemporaryName(loadId.GetInteger());
    // The stream must be waiting before the read starts, because the read opens the file by this
    // name.
    helper.AddFileToWaitList(name, stream);
    void* block = AIL_file_read(name.c_str(), AIL_FILE_READ_WITH_SIZE);
    m_pData = block ? new AudioMemory(block) : nullptr;
    // Taken out whether or not the sound system opened it; the check only
    // reports a name it never asked for.
    const bool unopened = helper.ExtractFileFromWaitList(name) != nullptr;
    if (unopened)
        ReportContractViolation(kSource, 0, "Morvane::AudioAsset::Load", "MV_ENSURE",
                                "AudioAssetHelper::s_AudioAssetHelper.ExtractFileFromWaitList( szTmp ) == NULL");
    // Nothing read is a failed load, so the cache reports it and stops waiting.
    return block ? 0 : -1;
}

// AudioAssetHelper ------------------------------------------------------------------

AudioAssetHelper::AudioAssetHelper() = default;

AudioAssetHelper::~AudioAssetHelper()
{
    // The pointer is cleared first, so a Free that comes later finds no heap and hands nothing to
    // it.
    memNamedHeap* heap = m_pPrivateHeap.exchange(nullptr);
    // Blocks still out (a process ending mid-play) keep their heap.
    if (heap && heap->GetAllocationCount() == heap->GetFreeCount())
        delete heap;
}

// Names must be unique among the waiting files. The list holds the bare pointer and does not own
// the stream.
void AudioAssetHelper::AddFileToWaitList(const std::string& name, stoFile* stream)
{
    std::lock_guard<std::mutex> guard(m_waitLock);
    MV_REQUIRE(m_aaFilesInWait.find(name) == m_aaFilesInWait.end());
    m_aaFilesInWait[name] = stream;
}

// Finding and removing happen under one lock, so a waiting stream is handed out to one caller
// only.
stoFile* AudioAssetHelper::ExtractFileFromWaitList(const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_waitLock);
    auto it = m_aaFilesInWait.find(name);
    if (it == m_aaFilesInWait.end())
        return nullptr;
    stoFile* stream = it->second;
    m_aaFilesInWait.erase(it);
    return stream;
}

size_t AudioAssetHelper::GetWaitListSize()
{
    std::lock_guard<std::mutex> guard(m_waitLock);
    return m_aaFilesInWait.size();
}

// A null block marks a stream from the wait list; closing such a file releases nothing in the
// asset system.
uint32_t AudioAssetHelper::AddOpenFile(assBlock* block, stoFile* stream, const assId& id)
{
    std::lock_guard<std::mutex> guard(m_openLock);
    // Handle 0 means "none" to the sound system.
    if (++m_nextHandle == 0)
        ++m_nextHandle;
    m_openFiles[m_nextHandle] = {block, stream, id};
    return m_nextHandle;
}

// An unknown handle gives two nulls. Callers test the stream, since a file from the wait list has
// a null block too.
std::pair<assBlock*, stoFile*> AudioAssetHelper::FindOpenFile(uint32_t handle)
{
    std::lock_guard<std::mutex> guard(m_openLock);
    auto it = m_openFiles.find(handle);
    return it == m_openFiles.end() ? std::pair<assBlock*, stoFile*>(nullptr, nullptr)
                                   : std::pair<assBlock*, stoFile*>(it->second.block, it->second.stream);
}

// The id is handed back so that the caller can release it after the table's lock has been dropped.
assId AudioAssetHelper::RemoveOpenFile(uint32_t handle)
{
    std::lock_guard<std::mutex> guard(m_openLock);
    auto it = m_openFiles.find(handle);
    if (it == m_openFiles.end())
        return assId();
    const assId id = it->second.id;
    m_openFiles.erase(it);
    return id;
}

size_t AudioAssetHelper::GetOpenFileCount()
{
    std::lock_guard<std::mutex> guard(m_openLock);
    return m_openFiles.size();
}

// The counter keeps two loads of the same number apart: number 57 with the counter at 3 gives
// "57_3.qqq". The longest result has 26 characters and fits the array.
std::string AudioAssetHelper::MakeTemporaryName(int32_t number)
{
    char name[32];
    std::snprintf(name, sizeof name, "%d_%u.qqq", int(number), unsigned(m_nextName.fetch_add(1)));
    return name;
}

bool AudioAssetHelper::Reserve(size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_heapLock);
    // A smaller request is raised to the default, so asking for 1000 bytes reserves 41943040.
    bytes = std::max(bytes, kDefaultHeapBytes);
    memNamedHeap* heap = m_pPrivateHeap.load();
    if (heap && m_capacity.load() >= bytes)
        return true;
    // Blocks still in use belong to the old heap and could not be freed into a new one, so the
    // exchange is refused.
    if (heap && heap->GetAllocationCount() != heap->GetFreeCount())
        return false;
    // The new heap is stored before the old one is deleted, so the shared pointer does not name a
    // deleted heap.
    m_pPrivateHeap.store(new memNamedHeap("Audio", bytes));
    m_capacity.store(bytes);
    delete heap;
    return true;
}

uint32_t AudioAssetHelper::GetLiveAllocations() const
{
    memNamedHeap* heap = m_pPrivateHeap.load();
    return heap ? heap->GetAllocationCount() - heap->GetFreeCount() : 0;
}

void* AudioAssetHelper::Allocate(uint32_t bytes)
{
    MV_REQUIRE(bytes>0);
    // The first allocation creates the heap. Reserve looks again under its lock, so two threads
    // arriving together still make one heap.
    if (!m_pPrivateHeap.load())
        Reserve(kDefaultHeapBytes);
    memNamedHeap* heap = m_pPrivateHeap.load();
    MV_REQUIRE(m_pPrivateHeap);
    // A request for zero bytes is reported above and then served as one byte.
    void* pResult = heap ? heap->Allocate(bytes ? bytes : 1) : nullptr;
    MV_ENSURE(pResult);
    return pResult;
}

void AudioAssetHelper::Free(void* pointer)
{
    if (!pointer)
        return;
    memNamedHeap* heap = m_pPrivateHeap.load();
    MV_REQUIRE(m_pPrivateHeap);
    if (heap)
        heap->Free(pointer);
}

// The sound system's callbacks ----------------------------------------------------------

uint32_t AudioFileOpen(const char* name, uintptr_t* handle)
{
    AudioAssetHelper& helper = AudioAssetHelper::s_AudioAssetHelper;
    *handle = 0;
    if (!name)
        return 0;
    // Temporary names are no assets, so the wait list is asked before the asset manager.
    if (stoFile* stream = helper.ExtractFileFromWaitList(name)) {
        *handle = helper.AddOpenFile(nullptr, stream);
        return 1;
    }
    // Streams open on the sound system's threads while the main thread may
    // unload the same asset: the id stays referenced until the file closes.
    assManager* manager = assManager::GetInstance();
    const assId id(name);
    assBlock* block = manager ? manager->BindBlock(id, nullptr, nullptr, 0) : nullptr;
    if (!block)
        return 0;
    stoFile* stream = nullptr;
    // AddUse runs only for a block that has not failed, and before its data is asked for; the
    // failure path tests again to know whether a use has to be given back.
    if (block->IsFailure() || (block->AddUse(), block->AcquireAssetData(&stream) != 0) || !stream) {
        if (!block->IsFailure())
            block->ReleaseUse();
        manager->Release(id);
        return 0;
    }
    *handle = helper.AddOpenFile(block, stream, id);
    return 1;
}

void AudioFileClose(uintptr_t handle)
{
    AudioAssetHelper& helper = AudioAssetHelper::s_AudioAssetHelper;
    // Handles have 32 bits; without this test 0x100000005 would be cut down to handle 5.
    if (handle > UINT32_MAX)
        return;
    auto [block, stream] = helper.FindOpenFile(uint32_t(handle));
    if (!stream)
        return;
    if (block) {
        // The data and the use are given back while the id is still referenced; the reference is
        // dropped last, after the handle is forgotten.
        block->ReleaseAssetData(stream);
        if (block->GetLockCount() > 0)
            block->ReleaseUse();
    }
    const assId id = helper.RemoveOpenFile(uint32_t(handle));
    if (block && id.GetPolicy() != assPolicyNone)
        if (assManager* manager = assManager::GetInstance())
            manager->Release(id);
}

// An unknown origin counts from the start. With length 1000 and position 400, -500 from the
// current position is refused, while -100 from the end leads to 900.
int32_t AudioFileSeek(uintptr_t handle, int32_t offset, uint32_t origin)
{
    if (handle > UINT32_MAX)
        return -1;
    stoFile* stream = AudioAssetHelper::s_AudioAssetHelper.FindOpenFile(uint32_t(handle)).second;
    if (!stream || !stream->IsSeekable())
        return -1;
    const int from = origin == AIL_FILE_SEEK_CURRENT ? 1 : origin == AIL_FILE_SEEK_END ? 2 : 0;
    const int before = stream->Tell();
    const int length = stream->GetLength();
    // The sum is made in 64 bits so that a large offset cannot wrap. A negative length sets no
    // upper limit.
    const int64_t base = from == 1 ? before : from == 2 ? length : 0;
    const int64_t target = base + offset;
    if (target < 0 || (length >= 0 && target > length) || target > INT32_MAX)
        return -1;
    if (stream->Seek(int(target), 0) != 0) {
        stream->Seek(before, 0);
        return -1;
    }
    return stream->Tell();
}

uint32_t AudioFileRead(uintptr_t handle, void* buffer, uint32_t bytes)
{
    if (handle > UINT32_MAX || !buffer)
        return 0;
    stoFile* stream = AudioAssetHelper::s_AudioAssetHelper.FindOpenFile(uint32_t(handle)).second;
    if (!stream || !stream->CanRead() || bytes == 0)
        return 0;
    const int length = stream->GetLength();
    const int position = stream->Tell();
    uint32_t count = bytes;
    // With length 1000 and position 900, a request for 256 bytes is cut to 100; at or past the end
    // it becomes 0.
    if (length >= 0 && position >= 0)
        count = uint32_t(std::min<int64_t>(bytes, std::max<int64_t>(0, int64_t(length) - position)));
    if (count == 0 || stream->Read(buffer, count) != 0)
        return 0;
    return count;
}

void* AudioAsset_AILMALLOCCB(uint32_t bytes)
{
    return AudioAssetHelper::s_AudioAssetHelper.Allocate(bytes);
}

void AudioAsset_AILFREECB(void* pointer)
{
    AudioAssetHelper::s_AudioAssetHelper.Free(pointer);
}

}  // namespace Morvane
