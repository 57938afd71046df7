// The sound layer's lock is held only for its own state: a whole-file read
// through the client's callbacks and a whole-image decode run without it, so
// another thread's calls (the main thread's status, the service pass) go on
// meanwhile. Each case holds the slow part on a latch of its own and waits,
// with a generous bound, for the other call to come back.
#include "compat/mss/mss.h"

#include "support/mss_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace msstest;

namespace {

// Far past any scheduling delay: only a call that waits for the held part
// takes this long.
constexpr auto kBound = std::chrono::seconds(30);

// A gate the slow part stops at until the test opens it.
class Latch {
public:
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool WaitArrived()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kBound, [this] { return m_arrived; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrived = m_open = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

Latch& Gate()
{
    static Latch latch;
    return latch;
}

// One file, "slow.wav", whose read stops at the gate.
const std::vector<uint8_t>& SlowBytes()
{
    static const std::vector<uint8_t> bytes = ConstantMono16(4410, 8000);
    return bytes;
}
uint32_t SlowOpen(const char* name, uintptr_t* handle)
{
    *handle = std::strcmp(name, "slow.wav") == 0 ? 1 : 0;
    return *handle ? 1 : 0;
}
void SlowClose(uintptr_t) {}
int32_t SlowSeek(uintptr_t, int32_t offset, uint32_t origin)
{
    return origin == AIL_FILE_SEEK_END ? int32_t(SlowBytes().size()) : offset;
}
uint32_t SlowRead(uintptr_t, void* buffer, uint32_t bytes)
{
    Gate().Arrive();
    if (bytes != SlowBytes().size())
        return 0;
    std::memcpy(buffer, SlowBytes().data(), bytes);
    return bytes;
}

class SoundLayerLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gate().Reset();
        CountingAllocator::Get().live.clear();
        mvcompat::mss::UseLoopbackDevice(true);
        AIL_set_redist_directory(".");
        ASSERT_TRUE(AIL_startup()) << AIL_last_error();
        AIL_mem_use_malloc(CountingAllocator::Allocate);
        AIL_mem_use_free(CountingAllocator::Free);
        driver = AIL_open_digital_driver(44100, 16, AIL_CHANNELS_SYSTEM, 0);
        ASSERT_NE(driver, nullptr) << AIL_last_error();
        other = AIL_allocate_sample_handle(driver);
        ASSERT_NE(other, nullptr) << AIL_last_error();
    }
    void TearDown() override
    {
        Gate().Open();  // a failed case must not leave a thread at the gate
        mvcompat::mss::SetDecodeHook(nullptr);
        AIL_shutdown();
        for (void* block : blocks)
            AIL_mem_free_lock(block);
        AIL_mem_use_malloc(nullptr);
        AIL_mem_use_free(nullptr);
        AIL_set_file_callbacks(nullptr, nullptr, nullptr, nullptr);
        mvcompat::mss::UseLoopbackDevice(false);
    }
    // Another thread's call into the layer, made while the gate is shut:
    // true when it came back within the bound.
    template <class Fn>
    static bool ReturnsMeanwhile(Fn call)
    {
        auto done = std::async(std::launch::async, call);
        const bool returned = done.wait_for(kBound) == std::future_status::ready;
        if (!returned)
            Gate().Open();  // let the stuck call finish before it is waited for
        done.get();
        return returned;
    }

    HDIGDRIVER driver = nullptr;
    HSAMPLE other = nullptr;
    std::vector<void*> blocks;
};

TEST_F(SoundLayerLockTest, FileReadRunsWithoutTheLayerLock)
{
    AIL_set_file_callbacks(SlowOpen, SlowClose, SlowSeek, SlowRead);
    auto reader = std::async(std::launch::async, [] { return AIL_file_read("slow.wav", AIL_FILE_READ_WITH_SIZE); });
    ASSERT_TRUE(Gate().WaitArrived());
    EXPECT_TRUE(ReturnsMeanwhile([this] { return AIL_sample_status(other); }));
    EXPECT_TRUE(ReturnsMeanwhile([] { return mvcompat::mss::RenderLoopback(nullptr, 0); }));
    Gate().Open();
    void* block = reader.get();
    ASSERT_NE(block, nullptr) << AIL_last_error();
    blocks.push_back(block);
    uint32_t size = 0;
    std::memcpy(&size, block, 4);
    EXPECT_EQ(size, SlowBytes().size());
    EXPECT_EQ(mvcompat::mss::LiveImageCount(), 1u);
    EXPECT_TRUE(AIL_set_sample_file(other, static_cast<uint8_t*>(block) + 4, 0)) << AIL_last_error();
}

// While a decode waits, the image may be returned (its free waits for the
// decode) or the sample released (the decode is then not installed).
TEST_F(SoundLayerLockTest, DecodeRunsWithoutTheLayerLockOnAPinnedImage)
{
    MemoryFiles::Get().Reset();
    MemoryFiles::Install();
    MemoryFiles::Get().files["tone.wav"] = ConstantMono16(44100, 8000);
    mvcompat::mss::SetDecodeHook([] { Gate().Arrive(); });
    struct Row {
        const char* name;
        bool freeImage;
        bool releaseSample;
        int32_t result;
    };
    const Row rows[] = {
        {"nothing else", false, false, 1},
        {"the image returned", true, false, 1},
        {"the sample released", false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Gate().Reset();
        void* block = AIL_file_read("tone.wav", AIL_FILE_READ_WITH_SIZE);
        ASSERT_NE(block, nullptr) << AIL_last_error();
        const uint8_t* image = static_cast<uint8_t*>(block) + 4;
        HSAMPLE sample = AIL_allocate_sample_handle(driver);
        ASSERT_NE(sample, nullptr);
        auto decode = std::async(std::launch::async, [&] { return AIL_set_sample_file(sample, image, 0); });
        ASSERT_TRUE(Gate().WaitArrived());
        EXPECT_TRUE(ReturnsMeanwhile([this] { return AIL_sample_status(other); }));
        if (row.freeImage) {
            EXPECT_TRUE(ReturnsMeanwhile([block] { AIL_mem_free_lock(block); }));
            EXPECT_EQ(mvcompat::mss::LiveImageCount(), 0u);
            EXPECT_EQ(CountingAllocator::Get().live.count(block), 1u) << "freed under the decode";
        }
        if (row.releaseSample)
            EXPECT_TRUE(ReturnsMeanwhile([sample] { AIL_release_sample_handle(sample); }));
        Gate().Open();
        EXPECT_EQ(decode.get(), row.result) << AIL_last_error();
        if (row.freeImage) {
            EXPECT_EQ(CountingAllocator::Get().live.count(block), 0u) << "freed once the decode ended";
        } else {
            EXPECT_EQ(mvcompat::mss::LiveImageCount(), 1u);
            AIL_mem_free_lock(block);
        }
        if (row.result) {
            // The decoded sound plays whatever became of the image.
            AIL_start_sample(sample);
            std::vector<float> out(4410 * 2);
            ASSERT_TRUE(mvcompat::mss::RenderLoopback(out.data(), 4410));
            EXPECT_NEAR(out[2000], 8000.0 / 32768.0, 1e-3);
            EXPECT_EQ(AIL_sample_status(sample), uint32_t(SMP_PLAYING));
            AIL_release_sample_handle(sample);
        }
        EXPECT_EQ(mvcompat::mss::LiveImageCount(), 0u);
    }
}

}  // namespace
