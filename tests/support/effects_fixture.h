#pragma once
// A software device handed to the effect layer, a recorder of reports, and
// an asset manager whose resolver serves byte strings, for the effect,
// texture and declaration tests.
#include "support/asset_test_support.h"
#include "../compat/d3dx9/texture_files.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace efftest {

// Reports with their levels; FATAL reports are answered "break" so that the
// test goes on instead of the process ending.
class Reports : public corErrorHandler {
public:
    Reports() { Install(); }
    ~Reports() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back({level, message});
        return level >= corLevelAssertionFailed ? corAnswerBreak : corAnswerContinue;
    }
    // Reports whose text contains `text`.
    int Count(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (auto& r : seen)
            n += r.second.find(text) != std::string::npos;
        return n;
    }
    int AtLeast(int level)
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (auto& r : seen)
            n += r.first >= level;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        seen.clear();
    }
    std::mutex lock;
    std::vector<std::pair<int, std::string>> seen;
};

// A 64x64 device with a depth buffer of the given format, installed as the
// effect layer's device.
class DeviceFixture : public ::testing::Test {
protected:
    void MakeDevice(D3DFORMAT depth = D3DFMT_D24S8)
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        params = d3d9test::DeviceTest::Params();
        params.AutoDepthStencilFormat = depth;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &params, &dev),
                  D3D_OK);
        effDeviceServices::Get().device = dev;
    }
    void SetUp() override { MakeDevice(); }
    void TearDown() override { ReleaseDevice(); }
    void ReleaseDevice()
    {
        effDeviceServices::Get() = effDeviceServices();
        if (dev) {
            EXPECT_EQ(dev->Release(), 0u) << "every device object was released";
        }
        if (d3d)
            d3d->Release();
        dev = nullptr;
        d3d = nullptr;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    D3DPRESENT_PARAMETERS params = {};
    Reports reports;
};

// The device plus an asset manager whose resolver serves `files`.
class AssetFixture : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // The manager's locks are real only once threading is on.
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        resolver = new asstest::BytesResolver(&journal);
        manager->AddResolver(resolver);
    }
    void TearDown() override
    {
        manager.reset();
        delete resolver;
        DeviceFixture::TearDown();
    }

    asstest::Journal journal;
    asstest::BytesResolver* resolver = nullptr;
    std::unique_ptr<assManager> manager;
};

// Counts its calls and the threads they came from; answers `answer`.
class CountingCallback : public effTextureCallback {
public:
    int Call(effTextureImpl*) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++calls;
        threads.push_back(std::this_thread::get_id());
        return answer;
    }
    std::mutex lock;
    int calls = 0;
    int answer = 0;
    std::vector<std::thread::id> threads;
};

// A DDS file of w x h A8R8G8B8 texels of one colour, with `mips` levels.
inline std::string SolidDds(unsigned w, unsigned h, uint32_t argb, unsigned mips = 1)
{
    std::string b = d3dx9test::DdsFile(w, h, 0, mips, d3dx9test::kDdsArgb);
    for (unsigned m = 0; m < mips; ++m) {
        const unsigned lw = std::max(1u, w >> m), lh = std::max(1u, h >> m);
        for (unsigned i = 0; i < lw * lh; ++i)
            d3dx9test::Put32(b, argb);
    }
    return b;
}

} // namespace efftest
